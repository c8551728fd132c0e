#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace starloom::platform {

// Reads the whole file into bytes. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// A regular file's bytes, mapped into memory where the system can (the
// pages are then the file cache's own, neither copied nor counted twice)
// and read whole where it cannot. Another program that cuts the file short
// while it is mapped ends this one with SIGBUS on POSIX systems.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // False when path cannot be opened or read or is not a regular file.
    bool Open(const std::string& path);
    std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> copy_;  // where the file could not be mapped
};

// True when path names an existing regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

// What a name leads to once symbolic links are followed; nothing is opened.
enum class FileKind { Absent, Regular, NotRegular };
FileKind ClassifyFile(const std::string& path);

// True when both names lead to one existing file (same device and file
// number, links followed).
bool IsSameFile(const std::string& a, const std::string& b);

// Creates a new, empty file for binary writing beside the file target leads
// to (a symbolic link is followed to its target) and returns it, with its
// name in tempPath. A file it will replace lends it its mode and, where the
// process may set it, its owner. Null when it cannot be created, and when
// target exists and is no regular file. The name is the one a signal removes
// (see RemoveTempFileOnSignals) until ReplaceFile or RemoveFile is given it.
std::FILE* CreateTempFileBeside(const std::string& target, std::string& tempPath);

// Renames from over the file to leads to (links followed, so a link stays a
// link), replacing it in one step; false when that is no regular file.
bool ReplaceFile(const std::string& from, const std::string& to);

bool RemoveFile(const std::string& path);

// Sets room aside for file to grow to bytes where the system can (Linux's
// fallocate, the size left as it is), so that writing it in one go finds
// its blocks ready; nothing elsewhere, and nothing when the file system
// declines. Never a failure: the writes that follow tell.
void ReserveFileSpace(std::FILE* file, std::uint64_t bytes);

// From now on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGBUS remove the temporary file
// in the making and then end the process with the same signal; SIGPIPE and
// SIGXFSZ are ignored, so a closed output or a size limit is a failed write.
// Nothing on systems without these signals.
void RemoveTempFileOnSignals();

}  // namespace starloom::platform
