/*
 * Drives the split and delete operations through the engine against an in-memory pair model and
 * checks the return code, the requests each array received and the log text. A test first rebuilds
 * its state, sets the device halves and the request, then calls run(), which dispatches over a
 * fresh link and leaves that run's requests and log lines in the fixture for the checks. Decision
 * tests are tables of rows run on two devices in the same state; separate tests cover grouping,
 * the wait after the requests and the request flags the engine changes. The last tests put the
 * group in CTQM mode, where a second model records the orders sent to the nodes. State set before
 * a rebuild is lost, so the order rebuild, configure, run, check matters throughout.
 */
#include <algorithm>
#include <functional>

#include "commands/ctqm.h"
#include "daemonlink/ctqmreq.h"
#include "daemonlink/lcmdrec.h"
#include "pairop_fixture.h"
#include "support/ctqmmodel.h"

using namespace poptest;
using twintest::count_requests;
using twintest::pair_link;
using twintest::pair_model;

namespace {

// Volume types as the model stores them; the log shows them as P-VOL and S-VOL. A half whose
// status is SMPL still carries one of the two, and the tables below rely on the status taking
// precedence over it.
constexpr int P = 0, S = 1;
// Indexes into a device's pair of halves, and the side argument when a CTQM node is looked up.
constexpr int L = DEV_LOCAL, R = DEV_REMOTE;

// The split family through the pair model: what each handler sends, to
// which array, and what it answers.
class SplitFamily : public EngineTest {
protected:
    // The base runs first because it installs the manual clock and resets the event and status
    // tables; fresh() then replaces the request and the models it left.
    void SetUp() override {
        EngineTest::SetUp();
        fresh();
    }
    // Returns the request and both models to a known start, so that one test can run many cases
    // without one leaking into the next. The request is cleared again here because the engine
    // writes to it, for instance by setting POPF_LOCAL. Clock time and log text carry on across
    // cases; run() deals with those.
    void fresh() {
        model = {};
        // The order matters: d0 is the first device of the group, which is why the refusals in the
        // tables name d0.
        model.add("d0"), model.add("d1");
        cq = {};
        std::memset(&req, 0, sizeof req);
        req.selection = POP_SEL_GROUP;
        req.mu_no = POP_MU_NONE;
        req.timeout = 3000;  // a wrong wait must not hang the test
        std::strcpy(req.group, "G1");
    }
    // Runs the request once against the current models and returns the engine's code. The link
    // lives only for this call, so its requests are copied to reqs before it goes. Each call
    // replaces lines and reqs, so checks must be made before the next run.
    int run() {
        pair_link link(model);
        // Every message handed to the interceptor goes to the CTQM model, which lets the
        // commission tests script node answers while pair requests and status queries still work
        // on the pair model.
        link.intercept([this](const unsigned char *m, int n, std::vector<twintest::pm_reply> &out) {
            return cq.answer(m, n, out);
        });
        // Leaves the sleeps of this run alone in the list; the clock itself is not set back.
        sleep_clock::sleeps.clear();
        // The log grows over the whole test, so the text present before the call is cut off
        // afterwards. Without this, a message from an earlier row could satisfy the check of a
        // later one.
        std::string before = log.text();
        int r = pairop_dispatch("twintest", &req);
        lines = log.text().substr(before.size());
        reqs = link.requests();
        return r;
    }
    // Counts within the last run. The kind names the array side, L_CMD for local and R_CMD for
    // remote, so a request sent to the wrong array shows up as a wrong count on both sides.
    int sent(int kind, int op) const { return count_requests(reqs, kind, op); }
    // Puts the two devices in the same state, so a per-device operation yields two requests and a
    // group-wide one yields one.
    void both(int lcode, int lvol, int rcode, int rvol) {
        state("d0", lcode, lvol, rcode, rvol);
        state("d1", lcode, lvol, rcode, rvol);
    }
    // Visits the local and remote half of each device by reference, so the callback changes the
    // model in place. Call it after fresh(), which would discard the changes.
    void each_half(const std::function<void(twintest::pm_half &)> &f) {
        for (auto &d : model.devs)
            for (auto &h : d.h) f(h);
    }
    // Status queries after the last pair request: the wait's.
    std::vector<int> wait_kinds() const {
        // One past the last split or delete request. It stays 0 when none was sent, and then the
        // status queries made while deciding are counted too, so the result tells of a wait only
        // for runs that sent something.
        size_t last = 0;
        for (size_t k = 0; k < reqs.size(); ++k) {
            int op = twintest::req_opcode(reqs[k]);
            // Later matches overwrite earlier ones, so status queries made between two requests of
            // the same run are left out.
            if (op == CMDOP_SUSPPAIR || op == CMDOP_SUSPPAIR2 || op == CMDOP_ERASEPAIR) last = k + 1;
        }
        // The side of each query is kept rather than a bare count, because the mixed-group test
        // has to know which halves the wait watched.
        std::vector<int> kinds;
        for (size_t k = last; k < reqs.size(); ++k)
            if (twintest::req_opcode(reqs[k]) == CMDOP_SHOWPAIRP || twintest::req_opcode(reqs[k]) == CMDOP_SHOWPAIR)
                kinds.push_back(twintest::req_kind(reqs[k]));
        return kinds;
    }

    // One case: the state of both halves, the request, and the expected outcome. An empty setup
    // means no further changes; an empty line means the log is not checked.
    struct row {
        const char *what;
        uint32_t type;
        uint32_t flags;
        int lcode, lvol, rcode, rvol;
        // Runs after the states, type and flags are in place, so it can override them or alter a
        // single device.
        std::function<void(pair_model &, pairop_req &)> setup;
        int want;
        // Totals over both devices: 2 means one request per device, 1 a single request for the
        // group, 0 that the engine refused or found nothing to do.
        int lreqs, rreqs;  // pair requests to each array
        const char *line;
    };
    // Runs each row on two devices in the same state.
    void table(const std::vector<row> &rows, int opcode) {
        for (const row &c : rows) {
            // Must come before the states are set, since it replaces the model as well as the
            // request.
            fresh();
            both(c.lcode, c.lvol, c.rcode, c.rvol);
            req.op_type = c.type;
            req.flags = c.flags;
            // Last step before the run, so that a row can spoil just d0 and leave d1 valid. Such a
            // row still expects 0 requests, which shows that nothing goes out for the group once
            // d0 is refused.
            if (c.setup) c.setup(model, req);
            EXPECT_EQ(run(), c.want) << c.what << "\n" << lines;
            int lr = sent(L_CMD, opcode), rr = sent(R_CMD, opcode);
            // Both split opcodes count as a split here, because the rows fix the number and side
            // of the requests and not the form chosen. Deletes have the one opcode.
            if (opcode == CMDOP_SUSPPAIR) lr += sent(L_CMD, CMDOP_SUSPPAIR2), rr += sent(R_CMD, CMDOP_SUSPPAIR2);
            EXPECT_EQ(lr, c.lreqs) << c.what;
            EXPECT_EQ(rr, c.rreqs) << c.what;
            // A search for an empty string always succeeds, so such rows skip the check instead of
            // appearing to test something.
            if (*c.line) {
                EXPECT_NE(lines.find(c.line), std::string::npos) << c.what << ": " << lines;
            }
        }
    }

