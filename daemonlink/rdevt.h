// Event queries L_RDEVT: questions to the daemon about the volumes and
// arrays it watches, chosen by a sub-operation word.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"

// The L_RDEVT message, as the commands send it and the monitor answers it.
// Only the fields a sub-operation names carry meaning. The two cursors are
// opaque tokens of the daemon, handed back unchanged; 0 starts a walk.
// From 196 on the body is laid out as a vol_addr (word 0 the sub-operation).
struct rdevt_msg {
    cm_msghdr hdr;
    char group[32];       // 128
    uint64_t cursor;      // 160 group cursor; EVT_GETGRPVERALL: the group-list cursor
    uint64_t marker;      // 168 device cursor; nonzero while volumes follow
    int32_t event;        // 176 change kind (1 status, 2 read failed, 0 none) or refusal reason
    uint8_t old_fence;    // 180 fence; in an event the old status
    uint8_t new_status;   // 181 status; in an event the new status
    uint8_t attr;         // 182 1 SMPL, 2 P-VOL, 3 S-VOL
    uint8_t vtype;        // 183 volume-type flags
    int32_t statdv[3];    // 184 EVT_STATDV: three words of the status reply
    int32_t subop;        // 196 request; 257/256 in the replies of the registration form
    char device[32];      // 200
    int32_t serial;       // 232
    int32_t ssid;         // 236
    int32_t port;         // 240
    int32_t target;       // 244 65535 in EVT_STATDV: none
    int32_t lun;          // 248
    int32_t mu_no;        // 252
    uint16_t ldev;        // 256
    uint8_t rsv258[2];
    uint8_t copymode;     // 260 bit 0: in-array copy
    uint8_t b261;         // 261 EVT_SETGETGRP: mode or MU slot in, reply code out; EVT_STATDV: status byte
    uint8_t flag;         // 262 status query reply
    uint8_t slpr;         // 263
    int32_t fctbl;        // 264
    int32_t unit;         // 268
    uint8_t rsv272[2];
    uint16_t w274;        // 274 LDEV-information word (resource-group ID); EVT_STATDV: the unit's word
    char devfile[64];     // 276
    uint8_t mulim_rc;     // 340 remote-copy MU limit
    uint8_t mulim_ia;     // 341 in-array copy MU limit
    uint8_t arrtype;      // 342 0 TYPE 01, 1 TYPE PW, 255 unknown
    uint8_t rsv343;
    uint8_t mcver[2];     // 344 micro-code version: [0] * 256 + [1]
    uint16_t maxlun;      // 346
    uint8_t mubits[9];    // 348 bit n: byte n / 8, value 1 << (n % 8)
    uint8_t rsv357;
    uint16_t sysval;      // 358
    uint16_t nldev;       // 360
    uint8_t rsv362[2];
    uint32_t uflags;      // 364
    uint8_t sysbyte;      // 368
    uint8_t ukind;        // 369 0 no virtual units, 1 virtual, 2 physical
    uint8_t rsv370[6];
};
static_assert(sizeof(rdevt_msg) == L_RDEVT_LEN);
static_assert(offsetof(rdevt_msg, group) == 128);
static_assert(offsetof(rdevt_msg, cursor) == 160);
static_assert(offsetof(rdevt_msg, marker) == 168);
static_assert(offsetof(rdevt_msg, event) == 176);
static_assert(offsetof(rdevt_msg, old_fence) == 180);
static_assert(offsetof(rdevt_msg, attr) == 182);
static_assert(offsetof(rdevt_msg, statdv) == 184);
static_assert(offsetof(rdevt_msg, subop) == 196);
static_assert(offsetof(rdevt_msg, device) == 200);
static_assert(offsetof(rdevt_msg, serial) == 232);
static_assert(offsetof(rdevt_msg, port) == 240);
static_assert(offsetof(rdevt_msg, target) == 244);
static_assert(offsetof(rdevt_msg, lun) == 248);
static_assert(offsetof(rdevt_msg, mu_no) == 252);
static_assert(offsetof(rdevt_msg, ldev) == 256);
static_assert(offsetof(rdevt_msg, copymode) == 260);
static_assert(offsetof(rdevt_msg, b261) == 261);
static_assert(offsetof(rdevt_msg, flag) == 262);
static_assert(offsetof(rdevt_msg, slpr) == 263);
static_assert(offsetof(rdevt_msg, fctbl) == 264);
static_assert(offsetof(rdevt_msg, unit) == 268);
static_assert(offsetof(rdevt_msg, w274) == 274);
static_assert(offsetof(rdevt_msg, devfile) == 276);
static_assert(offsetof(rdevt_msg, mulim_rc) == 340);
static_assert(offsetof(rdevt_msg, arrtype) == 342);
static_assert(offsetof(rdevt_msg, mcver) == 344);
static_assert(offsetof(rdevt_msg, maxlun) == 346);
static_assert(offsetof(rdevt_msg, mubits) == 348);
static_assert(offsetof(rdevt_msg, sysval) == 358);
static_assert(offsetof(rdevt_msg, nldev) == 360);
static_assert(offsetof(rdevt_msg, uflags) == 364);
static_assert(offsetof(rdevt_msg, sysbyte) == 368);
static_assert(offsetof(rdevt_msg, ukind) == 369);
constexpr size_t RDEVT_ADDR_OFF = 196;  // the vol_addr of the body

