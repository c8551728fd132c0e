#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace starloom {

// Little-endian fields from the bytes at p.
inline std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t LeI32(const std::uint8_t* p) { return static_cast<std::int32_t>(Le32(p)); }
inline double LeF64(const std::uint8_t* p) {
    const std::uint64_t bits =
        static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
    double out = 0.0;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// The typed little-endian reads of a reader, all made through its
// Take(count), which gives the next count bytes or null when fewer are left.
template <typename Reader>
class LittleEndianFields {
public:
    bool ReadU32(std::uint32_t& out) {
        const std::uint8_t* p = Self().Take(4);
        if (p == nullptr) return false;
        out = Le32(p);
        return true;
    }

    bool ReadI32(std::int32_t& out) {
        std::uint32_t bits = 0;
        if (!ReadU32(bits)) return false;
        out = static_cast<std::int32_t>(bits);
        return true;
    }

    bool ReadF32(float& out) {
        std::uint32_t bits = 0;
        if (!ReadU32(bits)) return false;
        std::memcpy(&out, &bits, sizeof out);
        return true;
    }

    bool ReadF64(double& out) {
        const std::uint8_t* p = Self().Take(8);
        if (p == nullptr) return false;
        out = LeF64(p);
        return true;
    }

private:
    Reader& Self() { return static_cast<Reader&>(*this); }
};

// Reads little-endian fields from a byte span. Every read checks the bytes
// left first; a read past the end fails and leaves the position unchanged.
class ByteReader : public LittleEndianFields<ByteReader> {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t Position() const { return position_; }
    std::size_t Remaining() const { return bytes_.size() - position_; }

    bool Skip(std::size_t count) {
        if (count > Remaining()) return false;
        position_ += count;
        return true;
    }

    bool ReadBytes(void* out, std::size_t count) {
        if (count > Remaining()) return false;
        if (count != 0) std::memcpy(out, bytes_.data() + position_, count);
        position_ += count;
        return true;
    }

    // The next count bytes, read at once; null (and nothing read) when fewer are left.
    const std::uint8_t* Take(std::size_t count) {
        if (count > Remaining()) return nullptr;
        const std::uint8_t* p = bytes_.data() + position_;
        position_ += count;
        return p;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace starloom
