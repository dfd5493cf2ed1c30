/*
 * Checks what the status commands print, return and send when the daemon's answers are scripted.
 * The tests queue replies in a link_script, fill the fixture's option record, run the command
 * under stdout and stderr capture, then compare the text byte for byte and read request fields
 * back by offset. Replies come from small editor factories, one per kind of request, because the
 * same offsets carry different fields in each. The commands lean on process-wide state, so the
 * fixture resets it before each test, and a loop that reruns a command opens a new link_script for
 * each pass.
 */
#include "commands/statmon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commands/ctlmain.h"
#include "commands/daxoppevt.h"
#include "commands/userauth.h"
#include "daemonlink/dgcmd.h"
#include "foundation/pairstat.h"
#include "support/link_script.h"
#include "support/msgfield.h"

using twintest::link_script;

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Output is compared byte for byte, so the blanks count. This heading has two more blanks before
// LDEV# than the next one, which leaves room for a suffix such as 12-2 after the LUN.
const char WATCH_HDR[] = "Group    Pair vol       Port  targ# lun#   LDEV#...Oldstat code -> Newstat code\n";
const char FRESH_HDR[] = "Group    Pair vol       Port  targ# lun# LDEV#...P/S   Status Fence  To be...\n";

// One scripted event. Kind 0 reports nothing, 1 is a status change from olds to news, 2 is an I/O
// error, and 3 is a kind the watch rejects.
struct event {
    int32_t kind;
    uint8_t olds, news;
    // 257 makes the watch ask for another reply and 256 marks the last one, so a script must end
    // with 256 or with an error.
    int32_t subop = 257;
    uint16_t rsg = 0;
    int32_t unit = 0;
};

// The lambda holds its own copy of the event, so callers can pass a temporary that is gone by the
// time the reply is edited.
link_script::editor event_reply(const event &e) {
    return [e](unsigned char *m) {
        // Clears bytes 128 to 375 first, so a field that is not set below reads as zero instead of
        // whatever the buffer held.
        std::memset(m + 128, 0, 376 - 128);
        std::strcpy(reinterpret_cast<char *>(&m[128]), "oradb");
        std::strcpy(reinterpret_cast<char *>(&m[200]), "oradb_dev1");
        put_at<int32_t>(m, 176, e.kind);
        m[180] = e.olds, m[181] = e.news;
        put_at<int32_t>(m, 196, e.subop);
        put_at<int32_t>(m, 240, 16);  // CL2-A
        put_at<int32_t>(m, 244, 3);
        put_at<int32_t>(m, 248, 12);
        // The MU number shows up as the suffix in "12-2", but only when copy_mode is 1; with
        // copy_mode 0 the same reply prints plain "12".
        put_at<int32_t>(m, 252, 2);
        // 0x1F3 is 256 + 240 + 3 = 499, the decimal LDEV number in the expected lines.
        put_at<uint16_t>(m, 256, 0x1F3);
        put_at<int32_t>(m, 268, e.unit);
        put_at<uint16_t>(m, 274, e.rsg);
    };
}

class StatMon : public ::testing::Test {
protected:
    // The message switch, status tables, daemon command state and authority records outlive a
    // test, so they are reset before the record is filled. The memset matters because rec has no
    // initializer of its own.
    void SetUp() override {
        ctl_reset();
        pstat_reset();
        dg_cmdreset();
        usr_auth_reset();
        std::memset(&rec, 0, sizeof rec);
        rec.selection = 1;
        // -1 stands for a time-out that was not given; the settle command then reports an
        // unfinished marker as NOWAIT instead of TIMEOUT.
        rec.timeout = -1;
        rec.interval = -1;
        std::strcpy(rec.group, "oradb");
    }
    void TearDown() override {
        usr_auth_reset();
        dg_cmdreset();
    }
    // Both streams are redirected before the call and collected after it. out and err are
    // overwritten on each call, so they describe the latest run only.
    template <typename F>
    int capture(F fn) {
        CaptureStdout();
        CaptureStderr();
        int r = fn();
        out = GetCapturedStdout();
        err = GetCapturedStderr();
        return r;
    }
    int watch(link_script &link) {
        int r = capture([&] { return statmon_watch("twinwatch", &rec); });
        // Copies the first request so it can be inspected after the link_script is gone. at()
        // throws when nothing was sent, which fails the test instead of reading past the end.
        sent = link.requests().at(0);
        return r;
    }
    log_capture quiet;  // log lines stay off the captured console
    opt_rec rec;
    std::string out, err;
    std::vector<uint8_t> sent;
};

