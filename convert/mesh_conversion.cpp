#include "convert/mesh_conversion.h"

#include "convert/sphere_projection.h"

#include <cmath>
#include <functional>

namespace starloom {
namespace {

struct ChannelRange {
    float minimum = 255.0f;
    float maximum = 0.0f;

    void See(float value) {
        if (value < minimum) minimum = value;
        if (value > maximum) maximum = value;
    }
};

float ClampChannel(float value) {
    if (value < 0.0f) return 0.0f;
    if (!(value <= 255.0f)) return 255.0f;  // above 255 or NaN
    return value;
}

std::uint8_t HalfTone(std::uint8_t stored, const ChannelRange& range) {
    // The minimum is the untruncated value, so d can dip below zero.
    double d = static_cast<double>(stored) - range.minimum;
    if (d < 0.0) d = 0.0;
    const double q = range.maximum == 0.0f ? 0.0 : d / range.maximum;
    double h = q * 127.0;
    if (h > 127.0) h = 127.0;
    return ColourByte(h);
}

constexpr std::uint8_t kSkipped = 0xFF;

// Sorts the triangles into octant meshes by their centroids, one mesh filled
// at a time, octant after octant, in storage reused for the next, so the
// whole list is never held at once. Starting from empty, an octant's meshes
// hold kMaxMeshVertices / 3 triangles each but the last, which may be empty
// when the octant is. cornersOf(t, corners) gives the corners of triangle t,
// or false for one that cannot be drawn.
template <typename CornersOf>
void ForEachOctantMeshOf(const std::vector<MeshVertex>& vertices, std::size_t triangleCount,
                         const CornersOf& cornersOf,
                         const std::function<void(const BackgroundMesh&)>& visit) {
    std::size_t pending[kOctantCount] = {};
    std::vector<std::uint8_t> octants(triangleCount, kSkipped);
    std::uint32_t corners[3] = {};
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (!cornersOf(t, corners)) continue;
        const int octant =
            TriangleOctant(vertices[corners[0]], vertices[corners[1]], vertices[corners[2]]);
        octants[t] = static_cast<std::uint8_t>(octant);
        ++pending[octant];
    }

    constexpr std::size_t kFullMesh = kMaxMeshVertices / 3;
    BackgroundMesh mesh;
    for (std::size_t o = 0; o < kOctantCount; ++o) {
        std::size_t t = 0;
        do {
            const std::size_t take = pending[o] < kFullMesh ? pending[o] : kFullMesh;
            mesh.vertices.resize(3 * take);
            mesh.indices.resize(3 * take);
            MeshVertex* vertex = mesh.vertices.data();
            std::uint16_t* index = mesh.indices.data();
            for (std::size_t n = 0; n < 3 * take; ++t) {
                if (octants[t] != o) continue;
                cornersOf(t, corners);
                *vertex++ = vertices[corners[0]];
                *vertex++ = vertices[corners[1]];
                *vertex++ = vertices[corners[2]];
                *index++ = static_cast<std::uint16_t>(n++);
                *index++ = static_cast<std::uint16_t>(n++);
                *index++ = static_cast<std::uint16_t>(n++);
            }
            pending[o] -= take;
            visit(mesh);
        } while (pending[o] != 0);
    }
}

}  // namespace

std::uint8_t ColourByte(double value) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!(value >= -kLimit && value < kLimit)) return 0;
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

double VertexWeight(const BtgVertex& vertex) {
    return (vertex.intensity * kByteScale) * (vertex.alpha * kByteScale);
}

double BlendChannel(double channel, double backgroundChannel, double weight) {
    return (channel * weight) * kByteScale + (backgroundChannel * (1.0 - weight)) * kByteScale;
}

