// Load(path) reads through a 1 MiB window; it must give what LoadFromBytes
// gives for the same bytes: records that straddle the window's edges, names
// skipped across it, and every refusal.
#include "btg/btg_background.h"
#include "bytes/file_byte_reader.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace starloom {
namespace {

using testing::Bytes;
using testing::ScratchFolder;
using testing::WriteFileBytes;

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
        bg.vertices.push_back({.field0 = static_cast<std::uint32_t>(i),
                               .x = 0.5 + static_cast<double>(i),
                               .y = -1.25 * static_cast<double>(i),
                               .red = static_cast<std::int32_t>(i % 251),
                               .intensity = -static_cast<std::int32_t>(i)});
    }
    for (std::size_t i = 0; i < stars; ++i) {
        bg.stars.push_back({.x = static_cast<double>(i) / 3.0,
                            .blue = static_cast<std::int32_t>(i),
                            .name = std::string(i % 7, static_cast<char>('a' + i % 26))});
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
    WriteFileBytes(path, large);
    ExpectSameLoad(path, large);

    // Star records of every alignment against the window's edge, so that
    // fields of each width are split across two reads.
    for (std::size_t shift = 0; shift < 8; ++shift) {
        SCOPED_TRACE(shift);
        BtgBackground stars = Sample(10, 30000, 10);
        stars.stars[0].name = std::string(shift, 's');
        const std::vector<std::uint8_t> starBytes = EncodeBtg(stars);
        ASSERT_GT(starBytes.size(), FileByteReader::kWindow);
        WriteFileBytes(path, starBytes);
        ExpectSameLoad(path, starBytes);
    }

    // A name longer than a window: 255 bytes are kept, the rest skipped,
    // and the next star is read from its place.
    BtgBackground longName = Sample(3, 3, 2);
    longName.stars[1].name = std::string(FileByteReader::kWindow + 1000, 'n');
    longName.stars[1].name[300] = 'x';
    std::vector<std::uint8_t> bytes = EncodeBtg(longName);
    WriteFileBytes(path, bytes);
    ExpectSameLoad(path, bytes);
    BtgBackground loaded;
    ASSERT_EQ(loaded.Load(path), BtgLoadError::None);
    EXPECT_EQ(loaded.stars[1].name, std::string(kBtgMaxNameLength, 'n'));
    EXPECT_EQ(loaded.stars[2].name, longName.stars[2].name);

    // Bytes after the last polygon are ignored by both.
    bytes = EncodeBtg(Sample(2, 2, 2));
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    WriteFileBytes(path, bytes);
    ExpectSameLoad(path, bytes);
}

TEST(BtgFileReader, RefusesEveryPrefixAsLoadFromBytesDoes) {
    ScratchFolder folder;
    const std::string path = folder / "prefix.btg";
    const std::vector<std::uint8_t> whole = EncodeBtg(Sample(2, 3, 2));
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + length);
        WriteFileBytes(path, prefix);
        ExpectSameLoad(path, prefix);
    }
    // Counts and name lengths beyond the file are refused as from bytes.
    for (const testing::HostileBtg& hostile : testing::HostileBtgFiles()) {
        SCOPED_TRACE(hostile.what);
        WriteFileBytes(path, hostile.file);
        ExpectSameLoad(path, hostile.file);
        BtgBackground bg;
        EXPECT_EQ(bg.Load(path), hostile.expected);
    }
}

TEST(BtgFileReader, RefusesWhatCannotBeRead) {
    ScratchFolder folder;
    BtgBackground bg;
    EXPECT_EQ(bg.Load(folder / "missing.btg"), BtgLoadError::CannotOpen);
    EXPECT_EQ(bg.Load(folder.Path()), BtgLoadError::CannotOpen);  // a folder
    EXPECT_EQ(bg.header.canvasWidth, 2560);                       // left as it was
}

