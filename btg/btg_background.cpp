#include "btg/btg_background.h"

#include "bytes/byte_reader.h"

#include <cstring>

namespace starloom {
namespace {

// The header after its version field, which the caller has read and checked.
bool ReadHeaderAfterVersion(ByteReader& in, BtgHeader& h) {
    return in.ReadU32(h.vertexCount) && in.ReadU32(h.starCount) && in.ReadU32(h.polygonCount) &&
           in.ReadI32(h.field16) && in.ReadI32(h.field20) && in.ReadF32(h.field24) &&
           in.ReadI32(h.canvasWidth) && in.ReadI32(h.canvasHeight) && in.ReadI32(h.field36) &&
           in.ReadI32(h.field40) && in.ReadI32(h.field44) && in.ReadI32(h.backgroundRed) &&
           in.ReadI32(h.backgroundGreen) && in.ReadI32(h.backgroundBlue) &&
           in.ReadBytes(h.field60.data(), h.field60.size()) && in.ReadI32(h.field68) &&
           in.ReadBytes(h.field72.data(), h.field72.size()) && in.ReadI32(h.field80);
}

// Every record needs at least its fixed size, so the counts are checked
// against the bytes left before anything is allocated. 64-bit sums of
// 32-bit counts cannot wrap.
bool CountsFit(const BtgHeader& h, std::uint64_t remaining) {
    const std::uint64_t minimum = std::uint64_t{h.vertexCount} * kBtgVertexSize +
                                  std::uint64_t{h.starCount} * kBtgStarFixedSize +
                                  std::uint64_t{h.polygonCount} * kBtgPolygonSize;
    return minimum <= remaining;
}

}  // namespace

const char* DescribeLoadError(BtgLoadError error) {
    switch (error) {
    case BtgLoadError::None: return "loaded";
    case BtgLoadError::BadVersion: return "the version is not 1536";
    case BtgLoadError::TruncatedHeader: return "the file ends inside the 84-byte header";
    case BtgLoadError::CountsExceedFile:
        return "the header's counts need more bytes than the file holds";
    case BtgLoadError::TruncatedStars: return "the file ends inside the star records";
    case BtgLoadError::TruncatedPolygons: return "the file ends inside the polygon records";
    }
    return "unknown error";
}

bool ReadBtgHeader(std::span<const std::uint8_t> bytes, BtgHeader& header) {
    ByteReader in(bytes);
    BtgHeader h;
    if (!in.ReadU32(h.version) || !ReadHeaderAfterVersion(in, h)) return false;
    header = h;
    return true;
}

void BtgBackground::Reset() {
    vertices.clear();
    stars.clear();
    polygons.clear();
    header = BtgHeader{};
    header.version = kBtgVersion;
    header.field16 = 10;
    header.field20 = 10;
    header.field24 = 0.5f;
    header.canvasWidth = 2560;
    header.canvasHeight = 2048;
    header.field36 = 255;
    header.field40 = 255;
    header.field44 = 255;
    header.field68 = 1;
    header.field80 = 1;
}

BtgLoadError BtgBackground::LoadFromBytes(std::span<const std::uint8_t> bytes) {
    BtgRecords records;
    const BtgLoadError error = ViewBtg(bytes, records);
    if (error != BtgLoadError::None) return error;
    std::vector<BtgVertex> newVertices(records.VertexCount());
    for (std::size_t i = 0; i < newVertices.size(); ++i) newVertices[i] = records.Vertex(i);
    std::vector<BtgStar> newStars(records.StarCount());
    for (std::size_t i = 0; i < newStars.size(); ++i) {
        const BtgStarView s = records.Star(i);
        newStars[i] = {s.field0, s.x, s.y, s.red, s.green, s.blue, s.field32, std::string(s.name)};
    }
    std::vector<BtgPolygon> newPolygons(records.PolygonCount());
    for (std::size_t i = 0; i < newPolygons.size(); ++i) newPolygons[i] = records.Polygon(i);
    header = records.header;
    vertices = std::move(newVertices);
    stars = std::move(newStars);
    polygons = std::move(newPolygons);
    return BtgLoadError::None;
}

BtgLoadError ViewBtg(std::span<const std::uint8_t> bytes, BtgRecords& out) {
    ByteReader in(bytes);
    BtgHeader h;
    if (!in.ReadU32(h.version) || h.version != kBtgVersion) return BtgLoadError::BadVersion;
    if (!ReadHeaderAfterVersion(in, h)) return BtgLoadError::TruncatedHeader;
    if (!CountsFit(h, in.Remaining())) return BtgLoadError::CountsExceedFile;

    const std::size_t vertexStart = in.Position();
    in.Skip(std::size_t{h.vertexCount} * kBtgVertexSize);  // fits: checked above
    const std::size_t starStart = in.Position();
    std::vector<std::size_t> starStarts(h.starCount);
    for (std::size_t& start : starStarts) {
        start = in.Position() - starStart;
        const std::uint8_t* p = in.Take(kBtgStarFixedSize);
        if (p == nullptr || !in.Skip(LoadLe32(p + 36))) return BtgLoadError::TruncatedStars;
    }
    const std::size_t starEnd = in.Position();
    if (std::uint64_t{h.polygonCount} * kBtgPolygonSize > in.Remaining()) {
        return BtgLoadError::TruncatedPolygons;
    }

    out.header = h;
    out.vertexBytes = bytes.subspan(vertexStart, std::size_t{h.vertexCount} * kBtgVertexSize);
    out.starBytes = bytes.subspan(starStart, starEnd - starStart);
    out.starStarts = std::move(starStarts);
    out.polygonBytes = bytes.subspan(starEnd, std::size_t{h.polygonCount} * kBtgPolygonSize);
    out.orientationAngle = 0.0f;
    return BtgLoadError::None;
}

std::size_t CountPolygonsWithMissingVertices(const BtgRecords& records) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < records.PolygonCount(); ++i) {
        if (PolygonNamesMissingVertex(records.Polygon(i), records.VertexCount())) ++count;
    }
    return count;
}

