/*
 * Simulates disk arrays in memory for tests. Text lines given to load or apply build up arrays
 * with their command devices, LDEVs, pairs and groups, and passthrough then answers SCSI commands
 * from that state. A command takes two steps: a write carries a block whose byte 5 selects a
 * handler, the handler fills a 512-byte reply, and the reply waits under its LBA in the array's
 * pending map until a read of the same LBA takes it. A read with no reply waiting returns
 * generated system data instead. The mutex mu guards all this in the public entry points that
 * lock, and the helpers they call rely on it being held.
 */
#include "model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fakearray {

namespace {

constexpr int kBlk = 512;
// Reads from here up to 256 blocks further return system data for instance LBA - kSysLba - 1, so
// this LBA itself counts as instance -1. Writes in the same range release an instance's command
// LBA.
constexpr int kSysLba = 0xF000;
// Both signatures are 44 characters and are copied with their terminator, filling bytes 0-44. They
// must end before byte 48, where the serial number starts.
constexpr const char *kSig01 = "QUENLOR TWIN MIRROR LINK SYSTEM DATA TYPE 01";
constexpr const char *kSigPW = "QUENLOR TWIN MIRROR LINK SYSTEM DATA TYPE PW";

// Multi-byte fields go out high byte first, and bits above the field are dropped, so -1 is stored
// as FF FF.
void put16(uint8_t *p, int v) { p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v); }
void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
    p[3] = static_cast<uint8_t>(v);
}
int get16(const uint8_t *p) { return p[0] << 8 | p[1]; }
// The high half becomes unsigned before the shift, because shifting a set bit 15 into the sign of
// an int would not be well defined.
uint32_t get32(const uint8_t *p) { return static_cast<uint32_t>(get16(p)) << 16 | static_cast<uint32_t>(get16(p + 2)); }

// Writes v as zero-padded EBCDIC digits: ASCII '0' is 0x30, and OR with 0xC0 gives 0xF0. For
// example 123 in 5 digits becomes F0 F0 F1 F2 F3. A number longer than the field keeps only its
// leading digits.
void ebcdic(uint8_t *p, int64_t v, int digits) {
    char t[32];
    snprintf(t, sizeof t, "%0*lld", digits, static_cast<long long>(v));
    for (int i = 0; i < digits; ++i) p[i] = static_cast<uint8_t>(t[i] | 0xC0);
}

