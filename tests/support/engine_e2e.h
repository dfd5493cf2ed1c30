// The engine over the real link against the test daemon: a daemon of its
// own per test, the link opened to it, and the requests it recorded.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "daemonlink/daxomdc.h"
#include "daemonlink/sdaxomc.h"
#include "support/fakedaemon_run.h"
#include "support/msgfield.h"

namespace twintest {

class engine_e2e : public ::testing::Test {
protected:
    // Starts the daemon of the instance taken for `wanted` on the scenario
    // and opens the link.
    void start_daemon(int wanted, const std::string &scenario) {
        const int instance = test_instance(wanted);
        cm_reset();
        scmc_reset();
        use_instance(instance);
        daemon = std::make_unique<fake_daemon>(instance);
        ASSERT_TRUE(daemon->start(scenario)) << daemon->why();
        ASSERT_EQ(cm_open(), 0);
    }
    void TearDown() override {
        cm_close();
        if (daemon) daemon->stop();
        cm_reset();
        scmc_reset();
        use_instance(-1);
    }
    // Recorded requests of a kind with the given opcode, from line from on.
    int count(const char *kind, int opcode, size_t from = 0) const {
        auto lines = daemon->requests();
        std::string k = std::string(" ") + kind + " ", op = " opcode=" + std::to_string(opcode) + " ";
        int n = 0;
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(k) != std::string::npos && lines[i].find(op) != std::string::npos) ++n;
        return n;
    }

    std::unique_ptr<fake_daemon> daemon;
    log_capture log;
};

}  // namespace twintest
