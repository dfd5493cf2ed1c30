/*
 * Tests process control: the child table, signal setup, environment changes, running and waiting
 * for programs, and what happens on fatal and terminating signals. Cases that end the process run
 * as gtest death tests in a child, and the parent then inspects what the child left on disk.
 * SharedDir carries the directory between the two through an environment variable. The threadsafe
 * style starts the test program anew, so the lines before the death statement run in the child as
 * well. The fixture resets the error and process state around each test.
 */
#include "foundation/sdaxomp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "diag_testutil.h"
#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/timer.h"
#include "platform/file.h"
#include "platform/sysinfo.h"

namespace {

using diagtest::EnvVar;

#ifdef _WIN32
const char *const kSep = "\\";
#else
const char *const kSep = "/";
#endif

std::string g_log;
int capture(const char *t) {
    g_log += t;
    return 1;
}

// No sink is set here; a test that reads g_log installs capture itself.
struct Proc : ::testing::Test {
    void SetUp() override {
        dg_reset();
        mp_reset();
        g_log.clear();
    }
    void TearDown() override {
        dg_reset();
        mp_reset();
    }
};

// A directory shared with the child of a death test: the child inherits
// its name through the environment (on Windows the child runs the test
// body again from its start).
struct SharedDir {
    std::string dir;
    bool owner = false;
    SharedDir() {
        // The variable is present only when a parent already made the directory. The child then
        // borrows it with owner left false, so that its exit cannot delete files the parent has
        // yet to read.
        if (const char *v = plat::env_get("TWIN_SHARED_DIR")) {
            dir = v;
            return;
        }
        // Process number and clock ticks together keep parallel and repeated runs apart.
        auto base = std::filesystem::temp_directory_path() /
                    ("twin_mp_" + std::to_string(plat::proc_id()) + "_" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007));
        std::filesystem::create_directories(base);
        dir = base.string();
        plat::env_set("TWIN_SHARED_DIR", dir.c_str());
        owner = true;
    }
    ~SharedDir() {
        if (!owner) return;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        // Removed so that the next SharedDir in this process makes a directory of its own.
        plat::env_set("TWIN_SHARED_DIR", nullptr);
    }
};

// Zero is not accepted as a process number. With 101 to 105 the table is full; deleting 103 frees
// one place, which 106 takes, and 107 is refused again.
TEST_F(Proc, ChildTableHoldsFive) {
    EXPECT_EQ(mp_addchild(0), -1);
    for (int pid = 101; pid <= 105; pid++) EXPECT_EQ(mp_addchild(pid), 0);
    EXPECT_EQ(mp_addchild(106), -1);
    EXPECT_EQ(mp_delchild(999), 0);   // not in the table: nothing changes
    EXPECT_EQ(mp_addchild(106), -1);  // still full
    EXPECT_EQ(mp_delchild(103), 0);
    EXPECT_EQ(mp_addchild(106), 0);
    EXPECT_EQ(mp_addchild(107), -1);
}

TEST_F(Proc, SignalRecordAndSetup) {
    mp_sigact rec{};
    mp_sigrec(&rec, SIG_IGN, SIGTERM);
    // Signal n is bit n - 1: for SIGTERM, 15, that is 1 << 14. Signal 0 gives an empty mask.
    EXPECT_EQ(rec.mask, 1u << (SIGTERM - 1));
    EXPECT_EQ(rec.flags, 0u);
    mp_sigrec(&rec, SIG_IGN, 0);
    EXPECT_EQ(rec.mask, 0u);
    mp_handler prev = nullptr;
    EXPECT_EQ(mp_sigset(SIGINT, &rec, &prev), 0);
    // Set a second time because the handler in force can only be seen as the previous one of a
    // later call.
    EXPECT_EQ(mp_sigset(SIGINT, &rec, &prev), 0);
    EXPECT_EQ(prev, SIG_IGN);
    // Null handlers give back the default action.
    EXPECT_EQ(mp_setsigs(nullptr, nullptr, nullptr), 0);
    mp_sigrec(&rec, SIG_DFL, 0);
    EXPECT_EQ(mp_sigset(SIGINT, &rec, &prev), 0);
    EXPECT_EQ(prev, SIG_DFL);
}

