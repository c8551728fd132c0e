// starloom-info: what is inside a BTG or HOD background, as text or JSON.
#include "tools/command_line.h"
#include "tools/info_report.h"
#include "tools/tool.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace starloom::tools {
namespace {

using ordered_json = Json;

const OptionEntry kOptions[] = {
    {"json", 'j', nullptr, "print one JSON document for all files (default: text)"},
};

const Tool kTool = {"starloom-info", "starloom-info [options] FILE...",
                    "Tells by content whether each FILE is a BTG or a HOD background and reports\n"
                    "what it holds: counts, ranges, chunks, meshes, star groups, problems and\n"
                    "T-junctions (a corner on another triangle's edge, which shows as a crack).\n"
                    "\n"
                    "For a mod: every textured star group names a texture that must ship with\n"
                    "the HOD; the star textures (BTG) and star groups (HOD) list them.",
                    kOptions};

// ---- Words both printers use

const char* KindText(HodChunkKind kind) {
    switch (kind) {
    case HodChunkKind::Form: return "FORM";
    case HodChunkKind::Nrml: return "NRML";
    case HodChunkKind::Plain: return "plain";
    }
    return "?";
}

const char* GroupKindText(StarGroupKind kind) {
    return kind == StarGroupKind::Textured ? "textured" : "plain";
}

const char* SeverityText(Problem::Severity severity) {
    return severity == Problem::Severity::Error ? "error" : "warning";
}

// "where: message", or the message alone for the whole file.
std::string Located(const Problem& problem) {
    return (problem.where.empty() ? "" : problem.where + ": ") + problem.message;
}

// ---- Standard error and exit status

void PrintDiagnostics(const std::string& path, const FileReport& report) {
    PrintError(path + ": " + report.error);
}

std::string JunctionText(const CanvasTJunction& j) {
    return "vertex " + std::to_string(j.vertex) + " on polygon " + std::to_string(j.polygon);
}

std::string JunctionText(const HodTJunction& j) {
    return j.chunk + " vertex " + std::to_string(j.vertex) + " on " + j.edgeChunk + " triangle " +
           std::to_string(j.triangle);
}

// "3", or "at least 3" when the search stopped at its bound.
template <typename Junction>
std::string JunctionCountText(const TJunctionReport<Junction>& report) {
    return (report.complete ? "" : "at least ") + std::to_string(report.count);
}

template <typename Junction>
void WarnOfTJunctions(const std::string& path, const TJunctionReport<Junction>& report) {
    if (report.count == 0) return;
    std::string text = path + ": " + JunctionCountText(report) +
                       " T-junction(s), a corner on another triangle's edge, which show as "
                       "cracks: ";
    for (std::size_t i = 0; i < report.first.size(); ++i)
        text += (i == 0 ? "" : ", ") + JunctionText(report.first[i]);
    if (report.count > report.first.size()) text += ", ...";
    PrintWarning(text);
}

void PrintDiagnostics(const std::string& path, const BtgReport& report) {
    if (!report.loads) {
        PrintError(path + ": refused: " + report.refusal);
        return;
    }
    if (!report.polygonsNamingMissingVertices.empty()) {
        PrintWarning(path + ": " + std::to_string(report.polygonsNamingMissingVertices.size()) +
                     " polygon(s) name a vertex that does not exist");
    }
    WarnOfTJunctions(path, report.tJunctions);
}

void PrintDiagnostics(const std::string& path, const HodReport& report) {
    if (report.readError) PrintError(path + ": " + *report.readError);
    WarnOfTJunctions(path, report.tJunctions);
    for (const Problem& problem : report.problems) {
        const std::string message = path + ": " + Located(problem);
        if (problem.severity == Problem::Severity::Error) {
            PrintError(message);
        } else {
            PrintWarning(message);
        }
    }
    if (report.problemsNotListed != 0) {
        const std::string rest = path + ": " + std::to_string(report.problemsNotListed) +
                                 " more problem(s) not shown, " +
                                 std::to_string(report.errorsNotListed) + " of them error(s)";
        if (report.errorsNotListed != 0) {
            PrintError(rest);
        } else {
            PrintWarning(rest);
        }
    }
}

int ExitStatus(const FileReport&) { return kExitBadInput; }
int ExitStatus(const BtgReport& report) { return report.loads ? kExitOk : kExitBadInput; }
int ExitStatus(const HodReport& report) { return report.valid ? kExitOk : kExitBadInput; }

// ---- Text

// A number as the JSON document writes it, so both read alike.
std::string NumberText(double value) { return ordered_json(value).dump(); }

std::string FieldText(const UnusedField& field) {
    if (const auto* text = std::get_if<std::string>(&field.value)) return *text;
    if (const auto* number = std::get_if<float>(&field.value)) return NumberText(*number);
    return std::to_string(std::get<std::int32_t>(field.value));
}

void AppendListed(std::string& list, std::string_view name, const std::string& value) {
    if (!list.empty()) list += ", ";
    list += std::string(name) + " " + value;
}

std::string RangesText(const ChannelRanges& ranges) {
    if (!ranges) return "none";
    std::string text;
    for (const ChannelRange& range : *ranges) {
        AppendListed(text, range.channel,
                     std::to_string(range.low) + ".." + std::to_string(range.high));
    }
    return text;
}

void PrintHeaderText(const BtgHeader& h) {
    std::printf("  version          %u\n", h.version);
    std::printf("  counts           %u vertices, %u stars, %u polygons\n", h.vertexCount,
                h.starCount, h.polygonCount);
    std::printf("  canvas           %d x %d\n", h.canvasWidth, h.canvasHeight);
    std::printf("  background       red %d, green %d, blue %d\n", h.backgroundRed,
                h.backgroundGreen, h.backgroundBlue);
    std::string unused;
    for (const UnusedField& field : UnusedFields(h)) {
        AppendListed(unused, field.name, FieldText(field));
    }
    std::printf("  unused fields    %s\n", unused.c_str());
}

// The count, and the first few polygons by number.
std::string MissingVerticesText(const std::vector<std::size_t>& polygons) {
    constexpr std::size_t kShown = 10;
    std::string text = std::to_string(polygons.size());
    if (polygons.empty()) return text;
    text += " (polygon";
    for (std::size_t i = 0; i < polygons.size() && i < kShown; ++i) {
        text += " " + std::to_string(polygons[i]);
    }
    if (polygons.size() > kShown) text += " ...";
    return text + "; the converter skips them)";
}

void PrintText(const std::string& path, const BtgReport& r) {
    std::printf("%s: BTG background, %zu bytes\n", path.c_str(), r.bytes);
    if (r.header) PrintHeaderText(*r.header);
    if (!r.loads) {
        std::printf("  result           refused\n");  // why is on standard error
        return;
    }
    std::printf("  vertex colours   %s\n", RangesText(r.vertexColours).c_str());
    std::printf("  vertex weights   %s\n", RangesText(r.vertexWeights).c_str());
    std::printf("  polygons naming missing vertices: %s\n",
                MissingVerticesText(r.polygonsNamingMissingVertices).c_str());
    std::printf("  T-junctions      %s\n", JunctionCountText(r.tJunctions).c_str());
    std::printf("  star textures    %zu name(s); a mod must ship the textured ones\n",
                r.starTextures.size());
    for (const StarTexture& t : r.starTextures) {
        std::printf("    %-24s %6zu star(s)%s\n", t.name.empty() ? "(no name)" : t.name.c_str(),
                    t.stars, t.plain ? "  plain, no texture" : "");
    }
    std::printf("  result           loads\n");
}

std::string ChunkText(const ChunkReport& c) {
    std::string text(static_cast<std::size_t>(2 * c.depth), ' ');
    text += std::string(KindText(c.kind)) + " " + c.id;
    if (c.version) text += " version " + std::to_string(*c.version);
    if (!c.known) text += "  (unknown, kept)";
    return text;
}

std::string OctantText(const MeshOctant& octant) {
    switch (octant.state) {
    case MeshOctant::State::None: return "-";
    case MeshOctant::State::One: return std::to_string(octant.number);
    case MeshOctant::State::Mixed: return "mixed";
    }
    return "?";
}

// "FORM BGSG", "plain JUNK (unknown)", "plain of other ids (unknown)"
std::string UnlistedName(const UnlistedChunks& u) {
    return std::string(KindText(u.kind)) + (u.otherIds ? " of other ids" : " " + u.id) +
           (u.known ? "" : " (unknown)");
}

std::string UnlistedText(const UnlistedChunks& u) {
    return std::to_string(u.count) + " " + UnlistedName(u);
}

void PrintFirstListed(std::size_t listed, std::size_t count) {
    if (listed < count) std::printf("    (the first %zu listed)\n", listed);
}

// The problems themselves are on standard error, once.
void PrintResultText(const HodReport& r) {
    if (r.readError) {
        std::printf("  result           cannot be read\n");
    } else if (r.errorCount != 0) {
        std::printf("  result           invalid: %zu error(s), %zu warning(s)\n", r.errorCount,
                    r.warningCount);
    } else {
        std::printf("  result           valid, %zu warning(s)\n", r.warningCount);
    }
}

void PrintText(const std::string& path, const HodReport& r) {
    std::printf("%s: HOD background, %zu bytes\n", path.c_str(), r.bytes);
    std::printf("  version          %s\n", r.version ? std::to_string(*r.version).c_str() : "none");
    std::printf("  chunks           %10s %10s  %s\n", "offset", "size", "chunk");
    for (const ChunkReport& c : r.chunks) {
        std::printf("                   %10s %10s  %s\n", std::to_string(c.offset).c_str(),
                    std::to_string(c.size).c_str(), ChunkText(c).c_str());
    }
    if (!r.chunksNotListed.empty()) {
        std::string rest;
        for (const UnlistedChunks& u : r.chunksNotListed) {
            rest += (rest.empty() ? "" : ", ") + UnlistedText(u);
        }
        std::printf("                   and more chunks, not listed: %s\n", rest.c_str());
    }
    std::printf("  meshes           %zu\n", r.meshCount);
    for (const MeshReport& m : r.meshes) {
        std::printf("    %-16s %6zu vertices %6zu triangles  octant %-5s  %s\n", m.chunk.c_str(),
                    m.vertices, m.triangles, OctantText(m.octant).c_str(),
                    RangesText(m.colours).c_str());
    }
    PrintFirstListed(r.meshes.size(), r.meshCount);
    std::printf("  star groups      %zu\n", r.starGroupCount);
    for (const StarGroupReport& g : r.starGroups) {
        const std::string texture = g.kind == StarGroupKind::Textured ? "  " + g.texture : "";
        std::printf("    %-16s %-8s %6zu star(s)%s\n", g.chunk.c_str(), GroupKindText(g.kind),
                    g.stars, texture.c_str());
    }
    PrintFirstListed(r.starGroups.size(), r.starGroupCount);
    std::printf("  T-junctions      %s\n", JunctionCountText(r.tJunctions).c_str());
    PrintResultText(r);
}

// ---- JSON

template <typename T>
ordered_json OrNull(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json Json(const ChannelRanges& ranges) {
    if (!ranges) return nullptr;
    ordered_json json = ordered_json::object();
    for (const ChannelRange& range : *ranges) {
        json[std::string(range.channel)] = ordered_json::array({range.low, range.high});
    }
    return json;
}

ordered_json Json(const BtgHeader& h) {
    ordered_json unused = ordered_json::object();
    for (const UnusedField& field : UnusedFields(h)) {
        unused[std::string(field.name)] =
            std::visit([](const auto& value) { return ordered_json(value); }, field.value);
    }
    return {{"version", h.version},
            {"vertexCount", h.vertexCount},
            {"starCount", h.starCount},
            {"polygonCount", h.polygonCount},
            {"canvasWidth", h.canvasWidth},
            {"canvasHeight", h.canvasHeight},
            {"backgroundColour",
             ordered_json::array({h.backgroundRed, h.backgroundGreen, h.backgroundBlue})},
            {"unusedFields", unused}};
}

ordered_json Json(const StarTexture& t) {
    return {{"name", t.name}, {"stars", t.stars}, {"plain", t.plain}};
}

ordered_json Json(const ChunkReport& c) {
    ordered_json json = {{"path", c.path},     {"kind", KindText(c.kind)}, {"id", c.id},
                         {"offset", c.offset}, {"size", c.size},           {"depth", c.depth}};
    if (c.version) json["version"] = *c.version;
    json["known"] = c.known;
    return json;
}

ordered_json Json(const MeshOctant& octant) {
    switch (octant.state) {
    case MeshOctant::State::None: return nullptr;
    case MeshOctant::State::One: return octant.number;
    case MeshOctant::State::Mixed: return "mixed";
    }
    return nullptr;
}

ordered_json Json(const MeshReport& m) {
    return {{"chunk", m.chunk},           {"vertices", m.vertices},
            {"triangles", m.triangles},   {"octant", Json(m.octant)},
            {"colours", Json(m.colours)}, {"verticesAbove127", m.verticesAbove127}};
}

ordered_json Json(const StarGroupReport& g) {
    const bool textured = g.kind == StarGroupKind::Textured;
    return {{"chunk", g.chunk},
            {"kind", GroupKindText(g.kind)},
            {"texture", textured ? ordered_json(g.texture) : ordered_json(nullptr)},
            {"stars", g.stars}};
}

ordered_json Json(const CanvasTJunction& j) {
    return {{"vertex", j.vertex}, {"polygon", j.polygon}, {"x", j.x}, {"y", j.y}};
}

ordered_json Json(const HodTJunction& j) {
    return {{"chunk", j.chunk},
            {"vertex", j.vertex},
            {"edgeChunk", j.edgeChunk},
            {"triangle", j.triangle}};
}

ordered_json Json(const Problem& p) {
    return {{"severity", SeverityText(p.severity)}, {"where", p.where}, {"message", p.message}};
}

template <typename T>
ordered_json JsonArray(const std::vector<T>& items) {
    ordered_json json = ordered_json::array();
    for (const T& item : items) json.push_back(Json(item));
    return json;
}

template <typename Junction>
void AddTJunctions(ordered_json& json, const TJunctionReport<Junction>& report) {
    json["tJunctions"] = report.count;
    json["tJunctionsComplete"] = report.complete;
    json["tJunctionsFirst"] = JsonArray(report.first);
}

ordered_json Json(const FileReport& report) {
    return {{"format", nullptr}, {"error", report.error}};
}

ordered_json Json(const BtgReport& r) {
    ordered_json json = {{"format", "BTG"}, {"bytes", r.bytes}, {"loads", r.loads}};
    if (!r.loads) {
        json["refusal"] = r.refusal;
        if (r.header) json["header"] = Json(*r.header);
        return json;
    }
    json["header"] = Json(*r.header);
    json["vertexColours"] = Json(r.vertexColours);
    json["vertexWeights"] = Json(r.vertexWeights);
    json["polygonsNamingMissingVertices"] = r.polygonsNamingMissingVertices;
    json["starTextures"] = JsonArray(r.starTextures);
    AddTJunctions(json, r.tJunctions);
    return json;
}

ordered_json Json(const HodReport& r) {
    ordered_json json = {{"format", "HOD"}, {"bytes", r.bytes}, {"chunks", JsonArray(r.chunks)}};
    if (!r.chunksNotListed.empty()) {
        ordered_json unlisted = ordered_json::object();
        for (const UnlistedChunks& u : r.chunksNotListed) {
            unlisted[UnlistedName(u)] = u.count;
        }
        json["chunksNotListed"] = unlisted;
    }
    json["version"] = OrNull(r.version);
    json["meshes"] = JsonArray(r.meshes);
    json["meshCount"] = r.meshCount;
    json["starGroups"] = JsonArray(r.starGroups);
    json["starGroupCount"] = r.starGroupCount;
    AddTJunctions(json, r.tJunctions);
    json["readError"] = OrNull(r.readError);
    json["problems"] = JsonArray(r.problems);
    json["errorCount"] = r.errorCount;
    json["warningCount"] = r.warningCount;
    json["valid"] = r.valid;
    return json;
}

// ---- One file

InfoReport Inspect(const std::string& path) {
    const InputFile input = ReadInputFile(path);
    switch (input.kind) {
    case InputKind::Unreadable: break;
    case InputKind::NotRegular: return FileReport{"not a regular file"};
    case InputKind::Unknown: return FileReport{DescribeUnknownInput(input)};
    case InputKind::Btg: return ReportBtg(input.bytes);
    case InputKind::Hod: return ReportHod(input.bytes);
    }
    return FileReport{"cannot be opened or read"};
}

ordered_json FileJson(const std::string& path, const InfoReport& report) {
    ordered_json json = {{"file", path}};
    json.update(std::visit([](const auto& r) { return Json(r); }, report));
    return json;
}

int Inform(ToolRun& run) {
    const CommandLine& line = run.line;
    if (line.files.empty()) return run.UsageError("no file given");
    const bool json = line.Has("json");
    int worst = kExitOk;
    ordered_json files = ordered_json::array();
    bool printed = false;
    for (const std::string& path : line.files) {
        InfoReport report;
        // Out of memory is this file's report, so that the JSON document
        // still lists every file.
        try {
            report = Inspect(path);
        } catch (const std::bad_alloc&) {
            report = FileReport{"out of memory"};
        }
        std::visit([&path](const auto& r) { PrintDiagnostics(path, r); }, report);
        worst = std::max(worst, std::visit([](const auto& r) { return ExitStatus(r); }, report));
        if (json) {
            files.push_back(FileJson(path, report));
            continue;
        }
        // a file without a report has had its error on standard error
        if (std::holds_alternative<FileReport>(report)) continue;
        if (printed) std::printf("\n");
        printed = true;
        if (const auto* btg = std::get_if<BtgReport>(&report)) {
            PrintText(path, *btg);
        } else {
            PrintText(path, std::get<HodReport>(report));
        }
    }
    if (json) {
        const ordered_json document = {
            {"tool", "starloom-info"}, {"version", ToolVersion()}, {"files", files}};
        std::printf("%s\n", JsonText(document).c_str());
    }
    return worst;
}

}  // namespace
}  // namespace starloom::tools

int main(int argc, char** argv) {
    return starloom::tools::RunTool(starloom::tools::kTool, argc, argv, starloom::tools::Inform);
}
