#pragma once

#include "render/panorama.h"
#include "render/views.h"

#include <array>

namespace starloom {

// The sky a cube map's faces show (kCubeFaces order and orientation, as
// starloom-render writes them; square and of one size) as an
// equirectangular panorama width pixels wide and half as high, laid on the
// sphere as the builder lays a panorama: each pixel is the face its centre
// looks at, read there from the cubic spline through the face's pixels (the
// B-spline that passes through them, mirrored at the face's edge), clamped
// to 0..1. Bilinear reading softened a line a pixel or two wide into a tent
// twice as wide, which the mesh then showed: 3 to 4 dB more error on such
// lines, and as much as 2.3 dB below building from a panorama of that sky.
Picture CubeMapToPanorama(std::array<Picture, 6> faces, int width);

// The width a cube map of faces faceSize pixels square is resampled at: six
// times the face size (at most kMaxImageWidth), so that about two panorama
// pixels fall across a face's pixel at its centre, where they are largest.
// Four times lost up to 1.9 dB on lines a pixel or two wide; eight gained at
// most 0.3 dB more, at nearly twice the pixels.
int CubePanoramaWidth(int faceSize);

// The six faces of a horizontal cross (4N x 3N, as CubeCross lays them out),
// in kCubeFaces order.
std::array<Picture, 6> SplitCubeCross(const Picture& cross);

}  // namespace starloom
