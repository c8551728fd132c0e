#include "render/views.h"

#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"
#include "convert/t_junctions.h"
#include "numeric/elementary.h"
#include "options/conversion_options.h"
#include "render/sphere_fill.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace starloom {
namespace {

using detail::Coverage;

constexpr double kPi = 3.14159265358979323846;
constexpr PixelColour kWireColour = {0.9f, 0.9f, 0.9f};

numeric::SineCosine OfDegrees(double degrees) {
    return numeric::SineAndCosine(degrees * (kPi / 180.0));
}

Picture BlankPicture(const ViewFrame& frame, PixelColour fill) {
    Picture picture;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.rgb.resize(static_cast<std::size_t>(frame.width) *
                       static_cast<std::size_t>(frame.height) * 3);
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        picture.rgb[i] = fill.r;
        picture.rgb[i + 1] = fill.g;
        picture.rgb[i + 2] = fill.b;
    }
    return picture;
}

// The picture plane's coordinates of the pixel centres: a per column, b per
// row, so a pixel's direction is forward + right * a + down * b.
struct PlaneTables {
    std::vector<double> a, b;

    explicit PlaneTables(const ViewFrame& frame) {
        a.resize(static_cast<std::size_t>(frame.width));
        for (int i = 0; i < frame.width; ++i) {
            a[static_cast<std::size_t>(i)] =
                (2.0 * (i + 0.5) / frame.width - 1.0) * frame.halfWidth;
        }
        b.resize(static_cast<std::size_t>(frame.height));
        for (int j = 0; j < frame.height; ++j) {
            b[static_cast<std::size_t>(j)] =
                (2.0 * (j + 0.5) / frame.height - 1.0) * frame.halfHeight;
        }
    }
};

// The pixel box that holds the part of the triangle in front of the picture's
// plane: the corners projected, after cutting away what lies behind a plane
// just in front of the viewer (whatever lies between projects far outside).
struct PixelBox {
    int columnFirst = 0, columnLast = -1, rowFirst = 0, rowLast = -1;
};

PixelBox TriangleBox(const ViewFrame& frame, const Direction corners[3]) {
    const double reach = std::max({Length(corners[0]), Length(corners[1]), Length(corners[2])});
    const double nearest = 1e-9 * reach;
    Direction kept[4];
    int count = 0;
    for (int e = 0; e < 3; ++e) {
        const Direction p = corners[e];
        const Direction q = corners[(e + 1) % 3];
        const double dp = Dot(p, frame.forward) - nearest;
        const double dq = Dot(q, frame.forward) - nearest;
        if (dp >= 0.0) kept[count++] = p;
        if ((dp >= 0.0) != (dq >= 0.0) && count < 4) kept[count++] = p + (q - p) * (dp / (dp - dq));
    }
    PixelBox box;
    if (count == 0) return box;
    double uMin = 0.0, uMax = 0.0, vMin = 0.0, vMax = 0.0;
    for (int k = 0; k < count; ++k) {
        const ViewPoint at = DirectionToView(frame, kept[k]);
        // clamped before any conversion to int, which far points would overflow
        const double u = std::clamp(at.u, -2.0, frame.width + 2.0);
        const double v = std::clamp(at.v, -2.0, frame.height + 2.0);
        uMin = k == 0 ? u : std::min(uMin, u);
        uMax = k == 0 ? u : std::max(uMax, u);
        vMin = k == 0 ? v : std::min(vMin, v);
        vMax = k == 0 ? v : std::max(vMax, v);
    }
    box.columnFirst = std::max(0, static_cast<int>(std::floor(uMin)) - 1);
    box.columnLast = std::min(frame.width - 1, static_cast<int>(std::floor(uMax)) + 1);
    box.rowFirst = std::max(0, static_cast<int>(std::floor(vMin)) - 1);
    box.rowLast = std::min(frame.height - 1, static_cast<int>(std::floor(vMax)) + 1);
    return box;
}

