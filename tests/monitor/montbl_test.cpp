// The monitor's tables and start-up over small configurations.
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_unit.h"
#include "mon_fixture.h"
#include "monitor/montbl.h"
#include "monitor/monvol.h"

namespace {

using montest::MonBase;

// Reads the file in binary so its line ends stay as stored. A file that can't be opened gives an
// empty string here, so the failure would show up later, in build or in the expected log lines.
std::string fixture(const std::string &name) {
    std::ifstream f(std::string(TWIN_SOURCE_DIR) + "/tests/fixtures/config/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One array (unit 0) with a command device at CL1-A target 1 LUN 2; the
// in-array function when mver is not 0.
std::string array1(const std::string &keys, const std::string &more) {
    // The keys end up on the array line itself, while the extra model lines come last, so that a
    // repeated line can replace an earlier one: "portattr A 1 0 total=0" after the total=1 here
    // leaves the port with an empty LDEV list.
    return "array A serial=64015 model=3 hver=2 maxdaxo=4 maxvirn=3 maxldev=65535 " + keys +
           "\ncmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
           "portattr A 1 0 total=1\n"
           "ldev A 0x20 port=1 target=0 lun=5\n"
           "ldev A 0x21 port=1 target=0 lun=6\n" +
           more;
}
// Appended to array1 to make unit 1. The configuration must then pass two_units as true, so that
// PhysicalDrive8 is listed as well.
constexpr const char *kArray2 =
    "array B serial=64016 model=3 hver=2 maxdaxo=4 maxvirn=3 maxldev=65535\n"
    "cmddev B PhysicalDrive8 pd8 port=0 target=1 lun=2\n"
    "portattr B 1 0 total=1\n"
    "ldev B 0x30 port=1 target=0 lun=7\n";

std::string conf(const std::string &devs, bool two_units = false) {
    // The G1 instance line is unconditional, while G2 gets one when the device lines mention it. A
    // test that brings in a further group name needs its own instance line added here.
    return std::string("DAXOM_MON\nNONE 34101 500 20\n\nDAXOM_CMD\n\\\\.\\PhysicalDrive7\n") +
           (two_units ? "\\\\.\\PhysicalDrive8\n" : "") + "\nDAXOM_DEV\n" + devs + "\nDAXOM_INST\nG1 127.0.0.1 34102\n" +
           (devs.find("G2") != std::string::npos ? "G2 127.0.0.1 34103\n" : "");
}

// Null when the LDEV has no block or the slot is unused. Volumes of mon_ctxtbl[0] are looked up in
// slot 64 by these tests, those of mon_ctxtbl[1] in the slot of their MU number, with slot 0 for a
// line that gives none.
mon_pvol *pvol(int unit, int ldev, int slot) {
    mon_ldevblk *b = mon_ldevblk_find(unit, ldev);
    return b ? b->pvol[slot] : nullptr;
}
int groups(const mon_ctx &c) {
    // The list is circular and its head is a bare link inside the context, not a group, so the
    // walk starts after the head and stops on coming back to it. A head that points to itself
    // counts 0.
    int n = 0;
    for (const mon_link *l = c.groups.next; l != &c.groups; l = l->next) ++n;
    return n;
}

int g_allocs, g_fail_at;
// Calls are counted from 1, because the counter goes up before the comparison: with g_fail_at at
// 3, two calls get real memory and the third gets null. Both globals have to be set anew before
// the function is installed.
void *failing_alloc(size_t n, size_t s) { return ++g_allocs == g_fail_at ? nullptr : calloc(n, s); }

// One start-up: the model and configuration texts to build from, the expected return of mon_start,
// log lines that must and must not appear, and a look at the tables afterwards. Both functions may
// be null.
struct start_case {
    const char *name;
    std::string array, conf;
    std::function<void()> tweak;  // before mon_start
    int rc;
    std::vector<std::string> lines, absent;
    std::function<void()> check;
};
// Found by googletest through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const start_case &c, std::ostream *os) { *os << c.name; }

// The rows are built during static initialisation, before main, so the array and configuration
// texts, fixture files included, are made then. The lambdas capture nothing and run inside the
// test, when the tables exist.
const start_case kStarts[] = {
    {"RemoteCopyOnly", array1("", ""), conf("G1 d1 CL1-B 0 5\n"), nullptr, 1,
     {"MON:DAXOM_CMD=\\\\.\\PhysicalDrive7[SCSI], port=CL1-A , targ=1, lun=2\n", "MON(DAXO):number of Mus = 1\n",
      "MON(DAXO): Size of memory allocation for CONFIG_DB = 9544 bytes.\n"},
     {"MON(TOLVAN)", "PROTECT MODE"},
     [] {
         mon_pvol *p = pvol(0, 0x20, 64);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->state, PVOL_NOMU);
         EXPECT_STREQ(p->addr.devname, "d1");
         EXPECT_EQ(p->addr.serial, 64015);
         EXPECT_EQ(p->addr.fctbl, 2);
         EXPECT_EQ(p->addr.flags, 0);
         EXPECT_EQ(mon_ctxtbl[0].cursor, p);
         EXPECT_EQ(mon_ctxtbl[0].units, 1);
         EXPECT_EQ(mon_ctxtbl[0].poll, 500);
         EXPECT_EQ(mon_unregcnt(), 1);
         EXPECT_STREQ(mon_ldevblk_find(0, 0x20)->ldev->devfile, "Unknown");
     }},
    {"BothMonitors", array1("mver=3", ""), conf("G1 d1 CL1-B 0 5\nG1 d2 CL1-B 0 6 1\n"), nullptr, 2,
     {"MON(DAXO):number of Mus = 1\n", "MON(TOLVAN): Size of memory allocation for CONFIG_DB = 1040 bytes.\n"}, {},
     [] {
         // d1 counts in both tables and d2 in the second alone, giving 1 and 2, yet mon_start
         // returns 2: its result is not the sum of the counts.
         EXPECT_EQ(mon_ctxtbl[0].count, 1u);
         EXPECT_EQ(mon_ctxtbl[1].count, 2u);  // d1 without MU number, d2 at MU 1
         EXPECT_STREQ(pvol(0, 0x21, 1)->addr.devname, "d2");
         EXPECT_EQ(pvol(0, 0x21, 1)->addr.flags, 1);
         EXPECT_EQ(pvol(0, 0x20, 0)->state, PVOL_NOMU);
         EXPECT_EQ(groups(mon_ctxtbl[0]), 1);
         EXPECT_EQ(groups(mon_ctxtbl[1]), 1);
     }},
    {"EmptyLdevList", array1("", "portattr A 1 0 total=0\n"), conf("G1 d1 CL1-B 0 5\n"), nullptr, 0, {}, {},
     [] {
         // The group is still chained although no volume was found for it, so code walking the
         // groups can meet an empty one, with a null cursor beside it.
         EXPECT_EQ(mon_ctxtbl[0].count, 0u);
         EXPECT_EQ(mon_ctxtbl[0].cursor, nullptr);
         EXPECT_EQ(groups(mon_ctxtbl[0]), 1);
     }},
    {"PlainLineBeforeJournalLine", array1("", ""), conf("G1 d1 CL1-B 0 5\nG1 d2 CL1-B 0 5 h0\n"), nullptr, 1, {},
     {"WARNING"}, [] { EXPECT_STREQ(pvol(0, 0x20, 64)->addr.devname, "d1"); }},
    {"JournalLineBeforePlainLine", array1("", ""), conf("G1 d2 CL1-B 0 5 h0\nG1 d1 CL1-B 0 5\n"), nullptr, 1, {},
     {"WARNING"}, [] {
         // The plain line wins the slot whichever line comes first, and the exact state shows that
         // this replacement does not set PVOL_LINKED.
         EXPECT_STREQ(pvol(0, 0x20, 64)->addr.devname, "d1");
         EXPECT_EQ(pvol(0, 0x20, 64)->state, PVOL_NOMU);
     }},
    {"TwoPlainLines", array1("", ""), conf("G1 d1 CL1-B 0 5\nG2 d2 CL1-B 0 5\n"), nullptr, 1,
     {"MON(DAXO):WARNING(LDEV linked) :G1, d1, unit#0,ldev#32,mu#0 and G2, d2, unit#0,ldev#32,mu#0\n"}, {},
     [] {
         // Between two plain lines the first keeps the record and only gains the PVOL_LINKED bit,
         // so the two lines yield one P-VOL and a return of 1.
         EXPECT_EQ(pvol(0, 0x20, 64)->state, PVOL_NOMU | PVOL_LINKED);
         EXPECT_STREQ(pvol(0, 0x20, 64)->group, "G1");
     }},
    {"TableOverLdev", array1("", "ldev A 0xFF00 port=1 target=0 lun=9\n"), conf("G1 d1 CL1-B 0 9\n"), nullptr, -1,
     {"MON(DAXO):ERROR(TBL OVER LDEV#) :G1, d1, ldev#65280 \n"}, {"number of"}, nullptr},
    {"RaidTypeMismatch", array1("", "") + kArray2, conf("G1 d1 CL1-B 0 5\nG1 d3 CL1-B1 0 7\n", true), [] {
         *punit_raidtype_ref(0) = 0;
         *punit_raidtype_ref(1) = 1;
     },
     -1, {"MON(DAXO):ERROR :RAID type unmatch on group( G1, d3, unit#1, type = 1 <-> 0 ).\n"}, {}, nullptr},
    {"VersionAndMuCountMismatch", array1("", "") + kArray2, conf("G1 d1 CL1-B 0 5\nG1 d3 CL1-B1 0 7\n", true),
     [] {
         // The first version byte is the high one, so 3 here reads as 0x0300 in the warning
         // against unit 0's 0x0200.
         punit_microver_ref(1)[0] = 3;
         *punit_maxdaxo_ref(1) = 2;
     },
     2,
     {"MON(DAXO):WARNING :Micro Version unmatch on group( G1, d3, unit#1, ver = 0x0300 <-> 0x0200 ).\n",
      "MON(DAXO):WARNING :MAX_MUN unmatch on group( G1, d3, unit#1, Maxmun = 2 <-> 4 ).\n"},
     {}, [] {
         // The cast relies on the link being at the very start of ctqm_grp. G1 is the sole group,
         // so the first entry is the one wanted.
         const auto *g = reinterpret_cast<const ctqm_grp *>(mon_ctxtbl[0].groups.next);
         // The mismatch only warns: the group stays at unit 0's version but takes unit 1's MU
         // count of 2 instead of 4.
         EXPECT_EQ(g->version, 0x0200);
         EXPECT_EQ(g->maxdaxo, 2);
     }},
    {"CommandDeviceListedAsVolume", array1("", "ldev A 0x22 port=0 target=1 lun=2\nportattr A 0 0 total=1\n"),
     conf("G1 d1 CL1-A 1 2\n"), nullptr, -1,
     {"MON:ERROR:This command device(\\\\.\\PhysicalDrive7) exists on the device list of DAXOM_DEV.\n",
      "Confirm 'port(CL1-A ),targ(1),lun(2)' number of devices(\\\\.\\PhysicalDrive7 and G1,d1).\n"},
     {}, nullptr},
    {"FibreTable4", array1("", "cmddev A PhysicalDrive9 pd9 port=0 fcaddr=0xEF lun=13\n"), conf("G1 d1 CL1-B 0 5\n"),
     [] { dg_setdmnstate(0, 4); }, 1,
     {"MON:DAXOM_CMD=\\\\.\\PhysicalDrive7[SCSI], port=CL1-A , targ=1, lun=2\n"}, {}, nullptr},
    {"ProtectModeFromEnv", array1("", ""), conf("G1 d1 CL1-B 0 5\n"), [] { dg_setdmnstate(DGD_PROTECT, 2); }, 1,
     {"DAXOM has been set to the PROTECT MODE on 'ENV'.\n"}, {"CMDDEV-unit"}, nullptr},
    {"ProtectModeFromUnit", array1("", ""), conf("G1 d1 CL1-B 0 5\n"),
     [] { *cmddev_protect_ref(cmddev_find("\\\\.\\PhysicalDrive7")) = 1; }, 1,
     {"DAXOM has been set to the PROTECT MODE on 'CMDDEV-unit#0'.\n"}, {"'ENV'"}, nullptr},
    {"AllocationFails", array1("", ""), conf("G1 d1 CL1-B 0 5\n"),
     [] {
         // The tweak runs after build, so the count covers what is allocated from here on, and the
         // third request is the 8192 bytes named in the log line.
         g_allocs = 0, g_fail_at = 3;  // root, CTG tables, then the page
         mon_set_alloc(failing_alloc);
     },
     -1, {"MON(DAXO): malloc() failed for mon_table init(). size = 8192\n"}, {}, [] {
         auto ev = plat::evlog_recorded();
         ASSERT_EQ(ev.size(), 1u);
         // Searching backwards from position 0 can match only at the start, which makes this a
         // prefix test; the text after "startup log " is left open.
         EXPECT_EQ(ev[0].text.rfind("[DAXOM_006] DAXOM memory allocation failed (size is 8192). Lookup DAXOM startup log ", 0),
                   0u);
     }},
    {"GetldevCountPastTheBlock", array1("", "portattr A 1 0 total=300\n"), conf("G1 d1 CL1-B 0 5\n"), nullptr, 2, {},
     {}, [] {
         // The list holds 0x20 and then zeros: LDEV 0 once, nothing past the block.
         EXPECT_NE(pvol(0, 0x20, 64), nullptr);
         EXPECT_NE(pvol(0, 0, 64), nullptr);
     }},
    // The fixture's array reports no remote-copy MU count: the journal-MU
    // lines are out of range there.
    {"GroupsFromTheArrays", fixture("read_cpygrp.array"), fixture("read_cpygrp.conf"), nullptr, -1,
     {"MON(DAXO):ERROR(MU#) :CG1, p0, mu#2 \n"}, {}, [] {
         // Start-up returned -1, but what had been chained before the bad line stays in the
         // tables.
         EXPECT_EQ(groups(mon_ctxtbl[0]), 2);  // CG0 and CG1 of the file chain only
         EXPECT_GT(mon_ctxtbl[0].count, 0u);
     }},
};

struct MonStart : MonBase, ::testing::WithParamInterface<start_case> {};

TEST_P(MonStart, BuildsTheTables) {
    const start_case &c = GetParam();
    // Build has to succeed first, since the tweaks write into unit and command device records that
    // it sets up. The assertion stops the test before they are touched.
    ASSERT_EQ(build(c.array, c.conf), 0) << log();
    if (c.tweak) c.tweak();
    EXPECT_EQ(mon_start(), c.rc) << log();
    for (const std::string &l : c.lines) EXPECT_TRUE(logged(l)) << l << "\n---\n" << log();
    for (const std::string &l : c.absent) EXPECT_FALSE(logged(l)) << l << "\n---\n" << log();
    if (c.check) c.check();
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Configs, MonStart, ::testing::ValuesIn(kStarts),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(MonBase, CommandDeviceCheckConvertsFibreAddresses) {
    ASSERT_EQ(build(array1("", "cmddev A PhysicalDrive9 pd9 port=0 fcaddr=0xEF lun=13\n"),
                    "DAXOM_MON\nNONE 34101 500 20\n\nDAXOM_CMD\n\\\\.\\PhysicalDrive9\n\nDAXOM_DEV\nG1 d1 CL1-B 0 5\n\n"
                    "DAXOM_INST\nG1 127.0.0.1 34102\n"),
              0)
        << log();
    // Selects the conversion table and must precede mon_start, whose log line already shows the
    // converted address: AL-PA 0xEF with LUN 13 turns into target 1, LUN 5.
    dg_setdmnstate(0, 4);
    ASSERT_GE(mon_start(), 0) << log();
    EXPECT_TRUE(logged("MON:DAXOM_CMD=\\\\.\\PhysicalDrive9[Fibre][AL-PA=0xef -> C=0,T=1] port=CL1-A , targ=1, lun=5\n"))
        << log();
    EXPECT_NE(mon_cmddevchk(0, 0, 1, 5), nullptr);
    // The lookup works on converted addresses, so the unconverted LUN 13 finds nothing.
    EXPECT_EQ(mon_cmddevchk(0, 0, 0, 13), nullptr);
    // The table is consulted at lookup time, not fixed at start-up: the call that succeeded above
    // now returns null without a restart.
    dg_setdmnstate(0, -1);  // before the set-up: table 1
    EXPECT_EQ(mon_cmddevchk(0, 0, 1, 5), nullptr);
}

TEST_F(MonBase, StatusReadingsOfShowpairReplies) {
    ASSERT_EQ(build(array1("", "pair A 0x20 0 side=S status=1 pldev=0x21\n"), conf("G1 d1 CL1-B 0 5\n")), 0) << log();
    ASSERT_EQ(mon_start(), 1) << log();
    mon_pvol *p = pvol(0, 0x20, 64);
    arrays.showpair_bytes(64015, 0x20, 0, 105, {0x10});
    // Laid over the reply from offset 108, the counters being four bytes each with the high byte
    // first: 2, 3 and 4 at 108, 112 and 116, then 0x105 from the bytes 0, 0, 1, 5 at 124.
    arrays.showpair_bytes(64015, 0x20, 0, 108, {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 1, 5});
    mon_stat *s = mon_getstat(p);
    EXPECT_EQ(s->result, 1);
    EXPECT_EQ(s->status, 11);  // status 1 with the reverse-copy bit
    EXPECT_EQ(s->attr, 3);
    EXPECT_EQ(s->vtype, 0x10);
    EXPECT_EQ(s->mnec, 2);
    EXPECT_EQ(s->scec, 3);
    EXPECT_EQ(s->bnec, 4);
    EXPECT_EQ(s->cfec, 0x105);
    struct fail_case {
        int rc;
        const char *line;
    } fails[] = {
        {-36, "MON(DAXO):Invalid mu# :G1, d1, ldev#32,mu#0,opcode(0x20)\n"},
        {-49, "MON(DAXO):Access denied with SLPR :G1, d1, ldev#32,mu#0,opcode(0x20),SLPR#0\n"},
        {-1, "MON(DAXO):RAID access failed :G1, d1, ldev#32,mu#0,opcode(0x20)\n"},
    };
    // The failures follow a good reading on purpose: result goes from 1 to 2 while status must
    // still show the 11 read before. Codes -36 and -49 have log lines of their own, and -1 gets
    // the general one.
    for (const fail_case &f : fails) {
        arrays.fail(CMD_SHOWPAIR, f.rc);
        s = mon_getstat(p);
        EXPECT_EQ(s->result, 2);
        EXPECT_EQ(s->status, 11);  // kept
        EXPECT_TRUE(logged(f.line)) << f.line << log();
    }
}

}  // namespace
