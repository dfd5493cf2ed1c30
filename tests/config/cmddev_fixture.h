// A daemon-side configuration of units and command-device paths built in
// place (no daxom.conf), with the log captured and the manual clock in use.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/cmddevio.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/pairstat.h"
#include "platform/clock.h"
#include "support/msgfield.h"

namespace cmddevtest {

using twintest::capture;
using twintest::captured;

struct CmdDevBase : ::testing::Test {
    void SetUp() override {
        daxomcfg_reset();
        cmddevio_reset();
        daxopprc_open_reset();
        setinstnum(-1);
        inst_reset();
        captured().clear();
        dg_setsink(capture, capture);
        dg_setdmnstate(0, 2);  // a daemon whose diagnostics are set up
        plat::clock_use_manual(1700000000000LL);
        // I/O time-out 1 s, so that the simulator's answers come in time on
        // a loaded machine under a sanitizer; pauses run on the manual clock.
        cfg_mon_block()->timeout = 200;
    }
    void TearDown() override {
        for (int u = 0; u < punit_count(); ++u) unit_cmddev_close(u);
        dg_setsink(nullptr, nullptr);
        dg_initreset();
        plat::clock_use_real();
        daxomcfg_reset();
        cmddevio_reset();
        daxopprc_open_reset();
        inst_reset();
    }
    // Units with their paths (device names as the host names them).
    void units(const std::vector<std::vector<std::string>> &paths) {
        ASSERT_EQ(unit_table_alloc(static_cast<int>(paths.size())), 0);
        cfg_set_punit_count(static_cast<int>(paths.size()));
        for (size_t u = 0; u < paths.size(); ++u)
            for (const std::string &n : paths[u]) {
                auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
                snprintf(p->name, sizeof p->name, "%s", n.c_str());
                snprintf(p->wname, sizeof p->wname, "%s", n.c_str());
                p->unit = static_cast<int>(u);
                p->port = 255;
                cmddev_add(p);
            }
    }
    char *path(const char *name) { return cmddev_find(name); }
    const std::string &log() const { return captured(); }
    bool logged(const std::string &text) const { return captured().find(text) != std::string::npos; }
};

}  // namespace cmddevtest
