// The one place that compiles stb's image code. The PNG encoder is the same
// for every build, with its own deflate, so the PNG bytes are the same on
// every system; the decoder takes PNG, JPEG, TGA and Radiance pictures only,
// from memory (files are read through stdio or platform/). Its JPEG decoder
// is integer arithmetic throughout, and its SIMD paths give the bits of its
// plain ones, so a JPEG decodes alike on every build. stb's functions are static, so that no
// other copy of stb in a program clashes with them. The static checks are for
// our own code and leave this file out.
#include "render/image_codec.h"

#include "bytes/byte_order.h"
#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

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

// The left pixel's samples where a row's part [from, to) starts: zero for
// the first pixel (whose upper-left is zero too), else as unfiltered.
struct LeftPixel {
    int a0 = 0, a1 = 0, a2 = 0;
};

LeftPixel LeftOf(const std::uint8_t* out, std::size_t from) {
    if (from == 0) return {};
    return {out[from - 3], out[from - 2], out[from - 1]};
}

// The upper-left sample of sample i, zero on the first pixel.
inline int UpLeft(const std::uint8_t* prior, std::size_t i) { return i < 3 ? 0 : prior[i - 3]; }

// The part of a row that predicts from the left pixel: its three samples
// stay in locals, the chain every sample waits on. predict(left, up, upLeft).
template <typename Predict>
void UnfilterFromLeft(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prior,
                      std::uint8_t* __restrict out, std::size_t from, std::size_t to,
                      Predict predict) {
    const LeftPixel left = LeftOf(out, from);
    int a0 = left.a0, a1 = left.a1, a2 = left.a2;
    for (std::size_t i = from; i < to; i += 3) {
        a0 = (raw[i] + predict(a0, prior[i], UpLeft(prior, i))) & 0xFF;
        a1 = (raw[i + 1] + predict(a1, prior[i + 1], UpLeft(prior, i + 1))) & 0xFF;
        a2 = (raw[i + 2] + predict(a2, prior[i + 2], UpLeft(prior, i + 2))) & 0xFF;
        out[i] = static_cast<std::uint8_t>(a0);
        out[i + 1] = static_cast<std::uint8_t>(a1);
        out[i + 2] = static_cast<std::uint8_t>(a2);
    }
}

// Paeth's choice depends on the left sample a only through where a falls
// against bounds that the row above gives (b above, c above-left): a where
// a <= min(b, 3c - 2b) or a >= max(b, 3c - 2b), else b on b's half of that
// span (its middle included) and c on the other. The bounds of a stretch of
// the row are worked out first, eight samples at a time, so that the chain
// through the left pixel is a subtraction, two compares and two selects:
// a stays unless unsigned(a - low) < span; then a >= split takes atSplit,
// else belowSplit.
constexpr std::size_t kPaethStretch = 768;  // samples, a whole number of pixels

struct PaethBounds {
    alignas(16) std::uint8_t low[kPaethStretch];
    alignas(16) std::uint8_t span[kPaethStretch];
    alignas(16) std::uint8_t split[kPaethStretch];
    alignas(16) std::uint8_t atSplit[kPaethStretch];
    alignas(16) std::uint8_t belowSplit[kPaethStretch];
};

using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
using Shorts8 = std::int16_t __attribute__((vector_size(16)));

inline Shorts8 Select(Shorts8 mask, Shorts8 yes, Shorts8 no) { return (yes & mask) | (no & ~mask); }

inline Shorts8 Load8(const std::uint8_t* p) {
    Bytes8 bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return __builtin_convertvector(bytes, Shorts8);
}

inline void Store8(std::uint8_t* p, Shorts8 values) {
    const Bytes8 bytes = __builtin_convertvector(values, Bytes8);
    std::memcpy(p, &bytes, sizeof bytes);
}

