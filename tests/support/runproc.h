// Starting the programs of this build from the tests: a command by its
// name with arguments, environment changes and standard input, or a
// program left running in the background (the test daemon).
#pragma once
#include <string>
#include <vector>

namespace plat {
struct proc_run;
}

namespace twintest {

struct run_result {
    bool finished = false;  // false: it did not start, or it had to be killed
    int code = -1;          // exit code
    std::string out, err;   // standard output and standard error
};

// The directory holding the programs of this build (the tests' own).
std::string bin_dir();
// The full path of a program of this build by its name (no suffix).
std::string program(const std::string &name);

// Runs a program of this build to its end. env: "NAME=VALUE" sets,
// "NAME" removes. A run that outlives timeout_ms is killed (a hang is a
// failure, never a wait without end).
run_result run(const std::string &name, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}, const std::string &input = "",
               int timeout_ms = 120000);

// A program of this build running in the background until stop() or the
// end of the object's life.
class background {
  public:
    // input goes to its standard input; with hold_input that stays open
    // after it until the program ends. own_console: see signal().
    background(const std::string &name, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}, const std::string &input = "",
               bool hold_input = false, bool own_console = false);
    ~background();
    background(const background &) = delete;
    background &operator=(const background &) = delete;
    bool started() const { return p_ != nullptr; }
    bool running() const;
    // Its process id; 0 when it did not start.
    unsigned long pid() const;
    // Sends it a signal; false where there is no way to send it. On
    // Windows only SIGINT goes, as the console's Ctrl+C, and only to a
    // program started with own_console (a console of its own).
    bool signal(int sig);
    // Kills it (when still running) and collects what it wrote.
    run_result stop();
    // Waits for its own end, at most timeout_ms, then collects as stop().
    run_result wait(int timeout_ms);

  private:
    plat::proc_run *p_ = nullptr;
    bool own_console_ = false;
};

}  // namespace twintest
