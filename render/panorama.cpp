#include "render/panorama.h"

#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"
#include "numeric/arctangent.h"
#include "numeric/elementary.h"
#include "options/conversion_options.h"

#include <algorithm>
#include <cmath>

namespace starloom {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr float kWireColour[3] = {0.9f, 0.9f, 0.9f};

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
bool IsFinite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

struct Colour {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

Picture MakePicture(int width) {
    Picture picture;
    picture.width = std::clamp(width, kMinPanoramaWidth, kMaxPanoramaWidth);
    picture.height = picture.width / 2;
    picture.rgb.assign(
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3,
        0.0f);
    return picture;
}

// Canvas positions can be anything a file holds; beyond this many pixels
// from the picture they are nonsense and would overflow the pixel loops.
constexpr double kFarthestPixel = 1e9;

bool Placeable(double u, double v) {
    return std::fabs(u) <= kFarthestPixel && std::fabs(v) <= kFarthestPixel;  // false for NaN
}

int WrapColumn(long long column, int width) {
    long long c = column % width;
    if (c < 0) c += width;
    return static_cast<int>(c);
}

void Put(Picture& picture, int x, int y, Colour c) {
    float* p = picture.At(x, y);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// Column and row directions of the pixel centres.
struct DirectionTables {
    std::vector<double> cosPhi, sinPhi, sinTheta, cosTheta;

    explicit DirectionTables(const Picture& picture) {
        cosPhi.resize(static_cast<std::size_t>(picture.width));
        sinPhi.resize(cosPhi.size());
        for (int i = 0; i < picture.width; ++i) {
            const double u = (i + 0.5) / picture.width;
            const double phi = (1.0 - u) * kTwoPi + kPi / 2.0;
            const numeric::SineCosine sc = numeric::SineAndCosine(phi);
            cosPhi[static_cast<std::size_t>(i)] = sc.cosine;
            sinPhi[static_cast<std::size_t>(i)] = sc.sine;
        }
        sinTheta.resize(static_cast<std::size_t>(picture.height));
        cosTheta.resize(sinTheta.size());
        for (int j = 0; j < picture.height; ++j) {
            const double theta = (j + 0.5) / picture.height * kPi;
            const numeric::SineCosine sc = numeric::SineAndCosine(theta);
            sinTheta[static_cast<std::size_t>(j)] = sc.sine;
            cosTheta[static_cast<std::size_t>(j)] = sc.cosine;
        }
    }

    Vec3 At(int column, int row) const {
        const double s = sinTheta[static_cast<std::size_t>(row)];
        return {-cosPhi[static_cast<std::size_t>(column)] * s,
                cosTheta[static_cast<std::size_t>(row)],
                sinPhi[static_cast<std::size_t>(column)] * s};
    }
};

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

// Closed column intervals within one turn, [first, last] with 0 <= first.
struct ColumnSpan {
    int first = 0;
    int last = -1;
};
using ColumnSpans = std::vector<ColumnSpan>;

// The columns first..last (any integers, last - first < width) as spans of
// one turn; every column when they reach around.
ColumnSpans WrappedSpans(long long first, long long last, int width) {
    if (last < first) return {};
    if (last - first + 1 >= width) return {{0, width - 1}};
    const int a = WrapColumn(first, width);
    const int b = WrapColumn(last, width);
    if (a <= b) return {{a, b}};
    return {{0, b}, {a, width - 1}};
}

ColumnSpans Intersect(const ColumnSpans& x, const ColumnSpans& y) {
    ColumnSpans out;
    for (const ColumnSpan& a : x) {
        for (const ColumnSpan& b : y) {
            const ColumnSpan both{std::max(a.first, b.first), std::min(a.last, b.last)};
            if (both.first <= both.last) out.push_back(both);
        }
    }
    return out;
}

constexpr double kEpsilon = 2.220446049250313e-16;

// The panorama box of a triangle on the sphere, from points along its edges
// (great-circle arcs). Longitudes are followed continuously around the
// boundary, so a box may run past the seam; a pole inside the triangle makes
// the box span every column.
struct Box {
    double uMin = 0.0, uMax = 0.0, vMin = 0.0, vMax = 0.0;
};

Box SphereTriangleBox(const Vec3 corners[3], const Vec3 normals[3], int width, int height) {
    Box box;
    bool first = true;
    double previousU = 0.0;
    const double stepAngle = 2.0 * kTwoPi / width;  // two pixels
    for (int e = 0; e < 3; ++e) {
        const Vec3 p = corners[e];
        const Vec3 q = corners[(e + 1) % 3];
        const double cosine = Dot(p, q) / (Length(p) * Length(q));
        const double angle = numeric::Arccosine(std::clamp(cosine, -1.0, 1.0));
        const int steps = std::clamp(static_cast<int>(std::ceil(angle / stepAngle)), 1, 4 * width);
        for (int s = 0; s < steps; ++s) {
            const Vec3 d = p + (q - p) * (static_cast<double>(s) / steps);
            if (!(Length(d) > 0.0)) continue;
            const PanoramaPoint at = DirectionToPanorama(d.x, d.y, d.z, width, height);
            double u = at.u;
            if (!first) {
                // the nearer of the copies of u one turn apart
                u += std::round((previousU - u) / width) * width;
            }
            previousU = u;
            if (first) {
                box = {u, u, at.v, at.v};
                first = false;
            }
            box.uMin = std::min(box.uMin, u);
            box.uMax = std::max(box.uMax, u);
            box.vMin = std::min(box.vMin, at.v);
            box.vMax = std::max(box.vMax, at.v);
        }
    }
    const auto containsDirection = [&normals](Vec3 d) {
        return Dot(d, normals[0]) >= 0.0 && Dot(d, normals[1]) >= 0.0 && Dot(d, normals[2]) >= 0.0;
    };
    const bool north = containsDirection({0.0, 1.0, 0.0});
    const bool south = containsDirection({0.0, -1.0, 0.0});
    if (north || south) {
        box.uMin = 0.0;
        box.uMax = width;
    }
    if (north) box.vMin = 0.0;
    if (south) box.vMax = height;
    return box;
}

// The columns of row whose centre direction may lie on the inner side of the
// plane with normal n: the exact side widened by more than the rounding of
// the pixel test, so that every column left out fails it.
// A plane through the viewer as the pixel test reads it along a row:
// s (-n.x cos phi + n.z sin phi) + n.y c, that is s h cos(phi - alpha) + n.y c.
struct PlaneSide {
    Vec3 n;
    double h = 0.0;
    double alpha = 0.0;
    double slack = 0.0;  // more than the rounding of the test
};

PlaneSide MakePlaneSide(Vec3 n) {
    return {n, std::hypot(n.x, n.z), std::atan2(n.z, -n.x),
            64.0 * kEpsilon * (std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z))};
}

ColumnSpans PlaneSideSpans(const DirectionTables& tables, int row, const PlaneSide& side,
                           int width) {
    const double s = tables.sinTheta[static_cast<std::size_t>(row)];
    const double c = tables.cosTheta[static_cast<std::size_t>(row)];
    const double radius = s * side.h;
    if (!(radius > 1e6 * side.slack)) return {{0, width - 1}};
    double k = (-side.n.y * c - side.slack) / radius;
    k -= 16.0 * kEpsilon * (std::fabs(k) + 1.0);
    if (!std::isfinite(k) || k <= -1.0) return {{0, width - 1}};
    if (k > 1.0) return {};
    const double half = std::acos(k);
    // phi = (1 - (column + 0.5) / width) 2 pi + pi / 2, falling as the column grows
    const auto columnAt = [width](double phi) {
        return (1.0 - (phi - kPi / 2.0) / kTwoPi) * width - 0.5;
    };
    const double low = columnAt(side.alpha + half);
    const double high = columnAt(side.alpha - half);
    if (!(high - low + 4.0 < width)) return {{0, width - 1}};
    return WrappedSpans(static_cast<long long>(std::floor(low)) - 1,
                        static_cast<long long>(std::ceil(high)) + 1, width);
}

// Fills the pixels whose centre direction passes through the flat triangle,
// with the colours interpolated as on the triangle itself; pixels painted
// already are left as they are.
void FillSphereTriangle(Picture& picture, Coverage& coverage, const DirectionTables& tables,
                        const Vec3 corners[3], const Colour colours[3]) {
    for (int i = 0; i < 3; ++i) {
        if (!IsFinite(corners[i])) return;
    }
    Vec3 normals[3] = {Cross(corners[1], corners[2]), Cross(corners[2], corners[0]),
                       Cross(corners[0], corners[1])};
    const double volume = Dot(corners[0], normals[0]);
    const double scale = Length(corners[0]) * Length(corners[1]) * Length(corners[2]);
    // Degenerate: no area, or a plane through the viewer.
    if (!(std::fabs(volume) > 1e-9 * scale)) return;
    if (volume < 0.0) {
        for (Vec3& n : normals) n = n * -1.0;
    }
    const Box box = SphereTriangleBox(corners, normals, picture.width, picture.height);
    const int rowFirst = std::max(0, static_cast<int>(std::floor(box.vMin)) - 1);
    const int rowLast = std::min(picture.height - 1, static_cast<int>(std::floor(box.vMax)) + 1);
    long long columnFirst = static_cast<long long>(std::floor(box.uMin)) - 1;
    long long columnLast = static_cast<long long>(std::floor(box.uMax)) + 1;
    if (columnLast - columnFirst >= picture.width) {
        columnFirst = 0;
        columnLast = picture.width - 1;
    }
    // every column of the box at most once, so the order within it is free
    const ColumnSpans boxSpans = WrappedSpans(columnFirst, columnLast, picture.width);
    const PlaneSide sides[3] = {MakePlaneSide(normals[0]), MakePlaneSide(normals[1]),
                                MakePlaneSide(normals[2])};
    for (int row = rowFirst; row <= rowLast; ++row) {
        ColumnSpans spans = boxSpans;
        for (const PlaneSide& side : sides) {
            if (spans.empty()) break;
            spans = Intersect(spans, PlaneSideSpans(tables, row, side, picture.width));
        }
        for (const ColumnSpan& span : spans) {
            for (int column = coverage.Unpainted(row, span.last); column >= span.first;
                 column = column == 0 ? -1 : coverage.Unpainted(row, column - 1)) {
                const Vec3 d = tables.At(column, row);
                const double w0 = Dot(d, normals[0]);
                const double w1 = Dot(d, normals[1]);
                const double w2 = Dot(d, normals[2]);
                if (w0 < 0.0 || w1 < 0.0 || w2 < 0.0) continue;
                const double sum = w0 + w1 + w2;
                if (!(sum > 0.0)) continue;
                const double a = w0 / sum, b = w1 / sum, e = w2 / sum;
                Put(picture, column, row,
                    {static_cast<float>(a * colours[0].r + b * colours[1].r + e * colours[2].r),
                     static_cast<float>(a * colours[0].g + b * colours[1].g + e * colours[2].g),
                     static_cast<float>(a * colours[0].b + b * colours[1].b + e * colours[2].b)});
                coverage.Paint(row, column);
            }
        }
    }
}

// Narrows [low, high] (pixel centres u of row v) to where the weight that
// vanishes on the edge from a to b may be positive, widened by more than the
// rounding of the pixel test; side is the sign of the weight's slope in u.
void ClipToEdge(PanoramaPoint a, PanoramaPoint b, double v, double side, double reach, double& low,
                double& high) {
    const double dv = b.v - a.v;
    if (dv == 0.0) return;
    const double cross = (v - a.v) * (b.u - a.u) / dv;
    const double root = a.u + cross;
    const double margin =
        1.0 + 64.0 * kEpsilon * (reach / std::fabs(dv) + std::fabs(a.u) + std::fabs(cross));
    if (!std::isfinite(root) || !std::isfinite(margin)) return;
    if (side > 0.0) low = std::max(low, root - margin);
    else
        high = std::min(high, root + margin);
}

// Fills a triangle given in panorama pixels, linear across the canvas;
// columns wrap at the seam. Pixels painted already are left as they are.
void FillCanvasTriangle(Picture& picture, Coverage& coverage, const PanoramaPoint in[3],
                        const Colour colours[3]) {
    PanoramaPoint p[3] = {in[0], in[1], in[2]};
    for (const PanoramaPoint& q : p) {
        if (!Placeable(q.u, q.v)) return;
    }
    const double area =
        (p[1].u - p[0].u) * (p[2].v - p[0].v) - (p[2].u - p[0].u) * (p[1].v - p[0].v);
    if (area == 0.0 || !std::isfinite(area)) return;
    const double uMin = std::min({p[0].u, p[1].u, p[2].u});
    const double shift = std::floor(uMin / picture.width) * picture.width;
    for (PanoramaPoint& q : p) q.u -= shift;
    const double uLow = uMin - shift;
    const double uHigh = std::max({p[0].u, p[1].u, p[2].u});
    const double vLow = std::min({p[0].v, p[1].v, p[2].v});
    const double vHigh = std::max({p[0].v, p[1].v, p[2].v});
    const int rowFirst = static_cast<int>(std::max(0.0, std::ceil(vLow - 0.5)));
    const int rowLast = static_cast<int>(std::min(picture.height - 1.0, std::floor(vHigh - 0.5)));
    // A triangle wider than two turns of the canvas is cut: its pixels would
    // only be painted over again.
    const long long columnFirst = static_cast<long long>(std::ceil(uLow - 0.5));
    const long long columnLast =
        static_cast<long long>(std::min(std::floor(uHigh - 0.5), uLow + 2.0 * picture.width));
    // The largest product the pixel test forms, which bounds its rounding.
    double uReach = 0.0, vReach = 0.0;
    for (const PanoramaPoint& q : p) {
        uReach = std::max({uReach, std::fabs(q.u - static_cast<double>(columnFirst)),
                           std::fabs(q.u - static_cast<double>(columnLast) - 1.0)});
        vReach = std::max({vReach, std::fabs(q.v - rowFirst), std::fabs(q.v - rowLast - 1.0)});
    }
    const double reach = 2.0 * uReach * vReach + std::fabs(area);
    const double sign = area > 0.0 ? 1.0 : -1.0;
    for (int row = rowFirst; row <= rowLast; ++row) {
        const double v = row + 0.5;
        // The weights w0, w1, w2 vanish on the edges 1-2, 2-0 and 0-1.
        double low = static_cast<double>(columnFirst) + 0.5;
        double high = static_cast<double>(columnLast) + 0.5;
        ClipToEdge(p[1], p[2], v, -(p[2].v - p[1].v) * sign, reach, low, high);
        ClipToEdge(p[2], p[0], v, -(p[0].v - p[2].v) * sign, reach, low, high);
        ClipToEdge(p[0], p[1], v, -(p[1].v - p[0].v) * sign, reach, low, high);
        if (!(low <= high)) continue;
        const long long first = std::max(columnFirst, static_cast<long long>(std::ceil(low - 0.5)));
        const long long last = std::min(columnLast, static_cast<long long>(std::floor(high - 0.5)));
        // The same pixel can come up once a turn; the rightmost copy is the
        // one painted last in column order, so columns go right to left.
        long long c = last;
        while (c >= first) {
            const int wrapped = WrapColumn(c, picture.width);
            const long long turn = c - wrapped;
            const int column = coverage.Unpainted(row, wrapped);
            if (column < 0 || turn + column < first) {
                c = turn - 1;
                continue;
            }
            c = turn + column;
            const double u = static_cast<double>(c) + 0.5;
            const double w0 = ((p[1].u - u) * (p[2].v - v) - (p[2].u - u) * (p[1].v - v)) / area;
            const double w1 = ((p[2].u - u) * (p[0].v - v) - (p[0].u - u) * (p[2].v - v)) / area;
            const double w2 = 1.0 - w0 - w1;
            --c;
            if (w0 < 0.0 || w1 < 0.0 || w2 < 0.0) continue;
            Put(picture, column, row,
                {static_cast<float>(w0 * colours[0].r + w1 * colours[1].r + w2 * colours[2].r),
                 static_cast<float>(w0 * colours[0].g + w1 * colours[1].g + w2 * colours[2].g),
                 static_cast<float>(w0 * colours[0].b + w1 * colours[1].b + w2 * colours[2].b)});
            coverage.Paint(row, column);
        }
    }
}

void PlotWire(Picture& picture, double u, double v) {
    if (!Placeable(u, v)) return;
    const int row = static_cast<int>(std::floor(v));
    if (row < 0 || row >= picture.height) return;
    const int column = WrapColumn(static_cast<long long>(std::floor(u)), picture.width);
    Put(picture, column, row, {kWireColour[0], kWireColour[1], kWireColour[2]});
}

void WireSphereEdge(Picture& picture, Vec3 p, Vec3 q) {
    const double cosine = Dot(p, q) / (Length(p) * Length(q));
    const double angle = numeric::Arccosine(std::clamp(cosine, -1.0, 1.0));
    const double pixelAngle = kTwoPi / picture.width;
    const int steps =
        std::clamp(static_cast<int>(std::ceil(2.0 * angle / pixelAngle)), 1, 4 * picture.width);
    for (int s = 0; s <= steps; ++s) {
        const Vec3 d = p + (q - p) * (static_cast<double>(s) / steps);
        if (!(Length(d) > 0.0)) continue;
        const PanoramaPoint at = DirectionToPanorama(d.x, d.y, d.z, picture.width, picture.height);
        PlotWire(picture, at.u, at.v);
    }
}

void WireCanvasEdge(Picture& picture, PanoramaPoint p, PanoramaPoint q) {
    if (!Placeable(p.u, p.v) || !Placeable(q.u, q.v)) return;
    const double length = std::max(std::fabs(q.u - p.u), std::fabs(q.v - p.v));
    const int steps =
        static_cast<int>(std::clamp(std::ceil(2.0 * length), 1.0, 4.0 * picture.width));
    for (int s = 0; s <= steps; ++s) {
        const double t = static_cast<double>(s) / steps;
        PlotWire(picture, p.u + (q.u - p.u) * t, p.v + (q.v - p.v) * t);
    }
}

// A soft round dot, strongest at its centre; its radius follows the star's
// size, scaled with the picture.
void DrawStar(Picture& picture, PanoramaPoint at, Colour colour, float size) {
    if (!Placeable(at.u, at.v) || !std::isfinite(size)) return;
    const double radius = StarDotRadius(size, picture.width);
    const double reach = 1.5 * radius;
    const int rowFirst = std::max(0, static_cast<int>(std::floor(at.v - reach)));
    const int rowLast = std::min(picture.height - 1, static_cast<int>(std::floor(at.v + reach)));
    const long long columnFirst = static_cast<long long>(std::floor(at.u - reach));
    const long long columnLast = static_cast<long long>(std::floor(at.u + reach));
    for (int row = rowFirst; row <= rowLast; ++row) {
        for (long long c = columnFirst; c <= columnLast; ++c) {
            const double du = static_cast<double>(c) + 0.5 - at.u;
            const double dv = row + 0.5 - at.v;
            const double t = (du * du + dv * dv) / (reach * reach);
            if (t >= 1.0) continue;
            const auto a = static_cast<float>((1.0 - t) * (1.0 - t));
            float* p = picture.At(WrapColumn(c, picture.width), row);
            p[0] += (colour.r - p[0]) * a;
            p[1] += (colour.g - p[1]) * a;
            p[2] += (colour.b - p[2]) * a;
        }
    }
}

float Clamp01(double value) {
    if (!(value > 0.0)) return 0.0f;  // NaN as well
    return value < 1.0 ? static_cast<float>(value) : 1.0f;
}

// A BTG vertex's colour over the background colour, as the mesh conversion
// blends it (brightness 1, clamped), on the 0..1 scale.
Colour BlendedVertexColour(const BtgHeader& h, const BtgVertex& v) {
    const double f = VertexWeight(v);
    const auto channel = [f](double c, double b) { return Clamp01(BlendChannel(c, b, f)); };
    return {channel(v.red, h.backgroundRed), channel(v.green, h.backgroundGreen),
            channel(v.blue, h.backgroundBlue)};
}

Colour MeshColour(const MeshVertex& v, bool raw) {
    if (raw) {
        return {static_cast<float>(v.red * kByteScale), static_cast<float>(v.green * kByteScale),
                static_cast<float>(v.blue * kByteScale)};
    }
    return {SignedNormalised(v.red), SignedNormalised(v.green), SignedNormalised(v.blue)};
}

}  // namespace

void ApplyGain(Picture& picture, double gain) {
    if (gain == 1.0) return;
    for (float& value : picture.rgb) value = static_cast<float>(value * gain);
}

double StarDotRadius(float size, double pixelsPerTurn) {
    // a size from a broken file must not make a dot larger than the sky
    return std::clamp(0.5 * std::fabs(size) * pixelsPerTurn / kDefaultPanoramaWidth, 0.75,
                      pixelsPerTurn / 16.0);
}

PixelColour HodVertexColour(const MeshVertex& vertex, bool rawColours) {
    const Colour c = MeshColour(vertex, rawColours);
    return {c.r, c.g, c.b};
}

PixelColour BtgVertexColour(const BtgHeader& header, const BtgVertex& vertex) {
    const Colour c = BlendedVertexColour(header, vertex);
    return {c.r, c.g, c.b};
}

PixelColour BtgBackgroundColour(const BtgHeader& h) {
    return {Clamp01(h.backgroundRed * kByteScale), Clamp01(h.backgroundGreen * kByteScale),
            Clamp01(h.backgroundBlue * kByteScale)};
}

float SignedNormalised(std::uint8_t byte) {
    const int value = byte > 127 ? static_cast<int>(byte) - 256 : static_cast<int>(byte);
    return std::max(-1.0f, static_cast<float>(value) / 127.0f);
}

PanoramaPoint DirectionToPanorama(double x, double y, double z, int width, int height) {
    const double r = std::sqrt(x * x + y * y + z * z);
    const double theta = numeric::Arccosine(std::clamp(y / r, -1.0, 1.0));
    // CanvasToSphere gives x = -cos(phi) sin(theta), z = sin(phi) sin(theta).
    const double phi = numeric::Arctangent2(z, -x);
    double u = 1.0 - (phi - kPi / 2.0) / kTwoPi;
    u -= std::floor(u);
    return {u * width, theta / kPi * height};
}

PanoramaPoint CanvasToPanorama(const BtgHeader& header, double x, double y, int width, int height) {
    // CanvasToSphere turns canvas column x to the longitude of x + 1.
    const double canvasWidth = header.canvasWidth;
    const double canvasHeight = header.canvasHeight;
    return {(x + 1.0) / canvasWidth * width, y / canvasHeight * height};
}

Picture RenderBtg(const BtgRecords& records, const RenderOptions& options) {
    Picture picture = MakePicture(options.width);
    const BtgHeader& h = records.header;
    if (options.fillBackground) {
        const PixelColour b = BtgBackgroundColour(h);
        const Colour fill = {b.r, b.g, b.b};
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) Put(picture, x, y, fill);
        }
    }
    const std::size_t vertexCount = records.VertexCount();
    std::vector<PanoramaPoint> points(vertexCount);
    std::vector<Colour> colours(vertexCount);
    for (std::size_t i = 0; i < vertexCount; ++i) {
        const BtgVertex v = records.Vertex(i);
        points[i] = CanvasToPanorama(h, v.x, v.y, picture.width, picture.height);
        colours[i] = BlendedVertexColour(h, v);
    }
    Coverage coverage(picture.width, picture.height);
    for (std::size_t p = records.PolygonCount(); p-- != 0;) {
        const BtgPolygon polygon = records.Polygon(p);
        if (PolygonNamesMissingVertex(polygon, vertexCount)) continue;
        const std::uint32_t index[3] = {polygon.vertexIndex0, polygon.vertexIndex1,
                                        polygon.vertexIndex2};
        const PanoramaPoint corners[3] = {points[index[0]], points[index[1]], points[index[2]]};
        const Colour cornerColours[3] = {colours[index[0]], colours[index[1]], colours[index[2]]};
        FillCanvasTriangle(picture, coverage, corners, cornerColours);
    }
    if (options.drawStars) {
        const ConversionOptions plain;
        for (std::size_t i = 0; i < records.StarCount(); ++i) {
            const BtgStarView star = records.Star(i);
            const StarPoint converted = ConvertBtgStar(records, i, plain);
            DrawStar(picture, CanvasToPanorama(h, star.x, star.y, picture.width, picture.height),
                     {converted.red, converted.green, converted.blue}, converted.size);
        }
    }
    ApplyGain(picture, options.gain);
    if (options.wireframe) {
        for (std::size_t p = 0; p < records.PolygonCount(); ++p) {
            const BtgPolygon polygon = records.Polygon(p);
            if (PolygonNamesMissingVertex(polygon, vertexCount)) continue;
            const std::uint32_t index[3] = {polygon.vertexIndex0, polygon.vertexIndex1,
                                            polygon.vertexIndex2};
            for (int e = 0; e < 3; ++e)
                WireCanvasEdge(picture, points[index[e]], points[index[(e + 1) % 3]]);
        }
    }
    return picture;
}

