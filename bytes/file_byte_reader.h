#pragma once

#include "bytes/byte_reader.h"
#include "platform/file_io.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace starloom {

// Reads little-endian fields from a file through a window of kWindow bytes,
// so a loader need not hold the whole file. The file's length is its size
// when it was opened: reads beyond it fail, and a file that turns out
// shorter, or a read error, makes the reader Failed().
class FileByteReader : public LittleEndianFields<FileByteReader> {
public:
    static constexpr std::size_t kWindow = std::size_t{1} << 20;

    // A small file gets a window of its own size, not a whole kWindow.
    explicit FileByteReader(platform::InputFile& file)
        : file_(file),
          buffer_(static_cast<std::size_t>(file.Size() < kWindow ? file.Size() : kWindow)) {}

    std::uint64_t Remaining() const {
        return position_ < file_.Size() ? file_.Size() - position_ : 0;
    }
    bool Failed() const { return failed_; }

    bool Skip(std::uint64_t count) { return Consume(nullptr, count); }
    bool ReadBytes(void* out, std::size_t count) {
        return Consume(static_cast<std::uint8_t*>(out), count);
    }

    // The next count bytes (at most kWindow), read at once; null (and
    // nothing read) when fewer are left. Valid until the next read.
    const std::uint8_t* Take(std::size_t count) {
        if (!Ensure(count)) return nullptr;
        const std::uint8_t* p = buffer_.data() + next_;
        Advance(count);
        return p;
    }

private:
    void Advance(std::size_t count) {
        next_ += count;
        position_ += count;
    }

    // At least count bytes ready in the window; count is at most kWindow,
    // and the window is smaller only when the whole file is.
    bool Ensure(std::size_t count) {
        if (end_ - next_ >= count) return true;
        if (count > Remaining()) return false;
        return Refill(count);
    }

    bool Refill(std::size_t count) {
        const std::size_t kept = end_ - next_;
        if (kept != 0) std::memmove(buffer_.data(), buffer_.data() + next_, kept);
        next_ = 0;
        end_ = kept;
        while (end_ < count) {
            // Never beyond the length the checks were made against.
            const std::uint64_t unread = file_.Size() - (position_ + end_);
            std::size_t want = buffer_.size() - end_;
            if (want > unread) want = static_cast<std::size_t>(unread);
            const long long got = want == 0 ? -1 : file_.Read(buffer_.data() + end_, want);
            if (got <= 0) {
                failed_ = true;
                return false;
            }
            end_ += static_cast<std::size_t>(got);
        }
        return true;
    }

    // Copies count bytes to out, or skips them when out is null.
    bool Consume(std::uint8_t* out, std::uint64_t count) {
        if (count > Remaining()) return false;
        while (count != 0) {
            if (end_ == next_ && !Refill(1)) return false;
            std::size_t take = end_ - next_;
            if (take > count) take = static_cast<std::size_t>(count);
            if (out != nullptr) {
                std::memcpy(out, buffer_.data() + next_, take);
                out += take;
            }
            Advance(take);
            count -= take;
        }
        return true;
    }

    platform::InputFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t next_ = 0;        // the next unread byte in buffer_
    std::size_t end_ = 0;         // the end of the bytes read into buffer_
    std::uint64_t position_ = 0;  // file offset of buffer_[next_]
    bool failed_ = false;
};

}  // namespace starloom
