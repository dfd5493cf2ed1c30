// The -x host utilities on host descriptions: dispatch and usage, the
// environment, sleep on the manual clock, the scans and listings, sync,
// mount and unmount, and the device-to-LDEV lookup of the -d forms.
#include "commands/xutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmdtest.h"
#include "daemonlink/addrqry.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/sdaxofl.h"
#include "foundation/sdaxowin.h"
#include "foundation/sdaxowin_dosdev.h"
#include "platform/childproc.h"
#include "platform/clock.h"
#include "platform/devio.h"
#include "platform/dosdev.h"
#include "support/hostcheck.h"
#include "support/lacks.h"
#include "support/msgfield.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Binary mode keeps the line ends as written. A file that cannot be opened gives an empty string,
// so mountvol_args() is empty until a mountvol run has recorded something.
std::string read_text(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Looks for the mountvol program in the directory of the running test, the .exe name first. SetUp
// passes the path on, so directory unmounts go to that program and not to the system's own. With
// neither name present the result is empty.
std::string fake_mountvol() {
    std::string dir;
    if (!plat::self_dir(dir)) return "";
    for (const char *name : {"mountvol.exe", "mountvol"})
        if (fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
    return "";
}

struct result {
    int rc;
    std::string out, err;
};

// Runs each test against a host read from a text description. The layers below hold global state,
// so the fixture resets them whenever the description changes and again when the test ends.
class XUtil : public ::testing::Test {
protected:
    fs::path dir;
    cmdtest::env_guard env;
    log_capture log;

    void SetUp() override {
        static int seq = 0;
        // The process id separates test programs running at the same time, and the counter
        // separates the tests within one program.
        dir = fs::temp_directory_path() / ("xutil_" + std::to_string(plat::proc_id()) + "_" + std::to_string(++seq));
        fs::create_directories(dir);
        cmdtest::reset_all();
        env.set("DAXO_ROOT", dir.string().c_str());
        env.set("windir", "D:\\WINDOWS");
        // This variable changes how volumes are mounted and directories unmounted, so a value from
        // the caller's shell must not reach the tests.
        env.set("USE_MOUNTVOL_P", nullptr);
        env.set("DAXO_MOUNTVOL_LISTING", nullptr);
        env.set("DAXO_MOUNTVOL_RC", nullptr);
        // The mountvol program records its arguments in this file, and mountvol_args() reads them
        // back for UnmountForms.
        env.set("DAXO_MOUNTVOL_ARGS", (dir / "mountvol_args.txt").string().c_str());
        sdaxowin_set_mountvol(fake_mountvol().c_str());
        host("");
        // Pauses move this clock instead of waiting, so a test can check a 60000 ms wait exactly
        // by taking now() before and after.
        plat::clock_use_manual(1700000000000LL);
    }
    // DAXO_HOSTDESC is dropped before fresh_host(), so nothing can be loaded again from a
    // description that is about to be deleted. The error_code form of remove_all keeps a failed
    // deletion from throwing out of the fixture.
    void TearDown() override {
        plat::clock_use_real();
        sdaxowin_set_mountvol(nullptr);
        env.set("DAXO_HOSTDESC", nullptr);
        fresh_host();
        dg_clrerr();
        cmdtest::reset_all();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Has to follow every change of DAXO_HOSTDESC, because inquiry data, command devices and DOS
    // names are held globally and would go on describing the previous host.
    static void fresh_host() {
        inqcache_reset();
        cmddev_reset();
        plat::dev_reset();
        plat::dosdev_reset();
        sdaxowin_dosdev_reset();
        osd_reset();
    }
    // The test host: the fixture and the extra records given.
    void host(const std::string &extra) {
        // Counts across all tests and calls, so each description gets a file name of its own even
        // when a test calls host() once per table row.
        static int n = 0;
        fs::path p = dir / ("host" + std::to_string(++n) + ".txt");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // DAXO_HOSTDESC names it. The extra records follow the fixture's own and add to them.
        std::ofstream(p) << read_text(fs::path(TWIN_SOURCE_DIR) / "tests/fixtures/xutil_host.txt") << extra;
        env.set("DAXO_HOSTDESC", p.string().c_str());
        fresh_host();
    }
    bool described() { return twintest::host_described(); }
    // Runs "twinexpect -x <words>" through the dispatcher.
    result x(const std::string &line, const char *opt = "x") {
        cmdtest::cmdline c(std::string("twinexpect ") + opt + " " + line);
        CaptureStdout();
        CaptureStderr();
        int rc = x_dispatch(c.argc(), c.data());
        std::string out = GetCapturedStdout();
        return {rc, out, GetCapturedStderr()};
    }
    int64_t now() { return plat::clock_mono_ms(); }
    std::string mountvol_args() { return read_text(dir / "mountvol_args.txt"); }
};

// Goes first in tests that read the described devices. Tests of dispatch, ranges, sleep and the
// environment do without it.
#define NEED_HOST() \
    TWIN_NEED(described(), "devices come from the system on Windows (no host description to stand in)")

// ---- dispatch, usage, environment, sleep ----

TEST_F(XUtil, DispatchWords) {
    // Command words match whole and by case, so Sleep, SYNC and envx are unknown. With no word
    // both options print the usage, but x treats it as a missing argument while xh returns 0. With
    // a word, xh runs the command just as x does.
    struct {
        const char *opt, *line;
        int rc;
        bool usage;
        const char *err;
    } rows[] = {
        {"x", "", EX_REQARG, true, ""},
        {"xh", "", 0, true, ""},
        {"xh", "sleep 1", 0, false, ""},
        {"x", "Sleep 1", EX_UNWCMD, false, "-x Sleep is unknown command.\n"},
        {"x", "SYNC E:", EX_UNWCMD, false, "-x SYNC is unknown command.\n"},
        {"x", "envx", EX_UNWCMD, false, "-x envx is unknown command.\n"},
        {"x", "sleep", EX_REQARG, false, "sleep: requires 'time(sec)' as argument.\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.opt) + " " + r.line);
        int64_t t0 = now();
        result res = x(r.line, r.opt);
        EXPECT_EQ(res.rc, r.rc);
        EXPECT_EQ(res.err, r.err);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the output begins with the usage line and compares that with the row.
        EXPECT_EQ(res.out.rfind("Usage  :twinexpect -x [command] arg ...\n", 0) == 0, r.usage);
        // The clock proves that the command ran under xh: one second is 1000 ms.
        if (std::string(r.line) == "sleep 1") {
            EXPECT_EQ(now() - t0, 1000);
        }
    }
}

TEST_F(XUtil, UsageText) {
    result r = x("", "xh");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[1], " -x setenv  vaname value    Specify the variable Environment");
    EXPECT_EQ(lines[10], " -x sync[d]  Volume#        Specify '\\Vol# or \\Dms# or \\Dmt# or \\Dmr# or Volume{}' as "
                         "LDM Volume for Windows2000/2003/2008/2012");
    EXPECT_EQ(lines[19], " -x mount  A:\\DIR  Volume#        Specify the directory and '\\Vol# or \\Dms# or \\Dmt# or "
                         "\\Dmr# or Volume{}' as LDM Volume# for Windows2000/2003/2008/2012");
}

TEST_F(XUtil, RangeTexts) {
    // x_range takes the first number in the text wherever it stands, and a second one if there is
    // any. One number serves as both bounds, so 3-x gives 3 to 3. Bounds in reverse are swapped,
    // so 7-0 gives 0 to 7. A text without digits fails with -1.
    struct {
        const char *text;
        int rc, low, high;
    } rows[] = {
        {"3", 0, 3, 3},   {"Harddisk3", 0, 3, 3}, {"x3y", 0, 3, 3}, {"0-7", 0, 0, 7},
        {"7-0", 0, 0, 7}, {"3-x", 0, 3, 3},       {"abc", -1, 0, 0}, {"Harddisk2\\Partition9", 0, 2, 9},
    };
    for (const auto &r : rows) {
        int lo = 0, hi = 0;
        EXPECT_EQ(x_range(r.text, &lo, &hi), r.rc) << r.text;
        // The bounds are compared only after success, so the zeros in the abc row mean nothing.
        if (r.rc == 0) {
            EXPECT_EQ(lo, r.low) << r.text;
            EXPECT_EQ(hi, r.high) << r.text;
        }
    }
    // The scans complain the same way for a missing and a digitless range.
    struct {
        const char *line;
        int rc;
        const char *err;
    } scans[] = {
        {"findcmddev abc", EX_INVARG, "findcmddev: requires 'drive#(0-N)' as argument.\n"},
        {"drivescan", EX_REQARG, "drivescan: requires 'drive#(0-N)' as argument.\n"},
        {"portscan P", EX_INVARG, "portscan: requires 'Port#(0-N)' as argument.\n"},
    };
    // The message is the same but the code differs: EX_REQARG when no range is given, EX_INVARG
    // when the one given has no digit.
    for (const auto &s : scans) {
        result r = x(s.line);
        EXPECT_EQ(r.rc, s.rc) << s.line;
        EXPECT_EQ(r.err, s.err) << s.line;
    }
}

TEST_F(XUtil, SleepOnTheManualClock) {
    // A sleep of 0 still takes 10 ms. The longest accepted value is 21474836 seconds: times 100
    // that is 2147483600, which fits a signed 32-bit integer, while 21474837 gives 2147483700 and
    // does not. In milliseconds the longest sleep exceeds 32 bits, hence the int64_t column.
    struct {
        const char *arg;
        int rc;
        int64_t ms;
    } rows[] = {
        {"0", 0, 10},          {"2", 0, 2000},         {"-1", EX_ERANGE, 0},       {"x", EX_ERANGE, 0},
        {"21474836", 0, 21474836000}, {"21474837", EX_ERANGE, 0}, {"50000000", EX_ERANGE, 0},
    };
    for (const auto &r : rows) {
        int64_t t0 = now();
        result res = x(std::string("sleep ") + r.arg);
        EXPECT_EQ(res.rc, r.rc) << r.arg;
        EXPECT_EQ(now() - t0, r.ms) << r.arg;
        // Out-of-range values are refused by code alone, without a message.
        EXPECT_EQ(res.out + res.err, "") << r.arg;
    }
}

TEST_F(XUtil, SetenvBeforeAndAfterTheLinkIsOpen) {
    result r = x("setenv DAXOMINST 2");
    EXPECT_EQ(r.rc, 0);
    // setenv has to renew the instance number kept by the program as well as the environment,
    // since getinstnum() is asked straight afterwards.
    EXPECT_EQ(getinstnum(), 2);
    EXPECT_STREQ(plat::env_get("DAXOMINST"), "2");
    r = x("setenv DAXOC_VIRN 1");
    // DAXOC_VIRN likewise reaches the running state at once, and removing it below brings copymode
    // back to 0.
    EXPECT_EQ(ctl_runstate().copymode, 1);
    r = x("usetenv DAXOC_VIRN");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(plat::env_get("DAXOC_VIRN"), nullptr);
    EXPECT_EQ(ctl_runstate().copymode, 0);
    r = x("env");
    EXPECT_THAT(r.out, HasSubstr("\nDAXOMINST=2\n"));
    EXPECT_EQ(x("setenv DAXOMINST").rc, EX_REQARG);
    EXPECT_EQ(x("usetenv").err, "usetenv: requires 'vaname' as argument.\n");

    // Either flag alone is enough to refuse a change of DAXOMINST. The message names the current
    // instance, DAXOM_2 while the variable is 2 and plain DAXOM without it. The second row still
    // reads DAXOM_2, which shows that the refused setenv to 5 changed nothing.
    struct {
        bool link, debug, inst;
        const char *line, *err;
    } rows[] = {
        {true, false, true, "setenv DAXOMINST 5", "ERROR: twinexpect is already attached in DAXOM_2.\n"},
        {false, true, true, "usetenv DAXOMINST", "ERROR: twinexpect is already attached in DAXOM_2.\n"},
        {true, true, false, "setenv DAXOMINST 5", "ERROR: twinexpect is already attached in DAXOM.\n"},
    };
    for (const auto &c : rows) {
        // Has to run before the flags are raised, since this removal would be refused as well.
        if (!c.inst) x("usetenv DAXOMINST");
        ctl_runstate().link_open = c.link;
        ctl_runstate().debug_attached = c.debug;
        r = x(c.line);
        EXPECT_EQ(r.rc, EX_INVNAM) << c.line;
        EXPECT_EQ(r.err, c.err);
        EXPECT_THAT(log.text(), HasSubstr(c.err));
        // Lowered again after each row, or the usetenv of the next row and the last setenv of the
        // test would be refused.
        ctl_runstate().link_open = ctl_runstate().debug_attached = false;
    }
    // Nothing changed after the refusals.
    EXPECT_EQ(plat::env_get("DAXOMINST"), nullptr);
    EXPECT_EQ(getinstnum(), -1);
    // The instance number follows DAXOMINST after a change.
    x("setenv DAXOMINST 7");
    EXPECT_EQ(getinstnum(), 7);
}

TEST_F(XUtil, NomsgPrintsNothingAndKeepsEveryResult) {
    std::vector<const char *> lines = {"", "Sleep 1", "sleep", "sleep -1", "env", "sync q:", "umount", "setenv",
                                       "findcmddev x"};
    // The device utilities where the host is described.
    if (described())
        for (const char *l : {"drivescan 0-10", "portscan 0-1", "findcmddev 0-3", "mount", "sync Q:", "mount E: 2 1"})
            lines.push_back(l);
    // The first pass, with messages on, supplies the expected codes for the second. A line added
    // to the list must therefore leave host and environment as it found them, or the second pass
    // would start from a different state.
    std::vector<int> on;
    for (const char *l : lines) on.push_back(x(l).rc);
    ctl_setmsgon(0);
    for (size_t i = 0; i < lines.size(); ++i) {
        result r = x(lines[i]);
        EXPECT_EQ(r.rc, on[i]) << lines[i];
        EXPECT_EQ(r.out + r.err, "") << lines[i];
    }
}

// ---- scans and listings ----

TEST_F(XUtil, DriveScanListing) {
    NEED_HOST();
    // The range ends one past the last described disk. Number 11 prints nothing, while 4, which
    // has no disk but lies below others, prints Unknown. The LDEV appears in decimal and in hex,
    // 74 as 0x04A.
    result r = x("drivescan 0-11");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out,
              "Harddisk 0... Port[ 0] .....Internal Device...... [ATA    ] [INTERNAL DISK  ]\n"
              "Harddisk 1... Port[ 1] PhId[ 0] TId[  1] Lun[  0] [QUENLOR] [OPEN-V         ]\n"
              "              Port[CL1-A] Ser#[   12345] LDEV#[  10(0x00A)]\n"
              "              DAXO = P-VOL  TOLVAN[MU#0 = SMPL MU#1 = S-VOL MU#2 = NONE]\n"
              "              RAID5[Group  1- 2] SSID = 0x0004 CTGID =  3\n"
              "Harddisk 2... Port[ 1] PhId[ 0] TId[  2] Lun[  0] [QUENLOR] [OPEN-V-CM      ]\n"
              "              Port[CL2-B] Ser#[     123] LDEV#[  20(0x014)]\n"
              "Harddisk 3... Port[ 1] PhId[ 0] TId[  5] Lun[  0]\n"
              "Harddisk 4 -> Unknown\n"
              "Harddisk 5... Port[ 1] PhId[ 1] TId[  0] Lun[  0] [QUENLOR] [OPEN-V         ]\n"
              "Harddisk 6... Port[ 1] PhId[ 1] TId[  1] Lun[  0] [QUENLOR] [OPEN-V         ]\n"
              "              Port[CL2-B] Ser#[   12345] LDEV#[  32(0x020)]\n"
              "              DAXO = S-VOL  TOLVAN[MU#0 = NONE MU#1 = NONE MU#2 = NONE]\n"
              "              SNAPS[PoolID 0003] SSID = 0x1234\n"
              "Harddisk 7... Port[ 1] PhId[ 1] TId[  2] Lun[  0] [SEAGATE] [ST3000         ]\n"
              "Harddisk 8... Port[ 1] PhId[ 0] TId[  8] Lun[  0] [QUENLOR] [OPEN-V         ]\n"
              "              Port[CL1-A] Ser#[   12345] LDEV#[  72(0x048)]\n"
              "              E-LUN[Group 00009] SSID = 0x0008\n"
              "Harddisk 9... Port[ 1] PhId[ 0] TId[  9] Lun[  0] [QUENLOR] [OPEN-V         ]\n"
              "              Port[CL1-A] Ser#[   12345] LDEV#[  73(0x049)]\n"
              "              A-LUN[PoolID 0258] SSID = 0x0009\n"
              "Harddisk10... Port[ 1] PhId[ 0] TId[ 10] Lun[  0] [QUENLOR] [OPEN-V         ]\n"
              "              Port[CL1-A] Ser#[   12345] LDEV#[  74(0x04A)]\n"
              "              UNMAP[Group 00000] SSID = 0x000A\n");
    // The complaint goes to standard error, apart from the listing. DeviceToLdev finds the same
    // condition on Harddisk5, whose entry above has no port line.
    EXPECT_EQ(r.err, "              This device is NOT configured.\n");
}

TEST_F(XUtil, DriveLetterListing) {
    NEED_HOST();
    // Without arguments mount lists instead of mounting. Directory mounts have rows of their own
    // below their drive letter.
    result r = x("mount");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out,
              "Drive  FS_name  VOL_name   Device     Partition    ... Port PathID Targ Lun\n"
              "C:     NTFS     Null       HarddiskVolume1         ... Unknown\n"
              "C:\\mnt\\c NTFS     Null       HarddiskVolume2         ... Unknown\n"
              "D:     NTFS     SYSTEM     Harddisk1  Partition1   ...    1      0    1   0\n"
              "E:     NTFS     DATA       Harddisk2  Partition1   ...    1      0    2   0\n"
              "E:\\mnt\\data NTFS     DATA       HarddiskVolume6         ... Harddisk6\n"
              "G:     FAT32    LOGS       Harddisk3  Partition1   ...    1\n"
              "K:     CDFS     DVD        CdRom0                  ... Unknown\n");
}

TEST_F(XUtil, DriveLetterListingHeaderEveryTwentyLines) {
    NEED_HOST();
    std::string extra;
    // Five letters with five volumes each, the first at the root and four on directories m1 to m4,
    // add 25 rows to the listing.
    for (char L = 'L'; L <= 'P'; ++L) {
        extra += std::string("drive ") + L + " fixed\n";
        for (int i = 0; i < 5; ++i)
            extra += std::string("volume \\\\?\\Volume{") + L + std::to_string(i) + "}\\ \\Device\\HarddiskVolume" +
                     std::to_string(20 + i) + " " + (i ? std::string(1, L) + ":\\m" + std::to_string(i) + "\\"
                                                      : std::string(1, L) + ":\\") + "\n";
    }
    host(extra);
    result r = x("mount");
    size_t headers = 0, lines = 0;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l); ++lines) {
        if (l.rfind("Drive  FS_name", 0) == 0) {
            // lines counts every line before this one, headings included, so taking off the
            // headings leaves the data rows. The second heading is at index 21 with one heading
            // seen, and 21 - 1 = 20 passes.
            EXPECT_EQ((lines - headers) % 20, 0u) << lines;
            ++headers;
        }
    }
    EXPECT_EQ(lines - headers, 32u);  // 7 of the fixture, 25 added
    EXPECT_EQ(headers, 2u);
}

