#include "bytes/byte_order.h"
#include "numeric/arctangent.h"
#include "numeric/elementary.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace starloom::numeric {
namespace {

// The nearest doubles to the true values, worked out with exact rational
// arithmetic and 1500 bits of pi. Several are arguments that some C
// libraries round the wrong way; several need the long reduction.
TEST(SineAndCosine, RoundsToTheNearestDouble) {
    struct Case {
        double x;
        double sine;
        double cosine;
    };
    const Case cases[] = {
        {0x1.1725d8p-3, 0x1.1648c64c84c7bp-3, 0x1.fb40543a8ac7ep-1},
        {0x1.4b8e16p+1, 0x1.0c30fe17c7ba7p-1, -0x1.b423a15e1165fp-1},
        {0x1.b77b5ap+0, 0x1.fa8edb28b1619p-1, -0x1.29cde32d254a1p-3},
        {0x1.a0bce879efd74p+3, 0x1.c390112ee78a3p-2, 0x1.cb8762ff1ad5bp-1},
        {0x1.08f5586fe2b22p+0, 0x1.b83f749cad988p-1, 0x1.05645e3193ee5p-1},
        {-0x1.8dc777ff3d5a4p-2, -0x1.83d9b0cf88317p-2, 0x1.d9da771bce8ebp-1},
        {0x1.e2bfb34c01ae3p+19, -0x1.a663ae00a7d59p-1, -0x1.215d0c450a406p-1},
        {0x1p+20, 0x1.526ccb2fc8656p-2, 0x1.e33ada92fe2aep-1},
        {-0x1.214916513771dp+27, -0x1.e30079143478bp-3, -0x1.f18eaf1c1a2a1p-1},
        {0x1.128f02p+121, -0x1.3784ad3c23c69p-1, 0x1.96535076624b2p-1},
        {0x1.fffffep+127, -0x1.0b33665089575p-1, 0x1.b4bf2c79bdfcep-1},
        {0x1.c87fea4d8ff2cp+661, -0x1.d7520b874d4ffp-1, 0x1.900146c2fd803p-2},
        {0x1.973aa3ea9ef82p+998, 0x1.e695d656e71efp-1, 0x1.3e9d38e670bc6p-2},
        {0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8, -0x1.fffe62ecfab75p-1},
        // Next to multiples of pi/2, where the reduction cancels most bits.
        {0x1.921fb54442d18p+0, 1.0, 0x1.1a62633145c07p-54},
        {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -1.0},
        {0x1.6ac5b262ca1ffp+849, 1.0, -0x1.14ae72e6ba22fp-61},
        // Either side of pi/4, and small arguments.
        {0x1.921fb54442d18p-1, 0x1.6a09e667f3bccp-1, 0x1.6a09e667f3bcdp-1},
        {0x1.921fb54442d19p-1, 0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bccp-1},
        {0x1p-20, 0x1.ffffffffffaabp-21, 0x1.ffffffffff000p-1},
        {0x1.8p-27, 0x1.8p-27, 0x1.fffffffffffffp-1},
        {0x1p-30, 0x1p-30, 1.0},
        {0x1p-1074, 0x1p-1074, 1.0},
    };
    for (const Case& c : cases) {
        const SineCosine r = SineAndCosine(c.x);
        EXPECT_EQ(DoubleBits(r.sine), DoubleBits(c.sine))
            << std::hexfloat << "sin " << c.x << " gave " << r.sine;
        EXPECT_EQ(DoubleBits(r.cosine), DoubleBits(c.cosine))
            << std::hexfloat << "cos " << c.x << " gave " << r.cosine;
        // sin is odd, cos even.
        const SineCosine m = SineAndCosine(-c.x);
        EXPECT_EQ(DoubleBits(m.sine), DoubleBits(-c.sine)) << std::hexfloat << c.x;
        EXPECT_EQ(DoubleBits(m.cosine), DoubleBits(c.cosine)) << std::hexfloat << c.x;
    }
}

TEST(SineAndCosine, ZerosInfinitiesAndNaN) {
    EXPECT_EQ(DoubleBits(Sine(-0.0)), DoubleBits(-0.0));
    EXPECT_EQ(DoubleBits(Sine(0.0)), DoubleBits(0.0));
    EXPECT_EQ(Cosine(-0.0), 1.0);
    const double infinity = std::numeric_limits<double>::infinity();
    // x - x: the default NaN, the same bits the output files would carry.
    volatile double inf = infinity;
    const double expected = inf - inf;
    for (const double x : {infinity, -infinity}) {
        EXPECT_EQ(DoubleBits(Sine(x)), DoubleBits(expected));
        EXPECT_EQ(DoubleBits(Cosine(x)), DoubleBits(expected));
    }
    // A NaN argument comes back quiet, with its sign and payload.
    const double nan = DoubleFromBits(0x7FF8000000001234ull);
    EXPECT_EQ(DoubleBits(Sine(nan)), 0x7FF8000000001234ull);
    EXPECT_EQ(DoubleBits(Cosine(-nan)), 0xFFF8000000001234ull);
}

// A small deterministic generator, so that every platform sees the same
// arguments.
class Arguments {
public:
    double Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        const std::uint64_t r = state_ ^ (state_ >> 29);
        switch (count_++ % 4) {
        case 0:  // angles of the sphere projection and a little past them
            return static_cast<double>((r >> 11) * 0x1.0p-53 * 9.0 - 1.0);
        case 1:  // the whole range of floats
            return static_cast<double>(FloatFromBits(static_cast<std::uint32_t>(r)));
        case 2:  // 2^-10 .. 2^30
            return DoubleFromBits((r & 0x800FFFFFFFFFFFFFull) |
                                  (static_cast<std::uint64_t>(1013 + (r >> 52) % 40) << 52));
        default:  // any double
            return DoubleFromBits(r);
        }
    }

private:
    std::uint64_t state_ = 20261222;
    unsigned count_ = 0;
};

