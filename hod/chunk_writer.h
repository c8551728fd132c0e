#pragma once

#include "hod/hod_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace starloom {

// The bits a float is written with. A NaN's sign and payload depend on
// which operand the compiler happened to put first, so every NaN is written
// as the one quiet NaN 0x7FC00000 and all builds write the same bytes.
inline std::uint32_t FloatFileBits(float value) {
    if (value != value) return 0x7FC00000u;
    return FloatBits(value);
}

// Writes a chunk file: big-endian chunk headers whose sizes are patched when
// the chunk closes, and little-endian payload fields. Output is buffered and
// reaches the file in large blocks; any failed write, seek or close makes the
// writer failed, and Close() reports it.
class ChunkWriter {
public:
    ChunkWriter() = default;
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;
    ~ChunkWriter();

    // Writes into an already open file, which stays its opener's to close.
    bool Open(std::FILE* file);
    // Collects the bytes in memory instead; see Bytes().
    void OpenInMemory();

    void BeginChunk(std::uint32_t type, std::uint32_t id, std::uint32_t version);
    // The id of the chunk closed, or 0 when none was open.
    std::uint32_t EndChunk();

    bool Write(const void* data, std::size_t size);
    bool WriteU16(std::uint16_t value);
    bool WriteU32(std::uint32_t value);
    bool WriteF32(float value);
    // A little-endian 32-bit length, then the characters without terminator.
    bool WriteString(const char* text);
    bool WriteString(std::string_view text);

    std::uint32_t Position() const;
    std::size_t OpenChunkCount() const { return openCount_; }
    bool Failed() const { return failed_; }

    // Puts every byte into the file and flushes it; false when anything on
    // the way failed. The file stays open.
    bool Close();

    const std::vector<std::uint8_t>& Bytes() const { return buffer_; }

private:
    struct ChunkRecord {
        std::uint32_t id = 0;
        std::uint32_t type = 0;
        std::uint32_t dataStart = 0;
    };

    bool IsOpen() const { return file_ != nullptr || inMemory_; }
    void PutBigEndian32(std::uint32_t value);
    void PatchBigEndian32(std::uint32_t offset, std::uint32_t value);
    void FlushIfFull();
    void Flush();

    std::vector<ChunkRecord> records_;
    std::size_t openCount_ = 0;
    std::FILE* file_ = nullptr;
    bool inMemory_ = false;
    bool failed_ = false;
    // File offset of buffer_[0]; the bytes before it are in the file already.
    std::uint64_t bufferStart_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace starloom
