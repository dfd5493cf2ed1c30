// The sync wait: L_WTSYN waits until a consistency group's sequence number
// has reached a target. The CTG table of a unit is read through the command
// device, one page of 64 CTGs per order; all waiters share one poll timer
// and one table per unit, and only units with waiters are read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/wtsynrec.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "monitor/monsync.h"
#include "monitor/montbl.h"
#include "monitor/monvol.h"

namespace {

constexpr int kPageLen = 404;
constexpr int kPageCtgs = 64;
constexpr int kPages = 4;
constexpr int kEntLen = 6;
constexpr int kCtgs = kPageCtgs * kPages;
constexpr int kPollTicks = 10;

const char *const MSG_TRACE = "[DMON][L_WTSYN][mode = %d]\n";
const char *const MSG_RAIDFAIL = "MON(%s):RAID access failed :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_AUTOFAIL =
    "MON(%s):Get_pvol_seqn failed on WTSYN_AUTO:%s, %s, ldev#%d,mu#%d,opcode(0x%x) -> CTGID#%d,STATUS(0x%02x)\n";
const char *const MSG_NOMEM = "L_WTSYN_FAIL:malloc() failed\n";

template <typename... A>
void trace(int level, const char *fmt, A... a) {
    if (dg_trace_on()) dg_trclvl(level, MON_TRCCAT, DG_CAT_GENERAL, DG_CAT_END, fmt, a...);
}

uint32_t be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A bounded copy of a fixed-width name field.
void field_name(char *out, size_t n, const char *field, size_t width) {
    size_t l = strnlen(field, width);
    if (l >= n) l = n - 1;
    memcpy(out, field, l);
    out[l] = 0;
}

// Copies n bytes into the record's data area, which runs on into `more`.
void data_put(ctg_seqreq *r, int at, const uint8_t *src, int n) {
    for (int i = 0; i < n; ++i) *ctg_databyte(r, at + i) = src[i];
}
void data_zero(ctg_seqreq *r, int at, int n) {
    for (int i = 0; i < n; ++i) *ctg_databyte(r, at + i) = 0;
}

struct entry_bytes {
    uint8_t status, flag;
    int32_t seq;
};
entry_bytes data_entry(ctg_seqreq *r, int ctg) {
    int at = CTG_ENTOFF + kEntLen * ctg;
    uint8_t b[kEntLen];
    for (int i = 0; i < kEntLen; ++i) b[i] = *ctg_databyte(r, at + i);
    return {b[0], b[1], static_cast<int32_t>(be32(b + 2))};
}

// The table takes the 256 entries; the waiter counts stay.
void store_entries(ctg_seqtbl *t, ctg_seqreq *r) {
    for (int n = 0; n < kCtgs; ++n) {
        entry_bytes e = data_entry(r, n);
        t->ctg[n].status = e.status, t->ctg[n].flag = e.flag, t->ctg[n].seq = e.seq;
    }
}

// Whether the target has been reached: the 32-bit signed difference
// target - sequence number is not above 0, taken modulo 2^32 so that the
// numbers may wrap.
bool reached(uint32_t target, int32_t seq) {
    return static_cast<int32_t>(target - static_cast<uint32_t>(seq)) <= 0;
}

void unlink(mon_link *l) {
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->next = l->prev = l;
}

bool timer_idle(const tm_entry &e) { return e.next == nullptr || e.next == &e; }

}  // namespace

uint8_t *ctg_databyte(ctg_seqreq *r, int at) {
    constexpr int head = static_cast<int>(sizeof r->req.data);
    return at < head ? &r->req.data[at] : &r->more[at - head];
}

