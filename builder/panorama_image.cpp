/*
 * Reads a panorama from the bytes of a PNG, JPEG, TGA or Radiance file and turns each failure into
 * an error kind with a readable detail. The format is told from the leading bytes, then a checker
 * for that format walks the file's structure and fills a Header without decoding pixels.
 * DecodePanoramaSamples judges the size from that Header and calls a decoder only when nothing was
 * refused, so the checks must stay ahead of the decoding. Radiance files end up as a float picture
 * scaled by the exposure, the others as byte samples that DecodePanoramaImage can turn into
 * floats.
 */
#include "builder/panorama_image.h"

#include "bytes/byte_order.h"
#include "render/image_codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace starloom {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kTgaHeaderSize = 18;

// What a checker found out before any decoding. An error of None does not mean the size is
// acceptable: checkers return early on a refused size and leave it to DecodePanoramaSamples to
// name the reason. The sides are 64-bit so that the unsigned 32-bit sizes of a PNG fit without
// turning negative.
struct Header {
    ImageError error = ImageError::None;
    std::string detail;
    long long width = 0;
    long long height = 0;
};

// Eight bytes a step (slicing by eight): table k holds the remainder of a
// byte followed by k zero bytes, so that the eight lookups of a step stand
// apart instead of each waiting on the one before.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    // Built at compile time, so there is no start-up cost and no initialisation order to mind.
    // Table 0 is the usual byte table for the reflected CRC-32 polynomial.
    static constexpr auto kTables = [] {
        std::array<std::array<std::uint32_t, 256>, 8> tables{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            tables[0][n] = c;
        }
        for (std::size_t k = 1; k < 8; ++k) {
            for (std::uint32_t n = 0; n < 256; ++n) {
                // Table k follows from table k - 1 by pushing one more zero byte through the
                // remainder, which is why the tables are filled in rising order of k.
                const std::uint32_t before = tables[k - 1][n];
                tables[k][n] = tables[0][before & 0xFF] ^ (before >> 8);
            }
        }
        return tables;
    }();
    const auto& t = kTables;
    std::uint32_t c = 0xFFFFFFFFu;
    std::size_t i = 0;
    for (; size - i >= 8; i += 8) {
        // The running remainder covers only the first four bytes of the step, so only the low word
        // is mixed with it. The first byte has seven more after it in the step and so uses table
        // 7, the last has none and uses table 0.
        const std::uint32_t low = c ^ LoadLe32(data + i);
        const std::uint32_t high = LoadLe32(data + i + 4);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
            t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    // The up to seven bytes left over go one at a time through the plain table, which gives the
    // same remainder as the wide step would.
    for (; i < size; ++i) c = t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t LoadBe16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

// A size that is refused is told from the header alone, whatever follows it.
bool SizeRefused(const Header& h) {
    // Zero sides count as refused too, being below the minimum; the caller tells them apart from
    // merely small ones.
    return h.width < kMinImageWidth || h.height < kMinImageHeight || h.width > kMaxImageWidth ||
           h.height > kMaxImageHeight;
}

// Samples per pixel of a PNG colour type, or 0 for a type PNG does not have.
int PngChannels(int colourType) {
    switch (colourType) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette indices
    case 4: return 2;  // grey and alpha
    case 6: return 4;  // RGBA
    default: return 0;
    }
}

// Expects a colour type that PngChannels accepted: the default branch stands for types 2, 4 and 6,
// which allow only 8 and 16 bits, and would let an unknown type through. PngKind relies on the
// same order of checks.
bool PngDepthValid(int colourType, int depth) {
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
    }
}

std::string PngKind(int colourType) {
    switch (colourType) {
    case 0: return "a grey PNG";
    case 2: return "an RGB PNG";
    case 3: return "a palette PNG";
    case 4: return "a grey PNG with alpha";
    default: return "an RGBA PNG";
    }
}

