/*
 * Exercises the file and thread layer against the real file system, environment and threads. The
 * file tests build paths in a scratch folder, write through C streams and read the bytes back
 * through the platform calls, so both directions have to agree. The thread tests first fix how
 * many threads a run takes from STARLOOM_THREADS, then how ParallelFor splits a range over them
 * and passes on exceptions. The variable belongs to the whole process, so the test that changes it
 * unsets it at the end.
 */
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace starloom::platform {
namespace {

// GoogleTest builds a new fixture for each TEST_F, so every test has its own folder_ object.
class FileIo : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return folder_ / name; }

    const starloom::testing::ScratchFolder folder_;
};

// Every byte value, line feeds and carriage returns among them: a stream in
// text mode would change them on Windows.
std::vector<std::uint8_t> AllByteValues() {
    std::vector<std::uint8_t> bytes;
    // Three rounds of 256 values and the three bytes below give 771 bytes.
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
        // The target already exists here, because a plain rename fails on Windows in that case and
        // the replacement must not.
        std::FILE* old = std::fopen(target.c_str(), "wb");
        ASSERT_NE(old, nullptr);
        std::fputs("old contents", old);
        std::fclose(old);
    }
    std::string tempPath;
    std::FILE* file = CreateTempFileBeside(target, tempPath);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(tempPath, target);
    // The temporary file has to share the target's folder: a rename works only within one file
    // system.
    EXPECT_EQ(std::filesystem::path(tempPath).parent_path(),
              std::filesystem::path(target).parent_path());
    const std::vector<std::uint8_t> bytes = AllByteValues();
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    // Closing comes before the replacement, since it flushes the buffered bytes and Windows
    // normally refuses to move an open file.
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
    // Both files exist at once for the same target, so a name derived from the target alone would
    // collide.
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
        // Both rounds use this path; "wb" cuts the 771 bytes of the first round to nothing for the
        // second.
        const std::string path = PathOf("in.btg");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        if (!bytes.empty()) {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        }
        ASSERT_EQ(std::fclose(file), 0);
        MappedFile mapped;
        ASSERT_TRUE(mapped.Open(path));
        // The four-iterator form also compares lengths, so a mapping that is too short or too long
        // fails.
        EXPECT_TRUE(
            std::equal(mapped.Bytes().begin(), mapped.Bytes().end(), bytes.begin(), bytes.end()))
            << bytes.size() << " bytes";
        EXPECT_FALSE(mapped.Open(path)) << "a mapped file is opened once";
    }
}

TEST_F(FileIo, FoldersAndMissingFilesAreNoRegularFiles) {
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(IsRegularFile(folder_.Path()));
    // On Linux fopen can open a folder for reading and only the read fails, so a successful open
    // proves nothing.
    EXPECT_FALSE(ReadWholeFile(folder_.Path(), bytes));
    EXPECT_FALSE(MappedFile().Open(folder_.Path()));
    EXPECT_FALSE(IsRegularFile(PathOf("missing.btg")));
    EXPECT_FALSE(ReadWholeFile(PathOf("missing.btg"), bytes));
    EXPECT_FALSE(MappedFile().Open(PathOf("missing.btg")));
    std::string tempPath;
    EXPECT_EQ(CreateTempFileBeside(PathOf("no-such-folder/x.HOD"), tempPath), nullptr);
}

// A null value unsets the variable. On Windows an empty string does that too, so there the "" case
// below equals the unset one.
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
    // The count without the variable is what every rejected value must fall back to: 0 and 65 are
    // out of range, "2x" has trailing text, while the leading space of " 4" is accepted.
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
    // For example, 100 items with a grain of 30 make 3 parts although 16 threads are offered; 5
    // items under a grain of 10, or none at all, still make one part.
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
                        // No lock is needed while parts are disjoint, since each touches different
                        // elements.
                        for (std::size_t i = begin; i < end; ++i) ++seen[i];
                        std::lock_guard<std::mutex> lock(mutex);
                        ranges[part] = {begin, end};
                    });
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i], 1) << i;
        std::size_t next = 0;
        for (const auto& [begin, end] : ranges) {
            // Each part must start where the one before ended, which rules out gaps and overlaps;
            // zero items give the single range [0, 0).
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
                // With failing 0, parts 0 and 3 throw and 1 and 2 return; with failing 2, parts 2
                // and 3 throw and 0 and 1 return. Either way two return, and the lower number must
                // arrive.
                if (part == failing || part == 3) throw std::runtime_error(std::to_string(part));
                // The sleep keeps the other parts busy after the throw, so a caller that rethrows
                // without waiting would see fewer than two returns.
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

}  // namespace
}  // namespace starloom::platform
