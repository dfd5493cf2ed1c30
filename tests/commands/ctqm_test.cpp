/*
 * Checks the CTQM steps of a pair operation: classifying the nodes, the commit wait, orders 6 and
 * 8, the data check and the S-VOL DFW comparison. A test sets values in the cq model, builds a
 * group context with context() and then makes its call through run(), which puts cq's answers on
 * the link and collects log lines and requests. What run() collects covers its own call only. The
 * checks read that, the orders cq recorded, the recorded sleeps and the marks left in the context.
 */
#include <memory>

#include "commands/ctqm.h"
#include "daemonlink/ctqmreq.h"
#include "daemonlink/lcmdrec.h"
#include "pairop_fixture.h"
#include "support/ctqmmodel.h"

using namespace poptest;
using twintest::count_requests;
using twintest::ctqm_model;
using twintest::pair_link;

namespace {

using ctx_ptr = std::unique_ptr<grp_context, void (*)(grp_context *)>;
// Short names for the two sides; they also index the halves h[] of a model device.
constexpr int L = DEV_LOCAL, R = DEV_REMOTE;
constexpr uint32_t NONE = CTQM_NONE;

// Two devices of two CTGs on two arrays per side: two nodes in each ring,
// d0's node first.
class Commission : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        for (const char *n : {"d0", "d1"}) {
            twintest::pm_dev &d = model.add(n);
            for (auto &h : d.h) h.code = C_PAIR, h.ctgflags = CTGF_ASYNC, h.ctqm = 1;
        }
        // Different CTG numbers keep the devices in separate nodes: d0 in CTG 3 and d1 in CTG 4,
        // on both sides.
        model.devs[0].h[L].ctgid = model.devs[0].h[R].ctgid = 3;
        model.devs[1].h[L].ctgid = model.devs[1].h[R].ctgid = 4;
        // Only d1 gets serials here. d0 keeps those the model gave it, which the expected log
        // lines show as 64001 and 64002.
        model.devs[1].h[L].serial = 64003, model.devs[1].h[R].serial = 64004;
        req.op_type = POP_SPLIT;
        req.timeout = 250;
    }
    // The context as the split handler leaves it before the commission:
    // both halves read, every node noted, the commit mark set.
    ctx_ptr context(int side) {
        // This link ends with the function, so the requests that build the context do not show up
        // in the reqs of a later run().
        pair_link link(model);
        grp_context *ctx = nullptr;
        EXPECT_EQ(grp_lrdcfg(&ctx, &req, "twinbreak"), 0);
        for (int i = 0; ctx && i < ctx->count; ++i) {
            EXPECT_EQ(lcmd_showpairp(ctx, i), 0);
            EXPECT_EQ(grp_rrdcfg(ctx, i), 0);
            EXPECT_EQ(rcmd_showpairp(ctx, i), 0);
            // These values return as JNLG numbers in the expected log lines: 20 and 21 on the
            // local side, 30 and 31 on the remote side.
            ctx->devs[i].l_sp276 = static_cast<uint8_t>(20 + i);
            ctx->devs[i].r_sp276 = static_cast<uint8_t>(30 + i);
        }
        if (ctx) {
            // Each ring is circular with its head inside the context, so a walk ends on coming
            // back to the head, and an empty ring is skipped.
            for (ctg_node *h : {&ctx->lring, &ctx->rring})
                for (ctg_node *n = h->next; n != h; n = n->next) n->chosen = 1;
            ctx->issue_side = side == L ? 1 : 0;
            ctx->commit = 1;
            ctx->ctqm_state = CTQM_ST_NONE;
        }
        return ctx_ptr(ctx, grp_free);
    }
    // Makes one call on a fresh link. lines and reqs are overwritten each time, so they have to be
    // checked before the next run.
    template <typename F>
    int run(F f) {
        pair_link link(model);
        link.intercept([this](const unsigned char *m, int n, std::vector<twintest::pm_reply> &out) {
            return cq.answer(m, n, out);
        });
        // Positions count from 0 over the messages of this link, and a chosen message fails with
        // -35.
        for (int k : fail_at) link.fail_at(k, -35);
        // The clock is static and shared by the tests, so earlier sleeps have to be dropped before
        // the call.
        sleep_clock::sleeps.clear();
        sleep_clock::now_ms = 0;
        // The log keeps growing. Cutting off the earlier text stops a line from context() or a
        // previous row from satisfying has().
        std::string before = log.text();
        int r = f();
        lines = log.text().substr(before.size());
        reqs = link.requests();
        return r;
    }
    bool has(const std::string &line) const { return lines.find(line) != std::string::npos; }
    void both_halves(const std::function<void(twintest::ctqm_half &)> &f) {
        for (const char *n : {"d0", "d1"})
            for (int s : {L, R}) f(cq.at(n, s));
    }

    ctqm_model cq;
    std::vector<int> fail_at;
    std::string lines;
    std::vector<std::vector<uint8_t>> reqs;
};