// Sub-operations.
enum : int32_t {
    EVT_GETUID = 0x40,
    EVT_GETGRP = 0x80,
    EVT_STATUS = 0x100,
    EVT_TARGET = 0x110,
    EVT_STATDV = 0x200,
    EVT_SETGETGRP = 0x400,
    EVT_GETGRPVER = 0x800,
    EVT_GETGRPVERALL = 0x1000,
    EVT_MORE = 257,  // registration form: more replies follow
    EVT_LAST = 256,  // registration form: the last reply
};

// Unit flags of the replies.
enum : uint32_t { EVT_UF_CMDDEV = 0x80000000u, EVT_UF_LOGIN = 0x40000000u, EVT_UF_B6 = 0x10000u };

// Properties of a unit, as EVT_STATDV and EVT_GETUID answer them.
struct evt_unitstat {
    int arrtype;
    int mcver;
    int mulim_rc;
    int mulim_ia;
    int maxlun;
    int nldev;
    int sysval;
    int serial;  // EVT_STATDV only
    uint32_t uflags;
    uint8_t sysbyte;
    uint8_t ukind;   // EVT_STATDV only
    uint16_t uword;  // EVT_STATDV only
};

// The per-unit authentication records as the permission rule reads them:
// count records, stride bytes apart; in each the serial (int32; 0 = no
// valid record) at serial_off and the 128-byte resource-group bitmap
// (group g: byte g / 8, value 0x80 >> (g % 8)) at rsg_off.
struct cm_authtab {
    const void *base;
    int count;
    size_t stride;
    size_t serial_off;
    size_t rsg_off;
};

// The permission rule for one volume of resource group g on unit u: 0 when
// the user may use it, -55 when not. A unit outside the table has no valid
// record; a group of 1024 or more is never in a bitmap.
int cm_rsgperm(const cm_authtab *auth, int unit, int g);

// group_out and device_out hold at least 32 bytes.
int cm_evtgetgrp(const uint8_t mubits[9], int unit, int serial, int ldev, char *group_out, char *device_out);
int cm_evttarget(const cm_authtab *auth, int whole, const char *group, const char *device);
int cm_evtstatdv(int copymode, int unit, int target, evt_unitstat *out);
int cm_evtgetuid(int serial, int ldev, evt_unitstat *out);
int cm_evtgetgrpver(const char *group, evt_unitstat *out);
// group_out holds at least 32 bytes.
int cm_evtgetgrpverall(uint64_t *cursor, char *group_out, evt_unitstat *out);
// path: in/out, size bytes; group_out at least 32 bytes. *subop_out points
// at the sub-operation word of the static message (null after a failure),
// *mubits_out at its MU bitmap.
int cm_evtsetgetgrp(int mode, char *path, size_t size, int serial, int unit, int ldev, char *group_out,
                    int32_t **subop_out, uint8_t **mubits_out);
