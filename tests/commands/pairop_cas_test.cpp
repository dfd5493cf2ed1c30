// The cascaded pair operations through the responder, against the pair
// model's cascaded pairs: device dN of G1 has its remote volume paired
// again under cascade MU 1 with the remote volume of cN of the cascaded
// group G2.
#include <functional>

#include "commands/pairop_cas.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/pairreq.h"
#include "commands/ctqm.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairqry.h"
#include "pairop_fixture.h"
#include "support/ctqmmodel.h"

using namespace poptest;
using twintest::count_requests;
using twintest::pair_link;
using twintest::pair_model;
using twintest::pm_dev;

namespace {

constexpr int P = 0, S = 1;
constexpr int CAS_MU = 1;
// The request names a journal cascade by adding POP_MU_JNL to the cascade's number. The command
// that reaches the array carries plain CAS_MU again, which CreateMakesTheCascadedPairs checks.
constexpr int32_t MU_JNL_CAS = POP_MU_JNL + CAS_MU;  // the journal cascade, as daxotakeoff asks for it

// Pair-model half of a cascaded pair: x is G1's remote volume, y G2's.
constexpr int X = DEV_REMOTE, Y = DEV_LOCAL;

// Every cascaded handler leaves the local volumes alone.
void no_local(const std::vector<std::vector<uint8_t>> &reqs, const char *what) {
    // Both volumes of a cascaded pair are remote to this host, so pair commands have to go out as
    // R_CMD. An L_CMD would act on the local volume of the plain pair.
    EXPECT_EQ(count_requests(reqs, L_CMD), 0) << what;
}

// One row shared by the split, delete and create-split tables. It gives the state to set up and
// what one dispatch must return, send and log.
struct split_row {
    const char *what;
    uint32_t type;
    // State of G1's remote volume. The loops derive the other half from it, giving it the opposite
    // volume side.
    int xcode, xvol;
    // Called once per cascaded pair with the same request, so changes to the request must bear
    // repeating; the rows OR flags in for that reason. Null means no extra setup.
    std::function<void(pm_dev &, pairop_req &)> setup;
    int want;
    int reqs;   // SUSPPAIR or ERASEPAIR sent
    bool wait;  // the status wait ran
    // Text that must appear in the log of the run. An empty string skips the check.
    const char *line;
};

// A test shapes the model with build() and cas_all(), fills rq, and calls run(), which leaves the
// recorded requests in reqs and the new log text in lines. The counting and checking helpers read
// those two, so they describe the latest run only.
class Cascade : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Two devices are enough to tell a request sent once for the group (count 1) from one sent
        // per device (count 2).
        build(2);
    }
    // n devices in each group, every cascade SMPL; a fresh request pair.
    void build(int n) {
        // Replaces the whole model, so a table row cannot inherit statuses, CTGIDs or flags from
        // the one before.
        model = {};
        for (int i = 0; i < n; ++i) {
            std::string d = "d" + std::to_string(i), c = "c" + std::to_string(i);
            // The plain pair dN is added to G1, and cN is then tied to it by name under the
            // cascade MU number.
            model.add(d);
            model.add_cas(c, d, CAS_MU);
        }
        // Clears both requests, because some rows OR flags into rq[0] that would otherwise reach
        // later rows.
        std::memset(rq, 0, sizeof rq);
        rq[0].selection = POP_SEL_GROUP;
        rq[0].mu_no = MU_JNL_CAS;
        rq[0].timeout = -1;
        std::strcpy(rq[0].group, "G1");
        // The second request names the group of the cascaded pairs, whose remote volumes form the
        // other end. The first names G1, whose remote volumes the operation works on.
        rq[1].selection = POP_SEL_GROUP;
        std::strcpy(rq[1].group, "G2");
    }
    // Dispatches rq once against the model through a new link. The results are copied into members
    // because the link, with its record of requests, ends with this call.
    int run() {
        pair_link link(model);
        // Lets the CTQM model look at messages as well, so that its orders and status queries get
        // answers in the tests that use that mode.
        link.intercept([this](const unsigned char *m, int n, std::vector<twintest::pm_reply> &out) {
            return cq.answer(m, n, out);
        });
        sleep_clock::sleeps.clear();
        // The log grows over the whole test. Keeping only the text added by this run stops a
        // message from an earlier row from satisfying has().
        std::string before = log.text();
        int r = pairop_dispatch("twintest", rq);
        lines = log.text().substr(before.size());
        reqs = link.requests();
        return r;
    }
    // Both volumes of every cascaded pair.
    void cas_all(int xcode, int xvol, int ycode, int yvol) {
        for (pm_dev &e : model.cas) {
            e.h[X].code = xcode, e.h[X].vol = xvol;
            e.h[Y].code = ycode, e.h[Y].vol = yvol;
        }
    }
    void cas_each(const std::function<void(pm_dev &)> &f) {
        for (pm_dev &e : model.cas) f(e);
    }
    // Counts pair commands sent through the remote daemon. Local commands are checked separately
    // by no_local().
    int rcount(int op) const { return count_requests(reqs, R_CMD, op); }
    bool has(const std::string &line) const { return lines.find(line) != std::string::npos; }
    // Position of the first (last) recorded R_CMD with an opcode, or -1.
    int first(int op) const {
        for (size_t i = 0; i < reqs.size(); ++i)
            if (twintest::req_kind(reqs[i]) == R_CMD && twintest::req_opcode(reqs[i]) == op) return static_cast<int>(i);
        return -1;
    }
    // Scans to the end and keeps the latest match, where first() stops at the earliest.
    // CreateCollectsUnderCtqm uses the two to prove the order of phases.
    int last(int op) const {
        int at = -1;
        for (size_t i = 0; i < reqs.size(); ++i)
            if (twintest::req_kind(reqs[i]) == R_CMD && twintest::req_opcode(reqs[i]) == op) at = static_cast<int>(i);
        return at;
    }

    // Status queries after the last pair request: the wait's.
    int wait_queries() const {
        // Index just behind the last pair request. Zero can stand for none found, because a match
        // at index 0 already gives 1.
        size_t after = 0;
        for (size_t k = 0; k < reqs.size(); ++k) {
            int op = twintest::req_opcode(reqs[k]);
            if (op == CMDOP_SUSPPAIR || op == CMDOP_SUSPPAIR2 || op == CMDOP_ERASEPAIR || op == CMDOP_CREATEPAIR)
                after = k + 1;
        }
        if (after == 0) return 0;  // no request, nothing to wait for
        int n = 0;
        for (size_t k = after; k < reqs.size(); ++k) {
            int op = twintest::req_opcode(reqs[k]);
            n += op == CMDOP_SHOWPAIR || op == CMDOP_SHOWPAIRP;
        }
        return n;
    }
    // A split may go out under either opcode, so the tables count both.
    int suspends() const { return rcount(CMDOP_SUSPPAIR) + rcount(CMDOP_SUSPPAIR2); }

    // What every decision table checks after a run: the result, no local
    // request, and the expected line where the row names one.
    void expect_outcome(int got, int want, const char *what, const char *line) const {
        // The log text is added to the failure message, since the result code alone seldom shows
        // which check refused the device.
        EXPECT_EQ(got, want) << what << "\n" << lines;
        no_local(reqs, what);
        if (*line) {
            EXPECT_TRUE(has(line)) << what << ": " << lines;
        }
    }
    // A split table row's run: sent counts the pair requests, and where the
    // first device fails, d1 is never asked (the failure ends the loop).
    void expect_split(const split_row &c, int got, int sent, bool first_ends) const {
        // Adds to the common checks the number of pair requests and whether a status wait
        // followed. Only the presence of the wait is compared, not its number of queries.
        expect_outcome(got, c.want, c.what, c.line);
        EXPECT_EQ(sent, c.reqs) << c.what;
        EXPECT_EQ(wait_queries() > 0, c.wait) << c.what;
        // Applies to rows that expect an error. All devices of a row share the bad state, so the
        // first one must already end the loop.
        if (first_ends && c.want) {
            for (const auto &m : reqs)
                if (twintest::req_kind(m) == R_CMD) {
                    EXPECT_NE(twintest::req_device(m), "d1") << c.what;
                }
        }
    }

    pairop_req rq[2];
    twintest::ctqm_model cq;
    std::string lines;
    std::vector<std::vector<uint8_t>> reqs;
};

