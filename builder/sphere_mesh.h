#pragma once

#include "render/panorama.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace starloom {

// A closed triangulated sphere fitted to a panorama. Vertices are given in
// the picture's pixels (u across from the seam, v down from straight up), so
// every output projects them by its own rule.
struct SphereMesh {
    std::vector<PanoramaPoint> points;
    // Three per triangle, counter-clockwise seen from the centre.
    std::vector<std::uint32_t> corners;
    std::vector<std::array<float, 3>> colours;  // per vertex, 0..1 before quantising
};

// The coarse start, an octahedron with its corners on the poles and on the
// equator at the seam and every quarter turn.
inline constexpr std::size_t kCoarseFaces = 8;
inline constexpr std::size_t kMaxFaces = 1000000;

struct MeshFit {
    std::size_t faces = 75000;  // at most; a closed sphere has an even count
    // Per pixel, how much its error counts (empty: 1 everywhere).
    std::vector<float> importance;
    // The colour steps of the output, 127 or 255: the fitted colours are
    // multiples of 1 / colourLevels, chosen for the least error as steps.
    int colourLevels = 127;
    // After the refinement, the vertices whose removal costs least moved to
    // where the error is largest, a share at a time while it pays. Off: near
    // the floor of the colour steps it gains too little for its time.
    bool replacement = false;
    // When set, only flips whose two new triangles it takes (their corners
    // as unit directions, turned as SphereMesh::corners): for an output drawn
    // otherwise than the sphere shows it.
    std::function<bool(const std::array<Direction, 3>&)> takesFlipped;
    // Threads to use; the mesh is the same for any count.
    unsigned threads = 1;
    // Called now and then with the faces so far.
    std::function<void(std::size_t)> progress;
};

// Error-driven refinement: from the octahedron, the point of the pixel where
// the mesh's picture is furthest from the image (per unit of solid angle) is
// added, and the triangulation kept Delaunay on the sphere, until the budget
// is spent or every pixel is within half a colour step. Then the vertex
// colours are fitted to the pixels by least squares.
// The mesh fits the image in the bytes it holds (ToHeldBytes); a picture of
// floats is turned into them first.
SphereMesh BuildAdaptiveMesh(const BytePicture& image, const MeshFit& fit);
SphereMesh BuildAdaptiveMesh(const Picture& image, const MeshFit& fit);

// A plain latitude-longitude grid of at most the same faces, colours fitted
// the same way: the yardstick for the refinement.
SphereMesh BuildUniformMesh(const BytePicture& image, const MeshFit& fit);
SphereMesh BuildUniformMesh(const Picture& image, const MeshFit& fit);

// The byte the mesh holds for an image value: the nearest of the 256 steps
// of the value clamped to 0..1. An 8-bit sample's value gives the sample back.
std::uint8_t HeldByte(float value);
// HeldByte of every value of a picture.
BytePicture ToHeldBytes(const Picture& image, unsigned threads);

}  // namespace starloom
