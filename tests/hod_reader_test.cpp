// The HOD reader: what the writer writes reads back into equal records, and
// malformed files give an error naming the chunk and the offset, never a crash.
#include "hod/hod_reader.h"

#include "btg/btg_background.h"
#include "bytes/byte_order.h"
#include "convert/background_conversion.h"
#include "frontend/arguments.h"
#include "frontend/background_hod.h"
#include "hod/hod_writer.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

namespace starloom {
namespace {

using testing::ViewBtgFile;
using testing::ViewedBtg;

// Converts the records into the model and into the converter's bytes, which
// the model encodes to; reads the bytes back into that model, and writes
// it again as the same bytes.
void ExpectRoundTrip(const BtgRecords& records, const ConversionOptions& options) {
    const HodBackground model = ConvertBtgToHod(records, options);
    const std::vector<std::uint8_t> bytes = EncodeBackgroundHod(records, options);
    EXPECT_EQ(EncodeHod(model), bytes);

    const HodReadResult read = ReadHod(bytes);
    ASSERT_TRUE(read.Ok()) << DescribeHodReadError(read.error);
    EXPECT_TRUE(read.hasVersion);
    EXPECT_EQ(read.version, kHodVersion);
    EXPECT_TRUE(read.hasLight);
    EXPECT_TRUE(read.hasMeshContainer);
    EXPECT_TRUE(read.notes.empty());
    testing::ExpectSameModel(model, read.background);
    EXPECT_EQ(EncodeHod(read.background), bytes);
    for (const HodChunk& chunk : read.chunks) EXPECT_TRUE(chunk.known) << ChunkPath(read, chunk);
    // The chunks tile the file: every top-level chunk starts where the last ended.
    std::uint64_t end = 0;
    for (const HodChunk& chunk : read.chunks) {
        if (chunk.depth != 0) continue;
        EXPECT_EQ(chunk.offset, end) << ChunkPath(read, chunk);
        end = chunk.DataOffset() + chunk.DataSize();
    }
    EXPECT_EQ(end, bytes.size());
}

// A little of everything: two octants, a textured group, both plain kinds.
BtgBackground SmallBackground() {
    BtgBackground background;
    const double w = background.header.canvasWidth;
    const double h = background.header.canvasHeight;
    const double positions[][2] = {{w - 1, h / 2},   {w - 100, h / 3},       {w - 200, h / 2},
                                   {w / 2, h * 0.7}, {w / 2 - 150, h * 0.8}, {w / 2 + 90, h * 0.9}};
    int shade = 10;
    for (const auto& p : positions) {
        background.vertices.push_back({.x = p[0],
                                       .y = p[1],
                                       .red = shade,
                                       .green = 255 - shade,
                                       .blue = 3 * shade,
                                       .alpha = 200,
                                       .intensity = 180 + shade / 2});
        shade += 37;
    }
    background.polygons.push_back({0, 0, 1, 2});
    background.polygons.push_back({0, 3, 4, 5});
    const char* names[] = {"star", "", "<untitled>", "star", "glow"};
    int i = 0;
    for (const char* name : names) {
        ++i;
        background.stars.push_back({.x = 100.0 * i,
                                    .y = 50.0 * i,
                                    .red = 40 * i,
                                    .green = 250 - 30 * i,
                                    .blue = 128,
                                    .name = name});
    }
    return background;
}

// Star groups laid out across the writer's blocks of a mebibyte: a plain
// group and a textured one longer than a block each, names of the longest
// length kept, and runs of one-star groups between.
BtgBackground BlockSpanningStars() {
    BtgBackground background;
    const std::string longName(kBtgMaxNameLength - 1, 'n');
    for (int i = 0; i < 90000; ++i) {
        std::string name = i % 2 == 0 ? "" : "wide";
        if (i % 1000 == 7) name = longName + std::to_string(i % 3);
        if (i > 60000 && i % 5 == 0) name = "own-" + std::to_string(i);
        background.stars.push_back(
            {.x = 0.37 * i, .y = 0.011 * i, .red = i % 256, .green = 9, .blue = 200, .name = name});
    }
    return background;
}

// Plain switches, no half-tone, a wild multiplier without clamping or
// half-tone, and several threads.
const ConversionOptions kOptionSets[] = {
    {},
    {.halfToneOutput = 0},
    {.brightnessMultiplier = 3.5f, .clampColours = 0, .halfToneOutput = 0},
    {.brightnessMultiplier = 0.5f, .threads = 4},
};

TEST(HodRoundTrip, WriterOutputReadsBackIntoEqualRecords) {
    for (const ConversionOptions& options : kOptionSets) {
        SCOPED_TRACE(options.brightnessMultiplier);
        ExpectRoundTrip(ViewedBtg(BtgBackground{}), options);
        ExpectRoundTrip(ViewedBtg(SmallBackground()), options);
        ExpectRoundTrip(ViewBtgFile(STARLOOM_SAMPLE), options);
        ExpectRoundTrip(ViewedBtg(BlockSpanningStars()), options);
    }
}

// A name longer than any a BTG file gives has no room in a block's group
// header and is written apart from it.
TEST(HodRoundTrip, LongTextureNamesReadBack) {
    HodBackground model;
    const std::vector<StarPoint> stars = {{.x = 1.0f, .size = 1.6f}, {.y = -2.0f, .red = 0.5f}};
    for (const std::size_t length : {255u, 256u, 257u, 5000u}) {
        model.starGroups.push_back({std::string(length, 'n'), StarGroupKind::Textured, stars});
        model.starGroups.push_back({"", StarGroupKind::Plain, stars});
    }
    const std::vector<std::uint8_t> bytes = EncodeHod(model);
    const HodReadResult read = ReadHod(bytes);
    ASSERT_TRUE(read.Ok()) << DescribeHodReadError(read.error);
    testing::ExpectSameModel(model, read.background);
}

// Varied backgrounds from the generator: canvases of every size (zero
// among them), positions far outside (infinities, NaN), colours out of
// range, odd star names and polygons naming missing vertices.
TEST(HodRoundTrip, GeneratedBackgroundsReadBackIntoEqualRecords) {
    const testing::ScratchFolder folder;
    constexpr int kCount = 16;
    const testing::ProgramResult generated = testing::RunProgram(
        STARLOOM_BACKGROUNDS, {"20261222", std::to_string(kCount), folder.Path()});
    ASSERT_EQ(generated.exitStatus, 0) << generated.errors;
    for (int i = 0; i < kCount; ++i) {
        const std::string path = folder / ("bg" + std::to_string(i) + ".btg");
        SCOPED_TRACE(path);
        const ViewedBtg background = ViewBtgFile(path);
        for (const ConversionOptions& options : kOptionSets) {
            SCOPED_TRACE(options.brightnessMultiplier);
            ExpectRoundTrip(background, options);
        }
    }
}

// The reference files, read back against the records their BTG converts to
// with their switches (one has an octant past 65535 vertices).
TEST(HodRoundTrip, ReferenceFilesReadBackIntoTheirRecords) {
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(STARLOOM_VECTORS)) {
        if (entry.path().extension() != ".HOD") continue;
        const std::string stem = (entry.path().parent_path() / entry.path().stem()).string();
        SCOPED_TRACE(stem);
        std::istringstream words(testing::ReadFileText(stem + ".args"));
        std::vector<std::string> arguments;
        for (std::string word; words >> word;) arguments.push_back(word);
        const ArgumentScan scan =
            ScanArguments(arguments, [](const std::string&) { return false; });
        const ViewedBtg background = ViewBtgFile(stem + ".btg");
        ExpectRoundTrip(background, scan.options);

        // and the file itself reads into the same bytes the writer makes now
        const std::string text = testing::ReadFileText(entry.path().string());
        const std::vector<std::uint8_t> fromFile(text.begin(), text.end());
        EXPECT_EQ(fromFile, EncodeBackgroundHod(background, scan.options));
        const HodReadResult read = ReadHod(fromFile);
        EXPECT_TRUE(read.Ok()) << DescribeHodReadError(read.error);
        for (const HodNote& note : ValidateHod(read)) {
            EXPECT_FALSE(note.error) << note.where << ": " << note.message;
        }
        ++compared;
    }
    EXPECT_GE(compared, 10);
}

std::vector<std::uint8_t> SmallHod() {
    ConversionOptions options;
    return EncodeBackgroundHod(ViewedBtg(SmallBackground()), options);
}

std::vector<std::uint8_t> Data(const std::vector<std::uint8_t>& bytes, const HodChunk& chunk) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(chunk.DataOffset());
    return {begin, begin + static_cast<std::ptrdiff_t>(chunk.DataSize())};
}

