#pragma once

// Inputs and outputs that several test files share.

#include "btg/btg_background.h"
#include "hod/hod_model.h"
#include "tests/support/files.h"

#include <string>
#include <vector>

namespace starloom::testing {

// The 44-byte file of a background with nothing in it: the version chunk
// (1000), the empty light chunk and the empty mesh container.
Bytes EmptyHodBytes();

// Files whose counts or name lengths promise more than the file holds, with
// the refusal each gets. None may make a loader allocate by the counts.
struct HostileBtg {
    const char* what;
    Bytes file;
    BtgLoadError expected;
};
std::vector<HostileBtg> HostileBtgFiles();

// The same meshes and star groups, every float the same bits, except that
// all NaNs are alike: a file holds one NaN for all of them.
void ExpectSameModel(const HodBackground& expected, const HodBackground& actual);

// What the converter prints around a run.
inline const std::string kBanner =
    "HW1 BTG to HW2 Background HOD converter v1.0.0.1\n\t-By Tarnwick\n\n";
inline const std::string kPause = "\n\nPress any key to continue . . .\n";

inline std::string OptionsBlock(const char* brightness, const char* clamp, const char* halfTone) {
    return std::string("\n\nOptions:\n** Brightness Multiplier: ") + brightness +
           " **\n** Clamp Colours: " + clamp + " **\n** Half-Tone output: " + halfTone + " **\n\n";
}
inline const std::string kDefaultOptions = OptionsBlock("1.000000", "Yes", "Yes");

inline std::string ReadErrorText(const std::string& options, const std::string& inputName) {
    return kBanner + options + "Loading BTG...\n\nERROR: Coudn't read file: \"" + inputName +
           "\"\n" + kPause;
}
inline std::string WriteErrorText(const std::string& outputName) {
    return kBanner + kDefaultOptions + "Loading BTG...\nWriting HOD...\n" +
           "\nERROR: Couldn't write file: \"" + outputName + "\"\n" + kPause;
}

}  // namespace starloom::testing
