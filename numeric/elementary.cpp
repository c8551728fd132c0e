#include "numeric/elementary.h"

#include "numeric/pi_constants.h"

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Everything here is plain IEEE double arithmetic (additions, products and
// quotients, each rounded once), so it needs nothing from the C library and
// gives the same bits wherever it runs. Values are carried as unevaluated
// sums hi + lo of two doubles (about 106 bits), and the last step rounds
// that sum to the nearest double.
namespace starloom::numeric {
namespace {

using detail::kHalfPi1;
using detail::kHalfPi2;
using detail::kHalfPi3;
using detail::kHalfPi4;
using detail::kHalfPiHi;
using detail::kHalfPiLo;
using detail::kTwoOverPiWords;

struct Dd {
    double hi = 0.0;
    double lo = 0.0;
};

// a + b exactly, as a rounded sum and its error.
Dd TwoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// The same when |a| >= |b| (or a is zero).
Dd FastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a as two halves of 26 bits each, so their products are exact.
Dd Split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// a * b exactly, as a rounded product and its error.
Dd TwoProduct(double a, double b) {
    const double p = a * b;
    const Dd x = Split(a);
    const Dd y = Split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

Dd Negate(Dd x) { return {-x.hi, -x.lo}; }

Dd Add(Dd x, Dd y) {
    const Dd s = TwoSum(x.hi, y.hi);
    const Dd t = TwoSum(x.lo, y.lo);
    const Dd u = FastTwoSum(s.hi, s.lo + t.hi);
    return FastTwoSum(u.hi, u.lo + t.lo);
}

Dd Add(Dd x, double y) {
    const Dd s = TwoSum(x.hi, y);
    return FastTwoSum(s.hi, s.lo + x.lo);
}

Dd Multiply(Dd x, Dd y) {
    const Dd p = TwoProduct(x.hi, y.hi);
    return FastTwoSum(p.hi, p.lo + (x.hi * y.lo + x.lo * y.hi));
}

Dd Multiply(Dd x, double y) {
    const Dd p = TwoProduct(x.hi, y);
    return FastTwoSum(p.hi, p.lo + x.lo * y);
}

Dd Divide(Dd x, Dd y) {
    const double q1 = x.hi / y.hi;
    Dd r = Add(x, Negate(Multiply(y, q1)));
    const double q2 = r.hi / y.hi;
    r = Add(r, Negate(Multiply(y, q2)));
    const double q3 = r.hi / y.hi;
    return Add(FastTwoSum(q1, q2), q3);
}

std::uint64_t Bits(double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

double FromBits(std::uint64_t bits) {
    double x = 0.0;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The sign and magnitude of x by its bits: no branch on a sign that
// scattered arguments make unpredictable.
constexpr std::uint64_t kSignBit = 1ull << 63;
double WithoutSign(double x) { return FromBits(Bits(x) & ~kSignBit); }
double FlipSign(double x, std::uint64_t sign) { return FromBits(Bits(x) ^ sign); }

// 2^k for k in [-1022, 1023].
double PowerOfTwo(int k) {
    const std::uint64_t bits = static_cast<std::uint64_t>(k + 1023) << 52;
    double x = 0.0;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The exponent of a normal, nonzero x: x = m * 2^e with m in [1, 2).
int ExponentOf(double x) { return static_cast<int>((Bits(x) >> 52) & 0x7FF) - 1023; }

// Brings hi into [1, 2), moving the scale into exponent; exact.
void Normalize(Dd& x, int& exponent) {
    const int k = ExponentOf(x.hi);
    const double scale = PowerOfTwo(-k);
    x.hi *= scale;
    x.lo *= scale;
    exponent += k;
}

// sin(j/256) and cos(j/256) as pairs, j = 0 .. kTableSize - 1, by their
// Taylor series; and the pairs 1/6, 1/120 and 1/24 of the short series.
constexpr int kTableSteps = 256;
constexpr int kTableSize = 208;  // covers pi/4 * 256 = 201.06 with room

struct Tables {
    Dd sine[kTableSize];
    Dd cosine[kTableSize];
    Dd sixth;
    Dd oneOver120;
    Dd oneOver24;
};

Dd TaylorSeries(double a, bool sine) {
    const Dd minusSquare = Negate(TwoProduct(a, a));
    Dd term = sine ? Dd{a, 0.0} : Dd{1.0, 0.0};
    Dd sum = term;
    for (int n = sine ? 2 : 1; n < 60; n += 2) {
        // term(n+1) = term(n-1) * -a^2 / (n (n+1)), n counting the powers
        term = Divide(Multiply(term, minusSquare), Dd{static_cast<double>(n) * (n + 1), 0.0});
        sum = Add(sum, term);
        if (term.hi == 0.0 || (term.hi < 0 ? -term.hi : term.hi) < 0x1p-112) break;
    }
    return sum;
}

const Tables& GetTables() {
    static const Tables tables = [] {
        Tables t;
        for (int j = 0; j < kTableSize; ++j) {
            const double a = static_cast<double>(j) / kTableSteps;
            t.sine[j] = TaylorSeries(a, true);
            t.cosine[j] = TaylorSeries(a, false);
        }
        t.sixth = Divide(Dd{1.0, 0.0}, Dd{6.0, 0.0});
        t.oneOver120 = Divide(Dd{1.0, 0.0}, Dd{120.0, 0.0});
        t.oneOver24 = Divide(Dd{1.0, 0.0}, Dd{24.0, 0.0});
        return t;
    }();
    return tables;
}

// x = quadrant * pi/2 + r modulo 2 pi, |r| at most a hair above pi/4.
struct Reduced {
    Dd r;
    unsigned quadrant = 0;
};

std::uint32_t WordAt(const std::uint32_t* limbs, int count, int index) {
    return index >= 0 && index < count ? limbs[index] : 0u;
}

bool BitAt(const std::uint32_t* limbs, int count, int bit) {
    return ((WordAt(limbs, count, bit / 32) >> (bit % 32)) & 1u) != 0;
}

// Bits [low, low + 53) of the big number, as an integer.
std::uint64_t BitsAt(const std::uint32_t* limbs, int count, int low) {
    std::uint64_t value = 0;
    for (int bit = low + 52; bit >= low; --bit) {
        value = (value << 1) | (bit >= 0 && BitAt(limbs, count, bit) ? 1u : 0u);
    }
    return value;
}

// For large x: x * 2/pi modulo 4 from the bits of 2/pi that matter, in exact
// integer arithmetic (the product of x's 53-bit integer mantissa with a
// window of 2/pi). The fraction keeps well over 106 bits even for the x
// closest to a multiple of pi/2.
Reduced ReduceLarge(double x) {
    const std::uint64_t bits = Bits(x);
    const std::uint64_t mantissa = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    const int e = static_cast<int>((bits >> 52) & 0x7FF) - 1075;  // x = mantissa * 2^e
    // Words of 2/pi before first give multiples of 4 and are left out.
    const int first = e - 2 >= 0 ? (e - 2) / 32 : 0;
    constexpr int kWindow = 9;
    constexpr int kLimbs = kWindow + 2;
    std::uint32_t z[kLimbs] = {};
    const std::uint64_t mLow = mantissa & 0xFFFFFFFFu;
    const std::uint64_t mHigh = mantissa >> 32;
    for (int k = 0; k < kWindow; ++k) {
        const std::uint64_t w = kTwoOverPiWords[first + k];
        const int position = kWindow - 1 - k;
        const std::uint64_t parts[2] = {mLow * w, mHigh * w};
        for (int p = 0; p < 2; ++p) {
            std::uint64_t carry = parts[p];
            for (int limb = position + p; carry != 0 && limb < kLimbs; ++limb) {
                const std::uint64_t sum =
                    static_cast<std::uint64_t>(z[limb]) + (carry & 0xFFFFFFFFu);
                z[limb] = static_cast<std::uint32_t>(sum);
                carry = (carry >> 32) + (sum >> 32);
            }
        }
    }
    // z * 2^-fractionBits is x * 2/pi modulo a multiple of 4.
    const int fractionBits = 32 * (first + kWindow) - e;
    unsigned quadrant =
        (BitAt(z, kLimbs, fractionBits) ? 1u : 0u) | (BitAt(z, kLimbs, fractionBits + 1) ? 2u : 0u);
    const bool negative = BitAt(z, kLimbs, fractionBits - 1);  // fraction >= 1/2
    if (negative) {
        quadrant = (quadrant + 1) & 3u;
        // fraction - 1: negate the number; the bits below the point then hold 1 - fraction.
        std::uint64_t carry = 1;
        for (int limb = 0; limb < kLimbs; ++limb) {
            const std::uint64_t sum = static_cast<std::uint64_t>(~z[limb]) + carry;
            z[limb] = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
    }
    int top = fractionBits - 1;
    while (top >= 0 && !BitAt(z, kLimbs, top)) --top;
    if (top < 106) return {{0.0, 0.0}, quadrant};  // cannot happen for a double x
    const double head = static_cast<double>(BitsAt(z, kLimbs, top - 52));
    const double tail = static_cast<double>(BitsAt(z, kLimbs, top - 105));
    const double headScale = PowerOfTwo(top - 52 - fractionBits);
    const double tailScale = PowerOfTwo(top - 105 - fractionBits);
    const Dd fraction = FastTwoSum(head * headScale, tail * tailScale);
    Dd r = Multiply(fraction, Dd{kHalfPiHi, kHalfPiLo});
    if (negative) r = Negate(r);
    return {r, quadrant};
}

// x finite and not below zero.
Reduced Reduce(double x) {
    if (x <= 0x1.921fb54442d18p-1) return {{x, 0.0}, 0};  // pi/4
    if (x < 0x1p20) {
        // k * kHalfPi1 and k * kHalfPi2 are exact (33-bit parts, k < 2^20)
        // and x - k * kHalfPi1 is exact as the two are within a factor of 2.
        const double k =
            static_cast<double>(static_cast<std::int64_t>(x * 0x1.45f306dc9c883p-1 + 0.5));
        Dd r = TwoSum(x - k * kHalfPi1, -(k * kHalfPi2));
        r = Add(r, Negate(TwoProduct(k, kHalfPi3)));
        r = Add(r, -(k * kHalfPi4));
        return {r, static_cast<unsigned>(static_cast<std::int64_t>(k) & 3)};
    }
    return ReduceLarge(x);
}

// sin r and cos r for |r| up to a hair above pi/4: r = a + b with a = j/256
// from the table and |b| <= 1/512, whose short series need few terms.
void SineAndCosineReduced(Dd r, Dd& sine, Dd& cosine) {
    const bool negative = r.hi < 0.0;
    if (negative) r = Negate(r);
    const Tables& t = GetTables();
    int j = static_cast<int>(r.hi * kTableSteps + 0.5);
    if (j >= kTableSize) j = kTableSize - 1;
    const Dd b =
        TwoSum(r.hi - static_cast<double>(j) / kTableSteps, r.lo);  // the difference is exact
    const Dd z = Multiply(b, b);

    // sin b = b + b z (-1/6 + z/120 - z^2/5040 + z^3/362880): the terms past
    // z/120 are small enough for plain doubles.
    const double sineTail = z.hi * (-1.0 / 5040.0 + z.hi * (1.0 / 362880.0));
    const Dd sineInner = Add(Negate(t.sixth), Multiply(z, Add(t.oneOver120, sineTail)));
    const Dd sineB = Add(b, Multiply(Multiply(b, z), sineInner));
    // cos b = 1 + z (-1/2 + z/24 - z^2/720 + z^3/40320 - z^4/3628800)
    const double cosineTail =
        z.hi * (-1.0 / 720.0 + z.hi * (1.0 / 40320.0 - z.hi * (1.0 / 3628800.0)));
    const Dd cosineInner = Add(Dd{-0.5, 0.0}, Multiply(z, Add(t.oneOver24, cosineTail)));
    const Dd cosineB = Add(Dd{1.0, 0.0}, Multiply(z, cosineInner));

    const Dd& sineA = t.sine[j];
    const Dd& cosineA = t.cosine[j];
    sine = Add(Multiply(sineA, cosineB), Multiply(cosineA, sineB));
    cosine = Add(Multiply(cosineA, cosineB), Negate(Multiply(sineA, sineB)));
    if (negative) sine = Negate(sine);
}

double Magnitude(double x) { return x < 0.0 ? -x : x; }

// hi + t rounded, when an error of at most bound in t cannot change that
// rounding; false when it might (then the caller takes the long way).
// Needs |hi| >= |t| and a normal result.
bool RoundsSafely(double hi, double t, double bound, double& out) {
    const double result = hi + t;
    const double error = t - (result - hi);  // exact
    if ((Bits(result) & 0x000FFFFFFFFFFFFFull) == 0)
        return false;  // a power of two: uneven spacing
    const double halfUnit = PowerOfTwo(ExponentOf(result) - 53);
    if (Magnitude(error) + bound >= halfUnit) return false;
    out = result;
    return true;
}

// The quick way for the same r: plain doubles round the exact products of
// the large terms, with a bound on everything the doubles lose (three
// times what the rounding of the at most six small terms can lose, plus
// the errors of the table and the reduction). Nearly always the bound
// settles the rounding, and the result is the one the long way gives.
bool QuickSineAndCosine(Dd r, double& sine, double& cosine) {
    const bool negative = r.hi < 0.0;
    if (negative) r = Negate(r);
    const Tables& t = GetTables();
    int j = static_cast<int>(r.hi * kTableSteps + 0.5);
    if (j >= kTableSize) j = kTableSize - 1;
    const Dd b = TwoSum(r.hi - static_cast<double>(j) / kTableSteps, r.lo);
    const double z = b.hi * b.hi;
    // sin b - b and cos b - 1, to well below the bound.
    const double ds =
        b.hi * z * (-1.0 / 6.0 + z * (1.0 / 120.0 + z * (-1.0 / 5040.0 + z * (1.0 / 362880.0))));
    const double dc =
        z * (-0.5 + z * (1.0 / 24.0 + z * (-1.0 / 720.0 + z * (1.0 / 40320.0)))) - b.hi * b.lo;
    const Dd& sa = t.sine[j];
    const Dd& ca = t.cosine[j];

    // sin(a + b) = sa (1 + dc) + ca (b + ds)
    const Dd p = TwoProduct(ca.hi, b.hi);
    const Dd u = TwoSum(sa.hi, p.hi);
    const double s1 = sa.hi * dc;
    const double s2 = ca.hi * (b.lo + ds);
    const double s3 = ca.lo * b.hi;
    const double sineTail = u.lo + p.lo + sa.lo + s1 + s2 + s3;
    const double sineBound = 0x1p-48 * (Magnitude(u.lo) + Magnitude(p.lo) + Magnitude(sa.lo) +
                                        Magnitude(s1) + Magnitude(s2) + Magnitude(s3)) +
                             0x1p-96 * Magnitude(u.hi);
    // cos(a + b) = ca (1 + dc) - sa (b + ds)
    const Dd q = TwoProduct(sa.hi, b.hi);
    const Dd v = TwoSum(ca.hi, -q.hi);
    const double c1 = ca.hi * dc;
    const double c2 = sa.hi * (b.lo + ds);
    const double c3 = sa.lo * b.hi;
    const double cosineTail = v.lo - q.lo + ca.lo + c1 - c2 - c3;
    const double cosineBound = 0x1p-48 * (Magnitude(v.lo) + Magnitude(q.lo) + Magnitude(ca.lo) +
                                          Magnitude(c1) + Magnitude(c2) + Magnitude(c3)) +
                               0x1p-96 * Magnitude(v.hi);

    if (!RoundsSafely(u.hi, sineTail, sineBound, sine)) return false;
    if (!RoundsSafely(v.hi, cosineTail, cosineBound, cosine)) return false;
    if (negative) sine = -sine;
    return true;
}

constexpr double kRoundToInteger = 0x1.8p52;

// x = quadrant * pi/2 + r modulo 2 pi in plain doubles, for x in [0, 2^20):
// k * kHalfPi1 and k * kHalfPi2 are exact (33-bit parts), x - k * kHalfPi1
// is exact (Sterbenz), the next two subtractions and k * kHalfPi3 round
// once each, and kHalfPi4 (below 2^-122) is left out. With u = 2^-53:
// |r' - r| <= 2 u |r| + 2^-98.
double QuickReduce(double x, unsigned& quadrant) {
    if (x <= 0x1.921fb54442d18p-1) {  // pi/4
        quadrant = 0;
        return x;
    }
    // Adding 1.5 * 2^52 rounds to the nearest integer in the low bits,
    // without a conversion on the way to r.
    const double shifted = x * 0x1.45f306dc9c883p-1 + kRoundToInteger;
    const double k = shifted - kRoundToInteger;
    quadrant = static_cast<unsigned>(Bits(shifted) & 3u);
    return ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
}

// Bounds on sin r and cos r from plain doubles, for r' = QuickReduce's r
// (|r| at most a hair above pi/4): r' = a + b with a = j/256 from the
// table and |b| <= 1/512, b exact (Sterbenz), and
//   sin(a + b) = sa + (ca b + (sa dc + ca ds + sa.lo + ca.lo b)),
//   cos(a + b) = ca + (-(sa b) + (ca dc - sa ds + ca.lo - sa.lo b)),
// with dc = cos b - 1 and ds = sin b - b by their series to b^6 and b^7.
// Why the error of each result is below 2^-50.4 T + 2^-98, with
// T = |sa.hi| + |b| for the sine, T = |ca.hi| + |b| for the cosine:
// - reduction: as |r| <= 1.2 (|sa| + |b|) (sin a > 0.89 a for a < 0.82),
//   the 2 u |r| + 2^-98 of QuickReduce move either result by at most
//   2.4 u T + 2^-98.
// - table: the pairs hold sin a and cos a within 2^-100 (106-bit series);
//   for j = 0 they are exactly 0 and 1. For j >= 1, |sa| > 2^-9 and
//   |ca| > 0.7, so these 2^-100 are below 2^-91 T.
// - series: the first terms left out are b^9/362880 < 2^-90 |b| and
//   b^8/40320 < 2^-87; each short Horner sum is within 6 u of its value,
//   |ds| <= |b|^3/6 < 2^-20 |b| and |dc| <= b^2/2 < 2^-19, so both add less
//   than 2^-70 T.
// - the product ca b (or sa b): u |b|; the inner sums, of terms below
//   2^-17 T: 3 u 2^-17 T; the middle sum: u (1 + 2^-17) T; the outer sum:
//   u |result| <= u (1 + 2^-16) T.
// In all less than 5.41 u T + 2^-98 < 2^-50.5 T + 2^-98. The ends given
// are the results minus and plus 2^-48 T + 2^-96, which is more than the
// bound plus what rounding the ends themselves can lose (u (|result| +
// 2^-48 T + 2^-96)).
void BoundsReduced(double r, double& sineLow, double& sineHigh, double& cosineLow,
                   double& cosineHigh) {
    const std::uint64_t sign = Bits(r) & kSignBit;
    r = WithoutSign(r);
    const Tables& t = GetTables();
    const double shifted = r * kTableSteps + kRoundToInteger;
    std::size_t j = static_cast<std::size_t>(Bits(shifted) & 0xFFFu);
    double a = (shifted - kRoundToInteger) * (1.0 / kTableSteps);
    if (j >= kTableSize) {  // cannot happen for r from QuickReduce
        j = kTableSize - 1;
        a = static_cast<double>(j) / kTableSteps;
    }
    const double b = r - a;
    const double z = b * b;
    const double ds = b * z * (-1.0 / 6.0 + z * (1.0 / 120.0 - z * (1.0 / 5040.0)));
    const double dc = z * (-0.5 + z * (1.0 / 24.0 - z * (1.0 / 720.0)));
    const Dd& sa = t.sine[j];
    const Dd& ca = t.cosine[j];
    const double sine = sa.hi + (ca.hi * b + (((sa.hi * dc + ca.hi * ds) + sa.lo) + ca.lo * b));
    const double cosine =
        ca.hi + (-(sa.hi * b) + (((ca.hi * dc - sa.hi * ds) + ca.lo) - sa.lo * b));
    const double sineError = 0x1p-48 * (WithoutSign(sa.hi) + WithoutSign(b)) + 0x1p-96;
    const double cosineError = 0x1p-48 * (WithoutSign(ca.hi) + WithoutSign(b)) + 0x1p-96;
    // sin(-r) = -sin r; the bounds are taken around it as around sin r.
    const double signedSine = FlipSign(sine, sign);
    sineLow = signedSine - sineError;
    sineHigh = signedSine + sineError;
    cosineLow = cosine - cosineError;
    cosineHigh = cosine + cosineError;
}

// Each quadrant turns sin r and cos r into sin x and cos x: q1 gives
// (cos r, -sin r), q2 (-sin r, -cos r), q3 (-cos r, sin r); a negated
// pair's ends swap. sin(-x) = -sin x swaps and negates the sine again.
// bounds holds sin r and cos r low and high, then the four negated; the
// ends are picked by index, as scattered arguments make a branch
// unpredictable.
SineCosineBounds PickBounds(const double (&bounds)[8], unsigned quadrant, std::uint64_t sign) {
    static constexpr std::uint8_t kPick[8][4] = {
        {0, 1, 2, 3}, {2, 3, 5, 4}, {5, 4, 7, 6}, {7, 6, 0, 1},  // x >= 0
        {5, 4, 2, 3}, {7, 6, 5, 4}, {0, 1, 7, 6}, {2, 3, 0, 1},  // x < 0
    };
    const std::uint8_t* pick = kPick[(quadrant & 3u) + (sign != 0 ? 4u : 0u)];
    return {bounds[pick[0]], bounds[pick[1]], bounds[pick[2]], bounds[pick[3]]};
}

}  // namespace

SineCosine SineAndCosine(double x) {
    const std::uint64_t magnitudeBits = Bits(x) & ~(1ull << 63);
    if (magnitudeBits >= 0x7FF0000000000000ull) {
        const double nan = x - x;
        return {nan, nan};
    }
    // Below 2^-27, sin x rounds to x and cos x to 1.
    if (magnitudeBits < 0x3E40000000000000ull) return {x, 1.0};
    const bool negative = x < 0.0;
    const Reduced reduced = Reduce(negative ? -x : x);
    double s = 0.0;
    double c = 0.0;
    if (!QuickSineAndCosine(reduced.r, s, c)) {
        Dd sine;
        Dd cosine;
        SineAndCosineReduced(reduced.r, sine, cosine);
        s = sine.hi;
        c = cosine.hi;
    }
    SineCosine result;
    switch (reduced.quadrant) {
    case 0: result = {s, c}; break;
    case 1: result = {c, -s}; break;
    case 2: result = {-s, -c}; break;
    default: result = {-c, s}; break;
    }
    if (negative) result.sine = -result.sine;
    return result;
}

SineCosineBounds BoundSineAndCosine(double x) {
    const std::uint64_t magnitudeBits = Bits(x) & ~(1ull << 63);
    // Tiny, huge, infinite and NaN arguments take the long way, which is
    // quick for the first and rare for the others.
    if (magnitudeBits < 0x3E40000000000000ull || magnitudeBits >= 0x4130000000000000ull) {
        const SineCosine exact = SineAndCosine(x);
        return {exact.sine, exact.sine, exact.cosine, exact.cosine};
    }
    const std::uint64_t sign = Bits(x) & kSignBit;
    unsigned quadrant = 0;
    const double r = QuickReduce(WithoutSign(x), quadrant);
    double bounds[8];  // sine and cosine low and high, then the four negated
    BoundsReduced(r, bounds[0], bounds[1], bounds[2], bounds[3]);
    for (int k = 0; k < 4; ++k) bounds[4 + k] = -bounds[k];
    return PickBounds(bounds, quadrant, sign);
}

#if defined(__SSE2__)

namespace {

// BoundSineAndCosine of two arguments in the two lanes of SSE2 registers:
// QuickReduce and BoundsReduced operation for operation, each an IEEE
// double operation as the scalar one is (no FMA), so the same bits. Lanes
// outside the quick range compute nonsense that is then replaced.
void BoundTwoLanes(const double* x, SineCosineBounds* out) {
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d round = _mm_set1_pd(kRoundToInteger);
    const __m128d v = _mm_loadu_pd(x);
    const __m128d ax = _mm_andnot_pd(signBit, v);
    // QuickReduce: both ways, then the one below pi/4 where it applies.
    const __m128d shiftedQ = _mm_add_pd(_mm_mul_pd(ax, _mm_set1_pd(0x1.45f306dc9c883p-1)), round);
    const __m128d k = _mm_sub_pd(shiftedQ, round);
    const __m128d far = _mm_sub_pd(_mm_sub_pd(_mm_sub_pd(ax, _mm_mul_pd(k, _mm_set1_pd(kHalfPi1))),
                                              _mm_mul_pd(k, _mm_set1_pd(kHalfPi2))),
                                   _mm_mul_pd(k, _mm_set1_pd(kHalfPi3)));
    const __m128d near = _mm_cmple_pd(ax, _mm_set1_pd(0x1.921fb54442d18p-1));
    const __m128d reduced = _mm_or_pd(_mm_and_pd(near, ax), _mm_andnot_pd(near, far));
    // BoundsReduced
    const __m128d reducedSign = _mm_and_pd(signBit, reduced);
    const __m128d r = _mm_andnot_pd(signBit, reduced);
    const __m128d shifted = _mm_add_pd(_mm_mul_pd(r, _mm_set1_pd(kTableSteps)), round);
    alignas(16) double shiftedLanes[2];
    alignas(16) double quadrantLanes[2];
    alignas(16) double nearLanes[2];
    _mm_store_pd(shiftedLanes, shifted);
    _mm_store_pd(quadrantLanes, shiftedQ);
    _mm_store_pd(nearLanes, near);
    const Tables& t = GetTables();
    std::size_t j[2];
    double a[2];
    for (int lane = 0; lane < 2; ++lane) {
        j[lane] = static_cast<std::size_t>(Bits(shiftedLanes[lane]) & 0xFFFu);
        a[lane] = (shiftedLanes[lane] - kRoundToInteger) * (1.0 / kTableSteps);
        if (j[lane] >= kTableSize) {
            j[lane] = kTableSize - 1;
            a[lane] = static_cast<double>(j[lane]) / kTableSteps;
        }
    }
    const __m128d saHi = _mm_set_pd(t.sine[j[1]].hi, t.sine[j[0]].hi);
    const __m128d saLo = _mm_set_pd(t.sine[j[1]].lo, t.sine[j[0]].lo);
    const __m128d caHi = _mm_set_pd(t.cosine[j[1]].hi, t.cosine[j[0]].hi);
    const __m128d caLo = _mm_set_pd(t.cosine[j[1]].lo, t.cosine[j[0]].lo);
    const __m128d b = _mm_sub_pd(r, _mm_set_pd(a[1], a[0]));
    const __m128d z = _mm_mul_pd(b, b);
    const __m128d ds =
        _mm_mul_pd(_mm_mul_pd(b, z),
                   _mm_add_pd(_mm_set1_pd(-1.0 / 6.0),
                              _mm_mul_pd(z, _mm_sub_pd(_mm_set1_pd(1.0 / 120.0),
                                                       _mm_mul_pd(z, _mm_set1_pd(1.0 / 5040.0))))));
    const __m128d dc = _mm_mul_pd(
        z, _mm_add_pd(_mm_set1_pd(-0.5),
                      _mm_mul_pd(z, _mm_sub_pd(_mm_set1_pd(1.0 / 24.0),
                                               _mm_mul_pd(z, _mm_set1_pd(1.0 / 720.0))))));
    const __m128d sine = _mm_add_pd(
        saHi,
        _mm_add_pd(
            _mm_mul_pd(caHi, b),
            _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(saHi, dc), _mm_mul_pd(caHi, ds)), saLo),
                       _mm_mul_pd(caLo, b))));
    const __m128d cosine = _mm_add_pd(
        caHi,
        _mm_add_pd(
            _mm_xor_pd(signBit, _mm_mul_pd(saHi, b)),
            _mm_sub_pd(_mm_add_pd(_mm_sub_pd(_mm_mul_pd(caHi, dc), _mm_mul_pd(saHi, ds)), caLo),
                       _mm_mul_pd(saLo, b))));
    const __m128d absB = _mm_andnot_pd(signBit, b);
    const __m128d sineError =
        _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0x1p-48), _mm_add_pd(_mm_andnot_pd(signBit, saHi), absB)),
                   _mm_set1_pd(0x1p-96));
    const __m128d cosineError =
        _mm_add_pd(_mm_mul_pd(_mm_set1_pd(0x1p-48), _mm_add_pd(_mm_andnot_pd(signBit, caHi), absB)),
                   _mm_set1_pd(0x1p-96));
    const __m128d signedSine = _mm_xor_pd(sine, reducedSign);
    alignas(16) double ends[4][2];
    _mm_store_pd(ends[0], _mm_sub_pd(signedSine, sineError));
    _mm_store_pd(ends[1], _mm_add_pd(signedSine, sineError));
    _mm_store_pd(ends[2], _mm_sub_pd(cosine, cosineError));
    _mm_store_pd(ends[3], _mm_add_pd(cosine, cosineError));
    for (int lane = 0; lane < 2; ++lane) {
        const std::uint64_t magnitudeBits = Bits(x[lane]) & ~kSignBit;
        if (magnitudeBits < 0x3E40000000000000ull || magnitudeBits >= 0x4130000000000000ull) {
            out[lane] = BoundSineAndCosine(x[lane]);
            continue;
        }
        double bounds[8];
        for (int e = 0; e < 4; ++e) {
            bounds[e] = ends[e][lane];
            bounds[4 + e] = -ends[e][lane];
        }
        const unsigned quadrant =
            Bits(nearLanes[lane]) != 0 ? 0u : static_cast<unsigned>(Bits(quadrantLanes[lane]) & 3u);
        out[lane] = PickBounds(bounds, quadrant, Bits(x[lane]) & kSignBit);
    }
}

}  // namespace

#endif

void BoundSineAndCosine4(const double (&x)[4], SineCosineBounds (&out)[4]) {
#if defined(__SSE2__)
    BoundTwoLanes(x, out);
    BoundTwoLanes(x + 2, out + 2);
#else
    for (int k = 0; k < 4; ++k) out[k] = BoundSineAndCosine(x[k]);
#endif
}

double PowerOfTen(double exponent) {
    if (exponent != exponent) return exponent + exponent;
    if (exponent >= 400.0) return std::numeric_limits<double>::infinity();
    if (exponent <= -400.0) return 0.0;
    const int n = static_cast<int>(exponent);
    int a = n < 0 ? -n : n;
    if (a <= 22) {
        double power = 1.0;  // exact up to 10^22
        for (int i = 0; i < a; ++i) power *= 10.0;
        return n < 0 ? 1.0 / power : power;
    }

    // 10^a = 5^a * 2^a, with 5^a as a pair times a power of two.
    Dd result{1.0, 0.0};
    int resultExponent = 0;
    Dd base{1.25, 0.0};
    int baseExponent = 2;
    while (a != 0) {
        if ((a & 1) != 0) {
            result = Multiply(result, base);
            resultExponent += baseExponent;
            Normalize(result, resultExponent);
        }
        a >>= 1;
        if (a != 0) {
            base = Multiply(base, base);
            baseExponent *= 2;
            Normalize(base, baseExponent);
        }
    }

    if (n > 0) {
        const int e = resultExponent + n;
        if (e > 1023) return std::numeric_limits<double>::infinity();
        return result.hi * PowerOfTwo(e);
    }
    Dd q = Divide(Dd{1.0, 0.0}, result);
    int e = n - resultExponent;
    Normalize(q, e);
    if (e >= -1022) return q.hi * PowerOfTwo(e);
    if (e < -1075) return 0.0;  // below half the smallest subnormal
    // A subnormal: round q * 2^e to a multiple of 2^-1074 once, from the
    // whole pair, ties to even (scaling q.hi first would round twice).
    const int shift = -1074 - e;  // the quantum is 2^shift in units of q
    const double scale = PowerOfTwo(-shift);
    const double scaled = q.hi * scale;
    const auto whole = static_cast<std::uint64_t>(scaled);
    const double above = (scaled - static_cast<double>(whole)) - 0.5;  // exact
    const double side = above + q.lo * scale;                          // its sign is exact
    const bool up = side > 0.0 || (side == 0.0 && (whole & 1u) != 0);
    return static_cast<double>(whole + (up ? 1u : 0u)) * 0x1p-1074;
}

}  // namespace starloom::numeric
