// Host devices of the Linux stand-in: the loader of this concern's records
// in the host description (DAXO_HOSTDESC, tokenised by hostdesc.h).
//
// Device names are written without their "\\.\" prefix and compare without
// regard to case: PhysicalDrive1, E:, Volume{1234}, scsi2:. A device opens
// when any record below names it. Byte fields (HEX) are one or more words
// of hexadecimal digit pairs; a word that begins with ' is text instead (the
// rest of the word, quoted when it holds blanks: "'QUENLOR VK71 ").
//
//   disk NAME [SIZE]                  a device of SIZE bytes (default 0)
//   inq NAME HEX...                   its standard INQUIRY answer (a disk;
//                                     a command device answers on its socket)
//   inq83 NAME HEX...                 its INQUIRY page 0x83 answer (a disk)
//   inqerr NAME std|83 HOW            the pass-through of that page fails (a disk):
//                                     notready, fail, check:KEY:ASC (status
//                                     2 with that sense) or status:N
//   prop NAME HEX...                  the storage driver's copy of the
//                                     standard INQUIRY data
//   propid NAME CODESET TYPE HEX...   one storage-driver identifier, in order
//   scsiaddr NAME PORT PATH TARGET LUN   the SCSI address of a disk
//   bus PORT BUS INITIATOR            a bus of port driver scsiPORT:
//   lun PORT BUS PATH TARGET LUN CLAIMED HEX...   a unit it reports, with its
//                                     standard INQUIRY data
//   extent NAME DISK OFFSET LENGTH    one disk extent of a volume, in order
//   volctl NAME FLAG...               control behaviour: busy (lock refused),
//                                     wprotect (flush: write protected),
//                                     noflush, nodismount, nofind, norescan,
//                                     noextents
//   sector NAME OFFSET HEX...         device contents from byte OFFSET (the
//                                     rest reads as zero up to SIZE)
//   drive LETTER TYPE [LABEL [FS [SERIAL]]]   a drive letter; TYPE fixed,
//                                     ram, removable, cdrom, remote, unknown;
//                                     the drive also opens as LETTER:
//   cmddev NAME SOCKET                NAME is a command device (devio.h
//                                     cmddev_open): an AF_UNIX SOCK_SEQPACKET
//                                     socket in the abstract namespace whose
//                                     address is a NUL byte and SOCKET. Open
//                                     connects (refused: no such device),
//                                     close closes; the position is kept here.
//                                     Each SCSI pass-through, INQUIRY of
//                                     either page included, is one request
//                                     packet and one reply packet, little-
//                                     endian (scsi.h cmddev_wire_*): request
//                                     cdb[16], u8 cdblen, u8 direction (0 out,
//                                     1 in, 2 none), u16 0, u32 transfer
//                                     length, u32 time-out in ms, then the
//                                     data going out; reply u32 SCSI status,
//                                     u32 bytes transferred, u32 sense length
//                                     (at most 96), u32 0, sense[96], then the
//                                     data coming in. No reply within the
//                                     time-out, or a closed connection, fails
//                                     the call as "device not connected".
//                                     Disks without such a record, when no
//                                     description is named, are the running
//                                     system's (SG_IO).
//
// Numbers are decimal, or hexadecimal with 0x.
#include "platform/posix/hostdev.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/posix/hostdesc.h"
#include "platform/sysinfo.h"

