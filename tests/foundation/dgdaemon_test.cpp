/*
 * Runs dg_init against a private log directory and checks what it derives from environment
 * variables: trace size, level and flags, the fibre table number, the daemon flags and the files
 * it creates. The variables must be in place before dg_init reads them, and the global state is
 * reset on both sides of a test. Tests that loop over settings repeat that cycle themselves,
 * ending each pass with dg_exit and the resets.
 */
#include "foundation/dgdaemon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "diag_testutil.h"
#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/sdaxofl.h"
#include "foundation/sdaxomp.h"
#include "foundation/shellutil.h"
#include "platform/eventlog.h"

namespace {

using diagtest::EnvVar;
using diagtest::TempRoot;

// Entry 0 is the log directory, which the fixture sets. The other seven are removed so that the
// caller's environment cannot alter the expected defaults.
const char *const kVars[] = {"DAXOM_LOG",    "DAXOMPROMOD", "DAXOMCAPLUNM",  "DAXOM_TRCSZ",
                             "DAXOMFCTBL",   "DAXOM_TRCLVL", "DAXOM_TRCBUF", "DAXOM_TRCUENV"};

// Member order matters: root must exist before base, and base before v0 takes its pointer.
// Destruction runs backwards after TearDown, so dg_exit is called while the variables and the
// directory are still there.
struct DaemonInit : ::testing::Test {
    TempRoot root;
    std::string base = root.path("logs");
    EnvVar v0{kVars[0], base.c_str()}, v1{kVars[1], nullptr}, v2{kVars[2], nullptr}, v3{kVars[3], nullptr},
        v4{kVars[4], nullptr}, v5{kVars[5], nullptr}, v6{kVars[6], nullptr}, v7{kVars[7], nullptr};
    void SetUp() override {
        dg_reset();
        dg_initreset();
        osd_reset();
    }
    void TearDown() override {
        dg_exit();
        dg_reset();
        dg_initreset();
        mp_reset();
    }
    std::string hostdir() const { return std::string("logs/daxomlog_") + id_host(); }
    std::string logtext() {
        dg_logflush();
        return diagtest::read_file(root.native(hostdir() + "/daxom_log.txt"));
    }
};

TEST_F(DaemonInit, DefaultsAndFreshHostDirectory) {
    diagtest::write_file(root.native(hostdir() + "/daxoc_123_trc.txt"), "old run");
    diagtest::write_file(root.native(hostdir() + "/sub/x"), "old");
    EXPECT_EQ(dg_dmnfctbl(), -1) << "no table before the set-up";
    ASSERT_EQ(dg_init(), 0);
    EXPECT_FALSE(std::filesystem::exists(root.native(hostdir() + "/daxoc_123_trc.txt")));
    EXPECT_FALSE(std::filesystem::exists(root.native(hostdir() + "/sub")));
    std::string trc = hostdir() + "/daxom_" + std::to_string(id_pid()) + "_trc.txt";
    EXPECT_TRUE(std::filesystem::exists(root.native(trc)));
    EXPECT_EQ(std::string(dg_logdir()), osd_rootpath((base + "\\daxomlog_" + id_host()).c_str()));
    trc_ctl *c = dg_trcctl();
    EXPECT_EQ(c->flags, 0x0Bu);
    EXPECT_EQ(c->level, 4);
    for (uint8_t b : c->mask) EXPECT_EQ(b, 0xff);
    EXPECT_EQ(memcmp(dg_cmdtrcctl(), c, sizeof *c), 0);
    EXPECT_EQ(dg_trcwrapst()->limit, 1048576u);
    EXPECT_EQ(dg_cmdtrcwrap()->limit, 1048576u);
    EXPECT_EQ(dg_dmnfctbl(), 2);
    EXPECT_EQ(dg_dmnflags(), 0u);
    std::string log = logtext();
    EXPECT_NE(log.find("- Fibre address conversion TBL has been set to '2'\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("WARNING"), std::string::npos);
    // Trace lines reach the circular trace file.
    dg_trclvl(204, 510, DG_CAT_END, "trace line\n");
    // dg_exit comes before the read so that the line is in the file even with buffered tracing.
    // TearDown then calls dg_exit a second time.
    EXPECT_EQ(dg_exit(), 0);
    EXPECT_EQ(diagtest::read_file(root.native(trc)), "trace line\n");
}

// DAXOM_TRCSZ counts units of 1024 bytes, so "64" gives 65536. DAXOM_TRCLVL changes the daemon's
// level alone unless DAXOM_TRCUENV is "1": levels 6 and 4 then become 6 and 6. A level of "-1" is
// not refused but leaves 4 in place, and DAXOM_TRCBUF "1" cuts the flags from 0x0B to 0x01.
TEST_F(DaemonInit, TraceSettingsFromEnvironment) {
    struct Case {
        const char *sz, *lvl, *buf, *uenv;
        uint32_t limit;
        int level, cmdlevel;
        uint32_t flags;
    } cases[] = {
        {"64", nullptr, nullptr, nullptr, 65536, 4, 4, 0x0B},
        {nullptr, "6", nullptr, nullptr, 1048576, 6, 4, 0x0B},
        {nullptr, "6", nullptr, "1", 1048576, 6, 6, 0x0B},
        {nullptr, "-1", "1", nullptr, 1048576, 4, 4, 0x01},
    };
    for (const Case &c : cases) {
        // A null value removes the variable. The objects die at the end of the pass, so no setting
        // carries over into the next case.
        EnvVar a("DAXOM_TRCSZ", c.sz), b("DAXOM_TRCLVL", c.lvl), d("DAXOM_TRCBUF", c.buf), e("DAXOM_TRCUENV", c.uenv);
        ASSERT_EQ(dg_init(), 0);
        EXPECT_EQ(dg_trcwrapst()->limit, c.limit);
        EXPECT_EQ(dg_cmdtrcwrap()->limit, c.limit);
        EXPECT_EQ(dg_trcctl()->level, c.level);
        EXPECT_EQ(dg_trcctl()->flags, c.flags);
        EXPECT_EQ(dg_cmdtrcctl()->level, c.cmdlevel);
        EXPECT_EQ(dg_trcfile()->flags & OSD_FBUFFER, (c.flags & TRC_BUFFERED) ? OSD_FBUFFER : 0u);
        std::string log = logtext();
        EXPECT_NE(log.find("/*  The internal trace control parameters of the DAXO manager are changed.  */\n"),
                  std::string::npos);
        EXPECT_EQ(dg_exit(), 0);
        dg_reset();
        dg_initreset();
    }
}

// Covers values just outside the limits. 4294967296 is 2^32, whose low 32 bits are 0, and it must
// be refused with the same line as a plain 0.
TEST_F(DaemonInit, RefusedSettings) {
    struct Case {
        const char *var, *value, *line;
    } cases[] = {
        {"DAXOMFCTBL", "5", "[ERROR]: requires '0 <= FCTBLNO < 5' as environment variable(DAXOMFCTBL)\n"},
        {"DAXOMFCTBL", "-1", "[ERROR]: requires '0 <= FCTBLNO < 5' as environment variable(DAXOMFCTBL)\n"},
        {"DAXOM_TRCSZ", "0", "[ERROR]: requires 'size > 0' as environment variable(DAXOM_TRCSZ)\n"},
        {"DAXOM_TRCSZ", "4294967296", "[ERROR]: requires 'size > 0' as environment variable(DAXOM_TRCSZ)\n"},
        {"DAXOM_TRCLVL", "16", "[ERROR]: requires '0 <= level <= 15' as environment variable(DAXOM_TRCLVL)\n"},
    };
    for (const Case &c : cases) {
        EnvVar v(c.var, c.value);
        testing::internal::CaptureStderr();
        EXPECT_EQ(dg_init(), -1) << c.var << "=" << c.value;
        std::string err = testing::internal::GetCapturedStderr();
        // Without an open log file the message is looked for in the captured stderr instead.
        std::string log = dg_logfile() ? logtext() : err;
        EXPECT_NE(log.find(c.line), std::string::npos) << c.var << "=" << c.value << ": " << log;
        if (strcmp(c.var, "DAXOMFCTBL") == 0) {
            EXPECT_EQ(dg_dmnfctbl(), -1) << "a refused table sets none";
        }
        dg_exit();
        dg_reset();
        dg_initreset();
    }
    EnvVar ok("DAXOMFCTBL", "4");
    ASSERT_EQ(dg_init(), 0);
    EXPECT_EQ(dg_dmnfctbl(), 4);
}

TEST_F(DaemonInit, DaemonFlagsAndBaysetupLine) {
    EnvVar p("DAXOMPROMOD", "1"), c("DAXOMCAPLUNM", "1");
    ASSERT_EQ(dg_init(), 0);
    // Compared for equality, so no further bit may be set. With both variables set in one run, the
    // test does not tell which of them yields which bit.
    EXPECT_EQ(dg_dmnflags(), DGD_PROTECT | DGD_BAYSETUP);
    std::string log = logtext();
    EXPECT_NE(log.find("\nDAXOM has been set to enable 'baysetup' command on 'ENV'.\n"), std::string::npos) << log;
}

TEST_F(DaemonInit, UnusableLogDirectory) {
    // A plain file takes the name of the base directory, so the host directory below it cannot be
    // created.
    diagtest::write_file(root.native("logs"), "a file");
    EXPECT_EQ(dg_init(), -1);
    testing::internal::CaptureStderr();
    // Capturing starts after dg_init has failed, so the text found must come from dg_prterr.
    dg_prterr();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not create"), std::string::npos) << err;
}

#ifndef _WIN32
TEST_F(DaemonInit, DefaultLogDirectoryOnTheRootDrive) {
    // Overrides the fixture's v0 for this test. TempRoot acts as the drive root on Linux, which
    // keeps the default directory inside the temporary one.
    EnvVar unset("DAXOM_LOG", nullptr);
    ASSERT_EQ(dg_init(), 0);
    EXPECT_TRUE(std::filesystem::exists(root.native(std::string("DAXOM/log/curlog/daxomlog_") + id_host() +
                                                    "/daxom_log.txt")));
}
#endif

}  // namespace
