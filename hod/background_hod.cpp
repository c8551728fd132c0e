#include "hod/background_hod.h"

#include "platform/file_io.h"

#include <bit>
#include <cstring>

namespace starloom {
namespace {

bool IsWrittenMesh(const BackgroundMesh& mesh) {
    return mesh.vertices.size() > 2 && mesh.indices.size() > 2;
}

// Records are laid out little-endian in a scratch block and written with one
// call per list: a call per field costs more than the conversion itself.
std::uint8_t* PutLe32(std::uint8_t* out, std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, 4);  // one store instead of four
    } else {
        out[0] = static_cast<std::uint8_t>(value);
        out[1] = static_cast<std::uint8_t>(value >> 8);
        out[2] = static_cast<std::uint8_t>(value >> 16);
        out[3] = static_cast<std::uint8_t>(value >> 24);
    }
    return out + 4;
}

std::uint8_t* PutF32(std::uint8_t* out, float value) { return PutLe32(out, FloatFileBits(value)); }

void WriteMesh(ChunkWriter& writer, const BackgroundMesh& mesh,
               std::vector<std::uint8_t>& scratch) {
    writer.BeginChunk(kChunkNrml, kIdBmsh, kMeshChunkVersion);
    writer.WriteU32(0);
    writer.WriteU32(1);
    writer.WriteU32(0);
    writer.WriteU32(5);
    writer.WriteU32(static_cast<std::uint32_t>(mesh.vertices.size()));
    scratch.resize(mesh.vertices.size() * kMeshVertexRecordSize);
    std::uint8_t* out = scratch.data();
    for (const MeshVertex& v : mesh.vertices) {
        out = PutF32(out, v.x);
        out = PutF32(out, v.y);
        out = PutF32(out, v.z);
        out = PutF32(out, v.w);
        // alpha, blue, green, red: the little-endian word 0xRRGGBBAA
        out = PutLe32(out, static_cast<std::uint32_t>(v.alpha) |
                               (static_cast<std::uint32_t>(v.blue) << 8) |
                               (static_cast<std::uint32_t>(v.green) << 16) |
                               (static_cast<std::uint32_t>(v.red) << 24));
    }
    writer.Write(scratch.data(), scratch.size());
    writer.WriteU16(1);
    writer.WriteU32(514);
    writer.WriteU32(static_cast<std::uint32_t>(mesh.indices.size()));
    if constexpr (std::endian::native == std::endian::little) {
        writer.Write(mesh.indices.data(), mesh.indices.size() * 2);  // already in file order
    } else {
        scratch.resize(mesh.indices.size() * 2);
        out = scratch.data();
        for (std::uint16_t index : mesh.indices) {
            out[0] = static_cast<std::uint8_t>(index);
            out[1] = static_cast<std::uint8_t>(index >> 8);
            out += 2;
        }
        writer.Write(scratch.data(), scratch.size());
    }
    writer.EndChunk();
}

void WriteStarGroup(ChunkWriter& writer, const StarGroup& group,
                    std::vector<std::uint8_t>& scratch) {
    if (IsPlainStarGroup(group)) {
        writer.BeginChunk(kChunkNrml, kIdStrf, kStarFieldVersion);
        writer.WriteU32(static_cast<std::uint32_t>(group.stars.size()));
        scratch.resize(group.stars.size() * kPlainStarRecordSize);
        std::uint8_t* out = scratch.data();
        for (const StarPoint& s : group.stars) {
            out = PutF32(out, s.x);
            out = PutF32(out, s.y);
            out = PutF32(out, s.z);
            out = PutF32(out, s.red);
            out = PutF32(out, s.green);
            out = PutF32(out, s.blue);
            out = PutF32(out, s.size);
        }
    } else {
        writer.BeginChunk(kChunkForm, kIdBgsg, kStarFieldVersion);
        writer.WriteString(group.textureName.c_str());
        writer.WriteU32(static_cast<std::uint32_t>(group.stars.size()));
        scratch.resize(group.stars.size() * kTexturedStarRecordSize);
        std::uint8_t* out = scratch.data();
        for (const StarPoint& s : group.stars) {
            out = PutF32(out, s.x);
            out = PutF32(out, s.y);
            out = PutF32(out, s.z);
            out = PutF32(out, s.size);
            out = PutF32(out, s.red);
            out = PutF32(out, s.green);
            out = PutF32(out, s.blue);
            out = PutF32(out, 1.0f);
        }
    }
    writer.Write(scratch.data(), scratch.size());
    writer.EndChunk();
}

}  // namespace

bool IsPlainStarGroup(const StarGroup& group) {
    return group.textureName.empty() || group.textureName == "<untitled>";
}

void WriteBackgroundChunks(ChunkWriter& writer, const BtgBackground& background,
                           const ConversionOptions& options) {
    writer.BeginChunk(kChunkForm, kIdVers, 0);
    writer.WriteU32(kHodVersion);
    writer.EndChunk();

    writer.BeginChunk(kChunkNrml, kIdBglt, 0);
    writer.EndChunk();

    std::vector<std::uint8_t> scratch;
    // Each mesh is written as soon as it is built, so the meshes of a large
    // background never all sit in memory; the bytes are those of the list
    // that BuildBackgroundMeshes gives.
    writer.BeginChunk(kChunkForm, kIdBgms, 0);
    ForEachBackgroundMesh(background, options, [&](const BackgroundMesh& mesh) {
        if (IsWrittenMesh(mesh)) WriteMesh(writer, mesh, scratch);
    });
    writer.EndChunk();

    std::vector<StarGroup> groups;
    BuildStarGroups(background, options, groups);
    for (const StarGroup& group : groups) WriteStarGroup(writer, group, scratch);
}

std::vector<std::uint8_t> EncodeBackgroundHod(const BtgBackground& background,
                                              const ConversionOptions& options) {
    ChunkWriter writer;
    writer.OpenInMemory();
    WriteBackgroundChunks(writer, background, options);
    return writer.Bytes();
}

HodWriteResult WriteBackgroundHod(const std::string& path, const BtgBackground& background,
                                  const ConversionOptions& options) {
    std::string tempPath;
    std::FILE* file = platform::CreateTempFileBeside(path, tempPath);
    if (file == nullptr) return HodWriteResult::CannotCreate;

    bool ok = false;
    {
        ChunkWriter writer;
        writer.Open(file);
        WriteBackgroundChunks(writer, background, options);
        ok = writer.Close();
    }
    if (ok && platform::ReplaceFile(tempPath, path)) return HodWriteResult::Written;
    platform::RemoveFile(tempPath);
    return HodWriteResult::WriteFailed;
}

}  // namespace starloom
