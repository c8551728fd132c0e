// The HOD writer on models built by hand, and the converted background it
// writes, each against bytes worked out by hand.
#include "hod/hod_writer.h"

#include "bytes/byte_order.h"
#include "frontend/background_hod.h"
#include "hod/hod_reader.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>

namespace starloom {
namespace {

using testing::Bytes;
using testing::BytesFromHex;
using testing::EmptyHodBytes;
using testing::ViewedBtg;

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The prologue of every file: the version and light chunks.
Bytes Prologue() {
    const Bytes empty = EmptyHodBytes();
    return Bytes(empty.begin(), empty.begin() + 32);
}

std::uint32_t Be32(const Bytes& b, std::size_t at) { return LoadBe32(&b.at(at + 3) - 3); }
std::uint32_t Le32(const Bytes& b, std::size_t at) { return LoadLe32(&b.at(at + 3) - 3); }
float LeF32(const Bytes& b, std::size_t at) { return LoadLeF32(&b.at(at + 3) - 3); }

std::string Code(const Bytes& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// One mesh of one triangle, a textured group of two stars and a plain
// group of one, with values whose float bits are easy to write down.
HodBackground HandBuiltModel() {
    HodBackground model;
    model.meshes.push_back(
        {.vertices =
             {{.x = 1, .y = -2, .z = 0.5f, .alpha = 0x10, .blue = 0x20, .green = 0x30, .red = 0x40},
              {.y = 100, .z = -0.25f, .alpha = 0xFF, .green = 0x7F, .red = 0x80},
              {.x = -1.5f, .z = 2, .w = 0.75f, .blue = 1, .green = 2, .red = 3}},
         .indices = {2, 0, 1}});
    model.starGroups.push_back(
        {.textureName = "ab",
         .kind = StarGroupKind::Textured,
         .stars = {
             {.x = 1, .y = 2, .z = 3, .red = 0.5f, .green = 0.25f, .blue = 0.125f, .size = 1.6f},
             {.x = -1, .y = -2, .z = -3, .red = 1, .size = 6.4f}}});
    model.starGroups.push_back(
        {.kind = StarGroupKind::Plain,
         .stars = {{.y = 98, .red = 0.75f, .green = 0.5f, .blue = 0.25f, .size = 3.2f}}});
    return model;
}

// After the prologue: chunk headers big-endian, payloads little-endian,
// floats as their bits.
const std::string kHandBuiltHex =
    // FORM, 4 + 112: BGMS; NRML, 104: BMSH, version 1400; the fixed words
    "464f524d 00000074 42474d53 4e524d4c 00000068 424d5348 00000578"
    "00000000 01000000 00000000 05000000"
    // 3 vertices, each x, y, z, w, then alpha, blue, green, red
    "03000000"
    "0000803f 000000c0 0000003f 0000803f 10203040"
    "00000000 0000c842 000080be 0000803f ff007f80"
    "0000c0bf 00000000 00000040 0000403f 00010203"
    // the marker, 514, 3 indices
    "0100 02020000 03000000 0200 0000 0100"
    // FORM, 78: BGSG "ab"; 2 stars, each x, y, z, size, red, green, blue, 1
    "464f524d 0000004e 42475347 02000000 6162 02000000"
    "0000803f 00000040 00004040 cdcccc3f 0000003f 0000803e 0000003e 0000803f"
    "000080bf 000000c0 000040c0 cdcccc40 0000803f 00000000 00000000 0000803f"
    // NRML, 40: STRF, version 1000; 1 star, x, y, z, red, green, blue, size
    "4e524d4c 00000028 53545246 000003e8 01000000"
    "00000000 0000c442 00000000 0000403f 0000003f 0000803e cdcc4c40";

TEST(HodWriter, HandBuiltModelGivesTheHandWorkedBytesAndReadsBack) {
    const HodBackground model = HandBuiltModel();
    const Bytes handWorked = Cat(Prologue(), BytesFromHex(kHandBuiltHex));
    ASSERT_EQ(handWorked.size(), 290u);
    EXPECT_EQ(EncodeHod(model), handWorked);

    const testing::ScratchFolder folder;
    platform::RunFiles files;
    ASSERT_TRUE(WriteHodFile(files, folder / "model.HOD", model).Written());
    EXPECT_EQ(testing::ReadFileBytes(folder / "model.HOD"), handWorked);
    EXPECT_EQ(testing::FolderEntries(folder.Path()), std::set<std::string>{"model.HOD"});

    const HodReadResult read = ReadHod(handWorked);
    ASSERT_TRUE(read.Ok()) << DescribeHodReadError(read.error);
    testing::ExpectSameModel(model, read.background);
}

// The size planned from the chunks' sizes is the size written: a mesh that
// leaves no trace counts nothing and a name counts up to its first zero
// byte. Room set aside beyond the end never shows in the file's size.
TEST(HodWriter, PlannedSizeIsTheWrittenSizeWhateverWasReserved) {
    HodBackground cut = HandBuiltModel();
    cut.meshes.insert(cut.meshes.begin(), {.vertices = {{}, {}}, .indices = {0, 1}});
    cut.starGroups.push_back({.textureName = std::string("ab\0cd", 5),
                              .kind = StarGroupKind::Textured,
                              .stars = {{}, {}, {}}});
    const std::pair<const char*, HodBackground> cases[] = {
        {"empty", HodBackground{}},
        {"hand built", HandBuiltModel()},
        {"an unwritten mesh and a cut name", cut},
    };
    for (const auto& [what, model] : cases) {
        SCOPED_TRACE(what);
        std::uint64_t meshBytes = 0;
        for (const BackgroundMesh& mesh : model.meshes) {
            if (mesh.vertices.size() > 2 && mesh.indices.size() > 2)
                meshBytes += MeshChunkSize(mesh.vertices.size(), mesh.indices.size());
        }
        std::uint64_t starBytes = 0;
        for (const StarGroup& group : model.starGroups)
            starBytes += StarGroupChunkSize(group.kind, group.textureName, group.stars.size());
        const Bytes expected = EncodeHod(model);
        EXPECT_EQ(HodFileSize(meshBytes, starBytes), expected.size());

        const testing::ScratchFolder folder;
        platform::RunFiles files;
        HodWriter writer;
        ASSERT_TRUE(writer.Open(files, folder / "model.HOD").Written());
        writer.Reserve(HodFileSize(meshBytes, starBytes) + (std::uint64_t{1} << 20));
        for (const BackgroundMesh& mesh : model.meshes) writer.WriteMesh(mesh);
        for (const StarGroup& group : model.starGroups) writer.WriteStarGroup(group);
        ASSERT_TRUE(writer.Finish().Written());
        EXPECT_EQ(std::filesystem::file_size(folder / "model.HOD"), expected.size());
        EXPECT_EQ(testing::ReadFileBytes(folder / "model.HOD"), expected);
    }
}

TEST(HodWriter, RefusesAMeshAfterTheStarsAndAFolderThatIsNotThere) {
    const HodBackground model = HandBuiltModel();
    HodWriter late;
    late.OpenInMemory();
    late.WriteStarGroup(model.starGroups[0]);
    late.WriteMesh(model.meshes[0]);
    EXPECT_EQ(late.Finish().result, platform::OutputResult::WriteFailed);

    const testing::ScratchFolder folder;
    platform::RunFiles files;
    EXPECT_EQ(WriteHodFile(files, folder / "no/such/folder.HOD", model).result,
              platform::OutputResult::CannotCreate);
    HodWriter lateFile;
    ASSERT_TRUE(lateFile.Open(files, folder / "late.HOD").Written());
    lateFile.WriteStarGroup(model.starGroups[0]);
    lateFile.WriteMesh(model.meshes[0]);
    EXPECT_EQ(lateFile.Finish().result, platform::OutputResult::WriteFailed);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "no file, temporary or not";
}

// A mesh given as corners of a vertex list lays out as the mesh it stands
// for, NaNs of any sign and payload included, and leaves no trace with two
// corners or fewer, as such a mesh does.
TEST(HodWriter, CornerMeshesAreTheMeshesTheyStandFor) {
    const auto nan = [](std::uint32_t bits) { return FloatFromBits(bits); };
    const std::vector<MeshVertex> vertices = {
        {.x = 1.0f, .y = -2.0f, .z = 3.5f, .w = 1.0f, .alpha = 1, .blue = 2, .green = 3, .red = 4},
        {.x = nan(0xFFC00001u), .y = 0.0f, .z = -0.0f, .w = 1.0f, .alpha = 255},
        {.x = 0.25f, .y = nan(0x7F800001u), .z = 9.0f, .w = nan(0xFFFFFFFFu), .red = 200},
        {.x = -100.0f, .y = 100.0f, .z = 0.5f, .w = 1.0f, .green = 7},
    };
    const std::vector<std::vector<std::uint32_t>> cornerLists = {
        {}, {0}, {0, 1}, {0, 1, 2}, {3, 2, 1, 0, 0, 3}, {1, 1, 1, 2, 2, 2, 3, 3, 3},
    };
    for (const std::vector<std::uint32_t>& corners : cornerLists) {
        BackgroundMesh mesh;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            mesh.vertices.push_back(vertices[corners[k]]);
            mesh.indices.push_back(static_cast<std::uint16_t>(k));
        }
        std::vector<std::uint8_t> expected;
        std::vector<std::uint8_t> laid{1, 2, 3};  // whatever it held before goes
        EncodeMeshChunk(mesh, expected);
        EncodeCornerMeshChunk(vertices, corners, laid);
        EXPECT_EQ(laid, expected) << corners.size() << " corners";
        EXPECT_EQ(laid.empty(), corners.size() <= 2);
    }
    // the full count of a mesh, whose last index is 65534
    std::vector<std::uint32_t> corners(kMaxMeshVertices);
    for (std::size_t k = 0; k < corners.size(); ++k) corners[k] = k % 4;
    BackgroundMesh mesh;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        mesh.vertices.push_back(vertices[corners[k]]);
        mesh.indices.push_back(static_cast<std::uint16_t>(k));
    }
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> laid;
    EncodeMeshChunk(mesh, expected);
    EncodeCornerMeshChunk(vertices, corners, laid);
    EXPECT_TRUE(laid == expected);
    EXPECT_EQ(laid.size(), MeshChunkSize(kMaxMeshVertices, kMaxMeshVertices));
}

TEST(BackgroundHod, EmptyBackgroundIs44Bytes) {
    EXPECT_EQ(EncodeBackgroundHod(ViewedBtg(BtgBackground{}), ConversionOptions{}),
              EmptyHodBytes());
}

// One triangle and two star groups on the default 2560 x 2048 canvas,
// without half-tone, every byte worked out from the rules by hand (the sines
// and cosines of the float angles 0 and 1.5707964):
//  - v0 (2559, 1024) faces +Z: (4.3711389e-6, -4.3711389e-6, 100), red;
//  - v1 (2559, 0) is the north pole: (0, 100, 0), green;
//  - v2 (1919, 1024) faces +X: (100, -4.3711389e-6, -8.7422777e-6), intensity
//    0, so it takes the black background colour and alpha 0.
// The centroid is positive on all axes: octant 0, the only mesh written.
// The white star "a" (radius 98, size 1.6) is a textured group; the
// unnamed black star at the pole (size 6.4) is a plain field.
TEST(BackgroundHod, HandWorkedTriangleAndStarGroups) {
    BtgBackground bg;
    bg.vertices = {{.x = 2559, .y = 1024, .red = 255, .alpha = 255, .intensity = 255},
                   {.x = 2559, .y = 0, .green = 255, .alpha = 255, .intensity = 255},
                   {.x = 1919, .y = 1024, .blue = 255, .alpha = 255, .intensity = 0}};
    bg.polygons = {{0, 0, 1, 2}};
    bg.stars = {{.x = 2559, .y = 1024, .red = 255, .green = 255, .blue = 255, .name = "a"},
                {.x = 2559, .y = 0}};
    const std::string afterThePrologue =
        "464f524d 00000074 42474d53"           // BGMS, 4 + 112
        "4e524d4c 00000068 424d5348 00000578"  // BMSH, 104, version 1400
        "00000000 01000000 00000000 05000000 03000000"
        "ccab9236 ccab92b6 0000c842 0000803f ff0000ff"  // v0, alpha blue green red
        "00000000 0000c842 00000000 0000803f ff00ff00"  // v1
        "0000c842 ccab92b6 ccab12b7 0000803f 00000000"  // v2
        "0100 02020000 03000000 0000 0100 0200"
        "464f524d 0000002d 42475347 01000000 61 01000000"  // BGSG "a", 12 + 1 + 32
        "d7bc8f36 d7bc8fb6 0000c442 cdcccc3f 0000803f 0000803f 0000803f 0000803f"
        "4e524d4c 00000028 53545246 000003e8 01000000"  // STRF, 12 + 28, version 1000
        "00000000 0000c442 00000000 00000000 00000000 00000000 cdcccc40";
    const Bytes expected = Cat(Prologue(), BytesFromHex(afterThePrologue));
    EXPECT_EQ(EncodeBackgroundHod(ViewedBtg(bg), {.halfToneOutput = 0}), expected);
}

// Groups in order of first appearance, one chunk each: textured groups as
// FORM BGSG with their name, plain ones ("" and "<untitled>") as NRML STRF.
// All stars face +Z, at (4.2837e-6, -4.2837e-6, 98); green 20 and blue 30
// are 0.0784313753 and 0.117647067 (value x 0.0039215689, the float nearest
// 1/255, rounded to float).
TEST(BackgroundHod, TexturedAndPlainStarGroups) {
    BtgBackground bg;
    for (const auto& [name, red] :
         std::initializer_list<std::pair<const char*, int>>{{"star", 255},
                                                            {"", 10},
                                                            {"star", 128},
                                                            {"<untitled>", 0},
                                                            {"", 11},
                                                            {"<Untitled>", 1},
                                                            {"", 12}}) {
        bg.stars.push_back(
            {.x = 2559, .y = 1024, .red = red, .green = 20, .blue = 30, .name = name});
    }
    const Bytes hod = EncodeBackgroundHod(ViewedBtg(bg), ConversionOptions{});
    std::size_t at = 44;  // after the empty mesh container

    // "star": a textured group of two, size 80
    EXPECT_EQ(Code(hod, at), "FORM");
    EXPECT_EQ(Be32(hod, at + 4), 80u);
    EXPECT_EQ(Code(hod, at + 8), "BGSG");
    EXPECT_EQ(Le32(hod, at + 12), 4u);
    EXPECT_EQ(Code(hod, at + 16), "star");
    EXPECT_EQ(Le32(hod, at + 20), 2u);
    // red 255 is 1; the colour's length times 255 is 257.5: size 3.2
    EXPECT_EQ(Bytes(hod.begin() + at + 24, hod.begin() + at + 56),
              BytesFromHex("d7bc8f36 d7bc8fb6 0000c442 cdcc4c40"
                           "0000803f a1a0a03d f2f0f03d 0000803f"));
    EXPECT_EQ(LeF32(hod, at + 56 + 16), 0.501960814f) << "the second star, red 128";
    at += 88;

    // the empty name: a plain field of three, size 96, version 1000 big-endian
    EXPECT_EQ(Code(hod, at), "NRML");
    EXPECT_EQ(Be32(hod, at + 4), 96u);
    EXPECT_EQ(Code(hod, at + 8), "STRF");
    EXPECT_EQ(Be32(hod, at + 12), 1000u);
    EXPECT_EQ(Le32(hod, at + 16), 3u);
    // red 10 is 0.0392156877; the length times 255 is 37.4: size 6.4
    EXPECT_EQ(Bytes(hod.begin() + at + 20, hod.begin() + at + 48),
              BytesFromHex("d7bc8f36 d7bc8fb6 0000c442 a1a0203d a1a0a03d f2f0f03d cdcccc40"));
    at += 104;

    // "<untitled>" is plain as well, in a chunk of its own
    EXPECT_EQ(Code(hod, at + 8), "STRF");
    EXPECT_EQ(Be32(hod, at + 4), 12u + 28);
    at += 48;

    // other letter case is a texture name
    EXPECT_EQ(Code(hod, at + 8), "BGSG");
    EXPECT_EQ(Le32(hod, at + 12), 10u);
    EXPECT_EQ(Code(hod, at + 16), "<Unt");
    at += 8 + 12 + 10 + 32;
    EXPECT_EQ(at, hod.size());
}

TEST(BackgroundHod, EveryNaNIsWrittenAsOneQuietNaN) {
    // A canvas of 0 x 0 makes every position NaN; an infinite multiplier
    // without clamping makes the black star's colour NaN.
    BtgBackground bg;
    bg.header.canvasWidth = 0;
    bg.header.canvasHeight = 0;
    bg.vertices.resize(3);
    bg.polygons = {{0, 0, 1, 2}};
    bg.stars = {{.x = 1000, .y = 500}};
    const Bytes hod = EncodeBackgroundHod(
        ViewedBtg(bg),
        {.brightnessMultiplier = std::numeric_limits<float>::infinity(), .clampColours = 0});

    ASSERT_EQ(Code(hod, 44 + 8), "BMSH") << "NaN centroids still give a mesh";
    const std::size_t vertices = 44 + 16 + 20;
    for (std::size_t v = 0; v < 3; ++v) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(Le32(hod, vertices + 20 * v + 4 * axis), 0x7FC00000u) << v << "/" << axis;
        }
    }
    const std::size_t star = hod.size() - 28;
    ASSERT_EQ(Code(hod, star - 12), "STRF");
    for (std::size_t f = 0; f < 6; ++f)
        EXPECT_EQ(Le32(hod, star + 4 * f), 0x7FC00000u) << "field " << f;
    EXPECT_EQ(LeF32(hod, star + 24), 6.4f);
}

