#include "hod/hod_reader.h"

#include "bytes/byte_reader.h"
#include "hod/hod_checks_internal.h"
#include "platform/file_io.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace starloom {
namespace {

enum class Container { TopLevel, Meshes };

HodChunkKind KindOf(std::uint32_t type) {
    if (type == kChunkForm) return HodChunkKind::Form;
    if (type == kChunkNrml) return HodChunkKind::Nrml;
    return HodChunkKind::Plain;
}

// The header bytes that the size counts: the id of a FORM, the id and version of an NRML.
std::uint64_t HeaderExtra(HodChunkKind kind) {
    switch (kind) {
    case HodChunkKind::Form: return 4;
    case HodChunkKind::Nrml: return 8;
    case HodChunkKind::Plain: return 0;
    }
    return 0;
}

class Walker {
public:
    Walker(std::span<const std::uint8_t> bytes, const HodReadLimits& limits, HodReadResult& result)
        : bytes_(bytes), limits_(limits), out_(result), error_(result.error) {}

    bool Walk(std::uint64_t begin, std::uint64_t end, std::size_t parent, int depth,
              Container container);
    void Plan();
    void Finish() {
        folder_.SumUp(out_.notes);
        out_.checks = checks_.Notes(out_);
    }

private:
    bool Fail(HodReadErrorKind kind, const std::string& path, std::uint64_t offset,
              std::string message) {
        error_.kind = kind;
        error_.chunkPath = path;
        error_.offset = offset;
        error_.message = std::move(message);
        return false;
    }

    // The same as ChunkPath, for a chunk of the container being walked, kept or not.
    std::string Path(const HodChunk& chunk) const { return detail::ChunkPathIn(prefix_, chunk); }

    // kind: what the summing-up note calls such notes
    void Note(const HodChunk& chunk, std::string_view kind, std::string message) {
        if (folder_.Room(kind, false))
            out_.notes.push_back({false, Path(chunk), std::move(message)});
    }

    void NoteTrailing(const HodChunk& chunk, const ByteReader& in, const char* after) {
        if (in.Remaining() != 0) {
            Note(chunk, "chunks with bytes after their contents, which are ignored",
                 std::to_string(in.Remaining()) + " byte(s) after " + after + " are ignored");
        }
    }

    std::span<const std::uint8_t> Data(const HodChunk& chunk) const {
        return bytes_.subspan(static_cast<std::size_t>(chunk.DataOffset()),
                              static_cast<std::size_t>(chunk.DataSize()));
    }

    bool Truncated(const HodChunk& chunk, const ByteReader& in, const char* what) {
        return Fail(HodReadErrorKind::TruncatedPayload, Path(chunk),
                    chunk.DataOffset() + in.Position(),
                    std::string("the payload ends inside ") + what + " (" +
                        std::to_string(in.Remaining()) + " byte(s) left)");
    }

    // A count whose records need more bytes than are left.
    bool CountTooLarge(const HodChunk& chunk, const ByteReader& in, std::uint64_t countOffset,
                       const char* what, std::uint64_t count, std::uint64_t recordSize) {
        return Fail(HodReadErrorKind::CountExceedsPayload, Path(chunk), countOffset,
                    std::string(what) + " " + std::to_string(count) + " needs " +
                        std::to_string(count * recordSize) + " bytes, only " +
                        std::to_string(in.Remaining()) + " left in the payload");
    }

    bool ReadVersion(const HodChunk& chunk, std::size_t index);
    bool ReadLight(const HodChunk& chunk, std::size_t index);
    bool ReadMeshContainer(const HodChunk& chunk, std::size_t index);
    bool ReadMesh(const HodChunk& chunk, std::size_t index);
    bool ReadTexturedStars(const HodChunk& chunk, std::size_t index);
    bool ReadPlainStars(const HodChunk& chunk, std::size_t index);

