#pragma once

#include "bytes/byte_order.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace starloom {

inline constexpr std::uint32_t kBtgVersion = 1536;
inline constexpr std::size_t kBtgHeaderSize = 84;
inline constexpr std::size_t kBtgVertexSize = 40;
inline constexpr std::size_t kBtgStarFixedSize = 40;
inline constexpr std::size_t kBtgPolygonSize = 16;
// The in-memory name holds at most this many bytes; longer names are cut.
inline constexpr std::size_t kBtgMaxNameLength = 255;

struct BtgHeader {
    std::uint32_t version = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t starCount = 0;
    std::uint32_t polygonCount = 0;
    std::int32_t field16 = 0;
    std::int32_t field20 = 0;
    float field24 = 0.0f;
    std::int32_t canvasWidth = 0;
    std::int32_t canvasHeight = 0;
    std::int32_t field36 = 0;
    std::int32_t field40 = 0;
    std::int32_t field44 = 0;
    std::int32_t backgroundRed = 0;
    std::int32_t backgroundGreen = 0;
    std::int32_t backgroundBlue = 0;
    std::array<std::uint8_t, 8> field60{};
    std::int32_t field68 = 0;
    std::array<std::uint8_t, 8> field72{};
    std::int32_t field80 = 0;
};

struct BtgVertex {
    std::uint32_t field0 = 0;
    double x = 0.0;
    double y = 0.0;
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
    std::int32_t alpha = 0;
    std::int32_t intensity = 0;
};

struct BtgStar {
    std::uint32_t field0 = 0;
    double x = 0.0;
    double y = 0.0;
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
    std::int32_t field32 = 0;
    // The name bytes to store; a loaded star keeps at most
    // kBtgMaxNameLength of them, and a zero byte inside ends the name for
    // every reader, see BtgTextureName().
    std::string name;
};

struct BtgPolygon {
    std::uint32_t field0 = 0;
    std::uint32_t vertexIndex0 = 0;
    std::uint32_t vertexIndex1 = 0;
    std::uint32_t vertexIndex2 = 0;
};

// Why a load failed. The user sees one message for all of them; tests and
// the inspector tell them apart.
enum class BtgLoadError {
    None,
    BadVersion,
    TruncatedHeader,
    CountsExceedFile,
    TruncatedStars,
    TruncatedPolygons,
};

const char* DescribeLoadError(BtgLoadError error);

// How many of a stored name's bytes a loaded star keeps; the rest are
// skipped, so that the next star starts at its proper place.
inline std::size_t KeptBtgNameLength(std::uint64_t nameLength) {
    return nameLength < kBtgMaxNameLength ? static_cast<std::size_t>(nameLength)
                                          : kBtgMaxNameLength;
}

// The texture name a star stored under this name has once loaded: the bytes
// a loaded star keeps, up to the first zero byte.
inline std::string_view BtgTextureName(std::string_view storedName) {
    const std::string_view kept = storedName.substr(0, KeptBtgNameLength(storedName.size()));
    return kept.substr(0, kept.find('\0'));
}

// A star record where it lies in a file's bytes.
struct BtgStarView {
    std::uint32_t field0 = 0;
    double x = 0.0;
    double y = 0.0;
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
    std::int32_t field32 = 0;
    // The name bytes a loaded star keeps (at most kBtgMaxNameLength).
    std::string_view name;

    std::string_view TextureName() const { return BtgTextureName(name); }
};

// The records, decoded field by field from their file bytes. A star's name
// bytes follow its fixed fields and must lie in the bytes.
inline BtgVertex DecodeBtgVertex(const std::uint8_t* record) {
    BtgVertex v;
    v.field0 = LoadLe32(record);
    v.x = LoadLeF64(record + 4);
    v.y = LoadLeF64(record + 12);
    v.red = LoadLeI32(record + 20);
    v.green = LoadLeI32(record + 24);
    v.blue = LoadLeI32(record + 28);
    v.alpha = LoadLeI32(record + 32);
    v.intensity = LoadLeI32(record + 36);
    return v;
}

