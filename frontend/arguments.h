#pragma once

#include "options/conversion_options.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace starloom {

// Reads the brightness value text by the switch's lenient rule: digits, a
// decimal separator (a dot or a comma) and an exponent, up to the first other
// character. Never fails: text without a number is 0.
double ParseNumber(std::string_view text);

struct ArgumentScan {
    ConversionOptions options;
    std::string fileName;
    bool showUsage = false;  // "/?" was given; nothing else counts then
};

// Tells whether an argument names an existing regular file; such an argument
// is a file name even when it contains a switch's letters.
using FileProbe = std::function<bool(const std::string&)>;

// Scans the arguments after the program's own name.
ArgumentScan ScanArguments(const std::vector<std::string>& arguments, const FileProbe& isFile);

// Tells whether a byte opens a two-byte character of the code page.
using LeadBytePredicate = bool (*)(unsigned char);

// The input name with its extension replaced by ".HOD", or ".HOD" appended.
std::string DeriveOutputName(std::string_view inputName, LeadBytePredicate isLeadByte);

}  // namespace starloom
