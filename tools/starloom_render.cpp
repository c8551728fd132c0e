// starloom-render: draws a BTG or HOD background as a panorama, a view or a cube map (PNG).
#include "btg/btg_background.h"
#include "hod/hod_reader.h"
#include "platform/file_io.h"
#include "render/panorama.h"
#include "render/png_file.h"
#include "render/views.h"
#include "tools/command_line.h"

#include <algorithm>
#include <array>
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
     "picture to write (one FILE) or a folder (several);\n"
     "                          default FILE.png beside FILE"},
    {"width", 'w', "W",
     "picture width in pixels, 16..16384 (default 2048):\n"
     "                          a panorama is W x W/2, a view W x 9W/16, a cube\n"
     "                          face W/4 square, the cross W x 3W/4"},
    {"view", 0, "YAW,PITCH",
     "a perspective view from the centre, in degrees:\n"
     "                          0,0 looks along -z (the panorama's middle), yaw\n"
     "                          turns right (90 looks along +x), pitch up (90\n"
     "                          looks along +y); yaw -360..360, pitch -90..90"},
    {"fov", 0, "DEGREES", "the view's field of view across, 1..170 (default 90)"},
    {"cubemap", 0, "[=cross]",
     "the six faces of a cube map as OpenGL takes them:\n"
     "                          PICTURE-px.png, -nx, -py, -ny, -pz, -nz; =cross:\n"
     "                          one picture, -x +z +x -z across, +y above +z and\n"
     "                          -y below it"},
    {"black", 0, nullptr,
     "BTG: leave what no triangle covers black (default:\n"
     "                          the BTG's background colour, to which the first\n"
     "                          game clears its sky)"},
    {"background", 0, nullptr, "BTG: the background colour there (the default)"},
    {"raw-colours", 0, nullptr,
     "HOD: show colour bytes as byte/255 (default:\n"
     "                          signed, 127 is full, as the second game reads them)"},
    {"gain", 'g', "G", "multiply colours by G for viewing, 0..1000 (default 1)"},
    {"no-stars", 0, nullptr, "leave the stars out (default: drawn)"},
    {"wireframe", 0, nullptr, "draw the triangle edges over the picture (default: off)"},
    {"help", 'h', nullptr, "show this help and exit"},
    {"version", 'V', nullptr, "show the version and exit"},
};

// What is drawn: the panorama, a view, or a cube map.
struct Layout {
    enum class Kind { Panorama, View, CubeFaces, CubeCross };
    Kind kind = Kind::Panorama;
    double yaw = 0.0;
    double pitch = 0.0;
    double fieldOfView = kDefaultFieldOfView;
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

// The pictures this run has written, never overwritten by a later one.
using WrittenPictures = std::vector<std::string>;

bool Write(const std::string& path, const std::string& picturePath, const Picture& picture,
           WrittenPictures& written) {
    if (const std::string refusal = RefusedOutput(path, picturePath, written); !refusal.empty()) {
        PrintError(picturePath + ": " + refusal);
        return false;
    }
    std::string error;
    if (!WritePng(picturePath, QuantisePicture(picture), error)) {
        PrintError(picturePath + ": " + error);
        return false;
    }
    written.push_back(picturePath);
    std::printf("%s -> %s (%d x %d)\n", path.c_str(), picturePath.c_str(), picture.width,
                picture.height);
    return true;
}

// The face pictures of a cube map beside PICTURE.png: PICTURE-px.png and so on.
std::string FacePath(const std::string& picturePath, CubeFace face) {
    std::string base = picturePath;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0)
        base.resize(base.size() - 4);
    return base + "-" + CubeFaceSuffix(face) + ".png";
}

// The pictures of one file, drawn by draw through a frame (or, without one,
// as the panorama).
template <typename Draw>
int WritePictures(const std::string& path, const std::string& picturePath, const Layout& layout,
                  int width, WrittenPictures& written, Draw draw) {
    switch (layout.kind) {
    case Layout::Kind::Panorama:
        return Write(path, picturePath, draw(nullptr), written) ? kExitOk : kExitCannotWrite;
    case Layout::Kind::View: {
        const ViewFrame frame = LookingAt(layout.yaw, layout.pitch, layout.fieldOfView, width);
        return Write(path, picturePath, draw(&frame), written) ? kExitOk : kExitCannotWrite;
    }
    case Layout::Kind::CubeFaces:
    case Layout::Kind::CubeCross: {
        std::array<Picture, 6> faces;
        for (const CubeFace face : kCubeFaces) {
            const ViewFrame frame = CubeFaceFrame(face, width / 4);
            faces[static_cast<std::size_t>(face)] = draw(&frame);
        }
        if (layout.kind == Layout::Kind::CubeCross)
            return Write(path, picturePath, CubeCross(faces), written) ? kExitOk : kExitCannotWrite;
        for (const CubeFace face : kCubeFaces) {
            if (!Write(path, FacePath(picturePath, face), faces[static_cast<std::size_t>(face)],
                       written))
                return kExitCannotWrite;
        }
        return kExitOk;
    }
    }
    return kExitOk;
}

