// The configuration completed from the arrays, against an in-process array
// behind the command-device seam: LDEV groups expanded, groups built from
// every copy group, devices resolved and their LDEV information read, and
// the physical LDEV lookup.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_dkc.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "foundation/shellutil.h"

namespace {

// A function-local static is built on first use, so the text exists whenever sink is first called.
std::string &logbuf() {
    static std::string s;
    return s;
}
int sink(const char *t) {
    logbuf() += t;
    return 1;
}

// Stores the high byte first and keeps only the low 16 bits. be32 writes two such halves, so
// 500123 becomes 00 07 A1 9B.
void be16(uint8_t *p, int v) { p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v); }
void be32(uint8_t *p, uint32_t v) { be16(p, static_cast<int>(v >> 16)), be16(p + 2, static_cast<int>(v & 0xFFFF)); }

// An LDEV group of a copy-group entry: name, MU bytes, journal bytes.
struct ldevg_def {
    std::string name;
    // By default no MU and no journal is given: 0xFF in mu0 leaves the configured MU as it is.
    // With 0xFE in mu0 the MU in mu1 is taken as kind 2, and a zero j0 makes j1 the journal
    // number.
    uint8_t mu0 = 0xFF, mu1 = 0, j0 = 0xFF, j1 = 0;
};
struct member_def {
    std::string name;
    int ldev;
    uint8_t port, hg;
    // Target and LUN in one value: 19 means target 2, LUN 3 at eight LUNs to a target. 0xFFFF
    // marks a member that is not mapped, and 0xFFFE one that is skipped without a log line.
    int lunv;
};
struct map_def {
    // lun8 is the LUN value the short reply form uses; lun16 on the next line is the long form's.
    // Tests give them different values to tell which was read.
    uint8_t port, fcaddr, hg, lun8;
    int lun16;
    int vserial = 0, vldev = 0;  // virtual identity, 0 none
};

// One array per serial, answering the orders of this Part.
struct fake_dkc {
    // The order within a vector is the order of the pages, four copy groups to a page.
    std::map<int, std::vector<std::pair<std::string, std::array<ldevg_def, 2>>>> cpygrps;  // serial -> copy groups
    std::map<std::pair<int, std::string>, std::vector<member_def>> ldevgrps;
    std::map<std::pair<int, int>, map_def> maps;  // (serial, LDEV)
    // A port without an entry answers LDEV 0.
    std::map<int, int> getldev_answer;            // port word -> LDEV number the reply names
    // Looked up before any answer is built, but after the request has been noted in seen.
    std::map<int, int> fail;                      // command code -> result
    // Copies taken before the reply overwrites the request's data, so tests can still read the
    // name that was asked for.
    std::vector<cmddev_req> seen;

    // A plain function for the responder to call; ctx carries the fake itself.
    static int order(void *ctx, cmddev_req *r, int, int) { return static_cast<fake_dkc *>(ctx)->answer(r); }

    int answer(cmddev_req *r) {
        seen.push_back(*r);
        auto f = fail.find(r->code);
        if (f != fail.end()) return f->second;
        char name[33] = {};
        // The name sits in the same buffer the reply is built in, so it is saved before the
        // clearing below. The 33rd byte keeps a name of 32 characters terminated.
        memcpy(name, r->data + 16, 32);
        uint8_t *d = r->data;
        memset(d, 0, sizeof r->data);
        switch (r->code) {
        // Both queries share one code: port 1 asks for copy groups, any other value for the
        // members of an LDEV group. mun carries the page index.
        case 0xF2: return r->port == 1 ? cpygrp(r->serial, r->mun, name, d) : ldevgrp(r->serial, r->mun, name, d);
        case 0xD5:
        case 0xDB:
        case 0xD4: {
            auto it = maps.find({r->serial, r->value});
            if (it == maps.end()) return 0;  // bytes 6 and 7 zero: not mapped
            const map_def &m = it->second;
            d[6] = 1, d[8] = m.port, d[9] = m.fcaddr, d[10] = m.hg, d[11] = m.lun8;
            be16(d + 28, m.lun16);
            // Byte 492 announces a virtual identity, with its LDEV number at 496 and its serial at
            // 500. Without one these bytes stay zero.
            if (m.vserial) {
                d[492] = 1;
                be16(d + 496, m.vldev);
                be32(d + 500, static_cast<uint32_t>(m.vserial));
            }
            return 0;
        }
        case 0xA0: {
            auto it = getldev_answer.find(r->port);
            // Bytes 2-3 name the LDEV that answered, which the caller can compare with the one it
            // wanted.
            be16(d + 2, it == getldev_answer.end() ? 0 : it->second);
            d[465] = 0x5A;
            d[466] = 0xA5;  // beyond the kept block
            return 0;
        }
        }
        // Any code the fake does not know fails with -8.
        return -8;
    }
    // An entry is 104 bytes: a 32-byte name, then two LDEV groups of 36 bytes, each a 32-byte name
    // followed by two MU and two journal bytes. A name of 32 bytes fills its field with no
    // terminator.
    void entry(uint8_t *p, const std::string &n, const std::array<ldevg_def, 2> &l) {
        memcpy(p, n.data(), std::min<size_t>(n.size(), 32));
        for (int i = 0; i < 2; ++i) {
            uint8_t *q = p + 32 + 36 * i;
            memcpy(q, l[i].name.data(), std::min<size_t>(l[i].name.size(), 32));
            q[32] = l[i].mu0, q[33] = l[i].mu1, q[34] = l[i].j0, q[35] = l[i].j1;
        }
    }
    int cpygrp(int serial, int page, const char *name, uint8_t *d) {
        auto &v = cpygrps[serial];
        // A request with a name gets that one entry and no page count. An unknown name leaves the
        // reply all zero.
        if (name[0]) {  // one copy group
            for (auto &c : v)
                if (c.first == name) entry(d + 18, c.first, c.second);
            return 0;
        }
        int n = static_cast<int>(v.size());
        // Rounds up to whole pages: five copy groups give (5 + 3) / 4 = 2. The total count goes to
        // byte 16.
        be16(d, (n + 3) / 4);
        be16(d + 16, n);
        for (int k = 0; k < 4 && page * 4 + k < n; ++k) entry(d + 18 + 104 * k, v[page * 4 + k].first, v[page * 4 + k].second);
        return 0;
    }
    int ldevgrp(int serial, int page, const char *name, uint8_t *d) {
        auto it = ldevgrps.find({serial, name});
        // An unknown LDEV group is no error here: the reply succeeds with zero pages and zero
        // members, and the code under test has to notice.
        if (it == ldevgrps.end()) return 0;
        int n = static_cast<int>(it->second.size());
        // Twelve members to a page, rounded up: 13 gives (13 + 11) / 12 = 2.
        be16(d, (n + 11) / 12);
        be16(d + 16, n);
        for (int k = 0; k < 12 && page * 12 + k < n; ++k) {
            const member_def &m = it->second[page * 12 + k];
            // A member takes 38 bytes: name 32, LDEV number 2, port 1, host group 1 and LUN value
            // 2.
            uint8_t *p = d + 18 + 38 * k;
            memcpy(p, m.name.data(), std::min<size_t>(m.name.size(), 32));
            be16(p + 32, m.ldev);
            p[34] = m.port, p[35] = m.hg;
            be16(p + 36, m.lunv);
        }
        return 0;
    }
    // For code 0xF2 the port tells the two queries apart, so kind filters on it; -1 counts every
    // request of the code.
    int count(uint8_t code, int kind = -1) const {
        int n = 0;
        for (const cmddev_req &r : seen)
            if (r.code == code && (kind < 0 || r.port == kind)) ++n;
        return n;
    }
};