    // Answers the CTQM traffic and records the orders it received; fresh() clears it along with
    // the pair model.
    twintest::ctqm_model cq;
    // Log text and requests of the last run only.
    std::string lines;
    std::vector<std::vector<uint8_t>> reqs;
};

// Puts both devices, on both sides, into one asynchronous CTG with id 3. Used where a row must
// show whether the engine groups its requests.
auto async_ctg = [](pair_model &m, pairop_req &) {
    for (auto &d : m.devs)
        for (auto &h : d.h) h.ctgflags = CTGF_ASYNC, h.ctgid = 3;
};
// The setup for the -mscas rows: the split mode in the request plus an asynchronous CTG on each
// half. The rows add POPF_SPLITMODE through their flags.
auto mscas = [](pair_model &m, pairop_req &q) {
    q.split_mode = 2;
    for (auto &d : m.devs)
        for (auto &h : d.h) h.ctgflags = CTGF_ASYNC, h.ctgid = 3;
};
// The same split mode but with the halves left outside any asynchronous CTG, which leads to the
// "not ASYNC" refusals.
auto mscas_sync = [](pair_model &, pairop_req &q) { q.split_mode = 2; };

// Covers which side a split is sent to, when it is already done and when it is refused. A done
// state returns 0 with no request, while a refusal returns an error code with its message and also
// no request, so the code and the counts must be read together.
TEST_F(SplitFamily, SplitDecisions) {
    const uint32_t MS = POPF_SPLITMODE;
    // The complete line, with both volume types and statuses. The same COPY pair is accepted by a
    // plain split and refused by -P, so the row using this text marks the difference between the
    // two.
    const char *report_copy =
        "[twintest] pairstatus or voltype is not for twinbreak. :local(voltype:P-VOL,status:COPY) "
        "remote(voltype:S-VOL,status:COPY), devname:d0\n";
    // The P-VOL's side receives a plain split: local P-VOL gives 2 and 0 requests, remote P-VOL 0
    // and 2. The swap suspends go to the S-VOL instead, so -RS at the P-VOL host sends nothing.
    // For -RB the S-VOL's status decides: SSWS sends, PSUS is done, PAIR is refused. The -mscas
    // row on an async pair expects 1 request for two devices, since both are in CTG 3. PSUE at the
    // P-VOL passes as done for a plain split, but PSUE at the S-VOL with the P-VOL still in PAIR
    // is refused.
    table(
        {
            {"split, local P-VOL", POP_SPLIT, 0, C_PAIR, P, C_PAIR, S, nullptr, 0, 2, 0, ""},
            {"split, remote P-VOL", POP_SPLIT, 0, C_PAIR, S, C_PAIR, P, nullptr, 0, 0, 2, ""},
            {"split of COPY", POP_SPLIT, 0, C_COPY, P, C_COPY, S, nullptr, 0, 2, 0, ""},
            {"split, already PSUS", POP_SPLIT, 0, C_PSUS, P, C_PSUS, S, nullptr, 0, 0, 0, ""},
            {"split, P-VOL PSUE", POP_SPLIT, 0, C_PSUS, S, C_PSUE, P, nullptr, 0, 0, 0, ""},
            {"split, S-VOL PSUE", POP_SPLIT, 0, C_PAIR, P, C_PSUE, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest] pairstatus or voltype is not for twinbreak. :local(voltype:P-VOL,status:PAIR) "
             "remote(voltype:S-VOL,status:PSUE), devname:d0\n"},
            {"split, both P-VOL", POP_SPLIT, 0, C_PAIR, P, C_PAIR, P, nullptr, EX_INVSTP, 0, 0,
             "[twintest] pairstatus or voltype is not for twinbreak. :local(voltype:P-VOL,status:PAIR) "},
            {"split, local SMPL", POP_SPLIT, 0, C_SMPL, S, C_PAIR, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest] local voltype is SIMPLEX: devname d0\n"},
            {"split, remote SMPL", POP_SPLIT, 0, C_PAIR, S, C_SMPL, P, nullptr, EX_INVSTP, 0, 0,
             "[twintest] remote voltype is SIMPLEX: devname d0\n"},
            {"-P of COPY", POP_SPLIT_P, 0, C_COPY, P, C_COPY, S, nullptr, EX_INVSTP, 0, 0, report_copy},
            {"-P, second form", POP_SPLIT_P2, 0, C_PAIR, P, C_PAIR, S, nullptr, 0, 2, 0, ""},
            {"S-VOL option variant", POP_SPLIT_SVOL, 0, C_PAIR, S, C_PAIR, P, nullptr, 0, 0, 2, ""},
            {"migration volume", POP_SPLIT, 0, C_PAIR, P, C_PAIR, S,
             [](pair_model &m, pairop_req &) { m.devs[0].h[R].sp221 = SP221_MIGRATE; }, EX_UNWOPT, 0, 0,
             "[twintest] twinbreak (except for twinbreak -S) is not allowed in Trelvane(Drovanel Copy).\n"},
            {"build only", POP_SPLIT, POPF_NOSEND, C_PAIR, P, C_PAIR, S, nullptr, 0, 0, 0, ""},
            // -mscas
            {"-mscas of an async pair", POP_SPLIT, MS, C_PAIR, P, C_PAIR, S, mscas, 0, 1, 0, ""},
            {"-mscas, already PSUS", POP_SPLIT, MS, C_PSUS, P, C_PSUS, S, mscas, EX_INVSTP, 0, 0,
             "[twintest] Primary volume status of d0 is PSUS/PSUE though twinbreak -mscas is selected.\n"},
            {"-mscas on COPY", POP_SPLIT, MS, C_COPY, S, C_COPY, P, mscas, EX_INVSTP, 0, 0,
             "[twintest] Primary volume status of d0 is not PAIR though twinbreak -mscas is selected.\n"},
            {"-mscas, not ASYNC", POP_SPLIT, MS, C_PAIR, P, C_PAIR, S, mscas_sync, EX_INVSTP, 0, 0,
             "[twintest] Primary volume of d0 is not ASYNC though twinbreak -mscas is selected.\n"},
            {"-mscas -l, not ASYNC", POP_SPLIT, MS | POPF_LOCAL, C_PAIR, P, C_PAIR, S, mscas_sync, EX_INVSTP, 0, 0,
             "[twintest] local volume of d0 is not ASYNC volume though twinbreak -mscas is selected.\n"},
            {"-mscas -l on COPY", POP_SPLIT, MS | POPF_LOCAL, C_COPY, P, C_COPY, S, mscas, EX_INVSTP, 0, 0,
             "[twintest] local volume status of d0 is not PAIR though twinbreak -mscas is selected.\n"},
            // -l
            {"-l at the P-VOL", POP_SPLIT, POPF_LOCAL, C_PAIR, P, C_PAIR, S, nullptr, 0, 2, 0, ""},
            {"-l at the S-VOL", POP_SPLIT, POPF_LOCAL, C_PAIR, S, C_PAIR, P, nullptr, EX_INVVOL, 0, 0,
             "[twintest] local volume of d0 is SVOL though local twinbreak is selected.\n"},
            {"-l on SMPL", POP_SPLIT, POPF_LOCAL, C_SMPL, P, C_SMPL, S, nullptr, EX_INVVOL, 0, 0,
             "[twintest] local volume of d0 is SIMPLEX though local twinbreak is selected.\n"},
            {"-l -P on COPY", POP_SPLIT_P, POPF_LOCAL, C_COPY, P, C_COPY, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest] local volume of d0 is COPY though local -P is selected.\n"},
            {"-l on PDUB", POP_SPLIT, POPF_LOCAL, C_PDUB, P, C_PDUB, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest] local status of d0 is not for twinbreak.\n"},
            // type 13: local, forcing PSUE
            {"PSUE split at the P-VOL", POP_SPLIT_PSUE, 0, C_PSUE, P, C_PAIR, S, nullptr, 0, 2, 0, ""},
            {"PSUE split of COPY", POP_SPLIT_PSUE, 0, C_COPY, P, C_COPY, S, nullptr, 0, 0, 0, ""},
            {"PSUE split at the S-VOL", POP_SPLIT_PSUE, 0, C_PAIR, S, C_PAIR, P, nullptr, EX_INVVOL, 0, 0,
             "[twintest] local volume of d0 is SVOL though local twinbreak is selected.\n"},
            // -RS (17)
            {"-RS at the P-VOL host", POP_SWAPSUSP_LOCAL, 0, C_PAIR, P, C_PAIR, S, nullptr, 0, 0, 0, ""},
            {"-RS at the S-VOL", POP_SWAPSUSP_LOCAL, 0, C_PAIR, S, C_PAIR, P, nullptr, 0, 2, 0, ""},
            {"-RS in SSWS", POP_SWAPSUSP_LOCAL, 0, C_SSWS, S, C_PSUS, P, nullptr, 0, 0, 0, ""},
            {"-RS on SMPL", POP_SWAPSUSP_LOCAL, 0, C_SMPL, S, C_SMPL, P, nullptr, EX_INVVOL, 0, 0,
             "[twintest] local volume of d0 is SIMPLEX though local swapsuspend is selected.\n"},
            {"-RS on COPY", POP_SWAPSUSP_LOCAL, 0, C_COPY, S, C_COPY, P, nullptr, EX_INVSTP, 0, 0,
             "[twintest] local status of d0 is not for twinbreak -RS.\n"},
            // swap suspend where the S-VOL is (16)
            {"swap suspend, remote S-VOL", POP_SWAPSUSP, 0, C_PAIR, P, C_PAIR, S, nullptr, 0, 0, 2, ""},
            {"swap suspend, remote P-VOL", POP_SWAPSUSP, 0, C_PAIR, S, C_PAIR, P, nullptr, 0, 0, 0, ""},
            {"swap suspend, remote SSWS", POP_SWAPSUSP, 0, C_PSUS, P, C_SSWS, S, nullptr, 0, 0, 0, ""},
            {"swap suspend, local COPY", POP_SWAPSUSP, 0, C_COPY, P, C_COPY, S, nullptr, EX_INVSTP, 0, 0,
             "pairstatus or voltype is not for twinbreak."},
            // -RB (23)
            {"-RB at the S-VOL in SSWS", POP_SPLIT_RB, 0, C_SSWS, S, C_PSUS, P, nullptr, 0, 2, 0, ""},
            {"-RB at the S-VOL in PSUS", POP_SPLIT_RB, 0, C_PSUS, S, C_PSUS, P, nullptr, 0, 0, 0, ""},
            {"-RB at the S-VOL in PAIR", POP_SPLIT_RB, 0, C_PAIR, S, C_PAIR, P, nullptr, EX_INVSTP, 0, 0,
             "[twintest] local status of d0 is not for twinbreak -RB.\n"},
            {"-RB, remote S-VOL in SSWS", POP_SPLIT_RB, 0, C_PSUS, P, C_SSWS, S, nullptr, 0, 0, 2, ""},
            {"-RB, remote S-VOL in PAIR", POP_SPLIT_RB, 0, C_PAIR, P, C_PAIR, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest] remote status of d0 is not for twinbreak -RB.\n"},
            {"-RB, no S-VOL", POP_SPLIT_RB, 0, C_PAIR, P, C_PAIR, P, nullptr, EX_INVSTP, 0, 0,
             "[twintest] local & remote volume-type of d0 is not for twinbreak -RB.\n"},
        },
        CMDOP_SUSPPAIR);
}

