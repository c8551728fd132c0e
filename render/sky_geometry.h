#pragma once

#include "btg/btg_background.h"
#include "hod/hod_model.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace starloom {

// What every picture of the sky shares (the panorama, a view, a cube face)
// and what the builder fits its mesh with, so that all of them place a
// pixel, read a colour and paint a star alike.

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

// A picture of 8-bit samples (as PNG, JPEG and TGA files hold them), laid out
// as Picture: sample b stands for b / 255.
struct BytePicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // three per pixel, rows from the top

    const std::uint8_t* At(int x, int y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)) *
                                3;
    }
};

// A direction from the centre of the sphere in the game's axes, y up; not
// necessarily of unit length.
struct Direction {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

inline Direction operator-(Direction a, Direction b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Direction operator+(Direction a, Direction b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Direction operator*(Direction a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(Direction a, Direction b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Direction Cross(Direction a, Direction b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(Direction a) { return std::sqrt(Dot(a, a)); }
inline bool IsFinite(Direction a) {
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}
// The angle between two directions, 0..pi; NaN when either has no length.
double AngleBetween(Direction p, Direction q);

// The normals of the planes through the centre and each edge of a flat
// triangle, normals[i] opposite corners[i], turned so that a direction d
// passes through the triangle where Dot(d, normals[i]) >= 0 for all three.
// False for a triangle that cannot be drawn: a corner not finite, no area, or
// its plane through the centre.
bool InwardEdgeNormals(const Direction corners[3], Direction normals[3]);

// Where a direction (from the centre of the sphere) or a canvas position
// lands, in pixels: pixel (i, j) spans [i, i+1) x [j, j+1). The canvas is
// placed as CanvasToSphere turns it, so both pictures of a background agree.
struct PanoramaPoint {
    double u = 0.0;
    double v = 0.0;
};
PanoramaPoint DirectionToPanorama(double x, double y, double z, int width, int height);
// Its v alone.
double DirectionToPanoramaRow(double x, double y, double z, int height);
// The unit direction through a point given in a panorama's pixels.
Direction PanoramaToDirection(double u, double v, int width, int height);

// The directions of a panorama's pixel centres, PanoramaToDirection's for
// (i + 0.5, j + 0.5), from one sine and cosine per column and per row.
struct PanoramaTables {
    std::vector<double> cosPhi, sinPhi;      // per column
    std::vector<double> sinTheta, cosTheta;  // per row; sinTheta is the row's solid-angle weight

    PanoramaTables(int width, int height);

    Direction At(int column, int row) const {
        const double s = sinTheta[static_cast<std::size_t>(row)];
        return {-cosPhi[static_cast<std::size_t>(column)] * s,
                cosTheta[static_cast<std::size_t>(row)],
                sinPhi[static_cast<std::size_t>(column)] * s};
    }
};

// Any column to one within the turn, 0..width-1.
int WrapColumn(long long column, int width);

struct PixelColour {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

inline void Put(Picture& picture, int x, int y, PixelColour c) {
    float* p = picture.At(x, y);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// A pixel inside a triangle, by its three edge weights: the corners'
// colours blended by the normalised weights. False, and nothing painted,
// for a pixel outside (a negative weight) or on a degenerate triangle.
inline bool PaintWeighted(Picture& picture, int x, int y, double w0, double w1, double w2,
                          const PixelColour colours[3]) {
    if (w0 < 0.0 || w1 < 0.0 || w2 < 0.0) return false;
    const double sum = w0 + w1 + w2;
    if (!(sum > 0.0)) return false;
    const double a = w0 / sum, b = w1 / sum, c = w2 / sum;
    Put(picture, x, y,
        {static_cast<float>(a * colours[0].r + b * colours[1].r + c * colours[2].r),
         static_cast<float>(a * colours[0].g + b * colours[1].g + c * colours[2].g),
         static_cast<float>(a * colours[0].b + b * colours[1].b + c * colours[2].b)});
    return true;
}

// How the game reads a colour byte: signed normalised, 127 is full and the
// bytes above 127 are negative.
float SignedNormalised(std::uint8_t byte);
// A HOD vertex's colour as the pictures read it: signed normalised, or
// byte/255 with rawColours.
PixelColour HodVertexColour(const MeshVertex& vertex, bool rawColours);
// A BTG vertex's colour blended over the background colour, as the mesh
// conversion blends it (brightness 1, clamped).
PixelColour BtgVertexColour(const BtgHeader& header, const BtgVertex& vertex);
// The header's background colour on the 0..1 scale.
PixelColour BtgBackgroundColour(const BtgHeader& header);

// The radius in pixels of a star's dot in a picture of pixelsPerTurn pixels
// to the full circle (a panorama's width).
double StarDotRadius(float size, double pixelsPerTurn);
// The smallest radius drawn: a dot shows in a small picture too.
inline constexpr double kSmallestStarDotRadius = 0.75;
// The size whose dot has that radius, before the radius is clamped.
float StarSizeForDotRadius(double radius, double pixelsPerTurn);
// A dot fades to nothing at this many times its radius from its centre.
inline constexpr double kStarDotReach = 1.5;
// Paints a star's soft round dot, strongest at its centre (u, v) in pixels
// and gone at reach from it, blended over what is there. wrapColumns: the
// columns go round the turn as a panorama's do; else they end at the edges.
void PaintStarDot(Picture& picture, double u, double v, double reach, PixelColour colour,
                  bool wrapColumns);

void ApplyGain(Picture& picture, double gain);

// Marks a crack (a T-junction) at (u, v) in pixels with a small red ring,
// drawn over the picture at the same size whatever its scale. wrapColumns
// as for PaintStarDot.
void PaintCrackMark(Picture& picture, double u, double v, bool wrapColumns);

}  // namespace starloom
