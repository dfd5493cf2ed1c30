// The running half of the pair monitor: the poll timer that reads one
// volume per tick and queues status changes, the delivery of those changes
// to the commands registered for events, the first reading at start-up and
// the L_RDEVT questions about volumes, groups and units.
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_dkc.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/rdevt.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"
#include "monitor/monloop.h"
#include "monitor/montbl.h"
#include "monitor/monvol.h"
#include "platform/random.h"

namespace {

// Length passed with CMDOP_GETLDEV. statdv picks fields out of the answer as far as bytes 438 and
// 439, so a smaller value must still cover those.
constexpr int kGetldevLen = 466;
// Compared with g_failures in mon_scan; the count starts again at 0 with any later reading that is
// not a failure, so only an unbroken run gets this far.
constexpr int kFailLimit = 1000;
constexpr int kPsuseRow = 4;  // "psuse" in the pair-status table


const char *const MSG_101 =
    "[DAXOM_101] Could not communicate with these devices.(Device: %s) Lookup DAXOM log %s for details.\n";
const char *const MSG_SHUTDOWN = "Going shutdown for could not continually communicate with these devices.(Device: %s)\n";
const char *const MSG_CHANGED =
    "MON(Volume(%s)):Detected a changed status : %s, %s, unit#%d,ldev#%d, mu#%d, status(0x%02x->0x%02x)\n";
const char *const MSG_102 =
    "[DAXOM_102] Detected a suspending status on this paired volume(Volume(%s):%s, %s, unit#%d,ldev#%d,mu#%d, "
    "code:0x%02x)\n";
const char *const MSG_103 =
    "[DAXOM_103] Detected a validation check error on this volume(%s, %s, unit#%d,ldev#%d) : CfEC=%d, MNEC=%d, "
    "SCEC=%d, BNEC=%d\n";
const char *const MSG_DEATH = "MON(%s):process death detected pid(%d)\n";
const char *const MSG_SENDEVT = "[DMON(%s)][send event][pid=%d]\n";
const char *const MSG_SENDNOEVT = "[DMON(%s)][send no event][pid=%d]\n";

const char *const TRC_STATUS = "[DMON][L_RDEVT] opcode = [EVT_STATUS]\n";
const char *const TRC_TARGET = "[DMON][L_RDEVT] opcode = [EVT_TARGET]\n";
const char *const TRC_GETGRP = "[DMON][L_RDEVT] opcode = [EVT_GETGRP]\n";
const char *const TRC_GETUID = "[DMON][L_RDEVT] opcode = [EVT_GETUID]\n";
const char *const TRC_GRPVER = "[DMON][L_RDEVT] opcode = [EVT_GETGRPVER]\n";
const char *const TRC_GRPVERALL = "[DMON][L_RDEVT] opcode = [EVT_GETGRPVERALL]\n";
const char *const TRC_STATDV = "[DMON][L_RDEVT] opcode = [EVT_STATDV]\n";
const char *const TRC_SGSET = "[DMON][L_RDEVT] opcode = [EVT_SETGETGRP_SET] Devfile = %s, mfd = %d .\n";
const char *const TRC_SGGET = "[DMON][L_RDEVT] opcode = [EVT_SETGETGRP_GET]\n";
const char *const TRC_REG = "[DMON][L_RDEVT]\n";
const char *const TRC_ALLREG = "[EVT_SETGETGRP_SET] : The registration has been terminated due to entered for all.\n";

const char *const MSG_W_PERM = "L_RDEVT(%s):Permission denied :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_W_INVMU = "L_RDEVT(%s):Invalid mu# :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_W_SLPR = "L_RDEVT(%s):Access denied with SLPR :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x),SLPR#%d\n";
const char *const MSG_W_RAID = "L_RDEVT(%s):RAID access failed :%s, %s, unit#%d,ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_SG_ENOUNT = "MON(%s):ERROR(ENOUNT) :EVT_SETGETGRP: unit#%d seq#%d ldev#%d mun#%d\n";
const char *const MSG_DV_RAID = "L_RDEVT:RAID access failed : unit#%d,port#%d,targ#%d,lun#%d,opcode(0x%x)\n";
const char *const MSG_DV_NOLDEV = "L_RDEVT:ERROR(NO LDEV) : port=%s,targ#%d,lun#%d \n";
const char *const MSG_DV_EXIST = "L_RDEVT:ERROR(EXIST LDEV) : port=%s,targ#%d,lun#%d \n";
const char *const MSG_DV_BADLDEV = "L_RDEVT:ERROR(NO LDEV) : port=%s,targ#%d,lun#%d --->ldev#%d\n";
const char *const MSG_DV_INVMU =
    "L_RDEVT(%s):Invalid mu# : unit#%d,port#%d,targ#%d,lun#%d,mu#%d,ldev#%d,opcode(0x%x)\n";
const char *const MSG_DV_SLPR =
    "L_RDEVT(%s):Access denied with SLPR : unit#%d,port#%d,targ#%d,lun#%d,mu#%d,ldev#%d,opcode(0x%x),SLPR#%d\n";
const char *const MSG_DV_RAIDVOL =
    "L_RDEVT(%s):RAID access failed : unit#%d,port#%d,targ#%d,lun#%d,mu#%d,ldev#%d,opcode(0x%x)\n";
const char *const MSG_REG_NOMEM = "L_RDEVT_FAIL:malloc() failed\n";
const char *const MSG_REG_NOSCAN = "L_RDEVT_WARNING:No scan event_queue\n";
const char *const MSG_REG_NOQUEUE = "L_RDEVT_FAIL:No entry queue\n";

// Consecutive failed status reads, across both monitors.
int32_t g_failures = 0;
// Source of registration nodes, replaceable through mon_set_regalloc. A replacement must return
// memory that free() accepts, because mon_sendevt and mon_loop_reset release the nodes that way.
void *(*g_regalloc)(size_t, size_t) = calloc;

// A command waiting for the next status-change event.
struct mon_reg {
    mon_link link;  // first member: the node is its link
    rdevt_msg msg;
};

template <typename... A>
void trace(int level, const char *fmt, A... a) {
    if (dg_trace_on()) dg_trclvl(level, MON_TRCCAT, DG_CAT_GENERAL, DG_CAT_END, fmt, a...);
}

int be16(const uint8_t *p) { return (p[0] << 8) | p[1]; }
int32_t be32(const uint8_t *p) {
    // Each byte is widened to unsigned before the shift, since shifting a byte of 0x80 or more by
    // 24 would run into the sign bit of an int. Bytes FF FF FF FE give -2.
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}
int fctbl_number() {
    int n = dg_dmnfctbl();
    return n == -1 ? 1 : n;
}
bool promod() { return (dg_dmnflags() & DGD_PROTECT) != 0; }

// Steps back from the embedded link to its volume. The argument must be the link of a real node:
// the list head has no volume around it, so loops compare with the head before they convert.
mon_pvol *pvol_of(mon_link *l) { return reinterpret_cast<mon_pvol *>(reinterpret_cast<char *>(l) - offsetof(mon_pvol, link)); }
// The same step for the second link, chg, through which a volume sits on the changed list while it
// stays on the vols list.
mon_pvol *pvol_of_chg(mon_link *l) {
    return reinterpret_cast<mon_pvol *>(reinterpret_cast<char *>(l) - offsetof(mon_pvol, chg));
}
// The removed link is left pointing at itself. mon_scan relies on this: a chg link that points at
// itself means the volume is not queued, and only then is it appended.
void unlink(mon_link *l) {
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->next = l->prev = l;
}

// The address part of the message at 196 and back.
vol_addr addr_of(const rdevt_msg *m) {
    vol_addr a;
    memcpy(&a, reinterpret_cast<const char *>(m) + RDEVT_ADDR_OFF, sizeof a);
    return a;
}
// Writes over every message field that shares these bytes. Callers that still need such a field
// put it back afterwards: getgrp and setgetgrp do so for subop, statdv for b261, and mon_sendevt
// sets subop only after this call.
void put_addr(rdevt_msg *m, const vol_addr &a) { memcpy(reinterpret_cast<char *>(m) + RDEVT_ADDR_OFF, &a, sizeof a); }

// A name field of the message as a terminated string.
struct field_text {
    char s[65];
    field_text(const char *f, size_t width) {
        // Fields need not be terminated, so the scan stops at the field width; a text of more than
        // 64 characters is cut to leave room for the terminator.
        size_t n = std::min(strnlen(f, width), sizeof s - 1);
        memcpy(s, f, n);
        s[n] = 0;
    }
};

// The sender's process id: the decimal number after the last '_' of its
// mailslot name.
int sender_pid(const scmc_addr &a) {
    const char *u = strrchr(a.name, '_');
    // A name ending in "_1234" gives 1234; a name without an underscore gives 0.
    return u ? atoi(u + 1) : 0;
}

// Cursors handed to the commands are tokens, never addresses: a position,
// tagged with what it names and masked with a key of this process. A device
// token carries its group's position too, so it can name only a device of
// the group it came with.
enum : uint64_t { TOK_GROUP = 1, TOK_DEVICE = 2, TOK_GROUPLIST = 3 };
// Made at the first call and then kept for the life of the process, so a token handed out earlier
// can still be read back.
uint64_t key() {
    static const uint64_t k = [] {
        uint64_t b = 0;
        if (plat::random_bytes(&b, sizeof b) != 0 || b == 0) b = 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(&b);
        return b;
    }();
    return k;
}
// The tag fills the top 8 bits and the payload the lower 56; a longer payload would lose its upper
// bits.
uint64_t make_token(uint64_t tag, uint64_t payload) { return ((tag << 56) | (payload & 0xFFFFFFFFFFFFFFull)) ^ key(); }
// The payload of a token of the tag; false when the token is not one.
bool read_token(uint64_t tok, uint64_t tag, uint64_t *payload) {
    uint64_t v = tok ^ key();
    // A token made for another purpose stops here: a group token sent as a device marker carries
    // tag 1 where 2 is wanted.
    if ((v >> 56) != tag) return false;
    *payload = v & 0xFFFFFFFFFFFFFFull;
    return true;
}

uint64_t group_token(const char *grp) {
    int gp = mon_group_pos(grp, 0);
    // Positions are stored plus one, so a payload of 0 never names a group and can be refused. A
    // group that is not found gives 0 instead of a token.
    return gp < 0 ? 0 : make_token(TOK_GROUP, uint64_t(gp) + 1);
}
uint64_t device_token(const char *grp, const char *dev) {
    int gp = mon_group_pos(grp, 0), dp = mon_device_pos(grp, dev);
    if (gp < 0 || dp < 0) return 0;
    // The group sits above bit 28 and the device in the 28 bits below it, both plus one. Group
    // position 2 with device position 4 is stored as 3 and 5, which walk_resume splits again with
    // the same shift and mask.
    return make_token(TOK_DEVICE, ((uint64_t(gp) + 1) << 28) | (uint64_t(dp) + 1));
}

// The group and previous device the two cursors of a walk name, for the
// group named in the message; false when they do not check.
bool walk_resume(const rdevt_msg *m, const char **grp, const char **dev) {
    uint64_t gp, dv;
    if (!read_token(m->marker, TOK_DEVICE, &dv)) return false;
    // A command may send back the device cursor alone (its walk clears the
    // message between passes): the device token names its group too.
    if (m->cursor == 0) gp = dv >> 28;
    else if (!read_token(m->cursor, TOK_GROUP, &gp)) return false;
    // Both halves must be nonzero, and the group in the device token must be the one the group
    // cursor names, so cursors from two different walks cannot be mixed.
    if (gp == 0 || (dv >> 28) != gp || (dv & 0xFFFFFFF) == 0) return false;
    const char *g = cfg_grp_next(nullptr, 0);
    // Counts the position off along the configuration's own order: a stored 3 takes the first
    // group and moves on twice. Running off the end leaves g null, which the next test refuses.
    for (uint64_t i = 1; g && i < gp; ++i) g = cfg_grp_next(g, 0);
    field_text want(m->group, sizeof m->group);
    // The position alone is not enough: if the configuration now has another group in that place,
    // the name differs and the walk is refused instead of going on in the wrong group.
    if (!g || strcmp(g, want.s) != 0) return false;
    const char *d = cfg_grp_nextdev(g, nullptr);
    for (uint64_t i = 1; d && i < (dv & 0xFFFFFFF); ++i) d = cfg_grp_nextdev(g, d);
    if (!d) return false;
    *grp = g, *dev = d;
    return true;
}

// A plain cast with no offset taken off, so it holds only while the link is the first member of
// ctqm_grp.
ctqm_grp *grp_of(mon_link *l) { return reinterpret_cast<ctqm_grp *>(l); }

// Byte 344 carries the remote-copy function version and 345 the in-array
// one: the commands take the first byte as hver, the remote-copy level.
void put_grpver(rdevt_msg *m, const ctqm_grp *g) {
    // The high byte goes first: a version of 0x0F02 is sent as 0x0F, then 0x02.
    m->mcver[0] = static_cast<uint8_t>(g->version >> 8);
    m->mcver[1] = static_cast<uint8_t>(g->version & 0xFF);
    m->arrtype = g->raidtype;
    m->mulim_rc = g->maxdaxo;
    m->mulim_ia = g->maxvirn;
}

uint32_t attr_word(int u) {
    // The protect setting counts only when flag4 is clear. With flag4 set the top bit is always
    // present, and flag6 equal to 1 adds bits 30 and 16. A protect value other than 1, a negative
    // one included, gives 0.
    if (unit_cmddev_flag4(u)) return unit_cmddev_flag6(u) == 1 ? 0xC0010000u : 0x80000000u;
    return unit_cmddev_protect(u) == 1 ? 0x80000000u : 0u;
}

// The unit attributes both EVT_GETUID and EVT_STATDV answer.
void put_unit(rdevt_msg *m, int u) {
    const uint8_t *mv = unit_microver_ref2(u);
    m->mcver[0] = mv ? mv[0] : 0;  // remote-copy function version
    m->mcver[1] = mv ? mv[1] : 0;  // in-array function version
    m->mulim_rc = static_cast<uint8_t>(unit_maxdaxo(u));
    m->mulim_ia = static_cast<uint8_t>(unit_maxvirn(u));
    m->arrtype = static_cast<uint8_t>(unit_raidtype(u));
    m->maxlun = static_cast<uint16_t>(unit_maxlun(u));
    m->sysval = static_cast<uint16_t>(unit_sdblk138(u));
    m->nldev = static_cast<uint16_t>(unit_maxldev(u));
    m->uflags = attr_word(u);
    m->sysbyte = static_cast<uint8_t>(unit_sdblk203(u));
}

// Takes its fields from a CMDOP_SHOWPAIR answer, so both callers come here only after mon_volstat
// has returned 0.
void put_reading(rdevt_msg *m, const uint8_t *d) {
    m->new_status = static_cast<uint8_t>(mon_rpl_status(d));
    m->old_fence = static_cast<uint8_t>(mon_rpl_fence(d));
    m->attr = static_cast<uint8_t>(mon_rpl_attr(d));
    m->vtype = d[105];
}

// EVT_STATUS (read) and EVT_TARGET (no read).
int walk(rdevt_msg *m, bool read) {
    // Answers one device per call. The reply carries tokens for the group and the device just
    // answered, and the command sends them back to get the next one.
    cmddev_req req{};
    static_cast<vol_addr &>(req) = addr_of(m);
    const char *grp = nullptr, *prev = nullptr;
    // The marker alone decides whether this is a new walk; a group cursor sent without a marker is
    // ignored.
    bool first = m->marker == 0;
    if (!first && !walk_resume(m, &grp, &prev)) return EX_INVARG;
    field_text gname(m->group, sizeof m->group), dname(m->device, sizeof m->device);
    int errcd = 0;
    const char *d = mon_gettarg(cfg_grp_nextdev, &req, gname.s, dname.s, prev, &grp, 0, &errcd, 0);
    // The error sentinel is a non-null pointer, so it has to be ruled out before d is used as a
    // device name.
    if (d == mon_targerr()) return errcd;
    if (!d) {
        // Zero cursors tell the command that the walk is over. Finding nothing on the first call
        // is an error, while running out on a later call is the normal end and returns 0.
        m->cursor = m->marker = 0;
        return first ? EX_ENOENT : 0;
    }
    // Both tokens are set before the volume is read, so the reply holds the way on to the next
    // device even when this read fails.
    m->cursor = group_token(grp);
    m->marker = device_token(grp, d);
    if (!read) {
        put_addr(m, req);
        return 0;
    }
    req.code = CMDOP_SHOWPAIR;
    put_addr(m, req);
    // Taken before the read, so the messages below name the volume that was asked for, whatever
    // mon_volstat leaves in req.
    int ldev = req.value, mu = req.mun;
    int rc = mon_volstat(1, &req);
    if (rc != 0) {
        const char *kw = mon_kindword(req.flags & 1);
        if (rc == EX_ENPERM || rc == EX_ENOUNT)
            dg_log(MSG_W_PERM, kw, grp, d, req.unit, ldev, mu, req.code);
        else if (rc == EX_INVMUN)
            dg_log(MSG_W_INVMU, kw, grp, d, req.unit, ldev, mu, req.code);
        else if (rc == EX_ESPERM)
            dg_log(MSG_W_SLPR, kw, grp, d, req.unit, ldev, mu, req.code, req.slpr);
        else
            dg_log(MSG_W_RAID, kw, grp, d, req.unit, ldev, mu, req.code);
        return rc;
    }
    put_reading(m, req.data);
    return 0;
}

// Slots below MON_VIRNMU stand for flag 1 with the slot as mun; from there on the flag is 0 and
// mun starts again at 0, so slot MON_VIRNMU itself becomes flag 0, mun 0. The assignment replaces
// all the flags, not just the lowest bit.
void slot_address(vol_addr *a, int slot) {
    a->flags = slot < MON_VIRNMU ? 1 : 0;
    a->mun = slot < MON_VIRNMU ? slot : slot - MON_VIRNMU;
}
// Slot 10 is bit 2 of byte 1.
bool bit_set(const uint8_t *bits, int slot) { return (bits[slot / 8] >> (slot % 8)) & 1; }

int getgrp(rdevt_msg *m) {
    cmddev_req req{};
    static_cast<vol_addr &>(req) = addr_of(m);
    getphysldev(&req);
    uint8_t kept[sizeof m->mubits];
    // The request's bits are copied because each search is handed m->mubits to write to; the loop
    // would otherwise lose the slots the command asked for.
    memcpy(kept, m->mubits, sizeof kept);
    char name[64];
    int found = 0;
    bool ok = false;
    for (int slot = 0, tries = 0; slot < MON_LDEVSLOT && !ok; ++slot) {
        // A slot must be in the request, and from the second try on it must also be set in the
        // bits the previous search left behind, which spares searches for slots already known to
        // be absent.
        if (!bit_set(kept, slot) || (tries > 0 && !bit_set(m->mubits, slot))) continue;
        ++tries;
        // Each try starts from a fresh copy, so the kind and mun of a failed slot do not carry
        // over to the next.
        vol_addr a = req;
        slot_address(&a, slot);
        if (mon_tblsrch(0, m->group, &a, name, &found, m->mubits) == 0) {
            ok = true;
            // subop lies under the address part, so it is held across put_addr to leave the
            // command its own operation code.
            int32_t subop = m->subop;
            put_addr(m, a);
            m->subop = subop;
        }
    }
    return ok ? 0 : EX_ENOGRP;
}

int setgetgrp(rdevt_msg *m) {
    m->devfile[sizeof m->devfile - 1] = 0;
    // One operation code serves two requests: a device file name asks for registration, an empty
    // one only for a lookup.
    bool set = m->devfile[0] != 0;
    if (set)
        trace(5, TRC_SGSET, m->devfile, m->b261);
    else
        trace(5, TRC_SGGET);
    cmddev_req req{};
    static_cast<vol_addr &>(req) = addr_of(m);
    getphysldev(&req);
    vol_addr a = req;
    // On the way in b261 is a slot number. A value of MON_LDEVSLOT or more leaves the kind and mun
    // as they came in the address.
    if (m->b261 < MON_LDEVSLOT) slot_address(&a, m->b261);
    int found = 0;
    int rc = mon_tblsrch(set ? 1 : 0, m->group, &a, m->devfile, &found, m->mubits);
    int32_t subop = m->subop;
    a.rcode = 0;
    put_addr(m, a);
    m->subop = subop;
    // From here on b261 is the answer: 0, 219 when the unit's protection cannot be read, or 213
    // when protection applies and the volume was not found.
    m->b261 = 0;
    int prot = 0;
    if (!promod()) {
        prot = unit_cmddev_protect(a.unit);
        if (prot < 0) {
            dg_log(MSG_SG_ENOUNT, mon_kindword(a.flags & 1), a.unit, a.serial, a.value, a.mun);
            m->b261 = 219;
        }
    }
    // With protection on in the daemon the unit is not asked and prot stays 0, so promod() is
    // tested again here. A negative prot is skipped so that the 219 set above stays.
    if (prot >= 0 && (promod() || prot == 1) && !found) m->b261 = 213;
    // Checked only after b261 is settled, so the command gets that value along with EX_ENOGRP.
    if (rc != 0) return EX_ENOGRP;
    // The result 1 is not an error: it says that after this registration no volume is left
    // unregistered.
    if (set && mon_unregcnt() < 1) {
        trace(1, TRC_ALLREG);
        return 1;
    }
    return 0;
}

int getuid(rdevt_msg *m) {
    cmddev_req req{};
    static_cast<vol_addr &>(req) = addr_of(m);
    // An ldev of 0xFFFF means the question is about a unit, matched by serial number alone; there
    // is then no volume to resolve.
    if (m->ldev != 0xFFFF) getphysldev(&req);
    int units = unit_count();
    for (int u = 0; u < units; ++u) {
        bool hit = false;
        if (m->ldev == 0xFFFF) {
            hit = unit_serial(u) == m->serial;
        } else if (req.value < MON_LDEVMAX) {
            // Finding a block is not enough: its record must carry the same serial and ldev number
            // as the resolved volume. A number of MON_LDEVMAX or more is never looked up and ends
            // in EX_ENOUNT.
            mon_ldevblk *b = mon_ldevblk_find(u, req.value);
            hit = b && b->ldev && b->ldev->serial == req.serial && b->ldev->ldev == req.value;
        }
        if (!hit) continue;
        m->unit = u;
        put_unit(m, u);
        return 0;
    }
    return EX_ENOUNT;
}

ctqm_grp *find_group(const char *name) {
    mon_ctx &c = mon_ctxtbl[0];
    // A null next means the list head was never set up, which differs from an empty list, whose
    // head points at itself.
    if (!c.groups.next) return nullptr;
    for (mon_link *l = c.groups.next; l != &c.groups; l = l->next)
        if (strcmp(grp_of(l)->group, name) == 0) return grp_of(l);
    return nullptr;
}

int grpverall(rdevt_msg *m) {
    mon_ctx &c = mon_ctxtbl[0];
    uint64_t pos = 0;
    if (m->cursor != 0) {
        if (!read_token(m->cursor, TOK_GROUPLIST, &pos) || pos == 0) return EX_INVARG;
        // The token holds the position plus one, so a payload of 0 is refused above and the first
        // group needs no token at all.
        --pos;
    }
    mon_link *l = c.groups.next;
    uint64_t i = 0;
    if (l)
        for (; l != &c.groups && i < pos; l = l->next) ++i;
    if (!l || l == &c.groups) {
        // Past the last group: the walk ends. A position beyond that is forged.
        if (m->cursor != 0 && i != pos) return EX_INVARG;
        m->cursor = 0;
        return 0;
    }
    ctqm_grp *g = grp_of(l);
    snprintf(m->group, sizeof m->group, "%s", g->group);
    put_grpver(m, g);
    // The next position is pos + 1, stored plus one. After the first group (pos 0) the token holds
    // 2, which the next call turns into position 1. With three groups the last token holds 4,
    // position 3, which is exactly the list end and closes the walk.
    m->cursor = make_token(TOK_GROUPLIST, pos + 2);
    return 0;
}

int statdv(rdevt_msg *m) {
    int u = m->unit;
    // Must come before the unit calls below, which all take u as their index.
    if (u < 0 || u >= unit_count()) return EX_ENOUNT;
    cmddev_req req{};
    static_cast<vol_addr &>(req) = addr_of(m);
    memset(req.devname, 0, sizeof req.devname);
    req.flags |= 0x20;
    req.serial = m->serial = unit_serial(u);
    put_unit(m, u);
    m->ukind = static_cast<uint8_t>(vunit_kind(u));
    m->w274 = static_cast<uint16_t>(unit_rsvword(u));
    // Port -1 asks about the unit only, so the answer ends with the attributes already filled in.
    if (req.port == -1) {
        m->b261 = 0;
        return 0;
    }
    // Points into the request, so its contents change with each command: the GETLDEV answer first,
    // the SHOWPAIR answer after mon_volstat. Whatever is needed from the first must be taken
    // before the second.
    const uint8_t *d = req.data;
    // No ldev was given, so it is looked up from port, target and lun.
    if (req.value == 0xFFFF) {
        req.code = CMDOP_GETLDEV;
        int rc = daxowrrd_cmd(&req, kGetldevLen);
        if (rc != 0) {
            dg_log(MSG_DV_RAID, u, req.port, req.tid, req.lun, req.code);
            return rc;
        }
        m->b261 = d[258];
        int count = be16(d);
        // A target of 0xFFFF turns the question round: the port is then expected to have no ldev.
        // So a count of 0 is an error only with a real target, and a count above 0 only without
        // one.
        if (count == 0 && req.tid != 0xFFFF) {
            dg_log(MSG_DV_NOLDEV, fmtportname(req.port, u), req.tid, req.lun);
            return EX_ENLDEV;
        }
        if (count > 0 && req.tid == 0xFFFF) {
            dg_log(MSG_DV_EXIST, fmtportname(req.port, u), req.tid, req.lun);
            return EX_INVCMD;
        }
        if (count > 0) {
            int ldev = be16(d + 2);
            // Valid numbers run from 0 to unit_maxldev - 1; the check comes before unit_ssid uses
            // the number.
            if (ldev >= unit_maxldev(u)) {
                dg_log(MSG_DV_BADLDEV, fmtportname(req.port, u), req.tid, req.lun, ldev);
                return EX_ENLDEV;
            }
            // Stored in the request as well as in the message, because put_addr below copies the
            // request's address back over the message.
            req.value = m->ldev = static_cast<uint16_t>(ldev);
            req.ssid = m->ssid = unit_ssid(ldev, u);
            req.slpr = m->slpr = d[385];
            req.ldevword = m->w274 = static_cast<uint16_t>(be16(d + 438));
        }
    }
    // Still 0xFFFF when the port had no ldev, as expected: there is no pair to read, and the
    // unit's answer stands.
    if (req.value == 0xFFFF) return 0;
    req.code = CMDOP_SHOWPAIR;
    // put_addr covers b261, which may hold byte 258 of the GETLDEV answer, so it is carried
    // across.
    uint8_t slot = m->b261;
    put_addr(m, req);
    m->b261 = slot;
    int ldev = req.value, mu = req.mun;
    int rc = mon_volstat(0, &req);
    if (rc != 0) {
        const char *kw = mon_kindword(req.flags & 1);
        if (rc == EX_INVMUN)
            dg_log(MSG_DV_INVMU, kw, u, req.port, req.tid, req.lun, mu, ldev, req.code);
        else if (rc == EX_ESPERM)
            dg_log(MSG_DV_SLPR, kw, u, req.port, req.tid, req.lun, mu, ldev, req.code, req.slpr);
        else
            dg_log(MSG_DV_RAIDVOL, kw, u, req.port, req.tid, req.lun, mu, ldev, req.code);
        return rc;
    }
    put_reading(m, d);
    m->statdv[0] = be32(d + 128);
    m->statdv[1] = be32(d + 132);
    m->statdv[2] = be32(d + 136);
    return 0;
}

// Holds the message as a registration; its reply follows with an event.
// Null when held, else the refusal's result in *rc.
bool register_for_events(rdevt_msg *m, int *rc) {
    // Bit 0 of copymode picks the monitor, and with it the volumes whose changes this command will
    // hear of.
    mon_ctx *ctx = &mon_ctxtbl[(m->copymode & 1) ? 1 : 0];
    snprintf(m->group, sizeof m->group, "null");
    memset(m->device, 0, sizeof m->device);
    snprintf(m->device, sizeof m->device, "null");
    m->unit = 0;
    m->fctbl = fctbl_number();
    m->port = m->target = m->lun = m->mu_no = 0;
    m->ldev = 0;
    m->w274 = 0;
    m->old_fence = m->new_status = 0;
    // Holding a command makes sense only if an event can come: there must be a volume to scan and
    // polling must be on. Otherwise it is answered at once, with event 5 for no polling and 4 for
    // no volumes.
    if (ctx->cursor && ctx->poll >= 0) {
        auto *n = static_cast<mon_reg *>(g_regalloc(1, sizeof(mon_reg)));
        if (n) {
            // The copy keeps the reply address in its header and, in subop, the flag bits
            // mon_sendevt acts on. That is why subop is overwritten only on the refusal path
            // below.
            n->msg = *m;
            // The sender's name is the command's word: kept terminated.
            n->msg.hdr.from.name[sizeof n->msg.hdr.from.name - 1] = 0;
            mon_link_append(&ctx->regs, &n->link);
            return true;
        }
    }
    m->subop = EVT_LAST;
    if (ctx->cursor && ctx->poll >= 0) {
        m->event = 3;
        dg_log("%s", MSG_REG_NOMEM);
        *rc = EX_ENOMEM;
    } else if (ctx->cursor) {
        m->event = 5;
        dg_log("%s", MSG_REG_NOSCAN);
        *rc = EX_ESTMON;
    } else {
        m->event = 4;
        dg_log("%s", MSG_REG_NOQUEUE);
        *rc = EX_ENOENT;
    }
    return false;
}

}  // namespace

