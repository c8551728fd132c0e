// The quick sine and cosine bounds against the exact values on many
// arguments, and the projection built on them against the exact chain; run
// by CI as its own step (it takes too long for the unit tests).
//   starloom_sine_bounds_check [ARGUMENTS]    (default 100,000,000)
#include "bytes/byte_order.h"
#include "convert/sphere_projection.h"
#include "numeric/elementary.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using starloom::DoubleBits;
using starloom::DoubleFromBits;
using starloom::FloatBits;
using starloom::FloatFromBits;
using starloom::numeric::BoundSineAndCosine;
using starloom::numeric::BoundSineAndCosine4;
using starloom::numeric::SineAndCosine;
using starloom::numeric::SineCosine;
using starloom::numeric::SineCosineBounds;

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return state_ ^ (state_ >> 29);
    }
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

// Arguments where the projection's angles lie, and where the bounds are
// hardest: next to multiples of pi/2, tiny and at the ends of the range.
double Argument(Random& random, std::uint64_t i) {
    const std::uint64_t r = random.Next();
    switch (i % 6) {
    case 0:  // polar angles: floats in [0, pi]
        return static_cast<double>(FloatFromBits(static_cast<std::uint32_t>(r % 0x40490FDCu)));
    case 1:  // azimuths: pi/2 .. 5 pi/2 and a little past
        return 1.5707964 + random.Unit() * 6.2831855 + (r % 3 == 0 ? random.Unit() - 0.5 : 0.0);
    case 2:  // 2^-27 .. 2^20, either sign
        return DoubleFromBits((r & 0x800FFFFFFFFFFFFFull) |
                              (static_cast<std::uint64_t>(996 + (r >> 52) % 47) << 52));
    case 3: {  // next to a multiple of pi/2, a few units away
        const double k = static_cast<double>(1 + r % 600000);
        const double near = k * 0x1.921fb54442d18p+0;
        return DoubleFromBits(DoubleBits(near) + (random.Next() % 64) - 32);
    }
    case 4:  // next to a multiple of pi/512, where the table steps
        return static_cast<double>(1 + r % 206) / 256.0 + (random.Unit() - 0.5) * 0x1p-40;
    default:  // any double
        return DoubleFromBits(r);
    }
}

bool Holds(double low, double exact, double high) {
    if (exact != exact) return low != low && high != high;
    return low <= exact && exact <= high;
}

struct Tally {
    std::uint64_t checked = 0;
    std::uint64_t failures = 0;
    std::uint64_t points = 0;
    std::uint64_t pointFailures = 0;
    std::uint64_t laneFailures = 0;
};

void CheckArgument(double x, Tally& tally) {
    const SineCosine exact = SineAndCosine(x);
    const SineCosineBounds b = BoundSineAndCosine(x);
    ++tally.checked;
    if (!Holds(b.sineLow, exact.sine, b.sineHigh) ||
        !Holds(b.cosineLow, exact.cosine, b.cosineHigh)) {
        if (++tally.failures <= 10) {
            std::printf("bounds miss at %a: sin %a in [%a, %a], cos %a in [%a, %a]\n", x,
                        exact.sine, b.sineLow, b.sineHigh, exact.cosine, b.cosineLow, b.cosineHigh);
        }
    }
}

bool SameBits(const SineCosineBounds& a, const SineCosineBounds& b) {
    return DoubleBits(a.sineLow) == DoubleBits(b.sineLow) &&
           DoubleBits(a.sineHigh) == DoubleBits(b.sineHigh) &&
           DoubleBits(a.cosineLow) == DoubleBits(b.cosineLow) &&
           DoubleBits(a.cosineHigh) == DoubleBits(b.cosineHigh);
}

bool SameBits(const starloom::SpherePoint& a, const starloom::SpherePoint& b) {
    return FloatBits(a.x) == FloatBits(b.x) && FloatBits(a.y) == FloatBits(b.y) &&
           FloatBits(a.z) == FloatBits(b.z);
}

// The first argument against the exact values, all four through the
// four-lane evaluation against the scalar one.
void CheckFour(const double (&x)[4], Tally& tally) {
    CheckArgument(x[0], tally);
    SineCosineBounds four[4];
    BoundSineAndCosine4(x, four);
    for (int lane = 0; lane < 4; ++lane) {
        if (SameBits(four[lane], BoundSineAndCosine(x[lane]))) continue;
        if (++tally.laneFailures <= 10) {
            std::printf("lane %d differs from the scalar bounds at %a\n", lane, x[lane]);
        }
    }
}

// The projection as the exact values give it.
starloom::SpherePoint ExactPoint(double width, double height, double x, double y, float angle) {
    const SineCosine polar =
        SineAndCosine(static_cast<double>(static_cast<float>((y / height) * 3.1415927f)));
    const SineCosine azimuth =
        SineAndCosine(((width - 1.0 - x) / width) * 6.2831855f + 1.5707964f + angle);
    const float s = static_cast<float>(polar.sine);
    starloom::SpherePoint p;
    p.x = static_cast<float>(-((azimuth.cosine * 100.0f) * s));
    p.y = static_cast<float>(polar.cosine * 100.0f);
    p.z = static_cast<float>((azimuth.sine * 100.0f) * s);
    return p;
}

