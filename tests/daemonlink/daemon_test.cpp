// The daemon half of the link, in process: dispatch, deferred replies and
// the table of write handles to commands.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "linktest.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/mailslot.h"
#include "platform/sysinfo.h"
#include "support/fakedaemon_run.h"
#include "support/lacks.h"

using linktest::count_of;

namespace {

cm_msghdr *answer_rdevt(cm_msghdr *m, int, void *) {
    m->rc = 7;
    m->value = 3;
    return m;
}

struct DaemonHalf : linktest::LinkFixture {
    plat::mailslot *client = nullptr;
    std::string cname;

    void begin(int inst) {
        twintest::use_instance(inst);
        ASSERT_EQ(cm_lepcre(), 0);
        cname = std::string(scmc_client_prefix()) + "1_" + std::to_string(plat::proc_id());
        client = plat::mailslot_create(cname.c_str(), CM_MSGMAX, 2000, false);
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        cm_lepdel();
        plat::mailslot_close(client);
        LinkFixture::TearDown();
    }
    // Puts a request into the receive buffer, as the receive thread does,
    // and dispatches it.
    void dispatch(int kind, int total, const std::string &from = "") {
        cm_msghdr *m = cm_msgbuf();
        memset(m, 0, CM_MSGMAX);
        m->from.kind = SCMC_LOCAL;
        snprintf(m->from.name, sizeof m->from.name, "%s", (from.empty() ? cname : from).c_str());
        m->kind = kind;
        m->rc = -1;
        m->len = total - CM_HDRLEN;
        int mode = 0;
        cm_recv(&mode);
        EXPECT_EQ(plat::event_wait(cm_dctl()->rspevt, 0), plat::wait_result::signalled);
    }
    // The next message on the command's mailslot.
    cm_msghdr next(int *count = nullptr) {
        unsigned char buf[CM_MSGMAX];
        int n = 0;
        EXPECT_EQ(plat::mailslot_read(client, buf, sizeof buf, &n), plat::ms_ok);
        if (count) *count = n;
        cm_msghdr h{};
        memcpy(&h, buf, sizeof h);
        return h;
    }
};

TEST_F(DaemonHalf, DispatchAnswersRefusesOrStaysSilent) {
    begin(twintest::test_instance(4150));
    ASSERT_EQ(cm_entf(L_RDEVT, answer_rdevt), 0);
    std::string daemon = scmc_daemon_addr()->name;
    EXPECT_EQ(daemon, "\\\\.\\mailslot\\lcmep0" + std::to_string(twintest::test_instance(4150)));

    // Kind 15 gets nothing; a kind outside the table comes back with rc -1.
    dispatch(CM_NOREPLY, 200);
    dispatch(16, 200);
    int n = 0;
    cm_msghdr h = next(&n);
    EXPECT_EQ(h.kind, 16);
    EXPECT_EQ(h.rc, -1);
    EXPECT_EQ(n, 200);
    EXPECT_EQ(std::string(h.from.name), daemon);
    EXPECT_EQ(count_of(log(), "ERROR:cm_recv[Invalid_msg type=16]"), 1);

    // A sender outside this instance's commands gets nothing.
    dispatch(L_RDEVT, L_RDEVT_LEN, "\\\\.\\mailslot\\lcmcl9_1_1");
    EXPECT_EQ(count_of(log(), "ERROR:cm_recv[Invalid_reqmsg]"), 1);
    // A kind nobody registered is reported and gets nothing either.
    dispatch(3, 160);
    EXPECT_EQ(count_of(log(), "Assert (condition) failed at line 774 in file daxomdc\n"), 1);
    EXPECT_EQ(count_of(log(), "NO ENTRY (* cm_lrcvf[])() function\n"), 1);

    // So the next message the command sees is the registered handler's.
    dispatch(L_RDEVT, L_RDEVT_LEN);
    h = next(&n);
    EXPECT_EQ(h.kind, L_RDEVT);
    EXPECT_EQ(h.rc, 7);
    EXPECT_EQ(h.value, 3);
    EXPECT_EQ(n, L_RDEVT_LEN);
    EXPECT_EQ(std::string(h.from.name), daemon);

    EXPECT_EQ(cm_entf(16, answer_rdevt), -1);
    EXPECT_EQ(cm_entf(-1, answer_rdevt), -1);
    EXPECT_EQ(count_of(log(), "ERROR:cm_entf[Invalid type=16]\n"), 1);
}

// Deleting the endpoint while the receive thread reads it: the thread is
// woken and leaves before the mailslot goes, quietly.
TEST_F(DaemonHalf, DeleteLetsTheReceiveThreadLeaveFirst) {
    begin(twintest::test_instance(4153));
    std::thread rt([] {
        int mode = 1;
        cm_recv(&mode);
    });
    // Into its waiting read (nothing depends on how long this takes).
    plat::real_clock_sleep_ms(50);
    EXPECT_EQ(cm_lepdel(), 0);
    rt.join();
    std::string slot = "\\\\.\\mailslot\\lcmep0" + std::to_string(twintest::test_instance(4153));
    EXPECT_EQ(plat::mailslot_open(slot.c_str()), nullptr);
    EXPECT_EQ(count_of(log(), "ERROR"), 0) << log();
}

TEST_F(DaemonHalf, DeferredReplyGoesToTheStoredSender) {
    begin(twintest::test_instance(4151));
    cm_msghdr stored{};
    stored.from.kind = SCMC_LOCAL;
    snprintf(stored.from.name, sizeof stored.from.name, "%s", cname.c_str());
    stored.kind = L_WTEVT;
    std::vector<unsigned char> reply(L_WTEVT_LEN, 0xAB);
    ASSERT_EQ(cm_rspsnd(reply.data(), 4, 2, L_WTEVT_LEN, &stored), 0);
    int n = 0;
    cm_msghdr h = next(&n);
    EXPECT_EQ(n, L_WTEVT_LEN);
    EXPECT_EQ(h.kind, L_WTEVT);
    EXPECT_EQ(h.value, 4);
    EXPECT_EQ(h.rc, 2);
    EXPECT_EQ(h.len, L_WTEVT_LEN - CM_HDRLEN);
    EXPECT_STREQ(h.from.name, scmc_daemon_addr()->name);
}

TEST_F(DaemonHalf, PeerTableEvictsTheOldestSlotFirst) {
    begin(twintest::test_instance(4152));
    scmc_ctl d{};
    d.daemon = 1;
    std::vector<plat::mailslot *> cmds;
    std::vector<std::string> names;
    for (int i = 0; i < SCMC_NPEERS + 2; ++i) {
        names.push_back(std::string(scmc_client_prefix()) + std::to_string(100 + i) + "_" + std::to_string(plat::proc_id()));
        cmds.push_back(plat::mailslot_create(names.back().c_str(), CM_MSGMAX, 10, false));
        ASSERT_NE(cmds.back(), nullptr);
    }
    auto slot_for = [&](int i) {
        d.peer.kind = SCMC_LOCAL;
        snprintf(d.peer.name, sizeof d.peer.name, "%s", names[static_cast<size_t>(i)].c_str());
        scmc_peer *p = scmcpeerget(&d);
        if (!p->hdl) {
            EXPECT_EQ(scmcoppipe(&d, p), 0);
        }
        return static_cast<int>(p - d.peers);
    };
    for (int i = 0; i < SCMC_NPEERS; ++i) EXPECT_EQ(slot_for(i), i);
    EXPECT_EQ(d.npeers, SCMC_NPEERS);
    EXPECT_EQ(slot_for(5), 5);                 // a known command keeps its slot
    EXPECT_EQ(slot_for(SCMC_NPEERS), 0);       // the 21st takes slot 0
    EXPECT_EQ(slot_for(SCMC_NPEERS + 1), 1);   // the 22nd slot 1
    EXPECT_EQ(d.npeers, SCMC_NPEERS);
    EXPECT_EQ(slot_for(0), 2);                 // the first one is new again
    scmclepclose(&d);
    EXPECT_EQ(d.npeers, 0);
    for (plat::mailslot *m : cmds) plat::mailslot_close(m);
}

// The check before a reply keeps the handle it opened for the reply; a
// peer that has gone, known or not, answers the caller's code.
TEST_F(DaemonHalf, LivenessCheckKeepsItsHandleForTheReply) {
    scmc_ctl d{};
    d.daemon = 1;
    std::string live = "\\\\.\\mailslot\\twin_keep1_" + std::to_string(plat::proc_id());
    std::string gone = "\\\\.\\mailslot\\twin_keep2_" + std::to_string(plat::proc_id());
    plat::mailslot *r = plat::mailslot_create(live.c_str(), CM_MSGMAX, 10, false);
    ASSERT_NE(r, nullptr);
    auto addr = [](const std::string &n) {
        scmc_addr a{};
        a.kind = SCMC_LOCAL;
        snprintf(a.name, sizeof a.name, "%s", n.c_str());
        return a;
    };
    scmc_addr a_live = addr(live), a_gone = addr(gone);
    struct {
        const char *what;
        const scmc_addr *a;
        bool close_reader;
        int rc, npeers;
    } rows[] = {
        {"first check opens and keeps", &a_live, false, 0, 1},
        {"second check, same slot", &a_live, false, 0, 1},
        {"never there", &a_gone, false, 77, 1},
        {"kept but gone", &a_live, true, 77, 1},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.close_reader && r) {
            plat::mailslot_close(r);
            r = nullptr;
        }
        EXPECT_EQ(scmclepkeep(&d, row.a, 77), row.rc);
        EXPECT_EQ(d.npeers, row.npeers);
        EXPECT_STREQ(d.peers[0].addr.name, live.c_str());
    }
    // While it was there, the reply went out through the kept handle.
    d.peer = a_live;
    scmc_peer *p = scmcpeerget(&d);
    EXPECT_EQ(p, &d.peers[0]);
    scmclepclose(&d);
    if (r) plat::mailslot_close(r);
}

}  // namespace

