/*
 * Reports which disk areas a volume occupies and carries out control operations on it. Both entry
 * points choose by the dd pointer of the device: when set, its description supplies the answers;
 * when null, the running system does, through sysfs for the extents and syncfs for a lock.
 */
#include "platform/volume.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/hostdev.h"

namespace plat {

namespace {

// Gives bytes, not sectors: sysfs counts in units of 512 bytes whatever the device's block size.
// An unreadable size gives 0.
int64_t sectors(const std::string &dir) {
    int64_t v = 0;
    if (FILE *f = fopen((dir + "/size").c_str(), "r")) {
        long long n = 0;
        if (fscanf(f, "%lld", &n) == 1) v = n * 512;
        fclose(f);
    }
    return v;
}

// The disk behind the file system of a directory, through sysfs.
int real_extents(const dev_impl &im, std::vector<disk_extent> &out) {
    struct stat st;
    if (im.fd < 0 || fstat(im.fd, &st) != 0) return -1;
    bool blk = S_ISBLK(st.st_mode);
    // A block device stands for itself; for other files the device holding their file system is
    // taken.
    dev_t dv = blk ? st.st_rdev : st.st_dev;
    char link[64], real[PATH_MAX];
    snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(dv), minor(dv));
    if (!realpath(link, real)) return -1;
    std::string dir = real;
    struct stat ps;
    std::string disk = dir;
    int64_t offset = 0;
    // Among block devices only a partition has this file. Its directory lies inside the disk's, so
    // .../sda/sda1 leads to .../sda, and a start of 2048 becomes an offset of 1048576 bytes.
    if (stat((dir + "/partition").c_str(), &ps) == 0) {
        disk = dir.substr(0, dir.rfind('/'));
        if (FILE *f = fopen((dir + "/start").c_str(), "r")) {
            long long s = 0;
            if (fscanf(f, "%lld", &s) == 1) offset = s * 512;
            fclose(f);
        }
    }
    int idx = hostdev::real_disk_index(disk.substr(disk.rfind('/') + 1));
    if (idx < 0) {
        errno = ENODEV;
        return -1;
    }
    out.push_back({static_cast<uint32_t>(idx), offset, sectors(dir)});
    return 0;
}

}  // namespace

int vol_extents(device &dev, std::vector<disk_extent> &out) {
    out.clear();
    dev_impl *im = dev.impl();
    if (!im) {
        errno = EBADF;
        return -1;
    }
    if (!im->dd) return real_extents(*im, out);
    if (im->dd->noextents || im->dd->extents.empty()) {
        errno = EINVAL;
        return -1;
    }
    out = im->dd->extents;
    // Longer lists are cut to their first 1024 extents without an error.
    if (out.size() > 1024) out.resize(1024);
    return 0;
}

int vol_control(device &dev, vol_op op) {
    dev_impl *im = dev.impl();
    if (!im) {
        errno = EBADF;
        return -1;
    }
    if (!im->dd) {
        // The running system: a lock writes the file system back; the rest
        // needs rights this stand-in does not take.
        if (op == VOL_UNLOCK) return 0;
        if (op == VOL_LOCK && im->fd >= 0) return syncfs(im->fd) == 0 ? 0 : -1;
        errno = EPERM;
        return -1;
    }
    const hostdev::dev_desc &d = *im->dd;
    bool fail = false;
    switch (op) {
    case VOL_LOCK: fail = d.busy; break;
    case VOL_UNLOCK: break;
    case VOL_DISMOUNT: fail = d.nodismount; break;
    case VOL_FIND_NEW_DEVICES: fail = d.nofind; break;
    case VOL_RESCAN_BUS: fail = d.norescan; break;
    }
    if (fail) {
        // A refused lock is told apart from the other failures by its errno.
        errno = op == VOL_LOCK ? EACCES : EIO;
        return -1;
    }
    return 0;
}

}  // namespace plat
