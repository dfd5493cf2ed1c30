/*
 * Tests the file layer that takes drive-letter paths with either slash: path building, directory
 * creation and removal, file input and output, and the error records left by failures. The fixture
 * gives each test its own directory tree, where root.path names a place for the layer under test
 * and root.native names the same place for std::filesystem, so results are checked independently.
 * Error state, log text and recorded events are global and are emptied in SetUp. Within a test, a
 * record must be cleared before the next check that expects none.
 */
#include "foundation/sdaxofl.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "diag_testutil.h"
#include "foundation/daxodg.h"
#include "platform/eventlog.h"

namespace {

using diagtest::TempRoot;

std::string g_log;
int capture(const char *t) {
    g_log += t;
    return 1;
}

struct OsFile : ::testing::Test {
    TempRoot root;
    void SetUp() override {
        dg_reset();
        osd_reset();
        g_log.clear();
        // Set after dg_reset, so that the reset cannot undo it; one of the two sinks is enough for
        // the text checked here.
        dg_setsink(capture, nullptr);
        plat::evlog_clear_recorded();
    }
    void TearDown() override { dg_reset(); }
    // Descriptor -1 marks a file that is not open, the state osd_close also leaves behind.
    static osd_file blank() { return osd_file{-1, 0, nullptr, 0, nullptr, nullptr}; }
};

// Only a path that starts with a slash of either kind gets the drive, and a null path gives the
// drive's root. Relative, empty and drive-qualified paths come back unchanged, even "C:rel".
TEST_F(OsFile, RootPathPutsTheRootDriveInFront) {
    const char *r = osd_rootpath("\\DAXOM\\log");
    ASSERT_TRUE(isalpha(static_cast<unsigned char>(r[0])));
    // The letter depends on the machine, so it is taken from the first answer and reused in the
    // expectations below.
    const char drive = r[0];
    EXPECT_STREQ(r + 1, ":\\DAXOM\\log");
#ifndef _WIN32
    EXPECT_EQ(drive, 'C');  // the only fixed drive of the stand-in
#endif
    struct Case {
        const char *in;
        std::string out;
    } cases[] = {
        {"C:\\x\\y", "C:\\x\\y"}, {"D:/x", "D:/x"},     {"rel\\x", "rel\\x"},
        {"", ""},                 {"/x/y", std::string(1, drive) + ":/x/y"},
        {nullptr, std::string(1, drive) + ":\\"},       {"C:rel", "C:rel"},
    };
    for (const Case &c : cases) EXPECT_EQ(osd_rootpath(c.in), c.out) << (c.in ? c.in : "null");
    EXPECT_EQ(osd_isfixed(0), 0);
    // Drives are numbered from 1 for A, so C is 'C' - 'A' + 1 = 3, and 0 is no drive.
    EXPECT_EQ(osd_isfixed(drive - 'A' + 1), 1);
}

// Slashes of both kinds and a trailing one are accepted, and an empty path succeeds with nothing
// to do.
TEST_F(OsFile, MkdirsCreatesMissingLevels) {
    std::filesystem::create_directories(root.native("a"));
    ASSERT_EQ(osd_mkdirs(root.path("a\\b\\c").c_str(), 0755), 0);
    EXPECT_TRUE(std::filesystem::is_directory(root.native("a/b/c")));
    EXPECT_EQ(osd_mkdirs(root.path("a\\b\\c").c_str(), 0755), 0);  // existing counts as done
    EXPECT_EQ(osd_mkdirs(root.path("a/b2/").c_str(), 0755), 0);
    EXPECT_TRUE(std::filesystem::is_directory(root.native("a/b2")));
    EXPECT_EQ(osd_mkdirs("", 0755), 0);
    // None of the successful calls may leave a record, including the one that found its
    // directories already there.
    EXPECT_EQ(dg_errstate()->flags, 0u);

    diagtest::write_file(root.native("f"), "x");
    // A regular file stands where a directory is needed, so the creation must fail on any system.
    std::string bad = root.path("f\\sub");
    EXPECT_EQ(osd_mkdirs(bad.c_str(), 0755), -1);
    EXPECT_STREQ(dg_errstate()->detail.call, "mkdir");
    EXPECT_EQ(std::string(dg_errstate()->sys.text), "Making directory '" + bad + "' .");
    // Without this the old record would still be there, and the quiet variant could not be shown
    // to leave none.
    dg_clrerr();
    EXPECT_EQ(osd_mkdirs_q(bad.c_str(), 0755), -1);
    EXPECT_EQ(dg_errstate()->flags, 0u);
    // A path too long for the working copy is refused, not cut.
    std::string deep = root.path(std::string(300, 'd'));
    EXPECT_EQ(osd_mkdirs(deep.c_str(), 0755), -1);
}

TEST_F(OsFile, UnlinkOfMissingFileIsSuccess) {
    EXPECT_EQ(osd_unlink(root.path("nothing.txt").c_str()), 0);
    EXPECT_EQ(dg_errstate()->flags, 0u);
    diagtest::write_file(root.native("there.txt"), "x");
    EXPECT_EQ(osd_unlink(root.path("there.txt").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(root.native("there.txt")));
}

TEST_F(OsFile, RmtreeRemovesEverything) {
    EXPECT_EQ(osd_rmtree(root.path("missing").c_str()), 0);
    diagtest::write_file(root.native("t/file.txt"), "1");
    diagtest::write_file(root.native("t/sub/deeper/f2.txt"), "2");
    diagtest::write_file(root.native("t/sub/f3.txt"), "3");
    // Remembered to prove that the removal does not leave the process in another directory.
    std::filesystem::path cwd = std::filesystem::current_path();
    EXPECT_EQ(osd_rmtree(root.path("t").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(root.native("t")));
    EXPECT_EQ(std::filesystem::current_path(), cwd);
}

#ifndef _WIN32
// A link is removed as a link, both inside the tree and when it is the path handed in. The file
// behind the links must keep its contents.
TEST_F(OsFile, RmtreeNeverFollowsLinksOutOfTheTree) {
    diagtest::write_file(root.native("outside/keep.txt"), "keep");
    diagtest::write_file(root.native("t/f.txt"), "x");
    std::filesystem::create_directory_symlink(root.native("outside"), root.native("t/dirlink"));
    std::filesystem::create_symlink(root.native("outside/keep.txt"), root.native("t/filelink"));
    std::filesystem::create_directory_symlink(root.native("outside"), root.native("toplink"));
    EXPECT_EQ(osd_rmtree(root.path("t").c_str()), 0);
    EXPECT_EQ(osd_rmtree(root.path("toplink").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(root.native("t")));
    // is_symlink looks at the link itself, so the answer does not depend on the target, which
    // still exists.
    EXPECT_FALSE(std::filesystem::is_symlink(root.native("toplink")));
    EXPECT_EQ(diagtest::read_file(root.native("outside/keep.txt")), "keep");
}
#endif

TEST_F(OsFile, ReadWriteRoundTripAndOpenIsReadWrite) {
    osd_file f = blank();
    std::string p = root.path("rw.txt");
    ASSERT_EQ(osd_open(p.c_str(), OSD_WRONLY | OSD_CREAT | OSD_TRUNC, 0644, &f), 0);
    EXPECT_EQ(osd_write(&f, "hello world", 11), 11);
    EXPECT_EQ(osd_write(&f, "", 0), 0);
    // Writing left the position at 11; without the seek the read would find the end of the file.
    EXPECT_EQ(osd_lseek(&f, 0, OSD_SEEK_SET), 0);
    // Zero-filled because osd_read stores bytes only, and the string comparison needs a
    // terminator.
    char buf[32] = {};
    EXPECT_EQ(osd_read(&f, buf, sizeof buf, 0), 11);  // opened write-only, read anyway
    EXPECT_STREQ(buf, "hello world");
    EXPECT_EQ(osd_close(&f), 0);
    EXPECT_EQ(f.fd, -1);
    int64_t size = 0;
    EXPECT_EQ(osd_fsize(p.c_str(), &size), 0);
    EXPECT_EQ(size, 11);
}

// The last argument is the least number of bytes the caller accepts. The file holds 10, so a
// minimum of 50 cannot be met: the call fails and also writes an assertion to the log and an
// event. With a minimum of 0 a short read is fine, and end of file returns 0.
TEST_F(OsFile, ReadStopsAtEndOfFile) {
    diagtest::write_file(root.native("short.txt"), "0123456789");
    osd_file f = blank();
    ASSERT_EQ(osd_open(root.path("short.txt").c_str(), OSD_RDONLY, 0644, &f), 0);
    char buf[100];
    EXPECT_EQ(osd_read(&f, buf, 100, 50), -1);  // ends before the minimum: no endless retry
    // Matched in two pieces, leaving out the line number between them.
    EXPECT_NE(g_log.find("Assert (condition) failed at line "), std::string::npos);
    EXPECT_NE(g_log.find(" in file sdaxofl\n"), std::string::npos);
    auto ev = plat::evlog_recorded();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].id, 4u);
    EXPECT_EQ(ev[0].text, "[DAXOM_004] Fatal DAXOM internal error: daxom assert failure\n");
    // The failed read had already consumed the file.
    EXPECT_EQ(osd_lseek(&f, 0, OSD_SEEK_SET), 0);
    EXPECT_EQ(osd_read(&f, buf, 100, 0), 10);
    EXPECT_EQ(osd_read(&f, buf, 100, 0), 0);
    // A minimum of 6 exceeds the buffer length of 5 and is rejected as an argument error.
    EXPECT_EQ(osd_read(&f, buf, 5, 6), -1);
    EXPECT_STREQ(dg_errstate()->sys.text, "Argument error.");
    EXPECT_EQ(osd_close(&f), 0);
}

// Two kinds of failure are told apart: a refused argument never reaches the system and leaves no
// detail, while a failed system call is named in the detail.
TEST_F(OsFile, RefusalsAndFailuresLeaveRecords) {
    osd_file closed = blank();
    char buf[4];
    struct Case {
        int rc;
        const char *call;  // "" for a record without detail
        const char *text;
    };
    // The call under test runs while the Case argument is built, so the record is fresh when the
    // checks begin. Clearing it at the end keeps the cases apart.
    auto expect = [](const Case &c, const char *what) {
        EXPECT_EQ(c.rc, -1) << what;
        EXPECT_STREQ(dg_errstate()->sys.text, c.text) << what;
        if (*c.call) {
            EXPECT_STREQ(dg_errstate()->detail.call, c.call) << what;
        } else {
            EXPECT_EQ(dg_errstate()->flags & ERR_SYSDETAIL, 0u) << what;
        }
        EXPECT_STREQ(dg_errstate()->sys.src, "sdaxofl") << what;
        dg_clrerr();
    };
    expect({osd_read(&closed, buf, 4, 0), "", "NULL parameter or invalid OSD file descriptor."}, "read");
    expect({osd_write(nullptr, buf, 4), "", "NULL parameter or invalid OSD file descriptor."}, "write");
    expect({osd_close(&closed), "", "NULL parameter or invalid OSD file descriptor."}, "close");
    expect({osd_open("x", OSD_RDONLY, 0, nullptr), "", "NULL parameter."}, "open null");
    std::string missing = root.path("no\\such\\file");
    osd_file f = blank();
    // The text pointer comes from a temporary string, which lives until the end of this whole
    // expression and thus through the checks.
    expect({osd_open(missing.c_str(), OSD_RDONLY, 0644, &f), "open", ("Attempting to open '" + missing + "' .").c_str()},
           "open");
    osd_file bad = blank();
    // Not negative, so it passes the layer's own check and the system call has to reject it.
    bad.fd = 987;
    expect({static_cast<int>(osd_lseek(&bad, 0, OSD_SEEK_SET)), "lseek", "Attempting to lseek file descriptor 987 ."},
           "lseek");
    expect({osd_chdir(missing.c_str()), "chdir", "Changing current working directory."}, "chdir");
}

TEST_F(OsFile, AbsolutePath) {
    char buf[512];
    ASSERT_EQ(osd_abspath("\\DAXOM\\log", buf, sizeof buf), 0);
    EXPECT_STREQ(buf + 1, ":\\DAXOM\\log");
    ASSERT_EQ(osd_abspath("C:\\a", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "C:\\a");
    std::filesystem::create_directories(root.native("rel/dir"));
    std::filesystem::path cwd = std::filesystem::current_path();
    // A relative path is resolved against the current directory, so the test moves into its own
    // tree. The directory must be the same after a successful and after a failed translation.
    std::filesystem::current_path(root.dir());
    ASSERT_EQ(osd_abspath("rel\\dir", buf, sizeof buf), 0);
    EXPECT_EQ(std::filesystem::current_path(), root.dir());
#ifdef _WIN32
    EXPECT_EQ(std::filesystem::path(buf), root.native("rel/dir"));
#else
    // Off Windows the test's root directory plays the part of drive C.
    EXPECT_STREQ(buf, "C:\\rel\\dir");
#endif
    // A relative path must exist to be translated.
    EXPECT_EQ(osd_abspath("nope", buf, sizeof buf), -1);
    EXPECT_STREQ(dg_errstate()->sys.text, "Translating absolute path.");
    EXPECT_EQ(std::filesystem::current_path(), root.dir());
    std::filesystem::current_path(cwd);
}

}  // namespace
