#include "hod/hod_reader.h"

#include "bytes/byte_reader.h"
#include "platform/file_io.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace starloom {
namespace {

enum class Container { TopLevel, Meshes };

class Walker {
public:
    Walker(std::span<const std::uint8_t> bytes, HodReadResult& result)
        : bytes_(bytes), out_(result), error_(result.error) {}

    bool Walk(std::uint64_t begin, std::uint64_t end, const std::string& parentPath, int depth,
              Container container);

private:
    bool Fail(HodReadErrorKind kind, const std::string& path, std::uint64_t offset,
              std::string message) {
        error_.kind = kind;
        error_.chunkPath = path;
        error_.offset = offset;
        error_.message = std::move(message);
        return false;
    }

    void Note(const HodChunk& chunk, std::string message) {
        out_.notes.push_back({false, chunk.path, std::move(message)});
    }

    void NoteTrailing(const HodChunk& chunk, const ByteReader& in, const char* after) {
        if (in.Remaining() != 0) {
            Note(chunk,
                 std::to_string(in.Remaining()) + " byte(s) after " + after + " are ignored");
        }
    }

    std::span<const std::uint8_t> Data(const HodChunk& chunk) const {
        return bytes_.subspan(static_cast<std::size_t>(chunk.dataOffset),
                              static_cast<std::size_t>(chunk.dataSize));
    }

    bool Truncated(const HodChunk& chunk, const ByteReader& in, const char* what) {
        return Fail(HodReadErrorKind::TruncatedPayload, chunk.path,
                    chunk.dataOffset + in.Position(),
                    std::string("the payload ends inside ") + what + " (" +
                        std::to_string(in.Remaining()) + " byte(s) left)");
    }