// The bounds of eight samples from k on, of b and c given.
inline void BoundsOf8(Shorts8 b, Shorts8 c, std::size_t k, PaethBounds& out) {
    const Shorts8 zero = {};
    const Shorts8 q = 3 * c - 2 * b;
    // a strictly between the two ends: [low, high)
    Shorts8 low = Select(b < q, b, q) + 1;
    low = Select(low < zero, zero, low);
    Shorts8 high = Select(b > q, b, q);
    high = Select(high > 256, zero + 256, high);
    // none (b == c among them): a always; else, one of the ends being b
    // itself, within 0..255, the span is at most 255
    const Shorts8 none = high <= low;
    const Shorts8 span = Select(none, zero, high - low);
    low = Select(none, zero, low);
    // twice the middle of the span: b on its side, ties to b
    const Shorts8 m = 3 * c - b;
    const Shorts8 bAbove = b > c;
    Shorts8 split = Select(bAbove, (m + 1) >> 1, (m >> 1) + 1);
    Shorts8 atSplit = Select(bAbove, b, c);
    const Shorts8 belowSplit = Select(bAbove, c, b);
    // past 255 no a reaches it
    const Shorts8 beyond = split > 255;
    atSplit = Select(beyond, belowSplit, atSplit);
    split = Select(beyond | (split < zero), zero, split);
    Store8(out.low + k, low);
    Store8(out.span + k, span);
    Store8(out.split + k, split);
    Store8(out.atSplit + k, atSplit);
    Store8(out.belowSplit + k, belowSplit);
}

// The bounds of samples [0, count) of above (b), each beside aboveLeft (c);
// count at most kPaethStretch.
void BoundsOfPaeth(const std::uint8_t* above, const std::uint8_t* aboveLeft, std::size_t count,
                   PaethBounds& out) {
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) BoundsOf8(Load8(above + k), Load8(aboveLeft + k), k, out);
    if (k == count) return;
    // the last few, padded to eight
    std::uint8_t b[8] = {}, c[8] = {};
    std::memcpy(b, above + k, count - k);
    std::memcpy(c, aboveLeft + k, count - k);
    BoundsOf8(Load8(b), Load8(c), k, out);
}

inline int PaethWithin(int a, const PaethBounds& bounds, std::size_t k) {
    const int low = bounds.low[k], span = bounds.span[k], split = bounds.split[k];
    const int atSplit = bounds.atSplit[k], belowSplit = bounds.belowSplit[k];
    const int beside = a >= split ? atSplit : belowSplit;
    return static_cast<unsigned>(a - low) < static_cast<unsigned>(span) ? beside : a;
}

void UnfilterPaeth(const std::uint8_t* __restrict raw, const std::uint8_t* __restrict prior,
                   std::uint8_t* __restrict out, std::size_t from, std::size_t to) {
    const LeftPixel left = LeftOf(out, from);
    int a0 = left.a0, a1 = left.a1, a2 = left.a2;
    if (from == 0) {
        // the first pixel's left and upper-left samples are zero: b is taken
        a0 = (raw[0] + prior[0]) & 0xFF;
        a1 = (raw[1] + prior[1]) & 0xFF;
        a2 = (raw[2] + prior[2]) & 0xFF;
        out[0] = static_cast<std::uint8_t>(a0);
        out[1] = static_cast<std::uint8_t>(a1);
        out[2] = static_cast<std::uint8_t>(a2);
        from = 3;
    }
    PaethBounds bounds;
    for (; from < to; from += kPaethStretch) {
        const std::size_t count = std::min(kPaethStretch, to - from);
        BoundsOfPaeth(prior + from, prior + from - 3, count, bounds);
        for (std::size_t k = 0; k < count; k += 3) {
            const std::size_t i = from + k;
            a0 = (raw[i] + PaethWithin(a0, bounds, k)) & 0xFF;
            a1 = (raw[i + 1] + PaethWithin(a1, bounds, k + 1)) & 0xFF;
            a2 = (raw[i + 2] + PaethWithin(a2, bounds, k + 2)) & 0xFF;
            out[i] = static_cast<std::uint8_t>(a0);
            out[i + 1] = static_cast<std::uint8_t>(a1);
            out[i + 2] = static_cast<std::uint8_t>(a2);
        }
    }
}

// Samples [from, to) of a row of 8-bit RGB unfiltered into out, its filter
// type taken (0..4); from and to whole pixels, the samples before from
// already unfiltered.
void UnfilterRgbPart(int filter, const std::uint8_t* __restrict raw,
                     const std::uint8_t* __restrict prior, std::uint8_t* __restrict out,
                     std::size_t from, std::size_t to) {
    switch (filter) {
    case 0: std::memcpy(out + from, raw + from, to - from); return;
    case 1: UnfilterFromLeft(raw, prior, out, from, to, [](int a, int, int) { return a; }); return;
    case 2:
        for (std::size_t i = from; i < to; ++i)
            out[i] = static_cast<std::uint8_t>(raw[i] + prior[i]);
        return;
    case 3:
        UnfilterFromLeft(raw, prior, out, from, to, [](int a, int b, int) { return (a + b) >> 1; });
        return;
    default: UnfilterPaeth(raw, prior, out, from, to); return;
    }
}

