// Hostile input and failing surroundings: cut and oversized files, extreme
// values, output that cannot be written, and standard input.
#include "btg/btg_background.h"
#include "bytes/byte_order.h"
#include "convert/mesh_conversion.h"
#include "convert/sphere_projection.h"
#include "frontend/arguments.h"
#include "frontend/background_hod.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace starloom {
namespace {

using testing::FolderEntries;
using testing::kDefaultOptions;
using testing::kPause;
using testing::ProgramResult;
using testing::ReadFileBytes;
using testing::RunOptions;
using testing::ScratchFolder;
using testing::WriteFileBytes;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

ProgramResult RunStarloom(const std::vector<std::string>& arguments, const RunOptions& options) {
    return testing::RunProgram(STARLOOM_EXE, arguments, options);
}

std::vector<std::uint8_t> Sample() { return ReadFileBytes(STARLOOM_SAMPLE); }

std::uint32_t Le32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return LoadLe32(&bytes.at(at + 3) - 3);
}

// Where the parts of a well-formed file end, worked out from its own fields.
struct FileParts {
    std::size_t countsMinimum = 0;  // the header plus every record at its fixed size
    std::size_t starsEnd = 0;
    std::size_t polygonsEnd = 0;
};

FileParts PartsOf(const std::vector<std::uint8_t>& file) {
    const std::size_t vertices = Le32At(file, 4);
    const std::size_t stars = Le32At(file, 8);
    const std::size_t polygons = Le32At(file, 12);
    FileParts parts;
    parts.countsMinimum = 84 + 40 * vertices + 40 * stars + 16 * polygons;
    std::size_t at = 84 + 40 * vertices;
    for (std::size_t i = 0; i < stars; ++i) at += 40 + Le32At(file, at + 36);
    parts.starsEnd = at;
    parts.polygonsEnd = at + 16 * polygons;
    return parts;
}

// The refusal a prefix of length bytes of a well-formed file gets.
BtgLoadError ExpectedRefusal(std::size_t length, const FileParts& parts) {
    if (length < 4) return BtgLoadError::BadVersion;
    if (length < 84) return BtgLoadError::TruncatedHeader;
    if (length < parts.countsMinimum) return BtgLoadError::CountsExceedFile;
    if (length < parts.starsEnd) return BtgLoadError::TruncatedStars;
    if (length < parts.polygonsEnd) return BtgLoadError::TruncatedPolygons;
    return BtgLoadError::None;
}

void ExpectNewBackground(const BtgBackground& background) {
    EXPECT_EQ(EncodeBtg(background), EncodeBtg(BtgBackground{}));
    EXPECT_TRUE(background.vertices.empty() && background.stars.empty() &&
                background.polygons.empty());
}

// Every prefix of the sample, each in a heap block of exactly its length so
// that AddressSanitizer sees any read past the cut: refused with the error of
// the part the cut falls in, or loaded whole once the last polygon is in.
TEST(CutFiles, EveryPrefixOfTheSampleIsRefusedOrLoadedWhole) {
    const std::vector<std::uint8_t> file = Sample();
    const FileParts parts = PartsOf(file);
    ASSERT_EQ(parts.polygonsEnd, file.size()) << "the sample has bytes after its polygons";
    BtgBackground whole;
    ASSERT_EQ(whole.LoadFromBytes(file), BtgLoadError::None);
    const std::vector<std::uint8_t> wholeBytes = EncodeBtg(whole);

    std::size_t failures = 0;
    for (std::size_t length = 0; length <= file.size() && failures < 5; ++length) {
        const BtgLoadError expected = ExpectedRefusal(length, parts);
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length == 0 ? 1 : length]);
        if (length != 0) std::memcpy(block.get(), file.data(), length);
        BtgBackground background;
        const BtgLoadError error = background.LoadFromBytes({block.get(), length});
        if (error != expected) {
            ++failures;
            ADD_FAILURE() << "prefix of " << length << " bytes: " << DescribeLoadError(error)
                          << ", expected " << DescribeLoadError(expected);
        } else if (expected == BtgLoadError::None) {
            EXPECT_EQ(EncodeBtg(background), wholeBytes);
        } else {
            ExpectNewBackground(background);  // a refusal stores nothing
        }
    }
}

// Cut files through the whole program: the load error and no output at all.
TEST(CutFiles, TheProgramRefusesThemAndWritesNothing) {
    const std::vector<std::uint8_t> file = Sample();
    const FileParts parts = PartsOf(file);
    const std::size_t firstNameEnd = 84 + 40 * std::size_t{Le32At(file, 4)} + 40 +
                                     Le32At(file, 84 + 40 * std::size_t{Le32At(file, 4)} + 36);
    const std::size_t cuts[] = {
        2, 83, 84 + 40 * 3 + 17, firstNameEnd - 1, parts.starsEnd + 5, file.size() - 1};
    for (const std::size_t cut : cuts) {
        ScratchFolder folder;
        WriteFileBytes(folder / "cut.btg",
                       std::vector<std::uint8_t>(file.begin(),
                                                 file.begin() + static_cast<std::ptrdiff_t>(cut)));
        const ProgramResult run = RunStarloom({"cut.btg"}, {.folder = folder.Path()});
        EXPECT_EQ(run.exitStatus, 2) << "cut at " << cut;
        EXPECT_EQ(run.output, testing::ReadErrorText(kDefaultOptions, "cut.btg"))
            << "cut at " << cut;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(FolderEntries(folder.Path()), std::set<std::string>{"cut.btg"})
            << "cut at " << cut;
    }
}

