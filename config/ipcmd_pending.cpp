// Stand-ins until the out-of-band client exists: an IPCMD device cannot be
// opened (ENOENT), so no pseudo descriptor is ever handed out and the other
// calls only meet descriptors that are not open (EBADF).
#include <cerrno>
#include <cstring>

#include "config/daxomcfg.h"
#include "config/ipsctl.h"

int cmddev_isipcmd(const char *name) {
    if (!name) return 0;
    return strncmp(name, "\\\\.\\IPCMD-", 10) == 0 || strncmp(name, "IPCMD-", 6) == 0 ? 1 : 0;
}

int punit_isipcmd(int unit) {
    if (unit < 0 || unit >= punit_count()) return 0;
    const char *p = punit_curcmddev(unit);
    if (!p) p = cmddev_altpath(nullptr, unit);
    return p ? cmddev_isipcmd(p) : 0;
}

int ip_sctl_open(const char *, int) {
    errno = ENOENT;
    return -1;
}

int ip_sctl_close(int) {
    errno = EBADF;
    return -1;
}

int ip_sctl_seek(int, int64_t, int) {
    errno = EBADF;
    return -1;
}

int ip_sctl_wtrd(int, int, void *, int, int) {
    errno = EBADF;
    return -1;
}

sdev_inqinfo *ip_sdevinq83(const char *) { return nullptr; }
