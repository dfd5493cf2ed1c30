// The arrays and the configuration as the monitor fuzzers play them: each
// order the monitor sends is answered with the next 512 bytes of the input
// (-19 once it has run out), over one unit with one command-device path.
// One state per fuzz process (libFuzzer runs inputs one after another).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "foundation/daxodg.h"
#include "foundation/shellutil.h"
#include "monitor/montbl.h"

namespace mon_feed {

inline const uint8_t *data;
inline size_t left;

inline int quiet(const char *) { return 1; }

inline int answer(void *, cmddev_req *req, int, int) {
    if (left == 0) return -19;
    size_t n = left < sizeof req->data ? left : sizeof req->data;
    memset(req->data, 0, sizeof req->data);
    memcpy(req->data, data, n);
    data += n, left -= n;
    return 0;
}

inline const cmddev_responder array{answer, nullptr};

// The array's answers come from here on.
inline void feed(const uint8_t *d, size_t n) {
    data = d, left = n;
    cmddev_set_responder(&array);
}

// A device line of a group: ldevs LDEVs from ldev0 behind the LUN, MU mun of
// kind mukind.
inline void add_dev(const char *grp, const char *name, int lun, int ldevs, int ldev0, int mun = 0,
                    int mukind = 0) {
    int err = 0;
    auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
    strcpy(d->name, name);
    d->serial = -1, d->unit = 0, d->port = 1, d->tid = 0, d->lun = lun, d->mun = mun, d->mukind = mukind;
    d->ldevblk[1] = static_cast<uint8_t>(ldevs);
    for (int i = 0; i < ldevs; ++i) d->ldevblk[3 + 2 * i] = static_cast<uint8_t>(ldev0 + i);
    cfg_grp_adddev(grp, d, &err);
}

// A quiet log and the one unit (serial 64015) with its path; the groups
// come after.
inline void one_unit(int protect) {
    dg_setsink(quiet, quiet);
    daxomcfg_reset();
    unit_table_alloc(1);
    cfg_set_punit_count(1);
    auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
    strcpy(p->name, "PD0");
    p->port = 255, p->protect = protect;
    cmddev_add(p);
    unit_ctx *c = punit_ctx(0);
    memcpy(c->serial, ebcdic_ltoa(64015), 12);
    c->microver[0] = 18, c->microver[1] = 3;
    c->maxldev = 65280, c->maxdaxo = 4, c->maxvirn = 64;
}

// One unit with two groups: G1 with one, two and one LDEVs (the last on MU
// 1 of kind 1), G2 with one LDEV on MU 2 of kind 2 and a device without
// LDEVs; the monitor started over them.
inline void two_groups() {
    one_unit(1);
    add_dev("G1", "d1", 0, 1, 0x20);
    add_dev("G1", "d2", 1, 2, 0x20 + 1);
    add_dev("G1", "d3", 2, 1, 0x20 + 2, 1, 1);
    add_dev("G2", "e1", 3, 1, 0x20 + 3, 2, 2);
    add_dev("G2", "e2", 4, 0, 0x20 + 4);
    mon_start();
}

}  // namespace mon_feed
