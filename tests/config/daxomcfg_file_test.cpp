// The daxom.conf reader: sections, token and number rules, messages.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_host.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/pairstat.h"

namespace {

// The text lives in a function-local static, so it outlasts a single test and is shared by the
// sink and by log(). A test that reads twice sees the messages of both reads unless it clears the
// string in between.
std::string &captured() {
    static std::string s;
    return s;
}
// Installed for both sinks at once, so their messages land in one string in the order in which
// they were written. Searches in the log therefore cannot tell which of the two sinks a message
// came through.
int capture(const char *text) {
    captured() += text;
    return 1;
}
// Every lookup of a host name fails, so results do not depend on the name service of the machine
// running the tests. Dotted and IPv6 literals still read correctly with it in place, while a name
// such as nosuchhost ends in the "wrong ipaddr or servicename" error.
in6_hostent *no_resolver(const char *) { return nullptr; }

// Binary mode keeps the line ends as stored, which matters because the reader is tested on '\n'
// and "\r\n" separately. A file that cannot be opened yields an empty string, not an error here,
// so a wrong name shows up only through the expectations of the calling test.
std::string fixture(const char *name) {
    std::ifstream f(std::string(TWIN_SOURCE_DIR) + "/tests/fixtures/config/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The configuration and instance tables are global, so each test starts and ends with a reset. The
// expected values below lean on these settings: instance -1 gives the default monitor port 31000,
// and fibre table 2 gives the limits MAX30 for TID and MAX4095 for LUN that appear in the
// messages.
struct ConfFixture : ::testing::Test {
    void SetUp() override {
        daxomcfg_reset();
        inst_reset();
        setinstnum(-1);
        captured().clear();
        dg_setsink(capture, capture);
        cfg_set_resolver(no_resolver);
        cfg_set_fctbl(2);
    }
    // The sinks are taken out first, so nothing logged during the resets or by a later test
    // outside this fixture ends up in the captured text.
    void TearDown() override {
        dg_setsink(nullptr, nullptr);
        daxomcfg_reset();
        inst_reset();
    }
    // Reads the text as daxom.conf; the error value.
    int read(const std::string &text) {
        // tmpfile() opens in binary update mode, so "\r\n" and a last line without a break reach
        // the reader exactly as given.
        FILE *fp = tmpfile();
        EXPECT_NE(fp, nullptr);
        // ASSERT_NE cannot be used in a function that returns a value, so the failed check has to
        // be followed by an explicit return before the null pointer is used.
        if (!fp) return -1;
        fwrite(text.data(), 1, text.size(), fp);
        // A stream open for update needs a repositioning call between writing and reading. Besides
        // going back to the start, this is what makes the following reads valid.
        rewind(fp);
        // Starts at a value that the tests never expect, so a reader that left the error untouched
        // would be told apart from success (0) and from a refused file (2).
        int err = -1;
        daxomcfgetent(fp, &err);
        fclose(fp);
        return err;
    }
    const std::string &log() const { return captured(); }
};

std::string line_msg(const char *fmt, int line) {
    char buf[512];
    snprintf(buf, sizeof buf, fmt, line);
    return buf;
}

TEST_F(ConfFixture, BasicFileFillsTheTables) {
    ASSERT_EQ(read(fixture("basic.conf")), 0) << log();
    EXPECT_STREQ(cfg_mon_ipaddr(), "NONE");
    EXPECT_EQ(cfg_mon_poll(), 500);
    EXPECT_EQ(cfg_mon_timeout(), 2000);
    EXPECT_EQ(punit_count(), 1);
    EXPECT_EQ(cfg_cmd_linecount(), 1);
    EXPECT_EQ(unit_table_size(), 2);
    EXPECT_EQ(cmddev_pathcount(), 2);
    const char *p1 = cmddev_find("\\\\.\\PhysicalDrive1");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(cmddev_unitid(p1), 0);
    // A null device starts the walk through the group, the device just returned continues it, and
    // null comes back after the last one. The checks rely on the devices coming in file order.
    const char *d = cfg_grp_nextdev("ora", nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "dev1");
    EXPECT_EQ(cfg_dev_port(d), 0);
    EXPECT_EQ(cfg_dev_tid(d), 3);
    d = cfg_grp_nextdev("ora", d);
    EXPECT_STREQ(d, "dev2");
    EXPECT_EQ(cfg_dev_port(d), 40000);
    EXPECT_EQ(cfg_dev_unitid(d), 1);
    EXPECT_EQ(cfg_dev_mukind(d), 2);
    EXPECT_EQ(cfg_dev_mun(d), 2);
    d = cfg_grp_nextdev("ora", d);
    EXPECT_STREQ(d, "dev3");
    // The pointer handed over is the one the walk returned, not a fresh copy of the name. The last
    // test of the file shows that the lookup can treat the two differently.
    cfg_dev *r = cfg_dev_find(d);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->serial, 64015);
    EXPECT_EQ(r->jnlflag, 1);
    EXPECT_EQ(r->jnl, 7);
    EXPECT_EQ(r->ldev, 4351);
    EXPECT_EQ(r->unit, -1);
    EXPECT_EQ(cfg_grp_nextdev("ora", d), nullptr);
    EXPECT_EQ(cfg_grp_ctqmmode("ora"), 1);
    EXPECT_EQ(cfg_grp_ctqminterval("ora"), 300);
    EXPECT_EQ(cfg_grp_find("db")->pathid, 9);
    cfg_sockaddr *a = daxonxhst("ora", nullptr);
    ASSERT_NE(a, nullptr);
    // 2 and 23 are the Windows values of AF_INET and AF_INET6. They are compared as plain numbers
    // because the AF_INET6 constant of another build platform may differ.
    EXPECT_EQ(a->family, 2);
    EXPECT_EQ(a->v4[0], 127);
    // The port is held in network byte order. Reading it byte by byte, high byte first, gives the
    // same answer on every host: 34002 is stored as 0x84 0xD2, and 132 * 256 + 210 = 34002.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&a->port)[0] * 256 + reinterpret_cast<uint8_t *>(&a->port)[1], 34002);
    EXPECT_NE(log().find("grpname:[ora] ipaddr:[127.0.0.1] port:["), std::string::npos);
    // Initial unit values.
    EXPECT_EQ(punit_handle(0), -1);
    EXPECT_EQ(punit_raidtype(0), 255);
    EXPECT_EQ(punit_vendorkind(0), 255);
    EXPECT_EQ(punit_vserial(0), -1);
    EXPECT_EQ(punit_ctx(0)->portflag[255], -1);
}

// Each '\n' gets a '\r' in front and the expected values stay those of the plain file. A '\r' left
// on the end of a token would make the exact name comparisons and the path lookup fail.
TEST_F(ConfFixture, WindowsLineEndsReadTheSame) {
    std::string text = fixture("basic.conf"), crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    ASSERT_EQ(read(crlf), 0) << log();
    EXPECT_EQ(cfg_mon_poll(), 500);
    EXPECT_STREQ(cfg_grp_nextdev("ora", nullptr), "dev1");
    EXPECT_EQ(cmddev_pathcount(), 2);
    EXPECT_NE(cmddev_find("\\\\.\\PhysicalDrive2"), nullptr);
}

// A line above every header does not count as an error by itself. It is taken as data of the
// section that ends the file, so dev0 becomes an ordinary device in its own group.
TEST_F(ConfFixture, DataBeforeTheFirstHeaderIsReadUnderTheLastSection) {
    ASSERT_EQ(read(fixture("before_header.conf")), 0) << log();
    EXPECT_STREQ(cfg_dev_grpname(cfg_dev_findname("dev0")), "stray");
    EXPECT_STREQ(cfg_dev_grpname(cfg_dev_findname("dev1")), "grp");
}

TEST_F(ConfFixture, StrayLineUnderVcmdIsRefusedNotWrittenPastTheTable) {
    // DAXOM_VCMD is the last section, so the leading 12345 is taken as one of its serial numbers
    // although no row was counted for it. It is refused with its own line number, yet reading goes
    // on: the 99 below the header still fills row 0 and the count stays 1.
    EXPECT_EQ(read("12345\nDAXOM_CMD\n\\\\.\\PhysicalDrive1\nDAXOM_VCMD\n99\n"), 2);
    EXPECT_NE(log().find(line_msg("ERROR: A Serial# line without its row exists in DAXOM_VCMD: line %d\n", 1)),
              std::string::npos);
    ASSERT_EQ(vcmd_count(), 1);
    EXPECT_EQ(vcmd_row(0)->vserial, 99);
    // A second read keeps the row index: its line has no row either.
    EXPECT_EQ(read("DAXOM_VCMD\n77\n"), 2);
    EXPECT_EQ(vcmd_count(), 1);
}

// One row is one file text with its outcome. A null msg skips the search in the log, and line is 0
// where the expected text carries no line number.
struct LineCase {
    const char *name;
    const char *text;
    int err;
    const char *msg;  // expected in the log (with its line number filled in)
    int line;
};

// Deriving from the fixture gives each row its own SetUp and TearDown, so an error left behind by
// one text cannot affect the next and rows can be added in any order.
class LineCases : public ConfFixture, public ::testing::WithParamInterface<LineCase> {};

// The message only has to occur somewhere in the log. Other output around it, such as the repeated
// offending line, does not fail a row, and a row with error 0 can check an informational message
// in the same way.
TEST_P(LineCases, ErrorAndMessage) {
    const LineCase &c = GetParam();
    EXPECT_EQ(read(c.text), c.err) << log();
    if (c.msg) {
        std::string m = line_msg(c.msg, c.line);
        EXPECT_NE(log().find(m), std::string::npos) << "want: " << m << "\nlog:\n" << log();
    }
}

constexpr const char *kTidMsg =
    "ERROR: A value which is not within the limits of TID exists in DAXOM_DEV:%s: line %%d\n";

// Line numbers start at 1 and count the header, so the first data line is normally 2. Limits are
// tested one past the end: LDEV 65280 is 0xFF00, the same number as FF:00, and the maximum 65279
// is FE:FF. Device names must be unique over all groups, hence the clash of "g d" with "h d". In
// GroupNameCutAt31 the nine B's become the device, which pushes "dev" into the port position.
const LineCase kLineCases[] = {
    {"HeaderWithTrailingBlank", "DAXOM_INST\nDAXOM_MON \n", 2,
     "ERROR: Reserved string is used as groupname, or extra character(s) exist(s) behind reserved string.: "
     "line %d\n",
     2},
    {"HeaderOnLastLineWithoutBreak", "DAXOM_CMD\n\\\\.\\PhysicalDrive1\nDAXOM_DEV", 2,
     "ERROR: A reserved string is used as CMDDEV name, or extra character(s) exist(s) behind a reserved "
     "string.: line %d\n",
     3},
    {"GroupNameCutAt31", "DAXOM_DEV\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABBBBBBBBB dev CL1-A 0 0\n", 2,
     "ERROR: Wrong port number(dev) exists in DAXOM_DEV: line %d\n", 2},
    {"PortClusterI", "DAXOM_DEV\ng d CL1-I 0 0\n", 2, "ERROR: Wrong port number(CL1-I) exists in DAXOM_DEV: line %d\n",
     2},
    {"PortCluster0", "DAXOM_DEV\ng d CL0-A 0 0\n", 2, "ERROR: Wrong port number(CL0-A) exists in DAXOM_DEV: line %d\n",
     2},
    {"HostGroup255", "DAXOM_DEV\ng d CL1-A-255 0 0\n", 2, "ERROR: Hostgroup is invalid.: line %d\n", 2},
    {"NoDevice", "DAXOM_DEV\ng\n", 2, "ERROR: No devicename line exists in DAXOM_DEV: line %d\n", 2},
    {"NoPort", "DAXOM_DEV\ng d\n", 2, "ERROR: No port number line exists in DAXOM_DEV: line %d\n", 2},
    {"NoTid", "DAXOM_DEV\ng d CL1-A\n", 2, "ERROR: No target ID line exists in DAXOM_DEV: line %d\n", 2},
    {"TidNotNumber", "DAXOM_DEV\ng d CL1-A 3x 0\n", 2, "ERROR: No Number in TID exists in DAXOM_DEV: line %d\n", 2},
    {"NoLun", "DAXOM_DEV\ng d CL1-A 3\n", 2, "ERROR: No LUN line exists in DAXOM_DEV: line %d\n", 2},
    {"LunLimit", "DAXOM_DEV\ng d CL1-A 0 4096\n", 2,
     "ERROR: A value which is not within the limits of LUN exists in DAXOM_DEV:4096,MAX4095: line %d\n", 2},
    {"LunLimitHostGroup", "DAXOM_DEV\ng d CL1-A-0 0 2048\n", 2,
     "ERROR: A value which is not within the limits of LUN exists in DAXOM_DEV:2048,MAX2047: line %d\n", 2},
    {"MuJournal64", "DAXOM_DEV\ng d CL1-A 0 0 h64\n", 2,
     "ERROR: A value which is not within the limits of KJ-MUN exists in DAXOM_DEV: line %d\n", 2},
    {"MuJournalNoDigits", "DAXOM_DEV\ng d CL1-A 0 0 h\n", 2,
     "ERROR: No Numeric KJ-MUN exists in DAXOM_DEV: line %d\n", 2},
    {"MuLetter", "DAXOM_DEV\ng d CL1-A 0 0 x\n", 2, "ERROR: No Numeric MUNO exists in DAXOM_DEV: line %d\n", 2},
    {"Mu64", "DAXOM_DEV\ng d CL1-A 0 0 64\n", 2,
     "ERROR: A value which is not within the limits of MUNO exists in DAXOM_DEV: line %d\n", 2},
    {"MuTrailing", "DAXOM_DEV\ng d CL1-A 0 0 1#\n", 2, "ERROR: No Number in MUN exists in DAXOM_DEV: line %d\n", 2},
    {"CommentBehindLun", "DAXOM_DEV\ng d CL1-A 0 0 #note\n", 2,
     "ERROR: No Numeric MUNO exists in DAXOM_DEV: line %d\n", 2},
    {"DuplicateDevice", "DAXOM_DEV\ng d CL1-A 0 0\nh d CL1-A 0 1\n", 2,
     "ERROR: A bad devicename or groupname exists in DAXOM_DEV : d : h: line %d\n", 3},
    {"LdevCuLimit", "DAXOM_LDEV\ng d 64015 FF:00\n", 2,
     "ERROR: A value of CUID(FF:00) is not within a limit of CU:LDEV format in DAXOM_LDEV: line %d\n", 2},
    {"LdevCuLdevLimit", "DAXOM_LDEV\ng d 64015 10:100\n", 2,
     "ERROR: A value of LDEV#(10:100) is not within a limit of CU:LDEV format in DAXOM_LDEV: line %d\n", 2},
    {"LdevBadCuLdev", "DAXOM_LDEV\ng d 64015 10:\n", 2,
     "ERROR: A bad CUID:LDEV#(10:) exists in DAXOM_LDEV: line %d\n", 2},
    {"LdevLimit", "DAXOM_LDEV\ng d 64015 65280\n", 2,
     "ERROR: A value which is not within the limits of LDEV# exists in DAXOM_LDEV:65280,MAX65279: line %d\n", 2},
    {"LdevTrailing", "DAXOM_LDEV\ng d 64015 12x\n", 2, "ERROR: Bad LDEV#(12x)  exists in DAXOM_LDEV: line %d\n", 2},
    {"LdevNoLdev", "DAXOM_LDEV\ng d 64015\n", 2,
     "ERROR: No CUID:LDEV# or LDEV# exists in the line of DAXOM_LDEV: line %d\n", 2},
    {"LdevBadSerial", "DAXOM_LDEV\ng d abc 1\n", 2, "ERROR: Wrong Serial#(abc) exists in DAXOM_LDEV: line %d\n", 2},
    {"LdevJnlLimit", "DAXOM_LDEV\ng d 64015:256 1\n", 2,
     "ERROR: A value which is not within the limits of JNL# exists in DAXOM_LDEV: line %d\n", 2},
    {"LdevMu", "DAXOM_LDEV\ng d 64015 1 h64\n", 2,
     "ERROR: A value which is not within the limits of KJ-MUN exists in DAXOM_LDEV: line %d\n", 2},
    {"LdevgNoLocal", "DAXOM_LDEVG\ng\n", 2, "ERROR: No localgroupname line exists in DAXOM_LDEVG: line %d\n", 2},
    {"LdevgBadSerial", "DAXOM_LDEVG\ng lg x\n", 2, "ERROR: Wrong Serial#(x) exists in DAXOM_LDEVG: line %d\n", 2},
    {"CtqmIntervalAfterMode", "DAXOM_CTQM\ng run\n", 2, "ERROR: A bad interval-value exists in DAXOM_CTQM: line %d\n",
     2},
    {"CtqmBadMode", "DAXOM_CTQM\ng 10 stop\n", 2, "ERROR: Invalid mode value exists in DAXOM_CTQM: line %d\n", 2},
    {"InstpPathIdZero", "DAXOM_INSTP\ng 127.0.0.1 5000 0\n", 2,
     "ERROR: 0 or No Numeric PATH ID exists in DAXOM_INST: line %d\n", 2},
    {"InstpPathIdLimit", "DAXOM_INSTP\ng 127.0.0.1 5000 256\n", 2,
     "ERROR: A value which is not within the limits of PATH ID exists in DAXOM_INST: line %d\n", 2},
    {"InstNoService", "DAXOM_INST\ng 127.0.0.1\n", 2,
     "ERROR: No servicename line exists in DAXOM_INST: line %d\n", 2},
    {"InstBadServiceDotted", "DAXOM_INST\ng 127.0.0.1 0\n", 2,
     "ERROR: A wrong ipaddr or servicename line exists in DAXOM_INST: line %d\n", 2},
    {"InstServiceOutOfRange", "DAXOM_INST\ng 127.0.0.1 70000\n", 2,
     "ERROR: A wrong ipaddr or servicename line exists in DAXOM_INST: line %d\n", 2},
    {"InstUnresolved", "DAXOM_INST\ng nosuchhost 5000\n", 2,
     "ERROR:A wrong ipaddr or servicename line exists in DAXOM_INST: line %d\n", 2},
    {"InstZeroAddress", "DAXOM_INST\ng 0.0.0.0 5000\n", 2,
     "ERROR:daxomcfgcre[Can't set to sin_addr from 0.0.0.0]: line %d\n", 2},
    {"InstIpv6", "DAXOM_INST\ng ::1 5000\n", 0, "grpname:[g] ipaddr:[::1] port:[", 0},
    {"MonTwice", "DAXOM_MON\nNONE 5000\nNONE 5001\n", 2, "ERROR: Multi DAXOM_MON definitions exist.: line %d\n", 3},
    {"MonKeywordSecondLine", "DAXOM_MON\nNONE 5000\nDAXOM_CMD x\n", 2,
     "ERROR: A reserved string is used as hostname, or extra character(s) exist(s) behind a reserved string.: "
     "line %d\n",
     3},
    {"MonNoService", "DAXOM_MON\nNONE\n", 2, "ERROR: No servicename exists in DAXOM_MON: line %d\n", 2},
    {"MonBadPoll", "DAXOM_MON\nNONE 5000 x\n", 2, "ERROR: A bad poll-value exists in DAXOM_MON: line %d\n", 2},
    {"MonBadTimeout", "DAXOM_MON\nNONE 5000 1 2y\n", 2, "ERROR: A bad timeout-value exists in DAXOM_MON: line %d\n",
     2},
    {"MonServiceOutOfRange", "DAXOM_MON\nNONE 70000\n", 2,
     "ERROR: A wrong ipaddr or servicename line exists in DAXOM_MON: line %d\n", 2},
    {"MonZeroAddressText", "DAXOM_MON\n0.0.0.0 5000\n", 2,
     "ERROR:daxomcfgcre[Can't set to sin_addr from 0.0.0.0]: line %d\n", 2},
    {"InstIdRange", "DAXOM_INSTID\n2048\n", 2,
     "ERROR: Instance number(inst) must be 0 <= inst <= 2047  in DAXOM_INSTID: line %d\n", 2},
    {"InstIdBad", "DAXOM_INSTID\n5x\n", 2, "ERROR: A bad interval-value exists in DAXOM_INSTID: line %d\n", 2},
    {"AllowNoService", "DAXOM_ALLOW_INST\n127.0.0.1\n", 2,
     "ERROR: No servicename line exists in DAXOM_ALLOW_INST: line %d\n", 2},
    {"VcmdBadSerial", "DAXOM_VCMD\nx\n", 2, "ERROR: A bad Serial# value exists in DAXOM_VCMD: line %d\n", 2},
    {"EncModeTwoWords", "DAXOM_ENC_MODE\nCIPHER PLAIN\n", 2, "daxomcfgencmodef(): ERROR: Invalid encycliption mode\n",
     0},
    {"EncModeTwoWordsLastLine", "DAXOM_ENC_MODE\nCIPHER PLAIN", 2,
     "daxomcfgencmodef(): ERROR: Invalid encycliption mode\n", 0},
    {"EncModeFourWords", "DAXOM_ENC_MODE\nCIPHER PLAIN PLAIN PLAIN\n", 2,
     "daxomcfgencmodef(): ERROR: Invalid encycliption mode\n", 0},
    {"EncModeBadWord", "DAXOM_ENC_MODE\nSECRET\n", 2, "checkencmode(): ERROR: Invalid encycliption mode\n", 0},
    {"EncModeTwice", "DAXOM_ENC_MODE\nPLAIN\nPLAIN\n", 2, "daxomcfgencmodef(): ERROR: Invalid encycliption mode\n",
     0},
    {"BadLineLoggedAgain", "DAXOM_DEV\ng d CL1-A 0 99999\n", 2, "g d CL1-A 0 99999\n", 0},
};

// The name of the row becomes part of the test name, so it must be unique in the table and consist
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Conf, LineCases, ::testing::ValuesIn(kLineCases),
                         [](const auto &i) { return std::string(i.param.name); });

// After a section reader's error message the line comes again as read,
// as a log line of its own (line prefix included).
bool has_prefix(const std::string &s, size_t at) {
    // "%2.2d:%2.2d:%2.2d-%05x-%08d- "
    const char *form = "dd:dd:dd-xxxxx-dddddddd- ";
    size_t n = strlen(form);
    // Checked before the loop, which indexes the text up to at + n - 1 without looking at the
    // length again.
    if (s.size() < at + n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[at + i];
        // The cast is needed because isdigit and isxdigit are undefined for negative values other
        // than EOF, which a plain char above 127 may be.
        bool ok = form[i] == 'd'   ? isdigit(static_cast<unsigned char>(c)) != 0
                  : form[i] == 'x' ? isxdigit(static_cast<unsigned char>(c)) != 0
                                   : c == form[i];
        if (!ok) return false;
    }
    return true;
}

TEST_F(ConfFixture, OffendingLineIsLoggedAgainAsALogLine) {
    struct row {
        const char *what, *text, *msg, *line;
    } rows[] = {
        {"bad LU#", "DAXOM_DEV\ng d CL1-A 0 99999\n", "MAX4095: line 2\n", "g d CL1-A 0 99999\n"},
        {"leading blanks kept", "DAXOM_DEV\n  g d CL1-A 0 99999\n", "MAX4095: line 2\n", "  g d CL1-A 0 99999\n"},
        {"device twice", "DAXOM_DEV\ng d CL1-A 0 0\ng d CL1-A 0 1\n", " : d : g: line 3\n", "g d CL1-A 0 1\n"},
        {"LDEV twice", "DAXOM_LDEV\ng l 64015 0x100\ng l 64015 0x101\n", " : l : g: line 3\n",
         "g l 64015 0x101\n"},
        {"no service", "DAXOM_INST\nora 127.0.0.1\n", "DAXOM_INST: line 2\n", "ora 127.0.0.1\n"},
    };
    // The rows share one test and so one SetUp. Tables and captured text are cleared by hand, or
    // the search would find a message of an earlier row.
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        daxomcfg_reset();
        cfg_set_resolver(no_resolver);
        captured().clear();
        EXPECT_EQ(read(r.text), 2);
        size_t at = log().find(r.msg);
        ASSERT_NE(at, std::string::npos) << log();
        // Moves to the character right behind the message and its line break. The prefix must
        // start exactly there, which proves that the repeated line is the next log entry and not
        // just present somewhere.
        at += strlen(r.msg);
        EXPECT_TRUE(has_prefix(log(), at)) << log();
        // 25 is the length of the prefix form in has_prefix: 9 characters of time, 6 of hex field,
        // 9 of number field and a blank. Both have to change together.
        EXPECT_EQ(log().compare(at + 25, strlen(r.line), r.line), 0) << log();
    }
}