// Type 103 wants G1's remote volume as P-VOL. PAIR and COPY succeed with nothing sent, and the
// suspended states are resynced. Type 115, the swap resync, acts only on an S-VOL in SSWS; a
// P-VOL, or an S-VOL already in PAIR, passes without a request.
TEST_F(Cascade, ResyncDecisions) {
    struct row {
        const char *what;
        uint32_t type;
        int xcode, xvol;
        std::function<void(pm_dev &)> each;
        int want;
        // A resync is sent as CREATEPAIR. Two devices give 2 requests, or 1 when a journal CTG
        // lets a single request serve the group. The per-device array row still needs 2 in spite
        // of its CTG.
        int creates;
        const char *line;
    };
    // Puts both halves of every pair into asynchronous CTG 3, so that the two devices count as one
    // group.
    const auto ctg = [](pm_dev &e) { e.h[X].ctgflags = e.h[Y].ctgflags = CTGF_ASYNC, e.h[X].ctgid = e.h[Y].ctgid = 3; };
    const row rows[] = {
        {"103 PAIR", 103, C_PAIR, P, nullptr, 0, 0, ""},
        {"103 COPY", 103, C_COPY, P, nullptr, 0, 0, ""},
        {"103 PSUS", 103, C_PSUS, P, nullptr, 0, 2, ""},
        {"103 PSUE", 103, C_PSUE, P, nullptr, 0, 2, ""},
        {"103 PDUB", 103, C_PDUB, P, nullptr, 0, 2, ""},
        {"103 PSUS in a journal CTG", 103, C_PSUS, P, ctg, 0, 1, ""},
        {"103 SMPL", 103, C_SMPL, P, nullptr, EX_INVVOL, 0,
         "[twintest] remote volume of d0 is SIMPLEX though cascaded resync is selected.\n"},
        {"103 S-VOL in PAIR", 103, C_PAIR, S, nullptr, EX_INVVOL, 0,
         "[twintest] remote volume of d0 is SVOL though cascaded resync is selected.\n"},
        {"103 S-VOL in PSUS", 103, C_PSUS, S, nullptr, EX_INVVOL, 0,
         "[twintest] remote volume of d0 is SVOL though cascaded resync is selected.\n"},
        {"103 P-VOL in SSWS", 103, C_SSWS, P, nullptr, EX_INVSTP, 0,
         "[twintest] remote status of d0 is not for cascaded resync.\n"},
        {"103 migration volume", 103, C_PSUS, P, [](pm_dev &e) { e.h[X].sp221 = SP221_MIGRATE; }, EX_UNWCMD, 0,
         "[twintest] twinrejoin is not allowed in Trelvane(Drovanel Copy).\n"},
        {"103 remote volume not permitted", 103, C_PSUS, P, [](pm_dev &e) { e.h[X].noperm = 1; }, EX_ENPERM, 0,
         "[twintest] remote: no permission of devname(d0)\n"},
        {"103 remote volume not defined", 103, C_PSUS, P, [](pm_dev &e) { e.h[X].defined = false; }, EX_ENLDEV, 0,
         "[twintest] remote: d0 is not defined any DISKs.\n"},
        {"115 all P-VOL", 115, C_PAIR, P, nullptr, 0, 0, ""},
        {"115 P-VOL suspended", 115, C_PSUS, P, nullptr, 0, 0, ""},
        {"115 S-VOL in PAIR", 115, C_PAIR, S, nullptr, 0, 0, ""},
        {"115 S-VOL in SSWS", 115, C_SSWS, S, nullptr, 0, 2, ""},
        {"115 SSWS in a journal CTG", 115, C_SSWS, S, ctg, 0, 1, ""},
        {"115 SSWS, per-device array", 115, C_SSWS, S,
         [&](pm_dev &e) { ctg(e), e.h[X].opbits = DEVOP_SWAPRESYNC; }, 0, 2, ""},
        {"115 SMPL", 115, C_SMPL, S, nullptr, EX_INVVOL, 0,
         "[twintest] cascade volume of d0:MU#1 is SIMPLEX though 'cascaded resync -swaps' is selected.\n"},
        {"115 S-VOL in PSUS", 115, C_PSUS, S, nullptr, EX_INVSTP, 0,
         "[twintest] cascade status of d0:MU#1 is not for 'cascaded resync -swaps'(3:3).\n"},
    };
    for (const row &c : rows) {
        build(2);
        // Both halves get the same status and opposite sides, as a consistent pair would have.
        cas_all(c.xcode, c.xvol, c.xcode, c.xvol == P ? S : P);
        // Runs after cas_all() so that the row's special state is laid over the common one.
        if (c.each) cas_each(c.each);
        rq[0].op_type = c.type;
        expect_outcome(run(), c.want, c.what, c.line);
        EXPECT_EQ(rcount(CMDOP_CREATEPAIR), c.creates) << c.what;
        // The plain pairs below G1 stay as they were.
        for (const pm_dev &d : model.devs) {
            // The plain pairs hold the same remote volumes. A request sent under the wrong MU
            // number would show up here as a changed status.
            EXPECT_EQ(d.h[DEV_REMOTE].code, C_SMPL) << c.what;
        }
    }
}

