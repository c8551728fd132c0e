#include "frontend/arguments.h"

#include <gtest/gtest.h>

#include <cmath>

namespace starloom {
namespace {

TEST(ParseNumber, ReadsTheSwitchValueForms) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"1.5", 1.5},  {"2,5", 2.5},     {"1e2", 100.0},   {"25E-1", 2.5},  {"5E--1", 50.0},
        {"1.5x", 1.5}, {"1.2.3", 1.23},  {".5", 0.5},      {"", 0.0},       {"-2", 0.0},
        {"0", 0.0},    {"2e+3", 2000.0}, {"3e-+2", 300.0}, {"1e2.5", 1e25}, {"abc", 0.0},
        {"12", 12.0},  {"1ee1", 10.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ParseNumber(c.text), c.expected, c.expected * 1e-12) << "text: " << c.text;
    }
}

TEST(ScanArguments, BrightnessSwitchTakesTheTextAfterThreeCharacters) {
    struct Case {
        const char* argument;
        float expected;
    };
    const Case cases[] = {
        {"/B:1.5", 1.5f}, {"/B1.5", 0.5f}, {"/B:", 0.1f},    {"/B:0", 0.1f},
        {"/B:-2", 0.1f},  {"x/B:2", 0.1f}, {"/B:2,5", 2.5f}, {"/B", 0.1f},
    };
    for (const Case& c : cases) {
        const ArgumentScan scan = ScanArguments({c.argument, "m01.btg"}, nullptr);
        EXPECT_EQ(scan.options.brightnessMultiplier, c.expected) << "argument: " << c.argument;
        EXPECT_EQ(scan.fileName, "m01.btg");
    }
    // An overflowing value narrows to infinity and is kept, as it is above zero.
    EXPECT_TRUE(std::isinf(ScanArguments({"/B:1e39"}, nullptr).options.brightnessMultiplier));
    EXPECT_EQ(ScanArguments({"/B:3", "/B:4"}, nullptr).options.brightnessMultiplier, 4.0f);
}

TEST(ScanArguments, SwitchTestsAreSubstringsInTheirOrder) {
    ArgumentScan scan = ScanArguments({"/NC/NH"}, nullptr);
    EXPECT_EQ(scan.options.halfToneOutput, 0);
    EXPECT_EQ(scan.options.clampColours, 1);

    scan = ScanArguments({"x/NCy"}, nullptr);
    EXPECT_EQ(scan.options.clampColours, 0);
    EXPECT_TRUE(scan.fileName.empty());

    scan = ScanArguments({"data/Bg/m01.btg"}, nullptr);
    EXPECT_TRUE(scan.fileName.empty()) << "a path holding /B is a brightness switch";

    scan = ScanArguments({"/NH", "/NC", "/B:0.5", "m01.btg"}, nullptr);
    EXPECT_EQ(scan.options.halfToneOutput, 0);
    EXPECT_EQ(scan.options.clampColours, 0);
    EXPECT_EQ(scan.options.brightnessMultiplier, 0.5f);
    EXPECT_EQ(scan.fileName, "m01.btg");

    // "/C:value" and "/H:value" are no switches.
    EXPECT_EQ(ScanArguments({"/C:2"}, nullptr).fileName, "/C:2");
    EXPECT_EQ(ScanArguments({"/H:2"}, nullptr).fileName, "/H:2");
}

TEST(ScanArguments, LaterNamesReplaceEarlierOnesAndEmptyClears) {
    EXPECT_EQ(ScanArguments({"a.btg", "b.btg"}, nullptr).fileName, "b.btg");
    EXPECT_TRUE(ScanArguments({"a.btg", ""}, nullptr).fileName.empty());
    EXPECT_EQ(ScanArguments({"/NC", "m01.btg", "/NH"}, nullptr).fileName, "m01.btg");
}

TEST(ScanArguments, UsageStopsTheScanWhereverItStands) {
    const ArgumentScan scan = ScanArguments({"/NC", "m01.btg", "/?", "/NH"}, nullptr);
    EXPECT_TRUE(scan.showUsage);
    EXPECT_EQ(scan.options.halfToneOutput, 1) << "arguments after /? are not looked at";
    EXPECT_FALSE(ScanArguments({"/??"}, nullptr).showUsage);
}

TEST(ScanArguments, AnExistingFileIsANameEvenWithSwitchLetters) {
    const FileProbe probe = [](const std::string& a) {
        return a == "data/Bg/m01.btg" || a == "/NC";
    };
    ArgumentScan scan = ScanArguments({"data/Bg/m01.btg", "/NH"}, probe);
    EXPECT_EQ(scan.fileName, "data/Bg/m01.btg");
    EXPECT_EQ(scan.options.brightnessMultiplier, 1.0f);
    EXPECT_EQ(scan.options.halfToneOutput, 0);

    scan = ScanArguments({"/NC"}, probe);
    EXPECT_EQ(scan.fileName, "/NC");
    EXPECT_EQ(scan.options.clampColours, 1);

    // Usage still comes first, and a missing path still reads as a switch.
    EXPECT_TRUE(ScanArguments({"/?"}, [](const std::string&) { return true; }).showUsage);
    EXPECT_TRUE(ScanArguments({"data/Bx/m01.btg"}, probe).fileName.empty());
}

TEST(DeriveOutputName, ReplacesOrAppendsTheExtension) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"m01.btg", "m01.HOD"},     {"C:\\bg\\m01.btg", "C:\\bg\\m01.HOD"},
        {"m01", "m01.HOD"},         {"a.b\\m01", "a.b\\m01.HOD"},
        {"a.b/m01", "a.b/m01.HOD"}, {"m01.x.btg", "m01.x.HOD"},
        {"C:m01.btg", "C:m01.HOD"}, {"data/bg.d/m01.BTG", "data/bg.d/m01.HOD"},
        {"m01.", "m01.HOD"},        {".btg", ".HOD"},
        {"dir/", "dir/.HOD"},       {"m01.HOD", "m01.HOD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeriveOutputName(c.input, nullptr), c.expected) << "input: " << c.input;
    }
}

TEST(DeriveOutputName, KeepsLongNamesWhole) {
    const std::string folder(300, 'f');
    const std::string base(300, 'b');
    EXPECT_EQ(DeriveOutputName(folder + "/" + base + ".btg", nullptr),
              folder + "/" + base + ".HOD");
}

TEST(DeriveOutputName, NeverSplitsInsideATwoByteCharacter) {
    // Bytes 0x81..0x9F and 0xE0..0xFC open a character, as in Shift-JIS;
    // their trail byte may be 0x5C, the code of '\'.
    const LeadBytePredicate shiftJis = [](unsigned char c) {
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    };
    const std::string soft = "\x83\x5C";  // one character whose trail byte reads as '\'
    EXPECT_EQ(DeriveOutputName("dir\\" + soft + ".btg", shiftJis), "dir\\" + soft + ".HOD");
    EXPECT_EQ(DeriveOutputName(soft + "x.btg", shiftJis), soft + "x.HOD");
    // A trail byte that reads as '.' is not an extension either.
    const std::string dotTrail = "\x81\x2E";
    EXPECT_EQ(DeriveOutputName("m" + dotTrail + "x", shiftJis), "m" + dotTrail + "x.HOD");
    EXPECT_EQ(DeriveOutputName("m" + dotTrail + "x", nullptr), "m\x81.HOD");
}

}  // namespace
}  // namespace starloom
