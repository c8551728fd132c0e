// What the four programs promise about the files and processes around them:
// only regular files are replaced, and never an input of the run; modes are
// kept; odd inputs never block; signals, size limits, closed pipes and
// exhausted memory leave nothing behind; the key wait ends; one output per
// name; errors once; JSON valid whatever the file names.
#include "btg/btg_background.h"
#include "hod/hod_model.h"
#include "platform/file_io.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace starloom {
namespace {

using testing::FileExists;
using testing::ReadFileText;
using testing::RunProgram;
using testing::ScratchFolder;

const std::string kWriteError = "\nERROR: Couldn't write file: \"m.HOD\"\n";
const std::string kLoadError = "\nERROR: Coudn't read file: \"f.btg\"\n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The names in folder that a writer's temporary file would have.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".starloom-", 0) == 0) names.push_back(name);
    }
    return names;
}

std::filesystem::file_type TypeOf(const std::string& path) {
    return std::filesystem::symlink_status(path).type();
}

void CopySample(const std::string& to) {
    std::filesystem::copy_file(STARLOOM_SAMPLE, to,
                               std::filesystem::copy_options::overwrite_existing);
}

// A small panorama for the builder.
const std::string kImage = std::string(STARLOOM_IMAGES) + "/planet.png";

void CopyImage(const std::string& to) {
    std::filesystem::copy_file(kImage, to, std::filesystem::copy_options::overwrite_existing);
}

// A child started with the standard streams given (-1: /dev/null) and a
// hook run in it just before exec.
struct Started {
    pid_t pid = -1;
};

Started Start(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& folder, int in, int out,
              const std::function<void()>& beforeExec = {}) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(in >= 0 ? in : null, 0) < 0 || dup2(out >= 0 ? out : null, 1) < 0 ||
            dup2(null, 2) < 0 || chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        if (beforeExec) beforeExec();
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return {child};
}

// The wait status, or -1 after seconds have passed (the child is killed).
int WaitFor(pid_t pid, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

int ExitStatus(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// How a program is asked to write "m.HOD" (the converter and the builder)
// or "m.png" from its input, a copy of the sample or of a panorama.
struct Writer {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    std::string output;
    std::string input;
    std::string source;
};

std::vector<Writer> Writers() {
    return {
        {"converter", STARLOOM_EXE, {"m.btg"}, "m.HOD", "m.btg", STARLOOM_SAMPLE},
        {"render",
         STARLOOM_RENDER,
         {"-w", "64", "m.btg", "-o", "m.png"},
         "m.png",
         "m.btg",
         STARLOOM_SAMPLE},
        {"builder",
         STARLOOM_BUILD,
         {"--faces", "500", "m.png", "-o", "m.HOD"},
         "m.HOD",
         "m.png",
         kImage},
    };
}

void PlaceInput(const Writer& writer, const ScratchFolder& folder) {
    std::filesystem::copy_file(writer.source, folder / writer.input,
                               std::filesystem::copy_options::overwrite_existing);
}

void ExpectWriteRefused(const Writer& writer, const testing::ProgramResult& run,
                        const std::string& why) {
    EXPECT_EQ(run.exitStatus, 3) << why;
    if (writer.program == STARLOOM_EXE) {
        EXPECT_TRUE(Contains(run.output, kWriteError)) << why << run.output;
    } else {
        EXPECT_TRUE(Contains(run.errors, "error: " + writer.output + ": ")) << why << run.errors;
    }
}

TEST(OutputTargets, OnlyRegularFilesAreReplacedAndLinksAreFollowed) {
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        struct Case {
            const char* what;
            std::function<bool(const std::string&)> make;  // false: cannot here
        };
        const Case cases[] = {
            {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }},
            {"a character device",
             [](const std::string& path) {
                 return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
             }},
        };
        for (const Case& c : cases) {
            ScratchFolder folder;
            PlaceInput(writer, folder);
            const std::string target = folder / writer.output;
            if (!c.make(target)) {
                std::fprintf(stderr, "*** SKIPPED: %s cannot be made here (mknod needs root)\n",
                             c.what);
                continue;
            }
            const auto type = TypeOf(target);
            const testing::ProgramResult run =
                RunProgram(writer.program, writer.arguments, folder.Path());
            ExpectWriteRefused(writer, run, c.what);
            EXPECT_EQ(TypeOf(target), type) << c.what;
            EXPECT_TRUE(TemporaryFiles(folder.Path()).empty()) << c.what;
        }

        // A link to a FIFO is refused too; a link to a file writes the file.
        ScratchFolder folder;
        PlaceInput(writer, folder);
        ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
        std::filesystem::create_symlink("fifo", folder / writer.output);
        ExpectWriteRefused(writer, RunProgram(writer.program, writer.arguments, folder.Path()),
                           "a link to a FIFO");
        std::filesystem::remove(folder / writer.output);

        std::filesystem::create_directory(folder / "real");
        testing::WriteFileBytes(folder / "real/old", {'o', 'l', 'd'});
        std::filesystem::create_symlink("real/old", folder / writer.output);
        const testing::ProgramResult run =
            RunProgram(writer.program, writer.arguments, folder.Path());
        EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
        EXPECT_EQ(TypeOf(folder / writer.output), std::filesystem::file_type::symlink);
        EXPECT_EQ(std::filesystem::read_symlink(folder / writer.output), "real/old");
        EXPECT_GT(std::filesystem::file_size(folder / "real/old"), 100u);
        EXPECT_TRUE(TemporaryFiles(folder / "real").empty());
    }
}

