// The page's builder, a module of its own that the page loads on first use:
// starloom-build as it runs on a command line, on an image in the in-memory
// file system. Its report goes to standard output, which the page shows;
// its messages are kept apart and handed back as the result's text, and its
// progress goes to the page as it comes.
#include "platform/file_io.h"
#include "tools/starloom_build.h"
#include "web/web_result.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

// To the module's onBuildProgress(faces, budget), when the worker gave one:
// the worker posts it to the page while the build runs.
EM_JS(void, TellBuildProgress, (double faces, double budget), {
    if (Module['onBuildProgress']) Module['onBuildProgress'](faces, budget);
});

namespace starloom::web {
namespace {

// The tool's standard error goes to this file while it runs: the page has no
// terminal, and the tool draws no progress line when it has none.
constexpr const char* kMessagesFile = "/starloom-build-messages.txt";

}  // namespace
}  // namespace starloom::web

using starloom::web::WebResult;

extern "C" {

// Runs starloom-build: arguments holds its arguments, each ended by a zero
// byte, the image's name among them; outputName is the file it is told to
// write. The result holds that file's bytes when the tool wrote it, and the
// tool's messages.
WebResult* StarloomBuild(const char* imageName, const std::uint8_t* bytes, std::size_t size,
                         const char* arguments, std::size_t argumentsSize, const char* outputName) {
    namespace sl = starloom;
    if (!sl::web::EnterWorkFolder()) return sl::web::Refused("no working folder");
    const std::string image = imageName;
    const std::string output = outputName;
    if (!sl::web::PutFile(image, bytes, size)) {
        return sl::web::Refused("cannot place the file in memory");
    }
    std::vector<std::string> words = {"starloom-build"};
    for (std::size_t at = 0; at < argumentsSize;) {
        words.emplace_back(arguments + at);
        at += words.back().size() + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::fflush(stderr);
    const int savedError = dup(STDERR_FILENO);
    const int messages = open(sl::web::kMessagesFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool redirected = savedError >= 0 && messages >= 0 && dup2(messages, STDERR_FILENO) >= 0;
    if (messages >= 0) close(messages);
    if (!redirected) {
        if (savedError >= 0) close(savedError);
        return sl::web::Refused("cannot keep the messages in memory");
    }
    auto* result = new WebResult;
    result->status = sl::tools::RunBuildTool(
        static_cast<int>(words.size()), argv.data(), [](std::size_t faces, std::size_t budget) {
            TellBuildProgress(static_cast<double>(faces), static_cast<double>(budget));
        });
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedError, STDERR_FILENO);
    close(savedError);

    std::vector<std::uint8_t> text;
    if (sl::platform::ReadWholeFile(sl::web::kMessagesFile, text)) {
        result->text.assign(text.begin(), text.end());
    }
    if (result->status == 0 && sl::platform::IsRegularFile(output)) {
        sl::platform::ReadWholeFile(output, result->bytes);
    }
    sl::platform::RemoveFile(sl::web::kMessagesFile);
    sl::platform::RemoveFile(image);
    sl::platform::RemoveFile(output);
    return result;
}

}  // extern "C"