TEST_F(Cascade, ResyncReachesPair) {
    // A cascaded resync of suspended pairs goes to the cascade and ends in
    // PAIR there.
    cas_all(C_PSUS, P, C_PSUS, S);
    rq[0].op_type = 103;
    EXPECT_EQ(run(), 0) << lines;
    // The resync runs in the model after the request is accepted, so the end state is read only
    // once it has settled.
    model.settle();
    for (const pm_dev &e : model.cas) {
        EXPECT_EQ(e.h[X].code, C_PAIR) << e.name;
    }
}

TEST_F(Cascade, ResyncPrePassReadsTheWholeGroup) {
    // With a designated CTG fence on one volume the pre-pass reads the
    // whole group first: d0's undefined remote volume fails it, and the
    // caller's selection comes back.
    cas_all(C_PSUS, P, C_PSUS, S);
    // d0 is not the volume selected below, so an error naming it can only come from reading the
    // whole group.
    model.cas[0].h[X].defined = false;
    rq[0].op_type = 103;
    rq[0].flags = POPF_SYNCCTG;
    rq[0].selection = POP_SEL_VOLUME;
    std::strcpy(rq[0].volume, "d1");
    EXPECT_EQ(run(), EX_ENLDEV);
    EXPECT_TRUE(has("[twintest] remote: devname(d0) is not defined any DISKs.\n")) << lines;
    // The pre-pass works on the group, so the selection has to be put back on the error path too,
    // or the caller would go on with the group instead of d1.
    EXPECT_EQ(rq[0].selection, POP_SEL_VOLUME);
    EXPECT_EQ(rcount(CMDOP_CREATEPAIR), 0);

    // Without the fault: one pass over the group, one over d1.
    model.cas[0].h[X].defined = true;
    EXPECT_EQ(run(), 0) << lines;
    EXPECT_EQ(count_requests(reqs, L_RDCFG), 4);
    EXPECT_EQ(rcount(CMDOP_CREATEPAIR), 1);
    // Reading the group must not widen the operation itself: only the selected volume is resynced.
    EXPECT_EQ(twintest::req_device(reqs[static_cast<size_t>(first(CMDOP_CREATEPAIR))]), "d1");
    EXPECT_EQ(rq[0].selection, POP_SEL_VOLUME);
}

// A cascaded create as daxotakeoff asks for it: -nocopy, ASYNC, both
// journal ids given, cascade MU 1 of a journal copy.
void takeoff_create(pairop_req &r) {
    // The type is the sum of the plain operation and the cascade offset, and the dispatch table
    // finds the handler by that sum.
    r.op_type = POP_CREATE_NOCOPY + POP_CASCADE;
    r.op_class = POP_CLASS_CREATE;
    // Assigned, not OR-ed, so flags set by the caller beforehand are lost. Tests that want another
    // fence change rq after this call.
    r.flags = POPF_FENCE | POPF_JNLP | POPF_JNLS;
    // The asynchronous fence makes the create look for a CTGID first, which
    // CreateGroupsOfDifferentSize compares with FENCE_NEVER.
    r.fence = FENCE_ASYNC;
}

