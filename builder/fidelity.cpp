#include "builder/fidelity.h"

#include "numeric/elementary.h"

#include <algorithm>
#include <cmath>

namespace starloom {

Fidelity ComparePictures(const Picture& reference, const Picture& picture) {
    constexpr double kPi = 3.14159265358979323846;
    double squared[3] = {}, absolute[3] = {}, total = 0.0;
    for (int y = 0; y < picture.height; ++y) {
        const double weight = numeric::Sine((y + 0.5) / picture.height * kPi);
        const int sourceRow = std::min(
            reference.height - 1,
            static_cast<int>(static_cast<long long>(y) * reference.height / picture.height));
        for (int x = 0; x < picture.width; ++x) {
            const float* want = reference.At(std::min(x, reference.width - 1), sourceRow);
            const float* got = picture.At(x, y);
            for (int c = 0; c < 3; ++c) {
                const double d = std::clamp(static_cast<double>(want[c]), 0.0, 1.0) - got[c];
                squared[c] += weight * d * d;
                absolute[c] += weight * std::fabs(d);
            }
            total += weight;
        }
    }
    Fidelity f;
    const auto decibels = [](double mse) { return mse > 0.0 ? -10.0 * std::log10(mse) : 99.0; };
    f.psnrAll = decibels((squared[0] + squared[1] + squared[2]) / (3.0 * total));
    for (int c = 0; c < 3; ++c) {
        const double mse = squared[c] / total;
        f.psnr[c] = decibels(mse);
        f.meanAbsolute[c] = absolute[c] / total;
    }
    return f;
}

Fidelity MeasureFidelity(const Picture& image, const HodBackground& background, bool rawColours) {
    RenderOptions options;
    options.width = image.width;
    options.rawColours = rawColours;
    return ComparePictures(image, RenderHod(background, options));
}

}  // namespace starloom