bool iequal(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Appends to out, so bytes decoded ahead of a bad pair stay there and a caller must drop them on
// false. An empty string succeeds and adds nothing.
bool hexbytes(const std::string &s, std::vector<uint8_t> &out) {
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v;
        if (sscanf(s.substr(i, 2).c_str(), "%2x", &v) != 1) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// KEY=VALUE words from index from; false on a word without '='.
bool keyvals(const std::vector<std::string> &w, size_t from, std::map<std::string, std::string> &kv) {
    for (size_t i = from; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        if (eq == std::string::npos) return false;
        // The split is at the first '=', so a value may itself contain one. When a key is
        // repeated, the last value wins.
        kv[w[i].substr(0, eq)] = w[i].substr(eq + 1);
    }
    return true;
}

// Fixed-format sense data of 96 bytes.
std::vector<uint8_t> sense(int key, int asc) {
    std::vector<uint8_t> s(96, 0);
    // Byte 7 counts the bytes that follow it: 96 - 8 = 88.
    s[0] = 0x70, s[2] = static_cast<uint8_t>(key), s[7] = 88, s[12] = static_cast<uint8_t>(asc);
    return s;
}

int port_of_hdr(const uint8_t *cmd) {
    if (cmd[4] & 0x10) return get16(cmd + 10);  // the extended form's port word
    // The top two bits are masked off because in the short form they carry LUN bits 8-9.
    return cmd[0] & 0x3F;
}

void put_ldevinfo(const ldev_rec &l, uint8_t *p);

// Port-attribute query: the LDEV total and the port's attribute byte.
int cmd_portqry(array_rec &a, const uint8_t *cmd, uint8_t *rep, int off, int &) {
    int port = port_of_hdr(cmd);
    auto t = a.porttotal.find(port);
    // Without a total= for this port, the count is that of the whole array's LDEVs, not just the
    // port's own.
    put16(rep + off, t != a.porttotal.end() ? t->second : static_cast<int>(a.ldevs.size()));
    auto at = a.portattr.find(port);
    rep[off + 258] = static_cast<uint8_t>(at != a.portattr.end() ? at->second : 0);
    // With a target: the LDEV mapped there in bytes 2-3; 408-431 stay zero.
    if (cmd[1] != 0xFF) {
        // The LUN's high byte is header byte 0 in the extended form, but only its top two bits in
        // the short form. A short header with byte 0 = 0x45 and byte 2 = 0x03 means port 5, LUN
        // 0x103. If no LDEV matches, bytes 2-3 stay zero.
        int lun = (cmd[4] & 0x10) ? get16(cmd) & 0xFF00 : (cmd[0] >> 6) << 8;
        lun |= cmd[2];
        for (auto &[n, l] : a.ldevs)
            if (l.port == port && l.target == cmd[1] && l.lun == lun) put16(rep + off + 2, n), put_ldevinfo(l, rep + off);
    }
    return 0;
}

// The code-specific header form of a code on an array of the type.
bool specific_form(const array_rec &a, int code) {
    // Membership decides two things in passthrough: a listed code is accepted without bit 0x40 in
    // header byte 4, and its payload starts at byte 8 whatever bit 0x10 says.
    static const int spec[] = {128, 129, 192, 193, 194, 197, 201, 208, 209, 210, 211, 212, 213, 214, 215, 216,
                               217, 218, 219, 220, 222, 224, 225, 226, 227, 228, 229, 231, 242, 244, 245, 247};
    static const int pw[] = {212, 213, 219, 225, 229, 242, 245};
    // A nonzero type, set by type=PW, uses the shorter list.
    if (a.type) return std::find(std::begin(pw), std::end(pw), code) != std::end(pw);
    return std::find(std::begin(spec), std::end(spec), code) != std::end(spec);
}

// The LDEV group of a copy-group entry (36 bytes).
void put_ldevg(uint8_t *p, const array_rec &a, const std::string &name) {
    // No group is told apart from MU 0 and journal 0 by 0xFF in the first byte of each number
    // field.
    if (name.empty()) {
        p[32] = p[34] = 0xFF;
        return;
    }
    memcpy(p, name.data(), std::min<size_t>(name.size(), 32));
    auto it = a.ldevgrps.find(name);
    int mu = it != a.ldevgrps.end() ? it->second.mu : -1;
    int jnl = it != a.ldevgrps.end() ? it->second.jnl : -1;
    // The order of the tests matters: mu is -1 when the group was not found, so the iterator is
    // read only once it is known to be valid. With mu=h3 the field becomes FE 03, with mu=3 it
    // becomes 00 03.
    if (mu < 0) p[32] = 0xFF;
    else if (it->second.mukind == 2) p[32] = 0xFE, p[33] = static_cast<uint8_t>(mu);
    else put16(p + 32, mu);
    if (jnl < 0) p[34] = 0xFF;
    else put16(p + 34, jnl);
}

// One entry takes 104 bytes, a 32-byte name and two groups of 36, which is the stride
// cmd_cligroups uses between entries.
void put_cpygrp(uint8_t *p, const array_rec &a, const cpygrp_rec &c) {
    memcpy(p, c.name.data(), std::min<size_t>(c.name.size(), 32));
    put_ldevg(p + 32, a, c.ldevg[0]);
    put_ldevg(p + 68, a, c.ldevg[1]);
}

// GET_CLI_PARAM GETCPYGRP (extension code 1: one copy group by the name in
// payload 16-47, or four a page without a name) and GETLDEVGRP (2: twelve
// members a page); the page in header bytes 3-4.
int cmd_cligroups(array_rec &a, const uint8_t *cmd, uint8_t *rep, int off) {
    int ext = cmd[0], page = get16(cmd + 3);
    // A name that fills all 32 bytes has no terminator, so its length is bounded by the field.
    std::string name(reinterpret_cast<const char *>(cmd + off + 16), strnlen(reinterpret_cast<const char *>(cmd + off + 16), 32));
    uint8_t *p = rep + off;
    if (ext == 1) {
        if (!name.empty()) {
            // An unknown name is no error: the entry is left zero and the command still succeeds.
            for (const cpygrp_rec &c : a.cpygrps)
                if (c.name == name) put_cpygrp(p + 18, a, c);
            return 0;
        }
        int n = static_cast<int>(a.cpygrps.size());
        // Rounds up to whole pages, so 5 groups give (5 + 3) / 4 = 2, and an empty list still
        // reports one page. A page number past the end returns the counts with no entries.
        put16(p, n ? (n + 3) / 4 : 1);
        put16(p + 16, n);
        for (int i = 0; i < 4 && page * 4 + i < n; ++i) put_cpygrp(p + 18 + 104 * i, a, a.cpygrps[static_cast<size_t>(page * 4 + i)]);
        return 0;
    }
    auto it = a.ldevgrps.find(name);
    if (it == a.ldevgrps.end()) return 0;  // count 0: no such LDEV group
    const auto &m = it->second.members;
    int n = static_cast<int>(m.size());
    // Same rounding with twelve to a page: 13 members give (13 + 11) / 12 = 2 pages.
    put16(p, n ? (n + 11) / 12 : 1);
    put16(p + 16, n);
    for (int i = 0; i < 12 && page * 12 + i < n; ++i) {
        const member_rec &r = m[static_cast<size_t>(page * 12 + i)];
        uint8_t *e = p + 18 + 38 * i;
        memcpy(e, r.name.data(), std::min<size_t>(r.name.size(), 32));
        put16(e + 32, r.ldev);
        // A negative LUN comes from lun=none and blanks port, host group and LUN together.
        // lun=skip is stored as 0xFFFE and so goes out as an ordinary number along with its port
        // and host group.
        if (r.lunv < 0) {
            memset(e + 34, 0xFF, 4);
        } else {
            e[34] = static_cast<uint8_t>(r.port), e[35] = static_cast<uint8_t>(r.hg);
            put16(e + 36, r.lunv);
        }
    }
    return 0;
}

// LDEV_MAP_ALL (0xD5, and 0xDB with the LUN value at 28-29) and LDEV_MAP
// (0xD4, the virtual identity at 492-503) of the LDEV in the value word; an
// LDEV without a port is mapped to no LUN, an LDEV the array does not have
// is refused.
int cmd_ldevmap(array_rec &a, const uint8_t *cmd, uint8_t *rep, int off, int &asc) {
    uint8_t *p = rep + off;
    auto it = a.ldevs.find(get16(cmd + 6));
    if (it == a.ldevs.end()) {  // no such LDEV: refused
        // The return value of a handler is the sense key and asc the additional sense code.
        // passthrough turns a nonzero key into a check condition and queues no reply.
        asc = 0x24;
        return 5;
    }
    if (it->second.port < 0) return 0;  // bytes 6-7 zero: not mapped
    const ldev_rec &l = it->second;
    // One handler serves three codes, so the code byte selects the layout here.
    if (cmd[5] == 0xD4) {
        if (l.vserial) {
            // These fields reach the very end of the block: payload offset 500 plus 4 bytes plus
            // the 8-byte header is 512. That fits because 0xD4 is in both lists of specific_form,
            // which fixes its header at 8 bytes.
            p[492] = 1;
            put16(p + 496, l.vldev);
            put32(p + 500, static_cast<uint32_t>(l.vserial));
        }
        return 0;
    }
    put16(p + 6, 1);
    p[8] = static_cast<uint8_t>(l.port);
    p[9] = static_cast<uint8_t>(l.fcaddr);
    p[10] = static_cast<uint8_t>(l.hg < 0 ? 0 : l.hg);
    // Only the low byte of the LUN fits here, and bytes 28-29 carry it whole: LUN 0x103 gives 03
    // here and 01 03 there.
    p[11] = static_cast<uint8_t>(l.lun);
    put16(p + 28, l.lun);
    return 0;
}

// The LDEV-information fields of GETLDEV (the port query with a target):
// the SLPR number at 382-383 and at 385, the information word at 438-439.
void put_ldevinfo(const ldev_rec &l, uint8_t *p) {
    put16(p + 382, l.slpr);
    p[385] = static_cast<uint8_t>(l.slpr);
    put16(p + 438, l.info);
}

// GET_CLI_PARAM: GETRSRCGRP (extension code 4) and GETVDKCINFO (3), the page
// in header bytes 3-4.
int cmd_cliparam(array_rec &a, const uint8_t *cmd, uint8_t *rep, int off, int &asc) {
    int ext = cmd[0], page = get16(cmd + 3);
    if (ext == 1 || ext == 2) return cmd_cligroups(a, cmd, rep, off);
    const uint8_t *in = cmd + off;
    uint8_t *p = rep + off;
    if (ext == 4) {
        int n = static_cast<int>(a.vdkcs.size());
        put16(p, n ? (n + 6) / 7 : 1);
        // rsgtotal lets a test report a total that differs from the records really listed; a
        // negative value means the true count.
        put16(p + 16, a.rsgtotal >= 0 ? a.rsgtotal : n);
        for (int i = 0; i < 7; ++i) {
            int k = page * 7 + i;
            if (k >= n) break;
            const vdkc_rec &v = a.vdkcs[static_cast<size_t>(k)];
            // Entries are 64 bytes apart but their fields begin at offset 54, so entry 0 uses
            // bytes 54-73 and entry 6 ends at 457.
            uint8_t *e = p + 64 * i;
            put16(e + 54, v.rsg);
            e[66] = static_cast<uint8_t>(v.type);
            put16(e + 68, v.maxldev);
            put32(e + 70, static_cast<uint32_t>(v.vserial));
        }
        return 0;
    }
    if (ext == 3) {
        // The cast to a signed 32-bit value extends the sign, so the word FFFFFFFF is looked up as
        // -1.
        int64_t vs = static_cast<int32_t>(get32(in + 16));
        vdkc_rec *v = nullptr;
        for (vdkc_rec &x : a.vdkcs)
            if (x.vserial == vs && x.type == 1) v = &x;
        if (!v) {
            asc = 0x24;
            return 5;
        }
        // The start index is echoed first, so a not-ready reply hands back the same position and
        // the request can be repeated from there.
        memcpy(p + 10, in + 10, 4);
        // Each poll uses up one count: notready=2 gives two replies of 0xFFFF, and the third
        // request gets the list.
        if (v->notready > 0) {
            --v->notready;
            put16(p, 0xFFFF);
            return 0;
        }
        int from = static_cast<int>(get32(in + 10));
        // A page holds up to 40 LUNs, which fill the payload exactly: 24 + 40 * 12 = 504. With
        // vluns=100 the pages cover 0-39, 40-79 and 80-99, and the position returned is 40, 80,
        // then 100.
        int to = std::min(from + 40, v->vluns);
        put16(p + 14, v->total >= 0 ? v->total : std::min(v->vluns, 0xFFFF));
        for (int i = from; i < to; ++i) {
            uint8_t *it = p + 24 + 12 * (i - from);
            put16(it, v->ldevbase + i);
            it[2] = static_cast<uint8_t>(i % 16);
            it[3] = 0;
            put16(it + 4, i);
            // The number depends on the record's place in the list, so the third vdkc line of an
            // array gives 0x1002.
            put16(it + 6, 0x1000 + static_cast<int>(v - a.vdkcs.data()));
            it[8] = 1;
        }
        put32(p + 10, static_cast<uint32_t>(to));
        // 0xFFFE marks the last page, as distinct from the 0xFFFF of a not-ready reply; otherwise
        // the next page number is given.
        put16(p, to >= v->vluns ? 0xFFFE : page + 1);
        return 0;
    }
    asc = 0x24;
    return 5;
}

// SHOWPAIR of the LDEV in the value word, MU in header byte 3.
int cmd_showpair(array_rec &a, const uint8_t *cmd, uint8_t *rep, int off, int &) {
    int ldev = get16(cmd + 6), mu = cmd[3];
    uint8_t *p = rep + off;
    // The low byte of the LDEV number is echoed even when no pair exists.
    p[2] = p[3] = cmd[7];
    auto it = a.pairs.find({ldev, mu});
    if (it == a.pairs.end()) return 0;  // SMPL
    const pair_rec &r = it->second;
    p[0] = static_cast<uint8_t>(r.status);
    if (r.side == 'S') p[1] |= 0x80;
    // fence packs two settings in decimal: the units digit picks one of the flags below and a
    // value of 10 or more adds bit 0x01. A fence of 14 sets byte 42 to 0x81, while units digits
    // other than 1, 2 and 4 set no flag of their own.
    int f = r.fence % 10;
    if (f == 4) p[42] |= 0x80;
    if (f == 2) p[46] |= 0x40;
    if (f == 1) p[46] |= 0x04;
    if (r.fence >= 10) p[42] |= 0x01;
    p[43] = static_cast<uint8_t>(r.ctgid);
    p[51] = static_cast<uint8_t>(mu + 1);
    // The queried LDEV takes its own side and pldev takes the other. For LDEV 16 on side S with
    // pldev 32, pv is 32 and sv is 16.
    int pv = r.side == 'P' ? ldev : r.pldev, sv = r.side == 'P' ? r.pldev : ldev;
    put16(p + 92, pv);
    put16(p + 94, sv);
    // Both LDEVs are looked up in this array, and one that is unknown or has no port leaves its
    // four bytes zero. The LUN goes low byte first here, unlike the put16 fields.
    auto addr = [&](int l, uint8_t *q) {
        auto li = a.ldevs.find(l);
        if (li == a.ldevs.end() || li->second.port < 0) return;
        q[0] = static_cast<uint8_t>(li->second.port), q[1] = static_cast<uint8_t>(li->second.target);
        q[2] = static_cast<uint8_t>(li->second.lun), q[3] = static_cast<uint8_t>(li->second.lun >> 8);
    };
    addr(pv, p + 96);
    addr(sv, p + 100);
    put16(p + 160, r.errors);
    return 0;
}

}  // namespace

// Base 0 accepts decimal, 0x hex and octal with a leading 0, so "010" is 8. The whole string must
// be a number. v is overwritten even when the parse fails.
bool num(const std::string &s, int64_t &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    v = strtoll(s.c_str(), &end, 0);
    return *end == '\0';
}

model::model() {
    // The keys are the codes found in byte 5 of a command block. A code without an entry is
    // refused by passthrough.
    handlers_[160] = cmd_portqry;
    handlers_[32] = cmd_showpair;
    handlers_[242] = cmd_cliparam;
    handlers_[0xD4] = cmd_ldevmap;
    handlers_[0xD5] = cmd_ldevmap;
    handlers_[0xDB] = cmd_ldevmap;
    for (int c = 0x22; c <= 0x25; ++c) handlers_[c] = cmd_seqdata;
    // GETCTQM: the CTQM data of a volume with a ctqm line, else the
    // request's first 8 payload bytes echoed; SETCTQMORDER.
    handlers_[38] = ctqm_getdata;
    handlers_[39] = ctqm_setorder;
}

// Replaces whatever handler the code had. Handlers run inside passthrough with mu held, and mu is
// not recursive, so a handler must not call this or any other method that locks.
void model::handle(int code, cmd_handler h) {
    std::lock_guard<std::mutex> l(mu);
    handlers_[code] = std::move(h);
}

// Takes no lock, so the methods that change or read the arrays call it with mu already held. The
// result is null when no ID matches.
array_rec *model::find_array(const std::string &id) {
    for (array_rec &a : arrays_)
        if (a.id == id) return &a;
    return nullptr;
}

// Searches every array and ignores case in the name. On false, a and d are left as they were, so
// they must not be read.
bool model::find_dev(const std::string &name, array_rec *&a, cmddev *&d) {
    for (array_rec &x : arrays_)
        for (cmddev &c : x.cmddevs)
            if (iequal(c.name, name)) {
                a = &x, d = &c;
                return true;
            }
    return false;
}

// The pointers refer to the model's own records, not to copies, and no lock is taken here.
std::vector<std::pair<const array_rec *, const cmddev *>> model::devices() const {
    std::vector<std::pair<const array_rec *, const cmddev *>> v;
    for (const array_rec &a : arrays_)
        for (const cmddev &c : a.cmddevs) v.push_back({&a, &c});
    return v;
}

// Copies the record out while the lock is held, so the caller can inspect it without holding on to
// the model's state. out is untouched on false.
bool model::ctqm_state(const std::string &array_id, int ldev, int mun, ctqm_rec &out) {
    std::lock_guard<std::mutex> l(mu);
    array_rec *a = find_array(array_id);
    if (!a) return false;
    auto it = a->ctqm.find({ldev, mun});
    if (it == a->ctqm.end()) return false;
    out = it->second;
    return true;
}

bool model::is_down(const std::string &dev) {
    std::lock_guard<std::mutex> l(mu);
    array_rec *a;
    cmddev *d;
    // The left side must be tested first because d is set only when the device was found. An
    // unknown device counts as not down.
    return find_dev(dev, a, d) && d->down;
}

// Stops at the first bad line, and the lines before it stay applied. Blank and comment lines count
// towards the number reported in why, which starts at 1.
bool model::load(const std::string &text, std::string &why) {
    std::istringstream in(text);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        size_t s = line.find_first_not_of(" \t\r");
        if (s == std::string::npos || line[s] == '#') continue;
        std::string e = apply(line);
        if (!e.empty()) {
            why = "line " + std::to_string(no) + ": " + e;
            return false;
        }
    }
    return true;
}

