#pragma once

#include "platform/exit_status.h"

#include <string>
#include <vector>

namespace starloom {

// Prints the usage text, then waits for a key.
void PrintUsage();

// Prints the closing line, then waits for one key when standard input is a
// terminal; otherwise it returns at once.
void WaitForKey();

// One whole run on the arguments after the program's name; the exit status.
int RunConverter(const std::vector<std::string>& arguments);

}  // namespace starloom
