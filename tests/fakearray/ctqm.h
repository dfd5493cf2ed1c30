// The consistency-marker state of the simulated arrays: per volume (LDEV,
// MU) the CTQM data that GETCTQMDATA reads, the SETCTQMORDER orders it
// received and how they change its markers and CTG status.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fakearray {

struct array_rec;

struct ctqm_order_rec {
    int code = 0, value = 0;
    uint32_t mark = 0;
    bool refused = false;
};

struct ctqm_rec {
    int b0 = 0;        // data byte 0
    int stat = 1;      // CTG status, byte 1
    int inc = 0;       // INC number, byte 2
    uint32_t sent = 0, committed = 0, received = 0;  // 3-6, 7-10, 394-397
    uint32_t b398 = 0;
    int form = 0;      // byte 404: 1 asks for the two-step suspend
    int lock = 0;      // byte 405 of a GETCTQMDATA/LK reply: another host's lock
    bool follow = false;  // a sent marker makes the one sent before it received
    int failorders = 0;   // the next SETCTQMORDERs refused (CHECK CONDITION 5/0x24), not applied
    bool frozen = false, armed = false;  // after order 1 / order 8
    int reads = 0, lkreads = 0;
    std::vector<ctqm_order_rec> orders;
};

// GETCTQMDATA (code 38; data byte 4 = 1 the /LK form) and SETCTQMORDER
// (code 39) for the command table. A volume without a ctqm line answers
// GETCTQMDATA with its first eight request bytes echoed.
int ctqm_getdata(array_rec &a, const uint8_t *cmd, uint8_t *rep, int payoff, int &asc);
int ctqm_setorder(array_rec &a, const uint8_t *cmd, uint8_t *rep, int payoff, int &asc);

// `ctqm ID LDEV MU KEY=VALUE...` (the array already found, null when not):
// "" done, else why not.
std::string ctqm_apply(array_rec *a, const std::vector<std::string> &words);

}  // namespace fakearray
