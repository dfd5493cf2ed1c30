// The status monitor (twinwatch), the currency check (twinfresh, also run
// by daxotakeover) and the sync wait (twinsettle).
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"
#include "daemonlink/wtsynrec.h"

struct opt_rec;
struct usr_auth_rec;

// The L_RDEVT message as the event form and the status query use it.
struct evtq_msg {
    cm_msghdr hdr;
    char group[32];       // 128 request (status query); reply: the volume's group
    uint8_t cursor[8];    // 160
    uint8_t marker[8];    // 168 status query: 0 first, then the last reply's
    int32_t event;        // 176 reply, event form: 0 none, 1 status change, 2 I/O error
    uint8_t old_fence;    // 180 event form: old status; status query: fence
    uint8_t new_status;   // 181 event form: new status; status query: status
    uint8_t attr;         // 182 status query: 1 SMPL, 2 P-VOL, 3 S-VOL
    uint8_t rsv183[13];   // 183
    int32_t subop;        // 196 request: sub-operation or event options; reply: 256 last
    char volume[32];      // 200
    int32_t serial;       // 232
    int32_t rsv236;       // 236
    int32_t port;         // 240 reply: port word
    int32_t target;       // 244
    int32_t lun;          // 248
    int32_t mu_no;        // 252 event form
    uint16_t ldev;        // 256
    uint16_t rsv258;      // 258
    uint8_t copy_mode;    // 260 request
    uint8_t status_byte;  // 261
    uint8_t flag;         // 262 status query reply
    uint8_t rsv263;       // 263
    int32_t fctbl;        // 264
    int32_t unit;         // 268 reply: the volume's unit
    uint16_t rsv272;      // 272
    uint16_t rsg;         // 274 event form: the volume's resource group
    uint8_t rest[100];    // 276 the unit fields of other sub-operations
};
static_assert(sizeof(evtq_msg) == 376);
static_assert(offsetof(evtq_msg, marker) == 168);
static_assert(offsetof(evtq_msg, event) == 176);
static_assert(offsetof(evtq_msg, old_fence) == 180);
static_assert(offsetof(evtq_msg, attr) == 182);
static_assert(offsetof(evtq_msg, subop) == 196);
static_assert(offsetof(evtq_msg, volume) == 200);
static_assert(offsetof(evtq_msg, port) == 240);
static_assert(offsetof(evtq_msg, mu_no) == 252);
static_assert(offsetof(evtq_msg, ldev) == 256);
static_assert(offsetof(evtq_msg, copy_mode) == 260);
static_assert(offsetof(evtq_msg, flag) == 262);
static_assert(offsetof(evtq_msg, unit) == 268);
static_assert(offsetof(evtq_msg, rsg) == 274);

constexpr int32_t EVT_STATUS_SUBOP = 0x100;
constexpr int32_t EVT_LAST_REPLY = 256;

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
