// Shared by the daemon-link tests: captured log and trace lines and a
// fresh link state per test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "platform/clock.h"
#include "support/msgfield.h"

namespace linktest {

using twintest::capture;
using twintest::captured;

inline int count_of(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// The command side's link, the daemon half and the diagnostics' error
// state, as a fresh process has them.
inline void reset_link() {
    cm_reset();
    scmc_reset();
    dg_cmdreset();
    dg_clrerr();
}

struct LinkFixture : ::testing::Test {
    void SetUp() override {
        captured().clear();
        dg_setsink(capture, capture);
        reset_link();
    }
    void TearDown() override {
        cm_reset();
        dg_setsink(nullptr, nullptr);
        plat::clock_use_real();
    }
    const std::string &log() const { return captured(); }
};

}  // namespace linktest