TEST_F(Commission, Classification) {
    // Arrays are indexed by device, d0 first. Each node has two records of status and commission
    // value, and the operation type decides which one counts.
    struct row {
        const char *what;
        uint32_t type;
        int side;
        int stat[2], promo[2];     // first record of d0, d1
        int stat2[2], promo2[2];   // second record
        int unnoted;               // node left without a noted device, -1 none
        int state, commit;
        const char *line;
    };
    // Among noted nodes the more serious status decides: 2 with 3 gives suspending, 2 with 0x10
    // gives ESUS. Commission values of 0 clear the commit mark even though the status is 2. The
    // last three rows give the two records conflicting values: for -R the first holds 0x10 and 0,
    // the second 2 and 1, and the result is suspending with commit 1, so the second was read. For
    // -S the values are turned round and the first record has to win.
    const row rows[] = {
        {"every node at 1", POP_SPLIT, L, {1, 1}, {1, 1}, {1, 1}, {1, 1}, -1, CTQM_ST_NONE, 1, ""},
        {"-P of an async CTG at 1", POP_SPLIT_P, L, {1, 1}, {1, 1}, {1, 1}, {1, 1}, -1, CTQM_ST_SUSPENDING, 1, ""},
        {"-P, remote ring", POP_SPLIT_P2, R, {1, 1}, {1, 1}, {1, 1}, {1, 1}, -1, CTQM_ST_SUSPENDING, 1, ""},
        {"suspending", POP_SPLIT, L, {2, 3}, {1, 1}, {1, 1}, {1, 1}, -1, CTQM_ST_SUSPENDING, 1, ""},
        {"ESUS", POP_SPLIT, L, {2, 0x10}, {1, 1}, {1, 1}, {1, 1}, -1, CTQM_ST_ESUS, 1, ""},
        {"cannot commit", POP_SPLIT, L, {2, 2}, {0, 0}, {1, 1}, {1, 1}, -1, CTQM_ST_NOCOMMIT, 0,
         "local:PROMOSTAT[Ser#:64003/CTG#:4/JNLG#:21] = 00000000"},
        {"cannot commit, remote", POP_SPLIT, R, {0, 2}, {0, 0}, {1, 1}, {1, 1}, -1, CTQM_ST_NOCOMMIT, 0,
         "remote:PROMOSTAT[Ser#:64002/CTG#:3:JNLG#:30] = 00000000"},
        {"commission bits other than 1", POP_SPLIT, L, {2, 2}, {1, 2}, {1, 1}, {1, 1}, -1, CTQM_ST_NOCOMMIT, 0, ""},
        {"status 0, remote", POP_SPLIT, R, {0, 1}, {1, 1}, {1, 1}, {1, 1}, -1, CTQM_ST_NONE, 1,
         "remote:BITMAPSTAT[Ser#:64002/CTG#:3/JNLG#:30] = 00000000"},
        {"node without a noted device", POP_SPLIT, L, {1, 1}, {1, 1}, {1, 1}, {1, 1}, 1, CTQM_ST_PSUS, 0, ""},
        {"second record for -R", POP_DELETE_SVOL, L, {0x10, 0x10}, {0, 0}, {2, 2}, {1, 1}, -1, CTQM_ST_SUSPENDING, 1,
         ""},
        {"second record for -RB", POP_SPLIT_RB, L, {1, 1}, {0, 0}, {2, 0x20}, {1, 1}, -1, CTQM_ST_ESUS, 1, ""},
        {"first record for -S", POP_DELETE, L, {2, 2}, {1, 1}, {0x10, 0x10}, {0, 0}, -1, CTQM_ST_SUSPENDING, 1, ""},
    };
    for (const row &c : rows) {
        // Rows fill in one side only, so values of an earlier row on the other side have to go.
        cq = {};
        for (int k = 0; k < 2; ++k) {
            twintest::ctqm_half &h = cq.at(k ? "d1" : "d0", c.side);
            h.stat1 = c.stat[k], h.promo1 = c.promo[k], h.stat2 = c.stat2[k], h.promo2 = c.promo2[k];
        }
        req.op_type = c.type;
        ctx_ptr ctx = context(c.side);
        ASSERT_TRUE(ctx);
        // Takes the note off d1's node after the context is built. The status values are all 1, so
        // only the missing note can lead to PSUS and a cleared commit mark.
        if (c.unnoted >= 0) {
            ctg_node *h = c.side == L ? &ctx->lring : &ctx->rring;
            for (ctg_node *n = h->next; n != h; n = n->next)
                if (n->dev == c.unnoted) n->chosen = 0;
        }
        EXPECT_EQ(run([&] { return ctqm_classify(ctx.get()); }), 0) << c.what;
        EXPECT_EQ(ctx->ctqm_state, c.state) << c.what;
        EXPECT_EQ(ctx->commit, c.commit) << c.what;
        // Every node is asked, on the issuing side only.
        EXPECT_EQ(count_requests(reqs, c.side == L ? L_CMD : R_CMD, CMDOP_GETCTQMDATA), 2) << c.what;
        EXPECT_EQ(count_requests(reqs, c.side == L ? R_CMD : L_CMD), 0) << c.what;
        if (*c.line) {
            EXPECT_TRUE(has(c.line)) << c.what << ": " << lines;
        }
        // The node bytes keep what was read.
        const ctg_node *first = (c.side == L ? ctx->lring : ctx->rring).prev;
        // d0's node is reached through the head's prev link. ctqm_view2 tells which record the
        // type uses, and so whether promo2 or promo should be in the node.
        bool second = ctqm_view2(c.type, c.side == R, true);
        EXPECT_EQ(c.side == L ? first->l_promostat : first->r_promostat, second ? c.promo2[0] : c.promo[0]) << c.what;
    }
}

