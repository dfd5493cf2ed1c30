/*
 * Sends SCSI commands and gathers device identity from the kernel's SG_IO and sysfs, from a
 * description held by hostdev, or over a command-device socket. The calls that take a device use
 * the description attached to it, if there is one, and turn to the real system otherwise.
 * scsi_passthrough works by slot instead and keeps a socket connection open between calls until an
 * exchange loses it. The cmddev_ functions are the serving end: listen, accept, then receive and
 * send whole packets. A SCSI error status still counts as a successful call; failures of the
 * transport itself come back as a return code with errno.
 */
#include "platform/scsi.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "platform/posix/hostdev.h"

namespace plat {

namespace {

// Linux has no "not ready" failure of the pass-through itself; a fixture
// asks for it with "inqerr NAME std notready".
int real_inquiry(int fd, int evpd, int page, int timeout_s, uint8_t *data, scsi_inq_result *res) {
    // INQUIRY: opcode 0x12, the EVPD bit, the page code, and 0xFF as the allocation length.
    uint8_t cdb[6] = {0x12, static_cast<uint8_t>(evpd ? 1 : 0), static_cast<uint8_t>(page), 0, 0xFF, 0};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    // The caller's buffer must have room for 255 bytes, whatever the device sends.
    io.dxferp = data;
    io.dxfer_len = 255;
    io.sbp = res->sense;
    io.mx_sb_len = sizeof res->sense;
    io.timeout = static_cast<unsigned>(timeout_s) * 1000u;
    if (ioctl(fd, SG_IO, &io) < 0) return SCSI_FAIL;
    res->status = io.status;
    // resid is the part not transferred, so 219 left over means 36 bytes came. A value out of
    // range counts as no data.
    res->length = io.resid >= 0 && io.resid <= 255 ? 255 - static_cast<size_t>(io.resid) : 0;
    return SCSI_OK;
}

int sock_inquiry(const std::string &sock, int evpd, int page, int timeout_s, uint8_t *data, scsi_inq_result *res);

// "/dev/sda" gives "sda". A path outside /dev gives an empty string, which callers take as no
// block device.
std::string blk_of(const dev_impl &im) {
    size_t s = im.path.rfind('/');
    return im.path.rfind("/dev/", 0) == 0 && s != std::string::npos ? im.path.substr(s + 1) : std::string();
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> read_file(const std::string &p) {
    std::vector<uint8_t> v;
    if (FILE *f = fopen(p.c_str(), "rb")) {
        uint8_t b[1024];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0) v.insert(v.end(), b, b + n);
        fclose(f);
    }
    return v;
}

// H:C:T:L of a sysfs device directory name.
bool hctl(const char *s, int v[4]) { return sscanf(s, "%d:%d:%d:%d", &v[0], &v[1], &v[2], &v[3]) == 4; }

// Stores in host byte order, and by memcpy because p need not be aligned.
void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// Lays the units out as the port driver does.
long layout(const std::map<int, int> &initiator, const std::vector<hostdev::lun_desc> &luns, uint8_t *buf,
            size_t cap) {
    // The highest bus number decides the table size: buses 0 and 2 give three entries, with entry
    // 1 left zero. Each unit's bus must lie below this count, since it indexes the table and last.
    int nbus = initiator.empty() ? 0 : initiator.rbegin()->first + 1;
    size_t pos = SCSI_BUSINFO_BUS0 + SCSI_BUSDATA_SIZE * static_cast<size_t>(nbus);
    if (pos > cap) {
        errno = ENOSPC;
        return -1;
    }
    memset(buf, 0, pos);
    buf[0] = static_cast<uint8_t>(nbus);
    for (const auto &[b, iid] : initiator) buf[SCSI_BUSINFO_BUS0 + 8 * b + 1] = static_cast<uint8_t>(iid);
    // Offset of the unit placed last on each bus. Zero can mean none because units start after the
    // bus table.
    std::vector<size_t> last(static_cast<size_t>(nbus), 0);
    for (const hostdev::lun_desc &l : luns) {
        // Units start on multiples of 8: 45 is rounded up to 48, while 48 stays.
        pos = (pos + 7) & ~size_t(7);
        size_t need = SCSI_INQDATA_HDR + l.inq.size();
        // On ENOSPC the buffer keeps the units already written.
        if (pos + need > cap) {
            errno = ENOSPC;
            return -1;
        }
        uint8_t *e = buf + pos;
        memset(e, 0, SCSI_INQDATA_HDR);
        e[0] = static_cast<uint8_t>(l.path), e[1] = static_cast<uint8_t>(l.target),
        e[2] = static_cast<uint8_t>(l.lun), e[3] = static_cast<uint8_t>(l.claimed);
        put32(e + 4, static_cast<uint32_t>(l.inq.size()));
        if (!l.inq.empty()) memcpy(e + SCSI_INQDATA_HDR, l.inq.data(), l.inq.size());
        uint8_t *bd = buf + SCSI_BUSINFO_BUS0 + 8 * static_cast<size_t>(l.bus);
        bd[0] = static_cast<uint8_t>(bd[0] + 1);
        // Links the units of a bus by offset from the start of the buffer. With units at 48 and
        // 104, the bus entry points to 48, the unit at 48 points to 104, and the zero link left in
        // the last one ends the chain.
        if (last[l.bus])
            put32(buf + last[l.bus] + 8, static_cast<uint32_t>(pos));
        else
            put32(bd + 4, static_cast<uint32_t>(pos));
        last[l.bus] = pos;
        pos += need;
    }
    return static_cast<long>(pos);
}

}  // namespace

// SCSI_OK means only that the device answered; res->status and res->sense tell whether it accepted
// the command. data needs room for 255 bytes.
int scsi_inquiry(device &dev, int evpd, int page, int timeout_s, uint8_t *data, scsi_inq_result *res) {
    *res = scsi_inq_result{};
    dev_impl *im = dev.impl();
    if (!im) {
        errno = EBADF;
        return SCSI_FAIL;
    }
    if (!im->dd) {
        if (im->fd < 0) {
            errno = ENOTTY;
            return SCSI_FAIL;
        }
        return real_inquiry(im->fd, evpd, page, timeout_s, data, res);
    }
    const hostdev::dev_desc &d = *im->dd;
    // A command socket takes precedence over the inquiry data and faults in the description.
    if (!d.cmdsock.empty()) return sock_inquiry(d.cmdsock, evpd, page, timeout_s, data, res);
    bool p83 = evpd && page == 0x83;
    if (evpd && !p83) {
        // Only the standard data and page 0x83 can be described. Any other page is answered as a
        // disk would: CHECK CONDITION (2), sense key 5, additional code 0x24, invalid field in the
        // command.
        res->status = 2, res->sense[2] = 5, res->sense[12] = 0x24;
        return SCSI_OK;
    }
    // The fault is applied before looking for data, so a page can fail whether or not it has any.
    const hostdev::inq_fault &f = p83 ? d.fault_83 : d.fault_std;
    switch (f.how) {
    case hostdev::inq_fault::NOTREADY: errno = EAGAIN; return SCSI_NOTREADY;
    case hostdev::inq_fault::FAIL: errno = EIO; return SCSI_FAIL;
    case hostdev::inq_fault::STATUS:
        res->status = f.status, res->sense[2] = f.key, res->sense[12] = f.asc;
        return SCSI_OK;
    case hostdev::inq_fault::NONE: break;
    }
    if (!(p83 ? d.has_inq83 : d.has_inq)) {  // no such page: ILLEGAL REQUEST
        res->status = 2, res->sense[2] = 5, res->sense[12] = 0x24;
        return SCSI_OK;
    }
    const std::vector<uint8_t> &b = p83 ? d.inq83 : d.inq;
    // Cut to 255 bytes, the same limit a real device is given.
    res->length = std::min<size_t>(b.size(), 255);
    memcpy(data, b.data(), res->length);
    return SCSI_OK;
}

// len receives the full size even when out is smaller: 96 bytes with a cap of 36 copies 36 and
// reports 96, so the caller can see the cut.
int storage_inquiry(device &dev, uint8_t *out, size_t cap, size_t *len) {
    dev_impl *im = dev.impl();
    std::vector<uint8_t> b;
    if (im && im->dd) {
        // A described device without this data fails here and does not fall back to the host's
        // sysfs.
        if (!im->dd->has_prop) {
            errno = EIO;
            return -1;
        }
        b = im->dd->prop;
    } else {
        std::string blk = im ? blk_of(*im) : std::string();
        if (!blk.empty()) b = read_file("/sys/block/" + blk + "/device/inquiry");
        if (b.empty()) {
            errno = ENOTSUP;
            return -1;
        }
    }
    *len = b.size();
    memcpy(out, b.data(), std::min(cap, b.size()));
    return 0;
}

// Splits the device identification page (0x83) into its descriptors, or copies the list from the
// description.
int storage_idents(device &dev, std::vector<storage_ident> &out) {
    out.clear();
    dev_impl *im = dev.impl();
    if (im && im->dd) {
        if (!im->dd->has_propid) {
            errno = EIO;
            return -1;
        }
        out = im->dd->propid;
        return 0;
    }
    std::string blk = im ? blk_of(*im) : std::string();
    std::vector<uint8_t> p = blk.empty() ? std::vector<uint8_t>() : read_file("/sys/block/" + blk + "/device/vpd_pg83");
    if (p.size() < 4) {
        errno = ENOTSUP;
        return -1;
    }
    // Bytes 2 and 3 hold the page length, high byte first and without the 4-byte header: 0x01 0x10
    // is 272, so the end is at 276. It is limited to what was really read.
    size_t end = std::min(p.size(), 4 + (static_cast<size_t>(p[2]) << 8 | p[3]));
    for (size_t i = 4; i + 4 <= end;) {
        size_t n = p[i + 3];
        // A descriptor that runs past the end stops the walk; those before it are kept and the
        // call still succeeds.
        if (i + 4 + n > end) break;
        // The low four bits of the first two bytes are the code set and the identifier type; the
        // high bits are masked off.
        out.push_back({static_cast<uint8_t>(p[i] & 0x0F), static_cast<uint8_t>(p[i + 1] & 0x0F),
                       std::vector<uint8_t>(p.begin() + static_cast<long>(i) + 4, p.begin() + static_cast<long>(i + 4 + n))});
        i += 4 + n;
    }
    return 0;
}

long scsi_bus_data(device &dev, uint8_t *buf, size_t cap) {
    dev_impl *im = dev.impl();
    if (!im || im->port < 0) {
        errno = ENOTTY;
        return -1;
    }
    // With a description loaded, the real bus is never consulted, and a port it lacks gives
    // ENOENT.
    if (hostdev::desc *d = hostdev::current()) {
        auto it = d->ports.find(im->port);
        if (it == d->ports.end()) {
            errno = ENOENT;
            return -1;
        }
        return layout(it->second.initiator, it->second.luns, buf, cap);
    }
    std::map<int, int> initiator;
    std::vector<hostdev::lun_desc> luns;
    if (DIR *dir = opendir("/sys/bus/scsi/devices")) {
        while (dirent *e = readdir(dir)) {
            int v[4];
            // Entries such as "host0" or "target0:0:1" are not four numbers and are skipped, as
            // are units of other hosts. "2:0:1:0" is host 2, channel 0, target 1, unit 0.
            if (!hctl(e->d_name, v) || v[0] != im->port || v[1] > 255) continue;
            std::string base = std::string("/sys/bus/scsi/devices/") + e->d_name;
            std::vector<uint8_t> inq = read_file(base + "/inquiry");
            // sysfs shows a "driver" link only while a driver is bound to the unit.
            bool claimed = access((base + "/driver").c_str(), F_OK) == 0;
            initiator.emplace(v[1], 7);
            // The channel number serves as both bus and path.
            luns.push_back({v[1], v[1], v[2], v[3], claimed ? 1 : 0, std::move(inq)});
        }
        closedir(dir);
    }
    // readdir gives no fixed order; sorting makes the chains that layout builds repeatable.
    std::sort(luns.begin(), luns.end(), [](const hostdev::lun_desc &a, const hostdev::lun_desc &b) {
        return std::tie(a.bus, a.target, a.lun) < std::tie(b.bus, b.target, b.lun);
    });
    return layout(initiator, luns, buf, cap);
}

int scsi_get_address(device &dev, scsi_address *out) {
    dev_impl *im = dev.impl();
    if (im && im->dd) {
        if (!im->dd->has_addr) {
            errno = EINVAL;
            return -1;
        }
        *out = im->dd->addr;
        return 0;
    }
    std::string blk = im ? blk_of(*im) : std::string();
    char target[512];
    // The "device" link of a disk ends in its address, for example "2:0:1:0". readlink adds no
    // terminator, so one byte is kept for it.
    ssize_t n = blk.empty() ? -1 : readlink(("/sys/block/" + blk + "/device").c_str(), target, sizeof target - 1);
    int v[4];
    if (n <= 0) {
        errno = EINVAL;
        return -1;
    }
    target[n] = '\0';
    const char *s = strrchr(target, '/');
    // Block devices that are not on a SCSI bus have some other link name and end up here.
    if (!hctl(s ? s + 1 : target, v)) {
        errno = EINVAL;
        return -1;
    }
    *out = {8, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
            static_cast<uint8_t>(v[3])};
    return 0;
}

}  // namespace plat

