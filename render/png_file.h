#pragma once

#include "platform/output_file.h"
#include "render/panorama.h"

#include <cstdint>
#include <string>
#include <vector>

namespace starloom {

// 8-bit RGB pixels, rows from the top.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Rounds each value to the nearest of 0..255, clamping outside 0..1.
RgbImage QuantisePicture(const Picture& picture);

// Writes a PNG through the run's output policy: a temporary file beside
// path replaces it only when all went well.
platform::OutputStatus WritePng(platform::RunFiles& run, const std::string& path,
                                const RgbImage& image);

// Reads any PNG as 8-bit RGB (for tests and comparisons).
bool ReadPng(const std::string& path, RgbImage& image, std::string& error);

}  // namespace starloom