struct TidCase {
    int table;
    int tid;
    int lun;
    bool ok;
    const char *limit;  // "value,MAXmax" of the TID message, or null for the LUN message
};
class TidLimits : public ConfFixture, public ::testing::WithParamInterface<TidCase> {};

TEST_P(TidLimits, PerFibreTable) {
    const TidCase &c = GetParam();
    dg_initreset();  // the daemon's diagnostics not set up
    // Replaces the table 2 chosen in SetUp, and must come before the read because the limits are
    // applied while the device line is parsed.
    cfg_set_fctbl(c.table);
    char text[128];
    snprintf(text, sizeof text, "DAXOM_DEV\ng d CL1-A %d %d\n", c.tid, c.lun);
    EXPECT_EQ(read(text), c.ok ? 0 : 2) << log();
    if (c.limit) {
        char fmt[256];
        snprintf(fmt, sizeof fmt, kTidMsg, c.limit);
        EXPECT_NE(log().find(line_msg(fmt, 2)), std::string::npos) << log();
    }
}

// Most tables are tried at the limit and one past it: table 2 takes TID 30 and refuses 31, tables
// 1 and -1 stop at 125. Table 4 takes TID 511 but limits the LUN instead, so LUN 7 passes and LUN
// 8 is refused; that row has a null limit because no TID message is expected.
const TidCase kTidCases[] = {
    {2, 30, 4095, true, nullptr},  {2, 31, 0, false, "31,MAX30"},   {1, 125, 0, true, nullptr},
    {1, 126, 0, false, "126,MAX125"}, {-1, 126, 0, false, "126,MAX125"}, {4, 511, 7, true, nullptr},
    {4, 0, 8, false, nullptr},     {0, 16, 0, false, "16,MAX15"},   {3, 15, 0, true, nullptr},
    // -2: the daemon's table, which a read before its set-up takes as table 1.
    {-2, 125, 0, true, nullptr},   {-2, 126, 0, false, "126,MAX125"},
};
// Without a name function the tests are numbered by position, so a row inserted in the middle
// renames all those behind it.
INSTANTIATE_TEST_SUITE_P(Conf, TidLimits, ::testing::ValuesIn(kTidCases));

