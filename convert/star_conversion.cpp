#include "convert/star_conversion.h"

#include "convert/mesh_conversion.h"
#include "convert/sphere_projection.h"

#include "platform/threads.h"

#include <cmath>
#include <cstdint>
#include <functional>

namespace starloom {
namespace {

constexpr float kStarRadiusScale = 0.98f;
// Stars per thread below which starting one costs more than it saves.
constexpr std::size_t kStarGrain = 8192;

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
    // The length is compared squared: sqrt rounds correctly and is
    // monotone, and the double just above 375^2 (or 225^2) has a root that
    // rounds above 375 (225), so sqrt(s) > 375 exactly when s > 375^2. NaN
    // fails both, as its root would.
    const double squared = b * b + g * g + r * r;
    const float size = squared > 225.0 * 225.0 ? kStarSizeMedium : kStarSizeDim;
    return squared > 375.0 * 375.0 ? kStarSizeBright : size;
}

namespace {

// Star is a BtgStar or BtgStarView.
template <typename Star>
StarPoint Convert(const BtgHeader& h, float orientationAngle, const Star& star,
                  const ConversionOptions& options) {
    const double multiplier = options.brightnessMultiplier;
    const SpherePoint p = CanvasToSphere(h, star.x, star.y, orientationAngle);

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

}  // namespace

StarPoint ConvertStar(const BtgBackground& background, const BtgStar& star,
                      const ConversionOptions& options) {
    return Convert(background.header, background.orientationAngle, star, options);
}

bool IsPlainStarName(std::string_view textureName) {
    return textureName.empty() || textureName == "<untitled>";
}

namespace {

// Names gives the count and each star's texture name.
template <typename Names>
StarGrouping GroupByName(std::size_t count, const Names& nameOf, unsigned threads) {
    // The names are hashed on every thread first, then placed in order:
    // open addressing from the hash to the name's position in the list,
    // which itself keeps the order of first appearance; the table grows to
    // stay at most half full.
    std::vector<std::size_t> hashOf(count);
    const std::hash<std::string_view> hash;
    platform::ParallelFor(threads, count, kStarGrain,
                          [&](unsigned, std::size_t begin, std::size_t end) {
                              for (std::size_t i = begin; i < end; ++i) hashOf[i] = hash(nameOf(i));
                          });
    StarGrouping grouping;
    grouping.groupOf.resize(count);
    constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<std::uint32_t> table(16, kEmpty);
    std::vector<std::size_t> hashes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t h = hashOf[i];
        std::size_t mask = table.size() - 1;
        std::size_t slot = h & mask;
        // The name is read only when a hash matches.
        while (table[slot] != kEmpty &&
               !(hashes[table[slot]] == h && grouping.names[table[slot]] == nameOf(i))) {
            slot = (slot + 1) & mask;
        }
        if (table[slot] == kEmpty) {
            const std::size_t g = grouping.names.size();
            grouping.names.push_back(nameOf(i));
            grouping.sizes.push_back(0);
            hashes.push_back(h);
            if (2 * (g + 1) > table.size()) {
                table.assign(2 * table.size(), kEmpty);
                mask = table.size() - 1;
                for (std::size_t k = 0; k <= g; ++k) {
                    std::size_t s = hashes[k] & mask;
                    while (table[s] != kEmpty) s = (s + 1) & mask;
                    table[s] = static_cast<std::uint32_t>(k);
                }
            } else {
                table[slot] = static_cast<std::uint32_t>(g);
            }
            grouping.groupOf[i] = g;
        } else {
            grouping.groupOf[i] = table[slot];
        }
        ++grouping.sizes[grouping.groupOf[i]];
    }
    return grouping;
}

template <typename Background>
ConvertedStarGroups ConvertGroups(const Background& background, const ConversionOptions& options) {
    StarGrouping grouping = GroupByName(
        background.StarCount(), [&](std::size_t i) { return background.StarTextureName(i); },
        options.threads);
    ConvertedStarGroups out;
    out.starts.resize(grouping.names.size() + 1);
    std::size_t total = 0;
    for (std::size_t g = 0; g < grouping.names.size(); ++g) {
        out.starts[g] = total;
        total += grouping.sizes[g];
    }
    out.starts[grouping.names.size()] = total;
    // Each star's place in the list, in file order within its group; the
    // group numbers make way for it.
    std::vector<std::size_t>& place = grouping.groupOf;
    std::vector<std::size_t>& next = grouping.sizes;
    for (std::size_t g = 0; g < next.size(); ++g) next[g] = out.starts[g];
    for (std::size_t& p : place) p = next[p]++;
    out.stars.resize(total);
    platform::ParallelFor(options.threads, background.StarCount(), kStarGrain,
                          [&](unsigned, std::size_t begin, std::size_t end) {
                              for (std::size_t i = begin; i < end; ++i) {
                                  out.stars[place[i]] =
                                      Convert(background.header, background.orientationAngle,
                                              background.Star(i), options);
                              }
                          });
    out.names = std::move(grouping.names);
    return out;
}

}  // namespace

StarGrouping GroupStarsByName(const std::vector<BtgStar>& stars) {
    // up to the first zero byte
    return GroupByName(
        stars.size(), [&](std::size_t i) { return std::string_view(stars[i].name.c_str()); }, 1);
}

StarGrouping GroupStarsByName(const BtgRecords& records) {
    return GroupByName(
        records.StarCount(), [&](std::size_t i) { return records.StarTextureName(i); }, 1);
}

ConvertedStarGroups ConvertStarGroups(const BtgBackground& background,
                                      const ConversionOptions& options) {
    return ConvertGroups(background, options);
}

ConvertedStarGroups ConvertStarGroups(const BtgRecords& records, const ConversionOptions& options) {
    return ConvertGroups(records, options);
}

std::vector<StarGroup> BuildStarGroups(const BtgBackground& background,
                                       const ConversionOptions& options) {
    const ConvertedStarGroups converted = ConvertStarGroups(background, options);
    std::vector<StarGroup> groups(converted.names.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        StarGroup& group = groups[g];
        // A plain star field carries no name in the file, so none in the model.
        const bool plain = IsPlainStarName(converted.names[g]);
        group.kind = plain ? StarGroupKind::Plain : StarGroupKind::Textured;
        if (!plain) group.textureName = std::string(converted.names[g]);
        group.stars.assign(
            converted.stars.begin() + static_cast<std::ptrdiff_t>(converted.starts[g]),
            converted.stars.begin() + static_cast<std::ptrdiff_t>(converted.starts[g + 1]));
    }
    return groups;
}

}  // namespace starloom
