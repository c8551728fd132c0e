// Stage benchmarks of the converter on generated backgrounds. The argument of
// each benchmark is the scale in percent of the reference background
// (500,000 vertices, about 1,000,000 triangles, 100,000 stars).
#include "bench/large_background.h"
#include "btg/btg_background.h"
#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"
#include "frontend/background_hod.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

namespace starloom::bench {
namespace {

const ConversionOptions kDefaults{};

// A background's file bytes and the records the converter reads in them.
struct ViewedBackground {
    std::vector<std::uint8_t> bytes;
    BtgRecords records;
};

// Backgrounds are costly to make, so each shape is made once per process.
const ViewedBackground& Viewed(const LargeBackgroundShape& shape) {
    static std::map<std::pair<std::pair<int, int>, std::pair<std::size_t, std::size_t>>,
                    std::unique_ptr<ViewedBackground>>
        cache;
    const auto key = std::make_pair(std::make_pair(shape.columns, shape.rows),
                                    std::make_pair(shape.starCount, shape.nameCount));
    auto it = cache.find(key);
    if (it == cache.end()) {
        auto viewed = std::make_unique<ViewedBackground>();
        viewed->bytes = EncodeBtg(MakeLargeBackground(shape));
        if (ViewBtg(viewed->bytes, viewed->records) != BtgLoadError::None) std::abort();
        it = cache.emplace(key, std::move(viewed)).first;
    }
    return *it->second;
}

const BtgRecords& Background(const LargeBackgroundShape& shape) { return Viewed(shape).records; }

LargeBackgroundShape ShapeOf(const benchmark::State& state) {
    return ScaledShape(static_cast<double>(state.range(0)) / 100.0);
}

const BtgRecords& Scaled(const benchmark::State& state) { return Background(ShapeOf(state)); }

void BM_ViewBtg(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = Viewed(ShapeOf(state)).bytes;
    for (auto _ : state) {
        BtgRecords records;
        if (ViewBtg(bytes, records) != BtgLoadError::None) state.SkipWithError("refused");
        benchmark::DoNotOptimize(records.starStarts.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ConvertMeshVertices(benchmark::State& state) {
    const BtgRecords& bg = Scaled(state);
    for (auto _ : state) {
        std::vector<MeshVertex> converted = ConvertMeshVertices(bg, kDefaults);
        benchmark::DoNotOptimize(converted.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bg.VertexCount()));
}

// As the HOD writer builds them: one mesh at a time, never the whole list.
void BM_ForEachBackgroundMesh(benchmark::State& state) {
    const BtgRecords& bg = Scaled(state);
    for (auto _ : state) {
        std::size_t vertices = 0;
        ForEachBackgroundMesh(
            bg, kDefaults, [&](const BackgroundMesh& mesh) { vertices += mesh.vertices.size(); });
        benchmark::DoNotOptimize(vertices);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bg.PolygonCount()));
}

// Arguments: star count, distinct names.
void BM_BuildStarGroups(benchmark::State& state) {
    LargeBackgroundShape shape;
    shape.columns = shape.rows = 0;
    shape.starCount = static_cast<std::size_t>(state.range(0));
    shape.nameCount = static_cast<std::size_t>(state.range(1));
    const BtgRecords& bg = Background(shape);
    for (auto _ : state) {
        std::vector<StarGroup> groups = BuildStarGroups(bg, kDefaults);
        benchmark::DoNotOptimize(groups.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bg.StarCount()));
}

// The whole HOD in memory: the mesh and star stages plus the chunk writing.
void BM_EncodeBackgroundHod(benchmark::State& state) {
    const BtgRecords& bg = Scaled(state);
    std::size_t size = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> hod = EncodeBackgroundHod(bg, kDefaults);
        size = hod.size();
        benchmark::DoNotOptimize(hod.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The same through the file system, into the working folder.
void BM_WriteBackgroundHod(benchmark::State& state) {
    const BtgRecords& bg = Scaled(state);
    const char* path = "stage_bench_output.HOD";
    for (auto _ : state) {
        platform::RunFiles files;
        if (!WriteBackgroundHod(files, path, bg, kDefaults).Written()) {
            state.SkipWithError("cannot write stage_bench_output.HOD");
            break;
        }
    }
    std::remove(path);
}

BENCHMARK(BM_ViewBtg)->Arg(25)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertMeshVertices)->Arg(25)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForEachBackgroundMesh)->Arg(25)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildStarGroups)
    ->Args({100000, 1})
    ->Args({100000, 10000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBackgroundHod)->Arg(25)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBackgroundHod)->Arg(25)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace starloom::bench

BENCHMARK_MAIN();
