#include "platform/procalive.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat {

bool proc_alive(intptr_t handle) {
    if (handle <= 0 || handle > INT32_MAX) return false;
    pid_t pid = static_cast<pid_t>(handle);
    // A child of ours: look without reaping it, so a later wait still gets
    // its exit status.
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == 0;
    if (errno != ECHILD) return false;
    return kill(pid, 0) == 0 || errno == EPERM;
}

intptr_t proc_self_handle() { return static_cast<intptr_t>(getpid()); }

}  // namespace plat
