#include "convert/sphere_projection.h"

#include "numeric/elementary.h"

#include <cstring>

namespace starloom {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr std::size_t kAngleMemoBits = 12;

float PolarAngle(double y, double height) { return static_cast<float>((y / height) * kPi); }

double Azimuth(double x, double width, float angle) {
    return ((width - 1.0 - x) / width) * kTwoPi + kHalfPi + angle;
}

SpherePoint PointFrom(double polarSine, double polarCosine, double azimuthSine,
                      double azimuthCosine) {
    const float s = static_cast<float>(polarSine);
    SpherePoint p;
    p.x = static_cast<float>(-((azimuthCosine * kSphereRadius) * s));
    p.y = static_cast<float>(polarCosine * kSphereRadius);
    p.z = static_cast<float>((azimuthSine * kSphereRadius) * s);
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