// Volumes in SMPL are paired, and pairs already present in one common CTG are accepted with
// nothing sent. Devices are checked and created one after the other, so a fault on the second
// device still leaves one create behind it (creates 1), while a fault on the first gives 0.
TEST_F(Cascade, CreateDecisions) {
    struct row {
        const char *what;
        // The two halves are given separately here, because a mix such as PAIR on one side and
        // SMPL on the other is a case of its own.
        int xcode, xvol, ycode, yvol;
        // Takes the whole model rather than one pair, so a row can spoil just the first or just
        // the second device.
        std::function<void(pair_model &)> setup;
        int want;
        int creates;
        const char *line;
    };
    // Journal pairs in one CTG, on journal volumes.
    const auto ctg = [](pair_model &m) {
        // Every volume needs the journal mark. The row that clears it on one half of c1 is refused
        // with EX_ENQVOL although the CTGIDs agree.
        for (pm_dev &e : m.cas)
            for (auto &h : e.h) h.ctgflags = CTGF_ASYNC, h.ctgid = 3, h.sp221 = SP221_JNLVOL;
    };
    // A name that leaves no room in its field. All halves get the same one, so the comparisons of
    // group and device names must hold and both creates go out.
    const std::string full(32, 'N');
    const row rows[] = {
        {"all SMPL", C_SMPL, P, C_SMPL, S, nullptr, 0, 2, ""},
        {"all pairs present, one CTGID", C_PAIR, P, C_PAIR, S, ctg, 0, 0, ""},
        {"pairs present in COPY", C_COPY, P, C_COPY, S, ctg, 0, 0, ""},
        {"KJ pair on a volume without journal", C_PAIR, P, C_PAIR, S,
         [&](pair_model &m) { ctg(m), m.cas[1].h[Y].sp221 = 0; }, EX_ENQVOL, 0,
         "[twintest] KJ twinmake is not allowed because DAXOAsync volume(d1) exists in the group.\n"},
        {"CTGIDs differ", C_PAIR, P, C_PAIR, S,
         [&](pair_model &m) { ctg(m), m.cas[1].h[X].ctgid = m.cas[1].h[Y].ctgid = 4; }, EX_ENQCTG, 0,
         "[twintest] Inconsist of CTGID[4] in devname[c1] with 3"},
        {"paired without CTGID", C_PAIR, P, C_PAIR, S, nullptr, EX_ENQVOL, 0,
         "[twintest] : devname(c0) does not have CTGID.\n"},
        {"paired without CTGID or device name", C_PAIR, P, C_PAIR, S, [](pair_model &m) { m.cas[0].h[X].nddev = ""; },
         EX_ENQVOL, 0, "[twintest] : cascade vol(MU:1) of devname(d0) does not have CTGID.\n"},
        {"PAIR-SMPL", C_PAIR, P, C_SMPL, S, ctg, EX_INVSTP, 0,
         "[twintest] : devicename(d0) is PAIR-SMPL or COPY-SMPL, and not for twinmake.\n"},
        {"suspended pairs", C_PSUS, P, C_PSUS, S, ctg, EX_INVSTP, 0,
         "[twintest] Pairstatus must be SIMPLEX.: local PSUS, remote PSUS, devname d0\n"},
        {"remote group names differ", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[1].h[Y].ndgroup = "CGX"; },
         EX_ENOGRP, 1, "[twintest] Cascade-primary grpname (G2) is different from cascade-secondary grpname (CGX).\n"},
        {"primary without remote group", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[0].h[X].ndgroup = ""; },
         EX_ENOGRP, 0, "[twintest] Cascade-Primary MU(1) has no ND group in config file of remote side.\n"},
        {"secondary without remote group", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[0].h[Y].ndgroup = ""; },
         EX_ENOGRP, 0, "[twintest] Cascade-Secondary MU(1) has no ND group in config file of remote side.\n"},
        {"remote device names differ", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[1].h[Y].nddev = "cx"; },
         EX_ENODEV, 1, "[twintest] Cascade-primary devname (c1) is different from cascade-secondary devname (cx).\n"},
        {"primary without remote device", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[0].h[X].nddev = ""; },
         EX_ENODEV, 0, "[twintest] Cascade-Primary MU(1) has no ND device(d0) in config file of remote side.\n"},
        {"secondary without remote device", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[0].h[Y].nddev = ""; },
         EX_ENODEV, 0, "[twintest] Cascade-Secondary MU(1) has no ND device in config file of remote side.\n"},
        {"names filling their fields", C_SMPL, P, C_SMPL, S,
         [&](pair_model &m) {
             for (pm_dev &e : m.cas)
                 for (auto &h : e.h) h.ndgroup = full, h.nddev = full;
         },
         0, 2, ""},
        {"primary not permitted", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[0].h[X].noperm = 1; }, EX_ENPERM, 0,
         "[twintest] cascade: no remote permission of devname(d0)\n"},
        {"secondary not permitted", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[0].h[Y].noperm = 1; }, EX_ENPERM,
         0, "[twintest] cascade remote: no remote permission of devname(c0)\n"},
        {"primary volume not defined", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[0].h[X].defined = false; },
         EX_ENLDEV, 0, "[twintest] Cascade: remote device of devname(d0) has no LU.\n"},
        {"secondary volume not defined", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[1].h[Y].defined = false; },
         EX_ENLDEV, 1, "[twintest] Cascade remote: remote device of devname(c1) has no LU.\n"},
        {"S-VOL disabled", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[0].h[Y].sp239 = SP239_SVOLDIS; },
         EX_ESVOLD, 0, "[twintest] cascade remote volume of devname(d0) has a S-VOL disable flag.\n"},
        {"migration volume", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[0].h[Y].sp221 = SP221_MIGRATE; },
         EX_UNWOPT, 0,
         "[twintest] twinmake without -m vx is not allowed because Trelvane(Drovan Control) volume(c0) exists.\n"},
        {"array types differ", C_SMPL, P, C_SMPL, S, [](pair_model &m) { m.cas[1].h[Y].arrtype = 1; }, EX_INVVOL, 1,
         "[twintest] :not matched DKC types between local and remote.(local:1,remote:0)\n"},
    };
    for (const row &c : rows) {
        build(2);
        cas_all(c.xcode, c.xvol, c.ycode, c.yvol);
        if (c.setup) c.setup(model);
        // Must follow build(), which clears the request.
        takeoff_create(rq[0]);
        expect_outcome(run(), c.want, c.what, c.line);
        EXPECT_EQ(rcount(CMDOP_CREATEPAIR), c.creates) << c.what;
    }
}

