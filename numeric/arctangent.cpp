#include "numeric/arctangent.h"

#include "numeric/pi_constants.h"

#include <cmath>
#include <limits>

namespace starloom::numeric {
namespace {

// atan(t) for 0 <= t <= 1: three halvings, atan(t) = 2 atan(t / (1 + sqrt(1 + t^2))),
// bring t below tan(pi/32), where the alternating series has shrunk below
// the last place by its twelfth term.
double SmallArctangent(double t) {
    for (int i = 0; i < 3; ++i) t = t / (1.0 + std::sqrt(1.0 + t * t));
    const double t2 = t * t;
    double sum = 0.0;
    for (int n = 12; n >= 1; --n) {
        const double term = 1.0 / (2.0 * n + 1.0);
        sum = (n % 2 == 0 ? term : -term) + t2 * sum;
    }
    return 8.0 * (t + t * (t2 * sum));
}

}  // namespace

double Arctangent2(double y, double x) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const double ax = std::fabs(x), ay = std::fabs(y);
    if (ax == 0.0 && ay == 0.0) return 0.0;
    double angle = 0.0;
    if (ay <= ax) {
        angle = SmallArctangent(ay / ax);
    } else {
        angle = (detail::kHalfPiHi - SmallArctangent(ax / ay)) + detail::kHalfPiLo;
    }
    if (x < 0.0) angle = (2.0 * detail::kHalfPiHi - angle) + 2.0 * detail::kHalfPiLo;
    return y < 0.0 ? -angle : angle;
}

double Arccosine(double c) {
    if (!(c >= -1.0 && c <= 1.0)) return std::numeric_limits<double>::quiet_NaN();
    return Arctangent2(std::sqrt((1.0 - c) * (1.0 + c)), c);
}

}  // namespace starloom::numeric