void mon_timer(void *arg) {
    auto *ctx = static_cast<mon_ctx *>(arg);
    // The scan runs before the next timer is armed, so the ticks of this chain do not overlap.
    mon_scan(ctx);
    bool two = mon_ctxtbl[1].db != nullptr;
    // The monitors take turns: after kind 1 comes the first, after kind 0 the second if it has a
    // db. With one monitor the first follows itself.
    mon_ctx *next = (ctx->kind == 1 || !two) ? &mon_ctxtbl[0] : &mon_ctxtbl[1];
    if (next->poll < 0) return;  // polling off: nothing to re-arm
    // With two monitors each gets every other tick, so half the interval keeps its pace: with both
    // at 10, ticks come 5 apart and each monitor is scanned every 10. An interval of 1 would halve
    // to 0, hence the lower limit.
    int interval = two ? std::max(1, static_cast<int>(static_cast<uint32_t>(next->poll) / 2)) : next->poll;
    tm_timeout(next, mon_timer, interval, &next->timer);
}

// Reads the volume under the cursor, compares it with the kept reading, queues and logs
// differences, then keeps the new reading and moves on. Waiting commands are served on every tick,
// even when there is no volume.
int mon_scan(mon_ctx *ctx) {
    if (mon_pvol *pv = ctx->cursor) {
        mon_stat now = *mon_getstat(pv);
        const vol_addr &a = pv->addr;
        // Without an earlier reading there is nothing to compare with, so the first one only
        // becomes the base and raises no change.
        if (pv->state & PVOL_READ) {
            if (now.result == 2) {
                const char *cd = daxocmddev(nullptr, a.unit);
                if (!cd) cd = "...";
                dg_evlog(2, MSG_101, cd, dg_logdir());
                // Stops at the maximum instead of wrapping, as the count can go on rising after
                // the limit while the signal is being handled.
                if (g_failures < INT32_MAX) ++g_failures;
                if (g_failures >= kFailLimit) {
                    // Comes before the signal, whose handling may end the process.
                    daxorelownlba_all();
                    dg_log(MSG_SHUTDOWN, cd);
                    raise(SIGTERM);
                }
            } else {
                g_failures = 0;
            }
            mon_change c{};
            // Only the step from a good reading to a failed one counts. While the volume keeps
            // failing the kept result is 2, so the same failure is not queued again.
            if (now.result == 2 && pv->stat.result == 1) {
                c.kind = 2;
                c.oldstat = pv->stat.status;
            } else if (now.result == 1 && pv->stat.result == 1 && now.status != pv->stat.status &&
                       (now.attr == 2 || pv->stat.attr == 2)) {
                c.kind = 1;
                c.oldstat = pv->stat.status;
                c.newstat = now.status;
                c.vtype = now.vtype;
            }
            // A newer change replaces one not yet delivered, so a command sees the latest step of
            // a volume, not each one.
            if (c.kind != 0) pv->change = c;
            if (c.kind == 1) {
                const char *vw = mon_vtypeword(static_cast<int>(ctx->kind), now.vtype);
                if (dg_trace_on())
                    dg_trc(MSG_CHANGED, vw, pv->group, a.devname, a.unit, a.value, a.mun, c.oldstat, c.newstat);
                if (mon_statbit(c.newstat) & pair_status_table[kPsuseRow].mask)
                    dg_evlog(2, MSG_102, vw, pv->group, a.devname, a.unit, a.value, a.mun, c.newstat);
            }
            // A volume already waiting in the queue keeps its place; appending its link a second
            // time would break the list.
            if (c.kind != 0 && pv->chg.next == &pv->chg) mon_link_append(&ctx->changed, &pv->chg);
            // PVOL_ERRCNT says that counters from a good reading are already kept; without it the
            // full counter values would be logged as new errors.
            if (ctx->kind == 0 && a.mun == 0 && now.result == 1 && (pv->state & PVOL_ERRCNT)) {
                // A counter that went back (reset) counts from 0; the
                // difference of two array values never overflows.
                auto diff = [](int32_t n, int32_t o) {
                    int64_t d = static_cast<int64_t>(n) - o;
                    // From 10 to 12 gives 2. From 10 to 3 the difference is -7, taken as a reset,
                    // so the 3 errors since then are reported.
                    return d < 0 || d > INT32_MAX ? n : static_cast<int32_t>(d);
                };
                int cf = diff(now.cfec, pv->stat.cfec), mn = diff(now.mnec, pv->stat.mnec);
                int sc = diff(now.scec, pv->stat.scec), bn = diff(now.bnec, pv->stat.bnec);
                if (cf || mn || sc || bn) dg_evlog(2, MSG_103, pv->group, a.devname, a.unit, a.value, cf, mn, sc, bn);
            }
        } else {
            pv->state |= PVOL_READ;
        }
        // Must follow the comparisons above, which need the previous values.
        pv->stat.result = now.result;
        pv->stat.status = now.status;
        pv->stat.attr = now.attr;
        pv->stat.vtype = now.vtype;
        // A failed reading leaves the counters alone, so the next good one is compared with the
        // last good one.
        if (now.result == 1) {
            pv->state |= PVOL_ERRCNT;
            pv->stat.cfec = now.cfec, pv->stat.mnec = now.mnec, pv->stat.scec = now.scec, pv->stat.bnec = now.bnec;
        }
        // The list is a ring through its head, which is not a volume, so the step after the last
        // volume skips the head and lands on the first.
        mon_link *n = pv->link.next == &ctx->vols ? ctx->vols.next : pv->link.next;
        ctx->cursor = pvol_of(n);
    }
    if (ctx->regs.next && !mon_link_empty(&ctx->regs)) mon_sendevt(ctx);
    return 0;
}

