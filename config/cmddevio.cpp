// Command-device SCSI I/O. Every message goes to the daemon's log; a failed
// pass-through call leaves an error record that is printed and cleared at
// once, so that one broken path never holds back the reports of the next.
#include "config/cmddevio.h"
#include "config/cfgwire.h"

#include <cerrno>
#include <cstring>

#include "config/daxomcfg_set.h"
#include "config/ipsctl.h"
#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/sdaxowin.h"
#include "foundation/timer.h"
#include "platform/devio.h"

// Reads and writes command devices in 512-byte blocks, either through the ip_sctl calls or by SCSI
// pass-through on a local handle. readwtoc and writewtoc time a transfer and pass it to one of the
// two routes. On the local route sctl_wtrd builds the command, sc_ioctl sends it, and sctl_sense
// and sctl_retry decide whether to try again. The caller opens, seeks to a block boundary, then
// transfers; a good local transfer moves the handle on by its length. Failures come back as -1
// with the reason in errno.
int sctl_eio = 0;

namespace {

constexpr const char *kSrc = "sdaxofl";
constexpr int kBlk = 512;
constexpr uint32_t kSenseLen = 96;
// Limit on counted tries only; free retries have their own limit in sctl_retry::step.
constexpr int kTries = 3;
constexpr int kSlowHundredths = 300;

// Messages of this module.
constexpr const char *MSG_BLKSIZE = "SCSI : Block size Error.\n";
constexpr const char *MSG_DATALEN = "SCSI : Data Length Error xferbytes = %d bytes.\n";
constexpr const char *MSG_CHECK = "SCSI : Check Condition.\n";
constexpr const char *MSG_SKEY = "SKEY = 0x%02x\n";
constexpr const char *MSG_ASC = "ASC  = 0x%02x\n";
constexpr const char *MSG_SSB = "SSB  = 0x%04x,%04x\n";
constexpr const char *MSG_BUSY = "SCSI : Go to retry for BUSY status.\n";
constexpr const char *MSG_QFULL = "SCSI : Go to retry for QUEUE FULL status.\n";
constexpr const char *MSG_SELTO = "SCSI : Selection Timeout.\n";
constexpr const char *MSG_UNKNOWN = "SCSI Unknown Status.\n";
constexpr const char *MSG_CDBSTAT = "CDB status: 0x%04x\n";
constexpr const char *MSG_UNKRETRY = "SCSI : Go to retry with Unknown status.\n";
constexpr const char *MSG_SLOWWR = "Warning : Spends %d sec. on write().\n";
constexpr const char *MSG_SLOWRD = "Warning : Spends %d sec. on read().\n";
constexpr const char *TTL_SENSE = "SCSI SENSE DATA";

int32_t g_pos[1024];
// Null selects the platform's own pass-through; a function set here takes over all requests of
// sc_ioctl.
sc_passthrough_fn g_pt = nullptr;

void syserr(const char *call, const char *func, int line) {
    dg_seterr(0, kSrc, line, call, "%s", func);
    dg_prterr();
    dg_clrerr();
}


using cfgwire::be16;
using cfgwire::put_be16;
using cfgwire::put_be32;


int passthrough(int fd, const plat::scsi_pt_req &req, plat::scsi_pt_out &out) {
    return g_pt ? g_pt(fd, req, out) : plat::scsi_passthrough(fd, req, out);
}

// Integer division: a configured value of 3000 sleeps 100, and one below 30 gives 0.
void pause_retry() { os_sleep(cfg_mon_timeout() / 30); }

// The title takes the format position, followed by the block and its length; blk must hold 512
// readable bytes.
void trace_dump(int level, const char *title, const void *blk) {
    if (dg_trace_on()) dg_trclvl(100 + level, DG_CAT_GENERAL, DG_CAT_END, title, blk, kBlk);
}

}  // namespace

void sc_set_passthrough(sc_passthrough_fn fn) { g_pt = fn; }

// Puts back the start state, including the platform pass-through, so a function set earlier has to
// be set again.
void cmddevio_reset() {
    sctl_eio = 0;
    memset(g_pos, 0, sizeof g_pos);
    g_pt = nullptr;
}

