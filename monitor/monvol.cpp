// The monitor's per-volume services: the status read with the hop between
// an in-array pair's volumes, the walk over a group's devices, the volume
// lookup with the device-file registration, the protect-mode check, the
// group-wide wait evaluation and the daemon's status query.
#include <cstdio>
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/wtevtrec.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"
#include "monitor/montbl.h"
#include "monitor/monvol.h"
#include "platform/random.h"

namespace {

// Reply length for both reads mon_volstat makes, the volume's own and its partner's, so the same
// byte offsets hold for either reply.
constexpr int kReadLen = 436;
// Codes a caller of mon_volstat asks for a read with the hop between an
// in-array pair's volumes; the read itself goes out as SHOWPAIR.
constexpr uint8_t kHopToPvol = 0x21;  // from an S-VOL to its P-VOL
// Neither hop code reaches the unit: mon_volstat puts SHOWPAIR in their place, and from then on
// the messages that print req->code show that one.
constexpr uint8_t kHopToSvol = 0x22;  // from a P-VOL to its S-VOL

const char *const MSG_S2P_FAIL = "EMON(%s):SVOL to PVOL failed :ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_S2P_NONE = "EMON(Volume(%s)):Couldn't find PVOL from SVOL: Own ldev# = %d,Target ldev# = %d\n";
const char *const MSG_P2S_FAIL = "EMON(%s):PVOL to SVOL failed :ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_P2S_NONE = "EMON(Volume(%s)):Couldn't find SVOL from PVOL: Own ldev# = %d,Target ldev# = %d\n";
const char *const MSG_NOLDEV = "EMON:ERROR(NO LDEV) :%s, %s, port=%s,targ#%d,lun#%d \n";
const char *const MSG_BADLDEV = "EMON:ERROR(LDEV#) :%s, %s, port=%s,targ#%d,lun#%d --->ldev#%d\n";
const char *const MSG_SRCH_MU = "MON(%s):ERROR(MU#) :mu#%d \n";
const char *const MSG_SRCH_LDEV = "MON(%s):ERROR(LDEV#) :ldev#%d \n";
const char *const MSG_MULTI = "MON(%s):WARNING(Multiple Group Link) :%s, %s, unit#%d,ldev#%d,mu#%d\n";
const char *const MSG_NOTEQUAL =
    "MON(%s):ERROR(NOT EQUAL) :unit#%d seq#%d ldev#%d mun#%d -> unit#%d seq#%d ldev#%d mun#%d\n";
const char *const MSG_ENOENT = "MON(%s):ERROR(ENOENT) :seq#%d ldev#%d mun#%d\n";
const char *const MSG_TOP_ENOUNT = "MON(%s):ERROR(ENOUNT) :mon_grptoppst: unit#%d seq#%d ldev#%d mun#%d\n";
const char *const MSG_PERM_ENOUNT = "MON(%s):ERROR(ENOUNT) :mon_permchk: unit#%d seq#%d ldev#%d mun#%d\n";
const char *const MSG_PERM_ENPERM = "MON(%s):ERROR(ENPERM) :mon_permchk: unit#%d seq#%d ldev#%d mun#%d\n";
const char *const MSG_W_PERM = "EMON(%s):Permission denied :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_W_INVMU = "EMON(%s):Invalid mu# :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_W_SLPR = "EMON(%s):Access denied with SLPR :%s, %s, ldev#%d,mu#%d,opcode(0x%x),SLPR#%d\n";
const char *const MSG_W_RAID = "EMON(%s):RAID access failed :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_VOLCHK1 =
    "EMON(%s):VOLCHKERR : %s, %s : f_volstat = %d, volstat = %d, f_fence = %d, fence = %d\n";
const char *const MSG_VOLCHK2 = "EMON(%s):VOLCHKERR : %s, %s : CTGID %d <-> %d,Serial# %d <-> %d\n";
const char *const MSG_SEARCHMU = "[DAXOWRRDP] searching mu:%d.\n";
const char *const MSG_NOPVOL = "daxowrrdp():Not Found P-VOL LU.:\n";

template <typename... A>
void trace(int level, const char *fmt, A... a) {
    // The trace switch is tested first, so no formatting is done while tracing is off; the
    // arguments themselves are still evaluated by the caller.
    if (dg_trace_on()) dg_trclvl(level, MON_TRCCAT, DG_CAT_GENERAL, DG_CAT_END, fmt, a...);
}

// Replies mix byte orders: LDEV numbers have the high byte first, LUNs the low byte first. Bytes
// 01 02 give 258 here and 513 through le16.
int be16(const uint8_t *p) { return (p[0] << 8) | p[1]; }
int le16(const uint8_t *p) { return p[0] | (p[1] << 8); }

int fctbl_number() {
    // A daemon table number of -1 means none is set, and table 1 is used then.
    int n = dg_dmnfctbl();
    return n == -1 ? 1 : n;
}
// When this daemon-wide flag is on, protection holds for every unit and the per-unit command
// device setting is not asked.
bool promod() { return (dg_dmnflags() & DGD_PROTECT) != 0; }
const char *kindword(const vol_addr &a) { return mon_kindword(a.flags & 1); }

// The partner's address as a reply names it: port, target and LUN at off,
// LDEV at loff. Taken before the next read overwrites the reply.
struct partner {
    // A copy by value, because the reply buffer it comes from is the one the next read fills.
    int port, tid, lun, ldev;
};
// For an in-array pair the callers use off 96 with loff 92 for the P-VOL and off 100 with loff 94
// for the S-VOL. Those places are the same whichever side of the pair was read.
partner partner_of(const uint8_t *d, int off, int loff) { return {d[off], d[off + 1], le16(d + off + 2), be16(d + loff)}; }

// Addresses the partner, without fibre conversion.
void address_partner(cmddev_req *req, const partner &p, int mu) {
    // The unit stays as it is, so the partner is looked for in the same unit; the SSID has to be
    // derived again because it depends on the LDEV.
    req->port = p.port, req->tid = p.tid, req->lun = p.lun;
    req->value = static_cast<uint16_t>(p.ldev);
    req->ssid = unit_ssid(p.ldev, req->unit);
    req->fctbl = FCTBL_NONE;
    req->mun = mu;
}

}  // namespace