std::string model::apply(const std::string &line) {
    std::vector<std::string> w;
    if (!split_words(line, w)) return "unterminated quote";
    if (w.empty()) return "";
    std::lock_guard<std::mutex> l(mu);
    // apply_locked reads w[0] at once, so the empty case has to be gone by now.
    return apply_locked(w);
}

// Runs one configuration line, chosen by its first word, with mu held. An empty string means
// success, anything else is the error text. Values stored before an error is met are not rolled
// back.
std::string model::apply_locked(const std::vector<std::string> &w) {
    const std::string &k = w[0];
    std::map<std::string, std::string> kv;
    int64_t v = 0;
    auto geti = [&](const char *key, int &dst) {
        auto it = kv.find(key);
        // A missing key is not an error and leaves dst alone, so repeating a line with fewer keys
        // changes just the ones it names.
        if (it == kv.end()) return true;
        if (!num(it->second, v)) return false;
        dst = static_cast<int>(v);
        return true;
    };
    if (k == "array") {
        if (w.size() < 2 || !keyvals(w, 2, kv)) return "expected array ID KEY=VALUE...";
        array_rec *a = find_array(w[1]);
        // The first line for an ID creates the array and later ones update it.
        if (!a) {
            arrays_.emplace_back();
            a = &arrays_.back();
            a->id = w[1];
        }
        for (auto &[key, val] : kv) {
            if (key == "type") {
                if (val != "01" && val != "PW") return "type is 01 or PW";
                a->type = val == "PW";
            } else if (key == "vendor") {
                a->vendor = val;
            } else if (key == "product") {
                a->product = val;
            } else if (key == "slprmap") {
                std::vector<uint8_t> b;
                if (!hexbytes(val, b) || b.size() > 32) return "bad slprmap";
                // Cleared first so that a map shorter than 32 bytes leaves nothing of an earlier,
                // longer one behind.
                a->slprmap.fill(0);
                std::copy(b.begin(), b.end(), a->slprmap.begin());
            } else if (key == "ssids") {
                a->ssids.clear();
                std::istringstream ss(val);
                for (std::string t; std::getline(ss, t, ',');) {
                    if (!num(t, v)) return "bad ssids";
                    a->ssids.push_back(static_cast<uint16_t>(v));
                }
            } else if (key == "vserial") {
                if (!num(val, v)) return "bad vserial";
                a->vserial = v;
            } else if (key == "clock") {
                if (!num(val, v)) return "bad clock";
                a->clock = static_cast<uint32_t>(v);
            } else {
                // Pointers to members let one loop parse and store all the plain integer keys; a
                // new one needs just a row here.
                static const std::pair<const char *, int array_rec::*> ints[] = {
                    {"serial", &array_rec::serial},   {"model", &array_rec::model},
                    {"hver", &array_rec::hver},       {"mver", &array_rec::mver},
                    {"unitnum", &array_rec::unitnum}, {"maxldev", &array_rec::maxldev},
                    {"maxlun", &array_rec::maxlun},   {"maxdaxo", &array_rec::maxdaxo},
                    {"maxvirn", &array_rec::maxvirn}, {"maxctg", &array_rec::maxctg},
                    {"maxjnlg", &array_rec::maxjnlg}, {"mixport", &array_rec::mixport},
                    {"slprflag", &array_rec::slprflag}, {"used", &array_rec::used},
                    {"attached", &array_rec::attached}, {"same", &array_rec::same},
                    {"lba", &array_rec::lbabase}, {"rsgtotal", &array_rec::rsgtotal}};
                bool found = false;
                for (auto &[name, field] : ints)
                    if (key == name) {
                        if (!num(val, v)) return "bad " + key;
                        a->*field = static_cast<int>(v);
                        found = true;
                    }
                if (!found) return "unknown array key " + key;
            }
        }
        return "";
    }
    if (k == "sysdata") {
        std::vector<uint8_t> b;
        // The word count is tested first because the other tests index w. The bytes must end
        // within the block, as sysdata copies them in without a check: two bytes at offset 510
        // fit, three do not.
        if (w.size() != 4 || !num(w[2], v) || v < 0 || !hexbytes(w[3], b) || v + static_cast<int64_t>(b.size()) > kBlk)
            return "expected sysdata ID OFFSET HEX";
        array_rec *a = find_array(w[1]);
        if (!a) return "no array " + w[1];
        a->sdbytes[static_cast<int>(v)] = b;
        return "";
    }
    if (k == "cmddev") {
        // The socket is recognised by having no '=', which decides whether the options start at
        // word 3 or 4.
        bool has_sock = w.size() > 3 && w[3].find('=') == std::string::npos;
        if (w.size() < 3 || !keyvals(w, has_sock ? 4 : 3, kv)) return "expected cmddev ID NAME [SOCKET] KEY=VALUE...";
        array_rec *a = find_array(w[1]);
        if (!a) return "no array " + w[1];
        array_rec *oa;
        cmddev *d;
        if (!find_dev(w[2], oa, d)) {
            if (!has_sock) return "a new cmddev needs a SOCKET";
            a->cmddevs.emplace_back();
            d = &a->cmddevs.back();
            d->name = w[2];
            d->sock = w[3];
        } else if (has_sock) {
            return "the socket of " + w[2] + " cannot change";
        }
        if (!geti("port", d->port) || !geti("target", d->target) || !geti("lun", d->lun) ||
            !geti("fcaddr", d->fcaddr) || !geti("attr", d->attr) || !geti("ldev", d->ldev))
            return "bad cmddev value";
        if (kv.count("inq")) d->inq = kv["inq"] != "none";
        return "";
    }
    if (k == "portattr") {
        int64_t port, attr;
        if (w.size() < 4 || !num(w[2], port) || !num(w[3], attr) || !keyvals(w, 4, kv))
            return "expected portattr ID PORT ATTR [total=N]";
        array_rec *a = find_array(w[1]);
        if (!a) return "no array " + w[1];
        a->portattr[static_cast<int>(port)] = static_cast<int>(attr);
        int total = -1;
        if (!geti("total", total)) return "bad total";
        // A negative total means that none was given, and cmd_portqry then falls back to the LDEV
        // count.
        if (total >= 0) a->porttotal[static_cast<int>(port)] = total;
        return "";
    }
    if (k == "vdkc") {
        if (w.size() < 3 || !num(w[2], v) || !keyvals(w, 3, kv)) return "expected vdkc ID VSERIAL KEY=VALUE...";
        array_rec *a = find_array(w[1]);
        if (!a) return "no array " + w[1];
        vdkc_rec r;
        r.vserial = v;
        if (!geti("type", r.type) || !geti("rsg", r.rsg) || !geti("maxldev", r.maxldev) || !geti("vluns", r.vluns) ||
            !geti("ldevbase", r.ldevbase) || !geti("notready", r.notready) || !geti("total", r.total))
            return "bad vdkc value";
        // Appended only once all values parse. Repeating a VSERIAL adds a second record rather
        // than updating the first, unlike ldev and pair lines.
        a->vdkcs.push_back(r);
        return "";
    }
    if (k == "ldev") {
        int64_t n;
        if (w.size() < 3 || !num(w[2], n) || !keyvals(w, 3, kv)) return "expected ldev ID NUM KEY=VALUE...";
        array_rec *a = find_array(w[1]);
        if (!a) return "no array " + w[1];
        // Creates the LDEV on first mention and finds it again later, so several lines can each
        // fill in part of it.
        ldev_rec &r = a->ldevs[static_cast<int>(n)];
        if (!geti("port", r.port) || !geti("target", r.target) || !geti("lun", r.lun) || !geti("ssid", r.ssid) ||
            !geti("slpr", r.slpr))
            return "bad ldev value";
        if (!geti("fcaddr", r.fcaddr) || !geti("hg", r.hg) || !geti("vserial", r.vserial) || !geti("vldev", r.vldev) ||
            !geti("info", r.info))
            return "bad ldev value";
        return "";
    }
    if (k == "pair") {
        int64_t l, mu;
        if (w.size() < 4 || !num(w[2], l) || !num(w[3], mu) || !keyvals(w, 4, kv))
            return "expected pair ID LDEV MU KEY=VALUE...";
        array_rec *a = find_array(w[1]);
        if (!a) return "no array " + w[1];
        // The key is LDEV and MU together, so one LDEV can have a pair for each MU.
        pair_rec &r = a->pairs[{static_cast<int>(l), static_cast<int>(mu)}];
        if (kv.count("side")) {
            if (kv["side"] != "P" && kv["side"] != "S") return "side is P or S";
            r.side = kv["side"][0];
        }
        if (!geti("status", r.status) || !geti("pserial", r.pserial) || !geti("pldev", r.pldev) ||
            !geti("fence", r.fence) || !geti("ctgid", r.ctgid) || !geti("errors", r.errors))
            return "bad pair value";
        return "";
    }
    if (k == "fault" || k == "clear" || k == "down" || k == "up") {
        array_rec *a;
        cmddev *d;
        // These lines name no array; the device name alone finds the record.
        if (w.size() < 2 || !find_dev(w[1], a, d)) return "no command device " + (w.size() > 1 ? w[1] : "");
        if (k == "clear") {
            // Drops the queued faults as well as the down state, whereas up leaves the faults in
            // place.
            d->faults.clear();
            d->down = false;
            return "";
        }
        if (k == "down" || k == "up") {
            d->down = k == "down";
            return "";
        }
        if (w.size() < 3) return "expected fault DEV KIND [ARGS] [times=N] [op=read|write]";
        fault f;
        f.kind = w[2];
        size_t i = 3;
        // Takes the next positional word and moves i past it, so that i ends at the first
        // KEY=VALUE option. For "fault DEV delay 50 times=2" it goes from 3 to 4, where keyvals
        // starts.
        auto arg = [&](int &dst) {
            if (i >= w.size() || !num(w[i], v)) return false;
            dst = static_cast<int>(v);
            ++i;
            return true;
        };
        if (f.kind == "delay" || f.kind == "status") {
            if (!arg(f.a)) return "expected " + f.kind + " N";
        } else if (f.kind == "check") {
            if (!arg(f.a) || !arg(f.b)) return "expected check KEY ASC";
        } else if (f.kind == "patch") {
            // The patch must lie within one block, because passthrough copies the bytes over the
            // reply without a further check.
            if (!arg(f.a) || i >= w.size() || !hexbytes(w[i], f.bytes) || f.a < 0 ||
                f.a + static_cast<int>(f.bytes.size()) > kBlk)
                return "expected patch OFFSET HEX";
            ++i;
            // Set ahead of the options, so an explicit op= still overrides it.
            f.op = 0x28;
        } else if (f.kind != "silence" && f.kind != "serial" && f.kind != "short" && f.kind != "busy" &&
                   f.kind != "qfull" && f.kind != "header") {
            return "unknown fault " + f.kind;
        }
        if (!keyvals(w, i, kv) || !geti("times", f.times)) return "bad fault option";
        if (kv.count("op")) {
            if (kv["op"] == "read") f.op = 0x28;
            else if (kv["op"] == "write") f.op = 0x2A;
            else return "op is read or write";
        }
        // Queue order matters: passthrough uses the first fault that matches.
        d->faults.push_back(f);
        return "";
    }
    if (k == "ctqm") return ctqm_apply(w.size() > 1 ? find_array(w[1]) : nullptr, w);
    if (k == "seqctg" || k == "seqvol") {
        array_rec *a = w.size() > 1 ? find_array(w[1]) : nullptr;
        if (!a) return "no array " + (w.size() > 1 ? w[1] : "");
        return seqdata_line(*a, w);
    }
    std::string why;
    // A null return means the word is not a group line. Otherwise why holds the result, and an
    // empty why is success.
    if (apply_groups(w, why)) return why;
    return "unknown line " + k;
}

