#pragma once

#include "btg/btg_background.h"
#include "hod/hod_model.h"
#include "options/conversion_options.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace starloom {

// 1/255 as the 32-bit float: every scaling of a BTG colour is a
// multiplication by it, never a division.
inline constexpr double kByteScale = 0.003921569f;

inline constexpr std::size_t kOctantCount = 8;

// Truncates toward zero to a 64-bit integer and keeps the low eight bits;
// NaN and values beyond the 64-bit range give 0.
std::uint8_t ColourByte(double value);

// How strongly a vertex's own colour shows over the background colour:
// its intensity times its alpha, each on the 0..1 scale.
double VertexWeight(const BtgVertex& vertex);

// One channel of a vertex's colour blended over the background's by the
// vertex's weight, on the 0..1 scale, before brightness and clamping.
double BlendChannel(double channel, double backgroundChannel, double weight);

// One coloured, projected vertex per BTG vertex, in file order, half-toned
// when the options ask for it.
std::vector<MeshVertex> ConvertMeshVertices(const BtgRecords& records,
                                            const ConversionOptions& options);

// Octant of a triangle from its centroid (0..7); NaN counts as below zero.
int OctantOf(double centroidX, double centroidY, double centroidZ);
// The octant of a triangle's centroid, the mean of its corners.
int TriangleOctant(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c);

// The octant meshes of a file's records before they are filled: the converted
// vertices, every drawn triangle (its polygon's index) octant after octant
// in file order, and the meshes as runs of that list, in file order. Every
// octant gives at least one mesh, possibly empty; one that outgrows
// kMaxMeshVertices continues in further meshes right after it. Polygons
// that name a missing vertex are left out.
struct MeshPlan {
    struct Run {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> triangles;
    std::vector<Run> meshes;
};
MeshPlan PlanBackgroundMeshes(const BtgRecords& records, const ConversionOptions& options);

// Fills out with mesh number index of the plan, in storage it already has.
void FillMesh(const BtgRecords& records, const MeshPlan& plan, std::size_t index,
              BackgroundMesh& out);
// The same mesh as the vertex each of its corners is, in order: vertex k of
// the mesh is plan.vertices[corners[k]] and its index k is k.
void FillMeshCorners(const BtgRecords& records, const MeshPlan& plan, std::size_t index,
                     std::vector<std::uint32_t>& corners);

// Sorts the triangles into the octant meshes and hands them to visit one at
// a time, in octant order, each built in storage reused for the next, so the
// whole list is never held. Every octant gives at least one mesh, possibly
// empty; one that outgrows kMaxMeshVertices continues in further meshes
// right after it. Polygons that name a missing vertex are skipped.
void ForEachBackgroundMesh(const BtgRecords& records, const ConversionOptions& options,
                           const std::function<void(const BackgroundMesh&)>& visit);

// The same octant meshes of any triangles, three corner indices into
// vertices each; a triangle naming a missing vertex is skipped.
void ForEachOctantMesh(const std::vector<MeshVertex>& vertices,
                       std::span<const std::uint32_t> cornerIndices,
                       const std::function<void(const BackgroundMesh&)>& visit);

}  // namespace starloom