TEST_F(XUtil, PortScanOneHeaderForTwoBuses) {
    NEED_HOST();
    // The reversed range also covers ports 0 and 1. Port 1 has targets on PhId 0 and PhId 1 and
    // must still print a single PORT heading.
    result r = x("portscan 1-0");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out,
              "PORT[ 0] IID [255] Internal or Fibre Devices\n"
              "         PhId[ 0] TId[  0] Lun[  0] [ATA    ] [INTERNAL DISK  ] ...Claimed\n"
              "PORT[ 1] IID [ 7] SCSI Devices\n"
              "         PhId[ 0] TId[  1] Lun[  0] [QUENLOR] [OPEN-V         ] ...Claimed\n"
              "         PhId[ 0] TId[  2] Lun[  0] [QUENLOR] [OPEN-V-CM      ] ...Claimed\n"
              "         PhId[ 0] TId[  8] Lun[  0] [QUENLOR] [OPEN-V         ] \n"
              "         PhId[ 0] TId[  9] Lun[  0] [QUENLOR] [OPEN-V         ] \n"
              "         PhId[ 0] TId[ 10] Lun[  0] [QUENLOR] [OPEN-V         ] \n"
              "         PhId[ 1] TId[  0] Lun[  0] [QUENLOR] [OPEN-V         ] \n"
              "         PhId[ 1] TId[  1] Lun[  0] [QUENLOR] [OPEN-V         ] \n"
              "         PhId[ 1] TId[  2] Lun[  0] [SEAGATE] [ST3000         ] \n");
    // The listing leaves the shared inquiry data whole.
    int iid = 0;
    // Asks for the disk at port 1, target 1 after it has been listed. In SCSI inquiry data the
    // vendor name starts at byte 8, so damage done while the listing cut out its fields would show
    // here.
    const uint8_t *inq = getinqinfo(0, 1, 0, 1, 0, &iid);
    ASSERT_NE(inq, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(inq + 8), 7), "QUENLOR");
    // A port that is not on the host gives no heading either.
    EXPECT_EQ(x("portscan 5").out, "");
}

