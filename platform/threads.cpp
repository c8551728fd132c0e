#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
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

// Each helper serves one part number (helper h the part h + 1) of every
// call: a call is published by raising the generation, and counted done
// when every helper has seen it, so a helper never reads a call that has
// been replaced under it.
struct Workers::Shared {
    using Work = std::function<void(unsigned, std::size_t, std::size_t)>;

    // A helper that has just done a part, or a caller whose parts are
    // nearly done, looks again for this long before it sleeps: waking a
    // sleeping thread costs tens of microseconds, as much as the work of a
    // small call, and the calls come one soon after another.
    static constexpr auto kSpin = std::chrono::microseconds(200);

    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> closing{false};
    // the call, written before its generation is raised
    const Work* work = nullptr;
    std::size_t count = 0;
    unsigned parts = 1;
    std::vector<std::exception_ptr> failures;
    std::atomic<unsigned> pending{0};  // helpers yet to finish the call
    std::mutex doneMutex;
    std::condition_variable done;

    std::size_t Begin(unsigned p) const {
        return count / parts * p + (p < count % parts ? p : count % parts);
    }

    template <typename Ready>
    static bool Spin(const Ready& ready) {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (unsigned turn = 0;; ++turn) {
            if (ready()) return true;
            if (turn % 64 == 63 && std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
    }

    void Serve(unsigned part) {
        std::uint64_t seen = 0;
        for (;;) {
            const auto given = [&] { return generation.load(std::memory_order_acquire) != seen; };
            if (!Spin(given)) {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, given);
            }
            seen = generation.load(std::memory_order_acquire);
            if (closing.load(std::memory_order_acquire)) return;
            if (part < parts) {
                try {
                    (*work)(part, Begin(part), Begin(part + 1));
                } catch (...) {
                    failures[part] = std::current_exception();
                }
            }
            // the call is not touched once the count is down: its caller may return
            if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                { std::lock_guard<std::mutex> lock(doneMutex); }
                done.notify_one();
            }
        }
    }

    // Raises the generation with the mutex held, so that a helper about to
    // sleep either sees it or is woken.
    void Publish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            generation.fetch_add(1, std::memory_order_release);
        }
        wake.notify_all();
    }
};

Workers::Workers(unsigned threads)
    : threads_(threads < 1 ? 1 : threads), shared_(std::make_unique<Shared>()) {
    shared_->failures.resize(threads_);
    shared_->helpers.reserve(threads_ - 1);
    for (unsigned h = 1; h < threads_; ++h) {
        // A thread that cannot be started (no memory for its stack, say)
        // leaves its part, and those after it, to the caller.
        try {
            shared_->helpers.emplace_back([shared = shared_.get(), h] { shared->Serve(h); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
}

Workers::~Workers() {
    shared_->closing.store(true, std::memory_order_release);
    shared_->Publish();
    for (std::thread& h : shared_->helpers) h.join();
}

void Workers::Run(std::size_t count, std::size_t grain,
                  const std::function<void(unsigned, std::size_t, std::size_t)>& work) {
    const unsigned parts = PartCount(threads_, count, grain);
    if (parts == 1) {
        work(0, 0, count);
        return;
    }
    Shared& s = *shared_;
    s.work = &work;
    s.count = count;
    s.parts = parts;
    for (std::exception_ptr& failure : s.failures) failure = nullptr;
    const unsigned helpers = static_cast<unsigned>(s.helpers.size());
    if (helpers > 0) {
        s.pending.store(helpers, std::memory_order_relaxed);
        s.Publish();
    }
    // the parts no thread serves, after this thread's own
    for (unsigned p = 0; p < parts; p = p == 0 ? helpers + 1 : p + 1) {
        try {
            work(p, s.Begin(p), s.Begin(p + 1));
        } catch (...) {
            s.failures[p] = std::current_exception();
        }
    }
    if (helpers > 0) {
        const auto finished = [&s] { return s.pending.load(std::memory_order_acquire) == 0; };
        if (!Shared::Spin(finished)) {
            std::unique_lock<std::mutex> lock(s.doneMutex);
            s.done.wait(lock, finished);
        }
    }
    for (const std::exception_ptr& failure : s.failures) {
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
