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
    UnknownFormat,  // neither a PNG, a JPEG, a TGA nor a Radiance picture
    Unsupported,    // of a kind not taken (a 16-bit TGA, a lossless JPEG, XYZ colours)
    Truncated,      // the bytes end inside the image
    Corrupt,        // damaged data: a bad checksum, or data the decoder refuses
    ZeroSize,
    TooSmall,
    TooLarge,
    NotTwoToOne,  // width is not twice the height
};

struct ImageReadResult {
    ImageError error = ImageError::None;
    std::string detail;     // what was found, for the message
    bool radiance = false;  // a Radiance picture, which the exposure scaled
    Picture picture;        // linear 0..1: the pixel bytes / 255, or the exposed Radiance values
    // DecodePanoramaSamples's 8-bit samples, the picture left empty.
    BytePicture samples;
};

// Reads a PNG of any colour type and depth (16-bit samples rounded to 8
// bits), a baseline or progressive JPEG, a TGA (24- or 32-bit true colour,
// 8-bit grey or 8-bit indices into a colour map; plain or run-length encoded,
// its rows in either order and either direction) or a Radiance picture (its
// linear values times 2^exposureStops, clamped to 0..1); grey is spread to all
// three channels, alpha is ignored. The structure of each is checked before
// the decoder sees it. A picture that is not 2:1 is refused unless anyAspect.
ImageReadResult DecodePanoramaImage(std::span<const std::uint8_t> bytes, bool anyAspect,
                                    double exposureStops = 0.0);

// The same, but a PNG, JPEG or TGA is given as its 8-bit samples (16-bit
// ones rounded), in result.samples, without the picture of their values,
// which PictureOfSamples makes; a Radiance picture as its values. An 8-bit
// RGB PNG is unfiltered on up to threads threads, to the same samples.
ImageReadResult DecodePanoramaSamples(std::span<const std::uint8_t> bytes, bool anyAspect,
                                      double exposureStops = 0.0, unsigned threads = 1);

// The picture of 8-bit samples' values, each byte / 255, as DecodePanoramaImage
// gives them.
Picture PictureOfSamples(const BytePicture& samples);

// The message for a refused image, without the file's name.
std::string DescribeImageError(const ImageReadResult& result);

}  // namespace starloom