TEST_F(XUtil, FindCmdDevOverDrivesLettersAndVolumes) {
    NEED_HOST();
    result r = x("findcmddev 3-1");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out,
              "cmddev of Ser#     123 = \\\\.\\PhysicalDrive2\n"
              "cmddev of Ser#     123 = \\\\.\\Volume{cm}\n");
    // Drive 2 lies outside this range and drops out, but the volume is still found: the range
    // limits the physical drives, not the volumes.
    EXPECT_EQ(x("findcmddev 3").out, "cmddev of Ser#     123 = \\\\.\\Volume{cm}\n");
}

// ---- sync ----

TEST_F(XUtil, SyncForms) {
    NEED_HOST();
    // A letter also flushes the directories mounted below it, and a path flushes the mounts it is
    // a prefix of, so E:\\mnt reaches E:\\mnt\\data. Arguments are taken in order, and drive 3 is
    // flushed before Q: fails. The all form lists neither C:, D: nor K:. A null err means that the
    // error text is not compared.
    struct {
        const char *line;
        int rc;
        const char *out, *err;
    } rows[] = {
        {"sync E:", 0, "[SYNC] E: Harddisk2 Partition1\n[SYNC] E:\\mnt\\data HarddiskVolume6 \n", ""},
        {"sync E:\\mnt", 0, "[SYNC] E:\\mnt\\data HarddiskVolume6 \n", ""},
        {"sync Q:", EX_INVNAM, "", "ERROR: couldn't find 'Q:' on the system.\n"},
        {"sync q:", EX_INVARG, "",
         "sync: requires 'A-Z:'or'drive#(0-N)'or'all' as argument.\n"
         "sync: requires 'A-Z:'or'A-Z:\\DIR'or'\\Vol#,\\Dms#,\\Dmt#,\\Dmr#,Volume{}'or'all' as argument for "
         "Windows2000/2003/2008/2012.\n"},
        {"sync 3 Q:", EX_INVNAM, "[SYNC] PhysicalDrive3\n", "ERROR: couldn't find 'Q:' on the system.\n"},
        {"sync q: Q:", EX_INVARG, "", nullptr},
        {"sync Harddisk1", 0, "[SYNC] PhysicalDrive1\n", ""},
        {"sync \\Vol6 \\Dms2 Volume{f7}", 0, "[SYNC] Volume{e2}\n[SYNC] Volume{m2}\n[SYNC] Volume{f7}\n", ""},
        {"sync \\Vol8", EX_INVNAM, "", "ERROR: \\Device\\HarddiskVolume8: is undefined on the system.\n"},
        {"sync \\Dmr3", EX_INVNAM, "", "ERROR: \\Raid3: is undefined on the system.\n"},
        {"sync Volume{zz}", EX_INVNAM, "", "ERROR: Volume{zz}: is undefined on the system.\n"},
        {"sync K:", EX_INVNAM, "", "ERROR: K: is Not mountting as Harddisk or Filesystem.\n"},
        {"sync all", 0,
         "[SYNC] C:\\mnt\\c HarddiskVolume2 \n[SYNC] E: Harddisk2 Partition1\n"
         "[SYNC] E:\\mnt\\data HarddiskVolume6 \n[SYNC] G: Harddisk3 Partition1\n",
         ""},
        {"sync", EX_REQARG, "", nullptr},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(c.line);
        int64_t t0 = now();
        result r = x(c.line);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        if (c.err) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(now(), t0);  // sync never waits
    }
    // The complaints that matter later are in the log too.
    EXPECT_THAT(log.text(), HasSubstr("ERROR: couldn't find 'Q:' on the system.\n"));
}