// A null value is an error and leaves the variable alone, while an empty value removes it. A name
// containing "=" is left to putenv to reject.
TEST_F(Proc, SetEnvironment) {
    dg_setsink(capture, nullptr);
    EXPECT_EQ(mp_setenv("TWIN_MP_VAR", nullptr), -1);
    EXPECT_EQ(plat::env_get("TWIN_MP_VAR"), nullptr);
    EXPECT_STREQ(dg_errstate()->gen.text, "NULL parameter.");
    dg_clrerr();
    EXPECT_EQ(mp_setenv("TWIN_MP_VAR", "v1"), 0);
    ASSERT_NE(plat::env_get("TWIN_MP_VAR"), nullptr);
    EXPECT_STREQ(plat::env_get("TWIN_MP_VAR"), "v1");
    EXPECT_EQ(mp_setenv("TWIN_MP_VAR", ""), 0);
    EXPECT_EQ(plat::env_get("TWIN_MP_VAR"), nullptr);
    EXPECT_EQ(mp_setenv("BAD=NAME", "x"), -1);
    EXPECT_STREQ(dg_errstate()->detail.call, "putenv");
    EXPECT_STREQ(dg_errstate()->sys.text, "Could not set environment variable 'BAD=NAME'.");
}

TEST_F(Proc, NoCmReadOnce) {
    {
        // Ends with the inner block, so the second call runs without the variable and its 1 can
        // only come from the cache.
        EnvVar v("DAXOMGR_NOCM", "1");
        EXPECT_EQ(mp_nocm(), 1);
    }
    EXPECT_EQ(mp_nocm(), 1);  // cached
    mp_reset();
    EXPECT_EQ(mp_nocm(), 0);
}

#ifdef _WIN32
const char *const kShell = "cmd.exe";
std::string exit_cmd(int code) { return "cmd.exe /c \"exit " + std::to_string(code) + "\""; }
const char *const kExit1[] = {"cmd.exe", "/c", "exit 1", nullptr};
const char *const kExit0[] = {"cmd.exe", "/c", "exit 0", nullptr};
#else
const char *const kShell = "sh";
// The quotes must keep "exit 5" together as one argument. If it were split, the shell would run a
// bare exit, and the result would be 0.
std::string exit_cmd(int code) { return "sh -c \"exit " + std::to_string(code) + "\""; }
const char *const kExit1[] = {"sh", "-c", "exit 1", nullptr};
const char *const kExit0[] = {"sh", "-c", "exit 0", nullptr};
#endif

