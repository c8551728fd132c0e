#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace starloom {

// Decodes a PNG (of any colour type and depth; 16-bit samples rounded to the
// nearest 8-bit value), a JPEG (baseline or progressive) or a TGA held in
// memory into 8-bit RGB, rows from the top and pixels from the left as the
// file means them, grey spread to all three, alpha dropped; at most 16384
// pixels a side. On failure, error says why. An 8-bit RGB PNG's rows are
// unfiltered on up to threads threads; every count gives the same picture.
bool DecodeImageRgb(std::span<const std::uint8_t> bytes, int& width, int& height,
                    std::vector<std::uint8_t>& rgb, std::string& error, unsigned threads = 1);

// Decodes a Radiance picture (RGBE, rows from the top) held in memory into
// its linear values, three floats a pixel, as stored.
bool DecodeRadianceRgb(std::span<const std::uint8_t> bytes, int& width, int& height,
                       std::vector<float>& rgb, std::string& error);

namespace detail {

// stb's PNG encoder behind a narrow interface, for png_file.cpp.
// Encodes 8-bit RGB rows into PNG bytes handed to write in pieces.
using PngWriteFunction = void (*)(void* context, void* data, int size);
bool EncodePngRgb(int width, int height, const std::uint8_t* rgb, PngWriteFunction write,
                  void* context);
// A baseline JPEG of 8-bit RGB rows at quality 1..100, for the tests' own
// fixtures (the tools write no JPEG).
bool EncodeJpegRgb(int width, int height, const std::uint8_t* rgb, int quality,
                   PngWriteFunction write, void* context);
// Decodes a PNG from file as 8-bit RGB; anything else is refused, and
// error says why.
bool DecodePngRgb(std::FILE* file, int& width, int& height, std::vector<std::uint8_t>& rgb,
                  std::string& error);

}  // namespace detail
}  // namespace starloom
