// Windows host layer, naming side: host disks behind object words and
// volumes, and the physical drive behind a device or command-device name.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/daxodg.h"
#include "foundation/sdaxowin.h"
#include "foundation/sdaxowin_dosdev.h"
#include "foundation/timer.h"
#include "platform/volume.h"

namespace {

constexpr const char *SRC = "sdaxowin";
constexpr const char *CMD_PREFIX = "\\\\.\\CMD";
constexpr const char *MSG_RESCAN = "fntophdr : waits for PnP and try re-scanning.\n";
constexpr int RESCAN_TICKS = 1000;  // 10 seconds for plug and play to settle
constexpr size_t MAX_EXTENTS = 1024;

void syserr(const char *call, const char *func, int line) {
    dg_seterr(0, SRC, line, call, "%s", func);
    dg_prterr();
    dg_clrerr();
}

bool begins(const char *s, const char *p) { return strncmp(s, p, strlen(p)) == 0; }
bool ibegins(const char *s, const char *p) { return strncasecmp(s, p, strlen(p)) == 0; }

int first_number(const char *s) {
    const char *rest = nullptr;
    return getdevno(s, &rest, nullptr);
}

// ---- finddrive ----

int g_low = -1, g_high = -1;
// Extents of the volume finddrive is in the middle of, indexed by *extent. They are shared along
// with g_low, g_high and g_disp, so one walk has to end before another begins.
std::vector<plat::disk_extent> g_ext;
char g_disp[256];

// The display name of a DOS name with its target (disk of the first
// extent for volumes).
void display_name(const char *dosname, const char *target, int disk, char *out) {
    // The front part: a drive letter X: or a mounted directory X:\dir.
    std::string front;
    // C: or E:\mnt\data goes in front of the tail, as in C:\Vol3\Dsk0. Other names, such as
    // Volume{x}, leave the front empty.
    if (isalpha(static_cast<unsigned char>(dosname[0])) && dosname[1] == ':' &&
        (dosname[2] == '\0' || dosname[2] == '\\'))
        front = dosname;
    char tail[96];
    const char *dm = "\\Device\\HarddiskDmVolumes";
    if (begins(target, "\\Device\\HarddiskVolume") || begins(target, dm)) {
        // For the DmVolumes targets the last component picks the tag: Volume gives Dms, Stripe
        // gives Dmt and Raid gives Dmr. Anything else is shown as Vol.
        const char *last = strrchr(target, '\\');
        last = last ? last + 1 : target;
        int n;
        if (begins(target, dm) && begins(last, "Volume"))
            snprintf(tail, sizeof tail, "\\Dms%d\\Dsk%d", first_number(last), disk);
        else if (begins(target, dm) && begins(last, "Stripe"))
            snprintf(tail, sizeof tail, "\\Dmt%d\\Dsk%d", first_number(last), disk);
        else if (begins(target, dm) && begins(last, "Raid"))
            snprintf(tail, sizeof tail, "\\Dmr%d\\Dsk%d", first_number(last), disk);
        else
            n = first_number(target), snprintf(tail, sizeof tail, "\\Vol%d\\Dsk%d", n, disk);
    } else {
        // The target must begin with \Device\Harddisk, which finddrive has checked, or the offset
        // would be wrong. On disk 0, Partition1 gives \Dsk0\p1, Partition0 or a DR component gives
        // Harddisk0, and the rest gives Unknown0.
        const char *comp = strchr(target + strlen("\\Device\\Harddisk"), '\\');
        comp = comp ? comp + 1 : "";
        int m = begins(comp, "Partition") ? first_number(comp) : -1;
        if (m > 0)
            snprintf(tail, sizeof tail, "\\Dsk%d\\p%d", disk, m);
        else if (m == 0 || begins(comp, "DR"))
            snprintf(tail, sizeof tail, "Harddisk%d", disk);
        else
            snprintf(tail, sizeof tail, "Unknown%d", disk);
    }
    snprintf(out, 256, "%s%s", front.c_str(), tail);
}

int finddrive_numeric(int64_t *cursor, const char *word, char *devname, char *dispname) {
    if (*cursor == 1) {
        *cursor = 2;
        const char *w = word ? word : "";
        // Skips a drive letter, so that C:\Vol3 is recognised in the same way as \Vol3.
        const char *w2 = (w[0] && w[1] == ':') ? w + 2 : w;
        if (begins(w2, "\\Vol") || begins(w2, "\\Dms") || begins(w2, "\\Dmt") || begins(w2, "\\Dsk") ||
            begins(w, "BAYIDENT:")) {
            snprintf(dispname, 256, "%s", w);
            snprintf(devname, 512, "%s???", "\\\\.\\");
            // An empty range, so the call after this -2 returns -1 and ends the walk.
            g_low = 1, g_high = 0;
            return -2;
        }
        const char *rest = nullptr;
        g_low = getdevno(w, &rest, nullptr);
        g_high = g_low;
        // A second number in the rest of the word is the upper end of the range. Without one the
        // range holds a single disk.
        if (g_low >= 0 && rest) {
            std::string r = rest;  // getdevno keeps its copy in a static buffer
            const char *r2 = nullptr;
            int hi = getdevno(r.c_str(), &r2, nullptr);
            if (hi >= 0) g_high = hi;
        }
        // Accepts the ends in either order: 5 and 2 give disks 2 to 5.
        if (g_high < g_low) std::swap(g_low, g_high);
    }
    if (g_low < 0 || g_high < g_low) return -1;
    snprintf(dispname, 256, "Harddisk%d", g_low);
    snprintf(devname, 512, "\\\\.\\PhysicalDrive%d", g_low);
    // g_low is also the running position: for 2 to 4 the calls return 2, 3, 4 and then -1. No
    // device is opened, so a returned number does not prove that the disk exists.
    return g_low++;
}

}  // namespace

