// The takeover and take-off step machines: volume checks and the currency
// check through the in-process responder, the engine behind a recording
// stand-in that answers each operation from a script.
#include "commands/takeover.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "commands/ctlmain.h"
#include "commands/daxoppevt.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"
#include "support/link_script.h"
#include "support/msgfield.h"

using twintest::link_script;

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// What a volume check answers.
struct vol {
    // 1 is SMPL, 2 a P-VOL and 3 an S-VOL. Many cases fill this struct by position, so a new
    // member belongs at the end.
    uint8_t attr = 0;  // 0: the check fails with rc
    // A fence of 10 or more is the plain fence plus 10 for a volume in a synchronous consistency
    // group: 11 is fence 1 in a group. 4 and 14 are the asynchronous ones.
    uint8_t fence = 0;
    // One bit per status code, bit n for code n; the default 0x4 is PAIR, code 2.
    uint32_t bits = 0x4;
    // The pace comes back from the volume offset by 128: 131 turns into "-c 3" in a suggested
    // command and 133 into "-c 5".
    uint8_t pace = 131;
    uint8_t ctgid = 0;
    uint8_t minap = 0;
    uint8_t flag = 0;
    uint8_t jnl = 0;
    int rc = 0;
};

// Keeps a copy of v, since many callers pass a braced temporary that is gone before the request is
// answered.
link_script::editor vol_reply(const vol &v) {
    return [v](unsigned char *m) {
        m[197] = v.minap, m[199] = v.jnl;
        m[212] = v.attr, m[213] = v.fence, m[214] = v.pace, m[215] = v.ctgid;
        put_at<uint32_t>(m, 216, v.bits);
        m[244] = v.flag;
    };
}

// Attribute 0 is never a real volume, so it marks a check that fails: only rc is sent, and the
// other members are ignored.
void queue_check(link_script &link, const vol &v) {
    if (v.attr == 0)
        link.reply(v.rc);
    else
        link.reply(0, vol_reply(v));
}

// Currency check replies: 0 nothing reported, -31 one S-VOL in COPY, any
// other value that rc from the daemon.
void queue_fresh(link_script &link, int fresh) {
    if (fresh == EX_VOLCUR) {
        // Marker 1 with attribute 3, status 1 and fence 2 is an S-VOL still copying, which makes
        // the walk report a currency error. The second reply has marker 0 and is needed to end the
        // walk.
        link.reply(0, [](unsigned char *m) {
            put_at<uint64_t>(m, 168, 1);
            m[180] = 2, m[181] = 1, m[182] = 3;
            std::strcpy(reinterpret_cast<char *>(&m[200]), "dev0");
        });
        link.reply(0, [](unsigned char *m) { put_at<uint64_t>(m, 168, 0); });
    } else if (fresh == 0) {
        link.reply(0, [](unsigned char *m) { put_at<uint64_t>(m, 168, 0); });
    } else {
        link.reply(fresh);
    }
}

// The engine as the machines see it: every request as handed over (and for
// a cascaded type the record after it, the cascaded group), answered from a script (0 when the
// script is used up).
struct engine_script {
    // The hook is a plain function pointer with no context argument, so the recording has to be
    // static. It therefore lasts from one test to the next until SetUp clears it.
    static inline std::vector<pairop_req> seen;
    static inline std::vector<pairop_req> second;
    static inline std::deque<int> results;
    static int dispatch(const char *, pairop_req *req) {
        // The request is copied at the moment it is handed over. The machines reuse one request
        // from step to step, so a stored pointer would show only its final contents.
        seen.push_back(req[0]);
        // Only a cascaded type comes with a second record.
        second.push_back(req->op_type > POP_CASCADE ? req[1] : pairop_req{});
        // A test needs to script results only up to the last one that matters; later operations
        // succeed.
        if (results.empty()) return 0;
        int r = results.front();
        results.pop_front();
        return r;
    }
    static std::vector<uint32_t> types() {
        std::vector<uint32_t> t;
        for (const pairop_req &r : seen) t.push_back(r.op_type);
        return t;
    }
};

// Shared setting for both machines: recs[0] is group G1, recs[1] the cascaded group C1, and the
// engine is replaced by engine_script. Takeover reads only the first record, take-off gets the
// whole array.
class Machine : public ::testing::Test {
protected:
    // Tests that loop over cases also call this by hand to start each pass afresh. It does not
    // empty log, so text searched there may come from an earlier pass.
    void SetUp() override {
        ctl_reset();
        pstat_reset();
        engine_script::seen.clear();
        engine_script::second.clear();
        engine_script::results.clear();
        tko_set_dispatch(engine_script::dispatch);
        std::memset(recs, 0, sizeof recs);
        for (opt_rec &r : recs) {
            r.selection = 1;
            r.mu_no = -1;
            r.timeout = -1;
            r.interval = -1;
            r.msg_on = 1;
            r.opt_flags = OPTF_GROUP;
        }
        std::strcpy(recs[0].group, "G1");
        std::strcpy(recs[1].group, "C1");
    }
    void TearDown() override {
        // Takes the recording function out again, so it does not stay hooked in after the fixture
        // is gone.
        tko_set_dispatch(nullptr);
        ctl_reset();
        pstat_reset();
    }
    template <typename F>
    int capture(F body) {
        CaptureStdout();
        CaptureStderr();
        int r = body();
        out = GetCapturedStdout();
        err = GetCapturedStderr();
        return r;
    }
    // hver and mver choose the family of operations. The default 3, 0 lets the machine suspend and
    // swap (types 13, 17, 15), while 2 or less falls back to delete and create (types 8, 9, 2).
    int takeover(int hver = 3, int mver = 0) {
        recs[0].cmd_id = CMD_DAXOTAKEOVER;
        return capture([&] { return daxotakeover_run("daxotakeover", &recs[0], hver, mver); });
    }
    int takeoff() {
        recs[0].cmd_id = CMD_DAXOTAKEOFF;
        return capture([&] { return daxotakeoff_body("daxotakeoff", recs); });
    }

    log_capture log;
    opt_rec recs[2];
    std::string out, err;
};

