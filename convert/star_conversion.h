#pragma once

#include "btg/btg_background.h"
#include "convert/sphere_projection.h"
#include "hod/hod_model.h"
#include "options/conversion_options.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace starloom {

inline constexpr float kStarSizeBright = 1.6f;
inline constexpr float kStarSizeMedium = 3.2f;
inline constexpr float kStarSizeDim = 6.4f;

// A colour as the canvas holds it: a 32-bit channel each, 255 full.
struct CanvasColour {
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
};

inline CanvasColour BackgroundColourOf(const BtgHeader& header) {
    return {header.backgroundRed, header.backgroundGreen, header.backgroundBlue};
}

// A star where it sits on the canvas, and its own colour.
struct CanvasStar {
    double x = 0.0;
    double y = 0.0;
    CanvasColour colour;
};

// The output star of a canvas star: at radius 98, its colour added to the
// canvas's background colour on the 0..1 scale.
StarPoint ConvertStar(CanvasSize canvas, float angle, CanvasColour background,
                      const CanvasStar& star, const ConversionOptions& options);
// The same of star number index of a file.
StarPoint ConvertBtgStar(const BtgRecords& records, std::size_t index,
                         const ConversionOptions& options);

// Size from the colour's length: the brighter the star, the smaller it is.
float StarSizeFor(float red, float green, float blue);

// Stars named so are drawn without a texture, as a plain star field.
bool IsPlainStarName(std::string_view textureName);

// The stars' texture names in order of first appearance, how many stars
// bear each, and each star's group (star counts are 32-bit). The names are
// views into the stars.
struct StarGrouping {
    std::vector<std::string_view> names;
    std::vector<std::size_t> sizes;
    std::vector<std::uint32_t> groupOf;
};
StarGrouping GroupStarsByName(const BtgRecords& records);

// Every star converted, group after group: one group per distinct texture
// name in order of first appearance, each holding its stars in file order.
// Group g is stars[starts[g]] up to stars[starts[g + 1]], named names[g]
// (views into the file's bytes); plain when IsPlainStarName says so.
struct ConvertedStarGroups {
    std::vector<StarPoint> stars;
    std::vector<std::string_view> names;
    std::vector<std::size_t> starts;
};
ConvertedStarGroups ConvertStarGroups(const BtgRecords& records, const ConversionOptions& options);

// One group per distinct texture name, in order of first appearance, each
// holding its stars in file order; plain (and then without a name) or
// textured by the name.
std::vector<StarGroup> BuildStarGroups(const BtgRecords& records, const ConversionOptions& options);

}  // namespace starloom
