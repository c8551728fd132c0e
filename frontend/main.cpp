#include "frontend/run.h"
#include "platform/file_io.h"

#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Large blocks come from the heap and freed memory stays there, so the
    // pages of the file buffer are reused by the conversion instead of being
    // unmapped and faulted in afresh: on large backgrounds the page faults
    // cost more than the arithmetic.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    starloom::platform::RemoveTempFileOnSignals();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return starloom::RunConverter(arguments);
}