// The address space a plain run is given; the sample converts within it.
constexpr std::uint64_t kSmallAddressSpace = std::uint64_t{96} << 20;

// Hostile counts are refused before anything is allocated: a whole run
// ends within a small address space (under AddressSanitizer: with no
// allocation above that size). The loaders' own tests check the error each
// file gets.
TEST(HostileHeaders, AreRefusedAtOnceWithBoundedMemory) {
    for (const testing::HostileBtg& c : testing::HostileBtgFiles()) {
        ScratchFolder folder;
        WriteFileBytes(folder / "hostile.btg", c.file);
        const ProgramResult run = RunStarloom(
            {"hostile.btg"}, {.folder = folder.Path(), .addressSpace = kSmallAddressSpace});
        EXPECT_EQ(run.exitStatus, 2) << c.what << ": " << run.errors;
        EXPECT_EQ(FolderEntries(folder.Path()), std::set<std::string>{"hostile.btg"}) << c.what;
    }
}

TEST(HostileHeaders, TheMemoryLimitLeavesRoomForTheSample) {
    ScratchFolder folder;
    WriteFileBytes(folder / "nebula.btg", Sample());
    const ProgramResult run =
        RunStarloom({"nebula.btg"}, {.folder = folder.Path(), .addressSpace = kSmallAddressSpace});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_TRUE(testing::FileExists(folder / "nebula.HOD"));
}

// What the run's options are for a command line.
ConversionOptions OptionsFor(const std::vector<std::string>& switches) {
    return ScanArguments(switches, nullptr).options;
}

// Positions that are not finite, and a canvas of width or height 0, give NaN
// coordinates; a NaN centroid counts as below zero on every axis, so such a
// triangle lands in the octant of negative x and z (2 above, 6 below).
TEST(ExtremeValues, NonFinitePositionsAndZeroCanvasPickAnOctant) {
    struct Case {
        const char* what;
        std::int32_t width, height;
        BtgVertex corner;
        std::size_t octant;
    };
    const Case cases[] = {
        {"NaN x above the horizon", 2560, 2048, {.x = kNaN, .y = 512}, 2},
        {"infinite x above the horizon", 2560, 2048, {.x = kInfinity, .y = 512}, 2},
        {"NaN y", 2560, 2048, {.x = 100, .y = kNaN}, 6},
        {"infinite y", 2560, 2048, {.x = 100, .y = -kInfinity}, 6},
        {"zero width", 0, 2048, {.x = 100, .y = 512}, 2},
        {"zero height", 2560, 0, {.x = 100, .y = 512}, 6},
        {"zero canvas at the origin", 0, 0, {}, 6},
    };
    for (const Case& c : cases) {
        BtgBackground background;
        background.header.canvasWidth = c.width;
        background.header.canvasHeight = c.height;
        background.vertices = {c.corner, c.corner, c.corner};
        background.polygons = {{0, 0, 1, 2}};
        std::vector<BackgroundMesh> meshes;
        ForEachBackgroundMesh(testing::ViewedBtg(background), ConversionOptions{},
                              [&](const BackgroundMesh& mesh) { meshes.push_back(mesh); });
        ASSERT_EQ(meshes.size(), kOctantCount) << c.what;
        for (std::size_t o = 0; o < kOctantCount; ++o) {
            EXPECT_EQ(meshes[o].vertices.size(), o == c.octant ? 3u : 0u)
                << c.what << ", octant " << o;
        }
        const SpherePoint p =
            CanvasToSphere(CanvasOf(background.header), c.corner.x, c.corner.y, 0.0f);
        EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.z)) << c.what;
    }
}

// The same extremes through whole runs: the file is exactly the in-memory
// conversion, and in the sanitizer build any undefined behaviour on the way
// would end the run with a report.
TEST(ExtremeValues, WholeRunsConvertThem) {
    BtgBackground background;
    background.header.canvasWidth = 0;
    background.header.backgroundGreen = kIntMin;
    background.header.backgroundBlue = kIntMax;
    background.vertices = {
        {.x = kNaN,
         .y = 1e308,
         .red = kIntMax,
         .green = kIntMin,
         .blue = 7,
         .alpha = kIntMax,
         .intensity = kIntMin},
        {.x = -kInfinity, .red = 1000000, .blue = -1, .alpha = 255, .intensity = 255},
        {.x = 5, .y = 5}};
    background.polygons = {{0, 0, 1, 2}};
    const BtgStar star{.x = kInfinity, .y = kNaN, .red = kIntMax, .green = kIntMin, .name = "glow"};
    background.stars = {star, star};
    background.stars[1].name.clear();

    const std::vector<std::vector<std::string>> switchSets = {
        {}, {"/B:1e39"}, {"/B:1e39", "/NC"}, {"/NC", "/NH"}, {"/B:1e39", "/NC", "/NH"}};
    for (const auto& switches : switchSets) {
        ScratchFolder folder;
        testing::WriteBtgFile(folder / "wild.btg", background);
        std::vector<std::string> arguments = switches;
        arguments.push_back("wild.btg");
        const ProgramResult run = RunStarloom(arguments, {.folder = folder.Path()});
        EXPECT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(ReadFileBytes(folder / "wild.HOD"),
                  EncodeBackgroundHod(testing::ViewedBtg(background), OptionsFor(switches)));
    }
}

