#pragma once

#include "hod/chunk_writer.h"
#include "hod/hod_model.h"
#include "platform/output_file.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace starloom {

// Writes one background in file order while its parts are handed over: the
// version and light chunks on opening, then the mesh container with every
// mesh given, then one chunk per star group. A caller that builds its meshes
// one at a time so never holds them all. A file is written through the
// run's output policy (platform::OutputFile): a temporary beside the target
// replaces it only once everything was written and closed; a writer given
// up on, or failed, removes its temporary file.
class HodWriter {
public:
    HodWriter() = default;
    HodWriter(const HodWriter&) = delete;
    HodWriter& operator=(const HodWriter&) = delete;
    ~HodWriter();

    // Refused or failed as the run's files say; nothing is written then.
    platform::OutputStatus Open(platform::RunFiles& run, const std::string& path);
    // Collects the bytes in memory instead; see Bytes().
    void OpenInMemory();

    // Sets room aside for the file to grow to bytes (HodFileSize), where the
    // system can; nothing in memory. Best effort, never a failure.
    void Reserve(std::uint64_t bytes);

    // A mesh of two vertices or indices or fewer leaves no trace. Every mesh
    // comes before the first star group.
    void WriteMesh(const BackgroundMesh& mesh);
    // A mesh chunk from EncodeMeshChunk, the same bytes WriteMesh writes.
    void WriteEncodedMesh(const std::vector<std::uint8_t>& chunk);
    void WriteStarGroup(const StarGroup& group);
    // The same from the parts of a group, which need not be one record.
    void WriteStarGroup(StarGroupKind kind, std::string_view textureName,
                        std::span<const StarPoint> stars);
    // The same bytes as WriteStarGroup for each group g in turn: of kind
    // kinds[g], named names[g] (when textured), holding stars[starts[g]] up
    // to stars[starts[g + 1]].
    void WriteStarGroups(std::span<const StarGroupKind> kinds,
                         std::span<const std::string_view> names,
                         std::span<const std::size_t> starts, std::span<const StarPoint> stars);

    // Closes the file and puts it in place.
    platform::OutputStatus Finish();

    const std::vector<std::uint8_t>& Bytes() const { return writer_.Bytes(); }

private:
    void Begin();
    void CloseMeshContainer();

    ChunkWriter writer_;
    platform::OutputFile output_;
    bool meshesOpen_ = false;
    bool misused_ = false;  // a mesh came after a star group
    std::vector<std::uint8_t> scratch_;
};

// The whole chunk of a mesh, laid out apart from any writer so that several
// can be laid out at once; empty for a mesh that leaves no trace.
void EncodeMeshChunk(const BackgroundMesh& mesh, std::vector<std::uint8_t>& out);
// The bytes of the chunk of a mesh of so many vertices and indices.
std::size_t MeshChunkSize(std::size_t vertexCount, std::size_t indexCount);
// The bytes of the chunk WriteStarGroup writes for a group of so many stars.
std::size_t StarGroupChunkSize(StarGroupKind kind, std::string_view textureName,
                               std::size_t starCount);
// The bytes of a whole file whose written meshes' chunks (MeshChunkSize of
// each) and star groups' chunks (StarGroupChunkSize) take so many bytes.
std::uint64_t HodFileSize(std::uint64_t meshChunkBytes, std::uint64_t starGroupBytes);
// The chunk of the mesh whose vertex k is vertices[corners[k]] and whose
// index k is k, as a converter's triangle lists are: the bytes
// EncodeMeshChunk gives for that mesh, without making it first. Every
// corner must name one of the vertices, and there are at most
// kMaxMeshVertices of them.
void EncodeCornerMeshChunk(std::span<const MeshVertex> vertices,
                           std::span<const std::uint32_t> corners, std::vector<std::uint8_t>& out);

// The whole model, as one file or in memory.
platform::OutputStatus WriteHodFile(platform::RunFiles& run, const std::string& path,
                                    const HodBackground& background);
std::vector<std::uint8_t> EncodeHod(const HodBackground& background);

}  // namespace starloom
