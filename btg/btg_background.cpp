#include "btg/btg_background.h"

#include "btg/byte_reader.h"
#include "btg/file_byte_reader.h"
#include "numeric/elementary.h"
#include "platform/file_io.h"

#include <cstring>

namespace starloom {
namespace {

// The header after its version field, which the caller has read and checked.
template <class Reader>
bool ReadHeaderAfterVersion(Reader& in, BtgHeader& h) {
    return in.ReadU32(h.vertexCount) && in.ReadU32(h.starCount) && in.ReadU32(h.polygonCount) &&
           in.ReadI32(h.field16) && in.ReadI32(h.field20) && in.ReadF32(h.field24) &&
           in.ReadI32(h.canvasWidth) && in.ReadI32(h.canvasHeight) && in.ReadI32(h.field36) &&
           in.ReadI32(h.field40) && in.ReadI32(h.field44) && in.ReadI32(h.backgroundRed) &&
           in.ReadI32(h.backgroundGreen) && in.ReadI32(h.backgroundBlue) &&
           in.ReadBytes(h.field60.data(), h.field60.size()) && in.ReadI32(h.field68) &&
           in.ReadBytes(h.field72.data(), h.field72.size()) && in.ReadI32(h.field80);
}

// The fixed-size records are taken whole and decoded field by field.
template <class Reader>
bool ReadVertex(Reader& in, BtgVertex& v) {
    const std::uint8_t* p = in.Take(kBtgVertexSize);
    if (p == nullptr) return false;
    v.field0 = Le32(p);
    v.x = LeF64(p + 4);
    v.y = LeF64(p + 12);
    v.red = LeI32(p + 20);
    v.green = LeI32(p + 24);
    v.blue = LeI32(p + 28);
    v.alpha = LeI32(p + 32);
    v.intensity = LeI32(p + 36);
    return true;
}

template <class Reader>
bool ReadStar(Reader& in, BtgStar& s) {
    const std::uint8_t* p = in.Take(kBtgStarFixedSize);
    if (p == nullptr) return false;
    s.field0 = Le32(p);
    s.x = LeF64(p + 4);
    s.y = LeF64(p + 12);
    s.red = LeI32(p + 20);
    s.green = LeI32(p + 24);
    s.blue = LeI32(p + 28);
    s.field32 = LeI32(p + 32);
    const std::uint32_t nameLength = Le32(p + 36);
    if (nameLength > in.Remaining()) return false;
    // Only the first bytes fit the name; the rest is skipped so that the next
    // star starts at its proper place.
    const std::size_t kept = nameLength < kBtgMaxNameLength ? nameLength : kBtgMaxNameLength;
    s.name.resize(kept);
    return in.ReadBytes(s.name.data(), kept) && in.Skip(nameLength - kept);
}

template <class Reader>
bool ReadPolygon(Reader& in, BtgPolygon& p) {
    const std::uint8_t* b = in.Take(kBtgPolygonSize);
    if (b == nullptr) return false;
    p.field0 = Le32(b);
    p.vertexIndex0 = Le32(b + 4);
    p.vertexIndex1 = Le32(b + 8);
    p.vertexIndex2 = Le32(b + 12);
    return true;
}

// Fills out from the reader, or leaves it untouched and says why not.
template <class Reader>
BtgLoadError Parse(Reader& in, BtgBackground& out) {
    BtgHeader h;
    if (!in.ReadU32(h.version) || h.version != kBtgVersion) return BtgLoadError::BadVersion;
    if (!ReadHeaderAfterVersion(in, h)) return BtgLoadError::TruncatedHeader;

    // Every record needs at least its fixed size, so the counts are checked
    // against the bytes left before anything is allocated. 64-bit sums of
    // 32-bit counts cannot wrap.
    const std::uint64_t minimum = std::uint64_t{h.vertexCount} * kBtgVertexSize +
                                  std::uint64_t{h.starCount} * kBtgStarFixedSize +
                                  std::uint64_t{h.polygonCount} * kBtgPolygonSize;
    if (minimum > in.Remaining()) return BtgLoadError::CountsExceedFile;

    // The room was checked above; a read fails here only when a file turns
    // out shorter than its size said.
    std::vector<BtgVertex> newVertices(h.vertexCount);
    for (BtgVertex& v : newVertices) {
        if (!ReadVertex(in, v)) return BtgLoadError::CountsExceedFile;
    }

    std::vector<BtgStar> newStars(h.starCount);
    for (BtgStar& s : newStars) {
        if (!ReadStar(in, s)) return BtgLoadError::TruncatedStars;
    }

    if (std::uint64_t{h.polygonCount} * kBtgPolygonSize > in.Remaining()) {
        return BtgLoadError::TruncatedPolygons;
    }
    std::vector<BtgPolygon> newPolygons(h.polygonCount);
    for (BtgPolygon& p : newPolygons) {
        if (!ReadPolygon(in, p)) return BtgLoadError::TruncatedPolygons;
    }

    out.header = h;
    out.vertices = std::move(newVertices);
    out.stars = std::move(newStars);
    out.polygons = std::move(newPolygons);
    out.orientationAngle = 0.0f;
    return BtgLoadError::None;
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 24));
}

