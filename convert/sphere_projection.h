#pragma once

#include "btg/btg_background.h"
#include "numeric/elementary.h"

#include <array>
#include <cstddef>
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

// The canvas the positions lie on: its width spans a full turn, its height
// pole to pole.
struct CanvasSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

inline CanvasSize CanvasOf(const BtgHeader& header) {
    return {header.canvasWidth, header.canvasHeight};
}

// Maps a canvas position onto the background sphere of radius 100.
SpherePoint CanvasToSphere(CanvasSize canvas, double x, double y, float angle);
// The same of two positions, (x[0], y[0]) and (x[1], y[1]), bit for bit;
// their four angles are bounded at once (numeric::BoundSineAndCosine4).
std::array<SpherePoint, 2> CanvasPairToSphere(CanvasSize canvas, const double (&x)[2],
                                              const double (&y)[2], float angle);

// CanvasToSphere for many positions of one background. Its sines and
// cosines are the costly part, and the positions of a tessellated canvas
// repeat: a row shares its polar angle, a column its azimuth. So each angle
// is looked up by its coordinate among those already evaluated, which are
// kept, correctly rounded, until the projection goes (up to a fixed number;
// later ones are bounded each time). The results are those of
// CanvasToSphere, bit for bit.
class SphereProjection {
public:
    SphereProjection(CanvasSize canvas, float angle);
    SpherePoint Project(double x, double y);

private:
    // The sine and cosine of an angle by the coordinate it comes from: open
    // addressing keyed by the coordinate's bits, so that NaN and the sign of
    // zero never hit a wrong entry; it grows with the coordinates seen and
    // never evicts one. Null when the coordinate is not kept and there is no
    // room; angleOf gives the angle of a coordinate seen for the first time.
    class AngleMemo {
    public:
        template <typename AngleOf>
        const numeric::SineCosine* Find(double coordinate, const AngleOf& angleOf);

    private:
        struct Entry {
            std::uint64_t bits = 0;
            numeric::SineCosine exact;
            bool used = false;
        };
        void Grow();

        std::vector<Entry> slots_;
        std::size_t used_ = 0;
        // The entry found last: a row of vertices repeats its polar angle.
        std::size_t last_ = 0;
    };

    double width_;
    double height_;
    float angle_;
    AngleMemo polar_;
    AngleMemo azimuth_;
};

}  // namespace starloom