// Compares the same operations with and without a CTG, since the CTG decides both whether requests
// are merged and whether the engine waits.
TEST_F(SplitFamily, SplitGroupingAndWait) {
    // Per device without CTGs and no wait; one request for a CTG whose
    // array takes it group-wide, then the wait; no wait after -RB.
    struct {
        const char *what;
        uint32_t type;
        int lcode, lvol, rcode, rvol;
        bool ctg;
        // Array capability bits copied to each half. With DEVOP_SPLIT the array wants one request
        // per device, so a split of the two-device CTG expects 2 requests; with 0 it expects 1.
        int opbits;
        int lreqs, rreqs;
        // Independent of the request count: the per-device CTG split sends 2 requests and still
        // waits, while -RB sends 1 for a CTG and does not.
        bool waits;
    } cases[] = {
        {"plain split, no CTG", POP_SPLIT, C_PAIR, P, C_PAIR, S, false, 0, 2, 0, false},
        {"split of a CTG", POP_SPLIT, C_PAIR, P, C_PAIR, S, true, 0, 1, 0, true},
        {"split of a CTG, remote P-VOL", POP_SPLIT, C_PAIR, S, C_PAIR, P, true, 0, 0, 1, true},
        {"split of a CTG, per-device array", POP_SPLIT, C_PAIR, P, C_PAIR, S, true, DEVOP_SPLIT, 2, 0, true},
        {"-RS of a CTG", POP_SWAPSUSP_LOCAL, C_PAIR, S, C_PAIR, P, true, 0, 1, 0, true},
        {"-RB in SSWS, CTG", POP_SPLIT_RB, C_SSWS, S, C_PSUS, P, true, 0, 1, 0, false},
        {"-RB in SSWS", POP_SPLIT_RB, C_SSWS, S, C_PSUS, P, false, 0, 2, 0, false},
        {"PSUE split of a CTG", POP_SPLIT_PSUE, C_PAIR, P, C_PAIR, S, true, DEVOP_SPLIT, 2, 0, true},
    };
    for (const auto &c : cases) {
        fresh();
        both(c.lcode, c.lvol, c.rcode, c.rvol);
        // Cases without a CTG keep the halves as fresh() created them.
        if (c.ctg) each_half([&](twintest::pm_half &h) { h.ctgflags = CTGF_ASYNC, h.ctgid = 3, h.opbits = c.opbits; });
        req.op_type = c.type;
        EXPECT_EQ(run(), 0) << c.what << "\n" << lines;
        EXPECT_EQ(sent(L_CMD, CMDOP_SUSPPAIR), c.lreqs) << c.what;
        EXPECT_EQ(sent(R_CMD, CMDOP_SUSPPAIR), c.rreqs) << c.what;
        // Each case sends at least one request, so the queries found here come after it and belong
        // to the wait.
        EXPECT_EQ(!wait_kinds().empty(), c.waits) << c.what;
        if (!c.ctg) {
            // Stricter than the check above: without a CTG the split must be the last message of
            // any kind, not merely the last before a status query.
            EXPECT_EQ(twintest::req_opcode(reqs.back()), CMDOP_SUSPPAIR) << c.what;
        }
        if (c.type == POP_SPLIT_PSUE) {
            // The case passes no flags, so POPF_LOCAL was set by the engine during the run: this
            // split works on the local side alone.
            EXPECT_TRUE(req.flags & POPF_LOCAL);
        }
    }
}