// The order of the tests decides: either top bit of byte 104 gives 10 whatever byte 0 says, then a
// status of 1 with bit 0 of byte 120 gives 11, and otherwise byte 0 is the status itself.
int mon_rpl_status(const uint8_t *d) {
    if (d[104] & 0xC0) return 10;
    if (d[0] == 1 && (d[120] & 1)) return 11;
    return d[0];
}
// Goes by the derived status, not by byte 0, so the role bit in byte 1 counts only when that
// status is not 0. Returns the attr values of mon_stat: 1 SMPL, 2 P-VOL, 3 S-VOL.
int mon_rpl_attr(const uint8_t *d) {
    if (mon_rpl_status(d) == 0) return 1;
    return (d[1] & 0x80) ? 3 : 2;
}
// The first bit that matches sets the base value, and bit 0 of byte 42 adds 10 to it. Byte 42 =
// 0x01 with byte 46 = 0x40 gives 2 + 10 = 12.
int mon_rpl_fence(const uint8_t *d) {
    int f = (d[42] & 0x80) ? 4 : (d[46] & 0x40) ? 2 : (d[46] & 0x04) ? 1 : 0;
    return (d[42] & 1) ? f + 10 : f;
}
const char *mon_vtypeword(int kind, int flags) {
    if (kind == 0) return (flags & 0x10) ? "KJ" : "DAXO";
    if (flags & 0x20) return "VX";
    return (flags & 0x10) ? "ZP" : "TOLVAN";
}
// Turns a status into one bit for comparison with a wait mask: status 11 gives 0x800. A code
// outside 0..14 gets bit 31, so it cannot pass for a known status and the shift stays in range.
uint32_t mon_statbit(int code) { return code >= 0 && code <= 14 ? 1u << code : 1u << 31; }

