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

}  // namespace plat
