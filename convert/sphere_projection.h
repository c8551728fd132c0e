#pragma once

#include "btg/btg_background.h"

#include <cstdint>
#include <vector>

namespace starloom {

struct SpherePoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// The radius of the background sphere.
inline constexpr float kSphereRadius = 100.0f;

// Maps a canvas position onto the background sphere of radius 100.
SpherePoint CanvasToSphere(const BtgBackground& background, double x, double y, float angle);

// CanvasToSphere for many positions of one background. Its sines and
// cosines are the costly part, and the positions of a tessellated canvas
// repeat: a row shares its polar angle, a column its azimuth. So each angle
// is looked up in a small table of those already evaluated. The results are
// those of CanvasToSphere, bit for bit.
class SphereProjection {
public:
    SphereProjection(const BtgBackground& background, float angle);
    SpherePoint Project(double x, double y);

private:
    struct Angle {
        std::uint64_t bits = 0;
        double sine = 0.0;
        double cosine = 1.0;
        bool known = false;
    };
    const Angle& Evaluate(std::vector<Angle>& memo, double value);

    double width_;
    double height_;
    float angle_;
    std::vector<Angle> polar_;
    std::vector<Angle> azimuth_;
};

}  // namespace starloom