int finddrive(int64_t *cursor, int *extent, const char *word, char *devname, char *dispname) {
    // The caller picks the mode with the first cursor value: 1 counts through disk numbers, 0
    // walks the DOS names. The value must then be passed back unchanged.
    if (*cursor == 1 || *cursor == 2) return finddrive_numeric(cursor, word, devname, dispname);
    if (*cursor == 0) *extent = 0;
    if (*extent != 0) {
        if (*extent < 0 || static_cast<size_t>(*extent) >= g_ext.size()) {
            *extent = 0;
            // *extent is 0 now, so the inner call goes straight to the next name and cannot
            // recurse again.
            return finddrive(cursor, extent, word, devname, dispname);
        }
        int disk = static_cast<int>(g_ext[*extent].disk);
        // Replaces the last component for each further extent: C:\Vol3\Dsk0 becomes C:\Vol3\Dsk1.
        // devname is not written here, so the caller has to keep it from the call before.
        char *last = strrchr(g_disp, '\\');
        if (last) *last = '\0';
        std::string d = std::string(g_disp) + "\\Dsk" + std::to_string(disk);
        snprintf(g_disp, sizeof g_disp, "%s", d.c_str());
        snprintf(dispname, 256, "%s", g_disp);
        // Back to 0 after the last extent, which sends the next call on to the next name. With two
        // extents the first call sets 1 and the second returns g_ext[1] and clears it.
        if (static_cast<size_t>(++*extent) >= g_ext.size()) *extent = 0;
        return disk;
    }
    char target[512];
    while (finddosdev(cursor, word ? word : "", devname, 512)) {
        const char *bare = begins(devname, "\\\\.\\") ? devname + 4 : devname;
        if (!qrydosdev_mp(bare, target, sizeof target)) continue;
        target[sizeof target - 1] = '\0';
        // Volume targets begin with this text too and pass; names that lead to other kinds of
        // device are skipped.
        if (!begins(target, "\\Device\\Harddisk")) continue;
        int disk;
        // The number in a volume's target is not a disk number, so the disk is read from the
        // extents of the opened volume.
        if (begins(target, "\\Device\\HarddiskVolume") || begins(target, "\\Device\\HarddiskDmVolumes")) {
            plat::device dev;
            if (!sdaxowin_open(dev, devname, 0)) {
                syserr("#Createfile", "finddrive", __LINE__);
                continue;
            }
            if (plat::vol_extents(dev, g_ext) < 0) {
                syserr("#DeviceIoControl", "finddrive", __LINE__);
                continue;
            }
            if (g_ext.empty()) continue;
            if (g_ext.size() > MAX_EXTENTS) g_ext.resize(MAX_EXTENTS);
            if (g_ext.size() >= 2) *extent = 1;
            disk = static_cast<int>(g_ext[0].disk);
        } else {
            disk = first_number(target);
            if (disk < 0) continue;
        }
        display_name(bare, target, disk, g_disp);
        snprintf(dispname, 256, "%s", g_disp);
        return disk;
    }
    return -1;
}