TEST(OutputTargets, ReplacementKeepsTheModeAndANewFileFollowsTheUmask) {
    const mode_t mask = umask(0);
    umask(mask);
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        ScratchFolder folder;
        PlaceInput(writer, folder);
        const std::string target = folder / writer.output;
        ASSERT_EQ(RunProgram(writer.program, writer.arguments, folder.Path()).exitStatus, 0);
        struct stat made {};
        ASSERT_EQ(stat(target.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0666 & ~mask);

        for (const mode_t mode : {0600, 0640, 0755}) {
            ASSERT_EQ(chmod(target.c_str(), mode), 0);
            ASSERT_EQ(RunProgram(writer.program, writer.arguments, folder.Path()).exitStatus, 0);
            struct stat replaced {};
            ASSERT_EQ(stat(target.c_str(), &replaced), 0);
            EXPECT_EQ(replaced.st_mode & 07777, mode);
        }
    }
}

TEST(OutputTargets, NoInputOfTheRunIsEverAnOutput) {
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> arguments;
        std::vector<std::string> inputs;  // copies of the sample, or of a panorama for the builder
        std::string link;                 // made a link to the first input when not empty
    };
    const Case cases[] = {
        {"a BTG named .HOD", STARLOOM_EXE, {"m.HOD"}, {"m.HOD"}, ""},
        {"render onto itself", STARLOOM_RENDER, {"x.btg", "-o", "x.btg"}, {"x.btg"}, ""},
        {"render onto a link to itself",
         STARLOOM_RENDER,
         {"x.btg", "-o", "l.png"},
         {"x.btg"},
         "l.png"},
        {"render onto another file of the run",
         STARLOOM_RENDER,
         {"-w", "64", "a.btg", "a.btg.png", "-o", "."},
         {"a.btg", "a.btg.png"},
         ""},
        {"build onto its image", STARLOOM_BUILD, {"sky.png", "-o", "sky.png"}, {"sky.png"}, ""},
        {"build onto its image by the default name", STARLOOM_BUILD, {"pic.HOD"}, {"pic.HOD"}, ""},
        {"build onto a link to its image",
         STARLOOM_BUILD,
         {"sky.png", "-o", "l.HOD"},
         {"sky.png"},
         "l.HOD"},
        {"build onto its importance map",
         STARLOOM_BUILD,
         {"sky.png", "--importance", "map.png", "-o", "map.png"},
         {"sky.png", "map.png"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        std::vector<std::string> before;
        for (const std::string& input : c.inputs) {
            if (c.program == STARLOOM_BUILD) {
                CopyImage(folder / input);
            } else {
                CopySample(folder / input);
            }
            before.push_back(ReadFileText(folder / input));
        }
        if (!c.link.empty()) std::filesystem::create_symlink(c.inputs[0], folder / c.link);
        const testing::ProgramResult run = RunProgram(c.program, c.arguments, folder.Path());
        EXPECT_EQ(run.exitStatus, 3);
        if (c.program == STARLOOM_EXE) {
            EXPECT_TRUE(Contains(run.output, kWriteError));
        } else {
            EXPECT_TRUE(Contains(run.errors, "is a file this run reads")) << run.errors;
        }
        for (std::size_t i = 0; i < c.inputs.size(); ++i)
            EXPECT_EQ(ReadFileText(folder / c.inputs[i]), before[i]) << c.inputs[i];
        EXPECT_TRUE(TemporaryFiles(folder.Path()).empty());
    }
}

TEST(OddInputs, AFifoIsRefusedWithoutBlocking) {
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        std::string expected;  // on standard output (the converter) or error
    };
    const Case cases[] = {
        {STARLOOM_EXE, {"f.btg"}, kLoadError},
        {STARLOOM_INFO, {"f.btg"}, "error: f.btg: not a regular file"},
        {STARLOOM_RENDER, {"f.btg"}, "error: f.btg: not a regular file"},
        {STARLOOM_BUILD, {"f.btg"}, "error: f.btg: not a regular file"},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        ASSERT_EQ(mkfifo((folder / "f.btg").c_str(), 0644), 0);
        const std::string out = folder / "out.txt";
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // standard error joins standard output here
        const Started started =
            Start(c.program, c.arguments, folder.Path(), -1, outFd, [outFd]() { dup2(outFd, 2); });
        close(outFd);
        const int status = WaitFor(started.pid, 20.0);
        ASSERT_NE(status, -1) << c.program << " blocked on a FIFO";
        EXPECT_EQ(ExitStatus(status), 2) << c.program;
        EXPECT_TRUE(Contains(ReadFileText(out), c.expected)) << ReadFileText(out);
        EXPECT_FALSE(FileExists(folder / "f.HOD"));
    }
}

