/*
 * Checks the command log and what ends up in it: file names, size limit and rotation, the settings
 * file, the command-line header, and the identity and version texts. A fixture points DAXOC_LOG
 * into a temporary root and resets the modules around each test. Text goes in through
 * cmdlog_write, called directly or set as a default sink behind dg_lograw, and is compared with
 * the bytes on disk; a null text closes the log, which is also when rotation happens. Computed
 * names are kept, so a test that asks again under a changed environment variable resets the module
 * first.
 */
#include "foundation/cmdlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diag_testutil.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "foundation/sdaxofl.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"

namespace {

using diagtest::EnvVar;
using diagtest::TempRoot;

// Members are built in the order declared: the root must exist before its path is taken, and the
// variables must be set before SetUp runs. They are destroyed after TearDown, so the log is closed
// while the temporary root still exists. The two null variables keep a size limit or instance
// number from the caller's environment out of the results.
struct CmdLog : ::testing::Test {
    TempRoot root;
    std::string logdir = root.path("logs");
    EnvVar log{"DAXOC_LOG", logdir.c_str()};
    EnvVar size{"DAXOC_LOGSZ", nullptr};
    EnvVar inst{"DAXOMINST", nullptr};
    void SetUp() override {
        dg_reset();
        cmdlog_reset();
        inst_reset();
        osd_reset();
    }
    void TearDown() override {
        // The close comes before the resets, while the module still knows its open log.
        cmdlog_write(nullptr);
        cmdlog_reset();
        inst_reset();
        dg_reset();
    }
    // kind is the tail of the name after the host, such as "_log.txt"; the host part follows the
    // machine the test runs on.
    std::string file(const char *kind) const {
        return diagtest::read_file(root.native(std::string("logs/daxoc_") + id_host() + kind));
    }
    bool exists(const char *kind) const {
        return std::filesystem::exists(root.native(std::string("logs/daxoc_") + id_host() + kind));
    }
    void conf(const std::string &text) const {
        diagtest::write_file(root.native(std::string("logs/daxoc_") + id_host() + ".conf"), text);
    }
};

// The array has no null at its end, so the word count alone bounds it. The result is copied into a
// string because the next dg_cmdhdr replaces the header.
std::string cmdline_of(std::vector<const char *> words) {
    dg_cmdhdr("DAXO", static_cast<int>(words.size()), const_cast<char **>(words.data()));
    return dg_hdrcmd();
}

// After -login the second word is masked, after -pkycd the first, even when that word starts with
// a dash. When the line ends before the word to be masked, nothing is replaced and no stars are
// added.
TEST_F(CmdLog, PasswordsAreMasked) {
    struct Case {
        std::vector<const char *> words;
        const char *text;
    } cases[] = {
        {{"twinexpect", "-login", "admin", "secret", "-g", "grp"}, "CMDLINE : twinexpect -login admin ***** -g grp\n"},
        {{"twinexpect", "-login", "admin", "-dashed"}, "CMDLINE : twinexpect -login admin *****\n"},
        {{"twinexpect", "-pkycd", "key1", "-x"}, "CMDLINE : twinexpect -pkycd ***** -x\n"},
        {{"twinexpect", "-pkycd", "-key"}, "CMDLINE : twinexpect -pkycd *****\n"},
        {{"twinexpect", "-login", "admin"}, "CMDLINE : twinexpect -login admin\n"},
        {{"twinexpect", "-login"}, "CMDLINE : twinexpect -login\n"},
        {{"twinexpect", "-g", "grp"}, "CMDLINE : twinexpect -g grp\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(cmdline_of(c.words), c.text);
}

// The line is cut between words, not inside one. The 790 characters are the 10 of the label, 65
// words of 11, 64 blanks and the line end; a 66th word would make it 802.
TEST_F(CmdLog, LongCommandLineStopsAtLastWholeWord) {
    std::vector<std::string> store;
    for (int i = 0; i < 100; i++) store.push_back("word" + std::to_string(1000000 + i));  // 11 chars each
    std::vector<const char *> words;
    for (auto &s : store) words.push_back(s.c_str());
    std::string t = cmdline_of(words);
    // 10 for "CMDLINE : ", 12 per word with its blank: 65 words make 790.
    EXPECT_EQ(t.size(), 790u);
    EXPECT_EQ(t.back(), '\n');
    // Twelve characters are the last word and its line end. Counting starts at 0, so number 64 is
    // the 65th word.
    EXPECT_EQ(t.substr(t.size() - 12), "word1000064\n");
}

// A call with a null name and no words changes only ERROR to NORMAL; user, time and command line
// stay as first recorded. Both openings are 17 characters wide, so substr(17) cuts exactly the
// part that differs. The manual clock keeps dg_ctime equal to the time in the header.
TEST_F(CmdLog, HeaderTurnsFromErrorToNormal) {
    plat::clock_use_manual(1700000000000LL);
    const char *words[] = {"twinexpect", "-g", "g1"};
    dg_cmdhdr("TOLVAN[3]", 3, const_cast<char **>(words));
    std::string err = std::string("COMMAND ERROR  : EUserId for TOLVAN[3] : ") + id_euser() + "  " + dg_ctime();
    EXPECT_EQ(dg_hdrline(), err);
    dg_cmdhdr(nullptr, 0, nullptr);
    EXPECT_EQ(dg_hdrline(), "COMMAND NORMAL : " + err.substr(17));
    EXPECT_STREQ(dg_hdrcmd(), "CMDLINE : twinexpect -g g1\n");
    plat::clock_use_real();
}

// The second dg_cmdhdr has the same words at the same time, so its header text is identical. It is
// still written again: the call itself arms the header, not a change of its text.
TEST_F(CmdLog, LogLinesBringTheHeaderOncePerCommandLine) {
    plat::clock_use_manual(1700000000000LL);  // both headers in the same second
    dg_setdefsink(cmdlog_write, cmdlog_write);
    const char *words[] = {"twinprobe", "-g", "g1"};
    dg_cmdhdr("DAXO", 3, const_cast<char **>(words));
    std::string hdr = std::string(dg_hdrline()) + dg_hdrcmd();
    dg_lograw("one\n");
    dg_lograw("two\n");
    dg_cmdhdr("DAXO", 3, const_cast<char **>(words));
    dg_lograw("three\n");
    // The log is read while still open, so lines have to reach the file without waiting for the
    // close.
    EXPECT_EQ(file("_log.txt"), hdr + "one\ntwo\n" + hdr + "three\n");
    plat::clock_use_real();
}

TEST_F(CmdLog, FileNames) {
    std::string host = id_host();
    const std::string dir = osd_rootpath(logdir.c_str());  // drive-qualified
    EXPECT_EQ(cmdlog_dir(), dir);
    EXPECT_EQ(cmdlog_path(), dir + "\\daxoc_" + host + "_log.txt");
    EXPECT_EQ(cmdlog_oldpath(), dir + "\\daxoc_" + host + "_oldlog.txt");
    EXPECT_EQ(cmdconf_path(), dir + "\\daxoc_" + host + ".conf");
    // Without this the path computed above would be returned again and the trailing backslash
    // never tried.
    cmdlog_reset();
    {
        EnvVar slash("DAXOC_LOG", (logdir + "\\").c_str());
        EXPECT_EQ(cmdlog_path(), dir + "\\daxoc_" + host + "_log.txt");
    }
    cmdlog_reset();
    {
        EnvVar unset("DAXOC_LOG", nullptr);
        // The instance number is appended to the default directory name, giving log5. The
        // comparisons from substr(1) on leave the drive letter open.
        setinstnum(5);
        std::string d = cmdlog_dir();
        EXPECT_EQ(d.substr(1), ":\\DAXOM\\log5");
        setinstnum(-1);
        EXPECT_EQ(cmdlog_dir(), d);  // computed once
    }
    cmdlog_reset();
    {
        EnvVar uid("DAXOC_AUTH_UID", "u7");
        std::string a = authdir_path();
        EXPECT_EQ(a.substr(1, 16), ":\\DAXOM\\usr\\var\\");
        EXPECT_EQ(a.substr(a.size() - 3), "_u7");
        // One drive letter and the 16 characters compared above put the host at position 17.
        EXPECT_EQ(a.find(host + "_"), 17u);
    }
    cmdlog_reset();
    {
        EnvVar dl("DAXOM_LOG", nullptr);
        std::string s = startlog_path();
        EXPECT_EQ(s.substr(1), ":\\DAXOM\\log\\curlog\\daxom_" + host + "_log.txt");
    }
}

// STDERROUT is a keyword here, not a directory. The closing call returns 1 as well, where closing
// a log file returns 0, and the size limit of 1 has no effect.
TEST_F(CmdLog, StderrOutWritesNothingToDisk) {
    EnvVar e("DAXOC_LOG", "STDERROUT");
    EnvVar sz("DAXOC_LOGSZ", "1");
    cmdlog_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmdlog_write("to stderr\n"), 1);
    EXPECT_EQ(cmdlog_write(nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
    EXPECT_FALSE(std::filesystem::exists(root.native("logs")));
}

// The limit is 1 KB, yet both writes, 1501 bytes together, land in the same log: the size is acted
// on only at the close. Then the log takes the place of the old generation, whose earlier text is
// lost.
TEST_F(CmdLog, RotationAtCloseReplacesOldGeneration) {
    EnvVar sz("DAXOC_LOGSZ", "1");
    diagtest::write_file(root.native(std::string("logs/daxoc_") + id_host() + "_oldlog.txt"), "older generation\n");
    std::string big(1500, 'x');
    EXPECT_EQ(cmdlog_write(big.c_str()), 1);
    EXPECT_EQ(cmdlog_write("\n"), 1);
    EXPECT_EQ(cmdlog_size(), 1024);
    EXPECT_EQ(cmdlog_write(nullptr), 0);
    EXPECT_FALSE(exists("_log.txt"));
    EXPECT_EQ(file("_oldlog.txt"), big + "\n");
    // The next run starts a new log; a small one is not rotated.
    EXPECT_EQ(cmdlog_write("next run\n"), 1);
    EXPECT_EQ(cmdlog_write(nullptr), 0);
    EXPECT_EQ(file("_log.txt"), "next run\n");
    EXPECT_EQ(file("_oldlog.txt"), big + "\n");
}

// With DAXOC_LOGSZ unset the size is 0, which means no limit, so 5000 bytes stay in place behind
// the text that was already there.
TEST_F(CmdLog, NoLimitNoRotationAndLogAppends) {
    diagtest::write_file(root.native(std::string("logs/daxoc_") + id_host() + "_log.txt"), "earlier\n");
    std::string big(5000, 'y');
    EXPECT_EQ(cmdlog_write(big.c_str()), 1);
    EXPECT_EQ(cmdlog_write(nullptr), 0);
    EXPECT_EQ(cmdlog_write(nullptr), 0);  // closing twice is harmless
    EXPECT_EQ(file("_log.txt"), "earlier\n" + big);
    EXPECT_FALSE(exists("_oldlog.txt"));
}

// A plain file where the directory should be makes the open fail. The caller gets -1, but the text
// is passed on to stderr instead of being dropped.
TEST_F(CmdLog, UnopenableLogFallsBackToStderr) {
    diagtest::write_file(root.native("logs"), "a file where the directory should be");
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmdlog_write("kept\n"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kept\n");
}

#ifndef _WIN32
// A symbolic link in place of the log is refused like a log that cannot be opened: -1, and the
// text on stderr. The close afterwards returns 0, as there is no open file to fail on.
TEST_F(CmdLog, LinkedLogLeavesItsTargetUntouched) {
    diagtest::write_file(root.native("target.txt"), "precious\n");
    std::filesystem::create_directories(root.native("logs"));
    std::filesystem::create_symlink(root.native("target.txt"),
                                    root.native(std::string("logs/daxoc_") + id_host() + "_log.txt"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmdlog_write("kept\n"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kept\n");
    EXPECT_EQ(cmdlog_write(nullptr), 0);
    EXPECT_EQ(diagtest::read_file(root.native("target.txt")), "precious\n");
}
#endif

// Values are in KB and the result in bytes; the environment wins over the settings file. Text that
// is no number, zero, negative and too large values all give 0, that is no limit. 2097151 is the
// largest value accepted, since 2097151 * 1024 = 2147482624 still fits an int and one more KB
// would be 2^31.
TEST_F(CmdLog, LogSizeFromEnvironmentOrSettings) {
    struct Case {
        const char *env;
        const char *conf;
        int size;
    } cases[] = {
        {"2", "", 2048},
        {nullptr, "# comment\nDAXOC_LOGSZ=3 other=1\n", 3072},
        {"4", "DAXOC_LOGSZ=3\n", 4096},
        {"abc", "", 0},
        {"0", "", 0},
        {"-5", "", 0},
        {"99999999999", "", 0},
        {"2097151", "", 2097151 * 1024},
        {nullptr, "", 0},
    };
    for (const Case &c : cases) {
        cmdlog_reset();
        // Written for each case, even with empty text, so that the settings of the case before do
        // not carry over.
        conf(c.conf);
        EnvVar e("DAXOC_LOGSZ", c.env);
        EXPECT_EQ(cmdlog_size(), c.size) << (c.env ? c.env : "unset") << " / " << c.conf;
    }
}

// Mode 0 looks up a key and returns what follows its first '=', so key2=v=2 gives "v=2". Mode 1
// looks for the whole word, so key1 alone is not found. Blanks, tabs and either line end separate
// words, a key has to match in full, and lines starting with '#' do not count.
TEST_F(CmdLog, SettingsLookup) {
    conf("# twinexpect=1 commented out\n"
         "\n"
         "   \t \n"
         "key1=value1\tkey2=v=2 twinexpect=0 twinprobe=0\r\n"
         "last=no-line-end");
    std::string p = cmdconf_path();
    struct Case {
        int mode;
        const char *key;
        const char *want;  // nullptr: absent
    } cases[] = {
        {0, "key1", "value1"}, {0, "key2", "v=2"},  {0, "key", nullptr}, {1, "twinexpect=0", "twinexpect=0"},
        {1, "twinexpect=1", nullptr}, {1, "twinprobe=0", "twinprobe=0"}, {0, "last", "no-line-end"},
        {1, "key1", nullptr},
    };
    for (const Case &c : cases) {
        const char *got = cmdconf_get(c.mode, p.c_str(), c.key);
        if (c.want) {
            ASSERT_NE(got, nullptr) << c.key;
            EXPECT_STREQ(got, c.want) << c.key;
        } else {
            EXPECT_EQ(got, nullptr) << c.key;
        }
    }
    // True means that the word name=number is not in the settings: twinexpect=0 is there,
    // twinexpect=1 only in a comment.
    EXPECT_FALSE(cmdconf_nokeyval("twinexpect", 0));
    EXPECT_FALSE(cmdconf_nokeyval("twinprobe", 0));
    EXPECT_TRUE(cmdconf_nokeyval("twinexpect", 1));
    EXPECT_TRUE(cmdconf_nokeyval("twinwatch", 0));
    conf("#x twinexpect=0 twinprobe=0\n");
    EXPECT_TRUE(cmdconf_nokeyval("twinexpect", 0));
    std::filesystem::remove(root.native(std::string("logs/daxoc_") + id_host() + ".conf"));
    // A missing settings file counts as one without the word.
    EXPECT_TRUE(cmdconf_nokeyval("twinexpect", 0));
    EXPECT_EQ(cmdconf_get(0, p.c_str(), "key1"), nullptr);
}

// The banner prints the record it is given, so v shows as 02-03-01/04 while ver_text stays
// 01-40-03/02.
TEST_F(CmdLog, VersionAndIdentity) {
    char buf[32];
    EXPECT_STREQ(ver_text(), "01-40-03/02");
    ver_rec v{2, 3, 1, 4};
    EXPECT_STREQ(ver_fmt(buf, &v), "02-03-01/04");
    EXPECT_STREQ(ver_model(), "Nolvex-Dramo/WindowsNT/x64");
    EXPECT_TRUE(ver_cmp(ver_get()));
    EXPECT_FALSE(ver_cmp(&v));
    ver_rec copy{};
    ver_copy(&copy);
    // The revision is the second part of 01-40-03/02.
    EXPECT_EQ(copy.revision, 40);
    std::string host = id_host();
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find('.'), std::string::npos);
    EXPECT_EQ(std::string(id_euser()).substr(std::string(id_euser()).size() - 4), " (0)");
    EXPECT_GT(id_pid(), 0);
    dg_setdefsink(cmdlog_write, nullptr);
    ver_banner(&v);
    id_print();
    cmdlog_write(nullptr);
    EXPECT_EQ(file("_log.txt"), "P.P.   : Nolvex Dramo for WindowsNT/x64\nModel  : Nolvex-Dramo/WindowsNT/x64\n"
                                "Ver&Rev: 02-03-01/04\nRelease: Beta\n\n   Host: " +
                                    host + "\nEUserId: " + id_euser() + "\nProcess: " + std::to_string(id_pid()) +
                                    "\n\n");
}

// The host that names the command log is the one the network knows: the
// sockets library's host name up to its first '.', in its own case (not a
// computer name in upper case cut to 15 characters).
TEST_F(CmdLog, HostIsTheSocketsHostNameUpToTheFirstDot) {
    std::string sock;
    ASSERT_TRUE(plat::sock_host_name(sock));
    // Without a '.' find gives npos, and substr then takes the whole name.
    std::string want = sock.substr(0, sock.find('.'));
    ASSERT_FALSE(want.empty()) << sock;
    std::string layer;
    ASSERT_TRUE(plat::host_name(layer));
    struct {
        const char *what;
        std::string got;
    } views[] = {
        {"id_host", id_host()},
        {"host_name up to its first '.'", layer.substr(0, layer.find('.'))},
    };
    for (const auto &v : views) {
        EXPECT_EQ(v.got, want) << v.what << " (sockets: " << sock << ")";
        EXPECT_FALSE(v.got.empty()) << v.what;
        EXPECT_EQ(v.got.find('.'), std::string::npos) << v.what;
    }
}

// Text that is no number gives 0, not the default of 2000. A value too large is held at the top of
// an int, unlike the log size, where it gives 0.
TEST_F(CmdLog, InquiryTimeout) {
    struct Case {
        const char *v;
        int ms;
    } cases[] = {{nullptr, 2000}, {"500", 500}, {"abc", 0}, {"99999999999", 0x7fffffff}};
    for (const Case &c : cases) {
        cmdlog_reset();
        EnvVar e("DAXOCM_INQ_TOV", c.v);
        EXPECT_EQ(inq_tov(), c.ms) << (c.v ? c.v : "unset");
    }
}

// The null text closes the log, so the second line goes through a new open and must not truncate
// the first.
TEST_F(CmdLog, StartupLogAppends) {
    EnvVar dl("DAXOM_LOG", root.path("start").c_str());
    EXPECT_EQ(startlog_write("a\n"), 1);
    EXPECT_EQ(startlog_write(nullptr), 0);
    EXPECT_EQ(startlog_write("b\n"), 1);
    EXPECT_EQ(startlog_write(nullptr), 0);
    EXPECT_EQ(diagtest::read_file(root.native(std::string("start/daxom_") + id_host() + "_log.txt")), "a\nb\n");
}

}  // namespace
