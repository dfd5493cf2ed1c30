// A remote sender's SCSI command run on a local command device: the reply
// goes back in the request's own message.
#include <cstring>

#include "config/cmddevio.h"
#include "config/daxomcfg_set.h"
#include "config/sdaxomc_udp.h"
#include "foundation/daxodg.h"

namespace {

constexpr const char *kSrc = "sdaxofl";
constexpr int kCdbArea = 16;
constexpr int kBlk = 512;
// Largest data a reply can carry behind the header and the CDB area.
constexpr int kDataMax = CONMSG_MAX - CONMSG_HDR - kCdbArea;

constexpr const char *MSG_CLRRETRY = "ip_sctl_io : clear retry flag from out-of-bounds.\n";
constexpr const char *MSG_GENCHECK =
    "IP_SCTL_CHECK(Sender IP = %s) : generated Check Condition for Sense Key = 0x%02x, 0x%02x.\n";
constexpr const char *MSG_DATALEN = "IP_SCTL_IO(Sender IP = %s) : Data Length Error xferbytes = %d bytes.\n";
constexpr const char *MSG_CHECK = "IP_SCTL_IO(Sender IP = %s) : Check Condition Sense bytes = %d.\n";
constexpr const char *MSG_UNKNOWN = "IP_SCTL_IO(Sender IP = %s) : Unknown Status 0x%08x.\n";
constexpr const char *TTL_PAYLOAD = "Sender CDB and DATA";
constexpr const char *TTL_SENSE = "SCSI SENSE DATA";

constexpr uint8_t kGenSense[16] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x58, 0, 0, 0, 0, 0xFF, 0, 0, 0};

uint8_t *body_of(conmsg *m) { return reinterpret_cast<uint8_t *>(m) + CONMSG_HDR; }

// During a command msglen is 0, so a failure dumps just the 16 CDB bytes; a good reply that moved
// no bytes is dumped at the length already set for it. The cap keeps the dump inside the message.
void dump_payload(conmsg *m) {
    int n = m->msglen > 0 ? m->msglen : kCdbArea;
    dg_hexdump(1, TTL_PAYLOAD, body_of(m), n < CONMSG_MAX - CONMSG_HDR ? n : CONMSG_MAX - CONMSG_HDR);
}

// Only what this system's clients send reaches a device: READ(10) and
// WRITE(10) of whole blocks and INQUIRY, each within one message. A
// WRITE(10) carries exactly the blocks it asks for: any other length would
// reach the device as a transfer that its CDB does not describe.
bool servable(const uint8_t *cdb, int len) {
    int data = len > kCdbArea ? len - kCdbArea : 0;
    int blocks = cdb[7] << 8 | cdb[8];
    switch (cdb[0]) {
    case 0x28:
        // A read may carry whole blocks of its own, which ip_sctl_io() writes first. The block
        // count is bounded by the reply, since the data is read into this same message.
        return len >= 10 && data % kBlk == 0 && blocks > 0 && blocks * kBlk <= kDataMax;
    case 0x2A:
        // Two blocks pass only with len = 16 + 1024 = 1040; a block count of 0 cannot pass, as
        // data must be above 0.
        return data > 0 && data % kBlk == 0 && data == blocks * kBlk;
    case 0x12:
        return data == 0 && len >= 6;
    default:
        return false;
    }
}

}  // namespace

// Leaves the CDB area and msglen alone; the caller adds the returned 16 to kCdbArea, which makes a
// reply body of 32 bytes.
int ip_sctl_check(conmsg *msg, const char *sender) {
    std::memcpy(body_of(msg) + kCdbArea, kGenSense, sizeof kGenSense);
    dg_log(MSG_GENCHECK, sender, kGenSense[2], kGenSense[12]);
    return static_cast<int>(sizeof kGenSense);
}