TEST(Signals, EachCatchableEndRemovesTheTemporaryFileAndEndsWithItsSignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS}) {
        ScratchFolder folder;
        const std::string target = folder / "x.HOD";
        const pid_t child = fork();
        if (child == 0) {
            platform::RemoveTempFileOnSignals();
            std::string tempPath;
            std::FILE* file = platform::CreateTempFileBeside(target, tempPath);
            if (file == nullptr) _exit(100);
            std::fputs("partial", file);
            std::fflush(file);
            raise(signal);
            _exit(101);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal << ", exit " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(TemporaryFiles(folder.Path()).empty()) << "signal " << signal;
        EXPECT_FALSE(FileExists(target));
    }
}

// The input is mapped: another program that cuts it short under the
// converter makes the next read of the lost pages raise SIGBUS, which must
// not leave the temporary file behind either.
TEST(Signals, AnInputCutShortWhileMappedEndsTheRunAndLeavesNothing) {
    ScratchFolder folder;
    const std::string input = folder / "in.btg";
    const std::string target = folder / "in.HOD";
    testing::WriteFileBytes(input, std::vector<std::uint8_t>(1 << 20, 0x5A));
    const pid_t child = fork();
    if (child == 0) {
        platform::RemoveTempFileOnSignals();
        platform::MappedFile mapped;
        if (!mapped.Open(input)) _exit(100);
        std::string tempPath;
        std::FILE* file = platform::CreateTempFileBeside(target, tempPath);
        if (file == nullptr) _exit(101);
        if (truncate(input.c_str(), 0) != 0) _exit(102);
        volatile std::uint8_t sum = 0;
        for (const std::uint8_t b : mapped.Bytes()) sum = static_cast<std::uint8_t>(sum + b);
        _exit(103);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
    EXPECT_TRUE(TemporaryFiles(folder.Path()).empty());
    EXPECT_FALSE(FileExists(target));
}

// A background large enough that its HOD takes a while to write.
void WriteLargeBtg(const std::string& path) {
    BtgBackground background;
    background.header.version = kBtgVersion;
    background.header.canvasWidth = 2560;
    background.header.canvasHeight = 2048;
    const std::uint32_t side = 700;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            BtgVertex v;
            v.x = 2560.0 * x / side;
            v.y = 2048.0 * y / side;
            v.red = static_cast<std::int32_t>(x % 256);
            v.alpha = 255;
            v.intensity = 255;
            background.vertices.push_back(v);
        }
    }
    for (std::uint32_t y = 0; y + 1 < side; ++y) {
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            BtgPolygon polygon;
            polygon.vertexIndex0 = y * side + x;
            polygon.vertexIndex1 = y * side + x + 1;
            polygon.vertexIndex2 = (y + 1) * side + x;
            background.polygons.push_back(polygon);
        }
    }
    background.header.vertexCount = static_cast<std::uint32_t>(background.vertices.size());
    background.header.polygonCount = static_cast<std::uint32_t>(background.polygons.size());
    const std::vector<std::uint8_t> bytes = EncodeBtg(background);
    testing::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