// Output that cannot be written: the write error, status 3, no partial or
// temporary file, and whatever had the output's name is left as it was.
enum class WriteFault { DiskFull, ReadOnlyFolder, OutputIsAFolder };

struct WriteFaultCase {
    const char* what;
    WriteFault fault;
    bool existingOutput;
};

void PrintTo(const WriteFaultCase& c, std::ostream* out) { *out << c.what; }

class WriteFaults : public ::testing::TestWithParam<WriteFaultCase> {};

TEST_P(WriteFaults, ReportTheErrorAndKeepWhatWasThere) {
    const WriteFaultCase& c = GetParam();
    ScratchFolder folder;
    const std::string out = folder / "out";
    std::filesystem::create_directory(out);
    WriteFileBytes(out + "/nebula.btg", Sample());
    std::vector<std::uint8_t> previous;
    if (c.fault == WriteFault::OutputIsAFolder) {
        std::filesystem::create_directory(out + "/nebula.HOD");
        WriteFileBytes(out + "/nebula.HOD/inside", {1, 2, 3});
    } else if (c.existingOutput) {
        previous.resize(70000);
        for (std::size_t i = 0; i < previous.size(); ++i)
            previous[i] = static_cast<std::uint8_t>(i * 7);
        WriteFileBytes(out + "/nebula.HOD", previous);
    }
    const std::set<std::string> before = FolderEntries(out);

    RunOptions options{.folder = folder.Path()};
    if (c.fault == WriteFault::DiskFull) options.fileSize = 4096;
    if (c.fault == WriteFault::ReadOnlyFolder) {
        // As root a mode does not stop writes, so the run drops to "nobody".
        options.unprivileged = true;
        chmod(folder.Path().c_str(), 0755);
        chmod(out.c_str(), 0555);
    }
    const ProgramResult run = RunStarloom({"out/nebula.btg"}, options);
    chmod(out.c_str(), 0755);

    EXPECT_EQ(run.exitStatus, 3) << run.errors;
    EXPECT_EQ(run.output, testing::WriteErrorText("out/nebula.HOD"));
    EXPECT_EQ(FolderEntries(out), before);
    if (c.fault == WriteFault::OutputIsAFolder) {
        EXPECT_EQ(ReadFileBytes(out + "/nebula.HOD/inside"), (std::vector<std::uint8_t>{1, 2, 3}));
    } else if (c.existingOutput) {
        EXPECT_EQ(ReadFileBytes(out + "/nebula.HOD"), previous);
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, WriteFaults,
    ::testing::Values(WriteFaultCase{"DiskFull", WriteFault::DiskFull, false},
                      WriteFaultCase{"DiskFullOverAnOldFile", WriteFault::DiskFull, true},
                      WriteFaultCase{"ReadOnlyFolder", WriteFault::ReadOnlyFolder, false},
                      WriteFaultCase{"ReadOnlyFolderWithAnOldFile", WriteFault::ReadOnlyFolder,
                                     true},
                      WriteFaultCase{"OutputIsAFolder", WriteFault::OutputIsAFolder, false}),
    [](const ::testing::TestParamInfo<WriteFaultCase>& param) { return param.param.what; });

// No path reads standard input when it is not a terminal: the bytes waiting
// there are all left, and no run waits for more.
TEST(StandardInput, IsNeverReadWhenItIsNoTerminal) {
    ScratchFolder folder;
    WriteFileBytes(folder / "nebula.btg", Sample());
    std::filesystem::create_directory(folder / "blocked.HOD");
    std::filesystem::copy_file(folder / "nebula.btg", folder / "blocked.btg");
    const std::vector<std::vector<std::string>> runs = {
        {}, {"/?"}, {"/NC"}, {"missing.btg"}, {"nebula.btg"}, {"blocked.btg"}};
    for (const auto& arguments : runs) {
        const std::string typed = "typed ahead\n";
        const ProgramResult run =
            RunStarloom(arguments, {.folder = folder.Path(), .pipedInput = typed});
        const std::string line = arguments.empty() ? "(none)" : arguments[0];
        EXPECT_FALSE(run.timedOut) << line;
        EXPECT_EQ(run.unreadInput, typed) << line;
        ASSERT_GE(run.output.size(), kPause.size()) << line;
        EXPECT_EQ(run.output.substr(run.output.size() - kPause.size()), kPause) << line;
    }
}

}  // namespace
}  // namespace starloom
