#pragma once

#include "btg/btg_background.h"
#include "hod/hod_model.h"

#include <cstdint>
#include <functional>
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

// What every kind of picture shares, so that a view or a cube face shows a
// background as its panorama does.
struct PixelColour {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};
// A HOD vertex's colour as the pictures read it (see rawColours).
PixelColour HodVertexColour(const MeshVertex& vertex, bool rawColours);
// A BTG vertex's colour blended over the background colour, as the mesh
// conversion blends it (brightness 1, clamped).
PixelColour BtgVertexColour(const BtgHeader& header, const BtgVertex& vertex);
// The header's background colour on the 0..1 scale.
PixelColour BtgBackgroundColour(const BtgHeader& header);
// The radius in pixels of a star's dot in a picture of pixelsPerTurn pixels
// to the full circle (a panorama's width).
double StarDotRadius(float size, double pixelsPerTurn);
// Calls visit with the corners of every HOD triangle whose indices name
// vertices of its mesh, in mesh order.
void ForEachDrawableTriangle(const HodBackground& background,
                             const std::function<void(const MeshVertex* const (&)[3])>& visit);
void ApplyGain(Picture& picture, double gain);

// The triangles over black (or the background colour), then the stars.
Picture RenderBtg(const BtgRecords& records, const RenderOptions& options);
// The mesh triangles in mesh order over black, then the star groups.
Picture RenderHod(const HodBackground& background, const RenderOptions& options);

}  // namespace starloom
