#include "convert/mesh_conversion.h"

#include "convert/sphere_projection.h"
#include "platform/threads.h"

#include <array>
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
// Items per thread below which starting one costs more than it saves.
constexpr std::size_t kVertexGrain = 16384;
constexpr std::size_t kTriangleGrain = 32768;

// The range seen over several parts, as one pass over them all would see
// it: the first of equal extremes stays, as See keeps it.
void Merge(ChannelRange& whole, const ChannelRange& part) {
    if (part.minimum < whole.minimum) whole.minimum = part.minimum;
    if (part.maximum > whole.maximum) whole.maximum = part.maximum;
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

std::vector<MeshVertex> ConvertMeshVertices(const BtgRecords& records,
                                            const ConversionOptions& options) {
    const BtgHeader& h = records.header;
    const double multiplier = options.brightnessMultiplier;
    const double backgroundChannel[3] = {static_cast<double>(h.backgroundRed),
                                         static_cast<double>(h.backgroundGreen),
                                         static_cast<double>(h.backgroundBlue)};

    const std::size_t count = records.VertexCount();
    std::vector<MeshVertex> out(count);
    const unsigned parts = platform::PartCount(options.threads, count, kVertexGrain);
    // red, green, blue, alpha of every part
    std::vector<std::array<ChannelRange, 4>> partRanges(parts);
    platform::ParallelFor(
        options.threads, count, kVertexGrain,
        [&](unsigned part, std::size_t begin, std::size_t end) {
            // Kept apart from the other parts' until the end: neighbours in
            // one cache line would pass it back and forth at every vertex.
            std::array<ChannelRange, 4> ranges;
            SphereProjection projection(CanvasOf(h), records.orientationAngle);
            for (std::size_t i = begin; i < end; ++i) {
                const BtgVertex v = records.Vertex(i);
                const SpherePoint p = projection.Project(v.x, v.y);
                const double f = VertexWeight(v);
                const double channel[3] = {static_cast<double>(v.red), static_cast<double>(v.green),
                                           static_cast<double>(v.blue)};
                float value[4];
                for (int c = 0; c < 3; ++c) {
                    value[c] = static_cast<float>(
                        BlendChannel(channel[c], backgroundChannel[c], f) * multiplier * 255.0);
                }
                value[3] = static_cast<float>(f * multiplier * 255.0);
                for (int c = 0; c < 4; ++c) {
                    if (options.clampColours) value[c] = ClampChannel(value[c]);
                    ranges[c].See(value[c]);
                }

                MeshVertex& m = out[i];
                m.x = p.x;
                m.y = p.y;
                m.z = p.z;
                m.w = 1.0f;
                m.red = ColourByte(value[0]);
                m.green = ColourByte(value[1]);
                m.blue = ColourByte(value[2]);
                m.alpha = ColourByte(value[3]);
            }
            partRanges[part] = ranges;
        });

    if (options.halfToneOutput) {
        std::array<ChannelRange, 4> ranges;
        for (const std::array<ChannelRange, 4>& partRange : partRanges) {
            for (int c = 0; c < 4; ++c) Merge(ranges[c], partRange[c]);
        }
        // A stored byte has 256 values: each channel's half-tones at once.
        std::array<std::array<std::uint8_t, 256>, 4> tone;
        for (std::size_t c = 0; c < 4; ++c) {
            for (unsigned b = 0; b < 256; ++b) {
                tone[c][b] = HalfTone(static_cast<std::uint8_t>(b), ranges[c]);
            }
        }
        platform::ParallelFor(options.threads, count, kVertexGrain,
                              [&](unsigned, std::size_t begin, std::size_t end) {
                                  for (std::size_t i = begin; i < end; ++i) {
                                      MeshVertex& m = out[i];
                                      m.red = tone[0][m.red];
                                      m.green = tone[1][m.green];
                                      m.blue = tone[2][m.blue];
                                      m.alpha = tone[3][m.alpha];
                                  }
                              });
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

namespace {

// The three corners of every triangle of a file: its polygon's vertex
// indices, or none for a polygon that names a missing vertex.
struct PolygonCorners {
    const BtgRecords& records;
    std::size_t vertexCount;

    std::size_t Count() const { return records.PolygonCount(); }
    bool Get(std::size_t t, std::uint32_t (&corners)[3]) const {
        const BtgPolygon polygon = records.Polygon(t);
        corners[0] = polygon.vertexIndex0;
        corners[1] = polygon.vertexIndex1;
        corners[2] = polygon.vertexIndex2;
        return !PolygonNamesMissingVertex(polygon, vertexCount);
    }
};

// The same of a flat list, three corner indices a triangle.
struct ListedCorners {
    std::span<const std::uint32_t> indices;
    std::size_t vertexCount;

    std::size_t Count() const { return indices.size() / 3; }
    bool Get(std::size_t t, std::uint32_t (&corners)[3]) const {
        bool whole = true;
        for (std::size_t k = 0; k < 3; ++k) {
            corners[k] = indices[3 * t + k];
            whole = whole && corners[k] < vertexCount;
        }
        return whole;
    }
};

template <typename Corners>
void PlanOctants(const Corners& triangles, unsigned threads, MeshPlan& plan) {
    const std::vector<MeshVertex>& vertices = plan.vertices;
    const std::size_t count = triangles.Count();

    // A stable counting sort by octant: each part finds its triangles'
    // octants and counts them, then places them after those of the octants
    // before and of the parts before.
    const unsigned parts = platform::PartCount(threads, count, kTriangleGrain);
    std::vector<std::uint8_t> octants(count);
    std::vector<std::array<std::size_t, kOctantCount>> partCounts(parts);
    platform::ParallelFor(
        threads, count, kTriangleGrain, [&](unsigned part, std::size_t begin, std::size_t end) {
            std::array<std::size_t, kOctantCount> counts{};  // apart, as the ranges above
            std::uint32_t corners[3] = {};
            for (std::size_t t = begin; t < end; ++t) {
                if (!triangles.Get(t, corners)) {
                    octants[t] = kSkipped;
                    continue;
                }
                const int octant = TriangleOctant(vertices[corners[0]], vertices[corners[1]],
                                                  vertices[corners[2]]);
                octants[t] = static_cast<std::uint8_t>(octant);
                ++counts[static_cast<std::size_t>(octant)];
            }
            partCounts[part] = counts;
        });
    std::vector<std::array<std::size_t, kOctantCount>> next(parts);
    std::size_t total = 0;
    std::size_t octantStart[kOctantCount + 1] = {};
    for (std::size_t o = 0; o < kOctantCount; ++o) {
        octantStart[o] = total;
        for (unsigned p = 0; p < parts; ++p) {
            next[p][o] = total;
            total += partCounts[p][o];
        }
    }
    octantStart[kOctantCount] = total;
    plan.triangles.resize(total);
    platform::ParallelFor(
        threads, count, kTriangleGrain, [&](unsigned part, std::size_t begin, std::size_t end) {
            std::array<std::size_t, kOctantCount> cursor = next[part];
            for (std::size_t t = begin; t < end; ++t) {
                if (octants[t] == kSkipped) continue;
                plan.triangles[cursor[octants[t]]++] = static_cast<std::uint32_t>(t);
            }
        });

    // Starting from empty, an octant's meshes hold kMaxMeshVertices / 3
    // triangles each but the last, which may be empty when the octant is.
    constexpr std::size_t kFullMesh = kMaxMeshVertices / 3;
    for (std::size_t o = 0; o < kOctantCount; ++o) {
        std::size_t first = octantStart[o];
        do {
            const std::size_t left = octantStart[o + 1] - first;
            const std::size_t take = left < kFullMesh ? left : kFullMesh;
            plan.meshes.push_back({first, take});
            first += take;
        } while (first != octantStart[o + 1]);
    }
}

// The corners of a mesh's triangles in order, three vertex indices each.
template <typename Corners>
void FillPlannedCorners(const Corners& triangles, const MeshPlan& plan, std::size_t index,
                        std::vector<std::uint32_t>& corners) {
    const MeshPlan::Run run = plan.meshes[index];
    corners.resize(3 * run.count);
    std::uint32_t* out = corners.data();
    for (std::size_t k = 0; k < run.count; ++k) {
        std::uint32_t triangle[3] = {};
        triangles.Get(plan.triangles[run.first + k], triangle);
        *out++ = triangle[0];
        *out++ = triangle[1];
        *out++ = triangle[2];
    }
}

// Every corner is a vertex of its own, numbered by its place in the mesh.
template <typename Corners>
void FillPlannedMesh(const Corners& triangles, const MeshPlan& plan, std::size_t index,
                     BackgroundMesh& out) {
    std::vector<std::uint32_t> corners;
    FillPlannedCorners(triangles, plan, index, corners);
    out.vertices.resize(corners.size());
    out.indices.resize(corners.size());
    for (std::size_t k = 0; k < corners.size(); ++k) {
        out.vertices[k] = plan.vertices[corners[k]];
        out.indices[k] = static_cast<std::uint16_t>(k);
    }
}

}  // namespace

MeshPlan PlanBackgroundMeshes(const BtgRecords& records, const ConversionOptions& options) {
    MeshPlan plan;
    plan.vertices = ConvertMeshVertices(records, options);
    PlanOctants(PolygonCorners{records, plan.vertices.size()}, options.threads, plan);
    return plan;
}

void FillMesh(const BtgRecords& records, const MeshPlan& plan, std::size_t index,
              BackgroundMesh& out) {
    FillPlannedMesh(PolygonCorners{records, plan.vertices.size()}, plan, index, out);
}

void FillMeshCorners(const BtgRecords& records, const MeshPlan& plan, std::size_t index,
                     std::vector<std::uint32_t>& corners) {
    FillPlannedCorners(PolygonCorners{records, plan.vertices.size()}, plan, index, corners);
}

void ForEachBackgroundMesh(const BtgRecords& records, const ConversionOptions& options,
                           const std::function<void(const BackgroundMesh&)>& visit) {
    const MeshPlan plan = PlanBackgroundMeshes(records, options);
    // One mesh is filled at a time, in storage reused for the next, so the
    // whole list is never held at once.
    BackgroundMesh mesh;
    for (std::size_t m = 0; m < plan.meshes.size(); ++m) {
        FillMesh(records, plan, m, mesh);
        visit(mesh);
    }
}

void ForEachOctantMesh(const std::vector<MeshVertex>& vertices,
                       std::span<const std::uint32_t> cornerIndices,
                       const std::function<void(const BackgroundMesh&)>& visit) {
    MeshPlan plan;
    plan.vertices = vertices;
    const ListedCorners triangles{cornerIndices, vertices.size()};
    PlanOctants(triangles, 1, plan);
    BackgroundMesh mesh;
    for (std::size_t m = 0; m < plan.meshes.size(); ++m) {
        FillPlannedMesh(triangles, plan, m, mesh);
        visit(mesh);
    }
}

}  // namespace starloom