TEST_F(ConfFixture, GoodForms) {
    const char *text =
        "DAXOM_DEV\n"
        "g d1 CL1-A 0 0 5\n"
        "g d2 CL1-A 0 1 h3\n"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABBBBBBBBB CL1-A 0 2\n"
        "DAXOM_LDEV\n"
        "g l1 64015 0x100\n"
        "g l2 64015 10:FF\n"
        "g l3 64015 0100\n"
        "DAXOM_CTQM\n"
        "c1\n"
        "c2 300 run\n"
        "c3 300 freeze/run extra\n"
        "DAXOM_INSTP\n"
        "p1 127.0.0.1 5000 #c\n"
        "p2 127.0.0.1 5000 7\n"
        "DAXOM_LDEVG\n"
        "lg local 64015:3 2\n";
    ASSERT_EQ(read(text), 0) << log();
    // A plain MU number gives kind 1 and the h form gives kind 2, with the digits behind the
    // letter as the number.
    EXPECT_EQ(cfg_dev_mukind(cfg_dev_findname("d1")), 1);
    EXPECT_EQ(cfg_dev_mun(cfg_dev_findname("d1")), 5);
    EXPECT_EQ(cfg_dev_mukind(cfg_dev_findname("d2")), 2);
    EXPECT_EQ(cfg_dev_mun(cfg_dev_findname("d2")), 3);
    // A 40-character group name: 31 for the group, the rest is the device.
    EXPECT_STREQ(cfg_dev_grpname(cfg_dev_findname("BBBBBBBBB")), std::string(31, 'A').c_str());
    // The three notations give different numbers: 0x100 is 256, 10:FF is 0x10 * 256 + 0xFF = 4351,
    // and 0100 stays 100 instead of being taken as octal 64.
    EXPECT_EQ(cfg_dev_find("l1")->ldev, 256);
    EXPECT_EQ(cfg_dev_find("l2")->ldev, 4351);
    EXPECT_EQ(cfg_dev_find("l3")->ldev, 100);  // a leading zero is decimal
    // A line with only a group name leaves the interval at -1 and the mode at 2, the same mode
    // that "freeze/run" gives. The word behind the mode in c3 is ignored.
    EXPECT_EQ(cfg_grp_ctqminterval("c1"), -1);
    EXPECT_EQ(cfg_grp_ctqmmode("c1"), 2);
    EXPECT_EQ(cfg_grp_ctqmmode("c2"), 1);
    EXPECT_EQ(cfg_grp_ctqmmode("c3"), 2);
    // A comment in the place of the path ID counts as no ID and gives 0, whereas a written 0 is
    // refused in kLineCases. The MU field of DAXOM_DEV is stricter and rejects a comment there.
    EXPECT_EQ(cfg_grp_find("p1")->pathid, 0);
    EXPECT_EQ(cfg_grp_find("p2")->pathid, 7);
    cfg_grp *lg = cfg_grp_find("lg");
    ASSERT_NE(lg, nullptr);
    EXPECT_STREQ(lg->localgrp, "local");
    // ldevgs is the head of a list and holds no entry itself; the first serial number line of the
    // group is its next.
    EXPECT_EQ(lg->ldevgs.next->jnl, 3);
    EXPECT_EQ(lg->ldevgs.next->mun, 2);
}

