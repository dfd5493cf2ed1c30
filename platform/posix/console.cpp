/*
 * Switches terminal echo on standard input and tells whether that input is a terminal; when it is
 * redirected, the switch returns 0 and changes nothing.
 */
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

namespace plat {

int console_echo(bool on) {
    struct termios t;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &t) != 0) return 0;
    if (on)
        t.c_lflag |= ECHO;
    else
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    return tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0 ? 1 : 0;
}

bool stdin_is_console() { return isatty(STDIN_FILENO) != 0; }

}  // namespace plat