TEST(Signals, AProgramStoppedWhileWritingLeavesNothing) {
    ScratchFolder source;
    WriteLargeBtg(source / "m.btg");
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        int signal;
    };
    // a wide picture takes long enough to encode to be caught at it
    const Case cases[] = {
        {STARLOOM_EXE, {"m.btg"}, SIGINT},
        {STARLOOM_EXE, {"m.btg"}, SIGTERM},
        {STARLOOM_EXE, {"m.btg"}, SIGHUP},
        {STARLOOM_EXE, {"m.btg"}, SIGQUIT},
        {STARLOOM_RENDER, {"-w", "16384", "m.btg", "-o", "m.png"}, SIGTERM},
    };
    int caughtRuns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " signal " + std::to_string(c.signal));
        ScratchFolder folder;
        std::filesystem::copy_file(source / "m.btg", folder / "m.btg");
        const Started started = Start(c.program, c.arguments, folder.Path(), -1, -1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool caught = false;
        bool ended = false;
        int status = 0;
        while (!caught && !ended && std::chrono::steady_clock::now() < end) {
            caught = !TemporaryFiles(folder.Path()).empty();
            ended = !caught && waitpid(started.pid, &status, WNOHANG) == started.pid;
            if (!caught && !ended) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (ended) {
            std::fprintf(stderr, "*** the run ended before its temporary file was seen\n");
            continue;
        }
        ASSERT_TRUE(caught) << "no temporary file seen";
        kill(started.pid, c.signal);
        status = WaitFor(started.pid, 60.0);
        ASSERT_NE(status, -1);
        if (WIFEXITED(status)) {
            std::fprintf(stderr, "*** the output was finished before the signal came\n");
            continue;
        }
        ++caughtRuns;
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_TRUE(TemporaryFiles(folder.Path()).empty());
        EXPECT_FALSE(FileExists(folder / "m.HOD"));
        EXPECT_FALSE(FileExists(folder / "m.png"));
    }
    // a run or two may finish first on a fast machine; all of them cannot
    EXPECT_GT(caughtRuns, 0);
}

// Every program held at the rename that would put its output in place (the
// preloaded shim waits there), then stopped: the temporary file, complete by
// then, goes with it, the old output stays and the program ends with the
// signal.
TEST(Signals, EveryProgramStoppedBeforeItsRenameLeavesTheOldOutput) {
#if defined(STARLOOM_UNDER_ASAN)
    // the shim is preloaded ahead of the sanitizer's runtime
    constexpr bool kUnderAsan = true;
#else
    constexpr bool kUnderAsan = false;
#endif
    for (const Writer& writer : Writers()) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(std::string(writer.name) + " signal " + std::to_string(signal));
            ScratchFolder folder;
            PlaceInput(writer, folder);
            testing::WriteFileBytes(folder / writer.output, {'o', 'l', 'd'});
            const std::string held = folder / "held";
            const Started started =
                Start(writer.program, writer.arguments, folder.Path(), -1, -1, [&held]() {
                    setenv("LD_PRELOAD", STARLOOM_HOLD_RENAME, 1);
                    setenv("STARLOOM_HOLD_RENAME", held.c_str(), 1);
                    if (kUnderAsan) setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
                });
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!FileExists(held) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_TRUE(FileExists(held)) << "the program never reached its rename";
            EXPECT_EQ(TemporaryFiles(folder.Path()).size(), 1u)
                << "the full output, not yet in place";
            kill(started.pid, signal);
            int status = 0;
            ASSERT_EQ(waitpid(started.pid, &status, 0), started.pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
            EXPECT_EQ(WTERMSIG(status), signal);
            EXPECT_TRUE(TemporaryFiles(folder.Path()).empty());
            EXPECT_EQ(ReadFileText(folder / writer.output), "old");
        }
    }
}

// Under a file-size limit below the output's size every program fails the
// write (status 3) instead of being killed by SIGXFSZ, and leaves nothing;
// with its standard output a pipe nobody reads, every program writes its
// output all the same instead of dying of SIGPIPE.
TEST(Signals, ASizeLimitAndAClosedPipeAreFailedWritesForEveryProgram) {
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        ScratchFolder folder;
        PlaceInput(writer, folder);
        const std::string out = folder / "out.txt";
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const Started started =
            Start(writer.program, writer.arguments, folder.Path(), -1, outFd, [outFd]() {
                dup2(outFd, 2);
                const rlimit limit{rlim_t{1} << 10, rlim_t{1} << 10};
                setrlimit(RLIMIT_FSIZE, &limit);
            });
        close(outFd);
        const int status = WaitFor(started.pid, 60.0);
        EXPECT_EQ(ExitStatus(status), 3) << "wait status " << status << ReadFileText(out);
        if (writer.program != STARLOOM_EXE) {
            EXPECT_TRUE(
                Contains(ReadFileText(out), "error: " + writer.output + ": cannot be written"))
                << ReadFileText(out);
        }
        EXPECT_TRUE(TemporaryFiles(folder.Path()).empty());
        EXPECT_FALSE(FileExists(folder / writer.output));

        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        close(pipeFds[0]);
        std::vector<std::string> arguments = writer.arguments;
        // the builder's report, so that it has something to print
        if (writer.program == STARLOOM_BUILD) arguments.push_back("--report");
        const Started piped = Start(writer.program, arguments, folder.Path(), -1, pipeFds[1]);
        close(pipeFds[1]);
        const int pipedStatus = WaitFor(piped.pid, 60.0);
        ASSERT_TRUE(WIFEXITED(pipedStatus)) << "wait status " << pipedStatus;
        // the converter's status tells of its output file only; the tools'
        // tell that their report could not be written
        EXPECT_EQ(ExitStatus(pipedStatus), writer.program == STARLOOM_EXE ? 0 : 3);
        EXPECT_GT(std::filesystem::file_size(folder / writer.output), 100u);
    }
}

