// Volume status reads with the hops of an in-array pair, the volume lookup,
// the protect-mode checks, the group-wide wait evaluation and the status
// query, against the in-process arrays.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/daxomcfg_cmddev.h"
#include "daemonlink/wtevtrec.h"
#include "mon_fixture.h"
#include "monitor/montbl.h"
#include "monitor/monvol.h"

namespace {

using montest::MonBase;

// Unit 0 (64015, in-array function) and unit 1 (64016). LDEVs 0x20..0x23 on
// CL1-B; 0x24 on a port whose GETLDEV reports no LDEV.
constexpr const char *kArrays =
    "array A serial=64015 model=3 hver=2 mver=3 maxdaxo=4 maxvirn=3 maxldev=4096\n"
    "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
    "portattr A 1 0 total=1\n"
    "portattr A 2 0 total=0\n"
    "ldev A 0x20 port=1 target=0 lun=5\n"
    "ldev A 0x21 port=1 target=0 lun=6\n"
    "ldev A 0x22 port=1 target=0 lun=7\n"
    "ldev A 0x23 port=1 target=0 lun=8\n"
    "ldev A 0x24 port=2 target=0 lun=9\n"
    "array B serial=64016 model=3 hver=2 mver=3 maxdaxo=4 maxvirn=3 maxldev=4096\n"
    "cmddev B PhysicalDrive8 pd8 port=0 target=1 lun=2\n"
    "portattr B 1 0 total=1\n"
    "ldev B 0x30 port=1 target=0 lun=5\n";
// The LUN column ties devices to LDEVs: LUN 5 is 0x20, 6 is 0x21, 7 is 0x22. G2 spans both arrays,
// since e1 is 0x23 on unit 0 and e2, behind CL1-B1, is 0x30 on unit 1, which is what the serial
// mismatch case needs. T1 lists the LUNs of d1 and d2 again with a trailing 0, yet a lookup of
// 0x20 with mun 0 must still answer G1 d1.
constexpr const char *kConf =
    "DAXOM_MON\nNONE 34101 500 20\n\n"
    "DAXOM_CMD\n\\\\.\\PhysicalDrive7\n\\\\.\\PhysicalDrive8\n\n"
    "DAXOM_DEV\n"
    "G1 d1 CL1-B 0 5\nG1 d2 CL1-B 0 6\nG1 d3 CL1-B 0 7\n"
    "G2 e1 CL1-B 0 8\nG2 e2 CL1-B1 0 5\n"
    "G3 f1 CL1-C 0 9\n"
    "T1 t0 CL1-B 0 5 0\nT1 t1 CL1-B 0 6 0\n\n"
    "DAXOM_INST\nG1 127.0.0.1 34102\nG2 127.0.0.1 34103\nG3 127.0.0.1 34104\nT1 127.0.0.1 34105\n";

struct MonVol : MonBase {
    void SetUp() override {
        MonBase::SetUp();
        ASSERT_EQ(build(kArrays, kConf), 0) << log();
        ASSERT_GE(mon_start(), 0) << log();
    }
    // An empty string from apply means the line was accepted. The assertion sits in a void helper,
    // so a rejected line marks the test as failed and returns from here, but the calling test goes
    // on.
    void pair(const std::string &line) { ASSERT_EQ(arrays.apply("pair A " + line), "") << line; }
    // A status-read request of LDEV on unit 0.
    cmddev_req req(int code, int ldev, int mu, bool inarray) {
        cmddev_req q{};
        q.code = static_cast<uint8_t>(code);
        // The address stays at LUN 5 whatever LDEV is asked for, so a test that reads another
        // volume and depends on the address has to set lun itself, as StatusQuery does for 0x21.
        q.unit = 0, q.serial = 64015, q.port = 1, q.tid = 0, q.lun = 5, q.fctbl = -1;
        q.value = static_cast<uint16_t>(ldev), q.mun = mu, q.flags = inarray ? 1 : 0;
        return q;
    }
    // Counts what the arrays recorded since the last seen.clear(). Tests clear it just before the
    // call under test, otherwise the commands of mon_start and earlier calls would be counted too.
    size_t reads() const { return arrays.seen.size(); }
};

// ------------------------------------------------------------ mon_volstat

struct volstat_case {
    const char *name;
    std::vector<std::string> pairs;
    std::vector<std::pair<int, std::vector<uint8_t>>> svol_bytes;  // over the S-VOL 0x21 MU mu's reply
    // Code 0x21 asks for the hop from an S-VOL to its P-VOL, 0x22 for the one from a P-VOL to its
    // S-VOL, 0x20 for a plain read. The first two columns often both hold 0x21, once as code and
    // once as LDEV.
    int code, ldev, mu;
    int fail_skip;  // a failed read after this many, -1 none
    int rc;
    int reads;
    // mon_volstat moves the caller's request along with the hop, so these are the volume and MU of
    // the last read, also when the call fails.
    int final_ldev, final_mu;
    const char *line;
};
void PrintTo(const volstat_case &c, std::ostream *os) { *os << c.name; }

// A hop reads the given volume, then its partner. In HopToPvolNoMatch that is 0x21 once and 0x20
// at MU 0, 1 and 2, so four reads, ending at MU 2 with -29. Byte 51 of the S-VOL's reply can
// shorten the walk: 3 starts it at MU 2, 0 starts it at MU 0. The opposite hop has no such walk
// and gives up after two reads. From MU 2 no hop is made, and MU 3 is refused before anything is
// read.
const volstat_case kVolstats[] = {
    {"HopToPvolFound", {"0x21 0 side=S status=3 pldev=0x20", "0x20 0 side=P status=3 pldev=0x21"}, {}, 0x21, 0x21, 0,
     -1, 0, 2, 0x20, 0, nullptr},
    {"HopToPvolNoMatch", {"0x21 0 side=S status=3 pldev=0x20", "0x20 0 side=P status=3 pldev=0x22"}, {}, 0x21, 0x21,
     0, -1, -29, 4, 0x20, 2, "EMON(Volume(TOLVAN)):Couldn't find PVOL from SVOL: Own ldev# = 32,Target ldev# = 33\n"},
    {"HopReadFails", {"0x21 0 side=S status=3 pldev=0x20"}, {}, 0x21, 0x21, 0, 1, -1, 2, 0x20, 0,
     "EMON(TOLVAN):SVOL to PVOL failed :ldev#32,mu#0,opcode(0x20)\n"},
    {"NoHopFromMu2", {"0x21 2 side=S status=3 pldev=0x20"}, {}, 0x21, 0x21, 2, -1, 0, 1, 0x21, 2, nullptr},
    {"HopStartsAtMu0WithoutFirstMu", {"0x21 0 side=S status=3 pldev=0x20", "0x20 0 side=P status=3 pldev=0x21"},
     {{51, {0}}}, 0x21, 0x21, 0, -1, 0, 2, 0x20, 0, nullptr},
    {"HopStartsAtFirstMu", {"0x21 0 side=S status=3 pldev=0x20", "0x20 2 side=P status=3 pldev=0x21"}, {{51, {3}}},
     0x21, 0x21, 0, -1, 0, 2, 0x20, 2, nullptr},
    {"HopToSvolFound", {"0x20 0 side=P status=3 pldev=0x21", "0x21 0 side=S status=3 pldev=0x20"}, {}, 0x22, 0x20, 0,
     -1, 0, 2, 0x21, 0, nullptr},
    {"HopToSvolNoMatch", {"0x20 0 side=P status=3 pldev=0x21", "0x21 0 side=S status=3 pldev=0x22"}, {}, 0x22, 0x20,
     0, -1, -29, 2, 0x21, 0, "EMON(Volume(TOLVAN)):Couldn't find SVOL from PVOL: Own ldev# = 33,Target ldev# = 32\n"},
    {"InvalidMu", {}, {}, 0x20, 0x20, 3, -1, -36, 0, 0x20, 3, nullptr},
};

struct VolStat : MonVol, ::testing::WithParamInterface<volstat_case> {};

TEST_P(VolStat, ReadsAndHops) {
    const volstat_case &c = GetParam();
    for (const std::string &p : c.pairs) pair(p);
    for (const auto &[off, bytes] : c.svol_bytes) arrays.showpair_bytes(64015, 0x21, 0, off, bytes);
    // The skip lets earlier reads through. With 1 the S-VOL read succeeds and the read of the
    // P-VOL fails, which shows that the error of the second read is returned and names the P-VOL.
    if (c.fail_skip >= 0) arrays.fail(CMD_SHOWPAIR, -1, 1, c.fail_skip);
    arrays.seen.clear();
    cmddev_req q = req(c.code, c.ldev, c.mu, true);
    EXPECT_EQ(mon_volstat(0, &q), c.rc) << log();
    EXPECT_EQ(static_cast<int>(reads()), c.reads);
    EXPECT_EQ(q.value, c.final_ldev);
    EXPECT_EQ(q.mun, c.final_mu);
    // A hop code does not survive the call: 0x21 and 0x22 both come back as 0x20, so a caller that
    // wants to repeat the hop from the same request has to set the code again.
    EXPECT_EQ(q.code, c.code == 0x20 ? 0x20 : 0x20);
    if (c.line) {
        EXPECT_TRUE(logged(c.line)) << c.line << log();
    }
    // More than one read means that a hop was made. req() put -1 into fctbl, and the hop leaves
    // 100 there.
    if (c.reads > 1) {
        EXPECT_EQ(q.fctbl, 100);
    }
}

// The case name becomes part of the test name, so names have to be unique within the table and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, VolStat, ::testing::ValuesIn(kVolstats),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(MonVol, ReplyReadings) {
    uint8_t d[512] = {};
    // Each row sets a few reply bytes and leaves the rest zero. For the fence, 0x80 in byte 42
    // gives 4 and outranks byte 46, where 0x40 gives 2 and 0x04 alone gives 1. Bit 0x01 of byte 42
    // adds 10 to the result: 0x81 reads 14, and 0x01 with 0x40 in byte 46 reads 12. For the
    // attribute, 0x80 in byte 1 gives 3 even though byte 0 is zero.
    struct row {
        std::vector<std::pair<int, int>> bytes;
        int status, attr, fence;
    } rows[] = {
        {{}, 0, 1, 0},
        {{{0, 1}, {120, 1}}, 11, 2, 0},
        {{{0, 3}, {104, 0x40}}, 10, 2, 0},
        {{{0, 0}, {104, 0x80}, {1, 0x80}}, 10, 3, 0},
        {{{0, 4}, {42, 0x80}, {46, 0x44}}, 4, 2, 4},
        {{{0, 4}, {46, 0x44}}, 4, 2, 2},
        {{{0, 4}, {46, 0x04}}, 4, 2, 1},
        {{{0, 4}, {42, 0x81}}, 4, 2, 14},
        {{{0, 4}, {42, 0x01}, {46, 0x40}}, 4, 2, 12},
        {{{0, 4}, {42, 0x01}, {46, 0x04}}, 4, 2, 11},
        {{{0, 4}, {42, 0x01}}, 4, 2, 10},
    };
    for (const row &r : rows) {
        // The rows are sparse, so bytes left from the previous row would change the next result.
        memset(d, 0, sizeof d);
        for (auto [o, v] : r.bytes) d[o] = static_cast<uint8_t>(v);
        EXPECT_EQ(mon_rpl_status(d), r.status);
        EXPECT_EQ(mon_rpl_attr(d), r.attr);
        EXPECT_EQ(mon_rpl_fence(d), r.fence);
    }
    // The first argument selects the set of words, so the same type code 0x10 reads KJ with 0 and
    // ZP with 1.
    EXPECT_STREQ(mon_vtypeword(0, 0x10), "KJ");
    EXPECT_STREQ(mon_vtypeword(0, 0x20), "DAXO");
    EXPECT_STREQ(mon_vtypeword(1, 0x30), "VX");
    EXPECT_STREQ(mon_vtypeword(1, 0x10), "ZP");
    EXPECT_STREQ(mon_vtypeword(1, 0), "TOLVAN");
    // Status n maps to bit n, so a wait for status 3 uses the mask 1u << 3. Status 15 breaks the
    // pattern and takes the top bit.
    EXPECT_EQ(mon_statbit(0), 1u);
    EXPECT_EQ(mon_statbit(14), 1u << 14);
    EXPECT_EQ(mon_statbit(15), 1u << 31);
}

