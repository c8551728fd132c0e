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

bool SameMesh(const starloom::BackgroundMesh& a, const starloom::BackgroundMesh& b) {
    return a.vertices.size() == b.vertices.size() && a.indices == b.indices;
}

bool SameGroup(const starloom::StarGroup& a, const starloom::StarGroup& b) {
    return a.kind == b.kind && a.textureName == b.textureName && a.stars.size() == b.stars.size();
}

// The kept chunks, meshes and groups of a read under limits are the first of
// the whole read, their paths the same; the chunks not kept are all counted.
bool KeepsTheStart(const starloom::HodReadResult& kept, const starloom::HodReadResult& whole) {
    using namespace starloom;
    if (kept.chunks.size() > whole.chunks.size() ||
        kept.background.meshes.size() > whole.background.meshes.size() ||
        kept.background.starGroups.size() > whole.background.starGroups.size() ||
        kept.meshPaths.size() != kept.background.meshes.size() ||
        kept.starGroupPaths.size() != kept.background.starGroups.size()) {
        return false;
    }
    std::size_t notKept = 0;
    for (const HodChunkTally& tally : kept.chunksNotKept) notKept += tally.count;
    if (kept.chunks.size() + notKept != whole.chunks.size()) return false;
    for (std::size_t c = 0; c < kept.chunks.size(); ++c) {
        if (kept.chunks[c].offset != whole.chunks[c].offset ||
            ChunkPath(kept, kept.chunks[c]) != ChunkPath(whole, whole.chunks[c])) {
            return false;
        }
    }
    for (std::size_t m = 0; m < kept.background.meshes.size(); ++m) {
        if (!SameMesh(kept.background.meshes[m], whole.background.meshes[m]) ||
            kept.meshPaths[m] != ChunkPath(whole, whole.chunks[whole.meshChunks[m]])) {
            return false;
        }
    }
    for (std::size_t g = 0; g < kept.background.starGroups.size(); ++g) {
        if (!SameGroup(kept.background.starGroups[g], whole.background.starGroups[g]) ||
            kept.starGroupPaths[g] != ChunkPath(whole, whole.chunks[whole.starGroupChunks[g]])) {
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
    // A read under limits tells the same story, and what it keeps is the
    // start of what a read without them holds.
    const HodReadResult limited = ReadHod({data, size}, {2, 1, 1, 1});
    if (DescribeHodReadError(limited.error) != DescribeHodReadError(result.error) ||
        !SameNotes(limited.notes, result.notes) || !SameNotes(limited.checks, result.checks) ||
        limited.meshCount != result.background.meshes.size() ||
        limited.starGroupCount != result.background.starGroups.size()) {
        std::abort();
    }
    if (!KeepsTheStart(limited, result)) std::abort();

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
