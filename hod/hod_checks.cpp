#include "hod/hod_checks_internal.h"

#include <cmath>
#include <utility>

namespace starloom::detail {
namespace {

bool IsFinite(const MeshVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// A note on a chunk, its path and message made only when there is room for it.
template <typename Message>
void NoteOn(NoteFolder& folder, std::vector<HodNote>& notes, std::string_view prefix,
            const HodChunk& chunk, bool error, std::string_view kind, const Message& message) {
    if (folder.Room(kind, error)) notes.push_back({error, ChunkPathIn(prefix, chunk), message()});
}

}  // namespace

bool NoteFolder::Room(std::string_view kind, bool error) {
    for (Kind& k : kinds_) {
        if (k.name == kind && k.error == error) return ++k.seen <= kNotesOfAKind;
    }
    kinds_.push_back({kind, error, 1});
    return true;
}

void NoteFolder::SumUp(std::vector<HodNote>& notes) const {
    for (const Kind& k : kinds_) {
        if (k.seen <= kNotesOfAKind) continue;
        const std::size_t rest = k.seen - kNotesOfAKind;
        notes.push_back({k.error, "", std::to_string(rest) + " more " + std::string(k.name), rest});
    }
}

void HodCheckList::CheckMesh(std::string_view prefix, const HodChunk& chunk,
                             const BackgroundMesh& mesh) {
    const auto note = [&](bool error, std::string_view kind, const auto& message) {
        NoteOn(meshFolder_, meshNotes_, prefix, chunk, error, kind, message);
    };
    if (chunk.version != kMeshChunkVersion) {
        note(false, "meshes of another version", [&] {
            return "mesh version " + std::to_string(chunk.version) + ", expected " +
                   std::to_string(kMeshChunkVersion);
        });
    }
    if (mesh.indices.size() % 3 != 0) {
        note(true, "meshes whose indices do not make whole triangles", [&] {
            return std::to_string(mesh.indices.size()) + " indices do not make whole triangles";
        });
    }
    std::size_t outside = 0;
    for (std::uint16_t index : mesh.indices) {
        if (index >= mesh.vertices.size()) ++outside;
    }
    if (outside != 0) {
        note(true, "meshes with indices that name a vertex beyond the mesh", [&] {
            return std::to_string(outside) + " index(es) name a vertex beyond the " +
                   std::to_string(mesh.vertices.size()) + " of the mesh";
        });
    }
    std::size_t notFinite = 0;
    for (const MeshVertex& v : mesh.vertices) {
        if (!IsFinite(v)) ++notFinite;
    }
    if (notFinite != 0) {
        note(false, "meshes with vertex positions that are not finite",
             [&] { return std::to_string(notFinite) + " vertex position(s) are not finite"; });
    }
    const BrightVertexCount bright = CountVerticesAbove127(mesh);
    bright_.bright += bright.bright;
    bright_.total += bright.total;
}

void HodCheckList::CheckStarGroup(std::string_view prefix, const HodChunk& chunk,
                                  const StarGroup& group) {
    if (chunk.kind == HodChunkKind::Nrml && chunk.version != kStarFieldVersion) {
        NoteOn(starGroupFolder_, starGroupNotes_, prefix, chunk, false,
               "star fields of another version", [&] {
                   return "star field version " + std::to_string(chunk.version) + ", expected " +
                          std::to_string(kStarFieldVersion);
               });
    }
    if (group.stars.empty()) {
        NoteOn(starGroupFolder_, starGroupNotes_, prefix, chunk, false,
               "star groups that hold no star",
               [] { return std::string("the group holds no star"); });
    }
}

void HodCheckList::CheckUnknownChunk(std::string_view prefix, const HodChunk& chunk) {
    NoteOn(unknownFolder_, unknownChunkNotes_, prefix, chunk, false,
           "unknown chunks, kept as they are",
           [] { return std::string("unknown chunk, kept as it is"); });
}

std::vector<HodNote> HodCheckList::Notes(const HodReadResult& read) const {
    std::vector<HodNote> notes;
    if (!read.hasVersion) notes.push_back({true, "", "no VERS chunk"});
    else if (read.version != kHodVersion) {
        notes.push_back({false, "VERS",
                         "version " + std::to_string(read.version) + ", expected " +
                             std::to_string(kHodVersion)});
    }
    if (!read.hasLight) notes.push_back({false, "", "no BGLT chunk"});
    if (!read.hasMeshContainer) notes.push_back({false, "", "no BGMS mesh container"});

    notes.insert(notes.end(), meshNotes_.begin(), meshNotes_.end());
    if (bright_.bright != 0) {
        notes.push_back({false, "BGMS",
                         std::to_string(bright_.bright) + " of " + std::to_string(bright_.total) +
                             " vertices hold colour bytes above 127, which the game shows dark"
                             " (converted with /NH?)"});
    }
    notes.insert(notes.end(), starGroupNotes_.begin(), starGroupNotes_.end());
    notes.insert(notes.end(), unknownChunkNotes_.begin(), unknownChunkNotes_.end());
    // a kind is summed up after every listed note, in the order the kinds were first met
    meshFolder_.SumUp(notes);
    starGroupFolder_.SumUp(notes);
    unknownFolder_.SumUp(notes);
    return notes;
}

}  // namespace starloom::detail
