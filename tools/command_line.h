#pragma once

#include "platform/exit_status.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace starloom::tools {

// One row of a tool's option table: both spellings, the value it takes (null
// for a switch; in brackets, "[=WHAT]", for a value that may follow an equals
// sign) and the help line, which gives the default and the range.
struct OptionEntry {
    const char* longName;
    char shortName;  // 0 when there is none
    const char* valueName;
    const char* help;
};

struct ParsedOption {
    std::string longName;
    std::string value;
};

struct CommandLine {
    std::vector<ParsedOption> options;  // in the order given
    std::vector<std::string> files;
    std::string error;  // empty when the line was understood

    bool Has(const std::string& longName) const;
    // The last value given for the option, if any.
    std::optional<std::string> Value(const std::string& longName) const;
};

// "--name value", "--name=value", "-n value", "-nvalue"; "--" ends the options.
CommandLine ParseCommandLine(std::span<const std::string> arguments,
                             std::span<const OptionEntry> table);

// The usage line, the description, the options with their help lines and the
// exit statuses.
std::string HelpText(const std::string& usage, const std::string& description,
                     std::span<const OptionEntry> table);

// Option values: numbers in the C locale, the whole text or nothing (unlike
// the converter's lenient ParseNumber of its brightness switch).
std::optional<long long> ParseWholeInteger(const std::string& text);
std::optional<double> ParseWholeNumber(const std::string& text);

// "error: ..." on standard error.
void PrintError(const std::string& message);
void PrintWarning(const std::string& message);

// What a tool reads: the kind is told by the content.
enum class InputKind { Unreadable, NotRegular, Btg, Hod, Unknown };
struct InputFile {
    InputKind kind = InputKind::Unreadable;
    std::vector<unsigned char> bytes;
};
// May throw std::bad_alloc for a file larger than the memory at hand.
InputFile ReadInputFile(const std::string& path);
// Why a file that is neither kind was not taken.
std::string DescribeUnknownInput(const InputFile& input);

}  // namespace starloom::tools
