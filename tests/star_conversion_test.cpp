#include "convert/star_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace starloom {
namespace {

BtgStar Star(int red, int green, int blue, const std::string& name = "") {
    BtgStar s;
    s.x = 2559.0;
    s.y = 1024.0;
    s.red = red;
    s.green = green;
    s.blue = blue;
    s.name = name;
    return s;
}

ConversionOptions Options(float brightness, bool clamp) {
    ConversionOptions o;
    o.brightnessMultiplier = brightness;
    o.clampColours = clamp ? 1 : 0;
    return o;
}

TEST(ConvertStar, LiesOnTheSphereOfRadius98) {
    const BtgBackground bg;
    BtgStar a = Star(0, 0, 0);
    BtgStar b = Star(0, 0, 0);
    b.x = 639.0;
    const StarPoint pa = ConvertStar(bg, a, ConversionOptions{});
    const StarPoint pb = ConvertStar(bg, b, ConversionOptions{});
    EXPECT_NEAR(pa.x, 0, 1e-4);
    EXPECT_NEAR(pa.y, 0, 1e-4);
    EXPECT_NEAR(pa.z, 98, 1e-4);
    EXPECT_NEAR(pb.x, -98, 1e-4);
    EXPECT_NEAR(pb.z, 0, 1e-4);
    EXPECT_EQ(pa.z, 100.0f * 0.98f);
}

TEST(ConvertStar, ColourAndSizeFromTheColourLength) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int r, g, b;
        int backgroundRed;
        ConversionOptions options;
        float red;  // expected red channel
        float size;
    };
    const Case cases[] = {
        {255, 255, 255, 0, Options(1, true), 1.0f, 1.6f},
        {217, 217, 217, 0, Options(1, true), static_cast<float>(217 * double{0.003921569f}), 1.6f},
        {216, 216, 216, 0, Options(1, true), static_cast<float>(216 * double{0.003921569f}), 3.2f},
        {130, 130, 130, 0, Options(1, true), static_cast<float>(130 * double{0.003921569f}), 3.2f},
        {129, 129, 129, 0, Options(1, true), static_cast<float>(129 * double{0.003921569f}), 6.4f},
        {0, 0, 0, 0, Options(1, true), 0.0f, 6.4f},
        {225, 0, 0, 0, Options(1, true), 0.88235301f, 3.2f},  // L is a hair above 225
        {255, 0, 0, 0, Options(2, true), 1.0f, 3.2f},
        {255, 0, 0, 0, Options(2, false), static_cast<float>(255 * double{0.003921569f} * 2), 1.6f},
        {0, 0, 0, 255, Options(1, true), 1.0f, 3.2f},
        {0, 0, 0, 255, Options(1, false), static_cast<float>(255 * double{0.003921569f}), 3.2f},
        {-10, 0, 0, 0, Options(1, true), 0.0f, 6.4f},
    };
    for (const Case& c : cases) {
        BtgBackground bg;
        bg.header.backgroundRed = c.backgroundRed;
        const StarPoint p = ConvertStar(bg, Star(c.r, c.g, c.b), c.options);
        EXPECT_EQ(p.red, c.red) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(p.size, c.size) << c.r << "," << c.g << "," << c.b;
    }

    // Infinite brightness turns a zero channel into NaN: clamped to 1, or
    // left as it is, when the size falls back to the largest.
    const StarPoint clamped = ConvertStar(BtgBackground{}, Star(0, 0, 0), Options(inf, true));
    EXPECT_EQ(clamped.red, 1.0f);
    const StarPoint raw = ConvertStar(BtgBackground{}, Star(0, 0, 0), Options(inf, false));
    EXPECT_TRUE(std::isnan(raw.red));
    EXPECT_EQ(raw.size, 6.4f);
}

TEST(BuildStarGroups, GroupsByExactNameInOrderOfFirstAppearance) {
    BtgBackground bg;
    const char* names[] = {"alpha", "beta", "alpha", "", "<untitled>", "Alpha", "", "beta"};
    int red = 0;
    for (const char* n : names) bg.stars.push_back(Star(red++, 0, 0, n));
    bg.stars.push_back(Star(red++, 0, 0, std::string("alpha\0junk", 10)));

    const std::vector<StarGroup> groups = BuildStarGroups(bg, Options(1, false));
    const StarGroupKind textured = StarGroupKind::Textured, plain = StarGroupKind::Plain;
    const struct {
        std::string name;
        StarGroupKind kind;
        std::vector<int> stars;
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
            const float want = static_cast<float>(expected[g].stars[s] * double{0.003921569f});
            EXPECT_EQ(groups[g].stars[s].red, want) << "group " << g << " star " << s;
        }
    }

    EXPECT_TRUE(BuildStarGroups(BtgBackground{}, ConversionOptions{}).empty());
}

}  // namespace
}  // namespace starloom
