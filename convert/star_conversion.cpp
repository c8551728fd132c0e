#include "convert/star_conversion.h"

#include "convert/mesh_conversion.h"
#include "convert/sphere_projection.h"

#include "platform/threads.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// Names in order of first appearance, each found again by its tag (32 bits
// of its hash): open addressing from the tag to the name's number, kept at
// most half full; a name is compared only with one of the same tag. While
// the numbers fit in 24 bits a slot holds 8 more bits of the tag beside
// the number, so most slots of other names are passed over without reading
// their tags: a table of new names is read at random, and each read there
// misses the cache.
class NameTable {
public:
    // The name's number: the next one, when the name is new.
    std::uint32_t Find(std::string_view name, std::uint32_t tag) {
        const std::uint32_t mark = MarkOf(tag);
        std::size_t slot = SlotOf(tag);
        for (; slots_[slot] != kEmpty; slot = (slot + 1) & mask_) {
            const std::uint32_t entry = slots_[slot];
            if (wide_) {
                if (tags[entry] == tag && names[entry] == name) return entry;
            } else if ((entry & ~kNumberMask) == mark) {
                const std::uint32_t n = entry & kNumberMask;
                if (tags[n] == tag && names[n] == name) return n;
            }
        }
        const auto n = static_cast<std::uint32_t>(names.size());
        names.push_back(name);
        tags.push_back(tag);
        if (2 * names.size() > slots_.size() || (!wide_ && n == kNumberMask)) {
            Grow();
        } else {
            slots_[slot] = EntryOf(tag, n);
        }
        return n;
    }

    std::vector<std::string_view> names;
    std::vector<std::uint32_t> tags;

private:
    // Star counts, and so name counts, are 32-bit: no name has this number,
    // nor, while numbers are 24 bits, this number and mark.
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr std::uint32_t kNumberMask = 0x00FFFFFFu;

    // The tag's top bits after a multiplication give the slot; its low byte
    // is the mark.
    std::size_t SlotOf(std::uint32_t tag) const {
        return static_cast<std::size_t>((tag * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
    }
    static std::uint32_t MarkOf(std::uint32_t tag) { return tag << 24; }
    std::uint32_t EntryOf(std::uint32_t tag, std::uint32_t n) const {
        return wide_ ? n : MarkOf(tag) | n;
    }
    void Grow() {
        if (2 * names.size() > slots_.size()) {
            slots_.assign(2 * slots_.size(), kEmpty);
            mask_ = slots_.size() - 1;
            --shift_;
        } else {
            slots_.assign(slots_.size(), kEmpty);
        }
        // The number 2^24 - 1 and up take the whole slot.
        if (names.size() >= kNumberMask) wide_ = true;
        for (std::size_t k = 0; k < names.size(); ++k) {
            std::size_t s = SlotOf(tags[k]);
            while (slots_[s] != kEmpty) s = (s + 1) & mask_;
            slots_[s] = EntryOf(tags[k], static_cast<std::uint32_t>(k));
        }
    }

    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(16, kEmpty);
    std::size_t mask_ = 15;
    unsigned shift_ = 60;
    bool wide_ = false;
};

// Names of one length often differ only at their end, as numbered ones do:
// the last word is compared first, without a call.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() >= 8) {
        std::uint64_t endA = 0;
        std::uint64_t endB = 0;
        std::memcpy(&endA, a.data() + a.size() - 8, 8);
        std::memcpy(&endB, b.data() + b.size() - 8, 8);
        if (endA != endB) return false;
    }
    return a == b;
}

