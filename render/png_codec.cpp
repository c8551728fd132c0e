// The one place that compiles stb's PNG code: one encoder for every build,
// with its own deflate, so the PNG bytes are the same on every system. Its
// functions are static, so that no other copy of stb in a program clashes
// with them. The static checks are for our own code and leave this file out.
#include "render/png_codec.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

namespace starloom::detail {

bool EncodePngRgb(int width, int height, const std::uint8_t* rgb, PngWriteFunction write,
                  void* context) {
    return stbi_write_png_to_func(write, context, width, height, 3, rgb, width * 3) != 0;
}

bool DecodePngRgb(std::FILE* file, int& width, int& height, std::vector<std::uint8_t>& rgb,
                  std::string& error) {
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_file(file, &width, &height, &channels, 3);
    if (pixels == nullptr) {
        error = stbi_failure_reason();
        return false;
    }
    rgb.assign(pixels,
               pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    stbi_image_free(pixels);
    return true;
}

}  // namespace starloom::detail
