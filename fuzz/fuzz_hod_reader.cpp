// The HOD reader and its checks of meaning on arbitrary bytes.
#include "hod/hod_reader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool SameNotes(const std::vector<starloom::HodNote>& a, const std::vector<starloom::HodNote>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].error != b[i].error || a[i].where != b[i].where || a[i].message != b[i].message ||
            a[i].count != b[i].count) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace starloom;
    const HodReadResult result = ReadHod({data, size});
    if (DescribeHodReadError(result.error).empty() && !result.Ok()) std::abort();
    const HodReadResult& hod = result;
    // A read under limits tells the same story.
    const HodReadResult limited = ReadHod({data, size}, {2, 1, 1, 1});
    if (DescribeHodReadError(limited.error) != DescribeHodReadError(result.error) ||
        !SameNotes(limited.notes, result.notes) ||
        limited.meshCount != result.background.meshes.size() ||
        limited.starGroupCount != result.background.starGroups.size()) {
        std::abort();
    }
    if (result.Ok() && !SameNotes(ValidateHod(limited), ValidateHod(result))) std::abort();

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
