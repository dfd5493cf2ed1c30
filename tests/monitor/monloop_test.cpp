// The polling loop: change detection, the event-log reports, the failure
// count that ends the daemon, the delivery of changes to registered
// commands through their own mailslots, and the L_RDEVT questions.
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/daxomcfg_cmddev.h"
#include "daemonlink/rdevt.h"
#include "mon_fixture.h"
#include "monitor/monloop.h"
#include "monitor/montbl.h"

namespace {

using montest::command_end;
using montest::MonBase;

// Unit 0 (64015): P-VOLs 0x20 (G1 d1) and 0x22 (G2 e1), S-VOL 0x21 (G1 d2);
// 0x23 (G2 e2) unpaired. No in-array function: one monitor.
constexpr const char *kArrays =
    "array A serial=64015 model=3 hver=2 mver=0 maxdaxo=4 maxvirn=3 maxldev=4096\n"
    "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
    "portattr A 1 0 total=1\n"
    "portattr A 2 0 total=0\n"
    "ldev A 0x20 port=1 target=0 lun=5 info=0x77\n"
    "ldev A 0x21 port=1 target=0 lun=6\n"
    "ldev A 0x22 port=1 target=0 lun=7\n"
    "ldev A 0x23 port=1 target=0 lun=8\n"
    "ldev A 0x24 port=2 target=0 lun=9\n"
    "pair A 0x20 0 side=P status=2 pldev=0x21\n"
    "pair A 0x21 0 side=S status=2 pldev=0x20\n"
    "pair A 0x22 0 side=P status=2 pldev=0x30\n";
// LUNs 5 to 8 on CL1-B are LDEVs 0x20 to 0x23 of the array text. LDEV 0x24 is on the array but has
// no device line, which gives the later tests a volume that exists and is not monitored.
constexpr const char *kConf =
    "DAXOM_MON\nNONE 34101 500 20\n\n"
    "DAXOM_CMD\n\\\\.\\PhysicalDrive7\n\n"
    "DAXOM_DEV\n"
    "G1 d1 CL1-B 0 5\nG1 d2 CL1-B 0 6\n"
    "G2 e1 CL1-B 0 7\nG2 e2 CL1-B 0 8\n\n"
    "DAXOM_INST\nG1 127.0.0.1 34102\nG2 127.0.0.1 34103\n";

// The same numbers stand as status= in the pair lines: a pair line with status=6 is read back as
// kPsue.
constexpr int kPair = 2, kPsue = 6, kPsus = 4;

// Fixture with the two groups configured and the monitor started. Tests change the model with
// pair() and then step mon_scan by hand or through the manual clock, so each reading happens at a
// known point. ctx is the remote-copy monitor, entry 0 of the table.
struct MonLoop : MonBase {
    mon_ctx *ctx = &mon_ctxtbl[0];
    std::vector<std::unique_ptr<command_end>> ends;

