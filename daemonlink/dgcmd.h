// Command-side diagnostics set-up through the daemon: the debug-control
// request L_DEBUG, the trace settings a command takes from the daemon, and
// the five process-wide words the first reply latches.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"
#include "foundation/daxodg.h"

// The L_DEBUG message; fields an opcode does not use carry no meaning.
struct ldebug_msg {
    cm_msghdr hdr;
    int32_t opcode;
    int32_t dpid;     // the daemon's process id
    int32_t minver;   // lowest micro-code version over all units
    char cmddev[64];  // opcodes 6, 7: the unit's command device ("*" = protect mode)
    char group[32];   // opcodes 8, 9: request
    char raddr[64];   // opcodes 8, 9: remote host address
    char rserv[32];   // opcodes 8, 9: its service
    char logdir[256]; // the daemon's per-host log directory
    trc_ctl trc;      // opcodes 1 to 4 (72 bytes on the wire, padding included)
    trc_wrap wrap;    // opcodes 1 to 3
    int32_t fctbl;    // fibre address conversion table number
    int32_t nunits;   // array units of the daemon's configuration
    int32_t unit;     // opcodes 6, 7: request
    int32_t dflags;   // the daemon's flag word; negative = resource-group checks on
    int32_t attached; // opcodes 6, 7: instance counts of the unit
    int32_t used;
    int32_t same;
};
static_assert(sizeof(ldebug_msg) == L_DEBUG_LEN);
static_assert(offsetof(ldebug_msg, opcode) == 128);
static_assert(offsetof(ldebug_msg, dpid) == 132);
static_assert(offsetof(ldebug_msg, minver) == 136);
static_assert(offsetof(ldebug_msg, cmddev) == 140);
static_assert(offsetof(ldebug_msg, group) == 204);
static_assert(offsetof(ldebug_msg, raddr) == 236);
static_assert(offsetof(ldebug_msg, rserv) == 300);
static_assert(offsetof(ldebug_msg, logdir) == 332);
static_assert(offsetof(ldebug_msg, trc) == 588);
static_assert(offsetof(ldebug_msg, wrap) == 660);
static_assert(offsetof(ldebug_msg, fctbl) == 668);
static_assert(offsetof(ldebug_msg, nunits) == 672);
static_assert(offsetof(ldebug_msg, unit) == 676);
static_assert(offsetof(ldebug_msg, dflags) == 680);
static_assert(offsetof(ldebug_msg, attached) == 684);
static_assert(offsetof(ldebug_msg, same) == 692);

// Opcodes.
enum : int32_t {
    DBG_GETCMDTRC = 1,
    DBG_GETDMNTRC = 2,
    DBG_SETCMDTRC = 3,
    DBG_SETDMNTRC = 4,
    DBG_SHUTDOWN = 5,
    DBG_CMDDEV = 6,
    DBG_CMDDEVSW = 7,
    DBG_RHOST = 8,
    DBG_RHOSTSW = 9,
    DBG_EIO = 10,
    DBG_DETACH = 11,
};

// Request record of dg_ctlreq; the outputs are written back into it.
enum : uint32_t {
    CTL_CMDTRC = 0x10000000u,
    CTL_CMD_ONLVL = 0x1,
    CTL_CMD_BUF = 0x2,
    CTL_CMD_MASK = 0x4,
    CTL_CMD_SIZE = 0x8,
    CTL_DMNTRC = 0x20000000u,
    CTL_DMN_ONLVL = 0x100,
    CTL_DMN_BUF = 0x200,
    CTL_DMN_MASK = 0x400,
    CTL_CMDDEV = 0x1000000u,
    CTL_CMDDEVSW = 0x2000000u,
    CTL_RHOST = 0x4000000u,
    CTL_RHOSTSW = 0x8000000u,
    CTL_SHUTDOWN = 0x40000000u,
    CTL_EIO = 0x200000u,
    CTL_DETACH = 0x400000u,
};
struct dg_trcset {
    int on;
    int buffered;
    int level;
    uint8_t mask[64];
    int size_kb;
};
struct dg_ctlrec {
    uint32_t flags;
    char logdir[256];
    dg_trcset cmd;
    dg_trcset dmn;
    int unit;
    char cmddev[100];
    char cmddev2[100];
    int attached;
    int used;
    int same;
    char group[32];
    char raddr[64];
    char rserv[30];
    char raddr2[64];
    char rserv2[30];
};

// One L_DEBUG request. text: out (log directory, command device or
// remote address; at least 256 bytes, or null); trc: the trace control
// (in for 3 and 4, out for 1 and 2; for 8 and 9 the service text out, 32
// bytes); rec: per opcode the trace wrap (1 to 3), the dg_ctlrec (6, 7) or
// the group name (8, 9). 0, or -1.
int cmc_debugf(int opcode, char *text, void *trc, void *rec);
// The command-side set-up: trace settings and log directory from the
// daemon, DAXOC_TRCSZ, DAXOC_TRCLVL and DAXOC_TRCBUF, the trace file
// object. 0, or -1.
int dg_cmdinit();
int dg_ctlreq(dg_ctlrec *rec);

// The most units a daemon's unit count may name: unit IDs 0 to 65535. The
// count is the daemon's word and every unit costs a record and a query, so
// a larger one is refused before anything is allocated for it.
constexpr int DG_UNITS_MAX = 0x10000;

// The words the first L_DEBUG reply latches; -1 until then.
int dg_daemonpid();
int dg_minver();
int dg_fctbl();
int dg_unitcnt();
int dg_rsgchk();  // the daemon's flag word: negative = resource-group checks on
// Back to -1 (tests).
void dg_cmdreset();
