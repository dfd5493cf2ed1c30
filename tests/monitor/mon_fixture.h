// The monitor's tests: a configuration from daxom.conf text against the
// in-process array model, the manual clock, and the log and event-log
// recorders.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/cmddevio.h"
#include "config/daxomcfg_file.h"
#include "config/daxopprc.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "monitor/montbl.h"
#include "platform/eventlog.h"
#include "support/monharness.h"
#include "support/msgfield.h"

namespace montest {

struct MonBase : ::testing::Test {
    std::unique_ptr<temp_root> root;
    std::unique_ptr<clock_driver> clock;
    std::unique_ptr<log_capture> cap;
    array_seam arrays;

    void SetUp() override {
        root = std::make_unique<temp_root>();
        clock = std::make_unique<clock_driver>();
        daxomcfg_reset();
        daxopprc_open_reset();
        mon_reset();
        dg_setdmnstate(0, 2);
        plat::evlog_clear_recorded();
        cap = std::make_unique<log_capture>();
    }
    void TearDown() override {
        arrays.remove();
        clock.reset();  // unqueues the monitor's timers before its tables go
        cap.reset();
        mon_set_alloc(nullptr);
        mon_reset();
        daxomcfg_reset();
        daxopprc_open_reset();
        dg_initreset();
        root.reset();
    }
    // The arrays and the configuration; the read's result.
    int build(const std::string &array, const std::string &conf) {
        std::string why;
        if (!arrays.load(array, why)) {
            ADD_FAILURE() << why;
            return -2;
        }
        return config_from_text(arrays, root->path(), conf);
    }
    const std::string &log() const { return cap->text(); }
    bool logged(const std::string &t) const { return cap->text().find(t) != std::string::npos; }
    int count(const std::string &t) const {
        int n = 0;
        for (size_t at = cap->text().find(t); at != std::string::npos; at = cap->text().find(t, at + 1)) ++n;
        return n;
    }
};

}  // namespace montest
