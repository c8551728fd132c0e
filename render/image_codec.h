#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace starloom {

// Decodes an 8-bit PNG or TGA held in memory into 8-bit RGB, rows from the
// top and pixels from the left as the file means them, alpha dropped; at most
// 16384 pixels a side. On failure, error says why.
bool DecodeImageRgb(std::span<const std::uint8_t> bytes, int& width, int& height,
                    std::vector<std::uint8_t>& rgb, std::string& error);

namespace detail {

// stb's PNG encoder behind a narrow interface, for png_file.cpp.
// Encodes 8-bit RGB rows into PNG bytes handed to write in pieces.
using PngWriteFunction = void (*)(void* context, void* data, int size);
bool EncodePngRgb(int width, int height, const std::uint8_t* rgb, PngWriteFunction write,
                  void* context);
// Decodes a PNG from file as 8-bit RGB; anything else is refused, and
// error says why.
bool DecodePngRgb(std::FILE* file, int& width, int& height, std::vector<std::uint8_t>& rgb,
                  std::string& error);

}  // namespace detail
}  // namespace starloom
