#include "builder/star_finder.h"

#include <algorithm>
#include <cmath>

namespace starloom {
namespace {

// A star's core lies within this many pixels of its peak; the ring just
// outside gives the background it stands on.
constexpr int kCore = 2;
constexpr int kRing = 3;
// How much brighter than its ring a peak must be, absolute and relative.
constexpr double kMinExcess = 0.2;
constexpr double kMinRatio = 2.0;
// Beyond the core the excess must have fallen below this share of the peak's.
constexpr double kCompactShare = 0.25;
constexpr double kPolarMargin = 0.08;  // of the height, at either pole

double Luminance(const float* p) { return (static_cast<double>(p[0]) + p[1] + p[2]) / 3.0; }

}  // namespace

std::vector<FoundStar> FindAndRemoveStars(Picture& image) {
    const int w = image.width;
    const auto wrap = [w](int x) { return ((x % w) + w) % w; };
    const auto lum = [&](int x, int y) { return Luminance(image.At(wrap(x), y)); };
    std::vector<FoundStar> stars;
    struct Patch {
        int x, y;
        float colour[3];
    };
    std::vector<Patch> patches;
    const int rowFirst = std::max(kRing, static_cast<int>(std::ceil(kPolarMargin * image.height)));
    const int rowLast = std::min(image.height - 1 - kRing,
                                 static_cast<int>(std::floor((1.0 - kPolarMargin) * image.height)));
    for (int y = rowFirst; y <= rowLast; ++y) {
        for (int x = 0; x < w; ++x) {
            const double peak = lum(x, y);
            if (peak < kMinExcess) continue;
            // the strict maximum of its core, ties going to the first in reading order
            bool isPeak = true;
            for (int dy = -kCore; dy <= kCore && isPeak; ++dy) {
                for (int dx = -kCore; dx <= kCore; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const double other = lum(x + dx, y + dy);
                    const bool before = dy < 0 || (dy == 0 && dx < 0);
                    if (other > peak || (other == peak && before)) {
                        isPeak = false;
                        break;
                    }
                }
            }
            if (!isPeak) continue;
            double ring[3] = {};
            double ringLum = 0.0;
            double ringMax = 0.0;
            int ringCount = 0;
            for (int dy = -kRing; dy <= kRing; ++dy) {
                for (int dx = -kRing; dx <= kRing; ++dx) {
                    if (std::max(std::abs(dx), std::abs(dy)) != kRing) continue;
                    const float* p = image.At(wrap(x + dx), y + dy);
                    for (int c = 0; c < 3; ++c) ring[c] += p[c];
                    const double l = Luminance(p);
                    ringLum += l;
                    ringMax = std::max(ringMax, l);
                    ++ringCount;
                }
            }
            ringLum /= ringCount;
            const double excess = peak - ringLum;
            if (excess < kMinExcess || peak < kMinRatio * ringLum) continue;
            if (ringMax - ringLum > kCompactShare * excess) continue;
            bool compact = true;
            for (int dy = -kCore; dy <= kCore && compact; ++dy) {
                for (int dx = -kCore; dx <= kCore; ++dx) {
                    if (std::max(std::abs(dx), std::abs(dy)) != kCore) continue;
                    if (lum(x + dx, y + dy) - ringLum > kCompactShare * excess) {
                        compact = false;
                        break;
                    }
                }
            }
            if (!compact) continue;
            // the centre: the excess-weighted mean of the inner 3 x 3
            double su = 0.0, sv = 0.0, sw = 0.0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const double e = std::max(0.0, lum(x + dx, y + dy) - ringLum);
                    su += e * (x + dx + 0.5);
                    sv += e * (y + dy + 0.5);
                    sw += e;
                }
            }
            FoundStar star;
            star.u = su / sw;
            star.v = sv / sw;
            star.u -= std::floor(star.u / w) * w;
            const float* p = image.At(x, y);
            star.red = p[0];
            star.green = p[1];
            star.blue = p[2];
            stars.push_back(star);
            Patch patch{x, y, {}};
            for (int c = 0; c < 3; ++c) patch.colour[c] = static_cast<float>(ring[c] / ringCount);
            patches.push_back(patch);
        }
    }
    // painted out after the search, so no star's ring sees another's paint
    for (const Patch& patch : patches) {
        for (int dy = -kCore; dy <= kCore; ++dy) {
            for (int dx = -kCore; dx <= kCore; ++dx) {
                float* p = image.At(wrap(patch.x + dx), patch.y + dy);
                std::copy(patch.colour, patch.colour + 3, p);
            }
        }
    }
    return stars;
}

}  // namespace starloom
