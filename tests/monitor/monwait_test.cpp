// Event waits and queries: L_WTEVT answered at once or polled here, the
// wait forwarded to a partner endpoint with its acknowledgements and
// time-outs, the partner's side of R_WTEVT, and L_QRY1 here and through the
// remote hosts, with the remote layer on loopback and a command end reading
// the deferred replies.
#include <cstring>
#include <string>
#include <vector>

#include "config/daxomc.h"
#include "config/daxomcfg_host.h"
#include "config/daxomcfg_set.h"
#include "foundation/cmdlog.h"
#include "mon_fixture.h"
#include "monitor/montbl.h"
#include "monitor/monwait.h"
#include "support/monpartner.h"

namespace {

using montest::MonBase;

constexpr int kInstance = 7150;
// Status 3 as a mask bit, the state that the waits in these tests look for.
constexpr uint32_t kPair = 1u << 3;

// Unit 0 (64015) and unit 1 (64016); G1 and G2 on unit 0, G3 on unit 1.
constexpr const char *kArrays =
    "array A serial=64015 model=3 hver=2 mver=3 maxdaxo=4 maxvirn=3 maxldev=4096\n"
    "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
    "portattr A 1 0 total=1\n"
    "ldev A 0x20 port=1 target=0 lun=5\n"
    "ldev A 0x21 port=1 target=0 lun=6\n"
    "ldev A 0x22 port=1 target=0 lun=7\n"
    "array B serial=64016 model=3 hver=2 mver=3 maxdaxo=4 maxvirn=3 maxldev=4096\n"
    "cmddev B PhysicalDrive8 pd8 port=0 target=1 lun=2\n"
    "portattr B 1 0 total=1\n"
    "ldev B 0x30 port=1 target=0 lun=5\n";

// Fixture with a monitor on in-process arrays, two partner endpoints and a command end. The remote
// layer is not started by SetUp; tests that forward or serve requests call start_layer() first.
struct MonWait : MonBase {
    montest::remote_partner rp;
    std::unique_ptr<montest::command_end> cmd;

    void SetUp() override {
        MonBase::SetUp();
        // The endpoints have to be open before the configuration is written, because its host
        // lines are made from them.
        ASSERT_TRUE(rp.peer.ok() && rp.other.ok());
        // G1 forwards to the peer; G2 lists two hosts; G3 none.
        std::string conf =
            "DAXOM_MON\nNONE 34101 500 20\n\n"
            "DAXOM_CMD\n\\\\.\\PhysicalDrive7\n\\\\.\\PhysicalDrive8\n\n"
            "DAXOM_DEV\nG1 d1 CL1-B 0 5\nG1 d2 CL1-B 0 6\nG2 e1 CL1-B 0 7\nG3 f1 CL1-B1 0 5\n\n"
            "DAXOM_INST\n" +
            montest::inst_line("G1", rp.peer) + montest::inst_line("G2", rp.peer) + montest::inst_line("G2", rp.other);
        ASSERT_EQ(build(kArrays, conf), 0) << log();
        ASSERT_GE(mon_start(), 0) << log();
        // The tests count time-outs in steps of this value: 20 ticks for one, 40 for a send and
        // its repetition. A change to the configuration would shift them, so it is checked here.
        ASSERT_EQ(cfg_mon_timeout(), 20);
        cmd = std::make_unique<montest::command_end>(0, kInstance);
        ASSERT_TRUE(cmd->ok());
    }
    void TearDown() override {
        // Outstanding waits are dropped first, before the remote layer and the command end that
        // their replies would use.
        mon_wait_reset();
        rp.stop();
        cmd.reset();
        MonBase::TearDown();
    }
    // Each message type gets two handlers, one for requests from a partner and one for the
    // acknowledgements of requests sent from here. The optional argument limits how many sends may
    // be unanswered at once.
    void start_layer(const char *trfctl = nullptr) {
        std::string why;
        ASSERT_TRUE(rp.start(why, trfctl)) << why;
        cmr_entf(R_WTEVT, mon_rwtevt, mon_rwtevtack);
        cmr_entf(R_QRY1, mon_rqry1, mon_rrqry1a);
    }
    void pair(const std::string &line) { ASSERT_EQ(arrays.apply("pair A " + line), "") << line; }
    // Covers the volumes of G1 and G2. 0x30, the volume of G3, is left as it is.
    void all_paired() {
        pair("0x20 0 status=3");
        pair("0x21 0 status=3");
        pair("0x22 0 status=3");
    }

