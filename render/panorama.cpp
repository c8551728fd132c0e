#include "render/panorama.h"

#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"
#include "convert/t_junctions.h"
#include "options/conversion_options.h"
#include "render/sphere_fill.h"

#include <algorithm>
#include <cmath>

namespace starloom {
namespace {

using detail::Coverage;

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
constexpr PixelColour kWireColour = {0.9f, 0.9f, 0.9f};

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

constexpr double kEpsilon = 2.220446049250313e-16;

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
                        const PixelColour colours[3]) {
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
    Put(picture, column, row, kWireColour);
}

void WireSphereEdge(Picture& picture, Direction p, Direction q) {
    const double angle = AngleBetween(p, q);
    // an end at the centre has no direction, so the edge none either
    if (std::isnan(angle)) return;
    const double pixelAngle = kTwoPi / picture.width;
    const int steps =
        std::clamp(static_cast<int>(std::ceil(2.0 * angle / pixelAngle)), 1, 4 * picture.width);
    for (int s = 0; s <= steps; ++s) {
        const Direction d = p + (q - p) * (static_cast<double>(s) / steps);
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

// A star's dot, its radius following its size, scaled with the picture.
void DrawStar(Picture& picture, PanoramaPoint at, PixelColour colour, float size) {
    if (!Placeable(at.u, at.v) || !std::isfinite(size)) return;
    const double radius = StarDotRadius(size, picture.width);
    PaintStarDot(picture, at.u, at.v, kStarDotReach * radius, colour, true);
}

Direction CornerAt(const MeshVertex& v) {
    return Direction{static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z)};
}

}  // namespace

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
        const PixelColour fill = BtgBackgroundColour(h);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) Put(picture, x, y, fill);
        }
    }
    const std::size_t vertexCount = records.VertexCount();
    std::vector<PanoramaPoint> points(vertexCount);
    std::vector<PixelColour> colours(vertexCount);
    for (std::size_t i = 0; i < vertexCount; ++i) {
        const BtgVertex v = records.Vertex(i);
        points[i] = CanvasToPanorama(h, v.x, v.y, picture.width, picture.height);
        colours[i] = BtgVertexColour(h, v);
    }
    Coverage coverage(picture.width, picture.height);
    for (std::size_t p = records.PolygonCount(); p-- != 0;) {
        const BtgPolygon polygon = records.Polygon(p);
        if (PolygonNamesMissingVertex(polygon, vertexCount)) continue;
        const std::uint32_t index[3] = {polygon.vertexIndex0, polygon.vertexIndex1,
                                        polygon.vertexIndex2};
        const PanoramaPoint corners[3] = {points[index[0]], points[index[1]], points[index[2]]};
        const PixelColour cornerColours[3] = {colours[index[0]], colours[index[1]],
                                              colours[index[2]]};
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
    if (options.markCracks) {
        for (const CanvasTJunction& j : FindCanvasTJunctions(records).found) {
            const PanoramaPoint at = points[j.vertex];
            PaintCrackMark(picture, at.u, at.v, true);
        }
    }
    return picture;
}

Picture RenderHod(const HodBackground& background, const RenderOptions& options) {
    Picture picture = MakePicture(options.width);
    const PanoramaTables tables(picture.width, picture.height);
    Coverage coverage(picture.width, picture.height);
    ForEachDrawableCorners(
        background, TriangleOrder::LastFirst, [&](const MeshVertex* const(&v)[3]) {
            const Direction corners[3] = {CornerAt(*v[0]), CornerAt(*v[1]), CornerAt(*v[2])};
            const PixelColour colours[3] = {HodVertexColour(*v[0], options.rawColours),
                                            HodVertexColour(*v[1], options.rawColours),
                                            HodVertexColour(*v[2], options.rawColours)};
            detail::FillSphereTriangle(picture, coverage, tables, corners, colours);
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
        ForEachDrawableCorners(
            background, TriangleOrder::MeshOrder, [&](const MeshVertex* const(&v)[3]) {
                const Direction corners[3] = {CornerAt(*v[0]), CornerAt(*v[1]), CornerAt(*v[2])};
                if (!IsFinite(corners[0]) || !IsFinite(corners[1]) || !IsFinite(corners[2])) return;
                for (int e = 0; e < 3; ++e)
                    WireSphereEdge(picture, corners[e], corners[(e + 1) % 3]);
            });
    }
    if (options.markCracks) {
        for (const SphereTJunction& j : FindSphereTJunctions(background).found) {
            const PanoramaPoint at =
                DirectionToPanorama(j.x, j.y, j.z, picture.width, picture.height);
            PaintCrackMark(picture, at.u, at.v, true);
        }
    }
    return picture;
}

}  // namespace starloom
