#include "builder/old_background.h"

#include "convert/background_conversion.h"
#include "options/conversion_options.h"

#include <algorithm>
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

std::vector<BtgStar> BtgStarsOnCanvas(const BtgRecords& records, int width, int height) {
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
        star.red = view.red;
        star.green = view.green;
        star.blue = view.blue;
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
    for (float& value : picture.rgb) value = std::max(value, 0.0f);
    return picture;
}

}  // namespace starloom
