// Runs the test daemon (tests/fakedaemon) for one instance and domain, in
// a directory of its own that holds its scenario, its record of requests
// and its log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "freeport.h"  // test_instance: the instance numbers to start them under

namespace twintest {

class fake_daemon {
public:
    explicit fake_daemon(int instance, int domain = 0);
    ~fake_daemon();  // stops the daemon and removes its directory
    fake_daemon(const fake_daemon &) = delete;
    fake_daemon &operator=(const fake_daemon &) = delete;

    // Writes the scenario, starts the daemon and waits until its mailslot
    // exists; false with why() telling what went wrong.
    bool start(const std::string &scenario);
    // The same with more words for its command line (for example the
    // daemon mode's -c and -e).
    bool start(const std::string &scenario, const std::vector<std::string> &extra);
    // Asks the daemon to shut down and waits for its end.
    void stop();
    // Waits until the daemon has gone (as after a fault that ends it).
    bool wait_gone(int ms);
    bool running() const;

    // The requests it recorded, one line each, and its log.
    std::vector<std::string> requests() const;
    std::string log() const;
    const std::string &dir() const { return dir_; }
    const std::string &why() const { return why_; }
    std::string mailslot() const;  // the daemon's mailslot name

private:
    int instance_, domain_;
    std::string dir_, why_;
    intptr_t proc_ = -1;
    bool started_ = false;
};

// Whether a mailslot of that name exists (someone reads it).
bool slot_exists(const std::string &name);

// Points this process's instance identity at an instance and domain
// (DAXOMINST, DAXOMDOM) and forgets what was read before.
void use_instance(int instance, int domain = 0);

}  // namespace twintest
