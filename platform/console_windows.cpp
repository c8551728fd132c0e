#include "platform/console.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <conio.h>

namespace starloom::platform {

// GetConsoleMode succeeds only on a console: _isatty would also say yes for
// the NUL device, and _getch would then wait on a console nobody types into.
bool StandardInputIsTerminal() {
    DWORD mode = 0;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    return error != nullptr && error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode) != 0;
}

void ReadKeyWithoutEcho() {
    // Arrow and function keys arrive as a prefix byte and a second code; take
    // both so that the second is not left for whatever reads the console next.
    const int key = _getch();
    if (key == 0 || key == 0xE0) _getch();
}

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByteEx(CP_ACP, c) != 0; }

}  // namespace starloom::platform
