// starloom-render: draws a BTG or HOD background as an equirectangular PNG.
#include "btg/btg_background.h"
#include "hod/hod_reader.h"
#include "platform/file_io.h"
#include "render/panorama.h"
#include "render/png_file.h"
#include "tools/command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace starloom::tools {
namespace {

const OptionEntry kOptions[] = {
    {"output", 'o', "PATH",
     "picture to write (one FILE) or a folder (several); default FILE.png beside FILE"},
    {"width", 'w', "W", "panorama width in pixels, 16..16384, height W/2 (default 2048)"},
    {"background", 0, nullptr,
     "BTG: fill what no triangle covers with the header's colour (default black)"},
    {"raw-colours", 0, nullptr,
     "HOD: show colour bytes as byte/255 (default: signed, 127 is full)"},
    {"gain", 'g', "G", "multiply colours by G for viewing, 0..1000 (default 1)"},
    {"no-stars", 0, nullptr, "leave the stars out (default: drawn)"},
    {"wireframe", 0, nullptr, "draw the triangle edges over the picture (default: off)"},
    {"help", 'h', nullptr, "show this help and exit"},
    {"version", 'V', nullptr, "show the version and exit"},
};

bool IsFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

int UsageError(const std::string& message) {
    PrintError(message);
    std::fprintf(stderr, "Try 'starloom-render --help'.\n");
    return kExitUsage;
}

// Why a picture cannot go to picturePath; empty when it can.
std::string RefusedOutput(const std::string& path, const std::string& picturePath,
                          const std::vector<std::string>& written) {
    if (platform::ClassifyFile(picturePath) == platform::FileKind::NotRegular)
        return "exists and is not a regular file, so nothing is written to it";
    if (platform::IsSameFile(path, picturePath)) return "is the input itself, so it is not written";
    for (const std::string& earlier : written) {
        if (earlier == picturePath || platform::IsSameFile(earlier, picturePath))
            return "already holds the picture of another file of this run, so it is not written";
    }
    return {};
}

int RenderOne(const std::string& path, const std::string& picturePath, const RenderOptions& options,
              std::vector<std::string>& written) {
    if (const std::string refusal = RefusedOutput(path, picturePath, written); !refusal.empty()) {
        PrintError(picturePath + ": " + refusal);
        return kExitCannotWrite;
    }
    const InputFile input = ReadInputFile(path);
    Picture picture;
    switch (input.kind) {
    case InputKind::Unreadable:
        PrintError(path + ": cannot be opened or read");
        return kExitBadInput;
    case InputKind::NotRegular: PrintError(path + ": not a regular file"); return kExitBadInput;
    case InputKind::Unknown:
        PrintError(path + ": " + DescribeUnknownInput(input));
        return kExitBadInput;
    case InputKind::Btg: {
        BtgBackground background;
        const BtgLoadError loaded = background.LoadFromBytes(
            std::span<const std::uint8_t>(input.bytes.data(), input.bytes.size()));
        if (loaded != BtgLoadError::None) {
            PrintError(path + ": refused: " + DescribeLoadError(loaded));
            return kExitBadInput;
        }
        if (options.rawColours) PrintWarning(path + ": --raw-colours applies to HOD files only");
        if (!(background.header.canvasWidth > 0 && background.header.canvasHeight > 0)) {
            PrintWarning(path +
                         ": the canvas size is not positive, so no triangle or star can be placed");
        }
        picture = RenderBtg(background, options);
        break;
    }
    case InputKind::Hod: {
        const HodReadResult read =
            ReadHod(std::span<const std::uint8_t>(input.bytes.data(), input.bytes.size()));
        if (!read.Ok()) {
            PrintError(path + ": " + DescribeHodReadError(read.error));
            return kExitBadInput;
        }
        if (options.fillBackground) PrintWarning(path + ": --background applies to BTG files only");
        const BrightVertexCount bright = CountVerticesAbove127(read.background.meshes);
        if (bright.bright != 0 && !options.rawColours) {
            PrintWarning(
                path + ": " + std::to_string(bright.bright) + " of " +
                std::to_string(bright.total) +
                " vertices hold colour bytes above 127, which show dark as the game reads them"
                " (converted with /NH? --raw-colours shows the bytes as they are)");
        }
        for (const HodNote& note : ValidateHod(read)) {
            if (note.error)
                PrintWarning(path + ": " + note.where + ": " + note.message +
                             "; drawn without them");
        }
        picture = RenderHod(read.background, options);
        break;
    }
    }
    std::string error;
    if (!WritePng(picturePath, QuantisePicture(picture), error)) {
        PrintError(picturePath + ": " + error);
        return kExitCannotWrite;
    }
    written.push_back(picturePath);
    std::printf("%s -> %s (%d x %d)\n", path.c_str(), picturePath.c_str(), picture.width,
                picture.height);
    return kExitOk;
}

int Run(const std::vector<std::string>& arguments) {
    const CommandLine line = ParseCommandLine(arguments, kOptions);
    if (!line.error.empty()) return UsageError(line.error);
    if (line.Has("help")) {
        std::fputs(
            HelpText(
                "starloom-render [options] FILE... [-o PICTURE.png]",
                "Draws each BTG or HOD background FILE as an equirectangular panorama: longitude\n"
                "across as the canvas's x, latitude down from straight up as its y. A BTG and the\n"
                "HOD converted from it line up pixel by pixel.",
                kOptions)
                .c_str(),
            stdout);
        return kExitOk;
    }
    if (line.Has("version")) {
        std::printf("starloom-render %s\n", STARLOOM_VERSION);
        return kExitOk;
    }

    RenderOptions options;
    if (const auto text = line.Value("width")) {
        const auto width = ParseWholeInteger(*text);
        if (!width || *width < kMinPanoramaWidth || *width > kMaxPanoramaWidth) {
            return UsageError("invalid value for --width: \"" + *text + "\" (16..16384)");
        }
        options.width = static_cast<int>(*width);
    }
    if (const auto text = line.Value("gain")) {
        const auto gain = ParseWholeNumber(*text);
        if (!gain || !(*gain >= 0.0 && *gain <= 1000.0)) {
            return UsageError("invalid value for --gain: \"" + *text + "\" (0..1000)");
        }
        options.gain = *gain;
    }
    options.fillBackground = line.Has("background");
    options.rawColours = line.Has("raw-colours");
    options.drawStars = !line.Has("no-stars");
    options.wireframe = line.Has("wireframe");

    if (line.files.empty()) return UsageError("no file given");
    const std::optional<std::string> output = line.Value("output");
    if (output && line.files.size() > 1 && !IsFolder(*output)) {
        return UsageError("with several files, --output must name an existing folder: \"" +
                          *output + "\"");
    }

    int worst = kExitOk;
    std::vector<std::string> written;
    for (const std::string& path : line.files) {
        std::string picturePath = path + ".png";
        if (output) {
            picturePath = line.files.size() > 1 || IsFolder(*output)
                              ? (std::filesystem::path(*output) /
                                 (std::filesystem::path(path).filename().string() + ".png"))
                                    .string()
                              : *output;
        }
        int status = kExitBadInput;
        try {
            status = RenderOne(path, picturePath, options, written);
        } catch (const std::bad_alloc&) {
            PrintError(path + ": out of memory");
        }
        worst = std::max(worst, status);
    }
    return worst;
}

}  // namespace
}  // namespace starloom::tools

int main(int argc, char** argv) {
    starloom::platform::RemoveTempFileOnSignals();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = starloom::tools::Run(arguments);
    return std::fflush(stdout) == 0 ? status : starloom::tools::kExitCannotWrite;
}
