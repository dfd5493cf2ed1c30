/*
 * Exercises unit login, logout and the on-disk cache of login rights against a scripted daemon
 * link instead of a real one. A test queues replies in the order the command will ask for them,
 * runs the command through the fixture, then checks the return code, the console and log text, the
 * recorded requests and the cache file. The fixture gives each test its own root directory and
 * user id, so a cache entry is present only when that test made it. Reply builders patch raw
 * message bytes by offset, and the same offsets show up again in the checks on requests.
 */
#include "commands/userauth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "commands/ctlmain.h"
#include "daemonlink/dgcmd.h"
#include "foundation/exitcodes.h"
#include "foundation/runstate.h"
#include "foundation/sdaxofl.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/sysinfo.h"
#include "support/link_script.h"
#include "support/msgfield.h"

using twintest::link_script;

namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Base added to the offsets of the authentication fields, in requests (B + 32, B + 84, B + 92) as
// well as in replies (B + 132 and up). The unit query's fields are addressed without it.
constexpr int B = 128;
// The expected messages and the cache file name spell 64015 out as text, so a change here must be
// made there too. SERIAL + 1 stands for a second unit, and TearDown deletes the cache entries of
// both.
constexpr int SERIAL = 64015;

// The cache code reports its path in the emulated form; this maps it to the host path that
// std::filesystem and the streams can open.
std::string native(const char *path) {
    std::string out;
    plat::fs_native(path, out);
    return out;
}

// A file that can't be opened gives an empty string rather than an error, so callers check the
// size or the content.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Truncates in place: an existing file keeps its mode, which matters because the cache reader
// looks at the permissions before it accepts the data.
void spit(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A unit's properties as EVT_STATDV answers them.
link_script::editor unit_reply(bool login, int serial = SERIAL) {
    // The captured values are copied, since the editor runs later, when the request is answered.
    // The version bytes go in high byte first, so 0x50, 0x07 is read back as mc_version 0x5007.
    // The last word decides whether the unit asks for a login: 0xC0010000 does, 0x80000000 does
    // not.
    return [=](unsigned char *m) {
        put_at<int32_t>(m, 232, serial);
        m[342] = 1;
        m[344] = 0x50, m[345] = 0x07;
        m[369] = 2;
        put_at<uint16_t>(m, 274, 0x1234);
        put_at<uint32_t>(m, 364, login ? 0xC0010000u : 0x80000000u);
    };
}

// A reply of the authentication family.
link_script::editor auth_reply(uint16_t hdl, uint16_t inc, uint8_t result, uint8_t mask = 0xF0) {
    // Handle and inc are stored high byte first: 0x0A0B becomes 0x0A at B + 132 and 0x0B at B +
    // 133. The result byte is 0 for success and 1 for still in progress; the tests use other
    // values as refusals. The 64 mask bytes end at B + 201, directly before the 128-byte block
    // filled with 0x81.
    return [=](unsigned char *m) {
        m[B + 132] = hdl >> 8, m[B + 133] = hdl & 0xFF;
        m[B + 134] = inc >> 8, m[B + 135] = inc & 0xFF;
        m[B + 136] = result;
        std::memset(&m[B + 138], mask, 64);
        std::memset(&m[B + 202], 0x81, 128);
    };
}

// Isolates each test in its own directory, cache user id and clock, and wraps the authentication
// command so that its console output can be compared exactly.
class UserAuth : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test processes apart and the counter keeps the tests
        // within one process apart. The tag names the root directory and, through DAXOC_AUTH_UID,
        // becomes part of the cache file name.
        static std::atomic<int> seq{0};
        tag = "ut" + std::to_string(plat::proc_id()) + "x" + std::to_string(seq++);
        root = fs::temp_directory_path() / ("twin_" + tag);
        fs::create_directories(root);
        plat::env_set("DAXO_ROOT", root.string().c_str());
        plat::env_set("DAXOC_AUTH_UID", tag.c_str());
        plat::env_set("DAXOC_INH_INMD", "1");  // no test may wait on the console
        osd_reset();
        osd_mkdirs("C:\\DAXOM\\usr\\var", 0755);  // before the root drive is probed
        ctl_reset();
        usr_auth_reset();
        // Timed waits run on this clock, so the login timeout of 180 s can be tested without
        // spending three minutes.
        plat::clock_use_manual(1700000000000);
    }
    void TearDown() override {
        plat::clock_use_real();
        // Must come before DAXOC_AUTH_UID is cleared, because the name of the entry to delete is
        // built from that variable.
        for (int s : {SERIAL, SERIAL + 1}) auth_cache_delete(s);
        usr_auth_reset();
        plat::env_set("DAXOC_AUTH_UID", nullptr);
        plat::env_set("DAXOC_INH_INMD", nullptr);
        plat::env_set("DAXO_ROOT", nullptr);
        osd_reset();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root, ec);
    }
    std::string cache_file(int serial = SERIAL) {
        char p[256];
        EXPECT_EQ(auth_cache_path(serial, p, sizeof p), 0);
        return native(p);
    }
    // A valid cache entry for the unit, as a login leaves it.
    void make_cache(uint16_t hdl, uint16_t inc, uint8_t mask) {
        // The ASSERT below leaves only this helper when it fails; the calling test carries on, so
        // a test that depends on the entry still needs its own checks.
        usr_auth_rec r{};
        r.serial = SERIAL;
        r.hdl = hdl;
        r.inc = inc;
        std::memset(r.masks, mask, sizeof r.masks);
        ASSERT_EQ(auth_cache_write(SERIAL, &r, USR_AUTH_FILE_LEN), USR_AUTH_FILE_LEN);
    }
    // Runs the command once, replacing out and err with the text of that call alone. recs is set
    // by the command and no test frees it. Without a user and password the command has to rely on
    // the cache, a prompt or a unit that needs no login.
    int auth(int flags = 0, const char *user = nullptr, const char *password = nullptr, int units = 1) {
        CaptureStdout();
        CaptureStderr();
        int rc = cmddev_auth("twinexpect", &recs, flags, units, user, password, -1, 0);
        out = GetCapturedStdout();
        err = GetCapturedStderr();
        return rc;
    }
    log_capture quiet;  // log lines stay off the captured console
    std::string tag;
    fs::path root;
    usr_auth_rec *recs = nullptr;
    std::string out, err;
};

