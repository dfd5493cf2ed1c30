/*
 * Exercises the message layer over real loopback UDP sockets, once per address family, and then
 * the datagram transport beneath it. A partner endpoint sends frames to the layer's endpoint,
 * where a background thread sits in cmr_recv. The test thread waits in pump and calls cmr_recv
 * again with zero to hand over the waiting message. Registered handlers append copies to g_seen,
 * and diagnostic text gathers in g_log, so a test checks both, along with the datagrams that come
 * back to the partner. The layer must be started before a test pumps, and teardown closes it
 * before joining the thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/daxomc.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "platform/event.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "support/lacks.h"

namespace {

using plat::UDP_AF_INET;
using plat::UDP_AF_INET6;

// Guards g_log, because the receiving thread can report an error while the test thread clears or
// searches the text.
std::mutex g_logmu;
std::string g_log;
int capture(const char *text) {
    std::lock_guard<std::mutex> l(g_logmu);
    g_log += text;
    return 1;
}
// Returns a copy made under the lock, so callers can search it while the receiving thread goes on
// logging.
std::string logged() {
    std::lock_guard<std::mutex> l(g_logmu);
    return g_log;
}

// A loopback address of the family on a port that was free a moment ago.
void free_loopback(int family, uint8_t *a) {
    std::memset(a, 0, 32);
    uint16_t f = static_cast<uint16_t>(family);
    std::memcpy(a, &f, 2);
    if (family == UDP_AF_INET) a[4] = 127, a[7] = 1;
    else a[23] = 1;
    plat::udp_sock s = plat::udp_open(family);
    if (s == plat::udp_none) return;
    // Binding with port zero lets the system choose one, and udp_sockname writes the choice back
    // into a. If either step fails the port stays zero, which family_works takes as a sign that
    // the family is unusable.
    if (plat::udp_bind(s, a) == 0) plat::udp_sockname(s, a);
    plat::udp_close(s);
}

bool family_works(int family) {
    uint8_t a[32];
    free_loopback(family, a);
    return a[2] || a[3];
}

void swap32(void *p) { scmc_swap32(p); }
// Copies instead of casting, because the offsets point into byte buffers that promise no alignment
// for a 32-bit read.
uint32_t rd32(const void *m, int off) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(m) + off, 4);
    return v;
}
void wr32(void *m, int off, uint32_t v) { std::memcpy(static_cast<uint8_t *>(m) + off, &v, 4); }

// What the handlers saw.
struct seen_rec {
    int type;
    uint64_t handle;
    int local;
    // Header and body, copied inside the handler so that the record outlives the receive buffer.
    std::vector<uint8_t> bytes;
};
// Has no lock, unlike g_log: tests look at it after pump has returned, and SetUp empties it before
// the receiving thread starts.
std::vector<seen_rec> g_seen;

// An endpoint keeps its events after it is closed; a test releases them.
void release(scmc_rep *r) {
    scmcrepcls(r);
    plat::event_close(r->reqev);
    plat::event_close(r->rspev);
    // The null pointers also tell Transport::TearDown that this endpoint has been released
    // already.
    r->reqev = r->rspev = nullptr;
}

// Returning null means no answer is sent in place. The copy length comes from msglen, so that
// field must already be in host order when a handler runs.
conmsg *record(conmsg *m, uint64_t h, int local) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(m);
    g_seen.push_back({m->type, h, local, std::vector<uint8_t>(b, b + CONMSG_HDR + m->msglen)});
    return nullptr;
}
// Answers in place with status 77 and the handle echoed.
conmsg *answer77(conmsg *m, uint64_t h, int local) {
    // Recorded before the status is changed, so g_seen keeps the request as it arrived.
    record(m, h, local);
    m->status = 77;
    return m;
}

// The layer's endpoint with its receiving thread, and a partner endpoint
// that the test drives datagram by datagram.
class Layer : public ::testing::TestWithParam<int> {
protected:
    scmc_rep partner{};
    // Set only after scmcrepcr succeeds, so TearDown never releases an endpoint that was not made.
    bool partner_open = false;
    std::thread rx;
    int family() const { return GetParam(); }

    void SetUp() override {
        TWIN_NEED(family_works(family()), "no loopback of this family");
        {
            std::lock_guard<std::mutex> l(g_logmu);
            g_log.clear();
        }
        dg_setsink(capture, capture);
        g_seen.clear();
        // Handlers must not outlive a test: type 2 is registered by some tests and expected to
        // have no entry in another.
        cmr_reset();
    }
    void start(const char *trfctl = nullptr) {
        // Set before the endpoint is created, since the traffic test expects the limit to be
        // logged by the time start returns.
        plat::env_set("DAXOMTRFCTL", trfctl);
        uint8_t own[32];
        free_loopback(family(), own);
        // cmr_repcre takes no address argument, so the address goes into the configuration block
        // first.
        std::memcpy(&cfg_mon_block()->addr, own, sizeof own);
        ASSERT_EQ(cmr_repcre(), 0);
        rx = std::thread([] {
            // A nonzero argument keeps cmr_recv on this thread as the receiver; pump passes zero
            // to process one message on the test thread.
            int one = 1;
            cmr_recv(&one);
        });
        open_partner(family());
    }
    void open_partner(int fam) {
        uint8_t a[32];
        free_loopback(fam, a);
        // A fatal assertion leaves only this helper, not the calling test, so partner_open then
        // stays false.
        ASSERT_EQ(scmcrepcr(&partner, a), 0);
        partner_open = true;
    }
    void TearDown() override {
        if (rx.joinable()) {
            // Closing comes before the join because the thread may be blocked in a receive;
            // joining first would wait for a datagram that never comes.
            cmr_close();
            rx.join();
        }
        if (partner_open) release(&partner);
        cmr_reset();
        plat::env_set("DAXOMTRFCTL", nullptr);
        dg_setsink(nullptr, nullptr);
        dg_clrerr();
    }
    // Lets the main loop process what arrives within ticks; true when a
    // message was handed over.
    bool pump(int ticks = 200) {
        if (cmr_reqwait(ticks) != 2) return false;
        int zero = 0;
        cmr_recv(&zero);
        return true;
    }
    // Sends raw bytes from the partner to the layer's endpoint.
    void raw(const void *data, int len) {
        // Uses the partner's socket directly, past scmcrio, so that frames with a bad length can
        // be sent too.
        ASSERT_EQ(plat::udp_sendto(partner.sock, data, len, cmr_getrep()->own), len);
    }
    // A request frame of the partner's own byte order.
    std::vector<uint8_t> frame(int type, int bodylen, uint64_t handle = 0x1122334455667788ull) {
        std::vector<uint8_t> f(CONMSG_HDR + bodylen);
        auto *m = reinterpret_cast<conmsg *>(f.data());
        std::memcpy(m->sender, partner.own, 32);
        uint16_t wire = scmc_family(partner.own) == UDP_AF_INET ? WIRE_AF_INET : WIRE_AF_INET6;
        // The family word is replaced by its wire value, because the host's number for IPv6 need
        // not be the 6 that travels.
        std::memcpy(m->sender, &wire, 2);
        m->type = type;
        // The default handle 0x1122334455667788 splits into 0x11223344 and 0x55667788.
        m->hdl_hi = static_cast<uint32_t>(handle >> 32);
        m->hdl_lo = static_cast<uint32_t>(handle);
        m->msglen = bodylen;
        for (int i = 0; i < bodylen; ++i) f[CONMSG_HDR + i] = static_cast<uint8_t>(i);
        return f;
    }
    // The partner's next datagram within ticks: 0, or -1 when none.
    int reply(conmsg *out, int ticks = 200) {
        // scmcrio counts the budget down in place, so it gets a variable of its own.
        int budget = ticks;
        return scmcrio(SCMCU_RECV_BUDGET, &partner, out, &budget);
    }
};

TEST_P(Layer, RequestReachesHandlerAndReplyReturnsWithTypePlusEightAndHandle) {
    start();
    // The first function serves requests of the type, the second serves replies to it.
    cmr_entf(2, answer77, record);
    auto f = frame(2, 300);
    raw(f.data(), static_cast<int>(f.size()));
    ASSERT_TRUE(pump());
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].handle, 0x1122334455667788ull);
    EXPECT_EQ(g_seen[0].local, 0);
    EXPECT_EQ(0, std::memcmp(g_seen[0].bytes.data() + 56, f.data() + 56, 300));
    alignas(16) uint8_t buf[CONMSG_MAX];
    auto *r = reinterpret_cast<conmsg *>(buf);
    ASSERT_EQ(reply(r), 0);
    // A reply's type is the request's plus eight: 2 gives 10. The length stays 300 because
    // answer77 returns the same message.
    EXPECT_EQ(r->type, 10);
    EXPECT_EQ(r->status, 77);
    EXPECT_EQ(r->hdl_hi, 0x11223344u);
    EXPECT_EQ(r->hdl_lo, 0x55667788u);
    EXPECT_EQ(r->msglen, 300);
    EXPECT_EQ(0, std::memcmp(r->sender + 2, cmr_getrep()->own + 2, 2)) << "the layer names itself";
}

TEST_P(Layer, OtherByteOrderFrameIsRepairedFieldByField) {
    start();
    cmr_entf(5, record, record);
    auto f = frame(5, 150);
    // Offsets count from the start of the message, so 56 is the first body byte. Each field gets
    // its own value, 0x0102033C at 56 for instance, so a field repaired at the wrong place would
    // show.
    const int fields[] = {56, 128, 132, 136, 144, 148, 168, 176};
    for (int off : fields) wr32(f.data(), off, 0x01020304u + off);
    wr32(f.data(), 140, 0xAABBCCDDu);  // not in the list: stays as sent
    auto *m = reinterpret_cast<conmsg *>(f.data());
    // Values were written in host order and are now reversed, which is how a sender of the other
    // byte order would lay them out.
    for (int off : fields) swap32(f.data() + off);
    swap32(&m->type);
    swap32(&m->msglen);
    scmc_swap16(m->sender);  // family word 0x0200 / 0x0600
    raw(f.data(), static_cast<int>(f.size()));
    ASSERT_TRUE(pump());
    ASSERT_EQ(g_seen.size(), 1u);
    const uint8_t *got = g_seen[0].bytes.data();
    EXPECT_EQ(g_seen[0].type, 5);
    for (int off : fields) EXPECT_EQ(rd32(got, off), 0x01020304u + off) << off;
    EXPECT_EQ(rd32(got, 140), 0xAABBCCDDu);
    EXPECT_EQ(scmc_family(got), family()) << "family word repaired to the host's value";
}

TEST_P(Layer, ShortOtherOrderMessageRepairsOnlyWhatItHolds) {
    start();
    cmr_entf(1, record, record);
    auto f = frame(1, 104);  // ends at 160: 156 inside, 164 and 284 not
    wr32(f.data(), 156, 0x0A0B0C0Du);
    swap32(f.data() + 156);
    auto *m = reinterpret_cast<conmsg *>(f.data());
    swap32(&m->type);
    swap32(&m->msglen);
    scmc_swap16(m->sender);
    std::memset(cmr_rcvbuf(), 0x5A, CONMSG_MAX);
    raw(f.data(), static_cast<int>(f.size()));
    ASSERT_TRUE(pump());
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(rd32(g_seen[0].bytes.data(), 156), 0x0A0B0C0Du);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(cmr_rcvbuf());
    EXPECT_EQ(rd32(b, 164), 0x5A5A5A5Au) << "bytes beyond the message untouched";
    EXPECT_EQ(rd32(b, 284), 0x5A5A5A5Au);
}

TEST_P(Layer, DatagramsOfWrongLengthAreRefused) {
    start();
    cmr_entf(2, record, record);
    // A datagram must be exactly 56 bytes plus msglen. The rows are four bytes too long, shorter
    // than the header, four bytes too short, and 100 bytes claiming 2056.
    struct {
        int len;
        int msglen;
    } rows[] = {{60, 0}, {40, 0}, {56, 4}, {100, 2000}};
    for (const auto &r : rows) {
        // The buffer holds at least a full header even for the 40-byte row, which sends only its
        // first part.
        auto f = frame(2, r.len >= 56 ? r.len - 56 : 0);
        reinterpret_cast<conmsg *>(f.data())->msglen = r.msglen;
        raw(f.data(), r.len);
        EXPECT_FALSE(pump(30)) << r.len;
    }
    EXPECT_TRUE(g_seen.empty());
    std::string l = logged();
    size_t n = 0;
    for (size_t p = l.find("ERROR:scmcrio[invalid @recvfrom]\n"); p != std::string::npos;
         p = l.find("ERROR:scmcrio[invalid @recvfrom]\n", p + 1))
        ++n;
    EXPECT_EQ(n, 4u);
    // The thread reads on: a good frame still gets through.
    auto f = frame(2, 0);
    raw(f.data(), 56);
    EXPECT_TRUE(pump());
    EXPECT_EQ(g_seen.size(), 1u);
}

TEST_P(Layer, UnknownTypesAnsweredMinusOneAndNoEntryReported) {
    start();
    // Types 7 and 20 get an answer of type -1. Type -1 itself gets none, and neither does type 2,
    // which is valid but has no handler registered here.
    struct {
        int type;
        bool answered;
        const char *log;
    } rows[] = {
        {7, true, "ERROR:cmr_recv[Invalid_msg type=7]\n"},
        {20, true, "ERROR:cmr_recv[Invalid_msg type=20]\n"},
        {-1, false, "ERROR:cmr_recv[Invalid_msg sender node]\n"},
        {2, false, "NO ENTRY (* cm_rrcvf[])() function\n"},
    };
    for (const auto &r : rows) {
        auto f = frame(r.type, 8);
        raw(f.data(), static_cast<int>(f.size()));
        ASSERT_TRUE(pump()) << r.type;
        alignas(16) uint8_t buf[CONMSG_MAX];
        auto *m = reinterpret_cast<conmsg *>(buf);
        if (r.answered) {
            ASSERT_EQ(reply(m), 0) << r.type;
            EXPECT_EQ(m->type, -1);
            EXPECT_EQ(m->status, -1);
            EXPECT_EQ(m->msglen, 8);
        } else {
            EXPECT_EQ(reply(m, 20), -1) << r.type;
        }
        EXPECT_NE(logged().find(r.log), std::string::npos) << r.type;
    }
}

TEST_P(Layer, RepliesGoToTheSourceWhateverSenderSays) {
    start();
    cmr_entf(3, answer77, record);
    struct {
        const char *name;
        uint8_t fill;
        int local;
    } rows[] = {{"all-zero sender", 0, 0}, {"lying sender", 1, 0}};
    for (const auto &r : rows) {
        auto f = frame(3, 16);
        auto *m = reinterpret_cast<conmsg *>(f.data());
        // The family word stays; the port and the address are zero, or
        // claim to be the layer itself, to be answered there and called
        // local.
        std::memset(m->sender + 2, 0, 30);
        if (r.fill) std::memcpy(m->sender + 2, cmr_getrep()->own + 2, 30);
        g_seen.clear();
        raw(f.data(), static_cast<int>(f.size()));
        ASSERT_TRUE(pump()) << r.name;
        ASSERT_EQ(g_seen.size(), 1u);
        // Local stays 0 even when the frame claims the layer's own address, so the flag follows
        // the datagram's real source.
        EXPECT_EQ(g_seen[0].local, r.local) << r.name;
        alignas(16) uint8_t buf[CONMSG_MAX];
        EXPECT_EQ(reply(reinterpret_cast<conmsg *>(buf)), 0) << r.name;
    }
}

TEST_P(Layer, RequestFromOwnEndpointIsLocalAndDeferredAnswerReturns) {
    start();
    cmr_entf(4, record, record);
    alignas(16) uint8_t buf[CONMSG_MAX] = {};
    auto *m = reinterpret_cast<conmsg *>(buf);
    ASSERT_EQ(cmr_snd(m, 42, 4, 64, cmr_getrep()->own), 0);
    ASSERT_TRUE(pump());
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].local, 1);
    EXPECT_EQ(g_seen[0].handle, 42u);
    // Answered later, to itself: reaches the reply slot.
    alignas(16) uint8_t rb[CONMSG_MAX] = {};
    // The header alone is enough: the answer goes out with 56 bytes, and this one buffer serves as
    // both the answer and the request being answered.
    std::memcpy(rb, g_seen[0].bytes.data(), CONMSG_HDR);
    ASSERT_EQ(cmr_rspsnd(reinterpret_cast<conmsg *>(rb), 42, 5, 56, reinterpret_cast<conmsg *>(rb)), 0);
    ASSERT_TRUE(pump());
    ASSERT_EQ(g_seen.size(), 2u);
    // Request type 4 plus 8 gives 12, which goes to the second function registered above.
    EXPECT_EQ(g_seen[1].type, 12);
    EXPECT_EQ(reinterpret_cast<const conmsg *>(g_seen[1].bytes.data())->status, 5);
}

TEST_P(Layer, TrafficControlQueuesAndCountsEachAnswerOnce) {
    start("2");
    EXPECT_NE(logged().find("[RCOM] : DAXOM MAX traffic has been set to '2'\n"), std::string::npos);
    // One buffer per request, so preparing a later one cannot overwrite a request that is still
    // waiting.
    alignas(16) static uint8_t msgs[5][CONMSG_MAX];
    auto m = [](int i) { return reinterpret_cast<conmsg *>(msgs[i]); };
    // With a limit of 2, handles 100 and 101 leave at once and 102 waits, giving sndcnt 2 and qcnt
    // 1.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cmr_snd(m(i), 100 + i, 1, 60, partner.own), 0);
    EXPECT_EQ(cmr_trfctl()->sndcnt, 2);
    EXPECT_EQ(cmr_trfctl()->qcnt, 1);
    alignas(16) uint8_t buf[CONMSG_MAX];
    auto *r = reinterpret_cast<conmsg *>(buf);
    ASSERT_EQ(reply(r), 0);
    ASSERT_EQ(reply(r), 0);
    EXPECT_EQ(reply(r, 10), -1) << "the third waits";
    // The answer to 100 lowers the count to 1, and sending 102 from the queue brings it back to 2.
    cmr_sndwq(100, 0);  // first answered: the third leaves
    ASSERT_EQ(reply(r), 0);
    EXPECT_EQ(r->hdl_lo, 102u);
    EXPECT_EQ(cmr_trfctl()->sndcnt, 2);
    EXPECT_EQ(cmr_trfctl()->qcnt, 0);
    // Handle 100 no longer holds a place. Counting its answer twice would drop sndcnt to 1 and let
    // a third request out.
    cmr_sndwq(100, 0);  // the same answer again
    EXPECT_EQ(cmr_trfctl()->sndcnt, 2);
    ASSERT_EQ(cmr_snd(m(3), 103, 1, 60, partner.own), 0);  // queued
    EXPECT_EQ(cmr_trfctl()->qcnt, 1);
    // The second argument 1 reports a time-out. Handle 103 was never sent, so it leaves the queue
    // without freeing a place; it appears in the log as 0x67.
    cmr_sndwq(103, 1);  // its time-out: removed, count untouched
    EXPECT_EQ(cmr_trfctl()->qcnt, 0);
    EXPECT_EQ(cmr_trfctl()->sndcnt, 2);
    EXPECT_NE(logged().find("ERROR:cmr_sndwq[freed a send msg on the queue with timeout], qcnt=0,rhdl=0x00000067\n"),
              std::string::npos);
    cmr_sndwq(101, 1);  // a sent request timing out frees its place
    cmr_sndwq(102, 0);
    EXPECT_EQ(cmr_trfctl()->sndcnt, 0);
    // A repeated answer at zero must not take the count negative.
    cmr_sndwq(102, 0);
    EXPECT_EQ(cmr_trfctl()->sndcnt, 0);
}

TEST_P(Layer, WithoutLimitSndwqDoesNothing) {
    start();
    alignas(16) uint8_t buf[CONMSG_MAX] = {};
    ASSERT_EQ(cmr_snd(reinterpret_cast<conmsg *>(buf), 1, 1, 56, partner.own), 0);
    int before = cmr_trfctl()->sndcnt;
    cmr_sndwq(1, 0);
    EXPECT_EQ(cmr_trfctl()->sndcnt, before);
    EXPECT_EQ(cmr_snd(reinterpret_cast<conmsg *>(buf), 1, 8, 56, partner.own), -1);
    EXPECT_NE(logged().find("ERROR:cmr_snd[Invalid type=8]\n"), std::string::npos);
}

// Each Layer test runs once per family; the generator gives the two runs distinct names, as the
// framework demands.
INSTANTIATE_TEST_SUITE_P(Families, Layer, ::testing::Values(UDP_AF_INET, UDP_AF_INET6),
                         [](const auto &i) { return i.param == UDP_AF_INET ? "IPv4" : "IPv6"; });

// The transport alone.
class Transport : public ::testing::Test {
protected:
    // Value-initialised, so a null reqev marks an endpoint that was never opened and TearDown
    // passes over it.
    scmc_rep a{}, b{};
    void TearDown() override {
        if (a.reqev) release(&a);
        if (b.reqev) release(&b);
        dg_setsink(nullptr, nullptr);
    }
    void open(scmc_rep *r, int fam) {
        uint8_t addr[32];
        free_loopback(fam, addr);
        ASSERT_EQ(scmcrepcr(r, addr), 0);
    }
};

TEST_F(Transport, BudgetedReceiveTimesOutAndSpendsTheBudget) {
    open(&a, UDP_AF_INET);
    alignas(16) uint8_t buf[CONMSG_MAX];
    // With a budget of 5 the call waits and spends it all; with 0 it gives up with nothing to
    // spend. Both return -1.
    struct {
        int budget;
    } rows[] = {{5}, {0}};
    for (const auto &r : rows) {
        int w = r.budget;
        EXPECT_EQ(scmcrio(SCMCU_RECV_BUDGET, &a, reinterpret_cast<conmsg *>(buf), &w), -1);
        EXPECT_EQ(w, 0);
    }
    int w = 5;
    EXPECT_EQ(scmcrio(3, &a, reinterpret_cast<conmsg *>(buf), &w), -1) << "no such operation";
}

TEST_F(Transport, CloseUnderBlockedReceiveGivesMinusThree) {
    open(&a, UDP_AF_INET);
    std::atomic<int> rc{0};
    std::thread t([&] {
        alignas(16) uint8_t buf[CONMSG_MAX];
        int w = 0;
        rc = scmcrio(SCMCU_RECV_NOW, &a, reinterpret_cast<conmsg *>(buf), &w);
    });
    // Gives the thread time to block in the receive, so the close happens underneath it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    scmcrepcls(&a);
    t.join();
    // Changed only after the join, when the thread has finished with the endpoint; the second
    // scmcrepcls inside release then meets udp_none instead of the socket closed above.
    a.sock = plat::udp_none;
    release(&a);
    EXPECT_EQ(rc.load(), -3);
}

TEST_F(Transport, Ipv6EndpointReachesIpv4PeerThroughMappedAddress) {
    TWIN_NEED(family_works(UDP_AF_INET6), "no IPv6 loopback");
    // Bound to every local address, as a daemon of both families is.
    uint8_t any[32];
    free_loopback(UDP_AF_INET6, any);
    // Clearing bytes 8-23 turns ::1 into the any address while keeping the port found free.
    std::memset(any + 8, 0, 16);
    ASSERT_EQ(scmcrepcr(&a, any), 0);
    open(&b, UDP_AF_INET);
    alignas(16) uint8_t buf[CONMSG_MAX] = {};
    auto *m = reinterpret_cast<conmsg *>(buf);
    std::memcpy(a.peer, b.own, 32);
    ASSERT_EQ(scmcrio(SCMCU_SEND, &a, m, nullptr), 0);
    EXPECT_EQ(scmc_family(a.peer), UDP_AF_INET6);
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(a.peer + 8, mapped, 16));
    EXPECT_EQ(0, std::memcmp(scmc_lastpeer(), a.peer, 32));
    int w = 200;
    ASSERT_EQ(scmcrio(SCMCU_RECV_BUDGET, &b, m, &w), 0);
    EXPECT_EQ(scmc_family(m->sender), WIRE_AF_INET6) << "IPv6 travels as 6";
}

TEST_F(Transport, PortZeroFailsBeforeAnythingIsMade) {
    dg_setsink(capture, capture);
    // On a little-endian host this is family 2 with port and address all zero.
    uint8_t addr[32] = {2};
    a.reqev = nullptr;
    EXPECT_EQ(scmcrepcr(&a, addr), -1);
    // Still null, so the port was refused before any event was created, and TearDown has nothing
    // to release.
    EXPECT_EQ(a.reqev, nullptr);
    EXPECT_EQ(a.sock, plat::udp_none);
    EXPECT_NE(logged().find("ERROR:scmcfg[Can't set to sin_port ]\n"), std::string::npos);
}

TEST(Entf, TypesSevenAndEight) {
    dg_setsink(capture, capture);
    // Type 7 is accepted and 8 refused, the same bound that cmr_snd applies to request types
    // above.
    EXPECT_EQ(cmr_entf(7, record, answer77), 0);
    EXPECT_EQ(cmr_entf(8, record, answer77), -1);
    EXPECT_NE(logged().find("ERROR:cmr_entf[Invalid type=8]\n"), std::string::npos);
    dg_setsink(nullptr, nullptr);
    cmr_reset();
}

}  // namespace
