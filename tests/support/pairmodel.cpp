/*
 * Answers daemon requests from an in-memory picture of device pairs and of cascaded pairs that
 * hang off them. directive() builds the picture from text settings; answer() sorts a message by
 * kind and either lists the configuration itself or hands over to wtevt() or cmd(), and each reply
 * is an edited copy of its request. Pair requests write their outcome to goal, and the visible
 * halves in h follow at once or after a lag counted in SHOWPAIR queries. Volume checks and waits
 * apply pending changes straight away, except on stuck devices.
 */
#include "pairmodel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemonlink/daxomdc.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/shellutil.h"

namespace twintest {

namespace {

constexpr int LBODY = 128;  // command body in an L_CMD
constexpr int RBODY = 220;  // in an R_CMD
// Counted from the start of the body, so the area begins at message offset 244 in an L_CMD and 336
// in an R_CMD.
constexpr int AREA = 116;   // reply area in the body

// The values double as bit numbers in the status mask of wtevt(), so they have to stay below 32.
enum : int { ST_SMPL = 0, ST_COPY = 1, ST_PAIR = 2, ST_PSUS = 3, ST_SSUS = 5, ST_PSUE = 6, ST_PDUB = 10, ST_SSWS = 14 };

struct status_word {
    const char *name;
    int code;
};
const status_word status_words[] = {
    {"SMPL", ST_SMPL}, {"COPY", ST_COPY}, {"PAIR", ST_PAIR}, {"PSUS", ST_PSUS},
    {"SSUS", ST_SSUS}, {"PSUE", ST_PSUE}, {"PDUB", ST_PDUB}, {"SSWS", ST_SSWS},
};

// Base 0 lets settings be written as 16, 0x10 or 020. Empty text and trailing characters are
// refused, but out may have been overwritten by then.
bool num(const std::string &v, long long &out) {
    if (v.empty()) return false;
    char *end = nullptr;
    out = std::strtoll(v.c_str(), &end, 0);
    return end && *end == '\0';
}

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void be16(unsigned char *p, int v) { be16_put(p, static_cast<uint32_t>(v)); }
void put32(unsigned char *p, int32_t v) { std::memcpy(p, &v, 4); }
// Low byte first, unlike be16: the bytes 34 12 read as 0x1234. Request numbers are read this way,
// while 16-bit reply fields are mostly written high byte first.
int le16(const unsigned char *p) { return p[0] | (p[1] << 8); }

// Fills the field exactly. Text as long as the field or longer gets no terminator, which is why
// get_text stops at the width as well.
void put_text(unsigned char *p, size_t width, const std::string &s) {
    std::memset(p, 0, width);
    std::memcpy(p, s.data(), std::min(width, s.size()));
}
std::string get_text(const unsigned char *p, size_t width) {
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), width));
}

void put_serial(unsigned char *p, int serial) {
    // The buffer starts zeroed, so whatever the conversion leaves untouched within the 12 copied
    // bytes goes out as zero.
    char buf[16] = {};
    ebcdic_ltoa_r(buf, serial);
    std::memcpy(p, buf, 12);
}

// One setting of a half; false for an unknown key or value.
bool set_half(pm_half &h, const std::string &k, const std::string &v) {
    // A value that is not a number is no error yet: text keys such as inq or nddev accept it, and
    // the numeric keys further down refuse it.
    long long n = 0;
    bool isnum = num(v, n);
    int iv = static_cast<int>(n);
    if (k == "stat") {
        for (const status_word &w : status_words)
            if (upper(v) == w.name) return h.code = w.code, true;
        // Numbers without a name, such as 4, pass too. The plain code key in the table below sets
        // the same field without this range check.
        if (!isnum || n < 0 || n > 14) return false;
        h.code = iv;
        return true;
    }
    if (k == "vol") {
        std::string u = upper(v);
        if (u == "P" || u == "P-VOL" || u == "0") return h.vol = 0, true;
        if (u == "S" || u == "S-VOL" || u == "1") return h.vol = 1, true;
        return false;
    }
    if (k == "fence") {
        std::string u = upper(v);
        if (u == "NEVER") return h.fence = 0, true;
        if (u == "STATUS") return h.fence = 1, true;
        if (u == "DATA") return h.fence = 2, true;
        if (!isnum || n < 0 || n > 2) return false;
        return h.fence = iv, true;
    }
    if (k == "defined") return isnum ? (h.defined = n != 0, true) : false;
    // The limit matches the space that the GETLDEV reply gives this text.
    if (k == "inq") return v.size() <= ZPINQ_LEN ? (h.inq = v, true) : false;
    if (k == "ndgroup") return h.ndgroup = v, true;
    if (k == "nddev") return h.nddev = v, true;
    // Every key from here on is numeric, so one test covers the table and size.
    if (!isnum) return false;
    // Maps each key to its member, so a new int setting needs just one more row here.
    struct {
        const char *key;
        int pm_half::*field;
    } const ints[] = {
        {"ctgflags", &pm_half::ctgflags}, {"ctgid", &pm_half::ctgid},   {"arrtype", &pm_half::arrtype},
        {"opbits", &pm_half::opbits},     {"sp221", &pm_half::sp221},   {"sp239", &pm_half::sp239},
        {"noperm", &pm_half::noperm},     {"altname", &pm_half::altname}, {"serial", &pm_half::serial},
        {"port", &pm_half::port},         {"target", &pm_half::target}, {"lun", &pm_half::lun},
        {"mu", &pm_half::mu},             {"unit", &pm_half::unit},     {"ldev", &pm_half::ldev},
        {"zp", &pm_half::zp},             {"rsg", &pm_half::rsg},       {"ctqm", &pm_half::ctqm},
        {"jnl", &pm_half::jnl},           {"jnlid", &pm_half::jnlid},   {"multi", &pm_half::multi},
        {"murc", &pm_half::mu_rc},        {"muic", &pm_half::mu_ic},    {"code", &pm_half::code},
        {"pace", &pm_half::pace},         {"minap", &pm_half::minap},   {"vflag", &pm_half::vflag},
    };
    for (const auto &e : ints)
        if (k == e.key) return h.*(e.field) = iv, true;
    // Kept out of the table because the field has 64 bits; it takes n, as iv has already been
    // narrowed to int.
    if (k == "size") return h.size = static_cast<uint64_t>(n), true;
    return false;
}

}  // namespace

