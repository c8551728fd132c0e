#pragma once

// Internal to the hod library, for hod_reader.cpp and hod_checks.cpp: how a
// read folds its notes, and the checks of meaning it makes on each chunk as
// it walks the file. The folder's interface is hod_reader.h.

#include "hod/hod_model.h"
#include "hod/hod_reader.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace starloom::detail {

// The path of a chunk of the container whose path and "/" are prefix (empty
// at the top): the same as ChunkPath.
std::string ChunkPathIn(std::string_view prefix, const HodChunk& chunk);

// Counts the notes of each kind; beyond kNotesOfAKind, a kind's notes are
// only counted, and summed up in one note at the end.
class NoteFolder {
public:
    // Whether a note of this kind is still written out.
    bool Room(std::string_view kind, bool error);
    void SumUp(std::vector<HodNote>& notes) const;

private:
    struct Kind {
        std::string_view name;
        bool error = false;
        std::size_t seen = 0;
    };
    std::vector<Kind> kinds_;
};

// The checks of meaning, given each mesh, star group and unknown chunk as
// the walk reads it: indices against vertex counts, versions, colour bytes
// the game shows dark, empty groups, unknown chunks. What one kind of chunk
// may hold for every chunk is folded, so the notes stay few however large
// the file.
class HodCheckList {
public:
    void CheckMesh(std::string_view prefix, const HodChunk& chunk, const BackgroundMesh& mesh);
    void CheckStarGroup(std::string_view prefix, const HodChunk& chunk, const StarGroup& group);
    void CheckUnknownChunk(std::string_view prefix, const HodChunk& chunk);

    // The checks on the whole file (its version, light and mesh container),
    // then the notes on the meshes, their colour bytes, the star groups, the
    // unknown chunks, and the sums of each kind.
    std::vector<HodNote> Notes(const HodReadResult& read) const;

private:
    NoteFolder meshFolder_;
    NoteFolder starGroupFolder_;
    NoteFolder unknownFolder_;
    std::vector<HodNote> meshNotes_;
    BrightVertexCount bright_;
    std::vector<HodNote> starGroupNotes_;
    std::vector<HodNote> unknownChunkNotes_;
};

}  // namespace starloom::detail
