// Load(path) reads through a 1 MiB window; it must give what LoadFromBytes
// gives for the same bytes: records that straddle the window's edges, names
// skipped across it, and every refusal.
#include "btg/btg_background.h"
#include "bytes/file_byte_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace starloom {
namespace {

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                (std::string("starloom-") + test->name() + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string Path() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Both loads of bytes agree on the outcome and, when loaded, on every field.
void ExpectSameLoad(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    BtgBackground fromFile;
    BtgBackground fromBytes;
    const BtgLoadError fileError = fromFile.Load(path);
    ASSERT_EQ(fileError, fromBytes.LoadFromBytes(bytes)) << DescribeLoadError(fileError);
    if (fileError != BtgLoadError::None) return;
    // Loaded backgrounds encode to the same bytes exactly when they agree.
    EXPECT_TRUE(EncodeBtg(fromFile) == EncodeBtg(fromBytes));
    ASSERT_EQ(fromFile.stars.size(), fromBytes.stars.size());
    for (std::size_t i = 0; i < fromFile.stars.size(); ++i) {
        ASSERT_EQ(fromFile.stars[i].name, fromBytes.stars[i].name) << "star " << i;
    }
}

BtgBackground Sample(std::size_t vertices, std::size_t stars, std::size_t polygons) {
    BtgBackground bg;
    for (std::size_t i = 0; i < vertices; ++i) {
        BtgVertex v;
        v.field0 = static_cast<std::uint32_t>(i);
        v.x = 0.5 + static_cast<double>(i);
        v.y = -1.25 * static_cast<double>(i);
        v.red = static_cast<std::int32_t>(i % 251);
        v.intensity = -static_cast<std::int32_t>(i);
        bg.vertices.push_back(v);
    }
    for (std::size_t i = 0; i < stars; ++i) {
        BtgStar s;
        s.x = static_cast<double>(i) / 3.0;
        s.blue = static_cast<std::int32_t>(i);
        s.name = std::string(i % 7, static_cast<char>('a' + i % 26));
        bg.stars.push_back(s);
    }
    for (std::size_t i = 0; i < polygons; ++i) {
        bg.polygons.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i % 5), 1,
                               static_cast<std::uint32_t>(i * 7)});
    }
    return bg;
}

TEST(BtgFileReader, LoadsWhatLoadFromBytesLoads) {
    ScratchFolder folder;
    const std::string path = folder / "a.btg";

    // 40-byte vertices over several windows, so records cross their edges.
    std::vector<std::uint8_t> large = EncodeBtg(Sample(60000, 300, 9000));
    ASSERT_GT(large.size(), 2 * FileByteReader::kWindow);
    WriteBytes(path, large);
    ExpectSameLoad(path, large);

    // Star records of every alignment against the window's edge, so that
    // fields of each width are split across two reads.
    for (std::size_t shift = 0; shift < 8; ++shift) {
        SCOPED_TRACE(shift);
        BtgBackground stars = Sample(10, 30000, 10);
        stars.stars[0].name = std::string(shift, 's');
        const std::vector<std::uint8_t> starBytes = EncodeBtg(stars);
        ASSERT_GT(starBytes.size(), FileByteReader::kWindow);
        WriteBytes(path, starBytes);
        ExpectSameLoad(path, starBytes);
    }

    // A name longer than a window: 255 bytes are kept, the rest skipped,
    // and the next star is read from its place.
    BtgBackground longName = Sample(3, 3, 2);
    longName.stars[1].name = std::string(FileByteReader::kWindow + 1000, 'n');
    longName.stars[1].name[300] = 'x';
    std::vector<std::uint8_t> bytes = EncodeBtg(longName);
    WriteBytes(path, bytes);
    ExpectSameLoad(path, bytes);
    BtgBackground loaded;
    ASSERT_EQ(loaded.Load(path), BtgLoadError::None);
    EXPECT_EQ(loaded.stars[1].name, std::string(kBtgMaxNameLength, 'n'));
    EXPECT_EQ(loaded.stars[2].name, longName.stars[2].name);

    // Bytes after the last polygon are ignored by both.
    bytes = EncodeBtg(Sample(2, 2, 2));
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    WriteBytes(path, bytes);
    ExpectSameLoad(path, bytes);
}

TEST(BtgFileReader, RefusesEveryPrefixAsLoadFromBytesDoes) {
    ScratchFolder folder;
    const std::string path = folder / "prefix.btg";
    const std::vector<std::uint8_t> whole = EncodeBtg(Sample(2, 3, 2));
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + length);
        WriteBytes(path, prefix);
        ExpectSameLoad(path, prefix);
    }
    // A count far beyond the file is refused before anything is read.
    std::vector<std::uint8_t> huge = whole;
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    WriteBytes(path, huge);
    BtgBackground bg;
    EXPECT_EQ(bg.Load(path), BtgLoadError::CountsExceedFile);
}

TEST(BtgFileReader, RefusesWhatCannotBeRead) {
    ScratchFolder folder;
    BtgBackground bg;
    EXPECT_EQ(bg.Load(folder / "missing.btg"), BtgLoadError::CannotOpen);
    EXPECT_EQ(bg.Load(folder.Path()), BtgLoadError::CannotOpen);  // a folder
    EXPECT_EQ(bg.header.canvasWidth, 2560);                       // left as it was
}

}  // namespace
}  // namespace starloom