std::vector<std::uint8_t> EncodeBtg(const BtgBackground& background) {
    const BtgHeader& h = background.header;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kBtgHeaderSize + background.vertices.size() * kBtgVertexSize +
                  background.stars.size() * (kBtgStarFixedSize + 16) +
                  background.polygons.size() * kBtgPolygonSize);
    ByteWriter out(bytes);
    out.Le32(h.version)
        .Le32(static_cast<std::uint32_t>(background.vertices.size()))
        .Le32(static_cast<std::uint32_t>(background.stars.size()))
        .Le32(static_cast<std::uint32_t>(background.polygons.size()))
        .LeI32(h.field16)
        .LeI32(h.field20)
        .LeF32(h.field24)
        .LeI32(h.canvasWidth)
        .LeI32(h.canvasHeight)
        .LeI32(h.field36)
        .LeI32(h.field40)
        .LeI32(h.field44)
        .LeI32(h.backgroundRed)
        .LeI32(h.backgroundGreen)
        .LeI32(h.backgroundBlue)
        .Bytes(h.field60)
        .LeI32(h.field68)
        .Bytes(h.field72)
        .LeI32(h.field80);
    for (const BtgVertex& v : background.vertices) {
        out.Le32(v.field0).LeF64(v.x).LeF64(v.y).LeI32(v.red).LeI32(v.green).LeI32(v.blue);
        out.LeI32(v.alpha).LeI32(v.intensity);
    }
    for (const BtgStar& s : background.stars) {
        out.Le32(s.field0).LeF64(s.x).LeF64(s.y).LeI32(s.red).LeI32(s.green).LeI32(s.blue);
        out.LeI32(s.field32).Le32(static_cast<std::uint32_t>(s.name.size())).Text(s.name);
    }
    for (const BtgPolygon& p : background.polygons) {
        out.Le32(p.field0).Le32(p.vertexIndex0).Le32(p.vertexIndex1).Le32(p.vertexIndex2);
    }
    return bytes;
}

}  // namespace starloom
