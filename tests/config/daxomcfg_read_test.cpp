// The configuration read end to end: daxom.conf fixtures read against the
// array simulator on the local command-device path, and the checks of the
// file, the encryption settings and the DAXOM_CONF setting.
#include <gtest/gtest.h>

#include <unistd.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmddev_fixture.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_read.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "foundation/cmdlog.h"
#include "platform/eventlog.h"
#include "platform/file.h"
#include "platform/sysinfo.h"
#include "support/envguard.h"
#include "support/fakearray_run.h"
#include "support/lacks.h"

namespace {

std::string fixture(const std::string &name) { return std::string(TWIN_SOURCE_DIR) + "/tests/fixtures/config/" + name; }

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct ReadBase : cmddevtest::CmdDevBase {
    void SetUp() override {
        CmdDevBase::SetUp();
        plat::evlog_clear_recorded();
    }
    void TearDown() override {
        CmdDevBase::TearDown();
        plat::env_set("DAXOM_CONF", nullptr);
        plat::env_set("windir", nullptr);
    }
};

// ------------------------------------------------------ against the arrays

struct read_case {
    const char *name;
    const char *conf, *array;
    const char *control;  // a control line before the read, or null
    int rc;
    std::vector<std::string> lines;  // logged, each exactly
    std::function<void()> check;
};

void PrintTo(const read_case &c, std::ostream *os) { *os << c.name; }

const read_case kReads[] = {
    {"SerialsDiffer", "read_two_paths.conf", "read_seqnum.array", nullptr, -1,
     {"Seqnum(64016) of the command device(\\\\.\\PhysicalDrive8) differs from others(64015).\n"}, nullptr},
    {"Unit1NeverAnswers", "read_two_units.conf", "read_mixed.array", "fault PhysicalDrive8 silence", 0,
     {"[WARNING] This device(\\\\.\\PhysicalDrive8) is not ready for receiving a command.\n",
      "No device is ready for receiving a command in 2 line from DAXO_CMD.\n"},
     [] {
         EXPECT_EQ(unit_serial(1), 999999);
         EXPECT_EQ(unit_serial(0), 64015);
         EXPECT_TRUE(plat::evlog_recorded().empty());
         // The device given by serial and LDEV resolved on the answering unit.
         cfg_dev *d = cfg_dev_find("dev3");
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->unit, 0);
         EXPECT_EQ(d->port, 1);
         EXPECT_EQ(d->tid, 0);
         EXPECT_EQ(d->lun, 6);
         EXPECT_EQ(d->vserial, 500123);
         EXPECT_EQ(d->vldev, 0x4021);
         EXPECT_EQ(cfg_vident_flag(), 1);
         EXPECT_EQ(cfg_dev_slprno(cfg_dev_findname("dev1")), 3);
         EXPECT_EQ(cfg_dev_ldevw438(cfg_dev_findname("dev1")), 0x1234);
         EXPECT_EQ(cfg_dev_ldevblk(cfg_dev_findname("dev1"))[385], 3);
         EXPECT_EQ(cfg_dev_ldevblk(cfg_dev_findname("dev3"))[3], 0x21);
         EXPECT_NE(cmddev_rec(cmddev_find("\\\\.\\PhysicalDrive7"))->ready, 0);
     }},
    {"Unit0NeverAnswers", "read_two_units.conf", "read_mixed.array", "fault PhysicalDrive7 silence", -1,
     {"No device is ready for receiving a command in 1 line from DAXO_CMD.\n",
      "CMDDEV for UnitID:0 has not been ready.\n"},
     [] {
         auto ev = plat::evlog_recorded();
         ASSERT_EQ(ev.size(), 1u);
         EXPECT_EQ(ev[0].id, 9u);
         EXPECT_EQ(ev[0].text.rfind("[DAXOM_009] Could not connect to DAXO through raw-IO. Lookup DAXOM startup log ", 0),
                   0u)
             << ev[0].text;
     }},
    {"VirtualSerialWithinUnit", "read_two_paths.conf", "read_vserial_unit.array", nullptr, -1,
     {" This command device(\\\\.\\PhysicalDrive8) defines no vseqnum(uid[0]), but other command device(uid[0]) "
      "defines vseqnum(500).\n"},
     nullptr},
    {"VirtualSerialAcrossUnits", "read_two_units.conf", "read_vserial_units.array", nullptr, -1,
     {" This command device(\\\\.\\PhysicalDrive8) defines no vseqnum, but other command device defines "
      "vseqnum(500).\n"},
     nullptr},
    {"SlprBitmapsDiffer", "read_two_paths.conf", "read_slpr_differs.array", nullptr, 0,
     {"[DAXOMCFGRDF] SLPR is supported.\n",
      "[Warning] SLPR BITMAP of command device(\\\\.\\PhysicalDrive8) differs from others in the Ser#64015.\n",
      "[DAXOMCFGRDF] SLPR bitmap is checked.\n"},
     nullptr},
    {"SlprBlend", "read_two_paths.conf", "read_slpr_blend.array", nullptr, 0,
     {"[Warning] Blend SLPR supported RAID and SLPR non-supported RAID.\n"}, nullptr},
    {"GroupWithoutInst", "read_noinst.conf", "read_one.array", nullptr, -1,
     {"ERROR: exists a group with no ipaddr entry in @CONF@\n"}, nullptr},
    {"JournalMixUnderCtqm", "read_jnlmix.conf", "read_one.array", nullptr, -1,
     {"ERROR: Both SEQ# with JNLG# and SEQ# without JNLG# are mixed in the group(ora) : devname(dev6)\n"}, nullptr},
    {"MixedArraysAndUnitChain", "read_mixed.conf", "read_mixed.array", nullptr, 0, {},
     [] {
         EXPECT_EQ(cfg_grp_find_chain("ora", 0)->mixed, 1);
         EXPECT_EQ(cfg_grp_find_chain("db", 0)->mixed, 1);
         EXPECT_EQ(cfg_grp_ctqmflags("db"), 128);
         // One device per array on ora's per-unit chain, in ring order.
         const char *a = cfg_grp_nextunitdev("ora", nullptr);
         ASSERT_NE(a, nullptr);
         EXPECT_STREQ(a, "dev1");
         const char *b = cfg_grp_nextunitdev("ora", a);
         ASSERT_NE(b, nullptr);
         EXPECT_STREQ(b, "dev2");
         EXPECT_EQ(cfg_grp_nextunitdev("ora", b), nullptr);
         EXPECT_EQ(cfg_dev_unitchained(cfg_dev_findname("dev3")), 0);
         EXPECT_EQ(cfg_grp_nextunitdev("db", nullptr), nullptr);  // no consistency-marker settings
         EXPECT_EQ(cfg_dev_ldevblk(cfg_dev_findname("dev5"))[3], 0x31);
     }},
    {"GroupsFromCopyGroups", "read_cpygrp.conf", "read_cpygrp.array", nullptr, 0,
     {"grpname:[CG1] has set default ipaddr:[127.0.0.1] and port:[34101].\n",
      "setldevallgrpdata: DKC(Ser#:64015)-LDEVNAME(LP)-DEVNAME(p2) is not mapped with any LUNs. Not registered to "
      "DAXOM.\n"},
     [] {
         cfg_grp *p = cfg_grp_find_chain("CG1", 0), *s = cfg_grp_find_chain("CG1", 1);
         ASSERT_NE(p, nullptr);
         ASSERT_NE(s, nullptr);
         ASSERT_NE(cfg_grp_find_chain("CG0", 0), nullptr);
         cfg_dev *p0 = cfg_grp_finddev(p, "p0");
         ASSERT_NE(p0, nullptr);
         EXPECT_EQ(p0->port, 10001);
         EXPECT_EQ(p0->tid, 0);
         EXPECT_EQ(p0->lun, 5);
         EXPECT_EQ(p0->mun, 2);
         EXPECT_EQ(p0->mukind, 2);
         EXPECT_EQ(p0->jnl, 4);
         EXPECT_EQ(p0->ldevblk[3], 0x20);
         cfg_dev *s0 = cfg_grp_finddev(s, "p0");
         ASSERT_NE(s0, nullptr);
         EXPECT_EQ(s0->ldevblk[3], 0x22);
         EXPECT_EQ(s0->mun, 1);
         EXPECT_EQ(cfg_grp_finddev(p, "p2"), nullptr);
     }},
};

