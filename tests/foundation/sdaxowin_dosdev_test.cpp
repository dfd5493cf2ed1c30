#include "foundation/sdaxowin_dosdev.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostproc_testutil.h"
#include "platform/dosdev.h"
#include "support/hostcheck.h"
#include "support/lacks.h"

namespace {

using hostproc_test::captured;
using hostproc_test::fixture_text;

const char *const VOL1 = "Volume{11111111-0000-0000-0000-000000000001}";
const char *const VOL2 = "Volume{22222222-0000-0000-0000-000000000002}";
const char *const VOL3 = "Volume{33333333-0000-0000-0000-000000000003}";
const char *const VOL4 = "Volume{44444444-0000-0000-0000-000000000004}";
const char *const VOL5 = "Volume{55555555-0000-0000-0000-000000000005}";

class DosDev : public hostproc_test::HostTest {
protected:
    std::string args;  // what the stand-in was run with

    void SetUp() override {
        HostTest::SetUp();
        args = (dir / "args.txt").string();
        setenv("DAXO_HOSTDESC", write("host.txt", fixture_text("hostdesc_mounts.txt")).c_str());
        setenv("DAXO_MOUNTVOL_ARGS", args.c_str());
        // A null value leaves the variable unset, so settings from the surrounding environment
        // cannot change the listing, the buffer step or the unmount switch.
        setenv("DAXO_MOUNTVOL_LISTING", nullptr);
        setenv("QRY_BUF_SZ", nullptr);
        setenv("USE_MOUNTVOL_P", nullptr);
        sdaxowin_set_mountvol(fake.c_str());
        sdaxowin_dosdev_reset();
    }
    void TearDown() override {
        // Null drops the override, after which the program path is looked up again, as
        // MountvolComesFromTheSystemDirectory checks.
        sdaxowin_set_mountvol(nullptr);
        HostTest::TearDown();
        // Names cached from this test's description must not carry over into whatever runs next in
        // the same process.
        sdaxowin_dosdev_reset();
    }
    // The DOS names come from the description only in the stand-in; on
    // Windows they are the system's own.
    bool described() {
        // A host description alone is not enough: VOL1 must also resolve, which shows that the
        // fixture's names have reached the DOS query.
        char t[256];
        return twintest::host_described() && qrydosdev(VOL1, t, sizeof t) > 0;
    }
    // Collects names in the order finddosdev yields them, from cursor 0 until it returns false.
    // The size is both the buffer's real size and the limit passed on, so a small one tests names
    // that do not fit. The bound of 1000 keeps a cursor that never ends from hanging the test.
    std::vector<std::string> walk(const char *prefix, uint32_t size = 256) {
        std::vector<std::string> out;
        dosdev_cursor k = 0;
        std::vector<char> name(size);
        while (finddosdev(&k, prefix, name.data(), size) && out.size() < 1000) out.emplace_back(name.data());
        return out;
    }
    // Passing null asks for the first mount point of the letter; passing back the returned pointer
    // asks for the next. It has to be that very pointer, not an equal text, so the strings are
    // copied only into the result and never used to continue.
    std::vector<std::string> mounts(int letter) {
        std::vector<std::string> out;
        for (const char *d = mntvol_find(letter, nullptr); d; d = mntvol_find(letter, d)) out.emplace_back(d);
        return out;
    }
};

TEST_F(DosDev, MountTableFromTheDescription) {
    TWIN_NEED(described(), "the DOS namespace is the system's own on Windows (no host description to stand in)");
    // This is not alphabetical order: "my data" stands before "mnt\data\logs", so a table that
    // sorted its entries would fail here.
    EXPECT_EQ(mounts('E'), (std::vector<std::string>{"E:\\mnt\\data", "E:\\my data", "E:\\mnt\\data\\logs"}));
    // Drive C: is in this description, as FindOrder shows, but has no mounted directories, so an
    // existing letter may give an empty walk.
    EXPECT_EQ(mounts('c'), std::vector<std::string>{});
    // Resolving compares the whole path exactly. Another letter case, a leading part such as
    // "E:\mnt", or a closing backslash gives null, and so does a path whose drive is not a letter.
    struct {
        const char *dir;
        const char *vol;
    } cases[] = {
        {"E:\\mnt\\data", VOL2},     {"E:\\my data", VOL2},  {"E:\\mnt\\data\\logs", VOL3},
        {"e:\\mnt\\data", nullptr},  {"E:\\mnt", nullptr},   {"E:\\mnt\\data\\", nullptr},
        {"E:\\my", nullptr},         {"7:\\x", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir);
        const char *v = mntvol_resolve(c.dir);
        if (c.vol) {
            EXPECT_STREQ(v, c.vol);
        } else {
            EXPECT_EQ(v, nullptr);
        }
    }
    EXPECT_EQ(mntvol_find('E', "E:\\mnt\\data"), nullptr);  // not a pointer the table gave
}

TEST_F(DosDev, MountTableFromAListing) {
    setenv("DAXO_MOUNTVOL_LISTING", write("listing.txt", fixture_text("mountvol_listing.txt")).c_str());
    sdaxowin_dosdev_reset();
    EXPECT_EQ(mounts('E'), (std::vector<std::string>{"E:\\mnt\\data", "E:\\mnt\\data\\deep"}));
    // Both blanks survive, so the directory is taken from its line as a whole and not put together
    // again from words.
    EXPECT_EQ(mounts('F'), std::vector<std::string>{"F:\\my  two blanks"});
    EXPECT_EQ(mounts('G'), std::vector<std::string>{});  // after "no mount points"
    EXPECT_STREQ(mntvol_resolve("E:\\mnt\\data"), "Volume{aaaa}");
    // Volume{cccc} also stands behind the F: directory below. One volume may have several mount
    // points, and each of them resolves on its own.
    EXPECT_STREQ(mntvol_resolve("E:\\mnt\\data\\deep"), "Volume{cccc}");
    EXPECT_STREQ(mntvol_resolve("F:\\my  two blanks"), "Volume{cccc}");
    // A directory prefix walks the mount points of its letter.
    dosdev_cursor k = 0;
    char name[256];
    std::vector<std::string> got;
    while (finddosdev(&k, "E:\\mnt\\data\\", name, sizeof name)) got.emplace_back(name);
    // "E:\mnt\data" itself is missing because it lacks the closing backslash of the prefix; only
    // the deeper directory begins with the whole of it.
    EXPECT_EQ(got, std::vector<std::string>{"\\\\.\\E:\\mnt\\data\\deep"});
}

TEST_F(DosDev, MountTableStaysEmptyWithoutTheProgram) {
    sdaxowin_set_mountvol((dir / "absent.exe").string().c_str());
    EXPECT_EQ(mntvol_find('E', nullptr), nullptr);
    // Listing without a program is silent and looks like a host without mounts. A nonzero return
    // from an unmount run is reported instead, as MountvolFailureIsLogged shows.
    EXPECT_EQ(captured(), "");
}

TEST_F(DosDev, FindOrder) {
    TWIN_NEED(described(), "the DOS namespace is the system's own on Windows (no host description to stand in)");
    const std::string d = "\\\\.\\";
    // A letter comes first, then its mounted directories in table order, then the next letter.
    // LETALL does this for all the letters, while other prefixes select by the start of the name.
    struct {
        const char *prefix;
        uint32_t size;
        std::vector<std::string> want;
    } cases[] = {
        {"E:", 256, {d + "E:", d + "E:\\mnt\\data", d + "E:\\my data", d + "E:\\mnt\\data\\logs"}},
        {"LETALL", 256,
         {d + "C:", d + "E:", d + "E:\\mnt\\data", d + "E:\\my data", d + "E:\\mnt\\data\\logs", d + "F:"}},
        {"Volume{", 256, {d + VOL1, d + VOL2, d + VOL3, d + VOL4, d + VOL5}},
        {"PhysicalDrive", 256, {d + "PhysicalDrive0"}},
        {"E:\\mnt", 256, {d + "E:\\mnt\\data", d + "E:\\mnt\\data\\logs"}},
        {"Cd", 256, {d + "CdRom0"}},
        {"Z:", 256, {}},
        // Names that do not fit the result are passed over.
        {"E:", 15, {d + "E:", d + "E:\\my data"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        // With 15 bytes, "\\.\E:\my data" just fits: 14 characters and the NUL. "\\.\E:\mnt\data"
        // needs 16 and is passed over, yet the walk goes on to later names instead of ending
        // there.
        EXPECT_EQ(walk(c.prefix, c.size), c.want);
    }
}

TEST_F(DosDev, ListBufferGrowsInSteps) {
    TWIN_NEED(described(), "the DOS namespace is the system's own on Windows (no host description to stand in)");
    std::string desc;
    std::vector<std::string> want;
    for (int i = 0; i < 300; ++i) {
        // Counting from 1000 gives every name eight characters. With its NUL each takes nine
        // bytes, so the list needs 2700 bytes for the 300 names.
        std::string n = "Disk" + std::to_string(1000 + i);
        desc += "dosdev " + n + " \\Device\\Harddisk" + std::to_string(i) + "\\DR0\n";
        want.push_back("\\\\.\\" + n);
    }
    setenv("DAXO_HOSTDESC", write("many.txt", desc).c_str());
    struct {
        const char *qry;
        // 1024 and 2000 are taken as given, so a step need not be a power of two. Zero, text, a
        // negative number, 512 and a number too large for 32 bits fall back to 16384.
        uint32_t first;  // the step the buffer grows by
    } cases[] = {{nullptr, 16384}, {"0", 16384},    {"1024", 1024},   {"2000", 2000}, {"abc", 16384},
                 {"-1024", 16384}, {"512", 16384}, {"99999999999", 16384}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.qry ? c.qry : "(unset)");
        setenv("QRY_BUF_SZ", c.qry);
        // Each row starts without a list, so the size read afterwards comes from this row's step
        // and not from a buffer grown earlier.
        sdaxowin_dosdev_reset();
        EXPECT_EQ(walk("Disk"), want);
        uint32_t size = sdaxowin_dosdev_bufsize();
        // The size must be a whole number of steps and also exceed 3212. The smallest sizes that
        // satisfy both are 4096 for a step of 1024, 4000 for 2000 and 16384 for the default.
        EXPECT_EQ(size % c.first, 0u);
        // 300 names of 9 characters and their NULs, with more than 512 to spare.
        EXPECT_GT(size, 300u * 9 + 512);
        // This picks the rows with steps 1024 and 2000, where one step cannot hold the 2700 bytes
        // and the buffer has to grow.
        if (c.first < 3000) {
            EXPECT_GT(size, c.first);
        }
    }
}

TEST_F(DosDev, QueryResolvesMountedDirectories) {
    TWIN_NEED(described(), "the DOS namespace is the system's own on Windows (no host description to stand in)");
    // Unlike mntvol_resolve, this query accepts a closing backslash, on a mounted directory as
    // well as on a drive root. A directory that is not mounted gives 0 and does not fall back to
    // its drive.
    struct {
        const char *name;
        const char *target;
    } cases[] = {
        {"E:\\mnt\\data\\", "\\Device\\HarddiskVolume2"}, {"E:\\mnt\\data\\logs", "\\Device\\HarddiskVolume3"},
        {"E:\\", "\\Device\\HarddiskVolume2"},           {"E:", "\\Device\\HarddiskVolume2"},
        {"PhysicalDrive0", "\\Device\\Harddisk0\\DR0"},  {"E:\\nowhere", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char t[256] = "";
        uint32_t n = qrydosdev_mp(c.name, t, sizeof t);
        if (c.target) {
            // The count includes the text's NUL and a second NUL that ends the list.
            // "\Device\Harddisk0\DR0" has 21 characters, so 23 is returned.
            EXPECT_EQ(n, strlen(c.target) + 2);
            EXPECT_STREQ(t, c.target);
        } else {
            EXPECT_EQ(n, 0u);
        }
    }
    char t[8];
    // Eight bytes cannot hold the 21 characters of the target. The result is 0, not a shortened
    // text.
    EXPECT_EQ(qrydosdev("PhysicalDrive0", t, sizeof t), 0u);  // does not fit
}

TEST_F(DosDev, FindVolumeByTarget) {
    TWIN_NEED(described(), "the DOS namespace is the system's own on Windows (no host description to stand in)");
    // A component must match to its end: "\Stripe12" is found but "\Stripe1" is not. The path must
    // match as well, so "\Volume1" fails under the wrong path. With neither given, the first
    // volume is taken.
    struct {
        const char *path;
        const char *comp;
        const char *vol;
    } cases[] = {
        {"\\Device\\HarddiskVolume3", nullptr, VOL3},
        {"\\Device\\HarddiskVolume", nullptr, nullptr},  // exact only
        {"\\Device\\HarddiskDmVolumes", "\\Stripe12", VOL5},
        {"\\Device\\HarddiskDmVolumes", "\\Stripe1", nullptr},
        {"\\Device\\HarddiskDmVolumes", "\\Volume1", VOL4},
        {"\\Device\\HarddiskVolume", "\\Volume1", nullptr},
        {nullptr, nullptr, VOL1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(any)");
        // A new cursor for each row starts the search at the first volume again; a kept one would
        // continue after the previous match.
        dosdev_cursor k = 0;
        char vol[256] = "", tgt[256] = "";
        int rc = findLDMobj(&k, c.path, c.comp, vol, tgt);
        EXPECT_EQ(rc, c.vol ? 1 : 0);
        if (c.vol) {
            EXPECT_EQ(std::string(vol), std::string("\\\\.\\") + c.vol);
        }
    }
}

TEST_F(DosDev, UnmountRunsMountvolWithItsArguments) {
    // The directory reaches mountvol with exactly one closing backslash, added when missing and
    // not doubled when present. USE_MOUNTVOL_P switches /D to /P, for "1" as well as "yes".
    struct {
        const char *use_p;
        const char *name;
        std::string want;
    } cases[] = {
        {nullptr, "E:\\mnt", "E:\\mnt\\\n/D\n--\n"},
        {"1", "E:\\mnt", "E:\\mnt\\\n/P\n--\n"},
        {"yes", "E:\\my data\\", "E:\\my data\\\n/P\n--\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setenv("USE_MOUNTVOL_P", c.use_p);
        std::filesystem::remove(args);
        EXPECT_EQ(defdosdev(plat::DDD_REMOVE_DEFINITION, c.name, nullptr), 1);
        EXPECT_EQ(read(args), c.want);
    }
    EXPECT_EQ(captured(), "");
}

TEST_F(DosDev, MountvolFailureIsLogged) {
    setenv("DAXO_MOUNTVOL_RC", "5");
    EXPECT_EQ(defdosdev(plat::DDD_REMOVE_DEFINITION, "E:\\mnt", nullptr), 0);
    // The text is compared byte for byte, spelling included, so a change to the message must be
    // made here too. The return code 5 appears as eight hexadecimal digits, while the caller just
    // gets 0.
    EXPECT_NE(captured().find("ERROR: 'system(mountvol.exe E:\\mnt\\ /D)' faiied with rc = [0x00000005].\n"),
              std::string::npos)
        << captured();
}

TEST_F(DosDev, MountFindsTheVolumeAndDropsTheTable) {
    TWIN_NEED(described(), "the DOS namespace is the system's own on Windows (no host description to stand in)");
    ASSERT_NE(mntvol_find('E', nullptr), nullptr);  // one listing run
    EXPECT_EQ(defdosdev(plat::DDD_RAW_TARGET_PATH, "E:\\new dir", "\\Device\\HarddiskVolume3"), 1);
    // The first "--" is the listing run from the lookup above. The mount run then passes the
    // directory with a closing backslash and the volume whose target equals the one given.
    EXPECT_EQ(read(args), std::string("--\nE:\\new dir\\\n\\\\?\\") + VOL3 + "\n--\n");
    ASSERT_NE(mntvol_find('E', nullptr), nullptr);  // read again
    // One more "--" proves that mounting dropped the table: had it been kept, the second lookup
    // would have started no program and the log would be unchanged.
    EXPECT_EQ(read(args), std::string("--\nE:\\new dir\\\n\\\\?\\") + VOL3 + "\n--\n--\n");
}

TEST_F(DosDev, MountOfAnUnknownTargetFallsBackToADefinition) {
    TWIN_NEED(described(), "the DOS namespace is the system's own on Windows (no host description to stand in)");
    // The call still returns 1 although no volume has this target: the failure is logged, and a
    // plain definition is made that qrydosdev then resolves.
    EXPECT_EQ(defdosdev(plat::DDD_RAW_TARGET_PATH, "E:\\x", "\\Device\\Nothing"), 1);
    EXPECT_NE(captured().find("ERROR: could not find the Volume{guid} from \\Device\\Nothing.\n"),
              std::string::npos);
    char t[64];
    EXPECT_GT(qrydosdev("E:\\x", t, sizeof t), 0u);
    EXPECT_STREQ(t, "\\Device\\Nothing");
}

TEST_F(DosDev, DriveLetterDefinitionRefreshesTheList) {
    TWIN_NEED(described(), "the DOS namespace is the system's own on Windows (no host description to stand in)");
    EXPECT_EQ(walk("Q:"), std::vector<std::string>{});
    EXPECT_EQ(defdosdev(plat::DDD_RAW_TARGET_PATH, "Q:", "\\Device\\HarddiskVolume3"), 1);
    // No reset stands between the definition and this walk, so defdosdev itself must have dropped
    // the list that the empty walk before it had cached.
    EXPECT_EQ(walk("Q:"), std::vector<std::string>{"\\\\.\\Q:"});
    EXPECT_EQ(defdosdev(plat::DDD_REMOVE_DEFINITION, "Q:", nullptr), 1);
    EXPECT_EQ(walk("Q:"), std::vector<std::string>{});
    // The letter is already gone, so a second removal fails with 0.
    EXPECT_EQ(defdosdev(plat::DDD_REMOVE_DEFINITION, "Q:", nullptr), 0);
    // A single listing run serves all the walks: defining or removing a letter refreshes the list
    // of names but leaves the mount table in place.
    EXPECT_EQ(read(args), "--\n");  // only the listing, never a mount
}

TEST_F(DosDev, MountvolComesFromTheSystemDirectory) {
    sdaxowin_set_mountvol(nullptr);
    setenv("DAXO_ROOT", dir.string().c_str());
    char path[1024];
    ASSERT_TRUE(sdaxowin_mountvol_path(path, sizeof path));
    std::string p = path, lower;
    // The directory's letter case may vary, so the comparison uses lower case. The cast matters
    // because tolower is undefined for negative char values.
    for (char ch : p) lower += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find("system32"), std::string::npos) << p;
    // "mountvol.exe" has 12 characters, and the one before it must be a separator. The length is
    // asserted first because size() is unsigned, and subtracting 13 from a shorter length would
    // wrap around.
    ASSERT_GT(lower.size(), 13u);
    EXPECT_EQ(lower.substr(lower.size() - 12), "mountvol.exe");
    EXPECT_TRUE(lower[lower.size() - 13] == '\\' || lower[lower.size() - 13] == '/') << p;
    // Where the system directory lies under the drive root of this test,
    // put the stand-in there and list through it.
    if (p.rfind(dir.string(), 0) != 0) return;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::filesystem::copy_file(fake, p);
    setenv("DAXO_HOSTDESC", write("host.txt", fixture_text("hostdesc_mounts.txt")).c_str());
    sdaxowin_dosdev_reset();
    EXPECT_STREQ(mntvol_resolve("E:\\my data"), VOL2);
    // One listing run in the log shows that the copy in the system directory was the program
    // started, and that the lookup needed it just once.
    EXPECT_EQ(read(args), "--\n");
}

}  // namespace
