// Drive letters: which exist, their types, and their volume label and file
// system.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// Bit n set: drive letter 'A' + n exists.
uint32_t drives_present();

enum drive_type { DRIVE_T_UNKNOWN, DRIVE_T_NOROOT, DRIVE_T_REMOVABLE, DRIVE_T_FIXED,
                  DRIVE_T_REMOTE, DRIVE_T_CDROM, DRIVE_T_RAMDISK };
// The type of a root such as "E:\".
drive_type drive_kind(const char *root);

struct volume_info {
    std::string label;
    uint32_t serial;
    std::string fs;
};
// Label, serial number and file system of a root ("E:\" or a mounted
// directory with its trailing backslash). 0, or -1 (error kept).
int volume_query(const char *root, volume_info *out);
// Sets the label of a root; 0, or -1 (error kept).
int volume_set_label(const char *root, const char *label);

}  // namespace plat