struct ConfigRead : ReadBase, ::testing::WithParamInterface<read_case> {
    std::string copy;
    void TearDown() override {
        if (!copy.empty()) remove(copy.c_str());
        ReadBase::TearDown();
    }
    // A copy of the fixture whose monitor line sets the time-out (ticks of
    // 10 ms; the pass-through waits half of it). The fixtures' own 200 ms
    // lets a loaded machine's late answer pass for silence.
    std::string with_timeout(const std::string &name, int ticks) {
        std::string text = slurp(fixture(name));
        size_t mon = text.find("DAXOM_MON\n");
        size_t end = mon == std::string::npos ? mon : text.find('\n', mon + 10);
        size_t last = end == std::string::npos ? end : text.find_last_of(" \t", end);
        if (last == std::string::npos || last < mon + 10) {
            ADD_FAILURE() << name << " has no monitor line with a time-out";
            return fixture(name);
        }
        text.replace(last + 1, end - last - 1, std::to_string(ticks));
        copy = ::testing::TempDir() + "daxom_read_" + std::to_string(id_pid()) + "_" + name;
        std::ofstream(copy, std::ios::binary) << text;
        return copy;
    }
};

TEST_P(ConfigRead, AgainstTheArrays) {
    TWIN_NEED(twintest::fake_array::supported(), "no command devices by name: Wine opens no \\\\.\\ disk and refuses SCSI pass-through");
    const read_case &c = GetParam();
    twintest::fake_array fa;
    ASSERT_TRUE(fa.start(slurp(fixture(c.array)))) << fa.why();
    if (c.control) {
        ASSERT_TRUE(fa.control(c.control));
    }
    // Every device answers: as long as a loaded machine may need. One stays
    // silent: 2 s, which the read waits out.
    const bool silent = c.control && std::string(c.control).find(" silence") != std::string::npos;
    std::string conf = with_timeout(c.conf, silent ? 400 : 6000);
    EXPECT_EQ(daxomcfgrdf(conf.c_str()), c.rc) << log();
    for (std::string l : c.lines) {
        size_t at = l.find("@CONF@");
        if (at != std::string::npos) l.replace(at, 6, conf);
        EXPECT_TRUE(logged(l)) << l << "\n---\n" << log();
    }
    if (c.check) c.check();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConfigRead, ::testing::ValuesIn(kReads),
                         [](const auto &i) { return std::string(i.param.name); });