struct unit_def {
    int serial;
    // Tests fill this struct by position, so the order of the fields matters. The defaults
    // describe an array that accepts copy-group queries.
    int hver = 18, flag4 = 1, flag5 = 0, protect = 1, flag6 = 0;
    int raidtype = 0, model = 3, mixport = 0, maxldev = 65280;
    // -1 means the command device belongs to no virtual array.
    int vserial = -1;
    int16_t portflag = 0xEF;  // every port's attribute
};

// Row-driven tests call SetUp and TearDown themselves for every row, and the framework calls them
// again around the whole test. Both must therefore bear being run twice in succession.
struct DkcFixture : ::testing::Test {
    fake_dkc dkc;
    // Holds the address of dkc, so SetUp assigns a fresh value into that member instead of
    // replacing the object.
    cmddev_responder resp{fake_dkc::order, &dkc};
    void SetUp() override {
        daxomcfg_reset();
        dkc = fake_dkc{};
        logbuf().clear();
        dg_setsink(sink, sink);
        cmddev_set_responder(&resp);
        // With table 4 a LUN value splits at eight to a target, which the target and LUN numbers
        // expected below depend on.
        cfg_set_fctbl(4);
    }
    void TearDown() override {
        cmddev_set_responder(nullptr);
        dg_setsink(nullptr, nullptr);
        daxomcfg_reset();
    }
    void units(const std::vector<unit_def> &us) {
        int n = static_cast<int>(us.size());
        // A failure here returns from this helper only, and the calling test goes on.
        ASSERT_EQ(unit_table_alloc(n), 0);
        cfg_set_punit_count(n);
        for (int u = 0; u < n; ++u) {
            const unit_def &d = us[static_cast<size_t>(u)];
            auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
            snprintf(p->name, sizeof p->name, "PD%d", u);
            // The path and the unit context filled below share the index u, which is how a command
            // device is tied to its array.
            p->unit = u, p->port = 255;
            p->attr4 = d.flag4, p->attr5 = d.flag5, p->protect = d.protect, p->attr6 = d.flag6;
            cmddev_add(p);
            unit_ctx *c = punit_ctx(u);
            memcpy(c->serial, ebcdic_ltoa(d.serial), 12);
            c->microver[0] = static_cast<uint8_t>(d.hver);
            c->raidtype = d.raidtype, c->dkcmodel = d.model, c->mixport = static_cast<uint8_t>(d.mixport);
            c->maxldev = d.maxldev, c->vserial = d.vserial;
            for (auto &f : c->portflag) f = d.portflag;
        }
    }
    // With host set the group gets one IPv4 host entry and still no devices, the state a lone
    // DAXOM_INST line leaves behind.
    cfg_grp *group(const char *name, bool host = true) {
        int err = 0;
        cfg_grp *g = cfg_grp_make(name, &err);
        if (host) {
            auto *h = static_cast<cfg_host *>(calloc(1, sizeof(cfg_host)));
            h->addr.family = 2;
            cfg_grp_addhost(name, h, &err);
        }
        return g;
    }
    // Returns the entry after linking it into the group, so a test can read the MU and journal
    // fields that the expansion writes back.
    cfg_ldevg *ldevg(const char *grp, const char *local, int serial, int mun = 0, int mukind = 0) {
        auto *e = static_cast<cfg_ldevg *>(calloc(1, sizeof(cfg_ldevg)));
        snprintf(e->localgrp, sizeof e->localgrp, "%s", local);
        e->serial = serial, e->mun = mun, e->mukind = mukind;
        int err = 0;
        cfg_grp_addldevg(grp, e, &err);
        return e;
    }
    // A device is found either by serial and LDEV with unit left at -1, or, with serial -1, by the
    // given unit and port.
    cfg_dev *dev(const char *grp, const char *name, int serial, int ldev, int port = 0, int unit = -1) {
        auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
        snprintf(d->name, sizeof d->name, "%s", name);
        d->serial = serial, d->ldev = ldev, d->unit = unit, d->port = port;
        int err = 0;
        cfg_grp_adddev(grp, d, &err);
        return d;
    }
    // Builds n mapped members on port 1 with consecutive LDEV numbers and LUN values, so every one
    // of them is usable.
    static std::vector<member_def> members(const std::string &prefix, int n, int ldev0 = 0x100) {
        std::vector<member_def> v;
        for (int i = 0; i < n; ++i) v.push_back({prefix + std::to_string(i), ldev0 + i, 1, 0, i});
        return v;
    }
    static int ndevs(const cfg_grp *g) {
        int n = 0;
        // The list is circular with its head inside the group, so an empty group's next pointer
        // leads straight back to the head.
        for (const cfg_dev *d = g->devs.next; d != &g->devs; d = d->next) ++n;
        return n;
    }
    bool logged(const std::string &t) const { return logbuf().find(t) != std::string::npos; }
};

