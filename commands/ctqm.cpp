/*
 * Reads the CTQM record of each group on one side, local or remote, judges from it whether the
 * groups can commit, and then orders commits until they have caught up. The groups are nodes on a
 * ring in the context, and each node points by index at the device record that holds the bytes
 * last read. ctqm_classify leaves its verdict in ctqm_state, commit and the nodes; the commit wait
 * goes on from that state, and ctqm_order6_all uses the stored promotion status. So classification
 * comes before both. The side follows issue_side, except in the two commit waits, which name it.
 */
#include "commands/ctqm.h"

#include <initializer_list>

#include "daemonlink/ctqmreq.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/timer.h"

namespace {

constexpr int POLL_SHORT = 1;   // ticks
constexpr int POLL_LONG = 10;
constexpr int POLL_LONG_FROM = 300;

// CTQM status values the commit wait accepts.
constexpr int BM_NSUS = 2;    // first record: not suspended
constexpr int BM_NML = 1;     // second record: normal
constexpr int BM_PSUE8 = 8;   // forced suspension (type 13)
constexpr int BM_PSUE10 = 10;
constexpr int PROMO_OK = 1;

bool in(uint32_t t, std::initializer_list<uint32_t> set) {
    for (uint32_t v : set)
        if (t == v) return true;
    return false;
}

// Without a request the type is 0, which is in none of the type lists here, so such a context gets
// the default handling throughout.
uint32_t type_of(const grp_context *ctx) { return ctx->req ? ctx->req->op_type : 0; }
bool remote_side(const grp_context *ctx) { return ctx->issue_side != 1; }
ctg_node *ring(grp_context *ctx, bool rem) { return rem ? &ctx->rring : &ctx->lring; }

// The nodes oldest first, the order the rings were built in.
template <typename F>
int each_node(grp_context *ctx, bool rem, F f) {
    // The head is a sentinel inside the context, not a group, so an empty ring runs nothing and
    // gives 0. The walk reads n->prev after f returns, so f must not unlink or free its node. Only
    // a negative result stops the walk; a positive one is dropped.
    ctg_node *head = ring(ctx, rem);
    for (ctg_node *n = head->prev; n != head; n = n->prev) {
        int rc = f(n);
        if (rc < 0) return rc;
    }
    return 0;
}

int getdata(grp_context *ctx, bool rem, int i) { return rem ? rcmd_getctqmdata(ctx, i) : lcmd_getctqmdata(ctx, i); }

// The node's device record; a node always names one of the table's
// devices, but an index from elsewhere must not reach past the table.
const dev_rec *node_dev(const grp_context *ctx, const ctg_node *n) { return grp_dev(ctx, n->dev); }

const uint8_t *data_of(bool rem, const dev_rec &d) { return rem ? d.r_ctqmdata : d.l_ctqmdata; }

struct node_view {
    int stat;
    int promo;
};
// The record carries two status pairs; the request type decides through ctqm_view2 which pair
// counts.
node_view view(bool rem, const dev_rec &d, bool second) {
    const uint8_t *p = data_of(rem, d);
    return second ? node_view{p[CTQM_BITMAPSTAT2], p[CTQM_PROMOSTAT2]} : node_view{p[CTQM_BITMAPSTAT], p[CTQM_PROMOSTAT]};
}

int ctg_of(bool rem, const dev_rec &d) { return rem ? d.r_ctgid : d.l_ctgid; }
int jnlg_of(bool rem, const dev_rec &d) { return rem ? d.r_sp276 : d.l_sp276; }

// Types 5 and 25 (and their remote cascaded forms) split to PSUS whatever
// the CTG shows; they need no common CTQM.
bool p_split(uint32_t t, bool rem) { return rem ? in(t, {5, 25, 105, 125}) : in(t, {5, 25}); }

// Polls until the received numbers reach CTQM_NONE, a group cannot commit, a call fails or the
// time runs out. Each round takes the smallest number received by all nodes and designates it as
// the commit point, since a higher one would not yet have arrived everywhere.
int commitwait(grp_context *ctx, bool rem) {
    const uint32_t t = type_of(ctx);
    const bool second = ctqm_view2(t, rem, false);
    // -1 or 0 means no time limit, because the check below needs at least 1.
    const int limit = ctx->req ? ctx->req->timeout : -1;
    tm_stamp start;
    tm_mark(&start);
    uint32_t designated = 0;
    int rc = 0;
    struct {
        int stat = 0, serial = 0, ctg = 0, jnlg = 0;
    } odd;

    for (;;) {
        uint32_t smallest = CTQM_NONE;
        int promo = 0;
        bool nocq = false;
        rc = each_node(ctx, rem, [&](ctg_node *n) {
            int r = getdata(ctx, rem, n->dev);
            if (r < 0) return r;
            const dev_rec &d = *node_dev(ctx, n);
            node_view v = view(rem, d, second);
            // The bits of all nodes are merged, so the test against 1 passes when some node has 1
            // and the rest 1 or 0. A node with 2 beside one with 1 gives 3 and fails.
            promo |= v.promo;
            // Status 2 is accepted for any type, 1 only when the second pair is read, 8 and 10
            // only for type 13. With type 5, a status of 1 is therefore odd. It marks the state
            // and is logged after the loop; a later odd node overwrites the details.
            if (v.stat != BM_NSUS && !(second && v.stat == BM_NML) &&
                !(t == 13 && (v.stat == BM_PSUE8 || v.stat == BM_PSUE10))) {
                odd.stat = v.stat, odd.serial = n->key, odd.ctg = ctg_of(rem, d), odd.jnlg = jnlg_of(rem, d);
                ctx->ctqm_state = CTQM_ST_BADSTAT;
            }
            uint32_t rcv = be32_get(data_of(rem, d) + CTQM_SVOLRCV);
            if (rcv < smallest) smallest = rcv;
            if (rcv == CTQM_NONE && ctx->ctqm_state >= CTQM_ST_ESUS) nocq = true;
            return 0;
        });
        // A split of this kind does not wait for the groups to agree: the forced CTQM_NONE makes
        // the next line leave the loop before any order goes out.
        if (ctx->ctqm_state == CTQM_ST_SUSPENDING && p_split(t, rem)) smallest = CTQM_NONE;
        if (nocq || (smallest == CTQM_NONE && ctx->ctqm_state == CTQM_ST_SUSPENDING) || rc < 0) break;
        if (promo != PROMO_OK) {
            if (!(rem ? in(t, {8, 9, 108, 109}) : in(t, {8, 9})))
                dg_log(rem ? "remote: a CTG/JNLG which cannot commit CTQM exists. : commissionstat=%x"
                           : "local: a CTG/JNLG which cannot commit CTQM exists. : commissionstat=%x",
                       promo);
            ctx->ctqm_state = CTQM_ST_NOPROMO;
            break;
        }
        // The designated number only rises. With nodes at 0x100 and 0x180, 0x100 is ordered on
        // both; if the next round still gives 0x100 nothing is sent, and at 0x140 a new order
        // follows. A smallest of 0 sends nothing and just polls on.
        if (smallest > designated) {
            rc = each_node(ctx, rem, [&](ctg_node *n) {
                return rem ? rcmd_setctqmorder5(ctx, n->dev, smallest) : lcmd_setctqmorder5(ctx, n->dev, smallest);
            });
            designated = smallest;
        }
        // Checked after the order, so CTQM_NONE itself is still sent to the nodes before the wait
        // ends.
        if (smallest == CTQM_NONE || rc < 0) break;
        ctqm_pollsleep(limit);
        // Tested after the finish checks and one sleep, so a round that completes wins over an
        // expired limit.
        if (limit >= 1 && tm_elapsed(&start) >= limit) {
            dg_log("smallestrcvctqm = %08x, designatedctqm = %08x", smallest, designated);
            each_node(ctx, rem, [&](ctg_node *n) {
                const dev_rec &d = *node_dev(ctx, n);
                const uint8_t *p = data_of(rem, d);
                unsigned rcv = be32_get(p + CTQM_SVOLRCV), dfw = be32_get(p + CTQM_SVOLDFW);
                unsigned com = be32_get(p + CTQM_COMMITTED), lat = be32_get(p + CTQM_LATEST);
                if (rem)
                    dg_log("[Ser#:%d/CTG#:%d/JNLG#:%d] SVOLRCVCTQM = %08x, SVOLDFWCTQM = %08x /  COMMITTEDCTQM = "
                           "%08x, LATESTCTQM = %08x",
                           n->key, ctg_of(rem, d), jnlg_of(rem, d), rcv, dfw, com, lat);
                else
                    dg_log("[Ser#:%d/CTG#:%d/JNLG#:%d] SVOLRCVCTQM = %08x, SVOLDFWCTQM = %08x / COMMITTEDCTQM = "
                           "%08x, LATESTCTQM = %08x",
                           n->key, ctg_of(rem, d), jnlg_of(rem, d), rcv, dfw, com, lat);
                return 0;
            });
            rc = EX_EWSTOT;
            break;
        }
    }

    if (ctx->ctqm_state == CTQM_ST_BADSTAT)
        dg_log(rem ? "remote:Found a status except for NSUS(or NML for RVOL suspend/delete)[0x0%x] on SEQ#:%d CTG#:%d "
                     "JNLG#:%d"
                   : "local:Found a status except for NSUS(or NML for RVOL suspend/delete)[0x0%x] on SEQ#:%d CTG#:%d "
                     "JNLG#:%d",
               odd.stat, odd.serial, odd.ctg, odd.jnlg);
    // Reaching the next line means no error and no number ever designated, so nothing was
    // committed and the commit flag is withdrawn. Once a number has been designated the flag stays
    // as it was.
    if (rc != 0 || designated != 0) return rc;
    ctx->commit = 0;
    if (!(rem ? in(t, {8, 9, 13, 16, 17, 23, 108, 109, 117, 123}) : in(t, {8, 9, 13, 16, 17, 23})))
        dg_log(rem ? "remote:no commissions. EX_VOLCUR will occur.: purgeflag = %d"
                   : "local:no commissions. EX_VOLCUR will occur.: purgeflag = %d",
               ctx->ctqm_state);
    return 0;
}

}  // namespace