TEST_F(StatMon, WatchNoEvent) {
    link_script link;
    link.reply(0, event_reply({0, 0, 0, 256}));
    rec.opt_flags = OPTF_ALLSND | OPTF_NOWAIT;
    EXPECT_EQ(watch(link), 0);
    EXPECT_EQ(out, "No event. \n");
    EXPECT_EQ(err, "");
    // The watch request has 9 at offset 112 and its options at 196: 5 for the two flags here, 2
    // for OPTF_RESEVT in the next test.
    EXPECT_EQ(get_at<int32_t>(sent, 112), 9);
    EXPECT_EQ(get_at<int32_t>(sent, 196), 5);
}

TEST_F(StatMon, WatchStreamWithHeaderEveryTwentyLines) {
    link_script link;
    // Replies 0 to 23 carry 257 and reply 24 carries 256, so the watch must read exactly 25. Its
    // return value is the number of events it printed.
    for (int i = 0; i < 25; i++) link.reply(0, event_reply({1, 1, 2, i == 24 ? 256 : 257}));
    rec.opt_flags = OPTF_RESEVT;
    rec.copy_mode = 0;
    EXPECT_EQ(watch(link), 25);
    EXPECT_EQ(get_at<int32_t>(sent, 196), 2);
    const std::string line =
        "oradb    oradb_dev1     CL2-A     3   12     499...COPY    0x01 -> PAIR    0x02\n";
    std::string want = WATCH_HDR;
    for (int i = 0; i < 25; i++) {
        // Index 20 is the 21st line: the heading is repeated after twenty event lines, not after
        // twenty lines of output.
        if (i == 20) want += WATCH_HDR;
        want += line;
    }
    EXPECT_EQ(out, want);
    EXPECT_EQ(link.pending(), 0u);
}

// Codes 0x02 and 0x0c both print as PAIR, so the hex value beside the name tells them apart, and a
// code without a name prints as UNDEF. An I/O error line has no new status. copy_mode must also
// reach byte 260 of the request.
TEST_F(StatMon, WatchLineForms) {
    struct {
        uint8_t copy_mode;
        event ev;
        const char *line;
    } cases[] = {
        {1, {1, 0x0B, 0x0C, 256}, "oradb    oradb_dev1     CL2-A     3   12-2   499...RCPY    0x0b -> PAIR    0x0c\n"},
        {0, {2, 0x02, 0, 256}, "oradb    oradb_dev1     CL2-A     3   12     499...PAIR    0x02 -> I/O error\n"},
        {1, {2, 0x02, 0, 256}, "oradb    oradb_dev1     CL2-A     3   12-2   499...PAIR    0x02 -> I/O error\n"},
        {0, {1, 0x02, 0x0F, 256}, "oradb    oradb_dev1     CL2-A     3   12     499...PAIR    0x02 -> UNDEF   0x0f\n"},
    };
    for (const auto &c : cases) {
        rec.copy_mode = c.copy_mode;
        link_script link;
        link.reply(0, event_reply(c.ev));
        EXPECT_EQ(watch(link), 1);
        EXPECT_EQ(out, std::string(WATCH_HDR) + c.line);
        EXPECT_EQ(sent[260], c.copy_mode);
    }
}

