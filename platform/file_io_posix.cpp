#include "platform/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace starloom::platform {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    // The size is a hint only; the file may change while it is read.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) data.resize(data.size() + 65536);
        const ssize_t got = read(fd, data.data() + filled, data.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    close(fd);
    data.resize(filled);
    bytes = std::move(data);
    return true;
}

InputFile::~InputFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool InputFile::Open(const std::string& path) {
    if (handle_ >= 0) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(info.st_size);
    return true;
}

long long InputFile::Read(void* data, std::size_t size) {
    if (handle_ < 0) return -1;
    for (;;) {
        const ssize_t got = read(static_cast<int>(handle_), data, size);
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* CreateTempFileBeside(const std::string& target, std::string& tempPath) {
    // O_EXCL with a fresh name never opens somebody else's file; 0666 lets
    // the umask decide the permissions as for any new file.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // A short name of its own, so a target name near the length limit
        // still leaves room for it.
        const std::size_t slash = target.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        std::string name = folder + ".starloom-" + std::to_string(getpid()) + "-" +
                           std::to_string(attempt) + ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* file = fdopen(fd, "wb");
        if (file == nullptr) {
            close(fd);
            unlink(name.c_str());
            return nullptr;
        }
        tempPath = std::move(name);
        return file;
    }
    return nullptr;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace starloom::platform
