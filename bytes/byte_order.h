#pragma once

// The two byte orders of our files, spelled out field by field: the BTG file
// and every HOD payload are little-endian, HOD chunk headers big-endian.
// Reads and writes go through these so the order is visible where a field is
// read or written, and no code depends on the host's order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace starloom {

inline std::uint16_t LoadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t LoadLeI32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(LoadLe32(p));
}
inline std::uint64_t LoadLe64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(LoadLe32(p)) |
           (static_cast<std::uint64_t>(LoadLe32(p + 4)) << 32);
}
inline float LoadLeF32(const std::uint8_t* p) {
    const std::uint32_t bits = LoadLe32(p);
    float out = 0.0f;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}
inline double LoadLeF64(const std::uint8_t* p) {
    const std::uint64_t bits = LoadLe64(p);
    double out = 0.0;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}
inline std::uint32_t LoadBe32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline std::uint8_t* StoreLe16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    return out + 2;
}
inline std::uint8_t* StoreLe32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
    return out + 4;
}
inline std::uint8_t* StoreLe64(std::uint8_t* out, std::uint64_t value) {
    out = StoreLe32(out, static_cast<std::uint32_t>(value));
    return StoreLe32(out, static_cast<std::uint32_t>(value >> 32));
}
inline std::uint8_t* StoreBe32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
    return out + 4;
}

inline std::uint32_t FloatBits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline std::uint64_t DoubleBits(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float FloatFromBits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
inline double DoubleFromBits(std::uint64_t bits) {
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A four-character code whose big-endian bytes spell the letters.
constexpr std::uint32_t FourCc(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// The four letters of a code; bytes that are not printable show as '?'.
std::string FourCcText(std::uint32_t code);

// Appends fields to a growing byte list: for encoders of whole files in
// memory, our generators and tests.
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(&out) {}

    ByteWriter& Le16(std::uint16_t value) {
        return Put(2, [&](std::uint8_t* p) { StoreLe16(p, value); });
    }
    ByteWriter& Le32(std::uint32_t value) {
        return Put(4, [&](std::uint8_t* p) { StoreLe32(p, value); });
    }
    ByteWriter& LeI32(std::int32_t value) { return Le32(static_cast<std::uint32_t>(value)); }
    ByteWriter& LeF32(float value) { return Le32(FloatBits(value)); }
    ByteWriter& LeF64(double value) {
        return Put(8, [&](std::uint8_t* p) { StoreLe64(p, DoubleBits(value)); });
    }
    ByteWriter& Be32(std::uint32_t value) {
        return Put(4, [&](std::uint8_t* p) { StoreBe32(p, value); });
    }
    ByteWriter& Bytes(std::span<const std::uint8_t> data) {
        Out().insert(Out().end(), data.begin(), data.end());
        return *this;
    }
    ByteWriter& Text(const std::string& text) {
        Out().insert(Out().end(), text.begin(), text.end());
        return *this;
    }

    std::vector<std::uint8_t>& Out() { return out_ != nullptr ? *out_ : own_; }
    std::vector<std::uint8_t> Take() { return std::move(Out()); }

private:
    template <typename Store>
    ByteWriter& Put(std::size_t size, Store store) {
        std::vector<std::uint8_t>& out = Out();
        out.resize(out.size() + size);
        store(out.data() + out.size() - size);
        return *this;
    }

    std::vector<std::uint8_t>* out_ = nullptr;
    std::vector<std::uint8_t> own_;
};

// Overwrites fields of a byte list in place: for tests that damage a file.
inline void PatchLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    StoreLe32(bytes.data() + at, value);
}
inline void PatchBe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    StoreBe32(bytes.data() + at, value);
}

}  // namespace starloom
