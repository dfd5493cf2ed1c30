/*
 * Checks wtevt_mode and wtevt_body, the work behind twinprobe and twinexpect, against scripted
 * daemon replies. A test fills one option record, run() answers the request with bytes at fixed
 * offsets, and the test compares the return value, the console text and, in places, the request
 * sent and the fields written back. The record keeps its values between runs inside a test, so a
 * table row has to set again whatever an earlier row may have changed.
 */
#include "commands/wtevt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commands/ctlmain.h"
#include "commands/daxoppevt.h"
#include "foundation/pairstat.h"
#include "support/link_script.h"
#include "support/msgfield.h"

using twintest::link_script;

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// The defaults describe an ordinary pair: attr 2 reads as P-VOL, fence 2 as DATA and bits 0x4 as
// PAIR, so a test sets just the fields it is about.
struct reply_vals {
    uint8_t attr = 2, fence = 2, minap = 0, blocked = 0, ctgid = 0;
    uint32_t bits = 0x4;
};

class WtEvt : public ::testing::Test {
protected:
    void SetUp() override {
        ctl_reset();
        pstat_reset();
        // Zeroing leaves opt_flags, status_mask and copy_mode at 0, which makes a plain twinprobe
        // on one named volume. The -1 values must come after it or they would be wiped.
        std::memset(&rec, 0, sizeof rec);
        rec.cmd_id = CMD_TWINPROBE;
        rec.selection = 2;
        rec.mu_no = -1;
        rec.timeout = -1;
        rec.interval = -1;
        std::strcpy(rec.group, "grp");
        std::strcpy(rec.volume, "vol1");
    }
    // The side set by pstat_setdspside is global, so it is cleared here for tests of other
    // fixtures in the same program.
    void TearDown() override { pstat_reset(); }

    // Runs the body against one reply; answer, standard output and error.
    int run(const reply_vals &v, int rc = 0) {
        link_script link;
        // Writes raw bytes at the offsets wtevt_body reads. Bytes 199, 214 and 244 are the same in
        // every run and come back as vol_jnlid, vol_pace and vol_flag.
        link.reply(rc, [&](unsigned char *m) {
            m[197] = v.minap, m[198] = v.blocked, m[199] = 0x3C;
            m[212] = v.attr, m[213] = v.fence, m[214] = 131, m[215] = v.ctgid;
            put_at<uint32_t>(m, 216, v.bits);
            m[244] = 1;
        });
        CaptureStdout();
        CaptureStderr();
        int r = wtevt_body(rec.cmd_id == CMD_TWINEXPECT ? "twinexpect" : "twinprobe", &rec);
        out = GetCapturedStdout();
        err = GetCapturedStderr();
        // Keeps the first request only. When nothing was sent, the bytes of the run before remain.
        if (!link.requests().empty()) sent = link.requests()[0];
        return r;
    }
    log_capture quiet;  // log lines stay off the captured console
    opt_rec rec;
    std::string out, err;
    std::vector<uint8_t> sent;
};

// OPTF_SVOL_SIDE adds ten to the twinexpect mode: 2 becomes 12, and 5, the mode under OPTF_LOCAL,
// becomes 15.
TEST_F(WtEvt, ModeByCommandAndFlags) {
    struct {
        int cmd;
        uint32_t flags;
        int32_t mode;
    } cases[] = {
        {CMD_TWINPROBE, 0, 1},
        {CMD_TWINPROBE, OPTF_REMOTE, 4},
        {CMD_TWINEXPECT, 0, 2},
        {CMD_TWINEXPECT, OPTF_SVOL_SIDE, 12},
        {CMD_TWINEXPECT, OPTF_LOCAL, 5},
        {CMD_TWINEXPECT, OPTF_LOCAL | OPTF_SVOL_SIDE, 15},
    };
    for (const auto &c : cases) EXPECT_EQ(wtevt_mode(c.cmd, c.flags), c.mode) << c.cmd << " " << c.flags;
}

