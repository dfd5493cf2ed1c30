// The wait evaluation and the volume lookup on records and addresses from
// outside: a wait record (120 bytes, resume tokens included) as a partner
// may send it, a volume address (80 bytes) with a lookup mode, then the
// SHOWPAIR replies, 512 bytes each, in the order the reads go out. The
// configuration is fixed: one unit with both copy functions and two groups
// of devices. Nothing may read outside the tables, the record or the data
// area, and no token may lead anywhere but to a device of its group.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/daxopprc.h"
#include "daemonlink/wtevtrec.h"
#include "foundation/daxodg.h"
#include "foundation/shellutil.h"
#include "mon_feed.h"
#include "monitor/monvol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (mon_feed::two_groups(), true);
    (void)ready;
    if (size < sizeof(wtevt_rec) + sizeof(vol_addr) + 1) return 0;
    wtevt_rec w;
    memcpy(&w, data, sizeof w);
    vol_addr v;
    memcpy(&v, data + sizeof w, sizeof v);
    int mode = data[sizeof w + sizeof v] & 1;
    mon_feed::feed(data + sizeof w + sizeof v + 1, size - sizeof w - sizeof v - 1);
    mon_waitstat(&w);
    char grp[32], name[64];
    memcpy(name, v.devname, sizeof v.devname);
    memset(name + sizeof v.devname, 0, sizeof name - sizeof v.devname);
    int found = 0;
    uint8_t bits[9];
    mon_tblsrch(mode, grp, &v, name, &found, bits);
    cmddev_set_responder(nullptr);
    return 0;
}
