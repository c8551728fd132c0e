// Whole runs of the built starloom executable, standard input from /dev/null.
#include "btg/btg_background.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace starloom {
namespace {

using testing::ProgramResult;
using testing::ReadFileText;
using testing::RunProgram;
using testing::ScratchFolder;

const std::string kBanner = "HW1 BTG to HW2 Background HOD converter v1.0.0.1\n\t-By Tarnwick\n\n";
const std::string kPause = "\n\nPress any key to continue . . .\n";
const std::string kUsage =
    "Converts a Homeworld1 BTG file to a Homeworld2 HOD file, containing background data.\n\n"
    "Usage: Skyloom [/B:value] [/C:value] [/H:value] name\n"
    "  /B\tSets the brightness multiplier..\n"
    "  /NC\tDisable clamping of colours (between 0-255).\n"
    "  /NH\tDisable half-toning of output.\n"
    "  name\tName of the BTG, to be used for the input. The name MUST\n"
    "\t\tbe quoted if it contains spaces.\n\n"
    "Note that the switches are case sensitive.\n";

std::string OptionsBlock(const char* brightness, const char* clamp, const char* halfTone) {
    return std::string("\n\nOptions:\n** Brightness Multiplier: ") + brightness +
           " **\n** Clamp Colours: " + clamp + " **\n** Half-Tone output: " + halfTone + " **\n\n";
}

const std::string kDefaultOptions = OptionsBlock("1.000000", "Yes", "Yes");

ProgramResult RunStarloom(const std::vector<std::string>& arguments, const std::string& folder) {
    return RunProgram(STARLOOM_EXE, arguments, folder);
}

void WriteBtg(const std::string& path, const BtgBackground& background) {
    const std::vector<std::uint8_t> bytes = EncodeBtg(background);
    testing::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The reference backgrounds: output bytes, console text and exit status.
class ReferenceVector : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceVector, GivesTheExactOutputTextAndStatus) {
    const std::string name = GetParam();
    const std::string vectors = STARLOOM_VECTORS;
    ScratchFolder folder;
    std::filesystem::copy_file(vectors + "/" + name + ".btg", folder / (name + ".btg"));
    std::vector<std::string> arguments = SplitWords(ReadFileText(vectors + "/" + name + ".args"));
    arguments.push_back(name + ".btg");

    const ProgramResult result = RunStarloom(arguments, folder.Path());
    EXPECT_EQ(result.output, ReadFileText(vectors + "/" + name + ".stdout"));
    EXPECT_EQ(std::to_string(result.exitStatus) + "\n",
              ReadFileText(vectors + "/" + name + ".exit"));
    EXPECT_EQ(result.errors, "");
    const std::string expectedHod = vectors + "/" + name + ".HOD";
    if (std::filesystem::exists(expectedHod)) {
        ASSERT_TRUE(testing::FileExists(folder / (name + ".HOD")));
        EXPECT_TRUE(ReadFileText(folder / (name + ".HOD")) == ReadFileText(expectedHod))
            << "the HOD differs from " << expectedHod;
    } else {
        EXPECT_FALSE(testing::FileExists(folder / (name + ".HOD")));
    }
}

INSTANTIATE_TEST_SUITE_P(All, ReferenceVector,
                         ::testing::Values("basic", "bigmesh", "blend-nh", "colours-nc-nh",
                                           "dense-b05", "highidx", "names", "poles", "stars-b15",
                                           "tiny", "truncated", "wild-b25"),
                         [](const auto& param) {
                             std::string n = param.param;
                             for (char& c : n) {
                                 if (c == '-') c = '_';
                             }
                             return n;
                         });

TEST(ConsoleText, RunsThatEndBeforeLoading) {
    ScratchFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        int status;
    };
    const Case cases[] = {
        {{},
         kBanner +
             "No filename specified! Please specify a filename.\n"
             "Type \"Starloom /?\" for command-line information." +
             kPause,
         1},
        {{"/NC"}, kBanner + "No filename specified! Please specify a filename.\n" + kPause, 1},
        {{"a.btg", ""},
         kBanner + "No filename specified! Please specify a filename.\n" + kPause,
         1},
        {{"m01.btg", "/?"}, kBanner + kUsage + kPause, 0},
        {{"/?", "m01.btg"}, kBanner + kUsage + kPause, 0},
    };
    for (const Case& c : cases) {
        const ProgramResult result = RunStarloom(c.arguments, folder.Path());
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.exitStatus, c.status);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "nothing may be written";
}

