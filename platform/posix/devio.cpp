/*
 * Opens devices by name for reading, seeking and flushing, and keeps a table of command devices.
 * When hostdev::current() gives a description, names are looked up there and reads are built from
 * its sector list; otherwise they lead to the sd disks, the root directory or a SCSI host of the
 * running system. A device works through the dev_impl made by open: with a descriptor the kernel
 * does the work, with dd the description does, and one that has just a port cannot be read.
 * Command devices are reached by slot number, under one shared lock.
 */
#include "platform/devio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/posix/hostdev.h"
#include "platform/sysinfo.h"

namespace plat::hostdev {

namespace {
std::vector<std::string> real_disks() {
    std::vector<std::string> v;
    if (DIR *d = opendir("/sys/block")) {
        while (dirent *e = readdir(d))
            if (strncmp(e->d_name, "sd", 2) == 0) v.push_back(e->d_name);
        closedir(d);
    }
    // sda..sdz before sdaa..
    std::sort(v.begin(), v.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return v;
}
}  // namespace

// n is a position in the sorted list, which is read anew on each call: with sda and sdc present, 1
// is sdc. A number outside the list gives an empty string.
std::string real_disk(int n) {
    std::vector<std::string> v = real_disks();
    return n >= 0 && static_cast<size_t>(n) < v.size() ? v[n] : std::string();
}

int real_disk_index(const std::string &blk) {
    std::vector<std::string> v = real_disks();
    auto it = std::find(v.begin(), v.end(), blk);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

}  // namespace plat::hostdev

namespace plat {

namespace {

int port_of(const std::string &n) {
    // scsiN:
    if (n.size() < 6 || strncasecmp(n.c_str(), "scsi", 4) != 0 || n.back() != ':') return -1;
    int v = 0;
    // The loop stops before the closing colon: "scsi12:" gives 1, then 1 * 10 + 2 = 12.
    for (size_t i = 4; i + 1 < n.size(); ++i) {
        // v is checked before it is multiplied, so it can reach 1000009 at most and does not
        // overflow an int.
        if (n[i] < '0' || n[i] > '9' || v > 100000) return -1;
        v = v * 10 + (n[i] - '0');
    }
    return v;
}

bool open_real(const std::string &n, unsigned access, dev_impl &im) {
    std::string path;
    if (strncasecmp(n.c_str(), "PhysicalDrive", 13) == 0 && n.size() > 13) {
        char *end = nullptr;
        long d = strtol(n.c_str() + 13, &end, 10);
        // Text after the number, as in "PhysicalDrive1x", leaves blk empty and so ends in ENOENT
        // like a disk that is not there.
        std::string blk = (*end == '\0') ? hostdev::real_disk(static_cast<int>(d)) : std::string();
        if (blk.empty()) {
            errno = ENOENT;
            return false;
        }
        path = "/dev/" + blk;
    } else if (strcasecmp(n.c_str(), "C:") == 0) {
        const char *root = env_get("DAXO_ROOT");
        path = root && *root ? root : "/";
    } else {
        int port = port_of(n);
        if (port < 0) {
            errno = ENOENT;
            return false;
        }
        char p[64];
        // For a port it is enough that sysfs lists the host; no descriptor is opened, and im gets
        // just the number.
        snprintf(p, sizeof p, "/sys/class/scsi_host/host%d", port);
        struct stat st;
        if (stat(p, &st) != 0) return false;
        im.port = port;
        return true;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    // A directory cannot be opened for writing, so a root that is a directory is opened read-only
    // whatever access asks for.
    int fl = S_ISDIR(st.st_mode) ? O_RDONLY
             : (access & DEV_WRITE) ? O_RDWR
             : O_RDONLY;
    int fd = ::open(path.c_str(), fl | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    im.fd = fd;
    im.path = path;
    return true;
}

}  // namespace

bool device::open(const char *name, unsigned access) {
    // The old device goes first, so after a failed open the object is closed and does not still
    // hold the previous device.
    close();
    std::string n = hostdev::strip_prefix(name);
    auto im = std::make_unique<dev_impl>();
    // While there is a description, a name it lacks fails with ENOENT even if the running system
    // has such a device.
    if (hostdev::desc *d = hostdev::current()) {
        if (hostdev::dev_desc *dd = hostdev::find_dev(*d, n)) {
            im->dd = dd;
        } else {
            int port = port_of(n);
            if (port < 0 || !d->ports.count(port)) {
                errno = ENOENT;
                return false;
            }
            im->port = port;
        }
    } else if (!open_real(n, access, *im)) {
        return false;
    }
    // impl_ takes ownership only once everything has succeeded; on the earlier returns the
    // unique_ptr frees the dev_impl.
    impl_ = im.release();
    return true;
}

void device::close() {
    if (!impl_) return;
    if (impl_->fd >= 0) ::close(impl_->fd);
    delete impl_;
    impl_ = nullptr;
}

bool device::seek(int64_t offset) {
    if (!impl_ || offset < 0) {
        errno = EINVAL;
        return false;
    }
    // pos is changed only after lseek has succeeded, so that it does not drift from the kernel's
    // offset.
    if (impl_->fd >= 0 && lseek(impl_->fd, offset, SEEK_SET) < 0) return false;
    impl_->pos = offset;
    return true;
}

long device::read(void *buf, size_t n) {
    if (!impl_) {
        errno = EBADF;
        return -1;
    }
    if (impl_->fd >= 0) {
        ssize_t r;
        do r = ::read(impl_->fd, buf, n);
        while (r < 0 && errno == EINTR);
        if (r > 0) impl_->pos += r;
        return static_cast<long>(r);
    }
    if (!impl_->dd) {
        errno = EINVAL;
        return -1;
    }
    const hostdev::dev_desc &d = *impl_->dd;
    int64_t pos = impl_->pos;
    // A position at or past the end reads as end of file. This also keeps d.size - pos above zero
    // in the next step.
    if (pos >= d.size) return 0;
    size_t cnt = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), d.size - pos));
    uint8_t *out = static_cast<uint8_t *>(buf);
    // Whatever the description does not list reads as zeros, so the buffer is cleared before the
    // listed pieces are laid over it.
    memset(out, 0, cnt);
    for (const auto &[off, b] : d.sectors) {
        // Each piece is cut to the part that overlaps the read. With pos 500 and cnt 100, a
        // 512-byte piece at 512 gives lo 512 and hi 600: 88 bytes go to out + 12.
        int64_t lo = std::max(off, pos), hi = std::min<int64_t>(off + static_cast<int64_t>(b.size()), pos + static_cast<int64_t>(cnt));
        if (lo < hi) memcpy(out + (lo - pos), b.data() + (lo - off), static_cast<size_t>(hi - lo));
    }
    impl_->pos += static_cast<int64_t>(cnt);
    return static_cast<long>(cnt);
}

int device::flush() {
    if (!impl_) {
        errno = EBADF;
        return -1;
    }
    // A read-only file system is reported with the same code as a write-protected device of the
    // description, so callers have one case to test.
    if (impl_->fd >= 0) return fsync(impl_->fd) == 0 ? 0 : (errno == EROFS ? DEV_EWPROTECT : -1);
    if (impl_->dd && impl_->dd->wprotect) {
        errno = EROFS;
        return DEV_EWPROTECT;
    }
    if (impl_->dd && impl_->dd->noflush) {
        errno = EIO;
        return -1;
    }
    return 0;
}

}  // namespace plat

namespace plat {
bool dev_described() { return hostdev::current() != nullptr; }
void dev_reset() { hostdev::reset(); }
}  // namespace plat

// ---- command devices ----


namespace plat::hostdev {

namespace {
std::mutex g_cmddev_mu;
// Made on the first open: most runs of a command open no command device,
// and a table built before main would cost every run.
std::vector<cmddev_ent> &cmddevs() {
    static std::vector<cmddev_ent> t(CMDDEV_MAX);
    return t;
}
}  // namespace

std::mutex &cmddev_lock() { return g_cmddev_mu; }

// Takes no lock itself: the caller must hold cmddev_lock() for the call and for as long as it uses
// the pointer. A number out of range and a free slot both give nullptr.
cmddev_ent *cmddev_slot(int fd) {
    if (fd < 0 || fd >= CMDDEV_MAX || !cmddevs()[fd].used) return nullptr;
    return &cmddevs()[fd];
}

int cmddev_connect(const std::string &sock) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (sock.size() + 1 > sizeof a.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The name starts after a zero byte, which on Linux makes it an abstract socket name with no
    // file behind it. Its end is given by len, not by a terminator, so len must count that leading
    // byte and the name exactly.
    memcpy(a.sun_path + 1, sock.data(), sock.size());
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sock.size());
    if (connect(s, reinterpret_cast<sockaddr *>(&a), len) != 0) {
        // close may overwrite errno, so the cause is kept first. A refused connection means that
        // nobody listens on the name, which callers see as a device that does not exist.
        int e = errno;
        ::close(s);
        errno = e == ECONNREFUSED ? ENOENT : e;
        return -1;
    }
    return s;
}

}  // namespace plat::hostdev

