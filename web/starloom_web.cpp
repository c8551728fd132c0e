// The page's one interface to the libraries, for WebAssembly. Every call
// takes a file's name and bytes and returns a result that the page reads and
// frees. The converter and starloom-info run as they do on a command line,
// on a file in the in-memory file system; their console text goes to
// standard output, which the page shows as it comes.
#include "btg/btg_background.h"
#include "convert/background_conversion.h"
#include "frontend/arguments.h"
#include "frontend/run.h"
#include "hod/hod_reader.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "web/web_result.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// starloom-info's own entry point, compiled under this name for the page.
int StarloomInfoMain(int argc, char** argv);

namespace starloom::web {
namespace {

// The viewer's model, packed little-endian: four 32-bit counts (vertices,
// indices, stars, vertices with a colour byte above 127), then per vertex
// three float coordinates, then per vertex the colour bytes red, green,
// blue, alpha as the file holds them, then the 32-bit indices of the whole
// triangles, then per star x, y, z, red, green, blue and size as floats.
std::vector<std::uint8_t> PackModel(const HodBackground& background) {
    std::vector<float> positions;
    std::vector<std::uint8_t> colours;
    std::vector<std::uint32_t> indices;
    std::vector<float> stars;
    std::vector<std::uint32_t> bases;
    for (const BackgroundMesh& mesh : background.meshes) {
        bases.push_back(static_cast<std::uint32_t>(positions.size() / 3));
        for (const MeshVertex& v : mesh.vertices) {
            positions.insert(positions.end(), {v.x, v.y, v.z});
            colours.insert(colours.end(), {v.red, v.green, v.blue, v.alpha});
        }
    }
    // as starloom-render draws them, so the page draws what it is handed
    ForEachDrawableTriangle(
        background, TriangleOrder::MeshOrder, [&](std::size_t m, const std::uint16_t* index) {
            const std::uint32_t base = bases[m];
            indices.insert(indices.end(), {base + index[0], base + index[1], base + index[2]});
        });
    for (const StarGroup& group : background.starGroups) {
        for (const StarPoint& s : group.stars) {
            stars.insert(stars.end(), {s.x, s.y, s.z, s.red, s.green, s.blue, s.size});
        }
    }
    const std::uint32_t counts[4] = {
        static_cast<std::uint32_t>(positions.size() / 3),
        static_cast<std::uint32_t>(indices.size()), static_cast<std::uint32_t>(stars.size() / 7),
        static_cast<std::uint32_t>(CountVerticesAbove127(background.meshes).bright)};
    std::vector<std::uint8_t> packed;
    const auto append = [&packed](const void* data, std::size_t size) {
        const auto* from = static_cast<const std::uint8_t*>(data);
        packed.insert(packed.end(), from, from + size);
    };
    append(counts, sizeof counts);
    append(positions.data(), positions.size() * sizeof(float));
    append(colours.data(), colours.size());
    append(indices.data(), indices.size() * sizeof(std::uint32_t));
    append(stars.data(), stars.size() * sizeof(float));
    return packed;
}

}  // namespace
}  // namespace starloom::web

using starloom::web::WebResult;

extern "C" {

// Runs the converter on the file: arguments holds the switches, each ended
// by a zero byte, and the file's name is the last argument. The result holds
// the HOD bytes and the output name when the converter wrote one.
WebResult* StarloomConvert(const char* fileName, const std::uint8_t* bytes, std::size_t size,
                           const char* switches, std::size_t switchesSize) {
    namespace sl = starloom;
    if (!starloom::web::EnterWorkFolder()) return starloom::web::Refused("no working folder");
    const std::string name = fileName;
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < switchesSize;) {
        const std::string argument(switches + at);
        at += argument.size() + 1;
        arguments.push_back(argument);
    }
    arguments.push_back(name);
    if (!starloom::web::PutFile(name, bytes, size)) {
        return starloom::web::Refused("cannot place the file in memory");
    }
    const std::string outputName = sl::DeriveOutputName(name, sl::platform::IsLeadByte);
    auto* result = new WebResult;
    result->status = sl::RunConverter(arguments);
    std::fflush(stdout);
    if (result->status == sl::kExitOk && sl::platform::IsRegularFile(outputName)) {
        sl::platform::ReadWholeFile(outputName, result->bytes);
        result->text = outputName;
    }
    sl::platform::RemoveFile(name);
    sl::platform::RemoveFile(outputName);
    return result;
}

// starloom-info --json on the file; the JSON document is its standard output.
WebResult* StarloomInfo(const char* fileName, const std::uint8_t* bytes, std::size_t size) {
    if (!starloom::web::EnterWorkFolder()) return starloom::web::Refused("no working folder");
    const std::string name = fileName;
    if (!starloom::web::PutFile(name, bytes, size)) {
        return starloom::web::Refused("cannot place the file in memory");
    }
    std::string tool = "starloom-info", json = "--json", path = name;
    char* argv[] = {tool.data(), json.data(), path.data(), nullptr};
    auto* result = new WebResult;
    result->status = StarloomInfoMain(3, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    starloom::platform::RemoveFile(name);
    return result;
}

// The model the viewer draws. From a HOD: the file as the reader gives it
// back. From a BTG: the background as painted, which is the conversion with
// brightness 1, clamped and without half-tone, so its bytes are the canvas's
// own blended colours (starloom-render's reading of a BTG).
WebResult* StarloomModel(const std::uint8_t* bytes, std::size_t size, int fromBtg) {
    namespace sl = starloom;
    const std::span<const std::uint8_t> data(bytes, size);
    if (fromBtg != 0) {
        sl::BtgRecords records;
        const sl::BtgLoadError loaded = sl::ViewBtg(data, records);
        if (loaded != sl::BtgLoadError::None) {
            return starloom::web::Refused(std::string("refused: ") + sl::DescribeLoadError(loaded));
        }
        sl::ConversionOptions painted;
        painted.halfToneOutput = 0;
        auto* result = new WebResult;
        result->bytes = starloom::web::PackModel(sl::ConvertBtgToHod(records, painted));
        return result;
    }
    const sl::HodReadResult read = sl::ReadHod(data);
    if (!read.Ok()) return starloom::web::Refused(sl::DescribeHodReadError(read.error));
    auto* result = new WebResult;
    result->bytes = starloom::web::PackModel(read.background);
    return result;
}

}  // extern "C"
