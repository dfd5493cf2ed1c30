// The wait record: bytes 128 to 247 of an L_WTEVT message and the start of
// an R_WTEVT payload. The command fills the request part; the daemon's wait
// evaluation fills the rest and keeps its resume point in it.
#pragma once
#include <cstddef>
#include <cstdint>

// Wait modes (field mode).
enum : int32_t {
    WTEVT_MODE_PROBE = 1,               // one check on this host
    WTEVT_MODE_EXPECT = 2,              // a wait forwarded to the partner host
    WTEVT_MODE_PROBE_REMOTE = 4,        // one check forwarded to the partner host
    WTEVT_MODE_EXPECT_LOCAL = 5,        // a wait on this host only
    WTEVT_MODE_EXPECT_SVOL = 12,        // EXPECT from the S-VOL side
    WTEVT_MODE_EXPECT_LOCAL_SVOL = 15,  // EXPECT_LOCAL from the S-VOL side
};

// Reply codes the daemon leaves in field attr in place of an attribute
// (1 to 3); POLL, sent in, asks for one polling step.
enum : uint8_t {
    WTEVT_RC_COMBINATION = 4,  // the first volume does not match the partner side
    WTEVT_RC_READFAIL = 5,     // a status read failed
    WTEVT_RC_MISMATCH = 6,     // status or fence differs within the group
    WTEVT_RC_NOVOLUME = 7,     // the group has no volume to read
    WTEVT_RC_ADDRESS = 8,      // a device's address is wrong
    WTEVT_RC_RESOURCE = 9,     // no memory or timer for the wait
    WTEVT_RC_NOHOST = 10,      // no partner host to forward to
    WTEVT_RC_TIMEOUT = 11,
    WTEVT_RC_NOANSWER = 12,    // the partner host did not answer
    WTEVT_RC_SUSPEND = 13,
    WTEVT_RC_POLL = 255,
};

struct wtevt_rec {
    int32_t mode;       // 0   wait mode
    uint8_t kind;       // 4   bit 0: in-array copy
    char group[32];     // 5
    char device[32];    // 37  empty: every device of the group
    uint8_t min161;     // 69  out: lowest non-zero reply byte 161
    uint8_t flag105;    // 70  out: OR of bit 0 of reply byte 105
    uint8_t first160;   // 71  out: reply byte 160 of the first volume
    uint32_t mask;      // 72  awaited status bits
    int32_t remain;     // 76  ticks left
    int32_t interval;   // 80  poll interval in ticks, -1 the default
    uint8_t attr;       // 84  in: expectation or WTEVT_RC_POLL; out: attribute or WTEVT_RC_*
    uint8_t fence;      // 85  out
    uint8_t detail;     // 86  out: reply byte 40 of the first volume
    uint8_t ctgid;      // 87  out
    uint32_t bits;      // 88  out: OR of the status bits
    int32_t outside;    // 92  out: 1 when a status bit lies outside the mask
    uint64_t resume_dev;  // 96  opaque resume token of this daemon: device
    uint64_t resume_grp;  // 104 opaque resume token of this daemon: group
    int32_t slot;       // 112 MU slot 0..67, other: none
    uint8_t ctqm;       // 116 out: the group's CTQM flag
    uint8_t chain;      // 117 0 configuration groups, 1 groups from the arrays
    uint8_t rsv118[2];
};
static_assert(sizeof(wtevt_rec) == 120);
static_assert(offsetof(wtevt_rec, kind) == 4 && offsetof(wtevt_rec, group) == 5);
static_assert(offsetof(wtevt_rec, device) == 37 && offsetof(wtevt_rec, min161) == 69);
static_assert(offsetof(wtevt_rec, mask) == 72 && offsetof(wtevt_rec, remain) == 76);
static_assert(offsetof(wtevt_rec, interval) == 80 && offsetof(wtevt_rec, attr) == 84);
static_assert(offsetof(wtevt_rec, bits) == 88 && offsetof(wtevt_rec, outside) == 92);
static_assert(offsetof(wtevt_rec, resume_dev) == 96 && offsetof(wtevt_rec, resume_grp) == 104);
static_assert(offsetof(wtevt_rec, slot) == 112 && offsetof(wtevt_rec, ctqm) == 116);
static_assert(offsetof(wtevt_rec, chain) == 117);
