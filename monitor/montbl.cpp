// The monitor's tables and start-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"
#include "monitor/monctqm.h"
#include "monitor/monloop.h"
#include "monitor/montbl.h"
#include "monitor/monvol.h"

// Builds the index of configured volumes that the monitors work on, and reads the pair status of
// single volumes. mon_start runs mon_table_init for element 0, which allocates the root, and then
// for element 1 when some unit needs a second monitor; both fill the same tree under g_root, at
// different slots. The walk over groups and devices checks each LDEV and hands it to place, which
// creates the missing levels and links the volume into its context's list. Configuration errors
// are logged and collected, so that one run reports them together before it returns -1.
// mon_getstat stands apart: it turns a status reply into the one shared g_stat.
mon_ctx mon_ctxtbl[2];

namespace {

// A replacement must return zeroed memory that free accepts: place takes null pointers in a new
// page or block as not yet allocated, and mon_reset releases everything with free.
void *(*g_alloc)(size_t, size_t) = calloc;

const char *const MSG_PROTECT_ENV = "DAXOM has been set to the PROTECT MODE on 'ENV'.\n";
const char *const MSG_PROTECT_UNIT = "DAXOM has been set to the PROTECT MODE on 'CMDDEV-unit#%d'.\n";
const char *const MSG_FIBRE = "MON:DAXOM_CMD=%s[Fibre][AL-PA=0x%02x -> C=%d,T=%d] port=%s, targ=%d, lun=%d\n";
const char *const MSG_SCSI = "MON:DAXOM_CMD=%s[SCSI], port=%s, targ=%d, lun=%d\n";
const char *const MSG_NUMBER = "MON(%s):number of %s = %d\n";
const char *const MSG_RAIDTYPE = "MON(%s):ERROR :RAID type unmatch on group( %s, %s, unit#%d, type = %d <-> %d ).\n";
const char *const MSG_MICROVER =
    "MON(%s):WARNING :Micro Version unmatch on group( %s, %s, unit#%d, ver = 0x%04x <-> 0x%04x ).\n";
const char *const MSG_MAXMUN = "MON(%s):WARNING :MAX_MUN unmatch on group( %s, %s, unit#%d, Maxmun = %d <-> %d ).\n";
const char *const MSG_CMDDEV = "MON:ERROR:This command device(%s) exists on the device list of DAXOM_DEV.\n";
const char *const MSG_CONFIRM = "Confirm 'port(%s),targ(%d),lun(%d)' number of devices(%s and %s,%s).\n";
const char *const MSG_ELDEV = "MON(%s):ERROR(LDEV#) :%s, %s, ldev#%d \n";
const char *const MSG_EMU = "MON(%s):ERROR(MU#) :%s, %s, mu#%d \n";
const char *const MSG_TBLLDEV = "MON(%s):ERROR(TBL OVER LDEV#) :%s, %s, ldev#%d \n";
const char *const MSG_TBLMU = "MON(%s):ERROR(TBL OVER MU#) :%s, %s, mu#%d \n";
const char *const MSG_LINKED =
    "MON(%s):WARNING(LDEV linked) :%s, %s, unit#%d,ldev#%d,mu#%d and %s, %s, unit#%d,ldev#%d,mu#%d\n";
const char *const MSG_SIZE = "MON(%s): Size of memory allocation for CONFIG_DB = %d bytes.\n";
const char *const MSG_EV_MEM =
    "[DAXOM_006] DAXOM memory allocation failed (size is %d). Lookup DAXOM startup log %s for details.\n";
const char *const MSG_MEM = "MON(%s): malloc() failed for mon_table init(). size = %d\n";
const char *const MSG_INVMU = "MON(%s):Invalid mu# :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n";
const char *const MSG_SLPR = "MON(%s):Access denied with SLPR :%s, %s, ldev#%d,mu#%d,opcode(0x%x),SLPR#%d\n";
const char *const MSG_RAIDFAIL = "MON(%s):RAID access failed :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n";

// The LDEV list of a device: a count and the numbers, within its block.
constexpr int kLdevListMax = (CFG_LDEVBLKSZ - 2) / 2;

// The one result that mon_getstat hands out; the next call overwrites it, so values needed longer
// must be copied.
mon_stat g_stat;
// A flat array of page pointers, MON_ROOTSLOTS for each unit in turn, shared by both contexts
// through their db pointer.
CONFIG_DB g_root;
int g_rootslots;  // slots of the root

int be16(const uint8_t *p) { return (p[0] << 8) | p[1]; }
int32_t be32(const uint8_t *p) {
    // Widening to unsigned before the shift keeps a top byte of 0x80 or more from being shifted
    // into the sign of an int.
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

int fctbl_number() {
    // A setting of -1 selects table 1; any other value passes unchanged, and convert checks its
    // range.
    int n = dg_dmnfctbl();
    return n == -1 ? 1 : n;
}

// A command device's address after the fibre conversion.
void convert(const char *path, int *tid, int *lun, int *c) {
    int alpa = cmddev_fcaddr(path), n = fctbl_number();
    *tid = cmddev_tid(path), *lun = cmddev_lun(path), *c = 0;
    // For these addresses, or a table number out of range, the configured target and LUN stand and
    // the group stays 0. The range check must come before the table is indexed.
    if (alpa == 0 || alpa == 255 || n < 0 || n >= FIBRE_TABLES) return;
    const fibre_addr_ent &e = fibre_addr_table[n][alpa];
    *c = e.group;
    // Without a target in the table, the LUN is split in eights: LUN 19 becomes target 2, LUN 3.
    // The target is taken first, since the second assignment overwrites the LUN.
    if (e.target == FIBRE_NOCONV) {
        *tid = *lun / 8, *lun = *lun % 8;
    } else {
        *tid = e.target;
    }
}

// Only reports; the caller still has to fail or carry on.
void memfail(const mon_ctx *ctx, int size) {
    dg_evlog(2, MSG_EV_MEM, size, dg_logdir());
    dg_log(MSG_MEM, mon_kindword(ctx->kind), size);
}

}  // namespace

// Lists are circular with the head as sentinel, so an empty head points to itself. A merely zeroed
// head is not a valid list and must pass through here before the first append.
void mon_link_init(mon_link *l) { l->next = l->prev = l; }
void mon_link_append(mon_link *head, mon_link *l) {
    l->prev = head->prev, l->next = head;
    // The old tail is reached through head->prev, so that pointer may change only after the tail's
    // next has been set.
    head->prev->next = l, head->prev = l;
}
bool mon_link_empty(const mon_link *head) { return head->next == head; }

// Any nonzero value gives the second word, so both a context's kind and bit 0 of an address's
// flags can be passed.
const char *mon_kindword(uint32_t kind) { return kind ? "TOLVAN" : "DAXO"; }

void mon_reset() {
    // Only tests come here: the daemon keeps its tables for its life.
    mon_loop_reset();
    // Volumes are freed through the tree alone; the vols lists link the same nodes, and walking
    // them too would free each one twice.
    if (g_root) {
        for (int i = 0; i < g_rootslots; ++i) {
            mon_page *pg = g_root[i];
            if (!pg) continue;
            for (mon_ldevblk *b : pg->blk) {
                if (!b) continue;
                for (mon_pvol *pv : b->pvol) free(pv);
                free(b->ldev);
                free(b);
            }
            free(pg);
        }
        free(g_root);
    }
    for (mon_ctx &c : mon_ctxtbl) {
        free(c.ctgtbl);
        // A null next means that this context was never initialised, as when only one monitor ran;
        // there is no list to walk then.
        if (c.groups.next)
            for (mon_link *l = c.groups.next; l != &c.groups;) {
                // The successor is read before the node is freed, here and in the loops below.
                mon_link *n = l->next;
                auto *g = reinterpret_cast<ctqm_grp *>(l);  // the link is the node's first member
                if (g->vols.next)
                    for (mon_link *v = g->vols.next; v != &g->vols;) {
                        mon_link *vn = v->next;
                        free(v);
                        v = vn;
                    }
                free(l);
                l = n;
            }
        if (c.syncwaiters.next)
            for (mon_link *l = c.syncwaiters.next; l != &c.syncwaiters;) {
                mon_link *n = l->next;
                free(l);  // the link is the waiter's first member
                l = n;
            }
    }
    // This wipes the list heads as well, so whatever hangs on them has to be freed before.
    memset(mon_ctxtbl, 0, sizeof mon_ctxtbl);
    g_root = nullptr;
    g_rootslots = 0;
    g_stat = mon_stat{};
}
void mon_set_alloc(void *(*fn)(size_t, size_t)) { g_alloc = fn ? fn : calloc; }
// Lets other code, such as mon_lwtsyn for its waiters, share the replaceable allocator.
void *mon_calloc(size_t n, size_t size) { return g_alloc(n, size); }

// Zero-based position of a group in its chain, matched by pointer or by name; -1 when the chain
// does not hold it.
int mon_group_pos(const char *grp, int chain) {
    int pos = 0;
    for (const char *g = cfg_grp_next(nullptr, chain); g; g = cfg_grp_next(g, chain), ++pos)
        if (g == grp || strcmp(g, grp) == 0) return pos;
    return -1;
}

// Compares pointers only, so dev must come from the configuration walk itself; a copy of the name
// gives -1.
int mon_device_pos(const char *grp, const char *dev) {
    int pos = 0;
    for (const char *d = cfg_grp_nextdev(grp, nullptr); d; d = cfg_grp_nextdev(grp, d), ++pos)
        if (d == dev) return pos;
    return -1;
}

mon_ldevblk *mon_ldevblk_find(int unitid, int ldev) {
    if (!g_root || unitid < 0 || ldev < 0 || ldev >= MON_LDEVMAX) return nullptr;
    // The number of units in the table follows from the size of the root, which keeps the index
    // below within it.
    if (unitid >= g_rootslots / MON_ROOTSLOTS) return nullptr;
    // The quotient picks the page within the unit's part of the root and the remainder picks the
    // block; a page exists only once a volume has been placed in it.
    mon_page *pg = g_root[unitid * MON_ROOTSLOTS + ldev / MON_PAGESLOTS];
    return pg ? pg->blk[ldev % MON_PAGESLOTS] : nullptr;
}

// Returns the first command device of the unit at this port, target and LUN, or null. The command
// device's address is compared in its converted form, the given one as it stands.
char *mon_cmddevchk(int unitid, int port, int tid, int lun) {
    for (char *p = daxocmddev(nullptr, unitid); p; p = daxocmddev(p, unitid)) {
        int t, l, c;
        convert(p, &t, &l, &c);
        if (cmddev_port(p) == port && t == tid && l == lun) return p;
    }
    return nullptr;
}

namespace {

// What mon_table_init gathers over one group: the first device's values as reference, and the
// lowest seen so far.
struct grp_ref {
    bool first = true;
    int version = 0, raidtype = 0, maxdaxo = 0, maxvirn = 0;
    // lowdaxover keeps its value in the high byte (0x5000, not 0x50), so that it can be joined
    // with lowvirnver by a plain OR.
    int lowdaxover = 0, lowvirnver = 0, lowdaxo = 0, lowvirn = 0;
};

// One LDEV of a device line into the table. false when it is an error.
bool place(mon_ctx *ctx, const char *grp, const char *dev, int unitid, int ldev, int mun, int mukind,
           int slotmu, int &memsize, bool firstldev) {
    const char *kw = mon_kindword(ctx->kind);
    // A reference into the tree, so the assignment below hangs the new page in place. The indexes
    // are not checked here; mon_table_init has checked unit, LDEV and MU number before the call.
    mon_page *&pg = g_root[unitid * MON_ROOTSLOTS + ldev / MON_PAGESLOTS];
    if (!pg) {
        pg = static_cast<mon_page *>(g_alloc(1, sizeof(mon_page)));
        // Levels already allocated stay in the tree after a failure; mon_reset frees them.
        if (!pg) return memfail(ctx, sizeof(mon_page)), false;
        memsize += sizeof(mon_page);
    }
    mon_ldevblk *&blk = pg->blk[ldev % MON_PAGESLOTS];
    if (!blk) {
        blk = static_cast<mon_ldevblk *>(g_alloc(1, sizeof(mon_ldevblk)));
        if (!blk) return memfail(ctx, sizeof(mon_ldevblk)), false;
        memsize += sizeof(mon_ldevblk);
    }
    mon_pvol *&pv = blk->pvol[slotmu];
    if (!pv) {
        pv = static_cast<mon_pvol *>(g_alloc(1, sizeof(mon_pvol)));
        if (!pv) return memfail(ctx, sizeof(mon_pvol)), false;
        memsize += sizeof(mon_pvol);
        pv->state = PVOL_FREE;
        mon_link_init(&pv->link);
        mon_link_init(&pv->chg);
    }
    uint32_t st = pv->state;
    // Besides a free slot, a line may take over one held by a lower-ranking line: for kind 0 a
    // line of mukind 0 displaces one with another mukind, for kind 1 it is the other way round.
    // The states are compared whole, so a slot marked PVOL_LINKED is not taken over.
    bool fill = st == PVOL_FREE || (ctx->kind == 0 && st == PVOL_MU && mukind == 0) ||
                (ctx->kind == 1 && st == PVOL_NOMU && mukind != 0);
    if (fill) {
        snprintf(pv->group, sizeof pv->group, "%s", grp);
        vol_addr &a = pv->addr;
        snprintf(a.devname, sizeof a.devname, "%s", dev);
        a.unit = unitid;
        a.fctbl = fctbl_number();
        a.slpr = static_cast<uint8_t>(cfg_dev_slprno(dev));
        a.ldevword = static_cast<uint16_t>(cfg_dev_ldevw438(dev));
        a.port = cfg_dev_port(dev), a.tid = cfg_dev_tid(dev), a.lun = cfg_dev_lun(dev);
        a.mun = mun;
        // The LDEV number was read from two bytes, so the narrowing loses nothing.
        a.value = static_cast<uint16_t>(ldev);
        // Bit 0 records the monitor's kind; mon_getstat takes its log word from it.
        a.flags = ctx->kind == 1 ? 1 : 0;
        a.serial = unit_serial(unitid);
        a.ssid = unit_ssid(ldev, unitid);
        // Only a new volume is counted and linked. A takeover keeps its place in the list, and a
        // second append of the same link would corrupt it.
        if (st == PVOL_FREE) {
            ++ctx->count;
            mon_link_append(&ctx->vols, &pv->link);
            // One LDEV record serves all MU slots of the block and both contexts; whichever places
            // a volume first creates it.
            if (!blk->ldev) {
                blk->ldev = static_cast<mon_ldev *>(g_alloc(1, sizeof(mon_ldev)));
                if (blk->ldev) {
                    memsize += sizeof(mon_ldev);
                    blk->ldev->serial = a.serial;
                    blk->ldev->ldev = static_cast<uint16_t>(ldev);
                    snprintf(blk->ldev->devfile, sizeof blk->ldev->devfile, "%s", "Unknown");
                    // Counted on element 0 whichever context is being built, and only for the
                    // first LDEV of a device line.
                    if (firstldev) ++mon_ctxtbl[0].unregcnt;
                }
            }
            if (blk->ldev)
                blk->ldev->mubits[slotmu / 8] |= static_cast<uint8_t>(1u << (slotmu % 8));
            else
                memfail(ctx, sizeof(mon_ldev));
            // The volume is already linked, so it gets a state even on this failure; left free, a
            // later line for the same slot would append its link again.
            if (!blk->ldev) {
                pv->state = mukind ? PVOL_MU : PVOL_NOMU;
                return false;
            }
        }
        pv->state = mukind ? PVOL_MU : PVOL_NOMU;
        return true;
    }
    // Two lines of the same rank on one slot: the first keeps it and is marked as linked, which is
    // a warning and no error. A lower-ranking line after a higher one is passed over without a
    // message.
    uint32_t base = st & ~PVOL_LINKED;
    if ((base == PVOL_MU && mukind != 0) || (base == PVOL_NOMU && mukind == 0)) {
        pv->state |= PVOL_LINKED;
        dg_log(MSG_LINKED, kw, pv->group, pv->addr.devname, pv->addr.unit, pv->addr.value, pv->addr.mun, grp, dev,
               unitid, ldev, mun);
    }
    return true;
}

}  // namespace

// Returns the number of volumes or -1. Kind 0 must come first, since it allocates the root that
// kind 1 only adds to; failing to get the root or the CTG tables ends the run at once, other
// errors only after the walk.
int mon_table_init(mon_ctx *ctx) {
    const char *kw = mon_kindword(ctx->kind);
    int units = unit_count(), memsize = 0;
    bool err = false;
    if (ctx->kind == 0) {
        size_t n = static_cast<size_t>(units > 0 ? units : 0) * MON_ROOTSLOTS;
        g_root = n ? static_cast<CONFIG_DB>(g_alloc(n, sizeof(mon_page *))) : nullptr;
        if (n && !g_root) {
            memfail(ctx, static_cast<int>(n * sizeof(mon_page *)));
            return -1;
        }
        memsize = static_cast<int>(n * sizeof(mon_page *));
        g_rootslots = static_cast<int>(n);
    } else if (!g_root) {
        memfail(ctx, 0);
        return -1;
    }
    ctx->db = &g_root;
    mon_link_init(&ctx->regs);
    mon_link_init(&ctx->vols);
    mon_link_init(&ctx->changed);
    mon_link_init(&ctx->waitmsg_queue);
    mon_link_init(&ctx->qrymsg_queue);
    mon_link_init(&ctx->syncwaiters);
    mon_link_init(&ctx->groups);
    // A timer entry linked to itself counts as idle, which is what mon_lwtsyn tests before it arms
    // the sync timer.
    ctx->synctimer.next = ctx->synctimer.prev = &ctx->synctimer;
    ctx->cursor = nullptr;
    ctx->count = 0;
    ctx->hversion = 0;
    ctx->regcnt = 0;
    ctx->unregcnt = 0;
    if (units > 0) {
        ctx->ctgtbl = static_cast<ctg_seqtbl *>(g_alloc(static_cast<size_t>(units), sizeof(ctg_seqtbl)));
        if (!ctx->ctgtbl) {
            memfail(ctx, units * static_cast<int>(sizeof(ctg_seqtbl)));
            return -1;
        }
        for (int u = 0; u < units; ++u) {
            ctx->ctgtbl[u].waiters = 0;
            // mon_wtsynsnd takes any status but 1 as broken, so an entry is usable only after a
            // table read has filled it.
            for (ctg_seqent &e : ctx->ctgtbl[u].ctg) e.waiters = 0, e.status = 0;
        }
    }
    // Set once the CTG tables exist, because Get_pvol_seqn and mon_wtsyntmo use it as their bound.
    ctx->units = units;

    for (int chain = 0; chain <= 1; ++chain) {
        for (const char *grp = cfg_grp_next(nullptr, chain); grp; grp = cfg_grp_next(grp, chain)) {
            grp_ref r;
            for (const char *dev = cfg_grp_nextdev(grp, nullptr); dev; dev = cfg_grp_nextdev(grp, dev)) {
                int unitid = cfg_dev_unitid(dev);
                int port = cfg_dev_port(dev), tid = cfg_dev_tid(dev), lun = cfg_dev_lun(dev);
                int mun = cfg_dev_mun(dev), mukind = cfg_dev_mukind(dev);
                const uint8_t *mv = unit_microver_ref2(unitid);
                int daxover = mv ? mv[0] : 0, virnver = mv ? mv[1] : 0;
                // The two version bytes share one number, one for each monitor: 0x50 and 0x21 give
                // 0x5021.
                int version = daxover << 8 | virnver;
                int raidtype = unit_raidtype(unitid), maxdaxo = unit_maxdaxo(unitid), maxvirn = unit_maxvirn(unitid);
                if (r.first) {
                    r.first = false;
                    r.version = version, r.raidtype = raidtype, r.maxdaxo = maxdaxo, r.maxvirn = maxvirn;
                    r.lowdaxover = version & 0xFF00, r.lowvirnver = version & 0xFF;
                    r.lowdaxo = maxdaxo, r.lowvirn = maxvirn;
                }
                if (raidtype != r.raidtype) {
                    dg_log(MSG_RAIDTYPE, kw, grp, dev, unitid, raidtype, r.raidtype);
                    err = true;
                }
                // Each monitor compares only its own half of the version and its own MU limit,
                // against the lowest value so far and not the first. With limits 3, 2, 3 the
                // second device logs 2 against 3 and the third logs 3 against 2. These are
                // warnings and do not fail the start.
                if (ctx->kind == 0) {
                    if ((version & 0xFF00) != r.lowdaxover)
                        dg_log(MSG_MICROVER, kw, grp, dev, unitid, version & 0xFF00, r.lowdaxover);
                    if (maxdaxo != r.lowdaxo) dg_log(MSG_MAXMUN, kw, grp, dev, unitid, maxdaxo, r.lowdaxo);
                } else {
                    if ((version & 0xFF) != r.lowvirnver)
                        dg_log(MSG_MICROVER, kw, grp, dev, unitid, version & 0xFF, r.lowvirnver);
                    if (maxvirn != r.lowvirn) dg_log(MSG_MAXMUN, kw, grp, dev, unitid, maxvirn, r.lowvirn);
                }
                if ((version & 0xFF) < r.lowvirnver) r.lowvirnver = version & 0xFF;
                if ((version & 0xFF00) < r.lowdaxover) r.lowdaxover = version & 0xFF00;
                if (maxdaxo < r.lowdaxo) r.lowdaxo = maxdaxo;
                if (maxvirn < r.lowvirn) r.lowvirn = maxvirn;
                // Only ports below PORT_HG_UNIT are compared with the command devices; a
                // configured volume at a command device's address is an error.
                if (port / PORT_HG_UNIT == 0) {
                    if (char *p = mon_cmddevchk(unitid, port, tid, lun)) {
                        dg_log(MSG_CMDDEV, p);
                        dg_lograw(MSG_CONFIRM, fmtportname(port, unitid), tid, lun, p, grp, dev);
                        err = true;
                    }
                }
                const uint8_t *lb = cfg_dev_ldevblk(dev);
                int n = lb ? be16(lb) : 0;
                // The count comes from the block itself, so it is capped to keep the reads below
                // inside the block.
                if (n > kLdevListMax) n = kLdevListMax;
                for (int j = 0; j < n; ++j) {
                    // Big-endian numbers follow the two-byte count: entry 0 is at byte 2, entry 1
                    // at byte 4.
                    int ldev = be16(lb + 2 + 2 * j);
                    int mucount = mukind == 1 ? maxvirn : maxdaxo;
                    // The unit's limits are checked before the line is sorted by monitor, so
                    // errors also show up for lines that this monitor does not take.
                    if (ldev >= unit_maxldev(unitid)) {
                        dg_log(MSG_ELDEV, kw, grp, dev, ldev);
                        err = true;
                        continue;
                    }
                    if (mun < 0 || mun >= mucount) {
                        dg_log(MSG_EMU, kw, grp, dev, mun);
                        err = true;
                        continue;
                    }
                    // A line of mukind 0 goes to both monitors, mukind 1 only to kind 1 and mukind
                    // 2 only to kind 0.
                    bool take = ctx->kind == 1 ? (mukind == 0 || mukind == 1) : (mukind == 0 || mukind == 2);
                    if (!take) continue;
                    // The table has limits of its own besides the unit's; going past them would
                    // index outside the page or the block.
                    if (ldev >= MON_LDEVMAX) {
                        dg_log(MSG_TBLLDEV, kw, grp, dev, ldev);
                        err = true;
                        continue;
                    }
                    if (mun >= (ctx->kind == 1 ? MON_VIRNMU : MON_DAXOMU)) {
                        dg_log(MSG_TBLMU, kw, grp, dev, mun);
                        err = true;
                        continue;
                    }
                    if (unitid < 0 || unitid >= units) continue;
                    // The low MON_VIRNMU slots belong to kind 1 and those above to kind 0, so the
                    // monitors never share a slot: MU 2 is slot 2 for the one and MON_VIRNMU + 2
                    // for the other.
                    int slot = ctx->kind == 1 ? mun : mun + MON_VIRNMU;
                    if (!place(ctx, grp, dev, unitid, ldev, mun, mukind, slot, memsize, j == 0)) err = true;
                }
            }
            // Only groups of chain 0 get a group node; the volumes of chain 1 are placed all the
            // same.
            if (chain == 0) {
                auto *g = static_cast<ctqm_grp *>(g_alloc(1, sizeof(ctqm_grp)));
                if (!g) {
                    memfail(ctx, sizeof(ctqm_grp));
                    err = true;
                    continue;
                }
                snprintf(g->group, sizeof g->group, "%.31s", grp);
                // The group gets the lowest of each half, even from different devices: 0x5021 and
                // 0x4030 give 0x4021. A group without devices keeps zeros.
                g->version = static_cast<uint16_t>(r.lowdaxover | r.lowvirnver);
                g->raidtype = static_cast<uint8_t>(r.raidtype);
                g->maxdaxo = static_cast<uint8_t>(r.lowdaxo);
                g->maxvirn = static_cast<uint8_t>(r.lowvirn);
                mon_link_init(&g->vols);
                mon_link_append(&ctx->groups, &g->link);
            }
        }
    }
    dg_log(MSG_SIZE, kw, memsize);
    // The list holds links, so the offset of link is subtracted to get the volume; polling starts
    // at the first one placed.
    ctx->cursor = mon_link_empty(&ctx->vols) ? nullptr
                                              : reinterpret_cast<mon_pvol *>(reinterpret_cast<char *>(ctx->vols.next) -
                                                                             offsetof(mon_pvol, link));
    return err ? -1 : static_cast<int>(ctx->count);
}

// Returns the volume count of the last monitor started, or -1 when a table or mon_ctqminit fails.
int mon_start() {
    int units = unit_count();
    if (dg_dmnflags() & DGD_PROTECT) {
        dg_log("%s", MSG_PROTECT_ENV);
    } else {
        for (int u = 0; u < units; ++u)
            if (unit_cmddev_protect(u) == 1) dg_log(MSG_PROTECT_UNIT, u);
    }
    int monitors = 1;
    for (int u = 0; u < units; ++u) {
        const uint8_t *mv = unit_microver_ref2(u);
        // A single unit with a nonzero second version byte is enough to start the second monitor.
        if (mv && mv[1] != 0) {
            monitors = 2;
            break;
        }
    }
    // The kinds must be set before mon_table_init, which decides by them whether to allocate the
    // root.
    mon_ctxtbl[0].kind = 0;
    mon_ctxtbl[1].kind = 1;
    int rc = 0;
    for (int k = 0; k < monitors; ++k) {
        mon_ctx *ctx = &mon_ctxtbl[k];
        rc = mon_table_init(ctx);
        if (rc < 0) return rc;
        int poll = cfg_mon_poll();
        // Every negative interval becomes -1, which means no polling; 0 still arms the timer.
        ctx->poll = poll < 0 ? -1 : poll;
        // The poll timer is armed for element 0 only, as mon_timer switches between the contexts
        // itself. The command devices are also logged just once.
        if (k != 0) continue;
        if (ctx->poll >= 0) tm_timeout(ctx, mon_timer, ctx->poll, &ctx->timer);
        for (int u = 0; u < units; ++u)
            for (char *p = daxocmddev(nullptr, u); p; p = daxocmddev(p, u)) {
                int alpa = cmddev_fcaddr(p), port = cmddev_port(p);
                if (alpa != 0) {
                    int t, l, c;
                    convert(p, &t, &l, &c);
                    dg_log(MSG_FIBRE, p, alpa, c, t, fmtportname(port, u), t, l);
                } else {
                    dg_log(MSG_SCSI, p, fmtportname(port, u), cmddev_tid(p), cmddev_lun(p));
                }
            }
        dg_log(MSG_NUMBER, mon_kindword(ctx->kind), "Mus", units);
    }
    // Runs after the tables are built, so element 0's group list is complete by then.
    if (mon_ctqminit(&mon_ctxtbl[0]) != 0) return -1;
    return rc;
}

// Never returns null; the outcome is in result, 1 for a status read and 2 for a failure. After a
// failure the other fields still hold the previous read's values, so result must be checked first.
mon_stat *mon_getstat(mon_pvol *pv) {
    cmddev_req req{};
    static_cast<vol_addr &>(req) = pv->addr;
    req.code = CMDOP_SHOWPAIR;
    int rc = mon_volstat(0, &req);
    const char *kw = mon_kindword(pv->addr.flags & 1);
    if (rc < 0) {
        g_stat.result = 2;
        if (rc == EX_INVMUN)
            dg_log(MSG_INVMU, kw, pv->group, pv->addr.devname, pv->addr.value, pv->addr.mun, req.code);
        else if (rc == EX_ESPERM)
            dg_log(MSG_SLPR, kw, pv->group, pv->addr.devname, pv->addr.value, pv->addr.mun, req.code, pv->addr.slpr);
        else
            dg_log(MSG_RAIDFAIL, kw, pv->group, pv->addr.devname, pv->addr.value, pv->addr.mun, req.code);
        return &g_stat;
    }
    const uint8_t *d = req.data;
    g_stat.result = 1;
    // Status 1 becomes 11 when bit 0 of byte 120 is set: bytes 1 and 0x01 give 11, 1 and 0x00 stay
    // 1, and 2 stays 2 whatever byte 120 holds.
    g_stat.status = d[0] == 1 && (d[120] & 1) ? 11 : d[0];
    // Uses the status just set: 1 for status 0, otherwise 3 or 2 by the top bit of byte 1.
    g_stat.attr = g_stat.status == 0 ? 1 : (d[1] & 0x80) ? 3 : 2;
    g_stat.vtype = d[105];
    g_stat.cfec = be32(d + 124);
    g_stat.mnec = be32(d + 108);
    g_stat.scec = be32(d + 112);
    g_stat.bnec = be32(d + 116);
    return &g_stat;
}