// Fills the pixels whose centre direction passes through the flat triangle,
// colours interpolated as on the triangle, as the panorama's sphere fill does;
// pixels painted already are left as they are.
void FillViewTriangle(Picture& picture, Coverage& coverage, const ViewFrame& frame,
                      const PlaneTables& tables, const Direction corners[3],
                      const PixelColour colours[3]) {
    Direction normals[3];
    if (!InwardEdgeNormals(corners, normals)) return;
    const PixelBox box = TriangleBox(frame, corners);
    // Each weight is linear in the pixel: its value at the plane's origin and
    // its steps along right and down.
    double origin[3], alongRight[3], alongDown[3];
    for (int k = 0; k < 3; ++k) {
        origin[k] = Dot(frame.forward, normals[k]);
        alongRight[k] = Dot(frame.right, normals[k]);
        alongDown[k] = Dot(frame.down, normals[k]);
    }
    for (int row = box.rowFirst; row <= box.rowLast; ++row) {
        const double b = tables.b[static_cast<std::size_t>(row)];
        for (int column = coverage.Unpainted(row, box.columnLast); column >= box.columnFirst;
             column = column == 0 ? -1 : coverage.Unpainted(row, column - 1)) {
            const double a = tables.a[static_cast<std::size_t>(column)];
            const double w0 = origin[0] + alongRight[0] * a + alongDown[0] * b;
            const double w1 = origin[1] + alongRight[1] * a + alongDown[1] * b;
            const double w2 = origin[2] + alongRight[2] * a + alongDown[2] * b;
            if (PaintWeighted(picture, column, row, w0, w1, w2, colours))
                coverage.Paint(row, column);
        }
    }
}

// Pixels to the full circle at the middle of the picture, for sizing the
// star dots as a panorama of that many pixels would.
double PixelsPerTurn(const ViewFrame& frame) {
    return 2.0 * kPi * (0.5 * frame.width / frame.halfWidth);
}

// A star's dot, as the panorama draws it.
void DrawStar(Picture& picture, const ViewFrame& frame, Direction d, PixelColour colour,
              float size) {
    if (!IsFinite(d) || !std::isfinite(size)) return;
    const ViewPoint at = DirectionToView(frame, d);
    if (!at.inFront) return;
    const double reach = kStarDotReach * StarDotRadius(size, PixelsPerTurn(frame));
    PaintStarDot(picture, at.u, at.v, reach, colour, false);
}

void WireEdge(Picture& picture, const ViewFrame& frame, Direction p, Direction q) {
    if (!IsFinite(p) || !IsFinite(q)) return;
    const double angle = AngleBetween(p, q);
    // an end at the centre has no direction, so the edge none either
    if (std::isnan(angle)) return;
    const double pixelAngle = 2.0 * kPi / PixelsPerTurn(frame);
    const int steps = std::clamp(static_cast<int>(std::ceil(2.0 * angle / pixelAngle)), 1,
                                 4 * (frame.width + frame.height));
    for (int s = 0; s <= steps; ++s) {
        const ViewPoint at = DirectionToView(frame, p + (q - p) * (static_cast<double>(s) / steps));
        if (!at.inFront ||
            !(at.u >= 0.0 && at.u < frame.width && at.v >= 0.0 && at.v < frame.height)) {
            continue;
        }
        Put(picture, static_cast<int>(at.u), static_cast<int>(at.v), kWireColour);
    }
}

// One coloured triangle on the sphere, its corners as the picture needs them.
struct SkyTriangle {
    Direction corners[3];
    PixelColour colours[3];
};

struct SkyStar {
    Direction at;
    PixelColour colour;
    float size = 0.0f;
};

// cracks: the T-junctions to mark, when the options ask for them
Picture DrawSky(const ViewFrame& frame, const RenderOptions& options, PixelColour fill,
                const std::vector<SkyTriangle>& triangles, const std::vector<SkyStar>& stars,
                const std::vector<Direction>& cracks) {
    Picture picture = BlankPicture(frame, fill);
    const PlaneTables tables(frame);
    // opaque triangles: drawn last first, each pixel keeping the first colour
    // it gets, as the panorama draws them
    Coverage coverage(frame.width, frame.height);
    for (auto t = triangles.rbegin(); t != triangles.rend(); ++t)
        FillViewTriangle(picture, coverage, frame, tables, t->corners, t->colours);
    if (options.drawStars) {
        for (const SkyStar& star : stars) DrawStar(picture, frame, star.at, star.colour, star.size);
    }
    ApplyGain(picture, options.gain);
    if (options.wireframe) {
        for (const SkyTriangle& t : triangles) {
            for (int e = 0; e < 3; ++e)
                WireEdge(picture, frame, t.corners[e], t.corners[(e + 1) % 3]);
        }
    }
    for (const Direction& d : cracks) {
        const ViewPoint at = DirectionToView(frame, d);
        if (at.inFront) PaintCrackMark(picture, at.u, at.v, false);
    }
    return picture;
}