// The returned pointer is only a flag for "this line was mine"; its text is always empty and the
// outcome is in why. The comma expressions below set why and return that flag in one statement.
const char *model::apply_groups(const std::vector<std::string> &w, std::string &why) {
    const std::string &k = w[0];
    if (k != "cpygrp" && k != "ldevgrp" && k != "member") return nullptr;
    array_rec *a = w.size() > 1 ? find_array(w[1]) : nullptr;
    if (!a) return (why = "no array"), "";
    std::map<std::string, std::string> kv;
    int64_t v = 0;
    if (k == "cpygrp") {
        if (w.size() < 4 || w.size() > 5) return (why = "expected cpygrp ID NAME LDEVGRP1 [LDEVGRP2]"), "";
        cpygrp_rec c;
        c.name = w[2];
        c.ldevg[0] = w[3];
        if (w.size() == 5) c.ldevg[1] = w[4];
        // The LDEV group names are not checked here. They are looked up when a reply is built, so
        // the ldevgrp lines may come later.
        a->cpygrps.push_back(c);
        return (why = ""), "";
    }
    if (k == "ldevgrp") {
        if (w.size() < 3 || !keyvals(w, 3, kv)) return (why = "expected ldevgrp ID NAME [mu=N|hN] [jnl=N]"), "";
        ldevgrp_rec &g = a->ldevgrps[w[2]];
        if (kv.count("mu")) {
            std::string m = kv["mu"];
            // A leading h selects kind 2 and is cut off before parsing: "h1" gives kind 2 with mu
            // 1, "1" gives kind 1 with mu 1.
            g.mukind = m[0] == 'h' ? 2 : 1;
            if (!num(g.mukind == 2 ? m.substr(1) : m, v)) return (why = "bad mu"), "";
            g.mu = static_cast<int>(v);
        }
        if (kv.count("jnl")) {
            if (!num(kv["jnl"], v)) return (why = "bad jnl"), "";
            g.jnl = static_cast<int>(v);
        }
        return (why = ""), "";
    }
    // member ID LDEVGRP DEVNAME LDEV port=N hg=N lun=N|skip|none
    int64_t ldev;
    if (w.size() < 5 || !num(w[4], ldev) || !keyvals(w, 5, kv))
        return (why = "expected member ID LDEVGRP DEVNAME LDEV KEY=VALUE..."), "";
    member_rec m;
    m.name = w[3];
    m.ldev = static_cast<int>(ldev);
    for (auto &[key, val] : kv) {
        if (key == "lun" && (val == "skip" || val == "none")) {
            m.lunv = val == "skip" ? 0xFFFE : -1;
            continue;
        }
        if (!num(val, v)) return (why = "bad member value"), "";
        if (key == "port") m.port = static_cast<int>(v);
        else if (key == "hg") m.hg = static_cast<int>(v);
        else if (key == "lun") m.lunv = static_cast<int>(v);
        else return (why = "unknown member key " + key), "";
    }
    // The group is created if it does not exist yet, so member lines may come ahead of their
    // ldevgrp line.
    a->ldevgrps[w[2]].members.push_back(m);
    return (why = ""), "";
}