// ------------------------------------------- lookup, registration, protect

TEST_F(MonVol, LookupAndRegistration) {
    vol_addr v{};
    // name works in both directions: a lookup (first argument 0) overwrites it with the registered
    // file or Unknown, a registration (first argument 1) reads the file from it.
    char grp[32], name[64] = "/dev/sdq";
    uint8_t bits[9];
    int found = -1;
    // Unit -1 searches the units for the serial. The call then fills in the unit, port, LUN and
    // device name, and later calls in this test reuse that completed address.
    v.unit = -1, v.serial = 64015, v.value = 0x20, v.mun = 0;
    EXPECT_EQ(mon_tblsrch(0, grp, &v, name, &found, bits), 0);
    EXPECT_STREQ(grp, "G1");
    EXPECT_STREQ(v.devname, "d1");
    EXPECT_EQ(v.unit, 0);
    EXPECT_EQ(v.port, 1);
    EXPECT_EQ(v.lun, 5);
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(name, "Unknown");
    // Bit n lies in byte n / 8, so bit 64 is the lowest bit of byte 8, the last of the nine.
    EXPECT_EQ(bits[8], 1);  // remote-copy MU 0 = bit 64
    int before = mon_unregcnt();
    // Registration of a device file.
    strcpy(name, "/dev/sdq");
    EXPECT_EQ(mon_tblsrch(1, grp, &v, name, &found, nullptr), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(mon_unregcnt(), before - 1);
    EXPECT_EQ(mon_tblsrch(1, grp, &v, name, &found, nullptr), 0);  // once only
    EXPECT_EQ(mon_unregcnt(), before - 1);
    EXPECT_EQ(mon_tblsrch(0, grp, &v, name, &found, nullptr), 0);
    EXPECT_STREQ(name, "/dev/sdq");
    // A serial that is not the unit's: every unit searched quietly, or one
    // unit searched with the mismatch reported.
    v = vol_addr{};
    // v is built anew because the earlier lookup put unit 0 into it, and the quiet search needs
    // -1.
    v.unit = -1, v.serial = 99999, v.value = 0x20, v.mun = 0;
    EXPECT_EQ(mon_tblsrch(0, grp, &v, name, &found, nullptr), -10);
    // This has to be checked before the next lookup, which logs the very text that must be absent
    // here.
    EXPECT_FALSE(logged("NOT EQUAL")) << log();
    v.unit = 0;
    EXPECT_EQ(mon_tblsrch(0, grp, &v, name, &found, nullptr), -10);
    EXPECT_TRUE(logged("MON(DAXO):ERROR(NOT EQUAL) :unit#0 seq#64015 ldev#32 mun#0 -> unit#0 seq#99999 ldev#32 mun#0\n"))
        << log();
    v.mun = 4;
    EXPECT_EQ(mon_tblsrch(0, grp, &v, name, &found, nullptr), -10);
    EXPECT_TRUE(logged("MON(DAXO):ERROR(MU#) :mu#4 \n"));
    v.mun = 0, v.value = 0xFF00;
    EXPECT_EQ(mon_tblsrch(0, grp, &v, name, &found, nullptr), -10);
    EXPECT_TRUE(logged("MON(DAXO):ERROR(LDEV#) :ldev#65280 \n"));
}

TEST_F(MonVol, PermissionAndReplyCodes) {
    struct row {
        const char *name;
        uint32_t flags;
        // Protect mode can come from the daemon's flags or from the command device, so both are
        // set again for each row and nothing carries over from the row before.
        int protect;  // of unit 0's command device
        bool registered;
        int permchk;
        // The reply code is the negative result of mon_permchk kept in one byte: -43 becomes 256 -
        // 43 = 213, and -37 becomes 219.
        int rcode;
        const char *line;
    } rows[] = {
        {"NoProtectMode", 0, 0, false, 0, 0, nullptr},
        {"ProtectModeUnregistered", DGD_PROTECT, 0, false, -43, 213,
         "MON(DAXO):ERROR(ENPERM) :mon_permchk: unit#0 seq#64015 ldev#32 mun#0\n"},
        {"UnitInProtectMode", 0, 1, false, -43, 213, nullptr},
        {"NegativeProtectFlag", 0, -1, false, -37, 219,
         "MON(DAXO):ERROR(ENOUNT) :mon_permchk: unit#0 seq#64015 ldev#32 mun#0\n"},
        {"ProtectModeRegistered", DGD_PROTECT, 0, true, 0, 0, nullptr},
    };
    char *path = cmddev_find("\\\\.\\PhysicalDrive7");
    ASSERT_NE(path, nullptr);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        dg_setdmnstate(r.flags, 2);
        *cmddev_protect_ref(path) = r.protect;
        // Nothing undoes a registration between rows, so the registered row has to come last; the
        // rows before it expect the name Unknown.
        if (r.registered) {
            vol_addr v{};
            char grp[32], name[64] = "/dev/sdq";
            int found;
            v.unit = 0, v.serial = 64015, v.value = 0x20;
            ASSERT_EQ(mon_tblsrch(1, grp, &v, name, &found, nullptr), 0);
        }
        cmddev_req q = req(0x20, 0x20, 0, false);
        EXPECT_EQ(mon_permchk(&q), r.permchk);
        if (r.line) {
            EXPECT_TRUE(logged(r.line)) << log();
        }
        q = req(0x20, 0x20, 0, false);
        // A refusal is not a failure of this call. It returns 0 and fills in the names in any
        // case, and the refusal travels in rcode.
        EXPECT_EQ(mon_grptoppst(&q), 0);
        EXPECT_EQ(q.rcode, r.rcode);
        // The fields follow each other: group at 297, device 32 bytes later at 329, file name at
        // 361, and 64 bytes after that the nine bitmap bytes at 425, which end at 434.
        EXPECT_STREQ(reinterpret_cast<char *>(q.data + 297), "G1");
        EXPECT_STREQ(reinterpret_cast<char *>(q.data + 329), "d1");
        EXPECT_STREQ(reinterpret_cast<char *>(q.data + 361), r.registered ? "/dev/sdq" : "Unknown");
        EXPECT_EQ(q.data[425 + 8], 1);
    }
}

