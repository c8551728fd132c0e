#include "tests/support/fixtures.h"

#include "bytes/byte_order.h"

#include <gtest/gtest.h>

#include <cmath>

namespace starloom::testing {
namespace {

Bytes HeaderWithCounts(std::uint32_t vertices, std::uint32_t stars, std::uint32_t polygons) {
    Bytes bytes = EncodeBtg(BtgBackground{});
    PatchLe32(bytes, 4, vertices);
    PatchLe32(bytes, 8, stars);
    PatchLe32(bytes, 12, polygons);
    return bytes;
}

Bytes Padded(Bytes bytes, std::size_t extra) {
    bytes.resize(bytes.size() + extra, 0);
    return bytes;
}

// One star whose name length field says nameLength, then extra bytes.
Bytes OneStarNaming(std::uint32_t nameLength, std::size_t extra, std::uint32_t polygons = 0) {
    Bytes bytes = HeaderWithCounts(0, 1, polygons);
    bytes.resize(bytes.size() + 40 + extra, 0x41);
    PatchLe32(bytes, 84 + 36, nameLength);
    return bytes;
}

// Three vertices, the star "star" and one polygon: 264 bytes, with one
// field at offset at overwritten.
Bytes RecordsWith(std::size_t at, std::uint32_t value) {
    BtgBackground background;
    background.vertices.resize(3);
    background.stars = {{.red = 200, .name = "star"}};
    background.polygons = {{0, 0, 1, 2}};
    Bytes bytes = EncodeBtg(background);
    PatchLe32(bytes, at, value);
    return bytes;
}

bool SameFloat(float a, float b) {
    return FloatBits(a) == FloatBits(b) || (std::isnan(a) && std::isnan(b));
}

bool SameVertex(const MeshVertex& a, const MeshVertex& b) {
    return SameFloat(a.x, b.x) && SameFloat(a.y, b.y) && SameFloat(a.z, b.z) &&
           SameFloat(a.w, b.w) && a.red == b.red && a.green == b.green && a.blue == b.blue &&
           a.alpha == b.alpha;
}

bool SameStar(const StarPoint& a, const StarPoint& b) {
    return SameFloat(a.x, b.x) && SameFloat(a.y, b.y) && SameFloat(a.z, b.z) &&
           SameFloat(a.red, b.red) && SameFloat(a.green, b.green) && SameFloat(a.blue, b.blue) &&
           SameFloat(a.size, b.size);
}

}  // namespace

void ExpectSameModel(const HodBackground& expected, const HodBackground& actual) {
    ASSERT_EQ(expected.meshes.size(), actual.meshes.size());
    for (std::size_t m = 0; m < expected.meshes.size(); ++m) {
        const BackgroundMesh& e = expected.meshes[m];
        const BackgroundMesh& a = actual.meshes[m];
        ASSERT_EQ(e.vertices.size(), a.vertices.size()) << "mesh " << m;
        for (std::size_t i = 0; i < e.vertices.size(); ++i) {
            ASSERT_TRUE(SameVertex(e.vertices[i], a.vertices[i]))
                << "mesh " << m << " vertex " << i;
        }
        EXPECT_EQ(e.indices, a.indices) << "mesh " << m;
    }
    ASSERT_EQ(expected.starGroups.size(), actual.starGroups.size());
    for (std::size_t g = 0; g < expected.starGroups.size(); ++g) {
        const StarGroup& e = expected.starGroups[g];
        const StarGroup& a = actual.starGroups[g];
        EXPECT_EQ(a.textureName, e.textureName) << "group " << g;
        EXPECT_EQ(a.kind, e.kind) << "group " << g;
        ASSERT_EQ(e.stars.size(), a.stars.size()) << "group " << g;
        for (std::size_t s = 0; s < e.stars.size(); ++s) {
            ASSERT_TRUE(SameStar(e.stars[s], a.stars[s])) << "group " << g << " star " << s;
        }
    }
}

Bytes EmptyHodBytes() {
    return BytesFromHex(
        "464f524d 00000008 56455253 e8030000"  // FORM, 8: VERS, 1000 little-endian
        "4e524d4c 00000008 42474c54 00000000"  // NRML, 8: BGLT, version 0
        "464f524d 00000004 42474d53");         // FORM, 4: BGMS
}

std::vector<HostileBtg> HostileBtgFiles() {
    return {
        {"vertex count 0xFFFFFFFF", Padded(HeaderWithCounts(0xFFFFFFFF, 0, 0), 64),
         BtgLoadError::CountsExceedFile},
        {"star count 0xFFFFFFFF", Padded(HeaderWithCounts(0, 0xFFFFFFFF, 0), 64),
         BtgLoadError::CountsExceedFile},
        {"polygon count 0xFFFFFFFF", Padded(HeaderWithCounts(0, 0, 0xFFFFFFFF), 64),
         BtgLoadError::CountsExceedFile},
        {"all counts 0xFFFFFFFF", Padded(HeaderWithCounts(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 64),
         BtgLoadError::CountsExceedFile},
        // 40 x 0x06666667 and 16 x 0x10000001 wrap to the bytes present in 32 bits.
        {"vertex bytes wrap to 24", Padded(HeaderWithCounts(0x06666667, 0, 0), 24),
         BtgLoadError::CountsExceedFile},
        {"star bytes wrap to 24", Padded(HeaderWithCounts(0, 0x06666667, 0), 24),
         BtgLoadError::CountsExceedFile},
        {"polygon bytes wrap to 16", Padded(HeaderWithCounts(0, 0, 0x10000001), 16),
         BtgLoadError::CountsExceedFile},
        {"name length 0xFFFFFFFF", OneStarNaming(0xFFFFFFFF, 8), BtgLoadError::TruncatedStars},
        {"name length that wraps the position", OneStarNaming(0xFFFFFF80, 200),
         BtgLoadError::TruncatedStars},
        {"name one byte longer than the file", OneStarNaming(9, 8), BtgLoadError::TruncatedStars},
        {"name eats the polygon bytes", OneStarNaming(16, 16, 1), BtgLoadError::TruncatedPolygons},
        // The same over records that are all there.
        {"vertex count 0xFFFFFFFF over records", RecordsWith(4, 0xFFFFFFFF),
         BtgLoadError::CountsExceedFile},
        {"star count 0xFFFFFFFF over records", RecordsWith(8, 0xFFFFFFFF),
         BtgLoadError::CountsExceedFile},
        {"one polygon more than there are", RecordsWith(12, 2), BtgLoadError::CountsExceedFile},
        {"name length 0xFFFFFFFF over records", RecordsWith(84 + 3 * 40 + 36, 0xFFFFFFFF),
         BtgLoadError::TruncatedStars},
    };
}

}  // namespace starloom::testing