const HodChunk& ChunkAt(const HodReadResult& hod, const std::string& path) {
    for (const HodChunk& chunk : hod.chunks) {
        if (ChunkPath(hod, chunk) == path) return chunk;
    }
    ADD_FAILURE() << "no chunk " << path;
    return hod.chunks.front();
}

// Every prefix, each in a heap block of its own size so that a sanitizer sees
// any read past it. A prefix that ends between top-level chunks is a whole
// (shorter) file; any other gives an error inside the prefix.
TEST(HodReaderMemorySafe, EveryPrefixIsReadOrRefusedWithItsPlace) {
    for (const std::vector<std::uint8_t>& full :
         {SmallHod(), EncodeBackgroundHod(ViewBtgFile(STARLOOM_SAMPLE), ConversionOptions{})}) {
        const HodReadResult whole = ReadHod(full);
        ASSERT_TRUE(whole.Ok());
        std::vector<std::size_t> boundaries = {0};
        for (const HodChunk& chunk : whole.chunks) {
            if (chunk.depth == 0)
                boundaries.push_back(
                    static_cast<std::size_t>(chunk.DataOffset() + chunk.DataSize()));
        }
        // the sample is large: every byte of its first 2000, then a stride
        for (std::size_t length = 0; length < full.size();
             length += (full.size() < 4000 || length < 2000) ? 1 : 97) {
            std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length == 0 ? 1 : length]);
            std::memcpy(block.get(), full.data(), length);
            const HodReadResult read = ReadHod(std::span<const std::uint8_t>(block.get(), length));
            const bool boundary =
                std::find(boundaries.begin(), boundaries.end(), length) != boundaries.end();
            ASSERT_EQ(read.Ok(), boundary) << "prefix of " << length << " bytes";
            if (!boundary) {
                EXPECT_LE(read.error.offset, length);
                EXPECT_FALSE(read.error.chunkPath.empty());
                EXPECT_NE(DescribeHodReadError(read.error).find(" at offset "), std::string::npos);
            }
        }
    }
}

