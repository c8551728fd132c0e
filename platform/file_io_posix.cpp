#include "platform/file_io.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace starloom::platform {
namespace {

// The one process-wide state: a signal handler can reach nothing else. The
// name is written only while the flag is clear, so the handler never sees a
// half-written one.
char gTempName[4096];
volatile std::sig_atomic_t gTempNameSet = 0;

void RememberTempName(const std::string& name) {
    gTempNameSet = 0;
    if (name.size() >= sizeof gTempName) return;
    std::memcpy(gTempName, name.c_str(), name.size() + 1);
    gTempNameSet = 1;
}

void ForgetTempName(const std::string& name) {
    if (gTempNameSet != 0 && name == gTempName) gTempNameSet = 0;
}

extern "C" void RemoveTempNameAndRaise(int signal) {
    if (gTempNameSet != 0) unlink(gTempName);
    // SA_RESETHAND has restored the default action, which ends the process
    // with this signal once the handler returns.
    raise(signal);
}

// A regular file opened for reading, or -1. O_NONBLOCK keeps a FIFO from
// blocking the open until a writer comes.
int OpenRegularForReading(const std::string& path, struct stat& info) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// The name at the end of a chain of symbolic links (which need not exist).
std::string FollowLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(4096, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(length));
        if (target[0] != '/') {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) target.insert(0, path, 0, slash + 1);
        }
        path = std::move(target);
    }
    return path;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    struct stat info {};
    const int fd = OpenRegularForReading(path, info);
    if (fd < 0) return false;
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

MappedFile::~MappedFile() {
    if (mapped_) munmap(const_cast<std::uint8_t*>(data_), size_);
}

bool MappedFile::Open(const std::string& path) {
    if (data_ != nullptr || !copy_.empty()) return false;
    struct stat info {};
    const int fd = OpenRegularForReading(path, info);
    if (fd < 0) return false;
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size != 0 && static_cast<std::uint64_t>(info.st_size) == size) {
#if defined(MAP_POPULATE)
        // Mapping every page at once costs less than a fault on each.
        constexpr int kFlags = MAP_PRIVATE | MAP_POPULATE;
#else
        constexpr int kFlags = MAP_PRIVATE;
#endif
        void* data = mmap(nullptr, size, PROT_READ, kFlags, fd, 0);
        if (data != MAP_FAILED) {
            close(fd);
            data_ = static_cast<const std::uint8_t*>(data);
            size_ = size;
            mapped_ = true;
            return true;
        }
    }
    close(fd);
    // Empty, or a system that cannot map it: read it instead.
    if (!ReadWholeFile(path, copy_)) return false;
    data_ = copy_.data();
    size_ = copy_.size();
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

FileKind ClassifyFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return FileKind::Absent;
    return S_ISREG(info.st_mode) ? FileKind::Regular : FileKind::NotRegular;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::FILE* CreateTempFileBeside(const std::string& target, std::string& tempPath) {
    if (ClassifyFile(target) == FileKind::NotRegular) {
        errno = EEXIST;
        return nullptr;
    }
    const std::string file = FollowLinks(target);
    struct stat replaced {};
    const bool replaces = stat(file.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    // O_EXCL with a fresh name never opens somebody else's file; 0666 lets
    // the umask decide the permissions as for any new file.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // A short name of its own, so a target name near the length limit
        // still leaves room for it.
        const std::size_t slash = file.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
        std::string name = folder + ".starloom-" + std::to_string(getpid()) + "-" +
                           std::to_string(attempt) + ".tmp";
        // Remembered before it exists, so that no moment leaves it behind.
        RememberTempName(name);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            ForgetTempName(name);
            if (errno == EEXIST) continue;
            return nullptr;
        }
        if (replaces) {
            // The owner first: changing it may clear the set-id bits. Either
            // may be refused to an ordinary user, which keeps the umask's mode.
            if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
                // not the owner's to give away
            }
            fchmod(fd, replaced.st_mode & 07777);
        }
        std::FILE* stream = fdopen(fd, "wb");
        if (stream == nullptr) {
            close(fd);
            unlink(name.c_str());
            ForgetTempName(name);
            return nullptr;
        }
        tempPath = std::move(name);
        return stream;
    }
    return nullptr;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    if (ClassifyFile(to) == FileKind::NotRegular) {
        errno = EEXIST;
        return false;
    }
    const bool renamed = rename(from.c_str(), FollowLinks(to).c_str()) == 0;
    if (renamed) ForgetTempName(from);
    return renamed;
}

bool RemoveFile(const std::string& path) {
    const bool removed = unlink(path.c_str()) == 0;
    ForgetTempName(path);
    return removed;
}

void ReserveFileSpace(std::FILE* file, std::uint64_t bytes) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && defined(FALLOC_FL_KEEP_SIZE)
    if (file == nullptr || bytes == 0 || bytes > std::uint64_t{INT64_MAX}) return;
    const int fd = fileno(file);
    if (fd >= 0)
        static_cast<void>(fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)));
#else
    static_cast<void>(file);
    static_cast<void>(bytes);
#endif
}

void RemoveTempFileOnSignals() {
    struct sigaction action {};
    action.sa_handler = RemoveTempNameAndRaise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS}) {
        // a signal the caller ignores stays ignored
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace starloom::platform
