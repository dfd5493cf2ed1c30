/*
 * Reports drives and their types, and reads and sets volume labels.
 */
#include "platform/drive.h"

#include <windows.h>

namespace plat {

uint32_t drives_present() { return GetLogicalDrives(); }

drive_type drive_kind(const char *root) {
    UINT t = GetDriveTypeA(root);
    // The cast relies on drive_type using the numbers of the DRIVE_ constants; values above
    // DRIVE_RAMDISK become unknown.
    return t <= DRIVE_RAMDISK ? static_cast<drive_type>(t) : DRIVE_T_UNKNOWN;
}

int volume_query(const char *root, volume_info *out) {
    char label[101] = {}, fs[11] = {};
    DWORD serial = 0;
    if (!GetVolumeInformationA(root, label, sizeof label, &serial, nullptr, nullptr, fs, sizeof fs)) return -1;
    *out = {label, serial, fs};
    return 0;
}

int volume_set_label(const char *root, const char *label) { return SetVolumeLabelA(root, label) ? 0 : -1; }

}  // namespace plat
