#include "convert/mesh_conversion.h"
#include "convert/sphere_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace starloom {
namespace {

BtgVertex Vertex(int red, int green = 0, int blue = 0, int alpha = 255, int intensity = 255) {
    BtgVertex v;
    v.x = 100.0;
    v.y = 500.0;
    v.red = red;
    v.green = green;
    v.blue = blue;
    v.alpha = alpha;
    v.intensity = intensity;
    return v;
}

ConversionOptions Options(float brightness, bool clamp, bool halfTone) {
    ConversionOptions o;
    o.brightnessMultiplier = brightness;
    o.clampColours = clamp ? 1 : 0;
    o.halfToneOutput = halfTone ? 1 : 0;
    return o;
}

TEST(ColourByte, TruncatesAndKeepsTheLowEightBits) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int expected;
    } cases[] = {{0.0, 0},           {255.9, 255},
                 {400.0, 144},       {-5.5, 251},
                 {-0.9, 0},          {256.0, 0},
                 {510.0, 254},       {1e18, 0},
                 {1e19, 0},          {-1e19, 0},
                 {inf, 0},           {-inf, 0},
                 {std::nan(""), 0},  {-9223372036854775808.0, 0},
                 {4294967551.0, 255}};
    for (const auto& c : cases) EXPECT_EQ(ColourByte(c.value), c.expected) << c.value;
}

TEST(ConvertMeshVertices, ColourOverTheBackgroundWithoutHalfTone) {
    struct Case {
        const char* what;
        BtgVertex vertex;
        int backgroundRed, backgroundGreen, backgroundBlue;
        ConversionOptions options;
        int red, green, blue, alpha;
    };
    const Case cases[] = {
        {"white, clamped", Vertex(255, 255, 255), 0, 0, 0, Options(1, true, false), 255, 255, 255,
         255},
        {"white, unclamped", Vertex(255, 255, 255), 0, 0, 0, Options(1, false, false), 255, 255,
         255, 255},
        {"transparent", Vertex(255, 255, 255, 0), 10, 20, 30, Options(1, true, false), 10, 20, 30,
         0},
        {"no intensity", Vertex(255, 255, 255, 255, 0), 10, 20, 30, Options(1, true, false), 10, 20,
         30, 0},
        {"half over", Vertex(200, 0, 0, 255, 128), 100, 0, 0, Options(1, true, false), 150, 0, 0,
         128},
        {"doubled, clamped", Vertex(200), 0, 0, 0, Options(2, true, false), 255, 0, 0, 255},
        {"doubled, wraps", Vertex(200), 0, 0, 0, Options(2, false, false), 144, 0, 0, 254},
        {"negative, clamped", Vertex(-50), 0, 0, 0, Options(1, true, false), 0, 0, 0, 255},
        {"negative, wraps", Vertex(-50), 0, 0, 0, Options(1, false, false), 206, 0, 0, 255},
    };
    for (const Case& c : cases) {
        BtgBackground bg;
        bg.header.backgroundRed = c.backgroundRed;
        bg.header.backgroundGreen = c.backgroundGreen;
        bg.header.backgroundBlue = c.backgroundBlue;
        bg.vertices = {c.vertex};
        const std::vector<MeshVertex> out = ConvertMeshVertices(bg, c.options);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].red, c.red) << c.what;
        EXPECT_EQ(out[0].green, c.green) << c.what;
        EXPECT_EQ(out[0].blue, c.blue) << c.what;
        EXPECT_EQ(out[0].alpha, c.alpha) << c.what;
        EXPECT_EQ(out[0].w, 1.0f);
        const SpherePoint p = CanvasToSphere(bg, c.vertex.x, c.vertex.y, 0.0f);
        EXPECT_EQ(out[0].x, p.x);
        EXPECT_EQ(out[0].y, p.y);
        EXPECT_EQ(out[0].z, p.z);
    }
}

