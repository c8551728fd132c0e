#pragma once

#include "btg/btg_background.h"
#include "hod/hod_model.h"
#include "render/panorama.h"

#include <array>

namespace starloom {

// The sky from the centre of the sphere through a flat picture: a view as
// the player sees it, or one face of a cube map.

// Pixel (i, j) looks along forward + right * a + down * b, where a runs from
// -halfWidth at the left edge to +halfWidth at the right and b from
// -halfHeight at the top to +halfHeight at the bottom.
struct ViewFrame {
    int width = 0;
    int height = 0;
    Direction forward;
    Direction right;
    Direction down;
    double halfWidth = 1.0;
    double halfHeight = 1.0;
};

inline constexpr double kDefaultFieldOfView = 90.0;
inline constexpr double kMinFieldOfView = 1.0;
inline constexpr double kMaxFieldOfView = 170.0;

// A view in the game's axes, y up. Yaw 0, pitch 0 looks along -z, at the
// middle of the panorama, with +x to the right; yaw turns right (90 looks
// along +x), pitch up (90 looks along +y). The field of view is across the
// width; the height is 9/16 of the width.
ViewFrame LookingAt(double yawDegrees, double pitchDegrees, double fieldOfViewDegrees, int width);

// The faces of a cube map in OpenGL's order and orientation: a shader that
// samples the map with a direction gets the sky in that direction.
enum class CubeFace { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };
inline constexpr std::array<CubeFace, 6> kCubeFaces = {CubeFace::PositiveX, CubeFace::NegativeX,
                                                       CubeFace::PositiveY, CubeFace::NegativeY,
                                                       CubeFace::PositiveZ, CubeFace::NegativeZ};
// "px", "nx", "py", "ny", "pz", "nz".
const char* CubeFaceSuffix(CubeFace face);
ViewFrame CubeFaceFrame(CubeFace face, int size);
// The face a direction falls on and where, in pixels, as OpenGL picks it:
// the axis of the largest component, ties to x before y before z.
struct CubePoint {
    CubeFace face = CubeFace::PositiveX;
    double u = 0.0;
    double v = 0.0;
};
CubePoint DirectionToCube(Direction d, int size);

// The direction through a point of the picture, in pixels ((i + 0.5, j + 0.5)
// is pixel (i, j)'s centre); not of unit length.
Direction ViewDirection(const ViewFrame& frame, double u, double v);
// Where a direction lands in the picture; inFront is false for directions at
// or behind the picture's plane.
struct ViewPoint {
    double u = 0.0;
    double v = 0.0;
    bool inFront = false;
};
ViewPoint DirectionToView(const ViewFrame& frame, Direction d);

// The same drawing as RenderBtg and RenderHod (background colour, triangles,
// stars, gain, wireframe) through the frame. A BTG's triangles are drawn
// between its vertices as the conversion places them on the sphere.
Picture RenderBtgView(const BtgRecords& records, const RenderOptions& options,
                      const ViewFrame& frame);
Picture RenderHodView(const HodBackground& background, const RenderOptions& options,
                      const ViewFrame& frame);

// The six faces (in kCubeFaces order, each N x N) in the horizontal cross
// layout, 4N x 3N: +y above +z, then -x, +z, +x, -z across the middle row,
// -y below +z; the rest is black.
Picture CubeCross(const std::array<Picture, 6>& faces);
// Where each face lies in the cross, in face sizes from its top left.
struct CubeCrossPlace {
    CubeFace face;
    int column;
    int row;
};
inline constexpr std::array<CubeCrossPlace, 6> kCubeCrossPlaces = {{{CubeFace::PositiveY, 1, 0},
                                                                    {CubeFace::NegativeX, 0, 1},
                                                                    {CubeFace::PositiveZ, 1, 1},
                                                                    {CubeFace::PositiveX, 2, 1},
                                                                    {CubeFace::NegativeZ, 3, 1},
                                                                    {CubeFace::NegativeY, 1, 2}}};

}  // namespace starloom
