#include "builder/star_finder.h"

#include "render/sky_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace starloom {
namespace {

// A star's core lies within this many pixels of its peak; the ring just
// outside gives the background it stands on.
constexpr int kCore = 2;
constexpr int kRing = 3;
constexpr int kRingPixels = 8 * kRing;
// How much brighter than its ring a peak must be, relative.
constexpr double kMinRatio = 2.0;
// Beyond the core the excess must have fallen below this share of the peak's;
// on the ring, all but a neighbour's few pixels.
constexpr double kCompactShare = 0.25;
constexpr int kRingPixelsOfANeighbour = 6;
constexpr double kPolarMargin = 0.08;  // of the height, at either pole
// The reaches tried for a star's dot, in pixels: from the smallest dot the
// renderer draws to one that fills the core.
constexpr double kMinReach = kSmallestStarDotRadius * kStarDotReach;
constexpr double kMaxReach = kCore + 1.5;
constexpr int kReachSteps = 64;

double Luminance(const float* p) { return (static_cast<double>(p[0]) + p[1] + p[2]) / 3.0; }

struct Candidate {
    int x, y;
    double peak;
    double background;  // the ring's lower half, which a neighbour cannot raise
    float colour[3];    // of the same pixels
    int brightRing;     // ring pixels well above the background
};

}  // namespace

