// The link's signal handler: a termination signal closes the link and the
// logs, then ends the process with the signal's own action.
#include <gtest/gtest.h>

#include <csignal>

#include "daemonlink/daxomdc.h"
#include "foundation/sdaxomp.h"
#include "platform/clock.h"

namespace {

TEST(LinkSignal, InterruptLogsClosesAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            mp_setsigs2(cm_sighandler, cm_sighandler, cm_sighandler);
            raise(SIGINT);
            // The handler may run on another thread: wait for the end.
            for (;;) plat::real_clock_sleep_ms(10);
        },
        [](int status) { return status != 0; }, "Received signal\\(SIG=2\\)");
}

}  // namespace
