// starloom-info: what is inside a BTG or HOD background, as text or JSON.
#include "btg/btg_background.h"
#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"
#include "hod/hod_reader.h"
#include "tools/command_line.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace starloom::tools {
namespace {

using nlohmann::ordered_json;

// A report lists this many chunks, meshes, star groups and problems of a
// file and counts the rest, so that its size stays bounded by the file's.
constexpr std::size_t kListed = 1000;

const OptionEntry kOptions[] = {
    {"json", 'j', nullptr, "print one JSON document for all files (default: text)"},
    {"help", 'h', nullptr, "show this help and exit"},
    {"version", 'V', nullptr, "show the version and exit"},
};

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char part[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += part;
    }
    return text;
}

template <typename T>
ordered_json Range(T low, T high) {
    return ordered_json::array({low, high});
}

// Colour and weight ranges of the vertices; null when there are none.
ordered_json VertexRanges(const std::vector<BtgVertex>& vertices, bool weights) {
    if (vertices.empty()) return nullptr;
    const auto range = [&vertices](std::int32_t BtgVertex::*field) {
        const auto [low, high] = std::minmax_element(
            vertices.begin(), vertices.end(),
            [field](const BtgVertex& a, const BtgVertex& b) { return a.*field < b.*field; });
        return Range((*low).*field, (*high).*field);
    };
    ordered_json out;
    if (weights) {
        out["alpha"] = range(&BtgVertex::alpha);
        out["intensity"] = range(&BtgVertex::intensity);
    } else {
        out["red"] = range(&BtgVertex::red);
        out["green"] = range(&BtgVertex::green);
        out["blue"] = range(&BtgVertex::blue);
    }
    return out;
}

ordered_json HeaderReport(const BtgHeader& h) {
    ordered_json header;
    header["version"] = h.version;
    header["vertexCount"] = h.vertexCount;
    header["starCount"] = h.starCount;
    header["polygonCount"] = h.polygonCount;
    header["canvasWidth"] = h.canvasWidth;
    header["canvasHeight"] = h.canvasHeight;
    header["backgroundColour"] = {h.backgroundRed, h.backgroundGreen, h.backgroundBlue};
    ordered_json unused;
    unused["field16"] = h.field16;
    unused["field20"] = h.field20;
    unused["field24"] = h.field24;
    unused["field36"] = h.field36;
    unused["field40"] = h.field40;
    unused["field44"] = h.field44;
    unused["field60"] = Hex(h.field60.data(), h.field60.size());
    unused["field68"] = h.field68;
    unused["field72"] = Hex(h.field72.data(), h.field72.size());
    unused["field80"] = h.field80;
    header["unusedFields"] = unused;
    return header;
}

ordered_json BtgReport(const std::vector<unsigned char>& bytes) {
    ordered_json report;
    report["format"] = "BTG";
    report["bytes"] = bytes.size();
    const std::span<const std::uint8_t> data(bytes.data(), bytes.size());
    BtgBackground background;
    const BtgLoadError loaded = background.LoadFromBytes(data);
    report["loads"] = loaded == BtgLoadError::None;
    if (loaded != BtgLoadError::None) {
        report["refusal"] = DescribeLoadError(loaded);
        BtgHeader header;
        if (ReadBtgHeader(data, header)) report["header"] = HeaderReport(header);
        return report;
    }
    report["header"] = HeaderReport(background.header);
    report["vertexColours"] = VertexRanges(background.vertices, false);
    report["vertexWeights"] = VertexRanges(background.vertices, true);

    ordered_json missing = ordered_json::array();
    for (std::size_t p = 0; p < background.polygons.size(); ++p) {
        if (PolygonNamesMissingVertex(background.polygons[p], background.vertices.size())) {
            missing.push_back(p);
        }
    }
    report["polygonsNamingMissingVertices"] = missing;

    const StarGrouping grouping = GroupStarsByName(background.stars);
    ordered_json textures = ordered_json::array();
    for (std::size_t g = 0; g < grouping.names.size(); ++g) {
        textures.push_back({{"name", std::string(grouping.names[g])},
                            {"stars", grouping.sizes[g]},
                            {"plain", IsPlainStarName(grouping.names[g])}});
    }
    report["starTextures"] = textures;
    return report;
}

