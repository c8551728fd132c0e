#pragma once

#include "btg/btg_background.h"
#include "hod/hod_model.h"

#include <cstddef>
#include <vector>

namespace starloom {

// A T-junction is a corner of a drawn triangle that lies on the inside of
// another triangle's edge: the edge passes by it instead of ending there, so
// the two sides are drawn along different lines and a crack opens between
// them. A corner within the tolerance of the edge, and farther than the
// tolerance from both of its ends, counts; one within it of an end is at a
// corner, a shared vertex. Every corner position counts once, however many
// vertices sit there and however many edges it lies on.

// On the canvas (a BTG): a distance, as this fraction of the canvas's
// larger side (0.02 units of a 2048-wide canvas).
inline constexpr double kCanvasTJunctionTolerance = 1e-5;
// On the sphere (a HOD): an angle in radians, as seen from the centre
// (about 0.006 degrees, a tenth of a pixel of a 1920-wide 90-degree view).
inline constexpr double kSphereTJunctionTolerance = 1e-4;

// The search tests candidates near each edge; on a file made to defeat it
// (every corner beside every edge) it stops after a number of tests that
// grows with the file, and says so.
template <typename Junction>
struct TJunctions {
    std::vector<Junction> found;  // by vertex, each position once
    bool complete = true;         // false when the search stopped early
};

struct CanvasTJunction {
    std::size_t vertex = 0;   // the lowest-numbered vertex at the position
    std::size_t polygon = 0;  // the first polygon with an edge through it
    double x = 0.0;
    double y = 0.0;
};
// Over the polygons the converter draws (those naming only vertices that
// exist), in canvas units; positions not finite are passed over.
TJunctions<CanvasTJunction> FindCanvasTJunctions(const BtgRecords& records);

struct SphereTJunction {
    std::size_t mesh = 0;  // the first mesh and vertex at the position
    std::size_t vertex = 0;
    std::size_t edgeMesh = 0;  // the first drawable triangle with an edge through it
    std::size_t edgeTriangle = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};
// Over the drawable triangles, by direction from the centre; a corner at
// the centre or not finite is passed over.
TJunctions<SphereTJunction> FindSphereTJunctions(const HodBackground& background);

}  // namespace starloom
