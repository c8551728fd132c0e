#include "frontend/arguments.h"

#include "numeric/elementary.h"

#include <limits>

namespace starloom {
namespace {

// Narrowing a double beyond the float range must give infinity, as IEEE
// arithmetic defines it; the converters then follow their rules for it.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

void ApplyBrightness(const std::string& argument, ConversionOptions& options) {
    // The value follows the first three characters, whatever they are.
    const std::string_view value =
        argument.size() > 3 ? std::string_view(argument).substr(3) : std::string_view();
    const double v = ParseNumber(value);
    options.brightnessMultiplier = static_cast<float>(v);
    if (!(v > 0.0)) options.brightnessMultiplier = 0.1f;
}

}  // namespace

double ParseNumber(std::string_view text) {
    double mantissa = 0.0;
    double place = 1.0;
    double exponent = 0.0;
    bool separatorSeen = false;
    bool exponentSeen = false;
    bool exponentNegative = false;
    for (const char c : text) {
        if (c == '.' || c == ',') {
            separatorSeen = true;
        } else if (c >= '0' && c <= '9') {
            const double digit = c - '0';
            if (exponentSeen) {
                exponent = exponent * 10.0 + digit;
            } else if (separatorSeen) {
                place = place * 0.1;
                mantissa = mantissa + digit * place;
            } else {
                mantissa = mantissa * 10.0 + digit;
            }
        } else if (c == 'E' || c == 'e') {
            exponentSeen = true;
        } else if (c == '-' && exponentSeen) {
            exponentNegative = !exponentNegative;
        } else if (c == '+' && exponentSeen) {
            exponentNegative = false;
        } else {
            break;
        }
    }
    // Our own power of ten, so that every platform reads the same value.
    return numeric::PowerOfTen(exponentNegative ? -exponent : exponent) * mantissa;
}

ArgumentScan ScanArguments(const std::vector<std::string>& arguments, const FileProbe& isFile) {
    ArgumentScan scan;
    for (const std::string& argument : arguments) {
        if (argument == "/?") {
            scan.showUsage = true;
            return scan;
        }
        if (!argument.empty() && isFile && isFile(argument)) {
            scan.fileName = argument;
        } else if (argument.find("/NH") != std::string::npos) {
            scan.options.halfToneOutput = 0;
        } else if (argument.find("/NC") != std::string::npos) {
            scan.options.clampColours = 0;
        } else if (argument.find("/B") != std::string::npos) {
            ApplyBrightness(argument, scan.options);
        } else {
            scan.fileName = argument;
        }
    }
    return scan;
}

std::string DeriveOutputName(std::string_view inputName, LeadBytePredicate isLeadByte) {
    std::size_t drive = 0;
    if (inputName.size() >= 2 && inputName[1] == ':' &&
        !(isLeadByte != nullptr && isLeadByte(static_cast<unsigned char>(inputName[0])))) {
        drive = 2;
    }
    // One pass from the drive on, stepping over the trail byte of each
    // two-byte character, so it is never taken for a separator or a dot.
    std::size_t lastDot = std::string_view::npos;
    for (std::size_t i = drive; i < inputName.size(); ++i) {
        const auto c = static_cast<unsigned char>(inputName[i]);
        if (isLeadByte != nullptr && isLeadByte(c) && i + 1 < inputName.size()) {
            ++i;
            continue;
        }
        if (c == '\\' || c == '/') {  // a dot in a folder name does not count
            lastDot = std::string_view::npos;
        } else if (c == '.') {
            lastDot = i;
        }
    }
    const std::size_t stemEnd = lastDot == std::string_view::npos ? inputName.size() : lastDot;
    std::string output(inputName.substr(0, stemEnd));
    output += ".HOD";
    return output;
}

}  // namespace starloom
