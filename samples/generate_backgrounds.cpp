// Writes a set of varied synthetic backgrounds for comparing builds with
// each other: canvases of many sizes (zero included), positions inside and
// far outside the canvas (infinities and NaN among them), colours in and out
// of range, repeated and odd star names, and polygons naming missing
// vertices. Deterministic: the same seed always gives the same files.
#include "btg/btg_background.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : state_(seed * 2862933555777941757ull + 3037000493ull) {}
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    int Below(int limit) { return static_cast<int>(Next() % static_cast<std::uint32_t>(limit)); }
    double Unit() { return Next() / 4294967296.0; }

private:
    std::uint64_t state_;
};

double Coordinate(Lcg& rng, int size) {
    switch (rng.Below(40)) {
    case 0: return std::numeric_limits<double>::infinity();
    case 1: return -std::numeric_limits<double>::infinity();
    case 2: return std::numeric_limits<double>::quiet_NaN();
    case 3: return (rng.Unit() - 0.5) * 1e300;
    case 4: return (rng.Unit() - 0.5) * 1e12;
    case 5: return -rng.Unit() * size;
    case 6: return size + rng.Unit() * size;
    case 7: return rng.Below(size + 1);  // on grid points and the edges
    default: return rng.Unit() * size;
    }
}

int Colour(Lcg& rng) {
    switch (rng.Below(12)) {
    case 0: return -rng.Below(1000);
    case 1: return 256 + rng.Below(100000);
    case 2: return static_cast<int>(rng.Next());
    default: return rng.Below(256);
    }
}

int CanvasSize(Lcg& rng) {
    switch (rng.Below(10)) {
    case 0: return 0;
    case 1: return -rng.Below(5000);
    case 2: return 1 + rng.Below(4);
    default: return 256 + rng.Below(8000);
    }
}

// scale multiplies the counts of vertices, polygons and stars.
starloom::BtgBackground MakeBackground(Lcg& rng, int scale) {
    using namespace starloom;
    BtgBackground bg;
    bg.header.canvasWidth = CanvasSize(rng);
    bg.header.canvasHeight = CanvasSize(rng);
    bg.header.backgroundRed = Colour(rng);
    bg.header.backgroundGreen = Colour(rng);
    bg.header.backgroundBlue = Colour(rng);
    const int width = bg.header.canvasWidth > 0 ? bg.header.canvasWidth : 2560;
    const int height = bg.header.canvasHeight > 0 ? bg.header.canvasHeight : 2048;

    const int vertexCount = rng.Below(4) == 0 && scale == 1 ? 0 : rng.Below(6000) * scale;
    for (int i = 0; i < vertexCount; ++i) {
        BtgVertex v;
        v.x = Coordinate(rng, width);
        v.y = Coordinate(rng, height);
        v.red = Colour(rng);
        v.green = Colour(rng);
        v.blue = Colour(rng);
        v.alpha = Colour(rng);
        v.intensity = Colour(rng);
        bg.vertices.push_back(v);
    }
    const int polygonCount = vertexCount == 0 ? rng.Below(3) : rng.Below(2 * vertexCount);
    for (int i = 0; i < polygonCount; ++i) {
        const auto corner = [&]() -> std::uint32_t {
            if (vertexCount == 0 || rng.Below(200) == 0) return rng.Next();
            return static_cast<std::uint32_t>(rng.Below(vertexCount));
        };
        bg.polygons.push_back({0, corner(), corner(), corner()});
    }

    const char* const kNames[] = {"star_small", "star_bright", "STAR_SMALL",
                                  "",           "<untitled>",  "dust"};
    const int starCount = rng.Below(3) == 0 && scale == 1 ? 0 : rng.Below(1500) * scale;
    for (int i = 0; i < starCount; ++i) {
        BtgStar star;
        star.x = Coordinate(rng, width);
        star.y = Coordinate(rng, height);
        star.red = Colour(rng);
        star.green = Colour(rng);
        star.blue = Colour(rng);
        if (rng.Below(50) == 0) {
            star.name = std::string(static_cast<std::size_t>(rng.Below(255)), 'n');
        } else if (scale > 1 && rng.Below(2) == 0) {
            star.name = "tex" + std::to_string(rng.Below(40 * scale));
        } else {
            star.name = kNames[rng.Below(6)];
        }
        bg.stars.push_back(star);
    }
    return bg;
}

}  // namespace

// LARGE more backgrounds (large0.btg, ...) are twenty times the size, so
// that a conversion is split among threads.
int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s SEED COUNT FOLDER [LARGE]\n", argv[0]);
        return 1;
    }
    const auto seed = std::strtoull(argv[1], nullptr, 10);
    const int count = std::atoi(argv[2]);
    const int large = argc == 5 ? std::atoi(argv[4]) : 0;
    Lcg rng(seed);
    for (int i = 0; i < count + large; ++i) {
        const bool big = i >= count;
        const std::vector<std::uint8_t> bytes =
            starloom::EncodeBtg(MakeBackground(rng, big ? 20 : 1));
        const std::string path = std::string(argv[3]) + (big ? "/large" : "/bg") +
                                 std::to_string(big ? i - count : i) + ".btg";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "cannot create %s\n", path.c_str());
            return 1;
        }
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (std::fclose(out) != 0 || !ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
