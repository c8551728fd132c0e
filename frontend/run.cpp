#include "frontend/run.h"

#include "btg/btg_background.h"
#include "frontend/arguments.h"
#include "frontend/background_hod.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/output_file.h"
#include "platform/threads.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace starloom {
namespace {

// Less memory than this is not worth preparing.
constexpr std::size_t kPreparedHeapFrom = std::size_t{4} << 20;

}  // namespace

void PrintUsage() {
    std::printf(
        "Converts a Homeworld1 BTG file to a Homeworld2 HOD file, containing background data.\n"
        "\n"
        "Usage: Skyloom [/B:value] [/C:value] [/H:value] name\n"
        "  /B\tSets the brightness multiplier..\n"
        "  /NC\tDisable clamping of colours (between 0-255).\n"
        "  /NH\tDisable half-toning of output.\n"
        "  name\tName of the BTG, to be used for the input. The name MUST\n"
        "\t\tbe quoted if it contains spaces.\n"
        "\n"
        "Note that the switches are case sensitive.\n");
    WaitForKey();
}

void WaitForKey() {
    std::printf("\n\nPress any key to continue . . .\n");
    std::fflush(stdout);
    if (platform::StandardInputIsTerminal()) platform::ReadKeyWithoutEcho();
}

int RunConverter(const std::vector<std::string>& arguments) {
    std::printf("HW1 BTG to HW2 Background HOD converter v1.0.0.1\n\t-By Tarnwick\n\n");

    // The run's one options record: filled by the scan, then only read.
    const ArgumentScan scan = ScanArguments(arguments, platform::IsRegularFile);
    if (scan.showUsage) {
        PrintUsage();
        return kExitOk;
    }
    ConversionOptions options = scan.options;
    options.threads = platform::ThreadCountForRun();

    if (scan.fileName.empty()) {
        std::printf("No filename specified! Please specify a filename.\n");
        if (arguments.empty()) std::printf("Type \"Starloom /?\" for command-line information.");
        WaitForKey();
        return kExitUsage;
    }

    std::printf(
        "\n\nOptions:\n** Brightness Multiplier: %f **\n** Clamp Colours: %s **\n"
        "** Half-Tone output: %s **\n\n",
        static_cast<double>(options.brightnessMultiplier), options.clampColours ? "Yes" : "No",
        options.halfToneOutput ? "Yes" : "No");

    std::printf("Loading BTG...\n");
    // The file is read where it lies, mapped, and its records decoded as
    // the conversion reaches them: a large background is never held twice.
    platform::MappedFile file;
    BtgRecords background;
    bool loaded = false;
    try {
        loaded = file.Open(scan.fileName);
        BtgHeader header;
        if (loaded && ReadBtgHeader(file.Bytes(), header)) {
            // Counts the file cannot hold are refused below; until then no
            // more than a few times the file is worth preparing.
            const std::size_t heap =
                std::min(ConversionHeapBytes(header, options.threads), file.Bytes().size() / 2 * 5);
            if (heap >= kPreparedHeapFrom) platform::PrepareHeap(heap, options.threads);
        }
        loaded = loaded && ViewBtg(file.Bytes(), background) == BtgLoadError::None;
    } catch (const std::bad_alloc&) {
        // too large for the memory at hand: a file that cannot be read
        loaded = false;
    }
    if (!loaded) {
        std::printf("\nERROR: Coudn't read file: \"%s\"\n", scan.fileName.c_str());
        WaitForKey();
        return kExitBadInput;
    }

    const std::string outputName = DeriveOutputName(scan.fileName, platform::IsLeadByte);
    const auto cannotWrite = [&outputName]() {
        std::printf("\nERROR: Couldn't write file: \"%s\"\n", outputName.c_str());
        WaitForKey();
        return kExitCannotWrite;
    };
    // "m.HOD" holding a BTG would be written over while it is the input:
    // refused before anything is said of the writing.
    platform::RunFiles run;
    run.AddInput(scan.fileName);
    if (run.Check(outputName) == platform::OutputResult::IsInput) return cannotWrite();

    const std::size_t skipped = CountPolygonsWithMissingVertices(background);
    if (skipped != 0) {
        std::printf("Warning: %u polygon(s) name a vertex that does not exist and were skipped.\n",
                    static_cast<unsigned>(skipped));
    }

    std::printf("Writing HOD...\n");
    std::fflush(stdout);
    bool written = false;
    try {
        written = WriteBackgroundHod(run, outputName, background, options).Written();
    } catch (const std::bad_alloc&) {
        // the writer removes its temporary file as it unwinds
    }
    if (!written) return cannotWrite();
    std::printf("Done.");
    WaitForKey();
    return kExitOk;
}

}  // namespace starloom