TEST_F(StatMon, WatchStatusFilter) {
    rec.opt_flags = OPTF_STATUS;
    // Bit n selects status code n: 0x1004 is 1<<2 plus 1<<12, the two PAIR codes. A change to code
    // 1 tests bit 0x2 and is dropped.
    rec.status_mask = 0x1004;  // -s pair
    link_script link;
    link.reply(0, event_reply({1, 1, 1}));                // to COPY: hidden
    link.reply(0, event_reply({1, 1, 12}));               // to PAIR (PFUL): shown
    link.reply(0, event_reply({1, 1, 20}));               // no status code: hidden
    link.reply(0, event_reply({2, 2, 0, 256}));           // I/O errors are not filtered by status
    EXPECT_EQ(watch(link), 2);

    // When the filter hides every event, the heading is left out too and a message goes to stderr,
    // while the return value stays 0.
    link_script none;
    none.reply(0, event_reply({1, 1, 1, 256}));
    EXPECT_EQ(watch(none), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "No such specified status. \n");
}

TEST_F(StatMon, WatchResourceGroupFilter) {
    // A unit number is the index into these records: events on unit 1 are judged by recs[1].
    // recs[0] gets no serial number, so unit 0 counts as having no record.
    usr_auth_rec *recs = usr_auth_records(2);
    recs[1].serial = 64015;
    // Groups are numbered from the high bit of each byte, so group 3 is 0x80 >> 3 = 0x10 in byte
    // 0.
    recs[1].rsg_bitmap[0] = 0x80 >> 3;  // group 3 only
    rec.auth_recs = recs;
    struct {
        uint16_t rsg;
        int32_t unit;
        bool shown;
    } cases[] = {
        {7, 0, false},   // unit without a record: only group 0
        {0, 0, true},
        {3, 1, true},
        {0, 1, false},   // a record needs the bit, group 0 too
        {4, 1, false},
        {3, 5, false},   // no such unit
        {0, -1, true},
        {1024, 1, false},
    };
    // The daemon's flag word switches the filter: off while it is not negative.
    auto set_flags = [](int32_t word) {
        // Starts from reset command state, then lets cmc_debugf take in a reply whose word at
        // offset 680 is the one dg_rsgchk reports.
        dg_cmdreset();
        link_script dbg;
        dbg.reply(0, [word](unsigned char *m) {
            put_at<int32_t>(m, 672, 2);
            put_at<int32_t>(m, 680, word);
        });
        char dir[256];
        alignas(8) uint8_t trc[256] = {}, wrap[64] = {};
        ASSERT_EQ(cmc_debugf(1, dir, trc, wrap), 0);
    };
    // With a positive word the filter is off: group 7 on unit 0 is shown here, although the first
    // row of the table hides it once the filter is on.
    set_flags(0x10000);
    {
        link_script link;
        link.reply(0, event_reply({1, 1, 2, 256, 7, 0}));
        EXPECT_EQ(watch(link), 1);
    }
    set_flags(static_cast<int32_t>(0x80010000u));
    // A failed ASSERT inside set_flags leaves only the lambda, so the switch is checked again here
    // before the cases rely on it.
    ASSERT_LT(dg_rsgchk(), 0);
    for (const auto &c : cases) {
        link_script link;
        link.reply(0, event_reply({1, 1, 2, 256, c.rsg, c.unit}));
        EXPECT_EQ(watch(link), c.shown ? 1 : 0) << c.rsg << " on unit " << c.unit;
    }
    rec.auth_recs = nullptr;  // no records: no filter
    link_script link;
    link.reply(0, event_reply({1, 1, 2, 256, 7, 0}));
    EXPECT_EQ(watch(link), 1);
}