// Pins down a difference between split and delete that shows only when one group issues to both
// arrays.
TEST_F(SplitFamily, MixedGroupFollowsTheLastLocalIssue) {
    // P-VOLs on both sides, each in a CTG that takes per-device requests.
    // The split sets the issuing side only where it issues locally, so its
    // wait watches the local halves; the delete sets it on every issue, so
    // its wait watches the side of the last request.
    struct {
        const char *what;
        uint32_t type;
        bool local_first;  // d0's P-VOL local, d1's remote; else the other way
        int wait_kind;
    } cases[] = {
        {"split, local issue first", POP_SPLIT, true, L_CMD},
        {"split, local issue last", POP_SPLIT, false, L_CMD},
        {"delete, local issue first", POP_DELETE, true, R_CMD},
        {"delete, local issue last", POP_DELETE, false, L_CMD},
    };
    for (const auto &c : cases) {
        fresh();
        // The two devices mirror each other. With local_first, d0 has its P-VOL locally and d1
        // remotely, so the requests go to the local array and then to the remote one.
        state("d0", C_PAIR, c.local_first ? P : S, C_PAIR, c.local_first ? S : P);
        state("d1", C_PAIR, c.local_first ? S : P, C_PAIR, c.local_first ? P : S);
        each_half([](twintest::pm_half &h) {
            // Both per-device bits are set so that one array cannot take the whole CTG in a single
            // request; each device then issues on its own side, for the split and for the delete.
            h.ctgflags = CTGF_ASYNC, h.ctgid = 3, h.opbits = DEVOP_SPLIT | DEVOP_DELETE;
        });
        model.lag = 1;
        req.op_type = c.type;
        EXPECT_EQ(run(), 0) << c.what << "\n" << lines;
        // The counts below must be 1 and 1; otherwise the group did not issue on both sides and
        // the wait side would prove nothing.
        int op = c.type == POP_SPLIT ? CMDOP_SUSPPAIR : CMDOP_ERASEPAIR;
        EXPECT_EQ(sent(L_CMD, op), 1) << c.what;
        EXPECT_EQ(sent(R_CMD, op), 1) << c.what;
        std::vector<int> kinds = wait_kinds();
        // Guards the loop after it, which would pass without checking anything if no status query
        // had followed.
        ASSERT_FALSE(kinds.empty()) << c.what;
        // For the delete with the local issue first, d1's remote request comes last and R_CMD is
        // expected; in the other order it is L_CMD. The split expects L_CMD in both orders.
        for (int k : kinds) EXPECT_EQ(k, c.wait_kind) << c.what;
    }
}

