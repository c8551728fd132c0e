#include "convert/sphere_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace starloom {
namespace {

TEST(CanvasToSphere, CardinalPointsOfTheDefaultCanvas) {
    const BtgBackground bg;  // 2560 x 2048
    const double w = 2560, h = 2048;
    struct Case {
        double x, y;
        float angle;
        float ex, ey, ez;
    };
    const Case cases[] = {
        {w - 1, h / 2, 0.0f, 0, 0, 100},
        {3 * w / 4 - 1, h / 2, 0.0f, 100, 0, 0},
        {w / 2 - 1, h / 2, 0.0f, 0, 0, -100},
        {w / 4 - 1, h / 2, 0.0f, -100, 0, 0},
        {123.0, 0, 0.0f, 0, 100, 0},
        {0, h, 0.0f, 0, -100, 0},
        {w - 1, h / 2, 1.5707964f, 100, 0, 0},
        {-1, h / 2, 0.0f, 0, 0, 100},  // repeats every W pixels
    };
    for (const Case& c : cases) {
        const SpherePoint p = CanvasToSphere(bg, c.x, c.y, c.angle);
        EXPECT_NEAR(p.x, c.ex, 1e-4) << c.x << "," << c.y;
        EXPECT_NEAR(p.y, c.ey, 1e-4) << c.x << "," << c.y;
        EXPECT_NEAR(p.z, c.ez, 1e-4) << c.x << "," << c.y;
    }
}

TEST(CanvasToSphere, RoundsThePolarAngleToFloat) {
    // y/H*pi rounded to float, then its sine rounded to float: at y = H/2 the
    // height is cos(1.5707964f)*100, a small negative number, not zero.
    const BtgBackground bg;
    const SpherePoint p = CanvasToSphere(bg, 2559.0, 1024.0, 0.0f);
    // cos(1.5707963705062866) = -4.3711390e-8, times 100 as a float
    EXPECT_EQ(p.y, -4.37113886e-06f);
    EXPECT_LT(p.y, 0.0f);
    EXPECT_EQ(p.z, 100.0f);
}

TEST(SphereProjection, GivesTheBitsOfCanvasToSphereWhateverRepeats) {
    BtgBackground bg;
    bg.header.canvasWidth = 1000;
    bg.header.canvasHeight = 500;
    const double nan = std::nan("");
    const std::pair<double, double> positions[] = {
        {10, 20}, {11, 20}, {11, 20},   {11, 21}, {12, 0.0}, {12, -0.0}, {12, 0.0}, {-0.0, 5},
        {999, 5}, {nan, 5}, {nan, nan}, {3, nan}, {3, 7},    {1e300, 7}, {3, 7}};
    SphereProjection projection(bg, 0.25f);
    for (const auto& [x, y] : positions) {
        const SpherePoint a = projection.Project(x, y);
        const SpherePoint b = CanvasToSphere(bg, x, y, 0.25f);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x << "," << y;
    }
}

TEST(CanvasToSphere, ZeroCanvasGivesNotANumber) {
    BtgBackground bg;
    bg.header.canvasWidth = 0;
    bg.header.canvasHeight = 0;
    const SpherePoint p = CanvasToSphere(bg, 0.0, 0.0, 0.0f);
    EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z));
}

}  // namespace
}  // namespace starloom
