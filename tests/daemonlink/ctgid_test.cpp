// CTGID allocation through the in-process responder: the bitmap choice and
// its limits, the old style's messages and codes, the ALL and cascade
// forms, the designated-id test and the group consistency checks.
#include "daemonlink/ctgid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "commands/ctlmain.h"
#include "ctxtest.h"
#include "linktest.h"
#include "support/link_script.h"

using ctxtest::body_of;
using ctxtest::param_of;
using linktest::count_of;
using twintest::link_script;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// What one array answers to a CTGID GETLDEV.
struct ans {
    // Written into one byte of the answer, so values run from 0 to 255. Zero makes the old style
    // refuse with -16 unless the copy is in-array, where ia_max counts instead.
    int max = 0;
    // Zero means no second limit. A nonzero value lowers the limit: {10, 3} is reported as 3.
    // Journal-based devices ignore it, as the bitmap cases show.
    int max2 = 0;
    std::vector<int> used;
    // False writes 0x7F, every bit except the top one, so an implementation that tests the whole
    // byte for nonzero instead of bit 7 fails these tests.
    bool map = true;
    // Old-style result for copies between arrays. A nonzero rc_found means rc_id is the id to
    // take. With rc_found zero, rc_id 255 reports that all ids are used (-41), and another value
    // is the biggest id in use (-39).
    int rc_found = 0, rc_id = 0;
    // The same trio for in-array copies, where ia_max replaces max as the limit. Here 255 with
    // ia_found zero gives -39 rather than -41.
    int ia_found = 0, ia_id = 0, ia_max = 0;
};

// Builds the editor that patches the parameter area of one scripted reply. The ans is taken and
// captured by value, so the temporaries written inline in the tests need not outlive the call.
link_script::editor answer(ans a) {
    return [a](unsigned char *m) {
        uint8_t *p = param_of(m);
        p[CTG_MAX] = static_cast<uint8_t>(a.max);
        p[CTG_MAX2] = static_cast<uint8_t>(a.max2);
        p[CTG_HASMAP] = a.map ? 0x80 : 0x7F;
        // Ids count from the top bit of each byte. Id 10 lands in byte 1 with mask 0x80 >> 2,
        // which is 0x20. A set bit means the id is used.
        for (int n : a.used) p[CTG_MAP + n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
        p[CTG_RC_FOUND] = static_cast<uint8_t>(a.rc_found);
        p[CTG_RC_ID] = static_cast<uint8_t>(a.rc_id);
        p[CTG_IA_FOUND] = static_cast<uint8_t>(a.ia_found);
        p[CTG_IA_ID] = static_cast<uint8_t>(a.ia_id);
        p[CTG_IA_MAX] = static_cast<uint8_t>(a.ia_max);
    };
}

// Both ends are included, so range(0, 4) gives the five ids 0 to 4. If from is above to, the
// result is empty.
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int n = from; n <= to; ++n) v.push_back(n);
    return v;
}

// Must match the logged heading character for character, spaces and stars included, because the
// tests count or search for it as a plain substring.
std::string dump_title(const char *t) { return std::string("               *****  ") + t + "  *****\n"; }

// Starts each test from an asynchronous group create that the test then varies. The context works
// on the fixture's own req, so changes made to req after make_ctx still take effect. They also
// outlive the context, so a loop over cases has to set again each request field that an earlier
// case changed.
struct CtgId : linktest::LinkFixture {
    pairop_req req{};
    ctxtest::ctx_ptr ctx;
    std::string err;
    void SetUp() override {
        LinkFixture::SetUp();
        ctl_reset();
        // Console lines appear only while this switch is on, and most tests compare them through
        // err. It is set after ctl_reset so that the reset cannot undo it.
        ctl_setmsgon(1);
        req.op_class = POP_CLASS_CREATE;
        req.op_type = POP_CREATE;
        req.selection = POP_SEL_GROUP;
        req.mu_no = POP_MU_NONE;
        req.fence = FENCE_ASYNC;
        ctx = ctxtest::make_ctx(&req, 2);
    }
    // Undoes SetUp in reverse order, so the control state changed by a test does not reach the
    // next one.
    void TearDown() override {
        ctl_reset();
        LinkFixture::TearDown();
    }
    // Runs f with standard error captured into err.
    template <typename F>
    int run(F f) {
        // GoogleTest allows one stderr capture at a time, so f must not call run itself. It must
        // also return normally, since the capture ends only at GetCapturedStderr.
        CaptureStderr();
        int rc = f();
        err = GetCapturedStderr();
        return rc;
    }
};

// ---- Bitmap choice ----

struct bitmap_case {
    const char *name;
    // Decides whether POPF_CTGID is set. When false, ctgid is still written to the request but
    // must have no influence on the choice.
    bool designate;
    int ctgid;
    bool jnl;  // device journal-based on both sides
    ans l, r;
    int rc;
    // A refused call can leave an id behind: the found or designated one stays stored although rc
    // is negative. Code that uses the id therefore has to look at rc first.
    int id;   // both CTGIDs afterwards
    int max;  // both maxima afterwards
    // Null means that nothing at all may be logged, not merely that the line is unchecked.
    const char *line;
    const char *console;
    bool dumps;
};