const char *getdiskname(const char *volname) {
    // Overwritten by the next call, so a caller that needs the text longer must copy it.
    static char text[64];
    snprintf(text, sizeof text, "Unknown");
    plat::device dev;
    std::vector<plat::disk_extent> ext;
    if (!sdaxowin_open(dev, volname, 0) || plat::vol_extents(dev, ext) < 0 || ext.empty()) return text;
    // One extent on disk 0 gives Harddisk0, three extents starting there give Harddisk0[3]. The
    // bracket counts extents, not separate disks.
    if (ext.size() == 1)
        snprintf(text, sizeof text, "%s%d", "Harddisk", static_cast<int>(ext[0].disk));
    else
        snprintf(text, sizeof text, "%s%d[%d]", "Harddisk", static_cast<int>(ext[0].disk), static_cast<int>(ext.size()));
    return text;
}

// ---- command-device names ----

int cmddev_name(int serial, int ldev, const char *port, int hg, char *out, size_t size) {
    // A negative hg leaves the group out. Serial 64015, LDEV 10, port CL1-A and group 2 give
    // \\.\CMD-64015-10-CL1-A-2.
    int n = hg >= 0 ? snprintf(out, size, "%s-%d-%d-%s-%d", CMD_PREFIX, serial, ldev, port, hg)
                    : snprintf(out, size, "%s-%d-%d-%s", CMD_PREFIX, serial, ldev, port);
    // snprintf returns the length it needed, so a value of size or more means the name was cut,
    // and that counts as failure.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

bool cmddev_match(const char *given, int serial, int ldev, const char *port, int hg) {
    char full[128];
    if (!given || !port || cmddev_name(serial, ldev, port, hg, full, sizeof full) < 0) return false;
    // Where whole components end: the prefix, serial, LDEV, port, host group.
    size_t ends[5];
    int k = 0;
    char part[64];
    ends[k++] = strlen(CMD_PREFIX);
    snprintf(part, sizeof part, "%s-%d", CMD_PREFIX, serial), ends[k++] = strlen(part);
    snprintf(part, sizeof part, "%s-%d-%d", CMD_PREFIX, serial, ldev), ends[k++] = strlen(part);
    // Measured from the port's length, so a dash within the port does not count as an end. For
    // \\.\CMD-64015-10-CL1-A the ends are 7, 13, 16 and 22.
    ends[k++] = ends[2] + 1 + strlen(port);
    if (hg >= 0) ends[k++] = strlen(full);
    size_t n = strlen(given), len = strlen(full);
    if (n > len || strncasecmp(full, given, n) != 0) return false;
    // \\.\CMD-64015 matches with or without a dash behind it, but \\.\CMD-640 does not, as it
    // stops inside the serial. A shorter name therefore matches every device below it.
    for (int i = 0; i < k; ++i)
        if (n == ends[i] || (n == ends[i] + 1 && full[ends[i]] == '-')) return true;
    return false;
}

namespace {

const char *volume_to_drive(const char *name, char *out, size_t size) {
    plat::device dev;
    std::vector<plat::disk_extent> ext;
    // Only the first extent counts: a volume spread over several disks gives the disk on which
    // that extent lies.
    if (!dev.open(name, 0) || plat::vol_extents(dev, ext) < 0 || ext.empty()) return nullptr;
    snprintf(out, size, "\\\\.\\PhysicalDrive%d", static_cast<int>(ext[0].disk));
    return out;
}

// The command devices visible now, in DOS-name order, for each: fn(identity,
// physical drive name); stops when fn answers true.
template <typename F>
void walk_cmddevs(F fn) {
    dosdev_cursor k = 0;
    char name[64];
    while (finddosdev(&k, "PhysicalDrive", name, sizeof name)) {
        const sdev_inqinfo *info = sdev_inq83(0, 0, 0, name);
        // sdev_inq_err() is compared by address, as a marker for a failed inquiry. Such disks and
        // those that are not command devices are skipped without ending the walk.
        if (!info || info == sdev_inq_err() || !info->cmddev) continue;
        if (fn(*info, name)) return;
    }
}

// Linked to itself, so the list is empty and valid before the first walk.
cmddev_node g_head = {&g_head, &g_head, 0, 0, 0, 0, "", ""};
bool g_built = false;

}  // namespace

const char *fntophdr(const char *devname) {
    static char result[80];
    if (!devname) return nullptr;
    if (!ibegins(devname, CMD_PREFIX)) return volume_to_drive(devname, result, sizeof result);
    // The first pass runs at once. Only if it finds nothing does a second follow, after the wait,
    // so an unknown name costs the full delay before null is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt) {
            os_sleep(RESCAN_TICKS);
            dg_log("%s", MSG_RESCAN);
        }
        sdaxowin_dosdev_reset();  // see disks that appeared since the last walk
        bool found = false;
        walk_cmddevs([&](const sdev_inqinfo &info, const char *name) {
            if (!cmddev_match(devname, info.serial, info.ldev, info.port, info.hg_valid ? info.hg : -1))
                return false;
            snprintf(result, sizeof result, "%s", name);
            // True stops the walk, so when a short name matches several devices the first in
            // DOS-name order is taken.
            return found = true;
        });
        if (found) return result;
    }
    return nullptr;
}