TEST(HodReaderRejectsMalformed, SizesAndCountsBeyondTheirRoom) {
    const std::vector<std::uint8_t> valid = SmallHod();
    const HodReadResult hod = ReadHod(valid);
    const HodChunk& mesh = ChunkAt(hod, "BGMS/BMSH");
    const HodChunk& container = ChunkAt(hod, "BGMS");
    const HodChunk& textured = ChunkAt(hod, "BGSG");
    const HodChunk& plain = ChunkAt(hod, "STRF");
    const std::uint32_t vertexCount =
        static_cast<std::uint32_t>(hod.background.meshes[0].vertices.size());
    const std::uint64_t indexCountAt = mesh.DataOffset() + 20 + 20 * std::uint64_t{vertexCount} + 6;

    struct Case {
        const char* what;
        std::uint64_t at;
        std::uint32_t value;
        bool bigEndian;
        HodReadErrorKind kind;
        std::string path;
        std::uint64_t offset;
    };
    const Case cases[] = {
        {"mesh size past its container", mesh.offset + 4, container.size, true,
         HodReadErrorKind::SizeOverrunsParent, "BGMS/BMSH", mesh.offset},
        {"container size past the file", container.offset + 4,
         static_cast<std::uint32_t>(valid.size()), true, HodReadErrorKind::SizeOverrunsParent,
         "BGMS", container.offset},
        {"size of all ones", textured.offset + 4, 0xFFFFFFFFu, true,
         HodReadErrorKind::SizeOverrunsParent, "BGSG", textured.offset},
        {"FORM too small for its id", textured.offset + 4, 3, true, HodReadErrorKind::SizeTooSmall,
         "BGSG", textured.offset},
        {"NRML too small for its version", plain.offset + 4, 7, true,
         HodReadErrorKind::SizeTooSmall, "STRF", plain.offset},
        {"vertex count", mesh.DataOffset() + 16, vertexCount + 1, false,
         HodReadErrorKind::CountExceedsPayload, "BGMS/BMSH", mesh.DataOffset() + 16},
        {"huge vertex count", mesh.DataOffset() + 16, 0xFFFFFFFFu, false,
         HodReadErrorKind::CountExceedsPayload, "BGMS/BMSH", mesh.DataOffset() + 16},
        {"index count", indexCountAt, 0x80000000u, false, HodReadErrorKind::CountExceedsPayload,
         "BGMS/BMSH", indexCountAt},
        {"name length", textured.DataOffset(), 5000, false, HodReadErrorKind::CountExceedsPayload,
         "BGSG", textured.DataOffset()},
        {"textured star count", textured.DataOffset() + 8, 3, false,
         HodReadErrorKind::CountExceedsPayload, "BGSG", textured.DataOffset() + 8},
        {"plain star count", plain.DataOffset(), 2, false, HodReadErrorKind::CountExceedsPayload,
         "STRF", plain.DataOffset()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = valid;
        if (c.bigEndian) PatchBe32(bytes, static_cast<std::size_t>(c.at), c.value);
        else
            PatchLe32(bytes, static_cast<std::size_t>(c.at), c.value);
        const HodReadResult read = ReadHod(bytes);
        EXPECT_EQ(read.error.kind, c.kind);
        EXPECT_EQ(read.error.chunkPath, c.path);
        EXPECT_EQ(read.error.offset, c.offset);
    }

    std::vector<std::uint8_t> bytes = valid;
    PatchBe32(bytes, static_cast<std::size_t>(mesh.offset + 4), container.size);
    EXPECT_EQ(DescribeHodReadError(ReadHod(bytes).error),
              "chunk BGMS/BMSH at offset " + std::to_string(mesh.offset) + ": size " +
                  std::to_string(container.size) + " overruns its parent (" +
                  std::to_string(container.size - 4 - 8) + " bytes left)");
}

TEST(HodReader, UnknownChunksAreKeptAndListed) {
    std::vector<std::uint8_t> bytes = SmallHod();
    const HodReadResult original = ReadHod(bytes);
    const HodChunk& container = ChunkAt(original, "BGMS");
    // a plain chunk inside the mesh container, after the meshes
    const std::vector<std::uint8_t> inner = {'X', 'T', 'R', 'A', 0, 0, 0, 3, 7, 8, 9};
    const std::size_t containerEnd =
        static_cast<std::size_t>(container.DataOffset() + container.DataSize());
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(containerEnd), inner.begin(),
                 inner.end());
    PatchBe32(bytes, static_cast<std::size_t>(container.offset + 4),
              container.size + static_cast<std::uint32_t>(inner.size()));
    // and an NRML chunk at the end of the file
    const std::vector<std::uint8_t> outer = {'N', 'R', 'M', 'L', 0, 0, 0, 10,   'W',
                                             'H', 'A', 'T', 0,   0, 0, 1, 0xAA, 0xBB};
    bytes.insert(bytes.end(), outer.begin(), outer.end());

    const HodReadResult read = ReadHod(bytes);
    ASSERT_TRUE(read.Ok()) << DescribeHodReadError(read.error);
    testing::ExpectSameModel(original.background, read.background);
    const HodChunk& xtra = ChunkAt(read, "BGMS/XTRA");
    EXPECT_FALSE(xtra.known);
    EXPECT_EQ(xtra.kind, HodChunkKind::Plain);
    EXPECT_EQ(Data(bytes, xtra), (std::vector<std::uint8_t>{7, 8, 9}));
    const HodChunk& what = ChunkAt(read, "WHAT");
    EXPECT_FALSE(what.known);
    EXPECT_EQ(what.version, 1u);
    EXPECT_EQ(Data(bytes, what), (std::vector<std::uint8_t>{0xAA, 0xBB}));
    std::size_t listed = 0;
    for (const HodNote& note : ValidateHod(read)) {
        if (note.message.find("unknown chunk") != std::string::npos) ++listed;
        EXPECT_FALSE(note.error) << note.message;
    }
    EXPECT_EQ(listed, 2u);
}