// Offers the queued changes to each waiting command. A command that gets an answer is removed and
// must register again; one that gets none stays for a later tick.
int mon_sendevt(mon_ctx *ctx) {
    const char *kw = mon_kindword(ctx->kind);
    bool clear_all = false, drop_first = false;
    for (mon_link *l = ctx->regs.next; l != &ctx->regs;) {
        // Taken now because the node may be freed before the loop moves on.
        mon_link *next = l->next;
        auto *n = reinterpret_cast<mon_reg *>(l);
        rdevt_msg &m = n->msg;
        int pid = sender_pid(m.hdr.from);
        if (scmclepkeep(cm_dctl(), &m.hdr.from, pid) != 0) {
            dg_log(MSG_DEATH, kw, pid);
            unlink(l);
            free(n);
            l = next;
            continue;
        }
        // Read once before any reply, because subop is reused below to carry EVT_MORE or EVT_LAST.
        int32_t flags = m.subop;
        // Bit 1 asks for the whole queue to be cleared afterwards, and bit 0 asks for all changes
        // in one go. A command without bit 0 uses up just the first change.
        if (flags & 2) clear_all = true;
        if (!(flags & 1)) drop_first = true;
        // Each reply is sent from m itself, so the sender's address and value come from this copy
        // and stay the same through a series of replies.
        cm_msghdr kept = m.hdr;
        bool answered = false;
        if (!mon_link_empty(&ctx->changed)) {
            bool more = true;
            for (mon_link *c = ctx->changed.next; c != &ctx->changed && more; c = c->next) {
                mon_pvol *pv = pvol_of_chg(c);
                memcpy(m.group, pv->group, sizeof m.group);
                // Copies the whole change over the message from event on, so the fields of
                // mon_change must match the message's in order and size.
                memcpy(&m.event, &pv->change, sizeof pv->change);
                put_addr(&m, pv->addr);
                more = (flags & 1) != 0;
                // With bit 0 and three changes the replies carry EVT_MORE, EVT_MORE, EVT_LAST;
                // without it the single reply is EVT_LAST.
                m.subop = (!more || c->next == &ctx->changed) ? EVT_LAST : EVT_MORE;
                cm_rspsnd(&m, kept.value, 0, L_RDEVT_LEN, &kept);
                trace(1, MSG_SENDEVT, kw, pid);
                answered = true;
            }
        } else if (flags & 4) {
            // Bit 2 means the command does not want to wait: with nothing queued it is told so
            // with event 0.
            m.subop = EVT_LAST;
            m.event = 0;
            cm_rspsnd(&m, kept.value, 0, L_RDEVT_LEN, &kept);
            trace(1, MSG_SENDNOEVT, kw, pid);
            answered = true;
        }
        if (answered) {
            unlink(l);
            free(n);
        }
        l = next;
    }
    // Changes are removed only after every command has been served, so all of them see the same
    // queue. Two commands taking one change each both get the first, and it is dropped once. If
    // every command asked for all changes without clearing, the queue stays.
    if (clear_all) {
        while (!mon_link_empty(&ctx->changed)) unlink(ctx->changed.next);
    } else if (drop_first && !mon_link_empty(&ctx->changed)) {
        unlink(ctx->changed.next);
    }
    return 0;
}

