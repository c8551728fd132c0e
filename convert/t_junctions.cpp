#include "convert/t_junctions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

namespace starloom {
namespace {

// Tests allowed per triangle edge, and at least, before the search stops:
// a real mesh needs a few per edge, a crafted one could need every corner
// for every edge.
constexpr std::size_t kWorkPerEdge = 256;
constexpr std::size_t kWorkFloor = std::size_t{1} << 25;

// No canvas reaches this far; within it the fourth powers of coordinate
// differences that the edge test forms stay finite.
constexpr double kFarthest = 1e60;

std::uint64_t Bits(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::uint32_t Bits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct Budget {
    std::size_t left = 0;
    bool Spend() {
        if (left == 0) return false;
        --left;
        return true;
    }
};

Budget BudgetFor(std::size_t edges) {
    return {
        std::max(kWorkFloor, edges > SIZE_MAX / kWorkPerEdge ? SIZE_MAX : edges * kWorkPerEdge)};
}

struct PlanePoint {
    double u = 0.0;
    double v = 0.0;
};

struct Unit {
    double x = 0.0, y = 0.0, z = 0.0;
};

// A point of the canvas.
struct CanvasEntry {
    PlanePoint at;
    std::uint32_t point = 0;
};

// A point on a cube face, with its direction kept beside its neighbours.
struct FaceEntry {
    PlanePoint at;
    Unit unit;
    std::uint32_t point = 0;
};

// Points (entries with a position `at` and a number `point`) in a uniform
// grid of about one cell per point over their box, so that the points near
// a segment are found by walking its cells.
template <typename Entry>
class PointGrid {
public:
    explicit PointGrid(std::vector<Entry> entries) {
        if (entries.empty()) return;
        // The box holds the middle seven eighths of the points and a little
        // more: a few points far out crowd the border cells, not every cell.
        std::vector<double> along(entries.size());
        const std::size_t lowRank = entries.size() / 16;
        const std::size_t highRank = entries.size() - 1 - lowRank;
        const auto span = [&](double& low, double& high) {
            std::nth_element(along.begin(), along.begin() + static_cast<std::ptrdiff_t>(lowRank),
                             along.end());
            low = along[lowRank];
            std::nth_element(along.begin(), along.begin() + static_cast<std::ptrdiff_t>(highRank),
                             along.end());
            high = along[highRank];
            const double margin = (high - low) / 8.0;
            low -= margin;
            high += margin;
        };
        for (std::size_t i = 0; i < entries.size(); ++i) along[i] = entries[i].at.u;
        span(low_.u, high_.u);
        for (std::size_t i = 0; i < entries.size(); ++i) along[i] = entries[i].at.v;
        span(low_.v, high_.v);
        along = {};
        const double side = std::ceil(std::sqrt(static_cast<double>(entries.size())));
        columns_ = high_.u > low_.u ? static_cast<std::size_t>(side) : 1;
        rows_ = high_.v > low_.v ? static_cast<std::size_t>(side) : 1;
        cellU_ = (high_.u - low_.u) / static_cast<double>(columns_);
        cellV_ = (high_.v - low_.v) / static_cast<double>(rows_);
        starts_.assign(columns_ * rows_ + 1, 0);
        for (const Entry& e : entries) ++starts_[Cell(e.at) + 1];
        for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
        std::sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
            const std::size_t cellA = Cell(a.at), cellB = Cell(b.at);
            return cellA != cellB ? cellA < cellB : a.point < b.point;
        });
        entries_ = std::move(entries);
    }

