#pragma once

namespace starloom::numeric {

// Sine, cosine and the power of ten, rounded to the nearest double from a
// double-double evaluation. The output files depend on these values, and
// every C library rounds its own way; these give the same bits on every
// platform and compiler (with IEEE double arithmetic and no x87).

struct SineCosine {
    double sine = 0.0;
    double cosine = 0.0;
};

// Both of x at once; they share one argument reduction. Infinities and NaN
// give NaN, as x - x does.
SineCosine SineAndCosine(double x);

// Bounds that hold the values SineAndCosine gives, from a quick evaluation
// in plain doubles: low <= exact <= high for both. The bounds are a few
// units of the last place apart, so a result computed from them in float
// nearly always comes out the same at both ends and then needs no exact
// evaluation. Where the quick way does not apply (below 2^-27, from 2^20,
// not finite) both ends are the exact value.
struct SineCosineBounds {
    double sineLow = 0.0;
    double sineHigh = 0.0;
    double cosineLow = 1.0;
    double cosineHigh = 1.0;
};
SineCosineBounds BoundSineAndCosine(double x);
// The same of four arguments at once, bit for bit: SSE2 vector code where
// the processor has it, the one above four times elsewhere.
void BoundSineAndCosine4(const double (&x)[4], SineCosineBounds (&out)[4]);

inline double Sine(double x) { return SineAndCosine(x).sine; }
inline double Cosine(double x) { return SineAndCosine(x).cosine; }

// 10 raised to an integral exponent: infinity above the double range, zero
// (or a subnormal) below it. Exponents that are not integers are cut toward
// zero first.
double PowerOfTen(double exponent);

}  // namespace starloom::numeric