std::string KindText(HodChunkKind kind) {
    switch (kind) {
    case HodChunkKind::Form: return "FORM";
    case HodChunkKind::Nrml: return "NRML";
    case HodChunkKind::Plain: return "plain";
    }
    return "?";
}

// The octant of every triangle's centroid, as the converter sorts them;
// null for no triangle, "mixed" when they differ.
ordered_json MeshOctant(const BackgroundMesh& mesh) {
    int octant = -1;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint16_t* index = mesh.indices.data() + t;
        if (index[0] >= mesh.vertices.size() || index[1] >= mesh.vertices.size() ||
            index[2] >= mesh.vertices.size()) {
            return nullptr;
        }
        const int o = TriangleOctant(mesh.vertices[index[0]], mesh.vertices[index[1]],
                                     mesh.vertices[index[2]]);
        if (octant >= 0 && o != octant) return "mixed";
        octant = o;
    }
    if (octant < 0) return nullptr;
    return octant;
}

ordered_json MeshColours(const BackgroundMesh& mesh) {
    if (mesh.vertices.empty()) return nullptr;
    const auto range = [&mesh](std::uint8_t MeshVertex::*field) {
        std::uint8_t low = 255, high = 0;
        for (const MeshVertex& v : mesh.vertices) {
            low = std::min(low, v.*field);
            high = std::max(high, v.*field);
        }
        return Range(low, high);
    };
    return {{"red", range(&MeshVertex::red)},
            {"green", range(&MeshVertex::green)},
            {"blue", range(&MeshVertex::blue)},
            {"alpha", range(&MeshVertex::alpha)}};
}

