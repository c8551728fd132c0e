#include "platform/threads.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <sys/mman.h>
#endif

namespace starloom::platform {
namespace {

#if defined(__GLIBC__)
#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14 and later
#endif
#endif

unsigned CpusOfThisProcess() {
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return 1;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
#elif defined(__EMSCRIPTEN_PTHREADS__)
    // The page's builder with threads has a pool of at most kWebThreads.
    constexpr unsigned kWebThreads = 8;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores < 1 ? 1 : (cores < kWebThreads ? cores : kWebThreads);
#elif defined(__EMSCRIPTEN__)
    return 1;  // the page's modules are built without threads
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
}

}  // namespace

unsigned ThreadCountForRun() {
    if (const char* text = std::getenv("STARLOOM_THREADS")) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && value >= 1 && value <= kMostThreads) {
            return static_cast<unsigned>(value);
        }
    }
    const unsigned cpus = CpusOfThisProcess();
    if (cpus < 1) return 1;
    return cpus < kMostThreads ? cpus : kMostThreads;
}

unsigned PartCount(unsigned threads, std::size_t count, std::size_t grain) {
    if (grain == 0) grain = 1;
    std::size_t parts = count / grain;
    if (parts > threads) parts = threads;
    return parts < 1 ? 1u : static_cast<unsigned>(parts);
}

void ParallelFor(unsigned threads, std::size_t count, std::size_t grain,
                 const std::function<void(unsigned, std::size_t, std::size_t)>& work) {
    const unsigned parts = PartCount(threads, count, grain);
    const auto begin = [count, parts](unsigned p) {
        return count / parts * p + (p < count % parts ? p : count % parts);
    };
    if (parts == 1) {
        work(0, 0, count);
        return;
    }
    // A part's failure (out of memory, say) reaches the caller once every
    // part has returned: thrown on a helper thread, or past threads not yet
    // joined, it would end the process instead.
    std::vector<std::exception_ptr> failures(parts);
    const auto run = [&work, &begin, &failures](unsigned p) {
        try {
            work(p, begin(p), begin(p + 1));
        } catch (...) {
            failures[p] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    std::vector<unsigned> unstarted;
    helpers.reserve(parts - 1);
    for (unsigned p = 1; p < parts; ++p) {
        // A thread that cannot be started (no memory for its stack, say)
        // leaves its part to this one, after its own.
        try {
            helpers.emplace_back(run, p);
        } catch (const std::system_error&) {
            unstarted.push_back(p);
        }
    }
    run(0);
    for (const unsigned p : unstarted) run(p);
    for (std::thread& h : helpers) h.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

void PrepareHeap(std::size_t bytes, unsigned threads) {
#if defined(__GLIBC__)
    constexpr std::size_t kPage = 4096;
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (block == nullptr) return;
    const std::size_t offset = (kPage - reinterpret_cast<std::uintptr_t>(block) % kPage) % kPage;
    unsigned char* first = block + offset;
    const std::size_t pages = bytes > offset ? (bytes - offset) / kPage : 0;
    madvise(first, pages * kPage, MADV_HUGEPAGE);
    // A thread is worth starting for 32 MiB or more.
    ParallelFor(threads, pages, 8192, [first](unsigned, std::size_t begin, std::size_t end) {
        // Asking the kernel for the pages at once costs less than a fault
        // on each; where it cannot, each page is touched.
        unsigned char* from = first + begin * kPage;
        if (madvise(from, (end - begin) * kPage, kPopulateWrite) == 0) return;
        volatile unsigned char* page = from;
        for (std::size_t p = begin; p < end; ++p, page += kPage) *page = 0;
    });
    std::free(block);
#else
    (void)bytes;
    (void)threads;
#endif
}

}  // namespace starloom::platform