TEST_F(ConfFixture, AGroupNameOf40CharactersKeepsItsFirst31) {
    ASSERT_EQ(read("DAXOM_CTQM\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABBBBBBBBB\n"), 2);  // the cut rest is no interval
    EXPECT_NE(log().find("ERROR: A bad interval-value exists in DAXOM_CTQM: line 2\n"), std::string::npos);
}

struct MonCase {
    const char *name;
    const char *text;
    int inst;  // DAXOMINST, -1 none
    int port;
};
class MonDefaults : public ConfFixture, public ::testing::WithParamInterface<MonCase> {};

// Covers files without a DAXOM_MON section. The defaults must agree in both forms kept, the binary
// address and port and the texts for them, and the log must say that defaults were taken.
TEST_P(MonDefaults, ServiceFromTheInstanceId) {
    const MonCase &c = GetParam();
    setinstnum(c.inst);
    ASSERT_EQ(read(c.text), 0) << log();
    EXPECT_NE(log().find("Cannot find DAXOM_MON config data, so that DAXOM set default values.\n"),
              std::string::npos);
    cfg_mon *m = getmonaddr();
    EXPECT_EQ(m->addr.family, 2);
    EXPECT_EQ(m->poll, 1000);
    EXPECT_EQ(m->timeout, 3000);
    EXPECT_STREQ(m->addrtext, "NONE");
    auto *pb = reinterpret_cast<uint8_t *>(&m->addr.port);
    EXPECT_EQ(pb[0] * 256 + pb[1], c.port);
    EXPECT_EQ(std::to_string(c.port), m->svctext);
    // The OR of the four bytes is 0 only if each of them is, so one check covers the whole "any"
    // address.
    EXPECT_EQ(m->addr.v4[0] | m->addr.v4[1] | m->addr.v4[2] | m->addr.v4[3], 0);
}