// Sets the base for the first scans, so a change between start-up and a volume's first tick is
// noticed. The error counters are not taken here: PVOL_ERRCNT stays unset until the first good
// scan.
int mon_snapshot(mon_ctx *ctx) {
    if (!ctx->vols.next) return 0;
    for (mon_link *l = ctx->vols.next; l != &ctx->vols; l = l->next) {
        mon_pvol *pv = pvol_of(l);
        const mon_stat *st = mon_getstat(pv);
        pv->state |= PVOL_READ;
        pv->stat.result = st->result;
        pv->stat.status = st->status;
        pv->stat.attr = st->attr;
    }
    return 0;
}

// Returns the message filled in as the reply, or null when the command was held and mon_sendevt
// will answer it later.
rdevt_msg *mon_lrdevt(rdevt_msg *msg, int value) {
    int rc = 0;
    switch (msg->subop) {
        case EVT_STATUS:
            trace(1, TRC_STATUS);
            rc = walk(msg, true);
            break;
        case EVT_TARGET:
            trace(5, TRC_TARGET);
            rc = walk(msg, false);
            break;
        case EVT_GETGRP:
            trace(1, TRC_GETGRP);
            rc = getgrp(msg);
            break;
        case EVT_GETUID:
            trace(5, TRC_GETUID);
            rc = getuid(msg);
            break;
        case EVT_GETGRPVER: {
            trace(1, TRC_GRPVER);
            field_text name(msg->group, sizeof msg->group);
            ctqm_grp *g = find_group(name.s);
            if (g) put_grpver(msg, g);
            rc = g ? 0 : EX_ENOGRP;
            break;
        }
        case EVT_GETGRPVERALL:
            trace(1, TRC_GRPVERALL);
            rc = grpverall(msg);
            break;
        case EVT_STATDV:
            trace(1, TRC_STATDV);
            rc = statdv(msg);
            break;
        case EVT_SETGETGRP:
            rc = setgetgrp(msg);
            break;
        default:
            // A subop that matches none of the codes above is taken as a registration, its low
            // bits being the flags for mon_sendevt.
            trace(1, TRC_REG);
            if (register_for_events(msg, &rc)) return nullptr;
            break;
    }
    msg->hdr.value = value;
    msg->hdr.rc = rc;
    return msg;
}

// Drops the waiting commands without a reply and clears the failure count. The volumes and their
// queued changes are left as they are.
void mon_loop_reset() {
    for (mon_ctx &c : mon_ctxtbl) {
        // A head that was never set up has a null next and cannot be walked.
        if (!c.regs.next) continue;
        while (!mon_link_empty(&c.regs)) {
            mon_link *l = c.regs.next;
            unlink(l);
            free(reinterpret_cast<mon_reg *>(l));
        }
    }
    g_failures = 0;
}
int mon_failcount() { return g_failures; }
// Null brings back calloc.
void mon_set_regalloc(void *(*fn)(size_t, size_t)) { g_regalloc = fn ? fn : calloc; }
