// The pair monitor's tables: the two monitor contexts (remote copy and
// in-array copy), the volume table CONFIG_DB shared by both, the per-volume
// entries and per-LDEV records, the group nodes and the per-unit CTG
// sequence tables; the start-up that builds them once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/daxopprc.h"
#include "daemonlink/wtsynrec.h"
#include "foundation/timer.h"

// A doubly linked list head or link; an empty head points to itself.
struct mon_link {
    mon_link *next;
    mon_link *prev;
};
void mon_link_init(mon_link *l);
void mon_link_append(mon_link *head, mon_link *l);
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

// CONFIG_DB: root (units x 64) -> page (1024) -> LDEV block (69 slots).
// The trace category of every monitor trace line.
constexpr int MON_TRCCAT = 23;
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
const char *mon_kindword(uint32_t kind);  // "DAXO" / "TOLVAN"

int mon_start();
int mon_table_init(mon_ctx *ctx);
char *mon_cmddevchk(int unitid, int port, int tid, int lun);
mon_stat *mon_getstat(mon_pvol *pv);

// The slot of a volume, null when it has none.
mon_ldevblk *mon_ldevblk_find(int unitid, int ldev);

// The poll timer (monloop) and the CTQM set-up (its own module completes it).
void mon_timer(void *arg);
int mon_ctqminit(mon_ctx *ctx);

// The status read of one volume.
int mon_volstat(int mode, cmddev_req *req);

// Tests: forget the tables (memory is leaked as in the daemon) and replace
// the allocator (null restores calloc).
void mon_reset();
void mon_set_alloc(void *(*fn)(size_t, size_t));

// ---- Volume status and waits ----
struct wtevt_rec;

// Derived readings of a SHOWPAIR reply's data area.
int mon_rpl_status(const uint8_t *d);
int mon_rpl_attr(const uint8_t *d);
int mon_rpl_fence(const uint8_t *d);
const char *mon_vtypeword(int kind, int flags);
uint32_t mon_statbit(int code);

// The device iterator of a group: (group, previous device or null) -> next.
typedef const char *(*mon_deviter)(const char *grp, const char *dev);
// The value -1 as a device pointer: an address error with *errcd.
inline const char *mon_targerr() { return reinterpret_cast<const char *>(static_cast<intptr_t>(-1)); }
const char *mon_gettarg(mon_deviter iter, cmddev_req *req, const char *grp, const char *dev, const char *prev,
                        const char **grpio, int mode, int *errcd, int chain);
int mon_tblsrch(int mode, char *group_out, vol_addr *vol, char *name, int *found, uint8_t *bitmap);
int mon_unregcnt();
int mon_grptoppst(cmddev_req *req);
int mon_permchk(cmddev_req *req);
int mon_waitstat(wtevt_rec *w);
int daxowrrdp(cmddev_req *req, int length);

// ---- Consistency-marker timer ----
// One node per device line of a CTQM group; the fields after the address
// keep what the last GETCTQMDATA read (all zero after a failed read, the
// CTG status then 128).
struct ctqm_vol {
    mon_link link;
    vol_addr addr;  // kind flags cleared
    uint8_t b404;
    uint8_t b0;
    uint8_t ctgstat;
    uint8_t inc;
    uint32_t sent;
    uint32_t committed;
    uint8_t lock;  // byte 405
    uint8_t b391[3];
    uint32_t received;
    uint32_t b398;
};
static_assert(sizeof(ctqm_vol) == 120);
static_assert(offsetof(ctqm_vol, addr) == 16 && offsetof(ctqm_vol, sent) == 100);
static_assert(offsetof(ctqm_grp, timer) == 56 && offsetof(ctqm_grp, sent) == 132 && offsetof(ctqm_grp, inc) == 144);

// Orders of SETCTQMORDER; CTQMORD_SUSPEND_ALL sends order 6 to every volume.
enum : uint8_t {
    CTQMORD_FREEZE = 1,
    CTQMORD_RUN = 2,
    CTQMORD_SEND = 4,
    CTQMORD_COMMIT = 5,
    CTQMORD_SUSPEND = 6,
    CTQMORD_PRESUSPEND = 8,
    CTQMORD_SUSPEND_ALL = 106,
};
// The monitor's allocator (mon_set_alloc replaces it in tests).
void *mon_calloc(size_t n, size_t size);
// Positions in the configuration's order, for the walk cursors: a group of
// a chain by its name, a device of a group; -1 when not there.
int mon_group_pos(const char *grp, int chain);
int mon_device_pos(const char *grp, const char *dev);
void mon_ctqmexe(ctqm_grp *grp);
int mon_ctqmread(ctqm_grp *grp);
int mon_ctqmcollect(ctqm_grp *grp);
int mon_ctqmwrite(ctqm_grp *grp, uint8_t code, uint8_t value, uint32_t qmark);
// ---- Event waits and queries ----
#include "config/sdaxomc_udp.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/wtevtrec.h"
#include "foundation/neighbours.h"

// L_WTEVT: the local wait request, answered in the same layout.
struct lwtevt_msg {
    cm_msghdr hdr;
    wtevt_rec w;
};
static_assert(sizeof(lwtevt_msg) == L_WTEVT_LEN && offsetof(lwtevt_msg, w) == 128);

