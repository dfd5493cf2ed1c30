// Helpers of the command-frame tests: writable argument vectors, an
// environment guard and a fresh process-wide state.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/ctlmain.h"
#include "commands/daxoppevt.h"
#include "foundation/cmdlog.h"
#include "foundation/pairstat.h"
#include "foundation/runstate.h"
#include "foundation/shellutil.h"
#include "platform/sysinfo.h"
#include "support/envguard.h"

namespace cmdtest {

using ::env_guard;

// A command line split at blanks into writable words, as the C runtime
// hands them to main; the main loop may change them in place.
struct cmdline {
    std::vector<std::unique_ptr<char[]>> store;
    std::vector<char *> argv;
    explicit cmdline(const std::string &line) {
        std::istringstream in(line);
        std::string w;
        while (in >> w) add(w);
        argv.push_back(nullptr);
    }
    explicit cmdline(const std::vector<std::string> &words) {
        for (const std::string &w : words) add(w);
        argv.push_back(nullptr);
    }
    void add(const std::string &w) {
        store.emplace_back(new char[w.size() + 1]);
        std::copy(w.c_str(), w.c_str() + w.size() + 1, store.back().get());
        argv.push_back(store.back().get());
    }
    int argc() const { return static_cast<int>(argv.size()) - 1; }
    char **data() { return argv.data(); }
};

// The process-wide state of the main loop, the options and the identity,
// fresh for each test.
inline void reset_all() {
    ctl_runstate_reset();
    ctl_reset();
    ppevt_reset();
    plat::env_set("DAXOMINST", nullptr);
    plat::env_set("DAXOC_VIRN", nullptr);
    plat::env_set("USE_OLD_DOPT", nullptr);
    plat::env_set("USE_OLD_VCHK", nullptr);
    inst_reset();
    shellutil_reset();
    pstat_reset();
}

}  // namespace cmdtest