// Scripts one local and one remote answer per case and checks the code, both ids, both maxima, the
// log and the console. An undesignated request takes the lowest id clear in both maps, while a
// designated id must be in the same state on both sides: used on both is accepted, used on one
// gives -39.
TEST_F(CtgId, BitmapChoiceAndLimits) {
    // In the first case the local side uses 0 to 4 and the remote side 0, 1, 2 and 5, so 6 is the
    // lowest id free on both. With a local maximum of 5 nothing remains and the id stays -1. With
    // {10, 3} the search still runs up to 10 and finds 5, and only then is 5 refused against the
    // second maximum 3, which is why id 5 and maximum 3 remain stored. On journal-based devices
    // the limit is the smaller first maximum, min(10, 8) = 8, and 5 passes.
    const bitmap_case cases[] = {
        {"lowest id free on both", false, 0, false, {10, 0, range(0, 4)}, {10, 0, {0, 1, 2, 5}},
         0, 6, 10, nullptr, nullptr, false},
        {"both maxima 6", false, 0, false, {6, 0, range(0, 4)}, {6, 0, {0, 1, 2, 5}},
         0, 6, 6, nullptr, nullptr, false},
        {"local maximum 5", false, 0, false, {5, 0, range(0, 4)}, {255, 0, {0, 1, 2, 5}},
         -39, -1, -1, "[twinmake] L_CMD(GETCTGIDFROMBITMAP) ERROR : All CTGID has already been used.\n",
         nullptr, true},
        {"second maximum below the found id", false, 0, false, {10, 3, range(0, 4)}, {10, 0, {}},
         -39, 5, 3, "[twinmake] L_CMD(GETCTGIDFROMBITMAP) ERROR : All CTGID has already been used.\n",
         nullptr, true},
        {"second maximum below the designated id", true, 5, false, {10, 3, range(0, 4)}, {10, 0, {}},
         -3, 5, 3,
         "[twinmake] L_CMD(GETCTGIDFROMBITMAP) ERROR : requires '0 <= CTGID(5) <= DAXOMAXCTGID(3)'.\n",
         "twinmake: requires '0 <= DAXOCTGID <= 3'\n", false},
        {"journal-based on both sides ignores the second maximum", false, 0, true,
         {10, 3, range(0, 4)}, {8, 0, {}}, 0, 5, 8, nullptr, nullptr, false},
        {"journal-based designated above the limit", true, 20, true, {10, 0, {}}, {10, 0, {}},
         -3, 20, 10,
         "[twinmake] L_CMD(GETCTGIDFROMBITMAP) ERROR : requires '0 <= CTGID(20) <= KJMAXCTGID(10)'.\n",
         "twinmake: requires '0 <= KJCTGID <= 10'\n", false},
        {"designated used on both sides", true, 1, false, {10, 0, range(0, 4)}, {10, 0, {0, 1, 2, 5}},
         0, 1, 10, nullptr, nullptr, false},
        {"designated used on one side", true, 3, false, {10, 0, range(0, 4)}, {10, 0, {0, 1, 2, 5}},
         -39, 3, -1,
         "[twinmake] L_CMD(GETCTGIDFROMBITMAP) ERROR : Cannot use the designated CTGID(3).\n",
         nullptr, true},
        {"designated -2", true, -2, false, {10, 0, {}}, {10, 0, {}}, -39, -2, -1,
         "[twinmake] L_CMD(GETCTGIDFROMBITMAP) ERROR : Cannot get a new CTGID.\n", nullptr, true},
    };
    for (const bitmap_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log checks want an exact count of one, so text from the previous case has to go
        // first.
        linktest::captured().clear();
        // A fresh context puts ids and maxima back to -1. An id left from the previous case would
        // make the call return at once without asking.
        ctx = ctxtest::make_ctx(&req, 2);
        req.flags = c.designate ? uint32_t{POPF_CTGID} : 0u;
        // A designated -2 passes through the unsigned field and must come out negative again, as
        // the expected id of -2 shows.
        req.ctgid = static_cast<uint32_t>(c.ctgid);
        // Set on device 1 because that is the index passed to the call below. The case name counts
        // on both sides being journal-based, so the two flags move together.
        ctx->devs[1].l_jnl_known = ctx->devs[1].r_jnl_known = c.jnl;
        link_script s;
        // Replies are used up in the order of the requests, local first and then remote. Swapping
        // these two lines would swap the arrays.
        s.reply(0, answer(c.l));
        s.reply(0, answer(c.r));
        EXPECT_EQ(run([&] { return ctgid_frombitmap(ctx.get(), 1, 0); }), c.rc);
        EXPECT_EQ(ctx->l_ctgid, c.id);
        EXPECT_EQ(ctx->r_ctgid, c.id);
        EXPECT_EQ(ctx->l_maxctgid, c.max);
        EXPECT_EQ(ctx->r_maxctgid, c.max);
        if (c.line) {
            EXPECT_EQ(count_of(log(), c.line), 1) << log();
        }
        // Without an expected console text the capture must be empty, so a stray message fails the
        // case as well.
        EXPECT_EQ(err, c.console ? c.console : "");
        // Checked in each case, so a dump that appears for a plain range error (-3) is caught just
        // like one missing after -39.
        EXPECT_EQ(count_of(log(), dump_title("local bitmap")), c.dumps ? 1 : 0);
        EXPECT_EQ(count_of(log(), dump_title("remote bitmap")), c.dumps ? 1 : 0);
        if (!c.line) {
            EXPECT_EQ(log(), "");
        }
    }
}

// Passes index 1 yet expects the name, LUN and device numbers of device 0, because the whole group
// shares one id. The second half checks how the old style's messages differ from these.
TEST_F(CtgId, RequestAsksForTheFirstDevice) {
    ctx->devs[1].copy_mode = 1;  // device i's kind does not change the address
    link_script s;
    // Only the maximum is given. The remaining defaults mean a valid bitmap with no id used, so
    // both calls succeed.
    s.reply(0, answer({10}));
    s.reply(0, answer({10}));
    ASSERT_EQ(ctgid_frombitmap(ctx.get(), 1, 0), 0);
    ASSERT_EQ(s.requests().size(), 2u);
    const cmd_body &l = body_of(s.requests()[0]);
    const cmd_body &r = body_of(s.requests()[1]);
    EXPECT_FALSE(ctxtest::is_rcmd(s.requests()[0].data()));
    EXPECT_TRUE(ctxtest::is_rcmd(s.requests()[1].data()));
    // The group name sits at byte 128 of the message, ahead of the body that body_of returns.
    EXPECT_STREQ(reinterpret_cast<const char *>(s.requests()[1].data() + 128), "G1");
    for (const cmd_body *b : {&l, &r}) {
        EXPECT_EQ(b->opcode, CMDOP_GETLDEV);
        EXPECT_STREQ(b->devname, "dev0");
        EXPECT_EQ(b->lun, 3);
        EXPECT_EQ(b->flags, CMDF_DEVREC | CMDF_CTGID);
        // The bitmap form sends 0xFF on the remote side too. The old style's remote form below
        // sends 9 instead.
        EXPECT_EQ(b->mu_limit, 0xFF);
        EXPECT_EQ(b->rsg_lo, 0);
        EXPECT_EQ(b->fctbl, FCTBL_NONE);
    }
    EXPECT_EQ(l.array_id, 64015);
    EXPECT_EQ(l.ldev, 0);
    EXPECT_EQ(r.array_id, 64016);
    EXPECT_EQ(r.ldev, 0x100);
    EXPECT_EQ(r.unit, 1);

    // The designated old style leaves the flag out; its remote form sends
    // the half's MU-limit and resource-group bytes.
    ctx = ctxtest::make_ctx(&req, 1);
    // Selects the in-array branch, so the limit is ia_max, the final 10 in the replies. The 0
    // given for max would otherwise be refused with -16.
    ctx->devs[0].copy_mode = 1;
    req.flags = POPF_CTGID | POPF_SYNCCTG;
    req.ctgid = 2;
    s.reply(0, answer({0, 0, {}, false, 0, 0, 0, 0, 10}));
    s.reply(0, answer({0, 0, {}, false, 0, 0, 0, 0, 10}));
    ASSERT_EQ(lcmd_getctgid(ctx.get(), 0), 0);
    ASSERT_EQ(rcmd_getctgid(ctx.get(), 0), 0);
    // The same script keeps running, so these requests follow the two of the bitmap form at
    // indexes 0 and 1.
    const cmd_body &dl = body_of(s.requests()[2]);
    const cmd_body &dr = body_of(s.requests()[3]);
    EXPECT_EQ(dl.flags, CMDF_DEVREC | CMDF_INARRAY);
    EXPECT_EQ(dl.mu_limit, 0xFF);
    EXPECT_EQ(dr.flags, CMDF_DEVREC | CMDF_INARRAY);
    EXPECT_EQ(dr.mu_limit, 9);
    EXPECT_EQ(dr.rsg_lo, 0x34);
    // The designated id is stored even though ia_found is 0 in the reply: with a designated id
    // only the range is tested, not the array's proposal.
    EXPECT_EQ(ctx->l_ctgid, 2);
    EXPECT_EQ(ctx->r_maxctgid, 10);
}