// Follows the CTGID and MU number from the request into the model, where the decision table only
// counts requests.
TEST_F(Cascade, CreateMakesTheCascadedPairs) {
    // Every cascade SMPL: one CREATEPAIR per device through the remote
    // daemon, all with one CTGID free on both remote arrays; the model then
    // shows G1's remote volumes as P-VOLs of the cascade.
    cas_each([](pm_dev &e) { e.h[X].ctgflags = 0; });
    model.devs[0].h[DEV_REMOTE].ctgflags = CTGF_ASYNC, model.devs[0].h[DEV_REMOTE].ctgid = 0;  // plain pairs hold id 0
    model.devs[0].h[DEV_REMOTE].code = model.devs[0].h[DEV_LOCAL].code = C_PAIR;
    takeoff_create(rq[0]);
    ASSERT_EQ(run(), 0) << lines;
    ASSERT_EQ(rcount(CMDOP_CREATEPAIR), 2);
    for (const auto &m : reqs) {
        if (twintest::req_kind(m) != R_CMD || twintest::req_opcode(m) != CMDOP_CREATEPAIR) continue;
        // Reads the MU number out of the raw message: the command body lies inside rcmd_req, and
        // mu_no inside that body. It must be the bare cascade number, without the journal offset.
        EXPECT_EQ(get_at<int32_t>(m, offsetof(rcmd_req, body) + offsetof(cmd_body, mu_no)), CAS_MU);
    }
    model.settle();
    for (const pm_dev &e : model.cas) {
        EXPECT_EQ(e.h[X].code, C_PAIR) << e.name;
        EXPECT_EQ(e.h[X].vol, P) << e.name;
        EXPECT_EQ(e.h[Y].vol, S) << e.name;
        // Every pair is compared with the first, so the group must have received a single CTGID
        // and not one per device.
        EXPECT_EQ(e.h[X].ctgid, model.cas[0].h[X].ctgid) << e.name;
    }
    EXPECT_EQ(model.devs[1].h[DEV_REMOTE].code, C_SMPL);  // the plain pair is untouched
}

TEST_F(Cascade, CreateGroupsOfDifferentSize) {
    // Four devices against three: -10 before the device loop. Only the
    // CTGID pre-pass of an ASYNC create has read the primary group by then.
    for (int fence : {FENCE_ASYNC, FENCE_NEVER}) {
        build(4);
        // Leaves four devices in G1 and three cascaded pairs in G2.
        model.cas.pop_back();
        takeoff_create(rq[0]);
        // Replaces the asynchronous fence set by takeoff_create(), so the second pass runs without
        // the CTGID search.
        rq[0].fence = fence;
        EXPECT_EQ(run(), EX_ENODEV) << fence;
        EXPECT_TRUE(has("[twintest] Cascade: number of remote device of grpname(G1) is different from one of "
                        "grpname(G2).\n"))
            << lines;
        // One remote configuration read per device of G1 in the pre-pass. Without it nothing is
        // read, which shows that the sizes are compared ahead of the device loop.
        EXPECT_EQ(count_requests(reqs, R_RDCFG), fence == FENCE_ASYNC ? 4 : 0) << fence;
        EXPECT_EQ(rcount(CMDOP_GETLDEV), fence == FENCE_ASYNC ? 4 : 0) << fence;
        EXPECT_EQ(rcount(CMDOP_CREATEPAIR), 0) << fence;
    }
}

TEST_F(Cascade, CreateCollectsUnderCtqm) {
    // With the configuration's own MU number (mu_no -1) and both remote
    // sides in CTQM mode the creates wait for one CTGID free on every
    // array of both groups, then go out one per pending device.
    build(3);
    // Three devices make the difference visible between work done per device (3 creates) and per
    // array (2 bitmap reads).
    for (pm_dev &d : model.devs) d.h[DEV_REMOTE].mu = CAS_MU, d.h[DEV_REMOTE].ctqm = 1;
    cas_each([](pm_dev &e) { e.h[Y].ctqm = 1; });
    takeoff_create(rq[0]);
    // A cascade MU number in the request would make each CTQM mode read as 0, and the creates
    // would not be collected.
    rq[0].mu_no = POP_MU_NONE;
    ASSERT_EQ(run(), 0) << lines;
    EXPECT_EQ(rcount(CMDOP_CREATEPAIR), 3);
    const int last_query = last(CMDOP_SHOWPAIR), first_create = first(CMDOP_CREATEPAIR);
    ASSERT_GE(last_query, 0);
    // No create may go out until the last device has been queried, since the CTGID has to suit
    // them all.
    EXPECT_GT(first_create, last_query);
    // Between the last query and the first create: the bitmaps of the two
    // remote arrays, asked once each.
    int maps = 0;
    for (int i = last_query + 1; i < first_create; ++i) {
        const auto &m = reqs[static_cast<size_t>(i)];
        if (twintest::req_opcode(m) == CMDOP_GETLDEV) ++maps;
    }
    EXPECT_EQ(maps, 2);
    // 0xFF stands for no id seen yet. The first create supplies the reference and the later ones
    // are compared with it.
    uint8_t id = 0xFF;
    for (int i = first_create; i < static_cast<int>(reqs.size()); ++i) {
        const auto &m = reqs[static_cast<size_t>(i)];
        // From the first create to the end there is nothing but creates, so no query or bitmap
        // read comes between them.
        ASSERT_EQ(twintest::req_opcode(m), CMDOP_CREATEPAIR);
        uint8_t got = m[offsetof(rcmd_req, body) + offsetof(cmd_body, param) + CP_CTGID];
        if (id == 0xFF) id = got;
        EXPECT_EQ(got, id);
    }
}

// ---- cascaded split, delete and create-split ----

// Every cascaded pair in one journal CTG.
void jnl_ctg(pm_dev &e) {
    // Asynchronous flag and CTGID 3 on both halves. Devices treated this way are split or deleted
    // by one request for the whole group.
    for (auto &h : e.h) h.ctgflags = CTGF_ASYNC, h.ctgid = 3;
}

