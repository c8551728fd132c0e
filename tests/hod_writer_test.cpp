#include "bytes/byte_order.h"
#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"
#include "frontend/background_hod.h"

#include <gtest/gtest.h>

#include <limits>

namespace starloom {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Be32(const Bytes& b, std::size_t at) { return LoadBe32(&b.at(at + 3) - 3); }
std::uint32_t Le32(const Bytes& b, std::size_t at) { return LoadLe32(&b.at(at + 3) - 3); }
float LeF32(const Bytes& b, std::size_t at) { return LoadLeF32(&b.at(at + 3) - 3); }

std::string Code(const Bytes& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

const Bytes kPrologue = {'F', 'O', 'R', 'M', 0, 0, 0, 8, 'V', 'E', 'R', 'S', 0xE8, 3, 0, 0,
                         'N', 'R', 'M', 'L', 0, 0, 0, 8, 'B', 'G', 'L', 'T', 0,    0, 0, 0};

TEST(BackgroundHod, EmptyBackgroundIs44Bytes) {
    Bytes expected = kPrologue;
    const Bytes container = {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'B', 'G', 'M', 'S'};
    expected.insert(expected.end(), container.begin(), container.end());
    EXPECT_EQ(EncodeBackgroundHod(BtgBackground{}, ConversionOptions{}), expected);
}

TEST(BackgroundHod, OneTriangleIsOneMeshChunk) {
    BtgBackground bg;
    for (double x : {2550.0, 2555.0, 2559.0}) {
        BtgVertex v;
        v.x = x;
        v.y = 900;
        v.red = 200;
        v.green = 100;
        v.blue = 50;
        v.alpha = 255;
        v.intensity = 255;
        bg.vertices.push_back(v);
    }
    bg.vertices[1].red = 100;
    bg.polygons = {{0, 0, 1, 2}};
    const Bytes hod = EncodeBackgroundHod(bg, ConversionOptions{});
    ASSERT_EQ(hod.size(), 32u + 12 + 112);
    EXPECT_EQ(Bytes(hod.begin(), hod.begin() + 32), kPrologue);
    EXPECT_EQ(Code(hod, 32), "FORM");
    EXPECT_EQ(Be32(hod, 36), 116u);
    EXPECT_EQ(Code(hod, 40), "BGMS");
    const std::size_t m = 44;
    EXPECT_EQ(Code(hod, m), "NRML");
    EXPECT_EQ(Be32(hod, m + 4), 104u);
    EXPECT_EQ(Code(hod, m + 8), "BMSH");
    EXPECT_EQ(Be32(hod, m + 12), 1400u);
    const std::size_t p = m + 16;  // payload
    EXPECT_EQ(Le32(hod, p), 0u);
    EXPECT_EQ(Le32(hod, p + 4), 1u);
    EXPECT_EQ(Le32(hod, p + 8), 0u);
    EXPECT_EQ(Le32(hod, p + 12), 5u);
    EXPECT_EQ(Le32(hod, p + 16), 3u);
    const std::vector<MeshVertex> converted = ConvertMeshVertices(bg, ConversionOptions{});
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t v = p + 20 + 20 * i;
        EXPECT_EQ(LeF32(hod, v), converted[i].x);
        EXPECT_EQ(LeF32(hod, v + 4), converted[i].y);
        EXPECT_EQ(LeF32(hod, v + 8), converted[i].z);
        EXPECT_EQ(LeF32(hod, v + 12), 1.0f);
        // read as one little-endian word the colour is 0xRRGGBBAA
        EXPECT_EQ(Le32(hod, v + 16), (std::uint32_t{converted[i].red} << 24) |
                                         (std::uint32_t{converted[i].green} << 16) |
                                         (std::uint32_t{converted[i].blue} << 8) |
                                         converted[i].alpha);
    }
    EXPECT_EQ(hod[p + 16], 3);
    EXPECT_EQ(converted[0].red, 63);  // (200 - 100) / 200 of 127
    EXPECT_EQ(converted[1].red, 0);
    const std::size_t tail = p + 80;
    EXPECT_EQ(hod[tail], 1);
    EXPECT_EQ(hod[tail + 1], 0);
    EXPECT_EQ(Le32(hod, tail + 2), 514u);
    EXPECT_EQ(Le32(hod, tail + 6), 3u);
    EXPECT_EQ(Bytes(hod.begin() + tail + 10, hod.end()), (Bytes{0, 0, 1, 0, 2, 0}));
}

BtgStar Star(const std::string& name, int red) {
    BtgStar s;
    s.x = 1000;
    s.y = 500;
    s.red = red;
    s.green = 20;
    s.blue = 30;
    s.name = name;
    return s;
}

TEST(BackgroundHod, TexturedAndPlainStarGroups) {
    BtgBackground bg;
    bg.stars = {Star("star", 255), Star("", 10),          Star("star", 128), Star("<untitled>", 0),
                Star("", 11),      Star("<Untitled>", 1), Star("", 12)};
    const Bytes hod = EncodeBackgroundHod(bg, ConversionOptions{});
    std::size_t at = 44;  // after the empty mesh container

    // "star": a textured group of two, size 80
    EXPECT_EQ(Code(hod, at), "FORM");
    EXPECT_EQ(Be32(hod, at + 4), 80u);
    EXPECT_EQ(Code(hod, at + 8), "BGSG");
    EXPECT_EQ(Le32(hod, at + 12), 4u);
    EXPECT_EQ(Code(hod, at + 16), "star");
    EXPECT_EQ(Le32(hod, at + 20), 2u);
    const StarPoint first = ConvertStar(bg, bg.stars[0], ConversionOptions{});
    const std::size_t r = at + 24;
    const float fields[8] = {first.x,   first.y,     first.z,    first.size,
                             first.red, first.green, first.blue, 1.0f};
    for (std::size_t f = 0; f < 8; ++f)
        EXPECT_EQ(LeF32(hod, r + 4 * f), fields[f]) << "field " << f;
    EXPECT_EQ(LeF32(hod, r + 32 + 16), ConvertStar(bg, bg.stars[2], ConversionOptions{}).red);
    at += 88;

    // the empty name: a plain field of three, size 96, version 1000 big-endian
    EXPECT_EQ(Code(hod, at), "NRML");
    EXPECT_EQ(Be32(hod, at + 4), 96u);
    EXPECT_EQ(Code(hod, at + 8), "STRF");
    EXPECT_EQ(Be32(hod, at + 12), 1000u);
    EXPECT_EQ(Le32(hod, at + 16), 3u);
    const StarPoint plain = ConvertStar(bg, bg.stars[1], ConversionOptions{});
    const float plainFields[7] = {plain.x,     plain.y,    plain.z,   plain.red,
                                  plain.green, plain.blue, plain.size};
    for (std::size_t f = 0; f < 7; ++f)
        EXPECT_EQ(LeF32(hod, at + 20 + 4 * f), plainFields[f]) << "field " << f;
    at += 104;

    // "<untitled>" is plain as well, in a chunk of its own
    EXPECT_EQ(Code(hod, at + 8), "STRF");
    EXPECT_EQ(Be32(hod, at + 4), 12u + 28);
    at += 48;

    // other letter case is a texture name
    EXPECT_EQ(Code(hod, at + 8), "BGSG");
    EXPECT_EQ(Le32(hod, at + 12), 10u);
    EXPECT_EQ(Code(hod, at + 16), "<Unt");
    at += 8 + 12 + 10 + 32;
    EXPECT_EQ(at, hod.size());
}

TEST(BackgroundHod, EveryNaNIsWrittenAsOneQuietNaN) {
    // A canvas of 0 x 0 makes every position NaN; an infinite multiplier
    // without clamping makes the black star's colour NaN.
    BtgBackground bg;
    bg.header.canvasWidth = 0;
    bg.header.canvasHeight = 0;
    bg.vertices.resize(3);
    bg.polygons = {{0, 0, 1, 2}};
    bg.stars = {Star("", 0)};
    bg.stars[0].green = bg.stars[0].blue = 0;
    ConversionOptions options;
    options.clampColours = 0;
    options.brightnessMultiplier = std::numeric_limits<float>::infinity();
    const Bytes hod = EncodeBackgroundHod(bg, options);

    ASSERT_EQ(Code(hod, 44 + 8), "BMSH") << "NaN centroids still give a mesh";
    const std::size_t vertices = 44 + 16 + 20;
    for (std::size_t v = 0; v < 3; ++v) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(Le32(hod, vertices + 20 * v + 4 * axis), 0x7FC00000u) << v << "/" << axis;
        }
    }
    const std::size_t star = hod.size() - 28;
    ASSERT_EQ(Code(hod, star - 12), "STRF");
    for (std::size_t f = 0; f < 6; ++f)
        EXPECT_EQ(Le32(hod, star + 4 * f), 0x7FC00000u) << "field " << f;
    EXPECT_EQ(LeF32(hod, star + 24), 6.4f);
}

