/*
 * Runs pair create, resync and swap-resync requests against a modelled pair of arrays and checks
 * three things: the return code, the text logged, and the create requests sent to either side. A
 * test arranges the device halves in the model, fills in the request and calls run(), which
 * dispatches it and keeps the new log text and the captured requests for the assertions. The model
 * and the request outlive a run and can be changed by it, so tests that loop over cases put back
 * the state they depend on before the next one.
 */
#include <functional>

#include "commands/userauth.h"
#include "daemonlink/lcmdrec.h"
#include "cmdtest.h"
#include "pairop_fixture.h"
#include "platform/sysinfo.h"

using namespace poptest;
using twintest::count_requests;
using twintest::pair_link;
using twintest::pair_model;

namespace {

// Adds to the engine fixture two devices, d0 and d1, and the results of the latest run. The
// assertions read those results, so run() has to come before creates(), lines or reqs are used.
class CreateResync : public EngineTest {
protected:
    // The base fixture is set up first and torn down last, so the authorization records are reset
    // while it is in place, both before a test and after it. Records filled in by ResourceGroupIds
    // therefore don't carry over into another test.
    void SetUp() override {
        EngineTest::SetUp();
        usr_auth_reset();
        model.add("d0"), model.add("d1");
    }
    void TearDown() override {
        usr_auth_reset();
        EngineTest::TearDown();
    }
    // Dispatches the current request once and returns its code. It works on the member req itself,
    // so fields the engine rewrites, such as primary_side and ldevgrp, can be checked afterwards.
    int run() {
        pair_link link(model);
        // The log keeps growing over the cases of one test. Its length before the call marks where
        // this run's text begins, so a message from an earlier case can't satisfy a later check.
        std::string before = log.text();
        int r = pairop_dispatch("twintest", &req);
        lines = log.text().substr(before.size());
        // Copied out because the link ends with this function, while the tests look at the
        // requests later.
        reqs = link.requests();
        return r;
    }
    // Counts create-pair requests of the last run, with kind L_CMD for the local side or R_CMD for
    // the remote one. Resync and swap-resync go out under the same opcode and are counted here
    // too.
    int creates(int kind) const { return count_requests(reqs, kind, CMDOP_CREATEPAIR); }
    // Both devices' halves.
    void both(int lcode, int lvol, int rcode, int rvol) {
        state("d0", lcode, lvol, rcode, rvol);
        state("d1", lcode, lvol, rcode, rvol);
    }
    // Hands over the devices by reference, so changes made by the callback stay in the model.
    void each(const std::function<void(twintest::pm_dev &)> &f) {
        for (auto &d : model.devs) f(d);
    }
    std::string lines;
    std::vector<std::vector<uint8_t>> reqs;
};

// Volume types as state() and both() take them: P marks a P-VOL half and S an S-VOL half.
constexpr int P = 0, S = 1;

TEST_F(CreateResync, DecisionTable) {
    // One scenario: the request, the state given to both devices, and the expected outcome. An
    // empty line means the log is not checked for that row, not that it must be silent.
    struct row {
        const char *what;
        uint32_t type;
        uint32_t flags;
        // For a create this picks the side that sends, 1 local and 2 remote, whatever lvol and
        // rvol say: the "remote P-VOL" row has P on the local half and still expects two remote
        // creates. Resync rows leave it 0 and go by the volume types.
        int ps;
        int lcode, lvol, rcode, rvol;
        // Applied after both(), so it can override single halves, for example to spoil d1 while d0
        // stays good.
        std::function<void(pair_model &)> setup;
        int want;
        // Creates expected over both devices. A refusal doesn't take back what has already gone
        // out: where the MU numbers differ on d1, d0's create was sent first, so the row expects
        // an error together with one remote create.
        int lcreates, rcreates;
        const char *line;
    };
    // A resync is sent on the P-VOL's side, a swap-resync on the side of the S-VOL that takes
    // over. Pairs already in PAIR with the wanted direction return 0 and send nothing.
    const row rows[] = {
        {"create on existing pairs", POP_CREATE_NOCOPY, POPF_PRIMARY, 1, C_PAIR, P, C_PAIR, S, nullptr, 0, 0, 0, ""},
        {"create, local P-VOL", POP_CREATE_NOCOPY, POPF_PRIMARY, 1, C_SMPL, P, C_SMPL, S, nullptr, 0, 2, 0, ""},
        {"create, remote P-VOL", POP_CREATE, POPF_PRIMARY, 2, C_SMPL, P, C_SMPL, S, nullptr, 0, 0, 2, ""},
        {"create, S-VOL disabled", POP_CREATE_NOCOPY, POPF_PRIMARY, 1, C_SMPL, P, C_SMPL, S,
         [](pair_model &m) { m.devs[0].h[DEV_REMOTE].sp239 = SP239_SVOLDIS; }, EX_ESVOLD, 0, 0,
         "[twintest] remote volume of devname(d0) has a S-VOL disable flag.\n"},
        {"create, MU numbers differ", POP_CREATE_NOCOPY, POPF_PRIMARY, 2, C_SMPL, P, C_SMPL, S,
         [](pair_model &m) { m.devs[1].h[DEV_REMOTE].mu = 1; }, EX_INVMUN, 0, 1,
         "[twintest] : MU#s must be a pair of valid values in the mode.(devname:d1,P-MU#:1,S-MU#:0)\n"},
        {"create, PAIR-SMPL", POP_CREATE_NOCOPY, POPF_PRIMARY, 1, C_PAIR, P, C_SMPL, S, nullptr, EX_INVSTP, 0, 0,
         "[twintest] : devname(d0) is PAIR-SMPL or COPY-SMPL, and not for twinmake.\n"},
        {"create on suspended pairs", POP_CREATE_NOCOPY, 0, 1, C_PSUS, P, C_PSUS, S, nullptr, EX_INVSTP, 0, 0,
         "[twintest] Pairstatus must be SIMPLEX.: local PSUS, remote PSUS, devname d0\n"},
        {"create -l", POP_CREATE_NOCOPY, POPF_LOCAL, 1, C_SMPL, P, C_SMPL, S, nullptr, EX_UNWOPT, 0, 0,
         "[twintest] twinmake -l is not allowed.\n"},
        {"resync, P-VOL local", POP_RESYNC, 0, 0, C_PSUS, P, C_PSUS, S, nullptr, 0, 2, 0, ""},
        {"resync, P-VOL remote", POP_RESYNC, 0, 0, C_PSUE, S, C_PSUE, P, nullptr, 0, 0, 2, ""},
        {"resync, both S-VOL", POP_RESYNC, 0, 0, C_PSUS, S, C_PSUS, S, nullptr, EX_INVSTP, 0, 0,
         "[twintest] P-VOL status is not for resync: local PSUS, remote PSUS, devname d0\n"},
        {"resync, both P-VOL", POP_RESYNC, 0, 0, C_PSUS, P, C_PSUS, P, nullptr, EX_INVSTP, 0, 0,
         "[twintest] d0 has same voltype(P-VOL) between local and remote.\n"},
        {"resync of PAIR", POP_RESYNC, 0, 0, C_PAIR, P, C_PAIR, S, nullptr, 0, 0, 0, ""},
        {"resync of SMPL", POP_RESYNC, 0, 0, C_SMPL, P, C_SMPL, S, nullptr, EX_INVSTP, 0, 0,
         "[twintest] d0 has a SIMPLEX volume, not for resync.\n"},
        {"resync, build only", POP_RESYNC, POPF_NOSEND, 0, C_PSUS, P, C_PSUS, S, nullptr, 0, 0, 0, ""},
        {"resync -l", POP_RESYNC, POPF_LOCAL, 0, C_PSUS, P, C_PSUS, S, nullptr, 0, 2, 0, ""},
        {"resync -l at the S-VOL", POP_RESYNC, POPF_LOCAL, 0, C_PAIR, S, C_PAIR, P, nullptr, EX_INVVOL, 0, 0,
         "[twintest] local volume of d0 is SVOL though local resync is selected.\n"},
        {"resync, migration volume", POP_RESYNC, 0, 0, C_PSUS, P, C_PSUS, S,
         [](pair_model &m) { m.devs[0].h[DEV_REMOTE].sp221 = SP221_MIGRATE; }, EX_UNWCMD, 0, 0,
         "[twintest] twinrejoin is not allowed in Trelvane(Drovanel Copy).\n"},
        {"array types differ", POP_RESYNC, 0, 0, C_PSUS, P, C_PSUS, S,
         [](pair_model &m) { m.devs[1].h[DEV_REMOTE].arrtype = 1; }, EX_INVVOL, 1, 0,
         "[twintest] :not matched DKC types between local and remote.(local:0,remote:1)\n"},
        {"swapresync toward the remote S-VOL", POP_SWAPRESYNC, 0, 0, C_PSUS, P, C_SSWS, S, nullptr, 0, 0, 2, ""},
        {"-swaps at the P-VOL host", POP_SWAPRESYNC_LOCAL, 0, 0, C_PAIR, P, C_PAIR, S, nullptr, 0, 0, 0, ""},
        {"-swaps in SSWS", POP_SWAPRESYNC_LOCAL, 0, 0, C_SSWS, S, C_PSUS, P, nullptr, 0, 2, 0, ""},
        {"-swaps in SSWS, consistency group", POP_SWAPRESYNC_LOCAL, 0, 0, C_SSWS, S, C_PSUS, P,
         [](pair_model &m) {
             // Both devices share group 3 on both sides, so one create covers the two of them and
             // the row expects 1 instead of 2.
             for (auto &d : m.devs)
                 for (auto &h : d.h) h.ctgflags = CTGF_ASYNC, h.ctgid = 3;
         },
         0, 1, 0, ""},
        {"-swaps, per-device array", POP_SWAPRESYNC_LOCAL, 0, 0, C_SSWS, S, C_PSUS, P,
         [](pair_model &m) {
             // Same group as in the row above, but with DEVOP_SWAPRESYNC set the request goes out
             // per device, hence 2 creates.
             for (auto &d : m.devs)
                 for (auto &h : d.h) h.ctgflags = CTGF_ASYNC, h.ctgid = 3, h.opbits = DEVOP_SWAPRESYNC;
         },
         0, 2, 0, ""},
        {"-swaps on SMPL", POP_SWAPRESYNC_LOCAL, 0, 0, C_SMPL, S, C_SMPL, P, nullptr, EX_INVVOL, 0, 0,
         "[twintest] local volume of d0 is SIMPLEX though -swaps is selected.\n"},
        {"-swaps on a suspended S-VOL", POP_SWAPRESYNC_LOCAL, 0, 0, C_PSUS, S, C_PSUS, P, nullptr, EX_INVSTP, 0, 0,
         "[twintest] local status of d0 is not for 'resync -swaps'(3:3).\n"},
        {"local volume not defined", POP_RESYNC, 0, 0, C_PSUS, P, C_PSUS, S,
         [](pair_model &m) { m.devs[0].h[DEV_LOCAL].defined = false; }, EX_ENLDEV, 0, 0,
         "[twintest] local: devname(d0) is not defined any DISKs.\n"},
        {"remote volume not permitted", POP_RESYNC, 0, 0, C_PSUS, P, C_PSUS, S,
         [](pair_model &m) { m.devs[0].h[DEV_REMOTE].noperm = 1; }, EX_ENPERM, 0, 0,
         "[twintest] remote: no permission of devname(d0)\n"},
    };
    for (const row &c : rows) {
        // Starts from a fresh model, since the previous row's setup and its creates may have
        // changed flags and pair states.
        model = {};
        model.add("d0"), model.add("d1");
        both(c.lcode, c.lvol, c.rcode, c.rvol);
        if (c.setup) c.setup(model);
        // Clears whatever the last row or the engine left in the request, then fills in the fields
        // common to all rows.
        std::memset(&req, 0, sizeof req);
        req.op_type = c.type;
        req.flags = c.flags;
        req.primary_side = c.ps;
        req.selection = POP_SEL_GROUP;
        req.mu_no = POP_MU_NONE;
        req.timeout = -1;
        std::strcpy(req.group, "G1");
        EXPECT_EQ(run(), c.want) << c.what << "\n" << lines;
        EXPECT_EQ(creates(L_CMD), c.lcreates) << c.what;
        EXPECT_EQ(creates(R_CMD), c.rcreates) << c.what;
        if (*c.line) {
            EXPECT_NE(lines.find(c.line), std::string::npos) << c.what << ": " << lines;
        }
        // Chosen by the row's text, so those words must stay in its name or this check silently
        // drops out.
        if (std::string(c.what).find("consistency group") != std::string::npos) {
            // One request for the group, sent once every device was read.
            ASSERT_FALSE(reqs.empty());
            EXPECT_EQ(twintest::req_opcode(reqs.back()), CMDOP_CREATEPAIR) << c.what;
        }
        // Requests confined to the local side must not read the remote configuration, even when
        // they are refused.
        bool local_only = c.type == POP_SWAPRESYNC_LOCAL || (c.flags & POPF_LOCAL);
        if (local_only) {
            EXPECT_EQ(count_requests(reqs, R_RDCFG), 0) << c.what;
        }
    }
}

// The primary side is taken relative to the group named in the request. Naming the local group
// keeps it, while naming the remote group flips it: RLG with side 1 ends as side 2 and sends two
// remote creates. An unknown name fails and leaves the side alone.
TEST_F(CreateResync, LdevGroupChoosesThePrimary) {
    struct {
        const char *ldevgrp;
        int ps, want, ps_after, lcreates, rcreates;
    } cases[] = {
        {"RLG", 1, 0, 2, 0, 2}, {"RLG", 2, 0, 1, 2, 0}, {"LLG", 1, 0, 1, 2, 0},
        {"LLG", 2, 0, 2, 0, 2}, {"XLG", 1, EX_ENOGRP, 1, 0, 0},
    };
    for (const auto &c : cases) {
        model.ldevgrp = "LLG";
        model.rgroup = "RLG";
        req.op_type = POP_CREATE_NOCOPY;
        req.primary_side = c.ps;
        std::strcpy(req.ldevgrp, c.ldevgrp);
        EXPECT_EQ(run(), c.want) << c.ldevgrp << c.ps;
        EXPECT_EQ(req.primary_side, c.ps_after) << c.ldevgrp << c.ps;
        EXPECT_EQ(creates(L_CMD), c.lcreates) << c.ldevgrp << c.ps;
        EXPECT_EQ(creates(R_CMD), c.rcreates) << c.ldevgrp << c.ps;
        if (c.want == 0) {
            // A resolved name is cleared from the request, which is why the loop sets it again for
            // each case, along with the side.
            EXPECT_EQ(req.ldevgrp[0], '\0');
        }
        if (c.want) {
            EXPECT_NE(lines.find("[twintest] The designated LDEVGRPNAME(XLG) is not found in the COPYGRP(G1).\n"),
                      std::string::npos);
        }
        // Back to SMPL for the next case: a create on pairs that already exist returns 0 without
        // sending, and the counts would then be wrong.
        for (auto &d : model.devs) d.h[0].code = d.h[1].code = C_SMPL;
    }
}

TEST_F(CreateResync, ZeroPoolChecks) {
    // In-array create of a volume whose ZP identity is still empty: the
    // pool must be usable, and the designated primary must not be it.
    struct {
        const char *what;
        int ps;
        // Usage is compared with the mark in percent: 50 against 80 passes, 90 against 80 is
        // refused, and a mark of 0 turns the comparison off, so 90 passes.
        int tpv, used, hwm;
        int want;
        const char *line;
    } cases[] = {
        {"pool fine", 1, 0, 50, 80, 0, ""},
        {"primary is the ZP volume", 2, 0, 50, 80, EX_INVARG,
         "[twintest] the SMPL volume designated for primary should be used for S-VOL for ZP.\n"},
        {"TPV pool", 1, 1, 0, 0, EX_INVARG,
         "[twintest] Cannot execute twinmake command for ZP because TPV POOL is designated(PID=5).\n"},
        {"pool above its mark", 1, 0, 90, 80, EX_ENOPOL,
         "[twintest] Cannot execute twinmake command for ZP because the POOL(PID=5) is not enough.: Used:90% > HWM:80%\n"},
        {"no mark", 1, 0, 90, 0, 0, ""},
    };
    for (const auto &c : cases) {
        model = {};
        model.add("d0");
        model.devs[0].h[DEV_REMOTE].serial = 64001;
        // The remote half is the ZP volume, so side 2 designates it as primary and must be
        // refused.
        model.devs[0].h[DEV_REMOTE].zp = 1;
        model.pools = {{5, 0xFFFF, c.tpv, c.used, c.hwm}};
        req.op_type = POP_CREATE_NOCOPY;
        req.copy_mode = 1;
        req.pool_id = 5;
        req.flags = POPF_POOLID;
        req.primary_side = c.ps;
        EXPECT_EQ(run(), c.want) << c.what << "\n" << lines;
        if (*c.line) {
            EXPECT_NE(lines.find(c.line), std::string::npos) << c.what << ": " << lines;
        }
        // With one device, success means exactly one create on either side, and a refusal must
        // come before anything is sent.
        EXPECT_EQ(creates(L_CMD) + creates(R_CMD), c.want ? 0 : 1) << c.what;
    }
}

TEST_F(CreateResync, ResourceGroupIds) {
    // The pool LDEV's resource group and the remote volume's (with
    // TOLVAN_CHECK_RSGID) must be the user's; ids without a bit refuse.
    usr_auth_rec *recs = usr_auth_records(1);
    ASSERT_NE(recs, nullptr);
    recs[0].serial = 64001;
    // Bits count from the top of the byte, so group 7 is the lowest bit of byte 0, value 0x01.
    // Groups 6 and 8 stay unset and serve as the refused neighbours.
    recs[0].rsg_bitmap[0] = 0x80 >> 7;  // resource group 7
    cmdtest::env_guard env;
    struct {
        const char *what;
        bool pool;  // the pool LDEV (else the remote volume) carries the id
        int rsg;
        int want;
    } cases[] = {
        {"pool LDEV permitted", true, 7, 0},   {"pool LDEV not permitted", true, 8, EX_EGPERM},
        {"pool LDEV beyond 1023", true, 1024, EX_EGPERM},
        {"remote volume permitted", false, 7, 0}, {"remote volume not permitted", false, 6, EX_EGPERM},
        {"remote volume beyond 1023", false, 4000, EX_EGPERM},
    };
    for (const auto &c : cases) {
        model = {};
        model.add("d0");
        model.devs[0].h[DEV_REMOTE].serial = 64001;
        if (c.pool) {
            model.devs[0].h[DEV_REMOTE].zp = 1;
            // Permitted on purpose: the remote volume's check is switched on for these cases too,
            // so a refusal here can come only from the pool LDEV's group.
            model.devs[0].h[DEV_REMOTE].rsg = 7;
            model.pools = {{5, 0x300, 0, 0, 0}};
            // Ties the id under test to LDEV 0x300, the one named in the pool entry above.
            model.ldev_rsg[0x300] = c.rsg;
        } else {
            model.devs[0].h[DEV_REMOTE].rsg = c.rsg;
        }
        env.set("TOLVAN_CHECK_RSGID", "1");
        std::memset(&req, 0, sizeof req);
        req.op_type = POP_CREATE_NOCOPY;
        req.selection = POP_SEL_GROUP;
        req.mu_no = POP_MU_NONE;
        req.copy_mode = 1;
        req.pool_id = 5;
        req.primary_side = 1;
        req.auth_recs = recs;
        std::strcpy(req.group, "G1");
        EXPECT_EQ(run(), c.want) << c.what << "\n" << lines;
        if (!c.pool && c.want) {
            // The text stops before the id because that differs between cases; pool refusals are
            // checked by return code alone.
            EXPECT_NE(lines.find("[twintest] VIRN: do not have a permittion of resource on remote-VOL(LDEV#:256,RSGID:"),
                      std::string::npos)
                << c.what << lines;
        }
    }
}

TEST_F(CreateResync, AsyncCreatePrePass) {
    // A remote-copy ASYNC create: the pre-pass refuses a paired device
    // without a CTGID, and takes the id of one that has it.
    req.op_type = POP_CREATE_NOCOPY;
    req.fence = FENCE_ASYNC;
    req.primary_side = 1;
    // Only the second device is bad. That no create went out for d0 either shows that the whole
    // group is examined before sending, unlike the MU number row of DecisionTable, where d0's
    // create had already left.
    state("d1", C_PAIR, P, C_PAIR, S);
    EXPECT_EQ(run(), EX_ENQVOL);
    EXPECT_NE(lines.find("[twintest] : devname(d1) does not have CTGID.\n"), std::string::npos) << lines;
    EXPECT_EQ(creates(L_CMD), 0);
}

TEST_F(CreateResync, CtqmCreateSendsAfterReadingTheGroup) {
    // Both sides in CTQM mode: the creates are held back until every device
    // has been read, then sent per marked device.
    req.op_type = POP_CREATE_NOCOPY;
    req.primary_side = POP_SIDE_LOCAL;
    each([](twintest::pm_dev &d) { d.h[DEV_LOCAL].ctqm = d.h[DEV_REMOTE].ctqm = 1; });
    EXPECT_EQ(run(), 0) << lines;
    // Must hold before the order is compared: with no create found, first would keep its start
    // value, reqs.size(), and the final check would pass without proving anything.
    ASSERT_EQ(creates(L_CMD), 2);
    size_t first = reqs.size();
    size_t last_query = 0;
    for (size_t k = 0; k < reqs.size(); ++k) {
        int op = twintest::req_opcode(reqs[k]);
        // The size of the list stands for "not found yet", so first stays at the earliest create,
        // while last_query moves on to the latest pair query. A create sent between the two
        // devices' queries would make first the smaller one and fail the test.
        if (op == CMDOP_CREATEPAIR && first == reqs.size()) first = k;
        if (op == CMDOP_SHOWPAIR || op == CMDOP_SHOWPAIRP) last_query = k;
    }
    EXPECT_GT(first, last_query);
}

}  // namespace
