#include "hod/chunk_writer.h"

#include <array>
#include <climits>
#include <cstring>

namespace starloom {
namespace {

constexpr std::size_t kFlushThreshold = std::size_t{1} << 20;

std::array<std::uint8_t, 4> BigEndian32(std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    StoreBe32(bytes.data(), value);
    return bytes;
}

}  // namespace

ChunkWriter::~ChunkWriter() {
    if (file_ != nullptr) Close();
}

bool ChunkWriter::Open(std::FILE* file) {
    if (file == nullptr || IsOpen()) return false;
    file_ = file;
    buffer_.reserve(kFlushThreshold + 4096);
    return true;
}

void ChunkWriter::OpenInMemory() { inMemory_ = true; }

std::uint32_t ChunkWriter::Position() const {
    return static_cast<std::uint32_t>(bufferStart_ + buffer_.size());
}

void ChunkWriter::PutBigEndian32(std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes = BigEndian32(value);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void ChunkWriter::PatchBigEndian32(std::uint32_t offset, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes = BigEndian32(value);
    if (offset >= bufferStart_) {
        std::memcpy(buffer_.data() + (offset - bufferStart_), bytes.data(), 4);
        return;
    }
    // The size field has reached the file already: patch it in place there.
    Flush();
    if (failed_) return;
    const std::uint64_t where = offset;
    if (where > static_cast<std::uint64_t>(LONG_MAX) ||
        std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes.data(), 1, 4, file_) != 4 || std::fseek(file_, 0, SEEK_END) != 0) {
        failed_ = true;
    }
}

void ChunkWriter::Flush() {
    if (file_ == nullptr || buffer_.empty()) return;
    if (!failed_ && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        failed_ = true;
    }
    bufferStart_ += buffer_.size();
    buffer_.clear();
}

void ChunkWriter::FlushIfFull() {
    // Offsets and sizes are 32-bit: a longer file could not be framed.
    if (bufferStart_ + buffer_.size() > 0xFFFFFFFFu) failed_ = true;
    if (file_ != nullptr && buffer_.size() >= kFlushThreshold) Flush();
}

void ChunkWriter::BeginChunk(std::uint32_t type, std::uint32_t id, std::uint32_t version) {
    if (records_.size() <= openCount_) records_.resize(openCount_ + 1);
    ChunkRecord& record = records_[openCount_];
    record.id = id;
    record.type = type;
    record.dataStart = Position() + 8;
    // The size field is written as 0 and patched when the chunk closes.
    if (type == kChunkForm) {
        PutBigEndian32(kChunkForm);
        PutBigEndian32(0);
        PutBigEndian32(id);
    } else if (type == kChunkNrml) {
        PutBigEndian32(kChunkNrml);
        PutBigEndian32(0);
        PutBigEndian32(id);
        PutBigEndian32(version);
    } else {
        PutBigEndian32(id);
        PutBigEndian32(0);
    }
    ++openCount_;
    FlushIfFull();
}

std::uint32_t ChunkWriter::EndChunk() {
    if (openCount_ == 0) return 0;
    --openCount_;
    const ChunkRecord& record = records_[openCount_];
    PatchBigEndian32(record.dataStart - 4, Position() - record.dataStart);
    return record.id;
}

bool ChunkWriter::Write(const void* data, std::size_t size) {
    if (!IsOpen()) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (file_ != nullptr && size >= kFlushThreshold) {
        // A block this large goes straight to the file instead of through
        // the buffer; the bytes before it are flushed first to keep order.
        Flush();
        if (!failed_ && std::fwrite(bytes, 1, size, file_) != size) failed_ = true;
        bufferStart_ += size;
        FlushIfFull();
        return !failed_;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    FlushIfFull();
    return !failed_;
}

bool ChunkWriter::WriteU16(std::uint16_t value) {
    std::uint8_t bytes[2];
    StoreLe16(bytes, value);
    return Write(bytes, 2);
}

bool ChunkWriter::WriteU32(std::uint32_t value) {
    std::uint8_t bytes[4];
    StoreLe32(bytes, value);
    return Write(bytes, 4);
}

bool ChunkWriter::WriteF32(float value) { return WriteU32(FloatFileBits(value)); }

bool ChunkWriter::WriteString(const char* text) {
    return WriteString(text == nullptr ? std::string_view() : std::string_view(text));
}

bool ChunkWriter::WriteString(std::string_view text) {
    if (!IsOpen()) return false;
    if (!WriteU32(static_cast<std::uint32_t>(text.size()))) return false;
    return Write(text.data(), text.size());
}

bool ChunkWriter::Close() {
    if (file_ == nullptr) return !failed_;
    Flush();
    if (std::fflush(file_) != 0) failed_ = true;
    if (std::ferror(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace starloom
