#pragma once

// What starloom-info finds in a file, as plain records; the text and JSON
// printers both read these, so the two always tell the same story.

#include "btg/btg_background.h"
#include "convert/t_junctions.h"
#include "hod/hod_model.h"
#include "hod/hod_reader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace starloom::tools {

// The lowest and highest value of one colour or weight channel.
struct ChannelRange {
    std::string_view channel;  // "red", "alpha", ...
    std::int64_t low = 0;
    std::int64_t high = 0;
};
// One range per channel, in the order shown; none when there are no vertices.
using ChannelRanges = std::optional<std::vector<ChannelRange>>;

// A header field the game does not use, kept to show what a file holds.
struct UnusedField {
    std::string_view name;                                 // "field16", ...
    std::variant<std::int32_t, float, std::string> value;  // bytes as hex text
};
std::vector<UnusedField> UnusedFields(const BtgHeader& header);

struct StarTexture {
    std::string name;  // up to the first zero byte
    std::size_t stars = 0;
    bool plain = false;  // drawn without a texture
};

// The corners lying on another triangle's edge, which show as cracks: how
// many, and the first few by vertex. Not complete when the search stopped
// at its bound, so that the count is a least one.
inline constexpr std::size_t kTJunctionsShown = 5;
template <typename Junction>
struct TJunctionReport {
    std::size_t count = 0;
    bool complete = true;
    std::vector<Junction> first;  // up to kTJunctionsShown
};

struct BtgReport {
    std::size_t bytes = 0;
    bool loads = false;
    std::string refusal;  // why it does not load
    // Present whenever the header's bytes are there, even in a refused file.
    std::optional<BtgHeader> header;
    // The rest is filled only for a file that loads.
    ChannelRanges vertexColours;
    ChannelRanges vertexWeights;
    std::vector<std::size_t> polygonsNamingMissingVertices;
    std::vector<StarTexture> starTextures;        // in order of first appearance
    TJunctionReport<CanvasTJunction> tJunctions;  // on the canvas
};
BtgReport ReportBtg(std::span<const std::uint8_t> bytes);

struct ChunkReport {
    std::string path;
    HodChunkKind kind = HodChunkKind::Plain;
    std::string id;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    int depth = 0;
    std::optional<std::uint32_t> version;  // NRML chunks only
    bool known = true;
};

// The octant of every triangle's centroid, as the converter sorts them.
struct MeshOctant {
    enum class State { None, One, Mixed };
    State state = State::None;  // None: no triangle, or one naming a missing vertex
    int number = 0;             // when State::One
};

struct MeshReport {
    std::string chunk;
    std::size_t vertices = 0;
    std::size_t triangles = 0;
    MeshOctant octant;
    ChannelRanges colours;
    std::size_t verticesAbove127 = 0;
};

struct StarGroupReport {
    std::string chunk;
    StarGroupKind kind = StarGroupKind::Textured;
    std::string texture;  // textured groups only
    std::size_t stars = 0;
};

struct Problem {
    enum class Severity { Error, Warning };
    Severity severity = Severity::Warning;
    std::string where;  // chunk path, or empty for the whole file
    std::string message;
};

// A report lists this many chunks, meshes, star groups and problems of a
// file and counts the rest, so that its size stays bounded by the file's.
inline constexpr std::size_t kListed = 1000;

// Chunks beyond the listed ones, counted by kind and id; beyond kListed
// distinct ones, by kind alone (otherIds).
struct UnlistedChunks {
    HodChunkKind kind = HodChunkKind::Plain;
    std::string id;
    bool known = true;
    std::size_t count = 0;
    bool otherIds = false;
};

// A HOD T-junction by the chunks of its meshes.
struct HodTJunction {
    std::string chunk;  // the corner's mesh
    std::size_t vertex = 0;
    std::string edgeChunk;  // the mesh of the triangle whose edge it lies on
    std::size_t triangle = 0;
};

struct HodReport {
    std::size_t bytes = 0;
    std::vector<ChunkReport> chunks;              // the first kListed
    std::vector<UnlistedChunks> chunksNotListed;  // by kind, then id, known first; other ids last
    std::optional<std::uint32_t> version;
    std::vector<MeshReport> meshes;  // the first kListed
    std::size_t meshCount = 0;
    std::vector<StarGroupReport> starGroups;  // the first kListed
    std::size_t starGroupCount = 0;
    // On the sphere, over the meshes listed.
    TJunctionReport<HodTJunction> tJunctions;
    // Reading notes, then checks of a file read whole: the first kListed.
    std::vector<Problem> problems;
    std::size_t errorCount = 0;  // of all problems, listed or not
    std::size_t warningCount = 0;
    std::size_t problemsNotListed = 0;
    std::size_t errorsNotListed = 0;
    std::optional<std::string> readError;
    bool valid = false;  // read whole and no error among the problems
};
HodReport ReportHod(std::span<const std::uint8_t> bytes);

// A file that could not be read, or is neither kind.
struct FileReport {
    std::string error;
};

// What one file turned out to be.
using InfoReport = std::variant<FileReport, BtgReport, HodReport>;

}  // namespace starloom::tools