// Types 105, 106, 107 and 125 need G1's remote volume as P-VOL, and of these 105 and 125 refuse
// COPY. Types 117 and 123 need it as S-VOL: 117 works from PAIR or SSUS and finds SSWS already
// done, while 123 works from SSWS and finds PSUS or SSUS already done.
TEST_F(Cascade, SplitDecisions) {
    const auto ctg = [](pm_dev &e, pairop_req &) { jnl_ctg(e); };
    // A split with split_mode 2 on a journal CTG. It goes out once for the group like an ordinary
    // split, but no status wait follows.
    const auto mscas = [](pm_dev &e, pairop_req &q) {
        jnl_ctg(e);
        q.flags |= POPF_SPLITMODE, q.split_mode = 2;
    };
    // The same request without the CTG. The pairs are then not asynchronous, and the split is
    // refused before anything is sent.
    const auto mscas_sync = [](pm_dev &, pairop_req &q) { q.flags |= POPF_SPLITMODE, q.split_mode = 2; };
    // For type 106, two pairs in PAIR give 2 requests and no wait. The same pairs in a journal CTG
    // give 1 request followed by a wait. Pairs already in PSUS give neither.
    const split_row rows[] = {
        {"106 PAIR", 106, C_PAIR, P, nullptr, 0, 2, false, ""},
        {"106 COPY", 106, C_COPY, P, nullptr, 0, 2, false, ""},
        {"106 PAIR in a journal CTG", 106, C_PAIR, P, ctg, 0, 1, true, ""},
        {"106 all PSUS", 106, C_PSUS, P, nullptr, 0, 0, false, ""},
        {"106 all PSUS in a journal CTG", 106, C_PSUS, P, ctg, 0, 0, false, ""},
        {"106 PSUE", 106, C_PSUE, P, nullptr, 0, 0, false, ""},
        {"106 SMPL", 106, C_SMPL, P, nullptr, EX_INVVOL, 0, false,
         "[twintest] remote volume of d0 is SIMPLEX though cascaded twinbreak is selected.\n"},
        {"106 S-VOL", 106, C_PAIR, S, nullptr, EX_INVVOL, 0, false,
         "[twintest] remote volume of d0 is SVOL though cascaded twinbreak is selected.\n"},
        {"106 SSUS", 106, C_SSUS, P, nullptr, EX_INVSTP, 0, false,
         "[twintest] remote status of d0 is not for cascaded twinbreak.\n"},
        {"106 migration volume", 106, C_PAIR, P, [](pm_dev &e, pairop_req &) { e.h[X].sp221 = SP221_MIGRATE; },
         EX_UNWOPT, 0, false, "[twintest] twinbreak (except for twinbreak -S) is not allowed in Trelvane(Drovanel Copy).\n"},
        {"106 remote volume not defined", 106, C_PAIR, P, [](pm_dev &e, pairop_req &) { e.h[X].defined = false; },
         EX_ENLDEV, 0, false, "[twintest] local: devname(d0) is not defined any DISKs.\n"},
        {"106 not permitted", 106, C_PAIR, P, [](pm_dev &e, pairop_req &) { e.h[X].noperm = 1; }, EX_ENPERM, 0, false,
         "[twintest] remote: no permission of devname(d0)\n"},
        {"105 COPY", 105, C_COPY, P, nullptr, EX_INVSTP, 0, false,
         "[twintest] remote volume of d0 is COPY though cascaded -P is selected.\n"},
        {"105 PAIR", 105, C_PAIR, P, nullptr, 0, 2, false, ""},
        {"125 COPY", 125, C_COPY, P, nullptr, EX_INVSTP, 0, false,
         "[twintest] remote volume of d0 is COPY though cascaded -P is selected.\n"},
        {"107 COPY", 107, C_COPY, P, nullptr, 0, 2, false, ""},
        {"106 -mscas ASYNC PAIR", 106, C_PAIR, P, mscas, 0, 1, false, ""},
        {"106 -mscas not ASYNC", 106, C_PAIR, P, mscas_sync, EX_INVSTP, 0, false,
         "[twintest] cascade volume of d0 is not ASYNC volume though cascade -mscas is selected.\n"},
        {"106 -mscas COPY", 106, C_COPY, P, mscas, EX_INVSTP, 0, false,
         "[twintest] cascade volume status of d0 is not PAIR though cascade -mscas is selected.\n"},
        {"105 -mscas COPY", 105, C_COPY, P, mscas, EX_INVSTP, 0, false,
         "[twintest] cascade volume status of d0 is not PAIR though cascade -mscas is selected.\n"},
        {"117 P-VOL", 117, C_PAIR, P, nullptr, EX_INVVOL, 0, false,
         "[twintest] remote volume-type of d0 is not for twinbreak -RS -FJX 1.\n"},
        {"117 SSWS", 117, C_SSWS, S, nullptr, 0, 0, false, ""},
        {"117 PAIR", 117, C_PAIR, S, nullptr, 0, 2, false, ""},
        {"117 SSUS in a journal CTG", 117, C_SSUS, S, ctg, 0, 1, true, ""},
        {"117 COPY", 117, C_COPY, S, nullptr, EX_INVSTP, 0, false,
         "[twintest] remote status of d0 is not for twinbreak -RS -FJX 1.\n"},
        {"123 SSWS", 123, C_SSWS, S, nullptr, 0, 2, false, ""},
        {"123 SSWS in a journal CTG", 123, C_SSWS, S, ctg, 0, 1, false, ""},
        {"123 PSUS", 123, C_PSUS, S, nullptr, 0, 0, false, ""},
        {"123 SSUS", 123, C_SSUS, S, nullptr, 0, 0, false, ""},
        {"123 PAIR", 123, C_PAIR, S, nullptr, EX_INVSTP, 0, false,
         "[twintest] remote status of d0 is not for twinbreak -RB -FJX 1.\n"},
        {"123 P-VOL", 123, C_SSWS, P, nullptr, EX_INVVOL, 0, false,
         "[twintest] remote volume-type of d0 is not for twinbreak -RB -FJX 1.\n"},
    };
    for (const split_row &c : rows) {
        build(2);
        // SSWS is a state of the S-VOL side only, so its partner is set to PSUS. Other statuses
        // are the same on both halves.
        cas_all(c.xcode, c.xvol, c.xcode == C_SSWS ? C_PSUS : c.xcode, c.xvol == P ? S : P);
        rq[0].op_type = c.type;
        rq[0].op_class = POP_CLASS_SPLIT;
        if (c.setup)
            for (pm_dev &e : model.cas) c.setup(e, rq[0]);
        const int got = run();
        expect_split(c, got, suspends(), true);
    }
}