// The reference holds only until devs grows, since the vector may then move its elements. Defaults
// follow from the position: device 300 gets LDEV 0x22C, target 1 and LUN 44 on both halves, while
// serials and roles differ between the halves.
pm_dev &pair_model::add(const std::string &name) {
    int i = static_cast<int>(devs.size());
    devs.emplace_back();
    pm_dev &d = devs.back();
    d.name = name;
    index_[name] = static_cast<size_t>(i);
    pm_half &l = d.h[DEV_LOCAL], &r = d.h[DEV_REMOTE];
    l.serial = 64001, r.serial = 64002;
    l.vol = 0, r.vol = 1;
    l.ldev = 0x100 + i, r.ldev = 0x100 + i;
    l.lun = r.lun = i % 256;
    l.target = r.target = i / 256;
    return d;
}

// Numbering starts at 0 on each call and is padded to three digits, so prefix dev gives dev000,
// dev001 and, past 999, dev1000. Names are cut at 63 characters.
void pair_model::add_many(const std::string &prefix, int count) {
    char name[64];
    for (int i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "%s%03d", prefix.c_str(), i);
        add(name);
    }
}

pm_dev *pair_model::find(const std::string &name) {
    // The index is only a hint: tests may rebuild devs directly.
    auto it = index_.find(name);
    // The bound is tested first because devs may have shrunk; comparing the name then catches an
    // entry that now points at another device.
    if (it != index_.end() && it->second < devs.size() && devs[it->second].name == name) return &devs[it->second];
    for (size_t i = 0; i < devs.size(); ++i)
        if (devs[i].name == name) {
            // Repairs the hint so that the next lookup of this name is direct again.
            index_[name] = i;
            return &devs[i];
        }
    return nullptr;
}

// The halves are stored crosswise: x, the volume shared with the primary pair, sits in DEV_REMOTE
// and y in DEV_LOCAL. Code that picks a half of a cascaded pair has to keep to this. The returned
// reference lasts until cas grows.
pm_dev &pair_model::add_cas(const std::string &name, const std::string &of, int mu) {
    int k = static_cast<int>(cas.size());
    cas.emplace_back();
    pm_dev &e = cas.back();
    e.name = name;
    e.of = of;
    pm_half &x = e.h[DEV_REMOTE], &y = e.h[DEV_LOCAL];
    x.serial = 64002, y.serial = 64003;
    x.vol = 0, y.vol = 1;
    // The address is copied once, so later changes to the primary's remote half do not reach x.
    // With an unknown primary, x keeps its default address.
    if (const pm_dev *d = find(of)) {
        const pm_half &r = d->h[DEV_REMOTE];
        x.serial = r.serial, x.ldev = r.ldev, x.port = r.port, x.target = r.target, x.lun = r.lun;
    }
    y.ldev = 0x200 + k;
    y.lun = k % 256, y.target = k / 256;
    x.mu = y.mu = mu;
    // Takes the group name as it is now; a cpairs directive has to come before the cdev lines for
    // SHOWPAIR to report its name.
    x.ndgroup = y.ndgroup = cgroup;
    x.nddev = y.nddev = name;
    return e;
}

pm_dev *pair_model::find_cas(const std::string &name) {
    for (pm_dev &e : cas)
        if (e.name == name) return &e;
    return nullptr;
}

pm_dev *pair_model::cas_at(const pm_dev &of, int mu) {
    // Several cascaded pairs may hang off one device, told apart by the MU number of their x half;
    // the first match wins.
    for (pm_dev &e : cas)
        if (e.of == of.name && e.h[DEV_REMOTE].mu == mu) return &e;
    return nullptr;
}