// ---- pass-through on command devices ----


namespace plat {

namespace {

// Positive when fd can be read or has hung up, 0 on timeout, negative on error. An interrupted
// wait starts again with the full ms.
int wait_in(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r;
}

// One exchange on a connected command-device socket. SCSI_PT_NOTCONN when
// no reply came in time or the connection is gone; the caller then drops
// the connection, so a late reply can never answer a later request.
int sock_exchange(int s, const scsi_pt_req &req, scsi_pt_out &out) {
    // Refused before anything is sent. This is SCSI_FAIL, so the caller keeps its connection.
    if (req.len > CMDDEV_WIRE_MAXDATA || req.cdblen > 16) {
        errno = EINVAL;
        return SCSI_FAIL;
    }
    bool sends = req.dir == SCSI_DIR_OUT;
    std::vector<uint8_t> pkt(sizeof(cmddev_wire_req) + (sends ? req.len : 0));
    cmddev_wire_req h{};
    memcpy(h.cdb, req.cdb, sizeof h.cdb);
    h.cdblen = req.cdblen;
    h.dir = req.dir;
    h.len = req.len;
    h.timeout_ms = req.timeout_ms;
    memcpy(pkt.data(), &h, sizeof h);
    if (sends && req.len) memcpy(pkt.data() + sizeof h, req.data, req.len);
    ssize_t n;
    do n = send(s, pkt.data(), pkt.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    // Header and data travel as one packet, so a partial send counts as a lost connection.
    // MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE.
    if (n != static_cast<ssize_t>(pkt.size())) {
        errno = ENOTCONN;
        return SCSI_PT_NOTCONN;
    }
    // A larger value would turn negative as an int, and poll takes a negative timeout as no limit.
    int w = wait_in(s, static_cast<int>(req.timeout_ms > INT32_MAX ? INT32_MAX : req.timeout_ms));
    if (w <= 0) {
        errno = w == 0 ? ETIMEDOUT : errno;
        return SCSI_PT_NOTCONN;
    }
    std::vector<uint8_t> rep(sizeof(cmddev_wire_rep) + CMDDEV_WIRE_MAXDATA);
    do n = recv(s, rep.data(), rep.size(), 0);
    while (n < 0 && errno == EINTR);
    // Also covers 0, which means that the peer closed the connection.
    if (n < static_cast<ssize_t>(sizeof(cmddev_wire_rep))) {
        errno = ENOTCONN;
        return SCSI_PT_NOTCONN;
    }
    cmddev_wire_rep r;
    memcpy(&r, rep.data(), sizeof r);
    out.status = r.status;
    // The peer's length is limited to the array it describes.
    out.senselen = std::min<uint32_t>(r.senselen, CMDDEV_WIRE_SENSE);
    memcpy(out.sense, r.sense, CMDDEV_WIRE_SENSE);
    size_t got = static_cast<size_t>(n) - sizeof r;
    out.xferred = r.xferred;
    if (req.dir == SCSI_DIR_IN) {
        // Never more than the reply holds, nor than the caller asked for.
        size_t k = std::min<size_t>({got, req.len, r.xferred});
        if (k) memcpy(req.data, rep.data() + sizeof r, k);
        // If 255 bytes were asked for and the peer claims 96 but sends 36, the count is 36.
        out.xferred = static_cast<uint32_t>(k);
    } else if (out.xferred > req.len) {
        out.xferred = req.len;
    }
    return SCSI_PT_OK;
}

// A command device answers its INQUIRY on its own socket, as every other
// pass-through: a connection of its own for the one exchange.
int sock_inquiry(const std::string &sock, int evpd, int page, int timeout_s, uint8_t *data, scsi_inq_result *res) {
    int s = hostdev::cmddev_connect(sock);
    if (s < 0) return SCSI_FAIL;
    scsi_pt_req req{};
    req.cdb[0] = 0x12, req.cdb[1] = static_cast<uint8_t>(evpd ? 1 : 0), req.cdb[2] = static_cast<uint8_t>(page);
    req.cdb[4] = 0xFF;
    req.cdblen = 6;
    req.dir = SCSI_DIR_IN;
    req.data = data;
    req.len = 255;
    // At least one second, because a timeout of 0 would give up before the reply could arrive.
    req.timeout_ms = static_cast<uint32_t>(timeout_s > 0 ? timeout_s : 1) * 1000u;
    scsi_pt_out out{};
    int rc = sock_exchange(s, req, out);
    // Saved because close may change errno.
    int err = errno;
    ::close(s);
    if (rc != SCSI_PT_OK) {
        errno = err;
        return SCSI_FAIL;
    }
    res->status = static_cast<uint8_t>(out.status);
    memcpy(res->sense, out.sense, std::min<size_t>({sizeof res->sense, out.senselen, sizeof out.sense}));
    res->length = out.xferred;
    return SCSI_OK;
}

int sg_exchange(int fd, const scsi_pt_req &req, scsi_pt_out &out) {
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = req.cdblen;
    io.cmdp = const_cast<uint8_t *>(req.cdb);
    io.dxfer_direction = req.dir == SCSI_DIR_IN ? SG_DXFER_FROM_DEV : req.dir == SCSI_DIR_OUT ? SG_DXFER_TO_DEV : SG_DXFER_NONE;
    io.dxferp = req.data;
    io.dxfer_len = req.len;
    io.sbp = out.sense;
    // The field is a single byte, so a larger sense buffer is offered only up to 255.
    io.mx_sb_len = static_cast<unsigned char>(std::min<size_t>(SCSI_PT_SENSE, 255));
    io.timeout = req.timeout_ms;
    if (ioctl(fd, SG_IO, &io) < 0) {
        // These two errors mean that the device itself is gone, unlike a request the driver
        // refused.
        if (errno == ENXIO || errno == ENODEV) return SCSI_PT_NOTCONN;
        return SCSI_FAIL;
    }
    // The ioctl succeeds even when the adapter could not reach the device, so that has to be read
    // from host_status.
    if (io.host_status == 0x01 /* DID_NO_CONNECT */ || io.host_status == 0x03 /* DID_TIME_OUT */) {
        errno = ENOTCONN;
        return SCSI_PT_NOTCONN;
    }
    out.status = io.status;
    out.senselen = io.sb_len_wr;
    // With 512 bytes asked for and 12 left over, 500 were moved.
    out.xferred = io.resid >= 0 && static_cast<uint32_t>(io.resid) <= req.len ? req.len - static_cast<uint32_t>(io.resid) : 0;
    return SCSI_PT_OK;
}

}  // namespace

int scsi_passthrough(int fd, const scsi_pt_req &req, scsi_pt_out &out) {
    memset(&out, 0, sizeof out);
    int s;
    std::string sock;
    {
        // Guards the slot table. The lock is released before the socket exchange, so waiting for a
        // reply does not hold up users of other slots.
        std::lock_guard<std::mutex> l(hostdev::cmddev_lock());
        hostdev::cmddev_ent *e = hostdev::cmddev_slot(fd);
        if (!e) {
            errno = EBADF;
            return SCSI_FAIL;
        }
        if (e->sock.empty()) return sg_exchange(e->fd, req, out);
        // Connects on first use, and again after a lost exchange has set fd to -1.
        if (e->fd < 0) e->fd = hostdev::cmddev_connect(e->sock);
        if (e->fd < 0) {
            errno = ENOTCONN;
            return SCSI_PT_NOTCONN;
        }
        s = e->fd;
    }
    int rc = sock_exchange(s, req, out);
    if (rc == SCSI_PT_NOTCONN) {
        int err = errno;
        std::lock_guard<std::mutex> l(hostdev::cmddev_lock());
        // The slot is looked up again because it may have changed while unlocked. The connection
        // is closed only if the slot still holds the descriptor used above.
        hostdev::cmddev_ent *e = hostdev::cmddev_slot(fd);
        if (e && e->fd == s) {
            ::close(s);
            e->fd = -1;
        }
        errno = err;
    }
    return rc;
}

// ---- the serving end ----

struct cmddev_srv {
    int fd;
};

cmddev_srv *cmddev_listen(const char *socket_name) {
    std::string n = socket_name ? socket_name : "";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // One byte more than the name is needed for the leading zero; an empty or null name is
    // refused.
    if (n.empty() || n.size() + 1 > sizeof a.sun_path) {
        errno = EINVAL;
        return nullptr;
    }
    // sun_path[0] stays zero, which puts the name in Linux's abstract namespace: no file is
    // created, and the name goes away with the socket.
    memcpy(a.sun_path + 1, n.data(), n.size());
    // SOCK_SEQPACKET keeps packet boundaries, so one receive gives exactly one request.
    int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) return nullptr;
    // Every counted byte belongs to an abstract name, so the length must stop at its end. "dev0"
    // counts the zero byte and 4 letters after the family field.
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n.size());
    if (bind(s, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(s, 16) != 0) {
        int e = errno;
        ::close(s);
        errno = e;
        return nullptr;
    }
    return new cmddev_srv{s};
}

// Closes only the listening socket; accepted connections live on until cmddev_hangup.
void cmddev_unlisten(cmddev_srv *s) {
    if (!s) return;
    ::close(s->fd);
    delete s;
}

// Returns a connection the caller must hang up, -2 when none came in time and it may try again, or
// -1 on failure.
int cmddev_accept(cmddev_srv *s, int ms) {
    if (!s) {
        errno = EBADF;
        return -1;
    }
    int w = wait_in(s->fd, ms);
    if (w == 0) return -2;
    if (w < 0) return -1;
    int c = accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC);
    return c < 0 ? (errno == EAGAIN || errno == EINTR ? -2 : -1) : c;
}

// Returns the packet size, 0 when the peer has gone, -2 when nothing came within ms, or -1 on
// failure. A packet longer than cap loses its tail.
long cmddev_recv(int conn, void *buf, size_t cap, int ms) {
    int w = wait_in(conn, ms);
    if (w == 0) return -2;
    if (w < 0) return -1;
    ssize_t n;
    do n = recv(conn, buf, cap, 0);
    while (n < 0 && errno == EINTR);
    // A reset is treated like an orderly close.
    return n < 0 ? (errno == ECONNRESET ? 0 : -1) : static_cast<long>(n);
}

// Sends buf as one packet, so anything less than n bytes is a failure and is not continued.
int cmddev_send(int conn, const void *buf, size_t n) {
    ssize_t r;
    do r = send(conn, buf, n, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r == static_cast<ssize_t>(n) ? 0 : -1;
}

void cmddev_hangup(int conn) {
    if (conn >= 0) ::close(conn);
}

// Only the Windows layer has a driver call to stand in for.
void scsi_set_ioctl(scsi_ioctl_fn) {}

}  // namespace plat