int ip_sctl_io(int handle, conmsg *msg, const char *sender) {
    uint8_t *body = body_of(msg);
    int len = msg->msglen;
    // A length out of range counts as 0; the next line then zeroes the whole CDB, and servable()
    // refuses opcode 0. Behind a short CDB the zeros replace whatever the buffer held there.
    if (len < 0 || len > CONMSG_MAX - CONMSG_HDR) len = 0;
    if (len < kCdbArea) std::memset(body + len, 0, static_cast<size_t>(kCdbArea - len));
    // Cleared in the body, before the copy to r.cdb, because the second pass copies the CDB from
    // the body again.
    if (body[6] != 0) {
        if (dg_trace_on()) dg_trclvl(4, 11, DG_CAT_GENERAL, DG_CAT_END, "%s", MSG_CLRRETRY);
        body[6] = body[9] = 0;
    }
    if (!servable(body, len)) {
        msg->msglen = kCdbArea + ip_sctl_check(msg, sender);
        return SC_ST_CHECK;
    }
    sc_req r{};
    std::memcpy(r.cdb, body, kCdbArea);
    r.data = body + kCdbArea;
    // The division drops the remainder first: 3001 gives 1500 * 10 = 15000 ms, the same as 3000.
    r.timeout = static_cast<uint32_t>(cfg_mon_timeout() / 2 * 10);
    bool rd = body[0] == 0x28;
    uint32_t rdlen = static_cast<uint32_t>(body[7] << 8 | body[8]) * kBlk;
    int passes = 1;
    if (len > kCdbArea) {
        r.xferdir = 0;
        r.cdblen = 10;
        r.xferlen = static_cast<uint32_t>(len - kCdbArea);
        // The address bytes stay, only opcode and count change: with 512 bytes of data and a CDB
        // asking for 2 blocks, the first pass writes 1 block at that address and the second reads
        // 1024 bytes from it.
        if (rd) {
            // A held command block and the read of its reply.
            r.cdb[0] = 0x2A;
            uint32_t n = r.xferlen / kBlk;
            r.cdb[7] = static_cast<uint8_t>(n >> 8), r.cdb[8] = static_cast<uint8_t>(n);
            passes = 2;
        }
    } else {
        r.xferdir = 1;
        r.cdblen = static_cast<uint32_t>(len);
        r.xferlen = rd ? rdlen : 256;
    }
    int result = 0;
    for (int pass = 0; pass < passes; ++pass) {
        // The body still holds the sender's CDB, as data goes behind it; the read then overwrites
        // the data just written.
        if (pass == 1) {
            std::memcpy(r.cdb, body, kCdbArea);
            r.xferdir = 1;
            r.cdblen = 10;
            r.xferlen = rdlen;
        }
        msg->msglen = 0;
        if (sc_ioctl(handle, SC_REQUEST, &r) < 0) {
            dg_seterr(0, kSrc, __LINE__, "sc_ioctl", "%s", "ip_sctl_io");
            dg_prterr();
            dg_clrerr();
            // The sender sees a pass-through failure as a rejected command; the cause is only
            // logged here.
            msg->msglen = kCdbArea + ip_sctl_check(msg, sender);
            return SC_ST_CHECK;
        }
        if (r.status == SC_ST_GOOD) {
            if (r.xferdir & 1) {
                uint32_t n = rd ? r.xferlen : r.xferred;
                if (n > static_cast<uint32_t>(kDataMax)) n = kDataMax;
                msg->msglen = kCdbArea + static_cast<int32_t>(n);
                if (r.xferred == 0) {
                    dg_log(MSG_DATALEN, sender, 0);
                    dump_payload(msg);
                }
            }
            result = 0;
        } else if (r.status == SC_ST_CHECK) {
            dg_log(MSG_CHECK, sender, static_cast<int>(r.senselen));
            dump_payload(msg);
            if (r.senselen) {
                uint32_t n = r.senselen < sizeof r.sense ? r.senselen : sizeof r.sense;
                dg_hexdump(1, TTL_SENSE, r.sense, static_cast<int>(n));
                std::memcpy(body + kCdbArea, r.sense, n);
                msg->msglen = kCdbArea + static_cast<int32_t>(n);
            }
            result = SC_ST_CHECK;
        } else {
            dg_log(MSG_UNKNOWN, sender, r.status);
            dump_payload(msg);
            result = SC_ST_DEVERR;
        }
        // A failed write ends the command, because the read would fetch a reply to a block that
        // was not delivered.
        if (result != 0) break;
    }
    return result;
}