// Reads one volume's pair status into req->data and, for a hop code, goes on to the in-array
// partner. After a successful hop both the reply and the address in req are the partner's, so a
// caller that still needs its own LDEV or MU must save them first. Returns 0 or the code of the
// check or read that failed.
int mon_volstat(int mode, cmddev_req *req) {
    int op = req->code;
    if (op == kHopToPvol || op == kHopToSvol) req->code = CMDOP_SHOWPAIR;
    int kind = req->flags & 1;
    int mucount = kind ? unit_maxvirn(req->unit) : unit_maxdaxo(req->unit);
    // The MU limit depends on the copy kind and the unit. It is checked before the permission
    // search and the read, so a bad MU costs no I/O.
    if (req->mun < 0 || req->mun >= mucount) return EX_INVMUN;
    if (mode == 1) {
        if (int r = mon_permchk(req)) return r;
    }
    int rc = daxowrrd_cmd(req, kReadLen);
    if (rc != 0) return rc;
    // d points into req itself, so after each further read it shows the new reply. That is why the
    // partner's address and the own LDEV are copied out before the loop.
    const uint8_t *d = req->data;
    int attr = mon_rpl_attr(d);
    const char *kw = kindword(*req);
    // The hop to the P-VOL is made only from an in-array S-VOL read at MU 0. In other cases the
    // first reading stands and 0 is returned.
    if (op == kHopToPvol && kind && req->mun == 0 && attr == 3) {
        int own = req->value;
        partner p = partner_of(d, 96, 92);
        // Byte 51 holds the P-VOL's MU plus one, or 0 when it is not given: 3 starts the search at
        // MU 2, 0 starts it at MU 0. Lower MUs are not tried.
        int target = p.ldev, mu = d[51] ? d[51] - 1 : 0;
        int maxvirn = unit_maxvirn(req->unit);
        for (; mu < maxvirn; ++mu) {
            address_partner(req, p, mu);
            // A failed read ends the search with its own code; the remaining MUs are not tried.
            if (int r = daxowrrd_cmd(req, kReadLen)) {
                dg_log(MSG_S2P_FAIL, kw, target, mu, req->code);
                return r;
            }
            // The LDEV alone is not enough, as a P-VOL may have several pairs, one per MU. The
            // reply must be a P-VOL's and name both the target as P-VOL and the starting LDEV as
            // S-VOL.
            if (mon_rpl_attr(d) == 2 && be16(d + 92) == target && be16(d + 94) == own) return 0;
        }
        dg_log(MSG_S2P_NONE, mon_vtypeword(kind, d[105]), target, own);
        return EX_ENLDEV;
    }
    if (op == kHopToSvol && kind && attr == 2) {
        int own = req->value;
        partner p = partner_of(d, 100, 94);
        int target = p.ldev;
        // In this direction one read at MU 0 is enough, since an S-VOL is looked up there; no MU
        // search follows.
        address_partner(req, p, 0);
        if (int r = daxowrrd_cmd(req, kReadLen)) {
            dg_log(MSG_P2S_FAIL, kw, target, 0, req->code);
            return r;
        }
        // The same two-way check as for the other hop: the partner must be an S-VOL and name the
        // starting LDEV as its P-VOL.
        if (mon_rpl_attr(d) == 3 && be16(d + 94) == target && be16(d + 92) == own) return 0;
        dg_log(MSG_P2S_NONE, mon_vtypeword(kind, d[105]), target, own);
        return EX_ENLDEV;
    }
    return 0;
}

// Steps through a group's devices and fills req for the one returned. A null prev finds the group
// by name and leaves it in *grpio, which the caller must hand back unchanged on later calls.
// Returns null at the end, or the mon_targerr() marker with *errcd set when the device has no
// usable LDEV, so callers must test for both.
const char *mon_gettarg(mon_deviter iter, cmddev_req *req, const char *grp, const char *dev, const char *prev,
                        const char **grpio, int mode, int *errcd, int chain) {
    const char *d = nullptr;
    bool named = dev && dev[0];
    if (!prev) {
        const char *g = cfg_grp_next(nullptr, chain);
        while (g && strcmp(g, grp) != 0) g = cfg_grp_next(g, chain);
        *grpio = g;
        if (g) {
            d = iter(g, nullptr);
            if (named)
                while (d && strcmp(d, dev) != 0) d = iter(g, d);
        }
    } else if (mode & 1) {
        // Bit 0 of mode asks for prev itself once more, not the device after it; mon_waitstat
        // resumes a walk this way.
        d = prev;
    } else if (!named) {
        // With a named device d stays null here, so the walk ends after that one device.
        d = *grpio ? iter(*grpio, prev) : nullptr;
    }
    if (!*grpio || !d) return nullptr;

    req->ctqm = cfg_grp_ctqmmode(*grpio) != 0 ? 1 : 0;
    snprintf(req->devname, sizeof req->devname, "%s", d);
    req->unit = cfg_dev_unitid(d);
    req->fctbl = fctbl_number();
    req->slpr = static_cast<uint8_t>(cfg_dev_slprno(d));
    req->ldevword = static_cast<uint16_t>(cfg_dev_ldevw438(d));
    req->port = cfg_dev_port(d), req->tid = cfg_dev_tid(d), req->lun = cfg_dev_lun(d);
    req->mun = cfg_dev_mun(d);
    // OR keeps the copy kind that the caller put in bit 0.
    req->flags |= 0x20;
    req->serial = unit_serial(req->unit);
    const uint8_t *lb = cfg_dev_ldevblk(d);
    // The block starts with a two-byte number, high byte first, followed by the LDEV number. A
    // first number of 0 means the device has no LDEV.
    if (!lb || be16(lb) == 0) {
        dg_log(MSG_NOLDEV, *grpio, d, fmtportname(req->port, req->unit), req->tid, req->lun);
        *errcd = EX_ENLDEV;
        return mon_targerr();
    }
    int ldev = be16(lb + 2);
    // Checked before the narrowing to 16 bits and before the SSID lookup, which both take the LDEV
    // as valid.
    if (ldev >= unit_maxldev(req->unit)) {
        dg_log(MSG_BADLDEV, *grpio, d, fmtportname(req->port, req->unit), req->tid, req->lun, ldev);
        *errcd = EX_ENLDEV;
        return mon_targerr();
    }
    req->value = static_cast<uint16_t>(ldev);
    req->ssid = unit_ssid(ldev, req->unit);
    return d;
}