// Each case first delivers one good event with 257, so the failure arrives in mid-stream. A
// negative rc is returned unchanged, while a positive rc and an unknown event kind both become
// -30, even though an event was already printed.
TEST_F(StatMon, WatchErrors) {
    struct {
        int rc;
        int32_t kind;
        int answer;
        const char *err;
    } cases[] = {
        {2, 1, -30, "twinwatch[02] : Return code error(rc = 2).\n"},
        {-25, 1, -25, "twinwatch[02] : execution error.\n"},
        {0, 3, -30, "twinwatch[02] : Return event error(event = 3).\n"},
    };
    for (const auto &c : cases) {
        link_script link;
        link.reply(0, event_reply({1, 1, 2}));
        link.reply(c.rc, event_reply({c.kind, 1, 2}));
        EXPECT_EQ(watch(link), c.answer);
        EXPECT_EQ(err, c.err);
    }
}

// Class 0 means current. The other classes pick the last column of the currency report: 1
// confirmed, 3 Inconsistent, 4 Analyzed, 5 Suspected. The takeover argument relaxes the
// asynchronous fences: status 6 with fence 4 is class 5 without it and 0 with it, but status 8
// with fence 0 stays 5.
TEST_F(StatMon, CurrencyClass) {
    struct {
        int attr, status, fence, takeover, cls;
    } cases[] = {
        {1, 0, 0, 0, 1},   {2, 2, 2, 0, 2},   {3, 1, 2, 0, 3},   {3, 11, 0, 0, 3},
        {3, 2, 0, 0, 4},   {3, 12, 10, 0, 4}, {3, 2, 4, 0, 4},   {3, 2, 14, 1, 0},
        {3, 2, 2, 0, 0},   {3, 2, 1, 0, 0},   {3, 6, 4, 0, 5},   {3, 6, 4, 1, 0},
        {3, 9, 2, 0, 0},   {3, 10, 12, 1, 0}, {3, 8, 0, 1, 5},   {3, 3, 2, 0, 5},
        {3, 5, 2, 0, 5},   {3, 0, 2, 0, 5},   {3, 15, 2, 0, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(statmon_currency_class(c.attr, c.status, c.fence, c.takeover), c.cls)
            << c.attr << "/" << c.status << "/" << c.fence << "/" << c.takeover;
}

// vol is captured as a pointer, not copied, so pass a string literal or something else that
// outlives the reply.
link_script::editor volume_reply(uint8_t attr, uint8_t status, uint8_t fence, uint64_t marker,
                                   const char *vol = "oradb_dev1") {
    return [=](unsigned char *m) {
        std::strcpy(reinterpret_cast<char *>(&m[200]), vol);
        // The marker is the cursor of the walk: each request returns the marker of the reply
        // before it, and a reply with marker 0 ends the walk without describing a volume.
        put_at<uint64_t>(m, 168, marker);
        m[180] = fence, m[181] = status, m[182] = attr;
        put_at<int32_t>(m, 240, 16 + 2 * 10000);
        put_at<int32_t>(m, 244, 3);
        put_at<int32_t>(m, 248, 12);
        put_at<uint16_t>(m, 256, 499);
        m[262] = 1;
        put_at<int32_t>(m, 268, 1);
    };
}

TEST_F(StatMon, FreshAllCurrent) {
    link_script link;
    link.reply(0, volume_reply(3, 2, 2, 11));
    link.reply(0, volume_reply(3, 12, 12, 12));
    link.reply(0, volume_reply(0, 0, 0, 0));
    EXPECT_EQ(capture([&] { return statmon_fresh("twinfresh", &rec, 0); }), 0);
    EXPECT_EQ(out, "twinfresh : Currency check done.\n");
    ASSERT_EQ(link.requests().size(), 3u);
    const auto &first = link.requests()[0];
    EXPECT_EQ(get_at<int32_t>(first, 196), 0x100);
    EXPECT_EQ(get_at<uint64_t>(first, 168), 0u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&first[128]), "oradb");
    EXPECT_EQ(first[200], 0);
    EXPECT_EQ(get_at<uint64_t>(link.requests()[2], 168), 12u);  // the last reply's marker goes back
    // SetUp zeroed the record, so this 1 was written by statmon_fresh into the caller's record.
    EXPECT_EQ(rec.vol_flag, 1);
}

// The walk does not stop at the first bad volume. Four of the five are listed in reply order,
// ok_vol leaves no line, and -31 is returned once at the end.
TEST_F(StatMon, FreshReportsEveryVolumeThatIsNotCurrent) {
    link_script link;
    link.reply(0, volume_reply(3, 2, 2, 1, "ok_vol"));
    link.reply(0, volume_reply(3, 1, 2, 2, "copy_vol"));
    link.reply(0, volume_reply(1, 0, 0, 3, "smpl_vol"));
    link.reply(0, volume_reply(3, 2, 14, 4, "async_vol"));
    link.reply(0, volume_reply(3, 3, 0, 5, "psus_vol"));
    link.reply(0, volume_reply(0, 0, 0, 0));
    log_capture log;
    EXPECT_EQ(capture([&] { return statmon_fresh("twinfresh", &rec, 0); }), -31);
    EXPECT_EQ(err, "twinfresh : Volume currency error.\n");
    std::string lines =
        "oradb    copy_vol       CL2-A1-1  3   12   499...S-VOL COPY   DATA   Inconsistent\n"
        "oradb    smpl_vol       CL2-A1-1  3   12   499...SMPL  ...    ...    confirmed \n"
        "oradb    async_vol      CL2-A1-1  3   12   499...S-VOL PAIR   ASYNC  Analyzed  \n"
        "oradb    psus_vol       CL2-A1-1  3   12   499...S-VOL PSUS   NEVER  Suspected \n";
    EXPECT_EQ(out, FRESH_HDR + lines);
    EXPECT_NE(log.text().find("twinfresh : Volume currency error.\n"), std::string::npos);
    EXPECT_NE(log.text().find(std::string("\n") + FRESH_HDR), std::string::npos);
    EXPECT_NE(log.text().find("async_vol      CL2-A1-1"), std::string::npos);

    // The same walk from the takeover: an asynchronous PAIR is current.
    link_script again;
    again.reply(0, volume_reply(3, 2, 14, 4, "async_vol"));
    again.reply(0, volume_reply(0, 0, 0, 0));
    EXPECT_EQ(capture([&] { return statmon_fresh("daxotakeover", &rec, 1); }), 0);
}

// The first reply already describes an S-VOL in COPY, so both messages are expected. The daemon's
// failure decides the return value, not the currency error: -17 passes through and 1 becomes -30.
TEST_F(StatMon, FreshDaemonErrors) {
    struct {
        int rc;
        int answer;
        const char *err;
    } cases[] = {
        {1, -30, "twinfresh : Return code error(rc = 1).\n"},
        {-17, -17, "twinfresh : execution error.\n"},
    };
    for (const auto &c : cases) {
        link_script link;
        link.reply(0, volume_reply(3, 1, 2, 1));
        link.reply(c.rc);
        EXPECT_EQ(capture([&] { return statmon_fresh("twinfresh", &rec, 0); }), c.answer);
        EXPECT_EQ(err, std::string("twinfresh : Volume currency error.\n") + c.err);
        EXPECT_EQ(out.find("Currency check done"), std::string::npos);
    }
}

// The printed marker joins byte 210 and the sequence number at 212 as eight hex digits: 0x1A and
// 0x2F give 1a0000002f.
link_script::editor sync_reply(uint8_t result, uint32_t seq, uint32_t seq2) {
    return [=](unsigned char *m) {
        m[208] = 5, m[209] = result, m[210] = 0x1A;
        put_at<uint32_t>(m, 212, seq);
        put_at<int32_t>(m, 216, 1);
        put_at<int32_t>(m, 220, 42);
        put_at<uint32_t>(m, 224, seq2);
    };
}

// Results 1, 2, 0 and 3 return 0, 1, 2 and 3. QM-Cnt is seq minus seq2, so 0x2F - 0x20 = 15; when
// seq2 is the larger one it prints 0 rather than wrapping, and a BROKEN result prints a dash.
TEST_F(StatMon, SettleResults) {
    struct {
        int32_t timeout;
        uint32_t flags;
        uint8_t result;
        uint32_t seq, seq2;
        int answer;
        const char *out;
    } cases[] = {
        {100, OPTF_QMARKER, 1, 0x2F, 0x20, 0,
         "UnitID  CTGID    Q-Marker  Status    Q-Num\n     1      5  1a0000002f  DONE         42\n"},
        {100, 0, 2, 0x2F, 0x20, 1,
         "UnitID  CTGID    Q-Marker  Status    Q-Num\n     1      5  1a0000002f  TIMEOUT      42\n"},
        {100, 0, 0, 0x2F, 0x20, 2,
         "UnitID  CTGID    Q-Marker  Status    Q-Num\n     1      5  1a0000002f  BROKEN       42\n"},
        {100, 0, 3, 0x2F, 0x20, 3,
         "UnitID  CTGID    Q-Marker  Status    Q-Num\n     1      5  1a0000002f  CHANGED      42\n"},
        {-1, 0, 2, 0x2F, 0x20, 0,
         "UnitID  CTGID    Q-Marker  Status    Q-Num\n     1      5  1a0000002f  NOWAIT       42\n"},
        {100, OPTF_FQ, 1, 0x2F, 0x20, 0,
         "UnitID  CTGID    Q-Marker  Status    Q-Num   QM-Cnt\n     1      5  1a0000002f  DONE         42       15\n"},
        {100, OPTF_FQ, 2, 0x20, 0x2F, 1,
         "UnitID  CTGID    Q-Marker  Status    Q-Num   QM-Cnt\n     1      5  1a00000020  TIMEOUT      42        0\n"},
        {100, OPTF_FQ, 0, 0x2F, 0x20, 2,
         "UnitID  CTGID    Q-Marker  Status    Q-Num   QM-Cnt\n     1      5  1a0000002f  BROKEN       42        -\n"},
    };
    for (const auto &c : cases) {
        rec.timeout = c.timeout;
        rec.opt_flags = c.flags;
        rec.qm_inc = 0x1A;
        rec.qm_seq = 0x2F;
        rec.selection = 2;
        std::strcpy(rec.volume, "oradb_dev1");
        link_script link;
        link.reply(0, sync_reply(c.result, c.seq, c.seq2));
        EXPECT_EQ(capture([&] { return statmon_settle("twinsettle", &rec); }), c.answer);
        EXPECT_EQ(out, c.out);
        const auto &m = link.requests().at(0);
        EXPECT_EQ(get_at<int32_t>(m, 112), 12);
        EXPECT_EQ(get_at<int32_t>(m, 124), 100);
        // The marker travels in bytes 197 and 200 in every case; this word alone tells the daemon
        // whether the user gave it.
        EXPECT_EQ(get_at<int32_t>(m, 128), (c.flags & OPTF_QMARKER) ? 1 : 0);
        EXPECT_STREQ(reinterpret_cast<const char *>(&m[133]), "oradb");
        EXPECT_STREQ(reinterpret_cast<const char *>(&m[165]), "oradb_dev1");
        EXPECT_EQ(m[197], 0x1A);
        EXPECT_EQ(get_at<uint32_t>(m, 200), 0x2Fu);
        EXPECT_EQ(get_at<int32_t>(m, 204), c.timeout);
    }
}

TEST_F(StatMon, SettleDaemonError) {
    link_script link;
    link.reply(-18);
    EXPECT_EQ(capture([&] { return statmon_settle("twinsettle", &rec); }), -18);
    EXPECT_EQ(err, "twinsettle : execution error.\n");
    // A daemon failure leaves stdout empty, so not even the table heading may be printed before
    // the reply is known to be good.
    EXPECT_EQ(out, "");
}

}  // namespace
