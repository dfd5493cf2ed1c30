#include "platform/signals.h"

#include <direct.h>
#include <errno.h>
#include <signal.h>

namespace plat {

// The runtime calls console-event handlers on a thread of their own and
// fault handlers on the faulting thread, outside any interrupted call: a
// deferred handler is installed as it is.
int sig_install(int sig, sig_handler fn) { return signal(sig, fn ? fn : SIG_DFL) == SIG_ERR ? -1 : 0; }
int sig_install_deferred(int sig, sig_handler fn) { return sig_install(sig, fn); }
int sig_default(int sig) { return signal(sig, SIG_DFL) == SIG_ERR ? -1 : 0; }
// Handlers run at once on a thread of their own: nothing waits in between.
bool sig_arrived() { return false; }

int sig_chdir(const char *path) { return path ? _chdir(path) : (errno = EINVAL, -1); }
int sig_mkdir(const char *path) { return path ? _mkdir(path) : (errno = EINVAL, -1); }

}  // namespace plat
