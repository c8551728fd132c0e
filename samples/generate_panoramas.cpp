// Synthetic panoramas for starloom-build's tests and benchmarks: smooth nebula
// fields, sharp bright filaments, point stars and a planet disc, each laid
// out as starloom-render draws a panorama.
//   starloom_generate_panoramas FOLDER [--width W] [--tga]
// writes nebula, filaments, stars (with stars.txt, the true star centres in
// pixels) and planet; --tga writes planet as a run-length encoded TGA and
// filaments as a plain one as well.
#include "numeric/elementary.h"
#include "render/panorama.h"
#include "render/png_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using starloom::Picture;
constexpr double kPi = 3.14159265358979323846;

struct Vec {
    double x = 0.0, y = 0.0, z = 0.0;
};
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Random {
    std::uint64_t state;
    double Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
    Vec Direction() {
        const double y = 2.0 * Next() - 1.0;
        const double phi = 2.0 * kPi * Next();
        const double r = std::sqrt(1.0 - y * y);
        return {r * starloom::numeric::Cosine(phi), y, r * starloom::numeric::Sine(phi)};
    }
};

Vec PixelDirection(const Picture& p, double u, double v) {
    const double theta = v / p.height * kPi;
    const double phi = (1.0 - u / p.width) * 2.0 * kPi + kPi / 2.0;
    const double s = starloom::numeric::Sine(theta);
    return {-starloom::numeric::Cosine(phi) * s, starloom::numeric::Cosine(theta),
            starloom::numeric::Sine(phi) * s};
}

Picture Blank(int width) {
    Picture p;
    p.width = width;
    p.height = width / 2;
    p.rgb.assign(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3, 0.0f);
    return p;
}

template <typename Shade>
void ForEachPixel(Picture& p, Shade shade) {
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x)
            shade(x, y, PixelDirection(p, x + 0.5, y + 0.5), p.At(x, y));
    }
}

// Glowing clouds with detail at every scale: a few wide faint blobs over the
// whole sky, and in a few clouds ever smaller and brighter knots, so that
// much of the sky is smooth and some of it is not.
void Nebula(Picture& p, std::uint64_t seed, double strength) {
    Random random{seed};
    struct Blob {
        Vec centre;
        double width;
        double colour[3];
    };
    struct Cloud {
        Vec centre;
        std::vector<Blob> knots;
    };
    constexpr double kSpread = 0.5;
    std::vector<Blob> wide;
    for (int i = 0; i < 10; ++i) {
        Blob b{random.Direction(), 0.1 + 0.4 * random.Next(), {}};
        for (double& c : b.colour) c = strength * (0.02 + 0.1 * random.Next());
        wide.push_back(b);
    }
    std::vector<Cloud> clouds;
    for (int n = 0; n < 4; ++n) {
        Cloud cloud{random.Direction(), {}};
        double tint[3];
        for (double& c : tint) c = 0.3 + 0.7 * random.Next();
        for (int level = 0; level < 4; ++level) {
            const double width = 0.01 / std::pow(4.0, level);
            const int count = 4 << (2 * level);
            for (int i = 0; i < count; ++i) {
                const Vec offset = random.Direction();
                const double spread = kSpread * random.Next();
                Vec d = {cloud.centre.x + spread * offset.x, cloud.centre.y + spread * offset.y,
                         cloud.centre.z + spread * offset.z};
                const double l = std::sqrt(Dot(d, d));
                d = {d.x / l, d.y / l, d.z / l};
                Blob b{d, width * (0.5 + random.Next()), {}};
                const double bright =
                    strength * (0.05 + 0.15 * random.Next()) / (1.0 + 0.5 * level);
                for (int c = 0; c < 3; ++c) b.colour[c] = bright * tint[c];
                cloud.knots.push_back(b);
            }
        }
        clouds.push_back(std::move(cloud));
    }
    const auto add = [](const Blob& b, Vec d, float* out) {
        const double distance = 1.0 - Dot(d, b.centre);
        if (distance > 12.0 * b.width) return;
        const double f = std::exp(-distance / b.width);
        for (int c = 0; c < 3; ++c) out[c] += static_cast<float>(b.colour[c] * f);
    };
    // the cosine of the widest reach of a cloud's knots from its centre
    const double reach = std::cos(kSpread + 0.5);
    ForEachPixel(p, [&](int, int, Vec d, float* out) {
        for (const Blob& b : wide) add(b, d, out);
        for (const Cloud& cloud : clouds) {
            if (Dot(d, cloud.centre) < reach) continue;
            for (const Blob& b : cloud.knots) add(b, d, out);
        }
    });
}

