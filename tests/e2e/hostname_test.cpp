// The command log of a real command run against the test daemon is named
// after the host as the network knows it, and the failure's reference to
// the log names that same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sysinfo.h"
#include "support/fakedaemon_run.h"
#include "support/runproc.h"

namespace fs = std::filesystem;
using twintest::fake_daemon;
using twintest::run;
using twintest::run_result;

namespace {

// No daemon of any other test serves this instance.
constexpr int kInstance = 5390;

TEST(HostName, CommandLogAndItsReferenceCarryTheHostName) {
    std::string sock;
    ASSERT_TRUE(plat::sock_host_name(sock));
    const std::string host = sock.substr(0, sock.find('.'));
    ASSERT_FALSE(host.empty()) << sock;

    fs::path dir = fs::temp_directory_path() / ("e2e_hostname_" + std::to_string(plat::proc_id()));
    fs::remove_all(dir);
    fs::create_directories(dir / "log");
    struct cleanup {
        fs::path d;
        ~cleanup() {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    } clean{dir};

    const int inst = twintest::test_instance(kInstance);
    fake_daemon d(inst);
    // An unknown group: the command fails and points at its log.
    ASSERT_TRUE(d.start("on L_RDEVT subop=0x800\n  reply rc=-17\nend\n")) << d.why();
    const std::string logdir = (dir / "log").string();
    run_result r = run("twinprobe", {"-g", "nogrp"},
                       {"DAXO_ROOT=" + dir.string(), "DAXOC_LOG=" + logdir,
                        "DAXOMINST=" + std::to_string(inst), "DAXOMDOM=0", "DAXOC_VIRN",
                        "DAXOC_LOGSZ", "DAXOC_TRCLVL", "DAXOC_TRCSZ", "DAXOC_TRCBUF"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 239) << r.err;

    // Exactly one command log, by its exact name (a name in another case
    // would be a different file here), wherever under the test's root the
    // drive mapping put the log directory.
    const std::string name = "daxoc_" + host + "_log.txt";
    std::vector<fs::path> logs;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.rfind("daxoc_", 0) == 0 && n.size() > 14 && n.compare(n.size() - 8, 8, "_log.txt") == 0)
            logs.push_back(e.path());
    }
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].filename().string(), name);
    std::ifstream f(logs[0], std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_NE(s.str().find("[EX_ENOGRP] No such group"), std::string::npos) << s.str();

    // The reference names the log directory (drive-qualified where it
    // starts at the root) and the same file.
    const std::string refer = "Refer to the command log(";
    size_t at = r.err.find(refer);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    const std::string tail = "\\" + name + ") for details.";
    ASSERT_GE(line.size(), refer.size() + tail.size()) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    std::string shown = line.substr(refer.size(), line.size() - refer.size() - tail.size());
    EXPECT_TRUE(shown == logdir || shown == "C:" + logdir) << line << " (log directory " << logdir << ")";
}

}  // namespace
