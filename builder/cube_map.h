#pragma once

#include "render/panorama.h"
#include "render/views.h"

#include <array>

namespace starloom {

// The sky a cube map's faces show (kCubeFaces order and orientation, as
// starloom-render writes them; square and of one size) as an
// equirectangular panorama width pixels wide and half as high, laid on the
// sphere as the builder lays a panorama: each pixel is the face its centre
// looks at, sampled bilinearly there (clamped at the face's edge).
Picture CubeMapToPanorama(const std::array<Picture, 6>& faces, int width);

// The width a cube map of faces faceSize pixels square is resampled at: six
// times the face size (at most kMaxImageWidth), so that about two panorama
// pixels fall across a face's pixel at its centre, where they are largest,
// and the bilinear step softens a line a pixel wide little. Four times gave
// up to 1 dB more error against the sky the faces show.
int CubePanoramaWidth(int faceSize);

// The six faces of a horizontal cross (4N x 3N, as CubeCross lays them out),
// in kCubeFaces order.
std::array<Picture, 6> SplitCubeCross(const Picture& cross);

}  // namespace starloom
