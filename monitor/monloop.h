// The polling loop and status-change events: the poll timer, the delivery
// of changes to registered commands and the L_RDEVT questions.
#pragma once
#include <cstddef>

struct mon_ctx;
struct rdevt_msg;

// The poll timer; the argument is the mon_ctx.
void mon_timer(void *arg);

int mon_scan(mon_ctx *ctx);
int mon_sendevt(mon_ctx *ctx);
int mon_snapshot(mon_ctx *ctx);
// Answers an L_RDEVT request in place and returns it, or null when the
// request is held as a registration (its reply follows with an event).
rdevt_msg *mon_lrdevt(rdevt_msg *msg, int value);
// Consecutive failed status reads.
int mon_failcount();
// Tests: free the registrations and zero the failure counter; replace the
// registration allocator (null restores calloc).
void mon_loop_reset();
void mon_set_regalloc(void *(*fn)(size_t, size_t));
