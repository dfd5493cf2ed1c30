// L_RDEVT queries through the in-process responder.
#include <cstring>
#include <string>
#include <vector>

#include "daemonlink/rdevt.h"
#include "linktest.h"
#include "support/link_script.h"

namespace {

// Checks the requests that the L_RDEVT calls build and the results they make of the replies. A
// test queues replies in a link_script, makes the call, then reads the recorded request back as an
// rdevt_msg. Replies are used in the order they were queued. Where daemon_flags runs first, its
// L_DEBUG exchange is request 0 and the queries start at index 1. The flag word it latches acts on
// later calls: with 0, cm_evttarget sends no query at all.
struct Rdevt : linktest::LinkFixture {
    // Latches the daemon's words from an L_DEBUG reply with this flag word.
    void daemon_flags(twintest::link_script &s, int32_t dflags, int32_t fctbl = 3) {
        s.reply(0, [=](unsigned char *m) {
            reinterpret_cast<ldebug_msg *>(m)->dflags = dflags;
            reinterpret_cast<ldebug_msg *>(m)->fctbl = fctbl;
        });
        ASSERT_EQ(cmc_debugf(DBG_GETCMDTRC, nullptr, nullptr, nullptr), 0);
    }
};

// An index with no recorded request makes at() throw, so read a request only after the call that
// sends it.
const rdevt_msg &req(const twintest::link_script &s, size_t i) {
    return *reinterpret_cast<const rdevt_msg *>(s.requests().at(i).data());
}

// Authentication records as the login keeps them, reduced to what the
// permission rule reads.
struct auth_rec {
    int32_t serial;
    uint8_t other[332];
    // One bit for each group: 128 bytes cover groups 0 to 1023.
    uint8_t rsg[128];
};

// Bits count from the top of each byte: group 5 is 0x04 in byte 0, group 1023 is 0x01 in byte 127.
// The index is not checked, so g must stay within 0 to 1023.
void allow(auth_rec &r, int g) { r.rsg[g / 8] |= static_cast<uint8_t>(0x80 >> (g % 8)); }

// Hands over the vector's own storage, so recs must outlive the table and not grow while it is in
// use. Record size and field offsets go with it, which lets auth_rec have a layout of its own.
cm_authtab table_of(std::vector<auth_rec> &recs) {
    return cm_authtab{recs.data(), static_cast<int>(recs.size()), sizeof(auth_rec), offsetof(auth_rec, serial),
                      offsetof(auth_rec, rsg)};
}

TEST(RsgPerm, RuleOverUnitsAndGroups) {
    std::vector<auth_rec> recs(2, auth_rec{});
    recs[0].serial = 0;  // unit 0: no valid record
    recs[1].serial = 64015;
    allow(recs[1], 5);
    allow(recs[1], 1023);
    cm_authtab t = table_of(recs);
    struct {
        int unit, g, want;
    } rows[] = {
        {0, 0, 0},       // no record, group 0: not checked
        {0, 5, -55},     // no record, groups 1..1023 need one
        {0, 1500, 0},    // no record, outside the groups: not checked
        {1, 5, 0},       {1, 1023, 0},
        {1, 0, -55},     // a record needs bit 0 for group 0
        {1, 6, -55},
        {1, 1024, -55},  // beyond the bitmap: never permitted
        {1, 65535, -55},
        {2, 5, -55},     // a unit outside the table has no record
        {-1, 0, 0},
    };
    for (auto &r : rows) EXPECT_EQ(cm_rsgperm(&t, r.unit, r.g), r.want) << r.unit << "/" << r.g;
    // Without a table nothing is checked: the same unit and group gave -55 above.
    EXPECT_EQ(cm_rsgperm(nullptr, 1, 6), 0);
}

struct target_reply {
    int rc;
    uint64_t marker;
    int unit, rsgid;
};
// One scripted call of cm_evttarget: replies holds one entry for each pass expected, and want is
// the final result.
struct target_case {
    const char *name;
    int32_t dflags;
    std::vector<target_reply> replies;
    int want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// target_case.
void PrintTo(const target_case &c, std::ostream *os) { *os << c.name; }

struct Target : Rdevt, ::testing::WithParamInterface<target_case> {};

TEST_P(Target, PassesAndResult) {
    const target_case &c = GetParam();
    twintest::link_script s;
    // Must come before the replies are queued, or its L_DEBUG request would take the first of
    // them.
    daemon_flags(s, c.dflags);
    for (const target_reply &r : c.replies)
        s.reply(r.rc, [r](unsigned char *m) {
            rdevt_msg *e = reinterpret_cast<rdevt_msg *>(m);
            e->marker = r.marker;
            e->unit = r.unit;
            // The group number that is checked against the record of the reply's unit.
            e->w274 = static_cast<uint16_t>(r.rsgid);
        });
    std::vector<auth_rec> recs(1, auth_rec{});
    recs[0].serial = 1;
    // Group 2 is the only one permitted, so a reply naming group 5 is refused.
    allow(recs[0], 2);
    cm_authtab t = table_of(recs);
    EXPECT_EQ(cm_evttarget(&t, 0, "G1", "dev1"), c.want);
    // A reply left over would mean that the passes stopped too early.
    EXPECT_EQ(s.pending(), 0u);
    EXPECT_EQ(s.requests().size(), c.replies.size() + 1);
    // Every pass asks again for the group, sending back the last marker.
    for (size_t i = 1; i < s.requests().size(); ++i) {
        const rdevt_msg &q = req(s, i);
        EXPECT_EQ(q.hdr.kind, L_RDEVT);
        EXPECT_EQ(q.subop, EVT_TARGET);
        EXPECT_STREQ(q.group, "G1");
        EXPECT_STREQ(q.device, "dev1");
        // Request 0 is the L_DEBUG, so reply i - 2 answered the request before this one. Request 3
        // of three_permitted, for example, carries the 9 of replies[1].
        EXPECT_EQ(q.marker, i == 1 ? 0u : c.replies[i - 2].marker);
    }
}

// A marker other than 0 asks for another pass: 9, 9, 0 makes three. A refused group or an error
// ends the passes even with marker 9. Code -29 counts as success and skips the permission check,
// since group 0 has no bit in the record and would give -55; -3 is passed on unchanged.
const target_case TARGETS[] = {
    {"check_off", 0, {}, 0},
    {"three_permitted", -1, {{0, 9, 0, 2}, {0, 9, 0, 2}, {0, 0, 0, 2}}, 0},
    {"second_refused", -1, {{0, 9, 0, 2}, {0, 9, 0, 5}}, -55},
    {"no_such_ldev", -1, {{-29, 0, 0, 0}}, 0},
    {"daemon_error", -1, {{0, 9, 0, 2}, {-3, 9, 0, 2}}, -3},
};
// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(All, Target, ::testing::ValuesIn(TARGETS),
                         [](const ::testing::TestParamInfo<target_case> &i) { return std::string(i.param.name); });

TEST_F(Rdevt, WholeGroupSendsNoDeviceName) {
    twintest::link_script s;
    daemon_flags(s, -1);
    s.reply(0);
    // The 1 asks for the whole group, so dev1 must not reach the request.
    EXPECT_EQ(cm_evttarget(nullptr, 1, "G2", "dev1"), 0);
    EXPECT_STREQ(req(s, 1).device, "");
    EXPECT_EQ(req(s, 1).copymode, 0);
}

TEST_F(Rdevt, StatdvAsksForTheUnitAndFillsTheRecord) {
    twintest::link_script s;
    s.reply(0, [](unsigned char *m) {
        rdevt_msg *e = reinterpret_cast<rdevt_msg *>(m);
        e->b261 = 17;
        e->serial = 64015;
        e->arrtype = 1;
        e->mcver[0] = 0x50;
        e->mcver[1] = 0x0a;
        e->mulim_rc = 4;
        e->mulim_ia = 64;
        e->maxlun = 2048;
        e->nldev = 300;
        e->sysval = 256;
        e->uflags = EVT_UF_CMDDEV | EVT_UF_LOGIN;
        e->sysbyte = 9;
        e->ukind = 2;
        e->w274 = 0x1234;
    });
    evt_unitstat st{};
    // On rc 0 the result is the reply's b261, here 17, and not the rc.
    EXPECT_EQ(cm_evtstatdv(1, 2, -1, &st), 17);
    const rdevt_msg &q = req(s, 0);
    EXPECT_EQ(q.subop, EVT_STATDV);
    EXPECT_EQ(q.unit, 2);
    EXPECT_EQ(q.fctbl, 1);  // no L_DEBUG reply yet
    EXPECT_EQ(q.port, -1);
    EXPECT_EQ(q.target, 65535);
    EXPECT_EQ(q.lun, 0);
    EXPECT_EQ(q.ldev, 65535);
    EXPECT_EQ(q.copymode, 1);
    EXPECT_EQ(st.serial, 64015);
    EXPECT_EQ(st.arrtype, 1);
    // The two version bytes are joined with the first one high: 0x50 and 0x0a give 0x500a.
    EXPECT_EQ(st.mcver, 0x500a);
    EXPECT_EQ(st.mulim_rc, 4);
    EXPECT_EQ(st.mulim_ia, 64);
    EXPECT_EQ(st.maxlun, 2048);
    EXPECT_EQ(st.nldev, 300);
    EXPECT_EQ(st.sysval, 256);
    EXPECT_EQ(st.uflags, EVT_UF_CMDDEV | EVT_UF_LOGIN);
    EXPECT_EQ(st.sysbyte, 9);
    EXPECT_EQ(st.ukind, 2);
    EXPECT_EQ(st.uword, 0x1234);

    // A negative rc comes back as it is, in place of b261.
    s.reply(-17);
    EXPECT_EQ(cm_evtstatdv(0, 2, 5, &st), -17);
}

TEST_F(Rdevt, GroupQueriesCutAndFillNames) {
    twintest::link_script s;
    s.reply(0, [](unsigned char *m) {
        rdevt_msg *e = reinterpret_cast<rdevt_msg *>(m);
        e->arrtype = 0;
        e->mcver[0] = 1;
        e->mcver[1] = 2;
    });
    evt_unitstat st{};
    std::string forty(40, 'g');
    EXPECT_EQ(cm_evtgetgrpver(forty.c_str(), &st), 0);
    // 31 characters are left of the 40, which leaves room for the terminator.
    EXPECT_EQ(std::string(req(s, 0).group), forty.substr(0, 31));
    EXPECT_EQ(req(s, 0).subop, EVT_GETGRPVER);
    EXPECT_EQ(st.mcver, 0x102);

    // The names of a volume's group are emptied first, filled on rc 0; a
    // name as long as its field comes out cut, terminated.
    char group[32] = "old", dev[32] = "old";
    // The first and last bytes are set, so a copy that loses either end of the nine shows up.
    uint8_t mubits[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0x0f};
    s.reply(-17);
    EXPECT_EQ(cm_evtgetgrp(mubits, -1, 64015, 0x123, group, dev), -17);
    EXPECT_STREQ(group, "");
    EXPECT_STREQ(dev, "");
    const rdevt_msg &q = req(s, 1);
    EXPECT_EQ(q.subop, EVT_GETGRP);
    EXPECT_EQ(q.unit, -1);
    EXPECT_EQ(q.serial, 64015);
    EXPECT_EQ(q.ldev, 0x123);
    EXPECT_EQ(memcmp(q.mubits, mubits, 9), 0);
    s.reply(0, [](unsigned char *m) {
        rdevt_msg *e = reinterpret_cast<rdevt_msg *>(m);
        memset(e->group, 'x', sizeof e->group);
        strcpy(e->device, "dev7");
    });
    EXPECT_EQ(cm_evtgetgrp(mubits, 0, 64015, 0x123, group, dev), 0);
    EXPECT_EQ(std::string(group), std::string(31, 'x'));
    EXPECT_STREQ(dev, "dev7");
}

TEST_F(Rdevt, DeviceFileRegistration) {
    twintest::link_script s;
    s.reply(1, [](unsigned char *m) { strcpy(reinterpret_cast<rdevt_msg *>(m)->group, "G3"); });
    char path[64] = "/dev/sdq";
    char group[32];
    // Both start null, so the checks after the first call show that it filled them in.
    int32_t *subop = nullptr;
    uint8_t *bits = nullptr;
    EXPECT_EQ(cm_evtsetgetgrp(2, path, sizeof path, 64015, 0, 7, group, &subop, &bits), 1);
    // Only the last part of the path is sent: /dev/sdq becomes sdq.
    EXPECT_STREQ(req(s, 0).devfile, "sdq");
    EXPECT_EQ(req(s, 0).b261, 2);
    EXPECT_EQ(req(s, 0).subop, EVT_SETGETGRP);
    EXPECT_STREQ(group, "G3");
    ASSERT_NE(subop, nullptr);
    EXPECT_NE(bits, nullptr);

    // An empty path asks for the registered name.
    s.reply(0, [](unsigned char *m) { strcpy(reinterpret_cast<rdevt_msg *>(m)->devfile, "sdr"); });
    // This buffer is input and output: empty on the way in, it receives the name, and its size is
    // passed along.
    char empty[8] = "";
    EXPECT_EQ(cm_evtsetgetgrp(0, empty, sizeof empty, 64015, 0, 7, group, &subop, &bits), 0);
    EXPECT_STREQ(empty, "sdr");

    // Another rc: no pointer, and anything but -1 counts as 0.
    s.reply(-8);
    EXPECT_EQ(cm_evtsetgetgrp(0, path, sizeof path, 64015, 0, 7, group, &subop, &bits), 0);
    EXPECT_EQ(subop, nullptr);
    s.reply_fail();
    EXPECT_EQ(cm_evtsetgetgrp(0, path, sizeof path, 64015, 0, 7, group, &subop, &bits), -1);
}

}  // namespace
