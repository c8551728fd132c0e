#include "convert/star_conversion.h"

#include "convert/mesh_conversion.h"
#include "convert/sphere_projection.h"

#include "platform/threads.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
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
// Names in order of first appearance, each found again by its hash: open
// addressing over slots that hold the high half of a name's hash and its
// number, kept at most half full, so that a name is compared only with
// one whose whole hash is its own.
class NameTable {
public:
    // The name's number, a new one (and added set) when it is new.
    std::size_t Find(std::string_view name, std::size_t hash, bool& added) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        for (;; slot = (slot + 1) & mask) {
            const std::uint64_t e = slots_[slot];
            if (e == kEmpty) break;
            const std::size_t n = static_cast<std::uint32_t>(e);
            if (e >> 32 == static_cast<std::uint64_t>(hash) >> 32 && hashes[n] == hash &&
                names[n] == name) {
                added = false;
                return n;
            }
        }
        const std::size_t n = names.size();
        names.push_back(name);
        hashes.push_back(hash);
        if (2 * names.size() > slots_.size()) {
            Rehash(2 * slots_.size());
        } else {
            slots_[slot] = Entry(hash, n);
        }
        added = true;
        return n;
    }

    std::vector<std::string_view> names;
    std::vector<std::size_t> hashes;

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    void Rehash(std::size_t size) {
        slots_.assign(size, kEmpty);
        const std::size_t mask = size - 1;
        for (std::size_t k = 0; k < names.size(); ++k) {
            std::size_t s = hashes[k] & mask;
            while (slots_[s] != kEmpty) s = (s + 1) & mask;
            slots_[s] = Entry(hashes[k], k);
        }
    }
    static std::uint64_t Entry(std::size_t hash, std::size_t n) {
        return (static_cast<std::uint64_t>(hash) >> 32 << 32) | static_cast<std::uint32_t>(n);
    }

    std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(16, kEmpty);
};

// Names gives each star's texture name. Every thread groups a run of the
// stars on its own; then every thread merges the runs' groups of the names
// whose hashes fall to it, and the merged groups are numbered by the star
// each begins with, which keeps the order of first appearance; last the
// stars are renumbered on every thread.
template <typename Names>
StarGrouping GroupByName(std::size_t count, const Names& nameOf, unsigned threads) {
    struct Part {
        NameTable table;
        std::vector<std::size_t> sizes;
        std::vector<std::size_t> first;   // each group's first star
        std::vector<std::size_t> merged;  // each group's number in its shard, then overall
    };
    struct Shard {
        NameTable table;
        std::vector<std::size_t> sizes;
        std::vector<std::size_t> first;
        std::vector<std::size_t> number;  // each group's number overall
    };
    StarGrouping grouping;
    grouping.groupOf.resize(count);
    const unsigned partCount = platform::PartCount(threads, count, kStarGrain);
    std::vector<Part> parts(partCount);
    const std::hash<std::string_view> hash;
    platform::ParallelFor(threads, count, kStarGrain,
                          [&](unsigned p, std::size_t begin, std::size_t end) {
                              // Built apart from its neighbours, whose lines it
                              // would otherwise share while they grow.
                              Part part;
                              for (std::size_t i = begin; i < end; ++i) {
                                  const std::string_view name = nameOf(i);
                                  bool added = false;
                                  const std::size_t g = part.table.Find(name, hash(name), added);
                                  if (added) {
                                      part.sizes.push_back(0);
                                      part.first.push_back(i);
                                  }
                                  ++part.sizes[g];
                                  grouping.groupOf[i] = g;
                              }
                              parts[p] = std::move(part);
                          });
    if (partCount == 1) {
        grouping.names = std::move(parts[0].table.names);
        grouping.sizes = std::move(parts[0].sizes);
        return grouping;
    }

    // A name's shard from the hash's top byte; the tables' slots start from
    // its low bits.
    const auto shardOf = [partCount](std::size_t h) {
        return static_cast<unsigned>((h >> (std::numeric_limits<std::size_t>::digits - 8)) %
                                     partCount);
    };
    for (Part& part : parts) part.merged.resize(part.sizes.size());
    std::vector<Shard> shards(partCount);
    platform::ParallelFor(partCount, partCount, 1, [&](unsigned s, std::size_t, std::size_t) {
        Shard shard;
        for (Part& part : parts) {  // in file order, so a group's first star comes first
            for (std::size_t g = 0; g < part.sizes.size(); ++g) {
                const std::size_t h = part.table.hashes[g];
                if (shardOf(h) != s) continue;
                bool added = false;
                const std::size_t n = shard.table.Find(part.table.names[g], h, added);
                if (added) {
                    shard.sizes.push_back(0);
                    shard.first.push_back(part.first[g]);
                }
                shard.sizes[n] += part.sizes[g];
                part.merged[g] = n;
            }
        }
        shards[s] = std::move(shard);
    });

    // Each shard's groups come in the order of their first stars: merged
    // by it, they are numbered in the order of first appearance.
    std::vector<std::size_t> next(partCount, 0);
    for (Shard& shard : shards) shard.number.resize(shard.sizes.size());
    for (;;) {
        unsigned pick = partCount;
        for (unsigned s = 0; s < partCount; ++s) {
            if (next[s] == shards[s].sizes.size()) continue;
            if (pick == partCount || shards[s].first[next[s]] < shards[pick].first[next[pick]]) {
                pick = s;
            }
        }
        if (pick == partCount) break;
        Shard& shard = shards[pick];
        const std::size_t n = next[pick]++;
        shard.number[n] = grouping.names.size();
        grouping.names.push_back(shard.table.names[n]);
        grouping.sizes.push_back(shard.sizes[n]);
    }
    platform::ParallelFor(threads, count, kStarGrain,
                          [&](unsigned p, std::size_t begin, std::size_t end) {
                              Part& part = parts[p];
                              for (std::size_t g = 0; g < part.merged.size(); ++g) {
                                  part.merged[g] =
                                      shards[shardOf(part.table.hashes[g])].number[part.merged[g]];
                              }
                              for (std::size_t i = begin; i < end; ++i) {
                                  grouping.groupOf[i] = part.merged[grouping.groupOf[i]];
                              }
                          });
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