    void SetUp() override {
        MonBase::SetUp();
        ASSERT_EQ(build(kArrays, kConf), 0) << log();
        ASSERT_GE(mon_start(), 0) << log();
        // Many checks look for trace lines, so tracing is opened fully here, with every mask bit
        // set. The control block is shared, which is why TearDown switches tracing off again.
        trc_ctl *t = dg_trcctl();
        t->flags |= TRC_ON;
        t->level = 15;
        memset(t->mask, 0xFF, sizeof t->mask);
    }
    void TearDown() override {
        dg_trcctl()->flags &= ~TRC_ON;
        // The command ends are closed before the base fixture takes down what they were built on.
        ends.clear();
        MonBase::TearDown();
    }
    // An empty string from apply means the line was accepted. A failed ASSERT here leaves only
    // this helper; the calling test goes on.
    void pair(const std::string &line) { ASSERT_EQ(arrays.apply("pair A " + line), "") << line; }
    // The volume entry of an LDEV (MU 0 of the remote-copy slots).
    mon_pvol *vol(int ldev) {
        // An LDEV without a block gives null, so callers check the result before using it.
        mon_ldevblk *b = mon_ldevblk_find(0, ldev);
        return b ? b->pvol[MON_VIRNMU] : nullptr;
    }
    // One full cycle over the volume list.
    void cycle() {
        // One mon_scan reads one volume and moves the cursor on, so count calls read the whole
        // list once, from wherever the cursor stands.
        for (uint32_t i = 0; i < ctx->count; ++i) mon_scan(ctx);
    }
    int changed() const {
        int n = 0;
        // The list is a ring whose head is ctx->changed itself; it is empty when next points back
        // to the head, and the count is then 0.
        for (mon_link *l = ctx->changed.next; l != &ctx->changed; l = l->next) ++n;
        return n;
    }
    int regs() const {
        int n = 0;
        for (mon_link *l = ctx->regs.next; l != &ctx->regs; l = l->next) ++n;
        return n;
    }
    int evlogs(const std::string &t) const {
        int n = 0;
        // Counts records that contain the text; a record holding it twice still counts once.
        for (const auto &r : plat::evlog_recorded()) n += r.text.find(t) != std::string::npos;
        return n;
    }
    // A command registering for events with the flags; the request's result
    // (1 held).
    command_end &registrant(int flags, int *rc = nullptr) {
        // Ends are numbered from 1000 in order of registration, and the trace checks rely on it:
        // the first registrant of a test is pid 1000. Holding them by unique_ptr keeps the
        // returned reference valid when a later registration makes the vector grow.
        ends.push_back(std::make_unique<command_end>(0, 7100, 1000 + static_cast<int>(ends.size())));
        command_end &e = *ends.back();
        EXPECT_TRUE(e.ok());
        rdevt_msg m{};
        e.stamp(&m, L_RDEVT, 5, L_RDEVT_LEN);
        m.subop = flags;
        rdevt_msg *r = mon_lrdevt(&m, 5);
        // A null return means the registration is held and the answer will come later through the
        // mailslot. A refusal returns the message at once with its code in hdr.rc.
        if (rc) *rc = r ? r->hdr.rc : 1;
        return e;
    }
    static rdevt_msg as_msg(const std::vector<uint8_t> &b) {
        rdevt_msg m{};
        // A short buffer leaves the rest of the message zero, and an empty one gives an all-zero
        // message.
        memcpy(&m, b.data(), std::min(b.size(), sizeof m));
        return m;
    }
};

// ------------------------------------------------------------ mon_scan

TEST_F(MonLoop, PairToPsueTracedReportedAndToldToEveryRegistration) {
    // The snapshot gives every volume a known status to compare with. Without it the cycle after
    // the change would be a first reading, and a first reading reports nothing.
    mon_snapshot(ctx);
    command_end &a = registrant(0), &b = registrant(1);
    EXPECT_EQ(regs(), 2);
    pair("0x20 0 status=6");
    cycle();
    EXPECT_EQ(count("Detected a changed status"), 1) << log();
    EXPECT_TRUE(logged("MON(Volume(DAXO)):Detected a changed status : G1, d1, unit#0,ldev#32, mu#0, status(0x02->0x06)"))
        << log();
    EXPECT_EQ(evlogs("[DAXOM_102] Detected a suspending status on this paired volume(Volume(DAXO):G1, d1, unit#0,"
                     "ldev#32,mu#0, code:0x06)"),
              1);
    for (command_end *e : {&a, &b}) {
        std::vector<uint8_t> got = e->recv(2000);
        ASSERT_EQ(got.size(), size_t{L_RDEVT_LEN});
        rdevt_msg m = as_msg(got);
        EXPECT_EQ(m.hdr.rc, 0);
        // The 5 passed in at registration comes back here, which lets a command match the answer
        // to its question.
        EXPECT_EQ(m.hdr.value, 5);
        EXPECT_EQ(m.subop, EVT_LAST);
        EXPECT_EQ(m.event, 1);
        // In an event answer old_fence carries the status before the change, here 2, beside the
        // new status 6.
        EXPECT_EQ(m.old_fence, kPair);
        EXPECT_EQ(m.new_status, kPsue);
        EXPECT_STREQ(m.group, "G1");
        EXPECT_STREQ(m.device, "d1");
        EXPECT_EQ(m.ldev, 0x20);
        EXPECT_TRUE(e->drain().empty());
    }
    EXPECT_EQ(regs(), 0);
    EXPECT_EQ(changed(), 0);  // a registration without bit 0 takes the first off the list
}

struct change_case {
    const char *name;
    std::string line;  // the pair line that changes
    // Kind 1 is a changed status; kind 2, a reading that failed after a good one, has its own test
    // below.
    int kind;          // change kind; 0 none
    int psue_reports;
};
void PrintTo(const change_case &c, std::ostream *os) { *os << c.name; }
// Only P-VOL changes are listed, so the S-VOL row expects nothing. Going to status 6 also writes
// an event-log report, while 4 and 0 are traced and listed without one.
const change_case kChanges[] = {
    {"PvolPairToPsus", "0x20 0 status=4", 1, 0},
    {"PvolPairToPsue", "0x20 0 status=6", 1, 1},
    {"SvolOnlyChange", "0x21 0 status=4", 0, 0},
    {"PvolBecomesSmpl", "0x22 0 side=P status=0", 1, 0},
    {"NoChange", "0x20 0 status=2", 0, 0},
};
struct ScanChange : MonLoop, ::testing::WithParamInterface<change_case> {};
TEST_P(ScanChange, DetectedOnlyForPvols) {
    const change_case &c = GetParam();
    mon_snapshot(ctx);
    pair(c.line);
    cycle();
    EXPECT_EQ(changed(), c.kind ? 1 : 0);
    EXPECT_EQ(count("Detected a changed status"), c.kind == 1 ? 1 : 0) << log();
    EXPECT_EQ(evlogs("[DAXOM_102]"), c.psue_reports);
    if (c.kind) {
        // The list links point at the chg member inside a mon_pvol, so its offset is subtracted to
        // get back to the record. This holds only for a non-empty list, where next is not the
        // head; hence the check on c.kind.
        mon_pvol *pv = reinterpret_cast<mon_pvol *>(reinterpret_cast<char *>(ctx->changed.next) - offsetof(mon_pvol, chg));
        EXPECT_EQ(pv->change.kind, c.kind);
    }
    cycle();  // a second reading of the same status changes nothing more
    EXPECT_EQ(changed(), c.kind ? 1 : 0);
    EXPECT_EQ(count("Detected a changed status"), c.kind == 1 ? 1 : 0);
}
// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ScanChange, ::testing::ValuesIn(kChanges),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(MonLoop, FirstReadingReportsNothingAndReadFailureAfterSuccessIsKind2) {
    cycle();  // first readings
    EXPECT_EQ(changed(), 0);
    mon_pvol *pv = vol(0x20);
    ASSERT_NE(pv, nullptr);
    EXPECT_TRUE(pv->state & PVOL_READ);
    EXPECT_TRUE(pv->state & PVOL_ERRCNT);
    while (ctx->cursor != pv) mon_scan(ctx);
    // The loop above has brought the cursor to 0x20, so the single failure falls on that volume
    // and not on another.
    arrays.fail(CMD_SHOWPAIR, -1, 1);
    mon_scan(ctx);
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(pv->change.kind, 2);
    // The last good status is kept as the old one, although the failed reading gave no new status.
    EXPECT_EQ(pv->change.oldstat, kPair);
    EXPECT_EQ(mon_failcount(), 1);
    EXPECT_EQ(evlogs("[DAXOM_101] Could not communicate with these devices.(Device: \\\\.\\PhysicalDrive7) Lookup "
                     "DAXOM log"),
              1);
}