int mon_ctgread(ctg_seqreq *req, int length) {
    // The pages go out from the address as the caller gave it: the first
    // read leaves the physical unit in the request.
    vol_addr addr = req->req;
    int n = unit_maxctg(addr.unit);
    for (int b = 0; b < kCtgs; b += kPageCtgs) {
        int at = CTG_ENTOFF + kEntLen * b;
        if (b == 0) {
            if (int rc = daxowrrd_cmd(&req->req, length)) return rc;
        } else if (b < n) {
            cmddev_req page{};
            static_cast<vol_addr &>(page) = addr;
            page.code = cmdop_getseqdata(static_cast<uint32_t>(b));
            if (int rc = daxowrrd_cmd(&page, kPageLen)) return rc;
            data_put(req, at, page.data + CTG_ENTOFF, kPageCtgs * kEntLen);
        } else {
            data_zero(req, at, kPageCtgs * kEntLen);
        }
    }
    return 0;
}

int mon_ctgupdate(ctg_seqtbl *t) {
    ctg_seqreq r{};
    static_cast<vol_addr &>(r.req) = t->addr;
    r.req.code = CMDOP_GETSEQDATA;
    int rc = mon_ctgread(&r, kPageLen);
    if (rc != 0) {
        char grp[33];
        field_name(grp, sizeof grp, t->group, sizeof t->group);
        dg_log(MSG_RAIDFAIL, mon_kindword(t->addr.flags & 1), grp, t->addr.devname, t->addr.value, t->addr.mun,
               r.req.code);
        return rc;
    }
    store_entries(t, &r);
    return 0;
}

int Get_pvol_seqn(wtsyn_msg *w, ctg_seqtbl *tables) {
    char grpname[33], devname[33];
    field_name(grpname, sizeof grpname, w->group, sizeof w->group);
    field_name(devname, sizeof devname, w->volume, sizeof w->volume);
    ctg_seqreq r{};
    // Only the in-array bit is the command's to give; the other flag bits
    // steer the transfer.
    r.req.flags = w->copy_mode & 1;
    const char *grp = nullptr;
    int errcd = 0;
    const char *d = mon_gettarg(cfg_grp_nextdev, &r.req, grpname, devname, nullptr, &grp, 0, &errcd, 0);
    if (!d) return EX_ENOENT;
    if (d == mon_targerr()) return errcd;
    r.req.code = CMDOP_GETSEQDATA;
    if (int rc = mon_permchk(&r.req)) return rc;
    if (!daxoslprok(r.req.slpr, r.req.unit)) return EX_ESPERM;
    // The table is the unit ID's; a unit the tables do not hold is none.
    int unit = r.req.unit;
    if (!tables || unit < 0 || unit >= mon_ctxtbl[0].units) return EX_ENOUNT;
    const vol_addr addr = r.req;
    const char *kw = mon_kindword(addr.flags & 1);
    int rc = mon_ctgread(&r, kPageLen);
    if (rc != 0) {
        dg_log(MSG_RAIDFAIL, kw, grp, d, addr.value, addr.mun, r.req.code);
        return rc;
    }
    const uint8_t *head = r.req.data;
    w->unit = unit;
    w->ctgid = head[0];
    if (w->marker_given == 0) {
        w->result = head[1];
        if (w->result == 0) {
            dg_log(MSG_AUTOFAIL, kw, grp, d, addr.value, addr.mun, r.req.code, w->ctgid, w->result);
            rc = EX_INVVOL;
        } else {
            w->r_seq = be32(head + 3);
            w->r_inc = data_entry(&r, w->ctgid).flag;
        }
    } else {
        w->result = 1;
        w->r_seq = w->qm_seq;
        w->r_inc = w->qm_inc;
    }
    ctg_seqtbl *t = &tables[unit];
    snprintf(t->group, sizeof t->group, "%.31s", grp);
    t->addr = addr;
    store_entries(t, &r);
    return rc;
}