// ---------------------------------------------------------------- LDEVG

TEST_F(DkcFixture, LdevGroupPagesAndMembers) {
    // The counts sit around the page size: 12 members fill one page, 13 need a second and 25 a
    // third.
    struct row {
        int members;
        int requests;
    } rows[] = {{12, 1}, {13, 2}, {25, 3}};
    for (const row &r : rows) {
        SetUp();
        units({{64015}});
        group("G");
        ldevg("G", "LG1", 64015);
        dkc.ldevgrps[{64015, "LG1"}] = members("d", r.members);
        ASSERT_EQ(setldevgrpdata(), 0) << logbuf();
        EXPECT_EQ(dkc.count(0xF2, 2), r.requests) << r.members;
        EXPECT_EQ(ndevs(cfg_grp_find_chain("G", 0)), r.members);
        // Each page asked by its index, with the LDEV group's name.
        for (int i = 0; i < r.requests; ++i) {
            // The first request is the copy-group query, so the member pages start at index 1.
            const cmddev_req &q = dkc.seen[static_cast<size_t>(1 + i)];
            EXPECT_EQ(q.code, 0xF2);
            EXPECT_EQ(q.mun, i);
            EXPECT_EQ(q.unit, 0);
            EXPECT_EQ(q.serial, 64015);
            EXPECT_EQ(q.fctbl, 100);
            EXPECT_STREQ(reinterpret_cast<const char *>(q.data + 16), "LG1");
        }
        TearDown();
    }
}

TEST_F(DkcFixture, LdevGroupExpansion) {
    units({{64015}});
    group("G");
    cfg_ldevg *e = ldevg("G", "LG1", 64015, 7, 1);
    // LG1 is the second LDEV group of the entry, so both halves have to be searched for the name.
    dkc.cpygrps[64015] = {{"G", {ldevg_def{"LG0"}, ldevg_def{"LG1", 0xFE, 3, 0x00, 9}}}};
    dkc.ldevgrps[{64015, "LG1"}] = {
        {"a", 0x10, 1, 0, 19},              // table 4: target 2, LUN 3
        {"b", 0x11, 0xFF, 0xFF, 0xFFFF},    // not mapped: logged
        {"c", 0x12, 2, 0, 0xFFFE},          // skipped without a line
        {"d", 0x13, 3, 4, 5},               // host group 4
        {std::string(32, 'x'), 0x14, 1, 0, 1},  // a name of 32 bytes: cut
    };
    ASSERT_EQ(setldevgrpdata(), 0) << logbuf();
    // The configured MU 7 of kind 1 gives way to what the copy group says: MU 3 of kind 2.
    EXPECT_EQ(e->mun, 3);
    EXPECT_EQ(e->mukind, 2);
    EXPECT_EQ(e->jnlflag, 1);
    EXPECT_EQ(e->jnl, 9);
    cfg_grp *g = cfg_grp_find_chain("G", 0);
    // Of five members b and c are dropped, leaving a, d and the one with the long name.
    ASSERT_EQ(ndevs(g), 3);
    cfg_dev *a = cfg_dev_find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tid, 2);
    EXPECT_EQ(a->lun, 3);
    // Host group and port are packed as (group + 1) * 10000 + port, so group 0 on port 1 gives
    // 10001.
    EXPECT_EQ(a->port, 10001);
    // The device now counts as addressed by port: its serial is cleared to -1 and its unit is
    // already known.
    EXPECT_EQ(a->serial, -1);
    EXPECT_EQ(a->unit, 0);
    EXPECT_EQ(a->mun, 3);
    EXPECT_EQ(a->mukind, 2);
    EXPECT_EQ(cfg_dev_find("d")->port, 5 * 10000 + 3);
    EXPECT_NE(cfg_dev_find(std::string(31, 'x').c_str()), nullptr);
    EXPECT_TRUE(logged("setldevgrpdata: COPYGRP(G) is found in DKC(Ser#:64015).\n"));
    EXPECT_TRUE(logged("setldevgrpdata: LDEVGRP(LG1) is found in COPYGRP(G) of DKC(Ser#:64015). Set MU# and JID# "
                       "if defined on COPYGRP.\n"));
    EXPECT_TRUE(logged("setldevgrpdata: SKIP : DKC(Ser#:64015)-COPYGRPNAME(G)-LDEVGRPNAME(LG1)-DEVNAME(b)-LDEV#(17) "
                       "is not mapped with any LUNs.\n"));
    EXPECT_FALSE(logged("DEVNAME(c)"));
}

