// The panorama rasteriser: where canvas and sphere land, how colours are
// read, and triangles across the seam and over a pole.
#include "render/panorama.h"

#include "convert/sphere_projection.h"
#include "render/views.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace starloom {
namespace {

TEST(PanoramaLayout, CanvasAndItsSpherePointLandOnTheSamePixel) {
    BtgBackground background;
    const double w = background.header.canvasWidth;
    const double h = background.header.canvasHeight;
    const double points[][2] = {{0, h / 2},        {w - 1, h / 2}, {w / 4 - 1, h / 3},
                                {w / 2, h * 0.9},  {123.25, 77.5}, {w - 0.5, h * 0.6},
                                {w * 0.75, h / 7}, {-200, h / 2}};
    constexpr int kWidth = 2048;
    for (const auto& p : points) {
        const SpherePoint s = CanvasToSphere(CanvasOf(background.header), p[0], p[1], 0.0f);
        const PanoramaPoint fromSphere = DirectionToPanorama(s.x, s.y, s.z, kWidth, kWidth / 2);
        const PanoramaPoint fromCanvas =
            CanvasToPanorama(background.header, p[0], p[1], kWidth, kWidth / 2);
        double du = std::fmod(fromCanvas.u - fromSphere.u, kWidth);
        if (du > kWidth / 2) du -= kWidth;
        if (du < -kWidth / 2) du += kWidth;
        EXPECT_NEAR(du, 0.0, 1e-3) << p[0] << ", " << p[1];
        EXPECT_NEAR(fromCanvas.v, fromSphere.v, 1e-3) << p[0] << ", " << p[1];
    }
    // canvas column W - 1 faces +Z, which is the picture's seam
    const PanoramaPoint front = DirectionToPanorama(0, 0, 1, kWidth, kWidth / 2);
    EXPECT_NEAR(std::fmod(front.u, kWidth), 0.0, 1e-9);
    EXPECT_NEAR(front.v, kWidth / 4, 1e-9);
    EXPECT_NEAR(DirectionToPanorama(0, 1, 0, kWidth, kWidth / 2).v, 0.0, 1e-9);
}

TEST(PanoramaColours, BytesReadSignedAsTheGameReadsThem) {
    struct Case {
        std::uint8_t byte;
        float expected;
    };
    const Case cases[] = {{0, 0.0f},    {127, 1.0f},  {64, 64.0f / 127.0f},
                          {128, -1.0f}, {129, -1.0f}, {255, -1.0f / 127.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(SignedNormalised(c.byte), c.expected) << int(c.byte);
}

MeshVertex At(double lonDegrees, double latDegrees, std::uint8_t red, std::uint8_t green) {
    // longitude 0 faces +Z, growing towards +X as the canvas x grows
    const double lon = lonDegrees * 3.14159265358979 / 180.0;
    const double lat = latDegrees * 3.14159265358979 / 180.0;
    return {.x = static_cast<float>(100.0 * std::cos(lat) * std::sin(lon)),
            .y = static_cast<float>(100.0 * std::sin(lat)),
            .z = static_cast<float>(100.0 * std::cos(lat) * std::cos(lon)),
            .green = green,
            .red = red};
}

HodBackground OneTriangle(MeshVertex a, MeshVertex b, MeshVertex c) {
    HodBackground hod;
    hod.meshes.push_back({{a, b, c}, {0, 1, 2}});
    return hod;
}

TEST(PanoramaHod, TriangleAcrossTheSeamFillsBothEdgesSmoothly) {
    // from 10 degrees west to 10 degrees east of the seam, red rising eastwards
    const HodBackground hod =
        OneTriangle(At(-10, -5, 0, 100), At(10, -5, 127, 100), At(0, 10, 64, 100));
    RenderOptions options;
    options.width = 720;  // two pixels a degree
    options.rawColours = false;
    const Picture picture = RenderHod(hod, options);
    const int row = picture.height / 2 + 4;  // 2 degrees south
    // the canvas's x runs against the longitude: the corner at -10 degrees
    // lies at the start of the picture, the one at +10 at its end
    const float west = picture.At(10, row)[0];
    const float east = picture.At(picture.width - 11, row)[0];
    EXPECT_GT(east, 0.55f);
    EXPECT_LT(west, 0.45f);
    EXPECT_GT(west, 0.05f);
    EXPECT_NEAR(picture.At(10, row)[1], 100.0f / 127.0f, 1e-4);
    // far outside it stays black
    EXPECT_EQ(picture.At(picture.width / 2, row)[1], 0.0f);
    // across the seam the colour runs on without a step: from the last column
    // to the first it changes as much as from the first to the second
    const float step = picture.At(1, row)[0] - picture.At(0, row)[0];
    EXPECT_LT(step, 0.0f);
    EXPECT_NEAR(picture.At(0, row)[0] - picture.At(picture.width - 1, row)[0], step, 0.002f);
}

TEST(PanoramaHod, TriangleAroundAPoleFillsEveryColumnNearIt) {
    const HodBackground hod =
        OneTriangle(At(0, 70, 127, 0), At(120, 70, 127, 0), At(240, 70, 127, 0));
    RenderOptions options;
    options.width = 360;
    const Picture picture = RenderHod(hod, options);
    for (int x = 0; x < picture.width; ++x) {
        EXPECT_FLOAT_EQ(picture.At(x, 0)[0], 1.0f) << x;
        EXPECT_FLOAT_EQ(picture.At(x, 8)[0], 1.0f) << x;  // latitude 81.5
        EXPECT_EQ(picture.At(x, 60)[0], 0.0f) << x;
    }
    // The triangle is flat: below a corner (longitude 0, the seam) it reaches
    // down to latitude 70, between two corners (longitude 60) only to about 79.7.
    EXPECT_FLOAT_EQ(picture.At(0, 15)[0], 1.0f);
    EXPECT_EQ(picture.At(300, 15)[0], 0.0f);
}

TEST(PanoramaBtg, UncoveredCanvasIsBlackOrTheBackgroundColour) {
    BtgBackground background;
    background.header.backgroundRed = 255;
    background.header.backgroundBlue = 51;
    for (const auto& [x, y] :
         {std::pair{100.0, 100.0}, std::pair{600.0, 100.0}, std::pair{100.0, 500.0}}) {
        background.vertices.push_back(
            {.x = x, .y = y, .green = 255, .alpha = 255, .intensity = 255});
    }
    background.polygons = {{0, 0, 1, 2}};
    RenderOptions options;
    options.width = 256;
    options.drawStars = false;
    const Picture black = RenderBtg(testing::ViewedBtg(background), options);
    options.fillBackground = true;
    const Picture filled = RenderBtg(testing::ViewedBtg(background), options);
    // inside: the vertex colour over the background at full opacity
    const float* inside = filled.At(20, 20);
    EXPECT_NEAR(inside[0], 0.0f, 1e-6);
    EXPECT_NEAR(inside[1], 1.0f, 1e-6);
    EXPECT_EQ(black.At(20, 20)[1], inside[1]);
    // outside
    EXPECT_EQ(black.At(200, 100)[0], 0.0f);
    EXPECT_NEAR(filled.At(200, 100)[0], 1.0f, 1e-6);
    EXPECT_NEAR(filled.At(200, 100)[2], 0.2f, 1e-6);
}

TEST(PanoramaRobust, NonsenseGeometryDrawsNothingAndEnds) {
    BtgBackground background;
    background.header.canvasWidth = 0;
    background.vertices.resize(3);
    background.vertices[1].x = 1e300;
    background.vertices[2].y = -1e300;
    background.polygons.push_back({0, 0, 1, 2});
    background.stars.resize(2);
    RenderOptions options;
    options.width = 64;
    options.wireframe = true;
    const Picture picture = RenderBtg(testing::ViewedBtg(background), options);
    for (float value : picture.rgb) EXPECT_EQ(value, 0.0f);

    // Far outside a proper canvas: positions that overflow any pixel index.
    background.header.canvasWidth = 2560;
    background.stars[0].x = 1e250;
    background.stars[1].y = -1e250;
    const Picture far = RenderBtg(testing::ViewedBtg(background), options);
    for (float value : far.rgb) EXPECT_EQ(value, 0.0f);

    HodBackground hod = OneTriangle({.x = std::nanf("")}, At(0, 0, 127, 127), At(1, 1, 127, 127));
    hod.meshes.push_back({{At(0, 0, 1, 1)}, {0, 0, 0, 7, 7, 7}});  // indices past the one vertex
    options.wireframe = false;  // the degenerate triangle's edges would show as a dot
    const Picture hodPicture = RenderHod(hod, options);
    for (float value : hodPicture.rgb) EXPECT_EQ(value, 0.0f);

    // a star of absurd size is drawn, but no larger than part of the sky
    hod.starGroups.push_back(
        {.kind = StarGroupKind::Plain, .stars = {{.z = 98.0f, .red = 1.0f, .size = 1e30f}}});
    const Picture starPicture = RenderHod(hod, options);
    EXPECT_GT(starPicture.At(0, starPicture.height / 2)[0], 0.0f);
    EXPECT_EQ(starPicture.At(starPicture.width / 2, starPicture.height / 2)[0], 0.0f);
}

TEST(PanoramaRobust, AWireEdgeToTheCentreIsLeftOutInPanoramaAndView) {
    // A corner at the centre has no direction: its triangle fills nothing and
    // its two edges to the centre draw nothing, in every kind of picture. The
    // edge between the other two corners is drawn as a triangle of those two
    // alone draws it.
    const MeshVertex a = At(-20, 5, 127, 127);
    const MeshVertex b = At(25, -10, 127, 127);
    const HodBackground toCentre = OneTriangle(MeshVertex{}, a, b);
    const HodBackground edgeAlone = OneTriangle(a, b, b);
    RenderOptions options;
    options.width = 256;
    options.wireframe = true;
    const Picture panorama = RenderHod(toCentre, options);
    EXPECT_EQ(panorama.rgb, RenderHod(edgeAlone, options).rgb);
    const ViewFrame frame = LookingAt(180, 0, 90, 160);  // towards +z, where the corners are
    const Picture view = RenderHodView(toCentre, options, frame);
    EXPECT_EQ(view.rgb, RenderHodView(edgeAlone, options, frame).rgb);
    for (const Picture* picture : {&panorama, &view}) {
        std::size_t lit = 0;
        for (float value : picture->rgb) lit += value > 0.0f;
        EXPECT_GT(lit, 3u * 20u) << "the edge between the proper corners is drawn";
    }
}

TEST(PanoramaRobust, AStarOfAbsurdSizeShowsAsTheLargestDot) {
    // Sizes beyond 32 show as 32 does, in the panorama and in a view, so a
    // broken size cannot make a star cost more than a large dot; the
    // converter's sizes are below it and show as they are.
    const auto litPixels = [](const Picture& picture) {
        std::size_t lit = 0;
        for (std::size_t i = 0; i < picture.rgb.size(); i += 3) lit += picture.rgb[i] > 0.0f;
        return lit;
    };
    const auto withStar = [](float size) {
        HodBackground hod;
        hod.starGroups.push_back(
            {.kind = StarGroupKind::Plain, .stars = {{.z = -1.0f, .red = 1.0f, .size = size}}});
        return hod;
    };
    RenderOptions options;
    options.width = 1024;
    const ViewFrame frame = LookingAt(0, 0, 90, 640);
    const Picture largest = RenderHod(withStar(32.0f), options);
    const Picture largestView = RenderHodView(withStar(32.0f), options, frame);
    for (const float size : {33.0f, 1e9f, -1e30f, std::numeric_limits<float>::max()}) {
        EXPECT_EQ(RenderHod(withStar(size), options).rgb, largest.rgb) << size;
        EXPECT_EQ(RenderHodView(withStar(size), options, frame).rgb, largestView.rgb) << size;
    }
    EXPECT_LT(litPixels(RenderHod(withStar(6.4f), options)), litPixels(largest));
    EXPECT_LT(litPixels(RenderHod(withStar(31.0f), options)), litPixels(largest));
    // a radius of 8 pixels at this width, reaching half as far again
    EXPECT_NEAR(static_cast<double>(litPixels(largest)), 3.14159 * 12.0 * 12.0, 40.0);
}

}  // namespace
}  // namespace starloom