// Thin bright arcs along great circles, a pixel or two across.
void Filaments(Picture& p, std::uint64_t seed) {
    Random random{seed};
    struct Arc {
        Vec normal, middle;
        double width;
        double colour[3];
    };
    std::vector<Arc> arcs;
    for (int i = 0; i < 8; ++i) {
        const Vec n = random.Direction();
        Vec m = random.Direction();
        const double k = Dot(m, n);
        m = {m.x - k * n.x, m.y - k * n.y, m.z - k * n.z};
        const double l = std::sqrt(Dot(m, m));
        m = {m.x / l, m.y / l, m.z / l};
        Arc a{n, m, (1.0 + random.Next()) * kPi / p.height, {}};
        for (double& c : a.colour) c = 0.5 + 0.5 * random.Next();
        arcs.push_back(a);
    }
    ForEachPixel(p, [&](int, int, Vec d, float* out) {
        for (const Arc& a : arcs) {
            const double across = Dot(d, a.normal) / a.width;
            if (std::fabs(across) > 6.0) continue;
            const double f =
                std::exp(-across * across) * std::exp(-(1.0 - Dot(d, a.middle)) / 0.25);
            for (int c = 0; c < 3; ++c) out[c] += static_cast<float>(a.colour[c] * f);
        }
    });
}

struct StarAt {
    double u, v;
};

// Point stars, a Gaussian spot of 0.6 pixels in the picture, away from the poles.
std::vector<StarAt> Stars(Picture& p, std::uint64_t seed, int count) {
    Random random{seed};
    std::vector<StarAt> stars;
    for (int i = 0; i < count; ++i) {
        const StarAt s{p.width * random.Next(), p.height * (0.15 + 0.7 * random.Next())};
        const double bright = 0.6 + 0.4 * random.Next();
        const double tint[3] = {0.8 + 0.2 * random.Next(), 0.8 + 0.2 * random.Next(), 1.0};
        stars.push_back(s);
        for (int y = std::max(0, static_cast<int>(s.v) - 3);
             y <= std::min(p.height - 1, static_cast<int>(s.v) + 3); ++y) {
            for (int x = static_cast<int>(s.u) - 3; x <= static_cast<int>(s.u) + 3; ++x) {
                const double du = x + 0.5 - s.u, dv = y + 0.5 - s.v;
                const double f = bright * std::exp(-(du * du + dv * dv) / (2.0 * 0.6 * 0.6));
                float* out = p.At(((x % p.width) + p.width) % p.width, y);
                for (int c = 0; c < 3; ++c) out[c] += static_cast<float>(tint[c] * f);
            }
        }
    }
    return stars;
}

// A lit disc with a sharp rim.
void Planet(Picture& p, Vec centre, double radius) {
    const double pixel = kPi / p.height;
    ForEachPixel(p, [&](int, int, Vec d, float* out) {
        const double angle = std::acos(std::clamp(Dot(d, centre), -1.0, 1.0));
        const double cover = std::clamp((radius - angle) / pixel + 0.5, 0.0, 1.0);
        if (cover <= 0.0) return;
        const double r = std::min(angle / radius, 1.0);
        const double light = std::sqrt(1.0 - r * r) * (0.6 + 0.4 * d.y);
        const double colour[3] = {0.9 * light, 0.55 * light, 0.3 * light};
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<float>(out[c] * (1.0 - cover) + colour[c] * cover);
    });
}

