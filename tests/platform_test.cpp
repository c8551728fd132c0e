#include "platform/file_io.h"
#include "platform/threads.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <pthread.h>
#endif

namespace starloom::platform {
namespace {

class FileIo : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return folder_ / name; }

    const starloom::testing::ScratchFolder folder_;
};

// Every byte value, line feeds and carriage returns among them: a stream in
// text mode would change them on Windows.
std::vector<std::uint8_t> AllByteValues() {
    std::vector<std::uint8_t> bytes;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
    }
    bytes.push_back('\n');
    bytes.push_back('\r');
    bytes.push_back(0x1A);  // end of file for text streams
    return bytes;
}

TEST_F(FileIo, TempFileIsBinaryAndReplacesTheTarget) {
    const std::string target = PathOf("out.HOD");
    {
        std::FILE* old = std::fopen(target.c_str(), "wb");
        ASSERT_NE(old, nullptr);
        std::fputs("old contents", old);
        std::fclose(old);
    }
    std::string tempPath;
    std::FILE* file = CreateTempFileBeside(target, tempPath);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(tempPath, target);
    EXPECT_EQ(std::filesystem::path(tempPath).parent_path(),
              std::filesystem::path(target).parent_path());
    const std::vector<std::uint8_t> bytes = AllByteValues();
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);

    ASSERT_TRUE(ReplaceFile(tempPath, target));
    EXPECT_FALSE(IsRegularFile(tempPath));
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(ReadWholeFile(target, back));
    EXPECT_EQ(back, bytes);
}

TEST_F(FileIo, TempNamesDoNotCollideAndCanBeRemoved) {
    const std::string target = PathOf("a.HOD");
    std::string first;
    std::string second;
    std::FILE* a = CreateTempFileBeside(target, first);
    std::FILE* b = CreateTempFileBeside(target, second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(first, second);
    std::fclose(a);
    std::fclose(b);
    EXPECT_TRUE(RemoveFile(first));
    EXPECT_TRUE(RemoveFile(second));
    EXPECT_FALSE(IsRegularFile(first));
    EXPECT_FALSE(RemoveFile(first));
}

TEST_F(FileIo, MappedFilesHoldTheirBytesWhetherMappedOrRead) {
    // every byte value, and an empty file, which cannot be mapped
    for (const std::vector<std::uint8_t>& bytes : {AllByteValues(), std::vector<std::uint8_t>{}}) {
        const std::string path = PathOf("in.btg");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        if (!bytes.empty()) {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        }
        ASSERT_EQ(std::fclose(file), 0);
        MappedFile mapped;
        ASSERT_TRUE(mapped.Open(path));
        EXPECT_TRUE(
            std::equal(mapped.Bytes().begin(), mapped.Bytes().end(), bytes.begin(), bytes.end()))
            << bytes.size() << " bytes";
        EXPECT_FALSE(mapped.Open(path)) << "a mapped file is opened once";
    }
}

TEST_F(FileIo, FoldersAndMissingFilesAreNoRegularFiles) {
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(IsRegularFile(folder_.Path()));
    EXPECT_FALSE(ReadWholeFile(folder_.Path(), bytes));
    EXPECT_FALSE(MappedFile().Open(folder_.Path()));
    EXPECT_FALSE(IsRegularFile(PathOf("missing.btg")));
    EXPECT_FALSE(ReadWholeFile(PathOf("missing.btg"), bytes));
    EXPECT_FALSE(MappedFile().Open(PathOf("missing.btg")));
    std::string tempPath;
    EXPECT_EQ(CreateTempFileBeside(PathOf("no-such-folder/x.HOD"), tempPath), nullptr);
}

void SetThreadsVariable(const char* value) {
#if defined(_WIN32)
    _putenv_s("STARLOOM_THREADS", value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        unsetenv("STARLOOM_THREADS");
    } else {
        setenv("STARLOOM_THREADS", value, 1);
    }
#endif
}

TEST(ThreadCountForRun, TakesTheVariableWhenItIsAWholeNumberInRange) {
    SetThreadsVariable(nullptr);
    const unsigned cpus = ThreadCountForRun();
    EXPECT_GE(cpus, 1u);
    EXPECT_LE(cpus, kMostThreads);
    const struct {
        const char* value;
        unsigned expected;
    } cases[] = {{"1", 1},   {"3", 3},     {"64", 64},   {"0", cpus}, {"65", cpus},
                 {"", cpus}, {"2x", cpus}, {"-1", cpus}, {" 4", 4}};
    for (const auto& c : cases) {
        SetThreadsVariable(c.value);
        EXPECT_EQ(ThreadCountForRun(), c.expected) << "\"" << c.value << "\"";
    }
    SetThreadsVariable(nullptr);
}

TEST(ParallelFor, CoversEveryItemOnceInContiguousOrderedParts) {
    const struct {
        unsigned threads;
        std::size_t count;
        std::size_t grain;
        unsigned parts;
    } cases[] = {{1, 1000, 10, 1}, {4, 1000, 10, 4}, {16, 100, 30, 3}, {8, 5, 10, 1},
                 {3, 0, 10, 1},    {7, 7, 1, 7},     {5, 1003, 1, 5}};
    for (const auto& c : cases) {
        ASSERT_EQ(PartCount(c.threads, c.count, c.grain), c.parts);
        std::vector<int> seen(c.count, 0);
        std::vector<std::pair<std::size_t, std::size_t>> ranges(c.parts);
        std::mutex mutex;
        ParallelFor(c.threads, c.count, c.grain,
                    [&](unsigned part, std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i) ++seen[i];
                        std::lock_guard<std::mutex> lock(mutex);
                        ranges[part] = {begin, end};
                    });
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i], 1) << i;
        std::size_t next = 0;
        for (const auto& [begin, end] : ranges) {
            EXPECT_EQ(begin, next);
            if (c.count != 0) {
                EXPECT_GT(end, begin);
            }
            next = end;
        }
        EXPECT_EQ(next, c.count);
    }
}