    lwtevt_msg wait_msg(const char *grp, int mode, int remain, int interval, uint32_t mask = kPair) {
        lwtevt_msg m{};
        m.w.mode = mode;
        snprintf(m.w.group, sizeof m.w.group, "%s", grp);
        m.w.mask = mask;
        m.w.remain = remain;
        m.w.interval = interval;
        // Slot -1 names no particular MU slot. A real slot changes the checks, as MuSlotOnSvolSide
        // shows.
        m.w.slot = -1;
        cmd->stamp(&m, L_WTEVT, 7, L_WTEVT_LEN);
        return m;
    }
    // A deferred reply at the command end, or an empty message.
    bool reply(lwtevt_msg &out, int ms = 1000) {
        std::vector<uint8_t> r = cmd->recv(ms);
        // A time-out gives an empty message, so the size is checked before anything is copied.
        if (r.size() != sizeof out) return false;
        memcpy(&out, r.data(), sizeof out);
        return true;
    }
    bool no_reply() { return cmd->drain().empty(); }
    // Counts the waits still held by the monitor. The queue is a ring through its head, so the
    // walk ends when it is back there; a null link, in a queue not yet set up, counts as empty.
    int handles() {
        int n = 0;
        mon_link &q = mon_ctxtbl[0].waitmsg_queue;
        for (mon_link *l = q.next; l && l != &q; l = l->next) ++n;
        return n;
    }

