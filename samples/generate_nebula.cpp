// Writes the bundled sample background: a tessellated nebula over the whole
// canvas with smooth colour fields, and a few hundred stars. Deterministic:
// the same program always writes the same bytes.
#include "btg/btg_background.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// A small fixed generator, so the file does not depend on a library's
// random distributions.
class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    int Below(int limit) { return static_cast<int>(Next() % static_cast<std::uint32_t>(limit)); }

private:
    std::uint64_t state_;
};

int Channel(double v) {
    const double c = std::floor(v);
    return c < 0 ? 0 : (c > 255 ? 255 : static_cast<int>(c));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.btg\n", argv[0]);
        return 1;
    }
    using namespace starloom;
    BtgBackground bg;
    bg.header.backgroundRed = 4;
    bg.header.backgroundGreen = 2;
    bg.header.backgroundBlue = 12;
    const int width = bg.header.canvasWidth;
    const int height = bg.header.canvasHeight;

    constexpr int kColumns = 64;
    constexpr int kRows = 48;
    Lcg rng(20261222);
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const double u = static_cast<double>(column) / (kColumns - 1);
            const double v = static_cast<double>(row) / (kRows - 1);
            BtgVertex vertex;
            vertex.x = u * width;
            vertex.y = v * height;
            const double swirl =
                std::sin(u * 6.2831853 * 2 + v * 3.0) * std::cos(v * 4.0 - u * 2.0);
            const double band =
                std::exp(-std::pow((v - 0.5 - 0.15 * std::sin(u * 6.2831853)) * 5.0, 2));
            vertex.red = Channel(90 + 120 * band + 40 * swirl);
            vertex.green = Channel(30 + 60 * band * (0.5 + 0.5 * swirl));
            vertex.blue = Channel(140 + 100 * swirl - 60 * band);
            vertex.alpha = Channel(60 + 190 * band + rng.Below(8));
            vertex.intensity = Channel(180 + 70 * std::sin(u * 9.0 + v * 5.0));
            bg.vertices.push_back(vertex);
        }
    }
    for (int row = 0; row + 1 < kRows; ++row) {
        for (int column = 0; column + 1 < kColumns; ++column) {
            const auto at = [](int r, int c) {
                return static_cast<std::uint32_t>(r * kColumns + c);
            };
            bg.polygons.push_back({0, at(row, column), at(row + 1, column), at(row, column + 1)});
            bg.polygons.push_back(
                {0, at(row, column + 1), at(row + 1, column), at(row + 1, column + 1)});
        }
    }

    const char* const kNames[] = {"star_small", "star_bright", "nebula_glow", "", "<untitled>"};
    for (int i = 0; i < 320; ++i) {
        BtgStar star;
        star.x = rng.Below(width * 16) / 16.0;
        star.y = rng.Below(height * 16) / 16.0;
        const int base = 100 + rng.Below(156);
        star.red = base - rng.Below(40);
        star.green = base - rng.Below(40);
        star.blue = base;
        star.name = kNames[rng.Below(5)];
        bg.stars.push_back(star);
    }

    const std::vector<std::uint8_t> bytes = EncodeBtg(bg);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