// Types 23 and 123 use the second pair only while classifying; the commit wait passes false and
// reads the first pair for them. Types 109 and 117 count only on the remote side.
bool ctqm_view2(uint32_t type, bool remote, bool classify) {
    if (in(type, {9, 16, 17})) return true;
    if (remote && in(type, {109, 117})) return true;
    if (classify && type == 23) return true;
    return classify && remote && type == 123;
}

int ctqm_classify(grp_context *ctx) {
    const uint32_t t = type_of(ctx);
    const bool rem = remote_side(ctx);
    const bool second = ctqm_view2(t, rem, true);
    int all_stat = 0, all_promo = 0;
    int rc = each_node(ctx, rem, [&](ctg_node *n) {
        // One group left out of the choice is enough to withdraw the commit for the whole context.
        if (!n->chosen) {
            ctx->commit = 0;
            ctx->ctqm_state = CTQM_ST_PSUS;
        }
        int r = getdata(ctx, rem, n->dev);
        if (r < 0) return r;
        const dev_rec &d = *node_dev(ctx, n);
        node_view v = view(rem, d, second);
        (rem ? n->r_bmstat : n->l_bmstat) = static_cast<uint8_t>(v.stat);
        (rem ? n->r_promostat : n->l_promostat) = static_cast<uint8_t>(v.promo);
        if (v.promo == 0) {
            if (rem)
                dg_log("remote:PROMOSTAT[Ser#:%d/CTG#:%d:JNLG#:%d] = %08x", n->key, ctg_of(rem, d), jnlg_of(rem, d),
                       v.promo);
            else
                dg_log("local:PROMOSTAT[Ser#:%d/CTG#:%d/JNLG#:%d] = %08x", n->key, ctg_of(rem, d), jnlg_of(rem, d),
                       v.promo);
        }
        if (v.stat == 0)
            dg_log(rem ? "remote:BITMAPSTAT[Ser#:%d/CTG#:%d/JNLG#:%d] = %08x"
                       : "local:BITMAPSTAT[Ser#:%d/CTG#:%d/JNLG#:%d] = %08x",
                   n->key, ctg_of(rem, d), jnlg_of(rem, d), v.stat);
        all_stat |= v.stat;
        all_promo |= v.promo;
        return 0;
    });

    // An empty ring also ends here, as its merged promotion status is 0.
    if (all_promo != PROMO_OK) {
        ctx->commit = 0;
        ctx->ctqm_state = CTQM_ST_NOCOMMIT;
    } else if (all_stat == 1) {
        const ctg_node *first = ring(ctx, rem)->prev;
        const dev_rec *d = first != ring(ctx, rem) ? node_dev(ctx, first) : nullptr;
        if (p_split(t, rem) && ctx->ctqm_state == CTQM_ST_NONE && d && !dev_inarray(*d) &&
            (dev_ctgflags(*d, rem ? DEV_REMOTE : DEV_LOCAL) & CTGF_ASYNC))
            ctx->ctqm_state = CTQM_ST_SUSPENDING;
    } else {
        // Any bit above the lowest two means an error suspension: 2 and 8 merge to 10 and give
        // CTQM_ST_ESUS, while 1 and 2 merge to 3 and give CTQM_ST_SUSPENDING. This replaces a
        // CTQM_ST_PSUS set in the walk.
        ctx->ctqm_state = (all_stat & ~3) ? CTQM_ST_ESUS : CTQM_ST_SUSPENDING;
    }
    return rc;
}

