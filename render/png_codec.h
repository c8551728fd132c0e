#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace starloom::detail {

// stb's PNG encoder and decoder behind a narrow interface, for png_file.cpp.
// Encodes 8-bit RGB rows into PNG bytes handed to write in pieces.
using PngWriteFunction = void (*)(void* context, void* data, int size);
bool EncodePngRgb(int width, int height, const std::uint8_t* rgb, PngWriteFunction write,
                  void* context);
// Decodes any PNG from file as 8-bit RGB; on failure, error says why.
bool DecodePngRgb(std::FILE* file, int& width, int& height, std::vector<std::uint8_t>& rgb,
                  std::string& error);

}  // namespace starloom::detail
