#include "bench/large_background.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace starloom::bench {
namespace {

// A fixed generator, so the bytes do not depend on a library's distributions.
class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    std::uint32_t Below(std::uint32_t limit) { return Next() % limit; }

private:
    std::uint64_t state_;
};

// A triangle wave of period 2 * half over 0..255: smooth colour fields from
// integer arithmetic only, so no maths library can change the file.
int Wave(int position, int half) {
    const int phase = position % (2 * half);
    const int up = phase < half ? phase : 2 * half - phase;
    return up * 255 / half;
}

}  // namespace

LargeBackgroundShape ScaledShape(double scale) {
    // Columns and rows each grow by the square root, so vertices and
    // triangles grow by scale; stars and names grow by scale directly.
    const double side = std::sqrt(scale);
    LargeBackgroundShape shape;
    shape.columns = static_cast<int>(std::lround(1000 * side));
    shape.rows = static_cast<int>(std::lround(500 * side));
    shape.starCount = static_cast<std::size_t>(std::llround(100000 * scale));
    shape.nameCount = static_cast<std::size_t>(std::llround(10000 * scale));
    if (shape.nameCount == 0) shape.nameCount = 1;
    return shape;
}

BtgBackground MakeLargeBackground(const LargeBackgroundShape& shape) {
    BtgBackground bg;
    bg.header.backgroundRed = 3;
    bg.header.backgroundGreen = 1;
    bg.header.backgroundBlue = 9;
    const int width = bg.header.canvasWidth;
    const int height = bg.header.canvasHeight;
    Lcg rng(0x5eed2026);

    const int columns = shape.columns;
    const int rows = shape.rows;
    if (columns >= 2 && rows >= 2) {
        bg.vertices.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                BtgVertex v;
                v.x = static_cast<double>(column) * width / (columns - 1);
                v.y = static_cast<double>(row) * height / (rows - 1);
                v.red = Wave(column + row / 2, 97);
                v.green = Wave(row * 3 + column / 4, 211) / 2;
                v.blue = 255 - Wave(column * 2 + row, 173);
                v.alpha = 40 + Wave(column + 3 * row, 59) * 3 / 4 + static_cast<int>(rng.Below(8));
                v.intensity = 120 + Wave(row + column / 3, 131) / 2;
                bg.vertices.push_back(v);
            }
        }
        bg.polygons.reserve(2 * static_cast<std::size_t>(columns - 1) *
                            static_cast<std::size_t>(rows - 1));
        const auto at = [columns](int r, int c) {
            return static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(columns) +
                   static_cast<std::uint32_t>(c);
        };
        for (int row = 0; row + 1 < rows; ++row) {
            for (int column = 0; column + 1 < columns; ++column) {
                bg.polygons.push_back(
                    {0, at(row, column), at(row + 1, column), at(row, column + 1)});
                bg.polygons.push_back(
                    {0, at(row, column + 1), at(row + 1, column), at(row + 1, column + 1)});
            }
        }
    }

    // The first nameCount stars bring every name once, so the count of
    // distinct names is exact; the others pick names at random.
    const std::size_t names = shape.nameCount == 0 ? 1 : shape.nameCount;
    bg.stars.reserve(shape.starCount);
    for (std::size_t i = 0; i < shape.starCount; ++i) {
        BtgStar star;
        star.x = rng.Below(static_cast<std::uint32_t>(width) * 16) / 16.0;
        star.y = rng.Below(static_cast<std::uint32_t>(height) * 16) / 16.0;
        const int base = 60 + static_cast<int>(rng.Below(196));
        star.red = base - static_cast<int>(rng.Below(50));
        star.green = base - static_cast<int>(rng.Below(50));
        star.blue = base;
        const std::size_t name = i < names ? i : rng.Below(static_cast<std::uint32_t>(names));
        char text[64];
        if (shape.distinctNames) {
            std::snprintf(text, sizeof text, "stars/s%09zu", i);
        } else {
            std::snprintf(text, sizeof text, "textures/bench/star_%06zu", name);
        }
        star.name = text;
        bg.stars.push_back(std::move(star));
    }
    return bg;
}

}  // namespace starloom::bench
