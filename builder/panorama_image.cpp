#include "builder/panorama_image.h"

#include "bytes/byte_order.h"
#include "render/image_codec.h"

#include <array>
#include <cstring>
#include <vector>

namespace starloom {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kTgaHeaderSize = 18;

struct Header {
    ImageError error = ImageError::None;
    std::string detail;
    long long width = 0;
    long long height = 0;
};

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    static constexpr auto kTable = [] {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = kTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// A size that is refused is told from the header alone, whatever follows it.
bool SizeRefused(const Header& h) {
    return h.width < kMinImageWidth || h.height < kMinImageHeight || h.width > kMaxImageWidth ||
           h.height > kMaxImageHeight;
}

// The chunk structure of the whole file, checked before the decoder sees it:
// the decoder itself reads past a cut end as zeros and skips checksums.
Header CheckPng(std::span<const std::uint8_t> bytes) {
    Header h;
    std::size_t at = sizeof kPngSignature;
    bool first = true;
    int channels = 3;
    std::uint64_t compressed = 0;
    for (;;) {
        if (bytes.size() - at < 8) {
            h.error = ImageError::Truncated;
            h.detail = "the file ends before its IEND chunk";
            return h;
        }
        const std::uint32_t length = LoadBe32(bytes.data() + at);
        const std::uint8_t* type = bytes.data() + at + 4;
        if (length > bytes.size() - at - 8 || bytes.size() - at - 8 - length < 4) {
            h.error = ImageError::Truncated;
            h.detail = "chunk " + std::string(reinterpret_cast<const char*>(type), 4) +
                       " at offset " + std::to_string(at) + " runs past the end of the file";
            return h;
        }
        const std::uint32_t crc = LoadBe32(bytes.data() + at + 8 + length);
        if (Crc32(type, length + 4) != crc) {
            h.error = ImageError::Corrupt;
            h.detail = "chunk " + std::string(reinterpret_cast<const char*>(type), 4) +
                       " at offset " + std::to_string(at) + " fails its checksum";
            return h;
        }
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) {
                h.error = ImageError::Corrupt;
                h.detail = "the first chunk is not a header";
                return h;
            }
            const std::uint8_t* d = type + 4;
            h.width = LoadBe32(d);
            h.height = LoadBe32(d + 4);
            const int depth = d[8];
            const int colourType = d[9];
            if (depth != 8 || (colourType != 2 && colourType != 6)) {
                h.error = ImageError::Unsupported;
                h.detail = "a PNG of bit depth " + std::to_string(depth) + " and colour type " +
                           std::to_string(colourType) + " (only 8-bit RGB and RGBA are taken)";
                return h;
            }
            first = false;
            channels = colourType == 6 ? 4 : 3;
            if (SizeRefused(h)) return h;
        }
        if (std::memcmp(type, "IDAT", 4) == 0) compressed += length;
        if (std::memcmp(type, "IEND", 4) == 0) {
            // Deflate packs at most 1032 bytes into one: less data than that
            // cannot hold the picture, and the decoder would first allocate
            // the whole of it.
            const std::uint64_t raw = static_cast<std::uint64_t>(h.height) *
                                      (1 + static_cast<std::uint64_t>(h.width) * channels);
            if (compressed * 1032 + 64 < raw) {
                h.error = ImageError::Corrupt;
                h.detail = "its image data (" + std::to_string(compressed) +
                           " bytes) is too short for its size";
            }
            return h;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
}

bool LooksLikeTga(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kTgaHeaderSize) return false;
    const int mapType = bytes[1];
    const int type = bytes[2];
    const bool knownType =
        type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    return (mapType == 0 || mapType == 1) && knownType;
}

// Why a TGA of a kind not taken is refused, or empty for one that is taken.
std::string TgaKindRefused(std::span<const std::uint8_t> bytes) {
    const int mapType = bytes[1];
    const int type = bytes[2];
    const int bits = bytes[16];
    const std::string taken =
        " (only 24- and 32-bit true colour, plain or run-length encoded, are taken)";
    if (type == 1 || type == 9) return "a colour-mapped TGA" + taken;
    if (type == 3 || type == 11) return "a greyscale TGA" + taken;
    if (bits != 24 && bits != 32) {
        return "a true-colour TGA of " + std::to_string(bits) + " bits per pixel" + taken;
    }
    // The format lets a true-colour image carry a colour map it does not use,
    // but the decoder takes no such file.
    if (mapType != 0) {
        return "a true-colour TGA that also holds a colour map (save it without one to use it)";
    }
    return {};
}

Header CheckTga(std::span<const std::uint8_t> bytes) {
    Header h;
    const int type = bytes[2];
    const int bits = bytes[16];
    h.width = LoadLe16(bytes.data() + 12);
    h.height = LoadLe16(bytes.data() + 14);
    h.detail = TgaKindRefused(bytes);
    if (!h.detail.empty()) {
        h.error = ImageError::Unsupported;
        return h;
    }
    if (SizeRefused(h)) return h;
    const std::size_t pixelBytes = static_cast<std::size_t>(bits / 8);
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
    std::size_t at = kTgaHeaderSize + bytes[0];
    const auto truncated = [&h] {
        h.error = ImageError::Truncated;
        h.detail = "the pixel data ends early";
    };
    if (at > bytes.size()) {
        truncated();
        return h;
    }
    if (type == 2) {
        if (pixels > (bytes.size() - at) / pixelBytes) truncated();
        return h;
    }
    for (std::uint64_t done = 0; done < pixels;) {
        if (at >= bytes.size()) {
            truncated();
            return h;
        }
        const std::uint8_t packet = bytes[at++];
        const std::uint64_t count = (packet & 0x7Fu) + 1u;
        const std::size_t need =
            (packet & 0x80u) ? pixelBytes : static_cast<std::size_t>(count) * pixelBytes;
        if (need > bytes.size() - at) {
            truncated();
            return h;
        }
        at += need;
        done += count;
    }
    return h;
}

}  // namespace

