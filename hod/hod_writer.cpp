#include "hod/hod_writer.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace starloom {
namespace {

bool IsWrittenMesh(const BackgroundMesh& mesh) {
    return mesh.vertices.size() > 2 && mesh.indices.size() > 2;
}

// Records are laid out in a scratch block and written with one call per
// list: a call per field costs more than the conversion itself.
std::uint8_t* StoreF32(std::uint8_t* out, float value) {
    return StoreLe32(out, FloatFileBits(value));
}

// The name up to its first zero byte, as a C string would end it.
std::string_view WrittenTextureName(std::string_view textureName) {
    return textureName.substr(0, textureName.find('\0'));
}

// The version, light and mesh container headers.
constexpr std::uint64_t kFileHeadBytes = 16 + 16 + 12;

}  // namespace

// The output file, when one is open, removes its temporary file itself.
HodWriter::~HodWriter() = default;

platform::OutputStatus HodWriter::Open(platform::RunFiles& run, const std::string& path) {
    const platform::OutputStatus opened = output_.Open(run, path);
    if (!opened.Written()) return opened;
    writer_.Open(output_.Stream());
    Begin();
    return opened;
}

void HodWriter::Reserve(std::uint64_t bytes) { output_.Reserve(bytes); }

void HodWriter::OpenInMemory() {
    writer_.OpenInMemory();
    Begin();
}

void HodWriter::Begin() {
    writer_.BeginChunk(kChunkForm, kIdVers, 0);
    writer_.WriteU32(kHodVersion);
    writer_.EndChunk();

    writer_.BeginChunk(kChunkNrml, kIdBglt, kLightChunkVersion);
    writer_.EndChunk();

    writer_.BeginChunk(kChunkForm, kIdBgms, 0);
    meshesOpen_ = true;
}

void HodWriter::CloseMeshContainer() {
    if (!meshesOpen_) return;
    writer_.EndChunk();
    meshesOpen_ = false;
}

std::size_t MeshChunkSize(std::size_t vertexCount, std::size_t indexCount) {
    // NRML header (type, size, id, version), four header words, the vertex
    // count and records, the index list's marker, format, count and indices.
    return 16 + 4 * 4 + 4 + vertexCount * kMeshVertexRecordSize + 2 + 4 + 4 + indexCount * 2;
}

std::size_t StarGroupChunkSize(StarGroupKind kind, std::string_view textureName,
                               std::size_t starCount) {
    // An NRML header (type, size, id, version) and the count; a FORM header
    // (type, size, id), the name's length and bytes and the count.
    if (kind == StarGroupKind::Plain) return 16 + 4 + starCount * kPlainStarRecordSize;
    return 12 + 4 + WrittenTextureName(textureName).size() + 4 +
           starCount * kTexturedStarRecordSize;
}

std::uint64_t HodFileSize(std::uint64_t meshChunkBytes, std::uint64_t starGroupBytes) {
    return kFileHeadBytes + meshChunkBytes + starGroupBytes;
}

namespace {

// The chunk's header and vertex count; where the vertex records start.
std::uint8_t* BeginMeshChunk(std::size_t vertexCount, std::size_t indexCount,
                             std::vector<std::uint8_t>& out) {
    const std::size_t size = MeshChunkSize(vertexCount, indexCount);
    out.resize(size);
    std::uint8_t* p = out.data();
    p = StoreBe32(p, kChunkNrml);
    p = StoreBe32(p, static_cast<std::uint32_t>(size - 8));
    p = StoreBe32(p, kIdBmsh);
    p = StoreBe32(p, kMeshChunkVersion);
    for (const std::uint32_t word : kMeshHeaderWords) p = StoreLe32(p, word);
    return StoreLe32(p, static_cast<std::uint32_t>(vertexCount));
}

// The index list's marker, format and count; where the indices start.
std::uint8_t* BeginIndexList(std::uint8_t* p, std::size_t indexCount) {
    p = StoreLe16(p, kIndexListMarker);
    p = StoreLe32(p, kIndexListFormat);
    return StoreLe32(p, static_cast<std::uint32_t>(indexCount));
}

// Without short cuts: one test where four would each take a branch.
bool HasNaN(const MeshVertex& v) {
    return static_cast<bool>(static_cast<int>(v.x != v.x) | static_cast<int>(v.y != v.y) |
                             static_cast<int>(v.z != v.z) | static_cast<int>(v.w != v.w));
}

std::uint8_t* StoreVertexRecord(std::uint8_t* p, const MeshVertex& v) {
    if constexpr (std::endian::native == std::endian::little) {
        // Here a vertex in memory is its record, but for the one NaN.
        static_assert(offsetof(MeshVertex, alpha) == 16 && offsetof(MeshVertex, red) == 19);
        std::memcpy(p, &v, kMeshVertexRecordSize);
        if (!HasNaN(v)) return p + kMeshVertexRecordSize;
    }
    p = StoreF32(p, v.x);
    p = StoreF32(p, v.y);
    p = StoreF32(p, v.z);
    p = StoreF32(p, v.w);
    *p++ = v.alpha;
    *p++ = v.blue;
    *p++ = v.green;
    *p++ = v.red;
    return p;
}

}  // namespace

