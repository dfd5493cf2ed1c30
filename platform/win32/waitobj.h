// One wait on a kernel object, mapped onto the platform's wait results.
#pragma once
#include <windows.h>

#include "platform/event.h"

namespace plat {

inline wait_result wait_object(HANDLE h, int ms) {
    switch (WaitForSingleObject(h, ms < 0 ? INFINITE : static_cast<DWORD>(ms))) {
        case WAIT_OBJECT_0:
            return wait_result::signalled;
        case WAIT_TIMEOUT:
            return wait_result::timed_out;
        case WAIT_ABANDONED:
            return wait_result::abandoned;
        default:
            return wait_result::failed;
    }
}

}  // namespace plat