// Looks a volume up in CONFIG_DB by serial, LDEV, MU and copy kind. In mode 1 name is input, the
// device file to register for the LDEV; otherwise it is output and needs room for 64 bytes. *found
// tells whether the LDEV is registered with this MU, separately from the return value, which tells
// whether a configured volume matched. A match also completes vol's address.
int mon_tblsrch(int mode, char *group_out, vol_addr *vol, char *name, int *found, uint8_t *bitmap) {
    group_out[0] = 0;
    memset(vol->devname, 0, sizeof vol->devname);
    *found = 0;
    if (bitmap) memset(bitmap, 0, sizeof(mon_ldev::mubits));
    if (mode != 1) name[0] = 0;
    int units = unit_count(), from = 0, to = units;
    // A unit number in range limits the search to that unit; another value, such as -1, searches
    // them all by serial.
    bool single = vol->unit >= 0 && vol->unit < units;
    if (single) from = vol->unit, to = vol->unit + 1;
    int kind = vol->flags & 1;
    const char *kw = mon_kindword(kind);
    int ldev = vol->value, mu = vol->mun;
    bool mubad = mu < 0 || mu >= (kind ? MON_VIRNMU : MON_DAXOMU);
    // LDEV and MU become table indexes below, so both are refused here when out of range.
    if (ldev >= MON_LDEVMAX || mubad) {
        if (mubad)
            dg_log(MSG_SRCH_MU, kw, mu);
        else
            dg_log(MSG_SRCH_LDEV, kw, ldev);
        return EX_ENODEV;
    }
    // In-array MUs use slots 0..63 and remote-copy MUs follow: remote MU 1 is slot 65, which in
    // mubits is byte 8, bit 1.
    int slot = kind ? mu : mu + MON_VIRNMU;
    bool ldev_seen = false;
    int matches = 0;
    int32_t serial = vol->serial;
    for (int u = from; u < to; ++u) {
        mon_ldevblk *blk = mon_ldevblk_find(u, ldev);
        if (!blk) continue;
        mon_ldev *ld = blk->ldev;
        if (ld && ld->serial == serial && ld->ldev == ldev) {
            // Only the first registration counts; a later one leaves the stored device file and
            // the counter as they are. The counter sits in context 0 for both copy kinds.
            if (mode == 1 && !ld->registered) {
                ld->registered = 1;
                snprintf(ld->devfile, sizeof ld->devfile, "%s", name);
                ++mon_ctxtbl[0].regcnt;
            }
            // The first matching LDEV record supplies the name, the bitmap and *found; records in
            // further units do not change them.
            if (!ldev_seen) {
                ldev_seen = true;
                if (mode != 1) snprintf(name, sizeof ld->devfile, "%s", ld->devfile);
                if (bitmap) memcpy(bitmap, ld->mubits, sizeof ld->mubits);
                // Both are needed: a configured line for this MU and a registered device file.
                if ((ld->mubits[slot / 8] & (1u << (slot % 8))) && ld->registered) *found = 1;
            }
        }
        mon_pvol *pv = blk->pvol[slot];
        if (!pv || pv->state == PVOL_FREE) continue;
        const vol_addr &a = pv->addr;
        if (a.serial == serial && a.value == ldev && a.mun == mu) {
            // The first match supplies the group and address. Further matches only set rcode to 1,
            // which marks the volume as being in more than one place.
            if (++matches == 1) {
                vol->rcode = 0;
                snprintf(group_out, sizeof pv->group, "%s", pv->group);
                memcpy(vol->devname, a.devname, sizeof vol->devname);
                vol->unit = a.unit, vol->fctbl = a.fctbl;
                vol->port = a.port, vol->tid = a.tid, vol->lun = a.lun, vol->ssid = a.ssid;
            }
            if (matches > 1 || (pv->state & PVOL_LINKED)) {
                vol->rcode = 1;
                trace(1, MSG_MULTI, kw, pv->group, a.devname, a.unit, ldev, mu);
            }
        } else if (single) {
            // Logged only when one unit was asked for. In a search over all units, the same LDEV
            // number under another serial is normal.
            dg_log(MSG_NOTEQUAL, kw, u, a.serial, a.value, a.mun, u, serial, ldev, mu);
        }
    }
    if (matches) return 0;
    trace(7, MSG_ENOENT, kw, serial, ldev, mu);
    return EX_ENODEV;
}

