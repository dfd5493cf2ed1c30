// The engine's status wait after a split, delete or create-split: polls
// the devices on the side the operation went through until each shows the
// target status.
#include <vector>

#include "commands/pairop_engine.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairqry.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/timer.h"

namespace {

constexpr int SLEEP_SHORT = 100;  // ticks between passes
constexpr int SLEEP_LONG = 300;   // with a time-out of LONG_FROM ticks or more
constexpr int LONG_FROM = 300;
constexpr uint8_t SPLIT_MODE_MSCAS = 2;

// Types whose operation leads to SSWS; every other type waits for PSUS.
bool ssws_kind(uint32_t type) { return type == 9 || type == 16 || type == 17 || type == 109 || type == 117; }

}  // namespace

int pairop_statwait(grp_context *ctx, int target, int second) {
    const pairop_req *req = ctx->req;
    int limit = req->timeout;
    tm_stamp start;
    tm_mark(&start);
    int elapsed = 0;
    if (req->flags & POPF_NOSEND) return 0;
    if ((req->flags & POPF_SPLITMODE) && req->split_mode == SPLIT_MODE_MSCAS) return 0;

    const int side = ctx->issue_side == 1 ? DEV_LOCAL : DEV_REMOTE;
    const bool ssws = ssws_kind(req->op_type);
    auto cls = [&](const dev_rec &d) { return side == DEV_LOCAL ? d.l_stat : d.r_stat; };
    // Each device is counted once, when it arrives: a device accepted in
    // another status would otherwise be counted again in every pass.
    std::vector<char> arrived(static_cast<size_t>(ctx->count > 0 ? ctx->count : 0), 0);
    int n = 0;
    for (int j = 0; j < ctx->count; ++j) {
        int c = cls(ctx->devs[j]);
        if (c == target || c == second) arrived[static_cast<size_t>(j)] = 1, ++n;
    }

    int r = 0;
    while (n < ctx->count && r == 0 && (limit == -1 || elapsed < limit)) {
        for (int j = 0; j < ctx->count; ++j) {
            if (arrived[static_cast<size_t>(j)]) continue;
            dev_rec &d = ctx->devs[j];
            if (!ssws && dev_inarray(d)) {
                // Query by the MU number the first status query found.
                if (side == DEV_LOCAL && d.l_waitw != -1) d.l_addr.mu_no = d.l_waitw;
                if (side == DEV_REMOTE && d.r_waitw != -1) d.r_addr.mu_no = d.r_waitw;
            }
            int rc = side == DEV_LOCAL ? lcmd_showpairp(ctx, j) : rcmd_showpairp(ctx, j);
            if (rc < 0) {
                r = rc;
                break;
            }
            int c = cls(d);
            if (c == target || c == second) {
                arrived[static_cast<size_t>(j)] = 1, ++n;
                continue;
            }
            if ((c == PCLS_PSUE || c == PCLS_PDUB) && target != PCLS_SMPL) {
                if (!ssws && req->op_type == POP_SPLIT_PSUE) {
                    arrived[static_cast<size_t>(j)] = 1, ++n;
                    continue;
                }
                r = EX_EWSUSE;
                dg_log(ssws ? "[%s] devname(%s) has a status(%s) which cannot change into SSWS naturally.\n"
                            : "[%s] devname(%s) has a status(%s) which cannot change into PSUS naturally.\n",
                       ctx->cmdname, d.name, pop_statname(d, side));
                break;
            }
            break;  // not there yet: the rest waits for the next pass
        }
        if (n < ctx->count) {
            os_sleep(limit >= LONG_FROM ? SLEEP_LONG : SLEEP_SHORT);
            elapsed = tm_elapsed(&start);
        }
    }
    if (limit > 0 && elapsed >= limit && n < ctx->count) r = EX_EWSTOT;
    return r;
}

int pairop_statwait1(grp_context *ctx, int target) { return pairop_statwait(ctx, target, 5); }