// The digest of sine and cosine over a fixed set of arguments: the same on
// every platform, and on Linux checked against the C library below.
TEST(SineAndCosine, SameBitsOnEveryPlatform) {
    Arguments arguments;
    std::uint64_t digest = 14695981039346656037ull;
    for (int i = 0; i < 400000; ++i) {
        const SineCosine r = SineAndCosine(arguments.Next());
        for (const double v : {r.sine, r.cosine}) {
            digest = (digest ^ DoubleBits(v)) * 1099511628211ull;
        }
    }
    EXPECT_EQ(digest, 0x60de8c865afde630ull) << std::hex << "digest 0x" << digest;
}

// The quick bounds hold the exact values and are narrow enough to settle a
// float. (tests/sine_bounds_check.cpp runs this on 100 million arguments.)
TEST(BoundSineAndCosine, HoldsTheExactValuesTightly) {
    Arguments arguments;
    const double hard[] = {0x1.921fb54442d18p-1,
                           0x1.921fb54442d19p-1,
                           0x1.921fb54442d18p+0,
                           0x1.921fb54442d18p+1,
                           0x1.fffffffffffffp+19,
                           0x1p+20,
                           0x1p-27,
                           0x1.fffffffffffffp-28,
                           0x1.1725d8p-3,
                           0x1.4b8e16p+1,
                           0x1.e2bfb34c01ae3p+19,
                           0x1.0p-2};
    for (int i = 0; i < 200000 + 2 * static_cast<int>(std::size(hard)); ++i) {
        const std::size_t h = static_cast<std::size_t>(i / 2);
        const double x = h < std::size(hard) ? (i % 2 == 0 ? hard[h] : -hard[h]) : arguments.Next();
        const SineCosine exact = SineAndCosine(x);
        const SineCosineBounds b = BoundSineAndCosine(x);
        if (exact.sine != exact.sine) {
            EXPECT_TRUE(b.sineLow != b.sineLow && b.cosineHigh != b.cosineHigh);
            continue;
        }
        ASSERT_LE(b.sineLow, exact.sine) << std::hexfloat << x;
        ASSERT_LE(exact.sine, b.sineHigh) << std::hexfloat << x;
        ASSERT_LE(b.cosineLow, exact.cosine) << std::hexfloat << x;
        ASSERT_LE(exact.cosine, b.cosineHigh) << std::hexfloat << x;
        // Within 2^-45 of the larger of the value and 2^-9, where the
        // quick way applies.
        const double ax = std::fabs(x);
        if (ax >= 0x1p-27 && ax < 0x1p20) {
            EXPECT_LE(b.sineHigh - b.sineLow, 0x1p-45 * std::fmax(std::fabs(exact.sine), 0x1p-9))
                << std::hexfloat << x;
            EXPECT_LE(b.cosineHigh - b.cosineLow,
                      0x1p-45 * std::fmax(std::fabs(exact.cosine), 0x1p-9))
                << std::hexfloat << x;
        }
    }
}

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
// Against glibc, which is accurate to within one unit in the last place: we
// must agree or differ by one unit, and where we differ the x87 long double
// functions (11 more bits) must find our value the nearer one.
TEST(SineAndCosine, AgreesWithTheCLibraryOrIsNearer) {
    Arguments arguments;
    int differences = 0;
    for (int i = 0; i < 400000; ++i) {
        const double x = arguments.Next();
        const SineCosine r = SineAndCosine(x);
        const double ours[2] = {r.sine, r.cosine};
        const double theirs[2] = {std::sin(x), std::cos(x)};
        for (int k = 0; k < 2; ++k) {
            if (DoubleBits(ours[k]) == DoubleBits(theirs[k])) continue;
            ++differences;
            ASSERT_TRUE(std::isfinite(x)) << std::hexfloat << x;
            const auto gap = static_cast<std::int64_t>(DoubleBits(ours[k]) - DoubleBits(theirs[k]));
            ASSERT_TRUE(gap == 1 || gap == -1)
                << std::hexfloat << x << " " << ours[k] << " " << theirs[k];
            const long double precise = k == 0 ? std::sin(static_cast<long double>(x))
                                               : std::cos(static_cast<long double>(x));
            const long double oursOff = std::fabs(static_cast<long double>(ours[k]) - precise);
            const long double theirsOff = std::fabs(static_cast<long double>(theirs[k]) - precise);
            EXPECT_LE(oursOff, theirsOff)
                << std::hexfloat << "x " << x << (k == 0 ? " sin" : " cos");
        }
    }
    RecordProperty("differences", differences);
}
#endif