ordered_json HodReport(const std::vector<unsigned char>& bytes) {
    ordered_json report;
    report["format"] = "HOD";
    report["bytes"] = bytes.size();
    const HodReadResult read = ReadHod(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    const HodReadResult& hod = read;

    ordered_json chunks = ordered_json::array();
    std::map<std::string, std::size_t> chunksNotListed;
    for (std::size_t i = 0; i < hod.chunks.size(); ++i) {
        const HodChunk& chunk = hod.chunks[i];
        if (i >= kListed) {
            ++chunksNotListed[KindText(chunk.kind) + " " + FourCcText(chunk.id) +
                              (chunk.known ? "" : " (unknown)")];
            continue;
        }
        ordered_json c;
        c["path"] = chunk.path;
        c["kind"] = KindText(chunk.kind);
        c["id"] = FourCcText(chunk.id);
        c["offset"] = chunk.offset;
        c["size"] = chunk.size;
        c["depth"] = chunk.depth;
        if (chunk.kind == HodChunkKind::Nrml) c["version"] = chunk.version;
        c["known"] = chunk.known;
        chunks.push_back(c);
    }
    report["chunks"] = chunks;
    if (!chunksNotListed.empty()) report["chunksNotListed"] = chunksNotListed;
    report["version"] = hod.hasVersion ? ordered_json(hod.version) : ordered_json(nullptr);

    ordered_json meshes = ordered_json::array();
    for (std::size_t m = 0; m < hod.background.meshes.size() && m < kListed; ++m) {
        const BackgroundMesh& mesh = hod.background.meshes[m];
        meshes.push_back({{"chunk", hod.chunks[hod.meshChunks[m]].path},
                          {"vertices", mesh.vertices.size()},
                          {"triangles", mesh.indices.size() / 3},
                          {"octant", MeshOctant(mesh)},
                          {"colours", MeshColours(mesh)},
                          {"verticesAbove127", CountVerticesAbove127(mesh).bright}});
    }
    report["meshes"] = meshes;
    report["meshCount"] = hod.background.meshes.size();

    ordered_json groups = ordered_json::array();
    for (std::size_t g = 0; g < hod.background.starGroups.size() && g < kListed; ++g) {
        const HodChunk& chunk = hod.chunks[hod.starGroupChunks[g]];
        const bool textured = hod.background.starGroups[g].kind == StarGroupKind::Textured;
        groups.push_back(
            {{"chunk", chunk.path},
             {"kind", textured ? "textured" : "plain"},
             {"texture", textured ? ordered_json(hod.background.starGroups[g].textureName)
                                  : ordered_json(nullptr)},
             {"stars", hod.background.starGroups[g].stars.size()}});
    }
    report["starGroups"] = groups;
    report["starGroupCount"] = hod.background.starGroups.size();

    ordered_json problems = ordered_json::array();
    std::size_t errors = 0, warnings = 0;
    const auto add = [&](const HodNote& note) {
        (note.error ? errors : warnings)++;
        if (errors + warnings > kListed) return;
        problems.push_back({{"severity", note.error ? "error" : "warning"},
                            {"where", note.where},
                            {"message", note.message}});
    };
    for (const HodNote& note : hod.notes) add(note);
    if (read.Ok()) {
        for (const HodNote& note : ValidateHod(hod)) add(note);
    }
    report["readError"] =
        read.Ok() ? ordered_json(nullptr) : ordered_json(DescribeHodReadError(read.error));
    report["problems"] = problems;
    report["errorCount"] = errors;
    report["warningCount"] = warnings;
    report["valid"] = read.Ok() && errors == 0;
    return report;
}

std::string Text(const ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string RangeText(const ordered_json& range) { return Text(range[0]) + ".." + Text(range[1]); }

std::string RangesText(const ordered_json& ranges) {
    if (ranges.is_null()) return "none";
    std::string text;
    for (const auto& [name, range] : ranges.items()) {
        if (!text.empty()) text += ", ";
        text += name + " " + RangeText(range);
    }
    return text;
}

void PrintHeader(const ordered_json& h) {
    std::printf("  version          %s\n", Text(h["version"]).c_str());
    std::printf("  counts           %s vertices, %s stars, %s polygons\n",
                Text(h["vertexCount"]).c_str(), Text(h["starCount"]).c_str(),
                Text(h["polygonCount"]).c_str());
    std::printf("  canvas           %s x %s\n", Text(h["canvasWidth"]).c_str(),
                Text(h["canvasHeight"]).c_str());
    const ordered_json& bg = h["backgroundColour"];
    std::printf("  background       red %s, green %s, blue %s\n", Text(bg[0]).c_str(),
                Text(bg[1]).c_str(), Text(bg[2]).c_str());
    std::string unused;
    for (const auto& [name, value] : h["unusedFields"].items()) {
        if (!unused.empty()) unused += ", ";
        unused += name + " " + Text(value);
    }
    std::printf("  unused fields    %s\n", unused.c_str());
}

void PrintBtgText(const std::string& path, const ordered_json& r) {
    std::printf("%s: BTG background, %s bytes\n", path.c_str(), Text(r["bytes"]).c_str());
    if (r.contains("header")) PrintHeader(r["header"]);
    if (!r["loads"].get<bool>()) {
        // why is on standard error
        std::printf("  result           refused\n");
        return;
    }
    std::printf("  vertex colours   %s\n", RangesText(r["vertexColours"]).c_str());
    std::printf("  vertex weights   %s\n", RangesText(r["vertexWeights"]).c_str());
    const ordered_json& missing = r["polygonsNamingMissingVertices"];
    std::string missingText = std::to_string(missing.size());
    if (!missing.empty()) {
        missingText += " (polygon";
        for (std::size_t i = 0; i < missing.size() && i < 10; ++i)
            missingText += " " + Text(missing[i]);
        if (missing.size() > 10) missingText += " ...";
        missingText += "; the converter skips them)";
    }
    std::printf("  polygons naming missing vertices: %s\n", missingText.c_str());
    const ordered_json& textures = r["starTextures"];
    std::printf("  star textures    %zu name(s); a mod must ship the textured ones\n",
                textures.size());
    for (const auto& t : textures) {
        const std::string name = t["name"].get<std::string>();
        std::printf("    %-24s %6s star(s)%s\n", name.empty() ? "(no name)" : name.c_str(),
                    Text(t["stars"]).c_str(), t["plain"].get<bool>() ? "  plain, no texture" : "");
    }
    std::printf("  result           loads\n");
}

void PrintHodText(const std::string& path, const ordered_json& r) {
    std::printf("%s: HOD background, %s bytes\n", path.c_str(), Text(r["bytes"]).c_str());
    std::printf("  version          %s\n",
                r["version"].is_null() ? "none" : Text(r["version"]).c_str());
    std::printf("  chunks           %10s %10s  %s\n", "offset", "size", "chunk");
    for (const auto& c : r["chunks"]) {
        std::string name(static_cast<std::size_t>(2 * c["depth"].get<int>()), ' ');
        name += Text(c["kind"]) + " " + Text(c["id"]);
        if (c.contains("version")) name += " version " + Text(c["version"]);
        if (!c["known"].get<bool>()) name += "  (unknown, kept)";
        std::printf("                   %10s %10s  %s\n", Text(c["offset"]).c_str(),
                    Text(c["size"]).c_str(), name.c_str());
    }
    if (r.contains("chunksNotListed")) {
        std::string rest;
        for (const auto& [kind, count] : r["chunksNotListed"].items()) {
            rest += (rest.empty() ? "" : ", ") + Text(count) + " " + kind;
        }
        std::printf("                   and more chunks, not listed: %s\n", rest.c_str());
    }
    std::printf("  meshes           %s\n", Text(r["meshCount"]).c_str());
    for (const auto& m : r["meshes"]) {
        std::printf("    %-16s %6s vertices %6s triangles  octant %-5s  %s\n",
                    Text(m["chunk"]).c_str(), Text(m["vertices"]).c_str(),
                    Text(m["triangles"]).c_str(),
                    m["octant"].is_null() ? "-" : Text(m["octant"]).c_str(),
                    RangesText(m["colours"]).c_str());
    }
    if (r["meshes"].size() < r["meshCount"].get<std::size_t>())
        std::printf("    (the first %zu listed)\n", r["meshes"].size());
    std::printf("  star groups      %s\n", Text(r["starGroupCount"]).c_str());
    for (const auto& g : r["starGroups"]) {
        const std::string texture = g["texture"].is_null() ? "" : "  " + Text(g["texture"]);
        std::printf("    %-16s %-8s %6s star(s)%s\n", Text(g["chunk"]).c_str(),
                    Text(g["kind"]).c_str(), Text(g["stars"]).c_str(), texture.c_str());
    }
    if (r["starGroups"].size() < r["starGroupCount"].get<std::size_t>())
        std::printf("    (the first %zu listed)\n", r["starGroups"].size());
    const std::size_t errors = r["errorCount"].get<std::size_t>();
    const std::size_t warnings = r["warningCount"].get<std::size_t>();
    if (!r["readError"].is_null()) {
        std::printf("  result           cannot be read\n");
    } else if (errors != 0) {
        std::printf("  result           invalid: %zu error(s), %zu warning(s)\n", errors, warnings);
    } else {
        std::printf("  result           valid, %zu warning(s)\n", warnings);
    }
    // the problems themselves are on standard error, once
}

// One file's report; its status and its messages on standard error.
ordered_json Inspect(const std::string& path, int& status) {
    ordered_json report;
    report["file"] = path;
    const InputFile input = ReadInputFile(path);
    switch (input.kind) {
    case InputKind::Unreadable:
        report["format"] = nullptr;
        report["error"] = "cannot be opened or read";
        PrintError(path + ": cannot be opened or read");
        status = kExitBadInput;
        return report;
    case InputKind::NotRegular:
        report["format"] = nullptr;
        report["error"] = "not a regular file";
        PrintError(path + ": not a regular file");
        status = kExitBadInput;
        return report;
    case InputKind::Unknown:
        report["format"] = nullptr;
        report["error"] = DescribeUnknownInput(input);
        PrintError(path + ": " + DescribeUnknownInput(input));
        status = kExitBadInput;
        return report;
    case InputKind::Btg: {
        report.update(BtgReport(input.bytes));
        if (!report["loads"].get<bool>()) {
            PrintError(path + ": refused: " + report["refusal"].get<std::string>());
            status = kExitBadInput;
        } else {
            status = kExitOk;
            const std::size_t missing = report["polygonsNamingMissingVertices"].size();
            if (missing != 0) {
                PrintWarning(path + ": " + std::to_string(missing) +
                             " polygon(s) name a vertex that does not exist");
            }
        }
        return report;
    }
    case InputKind::Hod: {
        report.update(HodReport(input.bytes));
        status = report["valid"].get<bool>() ? kExitOk : kExitBadInput;
        if (!report["readError"].is_null())
            PrintError(path + ": " + report["readError"].get<std::string>());
        for (const auto& p : report["problems"]) {
            const std::string where = p["where"].get<std::string>();
            const std::string message =
                path + ": " + (where.empty() ? "" : where + ": ") + p["message"].get<std::string>();
            if (p["severity"] == "error") PrintError(message);
            else
                PrintWarning(message);
        }
        std::size_t errorsShown = 0;
        for (const auto& p : report["problems"]) errorsShown += p["severity"] == "error";
        const std::size_t shown = report["problems"].size();
        const std::size_t errors = report["errorCount"].get<std::size_t>();
        const std::size_t all = errors + report["warningCount"].get<std::size_t>();
        if (all > shown) {
            const std::string rest = path + ": " + std::to_string(all - shown) +
                                     " more problem(s) not shown, " +
                                     std::to_string(errors - errorsShown) + " of them error(s)";
            if (errors > errorsShown) PrintError(rest);
            else
                PrintWarning(rest);
        }
        return report;
    }
    }
    return report;
}

int Run(const std::vector<std::string>& arguments) {
    const CommandLine line = ParseCommandLine(arguments, kOptions);
    if (!line.error.empty()) {
        PrintError(line.error);
        std::fprintf(stderr, "Try 'starloom-info --help'.\n");
        return kExitUsage;
    }
    if (line.Has("help")) {
        std::fputs(
            HelpText("starloom-info [options] FILE...",
                     "Tells by content whether each FILE is a BTG or a HOD background and reports\n"
                     "what it holds: counts, ranges, chunks, meshes, star groups and problems.",
                     kOptions)
                .c_str(),
            stdout);
        return kExitOk;
    }
    if (line.Has("version")) {
        std::printf("starloom-info %s\n", STARLOOM_VERSION);
        return kExitOk;
    }
    if (line.files.empty()) {
        PrintError("no file given");
        std::fprintf(stderr, "Try 'starloom-info --help'.\n");
        return kExitUsage;
    }
    const bool json = line.Has("json");
    int worst = kExitOk;
    ordered_json reports = ordered_json::array();
    int printed = 0;
    for (std::size_t i = 0; i < line.files.size(); ++i) {
        int status = kExitOk;
        ordered_json report;
        try {
            report = Inspect(line.files[i], status);
        } catch (const std::bad_alloc&) {
            report = {{"file", line.files[i]}, {"format", nullptr}, {"error", "out of memory"}};
            PrintError(line.files[i] + ": out of memory");
            status = kExitBadInput;
        }
        worst = std::max(worst, status);
        if (json) {
            reports.push_back(std::move(report));
            continue;
        }
        // a file without a report has had its error on standard error
        if (report["format"].is_null()) continue;
        if (printed++ != 0) std::printf("\n");
        if (report["format"] == "BTG") PrintBtgText(line.files[i], report);
        else
            PrintHodText(line.files[i], report);
    }
    if (json) {
        ordered_json document;
        document["tool"] = "starloom-info";
        document["version"] = STARLOOM_VERSION;
        document["files"] = std::move(reports);
        std::printf("%s\n",
                    document.dump(2, ' ', false, ordered_json::error_handler_t::replace).c_str());
    }
    return worst;
}

}  // namespace
}  // namespace starloom::tools

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = starloom::tools::Run(arguments);
    return std::fflush(stdout) == 0 ? status : starloom::tools::kExitCannotWrite;
}
