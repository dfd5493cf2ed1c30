/*
 * Follows a child process from name to exit code: resolve the program to a path, spawn it with an
 * argument list, wait on the handle. It then covers the failure at each step.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sysinfo.h"

namespace {

#ifdef _WIN32
const char *const kProg = "cmd.exe";
const char *const kExit7[] = {"cmd.exe", "/c", "exit 7", nullptr};
#else
const char *const kProg = "sh";
const char *const kExit7[] = {"sh", "-c", "exit 7", nullptr};
#endif

TEST(Process, ResolveOnceAndRunWithoutInterpreter) {
    std::string path;
    ASSERT_TRUE(plat::proc_resolve(kProg, path));
    EXPECT_NE(path.find(kProg), std::string::npos);
    intptr_t h = plat::proc_spawn(path.c_str(), kExit7);
    ASSERT_NE(h, -1);
    // Starts at a value other than 7, so the result must come from the wait.
    int code = -1;
    ASSERT_EQ(plat::proc_waitexit(h, code), 0);
    EXPECT_EQ(code, 7);

    EXPECT_FALSE(plat::proc_resolve("twin-no-such-program", path));
    EXPECT_FALSE(plat::proc_resolve("", path));
    EXPECT_EQ(plat::proc_waitexit(-1, code), -1);
    // A name with a directory part is taken as written, never searched.
    ASSERT_TRUE(plat::proc_resolve("sub\\prog", path));
#ifdef _WIN32
    EXPECT_EQ(path, "sub\\prog");
#else
    EXPECT_EQ(path, "sub/prog");
#endif
    const char *const argv[] = {"prog", nullptr};
    // Resolving didn't check that sub/prog exists, so the missing program shows only here.
    EXPECT_EQ(plat::proc_spawn(path.c_str(), argv), -1);
}

}  // namespace