// Words are applied from left to right, so a directive that fails keeps the settings made before
// the bad word. An empty word list returns false without touching err.
bool pair_model::directive(const std::vector<std::string> &w, std::string &err) {
    if (w.empty()) return false;
    const std::string &cmd = w[0];
    auto bad = [&](const std::string &word) {
        err = "bad " + cmd + " setting '" + word + "'";
        return false;
    };
    if (cmd == "pairs") {
        for (size_t i = 1; i < w.size(); ++i) {
            size_t eq = w[i].find('=');
            // A word without '=' counts as a key with an empty value: the text keys accept that
            // and are cleared, while the numeric ones refuse it.
            std::string k = w[i].substr(0, eq), v = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            long long n = 0;
            bool isnum = num(v, n);
            // maxctgid ends at 255 because the CTGID reply holds it in one byte and its bitmap has
            // 32 bytes, one bit per id.
            if (k == "group") group = v;
            else if (k == "ldevgrp") ldevgrp = v;
            else if (k == "rgroup") rgroup = v;
            else if (k == "lag" && isnum && n >= 0) lag = static_cast<int>(n);
            else if (k == "maxctgid" && isnum && n >= 0 && n <= 255) maxctgid = static_cast<int>(n);
            else if (k == "fctbl" && isnum) fctbl = static_cast<int>(n);
            else if (k == "devices" && isnum && n >= 0 && n <= 65536) add_many("dev", static_cast<int>(n));
            else return bad(w[i]);
        }
        return true;
    }
    // Settings of a device from word `from` on; lp and rp are the prefixes
    // of its local and remote half.
    auto settings = [&](pm_dev *d, size_t from, const char *lp, const char *rp) {
        // Device-wide keys are tried first, then the two half prefixes; a key without a prefix
        // goes to both halves.
        for (size_t i = from; i < w.size(); ++i) {
            size_t eq = w[i].find('=');
            if (eq == std::string::npos) return bad(w[i]);
            std::string k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
            long long n = 0;
            if (k == "lag") {
                if (!num(v, n) || n < 0) return bad(w[i]);
                d->lag = static_cast<int>(n);
            } else if (k == "fault") {
                if (v == "psue") d->fault = pm_fault::psue;
                else if (v == "pdub") d->fault = pm_fault::pdub;
                else if (v == "stuck") d->fault = pm_fault::stuck;
                else if (v == "none") d->fault = pm_fault::none;
                else return bad(w[i]);
            } else if (k.compare(0, 5, "fail.") == 0) {
                if (!num(v, n)) return bad(w[i]);
                // Stored in upper case to match the names cmd() and answer() look up:
                // fail.createpair=-5 makes CREATEPAIR on this device answer -5.
                d->fail[upper(k.substr(5))] = static_cast<int>(n);
            } else if (k.compare(0, 2, lp) == 0) {
                if (!set_half(d->h[DEV_LOCAL], k.substr(2), v)) return bad(w[i]);
            } else if (k.compare(0, 2, rp) == 0) {
                if (!set_half(d->h[DEV_REMOTE], k.substr(2), v)) return bad(w[i]);
            } else {
                // Tried on copies, so a refused value leaves both halves as they were.
                pm_half l = d->h[DEV_LOCAL], r = d->h[DEV_REMOTE];
                if (!set_half(l, k, v) || !set_half(r, k, v)) return bad(w[i]);
                d->h[DEV_LOCAL] = l, d->h[DEV_REMOTE] = r;
            }
        }
        return true;
    };
    if (cmd == "pdev") {
        if (w.size() < 2) return err = "pdev needs a device name", false;
        // A known device is updated in place, so several pdev lines can build up one device.
        pm_dev *d = find(w[1]);
        if (!d) d = &add(w[1]);
        return settings(d, 2, "l.", "r.");
    }
    if (cmd == "cpairs") {
        for (size_t i = 1; i < w.size(); ++i) {
            if (w[i].compare(0, 6, "group=") != 0 || w[i].size() == 6) return bad(w[i]);
            cgroup = w[i].substr(6);
        }
        return true;
    }
    if (cmd == "cdev") {
        // cdev NAME of=DEVICE mu=N [x.KEY=V] [y.KEY=V] [KEY=V]: x is the
        // primary group's remote volume, y the cascaded group's.
        if (w.size() < 2) return err = "cdev needs a device name", false;
        pm_dev *e = find_cas(w[1]);
        size_t from = 2;
        std::string of;
        long long mu = 1;
        // of= and mu= are picked up only ahead of the first other setting. From there on
        // settings() gets the words, where mu= is an ordinary half setting and of= is refused.
        for (; from < w.size(); ++from) {
            if (w[from].compare(0, 3, "of=") == 0) of = w[from].substr(3);
            else if (w[from].compare(0, 3, "mu=") == 0 && num(w[from].substr(3), mu) && mu >= 0) continue;
            else break;
        }
        if (!e) {
            if (of.empty()) return err = "cdev " + w[1] + " needs of=DEVICE", false;
            e = &add_cas(w[1], of, static_cast<int>(mu));
        }
        // The prefixes follow the crosswise storage of add_cas(): y is the local half, x the
        // remote one.
        return settings(e, from, "y.", "x.");
    }
    if (cmd == "pool") {
        // Built aside and added only once every word has been accepted, so a bad word leaves pools
        // unchanged. If an id is given twice, the earlier pool answers.
        pm_pool p;
        for (size_t i = 1; i < w.size(); ++i) {
            size_t eq = w[i].find('=');
            std::string k = w[i].substr(0, eq), v = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            long long n = 0;
            if (!num(v, n)) return bad(w[i]);
            int iv = static_cast<int>(n);
            if (k == "id") p.id = iv;
            else if (k == "ldev") p.ldev = iv;
            else if (k == "tpv") p.tpv = iv;
            else if (k == "used") p.used = iv;
            else if (k == "hwm") p.hwm = iv;
            else return bad(w[i]);
        }
        pools.push_back(p);
        return true;
    }
    if (cmd == "ldevrsg") {
        // -1 marks a number not given yet; both are required, and a negative one counts as
        // missing.
        long long l = -1, g = -1;
        for (size_t i = 1; i < w.size(); ++i) {
            if (w[i].compare(0, 5, "ldev=") == 0 && num(w[i].substr(5), l)) continue;
            if (w[i].compare(0, 4, "rsg=") == 0 && num(w[i].substr(4), g)) continue;
            return bad(w[i]);
        }
        if (l < 0 || g < 0) return err = "ldevrsg takes ldev=N rsg=N", false;
        ldev_rsg[static_cast<int>(l)] = static_cast<int>(g);
        return true;
    }
    err = "not a pair-model directive";
    return false;
}

