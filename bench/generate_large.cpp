// Writes a large generated background for the benchmarks. Deterministic: the
// same arguments always give the same bytes.
//   starloom_generate_large OUTPUT.btg [--scale=S] [--names=N] [--stars=N] [--distinct-names]
//                           [--stars-only]
#include "bench/large_background.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s OUTPUT.btg [--scale=S] [--names=N] [--stars=N] [--distinct-names] "
                 "[--stars-only]\n",
                 program);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace starloom;
    const char* output = nullptr;
    double scale = 1.0;
    long names = -1;
    long stars = -1;
    bool distinctNames = false;
    bool starsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char* end = nullptr;
        if (arg.rfind("--scale=", 0) == 0) {
            scale = std::strtod(arg.c_str() + 8, &end);
            if (*end != '\0' || !(scale > 0.0 && scale <= 16.0)) return Usage(argv[0]);
        } else if (arg.rfind("--names=", 0) == 0) {
            names = std::strtol(arg.c_str() + 8, &end, 10);
            if (*end != '\0' || names < 1) return Usage(argv[0]);
        } else if (arg.rfind("--stars=", 0) == 0) {
            stars = std::strtol(arg.c_str() + 8, &end, 10);
            if (*end != '\0' || stars < 0) return Usage(argv[0]);
        } else if (arg == "--distinct-names") {
            distinctNames = true;
        } else if (arg == "--stars-only") {
            starsOnly = true;
        } else if (output == nullptr && arg.rfind("--", 0) != 0) {
            output = argv[i];
        } else {
            return Usage(argv[0]);
        }
    }
    if (output == nullptr) return Usage(argv[0]);

    bench::LargeBackgroundShape shape = bench::ScaledShape(scale);
    if (names > 0) shape.nameCount = static_cast<std::size_t>(names);
    if (stars >= 0) shape.starCount = static_cast<std::size_t>(stars);
    shape.distinctNames = distinctNames;
    if (starsOnly) shape.columns = shape.rows = 0;

    const std::vector<std::uint8_t> bytes = EncodeBtg(bench::MakeLargeBackground(shape));
    std::FILE* out = std::fopen(output, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot create %s\n", output);
        return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "cannot write %s\n", output);
        return 1;
    }
    return 0;
}