int mon_unregcnt() {
    // Signed arithmetic on the two unsigned counters, so the result may go below 0. Each first
    // registration in mon_tblsrch lowers it by one.
    return static_cast<int>(mon_ctxtbl[0].unregcnt) - static_cast<int>(mon_ctxtbl[0].regcnt);
}

// Adds the configuration's view of a volume to the reply: group at 297, device name at 329, device
// file at 361, MU bitmap at 425. The fields adjoin (297 + 32 = 329, 329 + 32 = 361, 361 + 64 =
// 425), so their sizes cannot grow alone. The search works on a copy, so apart from rcode the
// address in req is unchanged.
int mon_grptoppst(cmddev_req *req) {
    vol_addr v{};
    v.unit = req->unit, v.serial = req->serial, v.value = req->value, v.mun = req->mun, v.flags = req->flags;
    req->data[296] = 0;
    req->data[329] = 0;
    int found = 0;
    int rc = mon_tblsrch(0, reinterpret_cast<char *>(req->data + 297), &v, reinterpret_cast<char *>(req->data + 361),
                         &found, req->data + 425);
    if (rc == 0) memcpy(req->data + 329, v.devname, sizeof v.devname);
    // rcode carries the protection result, apart from the return value: 0 no objection, 213
    // protected but not registered, 219 protection setting not available.
    req->rcode = 0;
    int prot = 0;
    if (!promod()) {
        prot = unit_cmddev_protect(v.unit);
        if (prot < 0) {
            dg_log(MSG_TOP_ENOUNT, kindword(v), v.unit, v.serial, v.value, v.mun);
            req->rcode = 219;
            return rc;
        }
    }
    if ((promod() || prot == 1) && !found) req->rcode = 213;
    return rc;
}

// Returns 0 at once when neither the daemon nor the unit's command device asks for protection.
// Otherwise the volume must be registered with its MU, and a registered one gets the table
// search's own result.
int mon_permchk(cmddev_req *req) {
    if (!promod()) {
        int prot = unit_cmddev_protect(req->unit);
        if (prot < 0) {
            dg_log(MSG_PERM_ENOUNT, kindword(*req), req->unit, req->serial, req->value, req->mun);
            return EX_ENOUNT;
        }
        if (prot == 0) return 0;
    }
    // A copy, because mon_tblsrch writes the address it finds into its argument and req is about
    // to be used for the read.
    vol_addr v = *req;
    char grp[32], name[64];
    int found = 0;
    int rc = mon_tblsrch(0, grp, &v, name, &found, nullptr);
    if (found) return rc;
    // The message is for a volume that is configured but not registered; for one that is not in
    // the table, mon_tblsrch has already reported.
    if (rc == 0) dg_log(MSG_PERM_ENPERM, kindword(*req), req->unit, req->serial, req->value, req->mun);
    return EX_ENPERM;
}