// The chunk structure of the whole file, checked before the decoder sees it:
// the decoder itself reads past a cut end as zeros and skips checksums.
Header CheckPng(std::span<const std::uint8_t> bytes) {
    Header h;
    std::size_t at = sizeof kPngSignature;
    bool first = true;
    // These starting values are never used for a size: the first chunk either is a header and
    // replaces them or ends the check.
    int channels = 3;
    int depth = 8;
    std::uint64_t compressed = 0;
    for (;;) {
        // The subtraction cannot wrap, since the signature has been matched and each chunk is
        // proved to lie within the file before at moves past it. Eight bytes are the length and
        // the type.
        if (bytes.size() - at < 8) {
            h.error = ImageError::Truncated;
            h.detail = "the file ends before its IEND chunk";
            return h;
        }
        const std::uint32_t length = LoadBe32(bytes.data() + at);
        const std::uint8_t* type = bytes.data() + at + 4;
        // The length is compared with what remains instead of being added to the offset, so a huge
        // length cannot overflow into a small one. The last 4 bytes asked for are the chunk's
        // checksum.
        if (length > bytes.size() - at - 8 || bytes.size() - at - 8 - length < 4) {
            h.error = ImageError::Truncated;
            h.detail = "chunk " + std::string(reinterpret_cast<const char*>(type), 4) +
                       " at offset " + std::to_string(at) + " runs past the end of the file";
            return h;
        }
        const std::uint32_t crc = LoadBe32(bytes.data() + at + 8 + length);
        // A PNG checksum covers the type and the data but not the length field, so it starts at
        // the type and spans length + 4 bytes.
        if (Crc32(type, length + 4) != crc) {
            h.error = ImageError::Corrupt;
            h.detail = "chunk " + std::string(reinterpret_cast<const char*>(type), 4) +
                       " at offset " + std::to_string(at) + " fails its checksum";
            return h;
        }
        if (first) {
            // Demanding exactly 13 bytes here is what lets the fields below be read without
            // further bounds checks.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) {
                h.error = ImageError::Corrupt;
                h.detail = "the first chunk is not a header";
                return h;
            }
            const std::uint8_t* d = type + 4;
            h.width = LoadBe32(d);
            h.height = LoadBe32(d + 4);
            depth = d[8];
            channels = PngChannels(d[9]);
            // The colour type is tested first, because the depth test only means something for a
            // type that exists.
            if (channels == 0 || !PngDepthValid(d[9], depth)) {
                h.error = ImageError::Corrupt;
                h.detail = channels == 0 ? "its colour type " + std::to_string(d[9]) +
                                               " is not one a PNG can have"
                                         : "bit depth " + std::to_string(depth) + " is not one " +
                                               PngKind(d[9]) + " can have";
                return h;
            }
            first = false;
            // Leaves with no error set, before the rest of the file is walked; the caller then
            // reports the size rather than any damage further on.
            if (SizeRefused(h)) return h;
        }
        // The image data may be split over many chunks, so their lengths are added up and weighed
        // against the picture's size at the end.
        if (std::memcmp(type, "IDAT", 4) == 0) compressed += length;
        if (std::memcmp(type, "IEND", 4) == 0) {
            // Deflate packs at most 1032 bytes into one: less data than that
            // cannot hold the picture, and the decoder would first allocate
            // the whole of it.
            const std::uint64_t rowBits =
                static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(channels * depth);
            // Each row unpacks to one filter byte plus its samples rounded up to whole bytes. For
            // 1000 x 500 RGB at 8 bits that is 500 * (1 + 3000) = 1,500,500 bytes, so 1453 bytes
            // of image data are refused and 1454 pass.
            const std::uint64_t raw =
                static_cast<std::uint64_t>(h.height) * (1 + (rowBits + 7) / 8);
            if (compressed * 1032 + 64 < raw) {
                h.error = ImageError::Corrupt;
                h.detail = "its image data (" + std::to_string(compressed) +
                           " bytes) is too short for its size";
            }
            // The walk ends at IEND, and whatever bytes follow it are not looked at.
            return h;
        }
        // The 12 bytes around the data are the length, the type and the checksum, 4 each.
        at += 12 + static_cast<std::size_t>(length);
    }
}

// A TGA has no signature at its start, so this is a guess from two header fields and must be tried
// after the formats that have one. It also proves that all 18 header bytes are there, which
// CheckTga and TgaKindRefused count on.
bool LooksLikeTga(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kTgaHeaderSize) return false;
    const int mapType = bytes[1];
    const int type = bytes[2];
    // Types 1, 2 and 3 are colour-mapped, true-colour and grey; adding 8 gives the run-length
    // encoded form of each.
    const bool knownType =
        type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    return (mapType == 0 || mapType == 1) && knownType;
}