// ------------------------------------------------------------ mon_waitstat

wtevt_rec wait_rec(const char *grp, int mode, int attr, uint32_t mask) {
    // The resume fields stay zero, which makes the evaluation start at the first volume of the
    // group.
    wtevt_rec w{};
    w.mode = mode;
    snprintf(w.group, sizeof w.group, "%s", grp);
    w.attr = static_cast<uint8_t>(attr);
    w.mask = mask;
    w.slot = -1;
    return w;
}

struct wait_case {
    const char *name;
    std::vector<std::string> pairs;
    const char *grp;
    int mode, attr;
    // attr is both input and result: the call overwrites the given value, and out84 is what must
    // be left there.
    int rc, out84;
    std::vector<std::string> lines;
};
void PrintTo(const wait_case &c, std::ostream *os) { *os << c.name; }

// Volumes are compared with the first one of the group, whose values carry the f_ prefix in the
// log. In CtgidsDiffer d1 has 3 and d2 has 5 on one serial, giving -42; in G2 the serials differ
// as well, giving -40. An incoming attr other than 0 must suit the side found here: 2 does not go
// with a P-VOL, 1 does not go with an S-VOL, and 3 goes with neither an S-VOL nor an unpaired
// volume.
const wait_case kWaits[] = {
    {"AllPaired", {"0x20 0 status=3", "0x21 0 status=3", "0x22 0 status=3"}, "G1", 2, 0, 0, 2, {}},
    {"CtgidsDiffer",
     {"0x20 0 status=3 fence=4 ctgid=3", "0x21 0 status=3 fence=4 ctgid=5", "0x22 0 status=3 fence=4 ctgid=3"},
     "G1",
     2,
     0,
     -42,
     6,
     {"EMON(DAXO):VOLCHKERR : G1, d2 : f_volstat = 2, volstat = 2, f_fence = 4, fence = 4\n",
      "EMON(DAXO):VOLCHKERR : G1, d2 : CTGID 3 <-> 5,Serial# 64015 <-> 64015\n"}},
    {"FencesDiffer", {"0x20 0 status=3 fence=1", "0x21 0 status=3 fence=2"}, "G1", 2, 0, -20, 6,
     {"EMON(DAXO):VOLCHKERR : G1, d2 : f_volstat = 2, volstat = 2, f_fence = 1, fence = 2\n"}},
    {"SerialsDifferWithoutCtqm", {"0x23 0 status=3 fence=4 ctgid=3"}, "G2", 2, 0, -40, 6,
     {"EMON(DAXO):VOLCHKERR : G2, e2 : CTGID 3 <-> 0,Serial# 64015 <-> 64016\n"}},
    {"ExpectSvolGotSvol", {"0x20 0 side=S status=3"}, "G1", 2, 1, -21, 4, {}},
    {"ExpectPvolGotPvol", {"0x20 0 side=P status=3"}, "G1", 2, 2, -21, 4, {}},
    {"ExpectThreeGotSmpl", {}, "G1", 2, 3, -21, 4, {}},
    {"ExpectThreeGotSvol", {"0x20 0 side=S status=3"}, "G1", 2, 3, -21, 4, {}},
    {"NoSuchGroup", {}, "GX", 2, 0, -9, 7, {}},
    {"EmptyLdevList", {}, "G3", 2, 0, -29, 8, {"EMON:ERROR(NO LDEV) :G3, f1, port=CL1-C ,targ#0,lun#9 \n"}},
    {"ReadFails", {}, "G1", 2, 0, -1, 5, {"EMON(DAXO):RAID access failed :G1, d1, ldev#32,mu#0,opcode(0x20)\n"}},
};

