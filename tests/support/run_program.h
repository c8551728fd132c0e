#pragma once

// Runs the built executables as a user would, on POSIX systems: in a folder,
// with what waits in standard input, where standard output goes and the
// limits of the process all chosen by the test.

#include "tests/support/files.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Defined in a build under AddressSanitizer, whose shadow memory rules out a
// limit on the address space.
#if defined(__SANITIZE_ADDRESS__)
#define STARLOOM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STARLOOM_UNDER_ASAN 1
#endif
#endif

namespace starloom::testing {

// A terminal as standard input and output: once the program has printed
// prompt and is still running settleMilliseconds later, keys are typed.
struct TerminalInput {
    std::string prompt;
    std::string keys;
    int settleMilliseconds = 200;
};

struct RunOptions {
    std::string folder;  // the working folder; empty keeps the test's own
    // Standard input is /dev/null unless one of these is given. A pipe holds
    // the bytes with its writing end open while the program runs, so a read
    // beyond them would block until the deadline.
    std::optional<std::string> pipedInput;
    std::optional<TerminalInput> terminal;
    // Standard output into this file (say /dev/full) instead of captured.
    std::string outputPath;
    std::uint64_t addressSpace = 0;  // bytes of address space; 0 leaves the limit alone
    std::uint64_t fileSize = 0;      // the largest file it may write; 0 leaves it alone
    bool unprivileged = false;       // run as "nobody" when the tests run as root
    int deadlineSeconds = 60;        // then it is killed
};

struct ProgramResult {
    int exitStatus = -1;  // -1 when the program did not exit normally
    int signal = 0;       // the signal that ended it, if one did
    bool timedOut = false;
    std::string output;       // standard output; at a terminal, all the terminal showed
    std::string errors;       // standard error (at a terminal, in output)
    std::string unreadInput;  // what it left in a piped standard input
    // At a terminal: whether it was still waiting at the prompt, where in
    // output the keys were typed, and whether echo and line editing were on
    // again once it had ended.
    bool waitedAtPrompt = false;
    std::size_t keysTypedAt = 0;
    bool terminalRestored = false;
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options = {});
inline ProgramResult RunProgram(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::string& folder) {
    return RunProgram(program, arguments, RunOptions{.folder = folder});
}

}  // namespace starloom::testing
