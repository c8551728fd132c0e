#pragma once

#include <cstdint>

namespace starloom {

// The switches of one run. The front end fills it while scanning the command
// line; the mesh and star converters only read it.
struct ConversionOptions {
    float brightnessMultiplier = 1.0f;
    std::uint8_t clampColours = 1;
    std::uint8_t halfToneOutput = 1;
    // How many threads the conversion may use; the output is the same for
    // every count.
    unsigned threads = 1;
};

}  // namespace starloom