    // Calls visit(entry) for every point within band of the segment from a
    // to b, and for some a little farther. False when the budget ran out.
    template <typename Visit>
    bool ForEachNear(PlanePoint a, PlanePoint b, double band, Budget& budget, Visit&& visit) const {
        if (entries_.empty()) return true;
        // a little more than the band, against the rounding of the walk
        const double reach =
            band * (1.0 + 1e-9) +
            1e-12 * std::max({std::fabs(a.u), std::fabs(a.v), std::fabs(b.u), std::fabs(b.v), 1.0});
        const double uMin = std::min(a.u, b.u), uMax = std::max(a.u, b.u);
        const std::size_t firstColumn = Column(uMin - reach), lastColumn = Column(uMax + reach);
        for (std::size_t column = firstColumn; column <= lastColumn; ++column) {
            // the segment's rows over this column, widened by the reach
            const double u0 = std::clamp(ColumnLow(column) - reach, uMin, uMax);
            const double u1 = std::clamp(ColumnLow(column + 1) + reach, uMin, uMax);
            double v0 = std::min(a.v, b.v), v1 = std::max(a.v, b.v);
            if (uMax > uMin) {
                const double slope = (b.v - a.v) / (b.u - a.u);
                const double at0 = a.v + (u0 - a.u) * slope, at1 = a.v + (u1 - a.u) * slope;
                v0 = std::max(v0, std::min(at0, at1));
                v1 = std::min(v1, std::max(at0, at1));
            }
            const std::size_t firstRow = Row(v0 - reach), lastRow = Row(v1 + reach);
            for (std::size_t row = firstRow; row <= lastRow; ++row) {
                if (!budget.Spend()) return false;
                const std::size_t cell = row * columns_ + column;
                for (std::size_t i = starts_[cell]; i < starts_[cell + 1]; ++i) {
                    if (!budget.Spend()) return false;
                    visit(entries_[i]);
                }
            }
        }
        return true;
    }

private:
    static std::size_t Index(double offset, double cell, std::size_t count) {
        if (!(cell > 0.0) || !(offset > 0.0)) return 0;
        const double index = std::floor(offset / cell);
        return index >= static_cast<double>(count - 1) ? count - 1
                                                       : static_cast<std::size_t>(index);
    }
    std::size_t Column(double u) const { return Index(u - low_.u, cellU_, columns_); }
    std::size_t Row(double v) const { return Index(v - low_.v, cellV_, rows_); }
    std::size_t Cell(PlanePoint p) const { return Row(p.v) * columns_ + Column(p.u); }
    // The border columns also hold the points beyond the box.
    double ColumnLow(std::size_t column) const {
        if (column == 0) return -HUGE_VAL;
        if (column >= columns_) return HUGE_VAL;
        return low_.u + cellU_ * static_cast<double>(column);
    }

    PlanePoint low_, high_;
    std::size_t columns_ = 1, rows_ = 1;
    double cellU_ = 0.0, cellV_ = 0.0;
    std::vector<std::uint32_t> starts_;  // per cell; 32 bits, as a point's number
    std::vector<Entry> entries_;
};

// The distinct positions among the vertices in use: point numbers in order
// of position bits, each with its lowest-numbered vertex.
struct Positions {
    std::vector<std::uint32_t> pointOf;    // per vertex; only those in use are set
    std::vector<std::size_t> firstVertex;  // per point
};

template <typename Key>
Positions DistinctPositions(std::vector<std::pair<Key, std::size_t>> keyed,
                            std::size_t vertexCount) {
    std::sort(keyed.begin(), keyed.end());
    Positions positions;
    positions.pointOf.assign(vertexCount, 0);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < keyed.size(); ++i)
        distinct += i == 0 || keyed[i].first != keyed[i - 1].first;
    positions.firstVertex.reserve(distinct);
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        if (i == 0 || keyed[i].first != keyed[i - 1].first)
            positions.firstVertex.push_back(keyed[i].second);
        positions.pointOf[keyed[i].second] =
            static_cast<std::uint32_t>(positions.firstVertex.size() - 1);
    }
    return positions;
}

// ---- On the canvas

bool Placeable(PlanePoint p) {
    return std::fabs(p.u) <= kFarthest && std::fabs(p.v) <= kFarthest;  // false for NaN
}

bool DrawnPolygon(const std::vector<PlanePoint>& places, const BtgPolygon& polygon) {
    return !PolygonNamesMissingVertex(polygon, places.size()) &&
           Placeable(places[polygon.vertexIndex0]) && Placeable(places[polygon.vertexIndex1]) &&
           Placeable(places[polygon.vertexIndex2]);
}

// p on the inside of the edge from a to b, within tolerance of it and
// farther than that from both ends.
bool OnCanvasEdge(PlanePoint p, PlanePoint a, PlanePoint b, double tolerance) {
    const double eu = b.u - a.u, ev = b.v - a.v;
    const double pu = p.u - a.u, pv = p.v - a.v;
    const double qu = p.u - b.u, qv = p.v - b.v;
    const double squared = tolerance * tolerance;
    if (pu * pu + pv * pv <= squared || qu * qu + qv * qv <= squared) return false;
    const double length = eu * eu + ev * ev;
    const double along = pu * eu + pv * ev;
    if (!(along > 0.0 && along < length)) return false;
    const double cross = eu * pv - ev * pu;
    return cross * cross <= squared * length;
}