std::vector<FoundStar> FindAndRemoveStars(Picture& image, double threshold) {
    const int w = image.width;
    const auto wrap = [w](int x) { return ((x % w) + w) % w; };
    const auto lum = [&](int x, int y) { return Luminance(image.At(wrap(x), y)); };
    const int rowFirst = std::max(kRing, static_cast<int>(std::ceil(kPolarMargin * image.height)));
    const int rowLast = std::min(image.height - 1 - kRing,
                                 static_cast<int>(std::floor((1.0 - kPolarMargin) * image.height)));

    // Peaks that stand out from their ring: the strict maximum of their 3 x 3
    // (ties to the first in reading order), so a pair two pixels apart gives two.
    std::vector<Candidate> candidates;
    for (int y = rowFirst; y <= rowLast; ++y) {
        for (int x = 0; x < w; ++x) {
            const double peak = lum(x, y);
            if (peak < threshold) continue;
            bool isPeak = true;
            for (int dy = -1; dy <= 1 && isPeak; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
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
            std::array<std::pair<double, const float*>, kRingPixels> ring;
            int n = 0;
            for (int dy = -kRing; dy <= kRing; ++dy) {
                for (int dx = -kRing; dx <= kRing; ++dx) {
                    if (std::max(std::abs(dx), std::abs(dy)) != kRing) continue;
                    const float* p = image.At(wrap(x + dx), y + dy);
                    ring[static_cast<std::size_t>(n++)] = {Luminance(p), p};
                }
            }
            std::sort(ring.begin(), ring.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            Candidate c{x, y, peak, 0.0, {}, 0};
            double sum[3] = {};
            constexpr int kLower = kRingPixels / 2;
            for (int i = 0; i < kLower; ++i) {
                c.background += ring[static_cast<std::size_t>(i)].first;
                for (int k = 0; k < 3; ++k) sum[k] += ring[static_cast<std::size_t>(i)].second[k];
            }
            c.background /= kLower;
            for (int k = 0; k < 3; ++k) c.colour[k] = static_cast<float>(sum[k] / kLower);
            const double excess = peak - c.background;
            if (excess < threshold || peak < kMinRatio * c.background) continue;
            for (const auto& r : ring)
                c.brightRing += r.first - c.background > kCompactShare * excess;
            if (c.brightRing > kRingPixelsOfANeighbour) continue;
            candidates.push_back(c);
        }
    }

    // Candidates lie in reading order: those near one are found by a search.
    const auto nearer = [&](const Candidate& self, int x, int y) {
        const int d2 = (x - self.x) * (x - self.x) + (y - self.y) * (y - self.y);
        const auto from = std::lower_bound(candidates.begin(), candidates.end(), y - 2 * kCore,
                                           [](const Candidate& c, int row) { return c.y < row; });
        for (auto it = from; it != candidates.end() && it->y <= y + 2 * kCore; ++it) {
            if (&*it == &self) continue;
            int dx = std::abs(x - it->x);
            dx = std::min(dx, w - dx);
            if (dx * dx + (y - it->y) * (y - it->y) < d2) return true;
        }
        return false;
    };

    std::vector<FoundStar> stars;
    std::vector<const Candidate*> kept;
    for (const Candidate& c : candidates) {
        const double excess = c.peak - c.background;
        // compact: its own light beyond the core has faded
        bool compact = true;
        for (int dy = -kCore; dy <= kCore && compact; ++dy) {
            for (int dx = -kCore; dx <= kCore; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != kCore) continue;
                if (nearer(c, c.x + dx, c.y + dy)) continue;
                if (lum(c.x + dx, c.y + dy) - c.background > kCompactShare * excess) {
                    compact = false;
                    break;
                }
            }
        }
        if (!compact) continue;
        FoundStar star;
        // the centre: the excess-weighted mean of the inner 3 x 3
        double iu = 0.0, iv = 0.0, iw = 0.0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const double e = std::max(0.0, lum(c.x + dx, c.y + dy) - c.background);
                iu += e * (c.x + dx + 0.5);
                iv += e * (c.y + dy + 0.5);
                iw += e;
            }
        }
        star.u = iu / iw;
        star.v = iv / iw;
        // The dot that draws it best: for each reach, the peak of least
        // squared error over the core's pixels (less those nearer another
        // star), and the reach whose error is least.
        struct Sample {
            double e, d2;
        };
        std::array<Sample, static_cast<std::size_t>(2 * kCore + 1) * (2 * kCore + 1)> samples;
        std::size_t n = 0;
        for (int dy = -kCore; dy <= kCore; ++dy) {
            for (int dx = -kCore; dx <= kCore; ++dx) {
                if (nearer(c, c.x + dx, c.y + dy)) continue;
                const double du = c.x + dx + 0.5 - star.u, dv = c.y + dy + 0.5 - star.v;
                samples[n++] = {lum(c.x + dx, c.y + dy) - c.background, du * du + dv * dv};
            }
        }
        double bestReach = kMinReach, bestPeak = excess, bestError = HUGE_VAL;
        for (int step = 0; step <= kReachSteps; ++step) {
            const double reach = kMinReach + (kMaxReach - kMinReach) * step / kReachSteps;
            double ek = 0.0, kk = 0.0, ee = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double t = samples[i].d2 / (reach * reach);
                const double k = t < 1.0 ? (1.0 - t) * (1.0 - t) : 0.0;
                ek += samples[i].e * k;
                kk += k * k;
                ee += samples[i].e * samples[i].e;
            }
            if (!(kk > 0.0)) continue;
            const double error = ee - ek * ek / kk;
            if (error < bestError) {
                bestError = error;
                bestReach = reach;
                bestPeak = ek / kk;
            }
        }
        const double raise = std::max(0.0, bestPeak / excess);
        star.u -= std::floor(star.u / w) * w;
        const float* p = image.At(c.x, c.y);
        const auto raised = [&](int k) {
            return static_cast<float>(std::clamp(
                c.colour[k] + (static_cast<double>(p[k]) - c.colour[k]) * raise, 0.0, 1.0));
        };
        star.red = raised(0);
        star.green = raised(1);
        star.blue = raised(2);
        star.dotRadius = bestReach / kStarDotReach;
        stars.push_back(star);
        kept.push_back(&c);
    }
    // painted out after the search, so no star's ring sees another's paint
    for (const Candidate* c : kept) {
        for (int dy = -kCore; dy <= kCore; ++dy) {
            for (int dx = -kCore; dx <= kCore; ++dx) {
                float* p = image.At(wrap(c->x + dx), c->y + dy);
                std::copy(c->colour, c->colour + 3, p);
            }
        }
    }
    return stars;
}

}  // namespace starloom
