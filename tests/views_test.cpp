// Views and cube maps: where a direction lands, that the faces follow
// OpenGL's cube-map table, cover the sky once and meet at their edges, and
// that a mark on the sky shows at the same direction in every kind of picture.
#include "render/views.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace starloom {
namespace {

constexpr double kPi = 3.14159265358979323846;

Direction Unit(Direction d) {
    const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {d.x / n, d.y / n, d.z / n};
}

// OpenGL's cube-map selection as its documentation tables it: the major axis
// picks the face, then s = (sc / |ma| + 1) / 2 and t = (tc / |ma| + 1) / 2,
// with t running down the rows of the face's image.
CubePoint OpenGlCubePoint(Direction d, int size) {
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    CubeFace face;
    double sc, tc, ma;
    if (ax >= ay && ax >= az) {
        face = d.x >= 0 ? CubeFace::PositiveX : CubeFace::NegativeX;
        sc = d.x >= 0 ? -d.z : d.z, tc = -d.y, ma = ax;
    } else if (ay >= az) {
        face = d.y >= 0 ? CubeFace::PositiveY : CubeFace::NegativeY;
        sc = d.x, tc = d.y >= 0 ? d.z : -d.z, ma = ay;
    } else {
        face = d.z >= 0 ? CubeFace::PositiveZ : CubeFace::NegativeZ;
        sc = d.z >= 0 ? d.x : -d.x, tc = -d.y, ma = az;
    }
    return {face, (sc / ma + 1.0) / 2.0 * size, (tc / ma + 1.0) / 2.0 * size};
}

TEST(ViewGeometry, DirectionsLandWhereTheAxesSay) {
    struct Case {
        double yaw, pitch, fov;
        Direction d;
        double u, v;  // in a 1600 x 900 picture
    };
    const Case cases[] = {
        {0, 0, 90, {0, 0, -1}, 800, 450},     // 0,0 looks along -z
        {0, 0, 90, {1, 0, -1}, 1600, 450},    // +x on the right edge
        {0, 0, 90, {0, 0.5, -1}, 800, 50},    // up is +y
        {90, 0, 90, {1, 0, 0}, 800, 450},     // yaw turns right, towards +x
        {90, 0, 90, {1, 0, 0.5}, 1200, 450},  // then +z is on the right
        {180, 0, 90, {0, 0, 1}, 800, 450},
        {-90, 0, 90, {-1, 0, 0}, 800, 450},
        {0, 90, 90, {0, 1, 0}, 800, 450},     // pitch 90 looks straight up
        {0, 90, 90, {0, 1, -0.5}, 800, 850},  // with -z at the bottom
        {0, 0, 60, {std::tan(kPi / 6), 0, -1}, 1600, 450},
        {45,
         30,
         90,
         {std::sin(kPi / 4) * std::cos(kPi / 6), std::sin(kPi / 6),
          -std::cos(kPi / 4) * std::cos(kPi / 6)},
         800,
         450},
    };
    for (const Case& c : cases) {
        const ViewFrame frame = LookingAt(c.yaw, c.pitch, c.fov, 1600);
        ASSERT_EQ(frame.height, 900);
        const ViewPoint at = DirectionToView(frame, c.d);
        EXPECT_TRUE(at.inFront);
        EXPECT_NEAR(at.u, c.u, 1e-6) << c.yaw << "," << c.pitch;
        EXPECT_NEAR(at.v, c.v, 1e-6) << c.yaw << "," << c.pitch;
        // the way back gives the same direction
        const Direction back = Unit(ViewDirection(frame, at.u, at.v));
        const Direction want = Unit(c.d);
        EXPECT_NEAR(back.x, want.x, 1e-9);
        EXPECT_NEAR(back.y, want.y, 1e-9);
        EXPECT_NEAR(back.z, want.z, 1e-9);
    }
    // behind the viewer, or in the picture's plane, nothing lands
    const ViewFrame frame = LookingAt(0, 0, 90, 1600);
    EXPECT_FALSE(DirectionToView(frame, {0, 0, 1}).inFront);
    EXPECT_FALSE(DirectionToView(frame, {1, 0, 0}).inFront);
}

TEST(CubeMapGeometry, FacesFollowOpenGlAndCoverEveryDirectionOnce) {
    constexpr int kSize = 24;
    // every pixel's centre belongs to its own face and pixel, and to no other
    for (const CubeFace face : kCubeFaces) {
        const ViewFrame frame = CubeFaceFrame(face, kSize);
        for (int j = 0; j < kSize; ++j) {
            for (int i = 0; i < kSize; ++i) {
                const Direction d = ViewDirection(frame, i + 0.5, j + 0.5);
                const CubePoint gl = OpenGlCubePoint(d, kSize);
                ASSERT_EQ(gl.face, face) << CubeFaceSuffix(face) << " " << i << "," << j;
                ASSERT_NEAR(gl.u, i + 0.5, 1e-9);
                ASSERT_NEAR(gl.v, j + 0.5, 1e-9);
            }
        }
    }
    // and any direction falls on one face, where OpenGL looks it up
    std::mt19937 random(12);
    std::normal_distribution<double> normal;
    for (int n = 0; n < 20000; ++n) {
        const Direction d = {normal(random), normal(random), normal(random)};
        const CubePoint ours = DirectionToCube(d, kSize);
        const CubePoint gl = OpenGlCubePoint(d, kSize);
        ASSERT_EQ(ours.face, gl.face);
        ASSERT_NEAR(ours.u, gl.u, 1e-9);
        ASSERT_NEAR(ours.v, gl.v, 1e-9);
        ASSERT_GE(ours.u, 0.0);
        ASSERT_LE(ours.u, kSize);
        ASSERT_GE(ours.v, 0.0);
        ASSERT_LE(ours.v, kSize);
    }
}

MeshVertex Corner(double x, double y, double z, std::uint8_t red, std::uint8_t green,
                  std::uint8_t blue) {
    MeshVertex v;
    v.x = static_cast<float>(x);
    v.y = static_cast<float>(y);
    v.z = static_cast<float>(z);
    v.red = red;
    v.green = green;
    v.blue = blue;
    return v;
}

// The sky in eight flat-coloured triangles, one over each octant, which
// together cover every direction.
HodBackground Octants() {
    HodBackground hod;
    BackgroundMesh mesh;
    for (int octant = 0; octant < 8; ++octant) {
        const double sx = octant & 1 ? -100 : 100;
        const double sy = octant & 2 ? -100 : 100;
        const double sz = octant & 4 ? -100 : 100;
        const auto r = static_cast<std::uint8_t>(20 + 15 * octant);
        const auto g = static_cast<std::uint8_t>(120 - 10 * octant);
        const std::uint8_t b = octant & 1 ? 100 : 30;
        const auto first = static_cast<std::uint16_t>(mesh.vertices.size());
        mesh.vertices.push_back(Corner(sx, 0, 0, r, g, b));
        mesh.vertices.push_back(Corner(0, sy, 0, r, g, b));
        mesh.vertices.push_back(Corner(0, 0, sz, r, g, b));
        for (int k = 0; k < 3; ++k) mesh.indices.push_back(static_cast<std::uint16_t>(first + k));
    }
    hod.meshes.push_back(mesh);
    return hod;
}

int OctantOfDirection(Direction d) {
    return (d.x < 0 ? 1 : 0) | (d.y < 0 ? 2 : 0) | (d.z < 0 ? 4 : 0);
}

TEST(CubeMapPictures, EveryPixelIsCoveredAndNeighbouringFacesAgreeAtTheirEdges) {
    constexpr int kSize = 32;
    const HodBackground hod = Octants();
    RenderOptions options;
    std::array<Picture, 6> faces;
    for (const CubeFace face : kCubeFaces)
        faces[static_cast<std::size_t>(face)] =
            RenderHodView(hod, options, CubeFaceFrame(face, kSize));
    for (const Picture& face : faces) {
        ASSERT_EQ(face.width, kSize);
        for (std::size_t i = 1; i < face.rgb.size(); i += 3) ASSERT_GT(face.rgb[i], 0.0f);
    }
    // one step outwards from each edge pixel lands on the neighbouring face's
    // edge pixel, which shows the same octant's colour
    int compared = 0;
    for (const CubeFace face : kCubeFaces) {
        const ViewFrame frame = CubeFaceFrame(face, kSize);
        for (int k = 0; k < kSize; ++k) {
            const double outside[4][2] = {
                {-0.5, k + 0.5}, {kSize + 0.5, k + 0.5}, {k + 0.5, -0.5}, {k + 0.5, kSize + 0.5}};
            const int inside[4][2] = {{0, k}, {kSize - 1, k}, {k, 0}, {k, kSize - 1}};
            for (int e = 0; e < 4; ++e) {
                const Direction here = ViewDirection(frame, inside[e][0] + 0.5, inside[e][1] + 0.5);
                const Direction there = ViewDirection(frame, outside[e][0], outside[e][1]);
                const CubePoint next = OpenGlCubePoint(there, kSize);
                ASSERT_NE(next.face, face);
                const int column = static_cast<int>(next.u), row = static_cast<int>(next.v);
                ASSERT_TRUE(column == 0 || column == kSize - 1 || row == 0 || row == kSize - 1);
                if (OctantOfDirection(here) != OctantOfDirection(there)) continue;
                const float* a =
                    faces[static_cast<std::size_t>(face)].At(inside[e][0], inside[e][1]);
                const float* b = faces[static_cast<std::size_t>(next.face)].At(column, row);
                ASSERT_NEAR(a[0], b[0], 1e-6) << CubeFaceSuffix(face) << " edge " << e << " " << k;
                ASSERT_NEAR(a[1], b[1], 1e-6);
                ASSERT_NEAR(a[2], b[2], 1e-6);
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 6 * 4 * (kSize - 2));

    const Picture cross = CubeCross(faces);
    EXPECT_EQ(cross.width, 4 * kSize);
    EXPECT_EQ(cross.height, 3 * kSize);
    const auto same = [&](int x, int y, CubeFace face, int i, int j) {
        const float* c = cross.At(x, y);
        const float* f = faces[static_cast<std::size_t>(face)].At(i, j);
        return c[0] == f[0] && c[1] == f[1] && c[2] == f[2];
    };
    EXPECT_TRUE(same(kSize + 3, 5, CubeFace::PositiveY, 3, 5));
    EXPECT_TRUE(same(4, kSize + 6, CubeFace::NegativeX, 4, 6));
    EXPECT_TRUE(same(kSize + 1, kSize + 2, CubeFace::PositiveZ, 1, 2));
    EXPECT_TRUE(same(2 * kSize + 7, kSize, CubeFace::PositiveX, 7, 0));
    EXPECT_TRUE(same(4 * kSize - 1, 2 * kSize - 1, CubeFace::NegativeZ, kSize - 1, kSize - 1));
    EXPECT_TRUE(same(kSize, 3 * kSize - 1, CubeFace::NegativeY, 0, kSize - 1));
    EXPECT_EQ(cross.At(0, 0)[1], 0.0f);
}

// A small bright triangle around d over a black sky.
HodBackground MarkAt(Direction d) {
    const Direction c = Unit(d);
    // two directions across c
    const Direction helper = std::fabs(c.y) < 0.9 ? Direction{0, 1, 0} : Direction{1, 0, 0};
    Direction p = {c.y * helper.z - c.z * helper.y, c.z * helper.x - c.x * helper.z,
                   c.x * helper.y - c.y * helper.x};
    p = Unit(p);
    const Direction q = {c.y * p.z - c.z * p.y, c.z * p.x - c.x * p.z, c.x * p.y - c.y * p.x};
    const double r = 0.02;  // about a degree
    HodBackground hod;
    BackgroundMesh mesh;
    for (int k = 0; k < 3; ++k) {
        const double a = 2.0 * kPi * k / 3.0;
        const Direction v = {c.x + r * (std::cos(a) * p.x + std::sin(a) * q.x),
                             c.y + r * (std::cos(a) * p.y + std::sin(a) * q.y),
                             c.z + r * (std::cos(a) * p.z + std::sin(a) * q.z)};
        mesh.vertices.push_back(Corner(100 * v.x, 100 * v.y, 100 * v.z, 127, 127, 127));
        mesh.indices.push_back(static_cast<std::uint16_t>(k));
    }
    hod.meshes.push_back(mesh);
    return hod;
}

// The centre of the lit pixels.
bool LitCentre(const Picture& picture, double& u, double& v) {
    double su = 0, sv = 0, n = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.At(x, y)[0] > 0.5f) su += x + 0.5, sv += y + 0.5, n += 1;
        }
    }
    if (n == 0) return false;
    u = su / n;
    v = sv / n;
    return true;
}

