#include "convert/star_conversion.h"

#include "convert/mesh_conversion.h"
#include "convert/sphere_projection.h"

#include "platform/threads.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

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

// The star at p on the sphere, in its colour.
StarPoint ConvertAt(const SpherePoint& p, CanvasColour background, const CanvasColour& colour,
                    const ConversionOptions& options) {
    const double multiplier = options.brightnessMultiplier;

    StarPoint out;
    out.x = static_cast<float>(static_cast<double>(p.x) * kStarRadiusScale);
    out.y = static_cast<float>(static_cast<double>(p.y) * kStarRadiusScale);
    out.z = static_cast<float>(static_cast<double>(p.z) * kStarRadiusScale);
    out.red =
        static_cast<float>((colour.red * kByteScale + background.red * kByteScale) * multiplier);
    out.green = static_cast<float>((colour.green * kByteScale + background.green * kByteScale) *
                                   multiplier);
    out.blue =
        static_cast<float>((colour.blue * kByteScale + background.blue * kByteScale) * multiplier);
    if (options.clampColours) {
        out.red = ClampUnit(out.red);
        out.green = ClampUnit(out.green);
        out.blue = ClampUnit(out.blue);
    }
    out.size = StarSizeFor(out.red, out.green, out.blue);
    return out;
}

StarPoint Convert(CanvasSize canvas, float angle, CanvasColour background, const CanvasStar& star,
                  const ConversionOptions& options) {
    return ConvertAt(CanvasToSphere(canvas, star.x, star.y, angle), background, star.colour,
                     options);
}

}  // namespace

StarPoint ConvertStar(CanvasSize canvas, float angle, CanvasColour background,
                      const CanvasStar& star, const ConversionOptions& options) {
    return Convert(canvas, angle, background, star, options);
}

StarPoint ConvertBtgStar(const BtgRecords& records, std::size_t index,
                         const ConversionOptions& options) {
    const BtgStarView s = records.Star(index);
    return ConvertStar(CanvasOf(records.header), records.orientationAngle,
                       BackgroundColourOf(records.header), {s.x, s.y, {s.red, s.green, s.blue}},
                       options);
}

bool IsPlainStarName(std::string_view textureName) {
    return textureName.empty() || textureName == "<untitled>";
}

namespace {

// Names gives the count and each star's texture name.
// Names in order of first appearance, each found again by its hash: open
// addressing from the hash to the name's number, kept at most half full;
// a name is compared only with one of the same hash.
class NameTable {
public:
    // The name's number, a new one (and added set) when it is new.
    std::size_t Find(std::string_view name, std::size_t hash, bool& added) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        for (; slots_[slot] != kEmpty; slot = (slot + 1) & mask) {
            const std::size_t n = slots_[slot];
            if (hashes[n] == hash && names[n] == name) {
                added = false;
                return n;
            }
        }
        const std::size_t n = names.size();
        names.push_back(name);
        hashes.push_back(hash);
        if (2 * names.size() > slots_.size()) {
            slots_.assign(2 * slots_.size(), kEmpty);
            const std::size_t wider = slots_.size() - 1;
            for (std::size_t k = 0; k < names.size(); ++k) {
                std::size_t s = hashes[k] & wider;
                while (slots_[s] != kEmpty) s = (s + 1) & wider;
                slots_[s] = static_cast<std::uint32_t>(k);
            }
        } else {
            slots_[slot] = static_cast<std::uint32_t>(n);
        }
        added = true;
        return n;
    }

    std::vector<std::string_view> names;
    std::vector<std::size_t> hashes;

private:
    // Star counts, and so name counts, are 32-bit.
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(16, kEmpty);
};

