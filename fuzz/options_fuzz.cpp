// Command lines through the main loop's grouping and the option parser of
// the seven commands (the execution itself is left out).
#include <cstdint>
#include <string>
#include <vector>

#include "commands/ctlmain.h"
#include "commands/daxoppevt.h"
#include "foundation/pairstat.h"
#include "foundation/runstate.h"

namespace {
int no_execute(const char *, int *) { return ppevt_latched(); }
void no_report(const char *, int, int *) {}
const ctl_ops kOps = {ppevt_setup, ppevt_option, no_execute, no_report};
const char *const kNames[] = {"twinexpect", "twinwatch",    "twinprobe",   "twinfresh",
                              "twinsettle", "daxotakeover", "daxotakeoff", "TWINEXPECT"};
}  // namespace

// Byte 0 picks the program name; the rest is the words, separated by NUL
// or line feed bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::vector<std::string> words = {kNames[data[0] % 8]};
    std::string w;
    for (size_t i = 1; i < size && words.size() < 200; ++i) {
        if (data[i] == 0 || data[i] == '\n') {
            words.push_back(w);
            w.clear();
        } else {
            w += static_cast<char>(data[i]);
        }
    }
    if (!w.empty()) words.push_back(w);

    ctl_runstate_reset();
    ctl_runstate().windowless = true;  // no interactive pass, no prompt
    ctl_reset();
    ctl_setmsgon(0);
    ppevt_reset();
    inst_reset();
    std::vector<char *> argv;
    for (std::string &s : words) argv.push_back(s.data());
    argv.push_back(nullptr);
    ctlmain(static_cast<int>(words.size()), argv.data(), &kOps);

    const opt_rec &r = ppevt_optrec()[0];
    if (r.group[sizeof r.group - 1] != '\0' || r.volume[sizeof r.volume - 1] != '\0') __builtin_trap();
    if ((r.opt_flags & OPTF_TIMEOUT) && r.timeout < -1) __builtin_trap();
    return 0;
}