TEST_F(Cascade, SplitWithoutMuNumber) {
    // mu_no -1: every device is an in-array copy under remote MU -1; the
    // MU check leaves it to the array, whose answer (no such in-array pair
    // here) decides.
    rq[0].op_type = 106;
    rq[0].mu_no = POP_MU_NONE;
    cas_all(C_PAIR, P, C_PAIR, S);
    // The same code as EX_INVVOL, here because the array reports SMPL for a pair that does not
    // exist.
    EXPECT_EQ(run(), -34) << lines;
    EXPECT_TRUE(has("[twintest] remote volume of d0 is SIMPLEX though cascaded twinbreak is selected.\n")) << lines;
    // MU -1 must get past the number check. This message would mean that the request had been
    // refused without asking the array.
    EXPECT_FALSE(has("[twintest] Invalid muno(-1) is used in remote devname(d0).\n")) << lines;
    int cmds = 0;
    for (const auto &m : reqs) {
        if (twintest::req_kind(m) != R_CMD) continue;
        ++cmds;
        const size_t body = offsetof(rcmd_req, body);
        EXPECT_EQ(get_at<int32_t>(m, body + offsetof(cmd_body, mu_no)), -1);
        // Bit 0 of the command flags marks an in-array copy and has to go with MU -1 in every
        // remote command.
        EXPECT_EQ(m[body + offsetof(cmd_body, flags)] & 1, 1);
    }
    // Guards against a run that sends nothing, in which the checks inside the loop would pass
    // without being made.
    EXPECT_GT(cmds, 0);
}

// Type 108 (-S) deletes from the P-VOL side and 109 (-R) from the S-VOL side; the wrong side is
// refused before any request. SMPL counts as already deleted and succeeds with nothing sent.
// Unlike a split, a delete is allowed on a migration volume.
TEST_F(Cascade, DeleteDecisions) {
    const auto ctg = [](pm_dev &e, pairop_req &) { jnl_ctg(e); };
    const split_row rows[] = {
        {"108 SMPL", 108, C_SMPL, P, nullptr, 0, 0, false, ""},
        {"108 P-VOL", 108, C_PAIR, P, nullptr, 0, 2, false, ""},
        {"108 P-VOL in a journal CTG", 108, C_PAIR, P, ctg, 0, 1, true, ""},
        {"108 suspended P-VOL", 108, C_PSUS, P, nullptr, 0, 2, false, ""},
        {"108 migration volume", 108, C_PAIR, P, [](pm_dev &e, pairop_req &) { e.h[X].sp221 = SP221_MIGRATE; }, 0, 2,
         false, ""},
        {"108 S-VOL", 108, C_PAIR, S, nullptr, EX_INVVOL, 0, false,
         "[twintest] pairstatus or voltype is not for twinbreak -S -FKZ/-FJX 1.: voltype:S-VOL, status:PAIR, "
         "devname:d0\n"},
        {"109 S-VOL", 109, C_PSUS, S, nullptr, 0, 2, false, ""},
        {"109 S-VOL in a journal CTG", 109, C_PAIR, S, ctg, 0, 1, true, ""},
        {"109 P-VOL", 109, C_PAIR, P, nullptr, EX_INVVOL, 0, false,
         "[twintest] pairstatus or voltype is not for twinbreak -R -FKZ/-FJX 1.: voltype:P-VOL, status:PAIR, "
         "devname:d0\n"},
        {"109 SMPL", 109, C_SMPL, S, nullptr, 0, 0, false, ""},
        {"108 remote volume not defined", 108, C_PAIR, P, [](pm_dev &e, pairop_req &) { e.h[X].defined = false; },
         EX_ENLDEV, 0, false, "[twintest] local: devname(d0) is not defined any DISKs.\n"},
    };
    for (const split_row &c : rows) {
        build(2);
        cas_all(c.xcode, c.xvol, c.xcode, c.xvol == P ? S : P);
        rq[0].op_type = c.type;
        rq[0].op_class = POP_CLASS_SPLIT;
        if (c.setup)
            for (pm_dev &e : model.cas) c.setup(e, rq[0]);
        const int got = run();
        expect_split(c, got, rcount(CMDOP_ERASEPAIR), true);
    }
    // A remote SMPL first device, then a P-VOL: only the second is deleted.
    build(2);
    cas_all(C_PAIR, P, C_PAIR, S);
    // Both halves go to SMPL, so the first device needs no work. It must be passed over without
    // ending the loop.
    model.cas[0].h[X].code = model.cas[0].h[Y].code = C_SMPL;
    rq[0].op_type = 108;
    EXPECT_EQ(run(), 0) << lines;
    ASSERT_EQ(rcount(CMDOP_ERASEPAIR), 1);
    EXPECT_EQ(twintest::req_device(reqs[static_cast<size_t>(first(CMDOP_ERASEPAIR))]), "d1");
}

// Type 112 belongs to the create class but makes its decisions like the cascaded split, down to
// the same messages.
TEST_F(Cascade, CreateSplitDecisions) {
    // In-array cascades (MU 1): the group-wide split of an async CTG.
    const auto ctg = [](pm_dev &e, pairop_req &) { jnl_ctg(e); };
    const split_row rows[] = {
        {"PAIR", 112, C_PAIR, P, nullptr, 0, 2, false, ""},
        {"COPY", 112, C_COPY, P, nullptr, 0, 2, false, ""},
        {"PAIR in an async CTG", 112, C_PAIR, P, ctg, 0, 1, true, ""},
        {"PSUS", 112, C_PSUS, P, nullptr, 0, 0, false, ""},
        {"PSUE", 112, C_PSUE, P, nullptr, 0, 0, false, ""},
        {"SMPL", 112, C_SMPL, P, nullptr, EX_INVVOL, 0, false,
         "[twintest] remote volume of d0 is SIMPLEX though cascaded twinbreak is selected.\n"},
        {"S-VOL", 112, C_PAIR, S, nullptr, EX_INVVOL, 0, false,
         "[twintest] remote volume of d0 is SVOL though cascaded twinbreak is selected.\n"},
        {"SSUS", 112, C_SSUS, P, nullptr, EX_INVSTP, 0, false,
         "[twintest] remote status of d0 is not for cascaded twinbreak.\n"},
        {"migration volume", 112, C_PAIR, P, [](pm_dev &e, pairop_req &) { e.h[X].sp221 = SP221_MIGRATE; }, EX_UNWOPT,
         0, false, "[twintest] twinbreak (except for twinbreak -S) is not allowed in Trelvane(Drovanel Copy).\n"},
        {"remote volume not defined", 112, C_PAIR, P, [](pm_dev &e, pairop_req &) { e.h[X].defined = false; },
         EX_ENLDEV, 0, false, "[twintest] remote: d0 is not defined any DISKs.\n"},
    };
    for (const split_row &c : rows) {
        build(2);
        // Equal serials put both volumes into one array, which makes the cascade an in-array copy.
        cas_each([](pm_dev &e) { e.h[Y].serial = e.h[X].serial; });
        cas_all(c.xcode, c.xvol, c.xcode, c.xvol == P ? S : P);
        rq[0].op_type = c.type;
        rq[0].op_class = POP_CLASS_CREATE;
        // The bare number, without POP_MU_JNL, asks for the in-array cascade instead of the
        // journal one.
        rq[0].mu_no = CAS_MU;
        if (c.setup)
            for (pm_dev &e : model.cas) c.setup(e, rq[0]);
        const int got = run();
        // The last argument is false because this table does not demand that a failing first
        // device keeps d1 from being asked.
        expect_split(c, got, suspends(), false);
    }
}

