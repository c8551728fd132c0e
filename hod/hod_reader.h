#pragma once

#include "hod/hod_model.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace starloom {

enum class HodChunkKind : std::uint8_t {
    Form,   // "FORM", size, id
    Nrml,   // "NRML", size, id, version
    Plain,  // id, size
};

inline constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

// One chunk as found in the file. Offsets are file offsets. Small, since a
// file may hold a chunk for every 8 bytes: the path is made on demand
// (ChunkPath), and an unknown chunk's bytes stay in the input, between
// DataOffset() and DataOffset() + DataSize().
struct HodChunk {
    std::uint64_t offset = 0;        // first byte of the header
    std::size_t parent = kNoParent;  // index into HodReadResult::chunks
    std::uint32_t id = 0;
    std::uint32_t version = 0;  // NRML chunks only
    std::uint32_t size = 0;     // as stored: the bytes after the size field
    std::uint32_t ordinal = 1;  // among the chunks of its id in its parent: BMSH#2 is 2
    HodChunkKind kind = HodChunkKind::Plain;
    bool known = true;
    int depth = 0;  // 0 for top-level chunks

    std::uint64_t DataOffset() const;  // first byte after the header (id, version)
    std::uint64_t DataSize() const;
};

// Something odd that does not stop reading or showing the file. Beyond the
// first kNotesOfAKind notes of one kind, the rest of that kind are summed up
// in one note at the end ("2000 more unknown chunks, kept as they are").
struct HodNote {
    bool error = false;  // true when the game could not use the file as it is
    std::string where;   // chunk path, or empty for the whole file
    std::string message;
    std::size_t count = 1;  // the oddities it stands for: more than one in a sum
};
inline constexpr std::size_t kNotesOfAKind = 1000;

enum class HodReadErrorKind {
    None,
    CannotOpen,
    TruncatedHeader,      // fewer bytes left than a chunk header needs
    SizeTooSmall,         // a size that cannot even hold the id (and version)
    SizeOverrunsParent,   // a size beyond the end of the parent or the file
    CountExceedsPayload,  // a count that needs more bytes than the payload has
    TruncatedPayload,     // a payload that ends inside a fixed field
};

struct HodReadError {
    HodReadErrorKind kind = HodReadErrorKind::None;
    std::string chunkPath;
    std::uint64_t offset = 0;
    std::string message;
};

// "chunk BGMS/BMSH#2 at offset 1234: size 9000 overruns its parent (512 bytes left)"
std::string DescribeHodReadError(const HodReadError& error);

// How much of a file a read keeps. A read under limits keeps the records of
// the first chunks, meshes and star groups only and counts the rest, so that
// what it holds stays small beside the file however many chunks the file
// holds. Every read makes the checks of meaning on all of them as it reads.
inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
struct HodReadLimits {
    std::size_t chunks = kNoLimit;
    std::size_t meshes = kNoLimit;
    std::size_t starGroups = kNoLimit;
    // distinct kinds and ids counted among the chunks not kept
    std::size_t chunkIds = kNoLimit;

    bool Limited() const {
        return chunks != kNoLimit || meshes != kNoLimit || starGroups != kNoLimit ||
               chunkIds != kNoLimit;
    }
};

// Chunks a read under limits did not keep, of one kind and id; when
// otherIds, of all ids beyond the limit on distinct ones.
struct HodChunkTally {
    HodChunkKind kind = HodChunkKind::Plain;
    std::uint32_t id = 0;
    bool known = true;
    bool otherIds = false;
    std::size_t count = 0;
};

// A HOD file read back: the model, and how the file laid it out.
struct HodReadResult {
    // What could be read; after an error, everything before it.
    HodBackground background;
    std::vector<HodChunk> chunks;  // file order, each container before its contents
    bool hasVersion = false;
    std::uint32_t version = 0;
    bool hasLight = false;
    bool hasMeshContainer = false;
    std::vector<std::size_t> meshChunks;       // index into chunks, one per mesh
    std::vector<std::size_t> starGroupChunks;  // index into chunks, one per group
    std::vector<HodNote> notes;                // oddities met while reading
    // The checks of meaning on what was read (see ValidateHod), the same
    // under limits or without.
    std::vector<HodNote> checks;
    HodReadError error;
    // All of them, kept or not.
    std::size_t meshCount = 0;
    std::size_t starGroupCount = 0;

    // Reads under limits only. Kept meshes and star groups whose chunk was
    // not kept have kNoParent in meshChunks and starGroupChunks; the paths
    // name them all.
    bool limited = false;
    std::vector<std::string> meshPaths;
    std::vector<std::string> starGroupPaths;
    std::vector<HodChunkTally> chunksNotKept;  // kind and id in order of first sight

    bool Ok() const { return error.kind == HodReadErrorKind::None; }
};

// Ids from the top, e.g. BGMS/BMSH#2.
std::string ChunkPath(const HodReadResult& read, const HodChunk& chunk);

HodReadResult ReadHod(std::span<const std::uint8_t> bytes, const HodReadLimits& limits = {});
HodReadResult ReadHodFile(const std::string& path);

// True when the bytes start like a chunk file.
bool LooksLikeHod(std::span<const std::uint8_t> bytes);

// The checks of meaning the read made: indices against vertex counts,
// versions, missing chunks, colour bytes the game shows dark, unknown
// chunks; the file's own first, then those on its chunks.
std::vector<HodNote> ValidateHod(const HodReadResult& read);

}  // namespace starloom