TEST(ConsoleText, OptionsBlockAndLoadFailure) {
    ScratchFolder folder;
    ProgramResult result = RunStarloom({"/NH", "/NC", "/B:0.5", "m01.btg"}, folder.Path());
    EXPECT_EQ(result.output, kBanner + OptionsBlock("0.500000", "No", "No") + "Loading BTG...\n" +
                                 "\nERROR: Coudn't read file: \"m01.btg\"\n" + kPause);
    EXPECT_EQ(result.exitStatus, 2);

    // An argument that starts with '/' but is no switch is a file name.
    result = RunStarloom({"/X:1"}, folder.Path());
    EXPECT_EQ(result.output, kBanner + kDefaultOptions +
                                 "Loading BTG...\n\nERROR: Coudn't read file: \"/X:1\"\n" + kPause);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST(ConsoleText, SuccessfulRunAndMissingVertexWarning) {
    ScratchFolder folder;
    BtgBackground background;
    background.vertices.resize(3);
    background.polygons.push_back({0, 0, 1, 2});
    background.polygons.push_back({0, 0, 1, 3});
    background.polygons.push_back({0, 0x10000, 1, 2});
    WriteBtg(folder / "m01.btg", background);

    const ProgramResult result = RunStarloom({"m01.btg"}, folder.Path());
    EXPECT_EQ(result.output,
              kBanner + kDefaultOptions + "Loading BTG...\n" +
                  "Warning: 2 polygon(s) name a vertex that does not exist and were skipped.\n" +
                  "Writing HOD...\nDone." + kPause);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(testing::FileExists(folder / "m01.HOD"));
}

// The 44-byte file of an empty background.
const std::string kEmptyHod = std::string(
    "FORM\0\0\0\x08VERS\xE8\x03\0\0"
    "NRML\0\0\0\x08"
    "BGLT\0\0\0\0"
    "FORM\0\0\0\x04"
    "BGMS",
    44);

TEST(OutputFile, EmptyBackgroundGivesTheMinimalFile) {
    ScratchFolder folder;
    WriteBtg(folder / "empty.btg", BtgBackground{});
    ASSERT_EQ(RunStarloom({"empty.btg"}, folder.Path()).exitStatus, 0);
    EXPECT_EQ(ReadFileText(folder / "empty.HOD"), kEmptyHod);
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ' || hex[i] == '\n') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// One triangle and two star groups on the default 2560 x 2048 canvas, with
// /NH, every byte worked out from the formulas by hand (the sines and
// cosines of the float angles 0 and 1.5707964):
//  - v0 (2559, 1024) faces +Z: (4.3711389e-6, -4.3711389e-6, 100), red;
//  - v1 (2559, 0) is the north pole: (0, 100, 0), green;
//  - v2 (1919, 1024) faces +X: (100, -4.3711389e-6, -8.7422777e-6), intensity
//    0, so it takes the black background colour and alpha 0.
// The centroid is positive on all axes: octant 0, the only mesh written.
// The white star "a" (radius 98, size 1.6) is a textured group; the
// unnamed black star at the pole (size 6.4) is a plain field.
TEST(OutputFile, HandWorkedTriangleAndStarGroups) {
    BtgBackground bg;
    const auto vertex = [](double x, double y, int r, int g, int b, int intensity) {
        BtgVertex v;
        v.x = x;
        v.y = y;
        v.red = r;
        v.green = g;
        v.blue = b;
        v.alpha = 255;
        v.intensity = intensity;
        return v;
    };
    bg.vertices = {vertex(2559, 1024, 255, 0, 0, 255), vertex(2559, 0, 0, 255, 0, 255),
                   vertex(1919, 1024, 0, 0, 255, 0)};
    bg.polygons = {{0, 0, 1, 2}};
    BtgStar white;
    white.x = 2559;
    white.y = 1024;
    white.red = white.green = white.blue = 255;
    white.name = "a";
    BtgStar black;
    black.x = 2559;
    black.y = 0;
    bg.stars = {white, black};

    ScratchFolder folder;
    WriteBtg(folder / "one.btg", bg);
    ASSERT_EQ(RunStarloom({"/NH", "one.btg"}, folder.Path()).exitStatus, 0);
    const std::string expected =
        kEmptyHod.substr(0, 32) +
        FromHex(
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
            "00000000 0000c442 00000000 00000000 00000000 00000000 cdcccc40");
    EXPECT_EQ(ReadFileText(folder / "one.HOD"), expected);
}

TEST(OutputFile, NameWithSwitchLettersThatExistsIsConverted) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder / "data/Bg");
    WriteBtg(folder / "data/Bg/m01.btg", BtgBackground{});
    const ProgramResult result = RunStarloom({"data/Bg/m01.btg"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(ReadFileText(folder / "data/Bg/m01.HOD"), kEmptyHod);
}

TEST(OutputFile, LongPathsAreUsedWhole) {
    ScratchFolder folder;
    const std::string relative = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                                 std::string(251, 'c') +
                                 ".btg";  // the output name is 255 bytes as well
    std::filesystem::create_directories(std::filesystem::path(folder / relative).parent_path());
    WriteBtg(folder / relative, BtgBackground{});
    ASSERT_EQ(RunStarloom({relative}, folder.Path()).exitStatus, 0);
    EXPECT_EQ(ReadFileText(folder / (relative.substr(0, relative.size() - 4) + ".HOD")), kEmptyHod);
}

TEST(OutputFile, ExistingOutputIsReplacedWhole) {
    ScratchFolder folder;
    WriteBtg(folder / "m01.btg", BtgBackground{});
    testing::WriteFileBytes(folder / "m01.HOD", std::vector<unsigned char>(5000, 0x55));
    ASSERT_EQ(RunStarloom({"m01.btg"}, folder.Path()).exitStatus, 0);
    EXPECT_EQ(ReadFileText(folder / "m01.HOD"), kEmptyHod);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              2)
        << "no temporary file may be left";
}

std::string WriteErrorText(const std::string& outputName) {
    return kBanner + kDefaultOptions + "Loading BTG...\nWriting HOD...\n" +
           "\nERROR: Couldn't write file: \"" + outputName + "\"\n" + kPause;
}

TEST(OutputFile, OutputNameThatIsAFolderIsAWriteError) {
    ScratchFolder folder;
    WriteBtg(folder / "m01.btg", BtgBackground{});
    std::filesystem::create_directory(folder / "m01.HOD");
    const ProgramResult result = RunStarloom({"m01.btg"}, folder.Path());
    EXPECT_EQ(result.output, WriteErrorText("m01.HOD"));
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "m01.HOD"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              2)
        << "no temporary file may be left";
}

