// The seven commands as seen by the command main loop: choosing the command
// by program name, the option records and their parser, the usage texts and
// the execution front that checks the options, attaches to the daemon and
// runs the command's body.
#pragma once
#include <cstdint>

struct usr_auth_rec;

// Command ids, chosen by program name.
enum : int32_t {
    CMD_UNKNOWN = 0,
    CMD_TWINEXPECT = 1,
    CMD_TWINWATCH = 2,
    CMD_TWINPROBE = 3,
    CMD_TWINFRESH = 4,
    CMD_DAXOTAKEOVER = 5,
    CMD_TWINSETTLE = 6,
    CMD_DAXOTAKEOFF = 7,
};

// Option flags (opt_rec::opt_flags).
enum : uint32_t {
    OPTF_GROUP = 0x1,          // -g with a value (or a -d form resolved to a group)
    OPTF_DEV = 0x2,            // -d with valid values
    OPTF_STATUS = 0x10,        // -s/-ss with values, all valid
    OPTF_TIMEOUT = 0x20,       // -t with a valid time-out
    OPTF_REMOTE = 0x40,        // -c
    OPTF_SVOL_TKO = 0x80,      // -S
    OPTF_ALLSND = 0x100,       // -allsnd
    OPTF_RESEVT = 0x200,       // -resevt
    OPTF_NOWAIT = 0x400,       // -nowait, -nowaits
    OPTF_LOCAL = 0x800,        // -l
    OPTF_VCHK_S = 0x1000,      // twinprobe -s without values (USE_OLD_VCHK)
    OPTF_VCHK_SS = 0x2000,     // twinprobe -ss without values
    OPTF_QMARKER = 0x4000,     // -m with a valid Q-Marker
    OPTF_FQ = 0x8000,          // -fq
    OPTF_DEVGROUP = 0x10000,   // -dg: the device's group is wanted
    OPTF_DEVSEQ = 0x20000,     // -d in the Seq#/LDEV# form
    OPTF_JNL_P = 0x100000,     // -jp
    OPTF_JNL_S = 0x200000,     // -js
    OPTF_SS_TKO = 0x400000,    // -SS
    OPTF_SVOL_SIDE = 0x10000000,  // -ss with status values, -nowaits
};

// The option record; record 1 only takes -gs and -ds (daxotakeoff's second
// group), record 0 everything else. Bodies write their results back into it.
struct opt_rec {
    int32_t cmd_id;
    uint32_t opt_flags;
    int32_t selection;  // 0 unknown, 1 whole group, 2 one pair volume
    uint8_t copy_mode;  // bit 0: in-array copy (VIRN), else remote copy (DAXO)
    uint8_t dopt_mode;  // copy mode fixing the MU# range of -d
    usr_auth_rec *auth_recs;
    int32_t mu_no;      // -1 none; 0..63 in-array; 64..67 remote
    char group[32];
    char volume[64];
    int32_t seq_no;
    int32_t ldev_no;
    int32_t mu_last;
    uint8_t mu_set[9];  // MU m is bit (m % 8) of byte m / 8; remote MUs as MU# + 64
    int32_t unit_id;
    int32_t msg_on;
    uint32_t status_mask;
    int32_t timeout;    // -1 none; ticks of 10 ms (100 ms for twinsettle)
    int32_t interval;   // -1 none; ticks of 10 ms
    int32_t qm_inc;
    uint32_t qm_seq;
    uint32_t vol_bits;
    uint8_t vol_attr;
    uint8_t vol_fence;
    uint8_t vol_pace;
    uint8_t vol_ctgid;
    uint8_t vol_minap;
    uint8_t vol_blocked;
    uint8_t vol_jnlid;
    uint8_t jnl_p;
    uint8_t jnl_s;
    uint8_t vol_flag;
};

// The process-wide pair of option records.
opt_rec *ppevt_optrec();
// The latched error of the pass (also the execute callback's result).
int ppevt_latched();
// Set when the pass had an option group that asks for work.
int ppevt_workflag();
// Fresh records and flags, for tests.
void ppevt_reset();

// Command id of a program name (exact lower- or upper-case name), 0 if none.
int ppevt_cmdid(const char *prog);

// The callbacks of the command main loop.
void ppevt_setup(const char *prog, int *runstate);
int ppevt_option(int argc, char **argv, int *runstate);
int ppevt_execute(const char *prog, int *runstate);
// Fourth slot of the command callbacks: logs the exit of a pass and, for a
// failure, its message and cause/action text; tells the console user where
// the details are.
void ppevt_exitreport(const char *prog, int result, int *runstate);
void ppevt_usage(const char *prog);

// A command body: program name and record 0; 0, a positive command result
// or a negative result code.
typedef int (*ppevt_body_fn)(const char *prog, opt_rec *rec);
