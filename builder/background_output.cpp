#include "builder/background_output.h"

#include "convert/mesh_conversion.h"
#include "convert/sphere_projection.h"
#include "convert/star_conversion.h"
#include "render/sky_geometry.h"

#include <cmath>
#include <map>
#include <string_view>
#include <utility>

namespace starloom {
namespace {

std::int32_t ByteValue(float value, double scale) {
    const double v = std::floor(static_cast<double>(value) * scale + 0.5);
    return static_cast<std::int32_t>(std::fmin(std::fmax(v, 0.0), scale));
}

// One canvas unit per pixel: a point at pixel position (u, v) sits at
// canvas (u - 1, v), which CanvasToSphere turns to the direction the
// renderer draws there.
CanvasStar StarOnCanvas(const FoundStar& star) {
    return {
        star.u - 1.0,
        star.v,
        {ByteValue(star.red, 255.0), ByteValue(star.green, 255.0), ByteValue(star.blue, 255.0)}};
}

// A copy of vertex index at canvas position x, made once.
struct VertexCopies {
    std::vector<BtgVertex>& vertices;
    std::map<std::pair<std::uint32_t, double>, std::uint32_t> made;

    std::uint32_t At(std::uint32_t index, double x) {
        if (vertices[index].x == x) return index;
        const auto [it, added] =
            made.try_emplace({index, x}, static_cast<std::uint32_t>(vertices.size()));
        if (added) {
            BtgVertex copy = vertices[index];
            copy.x = x;
            vertices.push_back(copy);
        }
        return it->second;
    }
};

// How far a vertex of a picture drawn linear across the canvas is moved off
// its pixel centre, in pixels: the renderer's weights of a pixel centre that
// lies exactly on an edge (a long edge between two pixel centres passes
// through others) can round below zero in both triangles, leaving it to
// neither, a hole of the background colour. Moved so, all alike, no centre
// lies on an edge, and each weight is far from its rounding; the picture
// moves by less than a three-thousandth of a pixel. The two parts stand in no
// ratio of small whole numbers, so that no edge runs along the move.
constexpr double kCanvasNudgeX = 1.0 / 4096.0;
constexpr double kCanvasNudgeY = kCanvasNudgeX * 0.6180339887498949;

void PlaceTrianglesOnCanvas(BtgBackground& out, int width, int height) {
    const auto onPole = [&](std::uint32_t i) {
        return out.vertices[i].y == 0.0 || out.vertices[i].y == height;
    };
    // a corner on a pole stays on its row, drawn out along it
    for (std::size_t i = 0; i < out.vertices.size(); ++i) {
        if (onPole(static_cast<std::uint32_t>(i))) continue;
        out.vertices[i].x += kCanvasNudgeX;
        out.vertices[i].y += kCanvasNudgeY;
    }
    VertexCopies copies{out.vertices, {}};
    const std::size_t count = out.polygons.size();
    for (std::size_t p = 0; p < count; ++p) {
        std::uint32_t corner[3] = {out.polygons[p].vertexIndex0, out.polygons[p].vertexIndex1,
                                   out.polygons[p].vertexIndex2};
        int poles = 0, pole = 0;
        double low = 0.0, high = 0.0;
        bool first = true;
        for (int k = 0; k < 3; ++k) {
            if (onPole(corner[k])) {
                ++poles;
                pole = k;
                continue;
            }
            const double x = out.vertices[corner[k]].x;
            low = first ? x : std::fmin(low, x);
            high = first ? x : std::fmax(high, x);
            first = false;
        }
        if (poles > 1) continue;
        // the seam lies between corners more than half a turn apart
        if (high - low > 0.5 * width) {
            for (std::uint32_t& c : corner) {
                if (!onPole(c) && out.vertices[c].x < low + 0.5 * width)
                    c = copies.At(c, out.vertices[c].x + width);
            }
        }
        if (poles == 1) {
            // the triangle becomes the quad from the pole's row down to the
            // edge opposite it, in the same turning order
            const std::uint32_t a = corner[(pole + 1) % 3];
            const std::uint32_t b = corner[(pole + 2) % 3];
            const std::uint32_t poleA = copies.At(corner[pole], out.vertices[a].x);
            const std::uint32_t poleB = copies.At(corner[pole], out.vertices[b].x);
            corner[0] = poleA;
            corner[1] = a;
            corner[2] = b;
            BtgPolygon extra = out.polygons[p];
            extra.vertexIndex0 = poleA;
            extra.vertexIndex1 = b;
            extra.vertexIndex2 = poleB;
            out.polygons.push_back(extra);
        }
        out.polygons[p].vertexIndex0 = corner[0];
        out.polygons[p].vertexIndex1 = corner[1];
        out.polygons[p].vertexIndex2 = corner[2];
    }
}

// How far a corner of a triangle drawn on the canvas stands off its opposite
// side at least, in pixels: as far as the flips keep it on the sphere.
constexpr double kCanvasClearance = 0.05;

}  // namespace

bool ShowsOnCanvasAsOnSphere(const std::array<Direction, 3>& corners, int width, int height) {
    PanoramaPoint at[3];
    for (int i = 0; i < 3; ++i) {
        const Direction d = corners[static_cast<std::size_t>(i)];
        at[i] = DirectionToPanorama(d.x, d.y, d.z, width, height);
        if (!(at[i].v > 0.25 && at[i].v < height - 0.25)) return false;
        // across the seam, as the canvas carries a triangle on past it
        if (i > 0 && at[i].u - at[0].u > 0.5 * width) at[i].u -= width;
        if (i > 0 && at[0].u - at[i].u > 0.5 * width) at[i].u += width;
    }
    // counter-clockwise seen from the centre, as on the canvas drawn with v
    // down: a positive area so
    const double area =
        (at[2].u - at[0].u) * (at[1].v - at[0].v) - (at[1].u - at[0].u) * (at[2].v - at[0].v);
    for (int i = 0; i < 3; ++i) {
        const PanoramaPoint& a = at[(i + 1) % 3];
        const PanoramaPoint& b = at[(i + 2) % 3];
        if (!(area > kCanvasClearance * std::hypot(b.u - a.u, b.v - a.v))) return false;
    }
    return true;
}

HodBackground MeshToHod(const SphereMesh& mesh, const std::vector<FoundStar>& stars, int width,
                        int height, const OutputOptions& options) {
    const CanvasSize canvas{width, height};
    SphereProjection projection(canvas, 0.0f);
    const double scale = options.fullRange ? 255.0 : 127.0;
    std::vector<MeshVertex> vertices(mesh.points.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const SpherePoint p = projection.Project(mesh.points[i].u - 1.0, mesh.points[i].v);
        MeshVertex& v = vertices[i];
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.red = static_cast<std::uint8_t>(ByteValue(mesh.colours[i][0], scale));
        v.green = static_cast<std::uint8_t>(ByteValue(mesh.colours[i][1], scale));
        v.blue = static_cast<std::uint8_t>(ByteValue(mesh.colours[i][2], scale));
        v.alpha = static_cast<std::uint8_t>(scale);
    }
    HodBackground out;
    ForEachOctantMesh(vertices, mesh.corners,
                      [&out](const BackgroundMesh& m) { out.meshes.push_back(m); });
    if (!stars.empty()) {
        // The name as a BTG of these stars gives it once loaded, and the
        // group the converter makes of it, so that both outputs agree.
        const std::string_view name = BtgTextureName(options.starsTexture);
        const bool plainField = IsPlainStarName(name);
        StarGroup group;
        group.kind = plainField ? StarGroupKind::Plain : StarGroupKind::Textured;
        group.textureName = plainField ? std::string() : std::string(name);
        const ConversionOptions plain;
        // over the black background colour of the BTG output
        for (const FoundStar& star : stars) {
            StarPoint point = ConvertStar(canvas, 0.0f, CanvasColour{}, StarOnCanvas(star), plain);
            // a fitted dot, not the colour's size
            if (star.dotRadius > 0.0) point.size = StarSizeForDotRadius(star.dotRadius, width);
            group.stars.push_back(point);
        }
        out.starGroups.push_back(std::move(group));
    }
    return out;
}

BtgBackground MeshToBtg(const SphereMesh& mesh, const std::vector<FoundStar>& stars, int width,
                        int height, const OutputOptions& options) {
    BtgBackground out;
    out.header.canvasWidth = width;
    out.header.canvasHeight = height;
    out.header.backgroundRed = 0;
    out.header.backgroundGreen = 0;
    out.header.backgroundBlue = 0;
    out.vertices.reserve(mesh.points.size());
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        BtgVertex v;
        v.x = mesh.points[i].u - 1.0;
        v.y = mesh.points[i].v;
        v.red = ByteValue(mesh.colours[i][0], 255.0);
        v.green = ByteValue(mesh.colours[i][1], 255.0);
        v.blue = ByteValue(mesh.colours[i][2], 255.0);
        v.alpha = 255;
        v.intensity = 255;
        out.vertices.push_back(v);
    }
    for (std::size_t t = 0; t + 2 < mesh.corners.size(); t += 3) {
        BtgPolygon polygon;
        polygon.vertexIndex0 = mesh.corners[t];
        polygon.vertexIndex1 = mesh.corners[t + 1];
        polygon.vertexIndex2 = mesh.corners[t + 2];
        out.polygons.push_back(polygon);
    }
    if (options.canvasTriangles) PlaceTrianglesOnCanvas(out, width, height);
    for (const FoundStar& found : stars) {
        const CanvasStar star = StarOnCanvas(found);
        BtgStar s;
        s.x = star.x;
        s.y = star.y;
        s.red = star.colour.red;
        s.green = star.colour.green;
        s.blue = star.colour.blue;
        s.name = options.starsTexture;
        out.stars.push_back(std::move(s));
    }
    return out;
}

}  // namespace starloom