TEST_F(WtEvt, RequestBytesAndResultsWrittenBack) {
    rec.cmd_id = CMD_TWINEXPECT;
    rec.copy_mode = 1;
    rec.status_mask = 0x1004;
    rec.timeout = 6000;
    rec.interval = 300;
    rec.mu_no = 66;
    // The request carries the first 31 characters and a terminating zero, so XYZ must be cut off.
    std::strcpy(rec.volume, "v234567890123456789012345678901XYZ");  // 34 characters
    reply_vals v;
    v.minap = 4;
    EXPECT_EQ(run(v), 0);
    EXPECT_EQ(out, "twinexpect : Wait status done.\n");
    // Stops the test on a wrong size, since the reads below go as far as byte 243.
    ASSERT_EQ(sent.size(), 248u);
    EXPECT_EQ(get_at<int32_t>(sent, 112), 11);
    EXPECT_EQ(get_at<int32_t>(sent, 124), 120);
    EXPECT_EQ(get_at<int32_t>(sent, 128), 2);
    EXPECT_EQ(sent[132], 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(&sent[133]), "grp");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&sent[165])), "v234567890123456789012345678901");
    EXPECT_EQ(get_at<uint32_t>(sent, 200), 0x1004u);
    EXPECT_EQ(get_at<int32_t>(sent, 204), 6000);
    EXPECT_EQ(get_at<int32_t>(sent, 208), 300);
    EXPECT_EQ(get_at<int32_t>(sent, 240), 66);
    EXPECT_EQ(rec.vol_attr, 2);
    EXPECT_EQ(rec.vol_minap, 4);
    EXPECT_EQ(rec.vol_pace, 131);
    EXPECT_EQ(rec.vol_jnlid, 0x3C);
    EXPECT_EQ(rec.vol_flag, 1);
    EXPECT_EQ(rec.vol_bits, 0x4u);

    rec.selection = 1;  // the whole group: no volume name
    EXPECT_EQ(run(v), 0);
    EXPECT_EQ(sent[165], 0);
}

// With status_mask at 0 twinexpect reports the current state, and the answer groups the states: 1
// for SMPL, 2 for COPY, 3 for PAIR or PFUL, 4 for PSUS or SSUS, 5 for PSUE. Empty bits count as
// SMPL here, while twinprobe prints UNDEF for them.
TEST_F(WtEvt, ExpectWithoutWait) {
    struct {
        uint32_t bits;
        uint32_t flags;
        bool dsp;
        int answer;
        const char *out;
    } cases[] = {
        {0x0001, 0, false, 1, "twinexpect : status is SMPL.\n"},
        {0x0000, 0, false, 1, "twinexpect : status is SMPL.\n"},
        {0x0802, 0, false, 2, "twinexpect : status is COPY,RCPY.\n"},
        {0x0004, 0, false, 3, "twinexpect : status is PAIR.\n"},
        {0x1000, 0, true, 3, "twinexpect : status is PFUL.\n"},
        {0x0008, 0, false, 4, "twinexpect : status is PSUS.\n"},
        {0x4000, OPTF_SVOL_SIDE, false, 4, "twinexpect : status is SSUS.\n"},
        {0x0040, 0, false, 5, "twinexpect : status is PSUE.\n"},
    };
    rec.cmd_id = CMD_TWINEXPECT;
    for (const auto &c : cases) {
        // Set on each row, false included, or the side of the PFUL row would carry over to the
        // rows after it.
        pstat_setdspside(c.dsp);
        rec.opt_flags = c.flags;
        reply_vals v;
        v.bits = c.bits;
        EXPECT_EQ(run(v), c.answer) << std::hex << c.bits;
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, "");
    }
}