TEST(ConvertMeshVertices, HalfToneAgainstTheWholeBackground) {
    struct Case {
        std::vector<int> reds;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{255, 0}, {127, 0}},      {{0, 128, 255}, {0, 63, 127}},
        {{100, 200}, {0, 63}},  // divided by the maximum, not by the span
        {{0, 200}, {0, 126}},   // the maximum is a hair above the stored 200
        {{77, 77, 77}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        BtgBackground bg;
        for (int red : c.reds) bg.vertices.push_back(Vertex(red));
        const std::vector<MeshVertex> out = ConvertMeshVertices(bg, ConversionOptions{});
        ASSERT_EQ(out.size(), c.reds.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].red, c.expected[i]) << "vertex " << i << " of case " << c.reds[0];
            EXPECT_EQ(out[i].green, 0);
            EXPECT_EQ(out[i].blue, 0);
            EXPECT_EQ(out[i].alpha, 0) << "equal alpha sits at the minimum";
        }
    }
    EXPECT_TRUE(ConvertMeshVertices(BtgBackground{}, ConversionOptions{}).empty());
}

TEST(ConvertMeshVertices, InfiniteBrightnessStaysDefined) {
    BtgBackground bg;
    bg.vertices = {Vertex(0), Vertex(100, 0, 0, 0, 0)};
    const float inf = std::numeric_limits<float>::infinity();
    // Clamped: 0 x inf is NaN, which clamps to 255; half-tone then divides
    // by a maximum of 255.
    std::vector<MeshVertex> out = ConvertMeshVertices(bg, Options(inf, true, false));
    EXPECT_EQ(out[0].red, 255);
    EXPECT_EQ(out[0].alpha, 255);
    EXPECT_EQ(out[1].alpha, 255);
    // Unclamped the values are NaN or infinite, and their bytes are 0.
    out = ConvertMeshVertices(bg, Options(inf, false, false));
    EXPECT_EQ(out[0].red, 0);
    EXPECT_EQ(out[0].alpha, 0);
    out = ConvertMeshVertices(bg, Options(inf, false, true));
    EXPECT_EQ(out[0].alpha, 0);
    EXPECT_EQ(out[1].red, 0);
}

TEST(OctantOf, FollowsTheCentroidSigns) {
    const double nan = std::nan("");
    const struct {
        double x, y, z;
        int expected;
    } cases[] = {
        {1, 1, 1, 0},   {-1, 1, 1, 1},   {-1, 1, -1, 2},     {1, 1, -1, 3},  {1, -1, 1, 4},
        {-1, -1, 1, 5}, {-1, -1, -1, 6}, {1, -1, -1, 7},     {0, 1, -1, 0},  {-1, 1, 0, 0},
        {0, -1, -1, 4}, {-1, 0, -1, 2},  {nan, nan, nan, 6}, {nan, 1, 1, 1}, {1, nan, 1, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OctantOf(c.x, c.y, c.z), c.expected) << c.x << "," << c.y << "," << c.z;
    }
}

// The meshes of the streaming builder, each copied as it is handed over.
std::vector<BackgroundMesh> CollectMeshes(const BtgBackground& bg,
                                          const ConversionOptions& options) {
    std::vector<BackgroundMesh> meshes;
    ForEachBackgroundMesh(bg, options, [&](const BackgroundMesh& mesh) { meshes.push_back(mesh); });
    return meshes;
}

// A background whose vertex i sits at canvas position positions[i].
BtgBackground WithVertices(const std::vector<std::pair<double, double>>& positions) {
    BtgBackground bg;
    for (const auto& [x, y] : positions) {
        BtgVertex v = Vertex(100);
        v.x = x;
        v.y = y;
        bg.vertices.push_back(v);
    }
    return bg;
}

