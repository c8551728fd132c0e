#include "hod/chunk_writer.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace starloom {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

TEST(ChunkWriter, HeadersAreBigEndianAndSizesArePatched) {
    ChunkWriter w;
    w.OpenInMemory();
    w.BeginChunk(kChunkForm, FourCc("OUTR"), 0);
    w.BeginChunk(kChunkNrml, FourCc("INNR"), 1000);
    const std::uint8_t payload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_TRUE(w.Write(payload, sizeof payload));
    EXPECT_EQ(w.EndChunk(), FourCc("INNR"));
    EXPECT_EQ(w.EndChunk(), FourCc("OUTR"));
    EXPECT_EQ(w.EndChunk(), 0u) << "no chunk open";
    EXPECT_EQ(w.Bytes(),
              Cat({Text("FORM"), B({0, 0, 0, 30}), Text("OUTR"), Text("NRML"), B({0, 0, 0, 18}),
                   Text("INNR"), B({0, 0, 3, 0xE8}), B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}));
}

TEST(ChunkWriter, EmptyChunksAndPlainChunks) {
    ChunkWriter w;
    w.OpenInMemory();
    w.BeginChunk(kChunkForm, FourCc("EMPT"), 7);
    w.EndChunk();
    w.BeginChunk(kChunkNrml, FourCc("NONE"), 0);
    w.EndChunk();
    w.BeginChunk(FourCc("XXXX"), FourCc("ABCD"), 9);  // the id takes the type's place
    w.WriteU16(0x0201);
    w.EndChunk();
    EXPECT_EQ(w.Bytes(),
              Cat({Text("FORM"), B({0, 0, 0, 4}), Text("EMPT"), Text("NRML"), B({0, 0, 0, 8}),
                   Text("NONE"), B({0, 0, 0, 0}), Text("ABCD"), B({0, 0, 0, 2}), B({1, 2})}));
}

TEST(ChunkWriter, StringsAndFieldsAreLittleEndian) {
    ChunkWriter w;
    EXPECT_FALSE(w.Write("x", 1)) << "nothing is open";
    EXPECT_FALSE(w.WriteString("abc"));
    w.OpenInMemory();
    EXPECT_TRUE(w.WriteString("abc"));
    EXPECT_TRUE(w.WriteString(""));
    EXPECT_TRUE(w.WriteString(nullptr));
    EXPECT_TRUE(w.WriteU32(1000));
    EXPECT_TRUE(w.WriteF32(1.0f));
    EXPECT_EQ(w.Bytes(), Cat({B({3, 0, 0, 0}), Text("abc"), B({0, 0, 0, 0}), B({0, 0, 0, 0}),
                              B({0xE8, 3, 0, 0}), B({0, 0, 0x80, 0x3F})}));
}

TEST(ChunkWriter, PatchesSizesThatAlreadyReachedTheFile) {
    // A chunk larger than the write buffer has its size field on disk
    // before it closes.
    const testing::ScratchFolder folder;
    const std::string path = folder / "big.bin";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const Bytes big(3 << 20, 0xAB);
    {
        ChunkWriter w;
        ASSERT_TRUE(w.Open(file));
        w.BeginChunk(kChunkForm, FourCc("BIG1"), 0);
        w.BeginChunk(FourCc("DATA"), FourCc("DATA"), 0);
        EXPECT_TRUE(w.Write(big.data(), big.size()));
        w.EndChunk();
        w.EndChunk();
        EXPECT_TRUE(w.Close());
    }
    ASSERT_EQ(std::fclose(file), 0);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    Bytes head(20);
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), in), head.size());
    std::fseek(in, 0, SEEK_END);
    EXPECT_EQ(std::ftell(in), static_cast<long>(big.size() + 20));
    std::fclose(in);
    const std::uint32_t inner = static_cast<std::uint32_t>(big.size());
    const std::uint32_t outer = inner + 12;
    EXPECT_EQ(head, Cat({Text("FORM"),
                         B({0, static_cast<int>(outer >> 16), static_cast<int>((outer >> 8) & 255),
                            static_cast<int>(outer & 255)}),
                         Text("BIG1"), Text("DATA"),
                         B({0, static_cast<int>(inner >> 16), static_cast<int>((inner >> 8) & 255),
                            static_cast<int>(inner & 255)})}));
}

TEST(ChunkWriter, ReportsAFullDisk) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
    ChunkWriter w;
    ASSERT_TRUE(w.Open(full));
    w.BeginChunk(kChunkForm, FourCc("VERS"), 0);
    w.WriteU32(1000);
    w.EndChunk();
    EXPECT_FALSE(w.Close());
    EXPECT_TRUE(w.Failed());
    std::fclose(full);
}

// Offsets and sizes are 32-bit: a file may hold 0xFFFFFFFF bytes and not
// one more. Blocks of 1 MiB go straight to the file, so /dev/null takes
// the 4 GiB in a moment.
TEST(ChunkWriter, RefusesToGrowPastFourGibibytes) {
    constexpr std::uint64_t kMost = 0xFFFFFFFFu;
    const Bytes block(std::size_t{1} << 20, 0x5A);
    struct Case {
        const char* what;
        std::uint64_t payload;  // bytes written before the chunk, if any
        bool chunkAtTheEnd;     // a FORM header (12 bytes) after the payload
        bool fits;
    };
    const Case cases[] = {
        {"exactly 0xFFFFFFFF bytes", kMost, false, true},
        {"one byte more", kMost + 1, false, false},
        {"a chunk header that ends at the limit", kMost - 12, true, true},
        {"a chunk header across the limit", kMost - 11, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* sink = std::fopen("/dev/null", "wb");
        if (sink == nullptr) {
            GTEST_SKIP() << "NO /dev/null HERE: the 4 GiB limit of the HOD writer goes untested";
        }
        ChunkWriter w;
        ASSERT_TRUE(w.Open(sink));
        std::uint64_t written = 0;
        std::size_t refusals = 0;
        while (written < c.payload) {
            const std::uint64_t left = c.payload - written;
            const std::size_t size =
                left < block.size() ? static_cast<std::size_t>(left) : block.size();
            if (!w.Write(block.data(), size)) ++refusals;
            written += size;
        }
        if (c.chunkAtTheEnd) w.BeginChunk(kChunkForm, FourCc("LAST"), 0);
        EXPECT_EQ(w.Failed(), !c.fits);
        EXPECT_EQ(refusals, c.fits || c.chunkAtTheEnd ? 0u : 1u) << "the write that crosses fails";
        EXPECT_EQ(w.Close(), c.fits);
        std::fclose(sink);
    }
}

}  // namespace
}  // namespace starloom
