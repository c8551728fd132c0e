#include "convert/sphere_projection.h"

#include <cstring>

namespace starloom {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
// Enough for the rows and columns of any tessellated canvas; a file of
// scattered points would only fill memory with angles seen once.
constexpr std::size_t kFirstMemoSlots = 64;
constexpr std::size_t kMostMemoSlots = std::size_t{1} << 12;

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

std::uint32_t BitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// PointFrom at both ends of the bounds. Each coordinate is a monotone chain
// of roundings of one bounded value (times 100, times the polar sine once
// that is settled as a float), so where both ends give the same float bits
// the exact values give them too; false when any coordinate is left open.
bool PointFromBounds(const numeric::SineCosineBounds& polar,
                     const numeric::SineCosineBounds& azimuth, SpherePoint& p) {
    const float s = static_cast<float>(polar.sineLow);
    if (BitsOf(s) != BitsOf(static_cast<float>(polar.sineHigh))) return false;
    const SpherePoint low =
        PointFrom(polar.sineLow, polar.cosineLow, azimuth.sineLow, azimuth.cosineLow);
    const SpherePoint high =
        PointFrom(polar.sineLow, polar.cosineHigh, azimuth.sineHigh, azimuth.cosineHigh);
    if (BitsOf(low.x) != BitsOf(high.x) || BitsOf(low.y) != BitsOf(high.y) ||
        BitsOf(low.z) != BitsOf(high.z)) {
        return false;
    }
    p = low;
    return true;
}

// Whole numbers, common on a canvas, have no low bits set, so every bit is
// mixed into the ones kept.
std::size_t SlotOf(std::uint64_t bits, std::size_t mask) {
    bits ^= bits >> 33;
    bits *= 0xFF51AFD7ED558CCDull;
    bits ^= bits >> 33;
    return static_cast<std::size_t>(bits) & mask;
}

numeric::SineCosineBounds Exact(double value) {
    const numeric::SineCosine sc = numeric::SineAndCosine(value);
    return {sc.sine, sc.sine, sc.cosine, sc.cosine};
}

SpherePoint ProjectAngles(numeric::SineCosineBounds& polar, double polarAngle,
                          numeric::SineCosineBounds& azimuth, double azimuthAngle) {
    SpherePoint p;
    if (PointFromBounds(polar, azimuth, p)) return p;
    // Rare: the bounds straddle a float. The exact values replace them.
    polar = Exact(polarAngle);
    azimuth = Exact(azimuthAngle);
    return PointFrom(polar.sineLow, polar.cosineLow, azimuth.sineLow, azimuth.cosineLow);
}

}  // namespace

SpherePoint CanvasToSphere(CanvasSize canvas, double x, double y, float angle) {
    // Our own sine and cosine: the C libraries round differently, and the
    // output must be the same bytes on every platform.
    const double polarAngle =
        static_cast<double>(PolarAngle(y, static_cast<double>(canvas.height)));
    const double azimuthAngle = Azimuth(x, static_cast<double>(canvas.width), angle);
    numeric::SineCosineBounds polar = numeric::BoundSineAndCosine(polarAngle);
    numeric::SineCosineBounds azimuth = numeric::BoundSineAndCosine(azimuthAngle);
    return ProjectAngles(polar, polarAngle, azimuth, azimuthAngle);
}

std::array<SpherePoint, 2> CanvasPairToSphere(CanvasSize canvas, const double (&x)[2],
                                              const double (&y)[2], float angle) {
    const double width = static_cast<double>(canvas.width);
    const double height = static_cast<double>(canvas.height);
    const double angles[4] = {
        static_cast<double>(PolarAngle(y[0], height)), Azimuth(x[0], width, angle),
        static_cast<double>(PolarAngle(y[1], height)), Azimuth(x[1], width, angle)};
    numeric::SineCosineBounds bounds[4];
    numeric::BoundSineAndCosine4(angles, bounds);
    return {ProjectAngles(bounds[0], angles[0], bounds[1], angles[1]),
            ProjectAngles(bounds[2], angles[2], bounds[3], angles[3])};
}

SphereProjection::SphereProjection(CanvasSize canvas, float angle)
    : width_(static_cast<double>(canvas.width)),
      height_(static_cast<double>(canvas.height)),
      angle_(angle) {}

template <typename AngleOf>
const numeric::SineCosine* SphereProjection::AngleMemo::Find(double coordinate,
                                                             const AngleOf& angleOf) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &coordinate, sizeof bits);
    if (used_ != 0 && slots_[last_].bits == bits && slots_[last_].used) {
        return &slots_[last_].exact;
    }
    if (2 * (used_ + 1) > slots_.size()) Grow();
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = SlotOf(bits, mask);
    while (slots_[i].used) {
        if (slots_[i].bits == bits) {
            last_ = i;
            return &slots_[i].exact;
        }
        i = (i + 1) & mask;
    }
    if (2 * (used_ + 1) > slots_.size()) return nullptr;  // full: kept no more
    slots_[i] = {bits, numeric::SineAndCosine(angleOf(coordinate)), true};
    ++used_;
    last_ = i;
    return &slots_[i].exact;
}

void SphereProjection::AngleMemo::Grow() {
    const std::size_t size = slots_.empty() ? kFirstMemoSlots : 2 * slots_.size();
    if (size > kMostMemoSlots) return;
    std::vector<Entry> old(size);
    old.swap(slots_);
    const std::size_t mask = size - 1;
    for (const Entry& e : old) {
        if (!e.used) continue;
        std::size_t i = SlotOf(e.bits, mask);
        while (slots_[i].used) i = (i + 1) & mask;
        slots_[i] = e;
    }
}

SpherePoint SphereProjection::Project(double x, double y) {
    const auto polarAngle = [this](double row) {
        return static_cast<double>(PolarAngle(row, height_));
    };
    const auto azimuthAngle = [this](double column) { return Azimuth(column, width_, angle_); };
    const numeric::SineCosine* polar = polar_.Find(y, polarAngle);
    const numeric::SineCosine* azimuth = azimuth_.Find(x, azimuthAngle);
    if (polar != nullptr && azimuth != nullptr) {
        return PointFrom(polar->sine, polar->cosine, azimuth->sine, azimuth->cosine);
    }
    const auto bounds = [](const numeric::SineCosine* kept, double angle) {
        if (kept == nullptr) return numeric::BoundSineAndCosine(angle);
        return numeric::SineCosineBounds{kept->sine, kept->sine, kept->cosine, kept->cosine};
    };
    numeric::SineCosineBounds polarBounds = bounds(polar, polarAngle(y));
    numeric::SineCosineBounds azimuthBounds = bounds(azimuth, azimuthAngle(x));
    return ProjectAngles(polarBounds, polarAngle(y), azimuthBounds, azimuthAngle(x));
}

}  // namespace starloom