std::vector<MeshVertex> ConvertMeshVertices(const BtgBackground& background,
                                            const ConversionOptions& options) {
    const BtgHeader& h = background.header;
    const double multiplier = options.brightnessMultiplier;
    const double backgroundChannel[3] = {static_cast<double>(h.backgroundRed),
                                         static_cast<double>(h.backgroundGreen),
                                         static_cast<double>(h.backgroundBlue)};

    // red, green, blue, alpha
    ChannelRange ranges[4];
    std::vector<MeshVertex> out;
    out.reserve(background.vertices.size());
    SphereProjection projection(background, background.orientationAngle);
    for (const BtgVertex& v : background.vertices) {
        const SpherePoint p = projection.Project(v.x, v.y);
        const double f = VertexWeight(v);
        const double channel[3] = {static_cast<double>(v.red), static_cast<double>(v.green),
                                   static_cast<double>(v.blue)};
        float value[4];
        for (int c = 0; c < 3; ++c) {
            value[c] = static_cast<float>(BlendChannel(channel[c], backgroundChannel[c], f) *
                                          multiplier * 255.0);
        }
        value[3] = static_cast<float>(f * multiplier * 255.0);
        for (int c = 0; c < 4; ++c) {
            if (options.clampColours) value[c] = ClampChannel(value[c]);
            ranges[c].See(value[c]);
        }

        MeshVertex m;
        m.x = p.x;
        m.y = p.y;
        m.z = p.z;
        m.w = 1.0f;
        m.red = ColourByte(value[0]);
        m.green = ColourByte(value[1]);
        m.blue = ColourByte(value[2]);
        m.alpha = ColourByte(value[3]);
        out.push_back(m);
    }

    if (options.halfToneOutput) {
        for (MeshVertex& m : out) {
            m.red = HalfTone(m.red, ranges[0]);
            m.green = HalfTone(m.green, ranges[1]);
            m.blue = HalfTone(m.blue, ranges[2]);
            m.alpha = HalfTone(m.alpha, ranges[3]);
        }
    }
    return out;
}

int OctantOf(double centroidX, double centroidY, double centroidZ) {
    // NaN fails both > 0 and == 0, so it lands with the negatives.
    const int sx = centroidX > 0.0 ? 1 : (centroidX == 0.0 ? 0 : -1);
    const int sz = centroidZ > 0.0 ? 1 : (centroidZ == 0.0 ? 0 : -1);
    int quadrant = 0;
    if (sx != 0 && sz != 0) {
        if (sx < 0 && sz > 0) quadrant = 1;
        else if (sx < 0 && sz < 0)
            quadrant = 2;
        else if (sx > 0 && sz < 0)
            quadrant = 3;
    }
    const bool lower = !(centroidY >= 0.0);
    return quadrant + (lower ? 4 : 0);
}

int TriangleOctant(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
    constexpr float kThird = 0.33333334f;
    return OctantOf((static_cast<double>(a.x) + b.x + c.x) * kThird,
                    (static_cast<double>(a.y) + b.y + c.y) * kThird,
                    (static_cast<double>(a.z) + b.z + c.z) * kThird);
}

void ForEachBackgroundMesh(const BtgBackground& background, const ConversionOptions& options,
                           const std::function<void(const BackgroundMesh&)>& visit) {
    const std::vector<MeshVertex> converted = ConvertMeshVertices(background, options);
    const auto cornersOf = [&](std::size_t t, std::uint32_t(&corners)[3]) {
        const BtgPolygon& polygon = background.polygons[t];
        if (PolygonNamesMissingVertex(polygon, converted.size())) return false;
        corners[0] = polygon.vertexIndex0;
        corners[1] = polygon.vertexIndex1;
        corners[2] = polygon.vertexIndex2;
        return true;
    };
    ForEachOctantMeshOf(converted, background.polygons.size(), cornersOf, visit);
}

void ForEachOctantMesh(const std::vector<MeshVertex>& vertices,
                       std::span<const std::uint32_t> cornerIndices,
                       const std::function<void(const BackgroundMesh&)>& visit) {
    const auto cornersOf = [&](std::size_t t, std::uint32_t(&corners)[3]) {
        for (int k = 0; k < 3; ++k) {
            corners[k] = cornerIndices[3 * t + static_cast<std::size_t>(k)];
            if (corners[k] >= vertices.size()) return false;
        }
        return true;
    };
    ForEachOctantMeshOf(vertices, cornerIndices.size() / 3, cornersOf, visit);
}

}  // namespace starloom
