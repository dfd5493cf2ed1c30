/*
 * Tells which drive letters exist and gives their kind, label, serial and file system. Each call
 * asks hostdev::current() first: with a description its drives answer, without one C: is the sole
 * drive and stands for DAXO_ROOT, or / when that is unset. A label can be set only on a described
 * drive.
 */
#include "platform/drive.h"

#include <sys/statfs.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "platform/posix/hostdev.h"
#include "platform/sysinfo.h"

namespace plat {

namespace {

// Both "c:" and "c:\dir" give 'C'. Null or a path without a drive letter gives '\0', which the
// callers treat as a drive that is not there.
char letter_of(const char *root) {
    return root && isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':'
               ? static_cast<char>(toupper(static_cast<unsigned char>(root[0])))
               : '\0';
}

const char *real_root() {
    const char *r = env_get("DAXO_ROOT");
    return r && *r ? r : "/";
}

}  // namespace

uint32_t drives_present() {
    hostdev::desc *d = hostdev::current();
    if (!d) return 1u << 2;  // C: is the root
    uint32_t m = 0;
    // Bit 0 is A:, so drives C and D give 4 + 8 = 12.
    for (const auto &[L, dr] : d->drives) m |= 1u << (L - 'A');
    return m;
}

drive_type drive_kind(const char *root) {
    char L = letter_of(root);
    hostdev::desc *d = hostdev::current();
    if (!d) return L == 'C' ? DRIVE_T_FIXED : DRIVE_T_NOROOT;
    auto it = d->drives.find(L);
    return it == d->drives.end() ? DRIVE_T_NOROOT : static_cast<drive_type>(it->second.type);
}

int volume_query(const char *root, volume_info *out) {
    char L = letter_of(root);
    hostdev::desc *d = hostdev::current();
    if (d) {
        auto it = d->drives.find(L);
        if (it == d->drives.end()) {
            errno = ENOENT;
            return -1;
        }
        *out = {it->second.label, it->second.serial, it->second.fs};
        return 0;
    }
    struct statfs sf;
    struct stat st;
    if (L != 'C' || statfs(real_root(), &sf) != 0 || stat(real_root(), &st) != 0) {
        // Only a wrong letter needs errno set here; a failed statfs or stat has already left its
        // own cause.
        if (L != 'C') errno = ENOENT;
        return -1;
    }
    const char *fs = "unknown";
    switch (static_cast<unsigned long>(sf.f_type)) {
    case 0xEF53: fs = "ext4"; break;
    case 0x58465342: fs = "xfs"; break;
    case 0x9123683E: fs = "btrfs"; break;
    case 0x01021994: fs = "tmpfs"; break;
    case 0x794C7630: fs = "overlay"; break;
    }
    *out = {"", static_cast<uint32_t>(st.st_dev), fs};
    return 0;
}

int volume_set_label(const char *root, const char *label) {
    char L = letter_of(root);
    hostdev::desc *d = hostdev::current();
    if (!d) {
        errno = EPERM;
        return -1;
    }
    auto it = d->drives.find(L);
    if (it == d->drives.end()) {
        errno = ENOENT;
        return -1;
    }
    it->second.label = label ? label : "";
    return 0;
}

}  // namespace plat