TEST(ViewPictures, AMarkOnTheSkyShowsAtItsDirectionInPanoramaViewAndCubeFace) {
    const Direction marks[] = {{0.3, 0.2, -1},  {1, -0.4, 0.3},   {-0.2, 1, 0.1},
                               {0.1, -1, -0.6}, {-0.7, 0.1, 0.8}, {-1, 0.5, -0.2}};
    RenderOptions options;
    options.width = 1024;
    options.drawStars = false;
    for (const Direction d : marks) {
        const HodBackground hod = MarkAt(d);
        double u = 0, v = 0;
        const Picture panorama = RenderHod(hod, options);
        ASSERT_TRUE(LitCentre(panorama, u, v));
        const PanoramaPoint predicted = DirectionToPanorama(d.x, d.y, d.z, 1024, 512);
        EXPECT_NEAR(u, predicted.u, 1.0);
        EXPECT_NEAR(v, predicted.v, 1.0);

        // a view turned towards the mark, and one turned a little away
        const double yaw = std::atan2(d.x, -d.z) * 180.0 / kPi;
        const double pitch = std::atan2(d.y, std::hypot(d.x, d.z)) * 180.0 / kPi;
        for (const double turn : {0.0, 12.0}) {
            const ViewFrame frame = LookingAt(yaw + turn, pitch - turn / 2, 60, 640);
            const ViewPoint at = DirectionToView(frame, d);
            const Picture view = RenderHodView(hod, options, frame);
            ASSERT_TRUE(LitCentre(view, u, v));
            EXPECT_NEAR(u, at.u, 1.0);
            EXPECT_NEAR(v, at.v, 1.0);
            if (turn == 0.0) {
                EXPECT_NEAR(u, 320.0, 1.0);
                EXPECT_NEAR(v, 180.0, 1.0);
            }
        }

        const CubePoint gl = OpenGlCubePoint(d, 256);
        const Picture face = RenderHodView(hod, options, CubeFaceFrame(gl.face, 256));
        ASSERT_TRUE(LitCentre(face, u, v)) << CubeFaceSuffix(gl.face);
        EXPECT_NEAR(u, gl.u, 1.0);
        EXPECT_NEAR(v, gl.v, 1.0);
    }
}

