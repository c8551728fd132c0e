#include "render/png_file.h"

#include "render/image_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace starloom {
namespace {

void WriteChunk(void* context, void* data, int size) {
    auto* file = static_cast<platform::OutputFile*>(context);
    if (size > 0) file->Write(data, static_cast<std::size_t>(size));
}

}  // namespace

RgbImage QuantisePicture(const Picture& picture) {
    RgbImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.rgb.resize(picture.rgb.size());
    for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
        const float v = picture.rgb[i];
        // v lies in (0, 1) here, so adding a half and truncating rounds to nearest
        image.rgb[i] =
            !(v > 0.0f) ? 0 : (v >= 1.0f ? 255 : static_cast<std::uint8_t>(v * 255.0f + 0.5f));
    }
    return image;
}

platform::OutputStatus WritePng(platform::RunFiles& run, const std::string& path,
                                const RgbImage& image) {
    platform::OutputFile file;
    if (const platform::OutputStatus opened = file.Open(run, path); !opened.Written())
        return opened;
    if (!detail::EncodePngRgb(image.width, image.height, image.rgb.data(), WriteChunk, &file)) {
        file.Abandon();
        return {platform::OutputResult::WriteFailed, 0};
    }
    return file.Commit();
}

bool ReadPng(const std::string& path, RgbImage& image, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::string("cannot open it: ") + std::strerror(errno);
        return false;
    }
    const bool ok = detail::DecodePngRgb(file, image.width, image.height, image.rgb, error);
    std::fclose(file);
    return ok;
}

}  // namespace starloom
