#include "builder/cube_map.h"

#include "builder/panorama_image.h"
#include "builder/sphere_mesh.h"

#include <algorithm>
#include <cmath>

namespace starloom {
namespace {

// The face's colour at (u, v) in pixels, between the four nearest centres.
void Bilinear(const Picture& face, double u, double v, float* out) {
    const double x = u - 0.5, y = v - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = x - fx, ty = y - fy;
    const int last = face.width - 1;
    const int x0 = std::clamp(static_cast<int>(fx), 0, last);
    const int x1 = std::clamp(static_cast<int>(fx) + 1, 0, last);
    const int y0 = std::clamp(static_cast<int>(fy), 0, last);
    const int y1 = std::clamp(static_cast<int>(fy) + 1, 0, last);
    for (int k = 0; k < 3; ++k) {
        const double top = face.At(x0, y0)[k] * (1.0 - tx) + face.At(x1, y0)[k] * tx;
        const double bottom = face.At(x0, y1)[k] * (1.0 - tx) + face.At(x1, y1)[k] * tx;
        out[k] = static_cast<float>(top * (1.0 - ty) + bottom * ty);
    }
}

}  // namespace

Picture CubeMapToPanorama(const std::array<Picture, 6>& faces, int width) {
    Picture out;
    out.width = width;
    out.height = width / 2;
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    const int size = faces[0].width;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const Direction d = PanoramaToDirection(x + 0.5, y + 0.5, out.width, out.height);
            const CubePoint at = DirectionToCube(d, size);
            Bilinear(faces[static_cast<std::size_t>(at.face)], at.u, at.v, out.At(x, y));
        }
    }
    return out;
}

int CubePanoramaWidth(int faceSize) {
    return static_cast<int>(std::min<long long>(6LL * faceSize, kMaxImageWidth));
}

std::array<Picture, 6> SplitCubeCross(const Picture& cross) {
    const int n = cross.width / 4;
    std::array<Picture, 6> faces;
    for (const CubeCrossPlace& place : kCubeCrossPlaces) {
        Picture& face = faces[static_cast<std::size_t>(place.face)];
        face.width = n;
        face.height = n;
        face.rgb.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 3);
        for (int y = 0; y < n; ++y) {
            const float* row = cross.At(place.column * n, place.row * n + y);
            std::copy(row, row + 3 * static_cast<std::size_t>(n), face.At(0, y));
        }
    }
    return faces;
}

}  // namespace starloom