bool Save(starloom::platform::RunFiles& files, const std::string& path, const Picture& p) {
    const starloom::platform::OutputStatus written =
        starloom::WritePng(files, path, starloom::QuantisePicture(p));
    if (!written.Written()) {
        std::fprintf(stderr, "error: %s: %s\n", path.c_str(), written.Describe().c_str());
        return false;
    }
    return true;
}

// 24-bit true colour, top-left origin, plain (type 2) or run-length encoded (type 10).
bool SaveTga(starloom::platform::RunFiles& files, const std::string& path, const Picture& p,
             bool encoded) {
    const starloom::RgbImage image = starloom::QuantisePicture(p);
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[2] = encoded ? 10 : 2;
    bytes[12] = static_cast<std::uint8_t>(image.width & 0xFF);
    bytes[13] = static_cast<std::uint8_t>(image.width >> 8);
    bytes[14] = static_cast<std::uint8_t>(image.height & 0xFF);
    bytes[15] = static_cast<std::uint8_t>(image.height >> 8);
    bytes[16] = 24;
    bytes[17] = 0x20;
    const auto bgr = [&image](std::size_t i, std::uint8_t* out) {
        out[0] = image.rgb[3 * i + 2];
        out[1] = image.rgb[3 * i + 1];
        out[2] = image.rgb[3 * i];
    };
    const std::size_t count =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    for (std::size_t i = 0; i < count;) {
        std::uint8_t pixel[3];
        bgr(i, pixel);
        if (!encoded) {
            bytes.insert(bytes.end(), pixel, pixel + 3);
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (run < 128 && i + run < count) {
            std::uint8_t next[3];
            bgr(i + run, next);
            if (next[0] != pixel[0] || next[1] != pixel[1] || next[2] != pixel[2]) break;
            ++run;
        }
        bytes.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
        bytes.insert(bytes.end(), pixel, pixel + 3);
        i += run;
    }
    const starloom::platform::OutputStatus written =
        starloom::platform::WriteOutputFile(files, path, bytes);
    if (!written.Written()) {
        std::fprintf(stderr, "error: %s: %s\n", path.c_str(), written.Describe().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: starloom_generate_panoramas FOLDER [--width W] [--tga]\n");
        return 1;
    }
    const std::string folder = argv[1];
    int width = 2048;
    bool tga = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--width" && i + 1 < argc) width = std::atoi(argv[++i]);
        else if (arg == "--tga")
            tga = true;
    }
    if (width < 16 || width > 16384 || width % 2 != 0) {
        std::fprintf(stderr, "error: --width must be even, 16..16384\n");
        return 1;
    }
    bool ok = true;
    starloom::platform::RunFiles files;
    Picture nebula = Blank(width);
    Nebula(nebula, 1, 1.0);
    ok = Save(files, folder + "/nebula.png", nebula) && ok;

    Picture filaments = Blank(width);
    Nebula(filaments, 2, 0.6);
    Filaments(filaments, 3);
    ok = Save(files, folder + "/filaments.png", filaments) && ok;
    if (tga) ok = SaveTga(files, folder + "/filaments.tga", filaments, false) && ok;

    Picture stars = Blank(width);
    Nebula(stars, 4, 0.5);
    const std::vector<StarAt> at = Stars(stars, 5, std::max(4, width / 8));
    ok = Save(files, folder + "/stars.png", stars) && ok;
    if (std::FILE* list = std::fopen((folder + "/stars.txt").c_str(), "w")) {
        for (const StarAt& s : at) std::fprintf(list, "%.6f %.6f\n", s.u, s.v);
        ok = std::fclose(list) == 0 && ok;
    } else {
        ok = false;
    }

    Picture planet = Blank(width);
    Nebula(planet, 6, 0.7);
    Planet(planet, {0.5, 0.3, 0.812404}, 0.35);
    ok = Save(files, folder + "/planet.png", planet) && ok;
    if (tga) ok = SaveTga(files, folder + "/planet.tga", planet, true) && ok;
    return ok ? 0 : 1;
}