TEST(HodValidation, FindsWhatTheGameCouldNotUse) {
    std::vector<std::uint8_t> bytes = SmallHod();
    const HodReadResult original = ReadHod(bytes);
    const HodChunk& mesh = ChunkAt(original, "BGMS/BMSH");
    const std::size_t vertexCount = original.background.meshes[0].vertices.size();
    // first index past the vertices, first vertex's red byte above 127
    const std::size_t firstIndex =
        static_cast<std::size_t>(mesh.DataOffset() + 30 + 20 * vertexCount);
    bytes[firstIndex] = 200;
    bytes[static_cast<std::size_t>(mesh.DataOffset() + 20 + 19)] = 128;

    const HodReadResult read = ReadHod(bytes);
    ASSERT_TRUE(read.Ok());
    bool indexError = false, brightWarning = false;
    for (const HodNote& note : ValidateHod(read)) {
        if (note.error && note.where == "BGMS/BMSH" &&
            note.message.find("beyond") != std::string::npos)
            indexError = true;
        if (!note.error && note.message.find("above 127") != std::string::npos)
            brightWarning = true;
    }
    EXPECT_TRUE(indexError);
    EXPECT_TRUE(brightWarning);

    // a file without its version chunk
    const HodReadResult headless = ReadHod(std::span<const std::uint8_t>(SmallHod()).subspan(16));
    ASSERT_TRUE(headless.Ok());
    const std::vector<HodNote> notes = ValidateHod(headless);
    ASSERT_FALSE(notes.empty());
    EXPECT_TRUE(notes[0].error);
    EXPECT_EQ(notes[0].message, "no VERS chunk");
}