// L_QRY1: identity of a daemon and the data of one unit. Bytes 140 to 383
// travel as the R_QRY1 payload.
constexpr int L_QRY1_LEN = 384;
constexpr int QRY1_PAYOFF = 140;
constexpr int QRY1_PAYLEN = 244;
struct lqry1_msg {
    cm_msghdr hdr;         // kind 1: answer here
    char group[32];        // 128
    uint8_t rsv160[8];
    uint64_t cursor;       // 168 opaque remote-host token, 0 = start / end
    char host[64];         // 176
    int32_t serial;        // 240
    uint8_t sdblk64[4];    // 244
    int32_t sdblk68;       // 248
    char ver[50];          // 252
    char monaddr[64];      // 302
    uint8_t rsv366[2];
    int32_t unitid;        // 368
    uint8_t sdblk220[12];  // 372
};
static_assert(sizeof(lqry1_msg) == L_QRY1_LEN);
static_assert(offsetof(lqry1_msg, cursor) == 168 && offsetof(lqry1_msg, host) == 176);
static_assert(offsetof(lqry1_msg, serial) == 240 && offsetof(lqry1_msg, sdblk64) == 244);
static_assert(offsetof(lqry1_msg, sdblk68) == 248 && offsetof(lqry1_msg, ver) == 252);
static_assert(offsetof(lqry1_msg, monaddr) == 302 && offsetof(lqry1_msg, unitid) == 368);
static_assert(offsetof(lqry1_msg, sdblk220) == 372);

// R_WTEVT and its acknowledgement R_WTEVT_ACK.
constexpr int R_WTEVT_LEN = 184;
struct rwtevt_msg {
    conmsg hdr;
    wtevt_rec w;
    uint32_t version;  // the handle version, echoed in every acknowledgement
    uint8_t rsv180[4];
};
static_assert(sizeof(rwtevt_msg) == R_WTEVT_LEN);
static_assert(offsetof(rwtevt_msg, w) == 56 && offsetof(rwtevt_msg, version) == 176);

// R_QRY1 and its answer R_RQRY1A; sent with total length 300.
constexpr int R_QRY1_LEN = CONMSG_HDR + QRY1_PAYLEN;
struct rqry1_msg {
    conmsg hdr;
    uint8_t body[248];
};
static_assert(sizeof(rqry1_msg) == 304 && offsetof(rqry1_msg, body) == 56);

// Request-handle states.
enum : int32_t { W_LRESPW = 1, W_RPOLL = 2, W_LPOLL = 3, W_LRWAIT = 4, QRY_LRESPW = 5 };

// One outstanding wait or query. The remote messages name it by a random
// token, never by its address.
struct mon_hdl {
    mon_link link;  // waitmsg_queue or qrymsg_queue
    int32_t state;
    int32_t retry;
    uint32_t version;
    int32_t lasterr;
    uint64_t token;
    const cfg_sockaddr *host;  // the remote host in use (configuration table)
    char group[33];
    tm_entry timer;
    lwtevt_msg lmsg;
    lqry1_msg qmsg;
    alignas(16) rwtevt_msg rmsg;  // sent, or served
    alignas(16) rqry1_msg qreq;
};
static_assert(offsetof(mon_hdl, link) == 0);

cm_msghdr *mon_lwtevt(cm_msghdr *msg, int value);
cm_msghdr *mon_lqry1(cm_msghdr *msg, int value);
// Remote handlers, registered with cmr_entf for R_QRY1 and R_WTEVT.
conmsg *mon_rwtevt(conmsg *m, uint64_t handle, int local);
conmsg *mon_rwtevtack(conmsg *m, uint64_t handle, int local);
conmsg *mon_rqry1(conmsg *m, uint64_t handle, int local);
conmsg *mon_rrqry1a(conmsg *m, uint64_t handle, int local);
// Timer callbacks; the argument is the mon_hdl.
void mon_lresptmo(void *h);
void mon_lwaitsnd(void *h);
void mon_rwaitsnd(void *h);
void mon_lwaittmo(void *h);
void mon_lqrytmo(void *h);
// Tests: unqueue and free every outstanding wait and query.
void mon_wait_reset();
// ---- Polling loop and status-change events ----
struct rdevt_msg;

int mon_scan(mon_ctx *ctx);
int mon_sendevt(mon_ctx *ctx);
int mon_snapshot(mon_ctx *ctx);
// Answers an L_RDEVT request in place and returns it, or null when the
// request is held as a registration (its reply follows with an event).
rdevt_msg *mon_lrdevt(rdevt_msg *msg, int value);
// Consecutive failed status reads.
int mon_failcount();
// Tests: free the registrations and zero the failure counter; replace the
// registration allocator (null restores calloc).
void mon_loop_reset();
void mon_set_regalloc(void *(*fn)(size_t, size_t));
// ---- Sync wait ----

// The request record that assembles a unit's CTG table: a request record
// whose data area goes on in `more`, so that the 256 entries (6 bytes each
// from data byte 7: status, flag, big-endian sequence number) fit behind
// the reply's head (byte 0 the volume's CTGID, 1 usable, 3-6 its own
// sequence number).
constexpr int CTG_DATASIZE = 1544;
struct ctg_seqreq {
    cmddev_req req;
    uint8_t more[CTG_DATASIZE - sizeof(cmddev_req::data)];
};
static_assert(sizeof(ctg_seqreq) == sizeof(vol_addr) + CTG_DATASIZE);
constexpr int CTG_ENTOFF = 7;  // entry n at data byte 7 + 6 n
uint8_t *ctg_databyte(ctg_seqreq *r, int at);

// A waiting L_WTSYN, on element 0's sync-waiter list in arrival order.
struct wtsyn_waiter {
    mon_link link;
    wtsyn_msg msg;
};
static_assert(offsetof(wtsyn_waiter, link) == 0);

cm_msghdr *mon_lwtsyn(cm_msghdr *msg, int value);
int Get_pvol_seqn(wtsyn_msg *w, ctg_seqtbl *tables);
int mon_ctgread(ctg_seqreq *req, int length);
int mon_ctgupdate(ctg_seqtbl *t);
void mon_wtsynsnd(mon_ctx *ctx, int unit);
void mon_wtsyntmo(void *ctx);
