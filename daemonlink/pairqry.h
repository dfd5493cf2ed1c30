// The pair queries of one device of a group context: what the arrays know
// of each half of the pair (SHOWPAIR, SHOWPAIRP, GETLDEV through L_CMD and
// R_CMD) and the remote daemon's configuration entry of the device (R_RDCFG).
// The reply decoders are shared with the queries by explicit address.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"

// Which half of a device record a reply fills.
enum : int {
    QRY_LOCAL = 0,   // the l_ fields
    QRY_REMOTE = 1,  // the r_ fields
};

// ---- Reply decoders ----

// Stores a SHOWPAIR or SHOWPAIRP reply (status code and class, volume
// type, fence, serials, addresses, names and the sp fields) into one half
// of d. Reads d->copy_mode for the ASYNC fence of a journal pair. A raw
// status code outside the table gets class -1.
void showpair_decode(dev_rec *d, const cmd_body *b, int half);
// Stores a GETLDEV reply (LDEV block, fibre address byte, MU counts and
// limit, resource groups, host-group LUN, identity block) into one half of
// d; the local half also gets l_getldev16.
void getldev_decode(dev_rec *d, const cmd_body *b, int half);

// ---- Queries of device i; 0 or the daemon's negative result ----

int lcmd_showpair(grp_context *ctx, int i);
int rcmd_showpair(grp_context *ctx, int i);
// SHOWPAIRP when the device is an in-array copy and the request names an
// MU number or is local only (else SHOWPAIR); the half's wait word keeps
// the configured MU number and the address takes the array's.
int lcmd_showpairp(grp_context *ctx, int i);
int rcmd_showpairp(grp_context *ctx, int i);
int lcmd_getldev(grp_context *ctx, int i);
int rcmd_getldev(grp_context *ctx, int i);
// The remote daemon's configuration entry of device i: remote address,
// unit, journal words and the remote ring node. -11 when a node cannot be
// allocated.
int grp_rrdcfg(grp_context *ctx, int i);

// Each over devices 0 .. count - 1, stopping at the first nonzero result.
int lcmd_showpair_all(grp_context *ctx);
int rcmd_showpair_all(grp_context *ctx);
int lcmd_getldev_all(grp_context *ctx);
int rcmd_getldev_all(grp_context *ctx);
int grp_rrdcfg_all(grp_context *ctx);

// ---- The R_RDCFG message (kind 8) ----

struct rrdcfg_msg {
    cm_msghdr hdr;
    char group[88];      // 128 request: the context's group
    char group2[40];     // 216 request: the group again
    char device[32];     // 256 request: the device name
    dev_addr addr;       // 288 reply: the device's remote address
    uint16_t cfgword;    // 312
    uint16_t slotdiv;    // 314
    uint16_t rsv316;     // 316
    uint8_t flags;       // 318 RDCFG_F_*
    uint8_t rsv319;      // 319
    int32_t fctbl;       // 320
    int32_t unit;        // 324
    uint8_t jnl;         // 328 nonzero: jnlid is a journal id; 0: a CTG id
    uint8_t jnlid;       // 329
    uint8_t rsv330[6];   // 330
    char grpname[32];    // 336 the remote side's group name; not always terminated
};
static_assert(sizeof(rrdcfg_msg) == R_RDCFG_LEN);
static_assert(offsetof(rrdcfg_msg, group) == 128);
static_assert(offsetof(rrdcfg_msg, group2) == 216);
static_assert(offsetof(rrdcfg_msg, device) == 256);
static_assert(offsetof(rrdcfg_msg, addr) == 288);
static_assert(offsetof(rrdcfg_msg, cfgword) == 312);
static_assert(offsetof(rrdcfg_msg, slotdiv) == 314);
static_assert(offsetof(rrdcfg_msg, flags) == 318);
static_assert(offsetof(rrdcfg_msg, fctbl) == 320);
static_assert(offsetof(rrdcfg_msg, unit) == 324);
static_assert(offsetof(rrdcfg_msg, jnl) == 328);
static_assert(offsetof(rrdcfg_msg, jnlid) == 329);
static_assert(offsetof(rrdcfg_msg, grpname) == 336);

// ---- Reply offsets the decoders read (cmd_body offsets) ----

// Status override byte: either bit forces PDUB.
enum : uint8_t {
    SP220_FORCE_A = 0x80,
    SP220_FORCE_B = 0x40,
};
// Fence bits of body 162.
enum : uint8_t {
    SP162_DATA = 0x40,
    SP162_STATUS = 0x04,
};
// Pair flags (sp 158).
enum : uint8_t {
    SPF_JOURNAL = 0x80,  // journal-based pair
    SPF_HASCTG = 0x01,   // the pair has a CTGID
};
constexpr int PSTAT_FORCED_CODE = 10;   // PDUB
constexpr int PSTAT_FORCED_CLASS = 6;
