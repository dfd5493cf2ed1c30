// CTQM orders and reads: parameter bytes, which requests a build-only
// operation still sends, and where the data lands.
#include "daemonlink/ctqmreq.h"

#include <cstring>
#include <functional>
#include <string>

#include "ctxtest.h"
#include "linktest.h"
#include "support/link_script.h"

using ctxtest::body_of;
using ctxtest::param_of;
using linktest::count_of;
using twintest::link_script;

namespace {

// Checks the CTQM orders and reads against a scripted link, one call at a time. Each test calls
// them on the context that SetUp builds, then looks at the requests link_script recorded, at the
// two CTQM halves of the device records, or at the log. The context keeps a pointer to req, not a
// copy, so a test can change req.flags after SetUp and the calls see it. For the same reason req
// is declared before ctx: members go in reverse order, and the context must go first.
struct Ctqm : linktest::LinkFixture {
    pairop_req req{};
    ctxtest::ctx_ptr ctx;
    void SetUp() override {
        LinkFixture::SetUp();
        req.mu_no = POP_MU_NONE;
        ctx = ctxtest::make_ctx(&req, 2, "G1", "twinbreak");
    }
};

struct order_case {
    const char *name;
    std::function<int(grp_context *, int)> call;
    bool remote;
    // Byte 1 is the order code and byte 4 is 2 for order 6. Bytes 5 to 8 hold a 32-bit word, high
    // byte first: 0x89ABCDEF travels as 89 AB CD EF.
    uint8_t p[9];  // parameter bytes 0..8
};

TEST_F(Ctqm, OrdersCarryTheirCodeAndMark) {
    const order_case cases[] = {
        {"L order 8", lcmd_setctqmorder8, false, {0, 8, 0, 0, 0, 0, 0, 0, 0}},
        {"R order 8", rcmd_setctqmorder8, true, {0, 8, 0, 0, 0, 0, 0, 0, 0}},
        {"L order 6", lcmd_setctqmorder6, false, {0, 6, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"R order 6", rcmd_setctqmorder6, true, {0, 6, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"L order 5", [](grp_context *c, int i) { return lcmd_setctqmorder5(c, i, 0x89ABCDEFu); },
         false, {0, 5, 0, 0, 0, 0x89, 0xAB, 0xCD, 0xEF}},
        {"R order 5", [](grp_context *c, int i) { return rcmd_setctqmorder5(c, i, 0x01020304u); },
         true, {0, 5, 0, 0, 0, 0x01, 0x02, 0x03, 0x04}},
    };
    for (const order_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh script for each row, so requests()[0] is always this row's own message.
        link_script s;
        s.reply(0);
        EXPECT_EQ(c.call(ctx.get(), 1), 0);
        ASSERT_EQ(s.requests().size(), 1u);
        const std::vector<uint8_t> &m = s.requests()[0];
        EXPECT_EQ(ctxtest::is_rcmd(m.data()), c.remote);
        const cmd_body &b = body_of(m);
        EXPECT_EQ(b.opcode, CMDOP_SETCTQMORDER);
        EXPECT_STREQ(b.devname, "dev1");
        // Index 1 tells the device's own values from the first one's: make_ctx gives LUN 3 + 1 = 4
        // and LDEV 0x100 + 1 = 0x101.
        EXPECT_EQ(b.lun, 4);
        EXPECT_EQ(b.ldev, 0x101);
        EXPECT_EQ(b.flags, CMDF_DEVREC);
        // The limit comes from the side that is addressed: make_ctx sets 7 for the local half and
        // 9 for the remote one.
        EXPECT_EQ(b.mu_limit, c.remote ? 9 : 7);
        // The low byte of the 0x1234 that make_ctx puts on both sides.
        EXPECT_EQ(b.rsg_lo, 0x34);
        EXPECT_EQ(std::memcmp(b.param, c.p, sizeof c.p), 0);
        for (int k = 9; k < CMD_PARAM_LEN; ++k) ASSERT_EQ(b.param[k], 0) << k;
        if (c.remote) {
            // A remote message has the group name at 128, where a local one has its command body;
            // the remote body starts at 220.
            EXPECT_STREQ(reinterpret_cast<const char *>(m.data() + 128), "G1");
        }
    }
}

// With POPF_NOSEND an order still returns 0 but sends nothing, while a read, plain or locked, goes
// out. The replies are queued after the orders, for the two reads.
TEST_F(Ctqm, BuildOnlyStopsTheOrdersButNotTheReads) {
    req.flags = POPF_NOSEND;
    link_script s;
    EXPECT_EQ(lcmd_setctqmorder8(ctx.get(), 0), 0);
    EXPECT_EQ(rcmd_setctqmorder6(ctx.get(), 0), 0);
    EXPECT_EQ(rcmd_setctqmorder5(ctx.get(), 0, 7), 0);
    EXPECT_TRUE(s.requests().empty());
    s.reply(0);
    s.reply(0);
    EXPECT_EQ(lcmd_getctqmdata(ctx.get(), 0), 0);
    EXPECT_EQ(rcmd_getctqmdata_lk(ctx.get(), 0), 0);
    ASSERT_EQ(s.requests().size(), 2u);
    EXPECT_EQ(body_of(s.requests()[0]).opcode, CMDOP_GETCTQMDATA);
    EXPECT_EQ(body_of(s.requests()[1]).opcode, CMDOP_GETCTQMDATA_LK);
}

// The reply's 406 bytes of CTQM data: byte k = k % 251 + 1, the bytes after
// them 0xEE so that a longer copy shows.
void ctqm_data(unsigned char *m) {
    uint8_t *p = param_of(m);
    // The pattern runs from 1 to 251 and is never 0, so a copied byte always differs from a
    // cleared record. Its period is not 256, so data shifted by a whole 256 bytes would not match
    // either.
    for (int k = 0; k < CMD_PARAM_LEN; ++k) p[k] = k < CTQM_DATA_LEN ? k % 251 + 1 : 0xEE;
}

TEST_F(Ctqm, DataGoesOnlyIntoTheAskedHalf) {
    uint8_t want[CTQM_DATA_LEN], zero[CTQM_DATA_LEN] = {};
    for (int k = 0; k < CTQM_DATA_LEN; ++k) want[k] = static_cast<uint8_t>(k % 251 + 1);
    dev_rec &d = ctx->devs[1];
    link_script s;
    s.reply(0, ctqm_data);
    EXPECT_EQ(lcmd_getctqmdata(ctx.get(), 1), 0);
    EXPECT_EQ(std::memcmp(d.l_ctqmdata, want, CTQM_DATA_LEN), 0);
    EXPECT_EQ(std::memcmp(d.r_ctqmdata, zero, CTQM_DATA_LEN), 0);
    // The locked read decides on this byte; the plain read stores it like the rest.
    EXPECT_EQ(d.l_ctqmdata[CTQM_LK_UNUSABLE], want[CTQM_LK_UNUSABLE]);

    // Cleared so that a remote read writing to the local half as well would show.
    std::memset(d.l_ctqmdata, 0, CTQM_DATA_LEN);
    s.reply(0, ctqm_data);
    EXPECT_EQ(rcmd_getctqmdata(ctx.get(), 1), 0);
    EXPECT_EQ(std::memcmp(d.r_ctqmdata, want, CTQM_DATA_LEN), 0);
    EXPECT_EQ(std::memcmp(d.l_ctqmdata, zero, CTQM_DATA_LEN), 0);
    // Device 1 was asked, so its neighbour has to stay empty.
    EXPECT_EQ(std::memcmp(ctx->devs[0].r_ctqmdata, zero, CTQM_DATA_LEN), 0);
}

// A failing code comes back unchanged and is logged once under the context's command name. The
// reply carries full CTQM data along with rc -37, so a read that copied before looking at the code
// would fill the record and fail the checks after the loop.
TEST_F(Ctqm, FailuresAreLoggedAndLeaveTheRecord) {
    struct fail_case {
        std::function<int(grp_context *, int)> call;
        const char *line;
    };
    const fail_case cases[] = {
        {lcmd_setctqmorder8, "[twinbreak] L_CMD(SETCTQMORDER) ERROR :rc = -37\n"},
        {[](grp_context *c, int i) { return rcmd_setctqmorder5(c, i, 1); },
         "[twinbreak] R_CMD(SETCTQMORDER) ERROR :rc = -37\n"},
        {lcmd_getctqmdata, "[twinbreak] L_CMD(GETCTQMDATA) ERROR :rc = -37\n"},
        {rcmd_getctqmdata, "[twinbreak] R_CMD(GETCTQMDATA) ERROR :rc = -37\n"},
        {lcmd_getctqmdata_lk, "[twinbreak] L_CMD(GETCTQMDATA/LK) ERROR :rc = -37\n"},
        {rcmd_getctqmdata_lk, "[twinbreak] R_CMD(GETCTQMDATA/LK) ERROR :rc = -37\n"},
    };
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.line);
        linktest::captured().clear();
        link_script s;
        s.reply(-37, ctqm_data);
        EXPECT_EQ(c.call(ctx.get(), 0), -37);
        EXPECT_EQ(count_of(log(), c.line), 1);
    }
    uint8_t zero[CTQM_DATA_LEN] = {};
    EXPECT_EQ(std::memcmp(ctx->devs[0].l_ctqmdata, zero, CTQM_DATA_LEN), 0);
    EXPECT_EQ(std::memcmp(ctx->devs[0].r_ctqmdata, zero, CTQM_DATA_LEN), 0);
}

// The locked read turns the value 1 in the deciding byte into -34; 0 and 2 both give 0. It stores
// nothing in either half even when it succeeds, and -34 is an answer, not a link failure, so no
// ERROR line is logged.
TEST_F(Ctqm, LockedFormRefusesOnlyAnUnusableVolume) {
    const struct {
        uint8_t b405;
        int rc;
    } cases[] = {{0, 0}, {1, -34}, {2, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.b405);
        for (bool remote : {false, true}) {
            link_script s;
            s.reply(0, [&](unsigned char *m) {
                // The pattern goes in first, since it would otherwise overwrite the byte under
                // test.
                ctqm_data(m);
                param_of(m)[CTQM_LK_UNUSABLE] = c.b405;
            });
            int rc = remote ? rcmd_getctqmdata_lk(ctx.get(), 0) : lcmd_getctqmdata_lk(ctx.get(), 0);
            EXPECT_EQ(rc, c.rc);
        }
    }
    uint8_t zero[CTQM_DATA_LEN] = {};
    EXPECT_EQ(std::memcmp(ctx->devs[0].l_ctqmdata, zero, CTQM_DATA_LEN), 0);
    EXPECT_EQ(std::memcmp(ctx->devs[0].r_ctqmdata, zero, CTQM_DATA_LEN), 0);
    EXPECT_EQ(log().find("ERROR"), std::string::npos);
}

}  // namespace