TEST_F(Commission, ClassificationStopsAtAFailure) {
    // The second node's read fails: its code, with the state from the
    // first node alone.
    cq.at("d0", L).stat1 = 0x10;
    ctx_ptr ctx = context(L);
    // Message 0 is d0's read and message 1 is d1's. d0's status 0x10 has been taken in by then,
    // which is why the state is ESUS despite the error.
    fail_at = {1};
    EXPECT_EQ(run([&] { return ctqm_classify(ctx.get()); }), -35);
    EXPECT_EQ(ctx->ctqm_state, CTQM_ST_ESUS);
    EXPECT_TRUE(has("[twinbreak] L_CMD(GETCTQMDATA) ERROR :rc = -35")) << lines;
}

TEST_F(Commission, GrowingThenStuckCtqmUntilTimeOut) {
    // The smallest received CTQM grows from 5 to 8: order 5 goes to every
    // node with each new value, then no more while it stands still. The
    // time-out ends the wait with -23 and every node's marks; the poll is
    // 10 ms below 300 ticks and 100 ms from 300 on.
    struct {
        int side, timeout;
        int64_t poll;
        const char *dump;
    } cases[] = {
        {L, 250, 10,
         "[Ser#:64001/CTG#:3/JNLG#:20] SVOLRCVCTQM = 00000008, SVOLDFWCTQM = 00000006 / COMMITTEDCTQM = 00000004, "
         "LATESTCTQM = 00000009"},
        {L, 300, 100, "[Ser#:64003/CTG#:4/JNLG#:21] SVOLRCVCTQM = 00000009"},
        {R, 250, 10,
         "[Ser#:64002/CTG#:3/JNLG#:30] SVOLRCVCTQM = 00000008, SVOLDFWCTQM = 00000006 /  COMMITTEDCTQM = 00000004, "
         "LATESTCTQM = 00000009"},
    };
    for (const auto &c : cases) {
        cq = {};
        // The first pass gives min(5, 6) = 5 and the next min(8, 9) = 8. Two nodes with two values
        // make the four orders checked below, with marks 5, 5, 8, 8.
        cq.at("d0", c.side).rcv = {5, 8};
        cq.at("d1", c.side).rcv = {6, 9};
        both_halves([](twintest::ctqm_half &h) { h.latest = 9, h.committed = 4, h.dfw = 6; });
        req.timeout = c.timeout;
        ctx_ptr ctx = context(c.side);
        int r = run([&] { return c.side == L ? ctqm_commitwait_l(ctx.get()) : ctqm_commitwait_r(ctx.get()); });
        EXPECT_EQ(r, EX_EWSTOT) << c.timeout;
        ASSERT_EQ(cq.count(5), 4) << c.timeout;
        EXPECT_EQ(cq.orders[0].mark, 5u);
        EXPECT_EQ(cq.orders[1].mark, 5u);
        EXPECT_EQ(cq.orders[2].mark, 8u);
        EXPECT_EQ(cq.orders[3].dev, "d1");
        for (const auto &o : cq.orders) EXPECT_EQ(o.remote, c.side == R);
        ASSERT_FALSE(sleep_clock::sleeps.empty());
        for (int64_t s : sleep_clock::sleeps) EXPECT_EQ(s, c.poll) << c.timeout;
        // A tick is 10 ms, so a time-out of 250 has to last at least 2500 ms and may overrun by
        // one poll: at most 2510 ms. For 300 the range is 3000 to 3100 ms.
        EXPECT_GE(sleep_clock::now_ms, int64_t{c.timeout} * 10);
        EXPECT_LT(sleep_clock::now_ms, int64_t{c.timeout} * 10 + c.poll + 1);
        EXPECT_TRUE(has("smallestrcvctqm = 00000008, designatedctqm = 00000008")) << lines;
        EXPECT_TRUE(has(c.dump)) << lines;
        // Running out of time does not withdraw the commit mark.
        EXPECT_EQ(ctx->commit, 1);
    }
}

