// Hostile input and failing surroundings: cut and oversized files, extreme
// values, output that cannot be written, and standard input.
#include "btg/btg_background.h"
#include "bytes/byte_order.h"
#include "convert/mesh_conversion.h"
#include "convert/sphere_projection.h"
#include "convert/star_conversion.h"
#include "frontend/arguments.h"
#include "frontend/background_hod.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <limits>
#include <memory>
#include <pwd.h>
#include <set>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define STARLOOM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STARLOOM_UNDER_ASAN 1
#endif
#endif

namespace starloom {
namespace {

using testing::ReadFileText;
using testing::ScratchFolder;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

const std::string kBanner = "HW1 BTG to HW2 Background HOD converter v1.0.0.1\n\t-By Tarnwick\n\n";
const std::string kPause = "\n\nPress any key to continue . . .\n";
const std::string kDefaultOptions =
    "\n\nOptions:\n** Brightness Multiplier: 1.000000 **\n** Clamp Colours: Yes **\n"
    "** Half-Tone output: Yes **\n\n";

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    const std::string text = ReadFileText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    testing::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// How a child run of starloom is constrained.
struct Limits {
    rlim_t addressSpace = 0;    // bytes of address space; 0 leaves the limit alone
    rlim_t fileSize = 0;        // largest file the child may write; 0 leaves it alone
    bool unprivileged = false;  // run as "nobody" when the tests run as root
    std::string input;          // what waits in the child's standard input
};

struct Outcome {
    int exitStatus = -1;  // -1 when the child did not exit normally
    int signal = 0;       // the signal that ended it, if one did
    bool timedOut = false;
    std::string output;       // standard output
    std::string errors;       // standard error, where sanitizer reports go
    std::string unreadInput;  // what the child left in its standard input
};

// Runs the starloom executable in folder under limits. Standard input is a
// pipe holding limits.input whose writing end stays open while the child
// runs, so a read beyond the input would block: the child is killed after a
// deadline in that case.
Outcome RunStarloom(const std::vector<std::string>& arguments, const std::string& folder,
                    const Limits& limits = {}) {
    ScratchFolder capture;
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";
    std::string program = STARLOOM_EXE;

    uid_t uid = 0;
    gid_t gid = 0;
    const bool dropPrivileges = limits.unprivileged && geteuid() == 0;
    if (dropPrivileges) {
        passwd entry{};
        passwd* nobody = nullptr;
        std::vector<char> strings(4096);
        if (getpwnam_r("nobody", &entry, strings.data(), strings.size(), &nobody) != 0 ||
            nobody == nullptr) {
            ADD_FAILURE() << "no user 'nobody' to run without privileges";
            return {};
        }
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        // The build folder may sit where nobody cannot reach; a copy beside
        // the capture can always be run.
        std::filesystem::permissions(capture.Path(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_exec);
        program = capture / "starloom";
        std::filesystem::copy_file(STARLOOM_EXE, program);
    }

    std::string asanOptions;
    if (limits.addressSpace != 0) {
        const char* inherited = std::getenv("ASAN_OPTIONS");
        asanOptions = std::string(inherited != nullptr ? inherited : "") +
                      ":allocator_may_return_null=0:max_allocation_size_mb=" +
                      std::to_string(limits.addressSpace >> 20);
    }

    int input[2];
    if (pipe(input) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    // Opened before the privileges are dropped, so the child can write them.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t child = fork();
    if (child == 0) {
        if (out < 0 || err < 0 || dup2(input[0], 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        close(input[0]);
        close(input[1]);
        if (limits.addressSpace != 0) {
#ifdef STARLOOM_UNDER_ASAN
            // The sanitizer reserves terabytes of shadow memory, so the address
            // space cannot be limited; every single allocation is instead.
            setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
#else
            const rlimit space{limits.addressSpace, limits.addressSpace};
            if (setrlimit(RLIMIT_AS, &space) != 0) _exit(125);
#endif
        }
        if (limits.fileSize != 0) {
            // Ignored, SIGXFSZ lets the write fail with EFBIG, as on a full disk.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit size{limits.fileSize, limits.fileSize};
            if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(125);
        }
        if (dropPrivileges &&
            (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
            _exit(125);
        }
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(program.data());
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    Outcome outcome;
    if (child < 0) {
        close(input[0]);
        close(input[1]);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return outcome;
    }
    if (!limits.input.empty() && write(input[1], limits.input.data(), limits.input.size()) !=
                                     static_cast<ssize_t>(limits.input.size())) {
        ADD_FAILURE() << "cannot fill the child's standard input";
    }

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            outcome.timedOut = true;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);

    // The child is gone: what it did not read is still in the pipe.
    close(input[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(input[0], buffer, sizeof buffer)) > 0;) {
        outcome.unreadInput.append(buffer, static_cast<std::size_t>(got));
    }
    close(input[0]);
    outcome.output = ReadFileText(outPath);
    outcome.errors = ReadFileText(errPath);
    return outcome;
}

std::vector<std::uint8_t> Sample() { return ReadBytes(STARLOOM_SAMPLE); }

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
    const std::string refused = kBanner + kDefaultOptions + "Loading BTG...\n" +
                                "\nERROR: Coudn't read file: \"cut.btg\"\n" + kPause;
    for (const std::size_t cut : cuts) {
        ScratchFolder folder;
        WriteBytes(folder / "cut.btg",
                   std::vector<std::uint8_t>(file.begin(),
                                             file.begin() + static_cast<std::ptrdiff_t>(cut)));
        const Outcome run = RunStarloom({"cut.btg"}, folder.Path());
        EXPECT_EQ(run.exitStatus, 2) << "cut at " << cut;
        EXPECT_EQ(run.output, refused) << "cut at " << cut;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(FolderEntries(folder.Path()), std::set<std::string>{"cut.btg"})
            << "cut at " << cut;
    }
}

std::vector<std::uint8_t> HeaderWithCounts(std::uint32_t vertices, std::uint32_t stars,
                                           std::uint32_t polygons) {
    std::vector<std::uint8_t> bytes = EncodeBtg(BtgBackground{});
    PatchLe32(bytes, 4, vertices);
    PatchLe32(bytes, 8, stars);
    PatchLe32(bytes, 12, polygons);
    return bytes;
}

// One star whose name length field says nameLength, then extra bytes.
std::vector<std::uint8_t> OneStarNaming(std::uint32_t nameLength, std::size_t extra,
                                        std::uint32_t polygons = 0) {
    std::vector<std::uint8_t> bytes = HeaderWithCounts(0, 1, polygons);
    bytes.resize(bytes.size() + 40 + extra, 0x41);
    PatchLe32(bytes, 84 + 36, nameLength);
    return bytes;
}

std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> bytes, std::size_t extra) {
    bytes.resize(bytes.size() + extra, 0);
    return bytes;
}

struct HostileCase {
    const char* what;
    std::vector<std::uint8_t> file;
    BtgLoadError expected;
};

std::vector<HostileCase> HostileCases() {
    return {
        {"vertex count 0xFFFFFFFF", Padded(HeaderWithCounts(0xFFFFFFFF, 0, 0), 64),
         BtgLoadError::CountsExceedFile},
        {"star count 0xFFFFFFFF", Padded(HeaderWithCounts(0, 0xFFFFFFFF, 0), 64),
         BtgLoadError::CountsExceedFile},
        {"polygon count 0xFFFFFFFF", Padded(HeaderWithCounts(0, 0, 0xFFFFFFFF), 64),
         BtgLoadError::CountsExceedFile},
        {"all counts 0xFFFFFFFF", Padded(HeaderWithCounts(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 64),
         BtgLoadError::CountsExceedFile},
        // 40 x 0x06666667 and 16 x 0x10000001 wrap to the bytes present in 32 bits.
        {"vertex bytes wrap to 24", Padded(HeaderWithCounts(0x06666667, 0, 0), 24),
         BtgLoadError::CountsExceedFile},
        {"star bytes wrap to 24", Padded(HeaderWithCounts(0, 0x06666667, 0), 24),
         BtgLoadError::CountsExceedFile},
        {"polygon bytes wrap to 16", Padded(HeaderWithCounts(0, 0, 0x10000001), 16),
         BtgLoadError::CountsExceedFile},
        {"name length 0xFFFFFFFF", OneStarNaming(0xFFFFFFFF, 8), BtgLoadError::TruncatedStars},
        {"name length that wraps the position", OneStarNaming(0xFFFFFF80, 200),
         BtgLoadError::TruncatedStars},
        {"name one byte longer than the file", OneStarNaming(9, 8), BtgLoadError::TruncatedStars},
        {"name eats the polygon bytes", OneStarNaming(16, 16, 1), BtgLoadError::TruncatedPolygons},
    };
}

// The address space a plain run is given; the sample converts within it.
constexpr rlim_t kSmallAddressSpace = rlim_t{96} << 20;

// Hostile counts are refused before anything is allocated: in memory with
// the error that names the fault, and in a whole run within a small address
// space (under AddressSanitizer: with no allocation above that size).
TEST(HostileHeaders, AreRefusedAtOnceWithBoundedMemory) {
    for (const HostileCase& c : HostileCases()) {
        ScratchFolder folder;
        WriteBytes(folder / "hostile.btg", c.file);
        Limits limits;
        limits.addressSpace = kSmallAddressSpace;
        const Outcome run = RunStarloom({"hostile.btg"}, folder.Path(), limits);
        EXPECT_EQ(run.exitStatus, 2) << c.what << ": " << run.errors;
        EXPECT_EQ(FolderEntries(folder.Path()), std::set<std::string>{"hostile.btg"}) << c.what;
        // A loader that allocates by the counts is not run in this process.
        if (run.exitStatus != 2) continue;

        BtgBackground background;
        EXPECT_EQ(background.LoadFromBytes(c.file), c.expected) << c.what;
        ExpectNewBackground(background);
    }
}

TEST(HostileHeaders, TheMemoryLimitLeavesRoomForTheSample) {
    ScratchFolder folder;
    WriteBytes(folder / "nebula.btg", Sample());
    Limits limits;
    limits.addressSpace = kSmallAddressSpace;
    const Outcome run = RunStarloom({"nebula.btg"}, folder.Path(), limits);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_TRUE(testing::FileExists(folder / "nebula.HOD"));
}

// What the run's options are for a command line.
ConversionOptions OptionsFor(const std::vector<std::string>& switches) {
    return ScanArguments(switches, nullptr).options;
}

BtgVertex Vertex(double x, double y, std::int32_t red, std::int32_t green, std::int32_t blue,
                 std::int32_t alpha = 255, std::int32_t intensity = 255) {
    BtgVertex v;
    v.x = x;
    v.y = y;
    v.red = red;
    v.green = green;
    v.blue = blue;
    v.alpha = alpha;
    v.intensity = intensity;
    return v;
}

struct Bytes4 {
    int red, green, blue, alpha;
    bool operator==(const Bytes4&) const = default;
};

Bytes4 ColoursOf(const MeshVertex& m) { return {m.red, m.green, m.blue, m.alpha}; }

void PrintTo(const Bytes4& b, std::ostream* out) {
    *out << "(" << b.red << ", " << b.green << ", " << b.blue << ", " << b.alpha << ")";
}

// Colour fields far outside 0..255 and an infinite multiplier (/B:1e39 is
// beyond the float range). The bytes were worked out from the colour formula
// in double precision, each value rounded to float, truncated and cut to its
// low byte; NaN and infinities give 0, or 255 when clamped.
TEST(ExtremeValues, ColoursFollowTheArithmetic) {
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        BtgVertex vertex;
        std::int32_t backgroundRed;
        Bytes4 expected;
    };
    const Case cases[] = {
        {"int32 extremes, clamped",
         {"/NH"},
         Vertex(0, 0, kIntMax, kIntMin, 0),
         0,
         {255, 0, 0, 255}},
        {"int32 extremes, wrapped",
         {"/NC", "/NH"},
         Vertex(0, 0, kIntMax, kIntMin, 0),
         0,
         {0, 0, 0, 255}},
        {"a million wraps to 64, minus a million to 192",
         {"/NC", "/NH"},
         Vertex(0, 0, 1000000, -1000000, 0),
         0,
         {64, 192, 0, 255}},
        {"alpha 1000 and -1000 wrap",
         {"/NC", "/NH"},
         Vertex(0, 0, 0, 0, 0, 1000),
         0,
         {0, 0, 0, 232}},
        {"negative alpha", {"/NC", "/NH"}, Vertex(0, 0, 0, 0, 0, -1000), 0, {0, 0, 0, 24}},
        {"alpha and intensity int32 max",
         {"/NC", "/NH"},
         Vertex(0, 0, 0, 0, 0, kIntMax, kIntMax),
         0,
         {0, 0, 0, 0}},
        {"background red int32 min, transparent",
         {"/NC", "/NH"},
         Vertex(0, 0, 0, 0, 0, 0, 0),
         kIntMin,
         {0, 0, 0, 0}},
        {"background red int32 min, clamped",
         {"/NH"},
         Vertex(0, 0, 0, 0, 0, 0, 0),
         kIntMin,
         {0, 0, 0, 0}},
        // Infinite multiplier: red is infinite, green and blue 0 x infinity = NaN.
        {"brightness 1e39, clamped",
         {"/B:1e39", "/NH"},
         Vertex(0, 0, 200, 0, 0),
         0,
         {255, 255, 255, 255}},
        {"brightness 1e39, not clamped",
         {"/B:1e39", "/NC", "/NH"},
         Vertex(0, 0, 200, 0, 0),
         0,
         {0, 0, 0, 0}},
        {"brightness 1e39, clamped and half-toned",
         {"/B:1e39"},
         Vertex(0, 0, 200, 0, 0),
         0,
         {0, 0, 0, 0}},
        {"brightness 1e39, half-toned only",
         {"/B:1e39", "/NC"},
         Vertex(0, 0, 200, 0, 0),
         0,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        BtgBackground background;
        background.header.backgroundRed = c.backgroundRed;
        background.vertices = {c.vertex};
        const std::vector<MeshVertex> converted =
            ConvertMeshVertices(background, OptionsFor(c.switches));
        ASSERT_EQ(converted.size(), 1u);
        EXPECT_EQ(ColoursOf(converted[0]), c.expected) << c.what;
    }
}

TEST(ExtremeValues, StarsWithAnInfiniteMultiplier) {
    BtgBackground background;
    BtgStar star;
    star.red = 200;
    background.stars = {star};

    const StarPoint clamped = ConvertStar(background, star, OptionsFor({"/B:1e39"}));
    EXPECT_EQ(clamped.red, 1.0f);
    EXPECT_EQ(clamped.green, 1.0f);  // 0 x infinity is NaN, clamped to 1
    EXPECT_EQ(clamped.size, kStarSizeBright);

    const StarPoint open = ConvertStar(background, star, OptionsFor({"/B:1e39", "/NC"}));
    EXPECT_TRUE(std::isinf(open.red));
    EXPECT_TRUE(std::isnan(open.green) && std::isnan(open.blue));
    EXPECT_EQ(open.size, kStarSizeDim);  // a NaN length counts as dim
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
        {"NaN x above the horizon", 2560, 2048, Vertex(kNaN, 512, 9, 9, 9), 2},
        {"infinite x above the horizon", 2560, 2048, Vertex(kInfinity, 512, 9, 9, 9), 2},
        {"NaN y", 2560, 2048, Vertex(100, kNaN, 9, 9, 9), 6},
        {"infinite y", 2560, 2048, Vertex(100, -kInfinity, 9, 9, 9), 6},
        {"zero width", 0, 2048, Vertex(100, 512, 9, 9, 9), 2},
        {"zero height", 2560, 0, Vertex(100, 512, 9, 9, 9), 6},
        {"zero canvas at the origin", 0, 0, Vertex(0, 0, 9, 9, 9), 6},
    };
    for (const Case& c : cases) {
        BtgBackground background;
        background.header.canvasWidth = c.width;
        background.header.canvasHeight = c.height;
        background.vertices = {c.corner, c.corner, c.corner};
        BtgPolygon polygon;
        polygon.vertexIndex1 = 1;
        polygon.vertexIndex2 = 2;
        background.polygons = {polygon};
        std::vector<BackgroundMesh> meshes;
        ForEachBackgroundMesh(background, OptionsFor({}),
                              [&](const BackgroundMesh& mesh) { meshes.push_back(mesh); });
        ASSERT_EQ(meshes.size(), kOctantCount) << c.what;
        for (std::size_t o = 0; o < kOctantCount; ++o) {
            EXPECT_EQ(meshes[o].vertices.size(), o == c.octant ? 3u : 0u)
                << c.what << ", octant " << o;
        }
        const SpherePoint p = CanvasToSphere(background, c.corner.x, c.corner.y, 0.0f);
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
    background.vertices = {Vertex(kNaN, 1e308, kIntMax, kIntMin, 7, kIntMax, kIntMin),
                           Vertex(-kInfinity, 0, 1000000, 0, -1, 255, 255),
                           Vertex(5, 5, 0, 0, 0, 0, 0)};
    BtgPolygon polygon;
    polygon.vertexIndex1 = 1;
    polygon.vertexIndex2 = 2;
    background.polygons = {polygon};
    BtgStar star;
    star.x = kInfinity;
    star.y = kNaN;
    star.red = kIntMax;
    star.green = kIntMin;
    star.name = "glow";
    background.stars = {star, star};
    background.stars[1].name.clear();

    const std::vector<std::vector<std::string>> switchSets = {
        {}, {"/B:1e39"}, {"/B:1e39", "/NC"}, {"/NC", "/NH"}, {"/B:1e39", "/NC", "/NH"}};
    for (const auto& switches : switchSets) {
        ScratchFolder folder;
        WriteBytes(folder / "wild.btg", EncodeBtg(background));
        std::vector<std::string> arguments = switches;
        arguments.push_back("wild.btg");
        const Outcome run = RunStarloom(arguments, folder.Path());
        EXPECT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(ReadBytes(folder / "wild.HOD"),
                  EncodeBackgroundHod(background, OptionsFor(switches)));
    }
}

TEST(ExtremeValues, ColourByteOfValuesOutOfRange) {
    struct Case {
        double value;
        int expected;
    };
    const Case cases[] = {
        {400.0, 144},
        {-5.5, 251},
        {-0.99, 0},
        {4294967296.0 + 7.0, 7},
        {-2147483648.0, 0},
        {-2147483649.0, 255},
        {4503599627370501.0, 5},      // 2^52 + 5, exact in a double
        {9223372036854774784.0, 0},   // the largest double below 2^63
        {-9223372036854775808.0, 0},  // -2^63 is still in range
        {9223372036854775808.0, 0},   // 2^63 is not
        {1e39, 0},
        {kInfinity, 0},
        {-kInfinity, 0},
        {kNaN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ColourByte(c.value), c.expected) << c.value;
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
    WriteBytes(out + "/nebula.btg", Sample());
    std::vector<std::uint8_t> previous;
    if (c.fault == WriteFault::OutputIsAFolder) {
        std::filesystem::create_directory(out + "/nebula.HOD");
        WriteBytes(out + "/nebula.HOD/inside", {1, 2, 3});
    } else if (c.existingOutput) {
        previous.resize(70000);
        for (std::size_t i = 0; i < previous.size(); ++i)
            previous[i] = static_cast<std::uint8_t>(i * 7);
        WriteBytes(out + "/nebula.HOD", previous);
    }
    const std::set<std::string> before = FolderEntries(out);

    Limits limits;
    if (c.fault == WriteFault::DiskFull) limits.fileSize = 4096;
    if (c.fault == WriteFault::ReadOnlyFolder) {
        // As root a mode does not stop writes, so the run drops to "nobody".
        limits.unprivileged = true;
        chmod(folder.Path().c_str(), 0755);
        chmod(out.c_str(), 0555);
    }
    const Outcome run = RunStarloom({"out/nebula.btg"}, folder.Path(), limits);
    chmod(out.c_str(), 0755);

    EXPECT_EQ(run.exitStatus, 3) << run.errors;
    EXPECT_EQ(run.output, kBanner + kDefaultOptions + "Loading BTG...\nWriting HOD...\n" +
                              "\nERROR: Couldn't write file: \"out/nebula.HOD\"\n" + kPause);
    EXPECT_EQ(FolderEntries(out), before);
    if (c.fault == WriteFault::OutputIsAFolder) {
        EXPECT_EQ(ReadBytes(out + "/nebula.HOD/inside"), (std::vector<std::uint8_t>{1, 2, 3}));
    } else if (c.existingOutput) {
        EXPECT_EQ(ReadBytes(out + "/nebula.HOD"), previous);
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
    WriteBytes(folder / "nebula.btg", Sample());
    std::filesystem::create_directory(folder / "blocked.HOD");
    std::filesystem::copy_file(folder / "nebula.btg", folder / "blocked.btg");
    const std::vector<std::vector<std::string>> runs = {
        {}, {"/?"}, {"/NC"}, {"missing.btg"}, {"nebula.btg"}, {"blocked.btg"}};
    for (const auto& arguments : runs) {
        Limits limits;
        limits.input = "typed ahead\n";
        const Outcome run = RunStarloom(arguments, folder.Path(), limits);
        const std::string line = arguments.empty() ? "(none)" : arguments[0];
        EXPECT_FALSE(run.timedOut) << line;
        EXPECT_EQ(run.unreadInput, limits.input) << line;
        ASSERT_GE(run.output.size(), kPause.size()) << line;
        EXPECT_EQ(run.output.substr(run.output.size() - kPause.size()), kPause) << line;
    }
}

}  // namespace
}  // namespace starloom
