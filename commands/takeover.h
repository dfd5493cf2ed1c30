// daxotakeover and daxotakeoff: short machines of numbered steps that check
// the volumes of a group on both hosts and hand one pair operation at a time
// to the pair-operation engine.
#pragma once

#include "commands/pairop_engine.h"

struct opt_rec;

// Takeover kinds: the positive results of daxotakeover (its exit values).
enum : int {
    TKO_NONE = 0,       // nothing had to be done
    TKO_SWAP = 1,       // Swap-Takeover
    TKO_SVOL_SMPL = 2,  // SVOL_SMPL-Takeover
    TKO_PVOL_SMPL = 3,  // PVOL_SMPL-Takeover
    TKO_PVOL_PSUE = 4,  // PVOL_PSUE-Takeover
    TKO_SVOL_SSUS = 5,  // SVOL_SSUS-Takeover
};

// The takeover on this host: a takeover kind or a negative result code.
// hver and mver are the high and low byte of the micro-code version of the
// group's array. The console message switch is off while it runs and back
// as it was on every return.
int daxotakeover_run(const char *prog, opt_rec *rec, int hver, int mver);

// The take-off: 0 or the first failure's code. recs points at the pair of
// option records: [0] group G (-g/-d), [1] the cascaded group C (-gs/-ds).
int daxotakeoff_body(const char *prog, opt_rec *recs);

// The engine entry the two machines call: pairop_dispatch unless a test
// installed another (null puts pairop_dispatch back).
int tko_dispatch(const char *prog, pairop_req *req);
void tko_set_dispatch(pairop_handler fn);