// Builds one block of system data for an instance. The array is not const because an instance seen
// for the first time is given a command LBA, which is remembered. A null dev leaves the device
// fields zero.
std::vector<uint8_t> model::sysdata(array_rec &a, int inst, bool wrong_serial, const cmddev *dev) {
    std::vector<uint8_t> b(kBlk, 0);
    const char *sig = a.type ? kSigPW : kSig01;
    memcpy(b.data(), sig, strlen(sig) + 1);
    // The "serial" fault reports a number one too high, so the block no longer matches the
    // configured array.
    ebcdic(b.data() + 48, (a.serial + (wrong_serial ? 1 : 0)), 12);
    b[62] = static_cast<uint8_t>(a.hver), b[63] = static_cast<uint8_t>(a.mver);
    b[121] = static_cast<uint8_t>(a.model), b[122] = static_cast<uint8_t>(a.mixport);
    put16(&b[124], a.unitnum), put16(&b[126], a.maxldev), put16(&b[130], a.maxlun);
    b[132] = static_cast<uint8_t>(a.maxdaxo), b[133] = static_cast<uint8_t>(a.maxvirn);
    put16(&b[134], a.maxctg), put16(&b[136], a.maxjnlg);
    b[142] = static_cast<uint8_t>(a.slprflag);
    if (dev) {
        b[104] = static_cast<uint8_t>(dev->port), b[105] = static_cast<uint8_t>(dev->target);
        b[106] = static_cast<uint8_t>(dev->lun), b[107] = static_cast<uint8_t>(dev->lun >> 8);
        b[116] = static_cast<uint8_t>(dev->fcaddr), b[117] = static_cast<uint8_t>(dev->attr);
    }
    memcpy(&b[144], a.slprmap.data(), 32);
    put16(&b[178], a.used), put16(&b[180], a.attached), put16(&b[182], a.same);
    put32(&b[204], a.clock);
    if (a.vserial) ebcdic(&b[208], a.vserial, 12);
    int maxldev = a.maxldev ? a.maxldev : 1024, unitnum = a.unitnum ? a.unitnum : 64;
    // The place of the SSID table depends on the geometry, with a zero standing for the defaults
    // 1024 and 64. The default case has 16 entries at 72, ending at 104 where the device's port
    // begins; any other has 128 at 256, filling the block to 512. Entries beyond that are left
    // out.
    size_t at = maxldev == 1024 && unitnum == 64 ? 72 : 256, room = at == 72 ? 16 : 128;
    for (size_t i = 0; i < a.ssids.size() && i < room; ++i) put16(&b[at + 2 * i], a.ssids[i]);
    if (a.lbabase) {
        auto it = a.inst_lba.find(inst);
        if (it == a.inst_lba.end()) {
            int lba = a.lbabase;
            // Finds the lowest LBA from lbabase up that no instance holds; the break leaves before
            // ++lba can step past it. With 0x100 and 0x101 taken and a base of 0x100, the result
            // is 0x102. An instance keeps its LBA until a release write frees it.
            for (bool taken = true; taken; ++lba) {
                taken = false;
                for (auto &[i2, l2] : a.inst_lba) taken |= l2 == lba;
                if (!taken) break;
            }
            it = a.inst_lba.emplace(inst, lba).first;
        }
        put16(&b[118], it->second);
    }
    // Must stay last, so that sysdata lines override whatever was generated above, the signature
    // included.
    for (auto &[off, bytes] : a.sdbytes) std::copy(bytes.begin(), bytes.end(), b.begin() + off);
    return b;
}