void pair_model::apply(pm_dev &d) {
    // The goal is copied first and the fault's status laid over it, so a CREATEPAIR on a device
    // with fault psue ends in PSUE but keeps its new roles and group. Stuck devices are held back
    // by the callers, not here.
    d.h[0] = d.goal[0];
    d.h[1] = d.goal[1];
    if (d.fault == pm_fault::psue) d.h[0].code = d.h[1].code = ST_PSUE;
    if (d.fault == pm_fault::pdub) d.h[0].code = d.h[1].code = ST_PDUB;
    d.pending = false;
}

// Ignores the remaining lag and covers the primary pairs only; wtevt() does the same for the
// cascaded ones.
void pair_model::settle() {
    for (pm_dev &d : devs)
        if (d.pending && d.fault != pm_fault::stuck) apply(d);
}

// The change a pair request makes to device d, sent to its side's array.
void pair_model::change(pm_dev &d, int side, int opcode, const unsigned char *p) {
    int far = 1 - side;
    pm_half *g = d.goal;
    // A request that arrives during a change builds on the outcome of that change, not on the COPY
    // status shown meanwhile.
    const pm_half *h = d.pending ? d.goal : d.h;
    // While a change is pending h is goal itself, so these copies do nothing and later writes to g
    // show through h. The branches below therefore test h before they write g.
    g[0] = h[0], g[1] = h[1];
    if (opcode == CMDOP_CREATEPAIR) {
        // A new pair: whichever side receives the request becomes the P-VOL. Any other create is a
        // resync, which keeps group and fence and ends in PAIR.
        if (h[side].code == ST_SMPL && h[far].code == ST_SMPL) {
            g[side].vol = 0, g[far].vol = 1;
            // Async is tested first and wins when both request bits are set.
            int ctgflags = (p[33] & 0x40) ? CTGF_ASYNC : (p[89] & 0x80) ? CTGF_SYNC : 0;
            // The fence level sits above the two low bits of the byte: 0x08 gives 2, while 0x0C
            // gives 3, which is out of range and becomes 0.
            int fence = (p[1] >> 2) <= 2 ? (p[1] >> 2) : 0;
            for (pm_half *x : {&g[side], &g[far]}) {
                x->ctgflags = ctgflags;
                x->ctgid = ctgflags ? p[41] : 0;
                x->fence = fence;
            }
        } else if (h[side].vol == 1 && (h[side].code == ST_SSWS || h[side].code == ST_SSUS)) {
            g[side].vol = 0, g[far].vol = 1;  // swap resync: the roles change
        }
        g[0].code = g[1].code = ST_PAIR;
    } else if (opcode == CMDOP_SUSPPAIR || opcode == CMDOP_SUSPPAIR2) {
        // A split sent to the S-VOL is a takeover: that half turns SSWS and the other PSUS. Sent
        // to the P-VOL, it sets both halves to PSUS.
        if (h[side].vol == 1) {
            g[side].code = ST_SSWS;
            g[far].code = ST_PSUS;
        } else {
            g[0].code = g[1].code = ST_PSUS;
        }
    } else {  // ERASEPAIR
        // Roles and fence stay behind; a later create sets them afresh because both halves are
        // SMPL.
        for (pm_half &x : d.goal) x.code = ST_SMPL, x.ctgflags = 0, x.ctgid = 0;
    }
    // The device's own lag wins; a negative one falls back to the model's.
    int n = d.lag >= 0 ? d.lag : lag;
    if (n == 0 && d.fault != pm_fault::stuck) {
        apply(d);
        return;
    }
    d.pending = true;
    // With a lag of 2, two SHOWPAIR queries still show COPY and the third applies the goal.
    d.left = n;
    // New roles and group data show at once; only the status is held at COPY until apply() runs.
    for (int s = 0; s < 2; ++s) d.h[s] = g[s], d.h[s].code = ST_COPY;
}

