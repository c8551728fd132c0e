#include "frontend/background_hod.h"

#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"
#include "platform/threads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace starloom {
namespace {

// Below this many triangles the meshes are written without helpers.
constexpr std::size_t kTrianglesForHelpers = 2 * (kMaxMeshVertices / 3);
constexpr unsigned kMostHelpers = 4;

// Helpers beyond a few wait on the writing thread; each holds a corner list
// and a slot of laid-out bytes.
unsigned HelperCount(unsigned threads) {
    return threads <= 1 ? 0 : std::min(threads - 1, kMostHelpers);
}

// The meshes of the plan in order. With more than one thread, helpers fill
// and lay out the meshes ahead in a ring of slots while this thread writes
// the finished ones, so the file grows while later meshes are built; this
// thread fills a mesh itself when no helper has taken it yet.
void WriteMeshes(HodWriter& writer, const BtgRecords& records, const MeshPlan& plan,
                 unsigned threads) {
    const std::size_t count = plan.meshes.size();
    if (threads <= 1 || plan.triangles.size() < kTrianglesForHelpers) {
        std::vector<std::uint32_t> corners;
        std::vector<std::uint8_t> chunk;
        for (std::size_t m = 0; m < count; ++m) {
            FillMeshCorners(records, plan, m, corners);
            EncodeCornerMeshChunk(plan.vertices, corners, chunk);
            writer.WriteEncodedMesh(chunk);
        }
        return;
    }
    const unsigned helpers = HelperCount(threads);
    struct Slot {
        std::vector<std::uint8_t> chunk;
        bool ready = false;
    };
    // Every buffer is made here at its largest: memory a helper allocated
    // would come from its own arena, fresh, where this thread's heap has
    // its pages ready.
    const std::size_t mostTriangles = kMaxMeshVertices / 3;
    std::vector<Slot> slots(helpers + 2);
    for (Slot& slot : slots)
        slot.chunk.reserve(MeshChunkSize(3 * mostTriangles, 3 * mostTriangles));
    std::vector<std::vector<std::uint32_t>> corners(helpers + 1);
    for (std::vector<std::uint32_t>& list : corners) list.reserve(3 * mostTriangles);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t claimed = 0;  // meshes handed to a helper
    std::size_t written = 0;  // meshes in the file
    platform::ParallelFor(
        helpers + 1, helpers + 1, 1, [&](unsigned part, std::size_t, std::size_t) {
            if (part == 0) {
                std::vector<std::uint32_t>& own = corners[0];
                for (std::size_t m = 0; m < count; ++m) {
                    Slot& slot = slots[m % slots.size()];
                    bool fill = false;
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        if (claimed == m) {
                            claimed = m + 1;
                            fill = true;
                        } else {
                            changed.wait(lock, [&slot] { return slot.ready; });
                        }
                    }
                    if (fill) {
                        FillMeshCorners(records, plan, m, own);
                        EncodeCornerMeshChunk(plan.vertices, own, slot.chunk);
                    }
                    writer.WriteEncodedMesh(slot.chunk);
                    std::lock_guard<std::mutex> lock(mutex);
                    slot.ready = false;
                    written = m + 1;
                    changed.notify_all();
                }
                return;
            }
            std::vector<std::uint32_t>& mine = corners[part];
            for (;;) {
                std::size_t m = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(
                        lock, [&] { return claimed >= count || claimed < written + slots.size(); });
                    if (claimed >= count) return;
                    m = claimed++;
                }
                Slot& slot = slots[m % slots.size()];
                FillMeshCorners(records, plan, m, mine);
                EncodeCornerMeshChunk(plan.vertices, mine, slot.chunk);
                std::lock_guard<std::mutex> lock(mutex);
                slot.ready = true;
                changed.notify_all();
            }
        });
}

}  // namespace

std::size_t ConversionHeapBytes(const BtgHeader& header, unsigned threads) {
    // A mesh's corners and its laid-out chunk, at most a full one's; with
    // helpers a list and a slot for each, a list for the writing thread and
    // two more slots.
    const std::uint64_t polygonCorners = std::uint64_t{header.polygonCount} * 3;
    const std::size_t meshVertices = polygonCorners < kMaxMeshVertices
                                         ? static_cast<std::size_t>(polygonCorners)
                                         : kMaxMeshVertices;
    const std::size_t corners = meshVertices * sizeof(std::uint32_t);
    const std::size_t chunk = MeshChunkSize(meshVertices, meshVertices);
    const unsigned helpers = HelperCount(threads);
    const std::size_t meshes = (helpers + 1) * corners + (helpers + 2) * chunk;
    constexpr std::size_t kWriterBuffer = std::size_t{1} << 20;
    // Per vertex its converted copy; per polygon its octant and place; per
    // star its record's offset, its place, its converted copy and most of
    // what a name of its own takes (view, tag, slots, size): more would
    // prepare pages that a few names leave unused.
    constexpr std::size_t kPerName = 44;
    return std::size_t{header.vertexCount} * sizeof(MeshVertex) +
           std::size_t{header.polygonCount} * 5 +
           std::size_t{header.starCount} *
               (sizeof(std::size_t) + 4 + sizeof(StarPoint) + kPerName) +
           meshes + kWriterBuffer;
}

void WriteConvertedBackground(HodWriter& writer, const BtgRecords& records,
                              const ConversionOptions& options) {
    // The file's room is set aside as soon as its size is known, first up to
    // the meshes' end and then whole: blocks allocated write by write cost
    // a large background a tenth of its time or more.
    std::uint64_t meshBytes = 0;
    {
        const MeshPlan plan = PlanBackgroundMeshes(records, options);
        for (const MeshPlan::Run& run : plan.meshes) {
            if (run.count > 0) meshBytes += MeshChunkSize(3 * run.count, 3 * run.count);
        }
        if (meshBytes > 0) writer.Reserve(HodFileSize(meshBytes, 0));
        WriteMeshes(writer, records, plan, options.threads);
    }
    const ConvertedStarGroups groups = ConvertStarGroups(records, options);
    std::vector<StarGroupKind> kinds(groups.names.size());
    std::uint64_t starBytes = 0;
    for (std::size_t g = 0; g < kinds.size(); ++g) {
        kinds[g] =
            IsPlainStarName(groups.names[g]) ? StarGroupKind::Plain : StarGroupKind::Textured;
        starBytes +=
            StarGroupChunkSize(kinds[g], groups.names[g], groups.starts[g + 1] - groups.starts[g]);
    }
    if (starBytes > 0) writer.Reserve(HodFileSize(meshBytes, starBytes));
    writer.WriteStarGroups(kinds, groups.names, groups.starts, groups.stars);
}

platform::OutputStatus WriteBackgroundHod(platform::RunFiles& run, const std::string& path,
                                          const BtgRecords& records,
                                          const ConversionOptions& options) {
    HodWriter writer;
    if (const platform::OutputStatus opened = writer.Open(run, path); !opened.Written())
        return opened;
    WriteConvertedBackground(writer, records, options);
    return writer.Finish();
}

std::vector<std::uint8_t> EncodeBackgroundHod(const BtgRecords& records,
                                              const ConversionOptions& options) {
    HodWriter writer;
    writer.OpenInMemory();
    WriteConvertedBackground(writer, records, options);
    writer.Finish();
    return writer.Bytes();
}

}  // namespace starloom
