/*
 * Launches a daemon process for one instance and domain and uses its mailslot as the sign of life:
 * start() polls until the slot opens, wait_gone() until it no longer does. stop() writes a
 * shut-down message into that same slot, waits for the process to end and collects its exit code.
 * The scenario, record and log lie in a directory that lives as long as the object, so requests()
 * and log() can be read after the daemon has ended.
 */
#include "fakedaemon_run.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "daemonlink/dgcmd.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/pairstat.h"
#include "platform/childproc.h"
#include "platform/clock.h"
#include "platform/mailslot.h"
#include "platform/procalive.h"
#include "platform/sysinfo.h"
#include "textfile.h"

namespace fs = std::filesystem;

namespace twintest {

bool slot_exists(const std::string &name) {
    plat::mailslot *h = plat::mailslot_open(name.c_str());
    if (!h) return false;
    plat::mailslot_close(h);
    return true;
}

// The domain is written even when it is the default 0. inst_reset() comes last, so that the
// identity is read again from the new values.
void use_instance(int instance, int domain) {
    plat::env_set("DAXOMINST", instance < 0 ? nullptr : std::to_string(instance).c_str());
    plat::env_set("DAXOMDOM", std::to_string(domain).c_str());
    inst_reset();
}

// Instance 4000 in domain 3 under process 77 gets "twinfd_77_3_4000". Two objects for the same
// pair in one process would share that directory, and the second would empty it.
fake_daemon::fake_daemon(int instance, int domain) : instance_(instance), domain_(domain) {
    std::error_code ec;
    fs::path d = fs::temp_directory_path(ec) /
                 ("twinfd_" + std::to_string(plat::proc_id()) + "_" + std::to_string(domain) + "_" + std::to_string(instance));
    fs::remove_all(d, ec);
    fs::create_directories(d, ec);
    dir_ = d.string();
}

fake_daemon::~fake_daemon() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string fake_daemon::mailslot() const {
    char name[SCMC_NAMELEN];
    return scmc_mkname(SCMC_EP_DAEMON, domain_, instance_, instance_ >= 0, 0, 0, name, sizeof name);
}

bool fake_daemon::running() const { return started_ && proc_ != -1 && plat::proc_alive(proc_); }

bool fake_daemon::start(const std::string &scenario) { return start(scenario, {}); }

bool fake_daemon::start(const std::string &scenario, const std::vector<std::string> &extra) {
    // Without this check the wait below would take another daemon's slot for the new one's and
    // report success.
    if (slot_exists(mailslot())) {
        why_ = "a daemon for " + mailslot() + " runs already";
        return false;
    }
    std::string bindir;
    if (!plat::self_dir(bindir)) {
        why_ = "cannot tell the program directory";
        return false;
    }
    std::string prog = (fs::path(bindir) / "fakedaemon.exe").string();
    if (!fs::exists(prog)) prog = (fs::path(bindir) / "fakedaemon").string();
    fs::path d(dir_);
    {
        // The block closes the stream, so the scenario is fully on disk before the daemon starts.
        std::ofstream(d / "scenario.txt", std::ios::binary) << scenario;
    }
    // argv holds pointers into these strings, so they must be named variables that outlive
    // child_start().
    std::string scen = (d / "scenario.txt").string(), rec = (d / "record.txt").string(),
                logf = (d / "daemon.log").string(), inst = std::to_string(instance_), dom = std::to_string(domain_);
    std::vector<const char *> argv = {prog.c_str(), "-d", dom.c_str(), "-s", scen.c_str(), "-r", rec.c_str(),
                                      "-l", logf.c_str(), "-t", "120"};
    if (instance_ >= 0) {
        argv.push_back("-i");
        argv.push_back(inst.c_str());
    } else {
        argv.push_back("-n");
    }
    for (const std::string &w : extra) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    plat::child_proc c;
    if (plat::child_start(argv.data(), c) != 0) {
        why_ = "cannot start " + prog;
        return false;
    }
    plat::child_close_out(c);
    // Both are set before the wait, because stop() on the failure path does nothing unless
    // started_ is true.
    proc_ = c.proc;
    started_ = true;
    // About 15 seconds at most; a daemon that dies early ends the wait at once.
    for (int i = 0; i < 1500; ++i) {
        if (slot_exists(mailslot())) return true;
        if (!plat::proc_alive(proc_)) break;
        plat::real_clock_sleep_ms(10);
    }
    why_ = "the daemon did not come up: " + log();
    stop();
    return false;
}

bool fake_daemon::wait_gone(int ms) {
    // The slot is looked at before each sleep, so ms = 0 still checks once and ms = 20 checks
    // three times.
    for (int waited = 0; waited <= ms; waited += 10) {
        if (!slot_exists(mailslot())) return true;
        plat::real_clock_sleep_ms(10);
    }
    return false;
}

void fake_daemon::stop() {
    if (!started_) return;
    // A daemon whose slot is already gone gets no message; only its process is waited for.
    if (slot_exists(mailslot())) {
        // A shut-down request; the daemon answers (to nobody) and ends.
        ldebug_msg m{};
        char prefix[SCMC_NAMELEN];
        scmc_mkname(SCMC_EP_PREFIX, domain_, instance_, instance_ >= 0, 0, 0, prefix, sizeof prefix);
        m.hdr.from.kind = SCMC_LOCAL;
        std::string from = std::string(prefix) + "0_0";
        snprintf(m.hdr.from.name, sizeof m.hdr.from.name, "%s", from.c_str());
        m.hdr.kind = L_DEBUG;
        m.hdr.rc = -1;
        // The length counts what follows the header, not the whole message.
        m.hdr.len = sizeof m - CM_HDRLEN;
        m.opcode = DBG_SHUTDOWN;
        if (plat::mailslot *h = plat::mailslot_open(mailslot().c_str())) {
            int n = 0;
            plat::mailslot_write(h, &m, sizeof m, &n);
            plat::mailslot_close(h);
        }
    }
    // Allows about 10 seconds for the daemon to end.
    for (int i = 0; i < 1000 && plat::proc_alive(proc_); ++i) plat::real_clock_sleep_ms(10);
    if (!plat::proc_alive(proc_)) {
        // start() kept only the process handle, so a fresh child_proc is filled with it to collect
        // the exit code.
        plat::child_proc c;
        c.proc = proc_;
        int code = 0;
        plat::child_wait(c, code);
    }
    started_ = false;
    proc_ = -1;
}

std::vector<std::string> fake_daemon::requests() const {
    return nonempty_lines((fs::path(dir_) / "record.txt").string());
}

std::string fake_daemon::log() const { return read_all((fs::path(dir_) / "daemon.log").string()); }

}  // namespace twintest