namespace {

TEST(Names, ByInstanceAndDomain) {
    struct {
        int which, dom, inst;
        bool set;
        const char *want;
    } rows[] = {
        {SCMC_EP_DAEMON, 1, 2, true, "\\\\.\\mailslot\\lcmep12"},
        {SCMC_EP_DAEMON, 0, 5, true, "\\\\.\\mailslot\\lcmep05"},
        {SCMC_EP_DAEMON, 1, 2, false, "\\\\.\\mailslot\\lcmep"},
        {SCMC_EP_COMMAND, 1, 2, true, "\\\\.\\mailslot\\lcmcl12_5f5e10f_4711"},
        {SCMC_EP_COMMAND, 1, 2, false, "\\\\.\\mailslot\\lcmcl_5f5e10f_4711"},
        {SCMC_EP_PREFIX, 1, 2, true, "\\\\.\\mailslot\\lcmcl12_"},
        {SCMC_EP_PREFIX, 0, 0, false, "\\\\.\\mailslot\\lcmcl_"},
    };
    for (auto &r : rows) {
        char buf[SCMC_NAMELEN];
        EXPECT_STREQ(scmc_mkname(r.which, r.dom, r.inst, r.set, 0x5f5e10f, 4711, buf, sizeof buf), r.want);
    }
    EXPECT_EQ(scmcnetinit(), 0);
}

}  // namespace

