#include "hod/hod_reader.h"

#include "btg/byte_reader.h"
#include "hod/background_hod.h"
#include "hod/chunk_writer.h"
#include "platform/file_io.h"

#include <cmath>
#include <map>

namespace starloom {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

bool ReadU16(ByteReader& in, std::uint16_t& out) {
    std::uint8_t b[2];
    if (!in.ReadBytes(b, 2)) return false;
    out = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

enum class Container { TopLevel, Meshes };

class Walker {
public:
    Walker(std::span<const std::uint8_t> bytes, HodReadResult& result)
        : bytes_(bytes), out_(result.background), error_(result.error) {}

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

    bool ReadVersion(const HodChunk& chunk);
    bool ReadMesh(const HodChunk& chunk);
    bool ReadTexturedStars(const HodChunk& chunk);
    bool ReadPlainStars(const HodChunk& chunk);
    bool ReadStar(ByteReader& in, bool textured, StarPoint& star, float& trailing);

    std::span<const std::uint8_t> bytes_;
    HodBackground& out_;
    HodReadError& error_;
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
        const std::uint32_t type = Be32(p);
        chunk.size = Be32(p + 4);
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
        if (headerExtra != 0 && idReadable) chunk.id = Be32(p + 8);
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
        if (chunk.kind == HodChunkKind::Nrml) chunk.version = Be32(p + 12);
        chunk.dataOffset = pos + 8 + headerExtra;
        chunk.dataSize = chunk.size - headerExtra;

        const std::size_t index = out_.chunks.size();
        out_.chunks.push_back(chunk);
        bool ok = true;
        const HodChunkKind kind = chunk.kind;
        if (container == Container::TopLevel && kind == HodChunkKind::Form && chunk.id == kIdVers) {
            ok = ReadVersion(chunk);
        } else if (container == Container::TopLevel && kind == HodChunkKind::Nrml &&
                   chunk.id == kIdBglt) {
            out_.hasLight = true;
            if (chunk.dataSize != 0) Note(chunk, "the light chunk holds bytes, which are ignored");
        } else if (container == Container::TopLevel && kind == HodChunkKind::Form &&
                   chunk.id == kIdBgms) {
            out_.hasMeshContainer = true;
            ok = Walk(chunk.dataOffset, chunk.dataOffset + chunk.dataSize, chunk.path, depth + 1,
                      Container::Meshes);
        } else if (container == Container::Meshes && kind == HodChunkKind::Nrml &&
                   chunk.id == kIdBmsh) {
            out_.meshChunks.push_back(index);
            ok = ReadMesh(chunk);
        } else if (container == Container::TopLevel && kind == HodChunkKind::Form &&
                   chunk.id == kIdBgsg) {
            out_.starGroupChunks.push_back(index);
            ok = ReadTexturedStars(chunk);
        } else if (container == Container::TopLevel && kind == HodChunkKind::Nrml &&
                   chunk.id == kIdStrf) {
            out_.starGroupChunks.push_back(index);
            ok = ReadPlainStars(chunk);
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

bool Walker::ReadVersion(const HodChunk& chunk) {
    ByteReader in(Data(chunk));
    if (!in.ReadU32(out_.version)) return Truncated(chunk, in, "the version");
    out_.hasVersion = true;
    NoteTrailing(chunk, in, "the version");
    return true;
}

bool Walker::ReadMesh(const HodChunk& chunk) {
    ByteReader in(Data(chunk));
    std::uint32_t lead[4] = {};
    std::uint32_t vertexCount = 0;
    if (!(in.ReadU32(lead[0]) && in.ReadU32(lead[1]) && in.ReadU32(lead[2]) &&
          in.ReadU32(lead[3]))) {
        return Truncated(chunk, in, "the mesh header");
    }
    const std::uint64_t vertexCountOffset = chunk.dataOffset + in.Position();
    if (!in.ReadU32(vertexCount)) return Truncated(chunk, in, "the vertex count");
    if (lead[0] != 0 || lead[1] != 1 || lead[2] != 0 || lead[3] != 5) {
        Note(chunk, "mesh header " + std::to_string(lead[0]) + " " + std::to_string(lead[1]) + " " +
                        std::to_string(lead[2]) + " " + std::to_string(lead[3]) +
                        " differs from the usual 0 1 0 5");
    }
    if (vertexCount > in.Remaining() / kMeshVertexRecordSize) {
        return CountTooLarge(chunk, in, vertexCountOffset, "vertex count", vertexCount,
                             kMeshVertexRecordSize);
    }
    BackgroundMesh mesh;
    mesh.vertices.resize(vertexCount);
    for (MeshVertex& v : mesh.vertices) {
        // room checked above
        in.ReadF32(v.x);
        in.ReadF32(v.y);
        in.ReadF32(v.z);
        in.ReadF32(v.w);
        std::uint8_t colour[4] = {};
        in.ReadBytes(colour, 4);
        v.alpha = colour[0];
        v.blue = colour[1];
        v.green = colour[2];
        v.red = colour[3];
    }
    std::uint16_t marker = 0;
    std::uint32_t format = 0;
    std::uint32_t indexCount = 0;
    if (!ReadU16(in, marker) || !in.ReadU32(format))
        return Truncated(chunk, in, "the index header");
    const std::uint64_t indexCountOffset = chunk.dataOffset + in.Position();
    if (!in.ReadU32(indexCount)) return Truncated(chunk, in, "the index count");
    if (marker != 1 || format != 514) {
        Note(chunk, "index header " + std::to_string(marker) + " " + std::to_string(format) +
                        " differs from the usual 1 514");
    }
    if (indexCount > in.Remaining() / 2) {
        return CountTooLarge(chunk, in, indexCountOffset, "index count", indexCount, 2);
    }
    mesh.indices.resize(indexCount);
    for (std::uint16_t& index : mesh.indices) ReadU16(in, index);
    NoteTrailing(chunk, in, "the index list");
    out_.meshes.push_back(std::move(mesh));
    return true;
}

bool Walker::ReadStar(ByteReader& in, bool textured, StarPoint& star, float& trailing) {
    if (textured) {
        return in.ReadF32(star.x) && in.ReadF32(star.y) && in.ReadF32(star.z) &&
               in.ReadF32(star.size) && in.ReadF32(star.red) && in.ReadF32(star.green) &&
               in.ReadF32(star.blue) && in.ReadF32(trailing);
    }
    return in.ReadF32(star.x) && in.ReadF32(star.y) && in.ReadF32(star.z) && in.ReadF32(star.red) &&
           in.ReadF32(star.green) && in.ReadF32(star.blue) && in.ReadF32(star.size);
}

bool Walker::ReadTexturedStars(const HodChunk& chunk) {
    ByteReader in(Data(chunk));
    StarGroup group;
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
        float trailing = 1.0f;
        ReadStar(in, true, star, trailing);
        star.textureName = group.textureName;
        if (trailing != 1.0f) ++oddTrailing;
    }
    if (oddTrailing != 0) {
        Note(chunk, std::to_string(oddTrailing) + " star record(s) end in a value other than 1.0");
    }
    NoteTrailing(chunk, in, "the star records");
    out_.starGroups.push_back(std::move(group));
    return true;
}

bool Walker::ReadPlainStars(const HodChunk& chunk) {
    ByteReader in(Data(chunk));
    StarGroup group;
    std::uint32_t starCount = 0;
    if (!in.ReadU32(starCount)) return Truncated(chunk, in, "the star count");
    if (starCount > in.Remaining() / kPlainStarRecordSize) {
        return CountTooLarge(chunk, in, chunk.dataOffset, "star count", starCount,
                             kPlainStarRecordSize);
    }
    group.stars.resize(starCount);
    float unused = 0.0f;
    for (StarPoint& star : group.stars) ReadStar(in, false, star, unused);
    NoteTrailing(chunk, in, "the star records");
    out_.starGroups.push_back(std::move(group));
    return true;
}

bool IsFinite(const MeshVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

}  // namespace

std::string FourCcText(std::uint32_t code) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(code >> (24 - 8 * i));
        if (c >= 0x20 && c < 0x7F) text[static_cast<std::size_t>(i)] = static_cast<char>(c);
    }
    return text;
}

std::string DescribeHodReadError(const HodReadError& error) {
    if (error.kind == HodReadErrorKind::None) return "read";
    if (error.kind == HodReadErrorKind::CannotOpen) return error.message;
    return "chunk " + error.chunkPath + " at offset " + std::to_string(error.offset) + ": " +
           error.message;
}

bool LooksLikeHod(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return false;
    const std::uint32_t type = Be32(bytes.data());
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

std::size_t CountVerticesAbove127(const BackgroundMesh& mesh) {
    std::size_t count = 0;
    for (const MeshVertex& v : mesh.vertices) {
        if (v.red > 127 || v.green > 127 || v.blue > 127 || v.alpha > 127) ++count;
    }
    return count;
}

std::vector<HodNote> ValidateHodBackground(const HodBackground& background) {
    std::vector<HodNote> notes;
    const auto add = [&notes](bool error, const std::string& where, std::string message) {
        notes.push_back({error, where, std::move(message)});
    };
    if (!background.hasVersion) add(true, "", "no VERS chunk");
    else if (background.version != kHodVersion) {
        add(false, "VERS",
            "version " + std::to_string(background.version) + ", expected " +
                std::to_string(kHodVersion));
    }
    if (!background.hasLight) add(false, "", "no BGLT chunk");
    if (!background.hasMeshContainer) add(false, "", "no BGMS mesh container");

    std::size_t bright = 0;
    std::size_t vertexTotal = 0;
    for (std::size_t m = 0; m < background.meshes.size(); ++m) {
        const BackgroundMesh& mesh = background.meshes[m];
        const HodChunk& chunk = background.chunks[background.meshChunks[m]];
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
        bright += CountVerticesAbove127(mesh);
        vertexTotal += mesh.vertices.size();
    }
    if (bright != 0) {
        add(false, "BGMS",
            std::to_string(bright) + " of " + std::to_string(vertexTotal) +
                " vertices hold colour bytes above 127, which the game shows dark"
                " (converted with /NH?)");
    }
    for (std::size_t g = 0; g < background.starGroups.size(); ++g) {
        const HodChunk& chunk = background.chunks[background.starGroupChunks[g]];
        if (chunk.kind == HodChunkKind::Nrml && chunk.version != kStarFieldVersion) {
            add(false, chunk.path,
                "star field version " + std::to_string(chunk.version) + ", expected " +
                    std::to_string(kStarFieldVersion));
        }
        if (background.starGroups[g].stars.empty())
            add(false, chunk.path, "the group holds no star");
    }
    for (const HodChunk& chunk : background.chunks) {
        if (!chunk.known) add(false, chunk.path, "unknown chunk, kept as it is");
    }
    return notes;
}

}  // namespace starloom
