#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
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
    // The name bytes as stored (at most kBtgMaxNameLength); a zero byte inside
    // ends the name for every reader, see TextureName().
    std::string name;

    std::string TextureName() const;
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
    CannotOpen,
    BadVersion,
    TruncatedHeader,
    CountsExceedFile,
    TruncatedStars,
    TruncatedPolygons,
};

const char* DescribeLoadError(BtgLoadError error);

// Reads just the 84-byte header, whatever its version or counts say; false
// when the bytes end inside it. Lets the inspector describe refused files.
bool ReadBtgHeader(std::span<const std::uint8_t> bytes, BtgHeader& header);

class BtgBackground {
public:
    BtgBackground() { Reset(); }

    // Back to the state of a new background: empty lists, the header defaults.
    void Reset();

    // Loads the file at path. On failure the background is left as it was.
    BtgLoadError Load(const std::string& path);
    BtgLoadError LoadFromBytes(std::span<const std::uint8_t> bytes);

    BtgHeader header;
    std::vector<BtgVertex> vertices;
    std::vector<BtgStar> stars;
    std::vector<BtgPolygon> polygons;
    float orientationAngle = 0.0f;
};

// Checks of meaning, apart from the structural checks of the loader.
bool PolygonNamesMissingVertex(const BtgPolygon& polygon, std::size_t vertexCount);
std::size_t CountPolygonsWithMissingVertices(const BtgBackground& background);

// The file bytes of a background, with the counts taken from its lists.
// Used by our generators and tests to make fixtures.
std::vector<std::uint8_t> EncodeBtg(const BtgBackground& background);

}  // namespace starloom
