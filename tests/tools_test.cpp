// Whole runs of starloom-info and starloom-render on the sample, on generated
// backgrounds and on broken files.
#include "btg/btg_background.h"
#include "render/panorama.h"
#include "render/png_file.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace starloom {
namespace {

using nlohmann::json;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteFileBytes;

ProgramResult Info(const std::vector<std::string>& arguments, const std::string& folder) {
    return RunProgram(STARLOOM_INFO, arguments, folder);
}

ProgramResult Render(const std::vector<std::string>& arguments, const std::string& folder) {
    return RunProgram(STARLOOM_RENDER, arguments, folder);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The sample and its HOD, converted with the given switches, in folder.
void ConvertSample(const ScratchFolder& folder, const std::vector<std::string>& switches,
                   const std::string& hodName) {
    std::filesystem::copy_file(STARLOOM_SAMPLE, folder / "nebula.btg",
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> arguments = switches;
    arguments.push_back("nebula.btg");
    ASSERT_EQ(RunProgram(STARLOOM_EXE, arguments, folder.Path()).exitStatus, 0);
    if (hodName != "nebula.HOD") std::filesystem::rename(folder / "nebula.HOD", folder / hodName);
}

// Odd header fields, a polygon naming a missing vertex, textured and plain
// stars, one name longer than what a BTG keeps.
BtgBackground GeneratedBackground() {
    BtgBackground background;
    background.header.field16 = -7;
    background.header.field60 = {1, 2, 3, 4, 5, 6, 7, 8};
    background.header.backgroundGreen = 9;
    for (int i = 0; i < 4; ++i) {
        background.vertices.push_back({.x = 300.0 * i,
                                       .y = 200.0 + 100.0 * (i % 2),
                                       .red = 10 + 50 * i,
                                       .green = 200 - 10 * i,
                                       .blue = 7,
                                       .alpha = 100 + i,
                                       .intensity = 255 - i});
    }
    background.polygons = {{0, 0, 1, 2}, {0, 1, 2, 99}, {0, 1, 2, 3}};
    const std::string names[] = {"dust", "", "dust", "<untitled>", std::string(300, 'n'), "Dust"};
    for (const std::string& name : names) {
        background.stars.push_back(
            {.x = 1000, .y = 800, .red = 200, .green = 200, .blue = 200, .name = name});
    }
    return background;
}

TEST(InfoReports, SampleBtgAndItsHodAsTextAndJson) {
    ScratchFolder folder;
    ConvertSample(folder, {}, "nebula.HOD");

    const ProgramResult text = Info({"nebula.btg", "nebula.HOD"}, folder.Path());
    EXPECT_EQ(text.exitStatus, 0);
    EXPECT_EQ(text.errors, "");
    for (const char* line :
         {"nebula.btg: BTG background, 233207 bytes\n",
          "  counts           3072 vertices, 320 stars, 5922 polygons\n",
          "  canvas           2560 x 2048\n", "  background       red 4, green 2, blue 12\n",
          "  result           loads\n", "\nnebula.HOD: HOD background, ", "  meshes           8\n",
          "  star groups      5\n", "  T-junctions      0\n",
          "  result           valid, 0 warning(s)\n"}) {
        EXPECT_TRUE(Contains(text.output, line)) << line;
    }

    const ProgramResult result = Info({"--json", "nebula.btg", "nebula.HOD"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 0);
    const json document = json::parse(result.output);
    ASSERT_EQ(document["files"].size(), 2u);
    const json& btg = document["files"][0];
    const json& hod = document["files"][1];
    EXPECT_EQ(btg["format"], "BTG");
    EXPECT_EQ(btg["header"]["vertexCount"], 3072);
    EXPECT_TRUE(btg["polygonsNamingMissingVertices"].empty());
    EXPECT_EQ(btg["tJunctions"], 0);
    EXPECT_EQ(hod["tJunctions"], 0);

    // Both reports tell the same stars, grouped the same way.
    std::vector<std::string> textured;
    std::size_t btgStars = 0;
    for (const json& t : btg["starTextures"]) {
        btgStars += t["stars"].get<std::size_t>();
        if (!t["plain"].get<bool>()) textured.push_back(t["name"]);
    }
    std::vector<std::string> hodTextured;
    std::size_t hodStars = 0;
    for (const json& g : hod["starGroups"]) {
        hodStars += g["stars"].get<std::size_t>();
        if (g["kind"] == "textured") hodTextured.push_back(g["texture"]);
    }
    EXPECT_EQ(btgStars, 320u);
    EXPECT_EQ(hodStars, 320u);
    EXPECT_EQ(textured, hodTextured);

    std::size_t triangles = 0;
    for (std::size_t m = 0; m < hod["meshes"].size(); ++m) {
        const json& mesh = hod["meshes"][m];
        triangles += mesh["triangles"].get<std::size_t>();
        EXPECT_EQ(mesh["octant"], m) << "one mesh per octant, in order";
        EXPECT_LE(mesh["colours"]["red"][1].get<int>(), 127) << "half-toned";
    }
    EXPECT_EQ(triangles, 5922u);
    EXPECT_EQ(hod["chunks"][0]["id"], "VERS");
    EXPECT_EQ(hod["chunks"][0]["offset"], 0);
    EXPECT_EQ(hod["chunks"][2]["path"], "BGMS");
    EXPECT_EQ(hod["chunks"][3]["path"], "BGMS/BMSH");
    EXPECT_EQ(hod["chunks"][3]["depth"], 1);
    EXPECT_EQ(hod["version"], 1000);
    EXPECT_TRUE(hod["valid"].get<bool>());
    EXPECT_TRUE(hod["readError"].is_null());
}

// ABC above the edge AB on the canvas's equator, AVD and VBD below it with V
// in the edge's middle: one T-junction on the canvas and on the sphere,
// where the lower triangles fall in the octant after the upper one.
BtgBackground CrackedBackground() {
    BtgBackground background;
    background.header.canvasWidth = 2048;
    background.header.canvasHeight = 1024;
    for (const auto& [x, y] : {std::pair{1000.0, 512.0},
                               {1040.0, 512.0},
                               {1020.0, 480.0},
                               {1020.0, 512.0},
                               {1020.0, 544.0}}) {
        background.vertices.push_back({.x = x,
                                       .y = y,
                                       .red = 200,
                                       .green = 200,
                                       .blue = 200,
                                       .alpha = 255,
                                       .intensity = 255});
    }
    background.polygons = {{0, 0, 1, 2}, {0, 0, 3, 4}, {0, 3, 1, 4}};
    return background;
}

TEST(InfoReports, TJunctionsAreCountedAndTheFirstNamed) {
    ScratchFolder folder;
    WriteFileBytes(folder / "crack.btg", EncodeBtg(CrackedBackground()));
    ASSERT_EQ(RunProgram(STARLOOM_EXE, {"crack.btg"}, folder.Path()).exitStatus, 0);

    const ProgramResult text = Info({"crack.btg", "crack.HOD"}, folder.Path());
    EXPECT_EQ(text.exitStatus, 0) << "a crack is a warning";
    EXPECT_EQ(text.errors,
              "warning: crack.btg: 1 T-junction(s), a corner on another triangle's edge, which "
              "show as cracks: vertex 3 on polygon 0\n"
              "warning: crack.HOD: 1 T-junction(s), a corner on another triangle's edge, which "
              "show as cracks: BGMS/BMSH#2 vertex 1 on BGMS/BMSH triangle 0\n");
    EXPECT_TRUE(Contains(text.output,
                         "  polygons naming missing vertices: 0\n"
                         "  T-junctions      1\n"));
    EXPECT_TRUE(Contains(text.output, "  T-junctions      1\n  result           valid"));

    const json files =
        json::parse(Info({"--json", "crack.btg", "crack.HOD"}, folder.Path()).output)["files"];
    EXPECT_EQ(files[0]["tJunctions"], 1);
    EXPECT_EQ(files[0]["tJunctionsComplete"], true);
    EXPECT_EQ(files[0]["tJunctionsFirst"],
              json::parse(R"([{"vertex": 3, "polygon": 0, "x": 1020.0, "y": 512.0}])"));
    EXPECT_EQ(files[1]["tJunctions"], 1);
    EXPECT_EQ(files[1]["tJunctionsFirst"][0]["edgeChunk"], "BGMS/BMSH");
}

// A mesh of 20 MiB, every vertex a corner: the search for cracks finishes
// within the memory starloom-info promises, four times the file and 32 MiB.
TEST(InfoReports, TheSearchForCracksFitsInFourTimesTheFile) {
#if defined(STARLOOM_UNDER_ASAN)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#else
    constexpr std::uint32_t kSide = 540;
    BtgBackground background;
    background.header.canvasWidth = 2048;
    background.header.canvasHeight = 1024;
    for (std::uint32_t j = 0; j < kSide; ++j) {
        for (std::uint32_t i = 0; i < kSide; ++i) {
            background.vertices.push_back({.x = 2048.0 * i / (kSide - 1),
                                           .y = 100.0 + 800.0 * j / (kSide - 1),
                                           .red = 100,
                                           .alpha = 255,
                                           .intensity = 255});
        }
    }
    for (std::uint32_t j = 0; j + 1 < kSide; ++j) {
        for (std::uint32_t i = 0; i + 1 < kSide; ++i) {
            const std::uint32_t a = j * kSide + i, b = a + 1, c = a + kSide + 1, d = a + kSide;
            background.polygons.push_back({0, a, b, c});
            background.polygons.push_back({0, a, c, d});
        }
    }
    ScratchFolder folder;
    const std::vector<std::uint8_t> bytes = EncodeBtg(background);
    WriteFileBytes(folder / "mesh.btg", bytes);
    ASSERT_EQ(RunProgram(STARLOOM_EXE, {"mesh.btg"}, folder.Path()).exitStatus, 0);
    for (const char* file : {"mesh.btg", "mesh.HOD"}) {
        SCOPED_TRACE(file);
        const std::uint64_t size = std::filesystem::file_size(folder / file);
        const ProgramResult run = RunProgram(
            STARLOOM_INFO, {file},
            testing::RunOptions{.folder = folder.Path(), .addressSpace = 4 * size + (32u << 20)});
        EXPECT_EQ(run.exitStatus, 0) << run.errors.substr(0, 300);
        EXPECT_TRUE(Contains(run.output, "  T-junctions      0\n"));
    }
#endif
}

TEST(InfoReports, GeneratedBackgroundShowsItsDetails) {
    ScratchFolder folder;
    WriteFileBytes(folder / "gen.btg", EncodeBtg(GeneratedBackground()));
    const ProgramResult result = Info({"-j", "gen.btg"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "warning: gen.btg: 1 polygon(s) name a vertex that does not exist\n");
    const json report = json::parse(result.output)["files"][0];
    EXPECT_EQ(report["header"]["unusedFields"]["field16"], -7);
    EXPECT_EQ(report["header"]["unusedFields"]["field60"], "01 02 03 04 05 06 07 08");
    EXPECT_EQ(report["header"]["backgroundColour"], json::array({0, 9, 0}));
    EXPECT_EQ(report["vertexColours"]["red"], json::array({10, 160}));
    EXPECT_EQ(report["vertexColours"]["green"], json::array({170, 200}));
    EXPECT_EQ(report["vertexWeights"]["alpha"], json::array({100, 103}));
    EXPECT_EQ(report["vertexWeights"]["intensity"], json::array({252, 255}));
    EXPECT_EQ(report["polygonsNamingMissingVertices"], json::array({1}));
    const json expected = json::array({
        {{"name", "dust"}, {"stars", 2}, {"plain", false}},
        {{"name", ""}, {"stars", 1}, {"plain", true}},
        {{"name", "<untitled>"}, {"stars", 1}, {"plain", true}},
        {{"name", std::string(255, 'n')}, {"stars", 1}, {"plain", false}},
        {{"name", "Dust"}, {"stars", 1}, {"plain", false}},
    });
    EXPECT_EQ(report["starTextures"], expected);
}

TEST(InfoReports, EveryFileIsTriedAndFailuresGoToStandardError) {
    ScratchFolder folder;
    ConvertSample(folder, {}, "nebula.HOD");
    const std::string hod = testing::ReadFileText(folder / "nebula.HOD");
    WriteFileBytes(folder / "cut.HOD", std::vector<std::uint8_t>(hod.begin(), hod.begin() + 100));
    std::vector<std::uint8_t> btg = EncodeBtg(GeneratedBackground());
    btg.resize(200);
    WriteFileBytes(folder / "cut.btg", btg);
    WriteFileBytes(folder / "notes.txt", {'h', 'e', 'l', 'l', 'o'});

    const ProgramResult result =
        Info({"cut.HOD", "missing.btg", "nebula.btg", "cut.btg", "notes.txt"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(
        result.errors,
        "error: cut.HOD: chunk BGMS at offset 32: size 391224 overruns the file (60 bytes left)\n"
        "error: missing.btg: cannot be opened or read\n"
        "error: cut.btg: refused: the header's counts need more bytes than the file holds\n"
        "error: notes.txt: neither a BTG (version 1536) nor a HOD file (FORM or NRML chunk): it "
        "starts "
        "68 65 6C 6C\n");
    // the readable parts are still reported; why not the rest is on standard error
    EXPECT_TRUE(Contains(result.output, "  result           cannot be read\n"));
    EXPECT_TRUE(Contains(result.output, "  result           loads\n"));
    EXPECT_TRUE(Contains(result.output, "  counts           4 vertices, 6 stars, 3 polygons\n"));
    EXPECT_TRUE(Contains(result.output, "  result           refused\n"));
}

TEST(InfoReports, ColourBytesAbove127AreWarnedOf) {
    ScratchFolder folder;
    ConvertSample(folder, {"/NH"}, "nh.HOD");
    ConvertSample(folder, {}, "nebula.HOD");
    const ProgramResult nh = Info({"nh.HOD"}, folder.Path());
    EXPECT_EQ(nh.exitStatus, 0);
    EXPECT_TRUE(Contains(nh.errors, "warning: nh.HOD: BGMS: ")) << nh.errors;
    EXPECT_TRUE(
        Contains(nh.errors, "vertices hold colour bytes above 127, which the game shows dark"));
    EXPECT_TRUE(Contains(nh.output, "  result           valid, 1 warning(s)\n"));
    EXPECT_EQ(Info({"nebula.HOD"}, folder.Path()).errors, "");
}

TEST(CommandLines, BadLinesHelpAndVersion) {
    ScratchFolder folder;
    struct Case {
        bool render;
        std::vector<std::string> arguments;
        int status;
        std::string errorPart;
    };
    const Case cases[] = {
        {false, {}, 1, "error: no file given\nTry 'starloom-info --help'.\n"},
        {false, {"--bogus", "a.btg"}, 1, "error: unknown option: --bogus\n"},
        {false, {"--json=yes", "a.btg"}, 1, "error: option --json takes no value\n"},
        {true, {"a.btg"}, 2, "error: a.btg: cannot be opened or read\n"},
        {true,
         {"--width", "abc", "a.btg"},
         1,
         "error: invalid value for --width: \"abc\" (16..16384)\n"},
        {true, {"-w8", "a.btg"}, 1, "error: invalid value for --width: \"8\" (16..16384)\n"},
        {true, {"--gain=-1", "a.btg"}, 1, "error: invalid value for --gain: \"-1\" (0..1000)\n"},
        {true,
         {"--gain", "1,5", "a.btg"},
         1,
         "error: invalid value for --gain: \"1,5\" (0..1000)\n"},
        {true, {"a.btg", "--output"}, 1, "error: option --output needs a value (PATH)\n"},
        {true, {"-o", "x.png"}, 1, "error: no file given\n"},
        {true,
         {"a.btg", "b.btg", "-o", "x.png"},
         1,
         "--output must name an existing folder: \"x.png\""},
        {true, {"--view", "10", "a.btg"}, 1, "error: invalid value for --view: \"10\" (YAW,PITCH"},
        {true, {"--view=0,91", "a.btg"}, 1, "error: invalid value for --view: \"0,91\""},
        {true, {"--view", "x,0", "a.btg"}, 1, "error: invalid value for --view: \"x,0\""},
        {true,
         {"--view", "0,0", "--fov", "175", "a.btg"},
         1,
         "error: invalid value for --fov: \"175\" (1..170)\n"},
        {true, {"--fov", "60", "a.btg"}, 1, "error: --fov applies to --view only\n"},
        {true,
         {"--cubemap=sphere", "a.btg"},
         1,
         "error: invalid value for --cubemap: \"sphere\" (only =cross)\n"},
        {true,
         {"--view", "0,0", "--cubemap", "a.btg"},
         1,
         "error: --view and --cubemap exclude each other\n"},
        {true,
         {"--black", "--background", "a.btg"},
         1,
         "error: --black and --background exclude each other\n"},
    };
    for (const Case& c : cases) {
        const ProgramResult result =
            c.render ? Render(c.arguments, folder.Path()) : Info(c.arguments, folder.Path());
        EXPECT_EQ(result.exitStatus, c.status) << c.errorPart;
        EXPECT_TRUE(Contains(result.errors, c.errorPart)) << result.errors;
        EXPECT_EQ(result.output, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));

    const ProgramResult help = Render({"--help"}, folder.Path());
    EXPECT_EQ(help.exitStatus, 0);
    for (const char* part :
         {"Usage: starloom-render", "  -w, --width W", "(default 2048)", "--raw-colours",
          "--gain G", "--no-stars", "--wireframe", "--background", "--black", "--view YAW,PITCH",
          "--fov DEGREES", "--cubemap[=cross]", "Exit status: 0 success"}) {
        EXPECT_TRUE(Contains(help.output, part)) << part;
    }
    EXPECT_TRUE(Contains(Info({"-h"}, folder.Path()).output, "  -j, --json"));
    EXPECT_EQ(Info({"--version"}, folder.Path()).output, "starloom-info 1.0.0.1\n");
    EXPECT_EQ(Render({"-V"}, folder.Path()).output, "starloom-render 1.0.0.1\n");
}

// What the tool skeleton gives every tool alike: help lines within 80
// columns, each option's with its default or range; the version; usage
// errors with the hint to --help and nothing written.
TEST(CommandLines, EveryToolHasTheSameEdges) {
    struct Tool {
        const char* name;
        std::string program;
    };
    const Tool tools[] = {{"starloom-info", STARLOOM_INFO},
                          {"starloom-render", STARLOOM_RENDER},
                          {"starloom-build", STARLOOM_BUILD}};
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        ScratchFolder folder;
        const ProgramResult help = RunProgram(tool.program, {"--help"}, folder.Path());
        EXPECT_EQ(help.exitStatus, 0);
        // An option's lines: its own, then those indented to the help column.
        std::vector<std::string> options;
        std::size_t at = help.output.find("Options:\n");
        ASSERT_NE(at, std::string::npos);
        at += 9;
        while (at < help.output.size() && help.output[at] != '\n') {
            const std::size_t end = help.output.find('\n', at);
            const std::string line = help.output.substr(at, end - at);
            EXPECT_LE(line.size(), 80u) << line;
            if (line.rfind("                          ", 0) == 0 && !options.empty()) {
                options.back() += line;
            } else {
                options.push_back(line);
            }
            at = end + 1;
        }
        ASSERT_GT(options.size(), 2u);
        for (const std::string& option : options) {
            if (Contains(option, "--help") || Contains(option, "--version")) continue;
            EXPECT_TRUE(Contains(option, "default") || Contains(option, ".."))
                << "no default or range: " << option;
        }
        EXPECT_EQ(RunProgram(tool.program, {"--version"}, folder.Path()).output,
                  std::string(tool.name) + " 1.0.0.1\n");
        for (const std::vector<std::string>& line :
             {std::vector<std::string>{"--bogus", "a.png"}, std::vector<std::string>{}}) {
            const ProgramResult bad = RunProgram(tool.program, line, folder.Path());
            EXPECT_EQ(bad.exitStatus, 1);
            EXPECT_TRUE(Contains(bad.errors, "Try '" + std::string(tool.name) + " --help'.\n"))
                << bad.errors;
            EXPECT_EQ(bad.output, "");
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
    }
    // the number options' one parser, with the range in the message
    ScratchFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        std::string errorPart;
    };
    const Case cases[] = {
        {{"--faces", "7", "a.png"}, "invalid value for --faces: \"7\" (8..1000000: the coarse"},
        {{"--gain", "x", "a.png"}, "invalid value for --gain: \"x\" (0..1000)"},
        {{"a.png", "b.png", "-o", "one.HOD"},
         "error: with several images, --output must name an existing folder: \"one.HOD\""},
    };
    for (const Case& c : cases) {
        const ProgramResult bad = RunProgram(STARLOOM_BUILD, c.arguments, folder.Path());
        EXPECT_EQ(bad.exitStatus, 1);
        EXPECT_TRUE(Contains(bad.errors, c.errorPart)) << bad.errors;
    }
}

RgbImage LoadPng(const std::string& path) {
    RgbImage image;
    std::string error;
    EXPECT_TRUE(ReadPng(path, image, error)) << path << ": " << error;
    return image;
}

// "--" ends the options: what follows is a file even when it starts with
// '-', where without it the name reads as an option.
TEST(CommandLines, DoubleDashEndsTheOptions) {
    ScratchFolder folder;
    testing::WriteBtgFile(folder / "-weird-name.btg", BtgBackground{});
    struct Case {
        bool render;
        std::vector<std::string> arguments;
        int status;
        std::string outputPart;
        std::string errors;
    };
    const Case cases[] = {
        {false, {"--", "-weird-name.btg"}, 0, "-weird-name.btg: BTG background, 84 bytes\n", ""},
        {false, {"-j", "--", "-weird-name.btg"}, 0, "\"-weird-name.btg\"", ""},
        {false,
         {"--", "--json"},
         2,
         "",  // the reason only on standard error
         "error: --json: cannot be opened or read\n"},
        {false,
         {"-weird-name.btg"},
         1,
         "",
         "error: unknown option: -w\nTry 'starloom-info --help'.\n"},
        {true,
         {"-w", "32", "--", "-weird-name.btg"},
         0,
         "-weird-name.btg -> -weird-name.btg.png (32 x 16)\n",
         ""},
        {true,
         {"-weird-name.btg"},
         1,
         "",
         "error: invalid value for --width: \"eird-name.btg\" (16..16384)\n"
         "Try 'starloom-render --help'.\n"},
    };
    for (const Case& c : cases) {
        const ProgramResult result =
            c.render ? Render(c.arguments, folder.Path()) : Info(c.arguments, folder.Path());
        const std::string line = c.arguments.front() + " " + c.arguments.back();
        EXPECT_EQ(result.exitStatus, c.status) << line;
        if (c.status == 1) {
            EXPECT_EQ(result.output, "") << line;
        } else {
            EXPECT_TRUE(Contains(result.output, c.outputPart)) << line << ": " << result.output;
        }
        EXPECT_EQ(result.errors, c.errors) << line;
    }
    EXPECT_EQ(LoadPng(folder / "-weird-name.btg.png").width, 32);
}

// Standard output on a full disk: whatever else the run did, the status
// says the output was lost.
TEST(CommandLines, AFullStandardOutputIsExitStatus3) {
    if (!testing::FileExists("/dev/full"))
        GTEST_SKIP() << "NO /dev/full HERE: exit status 3 untested";
    ScratchFolder folder;
    std::filesystem::copy_file(STARLOOM_SAMPLE, folder / "nebula.btg");
    // ten reports of the sample: more text than one buffer of standard output
    const std::vector<std::string> tenTimes(10, "nebula.btg");
    struct Case {
        bool render;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {false, {"--version"}},
        {false, {"nebula.btg"}},
        {false, {"--json", "nebula.btg"}},
        {false, tenTimes},
        {false, {"missing.btg", "nebula.btg"}},  // 2 would be the status otherwise
        {true, {"--help"}},
        {true, {"-w", "32", "nebula.btg"}},
    };
    for (const Case& c : cases) {
        const ProgramResult result =
            RunProgram(c.render ? STARLOOM_RENDER : STARLOOM_INFO, c.arguments,
                       {.folder = folder.Path(), .outputPath = "/dev/full"});
        EXPECT_EQ(result.exitStatus, 3) << c.arguments.front() << ": " << result.errors;
    }
}

// One write larger than the buffer of standard output fails at once and
// leaves nothing for the final flush, so the flush alone does not see the
// loss: starloom-info --json on four copies of the sample (6.6 KiB in one
// printf) ends with status 0 at a full disk. Enable once the tools check
// ferror(stdout) as well as fflush(stdout).
TEST(CommandLines, AFullStandardOutputIsExitStatus3AfterOneLargeWrite) {
    ScratchFolder folder;
    std::filesystem::copy_file(STARLOOM_SAMPLE, folder / "nebula.btg");
    const ProgramResult result = RunProgram(
        STARLOOM_INFO, {"--json", "nebula.btg", "nebula.btg", "nebula.btg", "nebula.btg"},
        {.folder = folder.Path(), .outputPath = "/dev/full"});
    EXPECT_EQ(result.exitStatus, 3);
}

TEST(RenderPictures, SizesOutputsAndFailures) {
    ScratchFolder folder;
    ConvertSample(folder, {}, "nebula.HOD");
    WriteFileBytes(folder / "gen.btg", EncodeBtg(GeneratedBackground()));
    std::filesystem::create_directory(folder / "out");

    ProgramResult result = Render({"nebula.HOD", "-o", "sky.png", "--width", "300"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "nebula.HOD -> sky.png (300 x 150)\n");
    const RgbImage sky = LoadPng(folder / "sky.png");
    EXPECT_EQ(sky.width, 300);
    EXPECT_EQ(sky.height, 150);

    // several files: one picture each in the folder, the broken one reported
    result =
        Render({"gen.btg", "missing.HOD", "nebula.btg", "-o", "out", "-w", "64"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.errors, "error: missing.HOD: cannot be opened or read\n");
    EXPECT_EQ(LoadPng(folder / "out/gen.btg.png").width, 64);
    EXPECT_EQ(LoadPng(folder / "out/nebula.btg.png").height, 32);
    EXPECT_FALSE(testing::FileExists(folder / "out/missing.HOD.png"));

    // without --output the picture goes beside its input
    EXPECT_EQ(Render({"-w", "32", "gen.btg"}, folder.Path()).exitStatus, 0);
    EXPECT_TRUE(testing::FileExists(folder / "gen.btg.png"));

    result = Render({"nebula.btg", "-o", "no/such/folder/sky.png"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_TRUE(Contains(result.errors, "error: no/such/folder/sky.png: cannot create"))
        << result.errors;

    // a HOD cut short is refused with its place, and no picture is made
    const std::string hod = testing::ReadFileText(folder / "nebula.HOD");
    WriteFileBytes(folder / "cut.HOD", std::vector<std::uint8_t>(hod.begin(), hod.end() - 5));
    result = Render({"cut.HOD", "-o", "cut.png"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_TRUE(Contains(result.errors, "error: cut.HOD: chunk BGSG#3 at offset "))
        << result.errors;
    EXPECT_FALSE(testing::FileExists(folder / "cut.png"));
}

TEST(RenderPictures, ViewsCubeMapsAndTheBackgroundColour) {
    ScratchFolder folder;
    ConvertSample(folder, {}, "nebula.HOD");
    WriteFileBytes(folder / "gen.btg", EncodeBtg(GeneratedBackground()));

    ProgramResult result =
        Render({"nebula.HOD", "--view", "30,-10", "--fov", "60", "-w", "320", "-o", "view.png"},
               folder.Path());
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.output, "nebula.HOD -> view.png (320 x 180)\n");

    result = Render({"nebula.btg", "--cubemap", "-w", "64", "-o", "sky.png"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    std::string expected;
    for (const char* face : {"px", "nx", "py", "ny", "pz", "nz"}) {
        expected += std::string("nebula.btg -> sky-") + face + ".png (16 x 16)\n";
        EXPECT_EQ(LoadPng(folder / ("sky-" + std::string(face) + ".png")).width, 16);
    }
    EXPECT_EQ(result.output, expected);
    EXPECT_FALSE(testing::FileExists(folder / "sky.png"));

    // the cross holds the same faces
    result =
        Render({"nebula.btg", "--cubemap=cross", "-w", "64", "-o", "cross.png"}, folder.Path());
    EXPECT_EQ(result.output, "nebula.btg -> cross.png (64 x 48)\n");
    const RgbImage cross = LoadPng(folder / "cross.png");
    const RgbImage front = LoadPng(folder / "sky-pz.png");
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(cross.rgb[((16 + y) * 64 + 16 + x) * 3 + c],
                          front.rgb[(y * 16 + x) * 3 + c]);
            }
        }
    }

    // where no triangle is, a BTG shows its background colour unless --black
    ASSERT_EQ(Render({"gen.btg", "-w", "64", "-o", "filled.png"}, folder.Path()).exitStatus, 0);
    ASSERT_EQ(
        Render({"gen.btg", "-w", "64", "--black", "-o", "black.png"}, folder.Path()).exitStatus, 0);
    ASSERT_EQ(Render({"gen.btg", "--view", "0,-80", "-w", "64", "-o", "below.png"}, folder.Path())
                  .exitStatus,
              0);
    const RgbImage filled = LoadPng(folder / "filled.png");
    const RgbImage black = LoadPng(folder / "black.png");
    const RgbImage below = LoadPng(folder / "below.png");
    const std::size_t corner = std::size_t{31 * 64 + 63} * 3;  // the south-east corner
    EXPECT_EQ(filled.rgb[corner + 1], 9);
    EXPECT_EQ(black.rgb[corner + 1], 0);
    EXPECT_EQ(below.rgb[std::size_t{20 * 64 + 32} * 3 + 1], 9);
}

TEST(RenderPictures, SignedColoursWarnAndShowDark) {
    ScratchFolder folder;
    ConvertSample(folder, {"/NH"}, "nh.HOD");
    const ProgramResult signedRun =
        Render({"nh.HOD", "-o", "signed.png", "-w", "256", "--no-stars"}, folder.Path());
    EXPECT_EQ(signedRun.exitStatus, 0);
    EXPECT_TRUE(Contains(signedRun.errors, "warning: nh.HOD: ")) << signedRun.errors;
    EXPECT_TRUE(Contains(signedRun.errors, "colour bytes above 127, which show dark"));
    const ProgramResult rawRun = Render(
        {"nh.HOD", "-o", "raw.png", "-w", "256", "--no-stars", "--raw-colours"}, folder.Path());
    EXPECT_EQ(rawRun.errors, "");
    // where the raw picture is brightest the signed one is dark
    const RgbImage signedImage = LoadPng(folder / "signed.png");
    const RgbImage raw = LoadPng(folder / "raw.png");
    std::size_t brightest = 0;
    for (std::size_t i = 0; i < raw.rgb.size(); ++i) {
        if (raw.rgb[i] > raw.rgb[brightest]) brightest = i;
    }
    EXPECT_GT(raw.rgb[brightest], 200);
    EXPECT_LT(signedImage.rgb[brightest], 20);
}

// The picture of a BTG and the picture of its HOD (converted without
// half-tone, drawn with raw colours) agree away from the seam and the poles.
TEST(RenderPictures, BtgAndItsHodLineUp) {
    ScratchFolder folder;
    ConvertSample(folder, {"/NH"}, "nebula.HOD");
    ASSERT_EQ(Render({"nebula.btg", "-o", "btg.png"}, folder.Path()).exitStatus, 0);
    ASSERT_EQ(Render({"nebula.HOD", "--raw-colours", "-o", "hod.png"}, folder.Path()).exitStatus,
              0);
    const RgbImage btg = LoadPng(folder / "btg.png");
    const RgbImage hod = LoadPng(folder / "hod.png");
    ASSERT_EQ(btg.width, 2048);
    ASSERT_EQ(hod.width, 2048);
    ASSERT_EQ(btg.height, hod.height);

    // Away from the seam (8 columns each side) and the poles (the first and
    // last 64 rows, beyond latitude 78.75).
    const int seam = 8;
    const int pole = 64;
    double sum[3] = {0, 0, 0};
    double all[3] = {0, 0, 0};
    std::size_t count = 0;
    for (int y = 0; y < btg.height; ++y) {
        for (int x = 0; x < btg.width; ++x) {
            const bool inner =
                y >= pole && y < btg.height - pole && x >= seam && x < btg.width - seam;
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (static_cast<std::size_t>(y) * btg.width + x) * 3 + c;
                const double d =
                    std::abs(static_cast<int>(btg.rgb[i]) - static_cast<int>(hod.rgb[i]));
                all[c] += d;
                if (inner) sum[c] += d;
            }
            if (inner) ++count;
        }
    }
    const double pixels = static_cast<double>(btg.width) * btg.height;
    std::printf(
        "mean absolute difference (of 255), away from seam and poles: red %.3f green %.3f blue "
        "%.3f;"
        " whole picture: red %.3f green %.3f blue %.3f\n",
        sum[0] / count, sum[1] / count, sum[2] / count, all[0] / pixels, all[1] / pixels,
        all[2] / pixels);
    for (int c = 0; c < 3; ++c) EXPECT_LT(sum[c] / count, 2.0) << "channel " << c;
    // and the pictures are not trivially alike: the sky is not black
    double level = 0;
    for (std::uint8_t v : btg.rgb) level += v;
    EXPECT_GT(level / btg.rgb.size(), 20.0);
}

// A note about the whole file names no place: "no VERS chunk", not ": no VERS chunk".
TEST(RenderPictures, MarkCracksRingsEveryTJunctionInRed) {
    ScratchFolder folder;
    WriteFileBytes(folder / "crack.btg", EncodeBtg(CrackedBackground()));
    ASSERT_EQ(RunProgram(STARLOOM_EXE, {"crack.btg"}, folder.Path()).exitStatus, 0);
    const auto red = [](const RgbImage& image) {
        std::size_t count = 0;
        for (std::size_t p = 0; p + 2 < image.rgb.size(); p += 3)
            count += image.rgb[p] == 255 && image.rgb[p + 1] == 0 && image.rgb[p + 2] == 0;
        return count;
    };
    for (const char* file : {"crack.btg", "crack.HOD"}) {
        for (const std::vector<std::string>& layout :
             {std::vector<std::string>{}, {"--view", "0,0"}, {"--cubemap=cross"}}) {
            SCOPED_TRACE(std::string(file) + " " + (layout.empty() ? "" : layout[0]));
            std::vector<std::string> arguments = layout;
            arguments.insert(arguments.end(), {"-w", "512", file, "-o", "plain.png"});
            ASSERT_EQ(Render(arguments, folder.Path()).exitStatus, 0);
            arguments.push_back("--mark-cracks");
            arguments[arguments.size() - 2] = "marked.png";
            ASSERT_EQ(Render(arguments, folder.Path()).exitStatus, 0);
            EXPECT_EQ(red(LoadPng(folder / "plain.png")), 0u);
            const RgbImage marked = LoadPng(folder / "marked.png");
            EXPECT_GT(red(marked), 8u);
            if (!layout.empty()) continue;
            // in the panorama, around V, where the BTG and its HOD both place it
            const PanoramaPoint v = CanvasToPanorama(CrackedBackground().header, 1020.0, 512.0,
                                                     marked.width, marked.height);
            for (int y = 0; y < marked.height; ++y) {
                for (int x = 0; x < marked.width; ++x) {
                    const std::uint8_t* p =
                        &marked.rgb[3 * (static_cast<std::size_t>(y) * marked.width + x)];
                    if (p[0] == 255 && p[1] == 0 && p[2] == 0) {
                        EXPECT_LT(std::hypot(x + 0.5 - v.u, y + 0.5 - v.v), 5.0) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(RenderPictures, AWholeFileNoteNamesNoPlace) {
    ScratchFolder folder;
    ConvertSample(folder, {}, "nebula.HOD");
    const std::string hod = testing::ReadFileText(folder / "nebula.HOD");
    // the file without its 16-byte version chunk
    WriteFileBytes(folder / "headless.HOD", std::vector<std::uint8_t>(hod.begin() + 16, hod.end()));
    const ProgramResult result = Render({"-w", "64", "headless.HOD"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_TRUE(
        Contains(result.errors, "warning: headless.HOD: no VERS chunk; drawn without them\n"))
        << result.errors;
}

}  // namespace
}  // namespace starloom
