// The result-code table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "platform/file.h"

namespace {

// The index is the negated result code, so EX_OPTINV, which is -8, sits at entry 8. Row 0 and the
// unassigned rows 59 to 63 carry EX_UNWERR. The array has EX_ROWS entries, so a list that is too
// short would end in null pointers, from which the test below cannot build a string.
const char *const kNames[EX_ROWS] = {
    "EX_UNWERR", "EX_COMERR", "EX_REQARG", "EX_INVARG", "EX_UNWOPT", "EX_ATTDAX", "EX_ATTDBG",
    "EX_INVNAM", "EX_OPTINV", "EX_ENOENT", "EX_ENODEV", "EX_ENOMEM", "EX_ERANGE", "EX_ENAMLG",
    "EX_ENORMT", "EX_INVMOD", "EX_INVCMD", "EX_ENOGRP", "EX_UNWCOD", "EX_CMDIOE", "EX_ENQVOL",
    "EX_EVOLCE", "EX_EWSUSE", "EX_EWSTOT", "EX_EWSLTO", "EX_ESTMON", "EX_UNWCMD", "EX_INCSTG",
    "EX_INVSTP", "EX_ENLDEV", "EX_INVRCD", "EX_VOLCUR", "EX_VOLCUE", "EX_VOLCRE", "EX_INVVOL",
    "EX_CMDRJE", "EX_INVMUN", "EX_ENOUNT", "EX_ENQSER", "EX_ENOCTG", "EX_EXTCTG", "EX_ENXCTG",
    "EX_ENQCTG", "EX_ENPERM", "EX_ENQSIZ", "EX_ERPERM", "EX_ENOSUP", "EX_ESVOLD", "EX_EPRORT",
    "EX_ESPERM", "EX_ENOPOL", "EX_ENOOBJ", "EX_ENQCLP", "EX_EPPERM", "EX_ENAUTH", "EX_EGPERM",
    "EX_EACCES", "EX_CTXCHK", "EX_CHGOBJ", "EX_UNWERR", "EX_UNWERR", "EX_UNWERR", "EX_UNWERR",
    "EX_UNWERR",
};

// Expected for row 0 and the unassigned rows. It names DAXOM_LOG without "=%s", which is why those
// rows are absent from placeholder_rows.
const char kUnknownCause[] =
    "[Cause ]:This error is a wrongness error code.\n"
    "[Action]:Please collect the DAXOM error logs(DAXOM_LOG) and trace data,and send them to the "
    "service personnel.\n";

// Walks the table by negated row number. Row 0 is reached through INT_MIN, a failure code that
// falls back to it, because a result of 0 is not a failure.
TEST(ResultTable, EveryRowHasItsNameAndACauseAndActionText) {
    const std::set<int> placeholder_rows = {8, 13, 15, 16, 18, 19, 22, 30, 35};
    for (int n = 0; n < EX_ROWS; ++n) {
        int r = -n;
        std::string msg = ex_message(n == 0 ? INT_MIN : r);
        EXPECT_EQ(msg.rfind(std::string("[") + kNames[n] + "] ", 0), 0u) << n;
        std::string cause = ex_causetext(n == 0 ? INT_MIN : r);
        EXPECT_EQ(cause.rfind("[Cause ]:", 0), 0u) << n;
        EXPECT_NE(cause.find("\n[Action]:"), std::string::npos) << n;
        EXPECT_EQ(cause.back(), '\n') << n;
        size_t first = cause.find("%s");
        if (placeholder_rows.count(n)) {
            // Has to stop on a miss: npos + 1 wraps to 0, and the next search would start again
            // from the front.
            ASSERT_NE(first, std::string::npos) << n;
            EXPECT_EQ(cause.find("%s", first + 1), std::string::npos) << n;
            EXPECT_NE(cause.find("DAXOM_LOG=%s"), std::string::npos) << n;
        } else {
            EXPECT_EQ(first, std::string::npos) << n;
            // Stricter than the check before it: a text without the placeholder may not hold a
            // percent sign at all.
            EXPECT_EQ(cause.find('%'), std::string::npos) << n;
        }
    }
}

// Texts are compared byte for byte, odd spacing included, such as the blank after "[Cause ]:" in
// EX_EWSUSE and the one that ends the EX_EXTCTG message. Tidying a text in the table alone breaks
// this test. The causes keep their raw %s, since ex_causetext returns them unfilled.
TEST(ResultTable, TextsOfTheSystem) {
    struct {
        int result;
        const char *message;
        const char *cause;  // null: not checked here
    } cases[] = {
        {EX_COMERR, "[EX_COMERR] Can't be communicated with DAXO manager",
         "[Cause ]:This command failed for communication with DAXO manager.\n[Action]:Please check "
         "if DAXO manager is running by using Unix commands [ps -ef | grep daxom].\n"},
        {EX_ATTDAX, "[EX_ATTDAX] Can't be attached to DAXO manager",
         "[Cause ]:Couldn't connect with the DAXO manager.\n[Action]:Please check if DAXO manager "
         "is running or if DAXOMINST is set correctly.\n"},
        {EX_OPTINV, "[EX_OPTINV] A specified option is invalid",
         "[Cause ]:Detected contradiction in information which RAID reported.\n[Action]:Please "
         "collect DAXOM error logs(DAXOM_LOG=%s) and trace data,and send them to service "
         "personnel.\n"},
        {EX_ENORMT,
         "[EX_ENORMT] No remote host alive for remote commands or Remote Nolvex Dramo might be "
         "blocked (sleeping) on an existing I/O.",
         nullptr},
        {EX_EWSUSE, "[EX_EWSUSE] Pair suspended at WAIT state",
         "[Cause ]: Detected a suspended status (PSUE) for the paired volume, before it made it "
         "to the designated status.\n[Action]:Please Issue the twinrejoin command manually to the "
         "identified failed paired volume to try to recover it.If this trouble doesn't "
         "resolve,and then collect the DAXOM error logs(DAXOM_LOG=%s) and trace data,and send "
         "them to the service personnel.\n"},
        {EX_EWSTOT, "[EX_EWSTOT] Timeout waiting for specified status",
         "[Cause ]:Detected a time out, before it made it to the designated status.\n[Action]: "
         "Please increase the value of the timeout using the -t option.\n"},
        {EX_UNWCMD, "[EX_UNWCMD] Unknown command",
         "[Cause ]:An unknown command was attempted.\n[Action]:Please confirm the command "
         "name.\n"},
        {EX_VOLCRE, "[EX_VOLCRE] Local and Remote Volumecurrency error", nullptr},
        {EX_CMDRJE, "[EX_CMDRJE] An order to the control/command device was rejected",
         "[Cause ]: An order to the command(control) device failed,or was rejected.\n"
         "[Action]:Please confirm the following items.If this trouble doesn't resolve,then "
         "collect DAXOM error logs(DAXOM_LOG=%s) and Remote DAXOM logs,and send them to service "
         "personnel.\n"
         "(1) Check if the 'DAXO or TOLVAN function' is installed in the RAID.\n"
         "(2) Check if the RCP and LCP are installed in the RAID.\n"
         "(3) Check if the path between the RAID CUs is established by using the maintenance "
         "console.\n"
         "(4) Check if the pair target volume is an appropriate status.\n"},
        {EX_EXTCTG, "[EX_EXTCTG] Extended CT group across RAIDs ", nullptr},
        {EX_CHGOBJ, "[EX_CHGOBJ] Objects was changed while referring", nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(ex_message(c.result), c.message) << c.result;
        if (c.cause) {
            EXPECT_STREQ(ex_causetext(c.result), c.cause) << c.result;
        }
    }
}

// Codes -1 to -63 select the row of the same number; the other results, positive ones included,
// fall to row 0. The exit code is the low 8 bits of the two's complement value: -5 gives 256 - 5 =
// 251, -200 gives 56 and -257 gives 255. A positive 256 does give 0, but a negative result whose
// low byte is 0, such as -512 or INT_MIN, gives 255.
TEST(ResultTable, RowsAndExitCodes) {
    struct {
        int result;
        int row;
        int lowbyte;
    } cases[] = {
        {0, 0, 0},        {3, 0, 3},          {255, 0, 255},      {256, 0, 0},
        {-1, 1, 255},     {-5, 5, 251},       {-58, 58, 198},     {-59, 59, 197},
        {-63, 63, 193},   {-64, 0, 192},      {-200, 0, 56},      {INT_MIN, 0, 255},
        {INT_MIN + 1, 0, 1}, {INT_MAX, 0, 255},
        // A failure whose low byte is 0 must not exit as success.
        {-256, 0, 255},   {-512, 0, 255},     {-257, 0, 255},     {-255, 0, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ex_row(c.result), c.row) << c.result;
        EXPECT_EQ(ex_lowbyte(c.result), c.lowbyte) << c.result;
    }
    // Codes -59 to -63 have rows of their own and those from -64 down do not, yet both kinds must
    // read the same. INT_MIN needs its own check because negating it overflows an int.
    for (int r : {-59, -60, -61, -62, -63, -64, -200, -256, INT_MIN}) {
        EXPECT_STREQ(ex_message(r), "[EX_UNWERR] Unknown Error code") << r;
        EXPECT_STREQ(ex_causetext(r), kUnknownCause) << r;
    }
}

TEST(ResultTable, PlaceholderIsFilledAsTextNeverAsAFormat) {
    char out[1024];
    // The directory holds conversion specifiers that must come out unchanged. Were the result used
    // as a printf format, %s and %n would fetch arguments that are not there.
    size_t n = ex_causefill(EX_EWSUSE, "C:\\log %s %n %d", out, sizeof out);
    std::string s = out;
    EXPECT_EQ(n, s.size());
    EXPECT_NE(s.find("logs(DAXOM_LOG=C:\\log %s %n %d) and trace"), std::string::npos);
    EXPECT_EQ(s.rfind("[Cause ]: Detected a suspended", 0), 0u);

    // EX_EWSTOT has no placeholder, so the directory is dropped and the text is copied as it
    // stands.
    ex_causefill(EX_EWSTOT, "ignored", out, sizeof out);
    EXPECT_STREQ(out, ex_causetext(EX_EWSTOT));

    // A short buffer gets a cut, terminated text and the length it needed.
    char small[16];
    n = ex_causefill(EX_OPTINV, "/var/log", small, sizeof small);
    // Room for 15 characters and the terminator, giving "[Cause ]:Detect". The cut falls before
    // the placeholder, so the unfilled text can serve as the expected value.
    EXPECT_EQ(std::string(small), std::string(ex_causetext(EX_OPTINV)).substr(0, 15));
    // The two characters of %s give way to the eight of "/var/log", so the full length is six more
    // than that of the raw text. A return value not below the buffer size thus tells the caller
    // that the text was cut.
    EXPECT_EQ(n, strlen(ex_causetext(EX_OPTINV)) - 2 + strlen("/var/log"));
}

}  // namespace