// Builds the standard inquiry data, or returns nothing when the device is set to inq=none or its
// serial fits neither form below. passthrough turns an empty result into a check condition.
std::vector<uint8_t> model::inquiry(const array_rec &a, const cmddev &d) const {
    static const char clusters[] = "123456789ABCDEFG", letters[] = "ABCDEFGHJKLMNPQR";
    if (!d.inq) return {};
    std::vector<uint8_t> q(128, ' ');
    // Byte 4 counts the bytes after it: 128 - 5 = 123.
    q[0] = 0, q[1] = 0, q[2] = 5, q[3] = 2, q[4] = 123, q[5] = q[6] = q[7] = 0;
    std::string prod = a.product + "-CM";
    for (size_t i = 0; i < 8 && i < a.vendor.size(); ++i) q[8 + i] = static_cast<uint8_t>(a.vendor[i]);
    for (size_t i = 0; i < 16 && i < prod.size(); ++i) q[16 + i] = static_cast<uint8_t>(prod[i]);
    memcpy(&q[32], "0000", 4);
    char t[16];
    // Serials up to 16 bits are written in hex and the larger range in decimal, each giving the
    // eight characters copied below. Serial 1000 becomes VM8003E8.
    if (a.serial >= 0 && a.serial <= 0xFFFF) {
        snprintf(t, sizeof t, "VM80%04X", a.serial);
    } else if (a.serial >= 91000000 && a.serial <= 95999999 && a.serial / 1000000 != 94) {
        snprintf(t, sizeof t, "%08d", a.serial);
    } else {
        return {};  // no identity this host layer can decode
    }
    memcpy(&q[36], t, 8);
    snprintf(t, sizeof t, "%04X", d.ldev & 0xFFFF);
    memcpy(&q[44], t, 4);
    q[48] = '0';
    q[49] = static_cast<uint8_t>(clusters[(d.port / 16) & 15]);
    q[50] = static_cast<uint8_t>(letters[d.port % 16]);
    for (size_t i = 51; i < q.size(); ++i) q[i] = 0;
    return q;
}

