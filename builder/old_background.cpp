/*
 * Prepares an old background of either game as input for a new build: one panorama of its sky,
 * plus its stars kept apart as records. The two picture functions only set render options and hand
 * the drawing to the renderer, while the star groups come from the converter under default
 * options. BtgStarsOnCanvas must be paired with ShownBackgroundColour, since it shifts star
 * colours by exactly the difference that function makes.
 */
#include "builder/old_background.h"

#include "convert/background_conversion.h"
#include "options/conversion_options.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace starloom {

Picture BtgSkyPicture(const BtgRecords& records, int width, bool withStars) {
    RenderOptions options;
    options.width = width;
    options.drawStars = withStars;
    options.fillBackground = true;
    return RenderBtg(records, options);
}

std::vector<StarGroup> BtgStarGroups(const BtgRecords& records) {
    return ConvertBtgToHod(records, ConversionOptions{}).starGroups;
}

CanvasColour ShownBackgroundColour(const BtgHeader& header) {
    const auto shown = [](std::int32_t c) { return std::clamp(c, 0, 255); };
    return {shown(header.backgroundRed), shown(header.backgroundGreen),
            shown(header.backgroundBlue)};
}

std::vector<BtgStar> BtgStarsOnCanvas(const BtgRecords& records, int width, int height) {
    const CanvasColour old = BackgroundColourOf(records.header);
    const CanvasColour shown = ShownBackgroundColour(records.header);
    // the sum of the two the converter adds stays as it was, within what a
    // record holds (beyond it the sum is far out of range either way)
    const auto moved = [](std::int32_t star, std::int32_t from, std::int32_t to) {
        // A star of red 10 over a background of 300 summed to 310; with the background shown as
        // 255 the star becomes 10 + 300 - 255 = 55, and 55 + 255 is 310 again. The sum is taken in
        // 64 bits because three 32-bit values can overflow before the clamp.
        const std::int64_t c = static_cast<std::int64_t>(star) + from - to;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(
            c, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    };
    std::vector<BtgStar> stars;
    stars.reserve(records.StarCount());
    for (std::size_t i = 0; i < records.StarCount(); ++i) {
        const BtgStarView view = records.Star(i);
        // the builder's canvas has one unit per pixel, canvas x at pixel x + 1
        const PanoramaPoint at = CanvasToPanorama(records.header, view.x, view.y, width, height);
        BtgStar star;
        star.field0 = view.field0;
        star.x = at.u - 1.0;
        star.y = at.v;
        star.red = moved(view.red, old.red, shown.red);
        star.green = moved(view.green, old.green, shown.green);
        star.blue = moved(view.blue, old.blue, shown.blue);
        star.field32 = view.field32;
        star.name = std::string(view.name);
        stars.push_back(std::move(star));
    }
    return stars;
}

Picture HodSkyPicture(const HodBackground& background, int width, bool withStars) {
    RenderOptions options;
    options.width = width;
    options.drawStars = withStars;
    Picture picture = RenderHod(background, options);
    // Only the lower end is cut here; values above 1 pass through as the renderer gave them.
    for (float& value : picture.rgb) value = std::max(value, 0.0f);
    return picture;
}

}  // namespace starloom
