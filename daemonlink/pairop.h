// The pair-operation request: what one create, split, resync or delete of
// a group's pairs is asked to do. The takeover commands fill it; the engine,
// the group context and the request builders read it.
#pragma once
#include <cstdint>

struct usr_auth_rec;

// Operation classes (op_class). The delete types are split class.
enum : int32_t {
    POP_CLASS_CREATE = 1,
    POP_CLASS_SPLIT = 2,
    POP_CLASS_RESYNC = 3,
};

// Operation types (op_type); a cascaded form is the base type + POP_CASCADE.
enum : uint32_t {
    POP_CREATE = 1,           // twinmake, with initial copy
    POP_CREATE_NOCOPY = 2,    // twinmake -nocopy
    POP_RESYNC = 3,           // twinrejoin
    POP_SPLIT_P = 5,          // twinbreak -P
    POP_SPLIT = 6,            // twinbreak
    POP_SPLIT_SVOL = 7,       // twinbreak with the S-VOL option bit
    POP_DELETE = 8,           // twinbreak -S: both volumes to SMPL
    POP_DELETE_SVOL = 9,      // twinbreak -R: S-VOL to SMPL
    POP_SPLIT_SINGLE = 11,    // twinbreak, one request per device
    POP_CREATE_SPLIT = 12,    // twinmake -split
    POP_SPLIT_PSUE = 13,      // twinbreak at the local P-VOL forcing PSUE
    POP_SWAPRESYNC = 14,      // swap resync toward the remote S-VOL
    POP_SWAPRESYNC_LOCAL = 15,  // twinrejoin -swaps
    POP_SWAPSUSP = 16,        // swap suspend where the S-VOL is
    POP_SWAPSUSP_LOCAL = 17,  // twinbreak -RS
    POP_SPLIT_RB = 23,        // twinbreak -RB
    POP_CREATE_NOCOPY2 = 24,  // twinmake -nocopy, marked variant
    POP_SPLIT_P2 = 25,        // twinbreak -P, second form
    POP_CASCADE = 100,        // added to a type for its cascaded form
};

// selection
enum : int32_t {
    POP_SEL_GROUP = 1,   // the whole group
    POP_SEL_VOLUME = 2,  // one pair volume of the group
};

// primary_side
enum : int32_t {
    POP_SIDE_NONE = 0,
    POP_SIDE_LOCAL = 1,   // -vl
    POP_SIDE_REMOTE = 2,  // -vr
};

// Flag bits of flags.
enum : uint32_t {
    POPF_OPT_G = 0x1,  // low three bits: the command's option flags (not read here)
    POPF_OPT_D = 0x2,
    POPF_OPT_4 = 0x4,
    POPF_NOSEND = 0x8,     // build the array requests, send none
    POPF_PRIMARY = 0x10,   // primary_side designated
    POPF_FENCE = 0x20,     // fence given
    POPF_PACE = 0x40,      // copy_pace given
    POPF_LOCAL = 0x200,    // local array only
    POPF_INRESYNC = 0x400,  // resync option of an in-array pair
    POPF_AUXMODE = 0x800,  // aux_mode given
    POPF_CTGID = 0x1000,   // ctgid designated
    POPF_AUXCODE = 0x2000,  // aux_code given
    POPF_SYNCCTG = 0x4000,  // consistency group with a synchronous fence
    POPF_SPLITMODE = 0x40000,  // split_mode given
    POPF_OTIME = 0x80000,      // otime given
    POPF_JNLP = 0x100000,      // jnl_p given (-jp)
    POPF_JNLS = 0x200000,      // jnl_s given (-js)
    POPF_POOLID = 0x400000,    // pool_id given (-pid)
    POPF_HARD_A = 0x1000000,
    POPF_HARD_B = 0x2000000,
    POPF_HARD_C = 0x4000000,
    POPF_HARD_D = 0x8000000,
    POPF_HARD_F = 0x10000000,
    POPF_HARD_WXY = 0x20000000,
    POPF_HARD_E = 0x40000000,
    POPF_GUARD = 0x80000000,  // guard attributes and retention time to set
};

// Fence level codes (fence); display names in fence_names.
enum : int32_t {
    FENCE_NEVER = 0,
    FENCE_STATUS = 1,
    FENCE_DATA = 2,
    FENCE_ERROR = 3,
    FENCE_ASYNC = 4,
};

// mu_no: -1 as configured, 0..63 in-array copy, 64 and up journal MU + 64.
constexpr int32_t POP_MU_NONE = -1;
constexpr int32_t POP_MU_JNL = 64;

// One plain record, cleared by the caller before it is filled. A cascaded
// type takes two consecutive records: the second names the cascaded group
// (flags, selection, group, volume) and is otherwise zero.
struct pairop_req {
    int32_t op_class;
    uint32_t flags;      // POPF_*
    uint32_t op_type;    // POP_*, + POP_CASCADE for the cascaded form
    int32_t selection;   // POP_SEL_*
    uint8_t copy_mode;   // bit 0: in-array copy
    usr_auth_rec *auth_recs;  // per-unit login records by unit ID; may be null
    int32_t mu_no;
    char group[32];
    char volume[64];
    char ldevgrp[60];
    int32_t primary_side;  // POP_SIDE_*
    int32_t fence;         // FENCE_*
    uint8_t copy_pace;
    uint16_t create_bias;
    uint8_t aux_mode;
    int32_t timeout;  // ticks of 10 ms; -1 none
    uint32_t ctgid;
    uint8_t aux_code;
    uint8_t hard_a, hard_b, hard_c, hard_d, hard_e, hard_f;
    uint64_t hard_w;  // 48 bits used
    uint32_t hard_x;
    uint16_t hard_y;
    uint8_t guard_flags;
    uint32_t retention;
    uint8_t mode_code;  // -m: 0 none, 3 vx
    uint8_t jnl_p;
    uint8_t jnl_s;
    uint8_t pool_id;
    int16_t otime;
    uint8_t otime_opt1, otime_opt2;
    uint8_t split_mode;  // 1, or 2 = -mscas
    uint8_t split_aux;
    char split_name[32];
    uint8_t aux_id;
    uint8_t erase_opt;
    // The host entry that SET_LUN_HST sets for a device (the pair commands
    // leave these 0).
    uint8_t hst_flags;     // ORed into the request's flag byte
    uint8_t hst_value[6];  // sent in reverse order
    uint8_t hst_kind;      // 2: set form 5, else 4
};

constexpr uint8_t POP_MODE_VX = 3;
