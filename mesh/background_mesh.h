#pragma once

#include "btg/btg_background.h"
#include "options/conversion_options.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace starloom {

struct MeshVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
    std::uint8_t alpha = 0;
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
};

struct BackgroundMesh {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint16_t> indices;
};

// The most vertices one mesh may hold: its indices are 16-bit.
inline constexpr std::size_t kMaxMeshVertices = 65535;
inline constexpr std::size_t kOctantCount = 8;

// Truncates toward zero to a 64-bit integer and keeps the low eight bits;
// NaN and values beyond the 64-bit range give 0.
std::uint8_t ColourByte(double value);

// One coloured, projected vertex per BTG vertex, in file order, half-toned
// when the options ask for it.
std::vector<MeshVertex> ConvertMeshVertices(const BtgBackground& background,
                                            const ConversionOptions& options);

// Octant of a triangle from its centroid (0..7); NaN counts as below zero.
int OctantOf(double centroidX, double centroidY, double centroidZ);

// Sorts the triangles into the octant meshes, in octant order; an octant
// that outgrows kMaxMeshVertices continues in further meshes right after it.
// The list is first made eight meshes long (the octants); their content
// stays and new triangles follow it.
// Polygons that name a missing vertex are skipped.
void BuildBackgroundMeshes(const BtgBackground& background, const ConversionOptions& options,
                           std::vector<BackgroundMesh>& meshes);

// The meshes that BuildBackgroundMeshes gives for an empty list, in the same
// order and with the same content, handed to visit one at a time and built
// in storage that is reused for the next: the whole list is never held.
void ForEachBackgroundMesh(const BtgBackground& background, const ConversionOptions& options,
                           const std::function<void(const BackgroundMesh&)>& visit);

}  // namespace starloom
