#pragma once

#include "btg/btg_background.h"
#include "builder/sphere_mesh.h"
#include "builder/star_finder.h"
#include "hod/hod_model.h"

#include <array>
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
    // copied to do it; on the sphere nothing moves. Every vertex off a pole is
    // moved by a share of a pixel too small to show, so that no pixel centre
    // lies on an edge (see background_output.cpp).
    bool canvasTriangles = false;
};

// Whether a triangle of the mesh (its corners as unit directions, turned as
// SphereMesh::corners) shows on a canvas of width x height pixels drawn
// linear across it as it does on the sphere: turned the same way, each corner
// at least a twentieth of a pixel off the side opposite it. A long thin
// triangle, as edge flips make, can turn over there, leaving a hole beside
// it. False for a corner on a pole, which the canvas draws out along the
// pole's row. For MeshFit::takesFlipped, with canvasTriangles.
bool ShowsOnCanvasAsOnSphere(const std::array<Direction, 3>& corners, int width, int height);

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