TEST_F(XUtil, SyncdWaitsOnlyAfterSuccess) {
    NEED_HOST();
    // syncd does the work of sync and then waits 30000 ms. After a failure it returns at once,
    // which the zero in the Q: row checks.
    struct {
        const char *line;
        int rc;
        int64_t ms;
    } rows[] = {
        {"syncd E:", 0, 30000},
        {"syncd Q:", EX_INVNAM, 0},
        {"syncd 1", 0, 30000},
    };
    for (const auto &c : rows) {
        int64_t t0 = now();
        EXPECT_EQ(x(c.line).rc, c.rc) << c.line;
        EXPECT_EQ(now() - t0, c.ms) << c.line;
    }
}

TEST_F(XUtil, SyncOfABusyVolume) {
    NEED_HOST();
    // Both volumes are held open, but E: can still be flushed and G: cannot. E: is therefore
    // listed with a warning, while G: gives an error and no [SYNC] line.
    host("volctl E: busy\nvolctl G: busy noflush\n");
    result r = x("sync E: G:");
    EXPECT_EQ(r.rc, EX_INVNAM);
    EXPECT_EQ(r.out, "[SYNC] E: Harddisk2 Partition1\n[SYNC] E:\\mnt\\data HarddiskVolume6 \n");
    EXPECT_THAT(r.err, HasSubstr("WARNING: Only flushed to [\\\\.\\E:] drive due to be opening.\n"));
    EXPECT_THAT(r.err, HasSubstr("ERROR: Couldn't flush to LogicalDrive[\\\\.\\G:] due to an error.\n"));
    // The open volume that drew only a warning from sync is enough to make the unmount fail.
    r = x("umount E:");
    EXPECT_EQ(r.rc, EX_INVNAM);
    EXPECT_THAT(r.err, HasSubstr("ERROR: Couldn't unmount [\\\\.\\E:] due to be opening.\n"));
    EXPECT_THAT(r.err, HasSubstr("ERROR: Could not sync LogicalDrive(E:)\n"));
}