TEST_F(Proc, SystemRunsWithoutInterpreter) {
    dg_setsink(capture, nullptr);
    EXPECT_EQ(mp_system(exit_cmd(0).c_str()), 0);
    EXPECT_EQ(mp_system(exit_cmd(5).c_str()), 5);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(mp_system("twin-no-such-program arg"), 1);
    EXPECT_NE(g_log.find("SysCall: system()\n"), std::string::npos);
    EXPECT_NE(g_log.find("ErrInfo: twin-no-such-program arg\n"), std::string::npos);
    // mp_system reports its failure itself, so the caller finds no record afterwards.
    EXPECT_EQ(dg_errstate()->flags, 0u);  // reported and cleared
    EXPECT_EQ(mp_system(""), 1);
#ifndef _WIN32
    // Shell syntax in the text is only words for the program.
    SharedDir d;
    std::string marker = d.dir + "/marker";
    // Redirects the output descriptor, which the started program inherits, so its text is caught
    // too.
    testing::internal::CaptureStdout();
    EXPECT_EQ(mp_system(("echo x; touch " + marker).c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x; touch " + marker + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
#endif
}

// DAXOM_EXECPATH chooses the program and DAXOM_EXECCWD the directory. mp_cwait returns a state,
// not the exit code: 4 for exit 0, and 3 for exit 1 or an invalid handle.
TEST_F(Proc, SpawnAndWait) {
    SharedDir d;
    EnvVar root("DAXO_ROOT", nullptr);
    EnvVar path("DAXOM_EXECPATH", kShell);
    EnvVar cwd("DAXOM_EXECCWD", d.dir.c_str());
    dg_setsink(capture, nullptr);
    // mp_spawn changes the directory of the calling process too, so the old one is kept for the
    // end of the test.
    auto here = std::filesystem::current_path();
    // The mask can only be read by setting one, so it is put straight back.
    int mask = plat::fs_umask(022);
    plat::fs_umask(mask);
    intptr_t h = mp_spawn(kExit1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(mp_cwait(h), 3);
    h = mp_spawn(kExit0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(mp_cwait(h), 4);
    EXPECT_EQ(mp_cwait(-1), 3);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(d.dir));
    std::string line = std::string("_spawnvp() ") + kShell + " using " + kShell + " [CWD=";
    EXPECT_NE(g_log.find(line), std::string::npos) << g_log;
    g_log.clear();
    // Declared after the other setting of the same variable and so destroyed before it; the
    // original value comes back last.
    EnvVar bad("DAXOM_EXECPATH", "twin-no-such-program");
    EXPECT_EQ(mp_spawn(kExit0), -1);
    EXPECT_NE(g_log.find("Unable to fork and exec child process:"), std::string::npos);
    EXPECT_NE(g_log.find("SysCall: _spawnvp\n"), std::string::npos);
    EXPECT_NE(g_log.find("ErrInfo: Could not execute program 'twin-no-such-program'.\n"), std::string::npos);
    // Must happen before the SharedDir destructor, which removes the directory the process is
    // still in.
    std::filesystem::current_path(here);
    plat::fs_umask(mask);
}

// The empty-text pattern fails if "lost" reaches the error stream. Exit code 9 tells a failed
// mp_nullstd from a stream that was not silenced.
TEST_F(Proc, NullStdSilencesTheStreams) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int rc = mp_nullstd();
            fprintf(stderr, "lost\n");
            fflush(stderr);
            exit(rc == 0 ? 0 : 9);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// The process has to end by itself, with ":debug" among its error output.
TEST_F(Proc, DebugLoopDoesNotHangACommand) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(mp_debugloop(0), ":debug");
}

// With the log directory at logs/daxomlog_h, the fatal handler must create its core_ directory in
// logs, next to it and not inside it.
TEST_F(Proc, FaultEntersCoreDirectoryBesideLogDirectory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SharedDir d;
    EnvVar root("DAXO_ROOT", nullptr);
    std::string logs = d.dir + kSep + "logs";
    std::filesystem::create_directories(logs + kSep + "daxomlog_h");
    dg_setlogdir((logs + kSep + "daxomlog_h").c_str());
    EXPECT_DEATH(
        {
            mp_setsigs(nullptr, nullptr, mp_fatalsig);
            std::raise(SIGSEGV);
        },
        "");
    int found = 0;
    std::string prefix = std::string("core_") + id_host() + "_";
    for (auto &e : std::filesystem::directory_iterator(logs))
        if (e.is_directory() && e.path().filename().string().rfind(prefix, 0) == 0) found++;
    // Exactly one: a second would mean the handler ran twice or the parent made one.
    EXPECT_EQ(found, 1);
}

// A termination handler as the daemon link installs it: logs, closes the
// command log, restores the default and raises the signal again.
std::thread::id g_main_thread;
void term_handler(int sig) {
    dg_log("Received signal(SIG=%d)\n", sig);
    dg_log("%s\n", std::this_thread::get_id() == g_main_thread ? "on the main thread" : "on another thread");
    dg_exit();
    cmdlog_write(nullptr);
    // Needed before the raise, or the signal would come back to this handler and not end the
    // process.
    mp_setsigs(nullptr, nullptr, mp_fatalsig);
    std::raise(sig);
}

// A handler that logs and closes files needs more than a signal context permits. Off Windows the
// log must therefore show it running on a thread other than the one that raised the signal. If the
// child survives its wait, it exits with 0, which a death test counts as a failure.
TEST_F(Proc, TerminationHandlerRunsOutsideTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SharedDir d;
    // Sends the command log to the shared directory, where the parent can read it after the child
    // has died.
    EnvVar log("DAXOC_LOG", d.dir.c_str());
    EnvVar root("DAXO_ROOT", nullptr);
    EXPECT_DEATH(
        {
            cmdlog_reset();
            dg_setdefsink(cmdlog_write, cmdlog_write);
            g_main_thread = std::this_thread::get_id();
            mp_setsigs(term_handler, nullptr, nullptr);
            std::raise(SIGTERM);
            // The handler ends the process; give it time, then fail loudly.
            for (int i = 0; i < 1000; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            fprintf(stderr, "survived\n");
            exit(0);
        },
        "");
    std::string text = diagtest::read_file(std::filesystem::path(d.dir) / (std::string("daxoc_") + id_host() + "_log.txt"));
    EXPECT_NE(text.find("Received signal(SIG=15)\n"), std::string::npos) << text;
#ifndef _WIN32
    EXPECT_NE(text.find("on another thread\n"), std::string::npos) << text;
#endif
}

}  // namespace