constexpr const char* kTgaTaken =
    " (taken: true colour of 24 or 32 bits, grey of 8 bits, and 8-bit indices into a colour map"
    " of 15 to 32 bits; plain or run-length encoded)";

// Why a TGA of a kind not taken is refused, or empty for one that is taken.
std::string TgaKindRefused(std::span<const std::uint8_t> bytes) {
    const int mapType = bytes[1];
    const int type = bytes[2];
    const int bits = bytes[16];
    // For mapped images the pixel depth is the width of an index, while the colour depth is that
    // of the map's entries, so both are checked.
    if (type == 1 || type == 9) {
        const int entryBits = bytes[7];
        if (bits != 8) {
            return "a colour-mapped TGA of " + std::to_string(bits) + "-bit indices" + kTgaTaken;
        }
        if (entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32) {
            return "a colour-mapped TGA of " + std::to_string(entryBits) + "-bit map entries" +
                   kTgaTaken;
        }
        // the decoder skips the first entry's index in bytes, not entries
        if (LoadLe16(bytes.data() + 3) != 0) {
            return "a colour-mapped TGA whose map starts at entry " +
                   std::to_string(LoadLe16(bytes.data() + 3)) + " (taken: maps from entry 0)";
        }
        return {};
    }
    if (type == 3 || type == 11) {
        if (bits != 8)
            return "a grey TGA of " + std::to_string(bits) + " bits per pixel" + kTgaTaken;
    } else if (bits != 24 && bits != 32) {
        return "a true-colour TGA of " + std::to_string(bits) + " bits per pixel" + kTgaTaken;
    }
    // The format lets an image without indices carry a colour map it does
    // not use, but the decoder takes no such file.
    if (mapType != 0) {
        return std::string(type == 3 || type == 11 ? "a grey" : "a true-colour") +
               " TGA that also holds a colour map (save it without one to use it)";
    }
    return {};
}