TEST_F(DkcFixture, LdevGroupMuKept) {
    // MU byte 0xFF keeps the configured MU; a copy group without our LDEV
    // group says so and goes on; an empty one is silent.
    struct row {
        std::array<ldevg_def, 2> l;
        const char *line;
        int mun, mukind;
    } rows[] = {
        {{ldevg_def{"LG1", 0xFF, 0, 0xFF, 0}, ldevg_def{}}, "LDEVGRP(LG1) is found", 7, 1},
        {{ldevg_def{"OTHER", 0xFE, 2}, ldevg_def{"X", 0, 5}},
         "setldevgrpdata: LDEVGRP(LG1) is NOT found in COPYGRP(G) of DKC(Ser#:64015). Cannot Set MU# and JID# from "
         "the COPYGRP of DKC.\n",
         7, 1},
        {{ldevg_def{}, ldevg_def{}}, nullptr, 7, 1},
        {{ldevg_def{"X"}, ldevg_def{"LG1", 0x00, 0x3F}}, "LDEVGRP(LG1) is found", 0x3F, 1},
    };
    for (const row &r : rows) {
        SetUp();
        units({{64015}});
        group("G");
        cfg_ldevg *e = ldevg("G", "LG1", 64015, 7, 1);
        dkc.cpygrps[64015] = {{"G", r.l}};
        dkc.ldevgrps[{64015, "LG1"}] = members("d", 1);
        ASSERT_EQ(setldevgrpdata(), 0) << logbuf();
        // In the last row mu0 is 0x00, so the MU becomes 0x3F; the other rows keep the configured
        // 7.
        EXPECT_EQ(e->mun, r.mun);
        EXPECT_EQ(e->mukind, r.mukind);
        if (r.line)
            EXPECT_TRUE(logged(r.line)) << logbuf();
        else
            EXPECT_FALSE(logged("COPYGRP")) << logbuf();
        TearDown();
    }
}

TEST_F(DkcFixture, LdevGroupFailures) {
    struct row {
        const char *what;
        unit_def unit;
        int fail_code, fail_kind;
        bool members;
        const char *line;
    } rows[] = {
        {"unknown serial", {64016}, 0, 0, true, "setldevgrpdata: DKC(Ser#:64015) is not found from command device(s).\n"},
        {"old array", {64015, 17}, 0, 0, true, "ERROR : setldevgrpdata: DKC(Ser#:64015) does not support DAXOM_LDEVG.\n"},
        {"no flag4", {64015, 18, 0}, 0, 0, true, "ERROR : setldevgrpdata: DKC(Ser#:64015) does not support DAXOM_LDEVG.\n"},
        {"virtual", {64015, 18, 1, 0, 1, 0, 0, 3, 0, 65280, 500}, 0, 0, true,
         "ERROR : setldevgrpdata: CMDDEV of VDKC(Ser#:64015) does not support COPYGRP/LDEVGRP.\n"},
        {"copy group fails", {64015}, 0xF2, 1, true,
         "setldevgrpdata: ERROR: DKC(Ser#:64015) cannot execute GET_CLI_PARAM(GETCPYGRP).\n"},
        {"ldev group fails", {64015}, 0xF2, 2, true,
         "setldevgrpdata: ERROR: DKC(Ser#:64015) cannot execute GET_CLI_PARAM(GETLDEVGRP).\n"},
        {"no members", {64015}, 0, 0, false, "setldevgrpdata: ERROR: ldevgrpname(LG1) is not found in DKC(Ser#:64015)\n"},
    };
    for (const row &r : rows) {
        SetUp();
        units({r.unit});
        group("G");
        ldevg("G", "LG1", 64015);
        if (r.members) dkc.ldevgrps[{64015, "LG1"}] = members("d", 2);
        // The fail map cannot be used here, because it works by command code and both queries are
        // 0xF2.
        if (r.fail_code) {
            // Only the request of that kind fails.
            fake_dkc *k = &dkc;
            int kind = r.fail_kind;
            // The lambda below has to act as a plain function and cannot capture, so it reaches
            // the fake through statics that are set again for every row.
            static fake_dkc *cur;
            static int curkind;
            cur = k, curkind = kind;
            static cmddev_responder rr{[](void *, cmddev_req *q, int, int) {
                                           if (q->code == 0xF2 && q->port == curkind) return -19;
                                           return cur->answer(q);
                                       },
                                       nullptr};
            // Stays in force until this row's TearDown; the next SetUp puts the ordinary responder
            // back.
            cmddev_set_responder(&rr);
        }
        EXPECT_EQ(setldevgrpdata(), -1) << r.what;
        EXPECT_TRUE(logged(r.line)) << r.what << "\n" << logbuf();
        TearDown();
    }
}

TEST_F(DkcFixture, GroupWithoutValidDevices) {
    units({{64015}});
    group("G");
    ldevg("G", "LG1", 64015);
    // G expands well, yet the call as a whole fails because H ends up without devices.
    group("H");  // neither devices nor LDEV groups
    dkc.ldevgrps[{64015, "LG1"}] = members("d", 1);
    EXPECT_EQ(setldevgrpdata(), -1);
    EXPECT_TRUE(logged("setldevgrpdata: ERROR : GRPNAME(H) has no valid devices.\n"));
    // Every member unusable: G itself has none.
    SetUp();
    units({{64015}});
    group("G");
    ldevg("G", "LG1", 64015);
    // One member is unmapped and the other has the skipped LUN value, so the group stays empty
    // even though the array knows both.
    dkc.ldevgrps[{64015, "LG1"}] = {{"x", 1, 0xFF, 0xFF, 0xFFFF}, {"y", 2, 1, 0, 0xFFFE}};
    EXPECT_EQ(setldevgrpdata(), -1);
    EXPECT_TRUE(logged("setldevgrpdata: ERROR : GRPNAME(G) has no valid devices.\n"));
}