TEST(Signals, ASizeLimitIsAWriteFailureAndAClosedOutputChangesNothing) {
    {
        ScratchFolder folder;
        CopySample(folder / "m.btg");
        const std::string out = folder / "out.txt";
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const Started started = Start(STARLOOM_EXE, {"m.btg"}, folder.Path(), -1, outFd, []() {
            const rlimit limit{rlim_t{64} << 10, rlim_t{64} << 10};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        close(outFd);
        const int status = WaitFor(started.pid, 60.0);
        EXPECT_EQ(ExitStatus(status), 3) << "wait status " << status;
        EXPECT_TRUE(Contains(ReadFileText(out), kWriteError));
        EXPECT_TRUE(TemporaryFiles(folder.Path()).empty());
        EXPECT_FALSE(FileExists(folder / "m.HOD"));
    }
    {
        ScratchFolder folder;
        CopySample(folder / "m.btg");
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        close(pipeFds[0]);  // nobody reads what the converter prints
        const Started started = Start(STARLOOM_EXE, {"m.btg"}, folder.Path(), -1, pipeFds[1]);
        close(pipeFds[1]);
        const int status = WaitFor(started.pid, 60.0);
        EXPECT_EQ(ExitStatus(status), 0) << "wait status " << status;
        ScratchFolder reference;
        CopySample(reference / "m.btg");
        ASSERT_EQ(RunProgram(STARLOOM_EXE, {"m.btg"}, reference.Path()).exitStatus, 0);
        EXPECT_EQ(ReadFileText(folder / "m.HOD"), ReadFileText(reference / "m.HOD"));
    }
}

TEST(Memory, RunningOutIsReportedAndTheNextFileIsDone) {
#if defined(STARLOOM_UNDER_ASAN)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#else
    ScratchFolder folder;
    // A sparse BTG whose vertex count fits its 6 GiB: more than the limit.
    const std::uint64_t size = 6ull << 30;
    BtgBackground header;
    header.header.version = kBtgVersion;
    std::vector<std::uint8_t> bytes = EncodeBtg(header);
    BtgBackground one = header;
    one.vertices.resize(1);
    one.header.vertexCount = 1;
    const std::uint64_t vertexBytes = EncodeBtg(one).size() - bytes.size();
    const auto count = static_cast<std::uint32_t>((size - bytes.size()) / vertexBytes);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    testing::WriteFileBytes(folder / "big.btg", bytes);
    if (truncate((folder / "big.btg").c_str(),
                 static_cast<off_t>(bytes.size() + std::uint64_t{count} * vertexBytes)) != 0) {
        GTEST_SKIP() << "*** SKIPPED: no sparse file of 6 GiB can be made here";
    }
    CopySample(folder / "m.btg");
    // The largest panorama the builder takes, black, as a run-length TGA of
    // 4 MiB; as colours it needs more than its limit below.
    std::vector<std::uint8_t> tga(18, 0);
    tga[2] = 10;
    tga[13] = 16384 >> 8;
    tga[15] = 8192 >> 8;
    tga[16] = 24;
    tga[17] = 0x20;
    for (std::size_t packet = 0; packet < std::size_t{16384} * 8192 / 128; ++packet)
        tga.insert(tga.end(), {0xFF, 0, 0, 0});
    testing::WriteFileBytes(folder / "big.tga", tga);

    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        int exitStatus;
        std::string expected;
        std::string alsoWritten;  // the next file's output
        rlim_t limit = 4000000000;
    };
    const Case cases[] = {
        {STARLOOM_EXE, {"big.btg"}, 2, "\nERROR: Coudn't read file: \"big.btg\"\n", ""},
        {STARLOOM_INFO, {"big.btg", "m.btg"}, 2, "error: big.btg: out of memory", ""},
        {STARLOOM_RENDER,
         {"-w", "64", "big.btg", "m.btg", "-o", "."},
         2,
         "error: big.btg: out of memory",
         "m.btg.png"},
        {STARLOOM_BUILD, {"big.tga"}, 2, "error: big.tga: out of memory", "", rlim_t{1} << 30},
    };
    for (const Case& c : cases) {
        const std::string out = folder / "out.txt";
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const Started started =
            Start(c.program, c.arguments, folder.Path(), -1, outFd, [outFd, &c]() {
                dup2(outFd, 2);
                const rlimit limit{c.limit, c.limit};
                setrlimit(RLIMIT_AS, &limit);
            });
        close(outFd);
        const int status = WaitFor(started.pid, 120.0);
        const std::string text = ReadFileText(out);
        EXPECT_EQ(ExitStatus(status), c.exitStatus) << c.program << " " << status << text;
        EXPECT_TRUE(Contains(text, c.expected)) << text;
        if (c.program == STARLOOM_INFO) {
            EXPECT_TRUE(Contains(text, "m.btg: BTG background")) << text;
        }
        if (!c.alsoWritten.empty()) {
            EXPECT_TRUE(FileExists(folder / c.alsoWritten));
        }
        EXPECT_TRUE(TemporaryFiles(folder.Path()).empty());
    }
#endif
}

TEST(KeyWait, AReadErrorEndsTheWait) {
    // The converter as a background job of its terminal, with SIGTTIN and
    // SIGTTOU ignored: every read of the terminal fails with EIO.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "*** SKIPPED: no pseudo-terminal can be opened here";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    ScratchFolder folder;
    int pidPipe[2];
    ASSERT_EQ(pipe(pidPipe), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pidPipe[0]);
        setsid();
        const int tty = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
        if (tty < 0) _exit(120);
        const pid_t holder = fork();
        if (holder == 0) {
            setpgid(0, 0);
            pause();
            _exit(0);
        }
        setpgid(holder, holder);
        if (write(pidPipe[1], &holder, sizeof holder) != sizeof holder) _exit(121);
        close(pidPipe[1]);
        if (tcsetpgrp(tty, holder) != 0) _exit(122);
        std::signal(SIGTTIN, SIG_IGN);
        std::signal(SIGTTOU, SIG_IGN);
        const int null = open("/dev/null", O_WRONLY);
        dup2(tty, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(STARLOOM_EXE, STARLOOM_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pidPipe[1]);
    pid_t holder = -1;
    const bool gotHolder = read(pidPipe[0], &holder, sizeof holder) == sizeof holder;
    close(pidPipe[0]);
    const int status = WaitFor(child, 20.0);
    if (gotHolder) {
        kill(holder, SIGKILL);
        // the holder is the child's child, reaped by init
    }
    close(master);
    ASSERT_TRUE(gotHolder);
    ASSERT_NE(status, -1) << "the key wait did not end";
    EXPECT_EQ(ExitStatus(status), 1);  // no file name given
}

TEST(RenderNames, APictureWrittenInTheRunIsNeverOverwritten) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder / "a");
    std::filesystem::create_directories(folder / "b");
    std::filesystem::create_directories(folder / "out");
    CopySample(folder / "a/x.btg");
    BtgBackground other;
    other.header.version = kBtgVersion;
    other.header.canvasWidth = 100;
    other.header.canvasHeight = 100;
    const std::vector<std::uint8_t> otherBytes = EncodeBtg(other);
    testing::WriteFileBytes(folder / "b/x.btg",
                            std::vector<unsigned char>(otherBytes.begin(), otherBytes.end()));

    const testing::ProgramResult run = RunProgram(
        STARLOOM_RENDER, {"-w", "64", "a/x.btg", "b/x.btg", "a/x.btg", "-o", "out"}, folder.Path());
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_TRUE(Contains(run.output, "a/x.btg -> out/x.btg.png")) << run.output;
    EXPECT_FALSE(Contains(run.output, "b/x.btg ->")) << run.output;
    EXPECT_TRUE(Contains(run.errors, "error: out/x.btg.png: already holds an output of this run"))
        << run.errors;

    ScratchFolder alone;
    CopySample(alone / "x.btg");
    ASSERT_EQ(RunProgram(STARLOOM_RENDER, {"-w", "64", "x.btg"}, alone.Path()).exitStatus, 0);
    EXPECT_EQ(ReadFileText(folder / "out/x.btg.png"), ReadFileText(alone / "x.btg.png"));
}