TEST(BackgroundHod, TheSameBytesForEveryThreadCount) {
    // Enough vertices, triangles and stars for every stage to be split:
    // a grid with scattered extra vertices, triangles over all octants
    // (some naming a missing vertex), stars over several names, names that
    // first come in a later part, a name of its own every seventh star,
    // names with a zero byte inside and names longer than the kept 255.
    BtgBackground bg;
    bg.header.backgroundGreen = 200;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const int columns = 300;
    const int rows = 150;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            BtgVertex v;
            v.x = c * 2560.0 / (columns - 1);
            v.y = r * 2048.0 / (rows - 1);
            // Only the first rows reach the brightest red and the darkest
            // green, so later parts see other ranges than the whole.
            v.red = static_cast<int>(next() % (r < 5 ? 300 : 150));
            v.green = r < 5 ? static_cast<int>(next() % 200) : 40 + static_cast<int>(next() % 160);
            v.blue = static_cast<int>(next() % 256);
            v.alpha = static_cast<int>(next() % 256);
            v.intensity = static_cast<int>(next() % 256);
            bg.vertices.push_back(v);
        }
    }
    for (int i = 0; i < 5000; ++i) {
        BtgVertex v;
        v.x = (next() % 40000) / 15.0 - 30.0;
        v.y = (next() % 40000) / 19.0;
        v.red = v.green = v.blue = v.alpha = v.intensity = 100 + static_cast<int>(next() % 100);
        bg.vertices.push_back(v);
    }
    const auto vertexCount = static_cast<std::uint32_t>(bg.vertices.size());
    for (int i = 0; i < 150000; ++i) {
        const std::uint32_t missing = i % 997 == 0 ? vertexCount : 0;
        bg.polygons.push_back(
            {0, next() % vertexCount, next() % vertexCount + missing, next() % vertexCount});
    }
    const char* const names[] = {"a", "", "b", "<untitled>", "c"};
    for (int i = 0; i < 30000; ++i) {
        BtgStar s;
        s.x = (next() % 2560000) / 1000.0;
        s.y = (next() % 2048000) / 1000.0;
        s.red = static_cast<int>(next() % 256);
        s.green = static_cast<int>(next() % 256);
        s.blue = static_cast<int>(next() % 256);
        if (i % 7 == 0) {
            s.name = "own-" + std::to_string(i);
        } else if (i > 20000 && i % 3 == 0) {
            s.name = "late-" + std::to_string(i % 300);
        } else if (i % 101 == 0) {
            s.name = std::string("zero\0byte-", 10) + std::to_string(i % 2);
        } else if (i % 103 == 0) {
            s.name = std::string(300, 'n') + std::to_string(i % 2);
        } else {
            s.name = names[next() % 5];
        }
        bg.stars.push_back(s);
    }
    const ViewedBtg viewed(bg);
    for (const std::uint8_t halfTone : {0, 1}) {
        ConversionOptions options;
        options.halfToneOutput = halfTone;
        const Bytes single = EncodeBackgroundHod(viewed, options);
        for (const unsigned threads : {2u, 3u, 4u, 7u, 16u}) {
            options.threads = threads;
            EXPECT_TRUE(EncodeBackgroundHod(viewed, options) == single)
                << threads << " threads, half-tone " << int{halfTone};
        }
    }
}

}  // namespace
}  // namespace starloom
