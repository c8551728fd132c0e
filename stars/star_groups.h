#pragma once

#include "btg/btg_background.h"
#include "options/conversion_options.h"

#include <string>
#include <vector>

namespace starloom {

struct StarPoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float size = 0.0f;
    std::string textureName;
};

struct StarGroup {
    std::string textureName;
    std::vector<StarPoint> stars;
};

inline constexpr float kStarSizeBright = 1.6f;
inline constexpr float kStarSizeMedium = 3.2f;
inline constexpr float kStarSizeDim = 6.4f;

// One output star per BTG star, at radius 98, coloured on the 0..1 scale.
StarPoint ConvertStar(const BtgBackground& background, const BtgStar& star,
                      const ConversionOptions& options);

// Size from the colour's length: the brighter the star, the smaller it is.
float StarSizeFor(float red, float green, float blue);

// Empties groups, then fills it with one group per distinct texture name, in
// order of first appearance, each holding its stars in file order.
void BuildStarGroups(const BtgBackground& background, const ConversionOptions& options,
                     std::vector<StarGroup>& groups);

}  // namespace starloom
