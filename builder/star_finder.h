#pragma once

#include "render/panorama.h"

#include <vector>

namespace starloom {

// A point-like bright star in a panorama: its centre in the picture's pixels,
// its colour at the peak, 0..1, and the radius in pixels of the dot that
// shows it (StarDotRadius's measure; 0: none fitted, the size follows the
// colour as the converter's rule has it).
struct FoundStar {
    double u = 0.0;
    double v = 0.0;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    double dotRadius = 0.0;
};

// How bright against its surroundings a spot must be to be a star, on the
// 0..1 scale: the least excess of its peak over them.
inline constexpr double kDefaultStarThreshold = 0.2;
inline constexpr double kMinStarThreshold = 0.01;
inline constexpr double kMaxStarThreshold = 1.0;

// Finds the small spots much brighter than what surrounds them, close pairs
// included, and paints them out of the image with their surroundings'
// colour, so the mesh need not spend detail on them. Each star's dot is
// fitted to its spot: as wide (the same spread of light about its centre)
// and with the same light in all, its colour raised where the spot's peak
// falls between pixels. Rows near the poles, where the projection stretches
// a star across many columns, are left to the mesh.
std::vector<FoundStar> FindAndRemoveStars(Picture& image, double threshold = kDefaultStarThreshold);

}  // namespace starloom
