#include "platform/pty.h"

// The console programs' prompts are tested on the Linux stand-in only:
// Windows consoles offer no pseudo-terminal that a test can drive here.
namespace plat {

pty_proc *pty_start(const std::vector<std::string> &, const std::vector<std::string> &) { return nullptr; }
bool pty_expect(pty_proc *, const std::string &, int, std::string &) { return false; }
int pty_write(pty_proc *, const std::string &) { return -1; }
int pty_echo(pty_proc *) { return -1; }
int pty_signal(pty_proc *, int) { return -1; }
int pty_finish(pty_proc *, int, std::string &) { return -1; }

}  // namespace plat
