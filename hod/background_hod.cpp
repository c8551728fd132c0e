#include "hod/background_hod.h"

#include "platform/file_io.h"

namespace starloom {
namespace {

constexpr std::uint32_t kIdVers = FourCc("VERS");
constexpr std::uint32_t kIdBglt = FourCc("BGLT");
constexpr std::uint32_t kIdBgms = FourCc("BGMS");
constexpr std::uint32_t kIdBmsh = FourCc("BMSH");
constexpr std::uint32_t kIdBgsg = FourCc("BGSG");
constexpr std::uint32_t kIdStrf = FourCc("STRF");

bool IsWrittenMesh(const BackgroundMesh& mesh) {
    return mesh.vertices.size() > 2 && mesh.indices.size() > 2;
}

void WriteMesh(ChunkWriter& writer, const BackgroundMesh& mesh) {
    writer.BeginChunk(kChunkNrml, kIdBmsh, kMeshChunkVersion);
    writer.WriteU32(0);
    writer.WriteU32(1);
    writer.WriteU32(0);
    writer.WriteU32(5);
    writer.WriteU32(static_cast<std::uint32_t>(mesh.vertices.size()));
    for (const MeshVertex& v : mesh.vertices) {
        writer.WriteF32(v.x);
        writer.WriteF32(v.y);
        writer.WriteF32(v.z);
        writer.WriteF32(v.w);
        const std::uint8_t colour[4] = {v.alpha, v.blue, v.green, v.red};
        writer.Write(colour, 4);
    }
    writer.WriteU16(1);
    writer.WriteU32(514);
    writer.WriteU32(static_cast<std::uint32_t>(mesh.indices.size()));
    for (std::uint16_t index : mesh.indices) writer.WriteU16(index);
    writer.EndChunk();
}

void WriteStarGroup(ChunkWriter& writer, const StarGroup& group) {
    if (IsPlainStarGroup(group)) {
        writer.BeginChunk(kChunkNrml, kIdStrf, kStarFieldVersion);
        writer.WriteU32(static_cast<std::uint32_t>(group.stars.size()));
        for (const StarPoint& s : group.stars) {
            writer.WriteF32(s.x);
            writer.WriteF32(s.y);
            writer.WriteF32(s.z);
            writer.WriteF32(s.red);
            writer.WriteF32(s.green);
            writer.WriteF32(s.blue);
            writer.WriteF32(s.size);
        }
    } else {
        writer.BeginChunk(kChunkForm, kIdBgsg, kStarFieldVersion);
        writer.WriteString(group.textureName.c_str());
        writer.WriteU32(static_cast<std::uint32_t>(group.stars.size()));
        for (const StarPoint& s : group.stars) {
            writer.WriteF32(s.x);
            writer.WriteF32(s.y);
            writer.WriteF32(s.z);
            writer.WriteF32(s.size);
            writer.WriteF32(s.red);
            writer.WriteF32(s.green);
            writer.WriteF32(s.blue);
            writer.WriteF32(1.0f);
        }
    }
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

    {
        std::vector<BackgroundMesh> meshes;
        BuildBackgroundMeshes(background, options, meshes);
        writer.BeginChunk(kChunkForm, kIdBgms, 0);
        for (const BackgroundMesh& mesh : meshes) {
            if (IsWrittenMesh(mesh)) WriteMesh(writer, mesh);
        }
        writer.EndChunk();
    }  // the meshes are released before the stars are built

    std::vector<StarGroup> groups;
    BuildStarGroups(background, options, groups);
    for (const StarGroup& group : groups) WriteStarGroup(writer, group);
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
