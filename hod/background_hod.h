#pragma once

#include "btg/btg_background.h"
#include "hod/chunk_writer.h"
#include "mesh/background_mesh.h"
#include "options/conversion_options.h"
#include "stars/star_groups.h"

#include <cstdint>
#include <string>
#include <vector>

namespace starloom {

inline constexpr std::uint32_t kHodVersion = 1000;
inline constexpr std::uint32_t kMeshChunkVersion = 1400;
inline constexpr std::uint32_t kStarFieldVersion = 1000;

// The chunk ids of a background and the sizes of its records in the file.
inline constexpr std::uint32_t kIdVers = FourCc("VERS");
inline constexpr std::uint32_t kIdBglt = FourCc("BGLT");
inline constexpr std::uint32_t kIdBgms = FourCc("BGMS");
inline constexpr std::uint32_t kIdBmsh = FourCc("BMSH");
inline constexpr std::uint32_t kIdBgsg = FourCc("BGSG");
inline constexpr std::uint32_t kIdStrf = FourCc("STRF");
inline constexpr std::size_t kMeshVertexRecordSize = 20;
inline constexpr std::size_t kTexturedStarRecordSize = 32;
inline constexpr std::size_t kPlainStarRecordSize = 28;

enum class HodWriteResult {
    Written,
    CannotCreate,  // no temporary file could be made beside the target
    WriteFailed,   // a write, flush, close or the final rename failed
};

// True when a group is written as a plain star field rather than a textured
// star group.
bool IsPlainStarGroup(const StarGroup& group);

// Writes the background's chunks through an open writer: the version, the
// light chunk, the mesh container and one chunk per star group.
void WriteBackgroundChunks(ChunkWriter& writer, const BtgBackground& background,
                           const ConversionOptions& options);

// The whole HOD file in memory.
std::vector<std::uint8_t> EncodeBackgroundHod(const BtgBackground& background,
                                              const ConversionOptions& options);

// Writes the HOD file at path. The bytes go to a temporary file beside it
// that replaces path only once everything was written and closed, so a
// failure never leaves a partial file or touches an existing one.
HodWriteResult WriteBackgroundHod(const std::string& path, const BtgBackground& background,
                                  const ConversionOptions& options);

}  // namespace starloom
