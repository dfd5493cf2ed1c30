// The library's side of one command-device order, shared by the local and
// the out-of-band benchmarks.
#pragma once
#include "config/daxopprc.h"

namespace bench {

// A SHOWPAIR through daxowrrd_cmd to the benchmark array's unit 0, whose
// answer reports PAIR.
inline bool showpair_order() {
    cmddev_req r{};
    r.code = CMD_SHOWPAIR;
    r.port = 1, r.tid = 2, r.lun = 3, r.value = 0x10;
    r.serial = -1, r.fctbl = -1, r.unit = 0;
    return daxowrrd_cmd(&r, 512) == 0 && r.data[0] == 3;
}

}  // namespace bench
