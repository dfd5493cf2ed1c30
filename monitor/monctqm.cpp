// The consistency-marker timers: one per group with a CTQM mode. Every
// interval the group's volumes are read, their CTG states and markers
// combined, and by the combined status the lowest received marker is
// committed and the next one sent, the group ordered to suspend, or the
// markers forgotten.
#include <cstring>

#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "monitor/monctqm.h"
#include "monitor/montbl.h"
#include "monitor/monvol.h"

namespace {

// The decoding goes up to reply byte 405, the lock, so the length cannot drop below 406.
constexpr int kReadLen = 406;
constexpr int kWriteLen = 472;
// Stands for "no marker held". It is also the largest unsigned value, so a plain comparison would
// take it for the highest marker; test for it first.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Bit 7 set in the combined status keeps it from matching any of the exact values tested in
// mon_ctqmexe: 1 | 128 = 129 ends in the branch that forgets the markers.
constexpr uint8_t kReadFailed = 128;

const char *const MSG_EV_MEM =
    "[DAXOM_006] DAXOM memory(CTQM) allocation failed (size is %d). Lookup DAXOM startup log %s for details.\n";
const char *const MSG_MEM = "MON(%s): malloc() failed for mon_ctqminit(). size = %d\n";
const char *const MSG_SLPR = "MON(%s): daxoslprok() failed on mon_ctqminit(), group = %s, unitid = %d, Serial# = %d, "
                             "LDEV# = %d, SLPR# = %d.\n";
const char *const MSG_TARG = "MON(%s): mon_gettarg() failed on mon_ctqminit(). errcd = %d\n";
const char *const MSG_IGNORED =
    "MON(%s):WARNING : This group(%s) is ignored for DAXOM_CTQM because of 'unit = %d OR interval = %d'.\n";
const char *const MSG_RAID = "MON(%s): This group(%s) for DAXOM_CTQM should not be used on this RAID(type = %d,mver = %d).\n";
const char *const TRC_STARTED = "[MON_CTQMINI(%s)] : Started '%s' group with '%s' as thread for CTQM at %d(ms).\n";
const char *const MSG_READFAIL = "MON(%s): CTQM Read failed :%s, %s, Serial#%d,ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_WRITEFAIL = "MON(%s): CTQM Write failed :%s, %s, Serial#%d,ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const TRC_LOCKED = "[MON_CTQMEXE] : '%s' group is being LOCKed from an instance of another HOST\n";
const char *const TRC_COMMITTED = "[MON_CTQMEXE] : Committed 'Q-Marker = 0x%08x' to '%s' group, CTG status = 0x%02x\n";
const char *const TRC_SENT = "[MON_CTQMEXE] : Sent 'Q-Marker = 0x%08x' to '%s' group with '%s', CTG status = 0x%02x\n";
const char *const TRC_INC =
    "[MON_CTQMEXE] : Detected unmatched INC number on '%s' group, OLD_INC = %d <-> NEW_INC = %d.\n";
const char *const TRC_SUSPEND = "[MON_CTQMEXE] : Invoked to suspend on '%s' group because of CTG status = 0x%02x, QM "
                                "info[Sent_QM = 0x%08x, Recv_QM = 0x%08x, CMMT_QM = 0x%08x]\n";

template <typename... A>
void trace(int level, const char *fmt, A... a) {
    if (dg_trace_on()) dg_trclvl(level, MON_TRCCAT, DG_CAT_GENERAL, DG_CAT_END, fmt, a...);
}

// Each byte is widened before the shift: as a plain int, a first byte of 0x80 or more shifted by
// 24 would reach the sign bit.
uint32_t be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

ctqm_vol *vol_of(mon_link *l) { return reinterpret_cast<ctqm_vol *>(l); }  // the link is the first member
const char *modeword(int mode) { return mode == 1 ? "RUN" : "FRZ/RUN"; }

void exe_cb(void *arg) { mon_ctqmexe(static_cast<ctqm_grp *>(arg)); }

// After this the next mon_ctqmcollect seeds sent and committed from the volumes again, and
// mon_ctqmexe accepts whatever INC number it finds.
void forget(ctqm_grp *g) { g->sent = kNone, g->committed = kNone, g->inc = -1; }

// The link and the address stay, so the volume is read again at the next interval. Status 128 has
// bit 0 clear, which keeps the zeroed markers out of mon_ctqmcollect.
void clear_read(ctqm_vol *v) {
    v->b404 = v->b0 = v->inc = v->lock = 0;
    memset(v->b391, 0, sizeof v->b391);
    v->sent = v->committed = v->received = v->b398 = 0;
    v->ctgstat = kReadFailed;
}

}  // namespace