struct WaitStat : MonVol, ::testing::WithParamInterface<wait_case> {};

TEST_P(WaitStat, EvaluatesTheGroup) {
    const wait_case &c = GetParam();
    for (const std::string &p : c.pairs) pair(p);
    // The table has no column for a failing read, so this row is recognised by its name. Renaming
    // it would switch the failure off.
    if (std::string(c.name) == "ReadFails") arrays.fail(CMD_SHOWPAIR, -1);
    wtevt_rec w = wait_rec(c.grp, c.mode, c.attr, 1u << 3);
    EXPECT_EQ(mon_waitstat(&w), c.rc) << log();
    EXPECT_EQ(w.attr, c.out84);
    for (const std::string &l : c.lines) EXPECT_TRUE(logged(l)) << l << log();
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitStat, ::testing::ValuesIn(kWaits),
                         [](const auto &i) { return std::string(i.param.name); });

// An attr of 255 turns the evaluation into a polling step, which stops at the first volume whose
// status is outside the mask. Here d1 has status 3, d2 has 4, and d3 is not read, so there are two
// reads. bits then holds bit 4 of the volume that stopped the step, without bit 3 of d1.
TEST_F(MonVol, PollingStepStopsAndResumes) {
    pair("0x20 0 status=3 fence=2 ctgid=0");
    pair("0x21 0 status=4");
    pair("0x22 0 status=3");
    arrays.showpair_bytes(64015, 0x20, 0, 160, {9, 7});
    wtevt_rec w = wait_rec("G1", 2, 255, 1u << 3);
    arrays.seen.clear();
    EXPECT_EQ(mon_waitstat(&w), 0);
    EXPECT_EQ(reads(), 2u);
    EXPECT_EQ(w.bits, 1u << 4);
    EXPECT_EQ(w.outside, 1);
    EXPECT_EQ(w.attr, 2);  // the first volume's
    EXPECT_EQ(w.fence, 2);
    EXPECT_EQ(w.first160, 9);
    EXPECT_EQ(w.min161, 7);
    EXPECT_NE(w.resume_dev, 0u);
    // The next step starts at the volume that stopped it.
    pair("0x21 0 status=3");
    arrays.seen.clear();
    // The first step replaced the 255 with the attribute 2, so it has to be set again to get
    // another polling step.
    w.attr = 255;
    EXPECT_EQ(mon_waitstat(&w), 0);
    ASSERT_EQ(reads(), 2u);
    EXPECT_EQ(arrays.seen[0].value, 0x21);
    EXPECT_EQ(arrays.seen[1].value, 0x22);
    EXPECT_EQ(w.outside, 0);
    EXPECT_EQ(w.bits, 1u << 3);
}