// The last argument of ctgid_frombitmap names the side to ask in the old style when a bitmap is
// missing. For side 0 the local answer already lacks one, so the remote array is not asked for its
// map and two requests are enough. For side 1 the local map is valid and the remote one is not,
// which makes three.
TEST_F(CtgId, NoBitmapFallsBackToTheNamedSide) {
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        ctx = ctxtest::make_ctx(&req, 2);
        link_script s;
        s.reply(0, answer({10, 0, {}, side == 1}));
        if (side == 1) s.reply(0, answer({10, 0, {}, false}));
        // The old-style answer proposes id 7 with maximum 20. The 20 differs from the 10 in the
        // earlier answers, which proves that the maximum comes from this reply.
        s.reply(0, answer({20, 0, {}, false, 1, 7}));
        EXPECT_EQ(ctgid_frombitmap(ctx.get(), 1, side), 0);
        ASSERT_EQ(s.requests().size(), side == 1 ? 3u : 2u);
        const std::vector<uint8_t> &last = s.requests().back();
        EXPECT_EQ(ctxtest::is_rcmd(last.data()), side == 1);
        EXPECT_EQ(side == 1 ? ctx->r_ctgid : ctx->l_ctgid, 7);
        EXPECT_EQ(side == 1 ? ctx->r_maxctgid : ctx->l_maxctgid, 20);
        // The fall-back fills in the named side alone, whereas a successful bitmap choice sets
        // both ids.
        EXPECT_EQ(side == 1 ? ctx->l_ctgid : ctx->r_ctgid, -1);
    }
}

// With POPF_NOSEND the old-style calls return 0 without sending and leave the id at -1, so a zero
// return does not prove that an id was chosen. The bitmap query is still sent.
TEST_F(CtgId, BuildOnlyStopsOnlyTheOldStyle) {
    req.flags = POPF_NOSEND;
    link_script s;
    EXPECT_EQ(lcmd_getctgid(ctx.get(), 0), 0);
    EXPECT_EQ(rcmd_getctgid(ctx.get(), 0), 0);
    EXPECT_TRUE(s.requests().empty());
    // The bitmap form asks; its fall-back then sends nothing.
    s.reply(0, answer({10, 0, {}, false}));
    EXPECT_EQ(ctgid_frombitmap(ctx.get(), 0, 0), 0);
    EXPECT_EQ(s.requests().size(), 1u);
    EXPECT_EQ(ctx->l_ctgid, -1);
    // Ids 0 and 1 are each used on one side, so 2 is chosen. The context can be reused because the
    // fall-back above left its id at -1.
    s.reply(0, answer({10, 0, {0}}));
    s.reply(0, answer({10, 0, {1}}));
    EXPECT_EQ(ctgid_frombitmap(ctx.get(), 0, 0), 0);
    EXPECT_EQ(s.requests().size(), 3u);
    EXPECT_EQ(ctx->l_ctgid, 2);
}

// Covers the two ways to finish without sending anything: return 0 when no id is needed, and
// return -40 when the group spans several arrays.
TEST_F(CtgId, NothingToDoAndCrossedArrays) {
    struct idle_case {
        const char *name;
        int fence;
        uint32_t flags;
        uint8_t copy_mode;
        bool collect;
        int l_ctgid;
    } idle[] = {
        {"collect mode", FENCE_ASYNC, 0, 0, true, -1},
        {"id already chosen", FENCE_ASYNC, 0, 0, false, 4},
        {"synchronous without a consistency group", FENCE_DATA, 0, 0, false, -1},
        {"in-array copy without a consistency group", FENCE_ASYNC, 0, 1, false, -1},
    };
    for (const idle_case &c : idle) {
        SCOPED_TRACE(c.name);
        ctx = ctxtest::make_ctx(&req, 2);
        req.fence = c.fence;
        req.flags = c.flags;
        // Set on the request, not on a device. The old-style tests set the device's copy_mode
        // instead.
        req.copy_mode = c.copy_mode;
        ctx->collect = c.collect;
        ctx->l_ctgid = c.l_ctgid;
        link_script s;
        EXPECT_EQ(ctgid_frombitmap(ctx.get(), 0, 0), 0);
        EXPECT_TRUE(s.requests().empty());
    }

    // Clears the fence, flags and copy mode left by the loop, any of which could end the calls
    // below early with 0 instead of -40.
    req = pairop_req{};
    req.fence = FENCE_ASYNC;
    ctx = ctxtest::make_ctx(&req, 2);
    auto cas = ctxtest::make_ctx(&req, 2, "G2");
    // Marks the remote side of device 1 alone, yet the local form must refuse as well. The calls
    // pass index 1 to reach this device.
    ctx->devs[1].r_multi = 0x80;
    // Fills all 32 bytes and leaves no terminator, so the name has to be printed with a length
    // limit. The cascade message is the one that shows this name instead of G1.
    std::memcpy(ctx->devs[1].r_sp_group, "REMOTEGROUP-NAME-FILLS-32-BYTES!", 32);
    link_script s;
    EXPECT_EQ(lcmd_getctgid(ctx.get(), 1), -40);
    EXPECT_EQ(rcmd_getctgid(ctx.get(), 1), -40);
    EXPECT_EQ(ctgid_frombitmap(ctx.get(), 1, 1), -40);
    EXPECT_EQ(ctgid_fromcasbitmap(ctx.get(), cas.get(), 1), -40);
    // The refusal has to come before any message is sent, since no replies are scripted here.
    EXPECT_TRUE(s.requests().empty());
    for (const char *line : {
             "[twinmake] L_CMD(GETCTGID) ERROR : Group(G1) crossed Multiple DKC.\n",
             "[twinmake] R_CMD(GETCTGID) ERROR : Group(G1) crossed Multiple DKC.\n",
             "[twinmake] L_CMD(GETCTGIDFROMBITMAP) ERROR : Group(G1) crossed Multiple DKC.\n",
             "[twinmake] L_CMD(GETCTGIDFROMCASBITMAP) ERROR : Group(REMOTEGROUP-NAME-FILLS-32-BYTES!) "
             "crossed Multiple DKC.\n",
         })
        EXPECT_EQ(count_of(log(), line), 1) << line;
}