// The default port is 31000 without an instance and 31000 + number + 1 with one: 4 gives 31005, 5
// gives 31006. A DAXOM_INSTID in the file wins over the instance number, and it counts even when
// its section comes last.
const MonCase kMonCases[] = {
    {"NoInstance", "DAXOM_CMD\n\\\\.\\PhysicalDrive1\n", -1, 31000},
    {"InstanceNumber", "", 4, 31005},
    {"InstIdFirst", "DAXOM_INSTID\n5\nDAXOM_CMD\n\\\\.\\PhysicalDrive1\n", -1, 31006},
    {"InstIdLast", "DAXOM_CMD\n\\\\.\\PhysicalDrive1\nDAXOM_INSTID\n5\n", -1, 31006},
    {"InstIdOverInstance", "DAXOM_INSTID\n5\n", 9, 31006},
};
INSTANTIATE_TEST_SUITE_P(Conf, MonDefaults, ::testing::ValuesIn(kMonCases),
                         [](const auto &i) { return std::string(i.param.name); });

// NONE6 selects the IPv6 family where NONE selects IPv4. Poll and timeout left off the line fall
// back to the same 1000 and 3000 as a missing section.
TEST_F(ConfFixture, MonLineAndIpv6Any) {
    ASSERT_EQ(read("DAXOM_MON\nNONE6 5000\n"), 0) << log();
    EXPECT_EQ(getmonaddr()->addr.family, 23);
    EXPECT_EQ(getmonaddr()->poll, 1000);
    EXPECT_EQ(getmonaddr()->timeout, 3000);
    EXPECT_STREQ(cfg_mon_service(), "5000");
    EXPECT_EQ(getinstid(), -1);
}

