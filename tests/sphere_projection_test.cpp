#include "convert/sphere_projection.h"

#include "numeric/elementary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace starloom {
namespace {

TEST(CanvasToSphere, CardinalPointsOfTheDefaultCanvas) {
    const CanvasSize canvas{2560, 2048};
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
        const SpherePoint p = CanvasToSphere(canvas, c.x, c.y, c.angle);
        EXPECT_NEAR(p.x, c.ex, 1e-4) << c.x << "," << c.y;
        EXPECT_NEAR(p.y, c.ey, 1e-4) << c.x << "," << c.y;
        EXPECT_NEAR(p.z, c.ez, 1e-4) << c.x << "," << c.y;
    }
}

TEST(CanvasToSphere, RoundsThePolarAngleToFloat) {
    // y/H*pi rounded to float, then its sine rounded to float: at y = H/2 the
    // height is cos(1.5707964f)*100, a small negative number, not zero.
    const CanvasSize canvas{2560, 2048};
    const SpherePoint p = CanvasToSphere(canvas, 2559.0, 1024.0, 0.0f);
    // cos(1.5707963705062866) = -4.3711390e-8, times 100 as a float
    EXPECT_EQ(p.y, -4.37113886e-06f);
    EXPECT_LT(p.y, 0.0f);
    EXPECT_EQ(p.z, 100.0f);
}

TEST(SphereProjection, GivesTheBitsOfCanvasToSphereWhateverRepeats) {
    const CanvasSize canvas{1000, 500};
    const double nan = std::nan("");
    const std::pair<double, double> positions[] = {
        {10, 20}, {11, 20}, {11, 20},   {11, 21}, {12, 0.0}, {12, -0.0}, {12, 0.0}, {-0.0, 5},
        {999, 5}, {nan, 5}, {nan, nan}, {3, nan}, {3, 7},    {1e300, 7}, {3, 7}};
    SphereProjection projection(canvas, 0.25f);
    for (const auto& [x, y] : positions) {
        const SpherePoint a = projection.Project(x, y);
        const SpherePoint b = CanvasToSphere(canvas, x, y, 0.25f);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x << "," << y;
    }
}

// The projection from the exact sine and cosine, which the quick bounds
// must reproduce bit for bit.
SpherePoint ExactPoint(double width, double height, double x, double y, float angle) {
    const numeric::SineCosine polar =
        numeric::SineAndCosine(static_cast<double>(static_cast<float>((y / height) * 3.1415927f)));
    const numeric::SineCosine azimuth =
        numeric::SineAndCosine(((width - 1.0 - x) / width) * 6.2831855f + 1.5707964f + angle);
    const float s = static_cast<float>(polar.sine);
    SpherePoint p;
    p.x = static_cast<float>(-((azimuth.cosine * 100.0f) * s));
    p.y = static_cast<float>(polar.cosine * 100.0f);
    p.z = static_cast<float>((azimuth.sine * 100.0f) * s);
    return p;
}

TEST(CanvasToSphere, GivesTheBitsOfTheExactSineAndCosine) {
    // A fine grid (many rows and columns for the memo) and scattered points,
    // with and without an orientation angle.
    const CanvasSize canvas{2560, 2048};
    for (const float angle : {0.0f, 0.7f, -2.5f}) {
        SphereProjection projection(canvas, angle);
        std::uint64_t state = 7;
        for (int i = 0; i < 60000; ++i) {
            double x = 0.0;
            double y = 0.0;
            if (i % 2 == 0) {
                x = (i / 2) % 300 * (2560.0 / 299);
                y = (i / 600) * (2048.0 / 99);
            } else {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                x = static_cast<double>(state >> 43) / 2048.0 - 100.0;
                y = static_cast<double>((state >> 21) & 0x3FFFFF) / 2048.0;
            }
            const SpherePoint expected = ExactPoint(2560, 2048, x, y, angle);
            const SpherePoint quick = CanvasToSphere(canvas, x, y, angle);
            const SpherePoint memo = projection.Project(x, y);
            ASSERT_EQ(std::memcmp(&quick, &expected, sizeof quick), 0) << x << "," << y;
            ASSERT_EQ(std::memcmp(&memo, &expected, sizeof memo), 0) << x << "," << y;
        }
    }
}

TEST(CanvasToSphere, ZeroCanvasGivesNotANumber) {
    const CanvasSize canvas{0, 0};
    const SpherePoint p = CanvasToSphere(canvas, 0.0, 0.0, 0.0f);
    EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z));
}

}  // namespace
}  // namespace starloom