TEST_F(MonVol, ResumeTokensThatDoNotCheckRestart) {
    pair("0x20 0 status=3");
    pair("0x21 0 status=4");
    // 0x23 is the first volume of G2, so the second record stops there and yields a token that is
    // real but belongs to the other group.
    pair("0x23 0 status=4");
    wtevt_rec w = wait_rec("G1", 2, 255, 1u << 3);
    ASSERT_EQ(mon_waitstat(&w), 0);
    wtevt_rec other = wait_rec("G2", 2, 255, 1u << 3);
    ASSERT_EQ(mon_waitstat(&other), 0);
    struct row {
        const char *name;
        // A token counts only if both halves are genuine and belong to the group named in the
        // record. Anything else is no error: the step returns 0 and starts again at 0x20.
        uint64_t dev, grp;
    } rows[] = {
        {"Forged", w.resume_dev ^ 0x40000000ull, w.resume_grp},
        {"Pointers", reinterpret_cast<uintptr_t>(&w), reinterpret_cast<uintptr_t>(&other)},
        {"Foreign", other.resume_dev, other.resume_grp},
        {"DeviceOfAnotherGroup", other.resume_dev, w.resume_grp},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wtevt_rec x = wait_rec("G1", 2, 255, 1u << 3);
        x.resume_dev = r.dev, x.resume_grp = r.grp;
        arrays.seen.clear();
        EXPECT_EQ(mon_waitstat(&x), 0);
        ASSERT_FALSE(arrays.seen.empty());
        EXPECT_EQ(arrays.seen[0].value, 0x20);
    }
    // The genuine token resumes at d2.
    wtevt_rec y = wait_rec("G1", 2, 255, 1u << 3);
    // A token is not tied to the record it came from: copied into a new one it still resumes, and
    // the rejected attempts above have not used it up.
    y.resume_dev = w.resume_dev, y.resume_grp = w.resume_grp;
    arrays.seen.clear();
    EXPECT_EQ(mon_waitstat(&y), 0);
    EXPECT_EQ(arrays.seen[0].value, 0x21);
}

