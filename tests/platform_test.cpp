#include "platform/file_io.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

TEST_F(FileIo, FoldersAndMissingFilesAreNoRegularFiles) {
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(IsRegularFile(folder_.Path()));
    EXPECT_FALSE(ReadWholeFile(folder_.Path(), bytes));
    EXPECT_FALSE(IsRegularFile(PathOf("missing.btg")));
    EXPECT_FALSE(ReadWholeFile(PathOf("missing.btg"), bytes));
    std::string tempPath;
    EXPECT_EQ(CreateTempFileBeside(PathOf("no-such-folder/x.HOD"), tempPath), nullptr);
}

}  // namespace
}  // namespace starloom::platform
