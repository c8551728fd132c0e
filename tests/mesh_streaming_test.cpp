// The HOD writer builds the meshes one at a time with ForEachBackgroundMesh;
// it must give exactly the list of BuildBackgroundMeshes, overflow meshes,
// empty octants and skipped polygons included.
#include "btg/btg_background.h"
#include "mesh/background_mesh.h"

#include <gtest/gtest.h>

#include <cstring>

namespace starloom {
namespace {

// A grid of columns x rows vertices over the canvas rectangle [x0, x1] x [y0, y1].
void AddGrid(BtgBackground& bg, int columns, int rows, double x0, double x1, double y0, double y1) {
    const auto first = static_cast<std::uint32_t>(bg.vertices.size());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            BtgVertex v;
            v.x = x0 + (x1 - x0) * c / (columns - 1);
            v.y = y0 + (y1 - y0) * r / (rows - 1);
            v.red = (c * 7 + r) % 256;
            v.green = (r * 5) % 256;
            v.blue = 255 - (c * 3) % 256;
            v.alpha = 100 + (c + r) % 156;
            v.intensity = 200;
            bg.vertices.push_back(v);
        }
    }
    const auto at = [&](int r, int c) {
        return first + static_cast<std::uint32_t>(r * columns + c);
    };
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < columns; ++c) {
            bg.polygons.push_back({0, at(r, c), at(r + 1, c), at(r, c + 1)});
            bg.polygons.push_back({0, at(r, c + 1), at(r + 1, c), at(r + 1, c + 1)});
        }
    }
}

bool SameVertex(const MeshVertex& a, const MeshVertex& b) {
    return std::memcmp(&a.x, &b.x, 4) == 0 && std::memcmp(&a.y, &b.y, 4) == 0 &&
           std::memcmp(&a.z, &b.z, 4) == 0 && std::memcmp(&a.w, &b.w, 4) == 0 &&
           a.alpha == b.alpha && a.blue == b.blue && a.green == b.green && a.red == b.red;
}

TEST(MeshStreaming, VisitsTheMeshesOfTheBuiltList) {
    BtgBackground empty;

    BtgBackground spread;  // every octant, no overflow
    AddGrid(spread, 40, 30, 0.0, 2559.0, 0.0, 2048.0);

    // More than 21845 triangles with their centroid in octant 0, so that
    // octant continues in further meshes; a few triangles elsewhere, a
    // polygon with a missing corner, and empty octants.
    BtgBackground crowded;
    AddGrid(crowded, 160, 80, 2000.0, 2500.0, 200.0, 900.0);
    AddGrid(crowded, 12, 10, 100.0, 500.0, 1200.0, 1800.0);
    crowded.polygons.insert(crowded.polygons.begin() + 5, BtgPolygon{0, 1, 99999999, 2});

    struct Case {
        const char* name;
        const BtgBackground* background;
        ConversionOptions options;
    };
    const Case cases[] = {
        {"empty", &empty, {}},
        {"spread", &spread, {}},
        {"spread, no clamp, no half-tone, x2.5", &spread, {2.5f, 0, 0}},
        {"crowded", &crowded, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BackgroundMesh> built;
        BuildBackgroundMeshes(*c.background, c.options, built);
        std::size_t visited = 0;
        ForEachBackgroundMesh(*c.background, c.options, [&](const BackgroundMesh& mesh) {
            ASSERT_LT(visited, built.size());
            const BackgroundMesh& expected = built[visited];
            EXPECT_EQ(mesh.indices, expected.indices) << "mesh " << visited;
            ASSERT_EQ(mesh.vertices.size(), expected.vertices.size()) << "mesh " << visited;
            for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
                ASSERT_TRUE(SameVertex(mesh.vertices[v], expected.vertices[v]))
                    << "mesh " << visited << " vertex " << v;
            }
            ++visited;
        });
        EXPECT_EQ(visited, built.size());
    }
    // The crowded case does reach the overflow path.
    std::vector<BackgroundMesh> built;
    BuildBackgroundMeshes(crowded, {}, built);
    EXPECT_GT(built.size(), kOctantCount);
    EXPECT_EQ(built[0].vertices.size(), kMaxMeshVertices);
}

}  // namespace
}  // namespace starloom