// ---- mount and unmount ----

TEST_F(XUtil, MountForms) {
    NEED_HOST();
    // The disk and partition may be given as two numbers, as names or as one path, all with the
    // same result. A drive letter or a partition already in use is refused with the name of its
    // current partner. Volumes have no partition to print, which leaves a trailing space after
    // HarddiskVolume7 that the expected text must keep.
    struct {
        const char *extra, *line;
        int rc;
        const char *out, *err;
    } rows[] = {
        {"", "mount Q: 3 2", 0, "Q: <+> Harddisk3 Partition2\n", ""},
        {"", "mount Q: Harddisk3\\Partition2", 0, "Q: <+> Harddisk3 Partition2\n", ""},
        {"", "mount Q: Harddisk3 2", 0, "Q: <+> Harddisk3 Partition2\n", ""},
        {"", "mount E: 3 2", EX_INVNAM, "", "ERROR: E: is already mountting on Harddisk2 Partition1.\n"},
        {"", "mount Q: 2 1", EX_INVNAM, "", "ERROR: Harddisk2 Partition1 is already mountting on E:.\n"},
        {"", "mount Q: Harddisk2\\Partition1", EX_INVNAM, "",
         "ERROR: Harddisk2 Partition1 is already mountting on E:.\n"},
        {"", "mount Q: \\Vol7", 0, "Q: <+> HarddiskVolume7 \n", ""},
        {"", "mount Q: Volume{f7}", 0, "Q: <+> HarddiskVolume7 \n", ""},
        {"", "mount Q: \\Dms2", 0, "Q: <+> HarddiskDmVolumes\\Grp0\\Volume2 \n", ""},
        {"", "mount Q: \\Vol6", EX_INVNAM, "", "ERROR: HarddiskVolume6  is already mountting on E:\\mnt\\data.\n"},
        {"", "mount Q: \\Vol8", EX_INVNAM, "", "ERROR: \\Device\\HarddiskVolume8: is undefined on the system.\n"},
        {"volctl Q: nodismount\n", "mount Q: \\Vol7", EX_INVNAM, "",
         "ERROR: Couldn't be purging [\\\\.\\Q:] drive as new device.\n"},
        {"volctl PhysicalDrive3 nofind\n", "mount Q: 3 2", EX_INVNAM, "", "ERROR: Could not import Harddisk3.\n"},
        {"", "mount R: 3 2", EX_INVNAM, "", "ERROR: R: Could not mount as Harddisk or Filesystem.\n"},
        {"", "mount q: 3 2", EX_INVARG, "", "mount: requires 'A-Z:' or 'A-Z:\\DIR' as argument.\n"},
        {"", "mount Q: abc", EX_INVARG, "", nullptr},
        {"", "mount Q:", EX_REQARG, "", nullptr},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(c.line);
        // A new host for each row, since a successful mount defines Q: and the next row would find
        // it taken.
        host(c.extra);
        result r = x(c.line);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        if (c.err) {
            EXPECT_EQ(r.err, c.err);
        }
        // The printed line alone is not enough: Q: must also resolve as a DOS device name
        // afterwards.
        if (c.rc == 0) {
            char t[256];
            EXPECT_GT(qrydosdev("Q:", t, sizeof t), 0u);
        }
    }
}