// For SC_INQUIRY request is a plain buffer of at least 256 bytes; for SC_REQUEST it is an sc_req,
// which also receives the results. A return of 0 for SC_REQUEST means only that r->status is
// valid, not that the command succeeded.
int sc_ioctl(int handle, int kind, void *request) {
    plat::scsi_pt_req pr{};
    plat::scsi_pt_out po{};
    if (kind == SC_INQUIRY) {
        pr.cdb[0] = 0x12, pr.cdb[4] = 0xFF;
        pr.cdblen = 6;
        pr.dir = plat::SCSI_DIR_IN;
        pr.data = request;
        pr.len = 256;
        pr.timeout_ms = static_cast<uint32_t>(inq_tov());
        int rc = passthrough(handle, pr, po);
        if (rc == plat::SCSI_PT_OK) {
            if (po.status == SC_ST_GOOD) return 0;
            errno = EIO;
            return -1;
        }
        syserr("#DeviceIoControl", "sc_ioctl", __LINE__);
        // errno is set after the error record is printed, so that the logging cannot overwrite it.
        errno = ENXIO;
        return -1;
    }
    if (kind != SC_REQUEST) {
        errno = EINVAL;
        return -1;
    }
    auto *r = static_cast<sc_req *>(request);
    pr.cdblen = static_cast<uint8_t>(r->cdblen & 0xFF);
    // Keeps the copy inside the 16-byte limit used for a command block.
    if (pr.cdblen > 16) pr.cdblen = 16;
    memcpy(pr.cdb, r->cdb, pr.cdblen);
    pr.dir = (r->xferdir & 1) ? plat::SCSI_DIR_IN : plat::SCSI_DIR_OUT;
    pr.data = r->data;
    pr.len = r->xferlen;
    pr.timeout_ms = r->timeout;
    int rc = passthrough(handle, pr, po);
    r->senselen = kSenseLen;
    // The count the pass-through reports: a short transfer must show.
    r->xferred = rc == plat::SCSI_PT_OK ? po.xferred : 0;
    memcpy(r->sense, po.sense, sizeof r->sense);
    switch (rc) {
    case plat::SCSI_PT_OK:
        r->status = r->rawstatus = po.status;
        return 0;
    // A lost path is reported as a status with return 0, not as -1, so that sctl_wtrd pauses and
    // retries it instead of giving up at once.
    case plat::SCSI_PT_NOTCONN:
        syserr("#DeviceIoControl", "sc_ioctl", __LINE__);
        r->status = SC_ST_SELTIMEOUT;
        r->rawstatus = 0;
        return 0;
    case plat::SCSI_PT_IODEV:
    case plat::SCSI_PT_NOTREADY:
        syserr("#DeviceIoControl", "sc_ioctl", __LINE__);
        // sctl_wtrd has no case of its own for this status and handles it as unknown, with fewer
        // tries.
        r->status = SC_ST_DEVERR;
        r->rawstatus = 0;
        return 0;
    default:
        syserr("#DeviceIoControl", "sc_ioctl", __LINE__);
        errno = EIO;
        return -1;
    }
}

// While the value is non-zero, sctl_wtrd fails with EIO before it touches the device.
int sctl_seteio(int value) { return sctl_eio = value; }

// Keeps a 32-bit position per descriptor in g_pos; sctl_wtrd does not use it but asks the platform
// handle.
int sctl_lseek(int fd, int offset, int how) {
    if (fd < 0 || fd >= 1024) {
        errno = EBADF;
        return -1;
    }
    if (how == 0)
        g_pos[fd] = offset;
    else if (how == 1)
        g_pos[fd] = static_cast<int32_t>(static_cast<uint32_t>(g_pos[fd]) + static_cast<uint32_t>(offset));
    else {
        g_pos[fd] = -1;
        errno = EINVAL;
    }
    return g_pos[fd];
}

