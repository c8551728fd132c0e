#include "tools/command_line.h"

#include "btg/btg_background.h"
#include "bytes/byte_order.h"
#include "hod/hod_reader.h"
#include "platform/file_io.h"

#include <charconv>
#include <cstdio>

namespace starloom::tools {
namespace {

const OptionEntry* FindLong(std::span<const OptionEntry> table, const std::string& name) {
    for (const OptionEntry& entry : table) {
        if (name == entry.longName) return &entry;
    }
    return nullptr;
}

const OptionEntry* FindShort(std::span<const OptionEntry> table, char name) {
    for (const OptionEntry& entry : table) {
        if (entry.shortName != 0 && entry.shortName == name) return &entry;
    }
    return nullptr;
}

// Help lines start in this column and end by the 80th.
constexpr std::size_t kHelpColumn = 26;
constexpr std::size_t kHelpWidth = 80;

// A help text with its lines broken between words to end by the 80th
// column, the lines that follow indented to the help column; the lines the
// table broke itself (and their indents) are kept.
std::string WrapHelp(const std::string& help, std::size_t firstColumn) {
    std::string out;
    std::size_t lineStart = 0;
    std::size_t column = firstColumn;
    while (lineStart <= help.size()) {
        std::size_t lineEnd = help.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = help.size();
        std::size_t at = lineStart;
        while (at < lineEnd && help[at] == ' ') {
            out += ' ';
            ++column;
            ++at;
        }
        bool first = true;
        while (at < lineEnd) {
            std::size_t end = help.find(' ', at);
            if (end == std::string::npos || end > lineEnd) end = lineEnd;
            const std::size_t word = end - at;
            if (!first && column + 1 + word > kHelpWidth) {
                out += "\n" + std::string(kHelpColumn, ' ');
                column = kHelpColumn;
            } else if (!first) {
                out += ' ';
                ++column;
            }
            out.append(help, at, word);
            column += word;
            first = false;
            at = end;
            while (at < lineEnd && help[at] == ' ') ++at;
        }
        if (lineEnd == help.size()) break;
        out += '\n';
        column = 0;
        lineStart = lineEnd + 1;
    }
    return out;
}

}  // namespace

bool CommandLine::Has(const std::string& longName) const {
    for (const ParsedOption& option : options) {
        if (option.longName == longName) return true;
    }
    return false;
}

std::optional<std::string> CommandLine::Value(const std::string& longName) const {
    std::optional<std::string> value;
    for (const ParsedOption& option : options) {
        if (option.longName == longName) value = option.value;
    }
    return value;
}

CommandLine ParseCommandLine(std::span<const std::string> arguments,
                             std::span<const OptionEntry> table) {
    CommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            line.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionEntry* entry = nullptr;
        std::string shown;
        std::optional<std::string> inlineValue;
        if (argument[1] == '-') {
            const std::size_t equals = argument.find('=');
            const std::string name =
                argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            if (equals != std::string::npos) inlineValue = argument.substr(equals + 1);
            entry = FindLong(table, name);
            shown = "--" + name;
        } else {
            entry = FindShort(table, argument[1]);
            shown = argument.substr(0, 2);
            if (argument.size() > 2) inlineValue = argument.substr(2);
        }
        if (entry == nullptr) {
            line.error = "unknown option: " + shown;
            return line;
        }
        ParsedOption option{entry->longName, ""};
        if (entry->valueName != nullptr && entry->valueName[0] == '[') {
            // an optional value: only ever written joined, --name=value
            if (inlineValue) option.value = *inlineValue;
        } else if (entry->valueName != nullptr) {
            if (inlineValue) {
                option.value = *inlineValue;
            } else if (i + 1 < arguments.size()) {
                option.value = arguments[++i];
            } else {
                line.error = "option " + shown + " needs a value (" + entry->valueName + ")";
                return line;
            }
        } else if (inlineValue) {
            line.error = "option " + shown + " takes no value";
            return line;
        }
        line.options.push_back(std::move(option));
    }
    return line;
}

std::string HelpText(const std::string& usage, const std::string& description,
                     std::span<const OptionEntry> table) {
    std::string text = "Usage: " + usage + "\n" + description + "\n\nOptions:\n";
    for (const OptionEntry& entry : table) {
        std::string left = "  ";
        left += entry.shortName != 0 ? std::string("-") + entry.shortName + ", " : "    ";
        left += std::string("--") + entry.longName;
        if (entry.valueName != nullptr)
            left += std::string(entry.valueName[0] == '[' ? "" : " ") + entry.valueName;
        if (left.size() < kHelpColumn) left.resize(kHelpColumn, ' ');
        else
            left += "  ";
        text += left + WrapHelp(entry.help, left.size()) + "\n";
    }
    text +=
        "\nExit status: 0 success, 1 bad command line, 2 an input that cannot be read or is\n"
        "invalid, 3 an output that cannot be written. With several files every file is\n"
        "tried; the status is the highest of them.\n";
    return text;
}

std::optional<long long> ParseWholeInteger(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<double> ParseWholeNumber(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

void PrintError(const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
}

void PrintWarning(const std::string& message) {
    std::fprintf(stderr, "warning: %s\n", message.c_str());
}

InputFile ReadInputFile(const std::string& path) {
    InputFile input;
    // a FIFO or device is never opened: it could block or never end
    if (platform::ClassifyFile(path) == platform::FileKind::NotRegular) {
        input.kind = InputKind::NotRegular;
        return input;
    }
    if (!platform::ReadWholeFile(path, input.bytes)) return input;
    const std::vector<std::uint8_t>& bytes = input.bytes;
    if (LooksLikeHod(bytes)) {
        input.kind = InputKind::Hod;
    } else if (bytes.size() >= 4 && LoadLe32(bytes.data()) == kBtgVersion) {
        input.kind = InputKind::Btg;
    } else {
        input.kind = InputKind::Unknown;
    }
    return input;
}

std::string DescribeUnknownInput(const InputFile& input) {
    if (input.bytes.size() < 4) {
        return "neither a BTG nor a HOD file: only " + std::to_string(input.bytes.size()) +
               " byte(s)";
    }
    char first[64];
    std::snprintf(first, sizeof first, "%02X %02X %02X %02X", input.bytes[0], input.bytes[1],
                  input.bytes[2], input.bytes[3]);
    return std::string(
               "neither a BTG (version 1536) nor a HOD file (FORM or NRML chunk): it starts ") +
           first;
}

}  // namespace starloom::tools
