#pragma once

#include "btg/btg_background.h"
#include "hod/hod_writer.h"
#include "options/conversion_options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace starloom {

// Converts the background into the writer's file: each mesh is written as
// soon as it is built, so the meshes of a large background never all sit
// in memory; then the star groups.
void WriteConvertedBackground(HodWriter& writer, const BtgRecords& records,
                              const ConversionOptions& options);

// About the most heap the conversion of a file with these counts takes
// with so many threads: its lists, its mesh buffers and the writer's.
std::size_t ConversionHeapBytes(const BtgHeader& header, unsigned threads);

// The HOD file of a background at path, through the run's output policy:
// nothing is converted when the file is refused or cannot be created, and a
// failure never leaves a partial file or touches an existing one.
platform::OutputStatus WriteBackgroundHod(platform::RunFiles& run, const std::string& path,
                                          const BtgRecords& records,
                                          const ConversionOptions& options);

// The same bytes in memory.
std::vector<std::uint8_t> EncodeBackgroundHod(const BtgRecords& records,
                                              const ConversionOptions& options);

}  // namespace starloom