TEST(InfoReports, AFloodOfChunksIsListedInPartAndCountedByKind) {
    ScratchFolder folder;
    CopySample(folder / "m.btg");
    ASSERT_EQ(RunProgram(STARLOOM_EXE, {"m.btg"}, folder.Path()).exitStatus, 0);
    std::string hod = ReadFileText(folder / "m.HOD");
    for (int i = 0; i < 3000; ++i) hod += std::string("JUNK\0\0\0\0", 8);
    testing::WriteFileBytes(folder / "flood.HOD",
                            std::vector<unsigned char>(hod.begin(), hod.end()));
    // the chunks of the sample itself, each listed with its offset
    const std::string sampleReport =
        RunProgram(STARLOOM_INFO, {"--json", "m.HOD"}, folder.Path()).output;
    std::size_t sampleChunks = 0;
    for (std::size_t at = sampleReport.find("\"offset\""); at != std::string::npos;
         at = sampleReport.find("\"offset\"", at + 1)) {
        ++sampleChunks;
    }
    ASSERT_GT(sampleChunks, 4u);

    const testing::ProgramResult text = RunProgram(STARLOOM_INFO, {"flood.HOD"}, folder.Path());
    EXPECT_EQ(text.exitStatus, 0) << text.errors;
    std::size_t chunkLines = 0;
    for (std::size_t at = text.output.find("  (unknown, kept)\n"); at != std::string::npos;
         at = text.output.find("  (unknown, kept)\n", at + 1)) {
        ++chunkLines;
    }
    EXPECT_LT(chunkLines, 1000u);
    EXPECT_TRUE(Contains(text.output, "and more chunks, not listed: " +
                                          std::to_string(3000 - (1000 - sampleChunks)) +
                                          " plain JUNK (unknown)"))
        << text.output.substr(text.output.size() - 300);
    EXPECT_TRUE(Contains(text.output, "  result           valid, 3000 warning(s)\n"));
    EXPECT_TRUE(Contains(text.errors, "2000 more problem(s) not shown, 0 of them error(s)"))
        << text.errors.substr(text.errors.size() - 300);

    const testing::ProgramResult json =
        RunProgram(STARLOOM_INFO, {"--json", "flood.HOD"}, folder.Path());
    EXPECT_TRUE(Contains(json.output, "\"chunksNotListed\": {\n        \"plain JUNK (unknown)\": " +
                                          std::to_string(3000 - (1000 - sampleChunks))))
        << json.output.substr(0, 300);
    EXPECT_TRUE(Contains(json.output, "\"warningCount\": 3000"));
}