// Covers the two deletes, which aim at opposite halves: -S sends to the P-VOL's side and -R to the
// S-VOL's.
TEST_F(SplitFamily, EraseDecisions) {
    // A half in SMPL counts as having no pair, whatever volume type it carries: local SMPL with a
    // remote P-VOL is a valid -S and sends 2 remote requests, though both halves are typed P. The
    // deletes differ when one half is already gone. For -S, an S-VOL facing SMPL is an error
    // because the P-VOL is missing; for -R, a P-VOL facing SMPL means the S-VOL is gone already,
    // so the result is 0 with nothing sent. Two halves of the same type outside SMPL are refused
    // by both.
    table(
        {
            {"-S, local P-VOL", POP_DELETE, 0, C_PAIR, P, C_PAIR, S, nullptr, 0, 2, 0, ""},
            {"-S, remote P-VOL", POP_DELETE, 0, C_PAIR, S, C_PAIR, P, nullptr, 0, 0, 2, ""},
            {"-S, both SMPL", POP_DELETE, 0, C_SMPL, P, C_SMPL, S, nullptr, 0, 0, 0, ""},
            {"-S, local SMPL", POP_DELETE, 0, C_SMPL, P, C_PSUS, P, nullptr, 0, 0, 2, ""},
            {"-S, S-VOL and SMPL", POP_DELETE, 0, C_PAIR, S, C_SMPL, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest]  ERROR : PVOL doesn't exist but SVOL does in d0 although twinbreak -S is selected.\n"},
            {"-S, both S-VOL", POP_DELETE, 0, C_PAIR, S, C_PAIR, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest] d0 has same voltype(S-VOL) between local and remote.\n"},
            {"-S -l at the P-VOL", POP_DELETE, POPF_LOCAL, C_PAIR, P, C_PAIR, S, nullptr, 0, 2, 0, ""},
            {"-S -l at the S-VOL", POP_DELETE, POPF_LOCAL, C_PAIR, S, C_PAIR, P, nullptr, EX_INVVOL, 0, 0,
             "[twintest] pairstatus or voltype is not for twinbreak -l.: voltype:S-VOL, status:PAIR, devname:d0\n"},
            {"-S -l on SMPL", POP_DELETE, POPF_LOCAL, C_SMPL, P, C_SMPL, S, nullptr, 0, 0, 0, ""},
            {"-R at the S-VOL", POP_DELETE_SVOL, 0, C_PAIR, S, C_PAIR, P, nullptr, 0, 2, 0, ""},
            {"-R at the P-VOL", POP_DELETE_SVOL, 0, C_PAIR, P, C_PAIR, S, nullptr, 0, 0, 2, ""},
            {"-R, P-VOL and SMPL", POP_DELETE_SVOL, 0, C_PAIR, P, C_SMPL, S, nullptr, 0, 0, 0, ""},
            {"-R, SMPL and P-VOL", POP_DELETE_SVOL, 0, C_SMPL, S, C_PSUS, P, nullptr, 0, 0, 0, ""},
            {"-R, both P-VOL", POP_DELETE_SVOL, 0, C_PSUS, P, C_PSUS, P, nullptr, EX_INVSTP, 0, 0,
             "[twintest] d0 has same voltype(P-VOL) between local and remote.\n"},
            {"-R, remote not defined", POP_DELETE_SVOL, 0, C_PAIR, P, C_PAIR, S,
             [](pair_model &m, pairop_req &) { m.devs[0].h[R].defined = false; }, EX_ENLDEV, 0, 0,
             "[twintest] remote: d0 is not defined any DISKs.\n"},
            {"-S, build only", POP_DELETE, POPF_NOSEND, C_PAIR, P, C_PAIR, S, nullptr, 0, 0, 0, ""},
        },
        CMDOP_ERASEPAIR);
}

// Checks the change the engine makes to the caller's request. The flags start at 0 in each case,
// so a set POPF_LOCAL can come only from the run.
TEST_F(SplitFamily, EraseMarksTheRequestLocal) {
    struct {
        uint32_t type;
        int lvol, rvol;
        // True only for -R at the local S-VOL. A -S at a local P-VOL also sends to the local
        // array, yet leaves the request unmarked, so the flag does not simply follow the side of
        // the requests.
        bool local;
    } cases[] = {{POP_DELETE_SVOL, S, P, true}, {POP_DELETE_SVOL, P, S, false}, {POP_DELETE, P, S, false}};
    for (const auto &c : cases) {
        fresh();
        both(C_PAIR, c.lvol, C_PAIR, c.rvol);
        req.op_type = c.type;
        EXPECT_EQ(run(), 0) << lines;
        EXPECT_EQ((req.flags & POPF_LOCAL) != 0, c.local) << c.type << c.lvol;
        if (c.local) {
            // With the delete confined to the local side, no R_RDCFG request may go out.
            EXPECT_EQ(count_requests(reqs, R_RDCFG), 0);
        }
    }
}

// This form sends one request per device even in a CTG: the async row expects 2 where the plain
// split of a CTG expects 1.
TEST_F(SplitFamily, SingleRequestSplit) {
    // It also differs from the plain split on finished pairs: a P-VOL in PSUS is sent again, 2
    // requests instead of 0, while PSUE still counts as done. With POPF_LOCAL the local half alone
    // decides, and SSUS there is refused. In the permission row just d0's local half is barred,
    // and d1 gets no request either.
    table(
        {
            {"P-VOL in PAIR", POP_SPLIT_SINGLE, 0, C_PAIR, P, C_PAIR, S, nullptr, 0, 2, 0, ""},
            {"P-VOL in PSUS", POP_SPLIT_SINGLE, 0, C_PSUS, P, C_PSUS, S, nullptr, 0, 2, 0, ""},
            {"P-VOL in PSUE", POP_SPLIT_SINGLE, 0, C_PSUE, P, C_PSUE, S, nullptr, 0, 0, 0, ""},
            {"remote P-VOL", POP_SPLIT_SINGLE, 0, C_COPY, S, C_COPY, P, nullptr, 0, 0, 2, ""},
            {"async CTG: still one per device", POP_SPLIT_SINGLE, 0, C_PAIR, P, C_PAIR, S, async_ctg, 0, 2, 0, ""},
            {"both S-VOL", POP_SPLIT_SINGLE, 0, C_PAIR, S, C_PAIR, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest] pairstatus or voltype is not for twinbreak. :local(voltype:S-VOL,status:PAIR) "
             "remote(voltype:S-VOL,status:PAIR), devname:d0\n"},
            {"local SMPL", POP_SPLIT_SINGLE, 0, C_SMPL, S, C_PAIR, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest] local voltype is SIMPLEX: devname d0\n"},
            {"S-VOL in PDUB", POP_SPLIT_SINGLE, 0, C_PAIR, P, C_PDUB, S, nullptr, EX_INVSTP, 0, 0,
             "pairstatus or voltype is not for twinbreak."},
            {"-l at the S-VOL", POP_SPLIT_SINGLE, POPF_LOCAL, C_PAIR, S, C_PAIR, P, nullptr, EX_INVVOL, 0, 0,
             "[twintest] local volume of d0 is SVOL though local twinbreak is selected.\n"},
            {"-l in PSUE", POP_SPLIT_SINGLE, POPF_LOCAL, C_PSUE, P, C_PSUE, S, nullptr, 0, 0, 0, ""},
            {"-l in PSUS", POP_SPLIT_SINGLE, POPF_LOCAL, C_PSUS, P, C_PSUS, S, nullptr, 0, 2, 0, ""},
            {"-l on SSUS", POP_SPLIT_SINGLE, POPF_LOCAL, C_SSUS, P, C_SSUS, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest] local status of d0 is not for twinbreak.\n"},
            {"local not permitted", POP_SPLIT_SINGLE, 0, C_PAIR, P, C_PAIR, S,
             [](pair_model &m, pairop_req &) { m.devs[0].h[L].noperm = 1; }, EX_ENPERM, 0, 0,
             "[twintest] local: no permission of devname(d0)\n"},
        },
        CMDOP_SUSPPAIR);
    // Never grouped, never waited for.
    EXPECT_TRUE(sleep_clock::sleeps.empty());
}

