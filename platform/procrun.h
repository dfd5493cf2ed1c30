// Running a program with its three standard streams on pipes: what the
// end-to-end tests use to start the commands and the test daemon.
#pragma once
#include <string>
#include <vector>

namespace plat {

struct proc_spec {
    std::vector<std::string> argv;  // argv[0]: the program's full path
    // Changes to this process's environment for the child: "NAME=VALUE"
    // sets a variable, "NAME" removes it.
    std::vector<std::string> env;
    std::string input;  // written to the child's standard input, then closed
    // Keep the child's standard input open after the input until the child
    // ends (it sees no end of input meanwhile).
    bool hold_input = false;
    // Windows: start the child in a console of its own, where a console
    // interrupt (Ctrl+C) reaches it and nothing else. Ignored elsewhere.
    bool own_console = false;
};

struct proc_run;

// Starts the program. Null when it could not be started.
proc_run *proc_start(const proc_spec &what);
// Waits for the child's end, at most timeout_ms (negative: no limit); a
// child that outlives the limit is killed. Collects everything it wrote and
// releases p. 0 with the exit code, or -1 when the child had to be killed
// or the wait failed.
int proc_finish(proc_run *p, int timeout_ms, int &exit_code, std::string &out,
                std::string &err);
// Ends the child at once; proc_finish still collects and releases it.
void proc_kill(proc_run *p);
// Sends the child a signal: 0, or -1 where the system has no signals to
// send (Windows) or the child has gone.
int proc_signal(proc_run *p, int sig);
// The child's process id.
unsigned long proc_pid(proc_run *p);
// True while the child runs.
bool proc_running(proc_run *p);

// The directory of the running program.
std::string proc_self_dir();
// The suffix of program files (".exe" on Windows, empty elsewhere).
const char *proc_exe_suffix();

}  // namespace plat
