#include "convert/t_junctions.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace starloom {
namespace {

constexpr double kCanvasSide = 2048.0;
constexpr double kCanvasTolerance = kCanvasTJunctionTolerance * kCanvasSide;

// Where the corner V sits against the edge from A to B of the triangle ABC,
// in tolerances: along the edge (0 at A, 1 at B) and off it.
struct Placement {
    const char* what;
    double along;  // as a fraction of the edge
    double off;    // in tolerances, towards C when positive
    bool junction;
};
const Placement kPlacements[] = {
    {"exactly on the edge", 0.5, 0.0, true},
    {"within the tolerance, away from C", 0.25, -0.5, true},
    {"within the tolerance, towards C", 0.75, 0.9, true},
    {"beyond the tolerance", 0.5, 1.5, false},
    {"beyond the tolerance, away from C", 0.5, -3.0, false},
    {"at corner A", 0.0, 0.0, false},
    {"next to corner B, within the tolerance", 1.0, 0.5, false},
};

// ABC above the edge AB, and below it AVD and VBD: V is a corner of the
// lower triangles, which may or may not lie on the edge of the upper one.
BtgBackground CanvasFixture(const Placement& p) {
    BtgBackground background;
    background.header.canvasWidth = static_cast<std::int32_t>(kCanvasSide);
    background.header.canvasHeight = 1024;
    const double ax = 500.0, bx = 1500.0, y = 400.0;
    const auto vertex = [&](double x, double vy) {
        background.vertices.push_back({.x = x, .y = vy});
    };
    vertex(ax, y);                                                   // 0: A
    vertex(bx, y);                                                   // 1: B
    vertex(1000.0, 100.0);                                           // 2: C, above (smaller y)
    vertex(ax + (bx - ax) * p.along, y - p.off * kCanvasTolerance);  // 3: V
    vertex(1000.0, 700.0);                                           // 4: D
    background.polygons = {{0, 0, 1, 2}, {0, 0, 3, 4}, {0, 3, 1, 4}};
    return background;
}

TEST(TJunctions, OnTheCanvasACornerCountsWithinTheToleranceOfAnEdgeAwayFromItsEnds) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.what);
        const TJunctions<CanvasTJunction> found =
            FindCanvasTJunctions(testing::ViewedBtg(CanvasFixture(p)));
        EXPECT_TRUE(found.complete);
        ASSERT_EQ(found.found.size(), p.junction ? 1u : 0u);
        if (p.junction) {
            EXPECT_EQ(found.found[0].vertex, 3u);
            EXPECT_EQ(found.found[0].polygon, 0u);
        }
    }
}

// A unit direction and its coordinates at the sphere's radius, as a HOD holds them.
struct Unit {
    double x, y, z;
};
Unit Normalised(Unit d) {
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {d.x / length, d.y / length, d.z / length};
}
MeshVertex AtRadius(Unit d) {
    const Unit u = Normalised(d);
    return {.x = static_cast<float>(100.0 * u.x),
            .y = static_cast<float>(100.0 * u.y),
            .z = static_cast<float>(100.0 * u.z)};
}

// The same on the sphere: A and B 40 degrees apart on the great circle
// y = 0, C above it and D below; V along the arc and off it by an angle.
HodBackground SphereFixture(const Placement& p) {
    const double arc = 40.0 * 3.14159265358979323846 / 180.0;
    const auto onCircle = [](double angle, double off) {
        return Unit{std::sin(angle) * std::cos(off), std::sin(off),
                    -std::cos(angle) * std::cos(off)};
    };
    BackgroundMesh upper, lower;
    upper.vertices = {AtRadius(onCircle(-arc / 2, 0.0)), AtRadius(onCircle(arc / 2, 0.0)),
                      AtRadius(onCircle(0.0, 0.3))};
    upper.indices = {0, 1, 2};
    lower.vertices = {
        upper.vertices[0], upper.vertices[1],
        AtRadius(onCircle(-arc / 2 + arc * p.along, p.off * kSphereTJunctionTolerance)),
        AtRadius(onCircle(0.0, -0.3))};
    lower.indices = {0, 2, 3, 2, 1, 3};
    return {{upper, lower}, {}};
}

TEST(TJunctions, OnTheSphereACornerCountsWithinTheToleranceOfAnEdgeAwayFromItsEnds) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.what);
        const TJunctions<SphereTJunction> found = FindSphereTJunctions(SphereFixture(p));
        EXPECT_TRUE(found.complete);
        ASSERT_EQ(found.found.size(), p.junction ? 1u : 0u);
        if (p.junction) {
            EXPECT_EQ(found.found[0].mesh, 1u);
            EXPECT_EQ(found.found[0].vertex, 2u);
            EXPECT_EQ(found.found[0].edgeMesh, 0u);
            EXPECT_EQ(found.found[0].edgeTriangle, 0u);
        }
    }
}

// A square grid of cells, each fanned from its centre. Either side of a
// horizontal edge may have the edge's middle as a further corner: where one
// side does and there is another, the middle is a T-junction; where both do
// (each with a vertex of its own there), or on the grid's border, it is not.
struct Grid {
    std::vector<double> u, v;
    std::vector<std::uint32_t> corners;  // three per triangle
    std::size_t junctions = 0;
};

