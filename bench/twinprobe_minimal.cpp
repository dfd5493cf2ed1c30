// The least a status query needs: open the link, send the L_WTEVT request
// twinprobe -g grp -d vol1 sends, read the reply. twinprobe_bench starts it
// as it starts twinprobe; exit 0 when the reply says what the daemon was
// told to answer.
#include <cstring>

#include "commands/wtevt.h"
#include "daemonlink/daxomdc.h"
#include "foundation/pairstat.h"

int main() {
    if (cm_open() != 0) return 1;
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
