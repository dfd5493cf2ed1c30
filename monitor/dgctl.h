// The daemon's control handlers: the orderly end on request or on a
// termination signal, and the debug-control request L_DEBUG.
#pragma once
#include "daemonlink/daxomdc.h"

// Signal number 0: the daemon's own inline shutdown. Any other: the
// termination handler (closes, then the signal again with its default
// action). Returns 0; errno is kept on the signal paths.
int dg_sighandler(int sig);

// The local handler of L_DEBUG (kind 10): the request answered in place,
// or null for the shutdown request, which answers by itself.
cm_msghdr *dg_ldebugf(cm_msghdr *msg, int value, void *table = nullptr);

// True once the inline shutdown has begun.
bool dg_shuttingdown();
// Back to the state before any shutdown (tests).
void dg_ctlreset();
