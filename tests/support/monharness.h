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
#include "fakearray/model.h"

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

}  // namespace montest
