/*
 * Switches the echo of console input and tells whether standard input is a console, using the fact
 * that GetConsoleMode fails for a file or a pipe.
 */
#include "platform/console.h"

#include <windows.h>

namespace plat {

int console_echo(bool on) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) return 0;
    mode = on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    return SetConsoleMode(h, mode) ? 1 : 0;
}

bool stdin_is_console() {
    DWORD mode;
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

}  // namespace plat