namespace {

using Transport = linktest::LinkFixture;

// A full mailslot whose reader is busy: the send retries past any bound for
// as long as the reader exists. The reader either reads again (the send
// goes through) or goes away (the send fails once, with its system line).
TEST_F(Transport, SendRetriesWhileTheReaderExists) {
    for (bool reader_goes : {false, true}) {
        SCOPED_TRACE(reader_goes ? "reader goes" : "reader reads again");
        linktest::captured().clear();
        std::string name = "\\\\.\\mailslot\\twin_full_" + std::to_string(plat::proc_id());
        plat::mailslot *r = plat::mailslot_create(name.c_str(), CM_MSGMAX, 10, false);
        ASSERT_NE(r, nullptr);
        scmc_ctl c{};
        c.peer.kind = SCMC_LOCAL;
        snprintf(c.peer.name, sizeof c.peer.name, "%s", name.c_str());
        scmc_peer *p = scmcpeerget(&c);
        ASSERT_EQ(scmcoppipe(&c, p), 0);
        std::vector<unsigned char> m(CM_MSGMAX, 0);
        // Fill the mailslot nobody reads until the writer meets a shortage
        // (within 64 KB; where a mailslot takes more, the case is skipped).
        bool full = false;
        for (int i = 0; i < 64 && !full; ++i) full = scmcwrpipe(SCMC_SNDONCE, p, m.data(), CM_MSGMAX) != 0;
        if (!full) {
            scmclepclose(&c);
            plat::mailslot_close(r);
        }
        TWIN_NEED(full, "the mailslot never ran short: a full Wine mailslot blocks the writer rather than report it full");
        plat::clock_use_manual(1000000);
        const int64_t t0 = plat::clock_mono_ms();
        // The reader wakes once the sender has waited well past 500 ticks.
        std::thread reader([&] {
            while (plat::clock_mono_ms() - t0 < 8000) plat::real_clock_sleep_ms(1);
            if (reader_goes) {
                plat::mailslot_close(r);
                r = nullptr;
            } else {
                unsigned char buf[CM_MSGMAX];
                int got = 0;
                plat::mailslot_read(r, buf, sizeof buf, &got);
            }
        });
        EXPECT_EQ(scmcwrpipe(SCMC_SND, p, m.data(), CM_MSGMAX), reader_goes ? -1 : 0);
        reader.join();
        EXPECT_GE(plat::clock_mono_ms() - t0, 8000);
        EXPECT_EQ(count_of(log(), "SysCall: WriteFile\n"), reader_goes ? 1 : 0) << log();
        scmclepclose(&c);
        if (r) plat::mailslot_close(r);
    }
}

}  // namespace
