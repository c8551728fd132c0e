#pragma once

#include "btg/btg_background.h"

#include <cstddef>

namespace starloom::bench {

// The shape of a generated background: a grid of columns x rows vertices
// spread over the whole canvas, two triangles per grid cell, and stars that
// share nameCount texture names.
struct LargeBackgroundShape {
    int columns = 1000;
    int rows = 500;
    std::size_t starCount = 100000;
    std::size_t nameCount = 10000;
    // Every star its own name of 16 characters instead.
    bool distinctNames = false;
};

// The reference shape (500,000 vertices, about 1,000,000 triangles, 100,000
// stars over 10,000 names) with every count scaled by scale.
LargeBackgroundShape ScaledShape(double scale);

// Builds the background; the same shape always gives the same background.
BtgBackground MakeLargeBackground(const LargeBackgroundShape& shape);

}  // namespace starloom::bench
