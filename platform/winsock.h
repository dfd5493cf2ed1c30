// Start-up of the sockets library (a no-op where sockets need none).
#pragma once

namespace plat {

enum winsock_result : int {
    ws_ok = 0,
    ws_start_failed = 1,  // *code: the start-up's error code
    ws_bad_version = 2,   // *code: the version found, low byte | high byte << 8
};

// Switches off the system's critical-error and open-file message boxes for
// the process, then starts the sockets library asking for version 2.0.
int winsock_start(int *code);

}  // namespace plat