TEST_F(Commission, EndsOfTheWait) {
    // How each wait ends without a time-out: the orders, the result, the
    // commit mark and the lines.
    struct row {
        // orders5 counts order 5 over both nodes, and mark is the value in the last of them. line
        // has to appear in the log and absent must not; an empty string skips that check.
        const char *what;
        uint32_t type;
        int state;
        std::function<void(ctqm_model &)> setup;
        int want, orders5, commit, end_state;
        uint32_t mark;
        const char *line;
        const char *absent;
    };
    // NONE ranks above every number: with 3 and NONE the smallest is 3, then NONE, so each node
    // gets two orders and the last mark is NONE. A node that cannot commit ends the wait before
    // any order and clears the commit mark. The -S row expects that silently. The -RS row sets
    // promo2 instead of promo1, because that type goes by the second record.
    const row rows[] = {
        {"every S-VOL without a CTQM in state 0", POP_SPLIT, CTQM_ST_NONE,
         [](ctqm_model &m) { m.at("d0", L).rcv = m.at("d1", L).rcv = {NONE}; }, 0, 2, 1, CTQM_ST_NONE, NONE, "",
         "no commissions"},
        {"grows to none", POP_SPLIT, CTQM_ST_NONE,
         [](ctqm_model &m) { m.at("d0", L).rcv = {3, NONE}, m.at("d1", L).rcv = {NONE}; }, 0, 4, 1, CTQM_ST_NONE,
         NONE, "", ""},
        {"-P already suspending", POP_SPLIT_P, CTQM_ST_SUSPENDING, [](ctqm_model &m) { m.at("d0", L).rcv = {7}; }, 0,
         0, 0, CTQM_ST_SUSPENDING, 0, "local:no commissions. EX_VOLCUR will occur.: purgeflag = 1", ""},
        {"cannot commit", POP_SPLIT, CTQM_ST_NONE, [](ctqm_model &m) { m.at("d1", L).promo1 = 2; }, 0, 0, 0,
         CTQM_ST_NOPROMO, 0, "local: a CTG/JNLG which cannot commit CTQM exists. : commissionstat=3", ""},
        {"cannot commit, -S keeps quiet", POP_DELETE, CTQM_ST_NONE, [](ctqm_model &m) { m.at("d1", L).promo1 = 2; },
         0, 0, 0, CTQM_ST_NOPROMO, 0, "", "commissionstat"},
        {"-RS keeps the no-commission line", POP_SWAPSUSP_LOCAL, CTQM_ST_NONE,
         [](ctqm_model &m) { m.at("d1", L).promo2 = 2; }, 0, 0, 0, CTQM_ST_NOPROMO, 0,
         "local: a CTG/JNLG which cannot commit CTQM exists. : commissionstat=3", "no commissions"},
        {"unexpected status", POP_SPLIT, CTQM_ST_NONE,
         [](ctqm_model &m) {
             // Status 3 ends the wait after the first orders: both nodes get 7, the NONE that
             // would follow is not sent, and the commit mark stays.
             m.at("d1", L).stat1 = 3;
             m.at("d0", L).rcv = m.at("d1", L).rcv = {7, NONE};
         },
         0, 2, 1, CTQM_ST_BADSTAT, 7,
         "local:Found a status except for NSUS(or NML for RVOL suspend/delete)[0x03] on SEQ#:64003 CTG#:4 JNLG#:21",
         ""},
        {"PSUE-like status of type 13", POP_SPLIT_PSUE, CTQM_ST_NONE,
         [](ctqm_model &m) {
             // Status 10 is accepted for this type, so the wait ends as it does for plain NONE
             // values, without the unexpected-status line.
             m.at("d1", L).stat1 = 10;
             m.at("d0", L).rcv = m.at("d1", L).rcv = {NONE};
         },
         0, 2, 1, CTQM_ST_NONE, NONE, "", "Found a status"},
    };
    for (const row &c : rows) {
        cq = {};
        c.setup(cq);
        req.op_type = c.type;
        // With no time-out to fall back on, each row has to end by its own condition.
        req.timeout = -1;
        ctx_ptr ctx = context(L);
        // Set after context(), which leaves the state at CTQM_ST_NONE; the suspending row needs
        // another starting point.
        ctx->ctqm_state = c.state;
        EXPECT_EQ(run([&] { return ctqm_commitwait_l(ctx.get()); }), c.want) << c.what << "\n" << lines;
        EXPECT_EQ(cq.count(5), c.orders5) << c.what;
        // Rows without an order leave the list empty, and back() on an empty list is undefined.
        if (c.orders5) {
            EXPECT_EQ(cq.orders.back().mark, c.mark) << c.what;
        }
        EXPECT_EQ(ctx->commit, c.commit) << c.what;
        EXPECT_EQ(ctx->ctqm_state, c.end_state) << c.what;
        if (*c.line) {
            EXPECT_TRUE(has(c.line)) << c.what << ": " << lines;
        }
        if (*c.absent) {
            EXPECT_FALSE(has(c.absent)) << c.what << ": " << lines;
        }
        for (int64_t s : sleep_clock::sleeps) EXPECT_EQ(s, 10) << c.what;
    }
}