// The hash folded to 32 bits (a 32-bit hash stays as it is).
std::uint32_t TagOf(std::string_view name) {
    const std::uint64_t h = std::hash<std::string_view>()(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The stars of one part numbered by the names of that part.
struct NamePart {
    NameTable table;
    std::vector<std::size_t> sizes;     // each local name's stars
    std::vector<std::uint32_t> groups;  // each local name's group
    std::vector<std::uint32_t> before;  // its stars in the parts before
};

// A grouping whose groupOf holds each star's local number in its part;
// part 0's numbers are already the groups.
struct NumberedStars {
    StarGrouping grouping;
    std::vector<NamePart> parts;
};

// Names gives each star's texture name. Each part of the stars numbers its
// names in a table of its own, a star whose name is the star before's
// joining its group without a look-up (runs of stars of one texture are
// common); the tables are then merged in order, so only the parts' distinct
// names are looked up one after another.
template <typename Names>
NumberedStars NumberStars(std::size_t count, const Names& nameOf, unsigned threads) {
    NumberedStars numbered;
    std::vector<std::uint32_t>& local = numbered.grouping.groupOf;
    local.resize(count);
    // Made on this thread, whose heap is prepared.
    numbered.parts.resize(platform::PartCount(threads, count, kStarGrain));
    platform::ParallelFor(threads, count, kStarGrain,
                          [&](unsigned p, std::size_t begin, std::size_t end) {
                              NameTable& table = numbered.parts[p].table;
                              std::vector<std::size_t>& sizes = numbered.parts[p].sizes;
                              std::string_view before;
                              std::uint32_t n = 0;
                              for (std::size_t i = begin; i < end; ++i) {
                                  const std::string_view name = nameOf(i);
                                  if (i == begin || !SameName(name, before)) {
                                      n = table.Find(name, TagOf(name));
                                      if (n == sizes.size()) sizes.push_back(0);
                                      before = name;
                                  }
                                  local[i] = n;
                                  ++sizes[n];
                              }
                          });
    NamePart& first = numbered.parts[0];
    std::vector<std::size_t>& sizes = numbered.grouping.sizes;
    if (numbered.parts.size() == 1) {
        sizes = std::move(first.sizes);
    } else {
        sizes = first.sizes;
    }
    for (std::size_t p = 1; p < numbered.parts.size(); ++p) {
        NamePart& part = numbered.parts[p];
        part.groups.resize(part.sizes.size());
        part.before.resize(part.sizes.size());
        for (std::size_t k = 0; k < part.sizes.size(); ++k) {
            const std::uint32_t g = first.table.Find(part.table.names[k], part.table.tags[k]);
            if (g == sizes.size()) sizes.push_back(0);
            part.groups[k] = g;
            part.before[k] = static_cast<std::uint32_t>(sizes[g]);
            sizes[g] += part.sizes[k];
        }
    }
    numbered.grouping.names = std::move(first.table.names);
    // The tables are done with: their room goes to the converted stars.
    for (NamePart& part : numbered.parts) part.table = NameTable();
    return numbered;
}

// Each star's local number replaced by its group.
void LocalToGroups(NumberedStars& numbered, unsigned threads) {
    if (numbered.parts.size() == 1) return;
    std::vector<std::uint32_t>& out = numbered.grouping.groupOf;
    platform::ParallelFor(threads, out.size(), kStarGrain,
                          [&](unsigned p, std::size_t begin, std::size_t end) {
                              if (p == 0) return;
                              const std::vector<std::uint32_t>& groups = numbered.parts[p].groups;
                              for (std::size_t i = begin; i < end; ++i) out[i] = groups[out[i]];
                          });
}

// Each star's local number replaced by its place in the stars laid out
// group after group, in file order within a group; group g starts at
// starts[g]. Takes the grouping's sizes for part 0's next places when
// there is one part.
void LocalToPlaces(NumberedStars& numbered, const std::vector<std::size_t>& starts,
                   unsigned threads) {
    std::vector<std::uint32_t>& out = numbered.grouping.groupOf;
    platform::ParallelFor(
        threads, out.size(), kStarGrain, [&](unsigned p, std::size_t begin, std::size_t end) {
            const auto place = [&](auto& next) {
                for (std::size_t i = begin; i < end; ++i) {
                    auto& n = next[out[i]];
                    out[i] = static_cast<std::uint32_t>(n);
                    ++n;
                }
            };
            NamePart& part = numbered.parts[p];
            if (p == 0) {
                std::vector<std::size_t>& next =
                    numbered.parts.size() == 1 ? numbered.grouping.sizes : part.sizes;
                for (std::size_t k = 0; k < next.size(); ++k) next[k] = starts[k];
                place(next);
            } else {
                for (std::size_t k = 0; k < part.before.size(); ++k) {
                    part.before[k] += static_cast<std::uint32_t>(starts[part.groups[k]]);
                }
                place(part.before);
            }
        });
}

}  // namespace

StarGrouping GroupStarsByName(const BtgRecords& records) {
    NumberedStars numbered = NumberStars(
        records.StarCount(), [&](std::size_t i) { return records.StarTextureName(i); }, 1);
    LocalToGroups(numbered, 1);
    return std::move(numbered.grouping);
}

ConvertedStarGroups ConvertStarGroups(const BtgRecords& records, const ConversionOptions& options) {
    ConvertedStarGroups out;
    // Made first, so the blocks the name tables leave as they grow do not
    // push it to fresh pages.
    out.stars.resize(records.StarCount());
    NumberedStars numbered = NumberStars(
        records.StarCount(), [&](std::size_t i) { return records.StarTextureName(i); },
        options.threads);
    StarGrouping& grouping = numbered.grouping;
    out.starts.resize(grouping.names.size() + 1);
    std::size_t total = 0;
    for (std::size_t g = 0; g < grouping.names.size(); ++g) {
        out.starts[g] = total;
        total += grouping.sizes[g];
    }
    out.starts[grouping.names.size()] = total;
    LocalToPlaces(numbered, out.starts, options.threads);
    const std::vector<std::uint32_t>& place = grouping.groupOf;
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
