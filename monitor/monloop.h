// The polling loop and status-change events: the poll timer, the delivery
// of changes to registered commands and the L_RDEVT questions.
#pragma once
#include <cstddef>

struct mon_ctx;
struct rdevt_msg;

// The poll timer; the argument is the mon_ctx. Reads one of its volumes and
// re-arms on the other context when both monitors run (at half that one's
// interval), else on the same; not with polling off.
void mon_timer(void *arg);

// Reads the volume at ctx's cursor, queues a change on the changed list,
// counts failed reads in a row (SIGTERM at 1000) and moves the cursor on;
// then answers the registrations, if any. Always 0.
int mon_scan(mon_ctx *ctx);
// Answers every registration of ctx with the queued changes (all, or the
// first, by its flags) or, when asked, with an empty event; drops those whose
// sender is gone; then trims the changed list (all of it, or the first
// change, by the flags). Always 0.
int mon_sendevt(mon_ctx *ctx);
// Reads every volume of ctx once, as the base for change detection. Always
// 0; nothing to do before the tables exist.
int mon_snapshot(mon_ctx *ctx);
// Answers an L_RDEVT request in place and returns it, or null when the
// request is held as a registration (its reply follows with an event).
rdevt_msg *mon_lrdevt(rdevt_msg *msg, int value);
// Consecutive failed status reads of the poll.
int mon_failcount();
// Tests: free the registrations and zero the failure counter; replace the
// registration allocator (null restores calloc).
void mon_loop_reset();
void mon_set_regalloc(void *(*fn)(size_t, size_t));
