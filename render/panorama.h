#pragma once

#include "btg/btg_background.h"
#include "hod/hod_model.h"

#include <cstdint>
#include <vector>

namespace starloom {

// An equirectangular picture of the sky, laid out like the BTG canvas:
// longitude across (the canvas's x), latitude down from straight up (its y).
// Colours are linear values, 0..1 shows as black..full.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;  // three per pixel, rows from the top

    float* At(int x, int y) {
        return rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)) *
                                3;
    }
    const float* At(int x, int y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)) *
                                3;
    }
};

inline constexpr int kDefaultPanoramaWidth = 2048;
inline constexpr int kMinPanoramaWidth = 16;
inline constexpr int kMaxPanoramaWidth = 16384;

struct RenderOptions {
    int width = kDefaultPanoramaWidth;  // the height is half of it
    bool drawStars = true;
    bool wireframe = false;
    // HOD: show colour bytes as byte/255 instead of the game's signed reading.
    bool rawColours = false;
    // BTG: what no triangle covers shows the header's background colour.
    bool fillBackground = false;
    double gain = 1.0;
};

// Where a direction (from the centre of the sphere) or a canvas position
// lands, in pixels: pixel (i, j) spans [i, i+1) x [j, j+1). The canvas is
// placed as CanvasToSphere turns it, so both pictures of a background agree.
struct PanoramaPoint {
    double u = 0.0;
    double v = 0.0;
};
PanoramaPoint DirectionToPanorama(double x, double y, double z, int width, int height);
PanoramaPoint CanvasToPanorama(const BtgHeader& header, double x, double y, int width, int height);

// How the game reads a colour byte: signed normalised, 127 is full and the
// bytes above 127 are negative.
float SignedNormalised(std::uint8_t byte);

// The triangles over black (or the background colour), then the stars.
Picture RenderBtg(const BtgBackground& background, const RenderOptions& options);
// The mesh triangles in mesh order over black, then the star groups.
Picture RenderHod(const HodBackground& background, const RenderOptions& options);

}  // namespace starloom