// Floods of 20 MiB, each chunk or star group as small as it can be: the
// report fits in four times the file and 32 MiB, and counts them all.
TEST(InfoReports, AFloodFitsInFourTimesItsSize) {
#if defined(STARLOOM_UNDER_ASAN)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#else
    constexpr std::size_t kSize = 20u << 20;
    ScratchFolder folder;
    CopySample(folder / "m.btg");
    ASSERT_EQ(RunProgram(STARLOOM_EXE, {"m.btg"}, folder.Path()).exitStatus, 0);
    const std::string sample = ReadFileText(folder / "m.HOD");
    const auto be32 = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    struct Case {
        const char* name;
        std::function<std::string(std::uint32_t)> chunk;  // the i-th one
        std::string counted;
    };
    const Case cases[] = {
        {"unknown.HOD", [](std::uint32_t) { return std::string("JUNK\0\0\0\0", 8); },
         " plain JUNK (unknown)"},
        {"distinct.HOD",
         [&](std::uint32_t i) { return be32(0x41000000 + i) + std::string(4, '\0'); },
         " plain of other ids (unknown)"},
        {"groups.HOD",
         [&](std::uint32_t) {
             return be32(kChunkNrml) + be32(12) + be32(kIdStrf) + be32(kStarFieldVersion) + be32(0);
         },
         "  star groups      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hod = sample;
        for (std::uint32_t i = 0; hod.size() < kSize; ++i) hod += c.chunk(i);
        testing::WriteFileBytes(folder / c.name,
                                std::vector<unsigned char>(hod.begin(), hod.end()));
        for (const std::string mode : {"", "--json"}) {
            std::vector<std::string> arguments = {c.name};
            if (!mode.empty()) arguments.insert(arguments.begin(), mode);
            const testing::ProgramResult run =
                RunProgram(STARLOOM_INFO, arguments,
                           testing::RunOptions{.folder = folder.Path(),
                                               .addressSpace = 4 * kSize + (32u << 20)});
            EXPECT_EQ(run.exitStatus, 0) << mode << run.errors.substr(0, 300);
            if (mode.empty()) {
                EXPECT_TRUE(Contains(run.output, c.counted)) << run.output.substr(0, 300);
                EXPECT_TRUE(Contains(run.output, "  result           valid, "));
            }
        }
    }
#endif
}

TEST(Messages, AnErrorOrWarningIsPrintedOnceOnStandardError) {
    ScratchFolder folder;
    testing::WriteFileBytes(folder / "junk.btg", {'a', 'b', 'c', 'd', 'e'});
    CopySample(folder / "m.btg");
    const std::string sample = ReadFileText(STARLOOM_SAMPLE);
    testing::WriteFileBytes(folder / "cut.btg",
                            std::vector<unsigned char>(sample.begin(), sample.begin() + 200));
    ASSERT_EQ(RunProgram(STARLOOM_EXE, {"m.btg"}, folder.Path()).exitStatus, 0);
    // a HOD with a warning: a version the game does not know
    std::string hod = ReadFileText(folder / "m.HOD");
    hod[12] = 7;
    hod[13] = 0;
    testing::WriteFileBytes(folder / "v.HOD", std::vector<unsigned char>(hod.begin(), hod.end()));
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {STARLOOM_INFO, {"missing.btg", "junk.btg", "cut.btg", "v.HOD", "m.btg"}},
        {STARLOOM_RENDER, {"-w", "64", "missing.btg", "junk.btg", "cut.btg", "v.HOD", "-o", "."}},
        {STARLOOM_RENDER, {"-w", "64", "--raw-colours", "m.btg", "-o", "r.png"}},
    };
    for (const Case& c : cases) {
        const testing::ProgramResult run = RunProgram(c.program, c.arguments, folder.Path());
        ASSERT_FALSE(run.errors.empty()) << c.program;
        std::size_t start = 0;
        while (start < run.errors.size()) {
            const std::size_t end = run.errors.find('\n', start);
            std::string line = run.errors.substr(start, end - start);
            start = end == std::string::npos ? run.errors.size() : end + 1;
            // the message after its "error: " or "warning: " prefix
            const std::size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            const std::string message = line.substr(colon + 2);
            const std::size_t second = message.find(": ");
            const std::string reason =
                second == std::string::npos ? message : message.substr(second + 2);
            EXPECT_FALSE(Contains(run.output, reason)) << c.program << ": " << line;
        }
    }
}