constexpr uint32_t G_BIT = OPTF_GROUP;  // the -g bit as the requests carry it
constexpr uint32_t PAIR = 0x4, PSUE = 0x40, PDUB = 0x400, SSWS = 0x4000, COPY = 0x2;
const vol SMPL_V{1, 0, 0x1};
// Fence 0 in PAIR needs no operation when the partner is an S-VOL, so a P-VOL case must change the
// fence or the status to get the machine moving.
const vol PVOL_NEVER{2, 0, PAIR};
const vol SVOL_NEVER{3, 0, PAIR};
// The check itself fails with EX_ENORMT. The S-VOL side goes on after this answer with a currency
// check of its own, while the SMPL side gives up and returns it.
const vol NO_REMOTE{0, 0, 0, 131, 0, 0, 0, 0, EX_ENORMT};

// ---- daxotakeover ----------------------------------------------------------

struct tko_case {
    // Also becomes the name of the generated test, so it has to be unique and made of letters,
    // digits and underscores.
    const char *name;
    uint32_t flags;
    int32_t timeout;
    int hver, mver;
    vol local;
    // States whether the machine is expected to ask for the partner at all; with -S, -SS, -l or a
    // failed local check it must not.
    bool remote_sent;
    vol remote;
    int fresh;  // 1: no currency check
    std::vector<int> results;
    // Expected operations in order. 13 suspends from the P-VOL, 17 from the S-VOL, 15 is the swap
    // resync, 8 and 9 delete the pair from the P-VOL and S-VOL side, and 2 creates it in reverse.
    std::vector<uint32_t> types;
    // 0 means nothing had to be done. Otherwise 1 is a swap, 2 SVOL_SMPL, 3 PVOL_SMPL, 4 PVOL_PSUE
    // and 5 SVOL_SSUS; errors are negative.
    int answer;
    const char *out;
    const char *err;
};

// Each row is one path through the machine. Take the S-VOL on old microcode: delete (8) succeeds
// and the reverse create (2) is refused with EX_CMDRJE, so delete runs again and the answer is 2.
// If the create fails with -9 instead, the S-VOL side delete (9) is used. An S-VOL suspend that
// returns -22 is tried exactly once more, so {-22, -22} ends with -22 and {-22, 0, 0} goes on to
// the resync and answers 1.
const tko_case tko_cases[] = {
    {"pvol_partner_svol_nothing_to_do", 0, -1, 3, 0, PVOL_NEVER, true, SVOL_NEVER, 1, {}, {}, 0, "", ""},
    {"pvol_suspend_candidate", 0, -1, 3, 0, {2, 2, PSUE}, true, SVOL_NEVER, 1, {0}, {13}, 4,
     "daxotakeover : PVOL_PSUE-Takeover done.\n", ""},
    {"pvol_pdub_candidate_partner_unreachable", 0, -1, 3, 0, {2, 11, PDUB}, true, NO_REMOTE, 1, {0}, {13}, 4,
     "daxotakeover : PVOL_PSUE-Takeover done.\n", ""},
    {"pvol_minap0_candidate_psue_fails_to_simplex", 0, -1, 3, 0, {2, 1, PAIR, 131, 0, 1}, true, SVOL_NEVER, 1,
     {EX_CMDRJE, 0}, {13, 8}, 3, "daxotakeover : PVOL_SMPL-Takeover done.\n", ""},
    {"pvol_old_microcode_goes_to_simplex", 0, -1, 0, 2, {2, 2, PSUE}, true, SVOL_NEVER, 1, {0}, {8}, 3,
     "daxotakeover : PVOL_SMPL-Takeover done.\n", ""},
    {"pvol_simplex_fails", 0, -1, 0, 2, {2, 2, PSUE}, true, SVOL_NEVER, 1, {EX_EWSTOT}, {8}, EX_EWSTOT, "",
     "daxotakeover : twinbreak(PVOL_SMPL) execution error(rc = -23).\n"},
    {"pvol_partner_smpl", 0, -1, 3, 0, PVOL_NEVER, true, SMPL_V, 1, {}, {}, EX_VOLCRE, "",
     "daxotakeover : Volstat is PVOL<->SMPL ...To be confirmed.\n"},
    {"pvol_partner_check_fails", 0, -1, 3, 0, PVOL_NEVER, true, {0, 0, 0, 131, 0, 0, 0, 0, -9}, 1, {}, {}, -9,
     "", "daxotakeover : Volstat(PVOL<->Remote) check error.\n"},
    {"pvol_local_only", OPTF_LOCAL, -1, 3, 0, {2, 2, PSUE}, false, {}, 1, {0}, {13}, 4,
     "daxotakeover : PVOL_PSUE-Takeover done.\n", ""},
    {"svol_partner_pair_swap", 0, -1, 3, 0, SVOL_NEVER, true, {2, 0, PAIR, 133}, 1, {0, 0}, {17, 15}, 1,
     "daxotakeover : Swap-Takeover done.\n", ""},
    {"svol_partner_pair_old_microcode", 0, -1, 2, 0, SVOL_NEVER, true, PVOL_NEVER, 1, {0, 0}, {8, 2}, 1,
     "daxotakeover : Swap-Takeover done.\n", ""},
    {"svol_reverse_create_refused_back_to_simplex", 0, -1, 2, 0, SVOL_NEVER, true, PVOL_NEVER, 1,
     {0, EX_CMDRJE, 0}, {8, 2, 8}, 2, "daxotakeover : SVOL_SMPL-Takeover done.\n", ""},
    {"svol_simplex_retry_fails", 0, -1, 2, 0, SVOL_NEVER, true, PVOL_NEVER, 1, {0, EX_CMDRJE, -9}, {8, 2, 8}, -9,
     "", "daxotakeover : twinbreak execution error.Retry failed for PVOL-simplex.\n"},
    {"svol_simplex_fails_goes_to_svol_delete", 0, -1, 2, 0, SVOL_NEVER, true, PVOL_NEVER, 1, {-9, 0}, {8, 9}, 2,
     "daxotakeover : SVOL_SMPL-Takeover done.\n", ""},
    {"svol_reverse_create_fails_goes_to_svol_delete", 0, -1, 2, 0, SVOL_NEVER, true, PVOL_NEVER, 1, {0, -9, 0},
     {8, 2, 9}, 2, "daxotakeover : SVOL_SMPL-Takeover done.\n", ""},
    {"svol_partner_unreachable", 0, -1, 3, 0, SVOL_NEVER, true, NO_REMOTE, 0, {0, 0}, {17, 15}, 1,
     "daxotakeover : Swap-Takeover done.\n", ""},
    {"svol_partner_not_in_pair_old_microcode", 0, -1, 2, 0, SVOL_NEVER, true, {2, 0, PSUE}, 0, {0}, {9}, 2,
     "daxotakeover : SVOL_SMPL-Takeover done.\n", ""},
    {"svol_S", OPTF_SVOL_TKO, -1, 3, 0, SVOL_NEVER, false, {}, 0, {0, 0}, {17, 15}, 1,
     "daxotakeover : Swap-Takeover done.\n", ""},
    {"svol_SS_stops_after_suspend", OPTF_SS_TKO, -1, 3, 0, SVOL_NEVER, false, {}, 0, {0}, {17}, 5,
     "daxotakeover : SVOL_SSUS-Takeover done.\n", ""},
    {"svol_not_current_suspended", OPTF_SVOL_TKO, -1, 3, 0, SVOL_NEVER, false, {}, EX_VOLCUR, {0}, {17},
     EX_VOLCUR, "",
     "daxotakeover : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL Currency by reference to "
     "the following log file.\n"},
    {"svol_not_current_suspend_fails", OPTF_SVOL_TKO, -1, 3, 0, SVOL_NEVER, false, {}, EX_VOLCUR, {-9}, {17},
     EX_VOLCUR, "", "daxotakeover : S-Vol has been no changed to 'SSUS' state due to inconsistent state(COPY state).\n"},
    {"svol_not_current_deleted", OPTF_SVOL_TKO, -1, 2, 0, SVOL_NEVER, false, {}, EX_VOLCUR, {0}, {9}, EX_VOLCUR,
     "", "daxotakeover : S-Vol was changed to SMPL(Currency error).\n"},
    {"svol_currency_check_fails", OPTF_SVOL_TKO, -1, 3, 0, SVOL_NEVER, false, {}, -17, {}, {}, -17, "",
     "daxotakeover : twinfresh error.\n"},
    {"svol_minus22_retried_once", OPTF_SVOL_TKO, -1, 3, 0, SVOL_NEVER, false, {}, 0, {EX_EWSUSE, EX_EWSUSE},
     {17, 17}, EX_EWSUSE, "",
     "daxotakeover : twinbreak(SVOL_SSUS) has been failed at error code(-22),but SVOL has a Data Consistency.\n"},
    {"svol_minus22_retry_succeeds", OPTF_SVOL_TKO, -1, 3, 0, SVOL_NEVER, false, {}, 0, {EX_EWSUSE, 0, 0},
     {17, 17, 15}, 1, "daxotakeover : Swap-Takeover done.\n", ""},
    {"svol_old_microcode_svol_delete_fails", 0, -1, 2, 0, SVOL_NEVER, true, PVOL_NEVER, 1, {-9, -22}, {8, 9},
     -22, "", "daxotakeover : twinbreak(SVOL_SMPL) execution error.\n"},
    {"svol_already_ssws", 0, -1, 3, 0, {3, 0, SSWS}, false, {}, 1, {}, {}, 0, "", ""},
    {"svol_no_status_bits", 0, -1, 3, 0, {3, 0, 0}, false, {}, 1, {}, {}, 0, "", ""},
    {"smpl_partner_pvol", 0, -1, 3, 0, SMPL_V, true, PVOL_NEVER, 1, {}, {}, 0, "", ""},
    {"smpl_partner_smpl", 0, -1, 3, 0, SMPL_V, true, SMPL_V, 1, {}, {}, EX_VOLCRE, "",
     "daxotakeover : Volstat is SMPL<->SMPL ...To be confirmed.\n"},
    {"smpl_partner_unreachable", 0, -1, 3, 0, SMPL_V, true, NO_REMOTE, 1, {}, {}, EX_ENORMT, "",
     "daxotakeover : Volstat(SMPL<->Remote) check error.\n"},
    {"S_on_pvol", OPTF_SVOL_TKO, -1, 3, 0, PVOL_NEVER, false, {}, 1, {}, {}, EX_VOLCUE, "",
     "daxotakeover : Volstat is PVOL ...To be confirmed.\n"},
    {"SS_on_smpl", OPTF_SS_TKO, -1, 3, 0, SMPL_V, false, {}, 1, {}, {}, EX_VOLCUE, "",
     "daxotakeover : Volstat is SMPL ...To be confirmed.\n"},
    {"l_on_svol", OPTF_LOCAL, -1, 3, 0, SVOL_NEVER, false, {}, 1, {}, {}, EX_VOLCUE, "",
     "daxotakeover : Volstat is SVOL ...To be confirmed.\n"},
    {"local_check_fails", 0, -1, 3, 0, {0, 0, 0, 131, 0, 0, 0, 0, -19}, false, {}, 1, {}, {}, -19, "",
     "daxotakeover : Volstat(Local) check error.\n"},
    {"async_without_t", 0, -1, 3, 0, {3, 4, PAIR}, false, {}, 1, {}, {}, EX_REQARG, "",
     "daxotakeover: requires '-t <timeout>' as argument\n"},
};

