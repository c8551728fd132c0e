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
#include <cstdlib>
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

std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The Paeth predictor (as stb's) without a branch on the data, which no
// predictor guesses.
inline int Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

// The rows that predict from the left pixel: its three samples stay in
// locals, the chain every sample waits on. predict(left, up, upLeft).
template <typename Predict>
void UnfilterFromLeft(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prior,
                      std::uint8_t* __restrict out, std::size_t width, Predict predict) {
    // the first pixel's left and upper-left samples are zero
    int a0 = (raw[0] + predict(0, prior[0], 0)) & 0xFF;
    int a1 = (raw[1] + predict(0, prior[1], 0)) & 0xFF;
    int a2 = (raw[2] + predict(0, prior[2], 0)) & 0xFF;
    out[0] = static_cast<std::uint8_t>(a0);
    out[1] = static_cast<std::uint8_t>(a1);
    out[2] = static_cast<std::uint8_t>(a2);
    for (std::size_t i = 3; i < width * 3; i += 3) {
        a0 = (raw[i] + predict(a0, prior[i], prior[i - 3])) & 0xFF;
        a1 = (raw[i + 1] + predict(a1, prior[i + 1], prior[i - 2])) & 0xFF;
        a2 = (raw[i + 2] + predict(a2, prior[i + 2], prior[i - 1])) & 0xFF;
        out[i] = static_cast<std::uint8_t>(a0);
        out[i + 1] = static_cast<std::uint8_t>(a1);
        out[i + 2] = static_cast<std::uint8_t>(a2);
    }
}

// One row of 8-bit RGB unfiltered into out, its filter type taken (0..4).
void UnfilterRgbRow(int filter, const std::uint8_t* __restrict raw,
                    const std::uint8_t* __restrict prior, std::uint8_t* __restrict out,
                    std::size_t width) {
    const std::size_t stride = width * 3;
    switch (filter) {
    case 0: std::memcpy(out, raw, stride); return;
    case 1: UnfilterFromLeft(raw, prior, out, width, [](int a, int, int) { return a; }); return;
    case 2:
        for (std::size_t i = 0; i < stride; ++i)
            out[i] = static_cast<std::uint8_t>(raw[i] + prior[i]);
        return;
    case 3:
        UnfilterFromLeft(raw, prior, out, width, [](int a, int b, int) { return (a + b) >> 1; });
        return;
    default: UnfilterFromLeft(raw, prior, out, width, Paeth); return;
    }
}

// The rows of an 8-bit RGB PNG unfiltered where they lie, each moved up over
// the filter bytes before it, so that the picture needs no second buffer.
// False for a filter type PNG does not have.
bool UnfilterRgbRows(std::uint8_t* data, std::size_t width, std::size_t height) {
    const std::size_t stride = width * 3;
    const std::vector<std::uint8_t> zeros(stride, 0);
    // a row's raw bytes overlap its place: they are copied out first
    std::vector<std::uint8_t> raw(stride);
    for (std::size_t row = 0; row < height; ++row) {
        const std::uint8_t* in = data + row * (stride + 1);
        const int filter = in[0];
        if (filter > 4) return false;
        std::memcpy(raw.data(), in + 1, stride);
        std::uint8_t* out = data + row * stride;
        UnfilterRgbRow(filter, raw.data(), row == 0 ? zeros.data() : out - stride, out, width);
    }
    return true;
}

// The common panorama, an 8-bit RGB PNG without interlacing or transparency,
// inflated by stb's own zlib straight into the picture's buffer and
// unfiltered there: one buffer of the picture's size instead of stb's three.
// False, and stb left to decide, for any other PNG and for any fault.
bool DecodePlainRgbPng(std::span<const std::uint8_t> bytes, int& width, int& height,
                       std::vector<std::uint8_t>& rgb) {
    std::size_t at = sizeof kPngSignature;
    std::uint32_t w = 0, h = 0;
    std::vector<std::span<const std::uint8_t>> data;
    std::size_t compressed = 0;
    bool header = false;
    for (;;) {
        if (bytes.size() - at < 12) return false;
        const std::uint32_t length = Be32(bytes.data() + at);
        const std::uint8_t* type = bytes.data() + at + 4;
        if (length > bytes.size() - at - 12) return false;
        const std::uint8_t* content = type + 4;
        if (!header) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
            w = Be32(content);
            h = Be32(content + 4);
            // 8 bits, RGB, deflate, the one filter method, not interlaced
            if (content[8] != 8 || content[9] != 2 || content[10] != 0 || content[11] != 0 ||
                content[12] != 0)
                return false;
            if (w == 0 || h == 0 || w > STBI_MAX_DIMENSIONS || h > STBI_MAX_DIMENSIONS)
                return false;
            header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            data.emplace_back(content, length);
            compressed += length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        } else if ((type[0] & 0x20) == 0 || std::memcmp(type, "tRNS", 4) == 0) {
            // a critical chunk stb may refuse, or a transparency it reads
            return false;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    const std::size_t stride = static_cast<std::size_t>(w) * 3;
    const std::size_t raw = (stride + 1) * h;
    if (data.empty() || compressed > INT_MAX || raw > INT_MAX) return false;
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> stream = data.front();
    if (data.size() > 1) {
        joined.reserve(compressed);
        for (const auto& part : data) joined.insert(joined.end(), part.begin(), part.end());
        stream = joined;
    }
    rgb.resize(raw);
    const int got = stbi_zlib_decode_buffer(
        reinterpret_cast<char*>(rgb.data()), static_cast<int>(raw),
        reinterpret_cast<const char*>(stream.data()), static_cast<int>(stream.size()));
    if (got != static_cast<int>(raw) || !UnfilterRgbRows(rgb.data(), w, h)) {
        rgb.clear();
        return false;
    }
    rgb.resize(stride * h);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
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
    if (IsPng(bytes) && DecodePlainRgbPng(bytes, width, height, rgb)) return true;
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
