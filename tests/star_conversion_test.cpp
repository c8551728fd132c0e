#include "convert/star_conversion.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace starloom {
namespace {

constexpr float kInfiniteBrightness = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Equal, or both NaN.
bool SameValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(ConvertStar, LiesOnTheSphereOfRadius98) {
    const CanvasSize canvas{2560, 2048};
    const StarPoint front = ConvertStar(canvas, 0.0f, {}, {.x = 2559, .y = 1024}, {});
    const StarPoint left = ConvertStar(canvas, 0.0f, {}, {.x = 639, .y = 1024}, {});
    EXPECT_NEAR(front.x, 0, 1e-4);
    EXPECT_NEAR(front.y, 0, 1e-4);
    EXPECT_EQ(front.z, 98.0f);  // 100 x 0.98f = 98.0000019, which rounds to 98 as a float
    EXPECT_NEAR(left.x, -98, 1e-4);
    EXPECT_NEAR(left.z, 0, 1e-4);
}

// Channels worked out by hand as value x 0.0039215689 (the float nearest
// 1/255) in double, times the multiplier, rounded to float: 217 gives
// 0.850980461, 216 0.847058892, 130 0.509803951, 129 0.505882382, 225
// 0.882353008 and 255 exactly 1. The size comes from the length of the
// channels times 255: above 375 bright (1.6), above 225 medium (3.2), else
// dim (6.4), and dim for NaN. An infinite multiplier makes a channel above
// zero infinite and a zero channel NaN; clamping takes both to 1.
TEST(ConvertStar, ColourAndSizeFromTheColourLength) {
    struct Case {
        CanvasColour star;
        std::int32_t backgroundRed;
        ConversionOptions options;
        float red, green, blue, size;
    };
    const ConversionOptions unclamped{.clampColours = 0};
    const Case cases[] = {
        {{.red = 255, .green = 255, .blue = 255}, 0, {}, 1.0f, 1.0f, 1.0f, 1.6f},
        {{.red = 217, .green = 217, .blue = 217},
         0,
         {},  // length 375.85
         0.850980461f,
         0.850980461f,
         0.850980461f,
         1.6f},
        {{.red = 216, .green = 216, .blue = 216},
         0,
         {},  // length 374.12
         0.847058892f,
         0.847058892f,
         0.847058892f,
         3.2f},
        {{.red = 130, .green = 130, .blue = 130},
         0,
         {},  // length 225.17
         0.509803951f,
         0.509803951f,
         0.509803951f,
         3.2f},
        {{.red = 129, .green = 129, .blue = 129},
         0,
         {},  // length 223.43
         0.505882382f,
         0.505882382f,
         0.505882382f,
         6.4f},
        {{}, 0, {}, 0.0f, 0.0f, 0.0f, 6.4f},
        {{.red = 225}, 0, {}, 0.882353008f, 0.0f, 0.0f, 3.2f},  // length a hair above 225
        {{.red = 255}, 0, {.brightnessMultiplier = 2}, 1.0f, 0.0f, 0.0f, 3.2f},
        {{.red = 255}, 0, {.brightnessMultiplier = 2, .clampColours = 0}, 2.0f, 0.0f, 0.0f, 1.6f},
        {{}, 255, {}, 1.0f, 0.0f, 0.0f, 3.2f},  // the background colour is added
        {{}, 255, unclamped, 1.0f, 0.0f, 0.0f, 3.2f},
        {{.red = -10}, 0, {}, 0.0f, 0.0f, 0.0f, 6.4f},
        {{}, 0, {.brightnessMultiplier = kInfiniteBrightness}, 1.0f, 1.0f, 1.0f, 1.6f},
        {{},
         0,
         {.brightnessMultiplier = kInfiniteBrightness, .clampColours = 0},
         kNaN,
         kNaN,
         kNaN,
         6.4f},
        {{.red = 200}, 0, {.brightnessMultiplier = kInfiniteBrightness}, 1.0f, 1.0f, 1.0f, 1.6f},
        {{.red = 200},
         0,
         {.brightnessMultiplier = kInfiniteBrightness, .clampColours = 0},
         std::numeric_limits<float>::infinity(),
         kNaN,
         kNaN,
         6.4f},
    };
    for (const Case& c : cases) {
        const StarPoint p = ConvertStar({2560, 2048}, 0.0f, {.red = c.backgroundRed},
                                        {.x = 0.0, .y = 0.0, .colour = c.star}, c.options);
        const std::string what = std::to_string(c.star.red) + "," + std::to_string(c.star.green) +
                                 "," + std::to_string(c.star.blue) + " x" +
                                 std::to_string(c.options.brightnessMultiplier);
        EXPECT_TRUE(SameValue(p.red, c.red)) << what << ": red " << p.red;
        EXPECT_TRUE(SameValue(p.green, c.green)) << what << ": green " << p.green;
        EXPECT_TRUE(SameValue(p.blue, c.blue)) << what << ": blue " << p.blue;
        EXPECT_EQ(p.size, c.size) << what;
    }
}

// A file's star is converted on the file's canvas over its background colour.
TEST(ConvertBtgStar, TakesTheCanvasAndBackgroundColourOfItsFile) {
    BtgBackground bg;
    bg.header.canvasWidth = 1000;
    bg.header.canvasHeight = 500;
    bg.header.backgroundRed = 10;
    bg.header.backgroundGreen = 20;
    bg.header.backgroundBlue = 30;
    bg.stars = {{.x = 17.5, .y = 123.0, .red = 40, .green = 50, .blue = 60, .name = "a"}};
    const ConversionOptions options{.brightnessMultiplier = 1.5f};
    const StarPoint fromFile = ConvertBtgStar(testing::ViewedBtg(bg), 0, options);
    const StarPoint expected =
        ConvertStar({1000, 500}, 0.0f, {10, 20, 30}, {17.5, 123.0, {40, 50, 60}}, options);
    EXPECT_EQ(std::memcmp(&fromFile, &expected, sizeof expected), 0);
    EXPECT_NE(fromFile.red,
              ConvertStar({1000, 500}, 0.0f, {}, {17.5, 123.0, {40, 50, 60}}, options).red);
    EXPECT_NE(
        fromFile.x,
        ConvertStar({2560, 2048}, 0.0f, {10, 20, 30}, {17.5, 123.0, {40, 50, 60}}, options).x);
}

// The size compares the squared length with the squared limits: it must
// agree with comparing the correctly rounded length itself, also for the
// colours closest to either limit.
TEST(StarSizeFor, AgreesWithTheRootOfTheLengthAtBothLimits) {
    const auto byRoot = [](float red, float green, float blue) {
        constexpr double kScale = 255.0f;
        const double b = kScale * blue;
        const double g = kScale * green;
        const double r = kScale * red;
        const double length = std::sqrt(b * b + g * g + r * r);
        if (length > 375.0) return kStarSizeBright;
        if (length > 225.0) return kStarSizeMedium;
        return kStarSizeDim;
    };
    for (const double limit : {375.0, 225.0}) {
        // One channel, and three equal ones, a few thousand floats around
        // the colour whose length is the limit: both sizes must come.
        for (const double channels : {1.0, 3.0}) {
            float value = static_cast<float>(limit / 255.0 / std::sqrt(channels));
            for (int step = 0; step < 2000; ++step) value = std::nextafter(value, 0.0f);
            std::set<float> seen;
            for (int step = 0; step < 4000; ++step) {
                const float other = channels == 1.0 ? 0.0f : value;
                ASSERT_EQ(StarSizeFor(value, other, other), byRoot(value, other, other))
                    << value << " over " << channels << " channel(s)";
                seen.insert(StarSizeFor(value, other, other));
                value = std::nextafter(value, 2.0f);
            }
            EXPECT_EQ(seen.size(), 2u) << "limit " << limit << ", " << channels << " channel(s)";
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ(StarSizeFor(nan, 0.0f, 0.0f), kStarSizeDim);
    EXPECT_EQ(StarSizeFor(infinity, 0.0f, 0.0f), kStarSizeBright);
    EXPECT_EQ(StarSizeFor(infinity, -infinity, 0.0f), kStarSizeBright);
}

TEST(BuildStarGroups, GroupsByExactNameInOrderOfFirstAppearance) {
    BtgBackground bg;
    const char* names[] = {"alpha", "beta", "alpha", "", "<untitled>", "Alpha", "", "beta"};
    for (const char* n : names) {
        bg.stars.push_back({.red = static_cast<std::int32_t>(bg.stars.size()), .name = n});
    }
    bg.stars.push_back({.red = 8, .name = std::string("alpha\0junk", 10)});

    const ConversionOptions options{.clampColours = 0};
    const testing::ViewedBtg viewed(bg);
    const std::vector<StarGroup> groups = BuildStarGroups(viewed, options);
    const StarGroupKind textured = StarGroupKind::Textured, plain = StarGroupKind::Plain;
    const struct {
        std::string name;
        StarGroupKind kind;
        std::vector<std::size_t> stars;
    } expected[] = {{"alpha", textured, {0, 2, 8}},
                    {"beta", textured, {1, 7}},
                    {"", plain, {3, 6}},
                    {"", plain, {4}},  // "<untitled>"
                    {"Alpha", textured, {5}}};
    ASSERT_EQ(groups.size(), std::size(expected));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].textureName, expected[g].name);
        EXPECT_EQ(groups[g].kind, expected[g].kind) << expected[g].name;
        ASSERT_EQ(groups[g].stars.size(), expected[g].stars.size());
        for (std::size_t s = 0; s < groups[g].stars.size(); ++s) {
            // Which star it is: that star converted on its own, bit for bit.
            const StarPoint want = ConvertBtgStar(viewed, expected[g].stars[s], options);
            EXPECT_EQ(std::memcmp(&groups[g].stars[s], &want, sizeof want), 0)
                << "group " << g << " star " << s;
        }
    }

    EXPECT_TRUE(BuildStarGroups(testing::ViewedBtg(BtgBackground{}), ConversionOptions{}).empty());
}

}  // namespace
}  // namespace starloom