namespace plat::hostdev {

namespace {

std::vector<std::unique_ptr<desc>> g_descs;  // older ones stay for open handles
std::string g_path;

bool num(const std::string &s, int64_t &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    v = strtoll(s.c_str(), &end, 0);
    return end && *end == '\0';
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool bytes(const std::vector<std::string> &f, size_t from, std::vector<uint8_t> &out) {
    for (size_t i = from; i < f.size(); ++i) {
        const std::string &w = f[i];
        if (!w.empty() && w[0] == '\'') {
            out.insert(out.end(), w.begin() + 1, w.end());
            continue;
        }
        if (w.size() % 2) return false;
        for (size_t j = 0; j < w.size(); j += 2) {
            int h = hexval(w[j]), l = hexval(w[j + 1]);
            if (h < 0 || l < 0) return false;
            out.push_back(static_cast<uint8_t>(h * 16 + l));
        }
    }
    return true;
}

bool fault(const std::string &how, inq_fault &f) {
    if (how == "notready") {
        f.how = inq_fault::NOTREADY;
        return true;
    }
    if (how == "fail") {
        f.how = inq_fault::FAIL;
        return true;
    }
    unsigned a = 0, b = 0;
    if (sscanf(how.c_str(), "check:%x:%x", &a, &b) == 2) {
        f.how = inq_fault::STATUS, f.status = 2, f.key = static_cast<uint8_t>(a),
        f.asc = static_cast<uint8_t>(b);
        return true;
    }
    if (sscanf(how.c_str(), "status:%x", &a) == 1) {
        f.how = inq_fault::STATUS, f.status = static_cast<uint8_t>(a);
        return true;
    }
    return false;
}

int drive_type_of(const std::string &s) {
    static const char *names[] = {"unknown", "noroot", "removable", "fixed", "remote", "cdrom", "ram"};
    for (int i = 0; i < 7; ++i)
        if (strcasecmp(s.c_str(), names[i]) == 0) return i;
    return -1;
}

dev_desc &dev_of(desc &d, const std::string &name) {
    if (dev_desc *p = find_dev(d, name)) return *p;
    d.devs.emplace_back();
    d.devs.back().name = name;
    return d.devs.back();
}

}  // namespace

std::string strip_prefix(const char *name) {
    std::string s = name ? name : "";
    if (s.rfind("\\\\.\\", 0) == 0) s.erase(0, 4);
    return s;
}

dev_desc *find_dev(desc &d, const std::string &name) {
    for (dev_desc &x : d.devs)
        if (strcasecmp(x.name.c_str(), name.c_str()) == 0) return &x;
    return nullptr;
}

int parse(const std::string &text, desc &out, std::string *err) {
    std::vector<hostdesc::record> recs;
    if (hostdesc::parse(text, recs, err) < 0) return -1;
    for (const hostdesc::record &r : recs) {
        const std::vector<std::string> &f = r.fields;
        auto bad = [&](const char *why) {
            if (err) *err = "line " + std::to_string(r.line) + ": " + r.kind + ": " + why;
            return -1;
        };
        int64_t v[6] = {};
        auto nums = [&](size_t from, size_t n) {
            if (f.size() < from + n) return false;
            for (size_t i = 0; i < n; ++i)
                if (!num(f[from + i], v[i])) return false;
            return true;
        };
        const std::string &k = r.kind;
        if (k == "disk") {
            if (f.empty()) return bad("no name");
            dev_desc &d = dev_of(out, f[0]);
            if (f.size() > 1 && !(num(f[1], v[0]) && v[0] >= 0)) return bad("bad size");
            if (f.size() > 1) d.size = v[0];
        } else if (k == "inq" || k == "inq83" || k == "prop") {
            if (f.empty()) return bad("no name");
            dev_desc &d = dev_of(out, f[0]);
            std::vector<uint8_t> &b = k == "inq" ? d.inq : k == "inq83" ? d.inq83 : d.prop;
            b.clear();
            if (!bytes(f, 1, b)) return bad("bad bytes");
            (k == "inq" ? d.has_inq : k == "inq83" ? d.has_inq83 : d.has_prop) = true;
        } else if (k == "inqerr") {
            if (f.size() != 3 || (f[1] != "std" && f[1] != "83")) return bad("expected NAME std|83 HOW");
            dev_desc &d = dev_of(out, f[0]);
            if (!fault(f[2], f[1] == "std" ? d.fault_std : d.fault_83)) return bad("bad failure");
        } else if (k == "propid") {
            if (!nums(1, 2)) return bad("expected NAME CODESET TYPE HEX");
            storage_ident id{static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), {}};
            if (!bytes(f, 3, id.id)) return bad("bad bytes");
            dev_desc &d = dev_of(out, f[0]);
            d.propid.push_back(std::move(id));
            d.has_propid = true;
        } else if (k == "scsiaddr") {
            if (!nums(1, 4)) return bad("expected NAME PORT PATH TARGET LUN");
            dev_desc &d = dev_of(out, f[0]);
            d.has_addr = true;
            d.addr = {8, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                      static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])};
        } else if (k == "bus") {
            if (!nums(0, 3) || v[0] < 0 || v[1] < 0 || v[1] > 255) return bad("expected PORT BUS INITIATOR");
            out.ports[static_cast<int>(v[0])].initiator[static_cast<int>(v[1])] = static_cast<int>(v[2]);
        } else if (k == "lun") {
            if (!nums(0, 6) || v[0] < 0 || v[1] < 0 || v[1] > 255) return bad("expected PORT BUS PATH TARGET LUN CLAIMED HEX");
            lun_desc l{static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]),
                       static_cast<int>(v[4]), static_cast<int>(v[5]), {}};
            if (!bytes(f, 6, l.inq)) return bad("bad bytes");
            port_desc &p = out.ports[static_cast<int>(v[0])];
            p.initiator.emplace(l.bus, 7);
            p.luns.push_back(std::move(l));
        } else if (k == "extent") {
            if (!nums(1, 3) || v[0] < 0) return bad("expected NAME DISK OFFSET LENGTH");
            dev_of(out, f[0]).extents.push_back({static_cast<uint32_t>(v[0]), v[1], v[2]});
        } else if (k == "volctl") {
            if (f.empty()) return bad("no name");
            dev_desc &d = dev_of(out, f[0]);
            for (size_t i = 1; i < f.size(); ++i) {
                const std::string &g = f[i];
                if (g == "busy") d.busy = true;
                else if (g == "wprotect") d.wprotect = true;
                else if (g == "noflush") d.noflush = true;
                else if (g == "nodismount") d.nodismount = true;
                else if (g == "nofind") d.nofind = true;
                else if (g == "norescan") d.norescan = true;
                else if (g == "noextents") d.noextents = true;
                else return bad("unknown flag");
            }
        } else if (k == "sector") {
            if (!nums(1, 1) || v[0] < 0) return bad("expected NAME OFFSET HEX");
            std::vector<uint8_t> b;
            if (!bytes(f, 2, b)) return bad("bad bytes");
            dev_of(out, f[0]).sectors[v[0]] = std::move(b);
        } else if (k == "cmddev") {
            if (f.size() != 2 || f[1].empty()) return bad("expected NAME SOCKET");
            dev_of(out, f[0]).cmdsock = f[1];
        } else if (k == "drive") {
            if (f.size() < 2 || f[0].size() != 1 || !isalpha(static_cast<unsigned char>(f[0][0])))
                return bad("expected LETTER TYPE");
            int t = drive_type_of(f[1]);
            if (t < 0) return bad("unknown type");
            drive_desc dr;
            dr.type = t;
            if (f.size() > 2) dr.label = f[2];
            if (f.size() > 3) dr.fs = f[3];
            if (f.size() > 4) {
                if (!num(f[4], v[0])) return bad("bad serial");
                dr.serial = static_cast<uint32_t>(v[0]);
            }
            char L = static_cast<char>(toupper(static_cast<unsigned char>(f[0][0])));
            out.drives[L] = dr;
            dev_of(out, std::string(1, L) + ":");
        }
    }
    return 1;
}

desc *current() {
    const char *p = env_get("DAXO_HOSTDESC");
    if (!p || !*p) return nullptr;
    if (!g_descs.empty() && g_path == p) return g_descs.back().get();
    auto d = std::make_unique<desc>();
    std::string text;
    if (FILE *fp = fopen(p, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
        fclose(fp);
        if (parse(text, *d, nullptr) < 0) *d = desc{};
    }
    g_path = p;
    g_descs.push_back(std::move(d));
    return g_descs.back().get();
}

void reset() {
    g_descs.clear();
    g_path.clear();
}

}  // namespace plat::hostdev