// Covers the operation that creates pairs and splits them in one step, from SMPL volumes or from
// pairs that exist already.
TEST_F(SplitFamily, CreateSplit) {
    // Tells the engine that the request names a primary side. Without it SMPL volumes are refused
    // even if primary_side is filled in, as the third row shows.
    const uint32_t V = POPF_PRIMARY;
    // Builds a setup that fills in the primary side: 1 sends to the local array, 2 to the remote
    // one. The side is captured by value because the returned setup is called after ps() has
    // ended.
    auto ps = [](int side) { return [side](pair_model &, pairop_req &q) { q.primary_side = side; }; };
    // The primary side matters for SMPL volumes; existing pairs keep their own direction, so the
    // COPY row with a remote P-VOL sends 2 remote requests although side 1 is asked for. In the MU
    // rows d0's remote half has number 2: with side 1 the message reads P 0 and S 2, with side 2
    // it reads P 2 and S 0. The two messages also differ in spelling and are matched literally.
    // One half in PSUS or PSUE facing SMPL is refused in either direction.
    table(
        {
            {"SMPL, -vl", POP_CREATE_SPLIT, V, C_SMPL, P, C_SMPL, S, ps(1), 0, 2, 0, ""},
            {"SMPL, -vr", POP_CREATE_SPLIT, V, C_SMPL, P, C_SMPL, S, ps(2), 0, 0, 2, ""},
            {"SMPL without -vl/-vr", POP_CREATE_SPLIT, 0, C_SMPL, P, C_SMPL, S, ps(1), EX_INVSTP, 0, 0,
             "[twintest] pairstatus or voltype is not for twinbreak. :local(voltype:SMPL) remote(voltype:SMPL)\n"},
            {"SMPL, -vl, MU numbers differ", POP_CREATE_SPLIT, V, C_SMPL, P, C_SMPL, S,
             [](pair_model &m, pairop_req &q) { q.primary_side = 1, m.devs[0].h[R].mu = 2; }, EX_INVMUN, 0, 0,
             "[twintest] : MU#s must be a pair of valid values in the mode.(devname:d0,P-MU#:0,S-MU#:2)\n"},
            {"SMPL, -vr, MU numbers differ", POP_CREATE_SPLIT, V, C_SMPL, P, C_SMPL, S,
             [](pair_model &m, pairop_req &q) { q.primary_side = 2, m.devs[0].h[R].mu = 2; }, EX_INVMUN, 0, 0,
             "[twintest] : MU#s must be a pair of vaild values in the mode.(devname:d0,P-MU#:2,S-MU#:0)\n"},
            {"pairs in PAIR", POP_CREATE_SPLIT, 0, C_PAIR, P, C_PAIR, S, nullptr, 0, 2, 0, ""},
            {"pairs in COPY, remote P-VOL", POP_CREATE_SPLIT, V, C_COPY, S, C_COPY, P, ps(1), 0, 0, 2, ""},
            {"pairs already PSUS", POP_CREATE_SPLIT, V, C_PSUS, P, C_PSUS, S, ps(1), 0, 0, 0, ""},
            {"PSUS-SMPL", POP_CREATE_SPLIT, V, C_PSUS, P, C_SMPL, S, ps(1), EX_INVSTP, 0, 0,
             "[twintest] : devname(d0) is PSUS-SMPL, and not for twinmake -split.\n"},
            {"SMPL-PSUS", POP_CREATE_SPLIT, V, C_SMPL, S, C_PSUE, P, ps(1), EX_INVSTP, 0, 0,
             "[twintest] : devname(d0) is SMPL-PSUS, and not for twinmake -split.\n"},
            {"S-VOL in PDUB", POP_CREATE_SPLIT, 0, C_PAIR, P, C_PDUB, S, nullptr, EX_INVSTP, 0, 0,
             "pairstatus or voltype is not for twinbreak."},
            {"both P-VOL", POP_CREATE_SPLIT, 0, C_PAIR, P, C_PAIR, P, nullptr, EX_INVSTP, 0, 0,
             "[twintest] d0 has same voltype(P-VOL) between local and remote.\n"},
            {"migration volume", POP_CREATE_SPLIT, 0, C_PAIR, P, C_PAIR, S,
             [](pair_model &m, pairop_req &) { m.devs[0].h[L].sp221 = SP221_MIGRATE; }, EX_UNWOPT, 0, 0,
             "[twintest] twinbreak (except for twinbreak -S) and twinmake -split are not allowed in "
             "Trelvane(Drovanel Copy).\n"},
            {"-l in PAIR", POP_CREATE_SPLIT, POPF_LOCAL, C_PAIR, P, C_PAIR, S, nullptr, 0, 2, 0, ""},
            {"-l in PSUE", POP_CREATE_SPLIT, POPF_LOCAL, C_PSUE, P, C_PSUE, S, nullptr, 0, 0, 0, ""},
            {"-l on PDUB", POP_CREATE_SPLIT, POPF_LOCAL, C_PDUB, P, C_PDUB, S, nullptr, EX_INVSTP, 0, 0,
             "[twintest] local status of d0 is not for twinbreak.\n"},
            {"LDEV group not in the group", POP_CREATE_SPLIT, V, C_SMPL, P, C_SMPL, S,
             [](pair_model &m, pairop_req &q) {
                 // A valid side is given so that the group name is the one thing left to refuse.
                 q.primary_side = 1;
                 m.ldevgrp = "LLG";
                 // The request asks for a name that the model does not have, so the run ends with
                 // EX_ENOGRP before any request.
                 std::strcpy(q.ldevgrp, "XLG");
             },
             EX_ENOGRP, 0, 0, "[twintest] The designated LDEVGRPNAME(XLG) is not found in the COPYGRP(G1).\n"},
            {"LDEV group names the remote side", POP_CREATE_SPLIT, V, C_SMPL, P, C_SMPL, S,
             [](pair_model &m, pairop_req &q) {
                 // Asks for the local side on purpose: the LDEV group name below belongs to the
                 // remote side and wins, so the expected counts are 0 local and 2 remote.
                 q.primary_side = 1;
                 m.rgroup = "RLG";
                 std::strcpy(q.ldevgrp, "RLG");
             },
             0, 0, 2, ""},
            {"ZP pool above its mark", POP_CREATE_SPLIT, V | POPF_POOLID, C_SMPL, P, C_SMPL, S,
             [](pair_model &m, pairop_req &q) {
                 // The pool id counts through POPF_POOLID in the row's flags and matches the one
                 // pool the model is given.
                 q.primary_side = 1, q.pool_id = 5;
                 // Marks d0's remote half, which becomes the S-VOL since the primary side is
                 // local.
                 m.devs[0].h[R].zp = 1;
                 // The pool is 90% used with a mark of 80%, and 90 > 80 stops the operation before
                 // a request is sent.
                 m.pools = {{5, 0xFFFF, 0, 90, 80}};
             },
             EX_ENOPOL, 0, 0, "[twintest] ZP POOL is not enough to execute twinmake -pid.: Used:90% > HWM:80%\n"},
        },
        CMDOP_SUSPPAIR);
}

