// Whether a child process is still running.
#pragma once
#include <cstdint>

namespace plat {

// handle: a process handle on Windows, a process id elsewhere. True while
// the process has not ended; false when it ended or cannot be queried.
bool proc_alive(intptr_t handle);
// A handle of the current process that proc_alive accepts.
intptr_t proc_self_handle();

}  // namespace plat