    // The chunks the reader knows, by where they stand and what they are.
    struct Handler {
        Container container;
        HodChunkKind kind;
        std::uint32_t id;
        bool (Walker::*read)(const HodChunk& chunk, std::size_t index);
    };
    static const Handler kHandlers[];
    static const Handler* FindHandler(Container container, HodChunkKind kind, std::uint32_t id);

    void Count(std::uint64_t begin, std::uint64_t end, Container container);
    std::uint32_t OrdinalAt(std::uint64_t begin, std::uint64_t pos, std::uint32_t id) const;
    void Tally(const HodChunk& chunk);
    void KeepMesh(const HodChunk& chunk, std::size_t index, BackgroundMesh mesh);
    void KeepStarGroup(const HodChunk& chunk, std::size_t index, StarGroup group);

    std::span<const std::uint8_t> bytes_;
    const HodReadLimits& limits_;
    HodReadResult& out_;
    HodReadError& error_;
    detail::NoteFolder folder_;  // the notes of reading
    std::string prefix_;         // the path of the container being walked, and "/"
    std::size_t unknownChunks_ = 0;
    detail::HodCheckList checks_;
    // Reads under limits: where each kind and id of the chunks not kept is counted.
    std::map<std::tuple<HodChunkKind, std::uint32_t, bool>, std::size_t> tallies_;
    std::map<std::pair<HodChunkKind, bool>, std::size_t> otherTallies_;
    // What the headers chain to, for the lists' room.
    std::size_t plannedChunks_ = 0;
    std::size_t plannedMeshes_ = 0;
    std::size_t plannedStarGroups_ = 0;
};

const Walker::Handler Walker::kHandlers[] = {
    {Container::TopLevel, HodChunkKind::Form, kIdVers, &Walker::ReadVersion},
    {Container::TopLevel, HodChunkKind::Nrml, kIdBglt, &Walker::ReadLight},
    {Container::TopLevel, HodChunkKind::Form, kIdBgms, &Walker::ReadMeshContainer},
    {Container::Meshes, HodChunkKind::Nrml, kIdBmsh, &Walker::ReadMesh},
    {Container::TopLevel, HodChunkKind::Form, kIdBgsg, &Walker::ReadTexturedStars},
    {Container::TopLevel, HodChunkKind::Nrml, kIdStrf, &Walker::ReadPlainStars},
};

const Walker::Handler* Walker::FindHandler(Container container, HodChunkKind kind,
                                           std::uint32_t id) {
    for (const Handler& h : kHandlers) {
        if (h.container == container && h.kind == kind && h.id == id) return &h;
    }
    return nullptr;
}

// Counts the chunks, meshes and star groups whose headers chain from begin
// to end, and those in the mesh containers among them.
void Walker::Count(std::uint64_t begin, std::uint64_t end, Container container) {
    std::uint64_t pos = begin;
    while (end - pos >= 8) {
        const std::uint8_t* p = bytes_.data() + pos;
        const std::uint32_t type = LoadBe32(p);
        const std::uint32_t size = LoadBe32(p + 4);
        const HodChunkKind kind = KindOf(type);
        if (size > end - pos - 8 || size < HeaderExtra(kind)) break;
        ++plannedChunks_;
        const Handler* handler =
            FindHandler(container, kind, kind == HodChunkKind::Plain ? type : LoadBe32(p + 8));
        if (handler != nullptr && handler->read == &Walker::ReadMesh) ++plannedMeshes_;
        if (handler != nullptr && (handler->read == &Walker::ReadTexturedStars ||
                                   handler->read == &Walker::ReadPlainStars)) {
            ++plannedStarGroups_;
        }
        const std::uint64_t dataOffset = pos + 8 + HeaderExtra(kind);
        pos += 8 + std::uint64_t{size};
        // containers hold no containers, so this goes one level down at most
        if (handler != nullptr && handler->read == &Walker::ReadMeshContainer) {
            Count(dataOffset, pos, Container::Meshes);
        }
    }
}

// Makes room in the lists at once for all the headers chain to, before the
// walk: a list that doubled as it grew would need twice the memory of a file
// made of nothing but chunk headers, and room made again for each container
// would copy all the records before it every time.
void Walker::Plan() {
    Count(0, bytes_.size(), Container::TopLevel);
    const std::size_t meshes = std::min(plannedMeshes_, limits_.meshes);
    const std::size_t starGroups = std::min(plannedStarGroups_, limits_.starGroups);
    out_.chunks.reserve(std::min(plannedChunks_, limits_.chunks));
    out_.meshChunks.reserve(meshes);
    out_.background.meshes.reserve(meshes);
    out_.starGroupChunks.reserve(starGroups);
    out_.background.starGroups.reserve(starGroups);
}

// The ordinal of a chunk at pos whose id was not followed, from the headers before it.
std::uint32_t Walker::OrdinalAt(std::uint64_t begin, std::uint64_t pos, std::uint32_t id) const {
    std::uint32_t ordinal = 1;
    for (std::uint64_t at = begin; at < pos;) {
        const std::uint8_t* p = bytes_.data() + at;
        const std::uint32_t type = LoadBe32(p);
        if ((KindOf(type) == HodChunkKind::Plain ? type : LoadBe32(p + 8)) == id) ++ordinal;
        at += 8 + std::uint64_t{LoadBe32(p + 4)};
    }
    return ordinal;
}

void Walker::Tally(const HodChunk& chunk) {
    const auto add = [this](const HodChunkTally& tally) {
        out_.chunksNotKept.push_back(tally);
        return out_.chunksNotKept.size() - 1;
    };
    const std::tuple key(chunk.kind, chunk.id, chunk.known);
    auto found = tallies_.find(key);
    if (found == tallies_.end() && tallies_.size() < limits_.chunkIds) {
        found = tallies_.emplace(key, add({chunk.kind, chunk.id, chunk.known, false, 0})).first;
    }
    if (found != tallies_.end()) {
        ++out_.chunksNotKept[found->second].count;
        return;
    }
    const std::pair otherKey(chunk.kind, chunk.known);
    auto other = otherTallies_.find(otherKey);
    if (other == otherTallies_.end()) {
        other = otherTallies_.emplace(otherKey, add({chunk.kind, 0, chunk.known, true, 0})).first;
    }
    ++out_.chunksNotKept[other->second].count;
}

void Walker::KeepMesh(const HodChunk& chunk, std::size_t index, BackgroundMesh mesh) {
    ++out_.meshCount;
    checks_.CheckMesh(prefix_, chunk, mesh);
    if (out_.background.meshes.size() >= limits_.meshes) return;
    if (out_.limited) out_.meshPaths.push_back(Path(chunk));
    out_.meshChunks.push_back(index);
    out_.background.meshes.push_back(std::move(mesh));
}

void Walker::KeepStarGroup(const HodChunk& chunk, std::size_t index, StarGroup group) {
    ++out_.starGroupCount;
    checks_.CheckStarGroup(prefix_, chunk, group);
    if (out_.background.starGroups.size() >= limits_.starGroups) return;
    if (out_.limited) out_.starGroupPaths.push_back(Path(chunk));
    out_.starGroupChunks.push_back(index);
    out_.background.starGroups.push_back(std::move(group));
}

bool Walker::Walk(std::uint64_t begin, std::uint64_t end, std::size_t parent, int depth,
                  Container container) {
    const char* parentName = depth == 0 ? "the file" : "its parent";
    // the ordinal each id has reached; hashed, as a file may hold millions of distinct ids
    std::unordered_map<std::uint32_t, std::uint32_t> seen;
    std::uint64_t pos = begin;
    while (pos < end) {
        const std::uint64_t left = end - pos;
        const std::uint8_t* p = bytes_.data() + pos;
        if (left < 8) {
            return Fail(HodReadErrorKind::TruncatedHeader, prefix_ + "?", pos,
                        "a chunk header needs 8 bytes, only " + std::to_string(left) + " left in " +
                            parentName);
        }
        HodChunk chunk;
        chunk.offset = pos;
        chunk.parent = parent;
        chunk.depth = depth;
        const std::uint32_t type = LoadBe32(p);
        chunk.size = LoadBe32(p + 4);
        chunk.kind = KindOf(type);
        const std::uint64_t headerExtra = HeaderExtra(chunk.kind);
        if (headerExtra == 0) chunk.id = type;
        // The id of a FORM or NRML can be named as long as its bytes exist.
        const bool idReadable = headerExtra == 0 || left >= 12;
        if (headerExtra != 0 && idReadable) chunk.id = LoadBe32(p + 8);
        const Handler* handler = FindHandler(container, chunk.kind, chunk.id);
        // An id is followed while its ordinals may be shown: in a chunk kept,
        // a known chunk or a note on an unknown one. The rest are counted only.
        const bool keep = out_.chunks.size() < limits_.chunks;
        if (const auto followed = seen.find(chunk.id); followed != seen.end()) {
            chunk.ordinal = ++followed->second;
        } else if (keep || handler != nullptr || unknownChunks_ < kNotesOfAKind) {
            chunk.ordinal = seen[chunk.id] = 1;
        } else {
            chunk.ordinal = 0;
        }
        const auto path = [&]() {
            if (chunk.ordinal == 0) chunk.ordinal = OrdinalAt(begin, pos, chunk.id);
            if (idReadable) return Path(chunk);
            return prefix_ + "?" + (chunk.ordinal > 1 ? "#" + std::to_string(chunk.ordinal) : "");
        };

        if (chunk.size > left - 8) {
            return Fail(HodReadErrorKind::SizeOverrunsParent, path(), pos,
                        "size " + std::to_string(chunk.size) + " overruns " + parentName + " (" +
                            std::to_string(left - 8) + " bytes left)");
        }
        if (chunk.size < headerExtra) {
            return Fail(HodReadErrorKind::SizeTooSmall, path(), pos,
                        "size " + std::to_string(chunk.size) + " is too small for a " +
                            FourCcText(type) + " chunk (at least " + std::to_string(headerExtra) +
                            ")");
        }
        if (chunk.kind == HodChunkKind::Nrml) chunk.version = LoadBe32(p + 12);

        chunk.known = handler != nullptr;
        std::size_t index = kNoParent;
        if (keep) {
            index = out_.chunks.size();
            out_.chunks.push_back(chunk);
        } else {
            Tally(chunk);
        }
        if (!chunk.known) {
            ++unknownChunks_;
            checks_.CheckUnknownChunk(prefix_, chunk);
        }
        if (handler != nullptr && !(this->*handler->read)(chunk, index)) return false;
        pos = chunk.DataOffset() + chunk.DataSize();
    }
    return true;
}

bool Walker::ReadVersion(const HodChunk& chunk, std::size_t) {
    ByteReader in(Data(chunk));
    if (!in.ReadU32(out_.version)) return Truncated(chunk, in, "the version");
    out_.hasVersion = true;
    NoteTrailing(chunk, in, "the version");
    return true;
}

bool Walker::ReadLight(const HodChunk& chunk, std::size_t) {
    out_.hasLight = true;
    if (chunk.DataSize() != 0) {
        Note(chunk, "light chunks holding bytes, which are ignored",
             "the light chunk holds bytes, which are ignored");
    }
    return true;
}

bool Walker::ReadMeshContainer(const HodChunk& chunk, std::size_t index) {
    out_.hasMeshContainer = true;
    const std::string outer = prefix_;
    prefix_ = Path(chunk) + "/";
    const bool read = Walk(chunk.DataOffset(), chunk.DataOffset() + chunk.DataSize(), index,
                           chunk.depth + 1, Container::Meshes);
    prefix_ = outer;
    return read;
}

std::string Words(std::span<const std::uint32_t> words) {
    std::string text;
    for (const std::uint32_t word : words) text += (text.empty() ? "" : " ") + std::to_string(word);
    return text;
}

bool Walker::ReadMesh(const HodChunk& chunk, std::size_t index) {
    ByteReader in(Data(chunk));
    std::uint32_t lead[4] = {};
    for (std::uint32_t& word : lead) {
        if (!in.ReadU32(word)) return Truncated(chunk, in, "the mesh header");
    }
    const std::uint64_t vertexCountOffset = chunk.DataOffset() + in.Position();
    std::uint32_t vertexCount = 0;
    if (!in.ReadU32(vertexCount)) return Truncated(chunk, in, "the vertex count");
    if (!std::equal(std::begin(lead), std::end(lead), std::begin(kMeshHeaderWords))) {
        Note(chunk, "meshes whose header differs from the usual",
             "mesh header " + Words(lead) + " differs from the usual " + Words(kMeshHeaderWords));
    }
    if (vertexCount > in.Remaining() / kMeshVertexRecordSize) {
        return CountTooLarge(chunk, in, vertexCountOffset, "vertex count", vertexCount,
                             kMeshVertexRecordSize);
    }
    BackgroundMesh mesh;
    mesh.vertices.resize(vertexCount);
    for (MeshVertex& v : mesh.vertices) {
        // room checked above
        const std::uint8_t* p = in.Take(kMeshVertexRecordSize);
        v.x = LoadLeF32(p);
        v.y = LoadLeF32(p + 4);
        v.z = LoadLeF32(p + 8);
        v.w = LoadLeF32(p + 12);
        v.alpha = p[16];
        v.blue = p[17];
        v.green = p[18];
        v.red = p[19];
    }
    std::uint16_t marker = 0;
    std::uint32_t format = 0;
    std::uint32_t indexCount = 0;
    if (!in.ReadU16(marker) || !in.ReadU32(format)) return Truncated(chunk, in, "the index header");
    const std::uint64_t indexCountOffset = chunk.DataOffset() + in.Position();
    if (!in.ReadU32(indexCount)) return Truncated(chunk, in, "the index count");
    if (marker != kIndexListMarker || format != kIndexListFormat) {
        Note(chunk, "meshes whose index header differs from the usual",
             "index header " + std::to_string(marker) + " " + std::to_string(format) +
                 " differs from the usual " + std::to_string(kIndexListMarker) + " " +
                 std::to_string(kIndexListFormat));
    }
    if (indexCount > in.Remaining() / 2) {
        return CountTooLarge(chunk, in, indexCountOffset, "index count", indexCount, 2);
    }
    mesh.indices.resize(indexCount);
    for (std::uint16_t& i : mesh.indices) in.ReadU16(i);
    NoteTrailing(chunk, in, "the index list");
    KeepMesh(chunk, index, std::move(mesh));
    return true;
}

bool Walker::ReadTexturedStars(const HodChunk& chunk, std::size_t index) {
    ByteReader in(Data(chunk));
    StarGroup group;
    group.kind = StarGroupKind::Textured;
    std::uint32_t nameLength = 0;
    if (!in.ReadU32(nameLength)) return Truncated(chunk, in, "the name length");
    if (nameLength > in.Remaining()) {
        return CountTooLarge(chunk, in, chunk.DataOffset(), "name length", nameLength, 1);
    }
    group.textureName.resize(nameLength);
    in.ReadBytes(group.textureName.data(), nameLength);
    const std::uint64_t countOffset = chunk.DataOffset() + in.Position();
    std::uint32_t starCount = 0;
    if (!in.ReadU32(starCount)) return Truncated(chunk, in, "the star count");
    if (starCount > in.Remaining() / kTexturedStarRecordSize) {
        return CountTooLarge(chunk, in, countOffset, "star count", starCount,
                             kTexturedStarRecordSize);
    }
    group.stars.resize(starCount);
    std::size_t oddTrailing = 0;
    for (StarPoint& star : group.stars) {
        const std::uint8_t* p = in.Take(kTexturedStarRecordSize);
        star.x = LoadLeF32(p);
        star.y = LoadLeF32(p + 4);
        star.z = LoadLeF32(p + 8);
        star.size = LoadLeF32(p + 12);
        star.red = LoadLeF32(p + 16);
        star.green = LoadLeF32(p + 20);
        star.blue = LoadLeF32(p + 24);
        if (LoadLeF32(p + 28) != kTexturedStarTrailing) ++oddTrailing;
    }
    if (oddTrailing != 0) {
        Note(chunk, "star groups with records that end in a value other than 1.0",
             std::to_string(oddTrailing) + " star record(s) end in a value other than 1.0");
    }
    NoteTrailing(chunk, in, "the star records");
    KeepStarGroup(chunk, index, std::move(group));
    return true;
}

bool Walker::ReadPlainStars(const HodChunk& chunk, std::size_t index) {
    ByteReader in(Data(chunk));
    StarGroup group;
    group.kind = StarGroupKind::Plain;
    std::uint32_t starCount = 0;
    if (!in.ReadU32(starCount)) return Truncated(chunk, in, "the star count");
    if (starCount > in.Remaining() / kPlainStarRecordSize) {
        return CountTooLarge(chunk, in, chunk.DataOffset(), "star count", starCount,
                             kPlainStarRecordSize);
    }
    group.stars.resize(starCount);
    for (StarPoint& star : group.stars) {
        const std::uint8_t* p = in.Take(kPlainStarRecordSize);
        star.x = LoadLeF32(p);
        star.y = LoadLeF32(p + 4);
        star.z = LoadLeF32(p + 8);
        star.red = LoadLeF32(p + 12);
        star.green = LoadLeF32(p + 16);
        star.blue = LoadLeF32(p + 20);
        star.size = LoadLeF32(p + 24);
    }
    NoteTrailing(chunk, in, "the star records");
    KeepStarGroup(chunk, index, std::move(group));
    return true;
}

}  // namespace

