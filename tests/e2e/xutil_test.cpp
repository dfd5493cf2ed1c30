// The -x host utilities and the -d device form through the real programs:
// the sub-commands that need no host devices everywhere, the drive and
// volume utilities on a host description where the build reads one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/childproc.h"
#include "platform/devio.h"
#include "platform/sysinfo.h"
#include "support/fakedaemon_run.h"
#include "support/hostcheck.h"
#include "support/lacks.h"
#include "support/runproc.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using twintest::run_result;

namespace {

// Instances 5600 and up: one per test of this file that starts a daemon.
constexpr int kInstanceDevForm = 5600;
constexpr int kInstanceNoDevice = 5601;

// Each test works in its own directory tree with its own environment list. The list is handed over
// whole at every start of a program, so a test that needs another instance or a host description
// must change it before it calls cmd.
struct XUtilE2E : ::testing::Test {
    fs::path dir;
    std::vector<std::string> env;
    void SetUp() override {
        // The process id and the test name keep tests running side by side apart. Clearing first
        // removes what an earlier process with the same id may have left.
        dir = fs::temp_directory_path() / ("e2e_xutil_" + std::to_string(plat::proc_id()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "log");
        // The order matters: the tests that start a daemon overwrite index 2, the DAXOMINST entry,
        // so new entries belong behind it. The value 5699 keeps the other tests off the instance
        // bases 5600 and 5601.
        env = {"DAXO_ROOT=" + dir.string(), "DAXOC_LOG=" + (dir / "log").string(), "DAXOMINST=5699",
               "DAXOMDOM=0", "DAXOC_VIRN", "DAXOC_LOGSZ", "DAXO_HOSTDESC", "USE_MOUNTVOL_P", "windir=D:\\WINDOWS"};
    }
    // use_host sets the variable in the test process itself, where it would outlive the fixture
    // and reach the next test. The error_code form of remove_all keeps a failed removal from
    // throwing.
    void TearDown() override {
        plat::env_set("DAXO_HOSTDESC", nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A run that does not finish is a non-fatal failure, so the caller still gets the result and
    // goes on to its own checks.
    run_result cmd(const std::string &name, const std::vector<std::string> &args) {
        run_result r = twintest::run(name, args, env);
        EXPECT_TRUE(r.finished) << name;
        return r;
    }
    // Points the programs at the test host; false where the build reads the
    // system's own devices instead. The mountvol stand-in takes the system
    // tool's place under the drive root.
    bool use_host() {
        std::string desc = (fs::path(TWIN_SOURCE_DIR) / "tests/fixtures/xutil_host.txt").string();
        // Set in this process first because host_described is asked here; the programs under test
        // get the same path through env below.
        plat::env_set("DAXO_HOSTDESC", desc.c_str());
        if (!twintest::host_described()) return false;
        env.push_back("DAXO_HOSTDESC=" + desc);
        std::string bin;
        if (!plat::self_dir(bin)) {
            // Reported as a failure of its own, since false alone would look like a build that
            // takes no host description.
            ADD_FAILURE() << "no directory of this program to take mountvol from";
            return false;
        }
        fs::create_directories(dir / "Windows/System32");
        // copy_file without options fails on an existing target, which the fresh directory from
        // SetUp rules out.
        fs::copy_file(fs::path(bin) / "mountvol", dir / "Windows/System32/mountvol.exe");
        return true;
    }
};

TEST_F(XUtilE2E, SubCommandsWithoutDevices) {
    // An entry made up for this test, so that finding it in the output of -x env shows that the
    // program lists the environment it was given.
    env.push_back("DAXO_E2E_MARK=seen");
    // The rows also fix some less obvious rules: sub-command names are case-sensitive (Sleep is
    // unknown), a time that is too large and one that is no number both end in 244, and -nomsg
    // silences both streams, even the listing of env, while the exit code stays.
    struct {
        std::vector<std::string> args;
        int code;
        const char *out;  // a text standard output holds ("" none at all)
        const char *err;  // the first line of standard error
    } rows[] = {
        {{"-x"}, 254, "Usage  :twinexpect -x [command] arg ...\n", "twinexpect: [EX_REQARG] Required Arg list\n"},
        {{"-xh"}, 0, " -x sleep   time            Specify the time(sec)\n", ""},
        {{"-xh", "sleep", "0"}, 0, "", ""},
        {{"-x", "Sleep", "1"}, 230, "", "-x Sleep is unknown command.\n"},
        {{"-x", "sleep", "50000000"}, 244, "", "twinexpect: [EX_ERANGE] Result too large\n"},
        {{"-x", "sleep", "x"}, 244, "", "twinexpect: [EX_ERANGE] Result too large\n"},
        {{"-x", "env"}, 0, "DAXO_E2E_MARK=seen\n", ""},
        {{"-x", "findcmddev", "abc"}, 253, "", "findcmddev: requires 'drive#(0-N)' as argument.\n"},
        {{"-x", "sync", "q:"}, 253, "", "sync: requires 'A-Z:'or'drive#(0-N)'or'all' as argument.\n"},
        {{"-nomsg", "-x", "Sleep", "1"}, 230, "", ""},
        {{"-nomsg", "-x", "env"}, 0, "", ""},
    };
    for (const auto &r : rows) {
        std::string line;
        for (const std::string &a : r.args) line += a + " ";
        SCOPED_TRACE(line);
        run_result res = cmd("twinexpect", r.args);
        EXPECT_EQ(res.code, r.code);
        // An empty text needs its own comparison, because HasSubstr("") would match whatever was
        // printed.
        if (*r.out)
            EXPECT_THAT(res.out, HasSubstr(r.out));
        else
            EXPECT_EQ(res.out, "");
        // Cuts the text behind its first newline: "a\nb" has it at 1, so two characters remain.
        // Without a newline find gives npos, npos + 1 wraps to 0 and the result is empty, which
        // suits the rows that expect nothing.
        EXPECT_EQ(res.err.substr(0, res.err.find('\n') + 1), r.err);
    }
}

// Calls twintest::run directly because cmd has no way to pass standard input. The environment
// starts with DAXOMINST=5699, so a 7 in the listing can only come from the setenv line; -q then
// ends the session.
TEST_F(XUtilE2E, SetenvInTheInteractiveMode) {
    // The instance set by -x setenv holds for the command lines after it.
    run_result r = twintest::run("twinexpect", {}, env, "-x setenv DAXOMINST 7\n-x env\n-q\n");
    EXPECT_TRUE(r.finished);
    EXPECT_THAT(r.out, HasSubstr("DAXOMINST=7\n"));
}

TEST_F(XUtilE2E, DriveUtilitiesOnAHostDescription) {
    TWIN_NEED(use_host(), "devices come from the system on Windows (no host description to stand in)");
    // Arguments are worked off in order: sync 3 Q: still reports drive 3 on standard output before
    // it fails on Q: with 249. A letter already in use is refused with the same code.
    struct {
        std::vector<std::string> args;
        int code;
        const char *out;
        const char *err;
    } rows[] = {
        {{"-x", "drivescan", "2"}, 0,
         "Harddisk 2... Port[ 1] PhId[ 0] TId[  2] Lun[  0] [QUENLOR] [OPEN-V-CM      ]\n"
         "              Port[CL2-B] Ser#[     123] LDEV#[  20(0x014)]\n",
         ""},
        {{"-x", "findcmddev", "0-3"}, 0,
         "cmddev of Ser#     123 = \\\\.\\PhysicalDrive2\ncmddev of Ser#     123 = \\\\.\\Volume{cm}\n", ""},
        {{"-x", "portscan", "0"}, 0,
         "PORT[ 0] IID [255] Internal or Fibre Devices\n"
         "         PhId[ 0] TId[  0] Lun[  0] [ATA    ] [INTERNAL DISK  ] ...Claimed\n",
         ""},
        {{"-x", "sync", "E:"}, 0, "[SYNC] E: Harddisk2 Partition1\n[SYNC] E:\\mnt\\data HarddiskVolume6 \n", ""},
        {{"-x", "sync", "3", "Q:"}, 249, "[SYNC] PhysicalDrive3\n", "ERROR: couldn't find 'Q:' on the system.\n"},
        {{"-x", "mount", "Q:", "3", "2"}, 0, "Q: <+> Harddisk3 Partition2\n", ""},
        {{"-x", "mount", "E:", "3", "2"}, 249, "", "ERROR: E: is already mountting on Harddisk2 Partition1.\n"},
        {{"-x", "umount", "E:"}, 0, "E: <-> Harddisk2 Partition1\n", ""},
    };
    for (const auto &r : rows) {
        std::string line;
        for (const std::string &a : r.args) line += a + " ";
        SCOPED_TRACE(line);
        run_result res = cmd("twinexpect", r.args);
        EXPECT_EQ(res.code, r.code);
        // The whole of standard output has to match here, column padding included, so a change of
        // layout in these utilities breaks the rows.
        EXPECT_EQ(res.out, r.out);
        EXPECT_EQ(res.err.substr(0, res.err.find('\n') + 1), r.err);
    }
    // mount without arguments lists the letters and their mount points.
    run_result res = cmd("twinexpect", {"-x", "mount"});
    // E: is still listed although a row above unmounted it: on a host description a mount or
    // umount does not carry over to the next run, so the rows do not depend on each other.
    EXPECT_THAT(res.out, HasSubstr("E:     NTFS     DATA       Harddisk2  Partition1   ...    1      0    2   0\n"));
}

TEST_F(XUtilE2E, DeviceFormOfDashD) {
    TWIN_NEED(use_host(), "devices come from the system on Windows (no host description to stand in)");
    const int inst = twintest::test_instance(kInstanceDevForm);
    // Replaces the instance from SetUp so that twinprobe talks to the daemon started below.
    env[2] = "DAXOMINST=" + std::to_string(inst);
    twintest::fake_daemon d(inst);
    // The reply to subop 0x80 supplies the names grp and vol1 that the output must show.
    ASSERT_TRUE(d.start("daemon units=1 flags=0\n"
                        "on L_RDEVT subop=0x800\n  reply mulim_rc=4 mulim_ia=64 arrtype=1 mcver=0x0901\nend\n"
                        "on L_RDEVT subop=0x80\n  reply group=grp device=vol1\nend\n"
                        "on L_WTEVT\n  reply rc=0 attr=2 fence=2 pstat=4\nend\n"))
        << d.why();
    run_result r = cmd("twinprobe", {"-d", "Harddisk1"});
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.out, HasSubstr("The target device is executed as Group[grp] Pairvol[vol1].\n"));
    // Guards against an empty pass: if no matching request were logged, the checks inside the loop
    // would never run.
    bool asked = false;
    // The request log writes subop in decimal, so the 0x80 of the script is looked for as 128. The
    // serial and LDEV in that request show that Harddisk1 was resolved before the daemon was
    // asked.
    for (const std::string &l : d.requests())
        if (l.find(" L_RDEVT ") != std::string::npos && l.find("subop=128") != std::string::npos) {
            asked = true;
            EXPECT_THAT(l, HasSubstr("serial=12345"));
            EXPECT_THAT(l, HasSubstr("ldev=10"));
        }
    EXPECT_TRUE(asked);

    // The same daemon is still up, so the failure comes from the disk number and not from a
    // missing daemon.
    r = cmd("twinprobe", {"-d", "Harddisk7"});
    EXPECT_EQ(r.code, 227);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "Could not find a mapping LDEV for this device(Harddisk7) by the inquiry command.\n");
}

// Checks the same message as the Harddisk7 case but without use_host, so it also runs where
// devices come from the system. The number 99 is high enough that a real machine is unlikely to
// have such a disk.
TEST_F(XUtilE2E, DeviceFormWithoutSuchADisk) {
    const int inst = twintest::test_instance(kInstanceNoDevice);
    env[2] = "DAXOMINST=" + std::to_string(inst);
    twintest::fake_daemon d(inst);
    ASSERT_TRUE(d.start("daemon units=1 flags=0\n"
                        "on L_RDEVT subop=0x800\n  reply mulim_rc=4 mulim_ia=64 arrtype=1 mcver=0x0901\nend\n"))
        << d.why();
    run_result r = cmd("twinprobe", {"-d", "Harddisk99"});
    EXPECT_EQ(r.code, 227);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "Could not find a mapping LDEV for this device(Harddisk99) by the inquiry command.\n");
}

}  // namespace
