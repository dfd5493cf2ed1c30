/*
 * Sends SCSI commands and storage queries to Windows drivers through DeviceIoControl and copies
 * the answers into the callers' structures. The inquiry, identifier and address functions work on
 * a device, while scsi_passthrough takes a descriptor and a complete command block. Its requests
 * go through pt_ioctl, where a function set by scsi_set_ioctl can take the driver's place. A
 * success code means that the request was carried out; for SCSI commands the device's own verdict
 * is in the status field.
 */
#include "platform/scsi.h"

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstddef>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/win32/devhandle.h"

namespace plat {

namespace {

// Request layout: the pass-through header, the sense area from 56 and the
// data area from 312 (512 bytes).
constexpr DWORD SENSE_OFF = 56, DATA_OFF = 312, REQ_SIZE = 824;
// The offsets above rest on this size: the header ends at 56, 256 bytes of sense reach 312, and
// 512 bytes of data reach 824. A 32-bit build has a shorter header and stops here.
static_assert(sizeof(SCSI_PASS_THROUGH) == 56, "64-bit pass-through header");

// A device without an impl gives an invalid handle, so the request fails instead of following a
// null pointer.
HANDLE handle(device &d) { return d.impl() ? d.impl()->h : INVALID_HANDLE_VALUE; }

// One standard storage property query: its answer in ans, false when the
// device refuses it.
constexpr size_t PROP_ANSWER = 512;
bool query_property(device &dev, STORAGE_PROPERTY_ID id, uint8_t (&ans)[PROP_ANSWER]) {
    STORAGE_PROPERTY_QUERY q{};
    q.PropertyId = id;
    q.QueryType = PropertyStandardQuery;
    // Cleared so that fields beyond a short answer read as zero.
    memset(ans, 0, sizeof ans);
    DWORD got = 0;
    return DeviceIoControl(handle(dev), IOCTL_STORAGE_QUERY_PROPERTY, &q, 12, ans, sizeof ans, &got, nullptr) != 0;
}

}  // namespace

// The request buffer is static, so calls must not overlap. data must have room for 256 bytes,
// however short the answer.
int scsi_inquiry(device &dev, int evpd, int page, int timeout_s, uint8_t *data, scsi_inq_result *res) {
    *res = scsi_inq_result{};
    alignas(8) static uint8_t req[REQ_SIZE];
    memset(req, 0, sizeof req);
    auto *pt = reinterpret_cast<SCSI_PASS_THROUGH *>(req);
    pt->Length = sizeof(SCSI_PASS_THROUGH);
    pt->CdbLength = 6;
    pt->SenseInfoLength = 255;
    pt->DataIn = SCSI_IOCTL_DATA_IN;
    pt->DataTransferLength = 255;
    pt->TimeOutValue = static_cast<ULONG>(timeout_s);
    pt->DataBufferOffset = DATA_OFF;
    pt->SenseInfoOffset = SENSE_OFF;
    // INQUIRY, a six-byte command. Byte 1 selects a vital product data page, byte 2 names it, and
    // byte 4 is the allocation length, which matches the 255 bytes of DataTransferLength.
    pt->Cdb[0] = 0x12;
    pt->Cdb[1] = evpd ? 1 : 0;
    pt->Cdb[2] = static_cast<UCHAR>(page);
    pt->Cdb[4] = 0xFF;
    DWORD got = 0;
    if (!DeviceIoControl(handle(dev), IOCTL_SCSI_PASS_THROUGH, req, sizeof(SCSI_PASS_THROUGH), req,
                         REQ_SIZE, &got, nullptr))
        return GetLastError() == ERROR_NOT_READY ? SCSI_NOTREADY : SCSI_FAIL;
    res->status = pt->ScsiStatus;
    memcpy(res->sense, req + SENSE_OFF, sizeof res->sense);
    // The driver replaces DataTransferLength with the count it moved. Bytes of data past that
    // count are zero where the driver wrote nothing, since req was cleared.
    res->length = std::min<size_t>(pt->DataTransferLength, 255);
    memcpy(data, req + DATA_OFF, 256);
    return SCSI_OK;
}

int storage_inquiry(device &dev, uint8_t *out, size_t cap, size_t *len) {
    alignas(8) uint8_t ans[PROP_ANSWER];
    if (!query_property(dev, StorageDeviceProperty, ans)) return -1;
    auto *sd = reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR *>(ans);
    size_t off = offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);
    // The length comes from the device, so it is limited to what ans holds. len still receives the
    // reported figure: 200 reported with a cap of 64 copies 64 bytes and sets len to 200, so
    // callers must compare it with cap.
    size_t n = std::min<size_t>(sd->RawPropertiesLength, sizeof ans - off);
    *len = sd->RawPropertiesLength;
    memcpy(out, ans + off, std::min(cap, n));
    return 0;
}

int storage_idents(device &dev, std::vector<storage_ident> &out) {
    out.clear();
    alignas(8) uint8_t ans[PROP_ANSWER];
    if (!query_property(dev, StorageDeviceIdProperty, ans)) return -1;
    auto *dd = reinterpret_cast<STORAGE_DEVICE_ID_DESCRIPTOR *>(ans);
    size_t pos = offsetof(STORAGE_DEVICE_ID_DESCRIPTOR, Identifiers);
    constexpr size_t idoff = offsetof(STORAGE_IDENTIFIER, Identifier);
    // The count also comes from the device; the second test keeps the fixed part of an entry
    // inside ans.
    for (ULONG i = 0; i < dd->NumberOfIdentifiers && pos + idoff <= sizeof ans; ++i) {
        STORAGE_IDENTIFIER si;
        // Copied rather than cast, because an entry's offset need not suit the struct's alignment.
        memcpy(&si, ans + pos, idoff);
        // Cuts an identifier at the end of the answer: with a 16-byte fixed part at pos 480, 16
        // bytes remain, so a size of 40 gives 16.
        size_t n = std::min<size_t>(si.IdentifierSize, sizeof ans - pos - idoff);
        storage_ident id{static_cast<uint8_t>(si.CodeSet), static_cast<uint8_t>(si.Type),
                         std::vector<uint8_t>(ans + pos + idoff, ans + pos + idoff + n)};
        out.push_back(std::move(id));
        // NextOffset counts from the start of this entry; zero marks the last one, and going on
        // would read the same entry again.
        if (si.NextOffset == 0) break;
        pos += si.NextOffset;
    }
    return 0;
}

