#include "render/sphere_fill.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace starloom::detail {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kEpsilon = 2.220446049250313e-16;

// Closed column intervals within one turn, [first, last] with 0 <= first.
struct ColumnSpan {
    int first = 0;
    int last = -1;
};
// Few enough to keep in place, as every row makes some: the box's one or two
// spans, cut by three planes' one or two each, and cutting disjoint spans by
// disjoint spans leaves at most one fewer than both together: at most five.
class ColumnSpans {
public:
    ColumnSpans() = default;
    ColumnSpans(std::initializer_list<ColumnSpan> spans) {
        for (const ColumnSpan& span : spans) push_back(span);
    }
    void push_back(ColumnSpan span) { spans_[count_++] = span; }
    bool empty() const { return count_ == 0; }
    const ColumnSpan* begin() const { return spans_; }
    const ColumnSpan* end() const { return spans_ + count_; }

private:
    ColumnSpan spans_[8];
    int count_ = 0;
};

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

// The panorama box of a triangle on the sphere, from points along its edges
// (great-circle arcs). Longitudes are followed continuously around the
// boundary, so a box may run past the seam; a pole inside the triangle makes
// the box span every column.
struct Box {
    double uMin = 0.0, uMax = 0.0, vMin = 0.0, vMax = 0.0;
};

// The points along a triangle's edges (great-circle arcs) that its box is
// taken from, about two pixels apart: visit(d) for each, in order.
template <typename Visit>
void ForEachEdgeSample(const Direction corners[3], int width, Visit visit) {
    const double stepAngle = 2.0 * kTwoPi / width;  // two pixels
    for (int e = 0; e < 3; ++e) {
        const Direction p = corners[e];
        const Direction q = corners[(e + 1) % 3];
        const double angle = AngleBetween(p, q);
        const int steps = std::clamp(static_cast<int>(std::ceil(angle / stepAngle)), 1, 4 * width);
        for (int s = 0; s < steps; ++s) {
            const Direction d = p + (q - p) * (static_cast<double>(s) / steps);
            if (Length(d) > 0.0) visit(d);
        }
    }
}

struct RowExtremes {
    double vMin = 0.0, vMax = 0.0;
};

// The least and greatest v of the edge samples, as DirectionToPanoramaRow
// gives them, with few of its arc cosines: v falls as the cosine y / r rises,
// and Arccosine is within far less than kCosineMargin of the true angle, whose
// slope is at least 1; so a sample whose cosine is kCosineMargin short of the
// largest cannot give the least v, nor one beyond the smallest the greatest.
RowExtremes SampledRows(const Direction corners[3], int width, int height) {
    constexpr double kCosineMargin = 1e-9;
    const auto cosineOf = [](Direction d) {
        const double r = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        return std::clamp(d.y / r, -1.0, 1.0);
    };
    double lowest = 2.0, highest = -2.0;
    ForEachEdgeSample(corners, width, [&](Direction d) {
        const double c = cosineOf(d);
        lowest = std::min(lowest, c);
        highest = std::max(highest, c);
    });
    RowExtremes rows;
    bool first = true;
    ForEachEdgeSample(corners, width, [&](Direction d) {
        const double c = cosineOf(d);
        if (!(c >= highest - kCosineMargin || c <= lowest + kCosineMargin)) return;
        const double v = DirectionToPanoramaRow(d.x, d.y, d.z, height);
        rows.vMin = first ? v : std::min(rows.vMin, v);
        rows.vMax = first ? v : std::max(rows.vMax, v);
        first = false;
    });
    return rows;
}

Box SphereTriangleBox(const Direction corners[3], const Direction normals[3], int width,
                      int height) {
    const auto containsDirection = [&normals](Direction d) {
        return Dot(d, normals[0]) >= 0.0 && Dot(d, normals[1]) >= 0.0 && Dot(d, normals[2]) >= 0.0;
    };
    const bool north = containsDirection({0.0, 1.0, 0.0});
    const bool south = containsDirection({0.0, -1.0, 0.0});
    Box box;
    if (north || south) {
        const RowExtremes rows = SampledRows(corners, width, height);
        box = {0.0, static_cast<double>(width), rows.vMin, rows.vMax};
    } else {
        bool first = true;
        double previousU = 0.0;
        ForEachEdgeSample(corners, width, [&](Direction d) {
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
        });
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
    Direction n;
    double h = 0.0;
    double alpha = 0.0;
    double slack = 0.0;  // more than the rounding of the test
};

PlaneSide MakePlaneSide(Direction n) {
    return {n, std::hypot(n.x, n.z), std::atan2(n.z, -n.x),
            64.0 * kEpsilon * (std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z))};
}

ColumnSpans PlaneSideSpans(const PanoramaTables& tables, int row, const PlaneSide& side,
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

}  // namespace

void FillSphereTriangle(Picture& picture, Coverage& coverage, const PanoramaTables& tables,
                        const Direction corners[3], const PixelColour colours[3]) {
    Direction normals[3];
    if (!InwardEdgeNormals(corners, normals)) return;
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
        bool open = false;  // an unpainted column within the box
        for (const ColumnSpan& span : boxSpans)
            open = open || coverage.Unpainted(row, span.last) >= span.first;
        if (!open) continue;
        ColumnSpans spans = boxSpans;
        for (const PlaneSide& side : sides) {
            if (spans.empty()) break;
            spans = Intersect(spans, PlaneSideSpans(tables, row, side, picture.width));
        }
        for (const ColumnSpan& span : spans) {
            for (int column = coverage.Unpainted(row, span.last); column >= span.first;
                 column = column == 0 ? -1 : coverage.Unpainted(row, column - 1)) {
                const Direction d = tables.At(column, row);
                const double w0 = Dot(d, normals[0]);
                const double w1 = Dot(d, normals[1]);
                const double w2 = Dot(d, normals[2]);
                if (PaintWeighted(picture, column, row, w0, w1, w2, colours))
                    coverage.Paint(row, column);
            }
        }
    }
}

}  // namespace starloom::detail