// A flood of odd chunks: the first notes of a kind as for a few, then one
// note that counts the rest, while every chunk is still read.
TEST(HodValidation, NotesOfAKindBeyondTheFirstThousandAreSummedUp) {
    std::vector<std::uint8_t> bytes = SmallHod();
    const std::size_t groupsBefore = ReadHod(bytes).background.starGroups.size();
    // empty star fields, each with one byte after its count
    const std::uint8_t oddGroup[] = {'N', 'R', 'M', 'L', 0,    0, 0, 13, 'S', 'T', 'R',
                                     'F', 0,   0,   3,   0xE8, 0, 0, 0,  0,   0};
    const std::size_t flood = kNotesOfAKind + 234;
    for (std::size_t i = 0; i < flood; ++i) bytes.insert(bytes.end(), oddGroup, std::end(oddGroup));

    const HodReadResult read = ReadHod(bytes);
    ASSERT_TRUE(read.Ok()) << DescribeHodReadError(read.error);
    EXPECT_EQ(read.background.starGroups.size(), groupsBefore + flood);
    struct Case {
        const char* what;
        std::vector<HodNote> notes;
        std::string first;  // message of each listed note
        std::string sum;
    };
    const Case cases[] = {
        {"reading", read.notes, "1 byte(s) after the star records are ignored",
         "234 more chunks with bytes after their contents, which are ignored"},
        {"checks", ValidateHod(read), "the group holds no star",
         "234 more star groups that hold no star"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t listed = 0;
        for (const HodNote& note : c.notes) listed += note.message == c.first;
        EXPECT_EQ(listed, kNotesOfAKind);
        const auto sums = std::count_if(c.notes.begin(), c.notes.end(),
                                        [](const HodNote& note) { return note.count != 1; });
        ASSERT_EQ(sums, 1);
        const HodNote& sum = c.notes.back();
        EXPECT_EQ(sum.message, c.sum);
        EXPECT_EQ(sum.count, 234u);
        EXPECT_EQ(sum.where, "");
        EXPECT_FALSE(sum.error);
    }
    // the last listed one still names its chunk
    const std::size_t lastListed = read.starGroupChunks[groupsBefore + kNotesOfAKind - 1];
    EXPECT_EQ(read.notes[kNotesOfAKind - 1].where, ChunkPath(read, read.chunks[lastListed]));
}

void ExpectSameNotes(const std::vector<HodNote>& a, const std::vector<HodNote>& b) {
    EXPECT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        EXPECT_EQ(a[i].error, b[i].error) << i;
        EXPECT_EQ(a[i].where, b[i].where) << i;
        EXPECT_EQ(a[i].message, b[i].message) << i;
        EXPECT_EQ(a[i].count, b[i].count) << i;
    }
}

