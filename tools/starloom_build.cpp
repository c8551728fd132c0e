// starloom-build: a new background from a panorama image, the best picture
// for its face budget, as a HOD or (for the first game) a BTG.
#include "btg/btg_background.h"
#include "builder/background_output.h"
#include "builder/fidelity.h"
#include "builder/panorama_image.h"
#include "builder/sphere_mesh.h"
#include "builder/star_finder.h"
#include "hod/hod_writer.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/threads.h"
#include "tools/command_line.h"
#include "tools/tool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace starloom::tools {
namespace {

const OptionEntry kOptions[] = {
    {"output", 'o', "PATH",
     "NAME.HOD, or NAME.btg for the first game (default: the image's name with .HOD)"},
    {"faces", 'f', "N", "face budget, 8..1000000 (default 75000)"},
    {"full-range", 0, nullptr,
     "HOD colour bytes 0..255 (default 0..127, 127 is full as the game reads)"},
    {"gain", 'g', "G", "multiply the image's colours by G first, 0..1000 (default 1)"},
    {"stars", 0, nullptr, "write point-like bright stars as a plain star field (default: off)"},
    {"stars-texture", 0, "NAME",
     "write the stars as a group textured with NAME (implies --stars; default: a plain star "
     "field)"},
    {"importance", 0, "MAP",
     "PNG or TGA, 2:1 or the image's size: brighter wants more detail (default: none, every "
     "pixel alike)"},
    {"stretch", 0, nullptr, "take an image that is not 2:1 as a whole panorama (default: refused)"},
    {"uniform", 0, nullptr,
     "a plain latitude-longitude grid of the same budget, to compare (default: off)"},
    {"report", 0, nullptr,
     "print faces, vertices, meshes, stars, time and the fidelity (default: one line)"},
    {"json", 0, nullptr, "print the report as JSON (default: off)"},
};

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::equal(tail.rbegin(), tail.rend(), text.rbegin(),
                      [&lower](char a, char b) { return lower(a) == lower(b); });
}

struct Image {
    ImageReadResult read;
    bool opened = false;
    bool regular = true;
};

Image ReadImage(const std::string& path, bool anyAspect) {
    Image image;
    // a FIFO or device is never opened: it could block or never end
    image.regular = platform::ClassifyFile(path) != platform::FileKind::NotRegular;
    std::vector<std::uint8_t> bytes;
    image.opened = image.regular && platform::ReadWholeFile(path, bytes);
    if (image.opened) image.read = DecodePanoramaImage(bytes, anyAspect);
    return image;
}

bool ReportImageError(const std::string& path, const Image& image) {
    if (!image.regular) {
        PrintError(path + ": not a regular file");
        return true;
    }
    if (!image.opened) {
        PrintError(path + ": cannot be opened or read");
        return true;
    }
    if (image.read.error != ImageError::None) {
        PrintError(path + ": " + DescribeImageError(image.read));
        return true;
    }
    return false;
}

// The map's brightness at every pixel of the image, by the nearest map pixel.
std::vector<float> ImportanceFor(const Picture& map, int width, int height) {
    std::vector<float> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const int my = static_cast<int>(static_cast<long long>(y) * map.height / height);
        for (int x = 0; x < width; ++x) {
            const int mx = static_cast<int>(static_cast<long long>(x) * map.width / width);
            const float* p = map.At(mx, my);
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)] = (p[0] + p[1] + p[2]) / 3.0f;
        }
    }
    return out;
}

