// The shell's library routines: descriptors and host devices to pair
// objects (through the in-process responder), the word source over a
// vector and over input lines, and the resource-group range.
#include "commands/shellx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmdtest.h"
#include "commands/userauth.h"
#include "commands/xutil.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/rdevt.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/exitcodes.h"
#include "foundation/sdaxowin.h"
#include "foundation/sdaxowin_dosdev.h"
#include "platform/devio.h"
#include "platform/dosdev.h"
#include "support/hostcheck.h"
#include "support/lacks.h"
#include "support/link_script.h"
#include "support/msgfield.h"

namespace {

namespace fs = std::filesystem;
using twintest::link_script;

// A descriptor whose check byte is right, then changed by flip.
std::string descr(const std::string &port, const std::string &serial, const std::string &ldev,
                  const std::string &product, const std::string &dev, int flip = 0) {
    // The check is the XOR of every byte of the text without the check field, written in decimal
    // between the LDEV and the product. A reader has to drop that field again before it can
    // compare. Since flip is XORed into one byte, the changed check is still a number from 0 to
    // 255, so a rejected row fails on the comparison and not on the number's form.
    std::string rebuilt = "BAYIDENT:@" + port + "@" + serial + "@" + ldev + "@" + product + "@" + dev;
    uint8_t x = 0;
    for (char c : rebuilt) x ^= static_cast<uint8_t>(c);
    x ^= static_cast<uint8_t>(flip);
    return "BAYIDENT:@" + port + "@" + serial + "@" + ldev + "@" + std::to_string(x) + "@" + product + "@" + dev;
}

// The routines under test keep process-wide state (caches, the word source's input, login
// records), so the fixture resets it both before and after each test. A test that needs another
// host description calls use_host again in its body.
class ShellX : public ::testing::Test {
protected:
    cmdtest::env_guard env;
    log_capture log;
    void SetUp() override {
        cmdtest::reset_all();
        cm_reset();
        dg_cmdreset();
        get_argv_reset();
        usr_auth_reset();
        use_host("xutil_host.txt");
    }
    // The variable is cleared before fresh_host so that nothing looked up after the reset can come
    // from the fixture's description again.
    void TearDown() override {
        env.set("DAXO_HOSTDESC", nullptr);
        fresh_host();
        get_argv_setinput(nullptr);
        get_argv_reset();
        usr_auth_reset();
        cm_reset();
        cmdtest::reset_all();
    }
    // Has to follow each change of DAXO_HOSTDESC: device and inquiry results kept from the
    // previous description would otherwise answer for the new one.
    static void fresh_host() {
        inqcache_reset();
        plat::dev_reset();
        plat::dosdev_reset();
        sdaxowin_dosdev_reset();
    }
    void use_host(const char *name) {
        env.set("DAXO_HOSTDESC", (std::string(TWIN_SOURCE_DIR) + "/tests/fixtures/" + name).c_str());
        fresh_host();
    }
    // Every word of the source, in order.
    static std::vector<std::string> words_of(int count, std::vector<std::string> words) {
        // The pointers go into the by-value copy of the words, so the caller's table row stays
        // unchanged even if the source writes into its arguments.
        std::vector<char *> v;
        for (std::string &w : words) v.push_back(w.data());
        std::vector<std::string> out;
        int i = -1;
        // The position lives in i between calls, and one argument can give several words, so the
        // loop runs until null and not count times. The limit of 100 turns a source that never
        // ends into a failed comparison instead of a hang.
        for (const char *w = get_argv(&i, count, v.data()); w && out.size() < 100; w = get_argv(&i, count, v.data()))
            out.emplace_back(w);
        return out;
    }
};

#define NEED_HOST() \
    TWIN_NEED(twintest::host_described(), "devices come from the system on Windows (no host description to stand in)")

// ---- descriptors ----

TEST_F(ShellX, DescriptorCheck) {
    const std::string long_name(50, 'N');
    // The rows with a bad number or an over-long field are built by descr, so their check byte is
    // right and only that field can cause the rejection. The two flipped rows change the lowest
    // and the highest bit, which shows that the whole byte is compared.
    struct {
        const char *name;
        std::string text;
        bool ok;
    } rows[] = {
        {"valid", descr("CL1-A", "12345", "10", "OPEN-V", "Harddisk3"), true},
        {"blanks also separate", "  " + descr("CL1-A", "12345", "10", "OPEN-V", "Harddisk3"), true},
        {"one bit off", descr("CL1-A", "12345", "10", "OPEN-V", "Harddisk3", 0x01), false},
        {"high bit off", descr("CL1-A", "12345", "10", "OPEN-V", "Harddisk3", 0x80), false},
        {"six fields", "BAYIDENT:@CL1-A@12345@10@0@OPEN-V", false},
        {"negative serial", descr("CL1-A", "-5", "10", "OPEN-V", "Harddisk3"), false},
        {"LDEV not a number", descr("CL1-A", "12345", "1x", "OPEN-V", "Harddisk3"), false},
        {"check above 255", "BAYIDENT:@CL1-A@1@1@256@P@D", false},
        {"device name longer than its field", descr("CL1-A", "12345", "10", "OPEN-V", long_name), false},
        {"port longer than its field", descr("CL1-A-1234567", "12345", "10", "OPEN-V", "Harddisk3"), false},
        {"product longer than its field", descr("CL1-A", "12345", "10", "OPEN-V-0123456789", "Harddisk3"), false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const sdev_inqinfo *i = descr_identity(r.text.c_str(), "test");
        EXPECT_EQ(i != nullptr, r.ok);
        // Both accepted rows carry the same identity, so fixed values serve for each of them.
        if (i) {
            EXPECT_STREQ(i->port, "CL1-A");
            EXPECT_STREQ(i->product, "OPEN-V");
            EXPECT_STREQ(i->devname, "Harddisk3");
            EXPECT_EQ(i->serial, 12345);
            EXPECT_EQ(i->ldev, 10);
        }
    }
}

TEST_F(ShellX, DescriptorToPairObject) {
    // A unit number must be below units: the reply's 2 passes with 4 units and gives EX_ENOUNT
    // with 2. A failing reply's code, here -12, comes back unchanged. The last two rows fail the
    // descriptor check before anything is sent, hence 0 requests.
    struct {
        std::string text;
        int units, reply_rc, unit, rc;
        size_t requests;
    } rows[] = {
        {descr("CL2-B", "64015", "300", "OPEN-V", "Harddisk9"), 4, 0, 2, 0, 1},
        {descr("CL2-B", "64015", "300", "OPEN-V", "Harddisk9"), 2, 0, 2, EX_ENOUNT, 1},
        {descr("CL2-B", "64015", "300", "OPEN-V", "Harddisk9"), 4, -12, 0, -12, 1},
        {descr("CL2-B", "64015", "300", "OPEN-V", "Harddisk9", 4), 4, 0, 0, EX_ENLDEV, 0},
        {"BAYIDENT:@CL2-B@64015@300@1@OPEN-V", 4, 0, 0, EX_ENLDEV, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text + " " + std::to_string(r.units));
        link_script s;
        s.reply(r.reply_rc, [&](unsigned char *m) { reinterpret_cast<rdevt_msg *>(m)->unit = r.unit; });
        pairobj_search rec{};
        evt_unitstat st{};
        EXPECT_EQ(descrtopairobj("cmd", r.units, r.text.c_str(), &rec, &st), r.rc);
        ASSERT_EQ(s.requests().size(), r.requests);
        if (!r.requests) continue;
        const rdevt_msg &q = *reinterpret_cast<const rdevt_msg *>(s.requests()[0].data());
        EXPECT_EQ(q.subop, EVT_GETUID);
        EXPECT_EQ(q.serial, 64015);
        EXPECT_EQ(q.ldev, 300);
        // These hold for the failing replies too: the identity from the descriptor is in rec
        // whatever the query returns.
        EXPECT_EQ(rec.s.serial, 64015);
        EXPECT_EQ(rec.s.ldev, 300);
        EXPECT_STREQ(rec.port, "CL2-B");
        ASSERT_NE(rec.inq, nullptr);
        EXPECT_STREQ(rec.inq->devname, "Harddisk9");
        // This includes the EX_ENOUNT row, where rec.s.unit is 2 although only units 0 and 1
        // exist. A caller has to go by the return code, not by the unit left in rec.
        if (r.reply_rc == 0) {
            EXPECT_EQ(rec.s.unit, r.unit);
        }
    }
}

TEST_F(ShellX, HostDeviceToPairObject) {
    NEED_HOST();
    // The number of requests shows how far a row got. In flags_after, 0x10 is set in every row and
    // the 0xE0 passed in by the first row is gone; 0x20 appears with the nonzero status byte. For
    // Harddisk6, 0x80 appears when arrtype is 0 or when the caller passed 0x08. Only with 0x08
    // does the port carry the host group: 17 + 60000 = 60017.
    struct {
        const char *name;
        const char *dev;
        uint32_t flags;
        int units, unit, rc_getuid;
        uint8_t status;   // the unit's status byte: the port's fibre address
        int arrtype;
        int rc;
        size_t requests;  // getuid, statdv, then the first GETLDEV probe
        uint32_t flags_after;
        int port, start, last_target, last_lun, key2;
    } rows[] = {
        {"plain port, loop address 0", "Harddisk1", 0xE0, 4, 2, 0, 0, 0, -5, 3, 0x10, 0, 0, 15, 7, 0},
        {"not an array unit", "Harddisk7", 0, 4, 2, 0, 0, 0, EX_ENLDEV, 0, 0x10, 0, 0, 0, 0, 0},
        {"unit not known", "Harddisk1", 0, 2, 2, 0, 0, 0, EX_ENOUNT, 1, 0x10, 0, 0, 0, 0, 0},
        {"serial not known", "Harddisk1", 0, 4, 0, -21, 0, 0, -21, 1, 0x10, 0, 0, 0, 0, 0},
        {"no AL_PA", "Harddisk1", 0, 4, 1, 0, 0x03, 0, EX_UNWCOD, 2, 0x30, 0, -1, 0, 0, 0},
        {"host group kept", "Harddisk6", 0x08, 4, 1, 0, 0, 1, -5, 3, 0x98, 17 + 6 * 10000, 0, 15, 7, 5},
        {"host group not compared", "Harddisk6", 0, 4, 1, 0, 0, 1, -5, 3, 0x10, 17, 0, 15, 7, 5},
        {"host group compared", "Harddisk6", 0, 4, 1, 0, 0, 0, -5, 3, 0x90, 17, 0, 15, 7, 5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        link_script s;
        s.reply(r.rc_getuid, [&](unsigned char *m) { reinterpret_cast<rdevt_msg *>(m)->unit = r.unit; });
        s.reply(0, [&](unsigned char *m) {
            rdevt_msg *e = reinterpret_cast<rdevt_msg *>(m);
            e->b261 = r.status;
            e->arrtype = static_cast<uint8_t>(r.arrtype);
            e->maxlun = 64;
            e->sysval = 256;
        });
        // The probe's failure ends the search at its first address, so an rc of -5 in the table
        // means that the getuid and statdv steps both succeeded.
        s.reply(-5);
        pairobj_search rec{};
        rec.s.flags = r.flags;
        rec.s.key2 = 0;
        evt_unitstat st{};
        EXPECT_EQ(devtopairobj("cmd", r.units, r.dev, &rec, &st), r.rc);
        EXPECT_EQ(s.requests().size(), r.requests);
        EXPECT_EQ(rec.s.flags, r.flags_after);
        if (r.requests == 0) continue;
        EXPECT_EQ(rec.s.serial, 12345);
        EXPECT_EQ(rec.s.port, r.port);
        EXPECT_EQ(rec.s.key2, r.key2);
        ASSERT_NE(rec.inq, nullptr);
        if (r.requests < 2) continue;
        const rdevt_msg &q = *reinterpret_cast<const rdevt_msg *>(s.requests()[1].data());
        EXPECT_EQ(q.subop, EVT_STATDV);
        EXPECT_EQ(q.unit, r.unit);
        EXPECT_EQ(q.port, r.port);
        // Status 0x03 has no target to start from: start_target becomes -1 and the call ends with
        // EX_UNWCOD before any probe, so the search bounds below do not apply.
        if (r.requests < 3) {
            EXPECT_EQ(rec.s.start_target, r.start);
            continue;
        }
        EXPECT_EQ(rec.fcaddr, r.status);
        // With status byte 0 the bounds are 15 and 7 even though the reply says maxlun 64; the
        // next test shows the reply's value in use.
        EXPECT_EQ(rec.s.last_target, r.last_target);
        EXPECT_EQ(rec.s.last_lun, r.last_lun);
        // The third message is read as an lcmd_req, not as an rdevt_msg like the two before it.
        const lcmd_req &probe = *reinterpret_cast<const lcmd_req *>(s.requests()[2].data());
        EXPECT_EQ(probe.body.port, r.port);
        EXPECT_EQ(probe.body.target, 0);
        EXPECT_EQ(probe.body.lun, 0);
        EXPECT_EQ(probe.body.unit, r.unit);
    }
}

TEST_F(ShellX, SearchBoundsByConversionTable) {
    NEED_HOST();
    // A loop address with a converted target starts there; the last target
    // and LUN follow the table (1 with no daemon answer yet).
    int alpa = -1;
    // Address 0 is left out because it takes the fixed bounds of 15 and 7 seen above. The search
    // takes the first address whose entry holds a real target, neither negative nor FIBRE_NOCONV.
    for (int b = 1; b < 255 && alpa < 0; ++b)
        if (fibre_addr_table[1][b].target >= 0 && fibre_addr_table[1][b].target != FIBRE_NOCONV) alpa = b;
    ASSERT_GT(alpa, 0);
    link_script s;
    // Unit 0 is the only one valid with the count of 1 passed below.
    s.reply(0, [](unsigned char *m) { reinterpret_cast<rdevt_msg *>(m)->unit = 0; });
    s.reply(0, [&](unsigned char *m) {
        reinterpret_cast<rdevt_msg *>(m)->b261 = static_cast<uint8_t>(alpa);
        reinterpret_cast<rdevt_msg *>(m)->maxlun = 64;
    });
    s.reply(-5);
    pairobj_search rec{};
    EXPECT_EQ(devtopairobj("cmd", 1, "Harddisk1", &rec, nullptr), -5);
    EXPECT_EQ(rec.s.flags, 0x30u);
    EXPECT_EQ(rec.s.start_target, fibre_addr_table[1][alpa].target);
    EXPECT_EQ(rec.s.last_target, 125);
    // Here the last LUN is the reply's maxlun less one: 64 - 1 = 63.
    EXPECT_EQ(rec.s.last_lun, 63);
    ASSERT_EQ(s.requests().size(), 3u);
    EXPECT_EQ(reinterpret_cast<const lcmd_req *>(s.requests()[2].data())->body.target, rec.s.start_target);
}

// ---- word source ----

TEST_F(ShellX, WordsFromAVector) {
    NEED_HOST();
    // A range may be given backwards and still comes out in ascending order, as 1-0 shows. A word
    // such as abc gives nothing but does not end the list, since 4-5 after it is still expanded.
    struct {
        std::vector<std::string> words;
        std::vector<std::string> want;
    } rows[] = {
        {{"1-0"}, {"Harddisk0", "Harddisk1"}},
        {{"2", "abc", "4-5"}, {"Harddisk2", "Harddisk4", "Harddisk5"}},
        {{"$PhysicalDrive"}, {"Harddisk0", "Harddisk1", "Harddisk2", "Harddisk3"}},
        {{"\\Vol3"}, {"\\Vol3"}},
        {{}, {}},
    };
    // Replaces the description loaded by SetUp; the four disks expected for $PhysicalDrive are
    // those of this one.
    use_host("sdaxowin_host.txt");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.words.empty() ? "" : r.words[0]);
        EXPECT_EQ(words_of(static_cast<int>(r.words.size()), r.words), r.want);
    }
}

TEST_F(ShellX, WordsFromInputLines) {
    // Both quit and -q end the source at once, dropping the rest of the line and later lines. A
    // word starting with # is skipped alone, so the 1 after #0 still counts. Rows after an ended
    // one give words again, so setting a new input must also clear that end.
    struct {
        const char *input;
        std::vector<std::string> want;
    } rows[] = {
        {"1-0\n3\n", {"Harddisk0", "Harddisk1", "Harddisk3"}},
        {"2\nquit\n3\n", {"Harddisk2"}},
        {"-q 2\n3\n", {}},
        {"#0 1\n# 2\n3", {"Harddisk1", "Harddisk2"}},  // the last line has no end: no words
        {"\n\n4\n", {"Harddisk4"}},
        {"", {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.input);
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        fputs(r.input, f);
        // Writing leaves the position at the end of the file; without the rewind the source would
        // read no lines.
        rewind(f);
        get_argv_setinput(f);
        // A count of 0 makes the source read the input lines instead of a vector.
        EXPECT_EQ(words_of(0, {}), r.want);
        // Detached before fclose so that the word source does not keep a closed stream.
        get_argv_setinput(nullptr);
        fclose(f);
    }
}

// ---- resource-group range ----

TEST_F(ShellX, ResourceGroupRange) {
    usr_auth_rec *recs = usr_auth_records(3);
    ASSERT_NE(recs, nullptr);
    recs[1].serial = 64015;
    // Groups count from the top bit of byte 0, but the range is returned one-based: groups 0 and 5
    // give 1 to 6. It spans the gap, so a group inside the range need not be permitted.
    recs[1].rsg_bitmap[0] = 0x80 | 0x04;  // groups 0 and 5
    recs[2].serial = 64016;
    recs[2].rsg_bitmap[0] = 0x80;
    // The last bit of the map: 127 * 8 + 7 = 1023, returned as 1024.
    recs[2].rsg_bitmap[127] = 0x01;       // group 1023
    recs[0].serial = 0;
    recs[0].rsg_bitmap[0] = 0xFF;         // no login: not looked at
    // Because the range is one-based, 0 to 0 can stand for no groups. It is the answer for a
    // record with serial 0, for units 3 and -1 outside the three records, and for a null table.
    struct {
        usr_auth_rec *recs;
        int unit;
        uint16_t first, last;
    } rows[] = {
        {recs, 1, 1, 6}, {recs, 2, 1, 1024}, {recs, 0, 0, 0},
        {recs, 3, 0, 0}, {recs, -1, 0, 0},  {nullptr, 1, 0, 0},
    };
    for (const auto &r : rows) {
        // Starting from 99 proves that the zeros are written by the call and not left over.
        uint16_t first = 99, last = 99;
        usr_auth_rsgrange(r.recs, r.unit, &first, &last);
        EXPECT_EQ(first, r.first) << r.unit;
        EXPECT_EQ(last, r.last) << r.unit;
    }
    // A record with a login but an empty map also gives 0 to 0.
    recs[1].rsg_bitmap[0] = 0;
    uint16_t first = 99, last = 99;
    usr_auth_rsgrange(recs, 1, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

}  // namespace