// Returns false with out untouched when the message is not one it takes, which includes a known
// kind that is too short, so the caller can answer in its own way.
bool pair_model::answer(const unsigned char *req, int len, std::vector<pm_reply> &out) {
    cm_msghdr hd;
    if (len < CM_HDRLEN) return false;
    std::memcpy(&hd, req, sizeof hd);
    pm_reply base;
    base.msg.assign(req, req + len);
    if (hd.kind == L_RDCFG && len >= L_RDCFG_LEN) {
        ++requests;
        rdcfg_msg q;
        std::memcpy(&q, req, sizeof q);
        std::string g = get_text(reinterpret_cast<const unsigned char *>(q.group), sizeof q.group);
        std::string dn = get_text(reinterpret_cast<const unsigned char *>(q.device), sizeof q.device);
        std::vector<const pm_dev *> list;
        // The primary group wins if both groups have the same name, and the cascaded group exists
        // only once it has a pair.
        const bool casgrp = g != group && !cas.empty() && g == cgroup;
        if (g == group || casgrp)
            for (const pm_dev &d : casgrp ? cas : devs)
                if (dn.empty() || d.name == dn) list.push_back(&d);
        if (list.empty()) {  // unknown group or device: a listing of nothing
            rdcfg_msg m = q;
            std::memset(m.group, 0, sizeof m.group);
            m.marker = RDCFG_LAST;
            std::memcpy(base.msg.data(), &m, sizeof m);
            out.push_back(base);
            return true;
        }
        // One reply per device, in stored order; RDCFG_LAST on the final one tells the reader to
        // stop.
        for (size_t i = 0; i < list.size(); ++i) {
            const pm_dev &d = *list[i];
            // The cascaded group's local volumes play no part: an address
            // of their own on the local array.
            pm_half cl;
            // Entry 300 gets target 0x81 and LUN 44. Starting at 0x80 keeps these addresses apart
            // from those add() gives its first 32768 devices.
            cl.serial = 64001, cl.lun = static_cast<int>(i % 256), cl.target = 0x80 + static_cast<int>(i / 256);
            const pm_half &l = casgrp ? cl : d.h[DEV_LOCAL];
            // A failing device ends the listing where it stands: if the third of five fails, two
            // good replies go out and then the error.
            if (d.fail.count("L_RDCFG")) {
                base.rc = d.fail.at("L_RDCFG");
                out.push_back(base);
                return true;
            }
            rdcfg_msg m = q;
            m.marker = i + 1 == list.size() ? RDCFG_LAST : 0;
            put_text(reinterpret_cast<unsigned char *>(m.device), sizeof m.device, d.name);
            m.addr = dev_addr{l.serial, 0, l.port, l.target, l.lun, l.mu};
            m.cfgword = 0;
            m.slotdiv = 0;
            m.flags = static_cast<uint8_t>((l.multi & RDCFG_F_MULTI) | (l.ctqm & RDCFG_F_CTQM));
            m.fctbl = fctbl;
            m.unit = l.unit;
            m.jnl = static_cast<uint8_t>(l.jnl);
            m.jnlid = static_cast<uint8_t>(l.jnlid);
            put_text(reinterpret_cast<unsigned char *>(m.ldevgrp), sizeof m.ldevgrp, ldevgrp);
            pm_reply r;
            r.msg.assign(req, req + len);
            std::memcpy(r.msg.data(), &m, sizeof m);
            out.push_back(std::move(r));
        }
        return true;
    }
    if (hd.kind == R_RDCFG && len >= R_RDCFG_LEN) {
        ++requests;
        std::string dn = get_text(req + 256, 32), g = get_text(req + 128, 32);
        const bool casgrp = g != group && !cas.empty() && g == cgroup;
        // Names exactly one device, so there is no listing here, and an unknown one is an error,
        // unlike in L_RDCFG.
        const pm_dev *d = g == group ? find(dn) : casgrp ? find_cas(dn) : nullptr;
        if (!d) {
            base.rc = -9;
            out.push_back(base);
            return true;
        }
        if (d->fail.count("R_RDCFG")) {
            base.rc = d->fail.at("R_RDCFG");
            out.push_back(base);
            return true;
        }
        // The far side of a cascaded pair is y, which is stored in the local half.
        const pm_half &r = d->h[casgrp ? DEV_LOCAL : DEV_REMOTE];
        unsigned char *m = base.msg.data();
        // Six 32-bit values in the order L_RDCFG uses for its address; they fill bytes 288 to 311,
        // right up to the field cleared next.
        int32_t a[6] = {r.serial, 0, r.port, r.target, r.lun, r.mu};
        std::memcpy(m + 288, a, sizeof a);
        std::memset(m + 312, 0, 4);
        m[318] = static_cast<uint8_t>((r.multi & RDCFG_F_MULTI) | (r.ctqm & RDCFG_F_CTQM));
        put32(m + 320, fctbl);
        put32(m + 324, r.unit);
        m[328] = static_cast<uint8_t>(r.jnl);
        m[329] = static_cast<uint8_t>(r.jnlid);
        // Without an rgroup setting, the remote side reports the same group name as the local one.
        put_text(m + 336, 32, casgrp ? cgroup : rgroup.empty() ? group : rgroup);
        out.push_back(base);
        return true;
    }
    if (hd.kind == L_WTEVT && len >= L_WTEVT_LEN) {
        ++requests;
        out.push_back(wtevt(req, len));
        return true;
    }
    if ((hd.kind == L_CMD && len >= L_CMD_LEN) || (hd.kind == R_CMD && len >= R_CMD_LEN))
        return cmd(req, len, hd.kind == R_CMD, out);
    return false;
}

