#pragma once

namespace starloom::platform {

// True when standard input is an interactive terminal or console.
bool StandardInputIsTerminal();

// Waits for one key and discards it, without echo. Only call it when
// StandardInputIsTerminal() holds.
void ReadKeyWithoutEcho();

// True when byte c opens a two-byte character in the system code page, so
// that the byte after it is no path separator or dot. Always false on
// systems whose file names are UTF-8.
bool IsLeadByte(unsigned char c);

}  // namespace starloom::platform
