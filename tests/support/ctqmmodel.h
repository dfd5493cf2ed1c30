// The CTQM state of the arrays beside the pair model: per device half the
// CTQM data that GETCTQMDATA reads, and the SETCTQMORDER orders received.
// Attach it to a pair_link with intercept(); every other request goes on
// to the pair model.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pairmodel.h"

namespace twintest {

struct ctqm_half {
    int stat1 = 2, promo1 = 1;  // first record: status, commission status
    // First-record status of each GETCTQMDATA in turn, the last repeating;
    // empty: stat1.
    std::vector<int> stats1;
    int stat2 = 1, promo2 = 1;  // second record
    uint32_t latest = 0, committed = 0, dfw = 0;
    // SVOLRCVCTQM of each GETCTQMDATA in turn; the last one repeats.
    std::vector<uint32_t> rcv{0};
    int lk = 0;     // byte 405 of a GETCTQMDATA/LK reply
    int reads = 0;  // GETCTQMDATA answered
};

struct ctqm_order {
    bool remote;
    std::string dev;
    int code;
    uint32_t mark;
};

class ctqm_model {
public:
    // The half of a device (side: 1 local, 0 remote, as dev_side).
    ctqm_half &at(const std::string &dev, int side) { return halves[{dev, side}]; }
    // Answers GETCTQMDATA, GETCTQMDATA/LK and SETCTQMORDER; false for the rest.
    bool answer(const unsigned char *req, int len, std::vector<pm_reply> &out);
    // Orders received with a code (-1: any).
    int count(int code = -1) const;

    std::map<std::pair<std::string, int>, ctqm_half> halves;
    std::vector<ctqm_order> orders;
    std::vector<std::pair<std::string, int>> reads;  // GETCTQMDATA in order: device, side
};

}  // namespace twintest