// Volume checks and status waits. The daemon answers a wait once it is
// over, so pending changes show at once. The halves a check sees:
//   group, local (mode 1) or waits: each device's local half;
//   group, -c (mode 4): the remote half, or with an MU number the x volume
//     of the cascaded pair on that MU (SMPL when there is none);
//   cascaded group, -c: the cascaded pair's y volume;
//   cascaded group, local: the cascaded pair's x volume.
// With an MU number, a cascaded pair on another MU shows SMPL.
pm_reply pair_model::wtevt(const unsigned char *req, int len) {
    pm_reply rep;
    rep.msg.assign(req, req + len);
    unsigned char *m = rep.msg.data();
    int32_t mode = 0, mu = -1;
    std::memcpy(&mode, m + 128, 4);
    std::memcpy(&mu, m + 240, 4);
    uint32_t mask = 0;
    std::memcpy(&mask, m + 200, 4);
    const std::string g = get_text(m + 133, 32), dn = get_text(m + 165, 32);
    const bool remote = mode == 4;
    // Every mode other than the two checks counts as a wait.
    const bool wait = mode != 1 && mode != 4;
    // Has to run before any half is read. A stuck device stays in COPY, so a wait for PAIR on it
    // fails.
    settle();
    for (pm_dev &e : cas)
        if (e.pending && e.fault != pm_fault::stuck) apply(e);
    // A journal MU number comes as MU# + 64; a volume without a cascaded
    // pair on that MU shows SMPL.
    const int cmu = mu >= 64 ? mu - 64 : mu;
    // Static because seen keeps pointers to it after the loops have moved on.
    static const pm_half no_pair{};
    std::vector<const pm_half *> seen;
    if (g == group) {
        for (const pm_dev &d : devs) {
            if (!dn.empty() && d.name != dn) continue;
            const pm_half *h = &d.h[remote ? DEV_REMOTE : DEV_LOCAL];
            // An MU number on a remote check asks for the cascaded pair's x volume, so 65 and 1
            // both look for MU 1.
            if (remote && mu >= 0) {
                const pm_dev *e = cas_at(d, cmu);
                h = e ? &e->h[DEV_REMOTE] : &no_pair;
            }
            seen.push_back(h);
        }
    } else if (!cas.empty() && g == cgroup) {
        for (const pm_dev &e : cas) {
            if (!dn.empty() && e.name != dn) continue;
            if (mu >= 0 && e.h[DEV_REMOTE].mu != cmu)
                seen.push_back(&no_pair);
            else
                seen.push_back(&e.h[remote ? DEV_LOCAL : DEV_REMOTE]);
        }
    }
    if (seen.empty()) {
        rep.rc = -9;  // no such group or volume
        return rep;
    }
    uint32_t bits = 0;
    // One bit per status seen, so PAIR sets 4 and COPY sets 2; masking with 31 keeps the shift
    // within the word.
    for (const pm_half *h : seen) bits |= 1u << (h->code & 31);
    // One volume in PAIR and one in COPY give 6. Against a wanted mask of 4 the bit 2 is left
    // over, so the wait ends with -23.
    if (wait) {
        // Reached when every volume shows one of the wanted statuses.
        rep.rc = (bits & ~mask) == 0 ? 0 : -23;
        return rep;
    }
    // Role, fence and group come from the first volume in stored order, while the status bits
    // written at 216 cover all of them.
    const pm_half &h = *seen.front();
    m[197] = static_cast<uint8_t>(h.minap);
    m[198] = 0;
    m[199] = static_cast<uint8_t>(h.jnlid);
    m[212] = h.code == ST_SMPL ? 1 : h.vol == 0 ? 2 : 3;
    // An async group reports 4 whatever its fence setting, and either kind of group adds 10: async
    // gives 14, a sync group with DATA gives 12.
    int fence = (h.ctgflags & CTGF_ASYNC) ? 4 : h.fence;
    if (h.ctgflags & (CTGF_ASYNC | CTGF_SYNC)) fence += 10;
    m[213] = static_cast<uint8_t>(h.code == ST_SMPL ? 0 : fence);
    m[214] = static_cast<uint8_t>(128 + h.pace);
    m[215] = static_cast<uint8_t>(h.ctgid);
    std::memcpy(m + 216, &bits, 4);
    m[244] = static_cast<uint8_t>(h.vflag);
    return rep;
}

