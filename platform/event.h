// Auto-reset events with timed waits, and the outcome of every wait of the
// platform layer.
#pragma once

namespace plat {

enum class wait_result : int {
    signalled = 0,
    timed_out = 1,
    abandoned = 2,
    failed = -1,  // err_system() holds the code
};

struct event;

// An auto-reset event, initially clear; null on failure (system error
// kept). The name is for diagnostics; events are private to the process.
event *event_create(const char *name);
int event_set(event *ev);  // 0, or -1
// Waits until the event is set (which clears it) or ms pass; ms < 0 waits
// without limit.
wait_result event_wait(event *ev, int ms);
// Waits until one of two events is set (which clears that one alone) or ms
// pass; on signalled *which is 0 for the first, 1 for the second. When both
// are set the first wins; the second stays set.
wait_result event_wait2(event *first, event *second, int ms, int *which);
void event_close(event *ev);

}  // namespace plat
