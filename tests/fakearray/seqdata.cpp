/*
 * Keeps the sequence data of a simulated array's CTGs and volumes and lays it out as reply bytes.
 * seqdata_line stores what description lines set, and cmd_seqdata reads the same a.seq maps to
 * answer a command. A CTG's growing number is not stored as it advances: seq_now works it out from
 * the last value set, the time of that and the rate. Nothing here locks a.seq.
 */
#include "seqdata.h"


#include "model.h"
#include "platform/clock.h"

namespace fakearray {

namespace {

constexpr int kFirstCode = 0x22;
constexpr int kPageCtgs = 64;

void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

uint32_t seq_now(const seq_ctg &c) {
    int64_t ms = plat::clock_mono_ms() - c.t0;
    if (ms < 0) ms = 0;
    // With seq 100, rate 50 and 1500 ms gone this gives 100 + 75 = 175. The product is taken in 64
    // bits; the sum wraps round at 32.
    return c.seq + static_cast<uint32_t>(static_cast<uint64_t>(ms) * static_cast<uint64_t>(c.rate) / 1000);
}

std::string seqdata_line(array_rec &a, const std::vector<std::string> &w) {
    bool ctg = w[0] == "seqctg";
    int64_t key;
    if (w.size() < 3 || !num(w[2], key) || key < 0 || (ctg && key > 255))
        return ctg ? "expected seqctg ID CTGID KEY=VALUE..." : "expected seqvol ID LDEV KEY=VALUE...";
    // Every value is parsed before the array is touched, so a malformed one changes nothing. A
    // repeated key keeps its last value.
    std::map<std::string, int64_t> kv;
    for (size_t i = 3; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        int64_t v;
        if (eq == std::string::npos || !num(w[i].substr(eq + 1), v)) return "bad " + w[0] + " value " + w[i];
        kv[w[i].substr(0, eq)] = v;
    }
    if (ctg) {
        seq_ctg &c = a.seq.ctgs[static_cast<int>(key)];
        // The number reached so far stays when only the rate changes.
        c.seq = seq_now(c);
        // Moved together with c.seq, or the steps just folded in would be counted twice.
        c.t0 = plat::clock_mono_ms();
        for (auto &[k, v] : kv) {
            if (k == "status") c.status = static_cast<int>(v);
            else if (k == "flag") c.flag = static_cast<int>(v);
            else if (k == "seq") c.seq = static_cast<uint32_t>(v);
            else if (k == "rate") c.rate = static_cast<int>(v);
            else return "unknown seqctg key " + k;
        }
        return "";
    }
    seq_vol &s = a.seq.vols[static_cast<int>(key)];
    for (auto &[k, v] : kv) {
        if (k == "ctg") s.ctgid = static_cast<int>(v);
        else if (k == "usable") s.usable = static_cast<int>(v);
        else if (k == "seq") s.seq = static_cast<uint32_t>(v);
        else return "unknown seqvol key " + k;
    }
    return "";
}

int cmd_seqdata(array_rec &a, const uint8_t *cmd, uint8_t *rep, int off, int &) {
    int page = cmd[5] - kFirstCode, ldev = cmd[6] << 8 | cmd[7];
    uint8_t *p = rep + off;
    auto v = a.seq.vols.find(ldev);
    if (v != a.seq.vols.end()) {
        p[0] = static_cast<uint8_t>(v->second.ctgid);
        p[1] = static_cast<uint8_t>(v->second.usable);
        put32(p + 3, v->second.seq);
    }
    for (int i = 0; i < kPageCtgs; ++i) {
        auto c = a.seq.ctgs.find(page * kPageCtgs + i);
        if (c == a.seq.ctgs.end()) continue;
        // Code 0x23 is page 1, so CTG 70 is entry 6 there and starts at payload byte 7 + 36 = 43.
        // The last entry ends at byte 390.
        uint8_t *e = p + 7 + 6 * i;
        e[0] = static_cast<uint8_t>(c->second.status);
        e[1] = static_cast<uint8_t>(c->second.flag);
        put32(e + 2, seq_now(c->second));
    }
    return 0;
}

}  // namespace fakearray