// Decimal fields hold what strtoll reads of them, kept within 32 bits: at
// the limit, just past it, past it by a multiple of 2^32 (a cut to 32 bits
// would give a small number), and with more digits than a long long holds.
TEST_F(ConfFixture, DecimalFieldsSaturateAt32Bits) {
    // Several rows are a power of two plus 500, so that a wrong cut is easy to see: 4294967796
    // would become 500 in 32 bits, and 18446744073709552116 would become 500 in 64. The lower
    // limit is written as -2147483647 - 1 because 2147483648 does not fit an int.
    struct {
        const char *text;
        int32_t want;
    } rows[] = {
        {"2147483646", 2147483646},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"4294967296", 2147483647},
        {"4294967796", 2147483647},
        {"18446744073709552116", 2147483647},
        {"999999999999999999", 2147483647},
        {"1000000000000000000", 2147483647},
        {"9223372036854775807", 2147483647},
        {"9223372036854775808", 2147483647},
        {"99999999999999999999999999", 2147483647},
        {"00004294967296", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"-4294967296", -2147483647 - 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // Checks the table against the C library before the reader is tried. strtoll itself stops
        // at the limits of long long, so clamping its result to 32 bits gives the right value for
        // the longest rows too.
        long long ll = strtoll(r.text, nullptr, 10);
        EXPECT_EQ(r.want, ll > INT32_MAX ? INT32_MAX : ll < INT32_MIN ? INT32_MIN : ll) << "the row is not strtoll's";
        // Every row defines the monitor line and device l1 anew, so the tables have to be empty
        // again before each read.
        daxomcfg_reset();
        captured().clear();
        std::string t = r.text;
        // The same digits go into poll, timeout and the serial number, which shows that both
        // sections follow one rule for large values.
        ASSERT_EQ(read("DAXOM_MON\nNONE 5000 " + t + " " + t + "\nDAXOM_LDEV\ng l1 " + t + " 0x100\n"), 0)
            << log();
        EXPECT_EQ(cfg_mon_poll(), r.want);
        EXPECT_EQ(cfg_mon_timeout(), r.want);
        ASSERT_NE(cfg_dev_find("l1"), nullptr);
        EXPECT_EQ(cfg_dev_find("l1")->serial, r.want);
    }
}