std::vector<uint8_t> model::inquiry83(const array_rec &a, const cmddev &d) const {
    static const char clusters[] = "123456789ABCDEFG", letters[] = "ABCDEFGHJKLMNPQR";
    // The same identities the standard data can carry, in the T10 vendor
    // identifier the host decodes (serial, LDEV and port spelled out).
    if (inquiry(a, d).empty()) return {};
    char id[40];
    // The identifier is always 26 characters here, since inquiry has already limited the serial to
    // eight digits and the LDEV is masked to five.
    int n = snprintf(id, sizeof id, "VK71 %08d %-5d     %c%c", a.serial, d.ldev & 0xFFFF, clusters[(d.port / 16) & 15],
                     letters[d.port % 16]);
    std::vector<uint8_t> q(8 + static_cast<size_t>(n), 0);
    q[1] = 0x83;
    // The page length covers the four-byte descriptor header and the identifier, so 26 characters
    // give 30, with 26 alone in byte 7.
    q[3] = static_cast<uint8_t>(4 + n);
    q[4] = 2, q[5] = 1;  // ASCII, T10 vendor identification
    q[7] = static_cast<uint8_t>(n);
    memcpy(&q[8], id, static_cast<size_t>(n));
    return q;
}

// Carries out one SCSI command with mu held throughout. Faults are chosen first and may end the
// command early; then inquiry, read and write are handled by opcode and direction, where dir 1 is
// data to the host and 0 data from it. A device that is not configured gets send = false and no
// record.
reply model::passthrough(const std::string &dev, const uint8_t *cdb, int cdblen, int dir, uint32_t len,
                         const uint8_t *out, size_t outlen) {
    std::lock_guard<std::mutex> l(mu);
    reply r;
    array_rec *a;
    cmddev *d;
    if (!find_dev(dev, a, d)) {
        r.send = false;
        return r;
    }
    int op = cdblen > 0 ? cdb[0] : -1;
    // A CDB shorter than 10 bytes has no such fields, so both count as 0.
    int lba = cdblen >= 10 ? static_cast<int>(get32(cdb + 2)) : 0;
    int blocks = cdblen >= 10 ? get16(cdb + 7) : 0;
    char head[128];
    snprintf(head, sizeof head, "%d %s %s lba=0x%x n=%d", ++seq_, d->name.c_str(),
             op == 0x28 ? "READ" : op == 0x2A ? "WRITE" : op == 0x12 ? "INQUIRY" : "OTHER", lba, blocks);
    std::string line = head;

    const fault *f = nullptr;
    // A patch fault waits for a read that has a reply to take, so its count is not spent on reads
    // of system data.
    bool reply_read = op == 0x28 && a->pending.count(lba) != 0;
    for (fault &x : d->faults)
        if (x.times != 0 && (x.op == 0 || x.op == op) && (x.kind != "patch" || reply_read)) {
            if (x.times > 0) --x.times;
            f = &x;
            break;
        }
    // Working on a copy spares the tests below a null check.
    fault applied = f ? *f : fault{};
    if (f) line += " fault=" + applied.kind;
    // Reports the command and returns r as it stands at the time of the call. on_record runs with
    // mu held, so it must not call a method that locks.
    auto finish = [&](const std::string &what) {
        if (on_record) on_record(line + (what.empty() ? "" : " " + what));
        return r;
    };
    if (applied.kind == "silence") {
        r.send = false;
        return finish("");
    }
    // Unlike the kinds around it, a delay does not end the command, which goes on as usual.
    if (applied.kind == "delay") r.delay_ms = applied.a;
    // These return before the command is carried out, so a reply that was waiting to be read stays
    // in pending for a retry.
    if (applied.kind == "busy" || applied.kind == "qfull" || applied.kind == "status") {
        r.status = applied.kind == "busy" ? 8 : applied.kind == "qfull" ? 0x28 : static_cast<uint32_t>(applied.a);
        return finish("");
    }
    if (applied.kind == "check") {
        r.status = 2;
        r.sense = sense(applied.a, applied.b);
        return finish("");
    }
    auto check = [&](int key, int asc, const std::string &why) {
        r.status = 2;
        r.sense = sense(key, asc);
        return finish(why);
    };
    std::string what;
    if (op == 0x12 && dir == 1) {
        bool evpd = cdblen > 2 && (cdb[1] & 1);
        if (evpd && cdb[2] != 0x83) return check(5, 0x24, "inquiry page refused");
        std::vector<uint8_t> q = evpd ? inquiry83(*a, *d) : inquiry(*a, *d);
        if (q.empty()) return check(5, 0x24, "inquiry refused");
        r.data.assign(len, 0);
        std::copy_n(q.begin(), std::min<size_t>(q.size(), len), r.data.begin());
        what = evpd ? "inquiry page=0x83" : "inquiry";
    } else if (op == 0x28 && dir == 1) {
        // Requiring at least one whole block also ensures that the 512-byte copy at the end of
        // this branch fits in r.data.
        if (len != static_cast<uint32_t>(blocks) * kBlk || blocks == 0) return check(5, 0x24, "bad length");
        std::vector<uint8_t> blk;
        if (lba >= kSysLba && lba <= kSysLba + 256) {
            blk = sysdata(*a, lba - kSysLba - 1, applied.kind == "serial", d);
            what = "sysdata inst=" + std::to_string(lba - kSysLba - 1);
        } else if (auto p = a->pending.find(lba); p != a->pending.end()) {
            blk = p->second;
            // A reply can be read once. The next read of this LBA, with no new command, falls to
            // the branch below.
            a->pending.erase(p);
            if (applied.kind == "header") blk[5] = 0x00;
            if (applied.kind == "patch") std::copy(applied.bytes.begin(), applied.bytes.end(), blk.begin() + applied.a);
            what = "reply code=" + std::to_string(blk[5] == 0xFF ? -1 : blk[5]);
        } else {
            // With no reply waiting, the read returns system data for the instance that owns this
            // LBA, or for -1 if none does.
            int inst = -1;
            for (auto &[i2, l2] : a->inst_lba)
                if (l2 == lba) inst = i2;
            blk = sysdata(*a, inst, applied.kind == "serial", d);
            what = "sysdata-at-cmdlba";
        }
        r.data.assign(len, 0);
        std::copy(blk.begin(), blk.end(), r.data.begin());
    } else if (op == 0x2A && dir == 0) {
        // Only the first block of the data is looked at, so that much must really be present.
        if (len != static_cast<uint32_t>(blocks) * kBlk || blocks == 0 || outlen < kBlk) return check(5, 0x24, "bad length");
        const uint8_t *cmd = out;
        if (lba >= kSysLba && lba <= kSysLba + 256) {
            // The LBA to free is in the value word. Taking the iterator that erase returns keeps
            // the loop valid while entries are removed.
            int rel = get16(cmd + 6);
            for (auto it = a->inst_lba.begin(); it != a->inst_lba.end();)
                it = it->second == rel ? a->inst_lba.erase(it) : std::next(it);
            char t[32];
            snprintf(t, sizeof t, "release=0x%x", rel);
            what = t;
        } else {
            char t[96];
            snprintf(t, sizeof t, "cmd code=%d hdr=%02x%02x%02x%02x%02x%02x%02x%02x", cmd[5], cmd[0], cmd[1], cmd[2],
                     cmd[3], cmd[4], cmd[5], cmd[6], cmd[7]);
            what = t;
            bool spec = specific_form(*a, cmd[5]);
            // Codes outside the array's list must carry bit 0x40, or they are refused before a
            // handler is looked up.
            if (!spec && !(cmd[4] & 0x40)) return check(5, 0x24, what + " refused");
            auto h = handlers_.find(cmd[5]);
            if (h == handlers_.end()) return check(5, 0x20, what + " unknown");
            std::vector<uint8_t> rep(kBlk, 0);
            // The generic form has a 12-byte header when bit 0x10 is set, with the port word at
            // 10-11. The reply uses the same header length as the command.
            int payoff = !spec && (cmd[4] & 0x10) ? 12 : 8;
            std::copy(cmd, cmd + payoff, rep.begin());
            // Code-specific commands from 176 to 202 keep their code in the reply and all others
            // show 0xFF: code 192 comes back as 192, code 212 as 0xFF.
            rep[5] = spec && cmd[5] >= 176 && cmd[5] <= 202 ? cmd[5] : 0xFF;
            int asc = 0;
            int key = h->second(*a, cmd, rep.data(), payoff, asc);
            if (key) return check(key, asc, what + " rejected");
            // A new command on the same LBA replaces a reply that was not read yet. One that was
            // refused above leaves the older reply in place.
            a->pending[lba] = rep;
        }
    } else {
        return check(5, 0x20, "unsupported");
    }
    // A short transfer changes the reported count alone: 512 bytes are reported as 256, while the
    // data is still complete.
    r.xferred = applied.kind == "short" ? len / 2 : len;
    return finish(what);
}

}  // namespace fakearray
