/*
 * Answers the two CTQM commands from state kept per LDEV and MU in the array record. ctqm_apply
 * creates or changes an entry from the words of a text line, ctqm_setorder logs an order on it and
 * moves its markers and flags, and ctqm_getdata lays the result out as reply bytes. The two
 * commands never create an entry; a volume without one gets an echo or a silent success.
 */
#include "ctqm.h"

#include <algorithm>
#include <map>

#include "model.h"

namespace fakearray {

namespace {

// Most significant byte first, whatever the host's order: 0x01020304 is stored as 01 02 03 04.
void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
    p[3] = static_cast<uint8_t>(v);
}
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
int get16(const uint8_t *p) { return p[0] << 8 | p[1]; }

// The volume an order addresses: LDEV in the value word, MU in byte 3.
ctqm_rec *volume(array_rec &a, const uint8_t *cmd) {
    // Uses find because operator[] would create an entry for a volume that was merely asked about.
    // Bytes 01 02 at offset 6 address LDEV 258.
    auto it = a.ctqm.find({get16(cmd + 6), cmd[3]});
    return it == a.ctqm.end() ? nullptr : &it->second;
}

}  // namespace

int ctqm_getdata(array_rec &a, const uint8_t *cmd, uint8_t *rep, int off, int &) {
    const uint8_t *in = cmd + off;
    uint8_t *p = rep + off;
    ctqm_rec *r = volume(a, cmd);
    if (!r) {
        std::copy(in, in + 8, p);
        return 0;
    }
    // The LK form has its own counter and is the one that fills byte 405, so rep must have room
    // for 406 bytes behind off.
    bool lk = in[4] == 1;
    ++(lk ? r->lkreads : r->reads);
    p[0] = static_cast<uint8_t>(r->b0);
    p[1] = static_cast<uint8_t>(r->stat);
    p[2] = static_cast<uint8_t>(r->inc);
    put32(p + 3, r->sent);
    put32(p + 7, r->committed);
    put32(p + 394, r->received);
    put32(p + 398, r->b398);
    p[404] = static_cast<uint8_t>(r->form);
    if (lk) p[405] = static_cast<uint8_t>(r->lock);
    return 0;
}

int ctqm_setorder(array_rec &a, const uint8_t *cmd, uint8_t *, int off, int &asc) {
    const uint8_t *in = cmd + off;
    ctqm_rec *r = volume(a, cmd);
    if (!r) return 0;  // a volume outside any consistency group takes orders silently
    ctqm_order_rec o;
    o.code = in[1], o.value = in[4], o.mark = get32(in + 5);
    // A refused order is logged with its mark but changes no marker or flag. The count falls by
    // one each time, so failorders=2 refuses the next two orders and lets the third through.
    if (r->failorders > 0) {
        --r->failorders;
        o.refused = true;
        r->orders.push_back(o);
        asc = 0x24;
        return 5;
    }
    r->orders.push_back(o);
    switch (o.code) {
    case 1: r->frozen = true; break;
    case 2:
    case 4:
        // Must come before sent is overwritten. With follow set, sent 7 and a new mark 8, received
        // becomes 7 and sent 8.
        if (r->follow) r->received = r->sent;
        r->sent = o.mark;
        // Code 4 moves the markers as code 2 does and also ends the freeze that code 1 began.
        if (o.code == 4) r->frozen = false;
        break;
    case 5: r->committed = o.mark; break;
    case 6:
        r->stat = 4;  // suspended
        r->armed = false;
        break;
    case 8: r->armed = true; break;
    default: break;
    }
    return 0;
}

std::string ctqm_apply(array_rec *a, const std::vector<std::string> &w) {
    int64_t ldev, mu;
    if (w.size() < 4 || !num(w[2], ldev) || !num(w[3], mu)) return "expected ctqm ID LDEV MU KEY=VALUE...";
    if (!a) return "no array " + w[1];
    // Values are collected first, so a malformed one returns before the entry is touched. A key
    // given twice keeps its last value.
    std::map<std::string, int64_t> kv;
    for (size_t i = 4; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        int64_t v;
        if (eq == std::string::npos || !num(w[i].substr(eq + 1), v)) return "bad ctqm value " + w[i];
        kv[w[i].substr(0, eq)] = v;
    }
    // The first mention of a volume creates its entry with the defaults, such as stat 1; on a
    // later line, keys left out keep their current values.
    ctqm_rec &r = a->ctqm[{static_cast<int>(ldev), static_cast<int>(mu)}];
    for (auto &[key, v] : kv) {
        if (key == "b0") r.b0 = static_cast<int>(v);
        else if (key == "stat") r.stat = static_cast<int>(v);
        else if (key == "inc") r.inc = static_cast<int>(v);
        else if (key == "sent") r.sent = static_cast<uint32_t>(v);
        else if (key == "committed") r.committed = static_cast<uint32_t>(v);
        else if (key == "received") r.received = static_cast<uint32_t>(v);
        else if (key == "b398") r.b398 = static_cast<uint32_t>(v);
        else if (key == "form") r.form = static_cast<int>(v);
        else if (key == "lock") r.lock = static_cast<int>(v);
        else if (key == "follow") r.follow = v != 0;
        else if (key == "failorders") r.failorders = static_cast<int>(v);
        else return "unknown ctqm key " + key;
    }
    return "";
}

}  // namespace fakearray
