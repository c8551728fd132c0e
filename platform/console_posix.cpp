#include "platform/console.h"

#include <cerrno>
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
    // Only a signal's interruption is waited through: any other error (a
    // background job's EIO, a hung-up terminal) would repeat for ever.
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

bool IsLeadByte(unsigned char) { return false; }

}  // namespace starloom::platform
