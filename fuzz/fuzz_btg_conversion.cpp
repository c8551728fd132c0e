// BTG bytes -> the records view the converter reads -> whole conversion ->
// HOD bytes, all in memory.
#include "btg/btg_background.h"
#include "bytes/byte_order.h"
#include "convert/background_conversion.h"
#include "convert/t_junctions.h"
#include "frontend/background_hod.h"
#include "fuzz/fuzz_options.h"
#include "hod/hod_reader.h"
#include "hod/hod_writer.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

std::uint32_t Be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) std::abort();
    return starloom::LoadBe32(bytes.data() + at);
}

// Counts the chunks that tile bytes [begin, end) exactly; aborts when a size
// overruns its parent or the chunks leave a gap.
std::size_t CountChunks(const std::vector<std::uint8_t>& bytes, std::size_t begin,
                        std::size_t end) {
    std::size_t count = 0;
    for (std::size_t at = begin; at < end; ++count) {
        const std::size_t size = Be32(bytes, at + 4);
        if (end - at < 8 || size > end - at - 8) std::abort();
        at += 8 + size;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace starloom;
    if (size < fuzz::kOptionBytes) return 0;
    const ConversionOptions options = fuzz::DecodeOptions(data);
    const std::span<const std::uint8_t> file(data + fuzz::kOptionBytes, size - fuzz::kOptionBytes);

    BtgRecords records;
    records.header.canvasWidth = 7;
    if (ViewBtg(file, records) != BtgLoadError::None) {
        // A refused file leaves the records as they were, and a background
        // decoded from it as new.
        BtgBackground background;
        if (records.header.canvasWidth != 7 || !records.starStarts.empty() ||
            background.LoadFromBytes(file) == BtgLoadError::None || !background.stars.empty() ||
            background.header.canvasWidth != 2560) {
            std::abort();
        }
        return 0;
    }
    const std::vector<std::uint8_t> hod = EncodeBackgroundHod(records, options);
    // The model of the conversion is written as the converter's bytes.
    const HodBackground model = ConvertBtgToHod(records, options);
    if (EncodeHod(model) != hod) std::abort();
    // The file always starts with the version chunk (FORM, its size, VERS),
    // and its chunks tile it: the version, the light, the mesh container
    // (whose meshes tile it in turn) and one chunk per star group.
    if (hod.size() < 44 || hod[0] != 'F' || hod[8] != 'V') std::abort();
    if (CountChunks(hod, 0, hod.size()) != 3 + model.starGroups.size()) std::abort();
    const std::size_t meshesAt = 12 + 4 + 16;  // after VERS and the empty BGLT
    const std::size_t meshesEnd = meshesAt + 8 + Be32(hod, meshesAt + 4);
    const std::size_t meshCount = CountChunks(hod, meshesAt + 12, meshesEnd);
    if (meshCount > records.PolygonCount() || meshCount != model.meshes.size()) std::abort();

    // Our own reader takes every file we write, with all its meshes and
    // groups, and the model it gives back is written as the same bytes.
    const HodReadResult read = ReadHod(hod);
    if (!read.Ok() || read.background.meshes.size() != meshCount ||
        read.background.starGroups.size() != CountChunks(hod, 0, hod.size()) - 3 ||
        EncodeHod(read.background) != hod) {
        std::abort();
    }

    // The cracks found on the canvas and on the sphere name drawn corners and
    // triangles, each position once, in vertex order.
    const TJunctions<CanvasTJunction> canvas = FindCanvasTJunctions(records);
    for (std::size_t j = 0; j < canvas.found.size(); ++j) {
        const CanvasTJunction& t = canvas.found[j];
        if (t.vertex >= records.VertexCount() || t.polygon >= records.PolygonCount() ||
            PolygonNamesMissingVertex(records.Polygon(t.polygon), records.VertexCount()) ||
            (j > 0 && !(canvas.found[j - 1].vertex < t.vertex))) {
            std::abort();
        }
    }
    const TJunctions<SphereTJunction> sphere = FindSphereTJunctions(read.background);
    for (const SphereTJunction& t : sphere.found) {
        if (t.mesh >= meshCount || t.vertex >= read.background.meshes[t.mesh].vertices.size() ||
            t.edgeMesh >= meshCount ||
            t.edgeTriangle >= WholeTriangleCount(read.background.meshes[t.edgeMesh])) {
            std::abort();
        }
    }

    // What the loader kept, decoded whole, encodes to a file that loads
    // back to the same bytes.
    BtgBackground background;
    if (background.LoadFromBytes(file) != BtgLoadError::None) std::abort();
    const std::vector<std::uint8_t> again = EncodeBtg(background);
    BtgBackground reloaded;
    if (reloaded.LoadFromBytes(again) != BtgLoadError::None || EncodeBtg(reloaded) != again) {
        std::abort();
    }
    return 0;
}
