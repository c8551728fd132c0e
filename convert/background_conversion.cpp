#include "convert/background_conversion.h"

#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"

namespace starloom {

HodBackground ConvertBtgToHod(const BtgRecords& records, const ConversionOptions& options) {
    HodBackground out;
    {
        const MeshPlan plan = PlanBackgroundMeshes(records, options);
        BackgroundMesh mesh;
        for (std::size_t m = 0; m < plan.meshes.size(); ++m) {
            // An octant without triangles gives an empty mesh, which no file holds.
            if (plan.meshes[m].count == 0) continue;
            FillMesh(records, plan, m, mesh);
            out.meshes.push_back(mesh);
        }
    }
    out.starGroups = BuildStarGroups(records, options);
    return out;
}

}  // namespace starloom
