#pragma once

#include "btg/btg_background.h"
#include "hod/hod_model.h"
#include "render/sky_geometry.h"

namespace starloom {

inline constexpr int kDefaultPanoramaWidth = 2048;
inline constexpr int kMinPanoramaWidth = 16;
inline constexpr int kMaxPanoramaWidth = 16384;

struct RenderOptions {
    int width = kDefaultPanoramaWidth;  // the height is half of it
    bool drawStars = true;
    bool wireframe = false;
    // HOD: show colour bytes as byte/255 instead of the game's signed reading.
    bool rawColours = false;
    // BTG: what no triangle covers shows the header's background colour.
    bool fillBackground = false;
    double gain = 1.0;
    // A red ring at every T-junction, where the mesh can crack.
    bool markCracks = false;
};

// Where a canvas position lands in a panorama, as CanvasToSphere turns it.
PanoramaPoint CanvasToPanorama(const BtgHeader& header, double x, double y, int width, int height);

// The triangles over black (or the background colour), then the stars.
Picture RenderBtg(const BtgRecords& records, const RenderOptions& options);
// The mesh triangles in mesh order over black, then the star groups.
Picture RenderHod(const HodBackground& background, const RenderOptions& options);

}  // namespace starloom
