#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace starloom::platform {

// Reads the whole file into bytes. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// A regular file read front to back in blocks, for readers that need not
// hold the whole file at once.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // False when path cannot be opened or is not a regular file.
    bool Open(const std::string& path);
    // The file's size when it was opened; it may change while it is read.
    std::uint64_t Size() const { return size_; }
    // Reads up to size bytes: the count read, 0 at the end, -1 on an error.
    long long Read(void* data, std::size_t size);

private:
    // The descriptor (POSIX) or handle (Windows); -1 is none on both.
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
};

// True when path names an existing regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

// Creates a new, empty file beside target (same folder) for binary writing
// and returns it, with its name in tempPath. Null when it cannot be created.
std::FILE* CreateTempFileBeside(const std::string& target, std::string& tempPath);

// Renames from over to, replacing an existing file of that name in one step.
bool ReplaceFile(const std::string& from, const std::string& to);

bool RemoveFile(const std::string& path);

}  // namespace starloom::platform