// Eight rows at once, one a lane, each a pixel behind the row above, so
// that a lane's upper and upper-left samples are what the lane before it
// gave one and two steps earlier: a step unfilters a pixel's three samples
// in eight rows, each by its own row's filter type, and the chain through
// the left pixel is shared by the eight instead of walked by each.
constexpr std::size_t kRowLanes = 8;

// Lane j given lane j - 1's value, lane 0 zero.
inline Shorts8 FromLaneBefore(Shorts8 v) {
#if defined(__clang__)
    return __builtin_shufflevector(v, Shorts8{}, 8, 0, 1, 2, 3, 4, 5, 6);
#else
    return __builtin_shuffle(v, Shorts8{}, Shorts8{8, 0, 1, 2, 3, 4, 5, 6});
#endif
}

inline Shorts8 Abs(Shorts8 v) { return Select(v < 0, -v, v); }

// Bytes of a and b swapped where mask is set in b and shifted by 8s in a.
inline void SwapBlocks(std::uint64_t& a, std::uint64_t& b, int s, std::uint64_t mask) {
    const std::uint64_t t = ((a >> (8 * s)) ^ b) & mask;
    b ^= t;
    a ^= t << (8 * s);
}

// The 8 x 8 bytes of eight little-endian words transposed: byte c of word
// r goes to byte r of word c (blocks of four, then two, then one swapped).
inline void TransposeBytes(std::uint64_t (&x)[8]) {
    constexpr std::uint64_t kFours = 0x00000000FFFFFFFFull;
    constexpr std::uint64_t kTwos = 0x0000FFFF0000FFFFull;
    constexpr std::uint64_t kOnes = 0x00FF00FF00FF00FFull;
    SwapBlocks(x[0], x[4], 4, kFours);
    SwapBlocks(x[1], x[5], 4, kFours);
    SwapBlocks(x[2], x[6], 4, kFours);
    SwapBlocks(x[3], x[7], 4, kFours);
    SwapBlocks(x[0], x[2], 2, kTwos);
    SwapBlocks(x[1], x[3], 2, kTwos);
    SwapBlocks(x[4], x[6], 2, kTwos);
    SwapBlocks(x[5], x[7], 2, kTwos);
    SwapBlocks(x[0], x[1], 1, kOnes);
    SwapBlocks(x[2], x[3], 1, kOnes);
    SwapBlocks(x[4], x[5], 1, kOnes);
    SwapBlocks(x[6], x[7], 1, kOnes);
}

// Each lane's filter type, as masks.
struct PaethLanes {
    Shorts8 sub, up, average, paeth;
};

// One channel of a step: the eight samples at at unfiltered, given the row
// above lane 0 (b0 above, c0 above-left) and each lane's last two results.
[[gnu::always_inline]] inline void StepLanes(std::uint8_t* at, Shorts8 start, int b0, int c0,
                                             const PaethLanes& f, Shorts8& last, Shorts8& before) {
    const Shorts8 a = Select(start, Shorts8{}, last);
    Shorts8 b = FromLaneBefore(last);
    Shorts8 c = FromLaneBefore(before);
    b[0] = static_cast<std::int16_t>(b0);
    c[0] = static_cast<std::int16_t>(c0);
    c = Select(start, Shorts8{}, c);
    const Shorts8 pa = Abs(b - c), pb = Abs(a - c), pc = Abs(a + b - 2 * c);
    const Shorts8 nearest = Select((pa <= pb) & (pa <= pc), a, Select(pb <= pc, b, c));
    const Shorts8 predicted =
        (a & f.sub) | (b & f.up) | (((a + b) >> 1) & f.average) | (nearest & f.paeth);
    const Shorts8 value = (Load8(at) + predicted) & 0xFF;
    Store8(at, value);
    before = last;
    last = value;
}

// Room before and after each of the eight rows' copies, as lane j is read
// and written 3j samples (j pixels) later than lane 0, eight at a time.
constexpr std::size_t kLaneFront = 24, kLaneBack = 32;

// The steps a group of eight rows takes before it looks again at the row
// above it and tells the rows below how far its last row is.
constexpr std::size_t kStepsAPiece = 256;

