#include <memory>

#include "daemonlink/lcmdrec.h"
#include "pairop_fixture.h"

using namespace poptest;
using twintest::count_requests;
using twintest::pair_link;

namespace {

using ctx_ptr = std::unique_ptr<grp_context, void (*)(grp_context *)>;

class StatWait : public EngineTest {
protected:
    // The context as a handler leaves it: read, every device's watched half
    // queried once, the issuing side set.
    ctx_ptr context(int side = DEV_LOCAL) {
        pair_link link(model);
        grp_context *ctx = nullptr;
        EXPECT_EQ(grp_lrdcfg(&ctx, &req, "twinbreak"), 0);
        for (int i = 0; ctx && i < ctx->count; ++i) {
            if (side == DEV_LOCAL) {
                EXPECT_EQ(lcmd_showpairp(ctx, i), 0);
            } else {
                EXPECT_EQ(grp_rrdcfg(ctx, i), 0);
                EXPECT_EQ(rcmd_showpairp(ctx, i), 0);
            }
        }
        if (ctx) ctx->issue_side = side == DEV_LOCAL ? 1 : 0;
        return ctx_ptr(ctx, grp_free);
    }
    // Runs the wait under a fresh link; the status queries it sent.
    int wait(grp_context *ctx, int target, int second = 5) {
        pair_link link(model);
        sleep_clock::sleeps.clear();
        int r = pairop_statwait(ctx, target, second);
        queries = count_requests(link.requests(), L_CMD, CMDOP_SHOWPAIR) + count_requests(link.requests(), R_CMD, CMDOP_SHOWPAIR) +
                  count_requests(link.requests(), L_CMD, CMDOP_SHOWPAIRP) +
                  count_requests(link.requests(), R_CMD, CMDOP_SHOWPAIRP);
        devices_asked.clear();
        for (const auto &m : link.requests()) devices_asked.push_back(twintest::req_device(m));
        return r;
    }
    int queries = 0;
    std::vector<std::string> devices_asked;
};

TEST_F(StatWait, NothingToWaitFor) {
    // Build-only requests and -mscas query nothing; a group already at the
    // target neither queries nor sleeps.
    struct {
        const char *what;
        uint32_t flags;
        uint8_t split_mode;
        int code;
    } cases[] = {
        {"build only", POPF_NOSEND, 0, C_PAIR},
        {"-mscas", POPF_SPLITMODE, 2, C_PAIR},
        {"all arrived", 0, 0, C_PSUS},
    };
    for (const auto &c : cases) {
        model = {};
        model.add("d0"), model.add("d1");
        state("d0", c.code, 0, c.code, 1);
        state("d1", c.code, 0, c.code, 1);
        req.flags = c.flags;
        req.split_mode = c.split_mode;
        ctx_ptr ctx = context();
        EXPECT_EQ(wait(ctx.get(), PCLS_PSUS), 0) << c.what;
        EXPECT_EQ(queries, 0) << c.what;
        EXPECT_TRUE(sleep_clock::sleeps.empty()) << c.what;
    }
}

TEST_F(StatWait, PollIntervalByTimeOut) {
    // A device that never arrives: 1 s polls below 300 ticks, 3 s from 300
    // on; the time-out ends it with -23.
    struct {
        int timeout;
        std::vector<int64_t> sleeps;
    } cases[] = {
        {299, {1000, 1000, 1000}},
        {300, {3000}},
        {650, {3000, 3000, 3000}},
    };
    for (const auto &c : cases) {
        model = {};
        model.add("d0");
        state("d0", C_PAIR, 0, C_PAIR, 1);
        req.timeout = c.timeout;
        ctx_ptr ctx = context();
        EXPECT_EQ(wait(ctx.get(), PCLS_PSUS), EX_EWSTOT) << c.timeout;
        EXPECT_EQ(sleep_clock::sleeps, c.sleeps) << c.timeout;
        EXPECT_EQ(queries, static_cast<int>(c.sleeps.size())) << c.timeout;
    }
}

TEST_F(StatWait, ArrivalAfterPolls) {
    // Three devices, the second still COPY: a pass stops at it and the third
    // is not asked until it has arrived.
    model.add_many("d", 3);
    for (const char *d : {"d000", "d001", "d002"}) state(d, C_COPY, 0, C_COPY, 1);
    ctx_ptr ctx = context();
    arrive("d000", C_PSUS, 0);
    arrive("d001", C_PSUS, 1);
    arrive("d002", C_PSUS, 0);
    EXPECT_EQ(wait(ctx.get(), PCLS_PSUS), 0);
    EXPECT_EQ(devices_asked, (std::vector<std::string>{"d000", "d001", "d001", "d002"}));
    EXPECT_EQ(sleep_clock::sleeps, (std::vector<int64_t>{1000}));
}

TEST_F(StatWait, SuspendedDevices) {
    struct {
        const char *what;
        uint32_t type;
        int target, second;
        int timeout;
        int code;  // the status the device shows on its next query
        int want;
        const char *line;  // in the log, or empty
    } cases[] = {
        {"PSUE before PSUS", POP_SPLIT, PCLS_PSUS, 5, -1, C_PSUE, EX_EWSUSE,
         "[twinbreak] devname(d0) has a status(PSUE) which cannot change into PSUS naturally.\n"},
        {"PDUB before SSWS", POP_SWAPSUSP_LOCAL, PCLS_SSWS, 5, -1, C_PDUB, EX_EWSUSE,
         "[twinbreak] devname(d0) has a status(PDUB) which cannot change into SSWS naturally.\n"},
        {"time-out replaces -22", POP_SPLIT, PCLS_PSUS, 5, 50, C_PSUE, EX_EWSTOT,
         "cannot change into PSUS naturally"},
        {"SMPL target waits through PSUE", POP_DELETE, PCLS_SMPL, 5, 300, C_PSUE, EX_EWSTOT, ""},
        {"type 13 takes PDUB", POP_SPLIT_PSUE, PCLS_PSUS, PCLS_PSUE, -1, C_PDUB, 0, ""},
    };
    for (const auto &c : cases) {
        model = {};
        model.add("d0");
        state("d0", C_PAIR, 0, C_PAIR, 1);
        req.op_type = c.type;
        req.timeout = c.timeout;
        ctx_ptr ctx = context();
        arrive("d0", c.code, 0);
        std::string before = log.text();
        EXPECT_EQ(wait(ctx.get(), c.target, c.second), c.want) << c.what;
        std::string lines = log.text().substr(before.size());
        if (*c.line)
            EXPECT_NE(lines.find(c.line), std::string::npos) << c.what << ": " << lines;
        else
            EXPECT_EQ(lines.find("naturally"), std::string::npos) << c.what << ": " << lines;
    }
}

TEST_F(StatWait, Type13CountsEachDeviceOnce) {
    // One device accepted in PDUB, the other stays in PAIR: never a success.
    model.add("d0"), model.add("d1");
    state("d0", C_PAIR, 0, C_PAIR, 1);
    state("d1", C_PAIR, 0, C_PAIR, 1);
    req.op_type = POP_SPLIT_PSUE;
    req.timeout = 500;
    ctx_ptr ctx = context();
    arrive("d0", C_PDUB, 0);
    EXPECT_EQ(wait(ctx.get(), PCLS_PSUS, PCLS_PSUE), EX_EWSTOT);
    // d0 is asked once; d1 in every pass.
    EXPECT_EQ(std::count(devices_asked.begin(), devices_asked.end(), "d0"), 1);
    EXPECT_EQ(std::count(devices_asked.begin(), devices_asked.end(), "d1"), 2);
}

TEST_F(StatWait, EdgeTimeOutsAndFailures) {
    // A time-out of 0 or a negative one other than -1 runs no pass.
    for (int t : {0, -2, -100}) {
        model = {};
        model.add("d0");
        state("d0", C_PAIR, 0, C_PAIR, 1);
        req.timeout = t;
        ctx_ptr ctx = context();
        EXPECT_EQ(wait(ctx.get(), PCLS_PSUS), 0) << t;
        EXPECT_EQ(queries, 0) << t;
    }
    // A failing query ends the wait with its code after one sleep.
    model = {};
    model.add("d0");
    state("d0", C_PAIR, 0, C_PAIR, 1);
    req.timeout = -1;
    ctx_ptr ctx = context(DEV_REMOTE);
    model.find("d0")->fail["SHOWPAIR"] = EX_CMDRJE;
    EXPECT_EQ(wait(ctx.get(), PCLS_PSUS), EX_CMDRJE);
    EXPECT_EQ(sleep_clock::sleeps.size(), 1u);
    EXPECT_NE(log.text().find("[twinbreak] R_CMD(SHOWPAIRP) ERROR :rc = -35"), std::string::npos);
}

TEST(PairopDispatch, TypesToHandlers) {
    struct {
        std::vector<uint32_t> types;
        const char *handler;
    } rows[] = {
        {{1, 2, 3, 14, 15, 24}, "pairop_create_resync"},
        {{5, 6, 7, 13, 16, 17, 23, 25}, "pairop_split"},
        {{8, 9}, "pairop_erase"},
        {{11}, "pairop_split_nowait"},
        {{12}, "pairop_create_split"},
        {{101, 102, 124}, "pairop_cas_create"},
        {{103, 115}, "pairop_cas_resync"},
        {{105, 106, 107, 117, 123, 125}, "pairop_cas_split"},
        {{108, 109}, "pairop_cas_erase"},
        {{112}, "pairop_cas_create_split"},
    };
    int served = 0;
    for (const auto &r : rows)
        for (uint32_t t : r.types) {
            const pairop_row *row = pairop_find(t);
            ASSERT_NE(row, nullptr) << t;
            EXPECT_STREQ(row->name, r.handler) << t;
            ++served;
        }
    for (uint32_t t = 0; t < 300; ++t)
        if (pairop_find(t)) --served;
    EXPECT_EQ(served, 0) << "a type outside the list has a row";
    EXPECT_EQ(pairop_find(1)->fn, pairop_create_resync);
}

TEST(PairopDispatch, NoTypeNoTraffic) {
    // Types outside the table answer -26 without a message or a request.
    twintest::pair_model model;
    model.add("d0");
    log_capture log;
    for (uint32_t t : {4u, 10u, 18u, 100u, 126u, 0u}) {
        pair_link link(model);
        pairop_req req{};
        req.op_type = t;
        std::strcpy(req.group, "G1");
        EXPECT_EQ(pairop_dispatch("twintest", &req), EX_UNWCMD) << t;
        EXPECT_TRUE(link.requests().empty()) << t;
    }
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(pairop_dispatch("twintest", nullptr), EX_UNWCMD);
}

}  // namespace

namespace {

TEST_F(StatWait, FrameAppliesTheMuNumber) {
    // mu_no below 64 makes every device an in-array copy with that MU
    // number, 64 and above a remote copy with mu_no - 64; -1 keeps the
    // configuration's values.
    struct {
        int32_t mu_no;
        uint8_t copy_mode;
        int copy, mu;
    } cases[] = {{-1, 1, 1, 5}, {-1, 0, 0, 5}, {63, 0, 1, 63}, {64, 1, 0, 0}, {70, 1, 0, 6}};
    for (const auto &c : cases) {
        model = {};
        model.add("d0");
        model.devs[0].h[DEV_LOCAL].mu = 5;
        req.mu_no = c.mu_no;
        req.copy_mode = c.copy_mode;
        ctx_ptr ctx = context();
        pop_mu_apply(ctx.get(), 0);
        pop_mu_apply(ctx.get(), 7);  // outside the table: nothing
        EXPECT_EQ(ctx->devs[0].copy_mode, c.copy) << c.mu_no;
        EXPECT_EQ(ctx->devs[0].l_addr.mu_no, c.mu) << c.mu_no;
    }
}

}  // namespace