// The path stands above the monitor line. If the file were handled in a single pass, the monitor
// line would throw away a path already entered; the count of 1 shows that it survives.
TEST_F(ConfFixture, MonLineEmptiesThePathRing) {
    // The DAXOM_MON line is read in the first pass, the paths in the second.
    ASSERT_EQ(read("DAXOM_CMD\n\\\\.\\PhysicalDrive1\nDAXOM_MON\n127.0.0.1 5000 10 20\n"), 0) << log();
    EXPECT_EQ(cmddev_pathcount(), 1);
    EXPECT_EQ(cfg_mon_poll(), 10);
    EXPECT_EQ(cfg_mon_timeout(), 20);
    EXPECT_EQ(getmonaddr()->addr.v4[0], 127);
}

TEST_F(ConfFixture, EncryptionSections) {
    ASSERT_EQ(read("DAXOM_ENC_MODE\nCIPHER PLAIN PLAIN\nDAXOM_ENC_CIPHER\nAES256-SHA\n"
                   "DAXOM_ENC_SERVER_AUTH\nDISABLE\n"),
              0)
        << log();
    // The three words of the mode line go to the three mode values in order, with CIPHER as 1 and
    // PLAIN as 0. One or three words are accepted; two or four are refused in kLineCases.
    EXPECT_EQ(cfg_enc_mode(), 1);
    EXPECT_EQ(cfg_enc_mode2(), 0);
    EXPECT_EQ(cfg_enc_mode3(), 0);
    EXPECT_STREQ(cfg_enc_cipher(), "AES256-SHA");
    EXPECT_EQ(cfg_enc_noserverauth(), 1);
    EXPECT_EQ(cfg_enc_ciphererr(), 0);
    EXPECT_EQ(cfg_enc_authterr(), 0);
}