// Counted retries raise tries, which the caller's loop checks. Free retries leave tries alone but
// end with EIO at SCTL_MAX_FREE_RETRIES, so a device that stays busy cannot hold the loop forever.
// For fail, err must already be set by the caller.
void sctl_retry::step(sctl_step s) {
    if (s == sctl_step::pause_retry || s == sctl_step::pause_free_retry) pause_retry();
    switch (s) {
    case sctl_step::retry:
    case sctl_step::pause_retry: ++tries; break;
    case sctl_step::free_retry:
    case sctl_step::pause_free_retry:
        if (++free_retries >= SCTL_MAX_FREE_RETRIES) err = EIO, done = true;
        break;
    case sctl_step::fail: done = true; break;
    }
}

// Logs the sense data and turns the sense key into the next step. On keys 0 and 5 it may copy
// sense bytes into the caller's data buffer, even for a write, so buf needs room for 24 bytes from
// SC_SENSE_OFF.
sctl_step sctl_sense(const sc_req &r, uint8_t *buf, int tries, const char *check_line, const char *title,
                     int *err) {
    dg_log("%s", check_line);
    if (r.senselen == 0) {
        *err = EINVAL;
        return sctl_step::fail;
    }
    dg_hexdump(1, title, r.sense, static_cast<int>(r.senselen));
    // The key is the low four bits: a byte of 0x65 gives key 5.
    int key = r.sense[2] & 0x0F;
    dg_log(MSG_SKEY, key);
    dg_log(MSG_ASC, r.sense[12]);
    // Bytes 20 to 23 are preferred when present and non-zero; otherwise bytes 8 to 11 are shown.
    int w1 = be16(r.sense + 8), w2 = be16(r.sense + 10), w3 = 0, w4 = 0;
    if (r.senselen >= 24) w3 = be16(r.sense + 20), w4 = be16(r.sense + 22);
    if (w3 || w4)
        dg_log(MSG_SSB, w3, w4);
    else if (w1 || w2)
        dg_log(MSG_SSB, w1, w2);
    switch (key) {
    case 0:
        // Key 0 gets one more try, and only while no counted retry has been used.
        if (tries == 0) return sctl_step::retry;
        memcpy(buf + SC_SENSE_OFF, r.sense, 16);
        *err = EINVAL;
        return sctl_step::fail;
    case 2:
    case 4: return sctl_step::pause_retry;
    case 5:
        memcpy(buf + SC_SENSE_OFF, r.sense, r.senselen < 24 ? 16 : 24);
        *err = EINVAL;
        return sctl_step::fail;
    case 6: return sctl_step::free_retry;
    case 15: return sctl_step::pause_free_retry;
    default: *err = EIO; return sctl_step::fail;
    }
}

int sctl_wtrd(int write, int handle, void *buffer, int length) {
    if (sctl_eio) {
        errno = EIO;
        return -1;
    }
    // A relative seek of 0 just reads the current position, which must lie on a block boundary.
    int64_t pos = plat::cmddev_seek(handle, 0, 1);
    if (pos < 0 || pos % kBlk != 0 || length < 0 || length % kBlk != 0) {
        dg_log("%s", MSG_BLKSIZE);
        errno = EINVAL;
        return -1;
    }
    auto *buf = static_cast<uint8_t *>(buffer);
    sc_req r{};
    r.cdb[0] = write ? 0x2A : 0x28;
    // Block address and count are in blocks, not bytes: position 5120 with length 1024 gives
    // address 10 and count 2. The count field has 16 bits, so a request must stay within 65535
    // blocks.
    put_be32(r.cdb + 2, static_cast<uint32_t>(pos / kBlk));
    put_be16(r.cdb + 7, static_cast<uint32_t>(length / kBlk));
    r.xferdir = write ? 0 : 1;
    r.cdblen = 10;
    r.data = buffer;
    r.xferlen = static_cast<uint32_t>(length);
    // The division comes first: 3000 gives 15000, and 31 gives 150.
    r.timeout = static_cast<uint32_t>(cfg_mon_timeout() / 2 * 10);

    int result = -1;
    sctl_retry st;
    while (!st.done && st.tries < kTries) {
        if (sc_ioctl(handle, SC_REQUEST, &r) < 0) {
            syserr("ioctl", "sctl_wtrd", __LINE__);
            st.err = EIO;
            result = -1;
            st.done = true;
            break;
        }
        switch (r.status) {
        case SC_ST_GOOD:
            // Only a partial count is an error: for 1024 bytes, 512 fails, while 0 and 1024 both
            // pass.
            if (r.xferred != 0 && r.xferred != r.xferlen) {
                dg_log(MSG_DATALEN, static_cast<int>(r.xferred));
                st.err = EIO;
            } else {
                result = length;
                // The command carries its own block address, so the handle is moved by hand;
                // without this the next call would hit the same blocks again.
                plat::cmddev_seek(handle, length, 1);
                st.err = 0;
            }
            st.done = true;
            break;
        case SC_ST_CHECK:
            st.step(sctl_sense(r, buf, st.tries, MSG_CHECK, TTL_SENSE, &st.err));
            break;
        case SC_ST_BUSY:
        case SC_ST_QFULL:
            dg_log("%s", r.status == SC_ST_BUSY ? MSG_BUSY : MSG_QFULL);
            st.step(sctl_step::pause_free_retry);
            break;
        case SC_ST_SELTIMEOUT:
            dg_log("%s", MSG_SELTO);
            st.step(sctl_step::pause_retry);
            break;
        default:
            dg_log("%s", MSG_UNKNOWN);
            dg_log(MSG_CDBSTAT, static_cast<int>(r.status));
            dg_log("%s", MSG_UNKRETRY);
            pause_retry();
            // After one earlier counted retry this makes 3 and ends the loop.
            st.tries += 2;  // an unknown status gets two tries in all
            break;
        }
    }
    // The tries ran out without a final answer, so whatever the last status was, the caller sees
    // EIO.
    if (!st.done) st.err = EIO;
    errno = st.err;
    return st.err ? -1 : result;
}

