// BTG bytes -> loader -> whole conversion -> HOD bytes, all in memory.
#include "btg/btg_background.h"
#include "fuzz/fuzz_options.h"
#include "hod/background_hod.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace starloom;
    if (size < fuzz::kOptionBytes) return 0;
    const ConversionOptions options = fuzz::DecodeOptions(data);
    const std::span<const std::uint8_t> file(data + fuzz::kOptionBytes, size - fuzz::kOptionBytes);

    BtgBackground background;
    if (background.LoadFromBytes(file) != BtgLoadError::None) {
        // A refused file leaves the background as new.
        if (!background.vertices.empty() || !background.stars.empty() ||
            !background.polygons.empty() || background.header.canvasWidth != 2560) {
            std::abort();
        }
        return 0;
    }
    const std::vector<std::uint8_t> hod = EncodeBackgroundHod(background, options);
    // The file always starts with the version chunk: FORM, its size, VERS.
    if (hod.size() < 44 || hod[0] != 'F' || hod[8] != 'V') std::abort();

    // What the loader kept encodes to a file that loads back to the same bytes.
    const std::vector<std::uint8_t> again = EncodeBtg(background);
    BtgBackground reloaded;
    if (reloaded.LoadFromBytes(again) != BtgLoadError::None || EncodeBtg(reloaded) != again) {
        std::abort();
    }
    return 0;
}