// ------------------------------------------------ the file and its settings

TEST_F(ReadBase, EncryptionModes) {
    std::string conf = fixture("read_encmode.conf");
    EXPECT_EQ(daxomcfgrdf(conf.c_str()), -1);
    EXPECT_TRUE(logged("[daxomcfg][daxomcfgrdf] ERROR : Invalid encryption mode. (0) (0) (1)\n")) << log();
    EXPECT_FALSE(logged("daxoread")) << "no command device opened";
}

TEST_F(ReadBase, FileProblems) {
    struct row {
        const char *what, *text;
        std::vector<std::string> lines;
    } rows[] = {
        {"missing", nullptr,
         {"There is not a configuration file: @CONF@.\n", "Make sure your env. variable DAXOM_CONF points to this file\n"}},
        {"no command device", "DAXOM_INST\nora 127.0.0.1 34102\n", {"ERROR: can't find any command ctrl device in @CONF@\n"}},
        {"bad line", "DAXOM_CMD\n\\\\.\\PhysicalDrive7\nDAXOM_INST\nora 127.0.0.1\n",
         {"ERROR: No servicename line exists in DAXOM_INST: line 4\n"}},
    };
    for (const row &r : rows) {
        SetUp();
        std::string path = ::testing::TempDir() + "daxom_read_" + std::to_string(id_pid()) + ".conf";
        remove(path.c_str());
        if (r.text) std::ofstream(path, std::ios::binary) << r.text;
        EXPECT_EQ(daxomcfgrdf(path.c_str()), -1) << r.what;
        for (std::string l : r.lines) {
            size_t at = l.find("@CONF@");
            if (at != std::string::npos) l.replace(at, 6, path);
            EXPECT_TRUE(logged(l)) << r.what << ": " << l << "\n---\n" << log();
        }
        if (r.text) {
            EXPECT_FALSE(logged("missing 1 or more entries")) << r.what;
        }
        remove(path.c_str());
        TearDown();
    }
}

#ifndef _WIN32
// The descriptors this process holds open on path (by what /proc/self/fd
// links them to): others that the threads of earlier tests open and close
// meanwhile do not count. -1 when /proc cannot be listed.
int open_fds(const std::string &path) {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        std::error_code lec;
        n += std::filesystem::read_symlink(it->path(), lec) == path;
    }
    return ec ? -1 : n;
}
#endif

