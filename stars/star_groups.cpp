#include "stars/star_groups.h"

#include <cmath>
#include <string_view>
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

// Every field of the output star but its name.
void ConvertStarWithoutName(const BtgBackground& background, const BtgStar& star,
                            const ConversionOptions& options, StarPoint& out) {
    const BtgHeader& h = background.header;
    const double multiplier = options.brightnessMultiplier;
    const SpherePoint p = CanvasToSphere(background, star.x, star.y, background.orientationAngle);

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
    StarPoint out;
    ConvertStarWithoutName(background, star, options, out);
    out.textureName = star.TextureName();
    return out;
}

void BuildStarGroups(const BtgBackground& background, const ConversionOptions& options,
                     std::vector<StarGroup>& groups) {
    groups.clear();
    const std::vector<BtgStar>& stars = background.stars;
    // First each star's group, through a hash index from name to position in
    // groups (the list itself keeps first-appearance order); then every group
    // is given its exact size before the stars are converted into it, so no
    // group's list regrows. The views point into the background's names.
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::size_t> groupOf(stars.size());
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < stars.size(); ++i) {
        const std::string_view name(stars[i].name.c_str());  // up to the first zero byte
        const auto [it, added] = index.try_emplace(name, groups.size());
        if (added) {
            groups.push_back(StarGroup{std::string(name), {}});
            sizes.push_back(0);
        }
        groupOf[i] = it->second;
        ++sizes[it->second];
    }
    // Each group's list is made its final length first; the stars are then
    // placed through a compact array of cursors, so the scattered placing
    // touches one small slot per star instead of a whole group record.
    std::vector<StarPoint*> next(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        groups[g].stars.resize(sizes[g]);
        next[g] = groups[g].stars.data();
    }
    for (std::size_t i = 0; i < stars.size(); ++i) {
        ConvertStarWithoutName(background, stars[i], options, *next[groupOf[i]]++);
    }
    // The names last, group after group: their memory then lies in the
    // order in which the groups are written and released.
    for (StarGroup& group : groups) {
        for (StarPoint& star : group.stars) star.textureName = group.textureName;
    }
}

}  // namespace starloom