// ------------------------------------------------------------- primitives

int daxocmddevopen(const char *name, int, int) {
    if (cmddev_isipcmd(name)) return ip_sctl_open(name, 2);
    return plat::cmddev_open(name);
}

void daxocmddevclose(int fd, int unit) {
    if (fd == -1) return;
    if (punit_isipcmd(unit))
        ip_sctl_close(fd);
    else
        plat::cmddev_close(fd);
}

// Always seeks from the start, and returns 0 instead of the position, which may not fit an int.
int daxocmddevlseek(int fd, int64_t offset, int, int unit) {
    if (punit_isipcmd(unit)) return ip_sctl_seek(fd, offset, 0) < 0 ? -1 : 0;
    return plat::cmddev_seek(fd, offset, 0) < 0 ? -1 : 0;
}

namespace {
// The time includes retries and their pauses. Above 300 hundredths a warning is logged in whole
// seconds, so 350 shows as 3. retry reaches only the ip_sctl route.
int timed(int write, int fd, void *buf, int length, int unit, int retry) {
    tm_stamp st;
    tm_mark(&st);
    int r = punit_isipcmd(unit) ? ip_sctl_wtrd(write, fd, buf, length, retry) : sctl_wtrd(write, fd, buf, length);
    // Saved before the timing and logging calls, which could change the errno the caller needs.
    int err = errno;
    int spent = tm_elapsed(&st);
    if (spent > kSlowHundredths) dg_log(write ? MSG_SLOWWR : MSG_SLOWRD, spent / 100);
    errno = err;
    return r;
}
}  // namespace

int writewtoc(int fd, void *buf, int length, int unit, int retry) { return timed(1, fd, buf, length, unit, retry); }

int readwtoc(int fd, void *buf, int length, int unit, int retry) { return timed(0, fd, buf, length, unit, retry); }

sdev_inqinfo *daxocmddevinq(const char *name) {
    if (cmddev_isipcmd(name)) return ip_sdevinq83(name);
    return sdev_inq83(0, 1, 0, name);
}

// ------------------------------------------------------------- block dumps

void blkdump_reply(const char *title, const void *blk) { trace_dump(6, title, blk); }
void blkdump_trace(const char *title, const void *blk) { trace_dump(1, title, blk); }
void blkdump_sent(const char *title, const void *blk) { trace_dump(8, title, blk); }
// Unlike the trace dumps, this one does not depend on tracing being on.
void blkdump_log(const char *title, const void *blk) { dg_hexdump(1, title, blk, kBlk); }