// 0x42 joins 0x02 (COPY) and 0x40 (PSUE), which have no common answer, so the result is -27. The
// console gets the state names, and the log line adds the bitmap.
TEST_F(WtEvt, ExpectInconsistentMix) {
    rec.cmd_id = CMD_TWINEXPECT;
    reply_vals v;
    v.bits = 0x0042;
    log_capture log;
    EXPECT_EQ(run(v), -27);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "twinexpect :Inconsistent status.(status = COPY,PSUE)\n");
    EXPECT_NE(log.text().find("twinexpect :Inconsistent status.(status = COPY,PSUE),(bitmap = 0x00000042)\n"),
              std::string::npos);
}

// Under OPTF_VCHK_SS the answer is a base for the volume plus a digit for the state: S-VOL in PAIR
// is 30 + 3 = 33. A P-VOL starts from 20, or from 40 when its fence is ASYNC, so PAIR is then 43.
// With no check flag the answer is attr itself. MINAP prints as the byte less one, 3 as 2, and is
// left out for 0. Fence 12 prints as DATA yet still brings the CTGID.
TEST_F(WtEvt, ProbeLinesAndEncodings) {
    struct {
        uint8_t attr, fence, minap, blocked, ctgid;
        uint32_t bits;
        uint8_t copy_mode;
        uint32_t flags;
        int answer;
        const char *out;
    } cases[] = {
        {1, 0, 0, 0, 0, 0x1, 0, 0, 1, "twinprobe : Volstat is SMPL.[status = SMPL]\n"},
        {1, 0, 0, 1, 0, 0x1, 0, OPTF_VCHK_SS, 11,
         "twinprobe : Volstat is SMPL.[status = SMPL LDEV = BLOCKED ]\n"},
        {2, 4, 0, 0, 7, 0x4, 0, OPTF_VCHK_SS, 43,
         "twinprobe : Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 7]\n"},
        {2, 14, 3, 0, 7, 0x1000, 0, OPTF_VCHK_SS, 47,
         "twinprobe : Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 7 MINAP = 2 ]\n"},
        {2, 14, 3, 1, 7, 0x1000, 0, 0, 2,
         "twinprobe : Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 7 MINAP = 2 LDEV = BLOCKED ]\n"},
        {3, 2, 0, 0, 0, 0x4, 0, OPTF_VCHK_SS, 33,
         "twinprobe : Volstat is S-VOL.[status = PAIR fence = DATA]\n"},
        {3, 1, 5, 0, 0, 0x2000, 0, OPTF_VCHK_SS, 34,
         "twinprobe : Volstat is S-VOL.[status = PSUS fence = STATUS MINAP = 4 ]\n"},
        {3, 12, 0, 0, 9, 0x0802, 0, OPTF_VCHK_SS, 32,
         "twinprobe : Volstat is S-VOL.[status = COPY,RCPY fence = DATA CTGID = 9]\n"},
        {2, 0, 0, 0, 0, 0x0, 0, OPTF_VCHK_SS, 24, "twinprobe : Volstat is P-VOL.[status = UNDEF fence = NEVER]\n"},
        {2, 0, 0, 0, 0, 0x40, 0, OPTF_VCHK_SS, 25, "twinprobe : Volstat is P-VOL.[status = PSUE fence = NEVER]\n"},
        {2, 0, 0, 0, 0, 0x400, 0, OPTF_VCHK_SS, 26, "twinprobe : Volstat is P-VOL.[status = PDUB fence = NEVER]\n"},
        {2, 0, 0, 0, 0, 0x8001, 0, OPTF_VCHK_SS, 29, "twinprobe : Volstat is P-VOL.[status = SMPL fence = NEVER]\n"},
        {2, 0, 0, 0, 0, 0x0201, 0, OPTF_VCHK_SS, 25, "twinprobe : Volstat is P-VOL.[status = SMPL,PSUE fence = NEVER]\n"},
        {2, 0, 0, 0, 0, 0x0005, 0, OPTF_VCHK_SS, 23, "twinprobe : Volstat is P-VOL.[status = SMPL,PAIR fence = NEVER]\n"},
        {2, 0, 0, 0, 0, 0x0009, 0, OPTF_VCHK_SS, 29, "twinprobe : Volstat is P-VOL.[status = SMPL,PSUS fence = NEVER]\n"},
        // In-array copy: counted as asynchronous, no fence shown, no offset.
        {2, 4, 0, 0, 5, 0x1000, 1, OPTF_VCHK_SS, 27, "twinprobe : Volstat is P-VOL.[status = PAIR CTGID = 5]\n"},
        {3, 0, 0, 1, 0, 0x2000, 1, OPTF_VCHK_SS, 38,
         "twinprobe : Volstat is S-VOL.[status = PSUS LDEV = BLOCKED ]\n"},
        // The old -s form.
        {2, 2, 0, 0, 0, 0x4010, 0, OPTF_VCHK_S, 24, "twinprobe : Volstat is P-VOL.[status = PSUS,SSUS fence = DATA]\n"},
        {2, 4, 0, 0, 0, 0x2000, 0, OPTF_VCHK_S, 48,
         "twinprobe : Volstat is P-VOL.[status = PSUS fence = ASYNC CTGID = 0]\n"},
        {2, 2, 0, 0, 0, 0x0000, 0, OPTF_VCHK_S, 23, "twinprobe : Volstat is P-VOL.[status = UNDEF fence = DATA]\n"},
    };
    for (const auto &c : cases) {
        rec.copy_mode = c.copy_mode;
        rec.opt_flags = c.flags;
        reply_vals v;
        v.attr = c.attr, v.fence = c.fence, v.minap = c.minap, v.blocked = c.blocked, v.ctgid = c.ctgid;
        v.bits = c.bits;
        EXPECT_EQ(run(v), c.answer) << c.out;
        EXPECT_EQ(out, c.out);
    }
}

