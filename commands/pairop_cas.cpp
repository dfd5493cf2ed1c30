// The cascaded split, delete and create-split handlers and the frame that
// every cascaded handler reads a device's remote half with.
#include "commands/pairop_cas.h"

#include "commands/daxopprc.h"
#include "commands/exitcodes.h"
#include "daemonlink/ctgid.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/grpchk.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairqry.h"
#include "foundation/daxodg.h"

void pop_cas_mu(grp_context *ctx, int i, bool always) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return;
    const int mu = ctx->req->mu_no;
    if (!always && mu == POP_MU_NONE) return;
    // -1 counts as below 64: the cascade is then an in-array copy under MU -1.
    d->copy_mode = mu < POP_MU_JNL ? 1 : 0;
    d->r_addr.mu_no = mu >= POP_MU_JNL ? mu - POP_MU_JNL : mu;
}

int pop_cas_query(grp_context *ctx, int i, cas_frame frame) {
    const bool split = frame == cas_frame::split;
    int rc = grp_rrdcfg(ctx, i);
    if (rc < 0) return rc;
    pop_cas_mu(ctx, i, true);
    if ((rc = rcmd_getldev(ctx, i)) < 0) return rc;
    if (split && (rc = grpchk_rmuno(ctx, i)) < 0) return rc;
    const dev_rec &d = ctx->devs[i];
    if (grp_rldevs(ctx, i) == 0) {
        // The split family words the remote test as its local one.
        dg_log(split ? "[%s] local: devname(%s) is not defined any DISKs.\n"
                     : "[%s] remote: %s is not defined any DISKs.\n",
               ctx->cmdname, d.name);
        return EX_ENLDEV;
    }
    if ((rc = rcmd_showpairp(ctx, i)) < 0) return rc;
    if (!split && ((rc = grpchk_rmuno(ctx, i)) < 0 || (rc = grpchk_rctgid(ctx, i)) < 0)) return rc;
    if (d.r_noperm) {
        dg_log("[%s] remote: no permission of devname(%s)\n", ctx->cmdname, d.name);
        return EX_ENPERM;
    }
    if (split && (rc = grpchk_rctgid(ctx, i)) < 0) return rc;
    return 0;
}