ImageReadResult DecodePanoramaImage(std::span<const std::uint8_t> bytes, bool anyAspect) {
    ImageReadResult result;
    Header header;
    if (bytes.size() >= sizeof kPngSignature &&
        std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0) {
        header = CheckPng(bytes);
    } else if (LooksLikeTga(bytes)) {
        header = CheckTga(bytes);
    } else {
        header.error = bytes.empty() ? ImageError::Truncated : ImageError::UnknownFormat;
        header.detail = bytes.empty() ? "the file is empty" : "neither a PNG nor a TGA image";
    }
    const auto size = [&header] {
        return std::to_string(header.width) + " x " + std::to_string(header.height);
    };
    if (header.error == ImageError::None) {
        if (header.width == 0 || header.height == 0) {
            header.error = ImageError::ZeroSize;
            header.detail = "the image is " + size() + " pixels";
        } else if (header.width > kMaxImageWidth || header.height > kMaxImageHeight) {
            header.error = ImageError::TooLarge;
            header.detail = "the image is " + size() + " pixels, more than 16384 x 8192";
        } else if (header.width < kMinImageWidth || header.height < kMinImageHeight) {
            header.error = ImageError::TooSmall;
            header.detail = "the image is " + size() + " pixels, less than 16 x 8";
        } else if (!anyAspect && header.width != 2 * header.height) {
            header.error = ImageError::NotTwoToOne;
            header.detail = "the image is " + size() +
                            " pixels; a panorama is twice as wide as it is high (--stretch takes it"
                            " anyway)";
        }
    }
    if (header.error != ImageError::None) {
        result.error = header.error;
        result.detail = header.detail;
        return result;
    }

    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::string decodeError;
    if (!DecodeImageRgb(bytes, width, height, pixels, decodeError) || width != header.width ||
        height != header.height) {
        result.error = ImageError::Corrupt;
        result.detail = "the image data cannot be decoded";
        return result;
    }
    result.picture.width = width;
    result.picture.height = height;
    const std::size_t count =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    result.picture.rgb.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        result.picture.rgb[i] = static_cast<float>(pixels[i] / 255.0);
    }
    return result;
}

std::string DescribeImageError(const ImageReadResult& result) {
    switch (result.error) {
    case ImageError::None: return "read";
    case ImageError::UnknownFormat: return "not taken: " + result.detail;
    case ImageError::Unsupported: return "unsupported image: " + result.detail;
    case ImageError::Truncated: return "truncated image: " + result.detail;
    case ImageError::Corrupt: return "corrupt image: " + result.detail;
    case ImageError::ZeroSize:
    case ImageError::TooSmall:
    case ImageError::TooLarge: return "refused size: " + result.detail;
    case ImageError::NotTwoToOne: return "not a panorama: " + result.detail;
    }
    return "refused";
}

}  // namespace starloom
