/*
 * Reads the current error of the C run time, Windows or Winsock, and turns codes of the first two
 * into text. Fetch a code right after the failing call, before another call replaces it.
 */
#include "platform/oserror.h"

#include <winsock2.h>
#include <windows.h>
#include <errno.h>
#include <string.h>

namespace plat {

int err_crt() { return errno; }
int err_system() { return static_cast<int>(GetLastError()); }
int err_socket() { return WSAGetLastError(); }
void err_set_system(int code) { SetLastError(static_cast<DWORD>(code)); }

std::string err_crt_text(int code) { return strerror(code); }

std::string err_system_text(int code) {
    // Windows allocates the text and stores its address here, hence the cast and LocalFree. A code
    // without text gives an empty string.
    char *msg = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<LPSTR>(&msg), 0, nullptr);
    std::string s = (n && msg) ? std::string(msg, n) : std::string();
    if (msg) LocalFree(msg);
    return s;
}

}  // namespace plat
