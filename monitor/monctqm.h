// The consistency-marker timer: one per group with a CTQM mode, driving the
// group's volumes through SETCTQMORDER and GETCTQMDATA.
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/daxopprc.h"
#include "monitor/montbl.h"

// One node per device line of a CTQM group; the fields after the address
// keep what the last GETCTQMDATA read (all zero after a failed read, the
// CTG status then 128).
struct ctqm_vol {
    mon_link link;
    vol_addr addr;  // kind flags cleared
    uint8_t b404;
    uint8_t b0;
    uint8_t ctgstat;
    uint8_t inc;
    uint32_t sent;
    uint32_t committed;
    uint8_t lock;  // byte 405
    uint8_t b391[3];
    uint32_t received;
    uint32_t b398;
};
static_assert(sizeof(ctqm_vol) == 120);
static_assert(offsetof(ctqm_vol, addr) == 16 && offsetof(ctqm_vol, sent) == 100);

// Orders of SETCTQMORDER; CTQMORD_SUSPEND_ALL sends order 6 to every volume.
enum : uint8_t {
    CTQMORD_FREEZE = 1,
    CTQMORD_RUN = 2,
    CTQMORD_SEND = 4,
    CTQMORD_COMMIT = 5,
    CTQMORD_SUSPEND = 6,
    CTQMORD_PRESUSPEND = 8,
    CTQMORD_SUSPEND_ALL = 106,
};

// Lists the volumes of every group of ctx with a CTQM mode and starts its
// timer; a group with fewer than two volumes or no interval is left off
// (logged). Needs ctx's group nodes and the timer queue. 0, or -1 for no
// memory, an SLPR refusal, an address error or a micro version below 15.
int mon_ctqminit(mon_ctx *ctx);
// One interval of a group: reads it, then by the combined CTG status commits
// and sends markers, orders the suspend once per episode or forgets the
// markers; re-arms the group's timer.
void mon_ctqmexe(ctqm_grp *grp);
// GETCTQMDATA of every volume into its node (cleared, status 128, after a
// failed read, logged); sets the group's combined status, lock and suspend
// form. 0 or the last volume's read code.
int mon_ctqmread(ctqm_grp *grp);
// Combines the running volumes' readings into grp: the highest INC, sent
// and committed markers (the markers only where none is held) and the
// lowest received. Always 0.
int mon_ctqmcollect(ctqm_grp *grp);
// Orders code with value and marker qmark to every volume of grp; codes 6
// to 8 go only to running volumes. 0, or the last failing write's code
// (each failure logged).
int mon_ctqmwrite(ctqm_grp *grp, uint8_t code, uint8_t value, uint32_t qmark);
