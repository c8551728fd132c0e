#pragma once

#include "btg/btg_background.h"
#include "builder/sphere_mesh.h"
#include "builder/star_finder.h"
#include "hod/hod_model.h"

#include <string>
#include <vector>

namespace starloom {

struct OutputOptions {
    // HOD colour bytes 0..255 rather than the game's 0..127 (127 is full).
    bool fullRange = false;
    // Stars as a textured group of this name; empty: a plain star field.
    std::string starsTexture;
    // BTG: every triangle placed so it shows on the canvas itself as it does
    // on the sphere, for a picture of the canvas drawn linear across it: one
    // that crosses the seam runs on past the right edge, and a corner on a
    // pole is drawn out along the pole's row under the triangle. Vertices are
    // copied to do it; on the sphere nothing moves.
    bool canvasTriangles = false;
};

// The model through the converter's own rules: vertices placed by
// CanvasToSphere on a canvas of one unit per pixel, where a vertex at pixel
// position (u, v) sits at canvas position (u - 1, v); the octant meshes of
// ForEachOctantMesh; the stars by ConvertStar, in a group named as a BTG of
// them names it once loaded.
HodBackground MeshToHod(const SphereMesh& mesh, const std::vector<FoundStar>& stars, int width,
                        int height, const OutputOptions& options);

// The same background for the first game: canvas positions, colours 0..255
// at full alpha and intensity over a black background colour.
BtgBackground MeshToBtg(const SphereMesh& mesh, const std::vector<FoundStar>& stars, int width,
                        int height, const OutputOptions& options);

}  // namespace starloom
