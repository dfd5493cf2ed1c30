// Any daxom.conf text must be read without reading or writing out of
// bounds, whatever its sections, tokens and numbers; the tables are reset
// between runs. Host names resolve to nothing and command-device names are
// not opened, so that a run touches neither the network nor the disks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_host.h"
#include "config/daxomcfg_unit.h"
#include "foundation/daxodg.h"

namespace {

int sink(const char *) { return 1; }
in6_hostent *no_host(const char *) { return nullptr; }
const char *no_disk(const char *) { return nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    daxomcfg_reset();
    dg_setsink(sink, sink);
    cfg_set_resolver(no_host);
    cfg_set_tophdr(no_disk);
    cfg_set_fctbl(size > 0 ? data[0] % 6 - 1 : 2);
    // fmemopen refuses an empty buffer; an empty file is read from a
    // one-byte buffer holding a line break.
    static const char empty[] = "\n";
    FILE *fp = size ? fmemopen(const_cast<uint8_t *>(data), size, "r")
                    : fmemopen(const_cast<char *>(empty), 1, "r");
    if (!fp) return 0;
    int err = 0;
    daxomcfgetent(fp, &err);
    fclose(fp);
    // Walk what was built.
    for (const char *g = cfg_grp_next(nullptr, 0); g; g = cfg_grp_next(g, 0)) {
        for (const char *d = cfg_grp_nextdev(g, nullptr); d; d = cfg_grp_nextdev(g, d)) (void)cfg_dev_port(d);
        for (const cfg_sockaddr *a = daxonxhstaddr(g, nullptr); a; a = daxonxhstaddr(g, a)) (void)a->family;
    }
    for (int u = 0; u < unit_count() + 1; u++) (void)unit_serial(u);
    dg_setsink(nullptr, nullptr);
    return 0;
}
