#pragma once

namespace starloom::platform {

// True when standard input is an interactive terminal or console.
bool StandardInputIsTerminal();
// True when standard error is one, where a progress line may be shown.
bool StandardErrorIsTerminal();

// Waits for one key and discards it, without echo. Only call it when
// StandardInputIsTerminal() holds.
void ReadKeyWithoutEcho();

// True when byte c opens a two-byte character in the system code page, so
// that the byte after it is no path separator or dot. Always false on
// systems whose file names are UTF-8.
bool IsLeadByte(unsigned char c);

}  // namespace starloom::platform