std::uint64_t HodChunk::DataOffset() const { return offset + 8 + HeaderExtra(kind); }
std::uint64_t HodChunk::DataSize() const { return size - HeaderExtra(kind); }

std::string detail::ChunkPathIn(std::string_view prefix, const HodChunk& chunk) {
    std::string path(prefix);
    path += FourCcText(chunk.id);
    if (chunk.ordinal > 1) path += "#" + std::to_string(chunk.ordinal);
    return path;
}

std::string ChunkPath(const HodReadResult& read, const HodChunk& chunk) {
    return detail::ChunkPathIn(chunk.parent == kNoParent
                                   ? std::string()
                                   : ChunkPath(read, read.chunks[chunk.parent]) + "/",
                               chunk);
}

std::string DescribeHodReadError(const HodReadError& error) {
    if (error.kind == HodReadErrorKind::None) return "read";
    if (error.kind == HodReadErrorKind::CannotOpen) return error.message;
    return "chunk " + error.chunkPath + " at offset " + std::to_string(error.offset) + ": " +
           error.message;
}

bool LooksLikeHod(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return false;
    const std::uint32_t type = LoadBe32(bytes.data());
    return type == kChunkForm || type == kChunkNrml;
}

HodReadResult ReadHod(std::span<const std::uint8_t> bytes, const HodReadLimits& limits) {
    HodReadResult result;
    result.limited = limits.Limited();
    Walker walker(bytes, limits, result);
    walker.Plan();
    walker.Walk(0, bytes.size(), kNoParent, 0, Container::TopLevel);
    walker.Finish();
    return result;
}

HodReadResult ReadHodFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!platform::ReadWholeFile(path, bytes)) {
        HodReadResult result;
        result.error.kind = HodReadErrorKind::CannotOpen;
        result.error.message = "the file cannot be opened or read";
        return result;
    }
    return ReadHod(bytes);
}

std::vector<HodNote> ValidateHod(const HodReadResult& read) { return read.checks; }

}  // namespace starloom
