// Writes the hostile backgrounds of the benchmarks into a folder: files whose
// cost grew with a product of their sizes before (triangles times pixels,
// chunks times their report, mesh containers times the records before them,
// stars times their size), and the wide triangles whose cost still grows with
// their edges' length in pixels. Deterministic: always the same bytes.
//   starloom_generate_hostile FOLDER
#include "btg/btg_background.h"
#include "bytes/byte_order.h"
#include "hod/chunk_writer.h"
#include "hod/hod_writer.h"
#include "numeric/elementary.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace starloom;

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

// One triangle over most of the canvas, drawn copies times over.
std::vector<std::uint8_t> OverlappingBtg(std::uint32_t copies) {
    BtgBackground background;
    background.header.version = kBtgVersion;
    background.header.canvasWidth = 2560;
    background.header.canvasHeight = 2048;
    const double corners[3][2] = {{-1.0, -10.0}, {2600.0, 1024.0}, {-1.0, 2060.0}};
    for (const auto& corner : corners) {
        BtgVertex v;
        v.x = corner[0];
        v.y = corner[1];
        v.red = 200;
        v.green = 120;
        v.blue = 60;
        v.alpha = 255;
        v.intensity = 255;
        background.vertices.push_back(v);
    }
    for (std::uint32_t i = 0; i < copies; ++i) {
        BtgPolygon polygon;
        polygon.vertexIndex0 = 0;
        polygon.vertexIndex1 = 1;
        polygon.vertexIndex2 = 2;
        background.polygons.push_back(polygon);
    }
    background.header.vertexCount = static_cast<std::uint32_t>(background.vertices.size());
    background.header.polygonCount = copies;
    return EncodeBtg(background);
}

// Three vertices under the viewer's feet and one triangle over them, copies
// times.
std::vector<std::uint8_t> OverlappingHod(std::size_t copies) {
    HodBackground background;
    BackgroundMesh mesh;
    const float corners[3][3] = {
        {100.0f, -20.0f, 0.0f}, {-50.0f, -20.0f, 86.6f}, {-50.0f, -20.0f, -86.6f}};
    for (const auto& corner : corners) {
        MeshVertex v;
        v.x = corner[0];
        v.y = corner[1];
        v.z = corner[2];
        v.red = 100;
        v.green = 60;
        v.blue = 30;
        v.alpha = 127;
        mesh.vertices.push_back(v);
    }
    for (std::size_t i = 0; i < copies; ++i) mesh.indices.insert(mesh.indices.end(), {0, 1, 2});
    background.meshes.push_back(mesh);
    return EncodeHod(background);
}

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// A mesh vertex 100 units out at a longitude and latitude in degrees.
MeshVertex VertexAt(double longitude, double latitude, std::uint8_t red) {
    const numeric::SineCosine lon = numeric::SineAndCosine(longitude * kDegree);
    const numeric::SineCosine lat = numeric::SineAndCosine(latitude * kDegree);
    MeshVertex v;
    v.x = static_cast<float>(100.0 * lat.cosine * lon.sine);
    v.y = static_cast<float>(100.0 * lat.sine);
    v.z = static_cast<float>(100.0 * lat.cosine * lon.cosine);
    v.red = red;
    v.green = 60;
    v.blue = 30;
    v.alpha = 127;
    return v;
}

// count triangles, each turned a thousandth of a degree from the one before,
// so that no two are alike: with aroundPole, each covers most of the sky below
// a horizon just above the viewer's feet; else each spans 160 degrees of
// longitude and most of the latitudes without holding a pole.
std::vector<std::uint8_t> WideTriangles(std::size_t count, bool aroundPole) {
    HodBackground background;
    BackgroundMesh mesh;
    for (std::size_t i = 0; i < count; ++i) {
        if (mesh.vertices.size() + 3 > kMaxMeshVertices) {
            background.meshes.push_back(std::move(mesh));
            mesh = {};
        }
        const auto first = static_cast<std::uint16_t>(mesh.vertices.size());
        const double turn = static_cast<double>(i) * 1e-3;
        const auto red = static_cast<std::uint8_t>(i % 128);
        if (aroundPole) {
            for (const double longitude : {0.0, 120.0, 240.0})
                mesh.vertices.push_back(VertexAt(longitude + turn, -1.0, red));
        } else {
            mesh.vertices.push_back(VertexAt(turn - 80.0, -60.0, red));
            mesh.vertices.push_back(VertexAt(turn, 80.0, red));
            mesh.vertices.push_back(VertexAt(turn + 80.0, -60.0, red));
        }
        mesh.indices.insert(mesh.indices.end(), {first, static_cast<std::uint16_t>(first + 1),
                                                 static_cast<std::uint16_t>(first + 2)});
    }
    background.meshes.push_back(std::move(mesh));
    return EncodeHod(background);
}

// Stars of an absurd size, spread along the equator.
std::vector<std::uint8_t> HugeStars(std::size_t count, float size) {
    HodBackground background;
    StarGroup group{"", StarGroupKind::Plain, {}};
    for (std::size_t i = 0; i < count; ++i) {
        const MeshVertex at =
            VertexAt(360.0 * static_cast<double>(i) / static_cast<double>(count), 0.0, 0);
        group.stars.push_back({.x = at.x,
                               .y = at.y,
                               .z = at.z,
                               .red = 1.0f,
                               .green = 0.5f,
                               .blue = 0.25f,
                               .size = size});
    }
    background.starGroups.push_back(std::move(group));
    return EncodeHod(background);
}

