#include "convert/mesh_conversion.h"
#include "convert/sphere_projection.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace starloom {
namespace {

using testing::ViewedBtg;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr float kInfiniteBrightness = std::numeric_limits<float>::infinity();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Truncation toward zero to 64 bits, then the low byte; NaN and values
// outside the 64-bit range give 0.
TEST(ColourByte, TruncatesAndKeepsTheLowEightBits) {
    const struct {
        double value;
        int expected;
    } cases[] = {
        {0.0, 0},
        {255.9, 255},
        {256.0, 0},
        {400.0, 144},
        {510.0, 254},
        {-0.9, 0},
        {-0.99, 0},
        {-5.5, 251},
        {-2147483648.0, 0},
        {-2147483649.0, 255},
        {4294967296.0 + 7.0, 7},
        {4294967551.0, 255},
        {4503599627370501.0, 5},  // 2^52 + 5, exact in a double
        {1e18, 0},
        {1e19, 0},
        {-1e19, 0},
        {9223372036854774784.0, 0},   // the largest double below 2^63
        {-9223372036854775808.0, 0},  // -2^63 is still in range
        {9223372036854775808.0, 0},   // 2^63 is not
        {1e39, 0},
        {kInfinity, 0},
        {-kInfinity, 0},
        {kNaN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ColourByte(c.value), c.expected) << c.value;
}

struct Bytes4 {
    int red, green, blue, alpha;
    bool operator==(const Bytes4&) const = default;
};

void PrintTo(const Bytes4& b, std::ostream* out) {
    *out << "(" << b.red << ", " << b.green << ", " << b.blue << ", " << b.alpha << ")";
}

// One vertex over the background colour, each case's bytes worked out from
// the colour rule in double precision: every value rounded to float,
// clamped to 0..255 when asked (NaN clamps to 255), truncated and cut to
// its low byte; NaN and infinities give 0 unclamped. A lone vertex is its
// own half-tone range, so half-toning takes it to 0.
TEST(ConvertMeshVertices, ColourOverTheBackground) {
    struct Rgb {
        std::int32_t red = 0, green = 0, blue = 0;
    };
    struct Case {
        const char* what;
        BtgVertex vertex;
        ConversionOptions options;
        Bytes4 expected;
        Rgb background;
    };
    const ConversionOptions clamped{.halfToneOutput = 0};
    const ConversionOptions wrapped{.clampColours = 0, .halfToneOutput = 0};
    const ConversionOptions infinite{.brightnessMultiplier = kInfiniteBrightness};
    const ConversionOptions infiniteClamped{.brightnessMultiplier = kInfiniteBrightness,
                                            .halfToneOutput = 0};
    const ConversionOptions infiniteWrapped{
        .brightnessMultiplier = kInfiniteBrightness, .clampColours = 0, .halfToneOutput = 0};
    const ConversionOptions infiniteHalfToned{.brightnessMultiplier = kInfiniteBrightness,
                                              .clampColours = 0};
    const BtgVertex white{.red = 255, .green = 255, .blue = 255, .alpha = 255, .intensity = 255};
    const BtgVertex red200{.red = 200, .alpha = 255, .intensity = 255};
    const Case cases[] = {
        {"white, clamped", white, clamped, {255, 255, 255, 255}},
        {"white, unclamped", white, wrapped, {255, 255, 255, 255}},
        {"transparent shows the background",
         {.red = 255, .green = 255, .blue = 255, .alpha = 0, .intensity = 255},
         clamped,
         {10, 20, 30, 0},
         {10, 20, 30}},
        {"no intensity shows the background",
         {.red = 255, .green = 255, .blue = 255, .alpha = 255, .intensity = 0},
         clamped,
         {10, 20, 30, 0},
         {10, 20, 30}},
        {"half over the background",
         {.red = 200, .alpha = 255, .intensity = 128},
         clamped,
         {150, 0, 0, 128},
         {100}},
        {"doubled, clamped",
         red200,
         {.brightnessMultiplier = 2, .halfToneOutput = 0},
         {255, 0, 0, 255}},
        {"doubled, wraps",
         red200,
         {.brightnessMultiplier = 2, .clampColours = 0, .halfToneOutput = 0},
         {144, 0, 0, 254}},
        {"negative, clamped",
         {.red = -50, .alpha = 255, .intensity = 255},
         clamped,
         {0, 0, 0, 255}},
        {"negative, wraps",
         {.red = -50, .alpha = 255, .intensity = 255},
         wrapped,
         {206, 0, 0, 255}},
        {"int32 extremes, clamped",
         {.red = kIntMax, .green = kIntMin, .alpha = 255, .intensity = 255},
         clamped,
         {255, 0, 0, 255}},
        {"int32 extremes, wrapped",
         {.red = kIntMax, .green = kIntMin, .alpha = 255, .intensity = 255},
         wrapped,
         {0, 0, 0, 255}},
        {"a million wraps to 64, minus a million to 192",
         {.red = 1000000, .green = -1000000, .alpha = 255, .intensity = 255},
         wrapped,
         {64, 192, 0, 255}},
        {"alpha 1000 wraps", {.alpha = 1000, .intensity = 255}, wrapped, {0, 0, 0, 232}},
        {"alpha -1000 wraps", {.alpha = -1000, .intensity = 255}, wrapped, {0, 0, 0, 24}},
        {"alpha and intensity int32 max",
         {.alpha = kIntMax, .intensity = kIntMax},
         wrapped,
         {0, 0, 0, 0}},
        {"background red int32 min, transparent", {}, wrapped, {0, 0, 0, 0}, {kIntMin}},
        {"background red int32 min, clamped", {}, clamped, {0, 0, 0, 0}, {kIntMin}},
        // An infinite multiplier: a channel above zero is infinite, a zero
        // channel (0 x infinity) NaN.
        {"infinite brightness, clamped", red200, infiniteClamped, {255, 255, 255, 255}},
        {"infinite brightness on black, clamped",
         {.alpha = 255, .intensity = 255},
         infiniteClamped,
         {255, 255, 255, 255}},
        {"infinite brightness on a transparent vertex, clamped",
         {.red = 100},
         infiniteClamped,
         {255, 255, 255, 255}},
        {"infinite brightness, not clamped", red200, infiniteWrapped, {0, 0, 0, 0}},
        {"infinite brightness on black, not clamped",
         {.alpha = 255, .intensity = 255},
         infiniteWrapped,
         {0, 0, 0, 0}},
        {"infinite brightness, clamped and half-toned", red200, infinite, {0, 0, 0, 0}},
        {"infinite brightness, half-toned only", red200, infiniteHalfToned, {0, 0, 0, 0}},
        {"infinite brightness on a transparent vertex, half-toned only",
         {.red = 100},
         infiniteHalfToned,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        BtgBackground bg;
        bg.header.backgroundRed = c.background.red;
        bg.header.backgroundGreen = c.background.green;
        bg.header.backgroundBlue = c.background.blue;
        bg.vertices = {c.vertex};
        const std::vector<MeshVertex> out = ConvertMeshVertices(ViewedBtg(bg), c.options);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ((Bytes4{out[0].red, out[0].green, out[0].blue, out[0].alpha}), c.expected)
            << c.what;
        EXPECT_EQ(out[0].w, 1.0f);
        const SpherePoint p = CanvasToSphere(CanvasOf(bg.header), c.vertex.x, c.vertex.y, 0.0f);
        EXPECT_TRUE(out[0].x == p.x && out[0].y == p.y && out[0].z == p.z) << c.what;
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
        for (int red : c.reds) bg.vertices.push_back({.red = red, .alpha = 255, .intensity = 255});
        const std::vector<MeshVertex> out = ConvertMeshVertices(ViewedBtg(bg), ConversionOptions{});
        ASSERT_EQ(out.size(), c.reds.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].red, c.expected[i]) << "vertex " << i << " of case " << c.reds[0];
            EXPECT_EQ(out[i].green, 0);
            EXPECT_EQ(out[i].blue, 0);
            EXPECT_EQ(out[i].alpha, 0) << "equal alpha sits at the minimum";
        }
    }
    EXPECT_TRUE(ConvertMeshVertices(ViewedBtg(BtgBackground{}), ConversionOptions{}).empty());
}

TEST(OctantOf, FollowsTheCentroidSigns) {
    const struct {
        double x, y, z;
        int expected;
    } cases[] = {
        {1, 1, 1, 0},   {-1, 1, 1, 1},   {-1, 1, -1, 2},        {1, 1, -1, 3},   {1, -1, 1, 4},
        {-1, -1, 1, 5}, {-1, -1, -1, 6}, {1, -1, -1, 7},        {0, 1, -1, 0},   {-1, 1, 0, 0},
        {0, -1, -1, 4}, {-1, 0, -1, 2},  {kNaN, kNaN, kNaN, 6}, {kNaN, 1, 1, 1}, {1, kNaN, 1, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OctantOf(c.x, c.y, c.z), c.expected) << c.x << "," << c.y << "," << c.z;
    }
}

// The meshes of the streaming builder, each copied as it is handed over.
std::vector<BackgroundMesh> CollectMeshes(const BtgBackground& bg,
                                          const ConversionOptions& options) {
    std::vector<BackgroundMesh> meshes;
    ForEachBackgroundMesh(ViewedBtg(bg), options,
                          [&](const BackgroundMesh& mesh) { meshes.push_back(mesh); });
    return meshes;
}

// A canvas position on the default 2560 x 2048 canvas inside each octant:
// column W - 1 faces +Z and the azimuth turns a quarter every W / 4
// columns leftwards (+X at 3W/4 - 1, -Z at W/2 - 1, -X at W/4 - 1), so the
// columns halfway between lie in the quadrants; rows above the middle are
// above the horizon.
BtgVertex InOctant(int octant, std::int32_t red) {
    const double columns[4] = {2239, 319, 959, 1599};  // +X+Z, -X+Z, -X-Z, +X-Z
    return {.x = columns[octant % 4],
            .y = octant < 4 ? 512.0 : 1536.0,
            .red = red,
            .alpha = 255,
            .intensity = 255};
}

bool SameVertex(const MeshVertex& a, const MeshVertex& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Expects mesh to hold the given corners of the converted vertices, in
// order, indexed 0, 1, 2, ...
void ExpectCorners(const BackgroundMesh& mesh, const std::vector<MeshVertex>& converted,
                   const std::vector<std::uint32_t>& corners) {
    ASSERT_EQ(mesh.vertices.size(), corners.size());
    ASSERT_EQ(mesh.indices.size(), corners.size());
    for (std::size_t i = 0; i < corners.size(); ++i) {
        EXPECT_EQ(mesh.indices[i], i);
        EXPECT_TRUE(SameVertex(mesh.vertices[i], converted[corners[i]]))
            << "corner " << i << " is not vertex " << corners[i];
    }
}

TEST(ForEachBackgroundMesh, OneMeshPerOctantInOrderWithItsTrianglesInFileOrder) {
    // Triangle t uses vertices 3t, 3t + 1, 3t + 2, all in the octant of its
    // row; the octants come in no order, octant 2 twice, octant 6 never.
    const int octantOf[] = {5, 2, 7, 0, 3, 1, 4, 2};
    BtgBackground bg;
    for (const int octant : octantOf) {
        for (int corner = 0; corner < 3; ++corner) {
            bg.vertices.push_back(
                InOctant(octant, static_cast<std::int32_t>(10 + bg.vertices.size())));
        }
        const auto first = static_cast<std::uint32_t>(bg.vertices.size() - 3);
        bg.polygons.push_back({0, first, first + 1, first + 2});
    }
    bg.polygons[3] = {0, 11, 10, 9};  // corners keep the polygon's order
    const std::vector<MeshVertex> converted =
        ConvertMeshVertices(ViewedBtg(bg), ConversionOptions{});
    const std::vector<BackgroundMesh> meshes = CollectMeshes(bg, ConversionOptions{});
    ASSERT_EQ(meshes.size(), kOctantCount);
    ExpectCorners(meshes[0], converted, {11, 10, 9});
    ExpectCorners(meshes[1], converted, {15, 16, 17});
    ExpectCorners(meshes[2], converted, {3, 4, 5, 21, 22, 23});
    ExpectCorners(meshes[3], converted, {12, 13, 14});
    ExpectCorners(meshes[4], converted, {18, 19, 20});
    ExpectCorners(meshes[5], converted, {0, 1, 2});
    ExpectCorners(meshes[6], converted, {});
    ExpectCorners(meshes[7], converted, {6, 7, 8});
    // and each triangle's centroid lies in the octant of its mesh
    for (std::size_t o = 0; o < kOctantCount; ++o) {
        const std::vector<MeshVertex>& v = meshes[o].vertices;
        for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
            EXPECT_EQ(TriangleOctant(v[i], v[i + 1], v[i + 2]), static_cast<int>(o));
        }
    }
}

// The builder hands over one mesh at a time in storage it reuses: every
// call sees the same object, so a visitor must copy what it keeps.
TEST(ForEachBackgroundMesh, HandsEveryMeshOverInTheSameStorage) {
    BtgBackground bg;
    for (int octant = 0; octant < 8; ++octant) {
        bg.vertices.push_back(InOctant(octant, 10 * octant));
        const auto v = static_cast<std::uint32_t>(octant);
        bg.polygons.push_back({0, v, v, v});
    }
    const BackgroundMesh* storage = nullptr;
    std::vector<std::size_t> sizes;
    ForEachBackgroundMesh(ViewedBtg(bg), ConversionOptions{}, [&](const BackgroundMesh& mesh) {
        if (storage == nullptr) storage = &mesh;
        EXPECT_EQ(&mesh, storage) << "mesh " << sizes.size() << " in storage of its own";
        sizes.push_back(mesh.vertices.size());
    });
    EXPECT_EQ(sizes, std::vector<std::size_t>(kOctantCount, 3));
}

// An octant holds 21845 triangles (65535 vertices) a mesh; the rest follow
// in further meshes right after it, before the next octant's.
TEST(ForEachBackgroundMesh, AFullOctantContinuesInTheFollowingMeshes) {
    constexpr std::size_t kPerMesh = kMaxMeshVertices / 3;
    static_assert(kPerMesh == 21845);
    struct Case {
        std::size_t triangles;  // in octant 0
        std::vector<std::size_t> octant0Meshes;
    };
    const Case cases[] = {
        {kPerMesh - 1, {65532}},
        {kPerMesh, {65535}},  // exactly full: no empty mesh after it
        {kPerMesh + 1, {65535, 3}},
        {2 * kPerMesh + 1, {65535, 65535, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.triangles);
        // vertex 0 in octant 0, vertex 1 in octant 5, vertex 2 marks the
        // last triangle of octant 0
        BtgBackground bg;
        bg.vertices = {InOctant(0, 10), InOctant(5, 20), InOctant(0, 30)};
        bg.polygons.push_back({0, 1, 1, 1});
        for (std::size_t t = 0; t + 1 < c.triangles; ++t) bg.polygons.push_back({0, 0, 0, 0});
        bg.polygons.push_back({0, 2, 2, 2});
        bg.polygons.push_back({0, 1, 1, 1});
        const std::vector<MeshVertex> converted =
            ConvertMeshVertices(ViewedBtg(bg), ConversionOptions{});
        const std::vector<BackgroundMesh> meshes = CollectMeshes(bg, ConversionOptions{});

        const std::size_t followers = c.octant0Meshes.size() - 1;
        ASSERT_EQ(meshes.size(), kOctantCount + followers);
        for (std::size_t m = 0; m < c.octant0Meshes.size(); ++m) {
            const BackgroundMesh& mesh = meshes[m];
            ASSERT_EQ(mesh.vertices.size(), c.octant0Meshes[m]) << "mesh " << m;
            ASSERT_EQ(mesh.indices.size(), c.octant0Meshes[m]);
            for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
                ASSERT_EQ(mesh.indices[i], i) << "mesh " << m << " restarts at index 0";
            }
        }
        EXPECT_TRUE(SameVertex(meshes[followers].vertices.back(), converted[2]))
            << "the last triangle of octant 0 ends its last mesh";
        for (std::size_t o = 1; o < kOctantCount; ++o) {
            EXPECT_EQ(meshes[followers + o].vertices.size(), o == 5 ? 6u : 0u) << "octant " << o;
        }
    }
}

TEST(ForEachBackgroundMesh, SkipsPolygonsNamingMissingVertices) {
    // 65540 vertices: index 65537 reaches vertex 65537 through its high
    // bits, not vertex 1; 65540 is the first index past the end.
    BtgBackground bg;
    bg.vertices.assign(65540, InOctant(0, 100));
    bg.vertices[1].red = 0;
    bg.vertices[65537].red = 255;
    bg.polygons = {{0, 0, 1, 65540}, {0, 65537, 65537, 65537},
                   {0, 65540, 0, 0}, {0, 0, 0xFFFFFFFF, 0},
                   {0, 1, 1, 1},     {0, 0, 1, 0x10000 + 65540}};
    const ConversionOptions options{.halfToneOutput = 0};
    const std::vector<MeshVertex> converted = ConvertMeshVertices(ViewedBtg(bg), options);
    const std::vector<BackgroundMesh> meshes = CollectMeshes(bg, options);
    ASSERT_EQ(meshes.size(), kOctantCount);
    ExpectCorners(meshes[0], converted, {65537, 65537, 65537, 1, 1, 1});
    EXPECT_EQ(meshes[0].vertices[0].red, 255) << "index 65537 is not vertex 1";

    // nothing but such polygons: eight empty meshes
    bg.polygons = {{0, 0, 1, 65540}, {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    for (const BackgroundMesh& m : CollectMeshes(bg, options)) EXPECT_TRUE(m.vertices.empty());
}

TEST(ForEachBackgroundMesh, NoPolygonsGiveEightEmptyMeshes) {
    BtgBackground bg;
    bg.vertices.resize(1);
    const std::vector<BackgroundMesh> meshes = CollectMeshes(bg, ConversionOptions{});
    ASSERT_EQ(meshes.size(), 8u);
    for (const BackgroundMesh& m : meshes) EXPECT_TRUE(m.vertices.empty() && m.indices.empty());
}

}  // namespace
}  // namespace starloom