    // The next R_WTEVT at the peer.
    bool forwarded(rwtevt_msg &out, montest::udp_end &at, int ticks = 200) {
        std::vector<uint8_t> r;
        // Only a message of the full length is copied, so a time-out or another type of message
        // leaves out untouched or gives false.
        if (rp.receive(at, r, ticks) != R_WTEVT_LEN) return false;
        memcpy(&out, r.data(), sizeof out);
        return out.hdr.type == R_WTEVT;
    }
    bool forwarded(rwtevt_msg &out) { return forwarded(out, rp.peer); }
    // The peer's acknowledgement of a forwarded request, from an endpoint.
    void ack(const rwtevt_msg &req, int status, montest::udp_end &from, uint32_t version, uint8_t attr = 2) {
        // The answer repeats the request's record with another attribute and version. Handle and
        // version together name the request being answered, so tests can falsify either one to see
        // the answer dropped.
        rwtevt_msg a = req;
        a.w.attr = attr;
        a.version = version;
        uint64_t h = uint64_t(req.hdr.hdl_hi) << 32 | req.hdr.hdl_lo;
        // The handle is put together from its two halves. The payload starts at the record behind
        // the header and runs to the end of the message, so the version goes with it.
        ASSERT_TRUE(rp.send(from, R_WTEVT + CMR_REPLY, h, status, &a.w, R_WTEVT_LEN - CONMSG_HDR));
        ASSERT_TRUE(rp.pump());
    }
    void ack(const rwtevt_msg &req, int status, uint8_t attr = 2) { ack(req, status, rp.peer, req.version, attr); }
};

// ------------------------------------------------ L_WTEVT answered here

struct local_case {
    const char *name;
    std::vector<std::string> pairs;
    int mode, remain, interval;
    // This also decides how the reply arrives: in the caller's own message for 0, through the
    // command end for 1.
    int queued;         // 1: a handle runs, the reply comes later
    int ticks;          // clock run before the reply
    int rc, attr;       // the reply
    int no_reply_at;    // a tick count at which no reply has come yet, 0 none
};
void PrintTo(const local_case &c, std::ostream *os) { *os << c.name; }

// Polling runs in whole intervals. With 1000 remaining and 300 between steps, the steps fall at
// 300, 600, 900 and 1200, and the fourth is the first to find the time used up. An interval of 0
// or below counts as 300, so 500 remaining ends at 600. Mode 1, and mode 5 with -1 remaining,
// reply at once with 0 whether or not the pair is reached. Status 6 ends a wait for status 3 at
// the first step with -22 instead of letting it run out.
const local_case kLocal[] = {
    {"Mode1AllPaired", {"0x20 0 status=3", "0x21 0 status=3"}, 1, 1000, 300, 0, 0, 0, 2, 0},
    {"Mode1NotPaired", {"0x20 0 status=3", "0x21 0 status=2"}, 1, 1000, 300, 0, 0, 0, 2, 0},
    {"Mode5RemainingMinusOne", {"0x20 0 status=3", "0x21 0 status=2"}, 5, -1, 300, 0, 0, 0, 2, 0},
    {"Mode5ReachedAtFirstStep", {"0x20 0 status=3", "0x21 0 status=3"}, 5, 1000, 300, 1, 300, 0, 2, 299},
    {"Mode5TimeUsedUpAtFourthStep", {"0x20 0 status=3", "0x21 0 status=2"}, 5, 1000, 300, 1, 1200, -23, 11, 1199},
    {"Mode5SuspendedWhileWaitingForPair", {"0x20 0 status=3", "0x21 0 status=6"}, 5, 1000, 300, 1, 300, -22, 13,
     299},
    {"Mode5OnSvolSide", {"0x20 0 side=S status=3", "0x21 0 side=S status=3"}, 5, 1000, 300, 0, 0, -34, 3, 0},
    {"IntervalZeroCountsAsDefault", {"0x20 0 status=3", "0x21 0 status=2"}, 5, 500, 0, 1, 600, -23, 11, 599},
    {"IntervalBelowZeroCountsAsDefault", {"0x20 0 status=3", "0x21 0 status=2"}, 5, 500, -7, 1, 600, -23, 11, 599},
};

struct LocalWait : MonWait, ::testing::WithParamInterface<local_case> {};

TEST_P(LocalWait, RepliesAtOnceOrAfterPolling) {
    const local_case &c = GetParam();
    for (const std::string &p : c.pairs) pair(p);
    lwtevt_msg m = wait_msg("G1", c.mode, c.remain, c.interval);
    // The return value tells who replies: the message itself means it now holds the answer, null
    // means that a handle was queued and will reply later.
    cm_msghdr *r = mon_lwtevt(&m.hdr, 7);
    if (!c.queued) {
        ASSERT_EQ(r, &m.hdr);
        EXPECT_EQ(m.hdr.rc, c.rc);
        // The second argument of mon_lwtevt comes back in value, in direct and in deferred
        // replies.
        EXPECT_EQ(m.hdr.value, 7);
        EXPECT_EQ(m.hdr.len, L_WTEVT_LEN - CM_HDRLEN);
        EXPECT_EQ(m.w.attr, c.attr);
        EXPECT_EQ(handles(), 0);
        return;
    }
    ASSERT_EQ(r, nullptr) << log();
    EXPECT_EQ(handles(), 1);
    // The clock stops one tick short of the step that should reply, then runs the rest. This pins
    // the exact tick, not just that a reply comes.
    clock->run_ticks(c.no_reply_at);
    EXPECT_TRUE(no_reply()) << "replied too early";
    clock->run_ticks(c.ticks - c.no_reply_at);
    lwtevt_msg out{};
    ASSERT_TRUE(reply(out)) << log();
    EXPECT_EQ(out.hdr.rc, c.rc);
    EXPECT_EQ(out.hdr.value, 7);
    EXPECT_EQ(out.hdr.kind, L_WTEVT);
    EXPECT_EQ(out.w.attr, c.attr);
    EXPECT_EQ(handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalWait, ::testing::ValuesIn(kLocal),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(MonWait, LocalWaitTexts) {
    pair("0x20 0 status=3");
    pair("0x21 0 status=6");
    lwtevt_msg m = wait_msg("G1", 5, 1000, 300);
    ASSERT_EQ(mon_lwtevt(&m.hdr, 0), nullptr);
    clock->run_ticks(300);
    // Status 6 appears in the text as its mask bit, 1 << 6 = 0x40.
    EXPECT_TRUE(logged("EMON [mon_lwaitsnd] : Pair Suspend(Bitmap status = 0x00000040)\n")) << log();
    lwtevt_msg n = wait_msg("G1", 5, 300, 300);
    // Without this the second wait would find status 6 again and end as suspended. With status 2
    // and 300 remaining, its first step at 300 uses up the time.
    pair("0x21 0 status=2");
    ASSERT_EQ(mon_lwtevt(&n.hdr, 0), nullptr);
    clock->run_ticks(300);
    EXPECT_TRUE(logged("EMON [mon_lwaitsnd] : Timeout of status changed\n")) << log();
}

TEST_F(MonWait, ForwardedWaitWithoutRemoteHost) {
    start_layer();
    // G3 has no host line, so a mode 2 wait has nobody to go to. It fails at once in the caller's
    // message and leaves no handle behind.
    lwtevt_msg m = wait_msg("G3", 2, 1000, 300);
    ASSERT_EQ(mon_lwtevt(&m.hdr, 0), &m.hdr);
    EXPECT_EQ(m.hdr.rc, -17);
    EXPECT_EQ(m.w.attr, 10);
    EXPECT_TRUE(logged("L_WTEVT_FAIL:daxonxhst() failed\n"));
}

// ------------------------------------------------ forwarded waits

TEST_F(MonWait, ForwardedRequestCarriesRecordAndVersion) {
    start_layer();
    all_paired();
    lwtevt_msg m = wait_msg("G1", 2, 1000, 300);
    ASSERT_EQ(mon_lwtevt(&m.hdr, 0), nullptr);
    rwtevt_msg f{};
    ASSERT_TRUE(forwarded(f));
    EXPECT_EQ(f.hdr.msglen, R_WTEVT_LEN - CONMSG_HDR);
    EXPECT_EQ(f.version, mon_ctxtbl[0].hversion);
    EXPECT_EQ(f.w.mode, 2);
    // wait_msg leaves the attribute at 0, so the 2 comes from an evaluation made here before the
    // request is sent. The partner needs it to check its own side against this one.
    EXPECT_EQ(f.w.attr, 2) << "this host's first attribute";
    EXPECT_EQ(f.w.remain, 1000);
    EXPECT_EQ(std::string(f.w.group), "G1");
    uint64_t h = uint64_t(f.hdr.hdl_hi) << 32 | f.hdr.hdl_lo;
    EXPECT_NE(h, 0u);
    // The handle has to find the wait again when the answer comes, but it must not be the address
    // of the queue element.
    EXPECT_NE(h, reinterpret_cast<uintptr_t>(mon_ctxtbl[0].waitmsg_queue.next)) << "no address on the wire";
}

// How a forwarded wait ends, driven by the peer's acknowledgements.
struct fwd_case {
    const char *name;
    // Acknowledgements in turn: status, attribute; clock ticks run before
    // each (a time-out re-sends, and the next one answers the newest).
    struct step {
        // The ticks run before this acknowledgement is sent, so 20 lets the first time-out pass
        // and the request go out again.
        int ticks, status;
        uint8_t attr;
    };
    std::vector<step> steps;
    int final_ticks;  // run after the last one
    int rc, attr;     // -100: no reply
    int sends;        // R_WTEVT seen by the peer
    const char *line;
};
void PrintTo(const fwd_case &c, std::ostream *os) { *os << c.name; }

// A wait has two stages. Until the first acknowledgement, a silent partner costs 20 ticks per
// send; G1 has one host, so the list wraps to it once and the wait ends at 40 with -14. After an
// acknowledgement with status 0 the wait stays open for the final report, and silence then ends it
// with -24. An error of -19 in the first stage leads to another send and is what gets reported if
// that stays unanswered; in the second stage it is final.
const fwd_case kFwd[] = {
    {"SilentPartnerWrapsOnceThenMinus14", {}, 40, -14, 12, 2, "EMON [mon_lresptmo] : Timeout on W_LRESPW state \n"},
    {"AckRemainingReachedThenFinalDone", {{0, 0, 3}, {100, 0, 2}}, 0, 0, 2, 1, nullptr},
    {"AckErrorEndsAtOnce", {{0, -21, 4}}, 0, -21, 4, 1, nullptr},
    {"PartnerSilentAfterAckMinus24", {{0, 0, 3}}, 1303, -24, 12, 1, "EMON [mon_lwaittmo] : Timeout on W_LRWAIT state \n"},
    {"CmdioeInRespwRetriedThenReported", {{0, -19, 2}}, 40, -19, 12, 2,
     "R_WTEVTA_FAIL : Go to retry with next Host due to receieved EX_CMDIOE.\n"},
    {"CmdioeInRwaitIsTheFinalReport", {{0, 0, 3}, {10, -19, 5}}, 0, -19, 5, 1, nullptr},
    {"RetriedRequestAnsweredByNewVersion", {{20, 0, 3}, {0, 0, 2}}, 0, 0, 2, 2, nullptr},
};

struct Forwarded : MonWait, ::testing::WithParamInterface<fwd_case> {};

TEST_P(Forwarded, EndsAsAcknowledged) {
    const fwd_case &c = GetParam();
    start_layer();
    // The S-VOL side: the partner polls and reports the end.
    pair("0x20 0 side=S status=3");
    pair("0x21 0 side=S status=3");
    lwtevt_msg m = wait_msg("G1", 2, 1000, 0);
    ASSERT_EQ(mon_lwtevt(&m.hdr, 3), nullptr);
    rwtevt_msg f{};
    ASSERT_TRUE(forwarded(f));
    int sends = 1;
    for (const auto &s : c.steps) {
        clock->run_ticks(s.ticks);
        // A time-out may have sent the request again under a new version. The answer has to use
        // the newest one, since an outdated version is dropped.
        rwtevt_msg again{};
        while (forwarded(again, rp.peer, 5)) f = again, ++sends;
        ack(f, s.status, s.attr);
    }
    // The last stretch is split so that the reply is known to come at exactly this tick.
    if (c.final_ticks > 0) {
        clock->run_ticks(c.final_ticks - 1);
        EXPECT_TRUE(no_reply()) << "replied too early";
    }
    clock->run_ticks(c.final_ticks > 0 ? 1 : 0);
    rwtevt_msg again{};
    while (forwarded(again, rp.peer, 5)) ++sends;
    lwtevt_msg out{};
    ASSERT_TRUE(reply(out)) << log();
    EXPECT_EQ(out.hdr.rc, c.rc) << log();
    EXPECT_EQ(out.hdr.value, 3);
    EXPECT_EQ(out.w.attr, c.attr);
    // The count includes requests sent during the final ticks, which the loop above has just
    // collected.
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(handles(), 0);
    if (c.line) {
        EXPECT_TRUE(logged(c.line)) << log();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Forwarded, ::testing::ValuesIn(kFwd),
                         [](const auto &i) { return std::string(i.param.name); });

// A silent partner: each time-out tries the next host, the list wraps once
// to the first choice, and the next time-out ends the wait.
TEST_F(MonWait, SilentHostsAreTriedInTurn) {
    start_layer();
    all_paired();
    lwtevt_msg m = wait_msg("G2", 2, 1000, 300);
    ASSERT_EQ(mon_lwtevt(&m.hdr, 0), nullptr);
    // G2 lists peer and then other, so the third send is the one after the wrap. With 20 ticks for
    // each, the wait ends after 60.
    montest::udp_end *order[] = {&rp.peer, &rp.other, &rp.peer};
    uint32_t last = 0;
    for (montest::udp_end *at : order) {
        rwtevt_msg f{};
        ASSERT_TRUE(forwarded(f, *at)) << log();
        // The version rises with each send, which lets a late answer to an earlier send be told
        // from an answer to the current one.
        EXPECT_GT(f.version, last) << "each send a new version";
        last = f.version;
        EXPECT_TRUE(no_reply());
        clock->run_ticks(20);
    }
    lwtevt_msg out{};
    ASSERT_TRUE(reply(out)) << log();
    EXPECT_EQ(out.hdr.rc, -14);
    EXPECT_EQ(out.w.attr, 12);
}

// Answers that do not name the running request are dropped; the request
// runs into its own time-out.
TEST_F(MonWait, AcknowledgementsThatDoNotCount) {
    start_layer();
    all_paired();
    lwtevt_msg m = wait_msg("G1", 2, 1000, 300);
    ASSERT_EQ(mon_lwtevt(&m.hdr, 0), nullptr);
    rwtevt_msg f{};
    ASSERT_TRUE(forwarded(f));
    struct row {
        const char *name;
        bool other_port;
        uint32_t version;
        // Flipping the lowest bit gives a handle that looks like the real one but is not queued.
        uint64_t handle_xor;
        const char *line;
    } rows[] = {
        {"FromAnotherPort", true, f.version, 0, "R_WTEVTA_FAIL : Invalid Handle (Can't find waitmsg_queue)\n"},
        {"OutdatedVersion", false, f.version - 1, 0,
         "R_WTEVTA_FAIL : Invalid Handle-Ver (Can't find waitmsg_queue_hdlver)\n"},
        {"UnknownHandle", false, f.version, 1, "R_WTEVTA_FAIL : Invalid Handle (Can't find waitmsg_queue)\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Two rows expect the same text, so its presence alone would prove nothing for the second.
        // The count has to rise by one in each row.
        int before = count(r.line);
        rwtevt_msg g = f;
        g.hdr.hdl_lo ^= static_cast<uint32_t>(r.handle_xor);
        ack(g, 0, r.other_port ? rp.other : rp.peer, r.version);
        EXPECT_EQ(count(r.line), before + 1) << log();
        EXPECT_TRUE(no_reply());
        EXPECT_EQ(handles(), 1);
    }
    // This is the full time of an unanswered request to one host, two sends of 20 ticks. The
    // dropped answers have neither ended the wait nor moved it to its second stage.
    clock->run_ticks(40);
    lwtevt_msg out{};
    ASSERT_TRUE(reply(out));
    EXPECT_EQ(out.hdr.rc, -14);
}

TEST_F(MonWait, AcknowledgementOnPollingSideStartsLocalPolling) {
    start_layer();
    pair("0x20 0 status=3");
    pair("0x21 0 status=2");
    // Mode 2 waits for P-VOLs; this host is the P-VOL side, so it polls.
    lwtevt_msg m = wait_msg("G1", 2, 1000, 300);
    ASSERT_EQ(mon_lwtevt(&m.hdr, 0), nullptr);
    rwtevt_msg f{};
    ASSERT_TRUE(forwarded(f));
    // Attribute 3 is the S-VOL side, which fits the P-VOLs here. The acknowledgement ends nothing;
    // it starts the polling on this host.
    ack(f, 0, 3);
    EXPECT_TRUE(no_reply());
    // The status changes before the first step at 300, so that step already finds the pair
    // reached.
    pair("0x21 0 status=3");
    clock->run_ticks(300);
    lwtevt_msg out{};
    ASSERT_TRUE(reply(out)) << log();
    EXPECT_EQ(out.hdr.rc, 0);
}

TEST_F(MonWait, TrafficLimitOfOneReleasesEachWaitWithItsAcknowledgement) {
    start_layer("1");
    all_paired();
    lwtevt_msg m[3];
    for (auto &x : m) {
        x = wait_msg("G1", 2, 1000, 300);
        ASSERT_EQ(mon_lwtevt(&x.hdr, 0), nullptr);
    }
    // With a limit of one, the first request is sent and the other two wait in the queue.
    EXPECT_EQ(cmr_trfctl()->qcnt, 2);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        rwtevt_msg f{};
        ASSERT_TRUE(forwarded(f)) << log();
        ack(f, 0, 3);  // the send is answered: the next one leaves
    }
    EXPECT_EQ(cmr_trfctl()->qcnt, 0);
    EXPECT_EQ(cmr_trfctl()->sndcnt, 0);
    // The limit counts unanswered sends, not open waits. The acknowledgements freed the line for
    // the next send, but all three waits still look for their end.
    EXPECT_EQ(handles(), 3);
}

// ------------------------------------------------ the partner's side

struct MonServe : MonWait {
    // A request as the partner would send it. The version is an arbitrary 5 that has to come back
    // in each answer.
    rwtevt_msg request(int mode, int remain, uint8_t attr) {
        rwtevt_msg r{};
        r.w.mode = mode;
        snprintf(r.w.group, sizeof r.w.group, "G1");
        r.w.mask = kPair;
        r.w.remain = remain;
        r.w.interval = 300;
        r.w.attr = attr;
        r.w.slot = -1;
        r.version = 5;
        return r;
    }
    // The default handle has different halves, so an answer that swaps or drops one of them is
    // noticed.
    bool send(const rwtevt_msg &r, uint64_t handle = 0xA1B2C3D4E5F60718ull) {
        return rp.send(rp.peer, R_WTEVT, handle, 0, &r.w, R_WTEVT_LEN - CONMSG_HDR) && rp.pump();
    }
    bool answered(rwtevt_msg &out, int ticks = 200) {
        std::vector<uint8_t> b;
        if (rp.receive(rp.peer, b, ticks) != R_WTEVT_LEN) return false;
        memcpy(&out, b.data(), sizeof out);
        return true;
    }
};

// A served request is answered twice: at once, to confirm that it is accepted, and again when the
// polling here ends. Both answers carry the handle and version of the request, which is how the
// sender matches them.
TEST_F(MonServe, DuplicateGetsNoAnswerAndThePollReportsTheEnd) {
    start_layer();
    pair("0x20 0 status=3");
    pair("0x21 0 status=2");
    rwtevt_msg r = request(2, 1000, 3);
    ASSERT_TRUE(send(r));
    rwtevt_msg a{};
    ASSERT_TRUE(answered(a));
    EXPECT_EQ(a.hdr.type, R_WTEVT + CMR_REPLY);
    EXPECT_EQ(a.hdr.status, 0);
    EXPECT_EQ(a.hdr.hdl_hi, 0xA1B2C3D4u);
    EXPECT_EQ(a.hdr.hdl_lo, 0xE5F60718u);
    EXPECT_EQ(a.version, 5u);
    EXPECT_EQ(a.w.attr, 2);
    EXPECT_EQ(handles(), 1);

    ASSERT_TRUE(send(r));
    // The handle is still queued, so the repeated request starts no second poll. Silence is
    // correct here, since the acknowledgement was sent before.
    EXPECT_FALSE(answered(a, 20));
    EXPECT_TRUE(logged("R_WTEVTF_FAIL : Queued Handle (already queued on the waitmsg_queue)\n"));
    EXPECT_EQ(handles(), 1);

    pair("0x21 0 status=3");
    // One interval of the request. The step finds 0x21 at status 3, sends the final answer and
    // releases the handle.
    clock->run_ticks(300);
    ASSERT_TRUE(answered(a)) << log();
    EXPECT_EQ(a.hdr.type, R_WTEVT + CMR_REPLY);
    EXPECT_EQ(a.hdr.status, 0);
    EXPECT_EQ(a.hdr.hdl_lo, 0xE5F60718u);
    EXPECT_EQ(a.version, 5u);
    EXPECT_EQ(handles(), 0);
}

// Requests that are answered without a served poll, or with one.
struct serve_case {
    const char *name;
    const char *side;  // this daemon's volumes
    int mode, remain;
    uint8_t attr;  // the sender's attribute
    int slot;
    int rc, handles;
};
void PrintTo(const serve_case &c, std::ostream *os) { *os << c.name; }
// A handle is kept only when this side has to poll. In mode 2 that is the P-VOL side, so with
// S-VOLs here and attribute 2 from the sender, the answer is 0 and the sender polls. A remaining
// time of -1 asks for the check alone. Attribute 2 from the sender with P-VOLs here means two
// P-VOL sides, which is refused with -21.
const serve_case kServe[] = {
    {"CheckOnly", "P", 2, -1, 3, -1, 0, 0},
    {"ServedPoll", "P", 2, 1000, 3, -1, 0, 1},
    {"SenderPollsItself", "S", 2, 1000, 2, -1, 0, 0},
    {"WrongPairOfSides", "P", 2, 1000, 2, -1, -21, 0},
    {"MuSlotOnSvolSide", "S", 2, 1000, 0, 64, -34, 0},
};

struct Serve : MonServe, ::testing::WithParamInterface<serve_case> {};

TEST_P(Serve, AnswersWithTheEvaluation) {
    const serve_case &c = GetParam();
    start_layer();
    pair(std::string("0x20 0 side=") + c.side + " status=3");
    // The second volume stays at status 2, so the wait is not yet fulfilled and a served poll can
    // be seen as a handle.
    pair(std::string("0x21 0 side=") + c.side + " status=2");
    rwtevt_msg r = request(c.mode, c.remain, c.attr);
    r.w.slot = c.slot;
    ASSERT_TRUE(send(r, 0x1234));
    rwtevt_msg a{};
    ASSERT_TRUE(answered(a)) << log();
    EXPECT_EQ(a.hdr.type, R_WTEVT + CMR_REPLY);
    EXPECT_EQ(a.hdr.status, c.rc) << log();
    EXPECT_EQ(a.hdr.hdl_lo, 0x1234u);
    EXPECT_EQ(handles(), c.handles);
}

INSTANTIATE_TEST_SUITE_P(Cases, Serve, ::testing::ValuesIn(kServe),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(MonServe, TooShortToHoldAWaitIsNotAnswered) {
    start_layer();
    rwtevt_msg r = request(2, 1000, 3);
    // 64 bytes are too few for the record. The message is dropped without an error answer, as none
    // of its fields could be relied on.
    ASSERT_TRUE(rp.send(rp.peer, R_WTEVT, 78, 0, &r.w, 64) && rp.pump());
    rwtevt_msg a{};
    EXPECT_FALSE(answered(a, 20));
}

// ------------------------------------------------ L_QRY1

lqry1_msg query(montest::command_end &c, const char *grp, int kind, int unit, uint64_t cursor = 0) {
    lqry1_msg q{};
    snprintf(q.group, sizeof q.group, "%s", grp);
    q.unitid = unit;
    q.cursor = cursor;
    // The kind decides the path: 1 is answered from this daemon's own data, 2 goes to a remote
    // host of the group. A cursor of 0 starts at the first host.
    c.stamp(&q, kind, 9, L_QRY1_LEN);
    return q;
}

TEST_F(MonWait, QueryAnsweredHere) {
    // A unit that does not exist is no error. The query still returns 0 with the host data filled
    // in, and the unit -1 with serial 0 says that there is no unit data.
    struct row {
        const char *name;
        int unit;
        int out_unit;
        int serial;
    } rows[] = {{"Unit0", 0, 0, 64015}, {"Unit1", 1, 1, 64016}, {"TooLarge", 2, -1, 0}, {"BelowZero", -5, -1, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        lqry1_msg q = query(*cmd, "G1", 1, r.unit);
        ASSERT_EQ(mon_lqry1(&q.hdr, 9), &q.hdr);
        EXPECT_EQ(q.hdr.rc, 0);
        EXPECT_EQ(q.hdr.value, 9);
        EXPECT_EQ(q.hdr.len, L_QRY1_LEN - CM_HDRLEN);
        EXPECT_EQ(q.unitid, r.out_unit);
        EXPECT_EQ(q.serial, r.serial);
        EXPECT_EQ(std::string(q.host), std::string(id_host()).substr(0, 63));
        // The length is bounded by the field, so the comparison does not run past it if the text
        // fills it completely.
        EXPECT_EQ(std::string(q.ver, strnlen(q.ver, sizeof q.ver)), std::string(ver_text()).substr(0, 49));
        EXPECT_EQ(std::string(q.monaddr), "NONE");
    }
}

// One query asks one host. The reply brings a cursor that the next query has to pass back, so the
// caller walks the list itself: first, second, then a reply with cursor 0 that ends it.
TEST_F(MonWait, QueryWalksTheRemoteHosts) {
    start_layer();
    montest::udp_end *hosts[] = {&rp.peer, &rp.other};
    const char *names[] = {"first", "second"};
    uint64_t cursor = 0;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        lqry1_msg q = query(*cmd, "G2", 2, 1, cursor);
        ASSERT_EQ(mon_lqry1(&q.hdr, 9), nullptr) << log();
        std::vector<uint8_t> got;
        ASSERT_EQ(rp.receive(*hosts[i], got), R_QRY1_LEN);
        auto *req = reinterpret_cast<rqry1_msg *>(got.data());
        EXPECT_EQ(req->hdr.type, R_QRY1);
        // The body is plain bytes with fixed offsets: host name at 36, serial at 100, unit at 228.
        // Numbers are copied with memcpy because the offsets promise no alignment.
        int32_t unit;
        memcpy(&unit, req->body + 228, 4);
        EXPECT_EQ(unit, 1);
        // The remote daemon's answer: its host name and unit data.
        snprintf(reinterpret_cast<char *>(req->body + 36), 64, "%s", names[i]);
        int32_t serial = 70000 + i;
        memcpy(req->body + 100, &serial, 4);
        uint64_t h = uint64_t(req->hdr.hdl_hi) << 32 | req->hdr.hdl_lo;
        // The answer returns the handle of the request and the same body with the host name and
        // serial changed, so the rest of the payload stays as it was sent.
        ASSERT_TRUE(rp.send(*hosts[i], R_QRY1 + CMR_REPLY, h, 0, req->body, QRY1_PAYLEN));
        ASSERT_TRUE(rp.pump());
        std::vector<uint8_t> r = cmd->recv();
        ASSERT_EQ(r.size(), static_cast<size_t>(L_QRY1_LEN)) << log();
        lqry1_msg out;
        memcpy(&out, r.data(), sizeof out);
        EXPECT_EQ(out.hdr.rc, 0);
        EXPECT_EQ(out.hdr.value, 9);
        EXPECT_EQ(std::string(out.host), names[i]);
        EXPECT_EQ(out.serial, serial);
        EXPECT_NE(out.cursor, 0u);
        EXPECT_NE(out.cursor, cursor);
        cursor = out.cursor;
    }
    // The cursor of the last host leads to no further one, so nothing is sent and the reply comes
    // at once in the caller's message.
    lqry1_msg q = query(*cmd, "G2", 2, 1, cursor);
    ASSERT_EQ(mon_lqry1(&q.hdr, 9), &q.hdr);
    EXPECT_EQ(q.hdr.rc, 0);
    EXPECT_EQ(q.cursor, 0u) << "the end of the host list";
}

TEST_F(MonWait, QueryErrors) {
    start_layer();
    struct row {
        const char *name;
        const char *grp;
        uint64_t cursor;
        int rc;
    } rows[] = {
        {"NoRemoteHost", "G3", 0, -17},
        {"ForgedCursor", "G2", 0x1234, -3},
        {"PointerAsCursor", "G2", reinterpret_cast<uintptr_t>(&rows), -3},
    };
    // These queries fail before anything is sent: the error comes back in the caller's own
    // message, and no deferred reply follows.
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        lqry1_msg q = query(*cmd, r.grp, 2, 0, r.cursor);
        ASSERT_EQ(mon_lqry1(&q.hdr, 9), &q.hdr);
        EXPECT_EQ(q.hdr.rc, r.rc);
    }
    // A cursor of one group does not walk another.
    lqry1_msg q = query(*cmd, "G2", 2, 0);
    ASSERT_EQ(mon_lqry1(&q.hdr, 9), nullptr);
    // The cursor is already in the caller's message although the reply is still outstanding. It is
    // genuine, but it belongs to G2, so G1 refuses it just like an invented one.
    lqry1_msg g1 = query(*cmd, "G1", 2, 0, q.cursor);
    ASSERT_EQ(mon_lqry1(&g1.hdr, 9), &g1.hdr);
    EXPECT_EQ(g1.hdr.rc, -3);
}

TEST_F(MonWait, QueryAnswerFromAnotherPortIsIgnoredAndTimesOut) {
    start_layer();
    lqry1_msg q = query(*cmd, "G1", 2, 0);
    ASSERT_EQ(mon_lqry1(&q.hdr, 9), nullptr);
    std::vector<uint8_t> got;
    ASSERT_EQ(rp.receive(rp.peer, got), R_QRY1_LEN);
    auto *req = reinterpret_cast<rqry1_msg *>(got.data());
    uint64_t h = uint64_t(req->hdr.hdl_hi) << 32 | req->hdr.hdl_lo;
    // Handle and body are right and only the sending port is wrong, which shows that an answer is
    // matched by its origin as well.
    ASSERT_TRUE(rp.send(rp.other, R_QRY1 + CMR_REPLY, h, 0, req->body, QRY1_PAYLEN));
    ASSERT_TRUE(rp.pump());
    EXPECT_TRUE(logged("R_QRYA_FAIL : Invalid Handle (Can't find qrymsg_queue)\n"));
    EXPECT_TRUE(no_reply());
    // A query has a single time-out and does not try again, unlike a wait, which would send a
    // second time and end at 40.
    clock->run_ticks(20);
    std::vector<uint8_t> r = cmd->recv();
    ASSERT_EQ(r.size(), static_cast<size_t>(L_QRY1_LEN));
    lqry1_msg out;
    memcpy(&out, r.data(), sizeof out);
    EXPECT_EQ(out.hdr.rc, -14);
    EXPECT_TRUE(logged("QMON [mon_lqrytmo] : Timeout on QRY_LRESPW state \n"));
}

TEST_F(MonWait, RemoteQueryIsAnsweredWithThisDaemonsData) {
    start_layer();
    // Units 7 and -2 do not exist here, and as with a local query the answer is a success with
    // unit -1 and serial 0.
    struct row {
        int unit, out_unit, serial;
    } rows[] = {{0, 0, 64015}, {7, -1, 0}, {-2, -1, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.unit);
        uint8_t body[QRY1_PAYLEN] = {};
        // The body is otherwise zero, so the host name and serial read below have to come from
        // this daemon.
        memcpy(body + 228, &r.unit, 4);
        ASSERT_TRUE(rp.send(rp.peer, R_QRY1, 0x55, 0, body, sizeof body));
        ASSERT_TRUE(rp.pump());
        std::vector<uint8_t> got;
        ASSERT_EQ(rp.receive(rp.peer, got), R_QRY1_LEN);
        auto *a = reinterpret_cast<rqry1_msg *>(got.data());
        EXPECT_EQ(a->hdr.type, R_QRY1 + CMR_REPLY);
        EXPECT_EQ(a->hdr.status, 0);
        EXPECT_EQ(a->hdr.hdl_lo, 0x55u);
        int32_t unit, serial;
        memcpy(&unit, a->body + 228, 4);
        memcpy(&serial, a->body + 100, 4);
        EXPECT_EQ(unit, r.out_unit);
        EXPECT_EQ(serial, r.serial);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(a->body + 36)), std::string(id_host()).substr(0, 63));
    }
}

}  // namespace
