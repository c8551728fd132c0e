#pragma once

namespace starloom::numeric {

// The angle of the point (x, y) from the positive x axis, in -pi..pi, as the
// C library's atan2 gives it but the same bits on every platform: plain IEEE
// arithmetic and square roots only. Within a few units in the last place,
// which is plenty for placing pixels and far more than a picture shows.
// NaN in gives NaN out; (0, 0) gives 0.
double Arctangent2(double y, double x);

// The angle whose cosine is c, in 0..pi, for c in -1..1 (NaN outside).
double Arccosine(double c);

}  // namespace starloom::numeric