TEST_F(XUtil, MountOfAVolumeSkipsTheDismountWithUseMountvolP) {
    NEED_HOST();
    host("volctl Q: nodismount\n");
    EXPECT_EQ(x("mount Q: \\Vol7").rc, EX_INVNAM);
    char t[256];
    EXPECT_EQ(qrydosdev("Q:", t, sizeof t), 0u);  // the definition was removed again
    // The host still refuses to dismount Q:, so success now means that the step was left out.
    env.set("USE_MOUNTVOL_P", "1");
    result r = x("mount Q: \\Vol7");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "Q: <+> HarddiskVolume7 \n");
}

TEST_F(XUtil, UnmountForms) {
    NEED_HOST();
    // K: has no file system, so its unmount prints an error but goes through by force and returns
    // 0. umountd waits after the work, 60000 ms for E: on a disk partition and 30000 ms for C: on
    // a HarddiskVolume.
    struct {
        const char *line;
        int rc;
        const char *out, *err;
        const char *gone;  // the DOS name that no longer resolves
        int64_t ms;
    } rows[] = {
        {"umount E:", 0, "E: <-> Harddisk2 Partition1\n", "", "E:", 0},
        {"umountd E:", 0, "E: <-> Harddisk2 Partition1\n", "", "E:", 60000},
        {"umountd C:", 0, "C: <-> HarddiskVolume1 \n", "", "C:", 30000},
        {"umount K:", 0, "K: <-> Unmounted forcibly because of a lack of file system\n",
         "ERROR: K: is Not mountting as Harddisk or Filesystem.\n", "K:", 0},
        {"umount E:\\mnt\\data", 0, "E:\\mnt\\data <-> HarddiskVolume6 \n", "", nullptr, 0},
        {"umount e:", EX_INVARG, "", "umount: requires 'A-Z:' or 'A-Z:\\DIR' as argument.\n", nullptr, 0},
        {"umountd", EX_REQARG, "", "umountd: requires 'A-Z:' or 'A-Z:\\DIR' as argument.\n", nullptr, 0},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(c.line);
        // Brings back what the row before unmounted, as E: is unmounted twice in this table.
        host("");
        int64_t t0 = now();
        result r = x(c.line);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(now() - t0, c.ms);
        if (c.gone) {
            char t[256];
            EXPECT_EQ(qrydosdev(c.gone, t, sizeof t), 0u);
        }
    }
    // A directory is unmounted through mountvol.exe, /P under USE_MOUNTVOL_P.
    EXPECT_THAT(mountvol_args(), HasSubstr("E:\\mnt\\data\\\n/D\n--\n"));
    // The last rows of the table were refused on a new host, so the directory is mounted again and
    // can be unmounted a second time.
    env.set("USE_MOUNTVOL_P", "1");
    EXPECT_EQ(x("umount E:\\mnt\\data").rc, 0);
    // The record has one argument per line and a line of -- after each call. The directory is
    // passed with a trailing backslash, although the command was typed without it.
    EXPECT_THAT(mountvol_args(), HasSubstr("E:\\mnt\\data\\\n/P\n--\n"));
}

