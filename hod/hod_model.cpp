#include "hod/hod_model.h"

namespace starloom {

BrightVertexCount CountVerticesAbove127(const BackgroundMesh& mesh) {
    BrightVertexCount count;
    count.total = mesh.vertices.size();
    for (const MeshVertex& v : mesh.vertices) {
        if (HoldsByteAbove127(v)) ++count.bright;
    }
    return count;
}

BrightVertexCount CountVerticesAbove127(const std::vector<BackgroundMesh>& meshes) {
    BrightVertexCount count;
    for (const BackgroundMesh& mesh : meshes) {
        const BrightVertexCount one = CountVerticesAbove127(mesh);
        count.bright += one.bright;
        count.total += one.total;
    }
    return count;
}

}  // namespace starloom
