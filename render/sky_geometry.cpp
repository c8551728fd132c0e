#include "render/sky_geometry.h"

#include "convert/mesh_conversion.h"
#include "numeric/arctangent.h"
#include "numeric/elementary.h"

#include <algorithm>

namespace starloom {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// The panorama width at which a star's dot is half its size in pixels.
constexpr double kStarScaleWidth = 2048.0;
// The largest size a dot shows: five times the converter's largest star, so a
// size from a broken file costs no more than a few such dots.
constexpr double kLargestShownStarSize = 32.0;

double Longitude(double u, int width) { return (1.0 - u / width) * kTwoPi + kPi / 2.0; }
double Colatitude(double v, int height) { return v / height * kPi; }

float Clamp01(double value) {
    if (!(value > 0.0)) return 0.0f;  // NaN as well
    return value < 1.0 ? static_cast<float>(value) : 1.0f;
}

}  // namespace

double AngleBetween(Direction p, Direction q) {
    const double cosine = Dot(p, q) / (Length(p) * Length(q));
    return numeric::Arccosine(std::clamp(cosine, -1.0, 1.0));
}

double DirectionToPanoramaRow(double x, double y, double z, int height) {
    const double r = std::sqrt(x * x + y * y + z * z);
    const double theta = numeric::Arccosine(std::clamp(y / r, -1.0, 1.0));
    return theta / kPi * height;
}

bool InwardEdgeNormals(const Direction corners[3], Direction normals[3]) {
    for (int i = 0; i < 3; ++i) {
        if (!IsFinite(corners[i])) return false;
    }
    normals[0] = Cross(corners[1], corners[2]);
    normals[1] = Cross(corners[2], corners[0]);
    normals[2] = Cross(corners[0], corners[1]);
    const double volume = Dot(corners[0], normals[0]);
    const double scale = Length(corners[0]) * Length(corners[1]) * Length(corners[2]);
    if (!(std::fabs(volume) > 1e-9 * scale)) return false;
    if (volume < 0.0) {
        for (int i = 0; i < 3; ++i) normals[i] = normals[i] * -1.0;
    }
    return true;
}

PanoramaPoint DirectionToPanorama(double x, double y, double z, int width, int height) {
    // CanvasToSphere gives x = -cos(phi) sin(theta), z = sin(phi) sin(theta).
    const double phi = numeric::Arctangent2(z, -x);
    double u = 1.0 - (phi - kPi / 2.0) / kTwoPi;
    u -= std::floor(u);
    return {u * width, DirectionToPanoramaRow(x, y, z, height)};
}

Direction PanoramaToDirection(double u, double v, int width, int height) {
    const numeric::SineCosine polar = numeric::SineAndCosine(Colatitude(v, height));
    const numeric::SineCosine azimuth = numeric::SineAndCosine(Longitude(u, width));
    return {-azimuth.cosine * polar.sine, polar.cosine, azimuth.sine * polar.sine};
}

PanoramaTables::PanoramaTables(int width, int height) {
    cosPhi.resize(static_cast<std::size_t>(width));
    sinPhi.resize(cosPhi.size());
    for (int i = 0; i < width; ++i) {
        const numeric::SineCosine sc = numeric::SineAndCosine(Longitude(i + 0.5, width));
        cosPhi[static_cast<std::size_t>(i)] = sc.cosine;
        sinPhi[static_cast<std::size_t>(i)] = sc.sine;
    }
    sinTheta.resize(static_cast<std::size_t>(height));
    cosTheta.resize(sinTheta.size());
    for (int j = 0; j < height; ++j) {
        const numeric::SineCosine sc = numeric::SineAndCosine(Colatitude(j + 0.5, height));
        sinTheta[static_cast<std::size_t>(j)] = sc.sine;
        cosTheta[static_cast<std::size_t>(j)] = sc.cosine;
    }
}

int WrapColumn(long long column, int width) {
    long long c = column % width;
    if (c < 0) c += width;
    return static_cast<int>(c);
}

float SignedNormalised(std::uint8_t byte) {
    const int value = byte > 127 ? static_cast<int>(byte) - 256 : static_cast<int>(byte);
    return std::max(-1.0f, static_cast<float>(value) / 127.0f);
}

PixelColour HodVertexColour(const MeshVertex& v, bool rawColours) {
    if (rawColours) {
        return {static_cast<float>(v.red * kByteScale), static_cast<float>(v.green * kByteScale),
                static_cast<float>(v.blue * kByteScale)};
    }
    return {SignedNormalised(v.red), SignedNormalised(v.green), SignedNormalised(v.blue)};
}