bool pair_model::cmd(const unsigned char *req, int len, bool remote, std::vector<pm_reply> &out) {
    pm_reply rep;
    rep.msg.assign(req, req + len);
    unsigned char *b = rep.msg.data() + (remote ? RBODY : LBODY);
    // b and p point into the reply, which begins as a copy of the request. Parameters must be read
    // through p before a branch clears the area.
    unsigned char *p = b + AREA;
    int side = remote ? DEV_REMOTE : DEV_LOCAL;
    int op = b[32];
    const char *name = nullptr;
    // The name is the key into the device's fail table, so both SHOWPAIR opcodes share one entry,
    // as do both SUSPPAIR ones. An unknown opcode leaves before the request is counted.
    switch (op) {
        case CMDOP_GETLDEV: name = "GETLDEV"; break;
        case CMDOP_SHOWPAIR:
        case CMDOP_SHOWPAIRP: name = "SHOWPAIR"; break;
        case CMDOP_CREATEPAIR: name = "CREATEPAIR"; break;
        case CMDOP_SUSPPAIR:
        case CMDOP_SUSPPAIR2: name = "SUSPPAIR"; break;
        case CMDOP_ERASEPAIR: name = "ERASEPAIR"; break;
        case CMDOP_GETPOOLINFO: name = "GETPOOLINFO"; break;
        case CMDOP_LDEV_MAP: name = "LDEV_MAP"; break;
        default: return false;
    }
    ++requests;
    // Moves the reply out, so it has to be the last step of a branch.
    auto done = [&](int rc) {
        rep.rc = rc;
        out.push_back(std::move(rep));
        return true;
    };
    // This and LDEV_MAP name no device and are answered before the lookup, so a device's fail
    // settings do not affect them.
    if (op == CMDOP_GETPOOLINFO) {
        int id = le16(b + 92);
        for (const pm_pool &pl : pools)
            if (pl.id == id) {
                be16(p + POOLINFO_LDEV, pl.ldev);
                p[POOLINFO_TPV] = static_cast<uint8_t>(pl.tpv);
                p[POOLINFO_USED] = static_cast<uint8_t>(pl.used);
                p[POOLINFO_HWM] = static_cast<uint8_t>(pl.hwm);
                put32(b + 68, 64001);
                return done(0);
            }
        return done(-35);
    }
    if (op == CMDOP_LDEV_MAP) {
        int ldev = le16(b + 92);
        auto it = ldev_rsg.find(ldev);
        // An LDEV without an ldevrsg entry belongs to group 0.
        be16(b + 572, it == ldev_rsg.end() ? 0 : it->second);
        return done(0);
    }
    // The device and the half the request reaches; a cascaded pair's list
    // is its own.
    std::vector<pm_dev> *list = &devs;
    pm_dev *d = nullptr;
    // Only an R_CMD has its group read; a local command always means the primary group.
    const std::string dn = get_text(b + 36, 32), g = remote ? get_text(req + 128, 88) : group;
    if (g == group) {
        d = find(dn);
        int32_t mu = 0;
        std::memcpy(&mu, b + 88, 4);
        if (d && remote) {
            // A cascaded pair on the requested MU takes the request in place of the primary
            // device. side stays remote, which is that pair's x volume.
            if (pm_dev *e = cas_at(*d, mu)) d = e, list = &cas;
        }
    } else if (!cas.empty() && g == cgroup) {
        d = find_cas(dn);
        // Addressed by its own group, a cascaded pair is reached at y.
        side = DEV_LOCAL;
        list = &cas;
    }
    if (!d) return done(-9);
    // Checked before anything changes, so a forced failure leaves the device and its query count
    // alone.
    auto f = d->fail.find(name);
    if (f != d->fail.end()) return done(f->second);

    if (op == CMDOP_GETLDEV && (b[96] & CMDF_CTGID)) {
        // CTGID request: the ids in use on the half's array, as a bitmap.
        int serial = d->h[side].serial;
        uint8_t used[32] = {};
        // Counts a half only if it lies on the same array, is paired and belongs to a consistency
        // group. The highest bit of a byte is its lowest id: id 10 is bit 0x20 of byte 1.
        auto mark = [&](const pm_half &x) {
            if (x.serial == serial && x.code != ST_SMPL && (x.ctgflags & (CTGF_ASYNC | CTGF_SYNC)))
                used[(x.ctgid & 0xFF) / 8] |= static_cast<uint8_t>(0x80 >> (x.ctgid % 8));
        };
        for (const pm_dev &e : devs) mark(e.h[side]);
        // A cascaded pair's volumes lie on the arrays of both groups.
        if (list == &cas) {
            for (const pm_dev &e : devs) mark(e.h[1 - side]);
            for (const pm_dev &e : cas) mark(e.h[0]), mark(e.h[1]);
        }
        // Takes the lowest unused id up to maxctgid: with 0 and 1 in use the first byte is 0xC0
        // and 2 is offered. 255 stands for none.
        int free_id = 255;
        for (int id = 0; id <= maxctgid; ++id)
            if (!(used[id / 8] & (0x80 >> (id % 8)))) {
                free_id = id;
                break;
            }
        std::memset(p, 0, CMD_PARAM_LEN);
        p[259] = p[270] = free_id != 255;
        p[260] = p[271] = static_cast<uint8_t>(free_id);
        p[261] = p[272] = static_cast<uint8_t>(maxctgid);
        p[273] = 0x80;
        std::memcpy(p + 280, used, sizeof used);
        return done(0);
    }
    const pm_half &h = d->h[side];
    const pm_half &o = d->h[1 - side];
    if (op == CMDOP_GETLDEV) {
        std::memset(p, 0, CMD_PARAM_LEN);
        // An undefined LDEV still answers with rc 0; its flag and number simply stay zero from the
        // clear above.
        if (h.defined) {
            p[1] = 1;
            be16(p + 2, h.ldev);
        }
        // The size is split into its upper 16 and lower 32 bits: 0x100000005 goes out as 1 and 5.
        be16(p + 274, static_cast<int>(h.size >> 32));
        be32_put(p + 276, static_cast<uint32_t>(h.size));
        p[LDEVBLK_ZPMARK] = static_cast<uint8_t>(h.zp);
        std::memcpy(p + LDEVBLK_ZPINQ, h.inq.data(), std::min<size_t>(h.inq.size(), ZPINQ_LEN));
        be16(p + 382, h.rsg);
        b[112] = static_cast<uint8_t>(h.mu_rc);
        b[113] = static_cast<uint8_t>(h.mu_ic);
        b[114] = 0xFF;
        return done(0);
    }
    if (op == CMDOP_SHOWPAIR || op == CMDOP_SHOWPAIRP) {
        ++d->queries;
        // The lag counts down only here. h refers into the device, so once apply() has run, the
        // lines below report the new state.
        if (d->pending && d->fault != pm_fault::stuck) {
            if (d->left == 0) apply(*d);
            else --d->left;
        }
        // Clears from b + 116 on, so the fields there have to be written afterwards; b + 88 and
        // b[97] lie ahead of it.
        std::memset(p, 0, CMD_PARAM_LEN);
        b[97] = static_cast<uint8_t>(h.noperm);
        put32(b + 88, h.mu);
        b[116] = static_cast<uint8_t>(h.code);
        b[117] = h.vol ? 0x80 : 0;
        put_serial(b + 122, h.serial);
        be16(b + 134, h.ldev);
        put_serial(b + 136, o.serial);
        be16(b + 148, o.ldev);
        b[156] = 3;
        b[158] = static_cast<uint8_t>(h.ctgflags);
        b[159] = static_cast<uint8_t>(h.ctgid);
        b[162] = h.fence == 2 ? 0x40 : h.fence == 1 ? 0x04 : 0;
        put_text(b + 176, 12, "OPEN-V");
        // Ordered by role, not by side: a query on the S-VOL still gets the P-VOL's LDEV at 208.
        // The fields at 134 and 148 hold the queried half and its partner instead.
        const pm_half &pv = h.vol == 0 ? h : o, &sv = h.vol == 0 ? o : h;
        be16(b + 208, pv.ldev);
        be16(b + 210, sv.ldev);
        b[212] = static_cast<uint8_t>(h.port), b[213] = static_cast<uint8_t>(h.target);
        // Low byte first: LUN 300 goes out as 0x2C, 0x01.
        b[214] = static_cast<uint8_t>(h.lun), b[215] = static_cast<uint8_t>(h.lun >> 8);
        b[216] = static_cast<uint8_t>(o.port), b[217] = static_cast<uint8_t>(o.target);
        b[218] = static_cast<uint8_t>(o.lun), b[219] = static_cast<uint8_t>(o.lun >> 8);
        b[221] = static_cast<uint8_t>(h.sp221);
        b[236] = static_cast<uint8_t>(h.altname);
        b[SP_ARRTYPE] = static_cast<uint8_t>(h.arrtype);
        b[SP_OPBITS] = static_cast<uint8_t>(h.opbits);
        b[239] = static_cast<uint8_t>(h.sp239);
        // A cascaded pair reports its stored names even when empty; a primary pair falls back to
        // the model's group and the device's name.
        const bool casp = list == &cas;
        put_text(b + 413, 32, casp || !h.ndgroup.empty() ? h.ndgroup : group);
        put_text(b + 445, 32, casp || !h.nddev.empty() ? h.nddev : d->name);
        return done(0);
    }
    // A pair request. A device in a consistency group whose array takes
    // the operation group-wide changes every device of that group.
    int bit = DEVOP_RESYNC;
    // The S-VOL of a split pair turns a create into a swap resync, which has its own bit; the same
    // test in change() swaps the roles.
    if (op == CMDOP_CREATEPAIR && h.vol == 1 && (h.code == ST_SSWS || h.code == ST_SSUS)) bit = DEVOP_SWAPRESYNC;
    if (op == CMDOP_SUSPPAIR || op == CMDOP_SUSPPAIR2) bit = h.vol == 1 ? DEVOP_SWAPSPLIT : DEVOP_SPLIT;
    if (op == CMDOP_ERASEPAIR) bit = DEVOP_DELETE;
    // A set bit in opbits means the array handles that operation device by device. A first create
    // is never group-wide, as the half is still SMPL.
    bool grouped = h.code != ST_SMPL && (h.ctgflags & (CTGF_ASYNC | CTGF_SYNC)) && !(h.opbits & bit);
    if (!grouped) {
        change(*d, side, op, p);
        return done(0);
    }
    // Copied because change() writes to the half h refers to: an erase resets its ctgid to 0, and
    // comparing later devices with that would miss the rest of the group.
    int serial = h.serial, ctgid = h.ctgid;
    // Walks the list the device came from, so primary and cascaded pairs are never changed by the
    // same request, even with equal serial and ctgid.
    for (pm_dev &e : *list) {
        const pm_half &x = e.h[side];
        if (&e == d || (x.serial == serial && x.ctgid == ctgid && x.code != ST_SMPL &&
                        (x.ctgflags & (CTGF_ASYNC | CTGF_SYNC))))
            change(e, side, op, p);
    }
    return done(0);
}

}  // namespace twintest