// ---- Old style ----

struct old_case {
    // remote picks rcmd_getctgid or lcmd_getctgid, and inarray picks which fields of the answer
    // count. The message texts differ between all four combinations.
    bool remote, inarray, designate;
    int ctgid;
    ans a;
    int rc;
    // A range error (-3) leaves the maximum stored but the id at -1. After -16, -39 and -41 both
    // stay at -1.
    int id, max;  // the side's CTGID and maximum afterwards
    const char *line;
    const char *console;
};

TEST_F(CtgId, OldStyleMessagesAndCodes) {
    // Found flags and ids are filled with 1, so the zero maximum is the only reason to refuse.
    const ans ia_max0{0, 0, {}, false, 1, 1, 1, 1, 0};
    // Here ia_max is 30, which shows that a copy between arrays does not borrow the in-array
    // maximum when its own is zero.
    const ans rc_max0{0, 0, {}, false, 1, 1, 1, 1, 30};
    // The in-array range cases give max 63 but ia_max 8, so designated id 9 must fail against 8.
    // For copies between arrays the limit itself is allowed: 63 passes with maximum 63, while 64
    // and -1 are refused with -3. Without a designated id, the found flag decides whether the
    // proposed id is taken.
    const old_case cases[] = {
        {false, true, false, 0, ia_max0, -16, -1, -1,
         "[twinmake] L_CMD(GETCTGID) ERROR :MAXVIRNCTGID is 0. Not support VIRNCTGID.\n", nullptr},
        {true, true, false, 0, ia_max0, -16, -1, -1,
         "[twinmake] R_CMD(GETCTGID) ERROR :MAXCTGID is 0. Not support VIRNCTGID.\n", nullptr},
        {false, true, true, 9, {63, 0, {}, false, 0, 0, 0, 0, 8}, -3, -1, 8,
         "[twinmake] L_CMD(GETCTGID) ERROR :requires '0 <= CTGID(9) <= MAXVIRNCTGID(8)'.\n",
         "twinmake: requires '0 <= VIRNCTGID <= 8'\n"},
        {true, true, true, 9, {63, 0, {}, false, 0, 0, 0, 0, 8}, -3, -1, 8,
         "[twinmake] R_CMD(GETCTGID) ERROR : requires '0 <= VIRNCTGID(9) <= VIRNMAXCTGID(8)'.\n",
         "twinmake: requires '0 <= VIRNCTGID <= 8'\n"},
        {false, true, false, 0, {63, 0, {}, false, 0, 0, 0, 255, 8}, -39, -1, -1,
         "[twinmake] L_CMD(GETCTGID) ERROR : All VIRNCTGID has already been used.\n", nullptr},
        {true, true, false, 0, {63, 0, {}, false, 0, 0, 0, 255, 8}, -39, -1, -1,
         "[twinmake] R_CMD(GETCTGID) ERROR : All CTGID has already been used in VIRN.\n", nullptr},
        {false, true, false, 0, {63, 0, {}, false, 0, 0, 0, 7, 8}, -39, -1, -1,
         "[twinmake] L_CMD(GETCTGID) ERROR : Cannot get a new VIRNCTGID. The biggest VIRNCTGID is 7.\n",
         nullptr},
        {true, true, false, 0, {63, 0, {}, false, 0, 0, 1, 6, 8}, 0, 6, 8, nullptr, nullptr},
        {false, false, false, 0, rc_max0, -16, -1, -1,
         "[twinmake] L_CMD(GETCTGID) ERROR :DAXOMAXCTGID is 0. Not supported DAXOCTGID.\n", nullptr},
        {true, false, false, 0, rc_max0, -16, -1, -1,
         "[twinmake] R_CMD(GETCTGID) ERROR :MAXCTGID is 0. Not supported DAXOAsync and KJ.\n", nullptr},
        {false, false, true, -1, {63}, -3, -1, 63,
         "[twinmake] L_CMD(GETCTGID) ERROR : requires '0 <= CTGID(-1) <= DAXOMAXCTGID(63)'.\n",
         "twinmake: requires '0 <= DAXOCTGID <= 63'\n"},
        {true, false, true, 64, {63}, -3, -1, 63,
         "[twinmake] R_CMD(GETCTGID) ERROR : requires '0 <= CTGID(64) <= MAXCTGID(63)'.\n",
         "twinmake: requires '0 <= CTGID <= 63'\n"},
        {true, false, true, 63, {63}, 0, 63, 63, nullptr, nullptr},
        {false, false, false, 0, {63, 0, {}, false, 0, 255}, -41, -1, -1,
         "[twinmake] L_CMD(GETCTGID) ERROR : All CTGID has already been used in NVB.\n", nullptr},
        {true, false, false, 0, {63, 0, {}, false, 0, 255}, -41, -1, -1,
         "[twinmake] R_CMD(GETCTGID) ERROR : All CTGID has already been used in NVB.\n", nullptr},
        {true, false, false, 0, {63, 0, {}, false, 0, 12}, -39, -1, -1,
         "[twinmake] R_CMD(GETCTGID) ERROR : Cannot get a new CTGID. The biggest CTGID for DAXO is 12.\n",
         nullptr},
        {false, false, false, 0, {63, 0, {}, false, 1, 4}, 0, 4, 63, nullptr, nullptr},
    };
    for (const old_case &c : cases) {
        SCOPED_TRACE(c.line ? c.line : "accepted");
        linktest::captured().clear();
        ctx = ctxtest::make_ctx(&req, 1);
        // The old style reads the copy kind from the device, so it is set here after each new
        // context.
        ctx->devs[0].copy_mode = c.inarray ? 1 : 0;
        req.flags = POPF_SYNCCTG | (c.designate ? uint32_t{POPF_CTGID} : 0u);
        req.ctgid = static_cast<uint32_t>(c.ctgid);
        link_script s;
        s.reply(0, answer(c.a));
        int rc = run([&] { return c.remote ? rcmd_getctgid(ctx.get(), 0) : lcmd_getctgid(ctx.get(), 0); });
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(c.remote ? ctx->r_ctgid : ctx->l_ctgid, c.id);
        EXPECT_EQ(c.remote ? ctx->r_maxctgid : ctx->l_maxctgid, c.max);
        // Each old-style call changes its own side only; the other id must still be -1.
        EXPECT_EQ(c.remote ? ctx->l_ctgid : ctx->r_ctgid, -1);
        if (c.line) {
            EXPECT_EQ(count_of(log(), c.line), 1) << log();
        } else {
            EXPECT_EQ(log(), "");
        }
        EXPECT_EQ(err, c.console ? c.console : "");
    }

    // The console line waits for the message switch; the log line does not.
    ctl_setmsgon(0);
    ctx = ctxtest::make_ctx(&req, 1);
    req.flags = POPF_CTGID;
    // One above the maximum of 63, so the call fails with -3 and would print a console line if the
    // switch were on.
    req.ctgid = 64;
    link_script s;
    s.reply(0, answer({63}));
    EXPECT_EQ(run([&] { return lcmd_getctgid(ctx.get(), 0); }), -3);
    EXPECT_EQ(err, "");
    // A failed request carries no usable answer. Its code must come back unchanged and appear in
    // the log.
    s.reply(-5);
    ctx = ctxtest::make_ctx(&req, 1);
    EXPECT_EQ(rcmd_getctgid(ctx.get(), 0), -5);
    EXPECT_EQ(count_of(log(), "[twinmake] R_CMD(GETCTGID) ERROR :rc = -5\n"), 1);
}

