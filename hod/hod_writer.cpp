#include "hod/hod_writer.h"

#include "platform/file_io.h"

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

}  // namespace

HodWriter::~HodWriter() {
    if (tempPath_.empty()) return;
    writer_.Close();
    platform::RemoveFile(tempPath_);
}

bool HodWriter::Open(const std::string& path) {
    std::FILE* file = platform::CreateTempFileBeside(path, tempPath_);
    if (file == nullptr) return false;
    path_ = path;
    writer_.Open(file);
    Begin();
    return true;
}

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

void HodWriter::WriteMesh(const BackgroundMesh& mesh) {
    if (!meshesOpen_) {
        misused_ = true;
        return;
    }
    if (!IsWrittenMesh(mesh)) return;
    writer_.BeginChunk(kChunkNrml, kIdBmsh, kMeshChunkVersion);
    for (const std::uint32_t word : kMeshHeaderWords) writer_.WriteU32(word);
    writer_.WriteU32(static_cast<std::uint32_t>(mesh.vertices.size()));
    scratch_.resize(mesh.vertices.size() * kMeshVertexRecordSize);
    std::uint8_t* out = scratch_.data();
    for (const MeshVertex& v : mesh.vertices) {
        out = StoreF32(out, v.x);
        out = StoreF32(out, v.y);
        out = StoreF32(out, v.z);
        out = StoreF32(out, v.w);
        *out++ = v.alpha;
        *out++ = v.blue;
        *out++ = v.green;
        *out++ = v.red;
    }
    writer_.Write(scratch_.data(), scratch_.size());
    writer_.WriteU16(kIndexListMarker);
    writer_.WriteU32(kIndexListFormat);
    writer_.WriteU32(static_cast<std::uint32_t>(mesh.indices.size()));
    scratch_.resize(mesh.indices.size() * 2);
    out = scratch_.data();
    for (const std::uint16_t index : mesh.indices) out = StoreLe16(out, index);
    writer_.Write(scratch_.data(), scratch_.size());
    writer_.EndChunk();
}

void HodWriter::WriteStarGroup(const StarGroup& group) {
    CloseMeshContainer();
    const std::uint32_t count = static_cast<std::uint32_t>(group.stars.size());
    std::uint8_t* out = nullptr;
    if (group.kind == StarGroupKind::Plain) {
        writer_.BeginChunk(kChunkNrml, kIdStrf, kStarFieldVersion);
        writer_.WriteU32(count);
        scratch_.resize(group.stars.size() * kPlainStarRecordSize);
        out = scratch_.data();
        for (const StarPoint& s : group.stars) {
            out = StoreF32(out, s.x);
            out = StoreF32(out, s.y);
            out = StoreF32(out, s.z);
            out = StoreF32(out, s.red);
            out = StoreF32(out, s.green);
            out = StoreF32(out, s.blue);
            out = StoreF32(out, s.size);
        }
    } else {
        // A FORM header carries no version.
        writer_.BeginChunk(kChunkForm, kIdBgsg, 0);
        writer_.WriteString(group.textureName.c_str());
        writer_.WriteU32(count);
        scratch_.resize(group.stars.size() * kTexturedStarRecordSize);
        out = scratch_.data();
        for (const StarPoint& s : group.stars) {
            out = StoreF32(out, s.x);
            out = StoreF32(out, s.y);
            out = StoreF32(out, s.z);
            out = StoreF32(out, s.size);
            out = StoreF32(out, s.red);
            out = StoreF32(out, s.green);
            out = StoreF32(out, s.blue);
            out = StoreF32(out, kTexturedStarTrailing);
        }
    }
    writer_.Write(scratch_.data(), scratch_.size());
    writer_.EndChunk();
}

HodWriteResult HodWriter::Finish() {
    CloseMeshContainer();
    const bool written = writer_.Close() && !misused_;
    if (tempPath_.empty()) return written ? HodWriteResult::Written : HodWriteResult::WriteFailed;
    if (written && platform::ReplaceFile(tempPath_, path_)) {
        tempPath_.clear();
        return HodWriteResult::Written;
    }
    platform::RemoveFile(tempPath_);
    tempPath_.clear();
    return HodWriteResult::WriteFailed;
}

HodWriteResult WriteHodFile(const std::string& path, const HodBackground& background) {
    HodWriter writer;
    if (!writer.Open(path)) return HodWriteResult::CannotCreate;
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
