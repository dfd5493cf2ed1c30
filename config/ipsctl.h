// The out-of-band command device (IPCMD, over UDP) as the command-device
// primitives see it: pseudo descriptors -1024..-2 that open, seek, read and
// write like a local disk, and the identity of such a device.
#pragma once
#include <cstdint>

struct sdev_inqinfo;

// 1 when the name begins "\\.\IPCMD-" or "IPCMD-".
int cmddev_isipcmd(const char *name);
// 1 when the physical unit's command device is out-of-band (its current
// path, else the first path the path walk offers); 0 outside the units.
int punit_isipcmd(int unit);

int ip_sctl_open(const char *name, int mode);
int ip_sctl_close(int fd);
int ip_sctl_seek(int fd, int64_t offset, int how);
int ip_sctl_wtrd(int write, int fd, void *buf, int length, int retry);
sdev_inqinfo *ip_sdevinq83(const char *name);
