// Emscripten 3.1.6's C++ library has no std::from_chars for double, which
// the tools' shared command line uses for their number options (the
// builder's --gain is one). This stands in with the C library's strtod,
// correctly rounded, in the C locale, the only one the page has,
// refusing what from_chars refuses: leading space, a plus sign, hex forms.
#pragma once

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace std {

inline from_chars_result from_chars(const char* first, const char* last, double& value) {
    const string text(first, last);
    const bool hex = text.find_first_of("xX") != string::npos;
    if (text.empty() || text[0] == ' ' || text[0] == '+' || hex)
        return {first, errc::invalid_argument};
    char* end = nullptr;
    const double parsed = strtod(text.c_str(), &end);
    if (end == text.c_str()) return {first, errc::invalid_argument};
    value = parsed;
    return {first + (end - text.c_str()), errc()};
}

}  // namespace std