PixelColour BtgVertexColour(const BtgHeader& h, const BtgVertex& v) {
    const double f = VertexWeight(v);
    const auto channel = [f](double c, double b) { return Clamp01(BlendChannel(c, b, f)); };
    return {channel(v.red, h.backgroundRed), channel(v.green, h.backgroundGreen),
            channel(v.blue, h.backgroundBlue)};
}

PixelColour BtgBackgroundColour(const BtgHeader& h) {
    return {Clamp01(h.backgroundRed * kByteScale), Clamp01(h.backgroundGreen * kByteScale),
            Clamp01(h.backgroundBlue * kByteScale)};
}

double StarDotRadius(float size, double pixelsPerTurn) {
    constexpr double kSmallest = kSmallestStarDotRadius;
    const double largest =
        std::max(kSmallest, 0.5 * kLargestShownStarSize * pixelsPerTurn / kStarScaleWidth);
    return std::clamp(0.5 * std::fabs(size) * pixelsPerTurn / kStarScaleWidth, kSmallest, largest);
}

float StarSizeForDotRadius(double radius, double pixelsPerTurn) {
    return static_cast<float>(2.0 * radius * kStarScaleWidth / pixelsPerTurn);
}

void PaintStarDot(Picture& picture, double u, double v, double reach, PixelColour colour,
                  bool wrapColumns) {
    long long columnFirst = 0;
    long long columnLast = 0;
    if (wrapColumns) {
        columnFirst = static_cast<long long>(std::floor(u - reach));
        columnLast = static_cast<long long>(std::floor(u + reach));
    } else {
        // also keeps far points from the conversions below
        if (!(u + reach > 0.0 && u - reach < picture.width && v + reach > 0.0 &&
              v - reach < picture.height)) {
            return;
        }
        columnFirst = std::max(0, static_cast<int>(std::floor(u - reach)));
        columnLast = std::min(picture.width - 1, static_cast<int>(std::floor(u + reach)));
    }
    const int rowFirst = std::max(0, static_cast<int>(std::floor(v - reach)));
    const int rowLast = std::min(picture.height - 1, static_cast<int>(std::floor(v + reach)));
    for (int row = rowFirst; row <= rowLast; ++row) {
        for (long long c = columnFirst; c <= columnLast; ++c) {
            const double du = static_cast<double>(c) + 0.5 - u;
            const double dv = row + 0.5 - v;
            const double t = (du * du + dv * dv) / (reach * reach);
            if (t >= 1.0) continue;
            const auto a = static_cast<float>((1.0 - t) * (1.0 - t));
            float* p =
                picture.At(wrapColumns ? WrapColumn(c, picture.width) : static_cast<int>(c), row);
            p[0] += (colour.r - p[0]) * a;
            p[1] += (colour.g - p[1]) * a;
            p[2] += (colour.b - p[2]) * a;
        }
    }
}

void ApplyGain(Picture& picture, double gain) {
    if (gain == 1.0) return;
    for (float& value : picture.rgb) value = static_cast<float>(value * gain);
}

void PaintCrackMark(Picture& picture, double u, double v, bool wrapColumns) {
    // a ring, so that the crack itself stays visible in its middle
    constexpr double kInner = 3.0, kOuter = 4.5;
    constexpr PixelColour kRed = {1.0f, 0.0f, 0.0f};
    if (!(std::fabs(u) <= 1e9 && std::fabs(v) <= 1e9)) return;  // false for NaN
    const int rowFirst = std::max(0, static_cast<int>(std::floor(v - kOuter)));
    const int rowLast = std::min(picture.height - 1, static_cast<int>(std::floor(v + kOuter)));
    const auto columnFirst = static_cast<long long>(std::floor(u - kOuter));
    const auto columnLast = static_cast<long long>(std::floor(u + kOuter));
    for (int row = rowFirst; row <= rowLast; ++row) {
        for (long long c = columnFirst; c <= columnLast; ++c) {
            if (!wrapColumns && (c < 0 || c >= picture.width)) continue;
            const double du = static_cast<double>(c) + 0.5 - u;
            const double dv = row + 0.5 - v;
            const double squared = du * du + dv * dv;
            if (squared < kInner * kInner || squared > kOuter * kOuter) continue;
            Put(picture, wrapColumns ? WrapColumn(c, picture.width) : static_cast<int>(c), row,
                kRed);
        }
    }
}

}  // namespace starloom
