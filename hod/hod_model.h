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

struct BrightVertexCount {
    std::size_t bright = 0;  // vertices with a colour byte above 127
    std::size_t total = 0;
};
BrightVertexCount CountVerticesAbove127(const BackgroundMesh& mesh);
BrightVertexCount CountVerticesAbove127(const std::vector<BackgroundMesh>& meshes);

}  // namespace starloom