int ctqm_getdata_lk(grp_context *ctx) {
    // Other types, and a context without devices, succeed without a read. Only the device at index
    // 0 is read.
    if (!in(type_of(ctx), {5, 6, 7, 8, 13, 25, 105, 106, 107, 108, 125}) || ctx->count < 1) return 0;
    return remote_side(ctx) ? rcmd_getctqmdata_lk(ctx, 0) : lcmd_getctqmdata_lk(ctx, 0);
}

int ctqm_commitwait_l(grp_context *ctx) { return commitwait(ctx, false); }
int ctqm_commitwait_r(grp_context *ctx) { return commitwait(ctx, true); }

// A limit below 300, including -1 for none, polls every tick; longer limits poll every 10 ticks.
int ctqm_pollsleep(int timeout) { return os_sleep(timeout < POLL_LONG_FROM ? POLL_SHORT : POLL_LONG); }

int ctqm_order6_all(grp_context *ctx) {
    const bool rem = remote_side(ctx);
    return each_node(ctx, rem, [&](ctg_node *n) {
        // The promotion status is the one ctqm_classify stored in the node, not a fresh read.
        if (!n->chosen || (rem ? n->r_promostat : n->l_promostat) != PROMO_OK) return 0;
        return rem ? rcmd_setctqmorder6(ctx, n->dev) : lcmd_setctqmorder6(ctx, n->dev);
    });
}