Direction CornerAt(float x, float y, float z) {
    return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
}

}  // namespace

ViewFrame LookingAt(double yawDegrees, double pitchDegrees, double fieldOfViewDegrees, int width) {
    const numeric::SineCosine yaw = OfDegrees(yawDegrees);
    const numeric::SineCosine pitch = OfDegrees(pitchDegrees);
    const numeric::SineCosine half = OfDegrees(0.5 * fieldOfViewDegrees);
    ViewFrame frame;
    frame.width = width;
    frame.height = std::max(1, (9 * width + 8) / 16);
    frame.forward = {yaw.sine * pitch.cosine, pitch.sine, -yaw.cosine * pitch.cosine};
    frame.right = {yaw.cosine, 0.0, yaw.sine};
    frame.down = {yaw.sine * pitch.sine, -pitch.cosine, -yaw.cosine * pitch.sine};
    frame.halfWidth = half.sine / half.cosine;
    frame.halfHeight = frame.halfWidth * frame.height / frame.width;
    return frame;
}

const char* CubeFaceSuffix(CubeFace face) {
    switch (face) {
    case CubeFace::PositiveX: return "px";
    case CubeFace::NegativeX: return "nx";
    case CubeFace::PositiveY: return "py";
    case CubeFace::NegativeY: return "ny";
    case CubeFace::PositiveZ: return "pz";
    case CubeFace::NegativeZ: return "nz";
    }
    return "";
}

ViewFrame CubeFaceFrame(CubeFace face, int size) {
    // OpenGL's table: the major axis, and the directions of s (across) and
    // t (down the rows) on each face.
    ViewFrame frame;
    frame.width = size;
    frame.height = size;
    switch (face) {
    case CubeFace::PositiveX:
        frame.forward = {1, 0, 0}, frame.right = {0, 0, -1}, frame.down = {0, -1, 0};
        break;
    case CubeFace::NegativeX:
        frame.forward = {-1, 0, 0}, frame.right = {0, 0, 1}, frame.down = {0, -1, 0};
        break;
    case CubeFace::PositiveY:
        frame.forward = {0, 1, 0}, frame.right = {1, 0, 0}, frame.down = {0, 0, 1};
        break;
    case CubeFace::NegativeY:
        frame.forward = {0, -1, 0}, frame.right = {1, 0, 0}, frame.down = {0, 0, -1};
        break;
    case CubeFace::PositiveZ:
        frame.forward = {0, 0, 1}, frame.right = {1, 0, 0}, frame.down = {0, -1, 0};
        break;
    case CubeFace::NegativeZ:
        frame.forward = {0, 0, -1}, frame.right = {-1, 0, 0}, frame.down = {0, -1, 0};
        break;
    }
    return frame;
}

CubePoint DirectionToCube(Direction d, int size) {
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    CubeFace face = CubeFace::PositiveZ;
    if (ax >= ay && ax >= az) face = d.x >= 0.0 ? CubeFace::PositiveX : CubeFace::NegativeX;
    else if (ay >= az)
        face = d.y >= 0.0 ? CubeFace::PositiveY : CubeFace::NegativeY;
    else
        face = d.z >= 0.0 ? CubeFace::PositiveZ : CubeFace::NegativeZ;
    const ViewPoint at = DirectionToView(CubeFaceFrame(face, size), d);
    return {face, at.u, at.v};
}

Direction ViewDirection(const ViewFrame& frame, double u, double v) {
    const double a = (2.0 * u / frame.width - 1.0) * frame.halfWidth;
    const double b = (2.0 * v / frame.height - 1.0) * frame.halfHeight;
    return frame.forward + frame.right * a + frame.down * b;
}