int mon_ctqminit(mon_ctx *ctx) {
    const char *kw = mon_kindword(ctx->kind);
    for (mon_link *gl = ctx->groups.next; gl && gl != &ctx->groups; gl = gl->next) {
        auto *g = reinterpret_cast<ctqm_grp *>(gl);
        // Done before the mode is tested, so that a group without CTQM also has a valid empty
        // list.
        mon_link_init(&g->vols);
        g->mode = cfg_grp_ctqmmode(g->group);
        if (g->mode == 0) continue;
        g->interval = cfg_grp_ctqminterval(g->group);
        int count = 0, errcd = 0;
        const char *grpio = nullptr, *prev = nullptr, *d;
        cmddev_req req;
        while (true) {
            req = cmddev_req{};
            d = mon_gettarg(cfg_grp_nextunitdev, &req, g->group, "", prev, &grpio, 2, &errcd, 0);
            // Null is the normal end of the group, the error pointer a failed address; the two are
            // told apart after the loop.
            if (!d || d == mon_targerr()) break;
            prev = d;
            auto *v = static_cast<ctqm_vol *>(mon_calloc(1, sizeof(ctqm_vol)));
            if (!v) {
                dg_evlog(2, MSG_EV_MEM, static_cast<int>(sizeof(ctqm_vol)), dg_logdir());
                dg_log(MSG_MEM, kw, static_cast<int>(sizeof(ctqm_vol)));
                return -1;
            }
            // The stored address is the template for every later read and order, so it must not
            // carry flags left by the lookup. The assignment below keeps only the vol_addr part of
            // the request.
            req.flags = 0;
            v->addr = req;
            mon_link_append(&g->vols, &v->link);
            ++count;
            if (!daxoslprok(v->addr.slpr, v->addr.unit)) {
                dg_log(MSG_SLPR, kw, g->group, v->addr.unit, v->addr.serial, v->addr.value, v->addr.slpr);
                return -1;
            }
        }
        if (d == mon_targerr()) {
            dg_log(MSG_TARG, kw, errcd);
            return -1;
        }
        // Not an error for the start-up: mode 0 and no timer for this group, and the walk goes on
        // with the next one.
        if (count < 2 || g->interval <= 0) {
            dg_log(MSG_IGNORED, kw, g->group, count, g->interval);
            g->mode = 0;
            continue;
        }
        // The high byte is the lowest remote-copy version: 0x0F02 gives 15 and passes, 0x0E02
        // gives 14 and ends the set-up with -1.
        int daxover = g->version >> 8;
        if (daxover < 15) {
            dg_log(MSG_RAID, kw, g->group, g->raidtype, daxover);
            return -1;
        }
        // Must precede the timer, so that the first run seeds its markers from the volumes and not
        // from zeros.
        forget(g);
        g->suspended = 0;
        tm_timeout(g, exe_cb, g->interval, &g->timer);
        trace(1, TRC_STARTED, kw, g->group, modeword(g->mode), g->interval * 10);
    }
    return 0;
}

// A failed read does not stop the walk. It shows as bit 7 of the combined status, which is what
// mon_ctqmexe goes by.
int mon_ctqmread(ctqm_grp *grp) {
    int rc = 0;
    grp->ctgstat = 0;
    for (mon_link *l = grp->vols.next; l != &grp->vols; l = l->next) {
        ctqm_vol *v = vol_of(l);
        cmddev_req req{};
        static_cast<vol_addr &>(req) = v->addr;
        // The LK form is used until a volume has reported a status other than 0. With statuses 0,
        // 1, 1 the first two reads use it and the third does not.
        req.code = grp->ctgstat == 0 ? CMDOP_GETCTQMDATA_LK : CMDOP_GETCTQMDATA;
        rc = daxowrrd_cmd(&req, kReadLen);
        if (rc != 0) {
            dg_log(MSG_READFAIL, mon_kindword(req.flags & 1), grp->group, v->addr.devname, v->addr.serial,
                   v->addr.value, v->addr.mun, req.code);
            clear_read(v);
        } else {
            const uint8_t *d = req.data;
            v->b404 = d[404];
            v->b0 = d[0];
            v->ctgstat = d[1];
            v->inc = d[2];
            v->sent = be32(d + 3);
            v->committed = be32(d + 7);
            v->lock = d[405];
            memcpy(v->b391, d + 391, 3);
            v->received = be32(d + 394);
            v->b398 = be32(d + 398);
        }
        // The reference volume: the first whose status is not 0.
        if (grp->ctgstat == 0) grp->suspform = v->b404, grp->lock = v->lock;
        // Has to follow the reference test above, which needs the status of the earlier volumes
        // only. Volumes at 1 and 4 combine to 5.
        grp->ctgstat |= v->ctgstat;
    }
    return rc;
}

// Takes the highest INC, committed and sent values but the lowest received one, the marker every
// counted volume has reached: received 7, 5 and 9 give 5.
int mon_ctqmcollect(ctqm_grp *grp) {
    bool seeded = false;
    uint32_t inc = 0, committed = 0, sent = 0, received = 0;
    for (mon_link *l = grp->vols.next; l != &grp->vols; l = l->next) {
        const ctqm_vol *v = vol_of(l);
        if (!(v->ctgstat & 1)) continue;
        if (!seeded) {
            seeded = true;
            inc = v->inc, committed = v->committed, sent = v->sent, received = v->received;
            continue;
        }
        if (v->inc > inc) inc = v->inc;
        if (v->committed > committed) committed = v->committed;
        if (v->sent > sent) sent = v->sent;
        if (v->received < received) received = v->received;
    }
    // With no volume in status bit 0 the group keeps the values it had.
    if (!seeded) return 0;
    // Sent and committed are seeded only when none is held; afterwards the group's own count
    // leads. INC is replaced each time, so a caller that compares it must save the old one first.
    if (grp->sent == kNone) grp->sent = sent;
    if (grp->committed == kNone) grp->committed = committed;
    grp->inc = static_cast<int32_t>(inc);
    grp->received = received;
    return 0;
}

