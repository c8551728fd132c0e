#pragma once

namespace starloom {

// Exit statuses of every program, by class of outcome, so that scripts can
// tell failures apart the same way for the converter and its companions.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;        // the converter: no file name given
inline constexpr int kExitBadInput = 2;     // an input cannot be read or is refused
inline constexpr int kExitCannotWrite = 3;  // an output cannot be written

}  // namespace starloom
