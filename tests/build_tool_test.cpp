// Whole runs of starloom-build on the generated fixtures and on bad input.
#include "builder/fidelity.h"
#include "convert/background_conversion.h"
#include "hod/hod_reader.h"
#include "hod/hod_writer.h"
#include "platform/file_io.h"
#include "render/image_codec.h"
#include "render/panorama.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace starloom {
namespace {

using nlohmann::json;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchFolder;

ProgramResult Build(const std::vector<std::string>& arguments, const std::string& folder) {
    return RunProgram(STARLOOM_BUILD, arguments, folder);
}

std::string CopyFixture(const ScratchFolder& folder, const std::string& name) {
    std::filesystem::copy_file(std::string(STARLOOM_IMAGES) + "/" + name, folder / name);
    return name;
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    platform::ReadWholeFile(path, bytes);
    return bytes;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A run told to write out.HOD that is refused: its status, the message
// among its errors, and no output.
struct Refusal {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string message;
};

void ExpectRefused(const ScratchFolder& folder, std::span<const Refusal> cases) {
    for (const Refusal& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-o", "out.HOD"});
        const ProgramResult run = Build(arguments, folder.Path());
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.message;
        EXPECT_TRUE(Contains(run.errors, c.message)) << run.errors;
        EXPECT_FALSE(testing::FileExists(folder / "out.HOD")) << c.message;
    }
}

TEST(BuildToolTest, WritesTheHodBesideTheImageAndReportsIt) {
    ScratchFolder folder;
    CopyFixture(folder, "planet.png");
    const ProgramResult run = Build({"planet.png", "--faces", "3000", "--json"}, folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    // not a terminal: no progress line
    EXPECT_EQ(run.errors, "");
    const json report = json::parse(run.output);
    EXPECT_EQ(report["faces"], 3000);
    EXPECT_EQ(report["vertices"], 1502);
    EXPECT_EQ(report["meshes"], 8);
    EXPECT_EQ(report["stars"], 0);
    EXPECT_GT(report["psnr"].get<double>(), 40.0);
    ASSERT_EQ(report["psnrChannels"].size(), 3u);
    const HodReadResult read = ReadHod(Bytes(folder / "planet.HOD"));
    ASSERT_TRUE(read.Ok());
    std::size_t triangles = 0;
    for (const BackgroundMesh& m : read.background.meshes) triangles += m.indices.size() / 3;
    EXPECT_EQ(triangles, 3000u);

    const ProgramResult uniform = Build(
        {"planet.png", "--faces", "3000", "--json", "--uniform", "-o", "grid.HOD"}, folder.Path());
    ASSERT_EQ(uniform.exitStatus, 0) << uniform.errors;
    EXPECT_LT(json::parse(uniform.output)["psnr"].get<double>(), report["psnr"].get<double>());
}

// Under a terminal (script gives the run one) the progress line shows,
// overwritten in place and cleared at the end.
TEST(BuildToolTest, ProgressOnlyOnATerminal) {
    if (!testing::FileExists("/usr/bin/script")) GTEST_SKIP() << "no /usr/bin/script";
    ScratchFolder folder;
    CopyFixture(folder, "planet.png");
    const ProgramResult run = RunProgram(
        "/usr/bin/script",
        {"-q", "-e", "-c", std::string(STARLOOM_BUILD) + " planet.png --faces 6000", "/dev/null"},
        folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "\rbuilding: 2000 of 6000 faces")) << run.output;
    EXPECT_TRUE(Contains(run.output, "planet.png -> planet.HOD (6000 faces)")) << run.output;
}

TEST(BuildToolTest, SameBytesEveryRun) {
    ScratchFolder folder;
    CopyFixture(folder, "stars.png");
    for (const char* name : {"a.HOD", "b.HOD", "a.btg", "b.btg"}) {
        ASSERT_EQ(Build({"stars.png", "--faces", "2000", "--stars", "-o", name}, folder.Path())
                      .exitStatus,
                  0);
    }
    EXPECT_EQ(Bytes(folder / "a.HOD"), Bytes(folder / "b.HOD"));
    EXPECT_EQ(Bytes(folder / "a.btg"), Bytes(folder / "b.btg"));
}

TEST(BuildToolTest, StarsAsAPlainFieldOrATexturedGroup) {
    ScratchFolder folder;
    CopyFixture(folder, "stars.png");
    const ProgramResult plain =
        Build({"stars.png", "--faces", "2000", "--stars", "--json"}, folder.Path());
    ASSERT_EQ(plain.exitStatus, 0) << plain.errors;
    const std::size_t found = json::parse(plain.output)["stars"];
    EXPECT_GT(found, 20u);
    HodReadResult read = ReadHod(Bytes(folder / "stars.HOD"));
    ASSERT_TRUE(read.Ok());
    ASSERT_EQ(read.background.starGroups.size(), 1u);
    EXPECT_EQ(read.background.starGroups[0].kind, StarGroupKind::Plain);
    EXPECT_EQ(read.background.starGroups[0].stars.size(), found);

    ASSERT_EQ(Build({"stars.png", "--faces", "2000", "--stars-texture", "star01"}, folder.Path())
                  .exitStatus,
              0);
    read = ReadHod(Bytes(folder / "stars.HOD"));
    ASSERT_TRUE(read.Ok());
    ASSERT_EQ(read.background.starGroups.size(), 1u);
    EXPECT_EQ(read.background.starGroups[0].kind, StarGroupKind::Textured);
    EXPECT_EQ(read.background.starGroups[0].textureName, "star01");
}

// A name longer than a loaded BTG star keeps (255 bytes): the HOD written
// directly names the group as the converter names it from the BTG output.
// The stars' group from -o NAME.HOD is the one the converter makes of the
// builder's BTG but for the sizes: a name longer than a BTG keeps is cut
// alike, and a name the converter takes for a plain star field makes a plain
// one.
TEST(BuildToolTest, TheStarsTextureNamesBothOutputsAlike) {
    struct Case {
        std::string texture;
        StarGroupKind kind;
        std::string name;  // as the group holds it
    };
    const std::string longName = std::string(250, 'n') + "-0123456789.tga";
    const Case cases[] = {
        {longName, StarGroupKind::Textured, longName.substr(0, 255)},
        {"<untitled>", StarGroupKind::Plain, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texture);
        ScratchFolder folder;
        CopyFixture(folder, "stars.png");
        for (const char* output : {"direct.HOD", "via.btg"}) {
            ASSERT_EQ(
                Build({"stars.png", "--faces", "2000", "--stars-texture", c.texture, "-o", output},
                      folder.Path())
                    .exitStatus,
                0)
                << output;
        }
        ASSERT_EQ(RunProgram(STARLOOM_EXE, {"via.btg"}, folder.Path()).exitStatus, 0);
        const HodReadResult direct = ReadHod(Bytes(folder / "direct.HOD"));
        const HodReadResult converted = ReadHod(Bytes(folder / "via.HOD"));
        ASSERT_TRUE(direct.Ok() && converted.Ok());
        ASSERT_EQ(direct.background.starGroups.size(), 1u);
        ASSERT_EQ(converted.background.starGroups.size(), 1u);
        const StarGroup& a = direct.background.starGroups[0];
        const StarGroup& b = converted.background.starGroups[0];
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(b.kind, c.kind);
        EXPECT_EQ(a.textureName, c.name);
        EXPECT_EQ(b.textureName, c.name);
        ASSERT_EQ(a.stars.size(), b.stars.size());
        // the same but for the sizes, fitted in the HOD and a BTG cannot hold
        std::vector<StarPoint> sa = a.stars, sb = b.stars;
        for (StarPoint& star : sa) star.size = 0.0f;
        for (StarPoint& star : sb) star.size = 0.0f;
        EXPECT_EQ(std::memcmp(sa.data(), sb.data(), sa.size() * sizeof(StarPoint)), 0);
    }
}

TEST(BuildToolTest, BtgOutputLoadsInTheConverter) {
    ScratchFolder folder;
    CopyFixture(folder, "planet.tga");
    ASSERT_EQ(Build({"planet.tga", "--faces", "2000", "--stars", "-o", "planet.btg"}, folder.Path())
                  .exitStatus,
              0);
    const ProgramResult converted = RunProgram(STARLOOM_EXE, {"planet.btg"}, folder.Path());
    ASSERT_EQ(converted.exitStatus, 0) << converted.output;
    const HodReadResult read = ReadHod(Bytes(folder / "planet.HOD"));
    ASSERT_TRUE(read.Ok());
    std::size_t triangles = 0;
    for (const BackgroundMesh& m : read.background.meshes) triangles += m.indices.size() / 3;
    EXPECT_EQ(triangles, 2000u);
}

TEST(BuildToolTest, ImportanceMapOfAnyTwoToOneSize) {
    ScratchFolder folder;
    CopyFixture(folder, "filaments.png");
    // a black map, smaller than the image: no detail wanted anywhere
    std::vector<unsigned char> black(18, 0);
    black[2] = 2;
    black[12] = 64;
    black[14] = 32;
    black[16] = 24;
    black.resize(18 + 64 * 32 * 3, 0);
    testing::WriteFileBytes(folder / "black.tga", black);
    const ProgramResult run = Build(
        {"filaments.png", "--faces", "1000", "--importance", "black.tga", "--json"}, folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(json::parse(run.output)["faces"], 8);
}

// A PNG of size x height in one grey level.
void WriteFlatPng(const std::string& path, int width, int height, std::uint8_t level) {
    const std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, level);
    std::vector<std::uint8_t> bytes;
    detail::EncodePngRgb(
        width, height, rgb.data(),
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            out->insert(out->end(), static_cast<std::uint8_t*>(data),
                        static_cast<std::uint8_t*>(data) + size);
        },
        &bytes);
    testing::WriteFileBytes(path, bytes);
}

// The six faces beside NAME.png and the cross are read, each face named in
// the refusal of one that is missing or of another size.
TEST(BuildToolTest, CubeMapOfSixFacesOrACross) {
    ScratchFolder folder;
    for (const char* face : {"px", "nx", "py", "ny", "pz", "nz"})
        WriteFlatPng(folder / (std::string("sky-") + face + ".png"), 32, 32, 100);
    WriteFlatPng(folder / "cross.png", 128, 96, 100);
    const ProgramResult faces = Build({"--cubemap", "sky.png", "--json"}, folder.Path());
    ASSERT_EQ(faces.exitStatus, 0) << faces.errors;
    const json report = json::parse(faces.output);
    EXPECT_EQ(report["width"], 6 * 32);  // resampled at six times the face size
    EXPECT_EQ(report["faces"], 8);       // one grey: the octahedron
    EXPECT_TRUE(testing::FileExists(folder / "sky.HOD"));
    const ProgramResult cross = Build({"--cubemap=cross", "cross.png", "--json"}, folder.Path());
    ASSERT_EQ(cross.exitStatus, 0) << cross.errors;
    EXPECT_EQ(Bytes(folder / "cross.HOD"), Bytes(folder / "sky.HOD"));

    WriteFlatPng(folder / "sky-nz.png", 16, 16, 100);
    const Refusal cases[] = {
        {{"--cubemap", "sky.png"},
         2,
         "sky-nz.png: not a cube face: it is 16 x 16 pixels; the faces are square and of one size"
         " (sky-px.png is 32 x 32)"},
        {{"--cubemap", "none.png"}, 2, "none-px.png: cannot be opened or read"},
        {{"--cubemap=cross", "sky-px.png"}, 2, "sky-px.png: not a cube map: the cross is 32 x 32"},
        {{"--cubemap=strip", "sky.png"}, 1, "invalid value for --cubemap: \"strip\""},
    };
    ExpectRefused(folder, cases);
    // a face is an input of the run: never the output
    const ProgramResult onto = Build({"--cubemap", "sky.png", "-o", "sky-px.png"}, folder.Path());
    EXPECT_NE(onto.exitStatus, 0);
}

// Each image built in turn, beside itself or into the -o folder; one that
// fails leaves the others written, and the status is the highest.
TEST(BuildToolTest, SeveralImagesEachTried) {
    ScratchFolder folder;
    CopyFixture(folder, "planet.png");
    CopyFixture(folder, "nebula.png");
    testing::WriteFileBytes(folder / "notes.png", {'n', 'o', 't', 'e', 's'});
    const ProgramResult run =
        Build({"planet.png", "notes.png", "nebula.png", "--faces", "500"}, folder.Path());
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(Contains(run.errors, "notes.png: not taken")) << run.errors;
    EXPECT_TRUE(Contains(run.output, "planet.png -> planet.HOD")) << run.output;
    EXPECT_TRUE(Contains(run.output, "nebula.png -> nebula.HOD")) << run.output;
    EXPECT_FALSE(testing::FileExists(folder / "notes.HOD"));

    std::filesystem::create_directory(folder / "out");
    const ProgramResult into =
        Build({"planet.png", "nebula.png", "--faces", "500", "-o", "out"}, folder.Path());
    ASSERT_EQ(into.exitStatus, 0) << into.errors;
    EXPECT_EQ(Bytes(folder / "out/planet.HOD"), Bytes(folder / "planet.HOD"));
    EXPECT_EQ(Bytes(folder / "out/nebula.HOD"), Bytes(folder / "nebula.HOD"));

    const ProgramResult notFolder =
        Build({"planet.png", "nebula.png", "-o", "one.HOD"}, folder.Path());
    EXPECT_EQ(notFolder.exitStatus, 1);
    EXPECT_TRUE(Contains(notFolder.errors, "--output must name an existing folder"))
        << notFolder.errors;
    // the second image's default output is the first image: refused, the
    // first left as it was
    std::filesystem::copy_file(folder / "planet.png", folder / "planet.HOD",
                               std::filesystem::copy_options::overwrite_existing);
    const ProgramResult ontoInput =
        Build({"planet.HOD", "planet.png", "--faces", "500"}, folder.Path());
    EXPECT_NE(ontoInput.exitStatus, 0);
    EXPECT_EQ(Bytes(folder / "planet.HOD"), Bytes(folder / "planet.png"));
}

// A Radiance sky's values scaled by 2^EV before they are clamped: one of
// 2.0 gives the full colour at -1 and 0 (clamped), a quarter at -3; another image
// is built as it is, with a warning.
TEST(BuildToolTest, RadianceSkyAtItsExposure) {
    ScratchFolder folder;
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16 +X 32\n";
    std::vector<std::uint8_t> hdr(header.begin(), header.end());
    for (int i = 0; i < 32 * 16; ++i) hdr.insert(hdr.end(), {128, 128, 128, 130});  // 2.0
    testing::WriteFileBytes(folder / "sky.hdr", hdr);
    struct Case {
        const char* exposure;
        double red;  // of every vertex, 127 full, within the colour fit's step
    };
    for (const Case c : {Case{"-1", 127.0}, Case{"-3", 127.0 / 4}, Case{"0", 127.0}}) {
        const ProgramResult run = Build({"sky.hdr", "--exposure", c.exposure}, folder.Path());
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        const HodReadResult read = ReadHod(Bytes(folder / "sky.HOD"));
        ASSERT_TRUE(read.Ok());
        for (const BackgroundMesh& m : read.background.meshes) {
            for (const MeshVertex& v : m.vertices)
                ASSERT_NEAR(v.red, c.red, 1.0) << "--exposure " << c.exposure;
        }
    }
    CopyFixture(folder, "planet.png");
    const ProgramResult png =
        Build({"planet.png", "--exposure", "1", "--faces", "500"}, folder.Path());
    EXPECT_EQ(png.exitStatus, 0);
    EXPECT_TRUE(Contains(png.errors,
                         "warning: planet.png: --exposure applies to Radiance (.hdr) images only"))
        << png.errors;
}

// On the small star field the stars help at a small budget; at a large one
// the mesh alone holds them better, and the run says so.
TEST(BuildToolTest, WarnsWhenTheStarsLowerTheFidelity) {
    ScratchFolder folder;
    CopyFixture(folder, "stars.png");
    const ProgramResult helps =
        Build({"stars.png", "--stars", "--faces", "2000", "--json"}, folder.Path());
    ASSERT_EQ(helps.exitStatus, 0);
    EXPECT_EQ(helps.errors, "");
    const ProgramResult plain = Build({"stars.png", "--faces", "2000", "--json"}, folder.Path());
    EXPECT_GT(json::parse(helps.output)["psnr"].get<double>(),
              json::parse(plain.output)["psnr"].get<double>());
    const ProgramResult lowers = Build({"stars.png", "--stars", "--faces", "8000"}, folder.Path());
    ASSERT_EQ(lowers.exitStatus, 0);
    EXPECT_TRUE(
        Contains(lowers.errors, "warning: stars.png: the 32 stars found lower the fidelity"))
        << lowers.errors;
    EXPECT_TRUE(testing::FileExists(folder / "stars.HOD"));
}

// A first-game sky of 256 x 128 canvas pixels over a dark blue background
// colour: a white band, its upper quad's long lower edge meeting the two
// quads below it at a T-junction (no vertex of the upper quad at the middle
// vertex below), a coloured corner patch whose hue must survive, and stars
// in two groups.
BtgBackground TJunctionSky() {
    BtgBackground bg;
    bg.header.canvasWidth = 256;
    bg.header.canvasHeight = 128;
    bg.header.backgroundRed = 10;
    bg.header.backgroundGreen = 20;
    bg.header.backgroundBlue = 60;
    const auto vertex = [&bg](double x, double y, std::int32_t r, std::int32_t g, std::int32_t b) {
        BtgVertex v;
        v.x = x;
        v.y = y;
        v.red = r;
        v.green = g;
        v.blue = b;
        v.alpha = 255;
        v.intensity = 255;
        bg.vertices.push_back(v);
        return static_cast<std::uint32_t>(bg.vertices.size() - 1);
    };
    const auto triangle = [&bg](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        BtgPolygon p;
        p.vertexIndex0 = a;
        p.vertexIndex1 = b;
        p.vertexIndex2 = c;
        bg.polygons.push_back(p);
    };
    const std::uint32_t a = vertex(64, 20, 255, 255, 255), b = vertex(128, 20, 255, 255, 255);
    const std::uint32_t c = vertex(64, 40, 255, 255, 255), d = vertex(128, 40, 255, 255, 255);
    const std::uint32_t m = vertex(96, 40, 255, 255, 255);
    const std::uint32_t e = vertex(64, 60, 255, 255, 255), f = vertex(96, 60, 255, 255, 255);
    const std::uint32_t g = vertex(128, 60, 255, 255, 255);
    triangle(a, c, d);
    triangle(a, d, b);
    triangle(c, e, f);
    triangle(c, f, m);
    triangle(m, f, g);
    triangle(m, g, d);
    const std::uint32_t p = vertex(170, 70, 200, 120, 40), q = vertex(220, 70, 200, 120, 40);
    const std::uint32_t r = vertex(195, 100, 90, 40, 160);
    triangle(p, r, q);
    const auto star = [&bg](double x, double y, std::int32_t level, const char* name) {
        BtgStar s;
        s.x = x;
        s.y = y;
        s.red = level;
        s.green = level;
        s.blue = level / 2;
        s.name = name;
        bg.stars.push_back(s);
    };
    star(20, 64, 200, "");
    star(40, 90, 120, "star_small");
    star(240, 30, 90, "");
    return bg;
}

HodBackground StarsOnly(const HodBackground& background) {
    HodBackground out;
    out.starGroups = background.starGroups;
    return out;
}

Picture BtgAsPainted(const BtgRecords& records, int width) {
    RenderOptions options;
    options.width = width;
    options.fillBackground = true;
    return RenderBtg(records, options);
}

// Both kinds of old background, told by their content whatever their names;
// a BTG as the game paints it and with the converter's stars, a HOD as the
// game shows it with its own star groups.
TEST(BuildToolTest, OldBackgroundsBuildAsTheyShow) {
    ScratchFolder folder;
    const BtgBackground sky = TJunctionSky();
    const std::vector<std::uint8_t> btgBytes = EncodeBtg(sky);
    BtgRecords records;
    ASSERT_EQ(ViewBtg(btgBytes, records), BtgLoadError::None);
    const HodBackground converted = ConvertBtgToHod(records, ConversionOptions{});
    testing::WriteFileBytes(folder / "old.btg", btgBytes);
    testing::WriteFileBytes(folder / "old-btg.dat", btgBytes);
    testing::WriteFileBytes(folder / "old.HOD", EncodeHod(converted));
    // drawn back at the renderer's default width, the one the old sky is built from
    const Picture painted = BtgAsPainted(records, kDefaultPanoramaWidth);
    RenderOptions hodOptions;
    hodOptions.width = kDefaultPanoramaWidth;
    const Picture convertedShown = RenderHod(converted, hodOptions);

    struct Case {
        const char* input;
        const char* output;
        const Picture& truth;  // the old sky as it shows, its stars included
        const HodBackground& stars;
        double psnr;  // at least, for the new sky drawn alike
    };
    const Case cases[] = {
        {"old.btg", "new.HOD", painted, converted, 50.0},
        {"old-btg.dat", "new-dat.HOD", painted, converted, 50.0},
        {"old.HOD", "new-hod.HOD", convertedShown, converted, 40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const ProgramResult run =
            Build({c.input, "-o", c.output, "--json", "--faces", "20000"}, folder.Path());
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(json::parse(run.output)["stars"], 3);
        const HodReadResult read = ReadHod(Bytes(folder / c.output));
        ASSERT_TRUE(read.Ok());
        // the converter's groups, names, sizes and colours, bit for bit
        testing::ExpectSameModel(StarsOnly(c.stars), StarsOnly(read.background));
        const Fidelity f = ComparePictures(c.truth, RenderHod(read.background, hodOptions));
        EXPECT_GT(f.psnrAll, c.psnr);
    }

    // A BTG out: drawn by the same rules as the old one, the same sky.
    const ProgramResult run =
        Build({"old.btg", "-o", "new.btg", "--faces", "20000"}, folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::vector<std::uint8_t> built = Bytes(folder / "new.btg");
    BtgRecords rebuilt;
    ASSERT_EQ(ViewBtg(built, rebuilt), BtgLoadError::None);
    EXPECT_EQ(rebuilt.StarCount(), 3u);
    EXPECT_GT(ComparePictures(painted, BtgAsPainted(rebuilt, kDefaultPanoramaWidth)).psnrAll, 45.0);
    // and its stars convert to the converter's own
    testing::ExpectSameModel(StarsOnly(converted),
                             StarsOnly(ConvertBtgToHod(rebuilt, ConversionOptions{})));

    const ProgramResult stars =
        Build({"old.btg", "--stars", "-o", "s.HOD", "--faces", "100"}, folder.Path());
    EXPECT_EQ(stars.exitStatus, 0);
    EXPECT_TRUE(Contains(stars.errors, "--stars applies to images; its own stars are kept"))
        << stars.errors;
}

// A background colour far out of range is taken into 0..255 in a BTG built
// from it; its stars, which show as their colour plus the background's,
// still convert to the converter's own stars of the old one.
TEST(BuildToolTest, BtgStarsKeepTheirColourOverABackgroundOutOfRange) {
    ScratchFolder folder;
    BtgBackground sky = TJunctionSky();
    sky.header.backgroundRed = 846762556;
    sky.header.backgroundGreen = -300;
    sky.header.backgroundBlue = 100;
    sky.stars[0].red = -900;   // shows: the background's red is full
    sky.stars[1].green = 500;  // shows: green of 200
    sky.stars[2].blue = -90;   // shows: blue of 10
    const std::vector<std::uint8_t> bytes = EncodeBtg(sky);
    BtgRecords records;
    ASSERT_EQ(ViewBtg(bytes, records), BtgLoadError::None);
    testing::WriteFileBytes(folder / "old.btg", bytes);
    const ProgramResult run = Build({"old.btg", "-o", "new.btg", "--faces", "100"}, folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::vector<std::uint8_t> built = Bytes(folder / "new.btg");
    BtgRecords rebuilt;
    ASSERT_EQ(ViewBtg(built, rebuilt), BtgLoadError::None);
    EXPECT_EQ(rebuilt.header.backgroundRed, 255);
    EXPECT_EQ(rebuilt.header.backgroundGreen, 0);
    testing::ExpectSameModel(StarsOnly(ConvertBtgToHod(records, ConversionOptions{})),
                             StarsOnly(ConvertBtgToHod(rebuilt, ConversionOptions{})));
}

// A canvas of large overlapping triangles in clashing colours, painted in
// order over a background colour far out of range, on a canvas that is not
// 2:1: every painted edge is a hard step, so the new sky shows the old only
// where its vertices sit on the pixel centres the old sky is drawn at.
BtgBackground ClashingSky() {
    BtgBackground bg;
    bg.header.canvasWidth = 900;
    bg.header.canvasHeight = 1400;
    bg.header.backgroundRed = 40;
    bg.header.backgroundGreen = 107302374;
    bg.header.backgroundBlue = -300;
    std::uint32_t state = 12345;
    const auto next = [&state](int limit) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(limit));
    };
    for (int t = 0; t < 24; ++t) {
        for (int k = 0; k < 3; ++k) {
            BtgVertex v;
            v.x = next(1100) - 100;
            v.y = next(1600) - 100;
            v.red = next(256);
            v.green = next(256);
            v.blue = next(256);
            v.alpha = 255;
            v.intensity = 255;
            bg.vertices.push_back(v);
        }
        BtgPolygon p;
        p.vertexIndex0 = static_cast<std::uint32_t>(3 * t);
        p.vertexIndex1 = p.vertexIndex0 + 1;
        p.vertexIndex2 = p.vertexIndex0 + 2;
        bg.polygons.push_back(p);
    }
    return bg;
}

// A BTG built from a BTG, both drawn as starloom-render draws them by default:
// its edge flips (which give about 3 dB here) leave no hole in the canvas, a
// triangle turned over or a pixel centre on an edge left to neither side.
TEST(BuildToolTest, BtgOfHardEdgesBuildsBackToItsPicture) {
    ScratchFolder folder;
    const std::vector<std::uint8_t> bytes = EncodeBtg(ClashingSky());
    BtgRecords records;
    ASSERT_EQ(ViewBtg(bytes, records), BtgLoadError::None);
    testing::WriteFileBytes(folder / "old.btg", bytes);
    const ProgramResult run = Build({"old.btg", "-o", "new.btg"}, folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::vector<std::uint8_t> built = Bytes(folder / "new.btg");
    BtgRecords rebuilt;
    ASSERT_EQ(ViewBtg(built, rebuilt), BtgLoadError::None);
    const double psnr = ComparePictures(BtgAsPainted(records, kDefaultPanoramaWidth),
                                        BtgAsPainted(rebuilt, kDefaultPanoramaWidth))
                            .psnrAll;
    EXPECT_GT(psnr, 55.0);
}

// Carried onto the sphere one by one, the triangles of the T-junction open a
// crack that shows the background colour; built from the sky as painted,
// the band is whole.
TEST(BuildToolTest, BtgWithATJunctionBuildsWithoutTheCrack) {
    ScratchFolder folder;
    const std::vector<std::uint8_t> bytes = EncodeBtg(TJunctionSky());
    BtgRecords records;
    ASSERT_EQ(ViewBtg(bytes, records), BtgLoadError::None);
    testing::WriteFileBytes(folder / "old.btg", bytes);
    ASSERT_EQ(Build({"old.btg", "-o", "new.HOD"}, folder.Path()).exitStatus, 0);
    const HodReadResult read = ReadHod(Bytes(folder / "new.HOD"));
    ASSERT_TRUE(read.Ok());
    RenderOptions options;
    options.width = 1024;
    options.drawStars = false;
    const Picture converted = RenderHod(ConvertBtgToHod(records, ConversionOptions{}), options);
    const Picture built = RenderHod(read.background, options);
    // Inside the band along the junction's row, 40 of 128, columns 64..128
    // of 256: 4 pixels per canvas pixel, 3 kept clear of the band's ends.
    const auto darkPixels = [](const Picture& p) {
        int dark = 0;
        for (int y = 4 * 30; y < 4 * 50; ++y) {
            for (int x = 4 * 67; x < 4 * 125; ++x) dark += p.At(x, y)[1] < 0.5f;
        }
        return dark;
    };
    EXPECT_GT(darkPixels(converted), 50);
    EXPECT_EQ(darkPixels(built), 0);
}

TEST(BuildToolTest, RefusesBadInputAndWritesNothing) {
    ScratchFolder folder;
    const std::vector<std::uint8_t> png = Bytes(std::string(STARLOOM_IMAGES) + "/planet.png");
    testing::WriteFileBytes(folder / "cut.png", {png.begin(), png.begin() + 1000});
    std::vector<unsigned char> wide(18, 0);
    wide[2] = 2;
    wide[13] = 0x50;  // 20480 wide
    wide[15] = 0x28;  // 10240 high
    wide[16] = 24;
    testing::WriteFileBytes(folder / "huge.tga", wide);
    std::vector<unsigned char> square(18, 0);
    square[2] = 2;
    square[12] = 32;
    square[14] = 32;
    square[16] = 24;
    square.resize(18 + 32 * 32 * 3, 0x40);
    testing::WriteFileBytes(folder / "square.tga", square);
    testing::WriteFileBytes(folder / "notes.png", {'n', 'o', 't', 'e', 's'});
    CopyFixture(folder, "nebula.png");
    const Refusal cases[] = {
        {{"missing.png"}, 2, "missing.png: cannot be opened or read"},
        {{"cut.png"}, 2, "cut.png: truncated image"},
        {{"huge.tga"}, 2, "huge.tga: refused size: the image is 20480 x 10240 pixels"},
        {{"square.tga"}, 2, "square.tga: not a panorama"},
        {{"notes.png"}, 2, "notes.png: not taken: neither a PNG, a JPEG, a TGA nor a Radiance"},
        {{"nebula.png", "--importance", "cut.png"}, 2, "cut.png: truncated image"},
        {{"nebula.png", "--importance", "square.tga"},
         2,
         "square.tga: not a panorama: the map is 32 x 32"},
        {{"nebula.png", "--faces", "7"}, 1, "invalid value for --faces: \"7\""},
        {{"nebula.png", "--faces", "1000001"}, 1, "invalid value for --faces: \"1000001\""},
        {{"nebula.png", "--gain", "x"}, 1, "invalid value for --gain: \"x\""},
        {{}, 1, "no image given"},
        {{"nebula.png", "--exposure", "31"}, 1, "invalid value for --exposure: \"31\""},
        {{"nebula.png", "--star-threshold", "0"}, 1, "invalid value for --star-threshold: \"0\""},
    };
    ExpectRefused(folder, cases);
    // the square one, taken whole on request, and its own size as a map
    EXPECT_EQ(Build({"square.tga", "--stretch", "--importance", "square.tga", "-o", "out.HOD"},
                    folder.Path())
                  .exitStatus,
              0);
    // a folder that cannot be written to
    const ProgramResult unwritable =
        Build({"nebula.png", "-o", "no/such/folder/out.HOD"}, folder.Path());
    EXPECT_EQ(unwritable.exitStatus, 3);
    EXPECT_TRUE(Contains(unwritable.errors, "out.HOD: cannot create a file beside it"))
        << unwritable.errors;
}

}  // namespace
}  // namespace starloom
