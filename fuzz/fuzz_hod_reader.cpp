// The HOD reader and its checks of meaning on arbitrary bytes.
#include "hod/hod_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace starloom;
    const HodReadResult result = ReadHod({data, size});
    if (DescribeHodReadError(result.error).empty() && !result.Ok()) std::abort();
    const HodReadResult& hod = result;

    // Every chunk found lies inside the file, whether or not reading went on.
    for (const HodChunk& chunk : hod.chunks) {
        if (chunk.DataOffset() > size || chunk.DataSize() > size - chunk.DataOffset()) std::abort();
    }
    if (!result.Ok()) return 0;

    if (hod.meshChunks.size() != hod.background.meshes.size() ||
        hod.starGroupChunks.size() != hod.background.starGroups.size()) {
        std::abort();
    }
    for (const std::size_t index : hod.meshChunks) {
        if (index >= hod.chunks.size()) std::abort();
    }
    for (const std::size_t index : hod.starGroupChunks) {
        if (index >= hod.chunks.size()) std::abort();
    }
    ValidateHod(hod);
    const BrightVertexCount bright = CountVerticesAbove127(hod.background.meshes);
    if (bright.bright > bright.total) std::abort();
    return 0;
}