// A negative rc is returned unchanged, while a positive one becomes -30, as does an attr outside 1
// to 3. For -24 twinexpect returns the code without printing a line.
TEST_F(WtEvt, DaemonAnswers) {
    struct {
        int cmd;
        int rc;
        uint8_t attr;
        int answer;
        const char *err;
    } cases[] = {
        {CMD_TWINPROBE, 3, 2, -30, "twinprobe : Return code error(rc = 3).\n"},
        {CMD_TWINPROBE, -23, 2, -23, "twinprobe : execution error.\n"},
        {CMD_TWINEXPECT, -24, 2, -24, ""},
        {CMD_TWINPROBE, 0, 0, -30, "twinprobe : Volstat code error(code = 0).\n"},
        {CMD_TWINPROBE, 0, 4, -30, "twinprobe : Volstat code error(code = 4).\n"},
    };
    for (const auto &c : cases) {
        rec.cmd_id = c.cmd;
        reply_vals v;
        v.attr = c.attr;
        EXPECT_EQ(run(v, c.rc), c.answer);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, "");
    }
    // The daemon gone in the middle of the wait.
    link_script link;
    // run() always scripts an answer, so this case needs its own failing link. rec.cmd_id is still
    // CMD_TWINPROBE from the last row and so agrees with the name passed.
    link.reply_fail();
    CaptureStderr();
    EXPECT_EQ(wtevt_body("twinprobe", &rec), -1);
    EXPECT_EQ(GetCapturedStderr(), "twinprobe : execution error.\n");
}

TEST_F(WtEvt, NoConsoleLinesWithMessagesOff) {
    // Silences the console but not the results: attr 0 still fails with -30 and an S-VOL in PAIR
    // still gives 33.
    ctl_setmsgon(0);
    rec.opt_flags = OPTF_VCHK_SS;
    reply_vals v;
    v.attr = 0;
    EXPECT_EQ(run(v), -30);
    v.attr = 3;
    EXPECT_EQ(run(v), 33);
    EXPECT_EQ(out + err, "");
}

}  // namespace