void EncodeMeshChunk(const BackgroundMesh& mesh, std::vector<std::uint8_t>& out) {
    if (!IsWrittenMesh(mesh)) {
        out.clear();
        return;
    }
    std::uint8_t* p = BeginMeshChunk(mesh.vertices.size(), mesh.indices.size(), out);
    for (const MeshVertex& v : mesh.vertices) p = StoreVertexRecord(p, v);
    p = BeginIndexList(p, mesh.indices.size());
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, mesh.indices.data(), mesh.indices.size() * 2);
    } else {
        for (const std::uint16_t index : mesh.indices) p = StoreLe16(p, index);
    }
}

void EncodeCornerMeshChunk(std::span<const MeshVertex> vertices,
                           std::span<const std::uint32_t> corners, std::vector<std::uint8_t>& out) {
    // As a mesh, the corners are its vertices and its indices alike.
    if (corners.size() <= 2) {
        out.clear();
        return;
    }
    std::uint8_t* p = BeginMeshChunk(corners.size(), corners.size(), out);
    for (const std::uint32_t corner : corners) p = StoreVertexRecord(p, vertices[corner]);
    p = BeginIndexList(p, corners.size());
    if constexpr (std::endian::native == std::endian::little) {
        // Laid out a block at a time: the compiler writes these in wide stores.
        std::uint16_t block[256];
        for (std::size_t first = 0; first < corners.size(); first += 256) {
            const std::size_t n = corners.size() - first < 256 ? corners.size() - first : 256;
            for (std::size_t k = 0; k < 256; ++k) block[k] = static_cast<std::uint16_t>(first + k);
            std::memcpy(p, block, 2 * n);
            p += 2 * n;
        }
    } else {
        for (std::size_t k = 0; k < corners.size(); ++k) {
            p = StoreLe16(p, static_cast<std::uint16_t>(k));
        }
    }
}

void HodWriter::WriteMesh(const BackgroundMesh& mesh) {
    EncodeMeshChunk(mesh, scratch_);
    WriteEncodedMesh(scratch_);
}

void HodWriter::WriteEncodedMesh(const std::vector<std::uint8_t>& chunk) {
    if (!meshesOpen_) {
        misused_ = true;
        return;
    }
    if (!chunk.empty()) writer_.Write(chunk.data(), chunk.size());
}

void HodWriter::WriteStarGroup(const StarGroup& group) {
    WriteStarGroup(group.kind, group.textureName, group.stars);
}

namespace {

std::uint8_t* StorePlainStar(std::uint8_t* out, const StarPoint& s) {
    out = StoreF32(out, s.x);
    out = StoreF32(out, s.y);
    out = StoreF32(out, s.z);
    out = StoreF32(out, s.red);
    out = StoreF32(out, s.green);
    out = StoreF32(out, s.blue);
    return StoreF32(out, s.size);
}

std::uint8_t* StoreTexturedStar(std::uint8_t* out, const StarPoint& s) {
    out = StoreF32(out, s.x);
    out = StoreF32(out, s.y);
    out = StoreF32(out, s.z);
    out = StoreF32(out, s.size);
    out = StoreF32(out, s.red);
    out = StoreF32(out, s.green);
    out = StoreF32(out, s.blue);
    return StoreF32(out, kTexturedStarTrailing);
}

// A name of a few words copied word by word: here an inlined copy of a
// length unknown to the compiler costs more than the name.
std::uint8_t* StoreName(std::uint8_t* out, std::string_view name) {
    const std::size_t n = name.size();
    if (n < 8) {
        for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>(name[k]);
        return out + n;
    }
    for (std::size_t k = 0; k + 8 <= n; k += 8) std::memcpy(out + k, name.data() + k, 8);
    std::memcpy(out + n - 8, name.data() + n - 8, 8);  // the last word, overlapping
    return out + n;
}

// Star groups are laid out in blocks of about this many bytes, each
// written at once: one call per group would cost more than its stars where
// each star has a texture of its own, and blocks of a mebibyte reach the
// file faster than larger ones.
constexpr std::size_t kStarBlockBytes = std::size_t{1} << 20;

}  // namespace

