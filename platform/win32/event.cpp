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

void event_close(event *ev) {
    if (!ev) return;
    CloseHandle(ev->h);
    delete ev;
}

}  // namespace plat
