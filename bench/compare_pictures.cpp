// Compares two panoramas of one size as the builder measures its fidelity:
// PSNR over the three channels, every pixel weighted by its solid angle.
//   starloom_compare_pictures REFERENCE.png PICTURE.png
#include "builder/fidelity.h"
#include "builder/panorama_image.h"
#include "platform/file_io.h"

#include <cstdio>
#include <vector>

namespace {

bool Load(const char* path, starloom::Picture& picture) {
    std::vector<std::uint8_t> bytes;
    if (!starloom::platform::ReadWholeFile(path, bytes)) {
        std::fprintf(stderr, "%s: cannot be read\n", path);
        return false;
    }
    starloom::ImageReadResult read = starloom::DecodePanoramaImage(bytes, true);
    if (read.error != starloom::ImageError::None) {
        std::fprintf(stderr, "%s: %s\n", path, starloom::DescribeImageError(read).c_str());
        return false;
    }
    picture = std::move(read.picture);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s REFERENCE.png PICTURE.png\n", argv[0]);
        return 1;
    }
    starloom::Picture reference, picture;
    if (!Load(argv[1], reference) || !Load(argv[2], picture)) return 2;
    if (reference.width != picture.width || reference.height != picture.height) {
        std::fprintf(stderr, "the pictures differ in size\n");
        return 2;
    }
    const starloom::Fidelity f = starloom::ComparePictures(reference, picture);
    std::printf("%.2f\n", f.psnrAll);
    return 0;
}