TEST_F(DkcFixture, AddPhysDuplicateAndReserved) {
    units({{64015}});
    group("G");
    dev("G", "d0", 64015, 5);
    cfg_ldevg *e = ldevg("G", "LG1", 64015);
    dkc_member m{};
    snprintf(m.name, sizeof m.name, "d0");
    // A duplicate device name is passed over and still counts as success, whereas the reserved
    // group name below is an error.
    EXPECT_EQ(daxomcfgaddphysf("G", e, &m, 0), 0);
    EXPECT_TRUE(logged("daxomcfgaddphysf : SKIP : the devicename(d0) is duplicated with a device in the DAXOM "
                       "instance (cpygrp:G,ldevgrp:LG1,found cpygrp[name:G,ser#64015])\n"))
        << logbuf();
    EXPECT_EQ(daxomcfgaddphysf("DAXOM_DEV", e, &m, 0), -1);
    EXPECT_TRUE(logged("daxomcfgaddphysf : ERROR: A reserved string is used as groupname, or extra character(s) "
                       "exist(s) behind a reserved string.: DAXOM_DEV\n"));
}

// ------------------------------------------------- groups from copy groups

TEST_F(DkcFixture, GroupsFromEveryCopyGroup) {
    units({{64015}, {64016, 17}});  // the second array is passed over
    // The monitor's own address is given as NONE, so the groups built here must fall back to the
    // loopback address and take over the port text.
    snprintf(cfg_mon_block()->addrtext, 65, "NONE");
    snprintf(cfg_mon_block()->svctext, 64, "31001");
    cfg_mon_block()->addr.family = 2;
    group("CG0");  // a group with only a DAXOM_INST line
    // No group has devices or LDEV groups, and in that state setldevgrpdata builds its groups from
    // every copy group of the arrays.
    ASSERT_EQ(cfg_nodevs(), 1);
    dkc.cpygrps[64015] = {
        {"CG0", {ldevg_def{"L0"}, ldevg_def{}}},
        {"CG1", {ldevg_def{"LP", 0xFE, 2, 0, 4}, ldevg_def{"LS", 0, 1}}},
        {"CG2", {ldevg_def{"LU"}, ldevg_def{}}},
        {"CG3", {ldevg_def{"L3"}, ldevg_def{}}},
        {"CG4", {ldevg_def{"L4"}, ldevg_def{}}},  // on the second page
    };
    // p1 appears twice in LP to provoke the duplicate check, while p0 appears in both LP and LS,
    // which is allowed because they become separate groups.
    dkc.ldevgrps[{64015, "LP"}] = {{"p0", 1, 1, 0, 0}, {"p1", 2, 1, 0, 1}, {"p1", 3, 1, 0, 2}};
    dkc.ldevgrps[{64015, "LS"}] = {{"p0", 4, 2, 0, 0}};
    dkc.ldevgrps[{64015, "LU"}] = {{"u0", 5, 0xFF, 0xFF, 0xFFFF}};
    dkc.ldevgrps[{64015, "L3"}] = members("m3_", 1);
    dkc.ldevgrps[{64015, "L4"}] = members("m4_", 1);
    ASSERT_EQ(setldevgrpdata(), 0) << logbuf();
    EXPECT_EQ(dkc.count(0xF2, 1), 2);  // two pages of copy groups
    EXPECT_TRUE(logged("setldevallgrpdata: SKIP : copygroup(CG0) has already been defined.\n"));
    // A copy group with two LDEV groups turns into two groups of the same name: chain position 0
    // from LP and 1 from LS.
    cfg_grp *g0 = cfg_grp_find_chain("CG1", 0), *g1 = cfg_grp_find_chain("CG1", 1);
    ASSERT_NE(g0, nullptr);
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(ndevs(g0), 2);  // p1 twice in one copy group: the second skipped
    EXPECT_TRUE(logged("SKIP : daxomcfgaddphysffromdkc : the devicename(p1) is duplicated in the same copygroup "
                       "(cpygrp:CG1,ldevgrp:LP,ser#64015])\n"))
        << logbuf();
    EXPECT_EQ(ndevs(g1), 1);
    EXPECT_STREQ(g0->localgrp, "LP");
    EXPECT_STREQ(g1->localgrp, "LS");
    cfg_dev *p0 = cfg_grp_finddev(g0, "p0");
    EXPECT_EQ(p0->mun, 2);
    EXPECT_EQ(p0->mukind, 2);
    EXPECT_EQ(p0->jnlflag, 1);
    EXPECT_EQ(p0->jnl, 4);
    EXPECT_EQ(g0->ldevgs.next->serial, -1);
    // Both sides talk to this instance.
    for (cfg_grp *g : {g0, g1}) {
        ASSERT_NE(g->hosts.next, &g->hosts);
        cfg_host *h = g->hosts.next;
        EXPECT_STREQ(h->addrtext, "127.0.0.1");
        EXPECT_EQ(h->addr.v4[0], 127);
        EXPECT_EQ(h->addr.v4[3], 1);
        // The port is stored high byte first: 31001 is 0x7919, so the first byte must be 0x79.
        EXPECT_EQ(reinterpret_cast<uint8_t *>(&h->addr.port)[0], 31001 >> 8);
        EXPECT_EQ(h->state, 2);
    }
    EXPECT_TRUE(logged("grpname:[CG1] has set default ipaddr:[127.0.0.1] and port:[31001].\n"));
    // Its only member is unmapped, so no group of that name may be left behind.
    EXPECT_EQ(cfg_grp_find_chain("CG2", 0), nullptr);
    EXPECT_TRUE(logged("setldevallgrpdata: DKC(Ser#:64015)-LDEVNAME(LU)-DEVNAME(u0) is not mapped with any LUNs. "
                       "Not registered to DAXOM.\n"));
    EXPECT_TRUE(logged("setldevallgrpdata: DKC(Ser#:64015)-LDEVNAME(LU) has no valid LUNs. It doesn't register to "
                       "DAXOM.\n"));
    EXPECT_NE(cfg_grp_find_chain("CG4", 0), nullptr);
    // The port query of every member went out with the length 596.
    EXPECT_EQ(dkc.count(0xA0), 6);
}

