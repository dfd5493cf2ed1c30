/*
 * Checks how Windows-style paths map to native ones and back, and how the file calls built on that
 * mapping behave. The root variable decides where a rooted path lands, so tests that depend on it
 * hold a guard object that restores the old value on leaving scope. Tests that touch the disk
 * build a directory under the system's temporary path, named with the process id so that parallel
 * runs don't collide, and remove it at the end.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/sysinfo.h"

namespace {

// The first byte read from a descriptor, which it closes; -1 for no
// descriptor or nothing read (errno kept).
int read_one(int fd) {
    if (fd < 0) return -1;
    char c;
    long n = plat::fs_read(fd, &c, 1);
    // Saved before the close, which may overwrite the errno the caller is to see.
    int err = errno;
    plat::fs_close(fd);
    errno = err;
    // The cast keeps a byte such as 0xFF at 255, so it can't be taken for the -1 of a failure.
    return n == 1 ? static_cast<unsigned char>(c) : -1;
}

// Sets DAXO_ROOT for one test.
struct RootEnv {
    explicit RootEnv(const char *v) {
        const char *o = plat::env_get("DAXO_ROOT");
        // Tells an unset variable from one set to an empty string, so that the destructor restores
        // the right one.
        had = o != nullptr;
        // Copied before the variable changes, since the pointer may not survive that.
        if (o) old = o;
        plat::env_set("DAXO_ROOT", v);
    }
    ~RootEnv() { plat::env_set("DAXO_ROOT", had ? old.c_str() : nullptr); }
    bool had;
    std::string old;
};

#ifndef _WIN32
TEST(FileMapping, WindowsPathsLandUnderTheRoot) {
    // The trailing slash is deliberate: the results below must still have a single slash after the
    // root.
    RootEnv env("/srv/root/");
    struct Case {
        const char *in;
        const char *out;  // nullptr: not reachable
    } cases[] = {
        {"\\DAXOM\\log", "/srv/root/DAXOM/log"},
        {"C:\\DAXOM\\log\\x.txt", "/srv/root/DAXOM/log/x.txt"},
        {"c:/a/b", "/srv/root/a/b"},
        {"/etc/passwd", "/srv/root/etc/passwd"},
        {"rel\\dir", "rel/dir"},
        {"C:rel", "rel"},
        {"C:", "."},
        {"D:\\x", nullptr},
        {"nul", "/dev/null"},
    };
    // Rooted paths go below the root with or without C:, relative ones only have their separators
    // turned, and another drive letter is refused.
    for (const Case &c : cases) {
        std::string out;
        bool ok = plat::fs_native(c.in, out);
        EXPECT_EQ(ok, c.out != nullptr) << c.in;
        if (c.out) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
    // The mapped path takes 20 bytes with its terminator, so 8 must fail rather than truncate.
    char small[8];
    EXPECT_FALSE(plat::fs_native_buf("\\DAXOM\\log", small, sizeof small));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(FileMapping, UnsetRootIsTheFilesystemRoot) {
    RootEnv env(nullptr);
    std::string out;
    ASSERT_TRUE(plat::fs_native("\\tmp\\x", out));
    EXPECT_EQ(out, "/tmp/x");
}

TEST(FileMapping, CurrentDirectoryInsideTheRootIsDriveQualified) {
    auto base = std::filesystem::temp_directory_path() / ("twin_cwd_" + std::to_string(plat::proc_id()));
    std::filesystem::create_directories(base / "a" / "b");
    RootEnv env(base.string().c_str());
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(base / "a" / "b");
    char buf[512];
    ASSERT_EQ(plat::fs_getcwd(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "C:\\a\\b");
    std::filesystem::current_path(base);
    ASSERT_EQ(plat::fs_getcwd(buf, sizeof buf), 0);
    // At the root itself the backslash stays, since a bare C: would mean a relative path.
    EXPECT_STREQ(buf, "C:\\");
    EXPECT_EQ(plat::fs_getcwd(buf, 2), -1);
    // Going back before the removal keeps the process out of a deleted directory, where later
    // relative paths would fail.
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(base);
}
#endif

TEST(FileDrives, OneFixedRootDriveAtLeast) {
    int cur = plat::drive_current();
    EXPECT_GE(cur, 1);
    EXPECT_LE(cur, 26);
    EXPECT_TRUE(plat::drive_isfixed(cur));
    // Drives count from 1 to 26, so 0 and 27 are the nearest values outside the range.
    EXPECT_FALSE(plat::drive_isfixed(0));
    EXPECT_FALSE(plat::drive_isfixed(27));
}

TEST(FileCalls, ListReportsLinksAsLinks) {
    auto base = std::filesystem::temp_directory_path() / ("twin_list_" + std::to_string(plat::proc_id()));
    std::filesystem::create_directories(base / "d");
    { std::ofstream(base / "f") << "x"; }
    std::string dir = base.string();
    RootEnv env(nullptr);
    std::vector<plat::fs_dirent> ents;
#ifndef _WIN32
    std::filesystem::create_directory_symlink(base / "d", base / "l");
#endif
    ASSERT_EQ(plat::fs_list(dir.c_str(), ents), 0);
    std::map<std::string, plat::fs_type> types;
    for (auto &e : ents) types[e.name] = e.type;
    EXPECT_EQ(types["d"], plat::fs_type::dir);
    EXPECT_EQ(types["f"], plat::fs_type::file);
#ifndef _WIN32
    EXPECT_EQ(types["l"], plat::fs_type::link);
    // The lookups above insert any name that was missing, so a size of 3 shows that nothing else,
    // such as . or .., was listed.
    EXPECT_EQ(types.size(), 3u);
#endif
    std::string name;
    ASSERT_EQ(plat::fs_findfirst((dir + "/f*").c_str(), name), 0);
    // The search takes a pattern with its directory but gives back the bare name.
    EXPECT_EQ(name, "f");
    EXPECT_EQ(plat::fs_findfirst((dir + "/zz*").c_str(), name), -1);
    std::filesystem::remove_all(base);
}

// Only a plain file opens; anything else fails with the same errno on both
// systems, so that the callers' error records read alike. Both calls that
// promise it, the private one also in the mode that a directory refuses
// before it can be looked at.
TEST(FileCalls, OnlyAPlainFileOpens) {
    auto base = std::filesystem::temp_directory_path() / ("twin_plain_" + std::to_string(plat::proc_id()));
    std::filesystem::create_directories(base / "d");
    const std::string file = (base / "f").string();
    {
        int fd = plat::fs_create_private(file.c_str(), plat::FS_WRONLY);
        ASSERT_GE(fd, 0) << "errno " << errno;
        ASSERT_EQ(plat::fs_write(fd, "x", 1), 1);
        plat::fs_close(fd);
    }
    RootEnv env(nullptr);
    // Reads the first byte of what the call opened: 'x', or -1 with errno.
    const struct call {
        const char *name;
        int (*open_read)(const char *path);
    } calls[] = {
        {"fs_fopen_regular",
         [](const char *path) {
             FILE *fp = plat::fs_fopen_regular(path);
             if (!fp) return -1;
             int c = fgetc(fp);
             fclose(fp);
             return c;
         }},
        {"fs_open_private",
         [](const char *path) { return read_one(plat::fs_open_private(path, plat::FS_RDONLY)); }},
        {"fs_open_private for writing",
         [](const char *path) { return read_one(plat::fs_open_private(path, plat::FS_RDWR)); }},
    };
    const struct row {
        const char *what;
        std::string path;
        int err;  // 0: opens
    } rows[] = {
        {"plain file", file, 0},
        {"directory", (base / "d").string(), EINVAL},
        {"missing", (base / "none").string(), ENOENT},
#ifdef _WIN32
        {"device", "NUL", EINVAL},
#else
        {"device", "/dev/null", EINVAL},
#endif
    };
    for (const call &c : calls) {
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(c.name) + ": " + r.what);
            // Cleared so that a value left by the previous row can't pass for this one's.
            errno = 0;
            int got = c.open_read(r.path.c_str());
            // Taken at once, before the checks and their messages can change errno.
            int err = errno;
            if (r.err == 0) {
                EXPECT_EQ(got, 'x') << "errno " << err;
            } else {
                EXPECT_EQ(got, -1);
                // The -1 alone doesn't prove a refusal: a device that opened and gave end of file
                // would also yield it. Only errno tells the two apart.
                EXPECT_EQ(err, r.err);
            }
        }
    }
    std::filesystem::remove_all(base);
}

}  // namespace
