#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

namespace starloom::platform {

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ReadKeyWithoutEcho() {
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    unsigned char key = 0;
    while (read(STDIN_FILENO, &key, 1) < 0) {
        // interrupted by a signal: keep waiting for the key
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

bool IsLeadByte(unsigned char) { return false; }

}  // namespace starloom::platform
