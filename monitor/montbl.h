// The pair monitor's tables: the two monitor contexts (remote copy and
// in-array copy), the volume table CONFIG_DB shared by both, the per-volume
// entries and per-LDEV records, the group nodes and the per-unit CTG
// sequence tables; the start-up that builds them once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/daxopprc.h"
#include "foundation/timer.h"

// A doubly linked list head or link; an empty head points to itself.
struct mon_link {
    mon_link *next;
    mon_link *prev;
};
// Makes l an empty head, or a link on no list: both pointers to itself.
void mon_link_init(mon_link *l);
// Links l in at the tail of head's list; l must be on no other list.
void mon_link_append(mon_link *head, mon_link *l);
// True when head's list is empty; head must have been initialised.
bool mon_link_empty(const mon_link *head);

// The reading of one status.
struct mon_stat {
    int32_t result;  // 1 read, 2 failed
    uint8_t status;  // internal status code 0..14
    uint8_t attr;    // 1 SMPL, 2 P-VOL, 3 S-VOL
    uint8_t vtype;   // volume-type flags (bits 4, 5)
    uint8_t pad7;
    int32_t cfec, mnec, scec, bnec;
};
static_assert(sizeof(mon_stat) == 24);

// Change record sent with a status-change event.
struct mon_change {
    int32_t kind;  // 1 status changed, 2 read failed after a success
    uint8_t oldstat;
    uint8_t newstat;
    uint8_t rsv6;
    uint8_t vtype;
    uint8_t rsv8[12];
};
static_assert(sizeof(mon_change) == 20);

enum : uint32_t {
    PVOL_FREE = 0,
    PVOL_NOMU = 2,    // taken by a device line without MU kind
    PVOL_MU = 3,      // taken by one with an MU kind
    PVOL_LINKED = 4,  // a second line of the same class names the LDEV
    PVOL_READ = 8,
    PVOL_ERRCNT = 16,
};

struct mon_pvol {
    uint32_t state;
    mon_link link;  // the monitor's volume list
    char group[32];
    vol_addr addr;
    mon_stat stat;
    mon_link chg;  // the changed list; to itself while not on it
    mon_change change;
    uint8_t rsv196[4];
};
static_assert(sizeof(mon_pvol) == 200);
static_assert(offsetof(mon_pvol, addr) == 56 && offsetof(mon_pvol, change) == 176);

struct mon_ldev {
    int32_t serial;
    uint16_t ldev;
    uint16_t pad6;
    int32_t registered;
    char devfile[64];
    uint8_t mubits[9];  // bit MU (in-array), bit MU + 64 (remote copy)
    uint8_t pad85[3];
};
static_assert(sizeof(mon_ldev) == 88);

// The trace category of every monitor trace line.
constexpr int MON_TRCCAT = 23;

// CONFIG_DB: root (units x 64) -> page (1024) -> LDEV block (69 slots).
constexpr int MON_ROOTSLOTS = 64;
constexpr int MON_PAGESLOTS = 1024;
constexpr int MON_LDEVMAX = 0xFF00;
constexpr int MON_VIRNMU = 64;  // in-array MU slots 0..63
constexpr int MON_DAXOMU = 4;   // remote-copy MU slots 64..67
constexpr int MON_LDEVSLOT = 68;
struct mon_ldevblk {
    mon_pvol *pvol[68];
    mon_ldev *ldev;
};
static_assert(sizeof(mon_ldevblk) == 552);
struct mon_page {
    mon_ldevblk *blk[MON_PAGESLOTS];
};
static_assert(sizeof(mon_page) == 8192);
typedef mon_page **CONFIG_DB;  // the root: unit count x 64 page pointers

