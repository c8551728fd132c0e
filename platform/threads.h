#pragma once

#include <cstddef>
#include <functional>

namespace starloom::platform {

// The most threads a run uses.
inline constexpr unsigned kMostThreads = 64;

// How many threads a run uses: STARLOOM_THREADS when it holds a whole number
// from 1 to kMostThreads, else the CPUs this process may run on (its
// affinity mask, so `taskset -c 0` means one), at least 1 and at most
// kMostThreads.
unsigned ThreadCountForRun();

// Runs work(part, begin, end) over [0, count) cut into at most threads
// contiguous parts of at least grain items each, part numbering them in
// order; the calling thread takes the first part (and any whose thread
// could not be started, after it) and all have returned when this does.
// With one part nothing is started. A part that throws has the caller
// throw it again once every part has returned (the first in part order).
void ParallelFor(
    unsigned threads, std::size_t count, std::size_t grain,
    const std::function<void(unsigned part, std::size_t begin, std::size_t end)>& work);

// Where the heap keeps what is freed (the converter's glibc settings), has
// bytes of it mapped at once and hands them back, so that the large lists
// allocated next find their pages ready: a first touch costs more than the
// work done on a page, and asking the kernel for many pages at once, from
// threads, costs less than a fault on each. Elsewhere it does nothing.
void PrepareHeap(std::size_t bytes, unsigned threads);

// The number of parts ParallelFor cuts count items into.
unsigned PartCount(unsigned threads, std::size_t count, std::size_t grain);

}  // namespace starloom::platform
