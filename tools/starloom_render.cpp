// starloom-render: draws a BTG or HOD background as a panorama, a view or a cube map (PNG).
#include "btg/btg_background.h"
#include "hod/hod_reader.h"
#include "platform/file_io.h"
#include "render/panorama.h"
#include "render/png_file.h"
#include "render/views.h"
#include "tools/command_line.h"
#include "tools/tool.h"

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
     "                          -y below it (default: a panorama)"},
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
    {"mark-cracks", 0, nullptr,
     "ring in red every T-junction, a corner on another\n"
     "                          triangle's edge, where the sky cracks (default: off)"},
};

const Tool kTool = {
    "starloom-render", "starloom-render [options] FILE... [-o PICTURE.png]",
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
    kOptions};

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

// Every picture goes through the run's files, so none replaces an input
// of the run or a picture it wrote before.
bool Write(platform::RunFiles& files, const std::string& path, const std::string& picturePath,
           const Picture& picture) {
    if (ReportOutput(picturePath, WritePng(files, picturePath, QuantisePicture(picture))) !=
        kExitOk) {
        return false;
    }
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
                  int width, platform::RunFiles& written, Draw draw) {
    switch (layout.kind) {
    case Layout::Kind::Panorama:
        return Write(written, path, picturePath, draw(nullptr)) ? kExitOk : kExitCannotWrite;
    case Layout::Kind::View: {
        const ViewFrame frame = LookingAt(layout.yaw, layout.pitch, layout.fieldOfView, width);
        return Write(written, path, picturePath, draw(&frame)) ? kExitOk : kExitCannotWrite;
    }
    case Layout::Kind::CubeFaces:
    case Layout::Kind::CubeCross: {
        std::array<Picture, 6> faces;
        for (const CubeFace face : kCubeFaces) {
            const ViewFrame frame = CubeFaceFrame(face, width / 4);
            faces[static_cast<std::size_t>(face)] = draw(&frame);
        }
        if (layout.kind == Layout::Kind::CubeCross)
            return Write(written, path, picturePath, CubeCross(faces)) ? kExitOk : kExitCannotWrite;
        for (const CubeFace face : kCubeFaces) {
            if (!Write(written, path, FacePath(picturePath, face),
                       faces[static_cast<std::size_t>(face)]))
                return kExitCannotWrite;
        }
        return kExitOk;
    }
    }
    return kExitOk;
}

int RenderOne(const std::string& path, const std::string& picturePath, const RenderOptions& options,
              const Layout& layout, platform::RunFiles& written) {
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

int Render(ToolRun& run) {
    const CommandLine& line = run.line;
    RenderOptions options;
    const auto width =
        IntegerOption(run, "width", kMinPanoramaWidth, kMaxPanoramaWidth, options.width);
    if (!width) return kExitUsage;
    options.width = static_cast<int>(*width);
    const auto gain = GainOption(run);
    if (!gain) return kExitUsage;
    options.gain = *gain;
    if (line.Has("black") && line.Has("background"))
        return run.UsageError("--black and --background exclude each other");
    options.fillBackground = !line.Has("black");
    Layout layout;
    if (const auto text = line.Value("view")) {
        if (!ParseViewAngles(*text, layout)) {
            return run.UsageError("invalid value for --view: \"" + *text +
                                  "\" (YAW,PITCH in degrees, -360..360 and -90..90)");
        }
        layout.kind = Layout::Kind::View;
    }
    const auto fov = NumberOption(run, "fov", kMinFieldOfView, kMaxFieldOfView, layout.fieldOfView);
    if (!fov) return kExitUsage;
    if (line.Has("fov") && layout.kind != Layout::Kind::View)
        return run.UsageError("--fov applies to --view only");
    layout.fieldOfView = *fov;
    if (const auto text = line.Value("cubemap")) {
        if (layout.kind == Layout::Kind::View)
            return run.UsageError("--view and --cubemap exclude each other");
        if (!text->empty() && *text != "cross")
            return run.UsageError("invalid value for --cubemap: \"" + *text + "\" (only =cross)");
        layout.kind = text->empty() ? Layout::Kind::CubeFaces : Layout::Kind::CubeCross;
    }
    options.rawColours = line.Has("raw-colours");
    options.drawStars = !line.Has("no-stars");
    options.wireframe = line.Has("wireframe");
    options.markCracks = line.Has("mark-cracks");

    if (line.files.empty()) return run.UsageError("no file given");
    const std::optional<std::string> output = line.Value("output");
    if (output && line.files.size() > 1 && !IsFolder(*output)) {
        return run.UsageError("with several files, --output must name an existing folder: \"" +
                              *output + "\"");
    }

    // No picture of the run replaces any of its files.
    for (const std::string& path : line.files) run.files.AddInput(path);
    return EachFile(line.files, [&](const std::string& path) {
        std::string picturePath = path + ".png";
        if (output) {
            picturePath = line.files.size() > 1 || IsFolder(*output)
                              ? (std::filesystem::path(*output) /
                                 (std::filesystem::path(path).filename().string() + ".png"))
                                    .string()
                              : *output;
        }
        return RenderOne(path, picturePath, options, layout, run.files);
    });
}

}  // namespace
}  // namespace starloom::tools

int main(int argc, char** argv) {
    return starloom::tools::RunTool(starloom::tools::kTool, argc, argv, starloom::tools::Render);
}
