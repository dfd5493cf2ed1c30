// The least a status query needs: open the link and send the requests
// twinprobe -g grp -d vol1 sends, in its order: the daemon's trace
// settings (which a command attaches to before anything else), the unit's
// status for the access check, the group's version, and the L_WTEVT query
// itself; then read its reply. twinprobe_bench starts it as it starts
// twinprobe; exit 0 when the reply says what the daemon was told to answer.
#include <cstring>

#include "commands/wtevt.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/rdevt.h"
#include "foundation/pairstat.h"

int main() {
    if (cm_open() != 0) return 1;
    char logdir[256];
    trc_ctl ctl{};
    trc_wrap wrap{};
    evt_unitstat unit{}, ver{};
    if (cmc_debugf(DBG_GETCMDTRC, logdir, &ctl, &wrap) != 0 || cm_evtstatdv(0, 0, -1, &unit) < 0 ||
        cm_evtgetgrpver("grp", &ver) != 0) {
        cm_close();
        return 1;
    }
    wtevt_msg m;
    std::memset(&m, 0, sizeof m);
    m.w.mode = WTEVT_MODE_PROBE;
    std::strcpy(m.w.group, "grp");
    std::strcpy(m.w.device, "vol1");
    m.w.remain = -1;
    m.w.interval = -1;
    m.w.slot = -1;
    int rc = cm_sndrcv(&m, 0, L_WTEVT, L_WTEVT_LEN, &m);
    cm_close();
    return rc == 0 && m.w.attr == 2 ? 0 : 1;
}
