// Command-device SCSI I/O: whole 512-byte blocks moved to and from a
// command device, a local disk driven by READ(10) and WRITE(10) through the
// SCSI pass-through or an out-of-band device (ipsctl.h). The layers above
// see six primitives that dispatch on the kind of device.
//
// Error convention of the block primitives: -1 with errno set. EINVAL: the
// array rejected the command with a CHECK CONDITION whose sense bytes stand
// at byte 480 of the caller's 512-byte buffer, or the request itself was
// malformed. EIO: any other failure; the path is broken.
#pragma once
#include <cstdint>

#include "platform/scsi.h"

struct sdev_inqinfo;

// The pass-through request record.
struct sc_req {
    uint32_t xferdir;  // bit 0 set: data in
    uint32_t cdblen;   // at most 16
    uint8_t cdb[16];
    void *data;
    uint32_t xferlen;
    uint32_t timeout;  // milliseconds
    uint32_t xferred;  // out: bytes the pass-through reports transferred
    uint32_t status;   // out: SCSI status or a pseudo status
    uint8_t sense[256];
    uint32_t rawstatus;
    uint32_t senselen;  // always 96
};

enum : int {
    SC_INQUIRY = 10,  // sc_ioctl kinds
    SC_REQUEST = 11,
};
enum : uint32_t {
    SC_ST_GOOD = 0,
    SC_ST_CHECK = 2,
    SC_ST_BUSY = 8,
    SC_ST_QFULL = 0x28,
    SC_ST_SELTIMEOUT = 255,  // pseudo: the device is not connected
    SC_ST_DEVERR = 1024,     // pseudo: I/O device error, or not ready
};
constexpr int SC_SENSE_OFF = 480;  // where a rejection's sense bytes go

// SC_INQUIRY (request: a 256-byte buffer) or SC_REQUEST (an sc_req, its
// status, sense and count filled in; a device gone or not ready shows as
// the pseudo statuses) through the local pass-through; 0, or -1 with errno
// ENXIO, EIO or EINVAL (another kind).
int sc_ioctl(int handle, int kind, void *request);

// The EIO switch: while not 0 every local read and write fails with EIO.
extern int sctl_eio;
int sctl_seteio(int value);  // the value set

// The position of a local descriptor (below 1024), moved from the start
// (how 0) or from where it is (1); the new position, or -1 with errno
// EBADF or EINVAL.
int sctl_lseek(int fd, int offset, int how);
// READ(10) or WRITE(10) of length bytes at the descriptor's position, both
// whole 512-byte blocks, retried by the sense rules below; length, or -1
// with errno set (EIO while sctl_eio is set, EINVAL for a bad length).
int sctl_wtrd(int write, int handle, void *buffer, int length);

// What a block read or write does next after a CHECK CONDITION, by the
// sense key (the same rules for a local and an out-of-band device).
enum class sctl_step { retry, pause_retry, free_retry, pause_free_retry, fail };
// Logs the check line, the sense dump under title, the key, ASC and SSB;
// copies the sense into buf at SC_SENSE_OFF where the rules keep it. On
// fail, *err is the errno to report. tries is the number of tries used.
sctl_step sctl_sense(const sc_req &r, uint8_t *buf, int tries, const char *check_line, const char *title,
                     int *err);

// The retry bookkeeping of one block read or write loop, local or out of
// band: tries used, retries that use up no try, and the outcome.
struct sctl_retry {
    int tries = 0;
    int free_retries = 0;
    int err = 0;    // the errno to report once done
    bool done = false;
    // Carries out a step: pauses where it says so (a thirtieth of the
    // monitor time-out), then counts a try or a free retry (past
    // SCTL_MAX_FREE_RETRIES: done with EIO, so that an array that keeps
    // answering BUSY cannot hold the daemon for ever), or ends on fail.
    void step(sctl_step s);
};

// The six primitives; unit is the physical unit index.
int daxocmddevopen(const char *name, int unit, int ignored);
void daxocmddevclose(int fd, int unit);
int daxocmddevlseek(int fd, int64_t offset, int ignored, int unit);
int writewtoc(int fd, void *buf, int length, int unit, int retry);
int readwtoc(int fd, void *buf, int length, int unit, int retry);
sdev_inqinfo *daxocmddevinq(const char *name);

// Block dumps of 512 bytes with a title.
void blkdump_reply(const char *title, const void *blk);
void blkdump_trace(const char *title, const void *blk);
void blkdump_sent(const char *title, const void *blk);
void blkdump_log(const char *title, const void *blk);

// The pass-through below sc_ioctl; tests put a scripted one in its place.
// Null restores the platform's.
using sc_passthrough_fn = int (*)(int fd, const plat::scsi_pt_req &req, plat::scsi_pt_out &out);
void sc_set_passthrough(sc_passthrough_fn fn);

// The retries that do not count against the three tries (BUSY, QUEUE FULL,
// UNIT ATTENTION, sense key 15) end the operation with EIO after this many.
constexpr int SCTL_MAX_FREE_RETRIES = 30;

// The EIO switch, the position table and the pass-through back to process
// start (tests).
void cmddevio_reset();

struct conmsg;
// Runs on the local command device the SCSI command of an R_SC_COMMAND
// request from a remote sender and turns the message into its reply. Only
// READ(10), WRITE(10) and INQUIRY whose data fit the message are run, a
// WRITE(10) only with the data of exactly its blocks; any other request
// gets the generated CHECK CONDITION. 0 good, 2 CHECK
// CONDITION (sense in the reply), 1024 other failure.
int ip_sctl_io(int handle, conmsg *msg, const char *sender);
// The generated CHECK CONDITION sense into the message's data area; 16.
int ip_sctl_check(conmsg *msg, const char *sender);