// Names gives each star's texture name. A star whose name is the star
// before's joins its group without a look-up, as runs of stars of one
// texture are common. With several threads the names are hashed (and so
// marked) on all of them first, then numbered in order; with one, both at
// once.
template <typename Names>
StarGrouping GroupByName(std::size_t count, const Names& nameOf, unsigned threads) {
    const std::hash<std::string_view> hash;
    StarGrouping grouping;
    grouping.groupOf.resize(count);
    NameTable table;
    const auto place = [&](std::size_t i, std::string_view name, std::size_t h, bool same) {
        std::size_t g = 0;
        if (same) {
            g = grouping.groupOf[i - 1];
        } else {
            bool added = false;
            g = table.Find(name, h, added);
            if (added) grouping.sizes.push_back(0);
        }
        grouping.groupOf[i] = g;
        ++grouping.sizes[g];
    };
    if (platform::PartCount(threads, count, kStarGrain) == 1) {
        std::string_view before;
        std::size_t beforeHash = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view name = nameOf(i);
            const std::size_t h = hash(name);
            place(i, name, h, i != 0 && h == beforeHash && name == before);
            before = name;
            beforeHash = h;
        }
    } else {
        // The mark takes the hash's lowest bit, which the hash then goes without.
        constexpr std::size_t kSameAsBefore = 1;
        std::vector<std::size_t> hashOf(count);
        platform::ParallelFor(
            threads, count, kStarGrain, [&](unsigned, std::size_t begin, std::size_t end) {
                std::string_view before;
                std::size_t beforeHash = 0;
                for (std::size_t i = begin; i < end; ++i) {
                    const std::string_view name = nameOf(i);
                    const std::size_t h = hash(name) & ~kSameAsBefore;
                    const bool same = i != begin && h == beforeHash && name == before;
                    hashOf[i] = h | (same ? kSameAsBefore : 0);
                    before = name;
                    beforeHash = h;
                }
            });
        for (std::size_t i = 0; i < count; ++i) {
            const bool same = (hashOf[i] & kSameAsBefore) != 0;
            place(i, same ? std::string_view() : nameOf(i), hashOf[i] & ~kSameAsBefore, same);
        }
    }
    grouping.names = std::move(table.names);
    return grouping;
}

}  // namespace

StarGrouping GroupStarsByName(const BtgRecords& records) {
    return GroupByName(
        records.StarCount(), [&](std::size_t i) { return records.StarTextureName(i); }, 1);
}

ConvertedStarGroups ConvertStarGroups(const BtgRecords& records, const ConversionOptions& options) {
    StarGrouping grouping = GroupByName(
        records.StarCount(), [&](std::size_t i) { return records.StarTextureName(i); },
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
    const CanvasSize canvas = CanvasOf(records.header);
    const CanvasColour background = BackgroundColourOf(records.header);
    platform::ParallelFor(
        options.threads, records.StarCount(), kStarGrain,
        [&](unsigned, std::size_t begin, std::size_t end) {
            // two at a time: their four angles are bounded at once
            std::size_t i = begin;
            for (; end - i >= 2; i += 2) {
                const BtgStarView a = records.Star(i);
                const BtgStarView b = records.Star(i + 1);
                const std::array<SpherePoint, 2> p =
                    CanvasPairToSphere(canvas, {a.x, b.x}, {a.y, b.y}, records.orientationAngle);
                out.stars[place[i]] =
                    ConvertAt(p[0], background, {a.red, a.green, a.blue}, options);
                out.stars[place[i + 1]] =
                    ConvertAt(p[1], background, {b.red, b.green, b.blue}, options);
            }
            if (i < end) {
                const BtgStarView s = records.Star(i);
                out.stars[place[i]] = Convert(canvas, records.orientationAngle, background,
                                              {s.x, s.y, {s.red, s.green, s.blue}}, options);
            }
        });
    out.names = std::move(grouping.names);
    return out;
}

std::vector<StarGroup> BuildStarGroups(const BtgRecords& records,
                                       const ConversionOptions& options) {
    const ConvertedStarGroups converted = ConvertStarGroups(records, options);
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