// --------------------------------------------------------------- daxowrrdp

TEST_F(MonVol, StatusQuery) {
    // A remote-copy volume: one read.
    cmddev_req q = req(0x20, 0x20, 0, false);
    arrays.seen.clear();
    // A length of 436 just covers the two bytes at 434 and 435 that follow the bitmap.
    EXPECT_EQ(daxowrrdp(&q, 436), 0);
    EXPECT_EQ(reads(), 1u);
    EXPECT_STREQ(reinterpret_cast<char *>(q.data + 297), "G1");
    EXPECT_EQ(q.data[434], 2);
    EXPECT_EQ(q.data[435], 3);

    // An in-array S-VOL: the MU walk finds its P-VOL at MU 1.
    pair("0x21 0 side=S status=3 pldev=0x20");
    pair("0x20 1 side=P status=3 pldev=0x21");
    // With byte 51 at 0 the walk starts at MU 0. It reads 0x21, then 0x20 at MU 0 without a match,
    // then at MU 1 with one: three reads.
    arrays.showpair_bytes(64015, 0x21, 0, 51, {0});
    q = req(0x20, 0x21, 0, true);
    q.lun = 6;
    arrays.seen.clear();
    EXPECT_EQ(daxowrrdp(&q, 436), 0) << log();
    EXPECT_EQ(reads(), 3u);
    EXPECT_EQ(q.value, 0x20);
    EXPECT_EQ(q.mun, 1);
    EXPECT_EQ(q.data[0], 3);
    EXPECT_EQ(q.data[434], 2);

    // A rejection on the walk: its details copied.
    q = req(0x20, 0x21, 0, true);
    // The first read passes and the second, already on the P-VOL, is rejected. The details
    // therefore name 0x20 and not the 0x21 that was asked for. Numbers are stored high byte first,
    // so offset 3 is the low byte.
    arrays.fail(CMD_SHOWPAIR, -35, 1, 1);
    EXPECT_EQ(daxowrrdp(&q, 436), -35);
    EXPECT_EQ(q.data[REQ_REJ_SERIAL + 3], 64015 & 0xFF);
    EXPECT_EQ(q.data[REQ_REJ_VALUE + 3], 0x20);
    EXPECT_EQ(q.data[REQ_REJ_SENSE + 2], 5);

    // No P-VOL at any MU.
    pair("0x20 1 side=P status=3 pldev=0x22");
    q = req(0x20, 0x21, 0, true);
    // The injected rejection was used up by the call before. A walk without a match gives -10
    // here, while mon_volstat reports -29 for it.
    EXPECT_EQ(daxowrrdp(&q, 436), -10);
    EXPECT_TRUE(logged("daxowrrdp():Not Found P-VOL LU.:\n"));
}

}  // namespace
