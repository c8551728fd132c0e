// The panorama image reader (the PNG, JPEG, TGA and Radiance checks, then stb_image) on
// arbitrary bytes.
#include "builder/panorama_image.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace starloom;
    const ImageReadResult read = DecodePanoramaImage({data, size}, true);
    if (DescribeImageError(read).empty()) std::abort();
    if (read.error != ImageError::None) {
        if (!read.picture.rgb.empty()) std::abort();
        return 0;
    }
    const Picture& p = read.picture;
    if (p.width < kMinImageWidth || p.width > kMaxImageWidth || p.height < kMinImageHeight ||
        p.height > kMaxImageHeight ||
        p.rgb.size() !=
            static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3) {
        std::abort();
    }
    for (const float value : p.rgb) {
        if (!(value >= 0.0f && value <= 1.0f)) std::abort();
    }
    return 0;
}
