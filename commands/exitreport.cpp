// The exit report: the fourth command callback, run after every pass.
#include <cstring>

#include "commands/ctlmain.h"
#include "commands/daxoppevt.h"
#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/shellutil.h"

// Ends a pass by reporting its result. A negative result is logged with its message and cause text
// and repeated to the user; other results are logged if the command log already has content.
void ppevt_exitreport(const char *prog, int result, int *) {
    if (result < 0) {
        dg_log("[%s][exit(%d)]\n%s\n", prog, ex_lowbyte(result), ex_message(result));
        char text[1024];
        ex_causefill(result, pathcvt_c(logroot_dir()), text, sizeof text);
        dg_lograw("%s", text);
        ctl_errmsg("%s: %s\n", prog, ex_message(result));
        const char *dir = cmdlog_dir();
        // The pointer to the log is dropped when the directory setting is STDERROUT.
        if (!(dir && strcmp(dir, "STDERROUT") == 0))
            ctl_errmsg("Refer to the command log(%s) for details.\n", pathcvt_c(cmdlog_path()));
        return;
    }
    if (cmdlog_size() > 0) {
        dg_cmdhdr(nullptr, 0, nullptr);
        if (cmdconf_nokeyval(prog, result)) dg_log("[%s][exit(%d)]\n", prog, ex_lowbyte(result));
    }
}
