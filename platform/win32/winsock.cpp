/*
 * Starts Winsock and then checks the version it was given; *code is cleared first, so it stays
 * zero on success, and code may be null.
 */
#include "platform/winsock.h"

#include <winsock2.h>
#include <windows.h>

namespace plat {

int winsock_start(int *code) {
    if (code) *code = 0;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    WSADATA wd;
    int e = WSAStartup(MAKEWORD(2, 0), &wd);
    if (e != 0) {
        if (code) *code = e;
        return ws_start_failed;
    }
    if (LOBYTE(wd.wVersion) != 2 || HIBYTE(wd.wVersion) != 0) {
        if (code) *code = wd.wVersion;
        return ws_bad_version;
    }
    return ws_ok;
}

}  // namespace plat
