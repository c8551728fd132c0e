#include "render/png_file.h"

#include "platform/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace starloom {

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

bool WritePng(const std::string& path, const RgbImage& image, std::string& error) {
    std::string tempPath;
    std::FILE* file = platform::CreateTempFileBeside(path, tempPath);
    if (file == nullptr) {
        error = std::string("cannot create a file beside it: ") + std::strerror(errno);
        return false;
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    // The fast setting keeps a 2048-wide panorama well under a second.
    png.flags = PNG_IMAGE_FLAG_FAST;
    bool ok = png_image_write_to_stdio(&png, file, 0, image.rgb.data(), 0, nullptr) != 0;
    if (!ok) error = png.message;
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (ok && !(flushed && closed)) {
        error = std::string("cannot write: ") + std::strerror(errno);
        ok = false;
    }
    if (ok && !platform::ReplaceFile(tempPath, path)) {
        error = std::string("cannot replace it: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok) platform::RemoveFile(tempPath);
    return ok;
}

bool ReadPng(const std::string& path, RgbImage& image, std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        error = png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
    if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0) {
        error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

}  // namespace starloom
