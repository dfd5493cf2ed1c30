/*
 * Runs a simulator process out of a temporary directory of its own and talks to it over loopback
 * UDP. Both start variants go through launch(), which writes the description, spawns the process
 * and polls a ready file for its ports before it switches DAXO_HOSTDESC. control() needs the port
 * that launch() stored, and stop() sends its "quit" through control(). The host layer is made to
 * forget its state after each change of the variable.
 */
#include "fakearray_run.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "foundation/sdaxowin.h"
#include "foundation/sdaxowin_dosdev.h"
#include "platform/clock.h"
#include "platform/devio.h"
#include "platform/dosdev.h"
#include "platform/scsi.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "runproc.h"
#include "textfile.h"

namespace fs = std::filesystem;

namespace twintest {

namespace {

// Tells apart the directories of several objects in one process; the process id in the name does
// so between processes.
std::atomic<int> g_count{0};

// Forgets what the host layer loaded and listed from an earlier description.
void host_forget() {
    plat::dev_reset();
    plat::dosdev_reset();
    sdaxowin_dosdev_reset();
    cmddev_reset();
}

}  // namespace

fake_array::fake_array() {
    std::error_code ec;
    fs::path d = fs::temp_directory_path(ec) /
                 ("twinfa_" + std::to_string(plat::proc_id()) + "_" + std::to_string(g_count++));
    // A directory left by an earlier process with the same id could hold an old ready.txt, which
    // launch() would take for the new simulator's.
    fs::remove_all(d, ec);
    fs::create_directories(d, ec);
    dir_ = d.string();
    // had_prev_ keeps "unset" apart from "set to an empty value", so the destructor can restore
    // either.
    if (const char *p = plat::env_get("DAXO_HOSTDESC")) had_prev_ = true, prev_hostdesc_ = p;
}

fake_array::~fake_array() {
    // The simulator must end before its directory goes, since its record is written there.
    stop();
    plat::env_set("DAXO_HOSTDESC", had_prev_ ? prev_hostdesc_.c_str() : nullptr);
    host_forget();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

bool fake_array::start(const std::string &description, int life_s, const std::string &extra_hostdesc) {
    return launch(description, life_s, extra_hostdesc, false);
}

bool fake_array::start_oob(const std::string &description, int life_s, const std::string &extra_hostdesc) {
    return launch(description, life_s, extra_hostdesc, true);
}

std::string fake_array::oob_name(int unit) const {
    // With oob_port_ 5000 the name ends in "-5000", and unit 2 makes that "-5000-2".
    std::string n = "\\\\.\\IPCMD-127.0.0.1-" + std::to_string(oob_port_);
    return unit < 0 ? n : n + "-" + std::to_string(unit);
}

bool fake_array::launch(const std::string &description, int life_s, const std::string &extra_hostdesc, bool oob) {
    fs::path d(dir_);
    std::ofstream(d / "array.txt", std::ios::binary) << description;
    std::string ready = (d / "ready.txt").string(), frag = (d / "fragment.txt").string();
    proc_ = std::make_unique<background>(
        "fakearray", std::vector<std::string>{"-f", (d / "array.txt").string(), "-H", frag, "-r",
                                              (d / "record.txt").string(), "-R", ready, "-t", std::to_string(life_s),
                                              "-O", oob ? "1" : "0"});
    if (!proc_->started()) {
        why_ = "cannot start fakearray";
        return false;
    }
    started_ = true;
    // Up to 1500 rounds of 10 ms, about 15 seconds. Two numbers in the ready file are enough; a
    // missing third leaves ipport at -1, which only an out-of-band start refuses.
    for (int i = 0; i < 1500; ++i) {
        std::string r = read_all(ready);
        int pid = 0, port = 0, ipport = -1;
        if (!r.empty() && sscanf(r.c_str(), "%d %d %d", &pid, &port, &ipport) >= 2) {
            if (oob && ipport <= 0) break;
            port_ = port;
            oob_port_ = oob ? ipport : -1;
            std::string hostdesc = read_all(frag) + extra_hostdesc;
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the variable names it.
            std::ofstream((d / "hostdesc.txt"), std::ios::binary) << hostdesc;
            plat::env_set("DAXO_HOSTDESC", (d / "hostdesc.txt").string().c_str());
            host_forget();
            return true;
        }
        if (!proc_->running()) break;
        plat::real_clock_sleep_ms(10);
    }
    run_result rr = proc_->stop();
    why_ = "the simulator did not come up: " + rr.err;
    started_ = false;
    return false;
}

bool fake_array::control(const std::string &line, std::string *answer) {
    if (answer) answer->clear();
    if (port_ < 0) return false;
    plat::udp_sock s = plat::udp_open(plat::UDP_AF_INET);
    if (s == plat::udp_none) return false;
    uint8_t to[plat::UDP_ADDR_SIZE] = {}, from[plat::UDP_ADDR_SIZE];
    // Family in byte 0, port high byte first in bytes 2 and 3, IPv4 address from byte 4: port 5000
    // (0x1388) is stored as 0x13, 0x88.
    to[0] = plat::UDP_AF_INET;
    to[2] = static_cast<uint8_t>(port_ >> 8), to[3] = static_cast<uint8_t>(port_);
    to[4] = 127, to[7] = 1;
    bool ok = false;
    if (plat::udp_sendto(s, line.data(), static_cast<int>(line.size()), to) == static_cast<int>(line.size())) {
        plat::udp_waitent w{s, true, false, false, false};
        if (plat::udp_wait(&w, 1, 10000) > 0) {
            char buf[1024];
            // One byte is kept back for the terminator. A reply other than exactly "ok" gives
            // false, yet still reaches the caller through answer.
            int n = plat::udp_recvfrom(s, buf, sizeof buf - 1, from);
            if (n >= 0) {
                buf[n] = '\0';
                if (answer) *answer = buf;
                ok = strcmp(buf, "ok") == 0;
            }
        }
    }
    plat::udp_close(s);
    return ok;
}

// The ports are cleared last because "quit" is sent to port_. The directory stays until the
// destructor, so record() still works after a stop.
void fake_array::stop() {
    if (!started_) return;
    control("quit");
    proc_->wait(5000);
    proc_.reset();
    started_ = false;
    port_ = oob_port_ = -1;
}

std::vector<std::string> fake_array::record() const {
    return nonempty_lines((fs::path(dir_) / "record.txt").string());
}

// Words match as substrings, so "id=1" also finds "id=12"; an empty list returns the whole record.
std::vector<std::string> fake_array::record_with(const std::vector<std::string> &words) const {
    std::vector<std::string> out;
    for (const std::string &l : record()) {
        bool all = true;
        for (const std::string &w : words) all = all && l.find(w) != std::string::npos;
        if (all) out.push_back(l);
    }
    return out;
}

}  // namespace twintest