TEST_F(Commission, WaitRequestFailure) {
    // An order 5 refused: its code, no further pass.
    cq.at("d0", L).rcv = cq.at("d1", L).rcv = {4};
    ctx_ptr ctx = context(L);
    fail_at = {3};  // GETCTQMDATA d0, d1, order 5 d0, order 5 d1
    EXPECT_EQ(run([&] { return ctqm_commitwait_l(ctx.get()); }), -35);
    // The wait sleeps between passes, so an empty list shows that it ended within the first.
    EXPECT_TRUE(sleep_clock::sleeps.empty());
    EXPECT_EQ(ctx->commit, 1);
}

TEST_F(Commission, PollSleep) {
    // 299 and 300 lie on either side of the switch from 10 to 100 ms; -1 and 0 take the short
    // sleep too.
    for (auto [timeout, ms] : {std::pair{-1, 10}, {0, 10}, {299, 10}, {300, 100}, {3000, 100}}) {
        sleep_clock::sleeps.clear();
        ctqm_pollsleep(timeout);
        ASSERT_EQ(sleep_clock::sleeps.size(), 1u);
        EXPECT_EQ(sleep_clock::sleeps[0], ms) << timeout;
    }
}

TEST_F(Commission, Orders6And8GoToNotedNodes) {
    ctx_ptr ctx = context(R);
    // Order 6 needs both a note and a commission value of 1, so of the two noted nodes only d0's
    // gets it.
    ctx->rring.prev->r_promostat = 1;        // d0's node can commit
    ctx->rring.prev->prev->r_promostat = 0;  // d1's cannot
    EXPECT_EQ(run([&] { return ctqm_order6_all(ctx.get()); }), 0);
    ASSERT_EQ(cq.count(6), 1);
    EXPECT_EQ(cq.orders[0].dev, "d0");
    EXPECT_TRUE(cq.orders[0].remote);
    // With d0's note gone, order 8 goes to d1 alone although its commission value is 0: this order
    // asks for the note only.
    ctx->rring.prev->chosen = 0;
    EXPECT_EQ(run([&] { return ctqm_order8_all(ctx.get()); }), 0);
    ASSERT_EQ(cq.count(8), 1);
    EXPECT_EQ(cq.orders.back().dev, "d1");
    EXPECT_EQ(run([&] { return ctqm_order6_all(ctx.get()); }), 0);
    EXPECT_EQ(cq.count(6), 1);  // d0 no longer noted, d1 cannot commit
    // Set after the context was built and still expected to take effect: the call answers 0 and
    // sends nothing.
    req.flags = POPF_NOSEND;
    EXPECT_EQ(run([&] { return ctqm_order8_all(ctx.get()); }), 0);
    EXPECT_TRUE(reqs.empty());
}

