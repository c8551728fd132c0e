#include "tests/support/run_program.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace starloom::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<Identity> Nobody() {
    passwd entry{};
    passwd* nobody = nullptr;
    std::vector<char> strings(4096);
    if (getpwnam_r("nobody", &entry, strings.data(), strings.size(), &nobody) != 0 ||
        nobody == nullptr) {
        return std::nullopt;
    }
    return Identity{nobody->pw_uid, nobody->pw_gid};
}

// In the child, before exec: only async-signal-safe calls from here on.
void ApplyLimits(const RunOptions& options, const std::string& asanOptions,
                 const std::optional<Identity>& drop) {
    if (options.addressSpace != 0) {
#ifdef STARLOOM_UNDER_ASAN
        // The sanitizer reserves terabytes of shadow memory, so the address
        // space cannot be limited; every single allocation is instead.
        setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
#else
        (void)asanOptions;
        const rlimit space{options.addressSpace, options.addressSpace};
        if (setrlimit(RLIMIT_AS, &space) != 0) _exit(125);
#endif
    }
    if (options.fileSize != 0) {
        // Ignored, SIGXFSZ lets the write fail with EFBIG, as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit size{options.fileSize, options.fileSize};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(125);
    }
    if (drop && (setgroups(0, nullptr) != 0 || setgid(drop->gid) != 0 || setuid(drop->uid) != 0)) {
        _exit(125);
    }
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
}

// Appends what the terminal shows until text appears (never, when text is
// empty), the terminal closes or the time is up; true when text appeared.
bool ReadUntil(int master, const std::string& text, std::string& seen, Clock::time_point end) {
    while (text.empty() || seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Waits for the child until the deadline, then kills it.
void Reap(pid_t child, Clock::time_point deadline, ProgramResult& result) {
    int status = 0;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) break;
        if (Clock::now() > deadline) {
            result.timedOut = true;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options) {
    ProgramResult result;
    ScratchFolder capture;
    const std::string outPath =
        options.outputPath.empty() ? capture / "stdout" : options.outputPath;
    const std::string errPath = capture / "stderr";
    std::string executable = program;

    std::optional<Identity> drop;
    if (options.unprivileged && geteuid() == 0) {
        drop = Nobody();
        if (!drop) {
            ADD_FAILURE() << "no user 'nobody' to run without privileges";
            return result;
        }
        // The build folder may sit where nobody cannot reach; a copy beside
        // the capture can always be run.
        std::filesystem::permissions(capture.Path(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_exec);
        executable = capture / "program";
        std::filesystem::copy_file(program, executable);
    }
    std::string asanOptions;
    if (options.addressSpace != 0) {
        const char* inherited = std::getenv("ASAN_OPTIONS");
        asanOptions = std::string(inherited != nullptr ? inherited : "") +
                      ":allocator_may_return_null=0:max_allocation_size_mb=" +
                      std::to_string(options.addressSpace >> 20);
    }
    std::vector<char*> argv;
    argv.push_back(executable.data());
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto deadline = Clock::now() + std::chrono::seconds(options.deadlineSeconds);

    if (options.terminal) {
        int master = -1;
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        if (child < 0) {
            ADD_FAILURE() << "forkpty: " << std::strerror(errno);
            return result;
        }
        if (child == 0) {
            ApplyLimits(options, asanOptions, drop);
            execv(executable.c_str(), argv.data());
            _exit(127);
        }
        const TerminalInput& terminal = *options.terminal;
        const bool prompted = ReadUntil(master, terminal.prompt, result.output, deadline);
        if (prompted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(terminal.settleMilliseconds));
            int status = 0;
            result.waitedAtPrompt = waitpid(child, &status, WNOHANG) == 0;
            result.keysTypedAt = result.output.size();
            if (result.waitedAtPrompt &&
                write(master, terminal.keys.data(), terminal.keys.size()) !=
                    static_cast<ssize_t>(terminal.keys.size())) {
                ADD_FAILURE() << "cannot type at the terminal";
            }
            ReadUntil(master, "", result.output, deadline);  // until it closes the terminal
        }
        Reap(child, prompted ? deadline : Clock::now(), result);
        termios after{};
        result.terminalRestored =
            tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) && (after.c_lflag & ICANON);
        close(master);
        return result;
    }

    int input[2] = {-1, -1};
    if (options.pipedInput && pipe(input) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    // Opened before any privileges are dropped, so the child can write them.
    const int in = options.pipedInput ? input[0] : open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t child = fork();
    if (child == 0) {
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(126);
        }
        for (const int end : input) {
            if (end >= 0) close(end);
        }
        ApplyLimits(options, asanOptions, drop);
        execv(executable.c_str(), argv.data());
        _exit(127);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (!options.pipedInput && in >= 0) close(in);
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    } else {
        const std::string& bytes = options.pipedInput.value_or(std::string());
        if (!bytes.empty() &&
            write(input[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            ADD_FAILURE() << "cannot fill the child's standard input";
        }
        Reap(child, deadline, result);
    }
    if (options.pipedInput) {
        // The child is gone: what it did not read is still in the pipe.
        close(input[1]);
        char buffer[4096];
        for (ssize_t got; (got = read(input[0], buffer, sizeof buffer)) > 0;) {
            result.unreadInput.append(buffer, static_cast<std::size_t>(got));
        }
        close(input[0]);
    }
    if (options.outputPath.empty()) result.output = ReadFileText(outPath);
    result.errors = ReadFileText(errPath);
    return result;
}

}  // namespace starloom::testing