namespace {

// Resume points are tokens, never addresses: group and device by position,
// masked with keys of this process, so that a record a peer hands back can
// only name a device of the record's own group.
struct token_keys {
    uint64_t grp = 0, dev = 0;
};
const token_keys &keys() {
    // Built on first use and then fixed for the life of the process, so tokens from an earlier run
    // no longer decode to valid positions except by chance.
    static token_keys k = [] {
        token_keys t;
        uint64_t b[2] = {};
        if (plat::random_bytes(b, sizeof b) != 0) {
            b[0] = 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(&t);
            b[1] = b[0] * 0xBF58476D1CE4E5B9ull;
        }
        t.grp = b[0], t.dev = b[1];
        return t;
    }();
    return k;
}

// The chain goes in bit 40 and the position plus one below it, so that 0 is never a valid
// position. Chain 1, position 2 is 0x10000000003 before masking.
uint64_t grp_token(int chain, int gpos) { return ((uint64_t(chain & 1) << 40) | uint64_t(gpos + 1)) ^ keys().grp; }
// The group position is repeated in the upper half so that a device token fits only its own
// group's token. Group 2, device 4 is 0x300000005 before masking.
uint64_t dev_token(int gpos, int dpos) { return ((uint64_t(gpos + 1) << 32) | uint64_t(dpos + 1)) ^ keys().dev; }


void store_resume(wtevt_rec *w, const char *grp, const char *dev) {
    int gp = mon_group_pos(grp, w->chain), dp = mon_device_pos(grp, dev);
    if (gp < 0 || dp < 0) {
        // Two zeros mean no resume point; load_resume refuses them and the next walk starts at the
        // group's first device.
        w->resume_grp = w->resume_dev = 0;
        return;
    }
    w->resume_grp = grp_token(w->chain, gp);
    w->resume_dev = dev_token(gp, dp);
}

// The group and device a record's tokens name; false when they do not check.
bool load_resume(const wtevt_rec *w, const char **grp, const char **dev) {
    if (w->resume_grp == 0 && w->resume_dev == 0) return false;
    uint64_t g = w->resume_grp ^ keys().grp, d = w->resume_dev ^ keys().dev;
    // Comparing everything above bit 39 also rejects a token with stray high bits, not just one
    // for the other chain.
    if ((g >> 40) != uint64_t(w->chain & 1) || (g & 0xFFFFFFFFFFull) == 0) return false;
    uint64_t gpos = (g & 0xFFFFFFFFFFull) - 1;
    if ((d >> 32) != gpos + 1 || (d & 0xFFFFFFFFull) == 0) return false;
    uint64_t dpos = (d & 0xFFFFFFFFull) - 1;
    const char *gn = cfg_grp_next(nullptr, w->chain);
    // The walk stops at the end of the chain, so a position that is too large ends in null and is
    // refused.
    for (uint64_t i = 0; gn && i < gpos; ++i) gn = cfg_grp_next(gn, w->chain);
    if (!gn || strncmp(gn, w->group, sizeof w->group) != 0) return false;
    const char *dn = cfg_grp_nextdev(gn, nullptr);
    for (uint64_t i = 0; dn && i < dpos; ++i) dn = cfg_grp_nextdev(gn, dn);
    if (!dn) return false;
    // A record that names one device may resume only at that device. The outputs are set after
    // this last check, so a refusal leaves the caller's pointers untouched.
    if (w->device[0] && strncmp(dn, w->device, sizeof w->device) != 0) return false;
    *grp = gn, *dev = dn;
    return true;
}

// For these fence values the volumes of a group must also agree on the CTG ID and, outside CTQM
// mode, on the serial.
bool ctg_fence(int f) { return f == 4 || f == 10 || f == 11 || f == 12; }

// A bounded copy of a fixed-width name field.
void field_name(char *out, size_t n, const char *field, size_t width) {
    // The field may fill its whole width without a terminator, hence strnlen and callers' buffers
    // of 33 bytes for 32-byte names.
    size_t l = strnlen(field, width);
    if (l >= n) l = n - 1;
    memcpy(out, field, l);
    out[l] = 0;
}

}  // namespace