// Rows [first, first + 8) unfiltered in place, each moved up over the filter
// bytes before it. rows holds a copy of each row; skewed the rows' samples,
// by step, channel and lane, raw and then unfiltered: sample i of lane j at
// i + 3j, turned there from the copies and back eight bytes by eight bytes
// at a time. Before each piece of steps, waitForAbove(samples) returns once
// the row above is unfiltered that far; after it, tell(samples) is told how
// far the last of the eight is (their copies taken before the first).
template <typename Wait, typename Tell>
void UnfilterEightRows(std::uint8_t* data, std::size_t width, std::size_t first,
                       const std::uint8_t* zeros, std::vector<std::uint8_t>& rows,
                       std::vector<std::uint8_t>& skewed, const Wait& waitForAbove,
                       const Tell& tell) {
    const std::size_t stride = width * 3;
    const std::size_t steps = width + kRowLanes - 1;
    const std::size_t turned = (steps * 3 + 7) / 8 * 8;  // samples of a lane, skewed
    const std::size_t room = kLaneFront + stride + kLaneBack;
    rows.resize(kRowLanes * room);
    skewed.resize(turned * kRowLanes);
    Shorts8 sub{}, up{}, average{}, paeth{};
    for (std::size_t j = 0; j < kRowLanes; ++j) {
        const std::uint8_t* in = data + (first + j) * (stride + 1);
        sub[j] = in[0] == 1 ? -1 : 0;
        up[j] = in[0] == 2 ? -1 : 0;
        average[j] = in[0] == 3 ? -1 : 0;
        paeth[j] = in[0] == 4 ? -1 : 0;
        std::memcpy(rows.data() + j * room + kLaneFront, in + 1, stride);
    }
    const auto lane = [&rows, room](std::size_t j, std::size_t u) {
        return rows.data() + j * room + kLaneFront + u - 3 * j;
    };
    for (std::size_t u = 0; u < turned; u += 8) {
        std::uint64_t x[8];
        for (std::size_t j = 0; j < kRowLanes; ++j) x[j] = LoadLe64(lane(j, u));
        TransposeBytes(x);
        for (std::size_t c = 0; c < 8; ++c) StoreLe64(skewed.data() + (u + c) * kRowLanes, x[c]);
    }
    const std::uint8_t* prior = first == 0 ? zeros : data + (first - 1) * stride;
    const Shorts8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
    const PaethLanes filters{sub, up, average, paeth};
    Shorts8 last[3] = {}, before[3] = {};
    std::size_t back = 0;                // skewed samples turned back
    std::size_t placed[kRowLanes] = {};  // samples of each row in the picture
    for (std::size_t from = 0; from < steps; from += kStepsAPiece) {
        const std::size_t to = std::min(from + kStepsAPiece, steps);
        // lane 0 reads the row above up to pixel to - 1
        waitForAbove(std::min(to, width) * 3);
        for (std::size_t t = from; t < to; ++t) {
            // the lanes at their row's first pixel, whose left and upper-left are zero
            const Shorts8 start = lanes == static_cast<std::int16_t>(t);
            for (std::size_t k = 0; k < 3; ++k) {
                // lane 0's row above is the rows' own
                const int b0 = t < width ? prior[t * 3 + k] : 0;
                const int c0 = t >= 1 && t <= width ? prior[(t - 1) * 3 + k] : 0;
                StepLanes(skewed.data() + (t * 3 + k) * kRowLanes, start, b0, c0, filters, last[k],
                          before[k]);
            }
        }
        // every lane's skewed samples before 3 * to are done
        const std::size_t done = to == steps ? turned : 3 * to / 8 * 8;
        for (; back < done; back += 8) {
            std::uint64_t x[8];
            for (std::size_t c = 0; c < 8; ++c)
                x[c] = LoadLe64(skewed.data() + (back + c) * kRowLanes);
            TransposeBytes(x);
            for (std::size_t j = 0; j < kRowLanes; ++j) StoreLe64(lane(j, back), x[j]);
        }
        for (std::size_t j = 0; j < kRowLanes; ++j) {
            const std::size_t end = done < 3 * j ? 0 : std::min(stride, done - 3 * j);
            if (end <= placed[j]) continue;
            std::memcpy(data + (first + j) * stride + placed[j],
                        rows.data() + j * room + kLaneFront + placed[j], end - placed[j]);
            placed[j] = end;
        }
        tell(placed[kRowLanes - 1]);
    }
}

// What a thread unfilters of a row before the thread of the row below may
// go on past it: samples, whole pixels.
constexpr std::size_t kRowPiece = 1536;
// More threads than this wait on each other more than they help.
constexpr unsigned kMostUnfilteringThreads = 8;

// How much of a row is unfiltered, on a cache line of its own, as the
// thread of the row below reads it while this one writes.
struct alignas(64) RowDone {
    std::atomic<std::size_t> samples{0};
};