void mon_wtsynsnd(mon_ctx *ctx, int unit) {
    ctg_seqtbl *tables = ctx->ctgtbl;
    for (mon_link *l = ctx->syncwaiters.next; l != &ctx->syncwaiters;) {
        mon_link *next = l->next;
        auto *wt = reinterpret_cast<wtsyn_waiter *>(l);
        wtsyn_msg &m = wt->msg;
        if (unit != -1 && m.unit != unit) {
            l = next;
            continue;
        }
        ctg_seqtbl &t = tables[m.unit];
        ctg_seqent &e = t.ctg[m.ctgid];
        bool finished = true;
        if (e.status != 1 || e.flag != m.r_inc || reached(m.r_seq, e.seq)) {
            m.result = e.status != 1 ? WTSYN_BROKEN : e.flag == m.r_inc ? WTSYN_DONE : WTSYN_CHANGED;
        } else if (unit == -1) {
            // The time comes from the command: counted in 64 bits, kept at
            // its floor, so that no value can wrap.
            int64_t left = int64_t{m.timeout} - kPollTicks;
            m.timeout = static_cast<int32_t>(left < INT32_MIN ? INT32_MIN : left);
            if (left <= 0)
                m.result = WTSYN_TIMEOUT;
            else
                finished = false;
        } else {
            finished = false;
        }
        if (finished) {
            --t.waiters;
            --e.waiters;
            m.qnum = e.waiters;
            m.r_seq2 = static_cast<uint32_t>(e.seq);
            cm_rspsnd(&m, m.hdr.value, 0, L_WTSYN_LEN, &m.hdr);
            unlink(l);
            free(wt);
        }
        l = next;
    }
}

void mon_wtsyntmo(void *arg) {
    auto *ctx = static_cast<mon_ctx *>(arg);
    for (int u = 0; u < ctx->units; ++u)
        if (ctx->ctgtbl[u].waiters != 0) mon_ctgupdate(&ctx->ctgtbl[u]);
    mon_wtsynsnd(ctx, -1);
    if (!mon_link_empty(&ctx->syncwaiters)) tm_timeout(ctx, mon_wtsyntmo, kPollTicks, &ctx->synctimer);
}

cm_msghdr *mon_lwtsyn(cm_msghdr *msg, int value) {
    auto *w = reinterpret_cast<wtsyn_msg *>(msg);
    mon_ctx *ctx = &mon_ctxtbl[0];
    trace(1, MSG_TRACE, w->marker_given);
    int rc = Get_pvol_seqn(w, ctx->ctgtbl);
    bool queued = false;
    if (rc == 0 && w->timeout != -1) {
        auto *wt = static_cast<wtsyn_waiter *>(mon_calloc(1, sizeof(wtsyn_waiter)));
        if (!wt) {
            dg_log("%s", MSG_NOMEM);
            rc = EX_ENOMEM;
        } else {
            memcpy(&wt->msg, w, sizeof wt->msg);
            wt->msg.hdr.value = value;
            mon_link_append(&ctx->syncwaiters, &wt->link);
            ctg_seqtbl &t = ctx->ctgtbl[w->unit];
            ++t.waiters;
            ++t.ctg[w->ctgid].waiters;
            if (timer_idle(ctx->synctimer)) tm_timeout(ctx, mon_wtsyntmo, kPollTicks, &ctx->synctimer);
            queued = true;
        }
    }
    // A new waiter whose target is reached already is answered at once.
    if (rc == 0 || rc == EX_INVVOL) mon_wtsynsnd(ctx, w->unit);
    if (queued) return nullptr;
    if (rc == 0) {
        const ctg_seqent &e = ctx->ctgtbl[w->unit].ctg[w->ctgid];
        w->qnum = e.waiters;
        w->r_seq2 = static_cast<uint32_t>(e.seq);
        if (e.status != 1)
            w->result = WTSYN_BROKEN;
        else if (e.flag != w->r_inc)
            w->result = WTSYN_CHANGED;
    }
    msg->value = value;
    msg->rc = rc;
    msg->len = L_WTSYN_LEN - CM_HDRLEN;
    return msg;
}
