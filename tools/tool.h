#pragma once

#include "platform/exit_status.h"
#include "platform/output_file.h"
#include "tools/command_line.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace starloom::tools {

// What a companion tool is: its name (for --version and the hint after a
// usage error), its usage line and description for --help, and its own
// options; --help and --version are every tool's and follow them.
struct Tool {
    const char* name;
    const char* usage;
    const char* description;
    std::span<const OptionEntry> options;
};

// The version every tool reports, the project's.
const char* ToolVersion();

// What a tool's work is given: its command line, understood, and the files
// of the run, through which every output is written (so that none replaces
// an input of the run or an output it wrote before).
struct ToolRun {
    const Tool& tool;
    CommandLine line;
    platform::RunFiles files;

    // "error: MESSAGE", the hint to --help, and the usage status.
    int UsageError(const std::string& message) const;
};

// A companion tool's whole life, the same for every one: temporary files
// removed on SIGINT, SIGTERM, SIGHUP and SIGQUIT, SIGPIPE and SIGXFSZ made
// failed writes; the command line parsed (a usage error is status 1);
// --help and --version answered; the work; running out of memory outside
// a file's work reported; standard output flushed and checked (status 3
// when it could not be written).
int RunTool(const Tool& tool, int argc, char** argv, const std::function<int(ToolRun&)>& work);

// Each file in turn through work, every one of them tried: running out of
// memory is that file's failure ("error: FILE: out of memory", status 2)
// and the next file is done. The highest status of them.
int EachFile(const std::vector<std::string>& files,
             const std::function<int(const std::string&)>& work);

// A number option within low..high (its help line says so): its value, the
// fallback when it is not given, or nothing after a usage error that names
// the text and the range ("invalid value for --gain: \"x\" (0..1000)").
std::optional<double> NumberOption(const ToolRun& run, const char* name, double low, double high,
                                   double fallback);
std::optional<long long> IntegerOption(const ToolRun& run, const char* name, long long low,
                                       long long high, long long fallback,
                                       const char* rangeNote = nullptr);
// --gain, the colour multiplier of the tools that show or take pictures.
inline constexpr double kMaxGain = 1000.0;
std::optional<double> GainOption(const ToolRun& run);

// Every JSON document a tool prints goes through this: two-space indents,
// every string escaped (quotes, backslashes, control bytes) and bytes that
// are not UTF-8 replaced by U+FFFD, so that any file name gives valid JSON.
using Json = nlohmann::ordered_json;
std::string JsonText(const Json& document);
// The same, on one line.
std::string JsonLine(const Json& document);

// "error: FILE: why" for an output the run's policy refused or that failed;
// the status for it.
int ReportOutput(const std::string& target, const platform::OutputStatus& status);

}  // namespace starloom::tools
