/*
 * Sends control requests to an opened volume: one lists the disk ranges it lies on, the other
 * carries a lock, dismount or rescan request without data. A device without an implementation
 * object goes out as an invalid handle, so the request fails with -1.
 */
#include "platform/volume.h"

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstring>

#include "platform/win32/devhandle.h"

namespace plat {

int vol_extents(device &dev, std::vector<disk_extent> &out) {
    // Emptied first, so a failed request leaves no old extents.
    out.clear();
    // Room for 1024 extents.
    alignas(8) static uint8_t buf[24584];
    DWORD got = 0;
    HANDLE h = dev.impl() ? dev.impl()->h : INVALID_HANDLE_VALUE;
    if (!DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buf, sizeof buf, &got, nullptr))
        return -1;
    auto *v = reinterpret_cast<VOLUME_DISK_EXTENTS *>(buf);
    // 24584 bytes less the 8 before the array, at 24 per extent, give 1024; the reported count is
    // held to that.
    size_t max = (sizeof buf - offsetof(VOLUME_DISK_EXTENTS, Extents)) / sizeof(DISK_EXTENT);
    size_t n = v->NumberOfDiskExtents < max ? v->NumberOfDiskExtents : max;
    for (size_t i = 0; i < n; ++i)
        out.push_back({static_cast<uint32_t>(v->Extents[i].DiskNumber), v->Extents[i].StartingOffset.QuadPart,
                       v->Extents[i].ExtentLength.QuadPart});
    return 0;
}

int vol_control(device &dev, vol_op op) {
    DWORD code = 0;
    switch (op) {
    case VOL_LOCK: code = FSCTL_LOCK_VOLUME; break;
    case VOL_UNLOCK: code = FSCTL_UNLOCK_VOLUME; break;
    case VOL_DISMOUNT: code = FSCTL_DISMOUNT_VOLUME; break;
    case VOL_FIND_NEW_DEVICES: code = IOCTL_STORAGE_FIND_NEW_DEVICES; break;
    case VOL_RESCAN_BUS: code = IOCTL_SCSI_RESCAN_BUS; break;
    }
    DWORD got = 0;
    HANDLE h = dev.impl() ? dev.impl()->h : INVALID_HANDLE_VALUE;
    return DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &got, nullptr) ? 0 : -1;
}

}  // namespace plat