TEST_F(DkcFixture, CopyGroupUnitsPassedOver) {
    struct row {
        unit_def u;
        bool asked;
        const char *line;
    } rows[] = {
        {{64015}, true, nullptr},
        {{64015, 17}, false, nullptr},
        {{64015, 18, 0}, false, nullptr},
        {{64015, 18, 1, 1}, false, nullptr},        // flag5 set
        {{64015, 18, 1, 0, 0, 0}, false, nullptr},  // neither protect nor flag6
        {{64015, 18, 1, 0, 0, 1}, true, nullptr},   // flag6 alone
        {{64015, 18, 1, 0, 1, 0, 0, 3, 0, 65280, 700}, false,
         "setallldevgrpdata: SKIP , because CMDDEV of VDKC(Ser#:700::unitid:0) does not support COPYGRP/LDEVGRP\n"},
    };
    for (const row &r : rows) {
        SetUp();
        units({r.u});
        // Passing a unit over is no failure: the result is 0 in every row, so only the requests
        // sent show whether the array was asked.
        EXPECT_EQ(setallldevgrpdata(), 0);
        // The fake holds no copy groups here, so an array that is asked replies with zero pages.
        EXPECT_EQ(dkc.count(0xF2, 1) > 0, r.asked);
        if (r.line) {
            EXPECT_TRUE(logged(r.line)) << logbuf();
        }
        TearDown();
    }
}

TEST_F(DkcFixture, FromDkcAndDefHost) {
    int err = 0;
    group("A");                 // host only: handed back
    EXPECT_EQ(cfg_grp_fromdkc("A", &err), cfg_grp_find_chain("A", 0));
    dev("A", "a0", 1, 1);       // with a device: a new group
    // A includes a device now, so a separate group comes back. It joins the chain only through the
    // cfg_grp_link call below.
    cfg_grp *n = cfg_grp_fromdkc("A", &err);
    ASSERT_NE(n, cfg_grp_find_chain("A", 0));
    cfg_grp_link("A", n);
    EXPECT_EQ(cfg_grp_find_chain("A", 1), n);
    // A name can stand for two groups at most, chain positions 0 and 1; the third request gives
    // null and sets err to 2.
    EXPECT_EQ(cfg_grp_fromdkc("A", &err), nullptr);  // a third
    EXPECT_EQ(err, 2);
    // IPv6 defaults.
    cfg_mon *m = cfg_mon_block();
    m->addr.family = 23;
    snprintf(m->addrtext, sizeof m->addrtext, "NONE6");
    snprintf(m->svctext, sizeof m->svctext, "4000");
    cfg_host *h = cfg_grp_defhost(n);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->addr.family, 23);
    EXPECT_STREQ(h->addrtext, "::1");
    EXPECT_EQ(h->addr.v6[15], 1);
    EXPECT_TRUE(logged("grpname:[A] has set default ipaddr:[::1] and port:[4000].\n"));
}

// ------------------------------------------------------------ setldevdata

TEST_F(DkcFixture, LdevMapAllForms) {
    // Covers which of the two map commands each combination of raid type and model uses, and how
    // port, target and LUN come out of its reply.
    struct row {
        int raidtype, model, mixport;
        uint8_t code;
        int port, tid, lun;
    } rows[] = {
        {0, 3, 0, 0xDB, 7, 2, 3},     // long form: LUN value 19 from bytes 28-29
        {2, 5, 1, 0xDB, 30007, 2, 3}, // mixport: host group 2 + 1
        {0, 2, 0, 0xD5, 7, 1, 1},     // short form: LUN value 9 from byte 11
        {1, 6, 0, 0xD5, 7, 1, 1},
        {3, 7, 0, 0xDB, 7, 2, 3},
    };
    for (const row &r : rows) {
        SetUp();
        unit_def u{64015};
        u.raidtype = r.raidtype, u.model = r.model, u.mixport = r.mixport;
        units({u});
        group("G");
        cfg_dev *d = dev("G", "d", 64015, 0x40);
        // The two LUN values differ on purpose: 19 splits into target 2, LUN 3 and 9 into target
        // 1, LUN 1, so the result shows which bytes were read. Host group 2 shows up in the port
        // only in the mixport row, as 30007.
        dkc.maps[{64015, 0x40}] = {7, 0xEF, 2, 9, 19};
        // Answers with the LDEV asked for, so the port is not tried again under another number.
        dkc.getldev_answer[r.port] = 0x40;
        ASSERT_EQ(setldevdata(0), 0) << logbuf();
        EXPECT_EQ(dkc.seen[0].code, r.code);
        EXPECT_EQ(dkc.seen[0].value, 0x40);
        EXPECT_EQ(dkc.seen[0].serial, 64015);
        EXPECT_EQ(dkc.seen[0].fctbl, 100);
        EXPECT_EQ(d->unit, 0);
        EXPECT_EQ(d->port, r.port);
        EXPECT_EQ(d->tid, r.tid) << int(r.code);
        EXPECT_EQ(d->lun, r.lun) << int(r.code);
        TearDown();
    }
}

