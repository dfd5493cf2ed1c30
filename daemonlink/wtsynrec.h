// The L_WTSYN message: the sync wait of twinsettle. The command fills the
// request part; the daemon's sync wait fills the rest, keeps a copy while
// the wait lasts and sends the copy back as the reply.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"

struct wtsyn_msg {
    cm_msghdr hdr;
    int32_t marker_given;  // 128 mode: 0 the P-VOL's own sequence number, else the given one (-m)
    uint8_t copy_mode;     // 132 kind flags, bit 0: in-array copy
    char group[32];        // 133
    char volume[32];       // 165 empty: the group's first device
    uint8_t qm_inc;        // 197 given flag (Inc#)
    uint8_t rsv198[2];     // 198
    uint32_t qm_seq;       // 200 given sequence number
    int32_t timeout;       // 204 remaining ticks of 10 ms, -1 answer at once
    uint8_t ctgid;         // 208
    uint8_t result;        // 209 request: the CTG is usable; reply: WTSYN_*
    uint8_t r_inc;         // 210 the CTG's flag at the start
    uint8_t rsv211;        // 211
    uint32_t r_seq;        // 212 target sequence number
    int32_t unit;          // 216 unit ID
    int32_t qnum;          // 220 reply: waiters of the CTG after this one
    uint32_t r_seq2;       // 224 reply: the CTG's sequence number
};
static_assert(sizeof(wtsyn_msg) == L_WTSYN_LEN);
static_assert(offsetof(wtsyn_msg, marker_given) == 128 && offsetof(wtsyn_msg, copy_mode) == 132);
static_assert(offsetof(wtsyn_msg, group) == 133);
static_assert(offsetof(wtsyn_msg, volume) == 165);
static_assert(offsetof(wtsyn_msg, qm_inc) == 197);
static_assert(offsetof(wtsyn_msg, qm_seq) == 200);
static_assert(offsetof(wtsyn_msg, timeout) == 204);
static_assert(offsetof(wtsyn_msg, ctgid) == 208 && offsetof(wtsyn_msg, result) == 209);
static_assert(offsetof(wtsyn_msg, r_inc) == 210);
static_assert(offsetof(wtsyn_msg, r_seq) == 212);
static_assert(offsetof(wtsyn_msg, unit) == 216);
static_assert(offsetof(wtsyn_msg, qnum) == 220);
static_assert(offsetof(wtsyn_msg, r_seq2) == 224);

enum : uint8_t { WTSYN_BROKEN = 0, WTSYN_DONE = 1, WTSYN_TIMEOUT = 2, WTSYN_CHANGED = 3 };
