// The status body of twinexpect and twinprobe: one L_WTEVT request, whose
// reply the daemon sends when its wait ends (or at once without a wait).
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"

struct opt_rec;

struct wtevt_msg {
    cm_msghdr hdr;
    int32_t mode;          // 128 WTEVT_MODE_*
    uint8_t copy_mode;     // 132 bit 0: in-array copy
    char group[32];        // 133
    char volume[32];       // 165 empty for the whole group
    uint8_t minap;         // 197 reply: MINAP + 1, 0 none
    uint8_t blocked;       // 198 reply: bit 0 the LDEV is blocked
    uint8_t jnlid;         // 199 reply
    uint32_t status_mask;  // 200
    int32_t timeout;       // 204 ticks, -1 no wait
    int32_t interval;      // 208 ticks, -1 none
    uint8_t attr;          // 212 reply: 1 SMPL, 2 P-VOL, 3 S-VOL
    uint8_t fence;         // 213 reply
    uint8_t pace;          // 214 reply: copy pace + 128
    uint8_t ctgid;         // 215 reply
    uint32_t bits;         // 216 reply: pair-status bits
    uint8_t rsv220[20];    // 220
    int32_t mu_no;         // 240
    uint8_t flag;          // 244 reply
    uint8_t rsv245[3];     // 245
};
static_assert(sizeof(wtevt_msg) == 248);
static_assert(offsetof(wtevt_msg, mode) == 128);
static_assert(offsetof(wtevt_msg, copy_mode) == 132);
static_assert(offsetof(wtevt_msg, group) == 133);
static_assert(offsetof(wtevt_msg, volume) == 165);
static_assert(offsetof(wtevt_msg, minap) == 197);
static_assert(offsetof(wtevt_msg, status_mask) == 200);
static_assert(offsetof(wtevt_msg, timeout) == 204);
static_assert(offsetof(wtevt_msg, interval) == 208);
static_assert(offsetof(wtevt_msg, attr) == 212);
static_assert(offsetof(wtevt_msg, bits) == 216);
static_assert(offsetof(wtevt_msg, mu_no) == 240);
static_assert(offsetof(wtevt_msg, flag) == 244);

enum : int32_t {
    WTEVT_MODE_PROBE = 1,
    WTEVT_MODE_EXPECT = 2,
    WTEVT_MODE_PROBE_REMOTE = 4,
    WTEVT_MODE_EXPECT_LOCAL = 5,
    WTEVT_MODE_EXPECT_SVOL = 12,
    WTEVT_MODE_EXPECT_LOCAL_SVOL = 15,
};

// The status body: the command's answer (a status class, a volume
// attribute or its encoding) or a negative result code.
int wtevt_body(const char *prog, opt_rec *rec);

// The steps behind it, for the callers that only need one of them.
int32_t wtevt_mode(int cmd_id, uint32_t opt_flags);
// twinexpect's answer for the status bits of a reply without a wait.
int wtevt_expect_class(uint32_t bits, bool svol_side);
// Display name of a fence level (10 to 14: the same levels in a
// consistency group).
const char *fence_dispname(int fence);
// twinprobe's exit encoding (-ss, or the old -s with old_flag).
int wtevt_probe_encode(int attr, uint32_t bits, int offset, bool async, bool old_flag);
