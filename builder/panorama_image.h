#pragma once

#include "render/panorama.h"

#include <cstdint>
#include <span>
#include <string>

namespace starloom {

// The largest panorama taken, and the smallest (that of the renderer).
inline constexpr int kMaxImageWidth = 16384;
inline constexpr int kMaxImageHeight = 8192;
inline constexpr int kMinImageWidth = 16;
inline constexpr int kMinImageHeight = 8;

enum class ImageError {
    None,
    UnknownFormat,  // neither a PNG nor a TGA
    Unsupported,    // a PNG or TGA of a kind not taken (palette, grey, 16-bit)
    Truncated,      // the bytes end inside the image
    Corrupt,        // damaged data: a bad checksum, or data the decoder refuses
    ZeroSize,
    TooSmall,
    TooLarge,
    NotTwoToOne,  // width is not twice the height
};

struct ImageReadResult {
    ImageError error = ImageError::None;
    std::string detail;  // what was found, for the message
    Picture picture;     // linear 0..1, the pixel bytes / 255
};

// Reads an 8-bit RGB or RGBA PNG, or an uncompressed or run-length encoded
// 8-bit RGB or RGBA TGA, its rows in either order and either direction; alpha
// is ignored. A picture that is not 2:1 is
// refused unless anyAspect.
ImageReadResult DecodePanoramaImage(std::span<const std::uint8_t> bytes, bool anyAspect);

// The message for a refused image, without the file's name.
std::string DescribeImageError(const ImageReadResult& result);

}  // namespace starloom