// ---- On the sphere

double Dot(Unit a, Unit b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Unit Cross(Unit a, Unit b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool UnitDirection(const MeshVertex& vertex, Unit& unit) {
    const double x = vertex.x, y = vertex.y, z = vertex.z;
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    unit = {x / length, y / length, z / length};
    return true;
}

// The sine of a small angle, from its series.
constexpr double SmallSine(double a) { return a - a * a * a / 6.0 + a * a * a * a * a / 120.0; }

constexpr double kSineTolerance = SmallSine(kSphereTJunctionTolerance);
// The chord between two unit directions kSphereTJunctionTolerance apart.
constexpr double kChordTolerance = 2.0 * SmallSine(0.5 * kSphereTJunctionTolerance);

bool AtCorner(Unit p, Unit a) {
    const double dx = p.x - a.x, dy = p.y - a.y, dz = p.z - a.z;
    return dx * dx + dy * dy + dz * dz <= kChordTolerance * kChordTolerance;
}

// p on the inside of the great-circle arc from a to b (the edge as seen
// from the centre), within the tolerance of it and farther from both ends.
bool OnSphereEdge(Unit p, Unit a, Unit b) {
    if (AtCorner(p, a) || AtCorner(p, b)) return false;
    const Unit normal = Cross(a, b);
    const double normalSquared = Dot(normal, normal);
    if (!(normalSquared > 0.0)) return false;
    if (!(Dot(Cross(a, p), normal) > 0.0 && Dot(Cross(p, b), normal) > 0.0)) return false;
    const double off = Dot(p, normal);
    return off * off <= kSineTolerance * kSineTolerance * normalSquared;
}

// A cube face seen from the centre: great circles are straight lines on
// it, so an edge is a segment there and the canvas's grid walk applies.
struct Face {
    Unit axis, across, down;
};
constexpr std::array<Face, 6> kFaces = {{{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                         {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                         {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
                                         {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                         {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
                                         {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}}};

// The face whose axis is the direction's largest component, x before y
// before z on ties.
std::size_t FaceOf(Unit d) {
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    if (ax >= ay && ax >= az) return d.x >= 0.0 ? 0 : 1;
    if (ay >= az) return d.y >= 0.0 ? 2 : 3;
    return d.z >= 0.0 ? 4 : 5;
}

PlanePoint OnFace(const Face& face, Unit d) {
    const double depth = Dot(d, face.axis);
    return {Dot(d, face.across) / depth, Dot(d, face.down) / depth};
}

// An angle on the sphere is at most this many times longer on a face, out
// to a little beyond its edges (1 + 2 * 1.0004^2 < 4).
constexpr double kFaceBand = 4.0 * kSphereTJunctionTolerance;
constexpr double kFaceReach = 1.0 + kFaceBand;

// The part of the chord from a to b that the face shows out to kFaceReach,
// as a segment on the face; false when it shows none.
bool ClipToFace(const Face& face, Unit a, Unit b, PlanePoint& from, PlanePoint& to) {
    // a chord wholly behind the face's plane shows nothing on it
    if (!(Dot(a, face.axis) > 0.0) && !(Dot(b, face.axis) > 0.0)) return false;
    double low = 0.0, high = 1.0;
    // each side: f(p) <= 0 on the face, linear along the chord
    const auto clip = [&](double atA, double atB) {
        if (atA <= 0.0 && atB <= 0.0) return;
        if (atA > 0.0 && atB > 0.0) {
            low = 1.0, high = 0.0;
            return;
        }
        const double t = atA / (atA - atB);
        if (atA > 0.0) low = std::max(low, t);
        else
            high = std::min(high, t);
    };
    for (const Unit side : {face.across, face.down}) {
        const double depthA = Dot(a, face.axis), depthB = Dot(b, face.axis);
        clip(Dot(a, side) - kFaceReach * depthA, Dot(b, side) - kFaceReach * depthB);
        clip(-Dot(a, side) - kFaceReach * depthA, -Dot(b, side) - kFaceReach * depthB);
    }
    if (!(low <= high)) return false;
    const auto at = [&](double t) {
        return Unit{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
    };
    const Unit p = at(low), q = at(high);
    if (!(Dot(p, face.axis) > 0.0 && Dot(q, face.axis) > 0.0)) return false;
    from = OnFace(face, p);
    to = OnFace(face, q);
    return true;
}

}  // namespace

TJunctions<CanvasTJunction> FindCanvasTJunctions(const BtgRecords& records) {
    // the vertices' places, decoded once from the records
    std::vector<PlanePoint> places(records.VertexCount());
    for (std::size_t v = 0; v < places.size(); ++v) {
        const BtgVertex vertex = records.Vertex(v);
        places[v] = {vertex.x, vertex.y};
    }
    std::vector<bool> used(places.size(), false);
    std::size_t drawn = 0;
    for (std::size_t n = 0; n < records.PolygonCount(); ++n) {
        const BtgPolygon polygon = records.Polygon(n);
        if (!DrawnPolygon(places, polygon)) continue;
        ++drawn;
        used[polygon.vertexIndex0] = used[polygon.vertexIndex1] = used[polygon.vertexIndex2] = true;
    }
    // every list is sized before it is filled: the memory a file may take
    // is bounded, and a doubling vector would overshoot it
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::size_t>> keyed;
    keyed.reserve(static_cast<std::size_t>(std::count(used.begin(), used.end(), true)));
    for (std::size_t v = 0; v < places.size(); ++v) {
        if (used[v]) keyed.push_back({{Bits(places[v].u), Bits(places[v].v)}, v});
    }
    const auto positions = DistinctPositions(std::move(keyed), places.size());
    const std::size_t pointCount = positions.firstVertex.size();
    const auto at = [&places](std::size_t vertex) { return places[vertex]; };
    std::vector<CanvasEntry> entries;
    entries.reserve(pointCount);
    for (std::size_t p = 0; p < pointCount; ++p)
        entries.push_back({at(positions.firstVertex[p]), static_cast<std::uint32_t>(p)});
    const PointGrid<CanvasEntry> grid(std::move(entries));

    const BtgHeader& h = records.header;
    const double side =
        std::max({static_cast<double>(h.canvasWidth), static_cast<double>(h.canvasHeight), 0.0});
    const double tolerance = kCanvasTJunctionTolerance * side;
    TJunctions<CanvasTJunction> result;
    Budget budget = BudgetFor(3 * drawn);
    std::vector<bool> found(pointCount, false);
    for (std::size_t n = 0; n < records.PolygonCount() && result.complete; ++n) {
        const BtgPolygon polygon = records.Polygon(n);
        if (!DrawnPolygon(places, polygon)) continue;
        const std::size_t corner[3] = {polygon.vertexIndex0, polygon.vertexIndex1,
                                       polygon.vertexIndex2};
        std::uint32_t own[3];
        for (int k = 0; k < 3; ++k) own[k] = positions.pointOf[corner[k]];
        for (int e = 0; e < 3 && result.complete; ++e) {
            const PlanePoint a = at(corner[e]), b = at(corner[(e + 1) % 3]);
            result.complete = grid.ForEachNear(a, b, tolerance, budget, [&](const auto& entry) {
                const std::uint32_t p = entry.point;
                if (found[p] || p == own[0] || p == own[1] || p == own[2]) return;
                if (!OnCanvasEdge(entry.at, a, b, tolerance)) return;
                found[p] = true;
                const std::size_t vertex = positions.firstVertex[p];
                result.found.push_back({vertex, n, places[vertex].u, places[vertex].v});
            });
        }
    }
    std::sort(
        result.found.begin(), result.found.end(),
        [](const CanvasTJunction& a, const CanvasTJunction& b) { return a.vertex < b.vertex; });
    return result;
}

TJunctions<SphereTJunction> FindSphereTJunctions(const HodBackground& background) {
    const std::vector<BackgroundMesh>& meshes = background.meshes;
    // every vertex of every mesh by one number: the mesh's first plus its own
    std::vector<std::size_t> firstOf(meshes.size() + 1, 0);
    for (std::size_t m = 0; m < meshes.size(); ++m)
        firstOf[m + 1] = firstOf[m] + meshes[m].vertices.size();
    const std::size_t vertexCount = firstOf.back();
    const auto vertexAt = [&](std::size_t number) -> const MeshVertex& {
        const std::size_t m =
            static_cast<std::size_t>(std::upper_bound(firstOf.begin(), firstOf.end(), number) -
                                     firstOf.begin()) -
            1;
        return meshes[m].vertices[number - firstOf[m]];
    };
    const auto drawable = [&](std::size_t m, const std::uint16_t* index) {
        Unit unit;
        for (int k = 0; k < 3; ++k) {
            if (!UnitDirection(meshes[m].vertices[index[k]], unit)) return false;
        }
        return true;
    };
    std::vector<bool> used(vertexCount, false);
    std::size_t drawn = 0;
    ForEachDrawableTriangle(background, TriangleOrder::MeshOrder,
                            [&](std::size_t m, const std::uint16_t* index) {
                                if (!drawable(m, index)) return;
                                ++drawn;
                                for (int k = 0; k < 3; ++k) used[firstOf[m] + index[k]] = true;
                            });
    using Key = std::array<std::uint32_t, 3>;
    std::vector<std::pair<Key, std::size_t>> keyed;
    keyed.reserve(static_cast<std::size_t>(std::count(used.begin(), used.end(), true)));
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        for (std::size_t v = 0; v < meshes[m].vertices.size(); ++v) {
            const MeshVertex& vertex = meshes[m].vertices[v];
            if (used[firstOf[m] + v])
                keyed.push_back({{Bits(vertex.x), Bits(vertex.y), Bits(vertex.z)}, firstOf[m] + v});
        }
    }
    used = {};
    const auto positions = DistinctPositions(std::move(keyed), vertexCount);
    const std::size_t pointCount = positions.firstVertex.size();
    const auto unitOf = [&](std::size_t point) {
        Unit unit;
        UnitDirection(vertexAt(positions.firstVertex[point]), unit);
        return unit;
    };
    std::array<std::vector<FaceEntry>, 6> faceEntries;
    std::array<std::size_t, 6> onFace{};
    for (std::size_t p = 0; p < pointCount; ++p) ++onFace[FaceOf(unitOf(p))];
    for (std::size_t f = 0; f < kFaces.size(); ++f) faceEntries[f].reserve(onFace[f]);
    for (std::size_t p = 0; p < pointCount; ++p) {
        const Unit d = unitOf(p);
        const std::size_t face = FaceOf(d);
        faceEntries[face].push_back({OnFace(kFaces[face], d), d, static_cast<std::uint32_t>(p)});
    }
    std::vector<PointGrid<FaceEntry>> grids;
    grids.reserve(kFaces.size());
    for (auto& entries : faceEntries) grids.emplace_back(std::move(entries));

    TJunctions<SphereTJunction> result;
    Budget budget = BudgetFor(3 * drawn);
    std::vector<bool> found(pointCount, false);
    std::vector<std::size_t> edgeOwner;  // per junction found: its mesh and triangle
    ForEachDrawableTriangle(
        background, TriangleOrder::MeshOrder, [&](std::size_t m, const std::uint16_t* index) {
            if (!result.complete || !drawable(m, index)) return;
            const std::size_t triangle =
                static_cast<std::size_t>(index - meshes[m].indices.data()) / 3;
            std::uint32_t own[3];
            Unit corner[3];
            for (int k = 0; k < 3; ++k) {
                own[k] = positions.pointOf[firstOf[m] + index[k]];
                UnitDirection(meshes[m].vertices[index[k]], corner[k]);
            }
            for (int e = 0; e < 3 && result.complete; ++e) {
                const Unit a = corner[e], b = corner[(e + 1) % 3];
                for (std::size_t f = 0; f < kFaces.size() && result.complete; ++f) {
                    PlanePoint from, to;
                    if (!ClipToFace(kFaces[f], a, b, from, to)) continue;
                    result.complete =
                        grids[f].ForEachNear(from, to, kFaceBand, budget, [&](const auto& entry) {
                            const std::uint32_t p = entry.point;
                            if (found[p] || p == own[0] || p == own[1] || p == own[2]) return;
                            if (!OnSphereEdge(entry.unit, a, b)) return;
                            found[p] = true;
                            const std::size_t number = positions.firstVertex[p];
                            const std::size_t vertexMesh = static_cast<std::size_t>(
                                std::upper_bound(firstOf.begin(), firstOf.end(), number) -
                                firstOf.begin() - 1);
                            const MeshVertex& v = vertexAt(number);
                            result.found.push_back({vertexMesh, number - firstOf[vertexMesh], m,
                                                    triangle, v.x, v.y, v.z});
                        });
                }
            }
        });
    std::sort(result.found.begin(), result.found.end(),
              [](const SphereTJunction& a, const SphereTJunction& b) {
                  return std::tie(a.mesh, a.vertex) < std::tie(b.mesh, b.vertex);
              });
    return result;
}

}  // namespace starloom