namespace {

// Calls visit with the three corners of every triangle whose indices name
// vertices of its mesh, in mesh order or last first; the others cannot be
// drawn and are passed over.
template <typename Visit>
void ForEachWholeTriangle(const HodBackground& background, bool lastFirst, Visit visit) {
    const std::size_t meshCount = background.meshes.size();
    for (std::size_t m = 0; m < meshCount; ++m) {
        const BackgroundMesh& mesh = background.meshes[lastFirst ? meshCount - 1 - m : m];
        const std::size_t triangleCount = mesh.indices.size() / 3;
        for (std::size_t i = 0; i < triangleCount; ++i) {
            const std::size_t t = 3 * (lastFirst ? triangleCount - 1 - i : i);
            const std::uint16_t* index = mesh.indices.data() + t;
            if (index[0] >= mesh.vertices.size() || index[1] >= mesh.vertices.size() ||
                index[2] >= mesh.vertices.size()) {
                continue;
            }
            const MeshVertex* corners[3] = {&mesh.vertices[index[0]], &mesh.vertices[index[1]],
                                            &mesh.vertices[index[2]]};
            visit(corners);
        }
    }
}

}  // namespace

void ForEachDrawableTriangle(const HodBackground& background,
                             const std::function<void(const MeshVertex* const (&)[3])>& visit) {
    ForEachWholeTriangle(background, false, visit);
}