TEST_F(Commission, DataCheckByType) {
    // lk is the answer prepared for d0. A split refuses 1, while a delete accepts 2. The two types
    // with no request succeed even with lk at 1, since the answer is never fetched. Where a
    // request is made there is just one, though the group has two nodes.
    struct {
        uint32_t type;
        int lk, want, requests;
    } cases[] = {
        {POP_SPLIT, 0, 0, 1}, {POP_SPLIT, 1, EX_INVVOL, 1}, {POP_DELETE, 2, 0, 1},
        {POP_SWAPSUSP, 1, 0, 0}, {POP_DELETE_SVOL, 1, 0, 0}, {POP_SPLIT_PSUE, 1, EX_INVVOL, 1},
    };
    for (const auto &c : cases) {
        cq = {};
        cq.at("d0", L).lk = c.lk;
        req.op_type = c.type;
        ctx_ptr ctx = context(L);
        EXPECT_EQ(run([&] { return ctqm_getdata_lk(ctx.get()); }), c.want) << c.type;
        EXPECT_EQ(count_requests(reqs, L_CMD, CMDOP_GETCTQMDATA_LK), c.requests) << c.type;
    }
}

TEST_F(Commission, SvolDfwComparison) {
    struct {
        const char *what;
        uint32_t dfw0, dfw1;
        int side;
        int want;
    } cases[] = {
        {"equal", 7, 7, L, 0},
        {"different", 7, 8, L, EX_VOLCUR},
        {"different, remote", 0x10, 0x11, R, EX_VOLCUR},
    };
    for (const auto &c : cases) {
        cq = {};
        cq.at("d0", c.side).dfw = c.dfw0;
        cq.at("d1", c.side).dfw = c.dfw1;
        ctx_ptr ctx = context(c.side);
        EXPECT_EQ(run([&] { return ctqm_chkdfw(ctx.get()); }), c.want) << c.what;
        // Both nodes are read whether or not the values agree.
        EXPECT_EQ(cq.reads.size(), 2u) << c.what;
        if (c.want) {
            const char *head = c.side == L ? "local:Currency Error about CTQM occurs among the following RAIDs."
                                           : "remote:Currency Error about CTQM occurs among the following RAIDs.";
            EXPECT_TRUE(has(head)) << lines;
            char line[128];
            // The line for d1 depends on the side: serial 64003 with JNLG 21 locally, 64004 with
            // 31 remotely. The value is printed as eight hex digits, so 0x11 appears as 00000011.
            snprintf(line, sizeof line, "SVOLDFWCTQM[Ser#:%d/CTG#:4/JNLG#:%d] = %08x", c.side == L ? 64003 : 64004,
                     c.side == L ? 21 : 31, c.dfw1);
            EXPECT_TRUE(has(line)) << lines;
        }
    }
    // One node compares with itself.
    model.devs.pop_back();
    cq = {};
    cq.at("d0", L).dfw = 5;
    // Built after d1 was removed from the model, so the ring holds d0's node alone and a single
    // read settles the comparison.
    ctx_ptr ctx = context(L);
    EXPECT_EQ(run([&] { return ctqm_chkdfw(ctx.get()); }), 0);
    EXPECT_EQ(cq.reads.size(), 1u);
}

}  // namespace