// The rows of an 8-bit RGB PNG unfiltered where they lie, each moved up over
// the filter bytes before it, so that the picture needs no second buffer.
// Each row's raw bytes are copied out before any is unfiltered, as the row
// below moves up over their end. On threads, each row is taken in order by
// the next thread free and unfiltered a piece at a time, each once the row
// above is unfiltered past it, so that the rows go down the picture
// together; taken in order, every row's row above is in the hands of a
// thread that runs, however many threads start. False for a filter type
// PNG does not have.
bool UnfilterRgbRows(std::uint8_t* data, std::size_t width, std::size_t height, unsigned threads) {
    const std::size_t stride = width * 3;
    for (std::size_t row = 0; row < height; ++row) {
        if (data[row * (stride + 1)] > 4) return false;
    }
    const std::vector<std::uint8_t> zeros(stride, 0);
    threads = std::min(threads, kMostUnfilteringThreads);
    if (threads <= 1) {
        std::vector<std::uint8_t> rows, skewed;
        std::size_t row = 0;
        for (; height - row >= kRowLanes; row += kRowLanes)
            UnfilterEightRows(
                data, width, row, zeros.data(), rows, skewed, [](std::size_t) {},
                [](std::size_t) {});
        std::vector<std::uint8_t> raw(stride);
        for (; row < height; ++row) {
            const std::uint8_t* in = data + row * (stride + 1);
            const int filter = in[0];
            std::memcpy(raw.data(), in + 1, stride);
            std::uint8_t* out = data + row * stride;
            UnfilterRgbPart(filter, raw.data(), row == 0 ? zeros.data() : out - stride, out, 0,
                            stride);
        }
        return true;
    }
    // groups of eight rows, then the rows left one by one
    const std::size_t groups = height / kRowLanes;
    const std::size_t units = groups + height % kRowLanes;
    std::atomic<std::size_t> next{0};
    std::vector<RowDone> done(height);
    const auto waitFor = [&done](std::size_t row, std::size_t samples) {
        for (int spins = 0; done[row].samples.load(std::memory_order_acquire) < samples; ++spins) {
            if (spins >= 64) std::this_thread::yield();
        }
    };
    platform::ParallelFor(threads, threads, 1, [&](unsigned, std::size_t, std::size_t) {
        std::vector<std::uint8_t> raw(stride), rows, skewed;
        for (;;) {
            const std::size_t unit = next.fetch_add(1, std::memory_order_relaxed);
            if (unit >= units) return;
            if (unit < groups) {
                const std::size_t first = unit * kRowLanes;
                UnfilterEightRows(
                    data, width, first, zeros.data(), rows, skewed,
                    [&](std::size_t samples) {
                        if (first > 0) waitFor(first - 1, samples);
                    },
                    [&](std::size_t samples) {
                        done[first + kRowLanes - 1].samples.store(samples,
                                                                  std::memory_order_release);
                    });
                continue;
            }
            const std::size_t row = groups * kRowLanes + (unit - groups);
            const std::uint8_t* in = data + row * (stride + 1);
            const int filter = in[0];
            std::memcpy(raw.data(), in + 1, stride);
            std::uint8_t* out = data + row * stride;
            const std::uint8_t* prior = row == 0 ? zeros.data() : out - stride;
            for (std::size_t from = 0; from < stride; from += kRowPiece) {
                const std::size_t to = std::min(from + kRowPiece, stride);
                if (row > 0) waitFor(row - 1, to);
                UnfilterRgbPart(filter, raw.data(), prior, out, from, to);
                done[row].samples.store(to, std::memory_order_release);
            }
        }
    });
    return true;
}

// The common panorama, an 8-bit RGB PNG without interlacing or transparency,
// inflated by stb's own zlib straight into the picture's buffer and
// unfiltered there: one buffer of the picture's size instead of stb's three.
// False, and stb left to decide, for any other PNG and for any fault.
bool DecodePlainRgbPng(std::span<const std::uint8_t> bytes, int& width, int& height,
                       std::vector<std::uint8_t>& rgb, unsigned threads) {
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
    if (got != static_cast<int>(raw) || !UnfilterRgbRows(rgb.data(), w, h, threads)) {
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
                    std::vector<std::uint8_t>& rgb, std::string& error, unsigned threads) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        error = "the file is too large to decode";
        return false;
    }
    if (IsPng(bytes) && bytes.size() > kPngDepth && bytes[kPngDepth] == 16)
        return DecodeSixteenBitPng(bytes, width, height, rgb, error);
    if (IsPng(bytes) && DecodePlainRgbPng(bytes, width, height, rgb, threads)) return true;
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
