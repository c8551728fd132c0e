#include "stars/star_groups.h"

#include <cmath>
#include <unordered_map>

namespace starloom {
namespace {

constexpr double kByteScale = 0.003921569f;  // 1/255 as the 32-bit float
constexpr float kStarRadiusScale = 0.98f;

float ClampUnit(float value) {
    if (value < 0.0f) return 0.0f;
    if (!(value <= 1.0f)) return 1.0f;  // above 1 or NaN
    return value;
}

}  // namespace

float StarSizeFor(float red, float green, float blue) {
    constexpr double kScale = 255.0f;
    const double b = kScale * blue;
    const double g = kScale * green;
    const double r = kScale * red;
    const double length = std::sqrt(b * b + g * g + r * r);
    if (length > 375.0) return kStarSizeBright;
    if (length > 225.0) return kStarSizeMedium;
    return kStarSizeDim;  // also for NaN
}

StarPoint ConvertStar(const BtgBackground& background, const BtgStar& star,
                      const ConversionOptions& options) {
    const BtgHeader& h = background.header;
    const double multiplier = options.brightnessMultiplier;
    const SpherePoint p = CanvasToSphere(background, star.x, star.y, background.orientationAngle);

    StarPoint out;
    out.x = static_cast<float>(static_cast<double>(p.x) * kStarRadiusScale);
    out.y = static_cast<float>(static_cast<double>(p.y) * kStarRadiusScale);
    out.z = static_cast<float>(static_cast<double>(p.z) * kStarRadiusScale);
    out.red =
        static_cast<float>((star.red * kByteScale + h.backgroundRed * kByteScale) * multiplier);
    out.green =
        static_cast<float>((star.green * kByteScale + h.backgroundGreen * kByteScale) * multiplier);
    out.blue =
        static_cast<float>((star.blue * kByteScale + h.backgroundBlue * kByteScale) * multiplier);
    if (options.clampColours) {
        out.red = ClampUnit(out.red);
        out.green = ClampUnit(out.green);
        out.blue = ClampUnit(out.blue);
    }
    out.size = StarSizeFor(out.red, out.green, out.blue);
    out.textureName = star.TextureName();
    return out;
}

void BuildStarGroups(const BtgBackground& background, const ConversionOptions& options,
                     std::vector<StarGroup>& groups) {
    groups.clear();
    // Name -> position in groups; the list itself keeps first-appearance order.
    std::unordered_map<std::string, std::size_t> index;
    for (const BtgStar& star : background.stars) {
        StarPoint point = ConvertStar(background, star, options);
        auto [it, added] = index.try_emplace(point.textureName, groups.size());
        if (added) groups.push_back(StarGroup{point.textureName, {}});
        groups[it->second].stars.push_back(std::move(point));
    }
}

}  // namespace starloom
