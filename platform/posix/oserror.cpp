/*
 * Reads all three error kinds from the one errno, so err_set_system changes what the other two
 * report as well.
 */
#include "platform/oserror.h"

#include <errno.h>
#include <string.h>

namespace plat {

int err_crt() { return errno; }
int err_system() { return errno; }
int err_socket() { return errno; }
void err_set_system(int code) { errno = code; }

std::string err_crt_text(int code) { return strerror(code); }

std::string err_system_text(int code) {
    std::string s = strerror(code);
    // Ends the text with CR LF, as Windows system messages do.
    s += "\r\n";
    return s;
}

}  // namespace plat