// The version and light chunks, then count mesh containers of one empty mesh
// each, of the given mesh version.
std::vector<std::uint8_t> MeshContainersHod(std::size_t count, std::uint32_t meshVersion) {
    ChunkWriter writer;
    writer.OpenInMemory();
    writer.BeginChunk(kChunkForm, kIdVers, 0);
    writer.WriteU32(kHodVersion);
    writer.EndChunk();
    writer.BeginChunk(kChunkNrml, kIdBglt, kLightChunkVersion);
    writer.EndChunk();
    for (std::size_t c = 0; c < count; ++c) {
        writer.BeginChunk(kChunkForm, kIdBgms, 0);
        writer.BeginChunk(kChunkNrml, kIdBmsh, meshVersion);
        for (const std::uint32_t word : kMeshHeaderWords) writer.WriteU32(word);
        writer.WriteU32(0);
        writer.WriteU16(kIndexListMarker);
        writer.WriteU32(kIndexListFormat);
        writer.WriteU32(0);
        writer.EndChunk();
        writer.EndChunk();
    }
    return writer.Bytes();
}

// Thousands of mesh containers, each with a mesh of another version: every
// container and mesh read, each note naming its own container, and the same
// notes under limits.
TEST(HodReader, ManyMeshContainersAreReadWhole) {
    constexpr std::size_t kContainers = 3000;
    const std::vector<std::uint8_t> bytes = MeshContainersHod(kContainers, 1399);
    const HodReadResult whole = ReadHod(bytes);
    const HodReadResult kept = ReadHod(bytes, {.chunks = 10, .meshes = 4, .starGroups = 0});
    ASSERT_TRUE(whole.Ok() && kept.Ok()) << DescribeHodReadError(whole.error);
    EXPECT_EQ(whole.chunks.size(), 2 + 2 * kContainers);
    EXPECT_EQ(whole.background.meshes.size(), kContainers);
    EXPECT_EQ(ChunkPath(whole, whole.chunks[whole.meshChunks.back()]), "BGMS#3000/BMSH");
    EXPECT_EQ(kept.meshCount, kContainers);
    EXPECT_EQ(kept.meshPaths,
              (std::vector<std::string>{"BGMS/BMSH", "BGMS#2/BMSH", "BGMS#3/BMSH", "BGMS#4/BMSH"}));

    const std::vector<HodNote> notes = ValidateHod(whole);
    ASSERT_EQ(notes.size(), kNotesOfAKind + 1);
    EXPECT_EQ(notes[0].where, "BGMS/BMSH");
    EXPECT_EQ(notes[kNotesOfAKind - 1].where, "BGMS#1000/BMSH");
    EXPECT_EQ(notes[kNotesOfAKind - 1].message, "mesh version 1399, expected 1400");
    EXPECT_EQ(notes.back().message, "2000 more meshes of another version");
    EXPECT_EQ(notes.back().count, kContainers - kNotesOfAKind);
    ExpectSameNotes(ValidateHod(kept), notes);
}