// ---- device to LDEV ----

TEST_F(XUtil, DeviceToLdev) {
    NEED_HOST();
    // On success the device text is replaced by the port name. Harddisk6 also yields key2 5 and
    // flag 0x80, and under LDEVS_F_HGPORT the 5 is added to the port as CL2-B-5. Where there is no
    // such number 0x80 is cleared, even if the caller had set it. On failure the text, serial and
    // ldev stay as they were.
    struct {
        const char *dev;
        uint32_t flags;
        int rc;
        const char *text;
        int serial, ldev;
        uint32_t flags_after;
        int key2;
    } rows[] = {
        {"Harddisk1", 0x80, 0, "CL1-A", 12345, 10, 0, -1},
        {"PhysicalDrive1", 0, 0, "CL1-A", 12345, 10, 0, -1},
        {"E:\\Dsk1\\p1", 0, 0, "CL1-A", 12345, 10, 0, -1},
        {"Harddisk6", 0, 0, "CL2-B", 12345, 32, 0x80, 5},
        {"Harddisk6", LDEVS_F_HGPORT, 0, "CL2-B-5", 12345, 32, 0x88, 5},
        {"Harddisk7", 0x80, EX_ENLDEV, "Harddisk7", -1, -1, 0, -1},
        {"Harddisk5", 0, EX_ENLDEV, "Harddisk5", -1, -1, 0, -1},
        {"Harddisk99", 0, EX_ENLDEV, "Harddisk99", -1, -1, 0, -1},
        {"nodisk", 0, EX_ENLDEV, "nodisk", -1, -1, 0, -1},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(std::string(c.dev) + " " + std::to_string(c.flags));
        char dev[64];
        // devtoldev writes its answer into this buffer, so the row's constant text has to be
        // copied first.
        snprintf(dev, sizeof dev, "%s", c.dev);
        ldev_search s{};
        s.flags = c.flags;
        // Starting from -1, like serial and ldev below, makes a value that was never written
        // visible.
        s.key2 = -1;
        int serial = -1, ldev = -1;
        CaptureStderr();
        EXPECT_EQ(devtoldev(dev, sizeof dev, &serial, &ldev, &s), c.rc);
        std::string err = GetCapturedStderr();
        EXPECT_STREQ(dev, c.text);
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(ldev, c.ldev);
        EXPECT_EQ(s.flags, c.flags_after);
        EXPECT_EQ(s.key2, c.key2);
        if (c.rc) {
            EXPECT_EQ(err, "Could not find a mapping LDEV for this device(" + std::string(c.dev) +
                               ") by the inquiry command.\n");
        }
    }
    EXPECT_THAT(log.text(), HasSubstr("This device(Harddisk5) is NOT configured.\n"));
    EXPECT_THAT(log.text(), HasSubstr("Could not get INQUIRY_P83 for this device(Harddisk7).\n"));
    EXPECT_THAT(log.text(), HasSubstr("nodisk must be specified 'Harddisk#(0-N)'.\n"));
    // The answer fits a buffer just large enough for it.
    char small[8] = "Hdsk6";
    ldev_search s{};
    s.flags = LDEVS_F_HGPORT;
    int serial, ldev;
    EXPECT_EQ(devtoldev(small, sizeof small, &serial, &ldev, &s), 0);
    EXPECT_STREQ(small, "CL2-B-5");
}

TEST_F(XUtil, InqdeviceNamesTheHarddisk) {
    NEED_HOST();
    // The path holds two disk names, and the last one counts: Dsk6, not Dsk9. It is reported as
    // Harddisk6 with LDEV 32, the same value that drivescan lists for that disk.
    const sdev_inqinfo *i = inqdevice("E:\\Dsk9\\x\\Dsk6\\p1");
    ASSERT_NE(i, nullptr);
    EXPECT_STREQ(i->devname, "Harddisk6");
    EXPECT_EQ(i->ldev, 32);
}

}  // namespace
