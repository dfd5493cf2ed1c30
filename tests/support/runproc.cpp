#include "support/runproc.h"

#include <csignal>

#include "platform/procrun.h"

namespace twintest {

namespace {
// Windows programs write text streams with CR LF line ends; the tests
// compare the texts as the programs print them, with LF.
void text_lines(std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    s.swap(out);
}
void collect(plat::proc_run *p, int timeout_ms, run_result &r) {
    r.finished = plat::proc_finish(p, timeout_ms, r.code, r.out, r.err) == 0;
    text_lines(r.out);
    text_lines(r.err);
}
}  // namespace

std::string bin_dir() { return plat::proc_self_dir(); }

std::string program(const std::string &name) {
    return bin_dir() + "/" + name + plat::proc_exe_suffix();
}

run_result run(const std::string &name, const std::vector<std::string> &args,
               const std::vector<std::string> &env, const std::string &input, int timeout_ms) {
    plat::proc_spec what;
    what.argv.push_back(program(name));
    what.argv.insert(what.argv.end(), args.begin(), args.end());
    what.env = env;
    what.input = input;
    run_result r;
    for (int attempt = 1;; ++attempt) {
        r = run_result{};
        plat::proc_run *p = plat::proc_start(what);
        if (!p) return r;
        collect(p, timeout_ms, r);
        // Wine, short of resources while many programs start at once, can
        // fail a new process before any code of its own has run (status
        // 0xC0000142, a DLL's initialisation failed): that start is made
        // again.
        bool never_ran = r.finished && static_cast<unsigned>(r.code) == 0xC0000142u && r.out.empty() && r.err.empty();
        if (!never_ran || attempt == 3) return r;
    }
}

background::background(const std::string &name, const std::vector<std::string> &args,
                       const std::vector<std::string> &env, const std::string &input,
                       bool hold_input, bool own_console) {
    plat::proc_spec what;
    what.argv.push_back(program(name));
    what.argv.insert(what.argv.end(), args.begin(), args.end());
    what.env = env;
    what.input = input;
    what.hold_input = hold_input;
    what.own_console = own_console;
    own_console_ = own_console;
    p_ = plat::proc_start(what);
}

background::~background() { stop(); }

bool background::running() const { return p_ && plat::proc_running(p_); }

unsigned long background::pid() const { return p_ ? plat::proc_pid(p_) : 0; }

bool background::signal(int sig) {
    if (!p_) return false;
    if (plat::proc_signal(p_, sig) == 0) return true;
    // Windows: Ctrl+C from a helper attached to the program's own console
    // (a process cannot send it to a console it is not attached to).
    if (sig != SIGINT || !own_console_) return false;
    run_result r = run("ctrlc", {std::to_string(plat::proc_pid(p_))}, {}, "", 60000);
    return r.finished && r.code == 0;
}

run_result background::stop() {
    run_result r;
    if (!p_) return r;
    plat::proc_kill(p_);
    collect(p_, 30000, r);
    p_ = nullptr;
    return r;
}

run_result background::wait(int timeout_ms) {
    run_result r;
    if (!p_) return r;
    collect(p_, timeout_ms, r);
    p_ = nullptr;
    return r;
}

}  // namespace twintest