TEST_F(UserAuth, CacheFileFormatAndRoundTrip) {
    usr_auth_rec r{};
    r.serial = SERIAL;
    r.inc = 0x56;
    r.hdl = 0x1234;
    std::memset(r.masks, 0x3C, sizeof r.masks);
    std::memset(r.rsg_bitmap, 0xC3, sizeof r.rsg_bitmap);
    std::strcpy(r.user, "alice");
    std::strcpy(r.password, "pw-not-in-file");
    ASSERT_EQ(auth_cache_write(SERIAL, &r, USR_AUTH_FILE_LEN), USR_AUTH_FILE_LEN);

    std::string file = slurp(cache_file());
    ASSERT_EQ(file.size(), 464u);
    // The file is 116 four-byte words whose XOR must be zero, which is how a reader notices
    // changed bytes.
    uint32_t x = 0;
    for (size_t i = 0; i < file.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, file.data() + i, 4);
        x ^= w;
    }
    EXPECT_EQ(x, 0u);
    char path[256];
    ASSERT_EQ(auth_cache_path(SERIAL, path, sizeof path), 0);
    // The entry carries its own path from offset 16, in the emulated form and not the host form,
    // which ties the content to one file name.
    EXPECT_EQ(std::string(file.data() + 16), path);
    EXPECT_NE(std::string(path).find("_" + tag + "_64015"), std::string::npos);
    // User and password are set in the record before the write, yet must not reach the disk.
    EXPECT_EQ(file.find("alice"), std::string::npos);
    EXPECT_EQ(file.find("pw-not-in-file"), std::string::npos);
