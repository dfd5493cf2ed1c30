#include "platform/random.h"

#include <gtest/gtest.h>

#include <cstring>

// Two draws from the entropy source differ, and a large one is filled to
// its end (the Windows call takes at most a ULONG per call).
TEST(Random, DrawsDifferAndFillTheBuffer) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_EQ(plat::random_bytes(a, sizeof a), 0);
    ASSERT_EQ(plat::random_bytes(b, sizeof b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    static unsigned char big[1 << 16];
    ASSERT_EQ(plat::random_bytes(big, sizeof big), 0);
    static const unsigned char zero[64] = {};
    EXPECT_NE(std::memcmp(big + sizeof big - sizeof zero, zero, sizeof zero), 0);
    EXPECT_EQ(plat::random_bytes(a, 0), 0);
}
