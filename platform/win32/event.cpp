#include "platform/event.h"

#include <windows.h>
#include <new>

#include "platform/win32/waitobj.h"

namespace plat {

struct event {
    HANDLE h;
};

// The events are unnamed: a named event is shared by every process that
// uses the name, and two daemon instances on one host must not meet there.
event *event_create(const char *) {
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!h) return nullptr;
    event *ev = new (std::nothrow) event{h};
    if (!ev) {
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return ev;
}

int event_set(event *ev) { return ev && SetEvent(ev->h) ? 0 : -1; }

wait_result event_wait(event *ev, int ms) {
    if (!ev) return wait_result::failed;
    return wait_object(ev->h, ms);
}

wait_result event_wait2(event *first, event *second, int ms, int *which) {
    if (!first || !second) return wait_result::failed;
    HANDLE hs[2] = {first->h, second->h};
    DWORD r = WaitForMultipleObjects(2, hs, FALSE, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) {
        *which = static_cast<int>(r - WAIT_OBJECT_0);
        return wait_result::signalled;
    }
    if (r == WAIT_TIMEOUT) return wait_result::timed_out;
    if (r == WAIT_ABANDONED_0 || r == WAIT_ABANDONED_0 + 1) return wait_result::abandoned;
    return wait_result::failed;
}

void event_close(event *ev) {
    if (!ev) return;
    CloseHandle(ev->h);
    delete ev;
}

}  // namespace plat
