// The command-line scan, the number reader and the output-name derivation on
// arbitrary argument strings.
#include "frontend/arguments.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool DoubleByteLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace starloom;
    if (size < 1) return 0;
    // Byte 0 picks the code page and which arguments the file probe accepts;
    // the rest are arguments separated by zero bytes.
    const std::uint8_t mode = data[0];
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    arguments.push_back(current);

    const FileProbe probe = [mode](const std::string& argument) {
        return (mode & 1) != 0 && argument.size() % 2 == 0;
    };
    const ArgumentScan scan = ScanArguments(arguments, probe);
    if (!scan.showUsage) {
        // Only the brightness rule writes the multiplier: never negative or NaN.
        if (!(scan.options.brightnessMultiplier >= 0.0f)) std::abort();
    }

    const LeadBytePredicate lead = (mode & 2) != 0 ? DoubleByteLead : nullptr;
    for (const std::string& argument : arguments) {
        const double number = ParseNumber(argument);
        // The mantissa has no sign; 0 times an infinite power may give NaN.
        if (number < 0.0) std::abort();
        const std::string output = DeriveOutputName(argument, lead);
        // The output is a prefix of the input followed by ".HOD".
        if (output.size() < 4 || output.compare(output.size() - 4, 4, ".HOD") != 0 ||
            std::string_view(argument).substr(0, output.size() - 4) !=
                std::string_view(output).substr(0, output.size() - 4)) {
            std::abort();
        }
    }
    return 0;
}