// ---- ALL forms ----

TEST_F(CtgId, AllArraysOfTheRings) {
    // The id must be free on every array in both rings, and each array's limit is its second
    // maximum if that is nonzero. In the second case the used ids 0 to 3 leave 4, and the limits
    // 20, 12 and 15 give 12. In the third the limit 2 bounds the search itself, so the id stays
    // -1, unlike the single-pair form, which finds an id first and tests it afterwards. The
    // missing-bitmap case still shows 20, because the first array was taken in before the second
    // failed.
    struct all_case {
        const char *name;
        std::vector<int> lnodes, rnodes;  // device of each node, oldest first
        std::vector<ans> answers;         // in asking order
        bool designate;
        int ctgid;
        int rc, id, max;
        const char *line;
    } cases[] = {
        {"empty rings", {}, {}, {}, false, 0, -39, -1, -1,
         "[twinmake] L_CMD(GETCTGIDFROMALLBITMAP) ERROR : No CTGID which is free on all DKCs exists.\n"},
        {"lowest id free everywhere", {0, 1}, {1}, {{20, 0, {0, 1}}, {30, 12, {2}}, {15, 0, {3}}},
         false, 0, 0, 4, 12, nullptr},
        {"nothing free up to the smallest share", {0}, {0}, {{20, 2, {0, 1}}, {15, 0, {2}}}, false, 0,
         -39, -1, 2,
         "[twinmake] L_CMD(GETCTGIDFROMALLBITMAP) ERROR : No CTGID which is free on all DKCs exists.\n"},
        {"designated used on one side", {0}, {0}, {{20, 0, {2}}, {15, 0, {}}}, true, 2, -39, 2, 15,
         "[twinmake] L_CMD(GETCTGIDFROMALLBITMAP) ERROR : Cannot use the designated CTGID(2).\n"},
        {"designated above the maximum", {0}, {0}, {{20, 0, {}}, {15, 0, {}}}, true, 16, -3, 16, 15,
         "[twinmake] L_CMD(GETCTGIDFROMALLBITMAP) ERROR : requires '0 <= CTGID(16) <= DAXOMAXCTGID(15)'.\n"},
        {"an array without a bitmap", {0}, {0}, {{20, 0, {}}, {15, 0, {}, false}}, false, 0, -16, -1, 20,
         "[twinmake] R_CMD(GETCTGIDFROMALLBITMAP) ERROR :CTGID bitmap is not suppored.\n"},
        {"an array without a maximum", {0}, {}, {{0}}, false, 0, -16, -1, -1,
         "[twinmake] L_CMD(GETCTGIDFROMALLBITMAP) ERROR :MAXCTGID is 0. Not supported CTGID.\n"},
    };
    for (const all_case &c : cases) {
        SCOPED_TRACE(c.name);
        linktest::captured().clear();
        ctx = ctxtest::make_ctx(&req, 2);
        req.flags = c.designate ? uint32_t{POPF_CTGID} : 0u;
        req.ctgid = static_cast<uint32_t>(c.ctgid);
        ctx->collect = 1;  // not looked at: the caller has just cleared it
        // Each device gets its own array number within a ring. The last argument is the device
        // whose name the request must carry.
        for (int d : c.lnodes) ASSERT_NE(ctgnode_add(&ctx->lring, 64015 + d, 0, 0, d), nullptr);
        for (int d : c.rnodes) ASSERT_NE(ctgnode_add(&ctx->rring, 64016 + d, 0, 0, d), nullptr);
        link_script s;
        for (const ans &a : c.answers) s.reply(0, answer(a));
        EXPECT_EQ(run([&] { return ctgid_fromallbitmap(ctx.get()); }), c.rc);
        EXPECT_EQ(ctx->l_ctgid, c.id);
        EXPECT_EQ(ctx->r_ctgid, c.id);
        EXPECT_EQ(ctx->l_maxctgid, c.max);
        // Every scripted answer must be consumed, so the length of answers also fixes how many
        // arrays are asked.
        EXPECT_EQ(s.pending(), 0u);
        // Runs on through both loops, which checks that the whole local ring is asked before the
        // remote one.
        size_t k = 0;
        for (int d : c.lnodes) {
            if (k >= s.requests().size()) break;
            EXPECT_FALSE(ctxtest::is_rcmd(s.requests()[k].data()));
            EXPECT_EQ(body_of(s.requests()[k++]).devname, "dev" + std::to_string(d));
        }
        for (int d : c.rnodes) {
            if (k >= s.requests().size()) break;
            EXPECT_TRUE(ctxtest::is_rcmd(s.requests()[k].data()));
            EXPECT_EQ(body_of(s.requests()[k++]).devname, "dev" + std::to_string(d));
        }
        if (c.line) {
            EXPECT_EQ(count_of(log(), c.line), 1) << log();
        } else {
            EXPECT_EQ(log(), "");
        }
        // Bitmaps are dumped only when no usable id was found or the designated one is taken.
        // Range errors and unusable answers leave them out.
        bool dumps = c.rc == -39;
        EXPECT_EQ(count_of(log(), dump_title("local bitmaps")), dumps ? 1 : 0);
        EXPECT_EQ(count_of(log(), dump_title("remote bitmaps")), dumps ? 1 : 0);
    }
}

