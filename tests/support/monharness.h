// The monitor's test bench: the array model answering every command-device
// order in process through the seam under daxowrrd_cmd, a configuration built
// from daxom.conf text against that model (no device I/O), the manual clock
// with a driver for the timer queue, and the log, trace and event-log
// recorders. Runs natively and under Wine.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "config/daxopprc.h"
#include "daemonlink/sdaxomc.h"
#include "fakearray/model.h"

namespace plat {
struct mailslot;
}

namespace montest {

// The arrays behind the seam. Unit IDs name the configuration's DAXOM_CMD
// lines; each unit answers through the model's device of its first path.
class array_seam {
public:
    array_seam();
    ~array_seam();
    array_seam(const array_seam &) = delete;
    array_seam &operator=(const array_seam &) = delete;

    // Loads a model description; false with why.
    bool load(const std::string &text, std::string &why);
    // One description or control line; "" done.
    std::string apply(const std::string &line) { return model.apply(line); }
    // Installs / removes the responder.
    void install();
    void remove();

    // Bytes laid over the SHOWPAIR reply of an LDEV and MU on an array
    // (serial): the fields the model does not fill.
    void showpair_bytes(int serial, int ldev, int mu, int offset, std::vector<uint8_t> bytes);
    // The next n orders of a code (-1 any) fail with rc (after the count of
    // matching orders given by skip has passed); -35 leaves rejection details
    // (serial, value, sense) in the data area.
    void fail(int code, int rc, int n = 1, int skip = 0);

    // Every order the seam saw, as the caller filled it.
    std::vector<cmddev_req> seen;
    fakearray::model model;

    int answer(cmddev_req *req, int length, int write_only);

private:
    struct failure {
        int code, rc, n, skip;
    };
    std::vector<failure> failures_;
    std::map<std::tuple<int, int, int>, std::map<int, std::vector<uint8_t>>> overlay_;
    cmddev_responder resp_;
    bool installed_ = false;
};

// Fills the configuration tables from daxom.conf text as the configuration
// read does, with every unit identified from the model's system-data block
// and the completion from the arrays through the seam. The root directory
// holds the file. The read's result (0, or -1 with its log lines).
int config_from_text(array_seam &arrays, const std::string &root, const std::string &conf);

// Drives the manual clock: advances ticks of 10 ms one at a time and runs
// the timer queue after each.
class clock_driver {
public:
    clock_driver();
    ~clock_driver();
    void run_ticks(int ticks);
};

// A temporary DAXO_ROOT of the test's own, removed at the end.
class temp_root {
public:
    temp_root();
    ~temp_root();
    const std::string &path() const { return path_; }

private:
    std::string path_, old_;
    bool had_old_ = false;
};

// ---- Command end and signal recorder ----

// A command's end of the daemon link, owned by the test: a mailslot named as
// a command's (domain, instance, a sequence number in place of the start
// time, and a process id after the last '_'), from which the test reads
// what cm_rspsnd sends it. Closing it is the command's death.
class command_end {
public:
    // pid < 0: the test's own process id.
    explicit command_end(int domain = 0, int instance = 0, int pid = -1);
    ~command_end();
    command_end(const command_end &) = delete;
    command_end &operator=(const command_end &) = delete;

    bool ok() const { return own_ != nullptr; }
    const scmc_addr &addr() const { return addr_; }
    const char *name() const { return addr_.name; }
    int pid() const { return pid_; }
    // A request header as a command sends it: sender = this end, the kind,
    // value, rc -1 and the body length from total.
    void stamp(void *msg, int kind, int value, int total) const;
    // The next message, waiting at most timeout_ms; empty when none came.
    std::vector<uint8_t> recv(int timeout_ms = 1000);
    // Every message waiting now, without waiting.
    std::vector<std::vector<uint8_t>> drain();
    // The command goes away: its mailslot vanishes.
    void close();

private:
    plat::mailslot *own_ = nullptr;
    scmc_addr addr_{};
    int pid_ = 0;
};

// Records SIGTERM instead of ending the process, while it lives; the
// previous disposition (default) comes back at its end.
class sigterm_recorder {
public:
    sigterm_recorder();
    ~sigterm_recorder();
    sigterm_recorder(const sigterm_recorder &) = delete;
    sigterm_recorder &operator=(const sigterm_recorder &) = delete;
    // Signals caught since construction or the last reset.
    int count() const;
    void reset();
};

}  // namespace montest
