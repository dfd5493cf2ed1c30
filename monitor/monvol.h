// The monitor's per-volume services: the status read, the readings of a
// SHOWPAIR reply, the walk over a group's devices, the volume lookup, the
// protect-mode check and the group-wide wait evaluation.
#pragma once
#include <cstdint>

struct vol_addr;
struct cmddev_req;
struct wtevt_rec;

// The status read of one volume.
int mon_volstat(int mode, cmddev_req *req);

// Derived readings of a SHOWPAIR reply's data area.
int mon_rpl_status(const uint8_t *d);
int mon_rpl_attr(const uint8_t *d);
int mon_rpl_fence(const uint8_t *d);
const char *mon_vtypeword(int kind, int flags);
uint32_t mon_statbit(int code);

// The device iterator of a group: (group, previous device or null) -> next.
typedef const char *(*mon_deviter)(const char *grp, const char *dev);
// The value -1 as a device pointer: an address error with *errcd.
inline const char *mon_targerr() { return reinterpret_cast<const char *>(static_cast<intptr_t>(-1)); }
const char *mon_gettarg(mon_deviter iter, cmddev_req *req, const char *grp, const char *dev, const char *prev,
                        const char **grpio, int mode, int *errcd, int chain);
int mon_tblsrch(int mode, char *group_out, vol_addr *vol, char *name, int *found, uint8_t *bitmap);
int mon_unregcnt();
int mon_grptoppst(cmddev_req *req);
int mon_permchk(cmddev_req *req);
int mon_waitstat(wtevt_rec *w);
int daxowrrdp(cmddev_req *req, int length);