inline BtgStarView DecodeBtgStar(const std::uint8_t* record) {
    BtgStarView s;
    s.field0 = LoadLe32(record);
    s.x = LoadLeF64(record + 4);
    s.y = LoadLeF64(record + 12);
    s.red = LoadLeI32(record + 20);
    s.green = LoadLeI32(record + 24);
    s.blue = LoadLeI32(record + 28);
    s.field32 = LoadLeI32(record + 32);
    s.name = std::string_view(reinterpret_cast<const char*>(record + kBtgStarFixedSize),
                              KeptBtgNameLength(LoadLe32(record + 36)));
    return s;
}

inline BtgPolygon DecodeBtgPolygon(const std::uint8_t* record) {
    BtgPolygon p;
    p.field0 = LoadLe32(record);
    p.vertexIndex0 = LoadLe32(record + 4);
    p.vertexIndex1 = LoadLe32(record + 8);
    p.vertexIndex2 = LoadLe32(record + 12);
    return p;
}

// Reads just the 84-byte header, whatever its version or counts say; false
// when the bytes end inside it. Lets the inspector describe refused files.
bool ReadBtgHeader(std::span<const std::uint8_t> bytes, BtgHeader& header);

// A file's records where they lie in its bytes, checked as ViewBtg checks
// them and decoded one at a time, so that a reader going through them once
// or twice need not hold them all. This is what every reader of a BTG file
// converts, draws or reports from. The bytes must outlive it.
struct BtgRecords {
    BtgHeader header;
    std::span<const std::uint8_t> vertexBytes;   // header.vertexCount records
    std::span<const std::uint8_t> polygonBytes;  // header.polygonCount records
    std::span<const std::uint8_t> starBytes;     // every star record
    std::vector<std::size_t> starStarts;         // each star's offset in starBytes
    float orientationAngle = 0.0f;

    std::size_t VertexCount() const { return vertexBytes.size() / kBtgVertexSize; }
    std::size_t PolygonCount() const { return polygonBytes.size() / kBtgPolygonSize; }
    std::size_t StarCount() const { return starStarts.size(); }
    BtgVertex Vertex(std::size_t index) const {
        return DecodeBtgVertex(vertexBytes.data() + index * kBtgVertexSize);
    }
    BtgPolygon Polygon(std::size_t index) const {
        return DecodeBtgPolygon(polygonBytes.data() + index * kBtgPolygonSize);
    }
    BtgStarView Star(std::size_t index) const {
        return DecodeBtgStar(starBytes.data() + starStarts[index]);
    }
    std::string_view StarTextureName(std::size_t index) const {
        // ViewBtg found the whole stored name in the bytes
        const std::uint8_t* p = starBytes.data() + starStarts[index];
        return BtgTextureName(std::string_view(reinterpret_cast<const char*>(p + kBtgStarFixedSize),
                                               LoadLe32(p + 36)));
    }
};

// Finds the records in bytes, or says why the file is refused. On failure
// out is left as it was.
BtgLoadError ViewBtg(std::span<const std::uint8_t> bytes, BtgRecords& out);

// A background's records held whole, as our generators and tests make them
// and EncodeBtg writes them.
class BtgBackground {
public:
    BtgBackground() { Reset(); }

    // Back to the state of a new background: empty lists, the header defaults.
    void Reset();

    // Decodes what ViewBtg finds in bytes. On failure the background is left
    // as it was.
    BtgLoadError LoadFromBytes(std::span<const std::uint8_t> bytes);

    BtgHeader header;
    std::vector<BtgVertex> vertices;
    std::vector<BtgStar> stars;
    std::vector<BtgPolygon> polygons;
};

// Checks of meaning, apart from the structural checks of the loader.
inline bool PolygonNamesMissingVertex(const BtgPolygon& polygon, std::size_t vertexCount) {
    return polygon.vertexIndex0 >= vertexCount || polygon.vertexIndex1 >= vertexCount ||
           polygon.vertexIndex2 >= vertexCount;
}
std::size_t CountPolygonsWithMissingVertices(const BtgRecords& records);

// The file bytes of a background, with the counts taken from its lists.
// Used by our generators and tests to make fixtures.
std::vector<std::uint8_t> EncodeBtg(const BtgBackground& background);

}  // namespace starloom