Header CheckTga(std::span<const std::uint8_t> bytes) {
    Header h;
    const int type = bytes[2];
    const int bits = bytes[16];
    h.width = LoadLe16(bytes.data() + 12);
    h.height = LoadLe16(bytes.data() + 14);
    const bool mapped = type == 1 || type == 9;
    // Checked before the kind, because TgaKindRefused reads the map's fields for these types and
    // does not itself ask whether a map is present.
    if (mapped && bytes[1] != 1) {
        h.error = ImageError::Corrupt;
        h.detail = "a colour-mapped TGA without its colour map";
        return h;
    }
    // The text serves as the verdict: empty means the kind is taken, and then the detail is left
    // empty for the checks below.
    h.detail = TgaKindRefused(bytes);
    if (!h.detail.empty()) {
        h.error = ImageError::Unsupported;
        return h;
    }
    if (SizeRefused(h)) return h;
    // For a mapped image this is the size of an index, 1 byte, not of the colour it points to.
    const std::size_t pixelBytes = static_cast<std::size_t>((bits + 7) / 8);
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
    // The first header byte gives the length of an optional identification field, which lies
    // between the header and the colour map or pixels.
    std::size_t at = kTgaHeaderSize + bytes[0];
    if (mapped) {
        const std::size_t entries = LoadLe16(bytes.data() + 5);
        if (entries == 0) {
            h.error = ImageError::Corrupt;
            h.detail = "its colour map is empty";
            return h;
        }
        // Entries take whole bytes, so 15-bit and 16-bit ones both take 2: a map of 256 entries of
        // 15 bits moves the pixels on by 512 bytes.
        at += entries * static_cast<std::size_t>((bytes[7] + 7) / 8);
    }
    const auto truncated = [&h] {
        h.error = ImageError::Truncated;
        h.detail = "the pixel data ends early";
    };
    // Must come before the size comparisons below, where bytes.size() - at would wrap if the map
    // already ran past the end.
    if (at > bytes.size()) {
        truncated();
        return h;
    }
    if (type < 9) {
        // Plain types need all their pixels in the file. Bytes beyond them are accepted, so a
        // trailing footer does no harm.
        if (pixels > (bytes.size() - at) / pixelBytes) truncated();
        return h;
    }
    // A run-length encoded picture has no stated data size, so its packets are walked until they
    // cover the pixel count. Packets may cross from one row into the next, as only the total is
    // counted.
    for (std::uint64_t done = 0; done < pixels;) {
        if (at >= bytes.size()) {
            truncated();
            return h;
        }
        const std::uint8_t packet = bytes[at++];
        // The low seven bits hold the count less one, giving 1 to 128 pixels. With 3-byte pixels,
        // 0x83 is a run of four pixels stored as one colour of 3 bytes, and 0x03 is four separate
        // pixels in 12 bytes.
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

bool LooksLikeJpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

constexpr const char* kJpegTaken = " (taken: baseline and progressive JPEG of 8 bits per sample)";

// The buffer fits the longest text: 22 characters up to the offset, at most 20 digits of a 64-bit
// offset and the closing zero.
std::string MarkerAt(int code, std::size_t at) {
    char text[48];
    std::snprintf(text, sizeof text, "marker FF%02X at offset %zu", code, at);
    return text;
}

// The Huffman tables a JPEG has defined so far: [0] DC, [1] AC, by id.
using HuffmanTables = std::array<std::array<bool, 4>, 2>;

// The tables of a DHT segment, each of at most 256 codes (the decoder writes
// past its table otherwise), of a known class and id and within the segment.
bool ReadHuffmanTables(const std::uint8_t* p, std::size_t size, HuffmanTables& defined) {
    std::size_t at = 0;
    while (at < size) {
        // One segment may define several tables, each starting with a byte of class and id and
        // then 16 counts, one for each code length. All 17 bytes must be there before the counts
        // are added up.
        if (size - at < 17 || (p[at] >> 4) > 1 || (p[at] & 15) > 3) return false;
        std::size_t codes = 0;
        for (int i = 1; i <= 16; ++i) codes += p[at + i];
        if (codes > 256 || codes > size - at - 17) return false;
        // Defining a table again is allowed, as a JPEG may replace its tables between scans; the
        // mark just stays set.
        defined[p[at] >> 4][p[at] & 15] = true;
        at += 17 + codes;
    }
    return true;
}

// Whether each table a scan decodes with was defined before it: the decoder
// reads one that was not from memory it never set.
bool ScanTablesDefined(const std::uint8_t* p, std::size_t size, bool progressive,
                       const HuffmanTables& defined) {
    if (size < 1) return false;
    const std::size_t components = p[0];
    // The scan header is the component count, two bytes for each component (its id and its table
    // numbers) and three closing bytes, so three components need 1 + 6 + 3 = 10 bytes.
    if (components < 1 || components > 4 || size < 1 + 2 * components + 3) return false;
    const int spectralStart = p[1 + 2 * components];
    const int approximationHigh = p[3 + 2 * components] >> 4;
    // A progressive scan codes either DC or AC values. A scan that refines DC values, told by a
    // high approximation other than 0, sends bare bits and needs no table at all.
    const bool usesDc = !progressive || (spectralStart == 0 && approximationHigh == 0);
    const bool usesAc = !progressive || spectralStart != 0;
    for (std::size_t c = 0; c < components; ++c) {
        // The DC table number is in the upper four bits and the AC one in the lower. In a
        // progressive first DC scan a value of 0x01 needs only DC table 0, and the 1 is not
        // checked.
        const int tables = p[2 + 2 * c];
        if (usesDc && ((tables >> 4) > 3 || !defined[0][tables >> 4])) return false;
        if (usesAc && ((tables & 15) > 3 || !defined[1][tables & 15])) return false;
    }
    return true;
}

// Every marker segment, the frame header and the Huffman tables among them,
// and the coded data between them up to the end-of-image marker: the decoder
// reads past a cut end as zeros.
Header CheckJpeg(std::span<const std::uint8_t> bytes) {
    Header h;
    const std::size_t size = bytes.size();
    // Starts behind the two bytes of the start-of-image marker, which LooksLikeJpeg has already
    // matched.
    std::size_t at = 2;
    bool frame = false;
    bool progressive = false;
    bool scanned = false;
    HuffmanTables tables{};
    const auto fail = [&h](ImageError error, std::string detail) {
        h.error = error;
        h.detail = std::move(detail);
        return h;
    };
    for (;;) {
        if (at >= size) return fail(ImageError::Truncated, "the file ends before its image data");
        if (bytes[at] != 0xFF) {
            return fail(ImageError::Corrupt, "no marker at offset " + std::to_string(at));
        }
        // Kept for the messages, since at moves on over fill bytes and the marker's code before a
        // fault in the segment is found.
        const std::size_t markerAt = at;
        while (at < size && bytes[at] == 0xFF) ++at;  // fill bytes
        if (at >= size) return fail(ImageError::Truncated, "the file ends before its image data");
        const int code = bytes[at++];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // no length follows
        if (code == 0xD9) return fail(ImageError::Corrupt, "the image ends before its data");
        if (size - at < 2) return fail(ImageError::Truncated, "the file ends inside a marker");
        // A segment's length counts its own two bytes but not the marker, hence the lower bound of
        // 2 and the length - 2 handed to the helpers below.
        const std::size_t length = LoadBe16(bytes.data() + at);
        if (length < 2) {
            return fail(ImageError::Corrupt, MarkerAt(code, markerAt) + " has a length below 2");
        }
        if (length > size - at) {
            return fail(ImageError::Truncated,
                        MarkerAt(code, markerAt) + " runs past the end of the file");
        }
        // Codes C0 to CF are frame headers except for C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic conditioning).
        const bool startOfFrame =
            code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (startOfFrame && !frame) {
            // Eight bytes hold the length, the bits per sample, the height, the width and the
            // component count, which is everything read from the frame here.
            if (length < 8) {
                return fail(ImageError::Corrupt,
                            "its frame header is " + std::to_string(length) + " bytes long");
            }
            const std::uint8_t* f = bytes.data() + at + 2;
            // Lossless and hierarchical frames are sorted out before the test for C9 and above,
            // because CB, CD, CE and CF would otherwise be called arithmetic-coded.
            if (code == 0xC3 || code == 0xC7 || code == 0xCB || code == 0xCF)
                return fail(ImageError::Unsupported, std::string("a lossless JPEG") + kJpegTaken);
            if (code == 0xC5 || code == 0xC6 || code == 0xCD || code == 0xCE)
                return fail(ImageError::Unsupported,
                            std::string("a hierarchical JPEG") + kJpegTaken);
            if (code >= 0xC9)
                return fail(ImageError::Unsupported,
                            std::string("an arithmetic-coded JPEG") + kJpegTaken);
            if (f[0] != 8) {
                return fail(ImageError::Unsupported,
                            "a JPEG of " + std::to_string(f[0]) + " bits per sample" + kJpegTaken);
            }
            // A JPEG stores the height before the width.
            h.height = LoadBe16(f + 1);
            h.width = LoadBe16(f + 3);
            const int components = f[5];
            if (components != 1 && components != 3 && components != 4) {
                return fail(ImageError::Unsupported,
                            "a JPEG of " + std::to_string(components) +
                                " colour components (taken: grey, colour and CMYK)");
            }
            frame = true;
            progressive = code == 0xC2;
            // A height of 0, which the format permits when a later marker supplies it, leaves here
            // as well and is reported as a zero size.
            if (SizeRefused(h)) return h;
        }
        if (code == 0xC4 && !ReadHuffmanTables(bytes.data() + at + 2, length - 2, tables)) {
            return fail(ImageError::Corrupt, MarkerAt(code, markerAt) +
                                                 " holds a Huffman table of more than 256 codes,"
                                                 " of an unknown kind or past its end");
        }
        at += length;
        // Only a start-of-scan segment is followed by coded data; after the others the next marker
        // comes at once.
        if (code != 0xDA) continue;
        if (!frame)
            return fail(ImageError::Corrupt, "its image data comes before its frame header");
        // By now at lies behind the segment, so its length is taken off again to get back to the
        // scan header.
        if (!ScanTablesDefined(bytes.data() + at - length + 2, length - 2, progressive, tables)) {
            return fail(ImageError::Corrupt, MarkerAt(code, markerAt) +
                                                 " decodes with a Huffman table not defined"
                                                 " before it");
        }
        // Asked only of the first scan, because later progressive scans can cover a long run of
        // blocks with a few bits.
        if (!scanned) {
            // Every block holds a code of at least one bit in the first scan,
            // and a component has at least one block in 4 x 4 of its largest
            // kind: less data than that cannot hold the picture.
            const std::uint64_t blocks = static_cast<std::uint64_t>((h.width + 31) / 32) *
                                         static_cast<std::uint64_t>((h.height + 31) / 32);
            // At 4096 x 2048 there are 128 * 64 = 8192 such blocks, so fewer than 1024 remaining
            // bytes are refused. The rest of the file is counted whole, markers included, which
            // keeps this a lower bound.
            if ((size - at) * 8 < blocks) {
                return fail(ImageError::Corrupt, "its image data (" + std::to_string(size - at) +
                                                     " bytes) is too short for its size");
            }
            scanned = true;
        }
        // The coded data runs to the next marker: a 0xFF not followed by a
        // stuffed zero or a restart marker.
        for (;; ++at) {
            if (size - at < 2)
                return fail(ImageError::Truncated, "the file ends before its end-of-image marker");
            const std::uint8_t next = bytes[at + 1];
            // In a row of 0xFF bytes the earlier ones are passed over as fill, and the last one is
            // then judged with the byte behind it.
            if (bytes[at] == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7) &&
                next != 0xFF)
                break;
        }
        // The end-of-image marker after coded data is the way a JPEG passes, and bytes after it
        // are ignored. For another marker at still points to its 0xFF, so the outer loop reads it
        // as the next segment, which is how a progressive file's further scans are reached.
        if (bytes[at + 1] == 0xD9) return h;
    }
}

bool StartsWith(std::span<const std::uint8_t> bytes, const char* text) {
    const std::size_t length = std::strlen(text);
    return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

bool LooksLikeRadiance(std::span<const std::uint8_t> bytes) {
    return StartsWith(bytes, "#?RADIANCE\n") || StartsWith(bytes, "#?RGBE\n");
}

// A whole number of at most nine digits at text[at], or -1.
long long Digits(const std::string& text, std::size_t& at) {
    long long value = 0;
    const std::size_t start = at;
    // Nine digits cannot overflow the value. A tenth makes the result -1 instead of cutting the
    // number short, so "1234567890" is refused and not read as 123456789.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9)
        value = value * 10 + (text[at++] - '0');
    return at == start || (at < text.size() && text[at] >= '0' && text[at] <= '9') ? -1 : value;
}

// The header lines, the size line, and every row's run-length packets walked
// as the decoder walks them: it reads past a cut end as zeros (and loops
// there), and it decodes a row that is not run-length encoded as the start
// of a flat picture.
Header CheckRadiance(std::span<const std::uint8_t> bytes) {
    Header h;
    const auto fail = [&h](ImageError error, std::string detail) {
        h.error = error;
        h.detail = std::move(detail);
        return h;
    };
    std::size_t at = 0;
    // Takes the text up to the next newline and steps over it. Without a newline it returns false,
    // leaves the text as it was and stands at the end of the file.
    const auto line = [&bytes, &at](std::string& text) {
        const std::size_t start = at;
        while (at < bytes.size() && bytes[at] != '\n') ++at;
        if (at >= bytes.size()) return false;
        text.assign(reinterpret_cast<const char*>(bytes.data()) + start, at - start);
        ++at;
        return true;
    };
    std::string text;
    // Cannot fail, as LooksLikeRadiance has matched the signature together with its newline.
    line(text);  // the signature
    bool rgbe = false;
    for (;;) {
        if (!line(text)) return fail(ImageError::Truncated, "the file ends inside its header");
        // An empty line closes the header; the size line comes right after it.
        if (text.empty()) break;
        if (text.size() >= 1023) return fail(ImageError::Corrupt, "a header line is too long");
        // Other header lines are passed over and have no effect here.
        if (text.rfind("FORMAT=", 0) == 0) {
            if (text != "FORMAT=32-bit_rle_rgbe") {
                return fail(ImageError::Unsupported,
                            "a Radiance picture of " + text.substr(7) +
                                " (taken: FORMAT=32-bit_rle_rgbe, rows given as -Y H +X W)");
            }
            rgbe = true;
        }
    }
    if (!rgbe) return fail(ImageError::Corrupt, "its header names no pixel format");
    if (!line(text)) return fail(ImageError::Truncated, "the file ends before its size line");
    std::size_t p = 3;
    const long long height = text.rfind("-Y ", 0) == 0 ? Digits(text, p) : -1;
    // A height of 0 or more proves that p lies within the text; compare would throw for a start
    // beyond its end.
    const bool across = height >= 0 && text.compare(p, 4, " +X ") == 0;
    p += 4;
    const long long width = across ? Digits(text, p) : -1;
    // For "-Y 512 +X 1024" p goes from 3 to 6, over " +X " to 10 and on to 14, the length of the
    // line. Anything after the width leaves p short of the end and is refused.
    if (width < 0 || p != text.size()) {
        return fail(ImageError::Unsupported, "a Radiance picture laid out as \"" +
                                                 text.substr(0, 40) +
                                                 "\" (taken: rows from the top, -Y H +X W)");
    }
    h.width = width;
    h.height = height;
    if (SizeRefused(h)) return h;
    const std::size_t size = bytes.size();
    // A flat picture has four bytes for each pixel, three colours and a shared exponent. The
    // product is bounded because oversized pictures have already left.
    const std::uint64_t flat =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    const auto truncated = [&fail] {
        return fail(ImageError::Truncated, "the pixel data ends early");
    };
    if (width < 8 || width >= 32768) return flat > size - at ? truncated() : h;
    for (long long row = 0; row < height; ++row) {
        if (size - at < 4) return truncated();
        const std::uint8_t* r = bytes.data() + at;
        // An encoded row opens with 2, 2 and then its width in two bytes, high byte first and with
        // the top bit clear.
        if (r[0] != 2 || r[1] != 2 || (r[2] & 0x80) != 0) {
            // The first row decides for the whole picture: if it lacks the opening bytes, all the
            // data is taken as flat and only its length is checked.
            if (row == 0) return flat > size - at ? truncated() : h;
            return fail(
                ImageError::Corrupt,
                "row " + std::to_string(row) + " is not run-length encoded as the rows before it");
        }
        if (LoadBe16(r + 2) != width) {
            return fail(ImageError::Corrupt, "row " + std::to_string(row) + " holds " +
                                                 std::to_string(LoadBe16(r + 2)) + " pixels");
        }
        at += 4;
        // Each row stores its four channels one after another, every one with packets of its own
        // that must add up to the width.
        for (int channel = 0; channel < 4; ++channel) {
            for (long long i = 0; i < width;) {
                if (at >= size) return truncated();
                const int count = bytes[at++];
                // A count above 128 is a run: 133 means 5 pixels from one byte. A count of 5 means
                // 5 pixels from 5 bytes.
                const long long n = count > 128 ? count - 128 : count;
                const std::size_t need = count > 128 ? 1 : static_cast<std::size_t>(count);
                // Unlike in a TGA, a packet may not reach past the end of its row, nor into the
                // next channel.
                if (n > width - i) {
                    return fail(ImageError::Corrupt,
                                "row " + std::to_string(row) + " runs past its width");
                }
                if (need > size - at) return truncated();
                at += need;
                i += n;
            }
        }
    }
    return h;
}

// 2 to the power of stops, by our own arithmetic (whole powers exactly), so
// that every build scales alike.
double PowerOfTwo(double stops) {
    const double whole = std::floor(stops);
    // Splits the exponent into a whole part and a fraction from 0 up to 1, and sums the
    // exponential series for the fraction times ln 2. For -1.5 stops the parts are -2 and 0.5, the
    // sum is about 1.41421, and scaling by 2 to the -2 gives about 0.35355.
    const double x = (stops - whole) * 0.69314718055994530942;
    double term = 1.0, sum = 1.0;
    // With x below 0.7 the terms shrink fast enough for 24 of them to reach double precision. For
    // a whole number of stops x is 0, so the sum stays exactly 1.
    for (int k = 1; k <= 24; ++k) {
        term = term * x / k;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(whole));
}

}  // namespace

ImageReadResult DecodePanoramaSamples(std::span<const std::uint8_t> bytes, bool anyAspect,
                                      double exposureStops, unsigned threads) {
    ImageReadResult result;
    Header header;
    bool radiance = false;
    // The TGA test is the loosest and comes last, so a file with a real signature is never taken
    // for a TGA.
    if (bytes.size() >= sizeof kPngSignature &&
        std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0) {
        header = CheckPng(bytes);
    } else if (LooksLikeJpeg(bytes)) {
        header = CheckJpeg(bytes);
    } else if (LooksLikeRadiance(bytes)) {
        header = CheckRadiance(bytes);
        radiance = true;
    } else if (LooksLikeTga(bytes)) {
        header = CheckTga(bytes);
    } else {
        header.error = bytes.empty() ? ImageError::Truncated : ImageError::UnknownFormat;
        header.detail = bytes.empty() ? "the file is empty"
                                      : "neither a PNG, a JPEG, a TGA nor a Radiance (.hdr) image";
    }
    const auto size = [&header] {
        return std::to_string(header.width) + " x " + std::to_string(header.height);
    };
    // Sizes are judged in one place for all formats. Zero is asked before too small, which it
    // would also match, and the shape comes last: 4000 x 2001 fails only there, and passes when
    // anyAspect is set.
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
    std::vector<float> linear;
    std::string decodeError;
    const bool decoded = radiance
                             ? DecodeRadianceRgb(bytes, width, height, linear, decodeError)
                             : DecodeImageRgb(bytes, width, height, pixels, decodeError, threads);
    // The limits were checked against the header's size, so a decoder that arrives at another size
    // counts as a failure.
    if (!decoded || width != header.width || height != header.height) {
        result.error = ImageError::Corrupt;
        result.detail = "the image data cannot be decoded";
        return result;
    }
    result.radiance = radiance;
    // Byte formats stop here with samples filled and picture empty, and the exposure does not
    // touch them; scaling is for Radiance files alone.
    if (!radiance) {
        result.samples.width = width;
        result.samples.height = height;
        result.samples.rgb = std::move(pixels);
        return result;
    }
    result.picture.width = width;
    result.picture.height = height;
    const std::size_t count =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    result.picture.rgb.resize(count);
    const double scale = PowerOfTwo(exposureStops);
    for (std::size_t i = 0; i < count; ++i) {
        // One stop doubles the light: 0.3 becomes 0.6, while 0.7 would be 1.4 and is cut to 1.
        // Both the product and the clamp are done in double before narrowing.
        result.picture.rgb[i] = static_cast<float>(std::clamp(linear[i] * scale, 0.0, 1.0));
    }
    return result;
}

ImageReadResult DecodePanoramaImage(std::span<const std::uint8_t> bytes, bool anyAspect,
                                    double exposureStops) {
    ImageReadResult result = DecodePanoramaSamples(bytes, anyAspect, exposureStops);
    // Samples are empty after an error and for a Radiance file, whose picture is already complete,
    // so both pass through unchanged.
    if (!result.samples.rgb.empty()) {
        result.picture = PictureOfSamples(result.samples);
        // Drops the bytes once they are converted, so the result carries one copy of the picture
        // and not two.
        result.samples = {};
    }
    return result;
}

Picture PictureOfSamples(const BytePicture& samples) {
    Picture picture;
    picture.width = samples.width;
    picture.height = samples.height;
    picture.rgb.resize(samples.rgb.size());
    for (std::size_t i = 0; i < samples.rgb.size(); ++i) {
        // Maps 0 to 0 and 255 to exactly 1 and applies no gamma curve: a byte of 128 becomes about
        // 0.502.
        picture.rgb[i] = static_cast<float>(samples.rgb[i] / 255.0);
    }
    return picture;
}

std::string DescribeImageError(const ImageReadResult& result) {
    switch (result.error) {
    case ImageError::None: return "read";
    case ImageError::UnknownFormat: return "not taken: " + result.detail;
    case ImageError::Unsupported: return "unsupported image: " + result.detail;
    case ImageError::Truncated: return "truncated image: " + result.detail;
    case ImageError::Corrupt: return "corrupt image: " + result.detail;
    // The three size errors share one opening, because the detail already says which limit was
    // missed.
    case ImageError::ZeroSize:
    case ImageError::TooSmall:
    case ImageError::TooLarge: return "refused size: " + result.detail;
    case ImageError::NotTwoToOne: return "not a panorama: " + result.detail;
    }
    return "refused";
}

}  // namespace starloom
