// Where a test may skip. The Windows build runs under Wine, which lacks some
// of what the Linux stand-in gives (host descriptions, command devices served
// by name, a pseudo console, signals to another process, ...). On Linux
// nothing is lacking: a probe that fails there is a set-up that failed, and
// the test fails with it rather than pass unseen as a skip.
#pragma once
#include <gtest/gtest.h>

namespace twintest {

#ifdef _WIN32
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

}  // namespace twintest

// In a test body or a fixture's SetUp (elsewhere it only leaves the
// function it is in: the caller checks IsSkipped() and HasFatalFailure()).
// When `have` is false: on Windows skips, saying what the platform lacks;
// elsewhere fails the test, naming the probe that failed.
#define TWIN_NEED(have, lack)                                                              \
    if (have) {                                                                            \
    } else if (twintest::on_windows)                                                       \
        GTEST_SKIP() << lack;                                                              \
    else                                                                                   \
        FAIL() << "failed set-up: " #have " (only Windows may lack it: " << lack << ")"