// A read under limits keeps the first records only, yet counts all of them
// and gives the notes, paths and errors of a read without limits.
TEST(HodReadLimits, KeepTheFirstRecordsAndGiveTheSameNotes) {
    std::vector<std::uint8_t> bytes = SmallHod();
    const HodReadResult small = ReadHod(bytes);
    const HodChunk& mesh = ChunkAt(small, "BGMS/BMSH");
    const std::size_t vertexCount = small.background.meshes[0].vertices.size();
    bytes[static_cast<std::size_t>(mesh.DataOffset() + 30 + 20 * vertexCount)] = 200;
    bytes[static_cast<std::size_t>(mesh.DataOffset() + 20 + 19)] = 128;
    const std::uint8_t oddGroup[] = {'N', 'R', 'M', 'L', 0,    0, 0, 13, 'S', 'T', 'R',
                                     'F', 0,   0,   3,   0xE8, 0, 0, 0,  0,   0};
    for (std::size_t i = 0; i < kNotesOfAKind + 100; ++i) {
        bytes.insert(bytes.end(), oddGroup, std::end(oddGroup));
    }
    // three ids taking turns, then an id first met when no note names it
    for (std::size_t i = 0; i < kNotesOfAKind + 200; ++i) {
        const std::uint8_t junk[8] = {'J', 'N', 'K', static_cast<std::uint8_t>('A' + i % 3),
                                      0,   0,   0,   0};
        bytes.insert(bytes.end(), junk, std::end(junk));
    }
    for (int i = 0; i < 2; ++i) bytes.insert(bytes.end(), {'Z', 'Z', 'Z', 'Z', 0, 0, 0, 0});

    const HodReadLimits limits{.chunks = 5, .meshes = 0, .starGroups = 3, .chunkIds = 2};
    const HodReadResult whole = ReadHod(bytes);
    const HodReadResult kept = ReadHod(bytes, limits);
    ASSERT_TRUE(whole.Ok() && kept.Ok()) << DescribeHodReadError(kept.error);
    EXPECT_FALSE(whole.limited);
    EXPECT_TRUE(kept.limited);
    ExpectSameNotes(kept.notes, whole.notes);
    ExpectSameNotes(ValidateHod(kept), ValidateHod(whole));

    ASSERT_EQ(kept.chunks.size(), 5u);
    for (std::size_t c = 0; c < kept.chunks.size(); ++c) {
        EXPECT_EQ(ChunkPath(kept, kept.chunks[c]), ChunkPath(whole, whole.chunks[c]));
    }
    EXPECT_EQ(kept.meshCount, whole.background.meshes.size());
    EXPECT_TRUE(kept.background.meshes.empty());
    EXPECT_EQ(kept.starGroupCount, whole.background.starGroups.size());
    ASSERT_EQ(kept.background.starGroups.size(), 3u);
    for (std::size_t g = 0; g < 3; ++g) {
        EXPECT_EQ(kept.starGroupPaths[g], ChunkPath(whole, whole.chunks[whole.starGroupChunks[g]]));
    }
    // two kinds and ids counted one by one, the rest by kind
    std::size_t counted = 0;
    std::size_t byId = 0;
    for (const HodChunkTally& tally : kept.chunksNotKept) {
        counted += tally.count;
        byId += !tally.otherIds;
    }
    EXPECT_EQ(counted, whole.chunks.size() - 5);
    EXPECT_EQ(byId, 2u);

    // the failing chunk's ordinal, for an id counted by kind alone
    bytes.insert(bytes.end(), {'Z', 'Z', 'Z', 'Z', 0, 0, 0, 9});
    const HodReadResult wholeCut = ReadHod(bytes);
    const HodReadResult keptCut = ReadHod(bytes, limits);
    ASSERT_FALSE(wholeCut.Ok());
    EXPECT_EQ(DescribeHodReadError(keptCut.error), DescribeHodReadError(wholeCut.error));
    EXPECT_EQ(keptCut.error.chunkPath, "ZZZZ#3");
}

TEST(HodModel, DrawableTrianglesAreWholeAndNameVerticesOfTheirMesh) {
    // What a reader keeps of a damaged mesh: every picture, the page's model
    // and the octant report pass over the same triangles.
    HodBackground background;
    background.meshes.push_back({std::vector<MeshVertex>(3), {0, 1, 2, 2, 3, 0, 2, 1, 0, 1, 2}});
    background.meshes.push_back({std::vector<MeshVertex>(4), {3, 2, 1}});
    background.meshes.push_back({std::vector<MeshVertex>(4), {0, 1}});
    struct Case {
        TriangleOrder order;
        std::vector<std::pair<std::size_t, std::uint16_t>> expected;  // mesh, first index
    };
    const Case cases[] = {{TriangleOrder::MeshOrder, {{0, 0}, {0, 2}, {1, 3}}},
                          {TriangleOrder::LastFirst, {{1, 3}, {0, 2}, {0, 0}}}};
    for (const Case& c : cases) {
        std::vector<std::pair<std::size_t, std::uint16_t>> seen;
        ForEachDrawableTriangle(
            background, c.order,
            [&](std::size_t m, const std::uint16_t* index) { seen.emplace_back(m, index[0]); });
        EXPECT_EQ(seen, c.expected);
    }
    EXPECT_EQ(WholeTriangleCount(background.meshes[0]), 3u);
    EXPECT_FALSE(IsDrawableTriangle(background.meshes[0], 1));  // names vertex 3 of 3
    // the first corner of each, where it lies in its mesh
    const MeshVertex* const firstCorners[] = {&background.meshes[0].vertices[0],
                                              &background.meshes[0].vertices[2],
                                              &background.meshes[1].vertices[3]};
    std::vector<const MeshVertex*> seen;
    ForEachDrawableCorners(background, TriangleOrder::MeshOrder,
                           [&](const MeshVertex* const(&v)[3]) { seen.push_back(v[0]); });
    EXPECT_EQ(seen,
              std::vector<const MeshVertex*>(std::begin(firstCorners), std::end(firstCorners)));
}

}  // namespace
}  // namespace starloom