// Complements the table above, which does not look at the flags afterwards or at the wait.
TEST_F(SplitFamily, CreateSplitSetsPaceAndWaits) {
    // SMPL volumes made split pairs: flag 0x40 goes on before the requests;
    // a CTG pair waits for PSUS or COPY, where the model shows COPY first.
    both(C_SMPL, P, C_SMPL, S);
    // The CTG is what brings in the wait. It does not merge the requests here: 2 are expected for
    // the two devices.
    each_half([](twintest::pm_half &h) { h.ctgflags = CTGF_ASYNC, h.ctgid = 3; });
    // Keeps the new pairs in COPY for several queries, so a wait that insisted on PSUS would have
    // to sleep and fail the last check.
    model.lag = 3;
    req.op_type = POP_CREATE_SPLIT;
    req.flags = POPF_PRIMARY;
    req.primary_side = POP_SIDE_LOCAL;
    EXPECT_EQ(run(), 0) << lines;
    // The request was given POPF_PRIMARY alone, so the engine added this flag itself.
    EXPECT_TRUE(req.flags & POPF_PACE);
    EXPECT_EQ(sent(L_CMD, CMDOP_SUSPPAIR), 2);
    EXPECT_FALSE(wait_kinds().empty());
    EXPECT_TRUE(sleep_clock::sleeps.empty());  // COPY counts as arrived
}

// ---- the CTQM commission through the handlers ----

class SplitCommission : public SplitFamily {
protected:
    // Two devices of one async CTG spread over two arrays per side (a node
    // each), in CTQM mode.
    void ctqm_group(int lvol, int rvol) {
        // Clears the request too, so a test sets the operation type, flags and timeout after
        // calling this.
        fresh();
        both(C_PAIR, lvol, C_PAIR, rvol);
        // The halves share CTG 3, and the ctqm mark on each of them switches the handlers to the
        // commission path.
        each_half([](twintest::pm_half &h) { h.ctgflags = CTGF_ASYNC, h.ctgid = 3, h.ctqm = 1; });
        // d1 gets array serials of its own on both sides, which makes it a separate node. One CTG
        // then needs one grouped request per node, 2 in total, instead of 1.
        model.devs[1].h[L].serial = 64003, model.devs[1].h[R].serial = 64004;
    }
    // Every node: status 1 when classified, 2 (not suspended) while the
    // commit wait reads, and no CTQM received: one order 5 and done.
    void commits() {
        // The statuses are consumed in sequence: the first answer classifies the node, the second
        // serves the commit wait. Just the local nodes are scripted, so this suits groups whose
        // requests go to the local array.
        for (const char *n : {"d0", "d1"}) cq.at(n, L).stats1 = {1, 2}, cq.at(n, L).rcv = {CTQM_NONE};
    }
    // Keeps the sequence in which the model recorded the orders, so a test checks their order
    // across nodes as well as their number.
    std::vector<int> order_codes() const {
        std::vector<int> v;
        for (const auto &o : cq.orders) v.push_back(o.code);
        return v;
    }
};

// The phases must not interleave: both nodes finish one kind of order before either gets the next,
// which gives 8, 8, 5, 5, 6, 6 for two nodes.
TEST_F(SplitCommission, SplitCommitsThenWaits) {
    // Order 8 to each node, the grouped SUSPPAIRs, order 5 with the common
    // CTQM, order 6, then the wait for PSUS.
    ctqm_group(P, S);
    commits();
    req.op_type = POP_SPLIT;
    EXPECT_EQ(run(), 0) << lines;
    EXPECT_EQ(order_codes(), (std::vector<int>{8, 8, 5, 5, 6, 6}));
    EXPECT_EQ(sent(L_CMD, CMDOP_SUSPPAIR), 2);
    // One such query is expected for the whole run, not one per node.
    EXPECT_EQ(sent(L_CMD, CMDOP_GETCTQMDATA_LK), 1);
    // The wait comes on top of the commission: a committed split still watches the pair status.
    EXPECT_FALSE(wait_kinds().empty());
}

