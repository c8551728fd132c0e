#include "render/png_file.h"

#include "platform/file_io.h"
#include "render/image_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace starloom {
namespace {

struct WriteTarget {
    std::FILE* file = nullptr;
    bool ok = true;
};

void WriteChunk(void* context, void* data, int size) {
    auto* target = static_cast<WriteTarget*>(context);
    if (target->ok && size > 0 &&
        std::fwrite(data, 1, static_cast<std::size_t>(size), target->file) !=
            static_cast<std::size_t>(size)) {
        target->ok = false;
    }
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

bool WritePng(const std::string& path, const RgbImage& image, std::string& error) {
    std::string tempPath;
    std::FILE* file = platform::CreateTempFileBeside(path, tempPath);
    if (file == nullptr) {
        error = std::string("cannot create a file beside it: ") + std::strerror(errno);
        return false;
    }
    WriteTarget target{file, true};
    bool ok =
        detail::EncodePngRgb(image.width, image.height, image.rgb.data(), WriteChunk, &target);
    if (!ok) error = "cannot encode the picture";
    const int writeErrno = errno;
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (ok && !(target.ok && flushed && closed)) {
        error = std::string("cannot write: ") + std::strerror(target.ok ? errno : writeErrno);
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