// Reads a group's volumes in order, gathers their statuses as bits and notes in outside whether
// one is not in the mask. The first volume read is the reference that later ones must match in
// attribute, fence and CTG. On failure w->attr holds a WTEVT_RC_ code and the matching exit code
// is returned.
int mon_waitstat(wtevt_rec *w) {
    const int v = (w->mode == WTEVT_MODE_EXPECT_SVOL || w->mode == WTEVT_MODE_EXPECT_LOCAL_SVOL) ? 3 : 2;
    // Saved because w->attr is input and output: the walk overwrites it while later decisions
    // still need the value that came in.
    const int in84 = w->attr;
    // When the record already holds the attribute this mode expects, and the mode is not the
    // remote probe, the bits and outside that came with it are kept.
    const bool evaluate = w->mode == WTEVT_MODE_PROBE_REMOTE || in84 != v;
    if (evaluate) w->bits = 0, w->outside = 0;
    char grpname[33], devname[33];
    field_name(grpname, sizeof grpname, w->group, sizeof w->group);
    field_name(devname, sizeof devname, w->device, sizeof w->device);
    bool slot_ok = w->slot >= 0 && w->slot < MON_LDEVSLOT;

    cmddev_req req{};
    const char *grp = nullptr, *prev = nullptr, *rgrp = nullptr, *rdev = nullptr;
    int tmode = 0;
    // A poll goes on at the volume that held up the previous one. Mode 1 has that volume read
    // again, since its status may have changed by now.
    if (w->mode != WTEVT_MODE_PROBE_REMOTE && in84 == WTEVT_RC_POLL && load_resume(w, &rgrp, &rdev))
        grp = rgrp, prev = rdev, tmode = 1;

    int rc = 0, errcd = 0, seen = 0;
    int fattr = 0, ffence = 0, fctgid = 0, fserial = 0;
    const char *d;
    while (true) {
        // Cleared on each round because a hop may have left the partner's address in it.
        req = cmddev_req{};
        req.flags = w->kind;
        d = mon_gettarg(cfg_grp_nextdev, &req, grpname, devname, prev, &grp, tmode, &errcd, w->chain);
        tmode = 0;
        if (!d || d == mon_targerr()) break;
        prev = d;
        if (slot_ok) {
            // A slot in the record overrides the device line's kind and MU: slot 3 means in-array
            // MU 3, slot 65 means remote-copy MU 1.
            req.flags = static_cast<uint8_t>((w->slot < MON_VIRNMU ? 1 : 0) | 0x20);
            req.mun = w->slot < MON_VIRNMU ? w->slot : w->slot - MON_VIRNMU;
        }
        int op = CMDOP_SHOWPAIR;
        if (w->mode == WTEVT_MODE_EXPECT_LOCAL || (w->mode == WTEVT_MODE_EXPECT && slot_ok)) op = kHopToPvol;
        if (w->mode == WTEVT_MODE_EXPECT_LOCAL_SVOL || (w->mode == WTEVT_MODE_EXPECT_SVOL && slot_ok)) op = kHopToSvol;
        req.code = static_cast<uint8_t>(op);
        // Taken before the read, as a hop changes both in req and the messages below must name the
        // volume that was asked for.
        int ldev = req.value, mu = req.mun;
        int r = mon_volstat(1, &req);
        const char *kw = kindword(req);
        if (r != 0) {
            w->attr = WTEVT_RC_READFAIL;
            if (r == EX_ENPERM || r == EX_ENOUNT)
                dg_log(MSG_W_PERM, kw, grp, d, ldev, mu, req.code);
            else if (r == EX_INVMUN)
                dg_log(MSG_W_INVMU, kw, grp, d, ldev, mu, req.code);
            else if (r == EX_ESPERM)
                dg_log(MSG_W_SLPR, kw, grp, d, ldev, mu, req.code, req.slpr);
            else
                dg_log(MSG_W_RAID, kw, grp, d, ldev, mu, req.code);
            return r;
        }
        const uint8_t *dd = req.data;
        // After a hop these values are the partner's, not those of the device d.
        int status = mon_rpl_status(dd), fence = mon_rpl_fence(dd), attr = mon_rpl_attr(dd);
        int ctgid = dd[43], detail = dd[40], flags = dd[105], b160 = dd[160], b161 = dd[161];
        int serial = req.serial, ctqm = req.ctqm;
        if (evaluate) {
            uint32_t bit = mon_statbit(status);
            w->bits |= bit;
            if ((bit & w->mask) == 0) {
                w->outside = 1;
                // A poll stops at the first volume outside the mask, with bits showing that status
                // alone, and leaves a resume point. Other requests read on through the group.
                if (in84 == WTEVT_RC_POLL) {
                    w->bits = bit;
                    store_resume(w, grp, d);
                    return 0;
                }
            }
        }
        auto store = [&] {
            w->attr = static_cast<uint8_t>(attr), w->fence = static_cast<uint8_t>(fence);
            w->detail = static_cast<uint8_t>(detail), w->ctgid = static_cast<uint8_t>(ctgid);
            w->min161 = static_cast<uint8_t>(b161), w->flag105 = static_cast<uint8_t>(flags);
            w->first160 = static_cast<uint8_t>(b160), w->ctqm = static_cast<uint8_t>(ctqm);
        };
        if (seen++ == 0) {
            fattr = attr, ffence = fence, fctgid = ctgid, fserial = serial;
            if (in84 == 0 || in84 == WTEVT_RC_POLL) {
                store();
            } else if ((in84 == 1 && attr == 3) || (in84 == 2 && attr == 2) || (in84 == 3 && (attr == 1 || attr == 3))) {
                w->attr = WTEVT_RC_COMBINATION;
                return EX_EVOLCE;
            } else if (!(w->mode != WTEVT_MODE_PROBE_REMOTE && in84 == v)) {
                store();
            }
            continue;
        }
        // In CTQM mode a group may span units, so differing serials are no fault there.
        bool serial_differs = !ctqm && serial != fserial;
        // An incoming attribute of 255 turns the comparison with the first volume off.
        if (in84 != 255 && (attr != fattr || fence != ffence ||
                            (ctg_fence(ffence) && (ctgid != fctgid || serial_differs)))) {
            rc = EX_ENQVOL;
            w->attr = WTEVT_RC_MISMATCH;
            dg_log(MSG_VOLCHK1, kw, grp, d, fattr, attr, ffence, fence);
            if (ctg_fence(ffence)) {
                // The more specific code wins: a differing serial comes before a differing CTG ID,
                // and both replace EX_ENQVOL. With fence 4, equal CTG IDs and two serials the
                // result is EX_EXTCTG.
                if (serial_differs)
                    rc = EX_EXTCTG;
                else if (ctgid != fctgid)
                    rc = EX_ENQCTG;
                dg_log(MSG_VOLCHK2, kw, grp, d, fctgid, ctgid, fserial, serial);
            }
        }
        // Keeps the lowest value that is not 0, as 0 does not count: 0, 30, 20 over three volumes
        // leaves 20.
        if (b161 != 0 && (w->min161 == 0 || b161 < w->min161)) w->min161 = static_cast<uint8_t>(b161);
        w->flag105 |= static_cast<uint8_t>(flags & 1);
        if (rc != 0) return rc;
    }
    // The loop ends on null or on the marker. The marker means a device without a usable LDEV, and
    // errcd has the code.
    if (d == mon_targerr()) {
        w->attr = WTEVT_RC_ADDRESS;
        return errcd;
    }
    if (seen == 0) {
        w->attr = WTEVT_RC_NOVOLUME;
        return EX_ENOENT;
    }
    return rc;
}

