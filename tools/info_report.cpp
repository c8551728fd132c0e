#include "tools/info_report.h"

#include "bytes/byte_order.h"
#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"
#include "convert/t_junctions.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <tuple>
#include <utility>

namespace starloom::tools {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char part[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += part;
    }
    return text;
}

template <typename Vertex, typename Field>
ChannelRange RangeOf(const std::vector<Vertex>& vertices, std::string_view channel,
                     Field Vertex::*field) {
    const auto [low, high] = std::minmax_element(
        vertices.begin(), vertices.end(),
        [field](const Vertex& a, const Vertex& b) { return a.*field < b.*field; });
    return {channel, (*low).*field, (*high).*field};
}

// The lowest and highest of each field over a file's vertices.
ChannelRanges BtgVertexRanges(
    const BtgRecords& records,
    std::initializer_list<std::pair<std::string_view, std::int32_t BtgVertex::*>> fields) {
    if (records.VertexCount() == 0) return std::nullopt;
    std::vector<ChannelRange> ranges;
    for (const auto& [channel, field] : fields) {
        std::int32_t low = records.Vertex(0).*field;
        std::int32_t high = low;
        for (std::size_t i = 1; i < records.VertexCount(); ++i) {
            const std::int32_t value = records.Vertex(i).*field;
            low = std::min(low, value);
            high = std::max(high, value);
        }
        ranges.push_back({channel, low, high});
    }
    return ranges;
}

std::vector<StarTexture> StarTextures(const BtgRecords& records) {
    const StarGrouping grouping = GroupStarsByName(records);
    std::vector<StarTexture> textures;
    for (std::size_t g = 0; g < grouping.names.size(); ++g) {
        textures.push_back({std::string(grouping.names[g]), grouping.sizes[g],
                            IsPlainStarName(grouping.names[g])});
    }
    return textures;
}

ChunkReport ReportChunk(const HodReadResult& read, const HodChunk& chunk) {
    const bool versioned = chunk.kind == HodChunkKind::Nrml;
    return {.path = ChunkPath(read, chunk),
            .kind = chunk.kind,
            .id = FourCcText(chunk.id),
            .offset = chunk.offset,
            .size = chunk.size,
            .depth = chunk.depth,
            .version = versioned ? std::optional(chunk.version) : std::nullopt,
            .known = chunk.known};
}

MeshOctant OctantOfMesh(const BackgroundMesh& mesh) {
    MeshOctant octant;
    for (std::size_t t = 0; t < WholeTriangleCount(mesh); ++t) {
        if (!IsDrawableTriangle(mesh, t)) return {};
        const std::uint16_t* index = mesh.indices.data() + 3 * t;
        const int o = TriangleOctant(mesh.vertices[index[0]], mesh.vertices[index[1]],
                                     mesh.vertices[index[2]]);
        if (octant.state == MeshOctant::State::One && o != octant.number) {
            return {MeshOctant::State::Mixed};
        }
        octant = {MeshOctant::State::One, o};
    }
    return octant;
}

ChannelRanges MeshColours(const BackgroundMesh& mesh) {
    if (mesh.vertices.empty()) return std::nullopt;
    return std::vector<ChannelRange>{RangeOf(mesh.vertices, "red", &MeshVertex::red),
                                     RangeOf(mesh.vertices, "green", &MeshVertex::green),
                                     RangeOf(mesh.vertices, "blue", &MeshVertex::blue),
                                     RangeOf(mesh.vertices, "alpha", &MeshVertex::alpha)};
}

MeshReport ReportMesh(const BackgroundMesh& mesh, std::string chunk) {
    return {.chunk = std::move(chunk),
            .vertices = mesh.vertices.size(),
            .triangles = WholeTriangleCount(mesh),
            .octant = OctantOfMesh(mesh),
            .colours = MeshColours(mesh),
            .verticesAbove127 = CountVerticesAbove127(mesh).bright};
}

StarGroupReport ReportStarGroup(const StarGroup& group, std::string chunk) {
    const bool textured = group.kind == StarGroupKind::Textured;
    return {.chunk = std::move(chunk),
            .kind = group.kind,
            .texture = textured ? group.textureName : std::string(),
            .stars = group.stars.size()};
}

void AddProblems(const std::vector<HodNote>& notes, HodReport& report) {
    // a note may sum up many problems of its kind
    for (const HodNote& note : notes) {
        (note.error ? report.errorCount : report.warningCount) += note.count;
        if (report.problems.size() == kListed) {
            report.problemsNotListed += note.count;
            if (note.error) report.errorsNotListed += note.count;
            continue;
        }
        report.problems.push_back(
            {note.error ? Problem::Severity::Error : Problem::Severity::Warning, note.where,
             note.message});
    }
}