int mon_ctqmwrite(ctqm_grp *grp, uint8_t code, uint8_t value, uint32_t qmark) {
    int last = 0;
    // These codes skip volumes whose own status is not exactly 1. CTQMORD_SUSPEND_ALL (106) is not
    // among them, so it reaches every volume although it goes out as order 6.
    bool only_running = code == 6 || code == 7 || code == 8;
    for (mon_link *l = grp->vols.next; l != &grp->vols; l = l->next) {
        ctqm_vol *v = vol_of(l);
        if (only_running && v->ctgstat != 1) continue;
        cmddev_req req{};
        static_cast<vol_addr &>(req) = v->addr;
        req.code = CMDOP_SETCTQMORDER;
        req.data[1] = code == CTQMORD_SUSPEND_ALL ? uint8_t{CTQMORD_SUSPEND} : code;
        req.data[4] = value;
        put_be32(req.data + 5, qmark);
        int rc = daxowrt_cmd(&req, kWriteLen);
        if (rc != 0) {
            dg_log(MSG_WRITEFAIL, mon_kindword(req.flags & 1), grp->group, v->addr.devname, v->addr.serial,
                   v->addr.value, v->addr.mun, req.code);
            // The remaining volumes still get the order; the caller sees the last failure, or 0
            // when every write succeeded.
            last = rc;
        }
    }
    return last;
}

void mon_ctqmexe(ctqm_grp *grp) {
    // Saved now because mon_ctqmcollect overwrites it.
    const int32_t oldinc = grp->inc;
    const int32_t interval = grp->interval;
    mon_ctqmread(grp);
    const uint8_t s = grp->ctgstat;
    // A locked group gets no orders and keeps its markers until the next interval. After a failed
    // read the lock is not considered.
    if (!(s & 0x80) && grp->lock != 0) {
        trace(5, TRC_LOCKED, grp->group);
    } else if (s == 1) {
        mon_ctqmcollect(grp);
        if (oldinc == -1 || oldinc == grp->inc) {
            // Commits only on progress: with 4 committed and 6 received, 6 is committed, and a
            // later run that still finds 6 writes nothing.
            if (grp->received > grp->committed) {
                grp->committed = grp->received;
                mon_ctqmwrite(grp, CTQMORD_COMMIT, 0, grp->committed);
                trace(5, TRC_COMMITTED, grp->committed, grp->group, s);
            }
            grp->sent += 1;
            if (grp->mode == 1) {
                mon_ctqmwrite(grp, CTQMORD_RUN, 0, grp->sent);
            } else {
                // The freeze goes to all volumes before the first of them gets the new marker.
                mon_ctqmwrite(grp, CTQMORD_FREEZE, 0, 0);
                mon_ctqmwrite(grp, CTQMORD_SEND, 0, grp->sent);
            }
            trace(5, TRC_SENT, grp->sent, grp->group, modeword(grp->mode), s);
            grp->suspended = 0;
        } else {
            int32_t newinc = grp->inc;
            // No marker goes out in this run; the next one starts from fresh values under the new
            // INC number.
            forget(grp);
            trace(1, TRC_INC, grp->group, oldinc, newinc);
        }
    } else if (s == 4 || s == 8 || s == 12) {
        // Bit 0 is clear, so no volume is in status 1 and there is nothing left to suspend.
        forget(grp);
        grp->suspended = 1;
    } else if (s == 5 || s == 9 || s == 13) {
        // Some volumes carry bit 0 while others report 4 or 8, as in 1 | 8 = 9. The suspended mark
        // stops a repeat of the order until a normal run with status 1 clears it.
        if (grp->suspended == 0) {
            // Marked only when every order went out, so that a failed one is
            // ordered again at the next interval.
            int rc;
            if (grp->suspform == 1) {
                rc = mon_ctqmwrite(grp, CTQMORD_PRESUSPEND, 0, 0);
                int rc2 = mon_ctqmwrite(grp, CTQMORD_SUSPEND_ALL, 8, 0);
                if (rc2 != 0) rc = rc2;
            } else {
                rc = mon_ctqmwrite(grp, CTQMORD_SUSPEND, 8, 0);
            }
            trace(1, TRC_SUSPEND, grp->group, s, grp->sent, grp->received, grp->committed);
            if (rc == 0) grp->suspended = 1;
        }
    } else {
        // Reached by status 0 and by every combination with a failed read; the suspended mark is
        // left as it was.
        forget(grp);
    }
    // Every branch ends here, since the group's next run depends on this re-arming; an early
    // return above would stop its timer.
    tm_timeout(grp, exe_cb, interval, &grp->timer);
}
