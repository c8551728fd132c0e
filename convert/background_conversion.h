#pragma once

#include "btg/btg_background.h"
#include "hod/hod_model.h"
#include "options/conversion_options.h"

namespace starloom {

// The model of a file's records, as the converter writes it: the octant
// meshes in order, less those too small to leave a trace in a file, then
// the star groups. Encoded, it gives the converter's bytes.
HodBackground ConvertBtgToHod(const BtgRecords& records, const ConversionOptions& options);

}  // namespace starloom
