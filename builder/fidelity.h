#pragma once

#include "hod/hod_model.h"
#include "render/panorama.h"

namespace starloom {

// How closely a built background shows its image, channel by channel, with
// every pixel weighted by its solid angle.
struct Fidelity {
    double psnr[3] = {};          // dB, against a peak of 1
    double psnrAll = 0.0;         // over the three channels' errors together
    double meanAbsolute[3] = {};  // on the 0..1 scale
};

// The background drawn back by the renderer at the image's width (the image
// resampled by rows when it is not 2:1) and compared with the image, whose
// values are taken clamped to 0..1. rawColours: the bytes are 0..255.
Fidelity MeasureFidelity(const Picture& image, const HodBackground& background, bool rawColours);
Fidelity ComparePictures(const Picture& reference, const Picture& picture);

}  // namespace starloom