// One node per configuration group; the consistency-marker part is filled
// by the CTQM timer's set-up.
struct ctqm_grp {
    mon_link link;
    char group[32];
    uint16_t version;  // lowest remote-copy version x 256 + lowest in-array version
    uint8_t raidtype;
    uint8_t maxdaxo;
    uint8_t maxvirn;
    uint8_t pad53[3];
    tm_entry timer;
    int32_t interval;
    int32_t mode;
    mon_link vols;      // ctqm_vol nodes
    uint8_t suspform;   // 1: the two-step suspend
    uint8_t lock;       // not 0: locked by an instance on another host
    uint8_t ctgstat;    // OR of the volumes' CTG status bytes
    uint8_t suspended;  // a suspend was ordered or seen in this episode
    uint32_t sent;      // 0xFFFFFFFF: none held
    uint32_t committed; // 0xFFFFFFFF: none held
    uint32_t received;  // lowest received of the last collection
    int32_t inc;        // -1: none held
    uint8_t pad148[4];
};
static_assert(sizeof(ctqm_grp) == 152 && offsetof(ctqm_grp, link) == 0);
static_assert(offsetof(ctqm_grp, timer) == 56 && offsetof(ctqm_grp, sent) == 132 && offsetof(ctqm_grp, inc) == 144);

// The CTG sequence table of one unit.
struct ctg_seqent {
    int32_t waiters;
    uint8_t status;
    uint8_t flag;
    uint8_t pad6[2];
    int32_t seq;
};
static_assert(sizeof(ctg_seqent) == 12);
struct ctg_seqtbl {
    int32_t waiters;
    char group[32];
    vol_addr addr;
    ctg_seqent ctg[256];
};
static_assert(sizeof(ctg_seqtbl) == 3188);

struct mon_ctx {
    uint32_t kind;     // 0 remote copy, 1 in-array copy
    uint32_t hversion; // handle-version counter
    mon_link regs;     // commands registered for events
    mon_link vols;     // mon_pvol entries
    CONFIG_DB *db;
    mon_pvol *cursor;
    uint32_t count;
    mon_link changed;
    int32_t poll;      // ticks; -1 no polling
    tm_entry timer;
    mon_link waitmsg_queue;
    mon_link qrymsg_queue;
    mon_link syncwaiters;
    int32_t units;
    ctg_seqtbl *ctgtbl;
    tm_entry synctimer;
    uint32_t regcnt;
    uint32_t unregcnt;
    mon_link groups;   // ctqm_grp nodes
};

// Element 0 kind 0, element 1 kind 1.
extern mon_ctx mon_ctxtbl[2];
// The monitor's word for a kind in messages: "DAXO" for 0, "TOLVAN" else.
const char *mon_kindword(uint32_t kind);

// Builds the remote-copy monitor's tables and, when a unit has an in-array
// micro version, the in-array monitor's; starts the poll timer and the
// groups' consistency-marker timers. Needs the configuration read and the
// timer queue. The last table's volume count, or -1 (logged).
int mon_start();
// Fills ctx's lists and its share of CONFIG_DB from the configuration's
// device lines and makes its group nodes; kind 0 allocates the root, so it
// comes first. The number of volumes entered, or -1 when a line was refused
// or memory ran out (each logged; what was entered stays).
int mon_table_init(mon_ctx *ctx);
// The command device of a unit that answers at port, target and LUN after
// the fibre conversion (the configuration's own string), or null.
char *mon_cmddevchk(int unitid, int port, int tid, int lun);
// Reads pv's status through the command device, a failure logged. The
// reading lives in one static record that the next call overwrites.
mon_stat *mon_getstat(mon_pvol *pv);

// The LDEV block of a unit's LDEV, null outside the tables or when no
// device line names it.
mon_ldevblk *mon_ldevblk_find(int unitid, int ldev);

// Tests: free the tables, the group nodes, the sync waiters and the event
// registrations and zero both contexts; replace the allocator (null
// restores calloc).
void mon_reset();
void mon_set_alloc(void *(*fn)(size_t, size_t));
// The monitor's allocator (mon_set_alloc replaces it in tests).
void *mon_calloc(size_t n, size_t size);
// Positions in the configuration's order, for the walk cursors: a group of
// a chain by its name, a device of a group by the configuration's own
// pointer (as its iterators give it); -1 when not there.
int mon_group_pos(const char *grp, int chain);
int mon_device_pos(const char *grp, const char *dev);
