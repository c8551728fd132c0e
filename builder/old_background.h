#pragma once

#include "btg/btg_background.h"
#include "convert/star_conversion.h"
#include "hod/hod_model.h"
#include "render/panorama.h"

#include <vector>

namespace starloom {

// A background of either game taken as the input of a new build: its sky as
// a panorama, drawn without stars (the stars are carried over as records,
// not found again in the picture).

// The width the old sky is drawn at: the renderer's default, so that the
// mesh's vertices sit on the pixel centres of the old sky as it is drawn
// back. Drawn twice as wide, every centre of the default picture falls
// midway between two of the fitted picture's, just where the mesh blends
// across a painted edge; and the renderer leaves out triangles whose corners
// land too far outside the picture, which depends on its width.
inline constexpr int kOldSkyWidth = kDefaultPanoramaWidth;

// A first-game background as the game paints it: its triangles linear across
// the canvas over its background colour, and the sky they leave uncovered in
// that colour. Where a triangle's corner lies on another's edge (a
// T-junction) the two are filled on the one canvas, so no crack opens
// between them as it does once each is carried onto the sphere alone.
// withStars: its stars over it, as a picture to measure the result by.
Picture BtgSkyPicture(const BtgRecords& records, int width, bool withStars);

// Its stars as the converter writes them: the same groups, names, sizes and
// colours.
std::vector<StarGroup> BtgStarGroups(const BtgRecords& records);

// Its background colour as it shows, each channel taken into 0..255, for the
// BTG built from it: no vertex's blend over it (at a weight a rounding off
// 1) can then swing.
CanvasColour ShownBackgroundColour(const BtgHeader& header);

// Its star records, placed on a canvas of width x height pixels (the
// builder's own BTG canvas) where they show at the same points of the sky,
// for a BTG over the background colour ShownBackgroundColour gives: a star
// shows as its colour plus the background's, so each channel is moved by
// what the background's lost in being taken into 0..255.
std::vector<BtgStar> BtgStarsOnCanvas(const BtgRecords& records, int width, int height);

// A HOD as the second game shows it: its colour bytes read as the game reads
// them, what they make dark clamped to black.
Picture HodSkyPicture(const HodBackground& background, int width, bool withStars);

}  // namespace starloom