// Maps what the nodes report to the return code and the explanation in the log. In most rows the
// SUSPPAIRs have gone out by the time the commission fails, so EX_VOLCUR does not mean that the
// pairs were left alone.
TEST_F(SplitCommission, Outcomes) {
    struct row {
        const char *what;
        uint32_t type;
        int lvol, rvol;
        // Receives both models, because a row may change node answers, pair states or both.
        std::function<void(twintest::ctqm_model &, pair_model &)> setup;
        int want;
        const char *line;
        // SUSPPAIRs at the local array: 2 is one per node, 1 means that a node was passed over, 0
        // that the run stopped before splitting.
        int suspps;
    };
    // Rows are best read in contrast. Statuses {1, 2} commit under a plain split and return 0, but
    // under -P they end in EX_VOLCUR. The ESUS row answers 0x12 and then 2, and gets a closing
    // explanation; with 0x12 alone the commit wait meets an unexpected status and the log shows
    // just the purgeflag line. For -RS the nodes' dfw values must agree: setting d1's to 9 is
    // enough to fail the run after both requests were sent.
    const row rows[] = {
        {"a node already PSUS: state 4", POP_SPLIT, P, S,
         [](twintest::ctqm_model &c, pair_model &m) {
             // d1 is suspended on both halves before the run, so just d0's node is sent a request,
             // hence the 1 in this row.
             m.devs[1].h[L].code = m.devs[1].h[R].code = C_PSUS;
             c.at("d0", L).stat1 = c.at("d1", L).stat1 = 1;
         },
         EX_VOLCUR,
         "No-commission happens because CTG/JNLG was already PSUS in the beginning, and EX_VOLCUR occurs from "
         "no-commission.\n",
         1},
        {"cannot commit: state 3", POP_SPLIT, P, S,
         [](twintest::ctqm_model &c, pair_model &) {
             // Clearing promo1 on both nodes leaves nothing to commit, yet both SUSPPAIRs are
             // still sent.
             c.at("d0", L).promo1 = c.at("d1", L).promo1 = 0;
             c.at("d0", L).stat1 = c.at("d1", L).stat1 = 1;
         },
         EX_VOLCUR,
         "No-commission happens because CTG/JNLG could not be committed in the beginning, and EX_VOLCUR occurs from "
         "no-commission.\n",
         2},
        {"-P already suspending: state 1", POP_SPLIT_P, P, S,
         [](twintest::ctqm_model &c, pair_model &) { c.at("d0", L).stats1 = c.at("d1", L).stats1 = {1, 2}; },
         EX_VOLCUR, "EX_VOLCUR occurs from no commissions on twinbreak -P.\n", 2},
        {"ESUS: state 2", POP_SPLIT, P, S,
         [](twintest::ctqm_model &c, pair_model &) { c.at("d0", L).stats1 = c.at("d1", L).stats1 = {0x12, 2}; },
         EX_VOLCUR,
         "Stop-commission with finding first EOM happens because CTG/JNLG was ESUS or FSUS in the beginning, and "
         "EX_VOLCUR occurs from no-commission after that.\n",
         2},
        {"unexpected status while waiting: no line", POP_SPLIT, P, S,
         [](twintest::ctqm_model &c, pair_model &) { c.at("d0", L).stats1 = c.at("d1", L).stats1 = {0x12}; },
         EX_VOLCUR, "local:no commissions. EX_VOLCUR will occur.: purgeflag = 5", 2},
        {"committed", POP_SPLIT, P, S,
         [](twintest::ctqm_model &c, pair_model &) {
             // The same statuses as commits(); the received CTQM is filled in by the loop below.
             for (const char *n : {"d0", "d1"}) c.at(n, L).stats1 = {1, 2};
         },
         0, "", 2},
        {"-RS, equal DFW CTQMs", POP_SWAPSUSP_LOCAL, S, P, nullptr, 0, "", 2},
        {"-RS, different DFW CTQMs", POP_SWAPSUSP_LOCAL, S, P,
         [](twintest::ctqm_model &c, pair_model &) { c.at("d1", L).dfw = 9; }, EX_VOLCUR,
         "local:Currency Error about CTQM occurs among the following RAIDs.", 2},
        {"data check refuses", POP_SPLIT, P, S, [](twintest::ctqm_model &c, pair_model &) { c.at("d0", L).lk = 1; },
         EX_INVVOL, "", 0},
    };
    for (const row &c : rows) {
        ctqm_group(c.lvol, c.rvol);
        // A default for each row, set before its setup runs so that the setup can still replace
        // it.
        cq.at("d0", L).rcv = cq.at("d1", L).rcv = {CTQM_NONE};
        req.op_type = c.type;
        if (c.setup) c.setup(cq, model);
        EXPECT_EQ(run(), c.want) << c.what << "\n" << lines;
        if (*c.line) {
            EXPECT_NE(lines.find(c.line), std::string::npos) << c.what << ": " << lines;
        }
        EXPECT_EQ(sent(L_CMD, CMDOP_SUSPPAIR), c.suspps) << c.what;
        // The issuing half is local in each row, the P-VOL for the splits and the S-VOL for -RS,
        // so a remote request would mean a wrong side.
        EXPECT_EQ(sent(R_CMD, CMDOP_SUSPPAIR), 0) << c.what;
    }
}

// Runs the split and the delete, since both go through the commission.
TEST_F(SplitCommission, BuildOnlyNotesAndSendsNothing) {
    // Flag 0x8 in CTQM mode: the requests are noted, the commission is
    // left out, and nothing but queries reaches the arrays.
    for (uint32_t type : {POP_SPLIT, POP_DELETE}) {
        // Has to precede the two assignments below, because it clears the request.
        ctqm_group(P, S);
        req.op_type = type;
        req.flags = POPF_NOSEND;
        EXPECT_EQ(run(), 0) << lines;
        EXPECT_EQ(sent(L_CMD, CMDOP_SUSPPAIR) + sent(L_CMD, CMDOP_ERASEPAIR), 0);
        // Even the CTQM data queries are left out, not just the orders that would follow them.
        EXPECT_EQ(sent(L_CMD, CMDOP_GETCTQMDATA) + sent(L_CMD, CMDOP_GETCTQMDATA_LK), 0);
        EXPECT_TRUE(cq.orders.empty());
        // The loop's one status query per half, none of a wait.
        int queries = 0;
        for (int kind : {L_CMD, R_CMD})
            queries += sent(kind, CMDOP_SHOWPAIR) + sent(kind, CMDOP_SHOWPAIRP);
        // Two devices with two halves each give 4; a higher number would mean that the engine
        // waited for a status change that was never requested.
        EXPECT_EQ(queries, 4);
    }
}

// The first part is the committed case, with the same order sequence as a split; the second has a
// node that is passed over and no commission at all.
TEST_F(SplitCommission, DeleteCommission) {
    // -S of a CTQM group: orders and ERASEPAIR per node, order 6, the wait
    // for SMPL; a node whose CTG suspends already is passed over while its
    // pair is still PAIR, and no -31 follows a missing commission.
    ctqm_group(P, S);
    commits();
    req.op_type = POP_DELETE;
    EXPECT_EQ(run(), 0) << lines;
    EXPECT_EQ(order_codes(), (std::vector<int>{8, 8, 5, 5, 6, 6}));
    EXPECT_EQ(sent(L_CMD, CMDOP_ERASEPAIR), 2);
    EXPECT_FALSE(wait_kinds().empty());

    // Starts over with new models and a cleared request, so none of the answers scripted above
    // remain.
    ctqm_group(P, S);
    cq.at("d1", L).stat1 = 2;  // node byte 2 with the pair in PAIR
    // d0 is an ordinary node, so its pair is still deleted although nothing can commit.
    cq.at("d0", L).stat1 = 1;
    cq.at("d0", L).promo1 = cq.at("d1", L).promo1 = 0;  // nothing can commit
    req.op_type = POP_DELETE;
    // This wait is meant to run out: d1 stays in PAIR and cannot reach SMPL, so a shorter limit
    // than the fixture's 3000 is enough.
    req.timeout = 500;
    EXPECT_EQ(run(), EX_EWSTOT) << lines;  // d1 is never deleted
    // One request for two nodes: d1's is the one left out, and the device name checked next
    // confirms that d0's was sent.
    EXPECT_EQ(sent(L_CMD, CMDOP_ERASEPAIR), 1);
    EXPECT_EQ(twintest::req_device(*std::find_if(reqs.begin(), reqs.end(), [](const std::vector<uint8_t> &m) {
                  return twintest::req_opcode(m) == CMDOP_ERASEPAIR;
              })),
              "d0");
    // A split with nothing to commit ends in EX_VOLCUR and says so; the delete reports the timeout
    // instead and must not log that code.
    EXPECT_EQ(lines.find("EX_VOLCUR"), std::string::npos) << lines;
}

}  // namespace
