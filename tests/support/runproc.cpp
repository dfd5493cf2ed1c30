#include "support/runproc.h"

#include "platform/procrun.h"

namespace twintest {

std::string bin_dir() { return plat::proc_self_dir(); }

std::string program(const std::string &name) {
    return bin_dir() + "/" + name + plat::proc_exe_suffix();
}

run_result run(const std::string &name, const std::vector<std::string> &args,
               const std::vector<std::string> &env, const std::string &input, int timeout_ms) {
    plat::proc_spec spec;
    spec.argv.push_back(program(name));
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = env;
    spec.input = input;
    run_result r;
    plat::proc_run *p = plat::proc_start(spec);
    if (!p) return r;
    r.finished = plat::proc_finish(p, timeout_ms, r.code, r.out, r.err) == 0;
    return r;
}

background::background(const std::string &name, const std::vector<std::string> &args,
                       const std::vector<std::string> &env, const std::string &input,
                       bool hold_input) {
    plat::proc_spec spec;
    spec.argv.push_back(program(name));
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = env;
    spec.input = input;
    spec.hold_input = hold_input;
    p_ = plat::proc_start(spec);
}

background::~background() { stop(); }

bool background::running() const { return p_ && plat::proc_running(p_); }

run_result background::stop() {
    run_result r;
    if (!p_) return r;
    plat::proc_kill(p_);
    r.finished = plat::proc_finish(p_, 30000, r.code, r.out, r.err) == 0;
    p_ = nullptr;
    return r;
}

run_result background::wait(int timeout_ms) {
    run_result r;
    if (!p_) return r;
    r.finished = plat::proc_finish(p_, timeout_ms, r.code, r.out, r.err) == 0;
    p_ = nullptr;
    return r;
}

}  // namespace twintest