// File names are the user's: quotes, backslashes, control bytes and bytes
// that are not UTF-8 all give a JSON document that parses, with the name in
// it as it was where it was UTF-8.
TEST(Messages, JsonIsValidWhateverTheFileNames) {
    struct Case {
        const char* what;
        std::string name;
        bool utf8;
    };
    const Case cases[] = {
        {"a quote", "q\"uote", true},
        {"a backslash", "back\\slash", true},
        {"control bytes", "tab\there\x01", true},
        {"a name in UTF-8",
         "n\xC3\xA9"
         "bula",
         true},
        {"bytes that are not UTF-8", "bad\xFF\xFE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        CopySample(folder / (c.name + ".btg"));
        CopyImage(folder / (c.name + ".png"));
        struct Run {
            std::string program;
            std::vector<std::string> arguments;
            std::function<std::string(const nlohmann::json&)> nameIn;
            std::string expected;
        };
        const Run runs[] = {
            {STARLOOM_INFO,
             {"--json", c.name + ".btg"},
             [](const nlohmann::json& j) { return j["files"][0]["file"].get<std::string>(); },
             c.name + ".btg"},
            {STARLOOM_BUILD,
             {"--faces", "200", "--json", c.name + ".png"},
             [](const nlohmann::json& j) { return j["image"].get<std::string>(); },
             c.name + ".png"},
        };
        for (const Run& r : runs) {
            const testing::ProgramResult run = RunProgram(r.program, r.arguments, folder.Path());
            ASSERT_EQ(run.exitStatus, 0) << r.program << run.errors;
            nlohmann::json document;
            ASSERT_NO_THROW(document = nlohmann::json::parse(run.output)) << run.output;
            const std::string name = r.nameIn(document);
            if (c.utf8) {
                EXPECT_EQ(name, r.expected) << r.program;
            } else {
                EXPECT_TRUE(Contains(name, "\xEF\xBF\xBD"))
                    << r.program << ": U+FFFD for the bad bytes";
            }
        }
    }
}

}  // namespace
}  // namespace starloom