long scsi_bus_data(device &dev, uint8_t *buf, size_t cap) {
    DWORD got = 0;
    if (!DeviceIoControl(handle(dev), IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, buf, static_cast<DWORD>(cap),
                         &got, nullptr))
        return -1;
    return static_cast<long>(got);
}

int scsi_get_address(device &dev, scsi_address *out) {
    SCSI_ADDRESS a{};
    DWORD got = 0;
    if (!DeviceIoControl(handle(dev), IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, &got, nullptr)) return -1;
    // Success without data would pass off the zeroed struct as a real address, so it is turned
    // into an error.
    if (got == 0) {
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    *out = {a.Length, a.PortNumber, a.PathId, a.TargetId, a.Lun};
    return 0;
}

// ---- pass-through on command devices ----

namespace {
// The direct pass-through header followed by its sense area.
struct sptd_req {
    SCSI_PASS_THROUGH_DIRECT sptd;
    UCHAR sense[SCSI_PT_SENSE];
};
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56, "64-bit direct pass-through header");
// The driver writes the sense data at this offset, and sizeof sptd_req is the output size it is
// given.
static_assert(offsetof(sptd_req, sense) == 56 && sizeof(sptd_req) == 312);

// Null selects the real driver. It is atomic so that it can be changed while other threads send
// requests.
std::atomic<scsi_ioctl_fn> g_ioctl{nullptr};

BOOL pt_ioctl(int fd, HANDLE h, sptd_req &r, DWORD *got) {
    if (scsi_ioctl_fn f = g_ioctl.load()) {
        // The replacement returns a Windows error code, 0 for success. Storing it as the last
        // error lets scsi_passthrough treat both routes alike.
        DWORD e = f(fd, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof(SCSI_PASS_THROUGH_DIRECT), sizeof r);
        *got = e ? 0 : sizeof r;
        SetLastError(e);
        return e == 0;
    }
    return DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof(SCSI_PASS_THROUGH_DIRECT), &r, sizeof r, got,
                           nullptr);
}
}  // namespace

void scsi_set_ioctl(scsi_ioctl_fn fn) { g_ioctl.store(fn); }

int scsi_passthrough(int fd, const scsi_pt_req &req, scsi_pt_out &out) {
    memset(&out, 0, sizeof out);
    HANDLE h = cmddev_handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return SCSI_FAIL;
    }
    sptd_req r;
    memset(&r, 0, sizeof r);
    r.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    // Cdb has room for 16 bytes, so a longer command is cut to that.
    r.sptd.CdbLength = static_cast<UCHAR>(req.cdblen > 16 ? 16 : req.cdblen);
    r.sptd.SenseInfoLength = 255;
    r.sptd.DataIn = req.dir == SCSI_DIR_IN ? SCSI_IOCTL_DATA_IN : req.dir == SCSI_DIR_OUT ? SCSI_IOCTL_DATA_OUT
                                                                                        : SCSI_IOCTL_DATA_UNSPECIFIED;
    r.sptd.DataTransferLength = req.len;
    // The driver counts in whole seconds. The added 2 makes up for the fraction the division
    // drops: 1500 ms gives 1 + 2 = 3, and 500 ms gives 2.
    r.sptd.TimeOutValue = req.timeout_ms / 1000 + 2;
    // The driver works on the caller's buffer directly, so it must hold len bytes and stay valid
    // until the call returns.
    r.sptd.DataBuffer = req.data;
    r.sptd.SenseInfoOffset = offsetof(sptd_req, sense);
    memcpy(r.sptd.Cdb, req.cdb, r.sptd.CdbLength);
    DWORD got = 0;
    if (!pt_ioctl(fd, h, r, &got)) {
        switch (GetLastError()) {
        case ERROR_DEVICE_NOT_CONNECTED: return SCSI_PT_NOTCONN;
        case ERROR_IO_DEVICE: return SCSI_PT_IODEV;
        case ERROR_NOT_READY: return SCSI_PT_NOTREADY;
        default: return SCSI_FAIL;
        }
    }
    out.status = r.sptd.ScsiStatus;
    // The driver has replaced both lengths with the amounts it actually delivered.
    out.xferred = r.sptd.DataTransferLength;
    out.senselen = r.sptd.SenseInfoLength;
    memcpy(out.sense, r.sense, sizeof out.sense);
    return SCSI_PT_OK;
}

// The serving end exists only on the Linux stand-in.
cmddev_srv *cmddev_listen(const char *) {
    // Gives callers a definite reason for the null result.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}
void cmddev_unlisten(cmddev_srv *) {}
int cmddev_accept(cmddev_srv *, int) { return -1; }
long cmddev_recv(int, void *, size_t, int) { return -1; }
int cmddev_send(int, const void *, size_t) { return -1; }
void cmddev_hangup(int) {}

}  // namespace plat