TEST(ViewPictures, BtgViewShowsTheBackgroundColourAndTrianglesBehindAreLeftOut) {
    BtgBackground background;
    background.header.backgroundRed = 255;
    RenderOptions options;
    options.fillBackground = true;
    const Picture filled =
        RenderBtgView(testing::ViewedBtg(background), options, LookingAt(0, 0, 90, 64));
    EXPECT_NEAR(filled.At(10, 10)[0], 1.0f, 1e-6);
    options.fillBackground = false;
    const Picture black =
        RenderBtgView(testing::ViewedBtg(background), options, LookingAt(0, 0, 90, 64));
    EXPECT_EQ(black.At(10, 10)[0], 0.0f);

    // a triangle straight behind the viewer, and a huge one that passes
    // behind it and reaches into the view from the side
    const MeshVertex behind[3] = {Corner(-5, -5, 100, 127, 0, 0), Corner(5, -5, 100, 127, 0, 0),
                                  Corner(0, 5, 100, 127, 0, 0)};
    HodBackground hod;
    hod.meshes.push_back({{behind[0], behind[1], behind[2]}, {0, 1, 2}});
    options.drawStars = false;
    const ViewFrame frame = LookingAt(0, 0, 90, 64);
    Picture view = RenderHodView(hod, options, frame);
    for (float value : view.rgb) EXPECT_EQ(value, 0.0f);
    hod.meshes[0].vertices = {Corner(-100, 0, 10, 127, 0, 0), Corner(0, -100, 10, 127, 0, 0),
                              Corner(10, 10, -100, 127, 0, 0)};
    view = RenderHodView(hod, options, frame);
    // its corner ahead lies a little right of and above the middle; from
    // there it fills the lower left, and nothing above or right of the corner
    EXPECT_GT(view.At(20, 25)[0], 0.5f);
    EXPECT_GT(view.At(1, 34)[0], 0.5f);
    EXPECT_EQ(view.At(0, 0)[0], 0.0f);
    EXPECT_EQ(view.At(50, 30)[0], 0.0f);
}

}  // namespace
}  // namespace starloom
