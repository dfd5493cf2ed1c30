// GETSEQDATA of the array simulator: the CTG sequence table, 64 CTGs a page,
// and the CTG data of the addressed volume. A CTG's sequence number may
// advance with the clock, so that waits on it end by themselves.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakearray {

struct array_rec;

struct seq_ctg {
    int status = 0, flag = 0;
    uint32_t seq = 0;  // at t0
    int rate = 0;      // sequence numbers a second
    int64_t t0 = 0;    // clock (ms) when seq was set
};
struct seq_vol {
    int ctgid = 0, usable = 1;
    uint32_t seq = 0;
};
struct seqdata_rec {
    std::map<int, seq_ctg> ctgs;  // CTGID ->
    std::map<int, seq_vol> vols;  // LDEV ->
};

// The sequence number of a CTG now.
uint32_t seq_now(const seq_ctg &c);

// A seqctg or seqvol line of the array (w[0] the keyword, w[1] its ID): ""
// done, else why not.
std::string seqdata_line(array_rec &a, const std::vector<std::string> &w);

// The handler of codes 0x22 to 0x25 (page = code - 0x22).
int cmd_seqdata(array_rec &a, const uint8_t *cmd, uint8_t *rep, int off, int &asc);

}  // namespace fakearray
