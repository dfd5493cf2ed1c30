// Fixture of the pair-operation engine tests: a request, the pair model
// under the link, a manual clock that records every sleep, and the log.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "commands/daxoppevt.h"
#include "commands/pairop_engine.h"
#include "foundation/exitcodes.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairqry.h"
#include "foundation/pairstat.h"
#include "platform/clock.h"
#include "support/msgfield.h"
#include "support/pairlink.h"

namespace poptest {

// A clock that stands still until something sleeps; it keeps the sleeps.
struct sleep_clock {
    static inline int64_t now_ms = 0;
    static inline std::vector<int64_t> sleeps;
    static plat::wall_time wall() { return plat::wall_time{1700000000 + now_ms / 1000, static_cast<int32_t>(now_ms % 1000) * 1000}; }
    static int64_t mono() { return now_ms; }
    static void sleep(int64_t ms) {
        sleeps.push_back(ms);
        now_ms += ms;
    }
    static inline const plat::clock_source source{wall, mono, sleep};
    static void install() {
        now_ms = 0;
        sleeps.clear();
        plat::clock_set_source(&source);
    }
};

enum : int { C_SMPL = 0, C_COPY = 1, C_PAIR = 2, C_PSUS = 3, C_SSUS = 5, C_PSUE = 6, C_PDUB = 10, C_SSWS = 14 };

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        sleep_clock::install();
        ppevt_reset();
        pstat_reset();
        std::memset(&req, 0, sizeof req);
        req.selection = POP_SEL_GROUP;
        req.mu_no = POP_MU_NONE;
        req.timeout = -1;
        std::strcpy(req.group, "G1");
    }
    void TearDown() override {
        plat::clock_set_source(nullptr);
        ppevt_reset();
        pstat_reset();
    }

    // Sets both halves of a device: status code and volume type.
    void state(const std::string &dev, int lcode, int lvol, int rcode, int rvol) {
        twintest::pm_dev *d = model.find(dev);
        ASSERT_NE(d, nullptr) << dev;
        d->h[DEV_LOCAL].code = lcode, d->h[DEV_LOCAL].vol = lvol;
        d->h[DEV_REMOTE].code = rcode, d->h[DEV_REMOTE].vol = rvol;
    }
    // After `after` more status queries the device shows code on both halves.
    void arrive(const std::string &dev, int code, int after) {
        twintest::pm_dev *d = model.find(dev);
        ASSERT_NE(d, nullptr) << dev;
        d->goal[0] = d->h[0], d->goal[1] = d->h[1];
        d->goal[0].code = d->goal[1].code = code;
        d->pending = true;
        d->left = after;
    }

    log_capture log;
    pairop_req req;
    twintest::pair_model model;
};

}  // namespace poptest