struct EncFlagCase {
    const char *text;
    int ciphererr, autherr;
};
// Mistakes in these two sections do not make the read fail: it still returns 0 and only the flag
// tells. A caller that looks at the error value alone would miss a lower-case keyword, an extra
// word or a repeated section.
TEST_F(ConfFixture, EncryptionErrorFlags) {
    const EncFlagCase cases[] = {
        {"DAXOM_ENC_SERVER_AUTH\nenable\n", 0, 1},
        {"DAXOM_ENC_SERVER_AUTH\nENABLE x\n", 0, 1},
        {"DAXOM_ENC_SERVER_AUTH\nENABLE\nDAXOM_ENC_SERVER_AUTH\nENABLE\n", 0, 1},
        {"DAXOM_ENC_CIPHER\nA B\n", 1, 0},
        {"DAXOM_ENC_CIPHER\nA\nB\n", 1, 0},
        {"DAXOM_ENC_MODE\nCIPHER\n", 0, 0},
    };
    for (const auto &c : cases) {
        daxomcfg_reset();
        cfg_set_resolver(no_resolver);
        EXPECT_EQ(read(c.text), 0) << c.text;
        EXPECT_EQ(cfg_enc_ciphererr(), c.ciphererr) << c.text;
        EXPECT_EQ(cfg_enc_authterr(), c.autherr) << c.text;
    }
    // Checks what the last row of the table left behind, a single CIPHER. It depends on that row
    // staying last, since the tables are reset before each row.
    EXPECT_EQ(cfg_enc_mode(), 1);
}

TEST_F(ConfFixture, AllowedInstancesAndVcmdRows) {
    ASSERT_EQ(read("DAXOM_ALLOW_INST\n127.0.0.1 5000\n::1 5001\nDAXOM_VCMD\n64015\n64016 x\n"), 0) << log();
    // The head carries no address of its own, so the first allowed instance is its next. Entries
    // follow in file order.
    cfg_host *h = cfg_allow_head()->next;
    EXPECT_STREQ(h->addrtext, "127.0.0.1");
    EXPECT_EQ(h->next->addr.family, 23);
    EXPECT_NE(log().find("ipaddr:[127.0.0.1],port:[5000] is allowed.\n"), std::string::npos);
    // Each serial number line makes one row and the rows are numbered from 0, so 64016 is in row
    // 1. The extra word behind it is ignored.
    ASSERT_EQ(vcmd_count(), 2);
    EXPECT_EQ(vcmd_row(1)->vserial, 64016);
    EXPECT_NE(log().find("Set Serial# of Unit#(1) [64016].\n"), std::string::npos);
    EXPECT_EQ(unit_count(), 2);
}

TEST_F(ConfFixture, SectionKindsAndLinking) {
    EXPECT_EQ(cfg_section_kind("DAXOM_MON"), 1);
    EXPECT_EQ(cfg_section_kind("DAXOM_ENC_SERVER_AUTH"), 14);
    EXPECT_EQ(cfg_section_kind("DAXOM_LDEVG"), 9);
    // Only the exact keyword matches, so the line break must be cut off before the lookup. 0
    // stands for no section.
    EXPECT_EQ(cfg_section_kind("DAXOM_MON\n"), 0);
    EXPECT_EQ(checkencmode("PLAIN"), 0);
    EXPECT_EQ(checkencmode("CIPHER"), 1);
    EXPECT_EQ(checkencmode("DAXOM_MON"), -1);

    ASSERT_EQ(read("DAXOM_DEV\ng d CL1-A 0 0\n"), 0);
    // A group built from an array whose name the file uses goes to chain 1,
    // one the file does not name to chain 0.
    auto make = [](const char *name, const char *dev) {
        // calloc leaves all other fields zero and the names terminated. devs is the head of a
        // circular, doubly linked ring: empty, it points at itself; with one device, both links of
        // the head point to the device and both links of the device point back to the head.
        auto *gp = static_cast<cfg_grp *>(calloc(1, sizeof(cfg_grp)));
        snprintf(gp->name, sizeof gp->name, "%s", name);
        gp->devs.next = gp->devs.prev = &gp->devs;
        auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
        snprintf(d->name, sizeof d->name, "%s", dev);
        d->next = d->prev = &gp->devs;
        gp->devs.next = gp->devs.prev = d;
        return gp;
    };
    cfg_grp *g1 = make("g", "a1");
    EXPECT_EQ(cfg_grp_link("g", g1), 0);
    EXPECT_EQ(cfg_grp_find_chain("g", 1), g1);
    // Both lookups pass the text "g", but the answer depends on the pointer. The name stored
    // inside a record finds that very record, while an equal string from elsewhere finds the group
    // of the configuration file. Code that copies a name before the lookup would therefore get the
    // other group.
    EXPECT_EQ(cfg_grp_find(g1->name), g1);
    EXPECT_NE(cfg_grp_find("g"), g1);
    EXPECT_EQ(cfg_dev_find_fromdkc("a1"), g1->devs.next);
    EXPECT_EQ(cfg_dev_find(g1->devs.next->name), g1->devs.next);
    EXPECT_EQ(cfg_dev_find("a1"), nullptr);  // by name only the configuration chain
    cfg_grp *g2 = make("n", "b1");
    EXPECT_EQ(cfg_grp_link("n", g2), 0);
    EXPECT_EQ(cfg_grp_find_chain("n", 0), g2);
    // Chain 0 holds the group read from the file and the newly linked "n" behind it. The g1 linked
    // to chain 1 does not show up in this walk, and null marks its end.
    EXPECT_STREQ(cfg_grp_next("g", 0), "n");
    EXPECT_EQ(cfg_grp_next("n", 0), nullptr);
}

}  // namespace