const char *cmddev_tophdr(const char *devname) {
    static char result[80];
    if (!devname) return nullptr;
    if (!ibegins(devname, CMD_PREFIX)) return volume_to_drive(devname, result, sizeof result);
    if (!g_built) {
        // Set before the walk, so an empty result is kept as well. Unlike fntophdr, this does not
        // look for new disks until cmddev_reset.
        g_built = true;
        walk_cmddevs([](const sdev_inqinfo &info, const char *name) {
            cmddev_node *n = new (std::nothrow) cmddev_node{};
            // A device without memory for its node is left out, and the walk goes on.
            if (!n) return false;
            n->serial = info.serial;
            n->ldev = info.ldev;
            n->hg_valid = info.hg_valid;
            n->hg = info.hg;
            size_t pl = strnlen(info.port, sizeof n->port - 1);  // the node keeps 9 characters
            memcpy(n->port, info.port, pl);
            n->port[pl] = '\0';
            snprintf(n->devname, sizeof n->devname, "%s", name);
            // Appending at the tail keeps DOS-name order, so the search below picks the first
            // match just as fntophdr does.
            n->prev = g_head.prev;
            n->next = &g_head;
            g_head.prev->next = n;
            g_head.prev = n;
            return false;
        });
    }
    for (cmddev_node *n = g_head.next; n != &g_head; n = n->next)
        if (cmddev_match(devname, n->serial, n->ldev, n->port, n->hg_valid ? n->hg : -1)) {
            snprintf(result, sizeof result, "%s", n->devname);
            return result;
        }
    return nullptr;
}

void cmddev_reset() {
    for (cmddev_node *n = g_head.next; n != &g_head;) {
        // Read before the node is deleted, as its links are gone afterwards.
        cmddev_node *next = n->next;
        delete n;
        n = next;
    }
    g_head.next = g_head.prev = &g_head;
    g_built = false;
}
