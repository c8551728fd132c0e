// Preloaded into a program under test: the rename that would put an output
// in place instead announces itself (it creates the file named by
// STARLOOM_HOLD_RENAME) and waits for a signal, so a test can stop the
// program at the last moment of every write, with its temporary file full.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" int rename(const char* from, const char* to) {
    const char* announce = std::getenv("STARLOOM_HOLD_RENAME");
    const char* name = std::strrchr(from, '/');
    name = name != nullptr ? name + 1 : from;
    if (announce != nullptr && std::strncmp(name, ".starloom-", 10) == 0) {
        const int fd = open(announce, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        for (;;) pause();
    }
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return next(from, to);
}