TEST_F(Cascade, CommissionAfterTheLoop) {
    // Remote volumes in CTQM mode: the delete orders the whole ring once
    // (order 8 to the first qualifying node), the split every node; then one
    // request per noted node, the commit wait's order 5 and order 6 per
    // node. A request that names a cascade MU number reads every CTQM mode
    // as 0, so the context is brought into that state by hand: the
    // configuration's MU numbers, two remote arrays (a node each), every
    // device noted in collect mode.
    struct {
        bool erase;
        uint32_t type;
        // Order codes in the sequence expected with two nodes. The delete sends 8 once and the
        // split sends it to both; 5 and 6 then follow twice each, with all the 5s before the first
        // 6.
        std::vector<int> orders;
        int op;
    } cases[] = {
        {true, 108, {8, 5, 5, 6, 6}, CMDOP_ERASEPAIR},
        {false, 106, {8, 8, 5, 5, 6, 6}, CMDOP_SUSPPAIR},
    };
    for (const auto &c : cases) {
        build(2);
        // The model collects orders, so those of the previous case have to go before the codes are
        // compared.
        cq = {};
        rq[0].op_type = c.type;
        rq[0].mu_no = POP_MU_NONE;  // the configuration's CTQM mode stands
        for (pm_dev &d : model.devs) {
            d.h[X].code = d.h[Y].code = C_PAIR;
            for (auto &h : d.h) h.ctgflags = CTGF_ASYNC, h.ctgid = 3, h.ctqm = 1;
        }
        // A second serial puts d1 on another array. With a single one there would be one node, and
        // per-node orders would look the same as one order for the ring.
        model.devs[1].h[X].serial = 64005;
        for (const char *n : {"d0", "d1"}) cq.at(n, X).stats1 = {1, 2}, cq.at(n, X).rcv = {CTQM_NONE};
        pair_link link(model);
        link.intercept([this](const unsigned char *m, int n, std::vector<twintest::pm_reply> &out) {
            return cq.answer(m, n, out);
        });
        grp_context *ctx = nullptr;
        ASSERT_EQ(grp_lrdcfg(&ctx, rq, "twintest"), 0);
        // Each device is taken through the order of the real loop: configuration, LDEV, pair
        // status, the decision to collect, and then the pair request, which in collect mode is
        // only noted.
        for (int i = 0; i < ctx->count; ++i) {
            ASSERT_EQ(grp_rrdcfg(ctx, i), 0);
            ASSERT_EQ(rcmd_getldev(ctx, i), 0);
            ASSERT_EQ(rcmd_showpairp(ctx, i), 0);
            ctx->devs[i].copy_mode = 0;  // a journal cascade
            pop_collect(ctx, i, DEV_REMOTE, c.erase ? DEVOP_DELETE : DEVOP_SPLIT);
            ASSERT_EQ(c.erase ? rcmd_erasepair(ctx, i) : rcmd_susppair(ctx, i), 0);
        }
        // If collecting were off, the requests would already have gone out in the loop above and
        // the rest of the test would prove nothing.
        ASSERT_EQ(ctx->collect, 1);
        // Drops the queries of the preparation, so the counts below cover only what
        // pop_cas_after_loop() sends.
        link.clear();
        EXPECT_EQ(pop_cas_after_loop(ctx, c.erase), 0) << log.text();
        EXPECT_EQ(ctx->commit, 1) << c.type;
        grp_free(ctx);
        std::vector<int> codes;
        for (const auto &o : cq.orders) codes.push_back(o.code);
        EXPECT_EQ(codes, c.orders) << c.type;
        // One request for each of the two noted nodes, sent only now.
        EXPECT_EQ(count_requests(link.requests(), R_CMD, c.op), 2) << c.type;
        EXPECT_EQ(count_requests(link.requests(), L_CMD), 0) << c.type;
    }
}

// Ties each type number used in the tables above to the handler they mean to exercise. A type
// moved to another handler in the dispatch table fails here by number.
TEST(CascadeDispatch, EveryCascadedTypeHasItsHandler) {
    const struct {
        pairop_handler fn;
        std::vector<uint32_t> types;
    } rows[] = {
        {pairop_cas_create, {101, 102, 124}},
        {pairop_cas_resync, {103, 115}},
        {pairop_cas_split, {105, 106, 107, 117, 123, 125}},
        {pairop_cas_erase, {108, 109}},
        {pairop_cas_create_split, {112}},
    };
    for (const auto &r : rows)
        for (uint32_t t : r.types) {
            const pairop_row *row = pairop_find(t);
            // Fatal, because the next line reads through the pointer, which is null for a type the
            // table lacks.
            ASSERT_NE(row, nullptr) << t;
            EXPECT_EQ(row->fn, r.fn) << t;
        }
}

}  // namespace