TEST(ForEachBackgroundMesh, SortsTrianglesIntoOctantMeshes) {
    // Upper band near +Z (x = W-1), lower band near -X (x = W/4-1).
    BtgBackground bg = WithVertices(
        {{2550, 900}, {2555, 950}, {2559, 920}, {630, 1300}, {640, 1350}, {635, 1320}});
    bg.polygons = {{0, 0, 1, 2}, {0, 3, 4, 5}, {0, 2, 1, 0}, {0, 3, 3, 3}};
    const std::vector<BackgroundMesh> meshes = CollectMeshes(bg, ConversionOptions{});
    ASSERT_EQ(meshes.size(), 8u);

    const std::vector<MeshVertex> converted = ConvertMeshVertices(bg, ConversionOptions{});
    const auto expectTriangles = [&](const BackgroundMesh& mesh,
                                     std::vector<std::uint32_t> corners) {
        ASSERT_EQ(mesh.vertices.size(), corners.size());
        for (std::size_t i = 0; i < corners.size(); ++i) {
            EXPECT_EQ(mesh.indices[i], i);
            EXPECT_EQ(mesh.vertices[i].x, converted[corners[i]].x);
            EXPECT_EQ(mesh.vertices[i].red, converted[corners[i]].red);
        }
    };
    // x = W-1 faces +Z; just left of it (smaller x) turns towards +X.
    expectTriangles(meshes[0], {0, 1, 2, 2, 1, 0});
    // The degenerate triangle still brings three vertices.
    expectTriangles(meshes[5], {3, 4, 5, 3, 3, 3});
    for (int o : {1, 2, 3, 4, 6, 7}) EXPECT_TRUE(meshes[o].vertices.empty()) << o;
}

TEST(ForEachBackgroundMesh, SkipsMissingVerticesAndUsesAll32Bits) {
    std::vector<std::pair<double, double>> positions(65540, {2550, 900});
    BtgBackground bg = WithVertices(positions);
    bg.vertices[65537].red = 255;  // only reachable through the high bits
    bg.vertices[1].red = 0;
    bg.polygons = {{0, 65537, 65537, 65537}, {0, 0, 1, 65540}, {0, 0, 0, 0xFFFFFFFF}};
    const std::vector<BackgroundMesh> meshes = CollectMeshes(bg, Options(1, true, false));
    ASSERT_EQ(meshes.size(), 8u);
    ASSERT_EQ(meshes[0].vertices.size(), 3u);
    EXPECT_EQ(meshes[0].vertices[0].red, 255) << "index 65537 is not vertex 1";
}

TEST(ForEachBackgroundMesh, AFullOctantContinuesInTheNextMesh) {
    BtgBackground bg = WithVertices({{2550, 900}, {2555, 950}, {2559, 920}, {630, 1300}});
    const std::size_t perMesh = kMaxMeshVertices / 3;  // 21845 triangles
    for (std::size_t t = 0; t < perMesh + 2; ++t) bg.polygons.push_back({0, 0, 1, 2});
    bg.polygons.push_back({0, 3, 3, 3});  // one triangle in octant 5
    const std::vector<BackgroundMesh> meshes = CollectMeshes(bg, ConversionOptions{});
    ASSERT_EQ(meshes.size(), 9u);
    EXPECT_EQ(meshes[0].vertices.size(), kMaxMeshVertices);
    EXPECT_EQ(meshes[0].indices.back(), 65534);
    EXPECT_EQ(meshes[1].vertices.size(), 6u) << "the overflow follows its octant";
    EXPECT_EQ(meshes[1].indices, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(meshes[6].vertices.size(), 3u) << "octant 5 comes after octant 0's overflow";
    EXPECT_TRUE(meshes[2].vertices.empty());
}

TEST(ForEachBackgroundMesh, NoPolygonsGiveEightEmptyMeshes) {
    BtgBackground bg = WithVertices({{0, 0}});
    const std::vector<BackgroundMesh> meshes = CollectMeshes(bg, ConversionOptions{});
    ASSERT_EQ(meshes.size(), 8u);
    for (const BackgroundMesh& m : meshes) EXPECT_TRUE(m.vertices.empty() && m.indices.empty());
}

}  // namespace
}  // namespace starloom
