#pragma once

#include "render/panorama.h"

#include <vector>

namespace starloom {

// A point-like bright star in a panorama: its centre in the picture's pixels
// and its colour at the peak, 0..1.
struct FoundStar {
    double u = 0.0;
    double v = 0.0;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
};

// Finds the small spots much brighter than what surrounds them and paints
// them out of the image with their surroundings' colour, so the mesh need
// not spend detail on them. Rows near the poles, where the projection
// stretches a star across many columns, are left to the mesh.
std::vector<FoundStar> FindAndRemoveStars(Picture& image);

}  // namespace starloom
