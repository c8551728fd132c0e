#pragma once

#include "bytes/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace starloom {

// A background as its HOD file holds it: the writer writes this model and
// the reader gives it back. No BTG record and no conversion rule is here.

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
static_assert(sizeof(MeshVertex) == 20, "a vertex is its 20-byte record");

struct BackgroundMesh {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint16_t> indices;
};

struct StarPoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float size = 0.0f;
};

// A textured group names the texture its stars are drawn with; a plain star
// field carries no name and reads back with an empty one.
enum class StarGroupKind { Textured, Plain };

struct StarGroup {
    std::string textureName;
    StarGroupKind kind = StarGroupKind::Textured;
    std::vector<StarPoint> stars;
};

struct HodBackground {
    std::vector<BackgroundMesh> meshes;  // in file order
    std::vector<StarGroup> starGroups;   // in file order
};

// The most vertices one mesh may hold: its indices are 16-bit.
inline constexpr std::size_t kMaxMeshVertices = 65535;

// Chunk framing: a FORM or NRML header, or a plain one of id and size.
inline constexpr std::uint32_t kChunkForm = FourCc("FORM");
inline constexpr std::uint32_t kChunkNrml = FourCc("NRML");

// The chunk ids of a background.
inline constexpr std::uint32_t kIdVers = FourCc("VERS");
inline constexpr std::uint32_t kIdBglt = FourCc("BGLT");
inline constexpr std::uint32_t kIdBgms = FourCc("BGMS");
inline constexpr std::uint32_t kIdBmsh = FourCc("BMSH");
inline constexpr std::uint32_t kIdBgsg = FourCc("BGSG");
inline constexpr std::uint32_t kIdStrf = FourCc("STRF");

// Versions: of the file (the VERS payload), of the chunks that carry one.
inline constexpr std::uint32_t kHodVersion = 1000;
inline constexpr std::uint32_t kLightChunkVersion = 0;
inline constexpr std::uint32_t kMeshChunkVersion = 1400;
inline constexpr std::uint32_t kStarFieldVersion = 1000;

// The fixed fields of a mesh chunk: four words before the vertex count, a
// 16-bit marker and a format word before the index count.
inline constexpr std::uint32_t kMeshHeaderWords[4] = {0, 1, 0, 5};
inline constexpr std::uint16_t kIndexListMarker = 1;
inline constexpr std::uint32_t kIndexListFormat = 514;
// Every textured star record ends with this value.
inline constexpr float kTexturedStarTrailing = 1.0f;

// The sizes of the records in the file.
inline constexpr std::size_t kMeshVertexRecordSize = 20;
inline constexpr std::size_t kTexturedStarRecordSize = 32;
inline constexpr std::size_t kPlainStarRecordSize = 28;

// Colour bytes above 127 show dark in the game, which reads them as signed.
inline bool HoldsByteAbove127(const MeshVertex& v) {
    return v.red > 127 || v.green > 127 || v.blue > 127 || v.alpha > 127;
}

// A mesh's triangles are its indices three by three; one or two indices left
// over make none. A triangle can be drawn when all three of its indices name
// vertices of its mesh; every picture, the page's model and starloom-info's
// octant pass over the others alike.
inline std::size_t WholeTriangleCount(const BackgroundMesh& mesh) {
    return mesh.indices.size() / 3;
}
inline bool IsDrawableTriangle(const BackgroundMesh& mesh, std::size_t triangle) {
    const std::uint16_t* index = mesh.indices.data() + 3 * triangle;
    const std::size_t count = mesh.vertices.size();
    return index[0] < count && index[1] < count && index[2] < count;
}

enum class TriangleOrder { MeshOrder, LastFirst };

// Calls visit(meshNumber, index) with the three indices of every drawable
// triangle, meshes and the triangles in each in file order or last first.
template <typename Visit>
void ForEachDrawableTriangle(const HodBackground& background, TriangleOrder order, Visit&& visit) {
    const bool lastFirst = order == TriangleOrder::LastFirst;
    const std::size_t meshCount = background.meshes.size();
    for (std::size_t m = 0; m < meshCount; ++m) {
        const std::size_t meshNumber = lastFirst ? meshCount - 1 - m : m;
        const BackgroundMesh& mesh = background.meshes[meshNumber];
        const std::size_t triangleCount = WholeTriangleCount(mesh);
        for (std::size_t i = 0; i < triangleCount; ++i) {
            const std::size_t t = lastFirst ? triangleCount - 1 - i : i;
            if (IsDrawableTriangle(mesh, t)) visit(meshNumber, mesh.indices.data() + 3 * t);
        }
    }
}

// The same with the three corners of each drawable triangle.
template <typename Visit>
void ForEachDrawableCorners(const HodBackground& background, TriangleOrder order, Visit&& visit) {
    ForEachDrawableTriangle(background, order, [&](std::size_t m, const std::uint16_t* index) {
        const std::vector<MeshVertex>& v = background.meshes[m].vertices;
        const MeshVertex* const corners[3] = {&v[index[0]], &v[index[1]], &v[index[2]]};
        visit(corners);
    });
}

struct BrightVertexCount {
    std::size_t bright = 0;  // vertices with a colour byte above 127
    std::size_t total = 0;
};
BrightVertexCount CountVerticesAbove127(const BackgroundMesh& mesh);
BrightVertexCount CountVerticesAbove127(const std::vector<BackgroundMesh>& meshes);

}  // namespace starloom