TEST_F(DkcFixture, VirtualIdentityAndPhysLookup) {
    units({{64015}});
    group("G");
    cfg_dev *d = dev("G", "d", 64015, 0x40);
    cfg_dev *e = dev("G", "e", 64015, 0x41);
    // Only d has a virtual identity, yet one such device is enough to raise the flag checked
    // below.
    dkc.maps[{64015, 0x40}] = {1, 0xEF, 0, 0, 1, 500123, 0x2222};
    dkc.maps[{64015, 0x41}] = {1, 0xEF, 0, 0, 2};
    ASSERT_EQ(setldevdata(0), 0) << logbuf();
    EXPECT_EQ(d->vserial, 500123);
    EXPECT_EQ(d->vldev, 0x2222);
    EXPECT_EQ(e->vserial, 0);
    EXPECT_EQ(cfg_vident_flag(), 1);
    EXPECT_EQ(dkc.count(0xD4), 2);
    // Serial and LDEV number must both match. A hit rewrites the request to the physical pair and
    // returns 1; a miss returns 0 and leaves it unchanged.
    struct row {
        int serial, value, rc, out_serial, out_value;
    } rows[] = {{500123, 0x2222, 1, 64015, 0x40}, {500123, 0x2223, 0, 500123, 0x2223}, {500124, 0x2222, 0, 500124, 0x2222}};
    for (const row &r : rows) {
        cmddev_req q{};
        q.serial = r.serial;
        q.value = static_cast<uint16_t>(r.value);
        EXPECT_EQ(getphysldev(&q), r.rc);
        EXPECT_EQ(q.serial, r.out_serial);
        EXPECT_EQ(q.value, r.out_value);
    }
}

TEST_F(DkcFixture, NoLdevMapWithVcmdRows) {
    units({{64015}});
    // With a vcmd row present setldevdata sends no 0xD4 query, so the virtual identity the fake
    // offers is never picked up.
    ASSERT_EQ(vcmd_alloc(1), 0);
    vcmd_row(0)->vserial = 64015;
    vcmd_row(0)->unit = 0;
    group("G");
    cfg_dev *d = dev("G", "d", 64015, 0x40);
    dkc.maps[{64015, 0x40}] = {1, 0xEF, 0, 0, 1, 500123, 0x2222};
    ASSERT_EQ(setldevdata(0), 0) << logbuf();
    EXPECT_EQ(dkc.count(0xD4), 0);
    EXPECT_EQ(d->vserial, 0);
    // Forced on by hand so that the lookup is tried although no device has a virtual identity.
    cfg_set_vident_flag(1);
    cmddev_req q{};
    // Serial 0 and LDEV 0 equal the empty virtual fields of d, and must still find nothing.
    q.serial = 0;
    EXPECT_EQ(getphysldev(&q), 0);
}

TEST_F(DkcFixture, CachedTwin) {
    units({{64015}});
    group("G");
    group("H");
    cfg_dev *a = dev("G", "a", 64015, 0x40);
    // Same serial and LDEV as a, in another group: port, target, LUN and virtual identity are
    // taken from the first device instead of being asked for again.
    cfg_dev *b = dev("H", "b", 64015, 0x40);
    dkc.maps[{64015, 0x40}] = {1, 0xEF, 0, 0, 19, 9, 8};
    ASSERT_EQ(setldevdata(0), 0) << logbuf();
    EXPECT_EQ(dkc.count(0xDB), 1);  // the twin is not sent again
    EXPECT_EQ(dkc.count(0xD4), 1);
    EXPECT_EQ(dkc.count(0xA0), 2);  // both read their LDEV information
    EXPECT_EQ(b->unit, a->unit);
    EXPECT_EQ(b->port, a->port);
    EXPECT_EQ(b->tid, 2);
    EXPECT_EQ(b->lun, 3);
    EXPECT_EQ(b->vserial, 9);
    EXPECT_EQ(b->vldev, 8);
}

TEST_F(DkcFixture, GetLdevRequestAndPortRetry) {
    // When another LDEV answers on a port above 31, the port is lowered by 31 and asked again
    // until it is in range: 70 leads to 39 and then 8. This applies only to raid type 0, model 2
    // and a device given by serial.
    struct row {
        int raidtype, model, port, serial;
        std::vector<int> ports_asked;
        int final_port;
    } rows[] = {
        {0, 2, 40, 64015, {40, 9}, 9},        // another LDEV on port 40: asked on 9 and no further
        {0, 2, 70, 64015, {70, 39, 8}, 8},
        {0, 3, 40, 64015, {40}, 40},          // model 3: no retry
        {1, 2, 40, 64015, {40}, 40},          // raid type 1: no retry
        {0, 2, 40, -1, {40}, 40},             // a port-addressed device: no retry
    };
    for (const row &r : rows) {
        SetUp();
        unit_def u{64015};
        u.raidtype = r.raidtype, u.model = r.model;
        units({u});
        group("G");
        cfg_dev *d = dev("G", "d", r.serial, 0x40, r.port, 0);
        d->unit = 0;
        d->tid = 3, d->lun = 4, d->mun = 2;
        if (r.serial != -1) {
            // Resolved already through a twin of another chain position.
            dkc.maps[{64015, 0x40}] = {static_cast<uint8_t>(r.port), 0xEF, 0, 4, 4};
            d->unit = -1;
        }
        // Ports further down the walk have no entry and answer LDEV 0, which does not match 0x40
        // either, so only the port range ends the retries.
        dkc.getldev_answer[r.port] = 0x99;  // never the LDEV asked for
        ASSERT_EQ(setldevdata(0), 0) << logbuf();
        std::vector<int> asked;
        for (const cmddev_req &q : dkc.seen)
            if (q.code == 0xA0) asked.push_back(q.port);
        EXPECT_EQ(asked, r.ports_asked) << r.port << " " << r.model;
        EXPECT_EQ(d->port, r.final_port);
        EXPECT_EQ(d->ldevblk[465], 0x5A);  // bytes 0-465 kept
        TearDown();
    }
}

