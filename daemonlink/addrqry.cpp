/*
 * Sends volume requests by port, target and LUN or by LDEV number, and finds where an LDEV is
 * mapped on a port. The request functions fill a fresh lcmd_req, send it, and decode the reply
 * into the caller's record only on success. Serial words in the records are one-shot: a request
 * that consumes one clears it. The discovery first searches a process-wide cache held per unit,
 * then probes addresses with GETLDEV, adding the visible volumes it meets. The cache has no
 * locking of its own, and results point straight into it.
 */
#include "daemonlink/addrqry.h"

#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "foundation/exitcodes.h"
#include "daemonlink/authrec.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/pairqry.h"
#include "daemonlink/cfgreq.h"

namespace {

// Reply offsets of LDEV_MAP (command body).
constexpr int MAP_RSG_AT = 572;
constexpr int MAP_SECOND_AT = 490;
// GETLDEV block offsets the discovery reads.
constexpr int BLK_COUNT_AT = 0;
constexpr int BLK_LDEV_AT = 2;
constexpr int BLK_KEY2_AT = 266;
constexpr int BLK_LUNS_AT = 360;
// 65279 is 0xFEFF, so a count of 0 or of 0xFF00 and above is taken as no volume at that address.
constexpr unsigned BLK_COUNT_MAX = 65279;

constexpr int PORTS = 256;

// Flag and word are set together, because the word is meant to be read only when the flag is
// present.
void serial_put(cmd_body *b, int32_t serial) {
    b->flags |= CMDF_SERIAL;
    be32_put(b->serial_be, static_cast<uint32_t>(serial));
}

// The fields every request of this family shares.
void head(lcmd_req *q, uint8_t opcode, int unit) {
    lcmd_prepare(q);
    q->body.opcode = opcode;
    q->body.array_id = -1;
    q->body.unit = unit;
    q->body.mu_limit = 0xFF;
}

void map_head(lcmd_req *q, int ldev, int unit) {
    head(q, CMDOP_LDEV_MAP, unit);
    // Only the low 16 bits travel, so an LDEV of -1 would go out as 0xFFFF; the callers that give
    // -1 a meaning handle it before coming here.
    q->body.ldev = static_cast<uint16_t>(ldev);
    q->body.fctbl = FCTBL_NONE;
}

// Takes an offset counted from the start of the command body and converts it to an index into
// param, so the MAP_ constants must stay body offsets.
uint16_t body_be16(const cmd_body &b, int body_off) { return be16_get(b.param + cmd_param_at(body_off)); }

// ---- The discovery cache ----

struct unit_entry {
    int32_t unit;
    // A list, because search results point at its nodes and appending must not move them.
    std::list<ldev_found> nodes;
    // Per port, the target at which the next scan resumes; 0 until a scan has stored one.
    int32_t start[PORTS] = {};
};

struct cache_state {
    // Entries are held by pointer, so growing the vector does not move a unit_entry that a caller
    // is using.
    std::vector<std::unique_ptr<unit_entry>> units;
};
cache_state g_cache;

// Null means either that the unit is unknown and create is false, or that memory ran out; with
// create set, only the latter remains.
unit_entry *unit_of(int unit, bool create) {
    for (auto &u : g_cache.units)
        if (u->unit == unit) return u.get();
    if (!create) return nullptr;
    try {
        auto u = std::make_unique<unit_entry>();
        u->unit = unit;
        g_cache.units.push_back(std::move(u));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return g_cache.units.back().get();
}

bool key_matches(const ldev_search *rec, const ldev_found &n) {
    // Without LDEVS_F_KEY2 the second key is ignored and the first node with the right LDEV wins.
    return !(rec->flags & LDEVS_F_KEY2) || n.key2 == static_cast<uint16_t>(rec->key2);
}

// Whether the user may see an LDEV with this resource-group word. A unit
// without a record needs no login; there only groups 1 to 1023 are hidden.
bool rsg_visible(usr_auth_rec *recs, int unit, int g) {
    const usr_auth_rec *a = usr_auth_at(recs, unit);
    // A record with serial 0 counts as no login, so group 5 is hidden there while 0 and 1024 stay
    // visible.
    if (!a || a->serial == 0) return g < 1 || g > 1023;
    return usr_auth_rsg_allowed(a, g);
}

// The LUN count a probe's answer gives for the port, and the last target.
void take_bounds(ldev_search *rec, int fcaddr, int f, unsigned w) {
    // With table 4 the count is spread over targets of eight LUNs, rounded up: w = 20 gives last
    // target 2 and w = 16 gives 1. With another table and a nonzero fcaddr, w = 256 gives last LUN
    // 255.
    rec->last_lun = (fcaddr == 0 || f == 4) ? 7 : static_cast<int32_t>(w) - 1;
    if (fcaddr == 0) {
        rec->last_target = 15;
        return;
    }
    switch (f) {
    case 1: rec->last_target = 125; break;
    case 2: rec->last_target = 30; break;
    case 3: rec->last_target = 0; break;
    case 4: rec->last_target = static_cast<int32_t>(w % 8 == 0 ? w / 8 - 1 : w / 8); break;
    default: rec->last_target = 15; break;
    }
}

// keep: the port indexes the per-port start targets.
int scan(const char *cmd, ldev_search *rec, bool keep) {
    // Cleared first, so that a return of 0 with found still null means the LDEV was not seen.
    rec->found = nullptr;
    unit_entry *u = unit_of(rec->unit, true);
    if (!u) return EX_ENOMEM;
    for (const ldev_found &n : u->nodes)
        if (n.ldev == rec->ldev && n.port == rec->port && key_matches(rec, n)) {
            rec->found = &n;
            return 0;
        }
    // start has 256 elements, so keep may be true only for ports 0..255. A start target given by
    // the caller overrides the stored one.
    int t = keep ? u->start[rec->port] : 0;
    if (rec->flags & LDEVS_F_START) t = rec->start_target;
    int f = dg_fctbl();
    if (f == -1) f = 1;
    // Visibility is checked only when dg_rsgchk is negative and login records were supplied;
    // otherwise the volumes are cached unfiltered.
    const bool filter = dg_rsgchk() < 0 && rec->auth;
    std::unique_ptr<dev_rec> scratch(new (std::nothrow) dev_rec());
    if (!scratch) return EX_ENOMEM;
    // Both loop limits are read from the record on every pass because take_bounds can change them
    // midway; the caller's values hold until a probe supplies others.
    for (; t <= rec->last_target; ++t) {
        for (int l = 0; l <= rec->last_lun; ++l) {
            std::memset(scratch.get(), 0, sizeof(dev_rec));
            // Must be set again for every probe: the request clears the word to 0, and 0 would be
            // sent as a serial, since only -1 suppresses it.
            scratch->addr_serial = rec->serial;
            int rc = lcmd_getldev_addr(scratch.get(), rec->port, t, l, 0, 0, rec->unit, cmd);
            if (rc < 0) {
                // The failed target is stored so that a later scan resumes there, from its LUN 0,
                // and does not repeat the targets before it.
                if (keep) u->start[rec->port] = t;
                return rc;
            }
            const uint8_t *blk = scratch->l_ldevblk;
            const int fcaddr = scratch->l_fcaddr;
            int pos = l;
            // The range tests come first because they guard the table index. For a FIBRE_NOCONV
            // entry the position runs across targets, so target 2, LUN 3 is 19 and target 1, LUN 0
            // no longer counts as position 0.
            if (f != FCTBL_NONE && f >= 0 && f < FIBRE_TABLES && fcaddr > 0 && fcaddr < 0xFF &&
                fibre_addr_table[f][fcaddr].target == FIBRE_NOCONV)
                pos = l + 8 * t;
            unsigned w = be16_get(blk + BLK_LUNS_AT);
            if ((pos & 0xFFFF) == 0 && w != 0) take_bounds(rec, fcaddr, f, w);
            // Comes after the bounds are taken, so a hidden volume at position 0 still sets the
            // limits. Both group words must be visible, or the volume is neither cached nor
            // reported.
            if (filter && (!rsg_visible(rec->auth, rec->unit, scratch->l_ldevw434) ||
                           !rsg_visible(rec->auth, rec->unit, scratch->l_ldevw438)))
                continue;
            unsigned count = be16_get(blk + BLK_COUNT_AT);
            if (count < 1 || count > BLK_COUNT_MAX) continue;
            ldev_found n{rec->port, t, l, be16_get(blk + BLK_LDEV_AT), be16_get(blk + BLK_KEY2_AT)};
            try {
                // Volumes other than the one sought are kept too, so later searches for them on
                // this port need no probe.
                u->nodes.push_back(n);
            } catch (const std::bad_alloc &) {
                return EX_ENOMEM;
            }
            const ldev_found &added = u->nodes.back();
            if (added.ldev == rec->ldev && key_matches(rec, added)) {
                rec->found = &added;
                // Stores t and not t + 1, because the remaining LUNs of this target have not been
                // probed yet.
                if (keep) u->start[rec->port] = t;
                return 0;
            }
        }
    }
    return 0;
}

}  // namespace

void addr_serial_put(cmd_body *b, dev_rec *d) {
    if (d->addr_serial != -1) serial_put(b, d->addr_serial);
    // The cleared value is not the "no serial" value: a record reused without setting the word
    // again sends serial 0.
    d->addr_serial = 0;
}

// ---- SHOWPAIR and GETLDEV by address ----

int lcmd_showpair_addr(dev_rec *d, int port, int target, int lun, int mu_no, int flags,
                       uint16_t ldev, int unit, const char *cmd) {
    lcmd_req q;
    head(&q, CMDOP_SHOWPAIR, unit);
    q.body.port = port;
    q.body.target = target;
    q.body.lun = lun;
    q.body.mu_no = mu_no;
    q.body.ldev = ldev;
    // Must come before addr_serial_put, which ORs its serial flag into this byte; assigning
    // afterwards would lose it.
    q.body.flags = static_cast<uint8_t>(flags | CMDF_DEVREC);
    q.body.rsg_lo = static_cast<uint8_t>(d->l_rsg);
    q.body.fctbl = -1;
    addr_serial_put(&q.body, d);
    int rc = lcmd_send(&q, cmd ? cmd : "", "SHOWPAIR");
    if (rc < 0) return rc;
    showpair_decode(d, &q.body, QRY_LOCAL);
    d->l_unit = unit;
    d->l_emul[12] = '\0';
    return 0;
}

namespace {

int getldev_addr(dev_rec *d, int port, int target, int lun, int mu_no, int flags, int unit,
                 const char *cmd, bool second) {
    lcmd_req q;
    head(&q, CMDOP_GETLDEV, unit);
    q.body.port = port;
    q.body.target = target;
    q.body.lun = lun;
    q.body.mu_no = mu_no;
    q.body.flags = static_cast<uint8_t>(flags | CMDF_DEVREC);
    q.body.fctbl = second ? FCTBL_NONE : -1;
    // The second form discards a pending serial unsent, so the word ends up cleared in both forms.
    if (second)
        d->addr_serial = 0;
    else
        addr_serial_put(&q.body, d);
    int rc = lcmd_send(&q, cmd ? cmd : "", "GETLDEV");
    if (rc < 0) return rc;
    getldev_decode(d, &q.body, QRY_LOCAL);
    d->l_unit = unit;
    return 0;
}

}  // namespace

int lcmd_getldev_addr(dev_rec *d, int port, int target, int lun, int mu_no, int flags, int unit,
                      const char *cmd) {
    return getldev_addr(d, port, target, lun, mu_no, flags, unit, cmd, false);
}

int lcmd_getldev_addr2(dev_rec *d, int port, int target, int lun, int mu_no, int flags, int unit,
                       const char *cmd) {
    return getldev_addr(d, port, target, lun, mu_no, flags, unit, cmd, true);
}

// ---- LDEV_MAP ----

int lcmd_ldev_map_dev(dev_rec *d, int ldev, int unit, const char *cmd) {
    // Returns before the serial is consumed, so a pending addr_serial stays for the next request.
    if (ldev == -1) {
        d->l_ldevw438 = 0;
        d->map_rsg = 0;
        return 0;
    }
    lcmd_req q;
    map_head(&q, ldev, unit);
    // Has to be tested before addr_serial_put clears the word. The array used here is the one an
    // earlier answer stored in l_addr_array below.
    if (d->addr_serial == -2) q.body.array_id = d->l_addr_array;
    addr_serial_put(&q.body, d);
    int rc = lcmd_send(&q, cmd ? cmd : "", "LDEV_MAP");
    if (rc < 0) return rc;
    d->l_ldevw438 = d->map_rsg = body_be16(q.body, MAP_RSG_AT);
    d->l_addr_array = q.body.array_id;
    d->l_addr_unit = q.body.unit;
    return 0;
}

int lcmd_ldev_map(cfgreq_res *rec, const char *cmd) {
    if (!rec || !rec->ctx) return EX_COMERR;
    const cfgreq_ctx &c = *rec->ctx;
    lcmd_req q;
    map_head(&q, c.ldev, c.unit);
    if (c.serial != -1) serial_put(&q.body, c.serial);
    int rc = lcmd_send(&q, cmd ? cmd : "", "LDEV_MAP");
    if (rc < 0) return rc;
    static_assert(sizeof rec->reply >= CMD_PARAM_LEN);
    std::memcpy(rec->reply, q.body.param, CMD_PARAM_LEN);
    // The answering array is kept in retval, where lcmd_ldev_map_rsgid picks it up for a follow-up
    // request.
    rec->retval = q.body.array_id;
    rec->ret_unit = q.body.unit;
    return 0;
}

int lcmd_ldev_map_rsgid(cfgreq_res *rec, int ldev, int unit, const char *cmd) {
    if (!rec || !rec->ctx) return EX_COMERR;
    if (ldev == -1) {
        rec->ldev_rsgid = 0;
        return 0;
    }
    lcmd_req q;
    map_head(&q, ldev, unit);
    // Three cases: 0 falls back to the context's serial, -1 sends no serial even if the context
    // has one, and another value is sent along with the array in retval. The word is then cleared,
    // so the choice holds for one request.
    if (rec->follow_serial != 0) {
        // A one-shot serial names the array that answered the last request.
        if (rec->follow_serial != -1) {
            serial_put(&q.body, rec->follow_serial);
            q.body.array_id = rec->retval;
        }
        rec->follow_serial = 0;
    } else if (rec->ctx->serial != -1) {
        serial_put(&q.body, rec->ctx->serial);
    }
    int rc = lcmd_send(&q, cmd ? cmd : "", "LDEV_MAP");
    if (rc < 0) return rc;
    rec->ldev_rsgid = body_be16(q.body, MAP_RSG_AT);
    rec->count = body_be16(q.body, MAP_SECOND_AT);
    rec->retval = q.body.array_id;
    rec->ret_unit = q.body.unit;
    return 0;
}

// ---- LDEV discovery ----

int ldev_scanaddr(const char *cmd, ldev_search *rec) {
    if (!rec) return EX_COMERR;
    // Only a plain port 0..255 has a start target of its own; a host-group
    // port, and a port that could not be parsed, scan from target 0.
    if (rec->port < 0 || rec->port >= PORTS) return ldev_scanaddr_hg(cmd, rec);
    return scan(cmd, rec, true);
}

int ldev_scanaddr_hg(const char *cmd, ldev_search *rec) {
    if (!rec) return EX_COMERR;
    return scan(cmd, rec, false);
}

// Frees the nodes that earlier results point to and forgets the start targets, so the next scan of
// a port begins at 0 again.
void ldev_cache_reset() { g_cache.units.clear(); }

int ldev_cache_start(int unit, int port) {
    // Looks up without creating, so asking leaves the cache unchanged; a known unit whose port has
    // no stored target gives 0, not -1.
    const unit_entry *u = unit_of(unit, false);
    if (!u || port < 0 || port >= PORTS) return -1;
    return u->start[port];
}