#ifndef _WIN32
    auto perms = fs::status(cache_file()).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif

    usr_auth_rec back{};
    EXPECT_EQ(auth_cache_read(SERIAL, &back, USR_AUTH_FILE_LEN), USR_AUTH_FILE_LEN);
    // r.user holds "alice" and back.user is empty, so this comparison can only succeed because the
    // user field lies beyond USR_AUTH_FILE_LEN.
    EXPECT_EQ(0, std::memcmp(&back, &r, USR_AUTH_FILE_LEN));
    EXPECT_EQ(back.user[0], 0);
}

TEST_F(UserAuth, CacheFileChecks) {
    make_cache(0x10, 0x20, 0xFF);
    const std::string good = slurp(cache_file());
    std::string other = good;
    std::memcpy(&other[16 + 5], "XY", 2);  // another path, its XOR kept
    // The check word has to be zero while the sum is taken. Then x is the XOR of all the other
    // words, and storing it at offset 12 brings the total back to zero. The XOR test passes, and
    // the path comparison alone must reject the entry.
    std::memcpy(&other[12], "\0\0\0\0", 4);
    uint32_t x = 0;
    for (size_t i = 0; i < other.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, other.data() + i, 4);
        x ^= w;
    }
    std::memcpy(&other[12], &x, 4);
    std::string flipped = good;
    // One changed bit leaves a nonzero XOR while size and path stay right, so this isolates the
    // checksum test.
    flipped[300] ^= 0x01;
    char path[256];
    auth_cache_path(SERIAL, path, sizeof path);
    // Sizes that are a multiple of 4 from 464 to 4096 are accepted, and the read still returns
    // 464. 466 is not a multiple of 4 and 460 is too short. The last oversized file has 464 + 3636
    // = 4100 bytes but is reported as 4097, because counting stops one byte past the limit.
    struct {
        std::string data;
        int want;
        std::string err;
    } cases[] = {
        {good + std::string(4, '\0'), 464, ""},
        {good + std::string(2, '\0'), 0,
         std::string("[WARNING] : couldn't certify '") + path + "' due to be unmatched size(466 bytes).\n"},
        {good.substr(0, 460), 0,
         std::string("[WARNING] : couldn't certify '") + path + "' due to be unmatched size(460 bytes).\n"},
        {good + std::string(4096 - 464, '\0'), 464, ""},
        {good + std::string(4097 - 464 + 3, '\0'), 0,
         std::string("[WARNING] : couldn't certify '") + path + "' due to be unmatched size(4097 bytes).\n"},
        {flipped, 0, std::string("[WARNING] : couldn't certify '") + path + "' due to be modified a few bytes.\n"},
        {other, 0,
         std::string("[WARNING] : couldn't certify '") + path + "' due to be modified '" + (other.data() + 16) +
             "'.\n"},
    };
    for (const auto &c : cases) {
        spit(cache_file(), c.data);
        usr_auth_rec r{};
        CaptureStderr();
        EXPECT_EQ(auth_cache_read(SERIAL, &r, USR_AUTH_FILE_LEN), c.want) << c.data.size();
        EXPECT_EQ(GetCapturedStderr(), c.err);
    }
    // The warnings follow the console message switch; a missing file says nothing.
    ctl_setmsgon(0);
    spit(cache_file(), flipped);
    usr_auth_rec r{};
    CaptureStderr();
    EXPECT_EQ(auth_cache_read(SERIAL, &r, USR_AUTH_FILE_LEN), 0);
    // Messages are back on before the missing file is read, so its silence is its own and not the
    // switch's.
    ctl_setmsgon(1);
    EXPECT_EQ(auth_cache_read(SERIAL + 1, &r, USR_AUTH_FILE_LEN), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(UserAuth, OutsideTextNeverLeavesTheCacheDirectory) {
    // The user id becomes part of the file name, so a separator, a parent reference or a drive
    // prefix could move the file elsewhere. Such an id yields no path at all, and reading and
    // writing then report 0 bytes.
    for (const char *uid : {"../x", "a/b", "a\\b", "..", "c:x"}) {
        plat::env_set("DAXOC_AUTH_UID", uid);
        char p[256];
        EXPECT_EQ(auth_cache_path(SERIAL, p, sizeof p), -1) << uid;
        usr_auth_rec r{};
        EXPECT_EQ(auth_cache_write(SERIAL, &r, USR_AUTH_FILE_LEN), 0) << uid;
        EXPECT_EQ(auth_cache_read(SERIAL, &r, USR_AUTH_FILE_LEN), 0) << uid;
    }
    plat::env_set("DAXOC_AUTH_UID", std::string(300, 'u').c_str());
    char p[256];
    EXPECT_EQ(auth_cache_path(SERIAL, p, sizeof p), -1);  // too long for the record's path
    // TearDown builds cache names from this variable, so the usable id has to be back in place.
    plat::env_set("DAXOC_AUTH_UID", tag.c_str());
}

#ifndef _WIN32
// Rights are taken only from a plain file of this user that no one else
// may change; anything else counts as no cache (and a pipe never blocks).
TEST_F(UserAuth, CacheOfAnotherOwnerOrOpenToOthersIsIgnored) {
    const std::string path = cache_file();
    // Each row spoils one property and leaves the rest valid: the pipe has mode 0600, for
    // instance, so only its type can cause the refusal. Changing the owner needs root, and without
    // it that row is skipped.
    struct {
        const char *what;
        std::function<bool()> spoil;  // false: not possible here
    } cases[] = {
        {"writable by the group", [&] { fs::permissions(path, fs::perms::group_write, fs::perm_options::add); return true; }},
        {"writable by others", [&] { fs::permissions(path, fs::perms::others_write, fs::perm_options::add); return true; }},
        {"of another owner", [&] { return geteuid() == 0 && chown(path.c_str(), 4242, 4242) == 0; }},
        {"a pipe", [&] { return fs::remove(path) && mkfifo(path.c_str(), 0600) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        make_cache(1, 2, 0xFF);
        usr_auth_rec r{};
        // Proves the entry was good before it was spoiled. From the second round on it also shows
        // that a write replaces what the previous round left: a group-writable file must come back
        // with a mode the reader accepts.
        ASSERT_EQ(auth_cache_read(SERIAL, &r, USR_AUTH_FILE_LEN), USR_AUTH_FILE_LEN);
        if (!c.spoil()) continue;
        CaptureStderr();
        EXPECT_EQ(auth_cache_read(SERIAL, &r, USR_AUTH_FILE_LEN), 0);
        EXPECT_EQ(GetCapturedStderr(), "");
    }
}

TEST_F(UserAuth, CacheWriteDoesNotFollowALink) {
    fs::path victim = root / "victim";
    spit(victim.string(), "keep");
    fs::create_symlink(victim, cache_file());
    usr_auth_rec r{};
    EXPECT_EQ(auth_cache_read(SERIAL, &r, USR_AUTH_FILE_LEN), 0);
    make_cache(1, 2, 0xFF);
    // The write must put a regular file in place of the link and leave the link's target as it
    // was.
    EXPECT_EQ(slurp(victim.string()), "keep");
    EXPECT_FALSE(fs::is_symlink(cache_file()));
    EXPECT_EQ(fs::file_size(cache_file()), 464u);
}
#endif

TEST_F(UserAuth, UnitsWithoutLoginLeaveAllRights) {
    link_script link;
    link.reply(0, unit_reply(false));
    link.reply(0, unit_reply(false));
    EXPECT_EQ(auth(0, nullptr, nullptr, 2), 0);
    // One query per unit and nothing more: a unit that needs no login causes no authentication
    // request.
    ASSERT_EQ(link.requests().size(), 2u);
    for (int u = 0; u < 2; u++) {
        const auto &m = link.requests()[u];
        EXPECT_EQ(get_at<int32_t>(m, 112), 9);
        EXPECT_EQ(get_at<int32_t>(m, 196), 0x200);
        EXPECT_EQ(get_at<int32_t>(m, 268), u);
        EXPECT_EQ(get_at<int32_t>(m, 240), -1);
    }
    for (uint8_t b : recs[0].masks) EXPECT_EQ(b, 0xFF);
    // The reply carried 64015, but the serial stays 0 in the record of a unit without login, while
    // the other properties are filled in.
    EXPECT_EQ(recs[1].serial, 0);
    EXPECT_EQ(recs[1].array_type, 1);
    EXPECT_EQ(recs[1].mc_version, 0x5007);
    EXPECT_EQ(recs[1].unit_kind, 2);
    EXPECT_EQ(recs[1].unit_word, 0x1234);
    // Valid indexes end at the unit count less one; with two units, index 2 gives null.
    EXPECT_EQ(usr_auth_at(recs, 2), nullptr);
}

// The unit count is the daemon's word: one past the last unit a request can
// name is refused at once, with no record allocated and no unit asked.
TEST_F(UserAuth, UnitCountBeyondTheLastUnitIsRefusedAtOnce) {
    struct {
        int units;
        int rc;
        size_t asked;
    } rows[] = {
        {0x7fffffff, EX_ENOMEM, 0},
        {DG_UNITS_MAX + 1, EX_ENOMEM, 0},
        {DG_UNITS_MAX, -1, 1},  // allowed: the first unit's query fails (no daemon answer)
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.units);
        // Clears the count left by the previous row, which the check on usr_auth_count below would
        // otherwise see.
        usr_auth_reset();
        link_script link;
        log_capture lines;
        EXPECT_EQ(auth(0, nullptr, nullptr, r.units), r.rc);
        // "At once": a refused count asks the daemon nothing.
        EXPECT_EQ(link.requests().size(), r.asked);
        bool refused = r.rc == EX_ENOMEM;
        EXPECT_EQ(err.find("cmddev_auth() : malloc for Units failed.\n") != std::string::npos, refused) << err;
        EXPECT_EQ(lines.text().find("cmddev_auth() : malloc for Units failed.\n") != std::string::npos, refused);
        // With an allowed count the records for all units exist before the first query, so the
        // count stands even though that query fails.
        EXPECT_EQ(usr_auth_count(), refused ? 0 : r.units);
    }
}

TEST_F(UserAuth, LoginWaitsForTheArrayThenServesFromTheCache) {
    {
        // The four replies are the unit query, the login answered with 1, one poll answered with 1
        // and a last poll answered with 0.
        link_script link;
        link.reply(0, unit_reply(true));
        link.reply(0, auth_reply(0x0A0B, 0x0C, 1));
        link.reply(0, auth_reply(0, 0, 1));
        link.reply(0, auth_reply(0, 0, 0, 0x70));
        EXPECT_EQ(auth(0, "alice", "pw"), 0);
        EXPECT_EQ(link.pending(), 0u);
        EXPECT_EQ(link.requests().size(), 4u);
        EXPECT_EQ(recs[0].serial, SERIAL);
        // The polls return handle 0, so this value can only come from the login reply and must
        // survive the polling.
        EXPECT_EQ(recs[0].hdl, 0x0A0B);
        EXPECT_EQ(recs[0].result, 0);
        EXPECT_EQ(recs[0].masks[5], 0x70);  // the polled rights, ANDed with all ones
        EXPECT_STREQ(recs[0].user, "alice");
        for (char c : recs[0].password) EXPECT_EQ(c, 0);  // cleared after the login
        EXPECT_EQ(fs::file_size(cache_file()), 464u);
    }
    {
        // A fresh script restarts the request count; the cache file written by the first login is
        // what links the two blocks.
        link_script link;
        link.reply(0, unit_reply(true));
        link.reply(0, auth_reply(0x0A0B, 0x0C, 0, 0x11));
        EXPECT_EQ(auth(), 0);
        ASSERT_EQ(link.requests().size(), 2u);
        const auto &check = link.requests()[1];
        // With a cached entry the command sends a check instead of a login, carrying the handle
        // and inc from the first login reply. The check's reply holds masks of 0x11, which must
        // not replace the cached 0x70.
        EXPECT_EQ(check[B + 32], 0xF4);
        EXPECT_EQ(get_at<uint16_t>(check, B + 92), 0x0A0B);
        EXPECT_EQ(get_at<int32_t>(check, B + 84), 0x0C);
        EXPECT_EQ(recs[0].masks[5], 0x70);  // rights as the cache keeps them
        EXPECT_EQ(err, "");
    }
}

TEST_F(UserAuth, CachedSessionOutcomes) {
    struct {
        bool link_fails;
        uint8_t result;
        int want;
        bool cache_kept;
        uint8_t mask0;
        const char *log;
        const char *err;
    } cases[] = {
        {false, 0, 0, true, 0x3C, "", ""},
        {false, 9, -54, false, 0x3C, "Authenticated user has failed(stat = 9) on Serial#(64015).\n",
         "twinexpect : Authenticated user has failed(stat = 9) on Serial#(64015).\n"},
        // Unconfirmed: still counted as logged in, but without the cached rights.
        {true, 0, 0, true, 0x00, "User verification for Serial#(64015) was skipped with (RC = -1).\n",
         "twinexpect : User verification for Serial#(64015) was skipped.\n"},
    };
    for (const auto &c : cases) {
        // Written anew for each row, since a refused session deletes the entry.
        make_cache(0x55, 0x66, 0x3C);
        link_script link;
        link.reply(0, unit_reply(true));
        if (c.link_fails)
            link.reply_fail();
        else
            link.reply(0, auth_reply(0x99, 0x66, c.result));
        log_capture log;
        EXPECT_EQ(auth(), c.want);
        EXPECT_EQ(fs::exists(cache_file()), c.cache_kept);
        EXPECT_EQ(recs[0].masks[0], c.mask0);
        // An empty expected text is found in any log, so the first row is pinned down by the exact
        // comparison of err.
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(UserAuth, LoginFailures) {
    // Refused by the array: the unit fails, nothing is cached.
    {
        link_script link;
        link.reply(0, unit_reply(true));
        link.reply(0, auth_reply(1, 1, 5));
        log_capture log;
        EXPECT_EQ(auth(0, "alice", "pw"), -54);
        EXPECT_NE(log.text().find("User authentication has failed(stat = 5) on Serial#(64015).\n"),
                  std::string::npos);
        EXPECT_EQ(err, "twinexpect : User authentication has failed(stat = 5) on Serial#(64015).\n");
        EXPECT_FALSE(fs::exists(cache_file()));
    }
    // A request error ends the login at once with its code.
    {
        link_script link;
        link.reply(0, unit_reply(true));
        link.reply(-35);
        link.reply(0, unit_reply(true));
        EXPECT_EQ(auth(0, "alice", "pw", 2), -35);
        // The second unit's reply is still queued, which shows that the loop stopped at the failed
        // request.
        EXPECT_EQ(link.pending(), 1u);
    }
    // The unit query failing returns its code.
    {
        link_script link;
        link.reply(-37);
        EXPECT_EQ(auth(), -37);
    }
}

TEST_F(UserAuth, NoPromptWhenInteractionIsInhibited) {
    link_script link;
    link.reply(0, unit_reply(true));
    link.reply(0, unit_reply(true, SERIAL + 1));
    log_capture log;
    // A missing user fails the unit with -54 without ending the loop, unlike a request error. Both
    // requests are unit queries, so no login was attempted without a user.
    EXPECT_EQ(auth(0, nullptr, nullptr, 2), -54);
    EXPECT_EQ(out, "");  // no prompt
    EXPECT_NE(log.text().find("User was required on disabling interactive mode on Serial#(64015).\n"),
              std::string::npos);
    EXPECT_NE(log.text().find("Serial#(64016)"), std::string::npos);  // the next unit was still tried
    EXPECT_EQ(link.requests().size(), 2u);
}

TEST_F(UserAuth, AnswersAreRememberedForTheAllArraysPrompt) {
    // SetUp inhibits prompting; it has to be allowed here for the questions to appear. Standard
    // input comes from a file, so nothing waits for a person.
    plat::env_set("DAXOC_INH_INMD", nullptr);
    fs::path input = root / "typed.txt";
    spit(input.string(), "bob extra\npw1\n");
    ASSERT_NE(std::freopen(input.string().c_str(), "r", stdin), nullptr);
    char user[64], password[64];
    CaptureStdout();
    EXPECT_EQ(qry_usr_password(0, user, password), 1);
    // Only the first word of the line is taken; the rest is dropped and does not spill into the
    // password.
    EXPECT_STREQ(user, "bob");
    EXPECT_STREQ(password, "pw1");
    // Input is used up: the remembered answers serve the next all-arrays prompt...
    EXPECT_EQ(qry_usr_password(0, user, password), 1);
    EXPECT_STREQ(password, "pw1");
    // ...but never a prompt for one serial.
    EXPECT_EQ(qry_usr_password(64015, user, password), 0);
    // The second call adds nothing to the output, because remembered answers are used without
    // asking. The prompt for one serial is printed, finds the input at its end and returns 0.
    EXPECT_EQ(GetCapturedStdout(), "User for ALL array : Password : \nUser for Serial#[64015] : ");

    // The windowless program never prompts.
    ctl_runstate().windowless = true;
    CaptureStdout();
    EXPECT_EQ(qry_usr_password(0, user, password), 1);
    EXPECT_EQ(qry_usr_password(64015, user, password), 0);
    // The run state is shared beyond this test's own objects, so the flag is put back here.
    ctl_runstate().windowless = false;
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(UserAuth, OnlyAskingReportsTheSerial) {
    link_script link;
    link.reply(0, unit_reply(true));
    // Returns 1 after the unit query alone; no login reply is queued because none should be asked
    // for.
    EXPECT_EQ(auth(AUTH_F_ASKONLY), 1);
    EXPECT_EQ(out, "twinexpect : Authentication is needed for serial#(64015).\n");
}

TEST_F(UserAuth, LoginThatStaysInProgressTimesOut) {
    link_script link;
    link.reply(0, unit_reply(true));
    link.reply(0, auth_reply(3, 4, 1));
    // 180 s at 300 ms makes 600 polls. 700 replies leave a reserve, so the time limit ends the
    // login and not an exhausted script.
    for (int i = 0; i < 700; i++) link.reply(0, auth_reply(3, 4, 1));
    log_capture log;
    EXPECT_EQ(auth(0, "alice", "pw"), -23);
    EXPECT_NE(log.text().find("authentication is timeout.\n"), std::string::npos);
    // 180 s in polls 300 ms apart.
    size_t polls = link.requests().size() - 2;
    EXPECT_GE(polls, 590u);
    EXPECT_LE(polls, 610u);
}

TEST_F(UserAuth, LogoutRemovesTheCacheEntry) {
    make_cache(0x55, 0x66, 0x3C);
    link_script link;
    link.reply(0, unit_reply(true));
    // A plain success answers the logout request of the first unit. The second unit has no entry
    // and sends none, so the total is three requests.
    link.reply(0);
    link.reply(0, unit_reply(true, SERIAL + 1));  // no cache entry: skipped
    CaptureStdout();
    EXPECT_EQ(cmddev_logout("twinexpect", &recs, 2, -1), 0);
    EXPECT_EQ(GetCapturedStdout(), "twinexpect : User on Serial#(64015) was removed.\n");
    ASSERT_EQ(link.requests().size(), 3u);
    EXPECT_EQ(link.requests()[1][B + 32], 0xF7);
    // The handle comes from the cache entry, so the entry must be read before it is deleted.
    EXPECT_EQ(get_at<uint16_t>(link.requests()[1], B + 92), 0x55);
    EXPECT_FALSE(fs::exists(cache_file()));
    EXPECT_EQ(recs[0].serial, 0);
}

}  // namespace
