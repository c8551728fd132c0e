#pragma once

#include "bytes/byte_order.h"
#include "options/conversion_options.h"

#include <cstddef>
#include <cstdint>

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
    const float brightness = LoadLeF32(data + 1);
    options.brightnessMultiplier = brightness > 0.0f ? brightness : 0.1f;
    return options;
}

}  // namespace starloom::fuzz
