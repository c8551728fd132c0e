#include "builder/cube_map.h"

#include "builder/panorama_image.h"
#include "builder/sphere_mesh.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace starloom {
namespace {

// The pole of the cubic B-spline's interpolation filter, sqrt(3) - 2.
constexpr double kPole = -0.2679491924311227064725536584941276;
// Terms of the first coefficient's sum: the pole's power falls below 1e-17
// by then.
constexpr int kPoleHorizon = 30;

// One line of samples (every stride-th float from first) turned into the
// coefficients of the cubic B-spline through them, mirrored at both ends: the
// causal and the anti-causal recursions of the filter, in double precision.
void SplineCoefficients(float* first, int count, std::size_t stride, std::vector<double>& line) {
    if (count < 2) return;
    line.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        line[static_cast<std::size_t>(i)] = first[static_cast<std::size_t>(i) * stride];
    double sum = line[0];
    double power = kPole;
    for (int i = 1; i < std::min(count, kPoleHorizon); ++i) {
        sum += power * line[static_cast<std::size_t>(i)];
        power *= kPole;
    }
    line[0] = sum;
    for (std::size_t i = 1; i < line.size(); ++i) line[i] += kPole * line[i - 1];
    const std::size_t last = line.size() - 1;
    line[last] = kPole / (kPole * kPole - 1.0) * (kPole * line[last - 1] + line[last]);
    for (std::size_t i = last; i-- > 0;) line[i] = kPole * (line[i + 1] - line[i]);
    for (int i = 0; i < count; ++i)
        first[static_cast<std::size_t>(i) * stride] =
            static_cast<float>(6.0 * line[static_cast<std::size_t>(i)]);
}

// A face's pixels replaced by its spline's coefficients, row by row, then
// column by column.
void ToSplineCoefficients(Picture& face) {
    std::vector<double> line;
    const std::size_t n = static_cast<std::size_t>(face.width);
    for (int y = 0; y < face.height; ++y) {
        for (int c = 0; c < 3; ++c) SplineCoefficients(face.At(0, y) + c, face.width, 3, line);
    }
    for (int x = 0; x < face.width; ++x) {
        for (int c = 0; c < 3; ++c) SplineCoefficients(face.At(x, 0) + c, face.height, 3 * n, line);
    }
}

// The cubic B-spline's weights of the four coefficients around t, 0..1 past
// the second.
void SplineWeights(double t, double w[4]) {
    const double s = 1.0 - t;
    const double t2 = t * t, t3 = t2 * t;
    w[0] = s * s * s / 6.0;
    w[1] = (3.0 * t3 - 6.0 * t2 + 4.0) / 6.0;
    w[2] = (-3.0 * t3 + 3.0 * t2 + 3.0 * t + 1.0) / 6.0;
    w[3] = t3 / 6.0;
}

// A coefficient's index past the face's edge, mirrored back into it.
int Mirrored(int i, int last) {
    if (i < 0) i = -i;
    if (i > last) i = 2 * last - i;
    return std::clamp(i, 0, last);
}

// The spline's colour at (u, v) in pixels, from the coefficients of a face,
// clamped to 0..1 (it overshoots beside a sharp edge).
void SplineAt(const Picture& coefficients, double u, double v, float* out) {
    const double x = u - 0.5, y = v - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    double wx[4], wy[4];
    SplineWeights(x - fx, wx);
    SplineWeights(y - fy, wy);
    const int last = coefficients.width - 1;
    int xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
        xs[i] = Mirrored(static_cast<int>(fx) - 1 + i, last);
        ys[i] = Mirrored(static_cast<int>(fy) - 1 + i, last);
    }
    double sum[3] = {};
    for (int j = 0; j < 4; ++j) {
        double row[3] = {};
        for (int i = 0; i < 4; ++i) {
            const float* c = coefficients.At(xs[i], ys[j]);
            for (int k = 0; k < 3; ++k) row[k] += wx[i] * c[k];
        }
        for (int k = 0; k < 3; ++k) sum[k] += wy[j] * row[k];
    }
    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(std::clamp(sum[k], 0.0, 1.0));
}

}  // namespace

Picture CubeMapToPanorama(std::array<Picture, 6> faces, int width) {
    for (Picture& face : faces) ToSplineCoefficients(face);
    Picture out;
    out.width = width;
    out.height = width / 2;
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    const int size = faces[0].width;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const Direction d = PanoramaToDirection(x + 0.5, y + 0.5, out.width, out.height);
            const CubePoint at = DirectionToCube(d, size);
            SplineAt(faces[static_cast<std::size_t>(at.face)], at.u, at.v, out.At(x, y));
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
