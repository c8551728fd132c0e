#pragma once

#include "bytes/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace starloom {

// Reads little-endian fields from a byte span. Every read checks the bytes
// left first; a read past the end fails and leaves the position unchanged.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ReadU16(std::uint16_t& out) { return Read(2, out, LoadLe16); }
    bool ReadU32(std::uint32_t& out) { return Read(4, out, LoadLe32); }
    bool ReadI32(std::int32_t& out) { return Read(4, out, LoadLeI32); }
    bool ReadF32(float& out) { return Read(4, out, LoadLeF32); }
    bool ReadF64(double& out) { return Read(8, out, LoadLeF64); }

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
    template <typename T, typename Load>
    bool Read(std::size_t size, T& out, Load load) {
        const std::uint8_t* p = Take(size);
        if (p == nullptr) return false;
        out = load(p);
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace starloom