// Only a plain file is read: a pipe without a writer, a device or a
// directory is a failed open at once, and what was opened to look at it is
// closed again. The read runs on a thread of its own so that one that
// hangs fails the test instead of stopping the run.
TEST_F(ReadBase, OnlyAPlainFileIsOpened) {
    std::string base = ::testing::TempDir() + "daxom_kind_" + std::to_string(id_pid());
    struct row {
        const char *what;
        std::function<std::string()> make;  // the path, or "" when it cannot be made here
    } rows[] = {
        {"directory", [&] { return plat::fs_mkdir(base.c_str()) == 0 ? base : std::string(); }},
#ifndef _WIN32
        {"pipe without a writer", [&] { return mkfifo(base.c_str(), 0600) == 0 ? base : std::string(); }},
        {"endless device", [] { return std::string("/dev/zero"); }},
        {"empty device", [] { return std::string("/dev/null"); }},
#endif
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        std::string path = r.make();
        ASSERT_FALSE(path.empty()) << "cannot make " << base;
#ifndef _WIN32
        const int fds = open_fds(path);
        ASSERT_GE(fds, 0);
#endif
        std::promise<int> done;
        std::future<int> rc = done.get_future();
        std::thread([done = std::move(done), path]() mutable { done.set_value(daxomcfgrdf(path.c_str())); }).detach();
        if (rc.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // The reader is stuck inside the shared tables: nothing after
            // this can run safely.
            ADD_FAILURE() << "the read of " << path << " never ended";
            fflush(stdout);
            std::_Exit(1);
        }
        EXPECT_EQ(rc.get(), -1);
#ifndef _WIN32
        EXPECT_EQ(open_fds(path), fds) << "a descriptor was left open on " << path;
#endif
        EXPECT_TRUE(logged("opening " + path + " for read is failed.\n")) << log();
        EXPECT_TRUE(logged("fopen")) << log();
        EXPECT_FALSE(logged("missing 1 or more entries")) << log();
        EXPECT_FALSE(logged("can't find any command ctrl device")) << log();
        if (path == base) {
            remove(base.c_str());
            plat::fs_rmdir(base.c_str());
        }
        TearDown();
    }
}

TEST_F(ReadBase, ConfSetting) {
    // No Windows directory: -1 whether DAXOM_CONF is set or not.
    plat::env_set("windir", nullptr);
    plat::env_set("DAXOM_CONF", fixture("read_encmode.conf").c_str());
    EXPECT_EQ(cfg_readconf(), -1);
    EXPECT_EQ(log(), "");
    // DAXOM_CONF names the file; the read flag is clear afterwards.
    plat::env_set("windir", "C:\\Windows");
    EXPECT_EQ(cfg_readconf(), -1);
    EXPECT_TRUE(logged("Invalid encryption mode. (0) (0) (1)")) << log();
    EXPECT_EQ(cfg_readflag(), 0);
    // 255 characters are taken, 256 refused before anything is opened.
    std::string dir = ::testing::TempDir();
    std::string p255 = dir + std::string(255 - dir.size(), 'x');
    cmddevtest::captured().clear();
    plat::env_set("DAXOM_CONF", p255.c_str());
    EXPECT_EQ(cfg_readconf(), -1);
    EXPECT_TRUE(logged("There is not a configuration file: " + p255 + ".\n")) << log();
    cmddevtest::captured().clear();
    plat::env_set("DAXOM_CONF", (p255 + "y").c_str());
    EXPECT_EQ(cfg_readconf(), -1);
    EXPECT_EQ(log(), "ERROR: DAXOM_CONF is too long (256 characters, at most 255).\n");
}

#ifndef _WIN32
TEST_F(ReadBase, ConfSettingIsOpenedByTheNameItWasCheckedBy) {
    // A Windows-style name reaches the file under DAXO_ROOT for the check
    // and for the open alike.
    std::string root = ::testing::TempDir() + "cfgroot_" + std::to_string(::getpid());
    plat::fs_mkdir(root.c_str());
    std::string copy = root + "/daxom.conf";
    {
        std::ofstream(copy, std::ios::binary) << slurp(fixture("read_encmode.conf"));
    }
    env_guard env;
    env.set("DAXO_ROOT", root.c_str());
    plat::env_set("windir", "C:\\Windows");
    plat::env_set("DAXOM_CONF", "\\daxom.conf");
    EXPECT_EQ(cfg_readconf(), -1);
    EXPECT_TRUE(logged("Invalid encryption mode. (0) (0) (1)")) << log();
    remove(copy.c_str());
    plat::fs_rmdir(root.c_str());
}
#endif

}  // namespace
