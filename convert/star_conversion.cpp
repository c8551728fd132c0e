#include "convert/star_conversion.h"

#include "convert/mesh_conversion.h"
#include "convert/sphere_projection.h"

#include <cmath>
#include <unordered_map>

namespace starloom {
namespace {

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
    return out;
}

bool IsPlainStarName(std::string_view textureName) {
    return textureName.empty() || textureName == "<untitled>";
}

StarGrouping GroupStarsByName(const std::vector<BtgStar>& stars) {
    // A hash index from name to position in the list, which itself keeps
    // the order of first appearance.
    StarGrouping grouping;
    grouping.groupOf.resize(stars.size());
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < stars.size(); ++i) {
        const std::string_view name(stars[i].name.c_str());  // up to the first zero byte
        const auto [it, added] = index.try_emplace(name, grouping.names.size());
        if (added) {
            grouping.names.push_back(name);
            grouping.sizes.push_back(0);
        }
        grouping.groupOf[i] = it->second;
        ++grouping.sizes[it->second];
    }
    return grouping;
}

std::vector<StarGroup> BuildStarGroups(const BtgBackground& background,
                                       const ConversionOptions& options) {
    const StarGrouping grouping = GroupStarsByName(background.stars);
    std::vector<StarGroup> groups(grouping.names.size());
    // Each group's list is made its final length first; the stars are then
    // placed in file order through a compact array of cursors, so the
    // scattered placing touches one small slot per star instead of a whole
    // group record.
    std::vector<StarPoint*> next(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        StarGroup& group = groups[g];
        // A plain star field carries no name in the file, so none in the model.
        const bool plain = IsPlainStarName(grouping.names[g]);
        group.kind = plain ? StarGroupKind::Plain : StarGroupKind::Textured;
        if (!plain) group.textureName = std::string(grouping.names[g]);
        group.stars.resize(grouping.sizes[g]);
        next[g] = group.stars.data();
    }
    for (std::size_t i = 0; i < background.stars.size(); ++i) {
        *next[grouping.groupOf[i]]++ = ConvertStar(background, background.stars[i], options);
    }
    return groups;
}

}  // namespace starloom
