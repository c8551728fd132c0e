#include "platform/file_io.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

// windows.h maps ReplaceFile to its own ReplaceFileA; ours is a different one.
#undef ReplaceFile

// Every name is passed to the ANSI functions exactly as given: the bytes of
// the system code page, as the command line delivered them.
namespace starloom::platform {
namespace {

// The folder part of a name, with its last separator (or "X:" alone), read
// as bytes of the code page: the second byte of a two-byte character can be
// 0x5C, and is no separator.
std::string FolderOf(const std::string& path) {
    std::size_t end = 0;
    if (path.size() >= 2 && path[1] == ':' && !IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(path[0])))
        end = 2;
    for (std::size_t i = end; i < path.size(); ++i) {
        const auto c = static_cast<BYTE>(path[i]);
        if (IsDBCSLeadByteEx(CP_ACP, c) && i + 1 < path.size()) {
            ++i;
        } else if (c == '\\' || c == '/') {
            end = i + 1;
        }
    }
    return path.substr(0, end);
}

// A handle for asking about a file or folder without reading it.
HANDLE OpenForQuery(const std::string& path) {
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A regular file (a disk file, not a device or pipe) opened for reading,
// with its size, or INVALID_HANDLE_VALUE.
HANDLE OpenRegularForReading(const std::string& path, std::uint64_t& size) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    LARGE_INTEGER length{};
    if (GetFileType(file) != FILE_TYPE_DISK || GetFileSizeEx(file, &length) == 0 ||
        length.QuadPart < 0) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    size = static_cast<std::uint64_t>(length.QuadPart);
    return file;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::uint64_t size = 0;
    const HANDLE file = OpenRegularForReading(path, size);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The size is a hint only; the file may change while it is read.
    std::vector<std::uint8_t> data;
    const auto hint = static_cast<unsigned long long>(size);
    if (hint > data.max_size()) {
        CloseHandle(file);
        return false;
    }
    data.resize(static_cast<std::size_t>(hint));
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) data.resize(data.size() + 65536);
        const std::size_t room = data.size() - filled;
        const DWORD ask = room > 0x40000000u ? 0x40000000u : static_cast<DWORD>(room);
        DWORD got = 0;
        if (ReadFile(file, data.data() + filled, ask, &got, nullptr) == 0) {
            CloseHandle(file);
            return false;
        }
        if (got == 0) break;
        filled += got;
    }
    CloseHandle(file);
    data.resize(filled);
    bytes = std::move(data);
    return true;
}

MappedFile::~MappedFile() {
    if (mapped_) UnmapViewOfFile(data_);
}

bool MappedFile::Open(const std::string& path) {
    if (data_ != nullptr || !copy_.empty()) return false;
    std::uint64_t length = 0;
    const HANDLE file = OpenRegularForReading(path, length);
    if (file == INVALID_HANDLE_VALUE) return false;
    // A file with a view open cannot be cut short here, so the view stays
    // valid; the size is read again from the mapping's own file handle.
    if (length != 0 && length == static_cast<std::size_t>(length)) {
        const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            LARGE_INTEGER mappedSize{};
            const bool sized = GetFileSizeEx(file, &mappedSize) != 0 && mappedSize.QuadPart >= 0 &&
                               static_cast<std::uint64_t>(mappedSize.QuadPart) <= length;
            CloseHandle(mapping);  // the view keeps the mapping
            if (view != nullptr && sized) {
                CloseHandle(file);
                data_ = static_cast<const std::uint8_t*>(view);
                size_ = static_cast<std::size_t>(mappedSize.QuadPart);
                mapped_ = true;
                return true;
            }
            if (view != nullptr) UnmapViewOfFile(view);
        }
    }
    CloseHandle(file);
    // Empty, or it cannot be mapped: read it instead.
    if (!ReadWholeFile(path, copy_)) return false;
    data_ = copy_.data();
    size_ = copy_.size();
    return true;
}

bool IsRegularFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

FileKind ClassifyFile(const std::string& path) {
    const HANDLE handle = OpenForQuery(path);
    if (handle == INVALID_HANDLE_VALUE) return FileKind::Absent;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(handle, &information) != 0 &&
                         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(handle);
    return regular ? FileKind::Regular : FileKind::NotRegular;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    const auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& information) {
        const HANDLE handle = OpenForQuery(path);
        if (handle == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(handle, &information) != 0;
        CloseHandle(handle);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return identify(a, first) && identify(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

std::FILE* CreateTempFileBeside(const std::string& target, std::string& tempPath) {
    if (ClassifyFile(target) == FileKind::NotRegular) return nullptr;
    // CREATE_NEW with a fresh name never opens somebody else's file.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // A short name of its own, so a target name near the length limit
        // still leaves room for it.
        std::string name = FolderOf(target) + ".starloom-" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(attempt) + ".tmp";
        const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return nullptr;
        }
        // Binary mode: a text-mode stream would turn every 0x0A into 0x0D 0x0A.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileA(name.c_str());
            return nullptr;
        }
        std::FILE* file = _fdopen(fd, "wb");
        if (file == nullptr) {
            _close(fd);  // closes the handle as well
            DeleteFileA(name.c_str());
            return nullptr;
        }
        tempPath = std::move(name);
        return file;
    }
    return nullptr;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    if (ClassifyFile(to) == FileKind::NotRegular) return false;
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

void ReserveFileSpace(std::FILE*, std::uint64_t) {}

// A console's Ctrl+C ends the process without a handler that could remove
// the file; the temporary name tells it apart (see the README).
void RemoveTempFileOnSignals() {}

}  // namespace starloom::platform
