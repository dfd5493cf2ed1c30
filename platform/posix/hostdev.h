// The host devices of the Linux stand-in: disks, volumes, port drivers and
// drives, from the host description (DAXO_HOSTDESC) or, when none is named,
// from the running system. Shared by the posix device, SCSI, volume and
// drive concerns; the record kinds are documented in hostdev.cpp.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devio.h"
#include "platform/scsi.h"
#include "platform/volume.h"

namespace plat::hostdev {

// How the pass-through of one page fails.
struct inq_fault {
    enum kind { NONE, NOTREADY, FAIL, STATUS } how = NONE;
    uint8_t status = 0, key = 0, asc = 0;
};

struct dev_desc {
    std::string name;  // without the "\\.\" prefix, as written
    int64_t size = 0;
    bool has_inq = false, has_inq83 = false, has_prop = false, has_propid = false;
    std::vector<uint8_t> inq, inq83, prop;
    inq_fault fault_std, fault_83;
    std::vector<storage_ident> propid;
    bool has_addr = false;
    scsi_address addr{};
    std::vector<disk_extent> extents;
    bool busy = false, wprotect = false, noflush = false, nodismount = false, nofind = false,
         norescan = false, noextents = false;
    std::map<int64_t, std::vector<uint8_t>> sectors;  // byte offset -> contents
    std::string cmdsock;  // "cmddev": the abstract socket of a command device
};

struct lun_desc {
    int bus, path, target, lun, claimed;
    std::vector<uint8_t> inq;
};
struct port_desc {
    std::map<int, int> initiator;  // bus -> initiator id
    std::vector<lun_desc> luns;    // in description order
};

struct drive_desc {
    int type = 3;  // a drive_type value
    std::string label, fs;
    uint32_t serial = 0;
};

struct desc {
    std::vector<dev_desc> devs;
    std::map<int, port_desc> ports;
    std::map<char, drive_desc> drives;  // upper-case letter
};

// The description in use; null when DAXO_HOSTDESC is unset (the running
// system answers). A malformed file gives an empty description, so that
// nothing is found. Reloaded when DAXO_HOSTDESC names another file.
desc *current();
// Parses description text (the kinds of this concern only).
int parse(const std::string &text, desc &out, std::string *err);
// Drops the loaded description and any changes made to it (tests).
void reset();

dev_desc *find_dev(desc &d, const std::string &name);
// Turns a "\\.\NAME" device name into NAME; other names unchanged.
std::string strip_prefix(const char *name);

}  // namespace plat::hostdev

namespace plat {

// The open device of the stand-in.
struct dev_impl {
    hostdev::dev_desc *dd = nullptr;  // described device
    int port = -1;                    // described port driver "scsiN:"
    int fd = -1;                      // a real device or directory
    std::string path;                 // the real path behind fd
    int64_t pos = 0;
};

}  // namespace plat

namespace plat::hostdev {
// The running system: the block device name ("sda") of PhysicalDrive<n>,
// the sd disks in name order; empty when there is none.
std::string real_disk(int n);
// The disk number of a block device name ("sdb" -> 1), -1 when unknown.
int real_disk_index(const std::string &blk);

// The table of open command devices (devio.h), shared by the device and SCSI
// concerns. A socket entry reconnects after a pass-through lost its
// connection; a real entry holds a disk opened for SG_IO.
struct cmddev_ent {
    bool used = false;
    int fd = -1;        // connected socket or open disk; -1 to reconnect
    std::string sock;   // socket name, empty for a real disk
    int64_t pos = 0;    // position of the next transfer
};
// The entry of an open descriptor, null otherwise; call with the lock held.
cmddev_ent *cmddev_slot(int fd);
std::mutex &cmddev_lock();
// Connects to NUL + sock; the socket, or -1 with errno (ENOENT: refused).
int cmddev_connect(const std::string &sock);
}  // namespace plat::hostdev