// Chooses an id across the remote arrays of a primary group and of a second group cascaded from
// it, first by device and then over whole rings. One script serves all the calls, so its request
// list keeps growing.
TEST_F(CtgId, CascadeForms) {
    auto cas = ctxtest::make_ctx(&req, 1, "CASG");
    // The ring nodes are for ctgid_casallbitmap further down; the per-device form sends one
    // request for each group.
    ASSERT_NE(ctgnode_add(&cas->rring, 64020, 0, 0, 0), nullptr);
    ASSERT_NE(ctgnode_add(&ctx->rring, 64016, 0, 0, 1), nullptr);
    link_script s;

    // One device: the primary's remote array and the cascaded group's.
    s.reply(0, answer({10, 0, {0, 1}}));
    s.reply(0, answer({10, 0, {2}}));
    EXPECT_EQ(ctgid_fromcasbitmap(ctx.get(), cas.get(), 1), 0);
    EXPECT_EQ(ctx->l_ctgid, 3);
    // The chosen id is stored in the primary's context alone; the cascaded group's context keeps
    // -1.
    EXPECT_EQ(cas->l_ctgid, -1);
    ASSERT_EQ(s.requests().size(), 2u);
    EXPECT_STREQ(reinterpret_cast<const char *>(s.requests()[0].data() + 128), "G1");
    EXPECT_STREQ(reinterpret_cast<const char *>(s.requests()[1].data() + 128), "CASG");

    // Removes the id 3 just chosen, so that the next call has to choose again.
    ctx->l_ctgid = ctx->r_ctgid = -1;
    s.reply(0, answer({10}));
    // The primary's answer is good and the cascaded one fails, so the log line has to name the
    // secondary.
    s.reply(-7);
    EXPECT_EQ(ctgid_fromcasbitmap(ctx.get(), cas.get(), 0), -7);
    EXPECT_EQ(count_of(log(), "[twinmake] Secondary:R_CMD(CAS GETCTGIDFROMCASBITMAP) ERROR :rc = -7\n"), 1);
    // The primary's maximum 2 with ids 0 to 2 used leaves nothing, although the secondary is free
    // up to 10.
    s.reply(0, answer({2, 0, {0, 1, 2}}));
    s.reply(0, answer({10}));
    EXPECT_EQ(ctgid_fromcasbitmap(ctx.get(), cas.get(), 0), -39);
    EXPECT_EQ(count_of(log(), "[twinmake] L_CMD(GETCTGIDFROMCASBITMAP) ERROR : All CTGID has already been used.\n"), 1);
    EXPECT_EQ(count_of(log(), dump_title("Primary bitmap")), 1);
    EXPECT_EQ(count_of(log(), dump_title("Secondary bitmap")), 1);

    // All arrays: the cascaded ring first, then the primary's.
    linktest::captured().clear();
    // Remembers where the new requests start, because the earlier calls used the same script.
    size_t before = s.requests().size();
    // The smaller maximum, 1, limits the search. Id 0 is used on the cascaded side and id 1 on the
    // primary's, so none is left.
    s.reply(0, answer({1, 0, {0}}));
    s.reply(0, answer({9, 0, {1}}));
    EXPECT_EQ(ctgid_casallbitmap(ctx.get(), cas.get()), -39);
    ASSERT_EQ(s.requests().size(), before + 2);
    EXPECT_STREQ(reinterpret_cast<const char *>(s.requests()[before].data() + 128), "CASG");
    EXPECT_STREQ(reinterpret_cast<const char *>(s.requests()[before + 1].data() + 128), "G1");
    EXPECT_EQ(ctx->l_maxctgid, 1);
    const std::string &l = log();
    size_t line = l.find(
        "[twinmake] R_CMD(GETCTGIDFROMCASALLBITMAP) ERROR : No CTGID which is free on all DKCs exists.\n");
    // Cannot match the cascade heading by mistake: the stars and spaces come directly before the
    // title, and there the word cascade stands in between.
    size_t prim = l.find(dump_title("remote bitmaps"));
    size_t casd = l.find(dump_title("cascade remote bitmaps"));
    ASSERT_NE(line, std::string::npos);
    ASSERT_NE(prim, std::string::npos);
    ASSERT_NE(casd, std::string::npos);
    // The log gives the error line, then the primary's maps, then the cascaded ones, which is the
    // reverse of the asking order.
    EXPECT_LT(line, prim);
    EXPECT_LT(prim, casd);

    // One reply is enough, since the failure on the cascaded ring ends the call before the
    // primary's array is asked.
    s.reply(-4);
    ctx->l_ctgid = -1;
    EXPECT_EQ(ctgid_casallbitmap(ctx.get(), cas.get()), -4);
    EXPECT_EQ(count_of(log(), "[twinmake] R_CMD(CAS GETCTGIDCASALLBITMAP) ERROR :rc = -4\n"), 1);
}

// ---- Designated CTGID before a resync ----