// A number rounded to so many decimals, for the reports.
double Rounded(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

const Tool kTool = {"starloom-build", "starloom-build IMAGE [options]",
                    "Builds a background from an equirectangular panorama (PNG or TGA, 8-bit\n"
                    "RGB or RGBA): a closed sphere mesh, finely tessellated where the picture\n"
                    "has detail, with the vertex colours fitted to the pixels. The panorama lies\n"
                    "on the sphere as starloom-render draws one.",
                    kOptions};

// The background of one image, written to target.
int BuildOne(ToolRun& run, const std::string& path, const std::string& target, MeshFit fit,
             double gain, const OutputOptions& output) {
    const CommandLine& line = run.line;
    const bool stars = line.Has("stars") || line.Has("stars-texture");
    const bool json = line.Has("json");
    const bool report = line.Has("report") || json;
    const bool btg = EndsWithNoCase(target, ".btg");
    // Refused before the work, which may take long: the same check runs
    // again when the file is written.
    if (const platform::OutputResult refused = run.files.Check(target);
        refused != platform::OutputResult::Written) {
        return ReportOutput(target, {refused, 0});
    }

    const auto start = std::chrono::steady_clock::now();
    Image image = ReadImage(path, line.Has("stretch"));
    if (ReportImageError(path, image)) return kExitBadInput;
    Picture& picture = image.read.picture;
    if (gain != 1.0) {
        for (float& value : picture.rgb) value = static_cast<float>(value * gain);
    }
    if (const auto mapPath = line.Value("importance")) {
        const Image map = ReadImage(*mapPath, true);
        if (ReportImageError(*mapPath, map)) return kExitBadInput;
        const Picture& m = map.read.picture;
        if (m.width != 2 * m.height && (m.width != picture.width || m.height != picture.height)) {
            PrintError(*mapPath + ": not a panorama: the map is " + std::to_string(m.width) +
                       " x " + std::to_string(m.height) + " pixels; it is 2:1 or the image's size");
            return kExitBadInput;
        }
        fit.importance = ImportanceFor(map.read.picture, picture.width, picture.height);
    }
    const bool progress = platform::StandardErrorIsTerminal();
    if (progress) {
        fit.progress = [&fit](std::size_t faces) {
            std::fprintf(stderr, "\rbuilding: %zu of %zu faces", faces, fit.faces);
            std::fflush(stderr);
        };
    }

    fit.colourLevels = output.fullRange || btg ? 255 : 127;
    fit.threads = platform::ThreadCountForRun();
    const Picture original = report ? picture : Picture{};
    std::vector<FoundStar> found;
    if (stars) found = FindAndRemoveStars(picture);
    const SphereMesh mesh =
        line.Has("uniform") ? BuildUniformMesh(picture, fit) : BuildAdaptiveMesh(picture, fit);
    if (progress) std::fprintf(stderr, "\r%60s\r", "");
    const HodBackground hod = MeshToHod(mesh, found, picture.width, picture.height, output);
    const platform::OutputStatus written =
        btg ? platform::WriteOutputFile(
                  run.files, target,
                  EncodeBtg(MeshToBtg(mesh, found, picture.width, picture.height, output)))
            : WriteHodFile(run.files, target, hod);
    if (!written.Written()) return ReportOutput(target, written);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t faces = mesh.corners.size() / 3;
    if (!report) {
        std::printf("%s -> %s (%zu faces)\n", path.c_str(), target.c_str(), faces);
        return kExitOk;
    }
    const Fidelity f = MeasureFidelity(original, hod, output.fullRange);
    if (json) {
        const Json document = {
            {"image", path},
            {"output", target},
            {"width", picture.width},
            {"height", picture.height},
            {"faces", faces},
            {"vertices", mesh.points.size()},
            {"meshes", hod.meshes.size()},
            {"stars", found.size()},
            {"seconds", Rounded(seconds, 3)},
            {"psnr", Rounded(f.psnrAll, 2)},
            {"psnrChannels", {Rounded(f.psnr[0], 2), Rounded(f.psnr[1], 2), Rounded(f.psnr[2], 2)}},
            {"meanAbsoluteError",
             {Rounded(f.meanAbsolute[0], 5), Rounded(f.meanAbsolute[1], 5),
              Rounded(f.meanAbsolute[2], 5)}},
        };
        std::printf("%s\n", JsonText(document).c_str());
        return kExitOk;
    }
    std::printf("%s -> %s\n", path.c_str(), target.c_str());
    std::printf("  image     %d x %d\n", picture.width, picture.height);
    std::printf("  faces     %zu\n  vertices  %zu\n  meshes    %zu\n  stars     %zu\n", faces,
                mesh.points.size(), hod.meshes.size(), found.size());
    std::printf("  time      %s s\n", Fixed(seconds, 2).c_str());
    std::printf("  PSNR      %s dB, %s / %s / %s (red / green / blue)\n",
                Fixed(f.psnrAll, 2).c_str(), Fixed(f.psnr[0], 2).c_str(),
                Fixed(f.psnr[1], 2).c_str(), Fixed(f.psnr[2], 2).c_str());
    std::printf("  mean |e|  %s / %s / %s\n", Fixed(f.meanAbsolute[0], 5).c_str(),
                Fixed(f.meanAbsolute[1], 5).c_str(), Fixed(f.meanAbsolute[2], 5).c_str());
    return kExitOk;
}

int Build(ToolRun& run) {
    const CommandLine& line = run.line;
    MeshFit fit;
    const auto faces = IntegerOption(
        run, "faces", static_cast<long long>(kCoarseFaces), static_cast<long long>(kMaxFaces),
        static_cast<long long>(fit.faces), "the coarse start has 8 faces");
    if (!faces) return kExitUsage;
    fit.faces = static_cast<std::size_t>(*faces);
    const auto gain = GainOption(run);
    if (!gain) return kExitUsage;
    OutputOptions output;
    output.fullRange = line.Has("full-range");
    if (const auto name = line.Value("stars-texture")) {
        if (name->empty())
            return run.UsageError("invalid value for --stars-texture: \"\" (a texture name)");
        output.starsTexture = *name;
    }
    if (line.files.size() != 1)
        return run.UsageError(line.files.empty() ? "no image given" : "one image at a time");
    const std::string path = line.files[0];
    const std::string target = line.Value("output").value_or(
        std::filesystem::path(path).replace_extension(".HOD").string());
    // Never written over, however the output is named.
    run.files.AddInput(path);
    if (const auto mapPath = line.Value("importance")) run.files.AddInput(*mapPath);
    return EachFile({path}, [&](const std::string& image) {
        return BuildOne(run, image, target, fit, *gain, output);
    });
}

}  // namespace
}  // namespace starloom::tools

int main(int argc, char** argv) {
    return starloom::tools::RunTool(starloom::tools::kTool, argc, argv, starloom::tools::Build);
}
