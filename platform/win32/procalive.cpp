/*
 * Tells from the exit code whether a process still runs; a failed query counts as not alive.
 */
#include "platform/procalive.h"

#include <windows.h>

namespace plat {

bool proc_alive(intptr_t handle) {
    DWORD code = 0;
    if (!GetExitCodeProcess(reinterpret_cast<HANDLE>(handle), &code)) return false;
    return code == STILL_ACTIVE;
}

intptr_t proc_self_handle() { return reinterpret_cast<intptr_t>(GetCurrentProcess()); }

}  // namespace plat
