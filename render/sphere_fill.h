#pragma once

#include "render/sky_geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Inside render/: which pixels are painted already, for every picture, and
// the panorama's fill of triangles on the sphere, which draws the HOD's
// triangles in direction space so that they come out whole across the seam,
// around a pole or behind the viewer.
namespace starloom::detail {

// Meshes are opaque, so a pixel shows the last triangle that covers it.
// Triangles are drawn last first and a pixel keeps the first colour it gets;
// each row finds its next unpainted column through painted runs in one step
// (a union-find with path halving), so a triangle costs its rows and the
// pixels it newly paints, not its area.
class Coverage {
public:
    Coverage(int width, int height)
        : stride_(static_cast<std::size_t>(width) + 1),
          next_(stride_ * static_cast<std::size_t>(height)) {
        for (std::size_t row = 0; row < next_.size(); row += stride_) {
            for (std::size_t k = 0; k < stride_; ++k)
                next_[row + k] = static_cast<std::uint32_t>(k);
        }
    }

    // The highest unpainted column at or left of column in row; -1 for none.
    int Unpainted(int row, int column) {
        std::uint32_t* line = next_.data() + static_cast<std::size_t>(row) * stride_;
        // slot k stands for column k - 1; slot 0 is the end of the row
        std::uint32_t k = static_cast<std::uint32_t>(column + 1);
        while (line[k] != k) {
            line[k] = line[line[k]];
            k = line[k];
        }
        return static_cast<int>(k) - 1;
    }

    void Paint(int row, int column) {
        std::uint32_t* line = next_.data() + static_cast<std::size_t>(row) * stride_;
        line[column + 1] = static_cast<std::uint32_t>(column);
    }

private:
    std::size_t stride_;
    std::vector<std::uint32_t> next_;
};

// Fills the pixels whose centre direction passes through the flat triangle
// with these corners, with the colours interpolated as on the triangle itself;
// pixels painted already are left as they are.
void FillSphereTriangle(Picture& picture, Coverage& coverage, const PanoramaTables& tables,
                        const Direction corners[3], const PixelColour colours[3]);

}  // namespace starloom::detail
