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

inline double Sine(double x) { return SineAndCosine(x).sine; }
inline double Cosine(double x) { return SineAndCosine(x).cosine; }

// 10 raised to an integral exponent: infinity above the double range, zero
// (or a subnormal) below it. Exponents that are not integers are cut toward
// zero first.
double PowerOfTen(double exponent);

}  // namespace starloom::numeric