Grid SplitGrid(int cells, double size, std::uint32_t seed) {
    Grid grid;
    const auto point = [&](double u, double v) {
        grid.u.push_back(u);
        grid.v.push_back(v);
        return static_cast<std::uint32_t>(grid.u.size() - 1);
    };
    const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(j * (cells + 1) + i); };
    for (int j = 0; j <= cells; ++j) {
        for (int i = 0; i <= cells; ++i) point(i * size / cells, j * size / cells);
    }
    const auto chance = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 28) % 3 == 0;
    };
    // whether cell (i, j) has the middle of its lower edge (row j) and of its
    // upper edge (row j + 1) as corners
    const auto index = [cells](int i, int j) {
        return static_cast<std::size_t>(j) * static_cast<std::size_t>(cells) +
               static_cast<std::size_t>(i);
    };
    std::vector<bool> lower(index(0, cells)), upper(index(0, cells));
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            lower[index(i, j)] = chance();
            upper[index(i, j)] = chance();
            if (j > 0 && lower[index(i, j)] != upper[index(i, j - 1)]) ++grid.junctions;
        }
    }
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1),
                                d = at(i, j + 1);
            std::vector<std::uint32_t> ring = {a};
            if (lower[index(i, j)]) ring.push_back(point((grid.u[a] + grid.u[b]) / 2, grid.v[a]));
            ring.insert(ring.end(), {b, c});
            if (upper[index(i, j)]) ring.push_back(point((grid.u[c] + grid.u[d]) / 2, grid.v[c]));
            ring.push_back(d);
            const std::uint32_t centre =
                point((grid.u[a] + grid.u[b]) / 2, (grid.v[a] + grid.v[d]) / 2);
            for (std::size_t k = 0; k < ring.size(); ++k)
                grid.corners.insert(grid.corners.end(),
                                    {centre, ring[k], ring[(k + 1) % ring.size()]});
        }
    }
    return grid;
}

TEST(TJunctions, EveryCrackOfALargeMeshIsFoundOnceWhateverLiesFarOut) {
    const Grid grid = SplitGrid(60, 1800.0, 20261225);
    ASSERT_GT(grid.junctions, 100u);
    BtgBackground background;
    background.header.canvasWidth = 2048;
    background.header.canvasHeight = 2048;
    for (std::size_t k = 0; k < grid.u.size(); ++k)
        background.vertices.push_back({.x = grid.u[k], .y = grid.v[k]});
    for (std::size_t t = 0; t < grid.corners.size(); t += 3)
        background.polygons.push_back(
            {0, grid.corners[t], grid.corners[t + 1], grid.corners[t + 2]});
    const std::size_t vertexCount = background.vertices.size();
    EXPECT_EQ(FindCanvasTJunctions(testing::ViewedBtg(background)).found.size(), grid.junctions);
    // far-out corners (one in twenty) would stretch the points' box; one
    // not finite is passed over
    const auto far = [&](double x, double y) {
        background.vertices.push_back({.x = x, .y = y});
        return static_cast<std::uint32_t>(background.vertices.size() - 1);
    };
    for (std::size_t k = 0; k < vertexCount / 60; ++k) {
        const double d = 1e12 * static_cast<double>(k + 1);
        background.polygons.push_back({0, far(-d, -d), far(-d, -d - 5), far(-d - 5, -d)});
    }
    background.polygons.push_back({0, far(NAN, 0), 0, 1});
    const TJunctions<CanvasTJunction> found = FindCanvasTJunctions(testing::ViewedBtg(background));
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(found.found.size(), grid.junctions);
    for (std::size_t k = 1; k < found.found.size(); ++k)
        EXPECT_LT(found.found[k - 1].vertex, found.found[k].vertex);
}

TEST(TJunctions, OnTheSphereEveryCrackIsFoundAcrossTheCubeFaces) {
    // a plane seen from the centre: its straight lines are great circles,
    // and this one spans parts of three cube faces
    const Grid grid = SplitGrid(50, 1.0, 7);
    ASSERT_GT(grid.junctions, 100u);
    HodBackground background;
    BackgroundMesh mesh;
    for (std::size_t k = 0; k < grid.u.size(); ++k) {
        const double s = 2.4 * (grid.u[k] - 0.5), t = 2.4 * (grid.v[k] - 0.5);
        mesh.vertices.push_back(AtRadius({0.6 + 0.7 * s - 0.4 * t, 0.6 + 0.7 * t, 0.6 - 0.7 * s}));
    }
    // in several meshes, as the converter splits them
    for (std::size_t t = 0; t < grid.corners.size(); ++t)
        mesh.indices.push_back(static_cast<std::uint16_t>(grid.corners[t]));
    const std::size_t half = mesh.indices.size() / 6 * 3;
    BackgroundMesh second = mesh;
    second.indices.erase(second.indices.begin(), second.indices.begin() + half);
    mesh.indices.resize(half);
    background.meshes = {mesh, second};
    const TJunctions<SphereTJunction> found = FindSphereTJunctions(background);
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(found.found.size(), grid.junctions);
}

// Every corner beside every edge: the search stops, and says so.
TEST(TJunctions, AMeshMadeToDefeatTheSearchStopsAndSaysSo) {
    BtgBackground background;
    background.header.canvasWidth = 1 << 20;
    background.header.canvasHeight = 1 << 20;
    constexpr std::uint32_t kCount = 6000;
    for (std::uint32_t k = 0; k < kCount; ++k) {
        background.vertices.push_back({.x = k * 1e-9, .y = 0.0});
        background.vertices.push_back({.x = 1e6 + k * 1e-9, .y = 1e-3});
        background.vertices.push_back({.x = 5e5, .y = 5e5 + k});
        background.polygons.push_back({0, 3 * k, 3 * k + 1, 3 * k + 2});
    }
    const TJunctions<CanvasTJunction> found = FindCanvasTJunctions(testing::ViewedBtg(background));
    EXPECT_FALSE(found.complete);
}

}  // namespace
}  // namespace starloom
