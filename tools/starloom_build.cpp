// starloom-build: a new background from a panorama image, the best picture
// for its face budget, as a HOD or (for the first game) a BTG.
#include "tools/starloom_build.h"
#include "btg/btg_background.h"
#include "builder/background_output.h"
#include "builder/cube_map.h"
#include "builder/fidelity.h"
#include "builder/old_background.h"
#include "builder/panorama_image.h"
#include "builder/sphere_mesh.h"
#include "builder/star_finder.h"
#include "hod/hod_reader.h"
#include "hod/hod_writer.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/threads.h"
#include "tools/command_line.h"
#include "tools/tool.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace starloom::tools {
namespace {

const OptionEntry kOptions[] = {
    {"output", 'o', "PATH",
     "NAME.HOD, or NAME.btg for the first game; a folder (which must exist) for several images "
     "(default: the image's name with .HOD, beside it)"},
    {"cubemap", 0, "[=cross]",
     "IMAGE names a cube map as starloom-render writes one: IMAGE-px.png, -nx, -py, -ny, -pz, -nz, "
     "square and of one size; =cross: IMAGE is the horizontal cross (default: IMAGE is a "
     "panorama)"},
    {"faces", 'f', "N", "face budget, 8..1000000 (default 75000)"},
    {"full-range", 0, nullptr,
     "HOD colour bytes 0..255 (default 0..127, 127 is full as the game reads)"},
    {"gain", 'g', "G", "multiply the image's colours by G first, 0..1000 (default 1)"},
    {"exposure", 0, "EV",
     "Radiance (.hdr) images: their linear values times 2^EV, then clamped to 0..1; -30..30 "
     "(default 0)"},
    {"stars", 0, nullptr,
     "write point-like bright stars as a plain star field, each dot fitted to its star; warns "
     "when the background built without them is the better picture (default: off)"},
    {"star-threshold", 0, "T",
     "with --stars: how much brighter than its surroundings a star's peak is, 0.01..1 of full "
     "(default 0.2)"},
    {"stars-texture", 0, "NAME",
     "write the stars as a group textured with NAME (implies --stars; default: a plain star "
     "field)"},
    {"importance", 0, "MAP",
     "an image of any kind taken, 2:1 or the image's size: brighter wants more detail "
     "(default: none, every pixel alike)"},
    {"stretch", 0, nullptr, "take an image that is not 2:1 as a whole panorama (default: refused)"},
    {"uniform", 0, nullptr,
     "a plain latitude-longitude grid of the same budget, to compare (default: off)"},
    {"report", 0, nullptr,
     "print faces, vertices, meshes, stars, time and the fidelity (default: one line)"},
    {"json", 0, nullptr, "print the report as JSON (default: off)"},
};

// Stops either way: a factor of a billion at most.
constexpr double kMaxExposure = 30.0;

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

// An 8-bit image as its samples, which the mesh holds as they are.
Image DecodeImageSamples(InputFile input, bool anyAspect, double exposure, unsigned threads) {
    Image image;
    image.regular = input.kind != InputKind::NotRegular;
    image.opened = input.kind != InputKind::NotRegular && input.kind != InputKind::Unreadable;
    if (image.opened) image.read = DecodePanoramaSamples(input.bytes, anyAspect, exposure, threads);
    return image;
}

Image ReadImage(const std::string& path, bool anyAspect, double exposure = 0.0) {
    Image image;
    // a FIFO or device is never opened: it could block or never end
    image.regular = platform::ClassifyFile(path) != platform::FileKind::NotRegular;
    std::vector<std::uint8_t> bytes;
    image.opened = image.regular && platform::ReadWholeFile(path, bytes);
    if (image.opened) image.read = DecodePanoramaImage(bytes, anyAspect, exposure);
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

const Tool kTool = {"starloom-build", "starloom-build [options] IMAGE...",
                    "Builds a background from each equirectangular panorama IMAGE (PNG, JPEG,\n"
                    "TGA or Radiance .hdr) or cube map (--cubemap): a closed sphere mesh, finely\n"
                    "tessellated where the picture has detail, with the vertex colours fitted to\n"
                    "the pixels. The panorama lies on the sphere as starloom-render draws one.\n"
                    "IMAGE may be a BTG or a HOD: its sky as the game shows it is built again,\n"
                    "its stars kept as they are.",
                    kOptions};

// What IMAGE names: a panorama, six face pictures beside it, or a cross.
enum class SkyKind { Panorama, CubeFaces, CubeCross };

// The face pictures of a cube map named NAME.png: NAME-px.png and so on, as
// starloom-render writes them.
std::string FacePath(const std::string& path, CubeFace face) {
    std::string base = path;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0)
        base.resize(base.size() - 4);
    return base + "-" + CubeFaceSuffix(face) + ".png";
}

// Every file the sky of IMAGE is read from.
std::vector<std::string> SkyFiles(const std::string& path, SkyKind kind) {
    if (kind != SkyKind::CubeFaces) return {path};
    std::vector<std::string> files;
    files.reserve(kCubeFaces.size());
    for (const CubeFace face : kCubeFaces) files.push_back(FacePath(path, face));
    return files;
}

std::string SizeText(const Picture& p) {
    return std::to_string(p.width) + " x " + std::to_string(p.height);
}

// The panorama of IMAGE; a cube map's is resampled at CubePanoramaWidth.
// Reports what is refused.
bool ReadSky(const std::string& path, SkyKind kind, bool anyAspect, double exposure, Image& sky) {
    if (kind == SkyKind::Panorama) {
        sky = ReadImage(path, anyAspect, exposure);
        return !ReportImageError(path, sky);
    }
    std::array<Picture, 6> faces;
    bool radiance = false;
    if (kind == SkyKind::CubeCross) {
        Image cross = ReadImage(path, true, exposure);
        if (ReportImageError(path, cross)) return false;
        const Picture& c = cross.read.picture;
        if (c.width % 4 != 0 || c.width / 4 * 3 != c.height) {
            PrintError(path + ": not a cube map: the cross is " + SizeText(c) +
                       " pixels; it is 4N x 3N, N the face size");
            return false;
        }
        faces = SplitCubeCross(c);
        radiance = cross.read.radiance;
    } else {
        for (const CubeFace face : kCubeFaces) {
            const std::string facePath = FacePath(path, face);
            Image image = ReadImage(facePath, true, exposure);
            if (ReportImageError(facePath, image)) return false;
            const Picture& p = image.read.picture;
            const Picture& first = faces[0];
            if (p.width != p.height || (face != CubeFace::PositiveX && p.width != first.width)) {
                PrintError(facePath + ": not a cube face: it is " + SizeText(p) +
                           " pixels; the faces are square and of one size" +
                           (face == CubeFace::PositiveX
                                ? ""
                                : " (" + FacePath(path, CubeFace::PositiveX) + " is " +
                                      SizeText(first) + ")"));
                return false;
            }
            faces[static_cast<std::size_t>(face)] = std::move(image.read.picture);
            radiance = radiance || image.read.radiance;
        }
    }
    sky = Image{};
    sky.opened = true;
    sky.read.radiance = radiance;
    const int width = CubePanoramaWidth(faces[0].width);
    sky.read.picture = CubeMapToPanorama(std::move(faces), width);
    return true;
}

// An old background as the input: its sky without stars to build from, the
// same with stars to measure by, and the stars to carry over.
struct OldSky {
    bool btg = false;
    Picture picture;
    Picture shown;
    std::vector<StarGroup> starGroups;
    std::vector<BtgStar> btgStars;
    BtgHeader header;  // a BTG's, for its background colour
};

bool ReadOldSky(const std::string& path, const InputFile& input, bool measure, OldSky& sky) {
    const std::span<const std::uint8_t> bytes(input.bytes.data(), input.bytes.size());
    if (input.kind == InputKind::Btg) {
        BtgRecords records;
        const BtgLoadError loaded = ViewBtg(bytes, records);
        if (loaded != BtgLoadError::None) {
            PrintError(path + ": refused: " + DescribeLoadError(loaded));
            return false;
        }
        if (!(records.header.canvasWidth > 0 && records.header.canvasHeight > 0)) {
            PrintError(path + ": the canvas size is not positive, so it shows no sky");
            return false;
        }
        sky.btg = true;
        sky.header = records.header;
        sky.picture = BtgSkyPicture(records, kOldSkyWidth, false);
        if (measure) sky.shown = BtgSkyPicture(records, kOldSkyWidth, true);
        sky.starGroups = BtgStarGroups(records);
        sky.btgStars = BtgStarsOnCanvas(records, sky.picture.width, sky.picture.height);
        return true;
    }
    HodReadResult read = ReadHod(bytes);
    if (!read.Ok()) {
        PrintError(path + ": " + DescribeHodReadError(read.error));
        return false;
    }
    sky.picture = HodSkyPicture(read.background, kOldSkyWidth, false);
    if (measure) sky.shown = HodSkyPicture(read.background, kOldSkyWidth, true);
    sky.starGroups = std::move(read.background.starGroups);
    return true;
}

// The background of one image, written to target.
int BuildOne(ToolRun& run, const std::string& path, SkyKind kind, const std::string& target,
             MeshFit fit, double gain, double exposure, double starThreshold,
             const OutputOptions& output, const BuildProgress& onProgress) {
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
    Image image;
    OldSky old;
    bool oldSky = false;
    if (kind == SkyKind::Panorama) {
        // told by the content, as the other tools tell them
        InputFile input = ReadInputFile(path);
        oldSky = input.kind == InputKind::Btg || input.kind == InputKind::Hod;
        if (oldSky) {
            if (!ReadOldSky(path, input, report, old)) return kExitBadInput;
            if (stars) PrintWarning(path + ": --stars applies to images; its own stars are kept");
            image.opened = true;
            image.read.picture = std::move(old.picture);
        } else {
            image = DecodeImageSamples(std::move(input), line.Has("stretch"), exposure,
                                       platform::ThreadCountForRun());
            if (ReportImageError(path, image)) return kExitBadInput;
        }
    } else if (!ReadSky(path, kind, line.Has("stretch"), exposure, image)) {
        return kExitBadInput;
    }
    if (line.Has("exposure") && !image.read.radiance)
        PrintWarning(path + ": --exposure applies to Radiance (.hdr) images only");
    // an old sky is measured against itself as shown, its stars included
    const bool measure = report || (stars && !oldSky);
    BytePicture& samples = image.read.samples;
    Picture& picture = image.read.picture;
    // the values themselves only to measure by, to find stars in or to scale
    if (!samples.rgb.empty() && (measure || gain != 1.0)) {
        picture = PictureOfSamples(samples);
        samples = {};
    }
    const bool fromSamples = !samples.rgb.empty();
    const int width = fromSamples ? samples.width : picture.width;
    const int height = fromSamples ? samples.height : picture.height;
    if (gain != 1.0) {
        for (float& value : picture.rgb) value = static_cast<float>(value * gain);
    }
    if (const auto mapPath = line.Value("importance")) {
        const Image map = ReadImage(*mapPath, true);
        if (ReportImageError(*mapPath, map)) return kExitBadInput;
        const Picture& m = map.read.picture;
        if (m.width != 2 * m.height && (m.width != width || m.height != height)) {
            PrintError(*mapPath + ": not a panorama: the map is " + std::to_string(m.width) +
                       " x " + std::to_string(m.height) + " pixels; it is 2:1 or the image's size");
            return kExitBadInput;
        }
        fit.importance = ImportanceFor(map.read.picture, width, height);
    }
    // a line at a terminal; a host without one (the page) may be told too
    const bool progress = platform::StandardErrorIsTerminal();
    if (progress || onProgress) {
        fit.progress = [&fit, progress, &onProgress](std::size_t faces) {
            if (onProgress) onProgress(faces, fit.faces);
            if (!progress) return;
            std::fprintf(stderr, "\rbuilding: %zu of %zu faces", faces, fit.faces);
            std::fflush(stderr);
        };
    }

    fit.colourLevels = output.fullRange || btg ? 255 : 127;
    fit.threads = platform::ThreadCountForRun();
    if (btg && oldSky) {
        // its triangles are drawn linear across the canvas, where a flip's
        // long thin triangle can turn over
        fit.takesFlipped = [width, height](const std::array<Direction, 3>& corners) {
            return ShowsOnCanvasAsOnSphere(corners, width, height);
        };
    }
    Picture original = !measure ? Picture{} : oldSky ? std::move(old.shown) : picture;
    if (oldSky) ApplyGain(original, gain);
    std::vector<FoundStar> found;
    if (stars && !oldSky) found = FindAndRemoveStars(picture, starThreshold);
    if (!fromSamples) {
        samples = ToHeldBytes(picture, fit.threads);
        picture = {};
    }
    const SphereMesh mesh =
        line.Has("uniform") ? BuildUniformMesh(samples, fit) : BuildAdaptiveMesh(samples, fit);
    samples = {};
    if (progress) std::fprintf(stderr, "\r%60s\r", "");
    HodBackground hod = MeshToHod(mesh, found, width, height, output);
    if (oldSky) hod.starGroups = old.starGroups;
    std::size_t starCount = found.size();
    if (oldSky) {
        starCount = 0;
        for (const StarGroup& group : hod.starGroups) starCount += group.stars.size();
    }
    platform::OutputStatus written;
    if (btg) {
        OutputOptions canvas = output;
        // a BTG's own sky is drawn linear across its canvas
        canvas.canvasTriangles = oldSky;
        BtgBackground out = MeshToBtg(mesh, found, width, height, canvas);
        if (oldSky && old.btg) {
            // its stars are added to the background colour, so both are kept
            const CanvasColour shown = ShownBackgroundColour(old.header);
            out.header.backgroundRed = shown.red;
            out.header.backgroundGreen = shown.green;
            out.header.backgroundBlue = shown.blue;
            out.stars = std::move(old.btgStars);
        } else if (oldSky && starCount != 0) {
            PrintWarning(path + ": a BTG holds no star sizes: the HOD's " +
                         std::to_string(starCount) + " star(s) are left out");
            starCount = 0;
            hod.starGroups.clear();
        }
        written = platform::WriteOutputFile(run.files, target, EncodeBtg(out));
    } else {
        written = WriteHodFile(run.files, target, hod);
    }
    if (!written.Written()) return ReportOutput(target, written);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t faces = mesh.corners.size() / 3;
    std::optional<Fidelity> f;
    if (measure) f = MeasureFidelity(original, hod, output.fullRange);
    if (!found.empty()) {
        // the background built without --stars, its detail spent on them:
        // is it the better picture?
        MeshFit plain = fit;
        plain.progress = nullptr;
        const SphereMesh without = line.Has("uniform") ? BuildUniformMesh(original, plain)
                                                       : BuildAdaptiveMesh(original, plain);
        const Fidelity w = MeasureFidelity(original, MeshToHod(without, {}, width, height, output),
                                           output.fullRange);
        if (w.psnrAll > f->psnrAll) {
            PrintWarning(path + ": the " + std::to_string(found.size()) +
                         " stars found lower the fidelity: " + Fixed(f->psnrAll, 2) + " dB, " +
                         Fixed(w.psnrAll, 2) +
                         " dB without --stars (a higher --star-threshold takes fewer)");
        }
    }
    if (!report) {
        std::printf("%s -> %s (%zu faces)\n", path.c_str(), target.c_str(), faces);
        return kExitOk;
    }
    if (json) {
        const Json document = {
            {"image", path},
            {"output", target},
            {"width", width},
            {"height", height},
            {"faces", faces},
            {"vertices", mesh.points.size()},
            {"meshes", hod.meshes.size()},
            {"stars", starCount},
            {"seconds", Rounded(seconds, 3)},
            {"psnr", Rounded(f->psnrAll, 2)},
            {"psnrChannels",
             {Rounded(f->psnr[0], 2), Rounded(f->psnr[1], 2), Rounded(f->psnr[2], 2)}},
            {"meanAbsoluteError",
             {Rounded(f->meanAbsolute[0], 5), Rounded(f->meanAbsolute[1], 5),
              Rounded(f->meanAbsolute[2], 5)}},
        };
        std::printf("%s\n", JsonText(document).c_str());
        return kExitOk;
    }
    std::printf("%s -> %s\n", path.c_str(), target.c_str());
    std::printf("  image     %d x %d\n", width, height);
    std::printf("  faces     %zu\n  vertices  %zu\n  meshes    %zu\n  stars     %zu\n", faces,
                mesh.points.size(), hod.meshes.size(), starCount);
    std::printf("  time      %s s\n", Fixed(seconds, 2).c_str());
    std::printf("  PSNR      %s dB, %s / %s / %s (red / green / blue)\n",
                Fixed(f->psnrAll, 2).c_str(), Fixed(f->psnr[0], 2).c_str(),
                Fixed(f->psnr[1], 2).c_str(), Fixed(f->psnr[2], 2).c_str());
    std::printf("  mean |e|  %s / %s / %s\n", Fixed(f->meanAbsolute[0], 5).c_str(),
                Fixed(f->meanAbsolute[1], 5).c_str(), Fixed(f->meanAbsolute[2], 5).c_str());
    return kExitOk;
}

int Build(ToolRun& run, const BuildProgress& onProgress) {
    const CommandLine& line = run.line;
    MeshFit fit;
    const auto faces = IntegerOption(
        run, "faces", static_cast<long long>(kCoarseFaces), static_cast<long long>(kMaxFaces),
        static_cast<long long>(fit.faces), "the coarse start has 8 faces");
    if (!faces) return kExitUsage;
    fit.faces = static_cast<std::size_t>(*faces);
    const auto gain = GainOption(run);
    if (!gain) return kExitUsage;
    const auto exposure = NumberOption(run, "exposure", -kMaxExposure, kMaxExposure, 0.0);
    if (!exposure) return kExitUsage;
    const auto starThreshold = NumberOption(run, "star-threshold", kMinStarThreshold,
                                            kMaxStarThreshold, kDefaultStarThreshold);
    if (!starThreshold) return kExitUsage;
    OutputOptions output;
    output.fullRange = line.Has("full-range");
    if (const auto name = line.Value("stars-texture")) {
        if (name->empty())
            return run.UsageError("invalid value for --stars-texture: \"\" (a texture name)");
        output.starsTexture = *name;
    }
    SkyKind kind = SkyKind::Panorama;
    if (const auto text = line.Value("cubemap")) {
        if (!text->empty() && *text != "cross")
            return run.UsageError("invalid value for --cubemap: \"" + *text + "\" (only =cross)");
        if (line.Has("stretch"))
            return run.UsageError("--stretch and --cubemap exclude each other");
        kind = text->empty() ? SkyKind::CubeFaces : SkyKind::CubeCross;
    }
    if (line.files.empty()) return run.UsageError("no image given");
    const std::optional<std::string> outputPath = line.Value("output");
    std::error_code error;
    const bool toFolder = outputPath && std::filesystem::is_directory(*outputPath, error);
    if (line.files.size() > 1 && outputPath && !toFolder) {
        return run.UsageError("with several images, --output must name an existing folder: \"" +
                              *outputPath + "\"");
    }
    // Never written over, however the outputs are named: every file of the
    // run is known before the first is built.
    for (const std::string& path : line.files) {
        for (const std::string& file : SkyFiles(path, kind)) run.files.AddInput(file);
    }
    if (const auto mapPath = line.Value("importance")) run.files.AddInput(*mapPath);
    return EachFile(line.files, [&](const std::string& path) {
        const std::filesystem::path beside = std::filesystem::path(path).replace_extension(".HOD");
        const std::string target =
            !outputPath ? beside.string()
            : toFolder  ? (std::filesystem::path(*outputPath) / beside.filename()).string()
                        : *outputPath;
        return BuildOne(run, path, kind, target, fit, *gain, *exposure, *starThreshold, output,
                        onProgress);
    });
}

}  // namespace

int RunBuildTool(int argc, char** argv, const BuildProgress& onProgress) {
    return RunTool(kTool, argc, argv,
                   [&onProgress](ToolRun& run) { return Build(run, onProgress); });
}

}  // namespace starloom::tools

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Each heap grows by 32 MiB at least: grown by what each allocation
    // needed, the threads' heaps changed their mappings every few lists, and
    // every change held the other threads' page faults (the hand-over's
    // allocation of its lists took as long on four threads as on one). Only
    // the address space is taken; the pages come as they are touched.
    mallopt(M_TOP_PAD, 32 << 20);
#endif
    return starloom::tools::RunBuildTool(argc, argv, nullptr);
}
