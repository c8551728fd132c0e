#include "btg/btg_background.h"

#include "bytes/byte_order.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace starloom {
namespace {

std::vector<std::uint8_t> Encode(const BtgBackground& background) { return EncodeBtg(background); }

BtgBackground OneOfEach() {
    BtgBackground bg;
    const BtgVertex v{
        .x = 12.5, .y = 1024.0, .red = 1, .green = 2, .blue = 3, .alpha = 4, .intensity = 5};
    bg.vertices = {v, v, v};
    bg.stars = {{.x = 7.0, .y = 9.0, .red = 200, .name = "star"}};
    bg.polygons = {{0, 0, 1, 2}};
    return bg;
}

void ExpectDefaults(const BtgBackground& bg) {
    EXPECT_EQ(bg.header.version, 1536u);
    EXPECT_EQ(bg.header.canvasWidth, 2560);
    EXPECT_EQ(bg.header.canvasHeight, 2048);
    EXPECT_EQ(bg.header.field16, 10);
    EXPECT_EQ(bg.header.field24, 0.5f);
    EXPECT_EQ(bg.header.field36, 255);
    EXPECT_EQ(bg.header.field68, 1);
    EXPECT_EQ(bg.header.field80, 1);
    EXPECT_EQ(bg.header.backgroundRed, 0);
    EXPECT_TRUE(bg.vertices.empty());
    EXPECT_TRUE(bg.stars.empty());
    EXPECT_TRUE(bg.polygons.empty());
}

TEST(BtgLoad, ReadsEveryFieldFromItsOffset) {
    BtgBackground source = OneOfEach();
    source.header.canvasWidth = 1000;
    source.header.backgroundGreen = 77;
    source.header.field60[3] = 9;
    std::vector<std::uint8_t> bytes = Encode(source);
    // x lies at vertex offset 4, unaligned; check the raw bytes as well.
    EXPECT_EQ(LoadLeF64(bytes.data() + 84 + 4), 12.5);

    BtgBackground loaded;
    ASSERT_EQ(loaded.LoadFromBytes(bytes), BtgLoadError::None);
    EXPECT_EQ(loaded.header.canvasWidth, 1000);
    EXPECT_EQ(loaded.header.backgroundGreen, 77);
    EXPECT_EQ(loaded.header.field60[3], 9);
    ASSERT_EQ(loaded.vertices.size(), 3u);
    EXPECT_EQ(loaded.vertices[2].x, 12.5);
    EXPECT_EQ(loaded.vertices[2].y, 1024.0);
    EXPECT_EQ(loaded.vertices[2].intensity, 5);
    ASSERT_EQ(loaded.stars.size(), 1u);
    EXPECT_EQ(loaded.stars[0].red, 200);
    EXPECT_EQ(loaded.stars[0].name, "star");
    ASSERT_EQ(loaded.polygons.size(), 1u);
    EXPECT_EQ(loaded.polygons[0].vertexIndex2, 2u);
    EXPECT_EQ(Encode(loaded), bytes);

    // Bytes after the last polygon are ignored.
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    BtgBackground withTail;
    EXPECT_EQ(withTail.LoadFromBytes(bytes), BtgLoadError::None);
    EXPECT_EQ(withTail.polygons.size(), 1u);
}

TEST(BtgLoad, EmptyBackgroundKeepsTheStoredHeader) {
    BtgBackground source;
    source.header.field16 = -3;
    source.header.canvasHeight = 17;
    const std::vector<std::uint8_t> bytes = Encode(source);
    ASSERT_EQ(bytes.size(), 84u);
    BtgBackground loaded;
    ASSERT_EQ(loaded.LoadFromBytes(bytes), BtgLoadError::None);
    EXPECT_EQ(loaded.header.field16, -3);
    EXPECT_EQ(loaded.header.canvasHeight, 17);
    EXPECT_TRUE(loaded.vertices.empty());
}

TEST(BtgLoad, RefusalsLeaveTheBackgroundAsItWas) {
    const std::vector<std::uint8_t> good = Encode(OneOfEach());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        BtgLoadError expected;
    };
    std::vector<Case> cases;
    for (std::uint32_t version : {0u, 1535u, 1537u, 2048u}) {
        std::vector<std::uint8_t> b = good;
        PatchLe32(b, 0, version);
        cases.push_back({"version", b, BtgLoadError::BadVersion});
    }
    cases.push_back({"empty file", {}, BtgLoadError::BadVersion});
    cases.push_back({"three bytes", {0x00, 0x06, 0x00}, BtgLoadError::BadVersion});
    cases.push_back({"header cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 83),
                     BtgLoadError::TruncatedHeader});
    cases.push_back({"last polygon cut", std::vector<std::uint8_t>(good.begin(), good.end() - 1),
                     BtgLoadError::TruncatedPolygons});
    cases.push_back({"inside the name",
                     std::vector<std::uint8_t>(good.begin(), good.begin() + 84 + 120 + 42),
                     BtgLoadError::CountsExceedFile});

