// L_RDEVT requests from outside, one whole message (376 bytes) as any local
// process may send it, cursors included, then the array's replies, 512
// bytes each, in the order the reads go out. The configuration is fixed: one
// unit with both copy functions and two groups of devices. Nothing may read
// outside the tables, the message or the data area, and no cursor may lead
// anywhere but to a device of the named group.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/daxopprc.h"
#include "daemonlink/rdevt.h"
#include "foundation/daxodg.h"
#include "foundation/shellutil.h"
#include "mon_feed.h"
#include "monitor/monloop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (mon_feed::two_groups(), true);
    (void)ready;
    if (size < sizeof(rdevt_msg)) return 0;
    rdevt_msg m;
    memcpy(&m, data, sizeof m);
    mon_feed::feed(data + sizeof m, size - sizeof m);
    mon_lrdevt(&m, 1);
    // A request held as a registration is let go again: no reply is sent here.
    mon_loop_reset();
    cmddev_set_responder(nullptr);
    return 0;
}