// Answers a status query with the volume's reading plus its configuration data. For an in-array
// S-VOL it then finds the P-VOL and returns that volume's reading, with the configuration data
// still that of the volume asked for.
int daxowrrdp(cmddev_req *req, int length) {
    vol_addr kept = *req;
    cmddev_req second{};
    req->code = CMDOP_SHOWPAIR;
    if (int r = daxowrrd_cmd(req, length)) return r;
    vol_addr afterread = *req;
    // The read changes the address in req, so the table search needs the original one back. It
    // must run after the read, because its results go into the same data buffer as the reply.
    static_cast<vol_addr &>(*req) = kept;
    mon_grptoppst(req);
    const uint8_t *mv = unit_microver_ref(req->unit);
    req->data[434] = mv ? mv[0] : 0;
    req->data[435] = mv ? mv[1] : 0;
    uint8_t rcode = req->rcode;
    // The address as the read left it is put back, except for rcode, which carries the protection
    // result to the caller.
    static_cast<vol_addr &>(*req) = afterread;
    req->rcode = rcode;
    const uint8_t *d = req->data;
    // Remote copy, a status of 0 and a P-VOL are complete after the first read.
    if (!(kept.flags & 1) || d[0] == 0 || !(d[1] & 0x80)) return 0;

    // The read left the physical unit in the request.
    int maxvirn = req->unit >= 0 && req->unit < punit_count() ? punit_maxvirn(req->unit) : 0;
    partner p = partner_of(d, 96, 92);
    for (int mu = d[51] ? d[51] - 1 : 0; mu < maxvirn; ++mu) {
        second = cmddev_req{};
        // Starts from the address as the caller gave it, not from the one the first read left, and
        // then replaces the parts that name the partner.
        static_cast<vol_addr &>(second) = kept;
        second.port = p.port, second.tid = p.tid, second.lun = p.lun;
        second.mun = mu;
        second.value = static_cast<uint16_t>(p.ldev);
        second.fctbl = FCTBL_NONE;
        second.code = CMDOP_SHOWPAIRP;
        trace(4, MSG_SEARCHMU, mu);
        if (int r = daxowrrd_cmd(&second, length)) {
            // For a rejected command the caller looks for the reject details in its own request,
            // so they are copied over from the second one.
            if (r == EX_CMDRJE)
                memcpy(req->data + REQ_REJ_SERIAL, second.data + REQ_REJ_SERIAL, sizeof req->data - REQ_REJ_SERIAL);
            return r;
        }
        const uint8_t *s = second.data;
        // Accepts only a P-VOL whose reply names the queried LDEV as its S-VOL; otherwise the next
        // MU is tried.
        if (s[0] != 0 && !(s[1] & 0x80) && be16(s + 94) == req->value) {
            // The whole request is replaced below, so what mon_grptoppst and the unit lookup added
            // to the first reply must be carried over first.
            memcpy(second.data + 297, req->data + 297, 32);
            second.data[297 + 31] = 0;
            memcpy(second.data + 329, req->data + 329, 32);
            second.data[329 + 31] = 0;
            memcpy(second.data + 361, req->data + 361, 64);
            second.data[361 + 63] = 0;
            second.data[296] = req->data[296];
            second.data[122] = req->data[122];
            memcpy(second.data + 425, req->data + 425, 9);
            second.rcode = req->rcode;
            second.data[434] = req->data[434];
            second.data[435] = req->data[435];
            *req = second;
            return 0;
        }
    }
    dg_log("%s", MSG_NOPVOL);
    return EX_ENODEV;
}
