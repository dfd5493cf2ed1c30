// Volume and disk control: the disk extents of a volume, lock, unlock and
// dismount of a volume, and asking a disk or port to look for new devices.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/devio.h"

namespace plat {

struct disk_extent {
    uint32_t disk;  // disk number of PhysicalDrive<n>
    int64_t offset;
    int64_t length;
};

// The extents of an open volume (or disk) in the system's order; the
// system's buffer holds at most 1024 of them. 0, or -1 on failure (error
// kept).
int vol_extents(device &dev, std::vector<disk_extent> &out);

enum vol_op { VOL_LOCK, VOL_UNLOCK, VOL_DISMOUNT, VOL_FIND_NEW_DEVICES, VOL_RESCAN_BUS };
// One control call without data on an open device: 0, or -1 on failure
// (error kept).
int vol_control(device &dev, vol_op op);

}  // namespace plat
