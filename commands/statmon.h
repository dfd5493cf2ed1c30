// The status monitor (twinwatch), the currency check (twinfresh, also run
// by daxotakeover) and the sync wait (twinsettle).
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"
#include "daemonlink/rdevt.h"

struct opt_rec;
struct usr_auth_rec;

// The L_RDEVT message of the event form and the status query: the one
// definition of the daemon link.
using evtq_msg = rdevt_msg;

constexpr int32_t EVT_STATUS_SUBOP = 0x100;
constexpr int32_t EVT_LAST_REPLY = 256;

struct wtsyn_msg {
    cm_msghdr hdr;
    int32_t marker_given;  // 128 1 with -m
    uint8_t copy_mode;     // 132
    char group[32];        // 133
    char volume[32];       // 165 empty for the whole group
    uint8_t qm_inc;        // 197
    uint8_t rsv198[2];     // 198
    uint32_t qm_seq;       // 200
    int32_t timeout;       // 204 units of 100 ms, -1 no wait
    uint8_t ctgid;         // 208 reply
    uint8_t result;        // 209 reply: WTSYN_*
    uint8_t r_inc;         // 210 reply
    uint8_t rsv211;        // 211
    uint32_t r_seq;        // 212 reply
    int32_t unit;          // 216 reply
    int32_t qnum;          // 220 reply
    uint32_t r_seq2;       // 224 reply: remaining markers = r_seq - r_seq2
};
static_assert(sizeof(wtsyn_msg) == 228);
static_assert(offsetof(wtsyn_msg, group) == 133);
static_assert(offsetof(wtsyn_msg, volume) == 165);
static_assert(offsetof(wtsyn_msg, qm_inc) == 197);
static_assert(offsetof(wtsyn_msg, qm_seq) == 200);
static_assert(offsetof(wtsyn_msg, timeout) == 204);
static_assert(offsetof(wtsyn_msg, ctgid) == 208);
static_assert(offsetof(wtsyn_msg, r_seq) == 212);
static_assert(offsetof(wtsyn_msg, unit) == 216);
static_assert(offsetof(wtsyn_msg, qnum) == 220);
static_assert(offsetof(wtsyn_msg, r_seq2) == 224);

enum : uint8_t { WTSYN_BROKEN = 0, WTSYN_DONE = 1, WTSYN_TIMEOUT = 2, WTSYN_CHANGED = 3 };

// twinwatch: the number of event lines shown, or a negative result code.
int statmon_watch(const char *prog, opt_rec *rec);
// twinfresh (takeover 0) and daxotakeover's check (takeover 1): 0, -31 when
// a volume is not current, or another negative result code.
int statmon_fresh(const char *prog, opt_rec *rec, int takeover);
// twinfresh as a command body (takeover 0).
int statmon_fresh_body(const char *prog, opt_rec *rec);
// twinsettle: 0 DONE or NOWAIT, 1 TIMEOUT, 2 BROKEN, 3 CHANGED, or a
// negative result code.
int statmon_settle(const char *prog, opt_rec *rec);

// Currency class of one reported volume: 0 current, 1 to 5 the rows of
// the verdict table.
int statmon_currency_class(int attr, int status, int fence, int takeover);
// Whether an event of a volume in resource group g on unit u is hidden
// from the user of these authentication records.
bool statmon_rsg_hidden(usr_auth_rec *recs, int g, int u);