namespace {

Vec3 CornerAt(const MeshVertex& v) {
    return Vec3{static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z)};
}

}  // namespace

Picture RenderHod(const HodBackground& background, const RenderOptions& options) {
    Picture picture = MakePicture(options.width);
    const DirectionTables tables(picture);
    Coverage coverage(picture.width, picture.height);
    ForEachWholeTriangle(background, true, [&](const MeshVertex* const(&v)[3]) {
        const Vec3 corners[3] = {CornerAt(*v[0]), CornerAt(*v[1]), CornerAt(*v[2])};
        const Colour colours[3] = {MeshColour(*v[0], options.rawColours),
                                   MeshColour(*v[1], options.rawColours),
                                   MeshColour(*v[2], options.rawColours)};
        FillSphereTriangle(picture, coverage, tables, corners, colours);
    });
    if (options.drawStars) {
        for (const StarGroup& group : background.starGroups) {
            for (const StarPoint& star : group.stars) {
                DrawStar(picture,
                         DirectionToPanorama(star.x, star.y, star.z, picture.width, picture.height),
                         {star.red, star.green, star.blue}, star.size);
            }
        }
    }
    ApplyGain(picture, options.gain);
    if (options.wireframe) {
        ForEachWholeTriangle(background, false, [&](const MeshVertex* const(&v)[3]) {
            const Vec3 corners[3] = {CornerAt(*v[0]), CornerAt(*v[1]), CornerAt(*v[2])};
            if (!IsFinite(corners[0]) || !IsFinite(corners[1]) || !IsFinite(corners[2])) return;
            for (int e = 0; e < 3; ++e) WireSphereEdge(picture, corners[e], corners[(e + 1) % 3]);
        });
    }
    return picture;
}

}  // namespace starloom