int ctqm_order8_all(grp_context *ctx) {
    const bool rem = remote_side(ctx);
    return each_node(ctx, rem, [&](ctg_node *n) {
        if (!n->chosen) return 0;
        return rem ? rcmd_setctqmorder8(ctx, n->dev) : lcmd_setctqmorder8(ctx, n->dev);
    });
}

// Reads all nodes first and then compares the stored copies, so the check and the log lines show
// the same numbers. One node differing from the oldest gives EX_VOLCUR.
int ctqm_chkdfw(grp_context *ctx) {
    const bool rem = remote_side(ctx);
    int rc = each_node(ctx, rem, [&](ctg_node *n) { return getdata(ctx, rem, n->dev); });
    if (rc < 0) return rc;
    ctg_node *head = ring(ctx, rem);
    if (head->prev == head) return 0;
    const uint32_t ref = be32_get(data_of(rem, *node_dev(ctx, head->prev)) + CTQM_SVOLDFW);
    bool differ = false;
    each_node(ctx, rem, [&](ctg_node *n) {
        if (be32_get(data_of(rem, *node_dev(ctx, n)) + CTQM_SVOLDFW) != ref) differ = true;
        return 0;
    });
    if (!differ) return 0;
    dg_log(rem ? "remote:Currency Error about CTQM occurs among the following RAIDs."
               : "local:Currency Error about CTQM occurs among the following RAIDs.");
    each_node(ctx, rem, [&](ctg_node *n) {
        const dev_rec &d = *node_dev(ctx, n);
        dg_log("SVOLDFWCTQM[Ser#:%d/CTG#:%d/JNLG#:%d] = %08x", n->key, ctg_of(rem, d), jnlg_of(rem, d),
               be32_get(data_of(rem, d) + CTQM_SVOLDFW));
        return 0;
    });
    return EX_VOLCUR;
}
