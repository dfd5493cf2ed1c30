// Signal dispositions. A handler installed with sig_install runs in the
// signal's own context and may only do what is safe there. One installed
// with sig_install_deferred runs where it may take locks, allocate and
// write files: on Linux a thread of the process picks the signal up from
// the handler, which only records it; the Windows runtime already runs
// handlers outside the interrupted code (console events on a thread of
// their own, faults on the faulting thread). A fault whose handler was
// deferred waits until that handler has run (a few seconds at most), then
// the signal takes whatever disposition it has by then.
#pragma once

namespace plat {

using sig_handler = void (*)(int);

int sig_install(int sig, sig_handler fn);
int sig_install_deferred(int sig, sig_handler fn);
int sig_default(int sig);
// True while a signal caught for a deferred handler waits for that handler
// or the handler runs. Safe from any thread.
bool sig_arrived();

// Directory calls that are safe inside a handler: no allocation, no error
// records. Paths as in file.h.
int sig_chdir(const char *path);
int sig_mkdir(const char *path);

}  // namespace plat