void PutI32(std::vector<std::uint8_t>& out, std::int32_t v) {
    PutLe32(out, static_cast<std::uint32_t>(v));
}

void PutF32(std::vector<std::uint8_t>& out, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    PutLe32(out, bits);
}

void PutF64(std::vector<std::uint8_t>& out, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    PutLe32(out, static_cast<std::uint32_t>(bits));
    PutLe32(out, static_cast<std::uint32_t>(bits >> 32));
}

}  // namespace

std::string BtgStar::TextureName() const { return std::string(name.c_str()); }

const char* DescribeLoadError(BtgLoadError error) {
    switch (error) {
    case BtgLoadError::None: return "loaded";
    case BtgLoadError::CannotOpen: return "the file cannot be opened or read";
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
    orientationAngle = 0.0f;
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

BtgLoadError BtgBackground::Load(const std::string& path) {
    // Read through a window rather than whole: a large background would
    // otherwise sit in memory twice, as bytes and as records.
    platform::InputFile file;
    if (!file.Open(path)) return BtgLoadError::CannotOpen;
    FileByteReader in(file);
    const BtgLoadError error = Parse(in, *this);
    return in.Failed() ? BtgLoadError::CannotOpen : error;
}

BtgLoadError BtgBackground::LoadFromBytes(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    return Parse(in, *this);
}

bool PolygonNamesMissingVertex(const BtgPolygon& polygon, std::size_t vertexCount) {
    return polygon.vertexIndex0 >= vertexCount || polygon.vertexIndex1 >= vertexCount ||
           polygon.vertexIndex2 >= vertexCount;
}

std::size_t CountPolygonsWithMissingVertices(const BtgBackground& background) {
    std::size_t count = 0;
    for (const BtgPolygon& p : background.polygons) {
        if (PolygonNamesMissingVertex(p, background.vertices.size())) ++count;
    }
    return count;
}

std::vector<std::uint8_t> EncodeBtg(const BtgBackground& background) {
    const BtgHeader& h = background.header;
    std::vector<std::uint8_t> out;
    out.reserve(kBtgHeaderSize + background.vertices.size() * kBtgVertexSize +
                background.stars.size() * (kBtgStarFixedSize + 16) +
                background.polygons.size() * kBtgPolygonSize);
    PutLe32(out, h.version);
    PutLe32(out, static_cast<std::uint32_t>(background.vertices.size()));
    PutLe32(out, static_cast<std::uint32_t>(background.stars.size()));
    PutLe32(out, static_cast<std::uint32_t>(background.polygons.size()));
    PutI32(out, h.field16);
    PutI32(out, h.field20);
    PutF32(out, h.field24);
    PutI32(out, h.canvasWidth);
    PutI32(out, h.canvasHeight);
    PutI32(out, h.field36);
    PutI32(out, h.field40);
    PutI32(out, h.field44);
    PutI32(out, h.backgroundRed);
    PutI32(out, h.backgroundGreen);
    PutI32(out, h.backgroundBlue);
    out.insert(out.end(), h.field60.begin(), h.field60.end());
    PutI32(out, h.field68);
    out.insert(out.end(), h.field72.begin(), h.field72.end());
    PutI32(out, h.field80);
    for (const BtgVertex& v : background.vertices) {
        PutLe32(out, v.field0);
        PutF64(out, v.x);
        PutF64(out, v.y);
        PutI32(out, v.red);
        PutI32(out, v.green);
        PutI32(out, v.blue);
        PutI32(out, v.alpha);
        PutI32(out, v.intensity);
    }
    for (const BtgStar& s : background.stars) {
        PutLe32(out, s.field0);
        PutF64(out, s.x);
        PutF64(out, s.y);
        PutI32(out, s.red);
        PutI32(out, s.green);
        PutI32(out, s.blue);
        PutI32(out, s.field32);
        PutLe32(out, static_cast<std::uint32_t>(s.name.size()));
        out.insert(out.end(), s.name.begin(), s.name.end());
    }
    for (const BtgPolygon& p : background.polygons) {
        PutLe32(out, p.field0);
        PutLe32(out, p.vertexIndex0);
        PutLe32(out, p.vertexIndex1);
        PutLe32(out, p.vertexIndex2);
    }
    return out;
}

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kRadius = 100.0f;
constexpr std::size_t kAngleMemoBits = 12;

float PolarAngle(double y, double height) { return static_cast<float>((y / height) * kPi); }

double Azimuth(double x, double width, float angle) {
    return ((width - 1.0 - x) / width) * kTwoPi + kHalfPi + angle;
}

SpherePoint PointFrom(double polarSine, double polarCosine, double azimuthSine,
                      double azimuthCosine) {
    const float s = static_cast<float>(polarSine);
    SpherePoint p;
    p.x = static_cast<float>(-((azimuthCosine * kRadius) * s));
    p.y = static_cast<float>(polarCosine * kRadius);
    p.z = static_cast<float>((azimuthSine * kRadius) * s);
    return p;
}

}  // namespace

SpherePoint CanvasToSphere(const BtgBackground& background, double x, double y, float angle) {
    // Our own sine and cosine: the C libraries round differently, and the
    // output must be the same bytes on every platform.
    const numeric::SineCosine polar = numeric::SineAndCosine(
        static_cast<double>(PolarAngle(y, static_cast<double>(background.header.canvasHeight))));
    const numeric::SineCosine azimuth = numeric::SineAndCosine(
        Azimuth(x, static_cast<double>(background.header.canvasWidth), angle));
    return PointFrom(polar.sine, polar.cosine, azimuth.sine, azimuth.cosine);
}

SphereProjection::SphereProjection(const BtgBackground& background, float angle)
    : width_(static_cast<double>(background.header.canvasWidth)),
      height_(static_cast<double>(background.header.canvasHeight)),
      angle_(angle),
      polar_(std::size_t{1} << kAngleMemoBits),
      azimuth_(std::size_t{1} << kAngleMemoBits) {}

const SphereProjection::Angle& SphereProjection::Evaluate(std::vector<Angle>& memo, double value) {
    // Keyed by the bits, so that NaN and the sign of zero never hit a wrong entry.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Angle& slot = memo[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kAngleMemoBits)];
    if (!slot.known || slot.bits != bits) {
        const numeric::SineCosine sc = numeric::SineAndCosine(value);
        slot = {bits, sc.sine, sc.cosine, true};
    }
    return slot;
}

SpherePoint SphereProjection::Project(double x, double y) {
    const Angle& polar = Evaluate(polar_, static_cast<double>(PolarAngle(y, height_)));
    const Angle& azimuth = Evaluate(azimuth_, Azimuth(x, width_, angle_));
    return PointFrom(polar.sine, polar.cosine, azimuth.sine, azimuth.cosine);
}

}  // namespace starloom