// Without this, GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const tko_case &c, std::ostream *os) { *os << c.name; }

class Takeover : public Machine, public ::testing::WithParamInterface<tko_case> {};

// Replies are queued in the order the machine must ask: local volume, partner, then the currency
// walk. Asking in another order would hand a reply to the wrong check.
TEST_P(Takeover, Path) {
    const tko_case &c = GetParam();
    recs[0].opt_flags |= c.flags;
    recs[0].timeout = c.timeout;
    link_script link;
    queue_check(link, c.local);
    if (c.remote_sent) queue_check(link, c.remote);
    if (c.fresh != 1) queue_fresh(link, c.fresh);
    engine_script::results.assign(c.results.begin(), c.results.end());
    EXPECT_EQ(takeover(c.hver, c.mver), c.answer);
    EXPECT_EQ(engine_script::types(), c.types);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    // Nothing may be left over: a reply still waiting means the machine skipped a check that the
    // row expects.
    EXPECT_EQ(link.pending(), 0u) << "a check was not asked";
    size_t checks = 1 + (c.remote_sent ? 1 : 0);
    ASSERT_GE(link.requests().size(), checks);
    // The word at 128 tells the checks apart: 1 asks about the local volume, 4 about its partner.
    EXPECT_EQ(get_at<int32_t>(link.requests()[0], 128), 1);  // local volume check
    if (c.remote_sent) {
        EXPECT_EQ(get_at<int32_t>(link.requests()[1], 128), 4);
    }
    // The checks run with messages switched off and the remote flag set in the caller's record;
    // neither may still be in force when the takeover returns.
    EXPECT_EQ(ctl_msgon(), 1);
    EXPECT_EQ(recs[0].opt_flags & OPTF_REMOTE, 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, Takeover, ::testing::ValuesIn(tko_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The fence decides which time-out the operation gets. Fences 10 and 12 send 720000 even when 3000
// was given, fences 0 and 2 send -1 whatever was given, and the asynchronous 4 and 14 pass the
// user's value on.
TEST_F(Machine, TakeoverRequestTimeOutFromTheLocalFence) {
    struct {
        uint8_t fence;
        uint32_t flags;
        int32_t timeout;
        int32_t sent;
    } cases[] = {
        {10, OPTF_TIMEOUT, 3000, 720000}, {12, 0, -1, 720000}, {0, OPTF_TIMEOUT, 3000, -1},
        {2, 0, -1, -1},                   {4, OPTF_TIMEOUT, 1, 1}, {14, OPTF_TIMEOUT, 6000, 6000},
    };
    for (const auto &c : cases) {
        // Each pass needs an empty recording and a fresh record, because the takeover overwrites
        // recs[0].timeout with -1 and the flags are ORed in.
        SetUp();
        recs[0].opt_flags |= c.flags | OPTF_SVOL_TKO;
        recs[0].timeout = c.timeout;
        link_script link;
        queue_check(link, {3, c.fence, PAIR});
        queue_fresh(link, 0);
        EXPECT_EQ(takeover(), 1) << int(c.fence);
        ASSERT_EQ(engine_script::seen.size(), 2u);
        EXPECT_EQ(engine_script::seen[0].timeout, c.sent) << int(c.fence);
        EXPECT_EQ(recs[0].timeout, -1);  // the checks do not wait
        EXPECT_EQ(get_at<int32_t>(link.requests()[0], 204), -1);
    }
}

TEST_F(Machine, TakeoverRequestFieldsCarryFromStepToStep) {
    // Reverse create after the simplex split: the old P-VOL's fence, pace and
    // consistency group; the bits ORed in stay for the next operation.
    recs[0].selection = 2;
    std::strcpy(recs[0].volume, "vol7");
    recs[0].opt_flags |= OPTF_DEV;
    link_script link;
    queue_check(link, {3, 11, PAIR});
    queue_check(link, {2, 11, PAIR, 134, 9});
    // Success, refusal, success drives delete, create, delete, which gives three requests to
    // compare.
    engine_script::results = {0, EX_CMDRJE, 0};
    EXPECT_EQ(takeover(2), 2);
    ASSERT_EQ(engine_script::seen.size(), 3u);
    const pairop_req &first = engine_script::seen[0];
    EXPECT_EQ(first.op_class, 2);
    EXPECT_EQ(first.flags, OPTF_GROUP | OPTF_DEV);
    EXPECT_EQ(first.selection, 2);
    EXPECT_STREQ(first.group, "G1");
    EXPECT_STREQ(first.volume, "vol7");
    EXPECT_EQ(first.mu_no, -1);
    // No time-out was given; the value follows from local fence 11.
    EXPECT_EQ(first.timeout, 720000);
    const pairop_req &create = engine_script::seen[1];
    EXPECT_EQ(create.op_class, 1);
    // Fence 11 is split up for the create: POPF_SYNCCTG stands for the 10 and the fence field gets
    // the remaining 1. POPF_CTGID makes the group number 9 count.
    EXPECT_EQ(create.flags, G_BIT | OPTF_DEV | POPF_PRIMARY | POPF_FENCE | POPF_SYNCCTG | POPF_CTGID);
    EXPECT_EQ(create.primary_side, 1);
    EXPECT_EQ(create.fence, 1);
    EXPECT_EQ(create.copy_pace, 134);
    EXPECT_EQ(create.create_bias, 1);
    EXPECT_EQ(create.ctgid, 9u);
    // The second delete still carries the bits that were added for the create. Clearing them
    // between the steps would change what the engine receives.
    EXPECT_EQ(engine_script::seen[2].flags, create.flags);
    EXPECT_EQ(engine_script::seen[2].op_type, 8u);
    EXPECT_NE(log.text().find("daxotakeover : twinmake execution error(rc = -35). Retry for PVOL-simplex.\n"),
              std::string::npos);

    // A fence below 10 without a consistency group.
    SetUp();
    link_script again;
    queue_check(again, SVOL_NEVER);
    queue_check(again, {2, 2, PAIR, 131});
    EXPECT_EQ(takeover(2), 1);
    EXPECT_EQ(engine_script::seen[1].flags, G_BIT | POPF_PRIMARY | POPF_FENCE);
    EXPECT_EQ(engine_script::seen[1].fence, 2);
}

TEST_F(Machine, TakeoverSwapResyncTakesThePartnersPaceAndLocalOnlyStays) {
    link_script link;
    queue_check(link, SVOL_NEVER);
    // 135 differs from the default 131 of the local volume, so finding it in the resync request
    // proves that the partner's pace was used.
    queue_check(link, {2, 0, PAIR, 135});
    EXPECT_EQ(takeover(), 1);
    ASSERT_EQ(engine_script::seen.size(), 2u);
    EXPECT_EQ(engine_script::seen[1].op_class, 3);
    EXPECT_EQ(engine_script::seen[1].copy_pace, 135);
    EXPECT_EQ(engine_script::seen[1].create_bias, 1);

    SetUp();
    link_script pvol;
    queue_check(pvol, {2, 2, PSUE});
    queue_check(pvol, SVOL_NEVER);
    // The suspend fails with -9, so the machine goes on to the simplex split and answers 3 instead
    // of 4.
    engine_script::results = {-9, 0};
    EXPECT_EQ(takeover(), 3);
    // OPTF_LOCAL was not given: a P-VOL takeover restricts its operations to the local side by
    // itself, and the bit must survive into the second request.
    EXPECT_EQ(engine_script::seen[0].flags & POPF_LOCAL, POPF_LOCAL);
    EXPECT_EQ(engine_script::seen[1].flags & POPF_LOCAL, POPF_LOCAL);
    EXPECT_NE(log.text().find("daxotakeover : twinbreak(PVOL_PSUE) execution error(rc = -9).Go to "
                              "PVOL-SMPL-takeover.\n"),
              std::string::npos);
}

// The advice is put together from the request: the time-out is in hundredths of a second and cut
// to whole seconds, so 12345 prints as 123 sec., and pace 131 prints as "-c 3".
TEST_F(Machine, TakeoverTimeOutAdvice) {
    const std::string advice_head =
        "daxotakeover : twinbreak(SVOL_SSUS) has been failed at timeout,but SVOL has a Data Consistency.\n"
        "[Explanation of a timeout value]:\nThe SVOL-takeover operation is required to copy Non-transmitted PVOL "
        "data within a given timeout value.\n"
        "Therefore this timeout value(123 sec.) should be a greater than (or equal) to the start-up timeout value "
        "for the HA Control Script.\n"
        "For continue,please take on the following procedures.\n\n";
    // Printed only when the volume's flag byte is 0; with flag 1 the text goes straight to the
    // resync advice.
    const std::string wait_ssws =
        " - Need to wait until SVOL state becomes 'SSWS' or 'PSUE'\n   using 'twinshow -g G1 -l -fc' command,\n"
        "   and try to the start-up again for the HA Control Script.\n\n";
    const std::string advice_tail =
        " - Make an attempt at doing re-synchronize original PVOL based on SVOL\n   using 'twinrejoin -g G1 -swaps "
        "-c 3' for Fast Failback Performance.\n"
        "   If this operation has been failed at [EX_CMDRJE] or [EX_CMDIOE]\n   then there are the cause of FC "
        "link down and/or site failure,\n   and after the recovery from failure,please try again this "
        "command.\n\n";
    for (uint8_t flag : {0, 1}) {
        SetUp();
        recs[0].opt_flags |= OPTF_SVOL_TKO | OPTF_TIMEOUT;
        recs[0].timeout = 12345;
        link_script link;
        queue_check(link, {3, 4, PAIR, 131, 0, 0, flag});
        queue_fresh(link, 0);
        // The suspend is the only operation: a time-out is not retried the way -22 is, and no
        // resync follows.
        engine_script::results = {EX_EWSTOT};
        EXPECT_EQ(takeover(), EX_EWSTOT);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, advice_head + (flag ? "" : wait_ssws) + advice_tail);
        EXPECT_NE(log.text().find("daxotakeover : twinbreak(SVOL_SSUS) has been failed at error code(-23),but SVOL "
                                  "has a Data Consistency.\n"),
                  std::string::npos);
    }
}

// The suspend worked but the swap resync did not, so the S-VOL is usable and the answer is 5, not
// an error. The advice goes to stdout, and only the log names the failing code. Fence 4 adds the
// sentence about data left in the P-VOL; fence 0 has none to lose.
TEST_F(Machine, TakeoverFailedSwapResyncEndsWithFiveAndAdvice) {
    struct {
        uint8_t fence;
        uint32_t flags;
        const char *advice;
    } cases[] = {
        {4, OPTF_TIMEOUT,
         "daxotakeover :\nNon-transmitted data which remains in P-VOL may not be transfered completely by reason of "
         "FC link down and/or site failure,but a Data Consistency of S-VOL is guaranteed.\n"
         "After the recovery from failure(e.g. FC link down),you have to re-synchronize original PVOL based on SVOL "
         "using\n 'twinrejoin -g G1 -swaps -c 5' while APP has be running on this HOST for Fast Failback "
         "Performance.\n\n"},
        {0, 0,
         "daxotakeover :\nAfter the recovery from failure(e.g. FC link down),you have to re-synchronize original "
         "PVOL based on SVOL using\n 'twinrejoin -g G1 -swaps -c 5' while APP has be running on this HOST for Fast "
         "Failback Performance.\n\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        recs[0].opt_flags |= c.flags;
        recs[0].timeout = 500;
        link_script link;
        queue_check(link, {3, c.fence, PAIR});
        // The partner is a P-VOL in PAIR, so no currency walk follows and none is queued. Its pace
        // 133 is where the "-c 5" in the advice comes from.
        queue_check(link, {2, c.fence, PAIR, 133});
        engine_script::results = {0, EX_CMDIOE};
        EXPECT_EQ(takeover(), 5);
        EXPECT_EQ(out, std::string(c.advice) + "daxotakeover : SVOL_SSUS-Takeover done.\n");
        EXPECT_EQ(err, "");
        EXPECT_NE(log.text().find("daxotakeover : twinrejoin has been failed at error code(-19) on '-swaps' "
                                  "operation by reason of FC link down or etc.\n"),
                  std::string::npos);
    }
}

TEST_F(Machine, TakeoverAsyncSimplexTimeOut) {
    recs[0].opt_flags |= OPTF_TIMEOUT;
    recs[0].timeout = 100;
    link_script link;
    queue_check(link, {3, 14, PAIR});
    queue_check(link, {2, 14, PAIR});
    // Unlike -9, which leads on to the S-VOL side delete, a time-out ends the takeover after this
    // one operation.
    engine_script::results = {EX_EWSTOT};
    EXPECT_EQ(takeover(2), EX_EWSTOT);
    EXPECT_EQ(engine_script::types(), std::vector<uint32_t>{8});
    EXPECT_EQ(err, "daxotakeover : twinbreak execution error.Failed with for PVOL-simplex.\n");
    EXPECT_NE(log.text().find("daxotakeover : twinbreak execution error(rc = -23). Failed with Timeout for "
                              "PVOL-simplex.\n"),
              std::string::npos);
}

TEST_F(Machine, TakeoverNomsgSilencesEveryLineAndTheSwitchComesBack) {
    // Silent run: the results stay.
    ctl_setmsgon(0);
    link_script link;
    queue_check(link, {2, 2, PSUE});
    queue_check(link, SVOL_NEVER);
    EXPECT_EQ(takeover(), 4);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // The switch goes back to the value it had on entry; it is not simply turned on.
    EXPECT_EQ(ctl_msgon(), 0);

    // The next pass with the switch on prints again; every early return
    // puts the switch back.
    struct {
        vol local;
        uint32_t flags;
        int answer;
    } early[] = {
        {{0, 0, 0, 131, 0, 0, 0, 0, -19}, 0, -19},
        {{3, 4, PAIR}, 0, EX_REQARG},
        {PVOL_NEVER, OPTF_SVOL_TKO, EX_VOLCUE},
    };
    // The three rows leave at different points: the local check fails, an asynchronous fence has
    // no time-out, and -S was given on a P-VOL. None of them queues a second check.
    for (const auto &e : early) {
        SetUp();
        recs[0].opt_flags |= e.flags;
        link_script again;
        queue_check(again, e.local);
        EXPECT_EQ(takeover(), e.answer);
        EXPECT_NE(err, "");
        EXPECT_EQ(ctl_msgon(), 1);
    }
}

// ---- daxotakeoff -----------------------------------------------------------

const vol G_PVOL{2, 4, PAIR, 131, 3, 0, 0, 1};
// The four volumes have journal ids 1, 2, 7 and 5, all different, so the ids in a create request
// show which volume they were taken from.
const vol G_SVOL{3, 4, PAIR, 131, 3, 0, 0, 2};
const vol C_SVOL_KJ{3, 4, PAIR, 131, 0, 0, 0, 7};   // cascade S-VOL, J2 = 7
// The rebuilt pair takes its pace 133 and consistency group 9 from this volume; both differ from
// G's 131 and 3.
const vol C_PVOL_KJ{2, 14, PAIR, 133, 9, 0, 0, 5};  // cascade P-VOL, J1 = 5

// Queues the three checks that come before any take-off operation. The local attribute of G picks
// the side, and with it the meaning of the two replies that follow.
class Takeoff : public Machine {
protected:
    // The checks of a take-off from G's P-VOL that finds the cascade on MU 1.
    void pvol_checks(link_script &link) {
        queue_check(link, G_PVOL);
        queue_check(link, C_SVOL_KJ);
        queue_check(link, C_PVOL_KJ);
    }
    // Seen from the S-VOL side, the cascade is asked through the partners: first G's partner on MU
    // 1, then C's partner on MU 1.
    void svol_checks(link_script &link) {
        queue_check(link, G_SVOL);
        queue_check(link, C_PVOL_KJ);
        queue_check(link, C_SVOL_KJ);
    }
    std::string log_has(const std::string &line) {
        return log.text().find(line) != std::string::npos ? "" : "missing in the log: " + line;
    }
};

TEST_F(Takeoff, FromThePvolSide) {
    link_script link;
    pvol_checks(link);
    queue_check(link, {3, 0, 0});  // the PAIR wait: rc 0
    EXPECT_EQ(takeoff(), 0);
    // A type above 100 is the cascaded form of the plain one: 108 is delete and 8 its plain
    // counterpart. The old cascade and C are deleted before 102 creates the new pair, which is
    // then split, and both pairs are resynchronized at the end.
    EXPECT_EQ(engine_script::types(), (std::vector<uint32_t>{108, 6, 8, 102, 106, 3, 103}));
    EXPECT_EQ(out,
              "daxotakeoff : 'twinbreak -g G1   -S -FDAXO 2' is in progress.\n"
              "daxotakeoff : 'twinbreak -g G1  ' is in progress.\n"
              "daxotakeoff : 'twinbreak -g C1   -S' is in progress.\n"
              "daxotakeoff : 'twinmake -g G1   -gs C1   -FDAXO 2 -nocopy -f async -jp 5 -js 7' is in progress.\n"
              "daxotakeoff : 'twinbreak -g G1   -FDAXO 2' is in progress.\n"
              "daxotakeoff : 'twinrejoin -g G1  ' is in progress.\n"
              "daxotakeoff : 'twinrejoin -g G1   -FDAXO 2' is in progress.\n"
              "daxotakeoff : daxotakeoff done.\n");
    EXPECT_EQ(err, "");
    const auto &s = engine_script::seen;
    const auto &reqs = link.requests();
    ASSERT_EQ(reqs.size(), 4u);
    // The checks: G local, C from the partner side on MU 1, C local.
    EXPECT_EQ(get_at<int32_t>(reqs[1], 128), 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(&reqs[1][133]), "C1");
    // The request carries the MU as 64 plus its number, so 65 is MU 1 and 66 is MU 2; -1 means
    // none was named.
    EXPECT_EQ(get_at<int32_t>(reqs[1], 240), 65);
    EXPECT_EQ(get_at<int32_t>(reqs[2], 128), 1);
    EXPECT_EQ(get_at<int32_t>(reqs[2], 240), -1);
    // The PAIR wait on G, local host only.
    EXPECT_EQ(get_at<int32_t>(reqs[3], 128), 5);
    EXPECT_STREQ(reinterpret_cast<const char *>(&reqs[3][133]), "G1");
    // The same mask as "-s pair" in the watch: status codes 2 and 12 both end the wait.
    EXPECT_EQ(get_at<uint32_t>(reqs[3], 200), 0x1004u);
    EXPECT_EQ(get_at<int32_t>(reqs[3], 204), 720000);
    // G's own cascade is the other MU.
    EXPECT_EQ(s[0].mu_no, 66);
    EXPECT_STREQ(s[0].group, "G1");
    EXPECT_EQ(s[0].timeout, 720000);
    EXPECT_EQ(s[1].mu_no, -1);
    EXPECT_STREQ(s[2].group, "C1");
    const pairop_req &create = s[3];
    EXPECT_EQ(create.op_class, 1);
    EXPECT_STREQ(create.group, "G1");
    EXPECT_EQ(create.mu_no, 66);
    EXPECT_EQ(create.fence, 4);
    EXPECT_EQ(create.copy_pace, 133);
    EXPECT_EQ(create.create_bias, 1);
    EXPECT_EQ(create.ctgid, 9u);
    // Both ids come from C: 5 from its P-VOL and 7 from its S-VOL.
    EXPECT_EQ(create.jnl_p, 5);
    EXPECT_EQ(create.jnl_s, 7);
    EXPECT_EQ(create.flags, G_BIT | POPF_FENCE | POPF_SYNCCTG | POPF_CTGID | POPF_JNLP | POPF_JNLS);
    // A cascaded create needs both groups, so C's record must lie directly behind the request for
    // G. It holds only the group selection, without the create's bits.
    EXPECT_STREQ(engine_script::second[3].group, "C1");
    EXPECT_EQ(engine_script::second[3].flags, OPTF_GROUP);
    EXPECT_EQ(engine_script::second[3].selection, 1);
    // The create set POPF_FENCE in the request that the later steps go on using; it must be
    // cleared again before the resync.
    EXPECT_EQ(s[5].flags & POPF_FENCE, 0u);
    EXPECT_EQ(s[5].op_class, 3);
    EXPECT_EQ(s[6].mu_no, 66);
    EXPECT_EQ(ctl_msgon(), 1);
}

TEST_F(Takeoff, FromTheSvolSide) {
    // Selection 2 works on single volumes, so both names must appear in each command line and
    // request of their group.
    recs[0].selection = recs[1].selection = 2;
    std::strcpy(recs[0].volume, "gv");
    std::strcpy(recs[1].volume, "cv");
    link_script link;
    svol_checks(link);
    queue_check(link, {3, 0, 0});
    // The first delete is refused with EX_INVSTP, so it is repeated from the other side: type 8
    // becomes 9. The retry prints no progress line of its own, which is why eight operations give
    // seven lines.
    engine_script::results = {EX_INVSTP, 0};
    EXPECT_EQ(takeoff(), 0);
    EXPECT_EQ(engine_script::types(), (std::vector<uint32_t>{8, 9, 6, 108, 2, 6, 3, 3}));
    EXPECT_EQ(out,
              "daxotakeoff : 'twinbreak -g C1 cv -S' is in progress.\n"
              "daxotakeoff : 'twinbreak -g G1 gv' is in progress.\n"
              "daxotakeoff : 'twinbreak -g G1 gv -FDAXO 1 -S' is in progress.\n"
              "daxotakeoff : 'twinmake -g C1 cv -vl -nocopy -f async -jp 5 -js 7' is in progress.\n"
              "daxotakeoff : 'twinbreak -g C1 cv' is in progress.\n"
              "daxotakeoff : 'twinrejoin -g G1 gv' is in progress.\n"
              "daxotakeoff : 'twinrejoin -g C1 cv' is in progress.\n"
              "daxotakeoff : daxotakeoff done.\n");
    const auto &reqs = link.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(get_at<int32_t>(reqs[1], 128), 4);
    EXPECT_EQ(get_at<int32_t>(reqs[1], 240), 65);
    EXPECT_STREQ(reinterpret_cast<const char *>(&reqs[2][133]), "C1");
    EXPECT_EQ(get_at<int32_t>(reqs[2], 128), 4);
    EXPECT_EQ(get_at<int32_t>(reqs[2], 240), 65);
    // The wait on a single volume is request 15 here, while the wait on a whole group in the test
    // above is 5.
    EXPECT_EQ(get_at<int32_t>(reqs[3], 128), 15);  // -ss pair -l
    const auto &s = engine_script::seen;
    EXPECT_STREQ(s[0].group, "C1");
    EXPECT_STREQ(s[0].volume, "cv");
    EXPECT_STREQ(s[2].volume, "gv");
    // On this side the old cascade hangs on G's MU 1, so the cascaded delete names 65, while the
    // new pair is created as a plain pair of C.
    EXPECT_EQ(s[3].mu_no, 65);
    const pairop_req &create = s[4];
    EXPECT_STREQ(create.group, "C1");
    EXPECT_EQ(create.mu_no, -1);
    EXPECT_EQ(create.primary_side, 1);
    EXPECT_EQ(create.flags & (POPF_PRIMARY | POPF_FENCE | POPF_CTGID | POPF_JNLP | POPF_JNLS),
              POPF_PRIMARY | POPF_FENCE | POPF_CTGID | POPF_JNLP | POPF_JNLS);
    EXPECT_EQ(s[6].flags & POPF_FENCE, 0u);
    EXPECT_STREQ(s[7].group, "C1");
}

TEST_F(Takeoff, CascadeFoundOnTheSecondMu) {
    // C's MU 1 answers SMPL, MU 2 the cascade: G's own cascade is then MU 1.
    link_script link;
    queue_check(link, G_PVOL);
    // SMPL on MU 1 is not an error: the search moves on to MU 2 and only fails when that is no
    // cascade either.
    queue_check(link, SMPL_V);
    queue_check(link, C_SVOL_KJ);
    queue_check(link, C_PVOL_KJ);
    queue_check(link, {3, 0, 0});
    EXPECT_EQ(takeoff(), 0);
    EXPECT_EQ(get_at<int32_t>(link.requests()[1], 240), 65);
    EXPECT_EQ(get_at<int32_t>(link.requests()[2], 240), 66);
    const auto &s = engine_script::seen;
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0].mu_no, 65);
    EXPECT_EQ(s[3].mu_no, 65);
    EXPECT_EQ(s[6].mu_no, 65);
    // The printed MU number must agree with the request: 65 is shown as "-FDAXO 1".
    EXPECT_NE(out.find("'twinbreak -g G1   -S -FDAXO 1'"), std::string::npos);
}

TEST_F(Takeoff, JournalIdsGivenOrFound) {
    // The flags make the given ids count. 20 and 21 must replace the 5 and 7 that the checks would
    // otherwise supply.
    recs[0].opt_flags |= OPTF_JNL_P | OPTF_JNL_S;
    recs[0].jnl_p = 20;
    recs[0].jnl_s = 21;
    link_script link;
    svol_checks(link);
    queue_check(link, {3, 0, 0});
    EXPECT_EQ(takeoff(), 0);
    EXPECT_EQ(engine_script::seen[3].jnl_p, 20);
    EXPECT_EQ(engine_script::seen[3].jnl_s, 21);
    EXPECT_NE(out.find("-jp 20 -js 21' is in progress"), std::string::npos);
}

TEST_F(Takeoff, FailuresStopAtTheirStep) {
    struct {
        const char *name;
        bool svol;
        // Ends with the failing step, so its length is also the number of operations expected.
        // EX_INVVOL and EX_INVSTP on the first delete cause a second try with -R; -9 there stops
        // at once.
        std::vector<int> results;
        // Only the steps after the resync of G lie behind the wait. Queuing its reply for an
        // earlier failure would leave it pending.
        bool wait;  // the PAIR wait is reached (and answers 0)
        int answer;
        const char *line;
    } cases[] = {
        {"cascaded delete -S refused, -R retried", false, {EX_INVVOL, -9}, false, -9,
         "STEP2 : 'twinbreak -g G1   -R -FDAXO 2' was failed.\n"},
        {"cascaded delete -S fails", false, {-9}, false, -9, "STEP2 : 'twinbreak -g G1   -S -FDAXO 2' was failed.\n"},
        {"split of G", false, {0, -9}, false, -9, "STEP3 : 'twinbreak -g G1  ' was failed.\n"},
        {"delete of C", false, {0, 0, -9}, false, -9, "STEP3 : 'twinbreak -g C1   -S' was failed.\n"},
        {"cascaded create", false, {0, 0, 0, -35}, false, -35,
         "STEP4 : 'twinmake -g G1   -gs C1   -FDAXO 2 -nocopy -f async -jp 5 -js 7' was failed.\n"},
        {"cascaded split", false, {0, 0, 0, 0, -9}, false, -9, "STEP4 : 'twinbreak -g G1   -FDAXO 2' was failed.\n"},
        {"resync of G", false, {0, 0, 0, 0, 0, -9}, false, -9, "STEP5 : 'twinrejoin -g G1  ' was failed.\n"},
        {"cascaded resync, labelled STEP6", false, {0, 0, 0, 0, 0, 0, -9}, true, -9,
         "STEP6 : 'twinrejoin -g G1   -FDAXO 2' was failed.\n"},
        {"svol delete -S refused, -R retried", true, {EX_INVSTP, -9}, false, -9,
         "STEP2 : 'twinbreak -g C1   -R' was failed.\n"},
        {"svol cascaded delete", true, {0, 0, -9}, false, -9, "STEP3 : 'twinbreak -g G1   -FDAXO 1 -S' was failed.\n"},
        {"svol create", true, {0, 0, 0, -9}, false, -9,
         "STEP4 : 'twinmake -g C1   -vl -nocopy -f async -jp 5 -js 7' was failed.\n"},
        {"svol resync of C", true, {0, 0, 0, 0, 0, 0, -9}, true, -9, "STEP7 : 'twinrejoin -g C1  ' was failed.\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        link_script link;
        if (c.svol)
            svol_checks(link);
        else
            pvol_checks(link);
        if (c.wait) queue_check(link, {3, 0, 0});
        engine_script::results.assign(c.results.begin(), c.results.end());
        // A separate capture for each pass, so a STEP line from an earlier case cannot satisfy the
        // search.
        log_capture steps;
        EXPECT_EQ(takeoff(), c.answer) << c.name;
        EXPECT_NE(steps.text().find(c.line), std::string::npos) << c.name << "\n" << steps.text();
        // Equal counts prove that nothing was handed to the engine after the failure, neither a
        // later step nor an attempt to undo.
        EXPECT_EQ(engine_script::seen.size(), c.results.size()) << c.name;
        EXPECT_EQ(out.find("daxotakeoff done"), std::string::npos) << c.name;
        EXPECT_EQ(err, "") << c.name;  // the STEP lines go to the log only
        EXPECT_EQ(out.find("STEP"), std::string::npos);
        EXPECT_EQ(link.pending(), 0u) << c.name;
    }
}

TEST_F(Takeoff, ChecksThatStopBeforeAnyOperation) {
    struct {
        const char *name;
        // The last reply is the one that stops the take-off. G_PVOL followed by two SMPL answers
        // uses up both MUs, and status bits 0x8 stand for code 3, which is not PAIR.
        std::vector<vol> checks;
        int answer;
        const char *err;
    } cases[] = {
        {"G SMPL", {SMPL_V}, EX_VOLCRE, "daxotakeoff : 'G1  ' must be specified on PAIR state.\n"},
        {"G suspended", {{2, 4, 0x8}}, EX_VOLCRE, "daxotakeoff : 'G1  ' must be specified on PAIR state.\n"},
        {"G check fails", {{0, 0, 0, 131, 0, 0, 0, 0, -14}}, -14, "daxotakeoff : 'twinprobe -g G1  ' returned [-14].\n"},
        {"C not a cascade on either MU", {G_PVOL, SMPL_V, SMPL_V}, EX_VOLCRE,
         "daxotakeoff : 'C1  ' must be specified KJ volume and PVOL_PAIR state.\n"},
        {"C check fails", {G_PVOL, {0, 0, 0, 131, 0, 0, 0, 0, -19}}, -19,
         "daxotakeoff : 'twinprobe -g C1   -FDAXO 1' returned [-19].\n"},
        {"C local not a cascade P-VOL", {G_PVOL, C_SVOL_KJ, {2, 4, 0x8}}, EX_VOLCRE,
         "daxotakeoff : 'twinprobe -g C1   -c -FDAXO 1' returned [2].\n"},
        {"svol: G's partner not a cascade P-VOL", {G_SVOL, {2, 2, PAIR}}, EX_VOLCRE,
         "daxotakeoff : 'G1  ' cascading must be specified KJ volume and PVOL_PAIR state.\n"},
        {"svol: C's partner fails", {G_SVOL, C_PVOL_KJ, {0, 0, 0, 131, 0, 0, 0, 0, -14}}, -14,
         "daxotakeoff : 'twinprobe -g C1   -c -FDAXO 1' returned [-14].\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        link_script link;
        for (const vol &v : c.checks) queue_check(link, v);
        EXPECT_EQ(takeoff(), c.answer) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        EXPECT_EQ(out, "") << c.name;
        // All checks must pass before the first operation, because the first step already deletes
        // a pair.
        EXPECT_TRUE(engine_script::seen.empty()) << c.name;
        EXPECT_EQ(link.pending(), 0u) << c.name;
        EXPECT_EQ(ctl_msgon(), 1);
    }
}

TEST_F(Takeoff, PairWaitTimeOut) {
    struct {
        uint32_t flags;
        int32_t timeout;
        int32_t sent;
        int rc;
    } cases[] = {{0, -1, 720000, 0}, {OPTF_TIMEOUT, 60000, 60000, 0}, {OPTF_TIMEOUT, 60000, 60000, EX_EWSTOT}};
    for (const auto &c : cases) {
        SetUp();
        recs[0].opt_flags |= c.flags;
        recs[0].timeout = c.timeout;
        link_script link;
        pvol_checks(link);
        // For a failing wait, attribute 0 makes queue_check send the bare rc; otherwise a plain
        // S-VOL answer ends the wait.
        queue_check(link, c.rc ? vol{0, 0, 0, 131, 0, 0, 0, 0, c.rc} : vol{3, 0, 0});
        EXPECT_EQ(takeoff(), c.rc);
        ASSERT_EQ(link.requests().size(), 4u);
        EXPECT_EQ(get_at<int32_t>(link.requests()[3], 204), c.sent);
        EXPECT_EQ(get_at<int32_t>(link.requests()[3], 208), 0);
        if (c.rc) {
            EXPECT_EQ(err, "daxotakeoff : 'twinexpect -g G1   -s pair -l -t 60000' returned [-23].\n");
        }
        // The wait sits between the sixth and seventh operation, so when it times out only the
        // cascaded resync is left undone.
        EXPECT_EQ(engine_script::seen.size(), c.rc ? 6u : 7u);
    }
}

}  // namespace