TEST_F(CtgId, CheckDesignated) {
    // Each case designates id 5. An id already in use passes if it is the group's current one, and
    // the remote current id takes precedence: local 7 with remote 5 is accepted, local 7 alone
    // gives -42. Used without belonging to the group gives -3 with a dump, while above the limit
    // gives -3 without one. A cascaded resync looks at the remote side only, so local id 7 does
    // not matter there.
    struct check_case {
        const char *name;
        // extra is added to the fence, consistency-group and designated-id flags that every case
        // carries.
        uint32_t type, extra;  // op_type, further flags
        uint8_t l_flags, l_id, r_flags, r_id;  // device 0's CTG flags and ids
        std::vector<ans> answers;
        // asked counts the requests: two normally, one with POPF_LOCAL or a cascaded resync, none
        // for a create.
        int rc, asked;
        const char *line, *console;
        bool dumps;
    } cases[] = {
        {"free on both", POP_RESYNC, 0, 0, 0, 0, 0, {{10, 0, {4}}, {10, 0, {6}}}, 0, 2, nullptr, nullptr, false},
        {"remote side not asked: all free", POP_RESYNC, POPF_LOCAL, 0, 0, 0, 0, {{10}}, 0, 1, nullptr, nullptr,
         false},
        {"cascaded: only the remote side", POP_RESYNC + POP_CASCADE, 0, 0x01, 7, 0, 0, {{10}}, 0, 1, nullptr,
         nullptr, false},
        {"a different current CTGID", POP_RESYNC, 0, 0x01, 7, 0, 0, {{10}, {10}}, -42, 2,
         "[twinmake] L_CMD(CHECKCTGIDFG) ERROR : A different CTGID(7) is used in the group. (designated "
         "CTGID:5)\n",
         nullptr, false},
        {"the remote current CTGID wins", POP_RESYNC, 0, 0x01, 7, 0x01, 5, {{10, 0, {5}}, {10, 0, {5}}}, 0, 2,
         nullptr, nullptr, false},
        {"used and not the group's", POP_RESYNC, 0, 0, 0, 0, 0, {{10, 0, {5}}, {10}}, -3, 2,
         "[twinmake] L_CMD(CHECKCTGIDFG) ERROR : designated CTGID(5) is already used.\n",
         "twinmake: designated CTGID(5) is already used.\n", true},
        {"used by the group itself", POP_RESYNC, 0, 0x01, 5, 0, 0, {{10, 0, {5}}, {10, 0, {5}}}, 0, 2, nullptr,
         nullptr, false},
        {"above the second maximum", POP_RESYNC, 0, 0, 0, 0, 0, {{10}, {10, 4}}, -3, 2,
         "[twinmake] L_CMD(CHECKCTGIDFG) ERROR : requires '0 <= CTGID(5) <= DAXOMAXCTGID(4)'.\n",
         "twinmake: requires '0 <= DAXOCTGID <= 4'\n", false},
        {"no bitmap", POP_RESYNC, 0, 0, 0, 0, 0, {{10}, {10, 0, {}, false}}, -16, 2,
         "[twinmake] R_CMD(GETCTGID) ERROR :CTGID bitmap is not supported.\n", nullptr, false},
        {"not a resync", POP_CREATE, 0, 0, 0, 0, 0, {}, 0, 0, nullptr, nullptr, false},
    };
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.name);
        linktest::captured().clear();
        ctx = ctxtest::make_ctx(&req, 1);
        req.op_type = c.type;
        req.flags = POPF_FENCE | POPF_SYNCCTG | POPF_CTGID | c.extra;
        req.ctgid = 5;
        // Held by reference, so the flags and ids land in the context's own record. They describe
        // the CTGID the group has now, not the one requested.
        dev_rec &d = ctx->devs[0];
        d.l_ctgflags = c.l_flags, d.l_ctgid = c.l_id;
        d.r_ctgflags = c.r_flags, d.r_ctgid = c.r_id;
        link_script s;
        for (const ans &a : c.answers) s.reply(0, answer(a));
        EXPECT_EQ(run([&] { return ctgid_checkfg(ctx.get(), 0); }), c.rc);
        EXPECT_EQ(s.requests().size(), static_cast<size_t>(c.asked));
        // An id counts as tested once the answers could be judged, even when it was refused with
        // -3 or -42. A missing bitmap leaves the mark at -1.
        EXPECT_EQ(ctx->tested_ctgid, c.asked && c.rc != -16 ? 5 : -1);
        if (c.line) {
            EXPECT_EQ(count_of(log(), c.line), 1) << log();
        } else if (!c.dumps) {
            EXPECT_EQ(log(), "");
        }
        EXPECT_EQ(err, c.console ? c.console : "");
        EXPECT_EQ(count_of(log(), dump_title("local bitmap")), c.dumps ? 1 : 0);
        EXPECT_EQ(count_of(log(), dump_title("remote bitmap")), c.dumps ? 1 : 0);
        // The single request of a cascaded resync must go to the remote side.
        if (c.type == POP_RESYNC + POP_CASCADE && !s.requests().empty()) {
            EXPECT_TRUE(ctxtest::is_rcmd(s.requests()[0].data()));
        }
    }
    // Once tested, never again.
    link_script s;
    EXPECT_EQ(ctgid_checkfg(ctx.get(), 0), 0);
    EXPECT_TRUE(s.requests().empty());
}

// ---- Group consistency ----