// A failing part, on a helper thread or the caller's own, is thrown by the
// caller after every other part has run to its end; the first in part order
// when several fail.
TEST(ParallelFor, APartsFailureReachesTheCallerAfterTheOthersReturn) {
    for (const unsigned failing : {0u, 2u}) {
        std::atomic<int> returned{0};
        try {
            ParallelFor(4, 4, 1, [&](unsigned part, std::size_t, std::size_t) {
                if (part == failing || part == 3) throw std::runtime_error(std::to_string(part));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++returned;
            });
            ADD_FAILURE() << "part " << failing << "'s failure was not thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), std::to_string(failing));
        }
        EXPECT_EQ(returned.load(), 2) << "part " << failing;
    }
}

// Each part's range and the thread that ran it, for one call of Workers::Run.
struct WorkersCall {
    std::vector<int> seen;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<std::thread::id> runner;
};

WorkersCall RunOnce(Workers& workers, std::size_t count, std::size_t grain) {
    WorkersCall r;
    r.seen.assign(count, 0);
    r.ranges.resize(PartCount(workers.Threads(), count, grain));
    r.runner.resize(r.ranges.size());
    std::mutex mutex;
    workers.Run(count, grain, [&](unsigned part, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) ++r.seen[i];
        std::lock_guard<std::mutex> lock(mutex);
        r.ranges[part] = {begin, end};
        r.runner[part] = std::this_thread::get_id();
    });
    return r;
}

// The parts of ParallelFor, every item once, over many calls of one
// Workers, which keeps its threads: no more runners than it has threads,
// and the first part always on the caller.
TEST(Workers, CallAfterCallCoverTheRangeInOrderedPartsOnTheSameThreads) {
    for (const unsigned threads : {1u, 2u, 4u, 7u}) {
        Workers workers(threads);
        std::set<std::thread::id> runners;
        for (int call = 0; call < 2000; ++call) {
            const std::size_t count = static_cast<std::size_t>(call % 13);
            const WorkersCall r = RunOnce(workers, count, 1 + static_cast<std::size_t>(call % 3));
            std::size_t next = 0;
            for (const auto& [begin, end] : r.ranges) {
                ASSERT_EQ(begin, next) << threads << " threads, call " << call;
                next = end;
            }
            ASSERT_EQ(next, count);
            for (const int seen : r.seen) ASSERT_EQ(seen, 1);
            ASSERT_EQ(r.runner[0], std::this_thread::get_id());
            runners.insert(r.runner.begin(), r.runner.end());
        }
        EXPECT_LE(runners.size(), threads);
        if (threads > 1) {
            EXPECT_GT(runners.size(), 1u) << "no part left the caller";
        }
    }
}

// A failing part is thrown by the caller once the other parts have run to
// their end (they still use the caller's data), the first in part order,
// and the threads serve the next call.
TEST(Workers, APartsFailureReachesTheCallerAfterTheOthersReturn) {
    Workers workers(4);
    for (const unsigned failing : {0u, 2u}) {
        std::atomic<int> returned{0};
        try {
            workers.Run(4, 1, [&](unsigned part, std::size_t, std::size_t) {
                if (part == failing || part == 3) throw std::runtime_error(std::to_string(part));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++returned;
            });
            ADD_FAILURE() << "part " << failing << "'s failure was not thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), std::to_string(failing));
        }
        EXPECT_EQ(returned.load(), 2) << "part " << failing;
        const WorkersCall r = RunOnce(workers, 400, 1);
        for (const int seen : r.seen) ASSERT_EQ(seen, 1);
    }
}

#if defined(__GLIBC__)
// Threads that cannot be started (here: no stack can be mapped) leave their
// parts to the caller, which runs every part itself.
TEST(Workers, PartsWhoseThreadsCannotStartAreDoneByTheCaller) {
    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    // more than the address space holds
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    Workers workers(4);
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    const WorkersCall r = RunOnce(workers, 40, 1);
    ASSERT_EQ(r.ranges.size(), 4u);
    std::size_t next = 0;
    for (std::size_t p = 0; p < r.ranges.size(); ++p) {
        EXPECT_EQ(r.ranges[p].first, next);
        next = r.ranges[p].second;
        EXPECT_EQ(r.runner[p], std::this_thread::get_id()) << "part " << p;
    }
    EXPECT_EQ(next, 40u);
}
#endif

}  // namespace
}  // namespace starloom::platform
