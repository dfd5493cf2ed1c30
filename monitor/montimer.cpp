// The monitor's poll timer. Until the poll step is in place the timer only
// keeps itself queued at the context's interval.
#include "monitor/mon.h"

void mon_timer(void *arg) {
    auto *ctx = static_cast<mon_ctx *>(arg);
    if (ctx->poll >= 0) tm_timeout(ctx, mon_timer, ctx->poll, &ctx->timer);
}