    // A count whose records need more bytes than are left.
    bool CountTooLarge(const HodChunk& chunk, const ByteReader& in, std::uint64_t countOffset,
                       const char* what, std::uint64_t count, std::uint64_t recordSize) {
        return Fail(HodReadErrorKind::CountExceedsPayload, chunk.path, countOffset,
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

    std::span<const std::uint8_t> bytes_;
    HodReadResult& out_;
    HodReadError& error_;
};

const Walker::Handler Walker::kHandlers[] = {
    {Container::TopLevel, HodChunkKind::Form, kIdVers, &Walker::ReadVersion},
    {Container::TopLevel, HodChunkKind::Nrml, kIdBglt, &Walker::ReadLight},
    {Container::TopLevel, HodChunkKind::Form, kIdBgms, &Walker::ReadMeshContainer},
    {Container::Meshes, HodChunkKind::Nrml, kIdBmsh, &Walker::ReadMesh},
    {Container::TopLevel, HodChunkKind::Form, kIdBgsg, &Walker::ReadTexturedStars},
    {Container::TopLevel, HodChunkKind::Nrml, kIdStrf, &Walker::ReadPlainStars},
};

bool Walker::Walk(std::uint64_t begin, std::uint64_t end, const std::string& parentPath, int depth,
                  Container container) {
    const std::string prefix = parentPath.empty() ? "" : parentPath + "/";
    const char* parentName = parentPath.empty() ? "the file" : "its parent";
    std::map<std::uint32_t, int> seen;
    std::uint64_t pos = begin;
    while (pos < end) {
        const std::uint64_t left = end - pos;
        const std::uint8_t* p = bytes_.data() + pos;
        if (left < 8) {
            return Fail(HodReadErrorKind::TruncatedHeader, prefix + "?", pos,
                        "a chunk header needs 8 bytes, only " + std::to_string(left) + " left in " +
                            parentName);
        }
        HodChunk chunk;
        chunk.offset = pos;
        chunk.depth = depth;
        const std::uint32_t type = LoadBe32(p);
        chunk.size = LoadBe32(p + 4);
        std::uint64_t headerExtra = 0;  // header bytes that the size counts
        if (type == kChunkForm) {
            chunk.kind = HodChunkKind::Form;
            headerExtra = 4;
        } else if (type == kChunkNrml) {
            chunk.kind = HodChunkKind::Nrml;
            headerExtra = 8;
        } else {
            chunk.kind = HodChunkKind::Plain;
            chunk.id = type;
        }
        // The id of a FORM or NRML can be named as long as its bytes exist.
        const bool idReadable = headerExtra == 0 || left >= 12;
        if (headerExtra != 0 && idReadable) chunk.id = LoadBe32(p + 8);
        const int ordinal = ++seen[chunk.id];
        chunk.path = prefix + (idReadable ? FourCcText(chunk.id) : "?") +
                     (ordinal > 1 ? "#" + std::to_string(ordinal) : "");

        if (chunk.size > left - 8) {
            return Fail(HodReadErrorKind::SizeOverrunsParent, chunk.path, pos,
                        "size " + std::to_string(chunk.size) + " overruns " + parentName + " (" +
                            std::to_string(left - 8) + " bytes left)");
        }
        if (chunk.size < headerExtra) {
            return Fail(HodReadErrorKind::SizeTooSmall, chunk.path, pos,
                        "size " + std::to_string(chunk.size) + " is too small for a " +
                            FourCcText(type) + " chunk (at least " + std::to_string(headerExtra) +
                            ")");
        }
        if (chunk.kind == HodChunkKind::Nrml) chunk.version = LoadBe32(p + 12);
        chunk.dataOffset = pos + 8 + headerExtra;
        chunk.dataSize = chunk.size - headerExtra;

        const std::size_t index = out_.chunks.size();
        out_.chunks.push_back(chunk);
        const Handler* handler = nullptr;
        for (const Handler& h : kHandlers) {
            if (h.container == container && h.kind == chunk.kind && h.id == chunk.id) handler = &h;
        }
        bool ok = true;
        if (handler != nullptr) {
            ok = (this->*handler->read)(chunk, index);
        } else {
            HodChunk& unknown = out_.chunks[index];
            unknown.known = false;
            const std::span<const std::uint8_t> data = Data(unknown);
            unknown.opaqueData.assign(data.begin(), data.end());
        }
        if (!ok) return false;
        pos = chunk.dataOffset + chunk.dataSize;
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
    if (chunk.dataSize != 0) Note(chunk, "the light chunk holds bytes, which are ignored");
    return true;
}

bool Walker::ReadMeshContainer(const HodChunk& chunk, std::size_t) {
    out_.hasMeshContainer = true;
    return Walk(chunk.dataOffset, chunk.dataOffset + chunk.dataSize, chunk.path, chunk.depth + 1,
                Container::Meshes);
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
    const std::uint64_t vertexCountOffset = chunk.dataOffset + in.Position();
    std::uint32_t vertexCount = 0;
    if (!in.ReadU32(vertexCount)) return Truncated(chunk, in, "the vertex count");
    if (!std::equal(std::begin(lead), std::end(lead), std::begin(kMeshHeaderWords))) {
        Note(chunk,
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
    const std::uint64_t indexCountOffset = chunk.dataOffset + in.Position();
    if (!in.ReadU32(indexCount)) return Truncated(chunk, in, "the index count");
    if (marker != kIndexListMarker || format != kIndexListFormat) {
        Note(chunk, "index header " + std::to_string(marker) + " " + std::to_string(format) +
                        " differs from the usual " + std::to_string(kIndexListMarker) + " " +
                        std::to_string(kIndexListFormat));
    }
    if (indexCount > in.Remaining() / 2) {
        return CountTooLarge(chunk, in, indexCountOffset, "index count", indexCount, 2);
    }
    mesh.indices.resize(indexCount);
    for (std::uint16_t& i : mesh.indices) in.ReadU16(i);
    NoteTrailing(chunk, in, "the index list");
    out_.meshChunks.push_back(index);
    out_.background.meshes.push_back(std::move(mesh));
    return true;
}

bool Walker::ReadTexturedStars(const HodChunk& chunk, std::size_t index) {
    ByteReader in(Data(chunk));
    StarGroup group;
    group.kind = StarGroupKind::Textured;
    std::uint32_t nameLength = 0;
    if (!in.ReadU32(nameLength)) return Truncated(chunk, in, "the name length");
    if (nameLength > in.Remaining()) {
        return CountTooLarge(chunk, in, chunk.dataOffset, "name length", nameLength, 1);
    }
    group.textureName.resize(nameLength);
    in.ReadBytes(group.textureName.data(), nameLength);
    const std::uint64_t countOffset = chunk.dataOffset + in.Position();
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
        Note(chunk, std::to_string(oddTrailing) + " star record(s) end in a value other than 1.0");
    }
    NoteTrailing(chunk, in, "the star records");
    out_.starGroupChunks.push_back(index);
    out_.background.starGroups.push_back(std::move(group));
    return true;
}

bool Walker::ReadPlainStars(const HodChunk& chunk, std::size_t index) {
    ByteReader in(Data(chunk));
    StarGroup group;
    group.kind = StarGroupKind::Plain;
    std::uint32_t starCount = 0;
    if (!in.ReadU32(starCount)) return Truncated(chunk, in, "the star count");
    if (starCount > in.Remaining() / kPlainStarRecordSize) {
        return CountTooLarge(chunk, in, chunk.dataOffset, "star count", starCount,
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
    out_.starGroupChunks.push_back(index);
    out_.background.starGroups.push_back(std::move(group));
    return true;
}

bool IsFinite(const MeshVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

}  // namespace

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

HodReadResult ReadHod(std::span<const std::uint8_t> bytes) {
    HodReadResult result;
    Walker walker(bytes, result);
    walker.Walk(0, bytes.size(), "", 0, Container::TopLevel);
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

std::vector<HodNote> ValidateHod(const HodReadResult& read) {
    std::vector<HodNote> notes;
    const auto add = [&notes](bool error, const std::string& where, std::string message) {
        notes.push_back({error, where, std::move(message)});
    };
    if (!read.hasVersion) add(true, "", "no VERS chunk");
    else if (read.version != kHodVersion) {
        add(false, "VERS",
            "version " + std::to_string(read.version) + ", expected " +
                std::to_string(kHodVersion));
    }
    if (!read.hasLight) add(false, "", "no BGLT chunk");
    if (!read.hasMeshContainer) add(false, "", "no BGMS mesh container");

    for (std::size_t m = 0; m < read.background.meshes.size(); ++m) {
        const BackgroundMesh& mesh = read.background.meshes[m];
        const HodChunk& chunk = read.chunks[read.meshChunks[m]];
        if (chunk.version != kMeshChunkVersion) {
            add(false, chunk.path,
                "mesh version " + std::to_string(chunk.version) + ", expected " +
                    std::to_string(kMeshChunkVersion));
        }
        if (mesh.indices.size() % 3 != 0) {
            add(true, chunk.path,
                std::to_string(mesh.indices.size()) + " indices do not make whole triangles");
        }
        std::size_t outside = 0;
        for (std::uint16_t index : mesh.indices) {
            if (index >= mesh.vertices.size()) ++outside;
        }
        if (outside != 0) {
            add(true, chunk.path,
                std::to_string(outside) + " index(es) name a vertex beyond the " +
                    std::to_string(mesh.vertices.size()) + " of the mesh");
        }
        std::size_t notFinite = 0;
        for (const MeshVertex& v : mesh.vertices) {
            if (!IsFinite(v)) ++notFinite;
        }
        if (notFinite != 0) {
            add(false, chunk.path,
                std::to_string(notFinite) + " vertex position(s) are not finite");
        }
    }
    const BrightVertexCount bright = CountVerticesAbove127(read.background.meshes);
    if (bright.bright != 0) {
        add(false, "BGMS",
            std::to_string(bright.bright) + " of " + std::to_string(bright.total) +
                " vertices hold colour bytes above 127, which the game shows dark"
                " (converted with /NH?)");
    }
    for (std::size_t g = 0; g < read.background.starGroups.size(); ++g) {
        const HodChunk& chunk = read.chunks[read.starGroupChunks[g]];
        if (chunk.kind == HodChunkKind::Nrml && chunk.version != kStarFieldVersion) {
            add(false, chunk.path,
                "star field version " + std::to_string(chunk.version) + ", expected " +
                    std::to_string(kStarFieldVersion));
        }
        if (read.background.starGroups[g].stars.empty())
            add(false, chunk.path, "the group holds no star");
    }
    for (const HodChunk& chunk : read.chunks) {
        if (!chunk.known) add(false, chunk.path, "unknown chunk, kept as it is");
    }
    return notes;
}

}  // namespace starloom
