#include "frontend/background_hod.h"

#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"

namespace starloom {

void WriteConvertedBackground(HodWriter& writer, const BtgBackground& background,
                              const ConversionOptions& options) {
    ForEachBackgroundMesh(background, options,
                          [&writer](const BackgroundMesh& mesh) { writer.WriteMesh(mesh); });
    for (const StarGroup& group : BuildStarGroups(background, options)) {
        writer.WriteStarGroup(group);
    }
}

HodWriteResult WriteBackgroundHod(const std::string& path, const BtgBackground& background,
                                  const ConversionOptions& options) {
    HodWriter writer;
    if (!writer.Open(path)) return HodWriteResult::CannotCreate;
    WriteConvertedBackground(writer, background, options);
    return writer.Finish();
}

std::vector<std::uint8_t> EncodeBackgroundHod(const BtgBackground& background,
                                              const ConversionOptions& options) {
    HodWriter writer;
    writer.OpenInMemory();
    WriteConvertedBackground(writer, background, options);
    writer.Finish();
    return writer.Bytes();
}

}  // namespace starloom