// ------------------------------------------------------------ failures

struct fail_case {
    const char *name;
    // 999 and 1000 lie on either side of the limit: the 1000th failure in a row raises SIGTERM,
    // and the 999th does not.
    int failures;
    bool then_success;
    int sigterms;
};
void PrintTo(const fail_case &c, std::ostream *os) { *os << c.name; }
const fail_case kFails[] = {
    {"Fail999ThenSuccess", 999, true, 0},
    {"Fail1000", 1000, false, 1},
};
struct ScanFailures : MonLoop, ::testing::WithParamInterface<fail_case> {};
TEST_P(ScanFailures, ThousandInARowEndTheDaemon) {
    const fail_case &c = GetParam();
    // Installed before the failures are armed, since the thousandth raises a real SIGTERM in this
    // process.
    montest::sigterm_recorder rec;
    cycle();
    arrays.fail(CMD_SHOWPAIR, -1, c.failures);
    // Every scan uses up one armed failure. The count is kept for the monitoring as a whole, not
    // for each volume, so failures on different volumes add up.
    for (int i = 0; i < c.failures; ++i) mon_scan(ctx);
    EXPECT_EQ(mon_failcount(), c.failures);
    EXPECT_EQ(rec.count(), c.sigterms);
    EXPECT_EQ(count("Going shutdown for could not continually communicate with these devices.(Device: "
                    "\\\\.\\PhysicalDrive7)\n"),
              c.sigterms)
        << log().substr(0, 2000);
    if (c.then_success) {
        // No armed failure is left, so this reading succeeds and sets the count from 999 back to
        // 0; a later failure would start from 1.
        mon_scan(ctx);
        EXPECT_EQ(mon_failcount(), 0);
        EXPECT_EQ(rec.count(), 0);
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, ScanFailures, ::testing::ValuesIn(kFails),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(MonLoop, ValidationCheckErrorsAfterAResetCounter) {
    pair("0x20 0 errors=0");
    // The counters are four bytes, high byte first: CfEC at 124 and MNEC at 108. A CfEC of 9 is
    // already there at the first reading, so it only sets the base and two cycles report nothing.
    arrays.showpair_bytes(64015, 0x20, 0, 124, {0, 0, 0, 9});
    cycle();
    cycle();
    EXPECT_EQ(evlogs("[DAXOM_103]"), 0);
    // CfEC goes down (reset, then 2 new), MNEC up by 3.
    arrays.showpair_bytes(64015, 0x20, 0, 124, {0, 0, 0, 2});
    // CfEC falls from 9 to 2, where a plain difference would be -7, yet the report must say 2.
    // MNEC rises from 0 to 3. Both belong in a single report.
    arrays.showpair_bytes(64015, 0x20, 0, 108, {0, 0, 0, 3});
    cycle();
    EXPECT_EQ(evlogs("[DAXOM_103] Detected a validation check error on this volume(G1, d1, unit#0,ldev#32) : CfEC=2, "
                     "MNEC=3, SCEC=0, BNEC=0\n"),
              1);
}

// ------------------------------------------------------------ mon_sendevt

struct deliver_case {
    const char *name;
    // Bit 0 asks for all changes instead of the first one, and bit 1 clears the list after the
    // delivery. Bit 2, an answer even without an event, is tested further down.
    int flags;
    std::vector<int> words;  // word 196 of each reply
    int left_on_list;
};
void PrintTo(const deliver_case &c, std::ostream *os) { *os << c.name; }
// With two changes listed, flags 1 sends both and leaves both, while 3 sends both and clears them.
// Flags 0 sends the first and takes just that one off, leaving 1; flags 2 sends the first and
// clears the whole list. Each reply but the last of a delivery says EVT_MORE.
const deliver_case kDeliveries[] = {
    {"AllChanges", 1, {EVT_MORE, EVT_LAST}, 2},
    {"AllChangesThenClear", 3, {EVT_MORE, EVT_LAST}, 0},
    {"FirstOnly", 0, {EVT_LAST}, 1},
    {"FirstOnlyClearAll", 2, {EVT_LAST}, 0},
};
struct Deliver : MonLoop, ::testing::WithParamInterface<deliver_case> {};
TEST_P(Deliver, TwoChangesToOneRegistration) {
    const deliver_case &c = GetParam();
    mon_snapshot(ctx);
    pair("0x20 0 status=4");
    pair("0x22 0 status=4");
    cycle();
    ASSERT_EQ(changed(), 2);
    // Registered after the cycle, so the scan had nobody to tell and both changes are still
    // listed; the explicit mon_sendevt then makes the delivery.
    command_end &e = registrant(c.flags);
    mon_sendevt(ctx);
    std::vector<int> words;
    std::vector<int> ldevs;
    // Waits long while replies are still expected, then briefly once more to catch one too many.
    for (std::vector<uint8_t> got = e.recv(2000); !got.empty(); got = e.recv(words.size() < c.words.size() ? 2000 : 50)) {
        rdevt_msg m = as_msg(got);
        words.push_back(m.subop);
        ldevs.push_back(m.ldev);
    }
    EXPECT_EQ(words, c.words);
    // Changes are listed in the order the scan meets them, so 0x20 comes before 0x22.
    EXPECT_EQ(ldevs[0], 0x20);
    EXPECT_EQ(changed(), c.left_on_list);
    EXPECT_EQ(regs(), 0);
}
INSTANTIATE_TEST_SUITE_P(Cases, Deliver, ::testing::ValuesIn(kDeliveries),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(MonLoop, NoEventAnswersAtOnceOnlyWithBit2) {
    mon_snapshot(ctx);
    // Both register before a cycle that finds no change. The one with bit 2 gets an answer with
    // event 0 and leaves the list; the other stays registered and hears nothing.
    command_end &quiet = registrant(4), &waits = registrant(0);
    cycle();
    rdevt_msg m = as_msg(quiet.recv(2000));
    EXPECT_EQ(m.subop, EVT_LAST);
    EXPECT_EQ(m.event, 0);
    EXPECT_TRUE(waits.recv(50).empty());
    EXPECT_EQ(regs(), 1);
    EXPECT_TRUE(logged("[DMON(DAXO)][send no event][pid=1000]")) << log();
}

TEST_F(MonLoop, DeadRegistrantDroppedWithoutReply) {
    mon_snapshot(ctx);
    command_end &gone = registrant(0);
    command_end &alive = registrant(0);
    // The end closes while its registration is still held. Delivery must notice this, drop the
    // entry and go on to the next registrant, so the list ends up empty with only one reply sent.
    gone.close();
    pair("0x20 0 status=4");
    cycle();
    EXPECT_TRUE(logged("MON(DAXO):process death detected pid(1000)\n")) << log();
    EXPECT_EQ(as_msg(alive.recv(2000)).event, 1);
    EXPECT_EQ(regs(), 0);
}

// ------------------------------------------------------------ registration

TEST_F(MonLoop, RegistrationRefusals) {
    int rc = 0;
    registrant(0, &rc);
    EXPECT_EQ(rc, 1);  // held
    // Stands in for the allocator so that the registration runs out of memory. It is put back
    // before the first ASSERT, so a failure there cannot leave it in place for later tests.
    mon_set_regalloc([](size_t, size_t) -> void * { return nullptr; });
    rdevt_msg m{};
    m.subop = 0;
    rdevt_msg *r = mon_lrdevt(&m, 3);
    mon_set_regalloc(nullptr);
    ASSERT_EQ(r, &m);
    EXPECT_EQ(m.hdr.rc, -11);
    // On a refusal event holds a reason number beside the code in hdr.rc: 3 for no memory, 5 for
    // no scan queue, 4 for no monitor table.
    EXPECT_EQ(m.event, 3);
    EXPECT_EQ(m.subop, EVT_LAST);
    EXPECT_TRUE(logged("L_RDEVT_FAIL:malloc() failed\n"));

    // A poll of -1 marks a monitor that is not scanning. A registration there would never be
    // answered, so it is refused with -25.
    ctx->poll = -1;
    m = rdevt_msg{};
    mon_lrdevt(&m, 3);
    EXPECT_EQ(m.hdr.rc, -25);
    EXPECT_EQ(m.event, 5);
    EXPECT_TRUE(logged("L_RDEVT_WARNING:No scan event_queue\n"));

    m = rdevt_msg{};
    m.copymode = 1;  // the in-array monitor has no table here
    mon_lrdevt(&m, 3);
    EXPECT_EQ(m.hdr.rc, -9);
    EXPECT_EQ(m.event, 4);
    EXPECT_STREQ(m.group, "null");
    EXPECT_TRUE(logged("L_RDEVT_FAIL:No entry queue\n"));
}

// ------------------------------------------------------------ mon_timer

TEST_F(MonLoop, TimerReadsOneVolumePerInterval) {
    int poll = ctx->poll;
    ASSERT_GT(poll, 0);
    // The model records every command it gets, so the growth of this list counts the readings: one
    // for each poll ticks.
    size_t before = arrays.seen.size();
    clock->run_ticks(poll);
    EXPECT_EQ(arrays.seen.size(), before + 1);
    clock->run_ticks(poll);
    EXPECT_EQ(arrays.seen.size(), before + 2);
}

// ------------------------------------------------------------ L_RDEVT

struct LRdevt : MonLoop {
    // Puts one question straight to mon_lrdevt, without a mailslot. The answer must be written
    // into the same message, with the 9 passed in returned in hdr.value. fill runs last, so it can
    // override anything set before it.
    rdevt_msg ask(int subop, const std::function<void(rdevt_msg &)> &fill = {}) {
        rdevt_msg m{};
        m.subop = subop;
        if (fill) fill(m);
        rdevt_msg *r = mon_lrdevt(&m, 9);
        EXPECT_EQ(r, &m);
        EXPECT_EQ(m.hdr.value, 9);
        return m;
    }
};

TEST_F(LRdevt, StatusWalksTheGroupWithTokens) {
    // The currency walk of the commands sends back the device cursor alone.
    for (bool group_cursor : {true, false}) {
        SCOPED_TRACE(group_cursor ? "both cursors" : "device cursor alone");
        std::vector<std::string> devs;
        rdevt_msg m{};
        for (int i = 0; i < 5; ++i) {
            // Both tokens are saved before the message is cleared, then sent back to get the next
            // device; zeros start the walk. cursor belongs to the group and marker to the device,
            // and the second round sends only marker.
            uint64_t c = group_cursor ? m.cursor : 0, k = m.marker;
            m = rdevt_msg{};
            m.subop = EVT_STATUS;
            snprintf(m.group, sizeof m.group, "G1");
            m.cursor = c, m.marker = k;
            mon_lrdevt(&m, 9);
            ASSERT_EQ(m.hdr.rc, 0) << log();
            // A marker of 0 ends the walk. Two devices need three calls, and the limit of five
            // stops a walk that would never end.
            if (m.marker == 0) break;
            devs.push_back(m.device);
            // d1 is the P-VOL and answers 2; d2 is the S-VOL and answers 3.
            EXPECT_EQ(m.attr, devs.size() == 1 ? 2 : 3);
            EXPECT_EQ(m.new_status, kPair);
        }
        EXPECT_EQ(devs, (std::vector<std::string>{"d1", "d2"}));
    }
    EXPECT_TRUE(logged("[DMON][L_RDEVT] opcode = [EVT_STATUS]\n"));
}

TEST_F(LRdevt, WalkErrorsAndForgedTokens) {
    // Asks without tokens, which gives the first device of the named group.
    auto first = [&](int subop, const char *grp) {
        return ask(subop, [&](rdevt_msg &m) { snprintf(m.group, sizeof m.group, "%s", grp); });
    };
    EXPECT_EQ(first(EVT_STATUS, "NOPE").hdr.rc, -9);
    rdevt_msg g1 = first(EVT_TARGET, "G1");
    ASSERT_EQ(g1.hdr.rc, 0);
    EXPECT_STREQ(g1.device, "d1");
    // This is the info=0x77 of LDEV 0x20 in the array text.
    EXPECT_EQ(g1.w274, 0x77);
    rdevt_msg g2 = first(EVT_TARGET, "G2");
    ASSERT_EQ(g2.hdr.rc, 0);
    // Tokens come back from the command, so they must be checked before use. The rows mix real
    // tokens of G1 and G2 with made-up numbers: a token has to be one that was handed out, in its
    // own field, and of the group named in the message. Any mismatch gives -3 for both walking
    // questions.
    struct forged {
        const char *name;
        uint64_t cursor, marker;
        const char *group;
    } rows[] = {
        {"pointer-like", 0x7fff12345678ull, 0x7fff12345680ull, "G1"},
        {"device of another group", g1.cursor, g2.marker, "G1"},
        {"group token for another name", g2.cursor, g2.marker, "G1"},
        {"cursors swapped", g1.marker, g1.cursor, "G1"},
        {"device flipped", g1.cursor, g1.marker ^ 0x40, "G1"},
        {"device of another group alone", 0, g2.marker, "G1"},
        {"group token alone", g1.cursor, 0x1234, "G1"},
    };
    for (const forged &f : rows) {
        for (int op : {EVT_STATUS, EVT_TARGET}) {
            rdevt_msg m = ask(op, [&](rdevt_msg &q) {
                snprintf(q.group, sizeof q.group, "%s", f.group);
                q.cursor = f.cursor, q.marker = f.marker;
            });
            EXPECT_EQ(m.hdr.rc, -3) << f.name;
        }
    }
    // The status question reads the array at the time of asking, so a failed SHOWPAIR comes back
    // as its result.
    arrays.fail(CMD_SHOWPAIR, -1, 1);
    EXPECT_EQ(first(EVT_STATUS, "G1").hdr.rc, -1);
    EXPECT_TRUE(logged("L_RDEVT(DAXO):RAID access failed :G1, d1, unit#0,ldev#32,mu#0,opcode(0x20)\n")) << log();
}

TEST_F(LRdevt, GroupVersionsAndTheWalkOverEveryGroup) {
    rdevt_msg v = ask(EVT_GETGRPVER, [](rdevt_msg &m) { snprintf(m.group, sizeof m.group, "G2"); });
    EXPECT_EQ(v.hdr.rc, 0);
    EXPECT_EQ(v.mulim_rc, 4);
    // An unknown group gives -17 here, while the device walk above answers -9 for the same
    // mistake.
    EXPECT_EQ(ask(EVT_GETGRPVER, [](rdevt_msg &m) { snprintf(m.group, sizeof m.group, "G9"); }).hdr.rc, -17);

    std::vector<std::string> groups;
    // Zero both starts this walk and ends it. G1 and G2 take one call each, and the third returns
    // cursor 0 with an empty group name.
    uint64_t cursor = 0;
    for (int i = 0; i < 10; ++i) {
        rdevt_msg m = ask(EVT_GETGRPVERALL, [&](rdevt_msg &q) { q.cursor = cursor; });
        ASSERT_EQ(m.hdr.rc, 0);
        cursor = m.cursor;
        if (cursor == 0) {
            EXPECT_EQ(m.group[0], 0);  // nothing filled
            break;
        }
        groups.push_back(m.group);
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"G1", "G2"}));
    for (uint64_t forged : {uint64_t{1}, uint64_t{0x7fff00001000}}) {
        EXPECT_EQ(ask(EVT_GETGRPVERALL, [&](rdevt_msg &q) { q.cursor = forged; }).hdr.rc, -3);
    }
}

// The array's remote-copy function version (2) comes first at 344 and its
// in-array one (0) at 345, in every answer that carries the version word:
// the commands read the first byte as the remote-copy level.
TEST_F(LRdevt, VersionWordRemoteCopyFirst) {
    // hver=2 and mver=0 differ in the array text, so bytes in the wrong order would show. Three
    // kinds of question are asked because each of them fills the word.
    struct {
        const char *name;
        int subop;
        std::function<void(rdevt_msg &)> fill;
    } rows[] = {
        {"EVT_GETGRPVER", EVT_GETGRPVER, [](rdevt_msg &m) { snprintf(m.group, sizeof m.group, "G1"); }},
        {"EVT_GETUID", EVT_GETUID,
         [](rdevt_msg &m) { m.serial = 64015, m.ldev = 0xFFFF, m.unit = -1; }},
        {"EVT_STATDV", EVT_STATDV,
         [](rdevt_msg &m) { m.unit = 0, m.port = -1, m.target = 0xFFFF, m.ldev = 0xFFFF, m.fctbl = 100; }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        rdevt_msg m = ask(r.subop, r.fill);
        ASSERT_EQ(m.hdr.rc, 0) << log();
        EXPECT_EQ(m.mcver[0], 2);
        EXPECT_EQ(m.mcver[1], 0);
    }
}

struct uid_case {
    const char *name;
    int serial, ldev;
    int rc, unit;
};
void PrintTo(const uid_case &c, std::ostream *os) { *os << c.name; }
// An LDEV of 0xFFFF means none is given, and the serial alone decides. With an LDEV, it must be
// monitored and the serial must fit too: 0x24 has no device line, and 64016 is not the serial of
// the array holding 0x20. Both give -37.
const uid_case kUids[] = {
    {"BySerial", 64015, 0xFFFF, 0, 0},
    {"UnknownSerial", 64099, 0xFFFF, -37, -1},
    {"ByLdev", 64015, 0x20, 0, 0},
    {"LdevNotMonitored", 64015, 0x24, -37, -1},
    {"LdevWrongSerial", 64016, 0x20, -37, -1},
};
struct GetUid : LRdevt, ::testing::WithParamInterface<uid_case> {};
TEST_P(GetUid, FindsTheUnit) {
    const uid_case &c = GetParam();
    rdevt_msg m = ask(EVT_GETUID, [&](rdevt_msg &q) {
        q.serial = c.serial, q.ldev = static_cast<uint16_t>(c.ldev);
        // Starts at -1 so that a unit of 0 in the answer can only have been filled in by the
        // handler.
        q.unit = -1;
    });
    EXPECT_EQ(m.hdr.rc, c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(m.unit, c.unit);
        // The limits come from the array text: maxdaxo=4, maxvirn=3 and maxldev=4096.
        EXPECT_EQ(m.mulim_rc, 4);
        EXPECT_EQ(m.mulim_ia, 3);
        EXPECT_EQ(m.nldev, 4096);
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, GetUid, ::testing::ValuesIn(kUids),
                         [](const auto &i) { return std::string(i.param.name); });

struct statdv_case {
    const char *name;
    int unit, port, tid, lun, ldev;
    int rc;
    int want_ldev;
    const char *line;
};
void PrintTo(const statdv_case &c, std::ostream *os) { *os << c.name; }
// Port -1 asks about the unit alone, and 0xFFFF as target or LDEV means not given. The traces name
// port 2 as CL1-C, following CL1-B for port 1. Unit 0 is the only one, so 1 is the first number
// out of range, and a negative unit must be refused in the same way.
const statdv_case kStatdvs[] = {
    {"UnitOnly", 0, -1, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, nullptr},
    {"ByAddress", 0, 1, 0, 5, 0xFFFF, 0, 0x20, nullptr},
    {"KnownLdev", 0, 1, 0, 5, 0x20, 0, 0x20, nullptr},
    {"NoLdevAtAddress", 0, 2, 0, 9, 0xFFFF, -29, 0xFFFF, "L_RDEVT:ERROR(NO LDEV) : port=CL1-C ,targ#0,lun#9 \n"},
    {"LdevWhereNoneExpected", 0, 1, 0xFFFF, 5, 0xFFFF, -16, 0xFFFF, "L_RDEVT:ERROR(EXIST LDEV)"},
    {"UnitTooLarge", 1, -1, 0xFFFF, 0, 0xFFFF, -37, 0xFFFF, nullptr},
    {"UnitNegative", -5, -1, 0xFFFF, 0, 0xFFFF, -37, 0xFFFF, nullptr},
};
struct StatDv : LRdevt, ::testing::WithParamInterface<statdv_case> {};
TEST_P(StatDv, UnitAndVolume) {
    const statdv_case &c = GetParam();
    rdevt_msg m = ask(EVT_STATDV, [&](rdevt_msg &q) {
        q.unit = c.unit, q.port = c.port, q.target = c.tid, q.lun = c.lun, q.ldev = static_cast<uint16_t>(c.ldev);
        q.fctbl = 100;
    });
    EXPECT_EQ(m.hdr.rc, c.rc) << log();
    EXPECT_EQ(m.ldev, c.want_ldev);
    if (c.rc == 0) {
        EXPECT_EQ(m.serial, 64015);
        EXPECT_EQ(m.nldev, 4096);
    }
    // Pair details are expected only where the question led to LDEV 0x20, a P-VOL in status 2; the
    // unit-only row has no volume to describe.
    if (c.rc == 0 && c.want_ldev == 0x20) {
        EXPECT_EQ(m.attr, 2);
        EXPECT_EQ(m.new_status, kPair);
    }
    if (c.line) {
        EXPECT_TRUE(logged(c.line)) << log();
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, StatDv, ::testing::ValuesIn(kStatdvs),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(LRdevt, GetGrpAndDeviceFileRegistration) {
    rdevt_msg g = ask(EVT_GETGRP, [](rdevt_msg &q) {
        q.serial = 64015, q.ldev = 0x22, q.unit = 0;
        // The bitmap has one bit for each MU, and the remote-copy ones start at 64: 64 / 8 is byte
        // 8, and value 1 is its lowest bit. With no bit set, the same question below finds no
        // group and gives -17.
        q.mubits[64 / 8] = 1;  // remote-copy MU 0
    });
    EXPECT_EQ(g.hdr.rc, 0) << log();
    EXPECT_STREQ(g.group, "G2");
    EXPECT_STREQ(g.device, "e1");
    EXPECT_EQ(g.subop, EVT_GETGRP);
    EXPECT_EQ(ask(EVT_GETGRP, [](rdevt_msg &q) { q.serial = 64015, q.ldev = 0x22, q.unit = 0; }).hdr.rc, -17);

    // One question serves two purposes. With a device file name it registers that name for the
    // volume; with an empty name, as in the next call, it returns the registered one. b261 carries
    // the MU number, 64 again for remote-copy MU 0.
    rdevt_msg s = ask(EVT_SETGETGRP, [](rdevt_msg &q) {
        q.serial = 64015, q.ldev = 0x20, q.unit = 0, q.b261 = 64;
        snprintf(q.devfile, sizeof q.devfile, "sdq");
    });
    EXPECT_GE(s.hdr.rc, 0) << log();
    EXPECT_STREQ(s.group, "G1");
    EXPECT_TRUE(logged("[DMON][L_RDEVT] opcode = [EVT_SETGETGRP_SET] Devfile = sdq, mfd = 64 .\n")) << log();
    rdevt_msg r = ask(EVT_SETGETGRP, [](rdevt_msg &q) { q.serial = 64015, q.ldev = 0x20, q.unit = 0, q.b261 = 64; });
    EXPECT_EQ(r.hdr.rc, 0);
    EXPECT_STREQ(r.devfile, "sdq");
    EXPECT_EQ(ask(EVT_SETGETGRP, [](rdevt_msg &q) { q.serial = 64015, q.ldev = 0x24, q.unit = 0; }).hdr.rc, -17);
}

// With the in-array monitor too, the two read in turn at half the interval
// each, so each still reads one volume per interval.
TEST_F(MonBase, TimerAlternatesMonitorsAtHalfTheInterval) {
    // Built on MonBase because MonLoop would already have started with mver=0. A non-zero mver and
    // a device line ending in an MU number give the second monitor a table. The line goes in
    // before the blank line that closes DAXOM_DEV, and its instance line can simply be appended,
    // as DAXOM_INST comes last.
    std::string arrays2 = kArrays;
    arrays2.replace(arrays2.find("mver=0"), 6, "mver=3");
    std::string conf = kConf;
    conf.replace(conf.find("\n\nDAXOM_INST"), 0, "\nT1 t0 CL1-B 0 5 0");
    conf += "T1 127.0.0.1 34104\n";
    ASSERT_EQ(build(arrays2, conf), 0) << log();
    ASSERT_GE(mon_start(), 0) << log();
    ASSERT_NE(mon_ctxtbl[1].db, nullptr);
    int poll = mon_ctxtbl[0].poll;
    ASSERT_GE(poll, 4);
    size_t before = arrays.seen.size();
    // With a poll of 100 the readings fall at ticks 100, 150 and 200: remote copy, in-array,
    // remote copy. Each monitor then reads once in 100 ticks. Bit 0 of the command's flags tells
    // which of them asked.
    clock->run_ticks(poll);
    EXPECT_EQ(arrays.seen.size(), before + 1);  // kind 0's first step
    clock->run_ticks(poll / 2);
    EXPECT_EQ(arrays.seen.size(), before + 2);  // then kind 1
    EXPECT_EQ(arrays.seen.back().flags & 1, 1);
    clock->run_ticks(poll / 2);
    EXPECT_EQ(arrays.seen.size(), before + 3);  // and kind 0 again
    EXPECT_EQ(arrays.seen.back().flags & 1, 0);
}

TEST_F(LRdevt, DeviceFileReplyCodes) {
    struct row {
        const char *name;
        uint32_t flags;
        int protect;
        bool set_first;
        int code;
        // The rows run in this order because a registered file stays registered: the two that
        // expect 213 need the volume without one, so the row that registers comes last.
        const char *line;
    } rows[] = {
        {"NoProtectMode", 0, 0, false, 0, nullptr},
        {"ProtectModeUnregistered", DGD_PROTECT, 0, false, 213, nullptr},
        {"UnitInProtectMode", 0, 1, false, 213, nullptr},
        {"NegativeProtectFlag", 0, -1, false, 219, "MON(DAXO):ERROR(ENOUNT) :EVT_SETGETGRP: unit#0 seq#64015 ldev#32 mun#0\n"},
        {"ProtectModeRegistered", DGD_PROTECT, 0, true, 0, nullptr},
    };
    char *path = cmddev_find("\\\\.\\PhysicalDrive7");
    ASSERT_NE(path, nullptr);
    // Leaves the device file empty, so on its own this asks for the file; the registering call
    // adds a name to it.
    auto get = [](rdevt_msg &q) { q.serial = 64015, q.ldev = 0x20, q.unit = 0, q.b261 = 64; };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Protect mode can come from the daemon's flags or from the command device's own setting.
        // Both are set for each row so that nothing carries over from the row before.
        dg_setdmnstate(r.flags, 2);
        *cmddev_protect_ref(path) = r.protect;
        if (r.set_first) {
            rdevt_msg s = ask(EVT_SETGETGRP, [&](rdevt_msg &q) {
                get(q);
                snprintf(q.devfile, sizeof q.devfile, "sdz");
            });
            // Every monitored volume of the daemon now has its file: 1.
            EXPECT_GE(s.hdr.rc, 0);
        }
        rdevt_msg m = ask(EVT_SETGETGRP, get);
        EXPECT_EQ(m.hdr.rc, 0);
        // b261 goes in as the MU number and comes back as the reply code, 0, 213 or 219. hdr.rc
        // stays 0 even then, so a caller has to look at both.
        EXPECT_EQ(m.b261, r.code);
        EXPECT_STREQ(m.group, "G1");
        if (r.line) {
            EXPECT_TRUE(logged(r.line)) << log();
        }
    }
    // Daemon state and the device's setting outlive this test, so both go back to no protection.
    dg_setdmnstate(0, 2);
    *cmddev_protect_ref(path) = 0;
}

}  // namespace
