// Runs the array simulator (tests/fakearray) for a test in a directory of
// its own that holds its description, its record and the host-description
// fragment it writes; points DAXO_HOSTDESC at that fragment while it runs.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace twintest {

class background;

class fake_array {
public:
    fake_array();
    // Whether this platform serves local command devices by name: not on
    // Windows, whose layer opens the system's own devices. Where it does, a
    // simulator that cannot listen fails start().
    static constexpr bool supported() {
#ifdef _WIN32
        return false;
#else
        return true;
#endif
    }
    ~fake_array();  // stops the simulator, restores DAXO_HOSTDESC, removes the directory
    fake_array(const fake_array &) = delete;
    fake_array &operator=(const fake_array &) = delete;

    // Writes the description, starts the simulator, waits until it is
    // ready and points the host layer at its fragment; false with why().
    // extra_hostdesc is appended to the fragment the host layer reads.
    bool start(const std::string &description, int life_s = 120, const std::string &extra_hostdesc = "");
    // As start, with the out-of-band front end served in place of the local
    // paths (on every system); its port is then oob_port().
    bool start_oob(const std::string &description, int life_s = 120, const std::string &extra_hostdesc = "");
    // The UDP port on 127.0.0.1 of the out-of-band front end, -1 without one.
    int oob_port() const { return oob_port_; }
    // The command-device name that reaches a device of the out-of-band
    // front end: the unit-th of the description (-1: no unit field, the first).
    std::string oob_name(int unit = -1) const;
    // One control line (README.md); true when the simulator answered "ok".
    // answer gets its reply.
    bool control(const std::string &line, std::string *answer = nullptr);
    void stop();

    // The record, one line per pass-through.
    std::vector<std::string> record() const;
    // Record lines that contain every one of the words.
    std::vector<std::string> record_with(const std::vector<std::string> &words) const;
    const std::string &dir() const { return dir_; }
    const std::string &why() const { return why_; }

private:
    std::string dir_, why_, prev_hostdesc_;
    bool had_prev_ = false, started_ = false;
    int port_ = -1, oob_port_ = -1;
    bool launch(const std::string &description, int life_s, const std::string &extra_hostdesc, bool oob);
    std::unique_ptr<background> proc_;
};

}  // namespace twintest