namespace plat {

int cmddev_open(const char *name) {
    std::string n = hostdev::strip_prefix(name);
    std::string sock;
    int fd = -1;
    if (hostdev::desc *d = hostdev::current()) {
        hostdev::dev_desc *dd = hostdev::find_dev(*d, n);
        if (!dd || dd->cmdsock.empty()) {
            errno = ENOENT;
            return -1;
        }
        sock = dd->cmdsock;
        fd = hostdev::cmddev_connect(sock);
    } else {
        // The running system: a disk of its own, driven through SG_IO.
        std::string blk;
        if (strncasecmp(n.c_str(), "PhysicalDrive", 13) == 0 && n.size() > 13) {
            char *end = nullptr;
            long k = strtol(n.c_str() + 13, &end, 10);
            if (*end == '\0') blk = hostdev::real_disk(static_cast<int>(k));
        }
        if (blk.empty()) {
            errno = ENOENT;
            return -1;
        }
        fd = ::open(("/dev/" + blk).c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) return -1;
    // The lock is taken only after the device has been opened, so a slow open does not hold up
    // users of other slots. The caller gets the slot number, not the descriptor; with all slots in
    // use the descriptor is closed again.
    std::lock_guard<std::mutex> l(hostdev::cmddev_lock());
    for (int i = 0; i < CMDDEV_MAX; ++i) {
        hostdev::cmddev_ent &e = hostdev::cmddevs()[i];
        if (e.used) continue;
        e.used = true;
        e.fd = fd;
        e.sock = sock;
        e.pos = 0;
        return i;
    }
    ::close(fd);
    errno = EMFILE;
    return -1;
}

int cmddev_close(int fd) {
    std::lock_guard<std::mutex> l(hostdev::cmddev_lock());
    hostdev::cmddev_ent *e = hostdev::cmddev_slot(fd);
    if (!e) {
        errno = EBADF;
        return -1;
    }
    if (e->fd >= 0) ::close(e->fd);
    *e = hostdev::cmddev_ent{};
    return 0;
}

int64_t cmddev_seek(int fd, int64_t offset, int how) {
    std::lock_guard<std::mutex> l(hostdev::cmddev_lock());
    hostdev::cmddev_ent *e = hostdev::cmddev_slot(fd);
    if (!e) {
        errno = EBADF;
        return -1;
    }
    // how is 0 for an absolute offset and 1 for one relative to the current position; another
    // value becomes -1 and fails like a negative position. Nothing is sent to the device, only the
    // stored position moves.
    int64_t np = how == 0 ? offset : how == 1 ? e->pos + offset : -1;
    if (np < 0) {
        errno = EINVAL;
        return -1;
    }
    e->pos = np;
    return np;
}

}  // namespace plat