// The renderer's angles: the quadrants, the axes and NaN, then accuracy
// against the x87 long double functions and one digest of the bits, which
// every build must reproduce.
TEST(Arctangent, QuadrantsAccuracyAndSameBitsEverywhere) {
    constexpr double kPi = 3.14159265358979323846;
    struct Case {
        double y, x, expected;
    };
    const Case cases[] = {
        {0, 0, 0},          {0, 1, 0},       {1, 0, kPi / 2},        {0, -1, kPi},
        {-1, 0, -kPi / 2},  {1, 1, kPi / 4}, {-1, -1, -3 * kPi / 4}, {1, -1, 3 * kPi / 4},
        {1e-300, 1, 1e-300}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Arctangent2(c.y, c.x), c.expected) << c.y << " " << c.x;
    EXPECT_TRUE(std::isnan(Arctangent2(std::nan(""), 1.0)));
    EXPECT_TRUE(std::isnan(Arccosine(1.5)));
    EXPECT_DOUBLE_EQ(Arccosine(-1.0), kPi);
    EXPECT_EQ(Arccosine(1.0), 0.0);

    Arguments arguments;
    std::uint64_t digest = 14695981039346656037ull;
    long double worst = 0;
    for (int i = 0; i < 200000; ++i) {
        // the inputs from our own sine and cosine, so that they too are the same everywhere
        const double y = Sine(arguments.Next() * 7.0), x = Cosine(arguments.Next() * 3.0);
        const double ours = Arctangent2(y, x);
        const double c = std::fmod(arguments.Next(), 1.0);
        const double arc = Arccosine(c);
        digest =
            ((digest ^ DoubleBits(ours)) * 1099511628211ull ^ DoubleBits(arc)) * 1099511628211ull;
        const long double precise =
            std::atan2(static_cast<long double>(y), static_cast<long double>(x));
        if (precise != 0) {
            const long double ulps = std::fabs((ours - precise) / precise) * 0x1p52L;
            worst = std::max(worst, ulps);
        }
    }
    EXPECT_LT(worst, 8.0L);
    EXPECT_EQ(digest, 0x9014a2a7878922fcull) << std::hex << "digest 0x" << digest;
}

TEST(PowerOfTen, IsTheNearestDoubleForEveryExponent) {
    // from_chars reads "1e<n>" correctly rounded, ties to even (10^23 is one).
    for (int n = -420; n <= 420; ++n) {
        const std::string text = "1e" + std::to_string(n);
        double expected = 0.0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
        if (error == std::errc::result_out_of_range) {
            expected = n > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
        EXPECT_EQ(DoubleBits(PowerOfTen(n)), DoubleBits(expected)) << "10^" << n;
    }
    EXPECT_EQ(DoubleBits(PowerOfTen(-0.0)), DoubleBits(1.0));
    EXPECT_EQ(PowerOfTen(std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(DoubleBits(PowerOfTen(-std::numeric_limits<double>::infinity())), DoubleBits(0.0));
    EXPECT_EQ(PowerOfTen(1e300), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace starloom::numeric