TEST_F(DkcFixture, GetLdevFlagsAndFields) {
    struct row {
        // In these rows bit 0x01 goes with raid types 1 and 3, and bit 0x10 with a port that
        // carries a host group, such as 20005.
        int raidtype, port;
        uint8_t flags;
    } rows[] = {{0, 5, 0x00}, {1, 5, 0x01}, {3, 20005, 0x11}, {2, 10005, 0x10}};
    for (const row &r : rows) {
        SetUp();
        unit_def u{64015};
        u.raidtype = r.raidtype, u.model = 7;
        units({u});
        group("G");
        cfg_dev *d = dev("G", "d", -1, 1, r.port, 0);
        d->tid = 3, d->lun = 4, d->mun = 2;
        cfg_set_fctbl(-1);
        ASSERT_EQ(setldevdata(0), 0) << logbuf();
        // A device addressed by port needs no mapping query, so this is the only request.
        ASSERT_EQ(dkc.seen.size(), 1u);
        const cmddev_req &q = dkc.seen[0];
        EXPECT_EQ(q.code, 0xA0);
        EXPECT_EQ(q.flags, r.flags);
        EXPECT_EQ(q.port, r.port);
        EXPECT_EQ(q.tid, 3);
        EXPECT_EQ(q.lun, 4);
        EXPECT_EQ(q.mun, 2);
        EXPECT_EQ(q.fctbl, 1);  // -1 counts as 1
        // The device itself has serial -1, so the request takes the array's serial from the unit
        // context.
        EXPECT_EQ(q.serial, 64015);
        TearDown();
    }
}

TEST_F(DkcFixture, SetLdevDataFailures) {
    struct row {
        const char *what;
        int serial, ldev, port, unit, model;
        bool mapped;
        uint8_t failcode;
        const char *line;
    } rows[] = {
        {"unknown serial", 64099, 1, 0, -1, 3, true, 0,
         "setldevdata: Serial#(64099) is not found from command device(s).:[GRPNAME(G),DEVNAME(d)]\n"},
        {"beyond maxldev", 64015, 4096, 0, -1, 3, true, 0,
         "setldevdata: LDEV#(4096) of [devname:d] is not supported by the RAID(Serial#64015).[MAXLDEVNUM:4096]\n"},
        {"map all fails", 64015, 1, 0, -1, 3, true, 0xDB,
         "setldevdata: This command device(64015) is not ready or doesn't support LDEV_MAP_ALL command.\n"},
        {"not mapped", 64015, 1, 0, -1, 3, false, 0,
         "setldevdata: The device [Serial#(64015),LDEV#(1)] is not mapped to any logical units.:[GRPNAME(G),DEVNAME(d)]\n"},
        {"map fails", 64015, 1, 0, -1, 3, true, 0xD4,
         "setldevdata: This command device(64015) is not ready or doesn't support LDEV_MAP command.\n"},
        {"getldev fails", 64015, 1, 0, -1, 3, true, 0xA0, "setldevdata: command control device is not ready.\n"},
        {"port above 31", -1, 1, 40, 0, 1, true, 0, "setldevdata: 'd' has an invalid port no(CL3-J ):uid=0,raidtype=1.\n"},
        {"bad unit", -1, 1, 1, 5, 3, true, 0, "setldevdata: 'd' has invalid DKCID(5).\n"},
    };
    for (const row &r : rows) {
        SetUp();
        unit_def u{64015};
        // The limit is exclusive, since LDEV numbers start at 0: with 4096 as the maximum, LDEV
        // 4096 is the first one refused.
        u.maxldev = 4096, u.model = r.model;
        units({u});
        group("G");
        dev("G", "d", r.serial, r.ldev, r.port, r.unit);
        if (r.mapped) dkc.maps[{64015, r.ldev}] = {1, 0xEF, 0, 0, 1};
        // Makes one step of the sequence fail, so each row stops at its own message.
        if (r.failcode) dkc.fail[r.failcode] = -19;
        EXPECT_EQ(setldevdata(0), -1) << r.what;
        EXPECT_TRUE(logged(r.line)) << r.what << "\n" << logbuf();
        TearDown();
    }
}

TEST_F(DkcFixture, ChainOneOnly) {
    units({{64015}});
    group("G");
    dev("G", "g0", -1, 1, 1, 0);
    // G has a device already, so this returns a second, unlinked group.
    cfg_grp *n = cfg_grp_fromdkc("G", nullptr);
    cfg_dev *x = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
    snprintf(x->name, sizeof x->name, "h0");
    x->serial = -1, x->unit = 0, x->port = 2;
    // The list is closed into a ring by hand, with head and device pointing at each other, because
    // the group is not yet reachable by name.
    n->devs.next = n->devs.prev = x;
    x->next = x->prev = &n->devs;
    cfg_grp_link("G", n);
    ASSERT_EQ(setldevdata(1), 0);
    // The argument picks the chain position: only h0 on port 2 is queried, and g0 in the first
    // group is left alone.
    ASSERT_EQ(dkc.seen.size(), 1u);
    EXPECT_EQ(dkc.seen[0].port, 2);
}

}  // namespace