TEST_F(CtgId, GroupConsistency) {
    // Device 0 supplies the reference flags and id, and device 1 is compared with them. Flags 0x80
    // and 0x81 differ and give -20, but a resync with a fence compares bit 7 alone, where they
    // agree. A cascaded resync gets that relief only on the remote half. Ids are compared after
    // the flags and only if the devices have a CTG: 3 against 4 gives -42 with 0x80 and passes
    // with 0x00.
    struct chk_case {
        const char *name;
        bool remote;
        uint32_t type, flags;
        uint8_t copy_mode;
        uint8_t f0, id0, f1, id1;  // CTG flags and CTGID of devices 0 and 1
        // Zero makes device 0 SMPL, so it leaves no reference and device 1 passes despite its
        // different flags and id.
        int stat0;
        int rc;  // of device 1 (device 0 always passes)
        const char *line;
    } cases[] = {
        {"async then sync CTG", false, POP_CREATE, 0, 0, 0x80, 3, 0x81, 3, 3, -20,
         "local:[twinmake] Inconsist of volume type (ASYNC/KJ/SYNC-CTG/SYNC(no CTGID)) of devname[dev1]\n"},
        {"resync with a fence compares bit 7 only", false, POP_RESYNC, POPF_FENCE, 0, 0x80, 3, 0x81, 3, 3, 0,
         nullptr},
        {"resync without a fence", false, POP_RESYNC, 0, 0, 0x80, 3, 0x81, 3, 3, -20,
         "local:[twinmake] Inconsist of volume type (ASYNC/KJ/SYNC-CTG/SYNC(no CTGID)) of devname[dev1]\n"},
        {"cascaded resync counts only for the remote half", false, POP_RESYNC + POP_CASCADE, POPF_FENCE, 0,
         0x80, 3, 0x81, 3, 3, -20,
         "local:[twinmake] Inconsist of volume type (ASYNC/KJ/SYNC-CTG/SYNC(no CTGID)) of devname[dev1]\n"},
        {"remote half of a cascaded resync", true, POP_RESYNC + POP_CASCADE, POPF_FENCE, 0, 0x80, 3, 0x81, 3,
         3, 0, nullptr},
        {"remote in-array", true, POP_CREATE, 0, 1, 0x01, 3, 0x00, 3, 3, -20,
         "remote:[twinmake] Inconsist of volume type (with CTGID / with no CTGID) in devname[dev1]\n"},
        {"another CTGID", false, POP_CREATE, 0, 0, 0x80, 3, 0x80, 4, 3, -42,
         "local:[twinmake] Inconsist of CTGID[4] in devname[dev1] with 3\n"},
        {"remote, another CTGID", true, POP_CREATE, 0, 0, 0x80, 3, 0x80, 4, 3, -42,
         "remote:[twinmake] Inconsist of CTGID[4] in devname[dev1] with 3\n"},
        {"no CTG: the id does not count", false, POP_CREATE, 0, 0, 0x00, 3, 0x00, 4, 3, 0, nullptr},
        {"an SMPL device sets nothing", false, POP_CREATE, 0, 0, 0x81, 9, 0x80, 4, 0, 0, nullptr},
        {"against the designated CTGID", false, POP_RESYNC, POPF_FENCE | POPF_CTGID | POPF_SYNCCTG, 0, 0x01, 5,
         0x01, 4, 3, -42, "local:[twinmake] Inconsist of CTGID[4] in devname[dev1] with designated CTGID[5]\n"},
    };
    for (const chk_case &c : cases) {
        SCOPED_TRACE(c.name);
        linktest::captured().clear();
        ctx = ctxtest::make_ctx(&req, 2);
        req.op_type = c.type;
        req.flags = c.flags;
        req.ctgid = 5;
        for (int i = 0; i < 2; ++i) {
            dev_rec &d = ctx->devs[i];
            d.copy_mode = c.copy_mode;
            // The values go to the side under test only; the other half keeps what make_ctx gave
            // it.
            uint8_t f = i ? c.f1 : c.f0, id = i ? c.id1 : c.id0;
            (c.remote ? d.r_ctgflags : d.l_ctgflags) = f;
            (c.remote ? d.r_ctgid : d.l_ctgid) = id;
        }
        (c.remote ? ctx->devs[0].r_stat : ctx->devs[0].l_stat) = c.stat0;
        // Both checks share one signature, so a pointer picks the half and the same expectations
        // serve for either.
        auto chk = c.remote ? grpchk_rctgid : grpchk_lctgid;
        // Device 0 has to be checked first, because this call records the reference that the next
        // one compares with.
        EXPECT_EQ(chk(ctx.get(), 0), 0);
        EXPECT_EQ(chk(ctx.get(), 1), c.rc);
        if (c.line) {
            EXPECT_EQ(count_of(log(), c.line), 1) << log();
        } else {
            EXPECT_EQ(log(), "");
        }
    }

    // The reference comes from the context's CTGID before the device's.
    ctx = ctxtest::make_ctx(&req, 1);
    req.op_type = POP_CREATE;
    req.flags = 0;
    // With 8 in the context and 3 on the device, even the first device fails. The reference id
    // comes from the context, while the reference flags 0x80 come from the device.
    ctx->l_ctgid = 8;
    ctx->devs[0].l_ctgflags = 0x80;
    ctx->devs[0].l_ctgid = 3;
    EXPECT_EQ(grpchk_lctgid(ctx.get(), 0), -42);
    EXPECT_EQ(ctx->ref_ctgid, 8);
    EXPECT_EQ(ctx->ref_ctgflags, 0x80);
    // The reference binds the remote halves too.
    EXPECT_EQ(grpchk_rctgid(ctx.get(), 0), -20);
}

// ---- Bit tests ----

TEST(CtgIdBits, FreeAndNextFree) {
    // Calls the two bit helpers on a hand-made answer, with no fixture or script. Both count ids
    // above the maximum as unavailable, whatever their bits say.
    uint8_t rep[CMD_PARAM_LEN] = {};
    rep[CTG_MAX] = 9;
    // Gives 0xC1 in the first map byte and 0xC0 in the second. Ids 2 to 6 are free, and 10 is
    // clear but lies above the maximum 9.
    for (int n : {0, 1, 7, 8, 9}) rep[CTG_MAP + n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    EXPECT_EQ(ctgid_isfree(rep, 0), 0);
    EXPECT_EQ(ctgid_isfree(rep, 2), 1);
    EXPECT_EQ(ctgid_isfree(rep, 10), 0);  // above the maximum, though its bit is clear
    EXPECT_EQ(ctgid_isfree(rep, -1), 0);
    EXPECT_EQ(ctgid_nextfree(rep, 0), 2);
    // The start id itself is a candidate, so a free 3 is returned as it is.
    EXPECT_EQ(ctgid_nextfree(rep, 3), 3);
    // Ids 7, 8 and 9 are used and the search ends at the maximum, so it must not go on to the
    // clear bit of 10.
    EXPECT_EQ(ctgid_nextfree(rep, 7), -1);
    EXPECT_EQ(ctgid_nextfree(rep, 10), -1);
    rep[CTG_MAX] = 255;
    std::memset(rep + CTG_MAP, 0xFF, CTG_MAP_LEN);
    // Clears the lowest bit of byte 31, which is id 31 * 8 + 7 = 255, the last one a 32-byte map
    // can hold.
    rep[CTG_MAP + 31] = 0xFE;
    EXPECT_EQ(ctgid_nextfree(rep, 0), 255);
    EXPECT_EQ(ctgid_isfree(rep, 255), 1);
    // A start of 256 must not be cut down to a byte: it would become 0 and the search would return
    // 255 instead of -1.
    EXPECT_EQ(ctgid_nextfree(rep, 256), -1);
}

}  // namespace