// A valid start, then empty chunks of an unknown id up to size bytes.
std::vector<std::uint8_t> UnknownChunks(std::size_t size) {
    std::vector<std::uint8_t> bytes = EncodeHod(HodBackground{});
    while (bytes.size() + 8 <= size) {
        const std::uint8_t chunk[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
        bytes.insert(bytes.end(), chunk, chunk + 8);
    }
    return bytes;
}

// A valid start, then empty chunks up to size bytes, no two of one id.
std::vector<std::uint8_t> DistinctIds(std::size_t size) {
    std::vector<std::uint8_t> bytes = EncodeHod(HodBackground{});
    std::uint32_t id = 0;
    while (bytes.size() + 8 <= size) {
        if (++id == kChunkForm || id == kChunkNrml) continue;
        const std::uint8_t chunk[8] = {static_cast<std::uint8_t>(id >> 24),
                                       static_cast<std::uint8_t>(id >> 16),
                                       static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(id),
                                       0,
                                       0,
                                       0,
                                       0};
        bytes.insert(bytes.end(), chunk, chunk + 8);
    }
    return bytes;
}

// Star groups without a star up to size bytes.
std::vector<std::uint8_t> EmptyStarGroups(std::size_t size) {
    HodBackground one;
    one.starGroups.push_back({"", StarGroupKind::Plain, {}});
    const std::size_t groupBytes = EncodeHod(one).size() - EncodeHod(HodBackground{}).size();
    HodBackground background;
    background.starGroups.resize(size / groupBytes - 1, one.starGroups[0]);
    return EncodeHod(background);
}

// The version and light chunks, then count mesh containers of one mesh
// each: an empty mesh, or one triangle of three vertices.
std::vector<std::uint8_t> MeshContainers(std::size_t count, bool triangle) {
    ChunkWriter writer;
    writer.OpenInMemory();
    writer.BeginChunk(kChunkForm, kIdVers, 0);
    writer.WriteU32(kHodVersion);
    writer.EndChunk();
    writer.BeginChunk(kChunkNrml, kIdBglt, kLightChunkVersion);
    writer.EndChunk();
    const std::uint32_t corners = triangle ? 3 : 0;
    for (std::size_t c = 0; c < count; ++c) {
        writer.BeginChunk(kChunkForm, kIdBgms, 0);
        writer.BeginChunk(kChunkNrml, kIdBmsh, kMeshChunkVersion);
        for (const std::uint32_t word : kMeshHeaderWords) writer.WriteU32(word);
        writer.WriteU32(corners);
        for (std::uint32_t v = 0; v < corners; ++v) {
            writer.WriteF32(v == 0 ? 100.0f : -50.0f);
            writer.WriteF32(-20.0f);
            writer.WriteF32(v == 0 ? 0.0f : (v == 1 ? 86.6f : -86.6f));
            writer.WriteF32(1.0f);
            writer.WriteU32(0x7F1E3C64u);  // alpha, blue, green, red
        }
        writer.WriteU16(kIndexListMarker);
        writer.WriteU32(kIndexListFormat);
        writer.WriteU32(corners);
        for (std::uint16_t i = 0; i < corners; ++i) writer.WriteU16(i);
        writer.EndChunk();
        writer.EndChunk();
    }
    return writer.Bytes();
}

// count textured star groups of one star each, every tenth name new.
std::vector<std::uint8_t> OneStarGroups(std::size_t count) {
    HodBackground background;
    background.starGroups.resize(count);
    for (std::size_t g = 0; g < count; ++g) {
        StarGroup& group = background.starGroups[g];
        group.textureName = "star" + std::to_string(g / 10);
        group.stars.push_back({.x = 1.0f,
                               .y = 2.0f,
                               .z = 3.0f,
                               .red = 0.5f,
                               .green = 0.5f,
                               .blue = 0.5f,
                               .size = 2.0f});
    }
    return EncodeHod(background);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const std::size_t tenMiB = 10u << 20;
    const std::size_t twentyMiB = 20u << 20;
    const std::size_t fortyMiB = 40u << 20;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } files[] = {
        {"overlap-1000.btg", OverlappingBtg(1000)},
        {"overlap-10000.btg", OverlappingBtg(10000)},
        {"overlap-2700.HOD", OverlappingHod(2700)},
        {"wide-pole-100000.HOD", WideTriangles(100000, true)},
        {"wide-100000.HOD", WideTriangles(100000, false)},
        {"huge-stars-1000.HOD", HugeStars(1000, 1e9f)},
        {"unknown-chunks.HOD", UnknownChunks(tenMiB)},
        {"empty-groups.HOD", EmptyStarGroups(tenMiB)},
        {"distinct-ids.HOD", DistinctIds(tenMiB)},
        {"unknown-chunks-20.HOD", UnknownChunks(twentyMiB)},
        {"empty-groups-20.HOD", EmptyStarGroups(twentyMiB)},
        {"distinct-ids-20.HOD", DistinctIds(twentyMiB)},
        {"unknown-chunks-40.HOD", UnknownChunks(fortyMiB)},
        {"empty-groups-40.HOD", EmptyStarGroups(fortyMiB)},
        {"distinct-ids-40.HOD", DistinctIds(fortyMiB)},
        {"containers-25k.HOD", MeshContainers(25'000, false)},
        {"containers-100k.HOD", MeshContainers(100'000, false)},
        {"containers-1m.HOD", MeshContainers(1'000'000, false)},
        {"triangle-containers-100k.HOD", MeshContainers(100'000, true)},
        {"one-star-groups-1m.HOD", OneStarGroups(1'000'000)},
    };
    for (const auto& file : files) {
        if (!WriteBytes(folder + file.name, file.bytes)) {
            std::fprintf(stderr, "cannot write %s%s\n", folder.c_str(), file.name);
            return 1;
        }
    }
    return 0;
}
