/*
 * Looks up the target of drive C: with the host description unset, then restores the variable and
 * resets the lookup for later tests.
 */
#include "platform/dosdev.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sysinfo.h"

namespace {

// Without a host description the running system answers: drive C: exists.
TEST(DosDevRunning, DriveCHasATarget) {
    const char *old = plat::env_get("DAXO_HOSTDESC");
    // Copied because changing the variable may invalidate the pointer.
    std::string saved = old ? old : "";
    plat::env_set("DAXO_HOSTDESC", nullptr);
    plat::dosdev_reset();
    char buf[1024] = "";
    uint32_t n = plat::dosdev_query("C:", buf, sizeof buf);
    EXPECT_GT(n, 2u);
    EXPECT_NE(buf[0], '\0');
    char small[2];
    // A buffer too small gives 0, not a cut-off target.
    EXPECT_EQ(plat::dosdev_query("C:", small, sizeof small), 0u);
    if (old) plat::env_set("DAXO_HOSTDESC", saved.c_str());
    plat::dosdev_reset();
}

}  // namespace
