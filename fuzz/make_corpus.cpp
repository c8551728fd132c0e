// Writes the seed corpora of the fuzz targets: small backgrounds made here,
// each covering one shape of input, and a few command lines.
#include "btg/btg_background.h"
#include "bytes/byte_order.h"
#include "frontend/background_hod.h"
#include "fuzz/fuzz_options.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace starloom;

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::vector<std::uint8_t> WithOptions(std::uint8_t flags, float brightness,
                                      const BtgBackground& background) {
    std::vector<std::uint8_t> out = {flags};
    ByteWriter(out).LeF32(brightness);
    const std::vector<std::uint8_t> btg = EncodeBtg(background);
    out.insert(out.end(), btg.begin(), btg.end());
    return out;
}

BtgVertex Vertex(double x, double y, int red, int green, int blue, int alpha, int intensity) {
    BtgVertex v;
    v.x = x;
    v.y = y;
    v.red = red;
    v.green = green;
    v.blue = blue;
    v.alpha = alpha;
    v.intensity = intensity;
    return v;
}

BtgStar Star(double x, double y, int red, int green, int blue, const std::string& name) {
    BtgStar s;
    s.x = x;
    s.y = y;
    s.red = red;
    s.green = green;
    s.blue = blue;
    s.name = name;
    return s;
}

BtgPolygon Polygon(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    BtgPolygon p;
    p.vertexIndex0 = a;
    p.vertexIndex1 = b;
    p.vertexIndex2 = c;
    return p;
}

BtgBackground Triangle() {
    BtgBackground bg;
    bg.vertices = {Vertex(2559, 1024, 255, 128, 0, 255, 255),
                   Vertex(2000, 900, 10, 20, 30, 128, 200),
                   Vertex(2300, 1200, 200, 200, 200, 64, 255)};
    bg.polygons = {Polygon(0, 1, 2)};
    return bg;
}

BtgBackground Stars() {
    BtgBackground bg;
    bg.stars = {Star(100, 200, 255, 255, 255, "star_small"), Star(1280, 1024, 90, 80, 70, ""),
                Star(10, 2000, 200, 150, 100, "<untitled>"), Star(5, 5, 1, 2, 3, "star_small")};
    return bg;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 1;
    }
    const std::string root = argv[1];
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    bool ok = true;
    // Each background also gives the HOD reader a file written by our converter.
    auto btg = [&](const char* name, std::uint8_t flags, float brightness,
                   const BtgBackground& bg) {
        const std::vector<std::uint8_t> input = WithOptions(flags, brightness, bg);
        ok = WriteFile(root + "/btg_conversion/" + name, input) && ok;
        const std::vector<std::uint8_t> file = EncodeBtg(bg);
        BtgRecords records;
        ok = ViewBtg(file, records) == BtgLoadError::None &&
             WriteFile(root + "/hod_reader/" + name,
                       EncodeBackgroundHod(records, fuzz::DecodeOptions(input.data()))) &&
             ok;
    };

    btg("empty", 3, 1.0f, BtgBackground{});
    btg("triangle", 3, 1.0f, Triangle());
    btg("triangle-nc-nh-b2.5", 0, 2.5f, Triangle());
    btg("stars", 3, 1.5f, Stars());
    btg("stars-nc-inf", 2, kInf, Stars());

    BtgBackground mixed = Triangle();
    mixed.stars = Stars().stars;
    mixed.polygons.push_back(Polygon(0, 2, 7));  // names a missing vertex
    btg("mixed-missing-vertex", 1, 0.5f, mixed);

    BtgBackground named;
    named.stars = {Star(1, 1, 9, 9, 9, std::string(300, 'n')),
                   Star(2, 2, 9, 9, 9, std::string("ab\0cd", 5))};
    btg("long-and-zero-names", 3, 1.0f, named);

    BtgBackground wild = Triangle();
    wild.header.canvasWidth = 0;
    wild.header.canvasHeight = 0;
    wild.header.backgroundRed = std::numeric_limits<std::int32_t>::min();
    wild.header.backgroundBlue = std::numeric_limits<std::int32_t>::max();
    wild.vertices[0].x = kNaN;
    wild.vertices[1].y = std::numeric_limits<double>::infinity();
    wild.vertices[2].red = std::numeric_limits<std::int32_t>::max();
    wild.vertices[2].alpha = std::numeric_limits<std::int32_t>::min();
    wild.stars = {Star(kNaN, 1e308, -1, 1 << 30, 255, "x")};
    btg("wild-values-nc-nh-inf", 0, kInf, wild);  // /B:1e39 gives infinity

    // A cut file: the loader must refuse it.
    std::vector<std::uint8_t> cut = WithOptions(3, 1.0f, mixed);
    cut.resize(cut.size() - 7);
    ok = WriteFile(root + "/btg_conversion/truncated", cut) && ok;

    auto args = [&](const char* name, const std::string& text) {
        ok = WriteFile(root + "/arguments/" + name,
                       std::vector<std::uint8_t>(text.begin(), text.end())) &&
             ok;
    };
    using namespace std::string_literals;
    args("switches", "\0/NH\0/NC\0/B:1.5\0m01.btg"s);
    args("numbers", "\0/B:2,5\0/B:1e2\0/B:25E-1\0/B:5E--1\0/B:1.2.3\0/B:-2\0/B:0e999"s);
    args("names", "\2C:\\bg\\m01.btg\0a.b\\m01\0m01.x.btg\0\x81\\.btg\0data/Bg/m01.btg"s);
    args("usage", "\1m01.btg\0/?\0/NC"s);
    return ok ? 0 : 1;
}