ViewPoint DirectionToView(const ViewFrame& frame, Direction d) {
    const double depth = Dot(d, frame.forward);
    if (!(depth > 0.0)) return {};
    const double a = Dot(d, frame.right) / depth;
    const double b = Dot(d, frame.down) / depth;
    return {(a / frame.halfWidth + 1.0) * 0.5 * frame.width,
            (b / frame.halfHeight + 1.0) * 0.5 * frame.height, true};
}

Picture RenderBtgView(const BtgRecords& records, const RenderOptions& options,
                      const ViewFrame& frame) {
    const BtgHeader& h = records.header;
    const ConversionOptions plain;
    const std::vector<MeshVertex> placed = ConvertMeshVertices(records, plain);
    std::vector<SkyTriangle> triangles;
    triangles.reserve(records.PolygonCount());
    for (std::size_t p = 0; p < records.PolygonCount(); ++p) {
        const BtgPolygon polygon = records.Polygon(p);
        if (PolygonNamesMissingVertex(polygon, records.VertexCount())) continue;
        const std::uint32_t index[3] = {polygon.vertexIndex0, polygon.vertexIndex1,
                                        polygon.vertexIndex2};
        SkyTriangle t;
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& v = placed[index[k]];
            t.corners[k] = CornerAt(v.x, v.y, v.z);
            t.colours[k] = BtgVertexColour(h, records.Vertex(index[k]));
        }
        triangles.push_back(t);
    }
    std::vector<SkyStar> stars;
    stars.reserve(records.StarCount());
    for (std::size_t i = 0; i < records.StarCount(); ++i) {
        const StarPoint s = ConvertBtgStar(records, i, plain);
        stars.push_back({CornerAt(s.x, s.y, s.z), {s.red, s.green, s.blue}, s.size});
    }
    std::vector<Direction> cracks;
    if (options.markCracks) {
        for (const CanvasTJunction& j : FindCanvasTJunctions(records).found) {
            const MeshVertex& v = placed[j.vertex];
            cracks.push_back(CornerAt(v.x, v.y, v.z));
        }
    }
    const PixelColour fill = options.fillBackground ? BtgBackgroundColour(h) : PixelColour{};
    return DrawSky(frame, options, fill, triangles, stars, cracks);
}

Picture RenderHodView(const HodBackground& background, const RenderOptions& options,
                      const ViewFrame& frame) {
    std::vector<SkyTriangle> triangles;
    ForEachDrawableCorners(background, TriangleOrder::MeshOrder,
                           [&](const MeshVertex* const(&v)[3]) {
                               SkyTriangle t;
                               for (int k = 0; k < 3; ++k) {
                                   t.corners[k] = CornerAt(v[k]->x, v[k]->y, v[k]->z);
                                   t.colours[k] = HodVertexColour(*v[k], options.rawColours);
                               }
                               triangles.push_back(t);
                           });
    std::vector<SkyStar> stars;
    for (const StarGroup& group : background.starGroups) {
        for (const StarPoint& s : group.stars)
            stars.push_back({CornerAt(s.x, s.y, s.z), {s.red, s.green, s.blue}, s.size});
    }
    std::vector<Direction> cracks;
    if (options.markCracks) {
        for (const SphereTJunction& j : FindSphereTJunctions(background).found)
            cracks.push_back(CornerAt(j.x, j.y, j.z));
    }
    return DrawSky(frame, options, PixelColour{}, triangles, stars, cracks);
}

Picture CubeCross(const std::array<Picture, 6>& faces) {
    const int n = faces[0].width;
    ViewFrame whole;
    whole.width = 4 * n;
    whole.height = 3 * n;
    Picture cross = BlankPicture(whole, PixelColour{});
    for (const CubeCrossPlace& place : kCubeCrossPlaces) {
        const Picture& face = faces[static_cast<std::size_t>(place.face)];
        for (int y = 0; y < n; ++y) {
            std::copy(face.At(0, y), face.At(0, y) + 3 * static_cast<std::size_t>(n),
                      cross.At(place.column * n, place.row * n + y));
        }
    }
    return cross;
}

}  // namespace starloom