// Reads what the child wrote to the terminal until text appears or the time is up.
bool ReadUntil(int master, const std::string& text, std::string& seen, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

TEST(Pause, AtATerminalWaitsForOneKeyWithoutEchoAndRestoresTheTerminal) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(STARLOOM_EXE, STARLOOM_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    ASSERT_TRUE(ReadUntil(master, "Press any key to continue . . .", seen, 5000)) << seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "it must wait for the key";

    const std::size_t before = seen.size();
    ASSERT_EQ(write(master, "q", 1), 1);
    ReadUntil(master, "never printed", seen, 500);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(seen.find('q', before), std::string::npos) << "the key is read without echo";

    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_TRUE((after.c_lflag & ECHO) && (after.c_lflag & ICANON)) << "terminal left in raw mode";
    close(master);
}

TEST(Sample, GeneratorRewritesTheCommittedSampleAndItConverts) {
    ScratchFolder folder;
    const ProgramResult generated =
        RunProgram(STARLOOM_GENERATOR, {folder / "nebula.btg"}, folder.Path());
    ASSERT_EQ(generated.exitStatus, 0) << generated.errors;
    EXPECT_TRUE(ReadFileText(folder / "nebula.btg") == ReadFileText(STARLOOM_SAMPLE))
        << "the generator no longer makes the committed sample";

    const ProgramResult result = RunStarloom({"nebula.btg"}, folder.Path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output,
              kBanner + kDefaultOptions + "Loading BTG...\nWriting HOD...\nDone." + kPause);

    BtgBackground sample;
    ASSERT_EQ(sample.Load(STARLOOM_SAMPLE), BtgLoadError::None);
    EXPECT_EQ(sample.polygons.size(), 5922u);
    const std::string hod = ReadFileText(folder / "nebula.HOD");
    ASSERT_GT(hod.size(), 44u + 5922u * 66);
    EXPECT_EQ(hod.substr(0, 12), std::string("FORM\0\0\0\x08VERS", 12));
}

}  // namespace
}  // namespace starloom
