/*
 * Checks that the running process counts as alive and handle 0 doesn't.
 */
#include <gtest/gtest.h>

#include "platform/procalive.h"

namespace {

TEST(ProcAlive, SelfRunsAndNoProcessIsNotAlive) {
    EXPECT_TRUE(plat::proc_alive(plat::proc_self_handle()));
    EXPECT_FALSE(plat::proc_alive(0));
}

}  // namespace