    for (const testing::HostileBtg& h : testing::HostileBtgFiles()) {
        cases.push_back({h.what, h.file, h.expected});
    }

    for (const Case& c : cases) {
        BtgBackground bg;
        EXPECT_EQ(bg.LoadFromBytes(c.bytes), c.expected) << c.what;
        ExpectDefaults(bg);
        BtgRecords records;
        records.header.canvasWidth = 7;
        EXPECT_EQ(ViewBtg(c.bytes, records), c.expected) << c.what;
        EXPECT_EQ(records.header.canvasWidth, 7) << c.what;
        EXPECT_TRUE(records.vertexBytes.empty() && records.starStarts.empty()) << c.what;
    }
}

TEST(BtgLoad, StarNamesKeepTheirBytesUpTo255) {
    BtgBackground source;
    source.stars = {{.name = ""},
                    {.name = std::string(255, 'a')},
                    {.name = std::string(300, 'b')},  // cut at 255, the rest skipped
                    {.name = std::string("ab\0cd", 5)},
                    {.red = 42, .name = "after"}};

    const std::vector<std::uint8_t> bytes = Encode(source);
    BtgRecords records;
    ASSERT_EQ(ViewBtg(bytes, records), BtgLoadError::None);
    BtgBackground loaded;
    ASSERT_EQ(loaded.LoadFromBytes(bytes), BtgLoadError::None);
    const struct {
        std::size_t kept;
        std::string_view textureName;
    } expected[] = {{0, ""},
                    {255, std::string_view(source.stars[1].name)},
                    {255, std::string_view(source.stars[2].name).substr(0, 255)},
                    {5, "ab"},
                    {5, "after"}};
    ASSERT_EQ(records.StarCount(), 5u);
    ASSERT_EQ(loaded.stars.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(records.Star(i).name.size(), expected[i].kept) << "star " << i;
        EXPECT_EQ(records.Star(i).TextureName(), expected[i].textureName) << "star " << i;
        EXPECT_EQ(records.StarTextureName(i), expected[i].textureName) << "star " << i;
        EXPECT_EQ(loaded.stars[i].name, records.Star(i).name) << "star " << i;
        // the name a stored one becomes, before any file is written
        EXPECT_EQ(BtgTextureName(source.stars[i].name), expected[i].textureName) << "star " << i;
    }
    EXPECT_EQ(records.Star(4).red, 42);
    EXPECT_EQ(loaded.stars[4].red, 42);
}

TEST(BtgValidate, CountsPolygonsThatNameMissingVertices) {
    BtgBackground bg = OneOfEach();
    bg.polygons = {
        {0, 0, 1, 2}, {0, 0, 1, 3}, {0, 0x10000, 0, 0}, {0, 2, 2, 2}, {0, 0, 0xFFFFFFFF, 0}};
    const std::vector<std::uint8_t> bytes = Encode(bg);
    BtgRecords records;
    ASSERT_EQ(ViewBtg(bytes, records), BtgLoadError::None);
    EXPECT_EQ(CountPolygonsWithMissingVertices(records), 3u);
}

}  // namespace
}  // namespace starloom