template <typename Junction, typename Shown>
TJunctionReport<Shown> ReportTJunctions(const TJunctions<Junction>& junctions,
                                        const std::function<Shown(const Junction&)>& show) {
    TJunctionReport<Shown> report{junctions.found.size(), junctions.complete, {}};
    for (std::size_t i = 0; i < junctions.found.size() && i < kTJunctionsShown; ++i)
        report.first.push_back(show(junctions.found[i]));
    return report;
}

}  // namespace

std::vector<UnusedField> UnusedFields(const BtgHeader& h) {
    return {{"field16", h.field16},      {"field20", h.field20}, {"field24", h.field24},
            {"field36", h.field36},      {"field40", h.field40}, {"field44", h.field44},
            {"field60", Hex(h.field60)}, {"field68", h.field68}, {"field72", Hex(h.field72)},
            {"field80", h.field80}};
}

BtgReport ReportBtg(std::span<const std::uint8_t> bytes) {
    BtgReport report;
    report.bytes = bytes.size();
    BtgRecords records;
    const BtgLoadError loaded = ViewBtg(bytes, records);
    report.loads = loaded == BtgLoadError::None;
    if (!report.loads) {
        report.refusal = DescribeLoadError(loaded);
        BtgHeader header;
        if (ReadBtgHeader(bytes, header)) report.header = header;
        return report;
    }
    report.header = records.header;
    report.vertexColours = BtgVertexRanges(
        records,
        {{"red", &BtgVertex::red}, {"green", &BtgVertex::green}, {"blue", &BtgVertex::blue}});
    report.vertexWeights = BtgVertexRanges(
        records, {{"alpha", &BtgVertex::alpha}, {"intensity", &BtgVertex::intensity}});
    for (std::size_t p = 0; p < records.PolygonCount(); ++p) {
        if (PolygonNamesMissingVertex(records.Polygon(p), records.VertexCount())) {
            report.polygonsNamingMissingVertices.push_back(p);
        }
    }
    report.starTextures = StarTextures(records);
    report.tJunctions = ReportTJunctions<CanvasTJunction, CanvasTJunction>(
        FindCanvasTJunctions(records), [](const CanvasTJunction& j) { return j; });
    return report;
}

HodReport ReportHod(std::span<const std::uint8_t> bytes) {
    HodReport report;
    report.bytes = bytes.size();
    const HodReadResult read = ReadHod(bytes, {kListed, kListed, kListed, kListed});
    for (const HodChunk& chunk : read.chunks) report.chunks.push_back(ReportChunk(read, chunk));
    // by kind, then id, the known before the unknown; then the other ids
    std::map<std::tuple<HodChunkKind, std::string, bool>, std::size_t> unlisted;
    for (const HodChunkTally& tally : read.chunksNotKept) {
        if (!tally.otherIds)
            unlisted[{tally.kind, FourCcText(tally.id), !tally.known}] += tally.count;
    }
    for (const auto& [key, count] : unlisted) {
        const auto [kind, id, unknown] = key;
        report.chunksNotListed.push_back({kind, id, !unknown, count});
    }
    for (const HodChunkTally& tally : read.chunksNotKept) {
        if (tally.otherIds) {
            report.chunksNotListed.push_back({tally.kind, "", tally.known, tally.count, true});
        }
    }
    if (read.hasVersion) report.version = read.version;
    report.meshCount = read.meshCount;
    for (std::size_t m = 0; m < read.background.meshes.size(); ++m) {
        report.meshes.push_back(ReportMesh(read.background.meshes[m], read.meshPaths[m]));
    }
    report.starGroupCount = read.starGroupCount;
    for (std::size_t g = 0; g < read.background.starGroups.size(); ++g) {
        report.starGroups.push_back(
            ReportStarGroup(read.background.starGroups[g], read.starGroupPaths[g]));
    }
    report.tJunctions = ReportTJunctions<SphereTJunction, HodTJunction>(
        FindSphereTJunctions(read.background), [&read](const SphereTJunction& j) {
            return HodTJunction{read.meshPaths[j.mesh], j.vertex, read.meshPaths[j.edgeMesh],
                                j.edgeTriangle};
        });
    AddProblems(read.notes, report);
    if (read.Ok()) {
        AddProblems(ValidateHod(read), report);
    } else {
        report.readError = DescribeHodReadError(read.error);
    }
    report.valid = read.Ok() && report.errorCount == 0;
    return report;
}

}  // namespace starloom::tools
