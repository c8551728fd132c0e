#include "tools/tool.h"

#include "platform/file_io.h"

#include <algorithm>
#include <cstdio>
#include <new>

#if defined(__MINGW32__)
// The Windows console hands a program its wildcards unexpanded; the tools
// take many files, so the C runtime expands `*.btg` as a POSIX shell would.
extern "C" {
int _dowildcard = -1;  // NOLINT: the C runtime's own switch
}
#endif

namespace starloom::tools {
namespace {

const OptionEntry kEveryToolsOptions[] = {
    {"help", 'h', nullptr, "show this help and exit"},
    {"version", 'V', nullptr, "show the version and exit"},
};

// "0..1000", "1..170": the range as the help lines write it.
std::string RangeText(double low, double high) {
    char text[64];
    std::snprintf(text, sizeof text, "%g..%g", low, high);
    return text;
}

}  // namespace

const char* ToolVersion() { return STARLOOM_VERSION; }

int ToolRun::UsageError(const std::string& message) const {
    PrintError(message);
    std::fprintf(stderr, "Try '%s --help'.\n", tool.name);
    return kExitUsage;
}

int RunTool(const Tool& tool, int argc, char** argv, const std::function<int(ToolRun&)>& work) {
    platform::RemoveTempFileOnSignals();
    int status = kExitOk;
    try {
        std::vector<OptionEntry> table(tool.options.begin(), tool.options.end());
        table.insert(table.end(), std::begin(kEveryToolsOptions), std::end(kEveryToolsOptions));
        const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
        ToolRun run{tool, ParseCommandLine(arguments, table), {}};
        if (!run.line.error.empty()) {
            status = run.UsageError(run.line.error);
        } else if (run.line.Has("help")) {
            std::fputs(HelpText(tool.usage, tool.description, table).c_str(), stdout);
        } else if (run.line.Has("version")) {
            std::printf("%s %s\n", tool.name, ToolVersion());
        } else {
            status = work(run);
        }
    } catch (const std::bad_alloc&) {
        PrintError("out of memory");
        status = kExitBadInput;
    }
    // A write larger than the buffer fails at once and leaves the flush nothing to fail on.
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    return flushed ? status : kExitCannotWrite;
}

int EachFile(const std::vector<std::string>& files,
             const std::function<int(const std::string&)>& work) {
    int worst = kExitOk;
    for (const std::string& path : files) {
        int status = kExitBadInput;
        try {
            status = work(path);
        } catch (const std::bad_alloc&) {
            PrintError(path + ": out of memory");
        }
        worst = std::max(worst, status);
    }
    return worst;
}

std::optional<double> NumberOption(const ToolRun& run, const char* name, double low, double high,
                                   double fallback) {
    const std::optional<std::string> text = run.line.Value(name);
    if (!text) return fallback;
    const std::optional<double> value = ParseWholeNumber(*text);
    if (!value || !(*value >= low && *value <= high)) {
        run.UsageError(std::string("invalid value for --") + name + ": \"" + *text + "\" (" +
                       RangeText(low, high) + ")");
        return std::nullopt;
    }
    return value;
}

std::optional<long long> IntegerOption(const ToolRun& run, const char* name, long long low,
                                       long long high, long long fallback, const char* rangeNote) {
    const std::optional<std::string> text = run.line.Value(name);
    if (!text) return fallback;
    const std::optional<long long> value = ParseWholeInteger(*text);
    if (!value || *value < low || *value > high) {
        run.UsageError(std::string("invalid value for --") + name + ": \"" + *text + "\" (" +
                       std::to_string(low) + ".." + std::to_string(high) +
                       (rangeNote != nullptr ? std::string(": ") + rangeNote : "") + ")");
        return std::nullopt;
    }
    return value;
}

std::optional<double> GainOption(const ToolRun& run) {
    return NumberOption(run, "gain", 0.0, kMaxGain, 1.0);
}

std::string JsonText(const Json& document) {
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string JsonLine(const Json& document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int ReportOutput(const std::string& target, const platform::OutputStatus& status) {
    if (status.Written()) return kExitOk;
    PrintError(target + ": " + status.Describe());
    return kExitCannotWrite;
}

}  // namespace starloom::tools