// A file cut after it was opened: the reader trusts the size it saw at
// opening, so every read up to the cut succeeds with the file's bytes, the
// first read across it fails, and the reader says so from then on.
TEST(FileByteReader, AFileCutWhileOpenFailsAtTheCut) {
    ScratchFolder folder;
    const std::string path = folder / "shrinks.bin";
    Bytes content(3 * FileByteReader::kWindow);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 12));
    }
    enum class Kind { Take, ReadBytes, Skip };
    struct Case {
        const char* what;
        Kind kind;
        std::size_t step;
        std::size_t readBeforeCut;  // bytes read (the first window filled) before the cut
        std::size_t cut;
    };
    const std::size_t window = FileByteReader::kWindow;
    const Case cases[] = {
        {"fields, cut to nothing", Kind::Take, 4, 0, 0},
        {"fields, cut inside the first window", Kind::Take, 4, 0, 1000},
        {"fields, cut in the second window", Kind::Take, 40, 0, window + 4000},
        {"fields after the first window was read", Kind::Take, 4, 8, window + 12},
        {"blocks across windows", Kind::ReadBytes, 100000, 0, 2 * window + 5},
        {"blocks after the first window was read", Kind::ReadBytes, 100000, 100000, window},
        {"skips across windows", Kind::Skip, 300000, 0, window + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(path, content);
        platform::InputFile file;
        ASSERT_TRUE(file.Open(path));
        FileByteReader in(file);
        std::size_t done = 0;
        Bytes block(c.step);
        const auto next = [&]() {
            switch (c.kind) {
            case Kind::Take: {
                const std::uint8_t* p = in.Take(c.step);
                if (p != nullptr) std::copy(p, p + c.step, block.begin());
                return p != nullptr;
            }
            case Kind::ReadBytes: return in.ReadBytes(block.data(), c.step);
            case Kind::Skip: return in.Skip(c.step);
            }
            return false;
        };
        for (; done < c.readBeforeCut; done += c.step) ASSERT_TRUE(next());
        std::error_code error;
        std::filesystem::resize_file(path, c.cut, error);
        if (error) GTEST_SKIP() << "THIS SYSTEM CANNOT CUT AN OPEN FILE: " << error.message();
        for (; next(); done += c.step) {
            if (c.kind != Kind::Skip) {
                ASSERT_TRUE(std::equal(block.begin(), block.end(), content.begin() + done))
                    << "bytes at " << done;
            }
        }
        EXPECT_EQ(done, c.cut / c.step * c.step);
        EXPECT_TRUE(in.Failed());
        EXPECT_GE(in.Remaining(), content.size() - c.cut) << "the size seen at opening holds";
        EXPECT_FALSE(next()) << "a failed reader stays failed";
    }
}

// A file that holds fewer bytes than its size says, as a file cut while it
// is loaded does: Load reports it as unreadable and keeps what it held. The
// kernel's parameter files are such files, 4096 bytes by their size.
TEST(BtgFileReader, AFileShorterThanItsSizeCannotBeLoaded) {
    std::string shortFile;
    for (const char* candidate : {"/sys/kernel/mm/ksm/run", "/sys/kernel/profiling",
                                  "/sys/kernel/rcu_expedited", "/sys/kernel/kexec_loaded"}) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        const std::uintmax_t size = std::filesystem::file_size(candidate, error);
        if (!error && size >= kBtgHeaderSize && testing::ReadFileText(candidate).size() < 4) {
            shortFile = candidate;
            break;
        }
    }
    if (shortFile.empty()) {
        GTEST_SKIP() << "NO FILE HERE HOLDS FEWER BYTES THAN ITS SIZE SAYS (no /sys?)";
    }
    SCOPED_TRACE(shortFile);
    BtgBackground bg;
    bg.header.canvasWidth = 1234;
    bg.vertices.resize(2);
    EXPECT_EQ(bg.Load(shortFile), BtgLoadError::CannotOpen);
    EXPECT_EQ(bg.header.canvasWidth, 1234);
    EXPECT_EQ(bg.vertices.size(), 2u);
}

}  // namespace
}  // namespace starloom