void HodWriter::WriteStarGroup(StarGroupKind kind, std::string_view textureName,
                               std::span<const StarPoint> stars) {
    const std::size_t starts[] = {0, stars.size()};
    WriteStarGroups({&kind, 1}, {&textureName, 1}, starts, stars);
}

void HodWriter::WriteStarGroups(std::span<const StarGroupKind> kinds,
                                std::span<const std::string_view> names,
                                std::span<const std::size_t> starts,
                                std::span<const StarPoint> stars) {
    CloseMeshContainer();
    // Room for a block and one more record or group header, whose name may
    // be long: a name that does not fit is written on its own.
    constexpr std::size_t kHeadRoom = 12 + 4 + 4 + 256;
    if (scratch_.size() < kStarBlockBytes + kHeadRoom) scratch_.resize(kStarBlockBytes + kHeadRoom);
    std::uint8_t* const block = scratch_.data();
    std::uint8_t* out = block;
    const auto flush = [&] {
        if (out != block) writer_.Write(block, static_cast<std::size_t>(out - block));
        out = block;
    };
    for (std::size_t g = 0; g < kinds.size(); ++g) {
        const std::span<const StarPoint> group =
            stars.subspan(starts[g], starts[g + 1] - starts[g]);
        const std::uint32_t count = static_cast<std::uint32_t>(group.size());
        if (kinds[g] == StarGroupKind::Plain) {
            const std::size_t size = StarGroupChunkSize(kinds[g], {}, group.size());
            out = StoreBe32(out, kChunkNrml);
            out = StoreBe32(out, static_cast<std::uint32_t>(size - 8));
            out = StoreBe32(out, kIdStrf);
            out = StoreBe32(out, kStarFieldVersion);
            out = StoreLe32(out, count);
            for (const StarPoint& s : group) {
                if (out - block >= static_cast<std::ptrdiff_t>(kStarBlockBytes)) flush();
                out = StorePlainStar(out, s);
            }
        } else {
            const std::string_view name = WrittenTextureName(names[g]);
            const std::size_t size = StarGroupChunkSize(kinds[g], name, group.size());
            out = StoreBe32(out, kChunkForm);
            out = StoreBe32(out, static_cast<std::uint32_t>(size - 8));
            out = StoreBe32(out, kIdBgsg);
            out = StoreLe32(out, static_cast<std::uint32_t>(name.size()));
            if (name.size() > kHeadRoom - 20) {
                flush();
                writer_.Write(name.data(), name.size());
            } else {
                out = StoreName(out, name);
            }
            out = StoreLe32(out, count);
            for (const StarPoint& s : group) {
                if (out - block >= static_cast<std::ptrdiff_t>(kStarBlockBytes)) flush();
                out = StoreTexturedStar(out, s);
            }
        }
        if (out - block >= static_cast<std::ptrdiff_t>(kStarBlockBytes)) flush();
    }
    flush();
}

platform::OutputStatus HodWriter::Finish() {
    CloseMeshContainer();
    const bool written = writer_.Close() && !misused_;
    if (output_.Stream() == nullptr) {
        return {written ? platform::OutputResult::Written : platform::OutputResult::WriteFailed, 0};
    }
    if (!written) {
        output_.Abandon();
        return {platform::OutputResult::WriteFailed, 0};
    }
    return output_.Commit();
}

platform::OutputStatus WriteHodFile(platform::RunFiles& run, const std::string& path,
                                    const HodBackground& background) {
    HodWriter writer;
    if (const platform::OutputStatus opened = writer.Open(run, path); !opened.Written())
        return opened;
    for (const BackgroundMesh& mesh : background.meshes) writer.WriteMesh(mesh);
    for (const StarGroup& group : background.starGroups) writer.WriteStarGroup(group);
    return writer.Finish();
}

std::vector<std::uint8_t> EncodeHod(const HodBackground& background) {
    HodWriter writer;
    writer.OpenInMemory();
    for (const BackgroundMesh& mesh : background.meshes) writer.WriteMesh(mesh);
    for (const StarGroup& group : background.starGroups) writer.WriteStarGroup(group);
    writer.Finish();
    return writer.Bytes();
}

}  // namespace starloom