void CheckPoint(Random& random, Tally& tally) {
    starloom::CanvasSize canvas;
    const std::uint64_t r = random.Next();
    canvas.width = static_cast<std::int32_t>(1 + r % 8192);
    canvas.height = static_cast<std::int32_t>(1 + (r >> 16) % 8192);
    const double x = random.Unit() * (canvas.width + 2) - 1.0;
    const double y = random.Unit() * (canvas.height + 2) - 1.0;
    const float angle = (r >> 40) % 4 == 0 ? static_cast<float>(random.Unit() * 7.0 - 1.0) : 0.0f;
    const starloom::SpherePoint quick = starloom::CanvasToSphere(canvas, x, y, angle);
    const starloom::SpherePoint exact = ExactPoint(canvas.width, canvas.height, x, y, angle);
    // and paired with another position of the canvas, either side
    const double otherX = random.Unit() * (canvas.width + 2) - 1.0;
    const double otherY = random.Unit() * (canvas.height + 2) - 1.0;
    const starloom::SpherePoint other = starloom::CanvasToSphere(canvas, otherX, otherY, angle);
    const std::array<starloom::SpherePoint, 2> pair =
        starloom::CanvasPairToSphere(canvas, {x, otherX}, {y, otherY}, angle);
    const std::array<starloom::SpherePoint, 2> swapped =
        starloom::CanvasPairToSphere(canvas, {otherX, x}, {otherY, y}, angle);
    ++tally.points;
    if (!SameBits(quick, exact) || !SameBits(pair[0], exact) || !SameBits(swapped[1], exact) ||
        !SameBits(pair[1], other) || !SameBits(swapped[0], other)) {
        if (++tally.pointFailures <= 10) std::printf("point differs at %a, %a\n", x, y);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t count = 100000000;
    if (argc > 1) count = std::strtoull(argv[1], nullptr, 10);
    // Known hard cases: either side of pi/4 and of multiples of pi/2, the
    // ends of the quick range, tiny and huge arguments.
    const double hard[] = {0x1.921fb54442d18p-1,
                           0x1.921fb54442d19p-1,
                           0x1.921fb54442d18p+0,
                           0x1.921fb54442d18p+1,
                           0x1.2d97c7f3321d2p+2,
                           0x1.921fb54442d18p+2,
                           0x1.fffffffffffffp+19,
                           0x1p+20,
                           0x1p-27,
                           0x1.fffffffffffffp-28,
                           0x1.1725d8p-3,
                           0x1.4b8e16p+1,
                           0x1.b77b5ap+0,
                           0x1.a0bce879efd74p+3,
                           0x1.08f5586fe2b22p+0,
                           0x1.e2bfb34c01ae3p+19,
                           0x1.6ac5b262ca1ffp+849,
                           0x1.5fdbbe9bba775p+3,
                           0x1.c463abeccb2bbp+2};
    Tally total;
    // every one in every lane, beside others
    std::vector<double> signed_;
    for (const double x : hard) {
        signed_.push_back(x);
        signed_.push_back(-x);
    }
    for (std::size_t i = 0; i < signed_.size(); ++i) {
        const double four[4] = {signed_[i], signed_[(i + 1) % signed_.size()],
                                signed_[(i + 2) % signed_.size()],
                                signed_[(i + 3) % signed_.size()]};
        CheckFour(four, total);
    }
    unsigned threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([t, threads, count, &tallies] {
            Random random(0x5eed0000ull + t);
            // each argument checked first in a group of four, the three
            // after it as its neighbours in the lanes
            double four[4] = {};
            for (std::uint64_t i = t, n = 0; i < count; i += threads, ++n) {
                for (int lane = 0; lane < 3; ++lane) four[lane] = four[lane + 1];
                four[3] = Argument(random, i);
                if (n >= 3) {
                    const double group[4] = {four[3], four[0], four[1], four[2]};
                    CheckFour(group, tallies[t]);
                } else {
                    CheckArgument(four[3], tallies[t]);
                }
                if (i % 8 == 0) CheckPoint(random, tallies[t]);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (const Tally& t : tallies) {
        total.checked += t.checked;
        total.failures += t.failures;
        total.points += t.points;
        total.pointFailures += t.pointFailures;
        total.laneFailures += t.laneFailures;
    }
    std::printf(
        "%llu arguments, %llu outside their bounds, %llu four-lane bounds differ; "
        "%llu points, %llu differ\n",
        static_cast<unsigned long long>(total.checked),
        static_cast<unsigned long long>(total.failures),
        static_cast<unsigned long long>(total.laneFailures),
        static_cast<unsigned long long>(total.points),
        static_cast<unsigned long long>(total.pointFailures));
    return total.failures == 0 && total.pointFailures == 0 && total.laneFailures == 0 ? 0 : 1;
}