int RenderOne(const std::string& path, const std::string& picturePath, const RenderOptions& options,
              const Layout& layout, WrittenPictures& written) {
    const InputFile input = ReadInputFile(path);
    switch (input.kind) {
    case InputKind::NotRegular: PrintError(path + ": not a regular file"); return kExitBadInput;
    case InputKind::Unreadable:
        PrintError(path + ": cannot be opened or read");
        return kExitBadInput;
    case InputKind::Unknown:
        PrintError(path + ": " + DescribeUnknownInput(input));
        return kExitBadInput;
    case InputKind::Btg: {
        BtgRecords background;
        const BtgLoadError loaded = ViewBtg(
            std::span<const std::uint8_t>(input.bytes.data(), input.bytes.size()), background);
        if (loaded != BtgLoadError::None) {
            PrintError(path + ": refused: " + DescribeLoadError(loaded));
            return kExitBadInput;
        }
        if (options.rawColours) PrintWarning(path + ": --raw-colours applies to HOD files only");
        if (!(background.header.canvasWidth > 0 && background.header.canvasHeight > 0)) {
            PrintWarning(path +
                         ": the canvas size is not positive, so no triangle or star can be placed");
        }
        return WritePictures(
            path, picturePath, layout, options.width, written, [&](const ViewFrame* frame) {
                return frame == nullptr ? RenderBtg(background, options)
                                        : RenderBtgView(background, options, *frame);
            });
    }
    case InputKind::Hod: {
        const HodReadResult read =
            ReadHod(std::span<const std::uint8_t>(input.bytes.data(), input.bytes.size()));
        if (!read.Ok()) {
            PrintError(path + ": " + DescribeHodReadError(read.error));
            return kExitBadInput;
        }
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
                PrintWarning(path + ": " + (note.where.empty() ? "" : note.where + ": ") +
                             note.message + "; drawn without them");
        }
        return WritePictures(
            path, picturePath, layout, options.width, written, [&](const ViewFrame* frame) {
                return frame == nullptr ? RenderHod(read.background, options)
                                        : RenderHodView(read.background, options, *frame);
            });
    }
    }
    return kExitBadInput;
}

// "YAW,PITCH" in degrees: yaw -360..360, pitch -90..90.
bool ParseViewAngles(const std::string& text, Layout& layout) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    const auto yaw = ParseWholeNumber(text.substr(0, comma));
    const auto pitch = ParseWholeNumber(text.substr(comma + 1));
    if (!yaw || !pitch || !(*yaw >= -360.0 && *yaw <= 360.0) ||
        !(*pitch >= -90.0 && *pitch <= 90.0)) {
        return false;
    }
    layout.yaw = *yaw;
    layout.pitch = *pitch;
    return true;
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
                "HOD converted from it line up pixel by pixel. --view draws the sky as seen from\n"
                "the centre of the sphere, --cubemap the faces a skybox takes. Axes are the\n"
                "game's, y up; the panorama's middle column looks along -z, its left and right\n"
                "edges along +z.\n"
                "\n"
                "A BTG picture shows what no triangle covers in the BTG's background colour, as\n"
                "the first game clears its sky to it; a HOD has no such colour and shows black.\n"
                "Hold the two side by side to see what the conversion changed.",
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
    if (line.Has("black") && line.Has("background"))
        return UsageError("--black and --background exclude each other");
    options.fillBackground = !line.Has("black");
    Layout layout;
    if (const auto text = line.Value("view")) {
        if (!ParseViewAngles(*text, layout)) {
            return UsageError("invalid value for --view: \"" + *text +
                              "\" (YAW,PITCH in degrees, -360..360 and -90..90)");
        }
        layout.kind = Layout::Kind::View;
    }
    if (const auto text = line.Value("fov")) {
        const auto fov = ParseWholeNumber(*text);
        if (!fov || !(*fov >= kMinFieldOfView && *fov <= kMaxFieldOfView)) {
            return UsageError("invalid value for --fov: \"" + *text + "\" (1..170)");
        }
        if (layout.kind != Layout::Kind::View) return UsageError("--fov applies to --view only");
        layout.fieldOfView = *fov;
    }
    if (const auto text = line.Value("cubemap")) {
        if (layout.kind == Layout::Kind::View)
            return UsageError("--view and --cubemap exclude each other");
        if (!text->empty() && *text != "cross")
            return UsageError("invalid value for --cubemap: \"" + *text + "\" (only =cross)");
        layout.kind = text->empty() ? Layout::Kind::CubeFaces : Layout::Kind::CubeCross;
    }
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
    WrittenPictures written;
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
            status = RenderOne(path, picturePath, options, layout, written);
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
    // A write larger than the buffer fails at once and leaves the flush nothing to fail on.
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? status
                                                                : starloom::tools::kExitCannotWrite;
}
