// SCSI access to host disks and port drivers: INQUIRY through the SCSI
// pass-through, the storage driver's copies of the identity (for disks that
// do not answer the pass-through while not ready), the logical units a port
// driver reports, and the SCSI address of a disk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/devio.h"

namespace plat {

// Result of one INQUIRY through the pass-through.
struct scsi_inq_result {
    uint8_t status;     // SCSI status byte; 0 good, 2 check condition
    uint8_t sense[32];  // sense data (key: low 4 bits of byte 2; ASC: byte 12)
    size_t length;      // data bytes the device delivered
};

enum : int {
    SCSI_OK = 0,
    SCSI_NOTREADY = -2,  // the control call failed because the disk is not ready
    SCSI_FAIL = -1,      // the control call failed otherwise (error kept)
};

// INQUIRY (CDB 12 evpd page 00 FF 00) reading at most 255 bytes into data,
// which holds at least 256 bytes. timeout_s is the command time-out.
int scsi_inquiry(device &dev, int evpd, int page, int timeout_s, uint8_t *data,
                 scsi_inq_result *res);

// The standard INQUIRY data the storage driver keeps for the disk (its raw
// device properties): up to cap bytes into out, the full length in *len.
// 0, or -1 on failure (error kept).
int storage_inquiry(device &dev, uint8_t *out, size_t cap, size_t *len);

// One device identifier the storage driver keeps (page 0x83 descriptors).
struct storage_ident {
    uint8_t code_set;
    uint8_t type;
    std::vector<uint8_t> id;
};
// The identifiers in the driver's order; 0, or -1 on failure (error kept).
int storage_idents(device &dev, std::vector<storage_ident> &out);

// The logical units a port driver ("\\.\scsi%d:") reports, in the system's
// own layout (all offsets from the start of the buffer):
//   0   u8  number of buses
//   4   per bus 8 bytes: u8 logical units, u8 initiator id, u16 unused,
//       u32 offset of its first entry (0 none)
//   entry: u8 path id, u8 target id, u8 LUN, u8 claimed, u32 inquiry data
//       length, u32 offset of the next entry (0 none), inquiry data from 12
constexpr size_t SCSI_BUSINFO_BUS0 = 4;
constexpr size_t SCSI_BUSDATA_SIZE = 8;
constexpr size_t SCSI_INQDATA_HDR = 12;
// Fills buf (cap bytes) with the bus data of the open port driver; the
// length of the answer, or -1 on failure (error kept).
long scsi_bus_data(device &dev, uint8_t *buf, size_t cap);

// The SCSI address of a disk.
struct scsi_address {
    uint32_t length;  // 8
    uint8_t port, path, target, lun;
};
static_assert(sizeof(scsi_address) == 8);
// 0, or -1 on failure (error kept).
int scsi_get_address(device &dev, scsi_address *out);

// ---- SCSI pass-through of one CDB on a command device (devio.h) ----

enum : uint8_t { SCSI_DIR_OUT = 0, SCSI_DIR_IN = 1, SCSI_DIR_NONE = 2 };

struct scsi_pt_req {
    uint8_t cdb[16];
    uint8_t cdblen;      // 1..16
    uint8_t dir;         // SCSI_DIR_*
    void *data;          // len bytes going out or coming in
    uint32_t len;
    uint32_t timeout_ms; // Windows gives the port driver timeout_ms / 1000 + 2 s
};

constexpr size_t SCSI_PT_SENSE = 256;
struct scsi_pt_out {
    uint32_t status;    // SCSI status byte
    uint32_t xferred;   // bytes the device actually transferred
    uint32_t senselen;  // sense bytes the device returned
    uint8_t sense[SCSI_PT_SENSE];
};

// Outcomes of the call itself; a failure leaves the system error kept.
enum : int {
    SCSI_PT_OK = 0,         // a status came back (out filled)
    SCSI_PT_NOTREADY = -2,  // the device is not ready
    SCSI_PT_NOTCONN = -3,   // the device is not connected (no answer, path gone)
    SCSI_PT_IODEV = -4,     // I/O device error
    // SCSI_FAIL (-1): any other failure
};
int scsi_passthrough(int fd, const scsi_pt_req &req, scsi_pt_out &out);

// The driver call that carries one pass-through on Windows (DeviceIoControl
// on the command device fd, with the control code and the request buffer:
// the direct pass-through header, then its sense area): 0, or the system
// error code of a failed call. Tests of the Windows layer point it at a
// model of the device, as Wine refuses the pass-through on its disks; null
// restores the system's call, the only one outside tests. The Linux
// stand-in has no such call and ignores it.
using scsi_ioctl_fn = uint32_t (*)(int fd, uint32_t code, void *buf, uint32_t inlen, uint32_t outlen);
void scsi_set_ioctl(scsi_ioctl_fn fn);

// ---- the Linux stand-in's command devices as packets on a socket ----
//
// A command device named by a host-description record "cmddev NAME SOCKET"
// is an AF_UNIX SOCK_SEQPACKET socket in the abstract namespace at NUL +
// SOCKET. One request packet and one reply packet per pass-through, both
// little-endian: the request header, then the data going out; the reply
// header, then the data coming in. The serving end below is what the tests'
// array simulator uses; Windows has none (its calls fail).
struct cmddev_wire_req {
    uint8_t cdb[16];
    uint8_t cdblen;
    uint8_t dir;  // 0 out, 1 in, 2 none
    uint16_t zero;
    uint32_t len;
    uint32_t timeout_ms;
};
static_assert(sizeof(cmddev_wire_req) == 28);
constexpr size_t CMDDEV_WIRE_SENSE = 96;
struct cmddev_wire_rep {
    uint32_t status;
    uint32_t xferred;
    uint32_t senselen;  // at most CMDDEV_WIRE_SENSE
    uint32_t zero;
    uint8_t sense[CMDDEV_WIRE_SENSE];
};
static_assert(sizeof(cmddev_wire_rep) == 112);
// The largest transfer of one packet.
constexpr size_t CMDDEV_WIRE_MAXDATA = 65536;

struct cmddev_srv;
// Listens on NUL + socket; null on failure (system error kept).
cmddev_srv *cmddev_listen(const char *socket);
// Closes the listener: later connects are refused.
void cmddev_unlisten(cmddev_srv *s);
// Waits up to ms for a connection: its handle (>= 0), -2 on time-out, -1 on
// failure.
int cmddev_accept(cmddev_srv *s, int ms);
// Waits up to ms for one packet: its length, 0 when the peer closed, -2 on
// time-out, -1 on failure.
long cmddev_recv(int conn, void *buf, size_t cap, int ms);
// Sends one packet; 0, or -1 (the peer went away).
int cmddev_send(int conn, const void *buf, size_t n);
void cmddev_hangup(int conn);

}  // namespace plat
