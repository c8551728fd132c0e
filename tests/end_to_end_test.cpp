// Whole runs of the built starloom executable, standard input from /dev/null
// unless a test says otherwise.
#include "btg/btg_background.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace starloom {
namespace {

using testing::EmptyHodBytes;
using testing::kBanner;
using testing::kDefaultOptions;
using testing::kPause;
using testing::OptionsBlock;
using testing::ProgramResult;
using testing::ReadFileBytes;
using testing::ReadFileText;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteBtgFile;

const std::string kUsage =
    "Converts a Homeworld1 BTG file to a Homeworld2 HOD file, containing background data.\n\n"
    "Usage: Skyloom [/B:value] [/C:value] [/H:value] name\n"
    "  /B\tSets the brightness multiplier..\n"
    "  /NC\tDisable clamping of colours (between 0-255).\n"
    "  /NH\tDisable half-toning of output.\n"
    "  name\tName of the BTG, to be used for the input. The name MUST\n"
    "\t\tbe quoted if it contains spaces.\n\n"
    "Note that the switches are case sensitive.\n";

ProgramResult RunStarloom(const std::vector<std::string>& arguments, const std::string& folder) {
    return RunProgram(STARLOOM_EXE, arguments, folder);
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

// Runs that end before anything is converted: no file is written.
TEST(ConsoleText, RunsThatConvertNothing) {
    ScratchFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        int status;
    };
    const std::string noName = kBanner + "No filename specified! Please specify a filename.\n";
    const Case cases[] = {
        {{}, noName + "Type \"Starloom /?\" for command-line information." + kPause, 1},
        {{"/NC"}, noName + kPause, 1},
        {{"a.btg", ""}, noName + kPause, 1},
        {{"m01.btg", "/?"}, kBanner + kUsage + kPause, 0},
        {{"/?", "m01.btg"}, kBanner + kUsage + kPause, 0},
        {{"/NH", "/NC", "/B:0.5", "m01.btg"},
         testing::ReadErrorText(OptionsBlock("0.500000", "No", "No"), "m01.btg"),
         2},
        // an argument that starts with '/' but is no switch is a file name
        {{"/X:1"}, testing::ReadErrorText(kDefaultOptions, "/X:1"), 2},
    };
    for (const Case& c : cases) {
        const ProgramResult result = RunStarloom(c.arguments, folder.Path());
        const std::string line = c.arguments.empty() ? "(none)" : c.arguments.back();
        EXPECT_EQ(result.output, c.output) << line;
        EXPECT_EQ(result.exitStatus, c.status) << line;
        EXPECT_EQ(result.errors, "") << line;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "nothing may be written";
}

TEST(ConsoleText, SuccessfulRunAndMissingVertexWarning) {
    ScratchFolder folder;
    BtgBackground background;
    background.vertices.resize(3);
    background.polygons = {{0, 0, 1, 2}, {0, 0, 1, 3}, {0, 0x10000, 1, 2}};
    WriteBtgFile(folder / "m01.btg", background);

    const ProgramResult result = RunStarloom({"m01.btg"}, folder.Path());
    EXPECT_EQ(result.output,
              kBanner + kDefaultOptions + "Loading BTG...\n" +
                  "Warning: 2 polygon(s) name a vertex that does not exist and were skipped.\n" +
                  "Writing HOD...\nDone." + kPause);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(testing::FileExists(folder / "m01.HOD"));
}

// An empty background gives the 44-byte file, at the input's name with
// the extension HOD, beside it; whatever had that name is replaced whole
// and no temporary file is left.
TEST(OutputFile, EmptyBackgroundGivesTheMinimalFileBesideItsInput) {
    struct Case {
        const char* what;
        std::string input;
        bool oldOutput;  // a longer file already has the output's name
    };
    const std::string longName = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                                 std::string(251, 'c') +
                                 ".btg";  // the output's name is 255 bytes too
    const Case cases[] = {
        {"a plain name", "empty.btg", false},
        {"an existing path with switch letters", "data/Bg/m01.btg", false},
        {"long paths used whole", longName, false},
        {"an old output replaced", "m01.btg", true},
    };
    const std::string converted =
        kBanner + kDefaultOptions + "Loading BTG...\nWriting HOD...\nDone." + kPause;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::filesystem::path input = c.input;
        const std::string output = (input.parent_path() / input.stem()).string() + ".HOD";
        std::filesystem::create_directories(folder / input.parent_path().string());
        WriteBtgFile(folder / c.input, BtgBackground{});
        if (c.oldOutput) testing::WriteFileBytes(folder / output, testing::Bytes(5000, 0x55));

        const ProgramResult result = RunStarloom({c.input}, folder.Path());
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, converted);
        EXPECT_EQ(ReadFileBytes(folder / output), EmptyHodBytes());
        EXPECT_EQ(testing::FolderEntries(folder / input.parent_path().string()),
                  (std::set<std::string>{input.filename().string(),
                                         std::filesystem::path(output).filename().string()}));
    }
}

TEST(Pause, AtATerminalWaitsForOneKeyWithoutEchoAndRestoresTheTerminal) {
    const ProgramResult result =
        RunProgram(STARLOOM_EXE, {},
                   {.terminal = testing::TerminalInput{.prompt = "Press any key to continue . . .",
                                                       .keys = "q"}});
    ASSERT_NE(result.output.find("Press any key to continue . . ."), std::string::npos)
        << result.output;
    EXPECT_TRUE(result.waitedAtPrompt) << "it must wait for the key";
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output.find('q', result.keysTypedAt), std::string::npos)
        << "the key is read without echo";
    EXPECT_TRUE(result.terminalRestored) << "terminal left in raw mode";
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

    const testing::ViewedBtg sample = testing::ViewBtgFile(STARLOOM_SAMPLE);
    EXPECT_EQ(sample.records.PolygonCount(), 5922u);
    const std::string hod = ReadFileText(folder / "nebula.HOD");
    ASSERT_GT(hod.size(), 44u + 5922u * 66);
    EXPECT_EQ(hod.substr(0, 12), std::string("FORM\0\0\0\x08VERS", 12));
}

}  // namespace
}  // namespace starloom
