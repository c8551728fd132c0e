#pragma once

#include "options/conversion_options.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace starloom::fuzz {

// The conversion input of the BTG target: these option bytes, then the BTG
// file. Byte 0 holds the flags (bit 0 clamp, bit 1 half-tone), bytes 1..4 the
// brightness as little-endian float bits.
inline constexpr std::size_t kOptionBytes = 5;

// Options as the command line can produce them: a brightness that is not above
// zero (NaN included) becomes 0.1, as the brightness switch does.
inline ConversionOptions DecodeOptions(const std::uint8_t* data) {
    ConversionOptions options;
    options.clampColours = (data[0] & 1) != 0 ? 1 : 0;
    options.halfToneOutput = (data[0] & 2) != 0 ? 1 : 0;
    const std::uint32_t bits =
        static_cast<std::uint32_t>(data[1]) | (static_cast<std::uint32_t>(data[2]) << 8) |
        (static_cast<std::uint32_t>(data[3]) << 16) | (static_cast<std::uint32_t>(data[4]) << 24);
    float brightness = 0.0f;
    std::memcpy(&brightness, &bits, sizeof brightness);
    options.brightnessMultiplier = brightness > 0.0f ? brightness : 0.1f;
    return options;
}

}  // namespace starloom::fuzz
