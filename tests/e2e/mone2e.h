// What the monitor's end-to-end tests share: the two ways from the test
// daemon to the simulator's arrays, and a fixture that gives each test its
// own daemon instance, directory and command environment.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/sysinfo.h"
#include "support/envguard.h"
#include "support/fakearray_run.h"
#include "support/fakedaemon_run.h"
#include "support/lacks.h"
#include "support/runproc.h"
#include "support/textfile.h"

namespace mone2e {

// Local command devices, or the out-of-band device (the only one under Wine).
enum class path { local, oob };

inline std::string path_name(const ::testing::TestParamInfo<path> &p) {
    return p.param == path::local ? "Local" : "OutOfBand";
}

struct fixture : ::testing::TestWithParam<path> {
    env_guard env;
    std::filesystem::path dir;
    int instance = 0;  // the instance taken for `wanted`
    int wanted = 0;    // the instance number this test names
    std::vector<std::string> cmdenv;
    std::unique_ptr<twintest::fake_array> arr;
    std::unique_ptr<twintest::fake_daemon> daemon;

    bool local() const { return GetParam() == path::local; }

    // The test's instance: its name's place in order, counted from the
    // path's base. Skips the test where the path is missing.
    void begin(const char *tag, std::initializer_list<const char *> order, int base_local, int base_oob) {
        if (local()) {
            TWIN_NEED(twintest::fake_array::supported(),
                      "no command devices by name: Wine opens no \\\\.\\ disk and refuses SCSI pass-through");
        }
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        name = name.substr(0, name.find('/'));
        wanted = local() ? base_local : base_oob;
        int i = 0;
        for (const char *o : order) {
            if (name == o) wanted += i;
            ++i;
        }
        instance = twintest::test_instance(wanted);
        dir = std::filesystem::temp_directory_path() /
              (tag + std::to_string(plat::proc_id()) + "_" + std::to_string(instance));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "log");
        // The daemon names its configuration by its full path.
        env.set("DAXO_ROOT", nullptr);
        cmdenv = {"DAXO_ROOT=" + dir.string(), "DAXOC_LOG=" + (dir / "log").string(),
                  "DAXOMINST=" + std::to_string(instance), "DAXOMDOM=0", "DAXOC_VIRN", "DAXOC_LOGSZ",
                  "DAXOMDSPSIDE", "DAXOC_INH_INMD", "DAXOC_TRCLVL", "DAXOC_TRCSZ", "DAXOC_TRCBUF",
                  "DAXOC_AUTH_UID=e2e" + std::to_string(instance)};
    }
    // A simulator of the description on the test's path.
    bool sim_up(twintest::fake_array &a, const std::string &text) {
        bool ok = local() ? a.start(text) : a.start_oob(text);
        EXPECT_TRUE(ok) << a.why();
        return ok;
    }
    void end() {
        daemon.reset();
        arr.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        env.restore();
    }
};

// A test daemon in daemon mode run as the test's own process, so that the
// test can end it and see how it ended, with a twinwatch waiting on it.
struct watched_daemon {
    int instance;
    twintest::fake_daemon names;  // its directory and mailslot name only
    std::unique_ptr<twintest::background> proc, watch;

    explicit watched_daemon(int inst) : instance(inst), names(inst) {}

    // Requests recorded of the kind that carry the field.
    size_t recorded(const char *kind, const char *field) const {
        std::ifstream f(names.dir() + "/record.txt", std::ios::binary);
        std::string l;
        size_t n = 0;
        while (std::getline(f, l)) n += l.find(kind) != std::string::npos && l.find(field) != std::string::npos;
        return n;
    }
    // The daemon with mode (its -c and -e arguments), then twinwatch -D
    // until it has registered; "" or what failed.
    std::string start(const std::vector<std::string> &mode, const std::vector<std::string> &cmdenv) {
        const std::string d = names.dir();
        std::vector<std::string> args = {"-i", std::to_string(instance), "-d", "0", "-s", d + "/scenario.txt",
                                         "-r", d + "/record.txt", "-l", d + "/daemon.log", "-t", "120"};
        std::ofstream(d + "/scenario.txt", std::ios::binary) << "";
        args.insert(args.end(), mode.begin(), mode.end());
        proc = std::make_unique<twintest::background>("fakedaemon", args);
        if (!proc->started()) return "the daemon did not start";
        int i = 0;
        for (; i < 1500 && !twintest::slot_exists(names.mailslot()); ++i) plat::real_clock_sleep_ms(10);
        if (i == 1500) return "the daemon did not come up";
        watch = std::make_unique<twintest::background>("twinwatch", std::vector<std::string>{"-D"}, cmdenv);
        if (!watch->started()) return "twinwatch did not start";
        for (i = 0; i < 3000 && recorded(" L_RDEVT ", " subop=0 ") == 0; ++i) plat::real_clock_sleep_ms(10);
        if (i == 3000) return "twinwatch never registered";
        plat::real_clock_sleep_ms(200);
        return watch->running() ? "" : "twinwatch ended before the daemon";
    }
    // The daemon ended by its termination signal with code: its mailslot
    // gone, the signal logged, and the twinwatch failed instead of waiting.
    void expect_ended(int code) {
        twintest::run_result d = proc->wait(10000);
        ASSERT_TRUE(d.finished) << "the daemon did not end";
        EXPECT_EQ(d.code, code);
        EXPECT_FALSE(twintest::slot_exists(names.mailslot()));
        std::string log = twintest::read_all(names.dir() + "/daemon.log");
        EXPECT_NE(log.find("Received signal(SIG=15)\n"), std::string::npos) << log;
        twintest::run_result w = watch->wait(10000);
        ASSERT_TRUE(w.finished) << "twinwatch still waits";
        EXPECT_NE(w.code, 0) << w.out << w.err;
    }
};

}  // namespace mone2e