TEST(BackgroundHod, TheSameBytesForEveryThreadCount) {
    // Enough vertices, triangles and stars for every stage to be split:
    // a grid with scattered extra vertices, triangles over all octants
    // (some naming a missing vertex), stars over several names.
    BtgBackground bg;
    bg.header.backgroundGreen = 200;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const int columns = 300;
    const int rows = 150;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            BtgVertex v;
            v.x = c * 2560.0 / (columns - 1);
            v.y = r * 2048.0 / (rows - 1);
            // Only the first rows reach the brightest red and the darkest
            // green, so later parts see other ranges than the whole.
            v.red = static_cast<int>(next() % (r < 5 ? 300 : 150));
            v.green = r < 5 ? static_cast<int>(next() % 200) : 40 + static_cast<int>(next() % 160);
            v.blue = static_cast<int>(next() % 256);
            v.alpha = static_cast<int>(next() % 256);
            v.intensity = static_cast<int>(next() % 256);
            bg.vertices.push_back(v);
        }
    }
    for (int i = 0; i < 5000; ++i) {
        BtgVertex v;
        v.x = (next() % 40000) / 15.0 - 30.0;
        v.y = (next() % 40000) / 19.0;
        v.red = v.green = v.blue = v.alpha = v.intensity = 100 + static_cast<int>(next() % 100);
        bg.vertices.push_back(v);
    }
    const auto vertexCount = static_cast<std::uint32_t>(bg.vertices.size());
    for (int i = 0; i < 150000; ++i) {
        const std::uint32_t missing = i % 997 == 0 ? vertexCount : 0;
        bg.polygons.push_back(
            {0, next() % vertexCount, next() % vertexCount + missing, next() % vertexCount});
    }
    const char* const names[] = {"a", "", "b", "<untitled>", "c"};
    for (int i = 0; i < 30000; ++i) {
        BtgStar s;
        s.x = (next() % 2560000) / 1000.0;
        s.y = (next() % 2048000) / 1000.0;
        s.red = static_cast<int>(next() % 256);
        s.green = static_cast<int>(next() % 256);
        s.blue = static_cast<int>(next() % 256);
        s.name = names[next() % 5];
        bg.stars.push_back(s);
    }
    for (const std::uint8_t halfTone : {0, 1}) {
        ConversionOptions options;
        options.halfToneOutput = halfTone;
        const Bytes single = EncodeBackgroundHod(bg, options);
        for (const unsigned threads : {2u, 3u, 4u, 7u, 16u}) {
            options.threads = threads;
            EXPECT_TRUE(EncodeBackgroundHod(bg, options) == single)
                << threads << " threads, half-tone " << int{halfTone};
        }
    }
}

}  // namespace
}  // namespace starloom
