// The one place that compiles stb's image code. The PNG encoder is the same
// for every build, with its own deflate, so the PNG bytes are the same on
// every system; the decoder takes PNG, JPEG, TGA and Radiance pictures only,
// from memory (files are read through stdio or platform/). Its JPEG decoder
// is integer arithmetic throughout, and its SIMD paths give the bits of its
// plain ones, so a JPEG decodes alike on every build. stb's functions are static, so that no
// other copy of stb in a program clashes with them. The static checks are for
// our own code and leave this file out.
#include "render/image_codec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_ONLY_JPEG
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384
#include <stb_image.h>

namespace starloom {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kTgaDescriptor = 17;
constexpr std::uint8_t kTgaRightToLeft = 0x10;

constexpr std::size_t kPngDepth = 24;  // in the IHDR chunk, first after the signature

bool IsPng(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= sizeof kPngSignature &&
           std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

bool IsTga(std::span<const std::uint8_t> bytes) {
    const bool jpeg = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    const bool radiance = bytes.size() >= 2 && bytes[0] == '#' && bytes[1] == '?';
    return !IsPng(bytes) && !jpeg && !radiance;
}

// stb's 8-bit load cuts 16-bit samples to their high byte; the nearest
// 8-bit value is taken instead.
bool DecodeSixteenBitPng(std::span<const std::uint8_t> bytes, int& width, int& height,
                         std::vector<std::uint8_t>& rgb, std::string& error) {
    int channels = 0;
    const std::unique_ptr<stbi_us, void (*)(void*)> pixels(
        stbi_load_16_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                                 &channels, 3),
        stbi_image_free);
    if (!pixels) {
        error = stbi_failure_reason();
        return false;
    }
    const std::size_t count =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    rgb.resize(count);
    const stbi_us* wide = pixels.get();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t sample = wide[i];
        rgb[i] = static_cast<std::uint8_t>((sample * 255u + 32767u) / 65535u);
    }
    return true;
}

}  // namespace

bool DecodeImageRgb(std::span<const std::uint8_t> bytes, int& width, int& height,
                    std::vector<std::uint8_t>& rgb, std::string& error) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        error = "the file is too large to decode";
        return false;
    }
    if (IsPng(bytes) && bytes.size() > kPngDepth && bytes[kPngDepth] == 16)
        return DecodeSixteenBitPng(bytes, width, height, rgb, error);
    int channels = 0;
    const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                              &channels, 3),
        stbi_image_free);
    if (!pixels) {
        error = stbi_failure_reason();
        return false;
    }
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    rgb.assign(pixels.get(), pixels.get() + row * static_cast<std::size_t>(height));
    // stb turns a TGA upside down when its descriptor asks, but ignores the
    // bit for right-to-left rows.
    if (IsTga(bytes) && bytes.size() > kTgaDescriptor &&
        (bytes[kTgaDescriptor] & kTgaRightToLeft) != 0) {
        for (std::size_t start = 0; start < rgb.size(); start += row) {
            std::uint8_t* left = rgb.data() + start;
            std::uint8_t* right = left + row - 3;
            for (; left < right; left += 3, right -= 3) std::swap_ranges(left, left + 3, right);
        }
    }
    return true;
}

bool DecodeRadianceRgb(std::span<const std::uint8_t> bytes, int& width, int& height,
                       std::vector<float>& rgb, std::string& error) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        error = "the file is too large to decode";
        return false;
    }
    if (bytes.size() < 2 || bytes[0] != '#' || bytes[1] != '?') {
        error = "not a Radiance picture";
        return false;
    }
    int channels = 0;
    const std::unique_ptr<float, void (*)(void*)> pixels(
        stbi_loadf_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                               &channels, 3),
        stbi_image_free);
    if (!pixels) {
        error = stbi_failure_reason();
        return false;
    }
    rgb.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) *
                                                static_cast<std::size_t>(height) * 3);
    return true;
}

namespace detail {

bool EncodePngRgb(int width, int height, const std::uint8_t* rgb, PngWriteFunction write,
                  void* context) {
    return stbi_write_png_to_func(write, context, width, height, 3, rgb, width * 3) != 0;
}

bool EncodeJpegRgb(int width, int height, const std::uint8_t* rgb, int quality,
                   PngWriteFunction write, void* context) {
    return stbi_write_jpg_to_func(write, context, width, height, 3, rgb, quality) != 0;
}

bool DecodePngRgb(std::FILE* file, int& width, int& height, std::vector<std::uint8_t>& rgb,
                  std::string& error) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    if (std::ferror(file)) {
        error = "cannot read it";
        return false;
    }
    if (!IsPng(bytes)) {
        error = "not a PNG file";
        return false;
    }
    return DecodeImageRgb(bytes, width, height, rgb, error);
}

}  // namespace detail
}  // namespace starloom
