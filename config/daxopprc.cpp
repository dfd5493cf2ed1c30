// The command-block protocol: the block built from a request in one of its
// three forms, the write-and-read transfer with its reply checks and
// post-processing, and the write-only transfer. Both walk the unit's paths
// until one carries the order.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/cfgwire.h"
#include "config/cmddevio.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"

namespace {

using namespace cfgwire;

constexpr const char *kSrc = "daxopprc";
constexpr int kBlk = CMDBLK_SIZE;

constexpr const char *MSG_SLPR = "SLPR Permission Denied from RAID.(SLPR#:%d,unit#:%d)\n";
constexpr const char *MSG_BADPORT = "daxowrrd: Invalid port No. is used.(%s) TARGID:%d LUN:%d\n";
constexpr const char *MSG_NOTDKC = "This message is not for the DKC.: request seqnum:%d current seqnum:%d id=%d\n";
constexpr const char *MSG_MXPORT = "Not Support MXPORT in this RAID/PW:id=%d seqnum=%d\n";
constexpr const char *MSG_WR_NOSEEK = "daxowrrd():cannot seek to command blk\n";
constexpr const char *MSG_WR_NOWRITE = "daxowrrd():cannot write to command blk\n";
constexpr const char *MSG_WR_NOREAD = "daxowrrd():cannot read from command blk\n";
constexpr const char *MSG_WR_WSIZE = "[DAXOWRRD] writesize:%d\n";
constexpr const char *MSG_WR_NOTPAIR = "daxowrrd():This device is not a pair control device.:%s\n";
constexpr const char *MSG_WR_HDRDIFF = "OUT:(%d %d %d %d %x) IN:(%d %d %d %d %x) FC:(%d %d %d) COD:%d LBA:%x\n";
constexpr const char *MSG_WR_SPECDIFF = "daxowrrd():Received data conflicts with parameter.\n";
constexpr const char *MSG_WR_CONFLICT = "daxowrrd():Received data conflicts with parameters.:%d\n";
constexpr const char *MSG_WR_TOTAL0 = "daxowrrd():LDEV total num is 0. (%d,%d,%d): %d\n";
constexpr const char *MSG_WR_TOTAL = "daxowrrd():LDEV total num is %d. (%d,%d,%d): %d\n";
constexpr const char *MSG_WR_OK = "[DAXOWRRD] send RAID command and receive value normally: %d %s %d\n";
constexpr const char *MSG_WR_NOTCMD = "daxowrrd():This device is not for sending a command.:%s\n";
constexpr const char *MSG_WT_NOSEEK = "daxowrt():cannot seek to command blk: %s\n";
constexpr const char *MSG_WT_NOWRITE = "daxowrt():cannot write to command blk\n";
constexpr const char *MSG_WT_OK = "[DAXOWRT] execute RAID command normally:%d %s.\n";
constexpr const char *MSG_WT_NOTCMD = "daxowrt():This device is not for sending a command.:%s\n";

// Records, prints and clears the error in one go, so nothing is left for a later message. These
// calls may change errno, so callers that need it save it first.
void syserr(const char *call, const char *func, int line) {
    dg_seterr(0, kSrc, line, call, "%s", func);
    dg_prterr();
    dg_clrerr();
}

bool in_list(int code, const int *list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (list[i] == code) return true;
    return false;
}

// Codes sent in the specific form on units whose RAID type is not 1. A code added here also needs
// a look at the spec_header functions, whose default layout may not suit it.
constexpr int kSpecCodes[] = {128, 129, 192, 193, 194, 197, 201, 208, 209, 210, 211, 212, 213, 214, 215, 216,
                              217, 218, 219, 220, 222, 224, 225, 226, 227, 228, 229, 231, 242, 244, 245, 247};
// The shorter list that applies to RAID type 1; other codes take the common or extended form
// there.
constexpr int kSpecCodesPw[] = {212, 213, 219, 225, 229, 242, 245};
// Codes for which precheck demands that the request's SLPR be allowed on the unit; the others pass
// without that test.
constexpr int kSlprCodes[] = {32, 201, 204, 215, 225, 226, 227, 228, 229};
// Replies that the payload check lets through unexamined.
constexpr int kPlainReply[] = {34,  35,  36,  37,  38,  128, 129, 197, 201, 204, 208, 209, 212, 213,
                               214, 215, 216, 217, 218, 219, 220, 222, 224, 225, 231, 242, 244};

// Splits the port within its group into a cluster (tens of 16) and a letter, then numbers it the
// way the model does. Port 17 is cluster 1, letter 1: 3 for models 0, 2 and 5, 5 for models 3 and
// 6, 1 for model 4, and 0 for the rest.
int portindex_bymodel(int port, int model) {
    int p = port % PORT_HG_UNIT, cluster = p / 16, letter = p % 16;
    switch (model) {
    case 0:
    case 2:
    case 5: return letter + 2 * cluster;
    case 3:
    case 6: return letter + 4 * cluster;
    case 4: return cluster != 0 ? 1 : 0;
    default: return 0;
    }
}

// The cached attribute byte of the request's port (255: not known).
int port_attr(const unit_ctx *c, int port) {
    int idx = port % PORT_HG_UNIT;
    // The bound is that of portflag's 256 entries, and a negative port is turned away before it
    // can index the table.
    if (port < 0 || idx > 255) return 255;
    return c->portflag[idx] & 0xFF;
}

// A table named by the request is returned as it is, even one out of range, which convert then
// leaves unused. With -1 the daemon's default applies, or table 1 if that default is out of range.
int table_number(const cmddev_req *req) {
    if (req->fctbl != -1) return req->fctbl;
    int n = dg_dmnfctbl();
    return n >= 0 && n < FIBRE_TABLES ? n : 1;
}

// The fibre-address conversion of the data model into info.
void convert(const cmddev_req *req, const unit_ctx *c, cmdblk_info *info) {
    int n = table_number(req), a = port_attr(c, req->port);
    info->fctbl = n;
    // A table number outside the five tables converts nothing.
    info->conv = n != FCTBL_NONE && n >= 0 && n < FIBRE_TABLES && a != 0 && a != 255;
    // -1 records that no table was consulted; FIBRE_NOCONV, in contrast, comes from a table that
    // has no target for this attribute.
    info->etarget = info->conv ? fibre_addr_table[n][a].target : -1;
    bool notarget = req->tid == 0xFFFF;
    if (info->conv && info->etarget != FIBRE_NOCONV) {
        // The table's target replaces the request's, which is why postprocess later compares
        // req->tid with etarget.
        info->tbyte = info->etarget & 0xFF;
        info->lunv = req->lun;
    } else if (info->conv) {
        info->tbyte = req->tid & 0xFF;
        // Without a target in the table, the request's target is folded into the LUN, eight LUNs
        // to a target: target 2, LUN 3 gives 2 * 8 + 3 = 19. The target 0xFFFF means none, so the
        // LUN then stands alone.
        info->lunv = notarget ? req->lun : req->lun + 8 * req->tid;
    } else {
        info->tbyte = req->tid & 0xFF;
        info->lunv = req->lun;
    }
}

// Writes only the bytes its code uses and relies on cmdblk_build having zeroed the block. Byte 5
// holds the code in every case and is set after the switch.
void spec_header_wrrd(cmddev_req *req, uint8_t *h) {
    int c = req->code;
    const uint8_t *d = req->data;
    switch (c) {
    case 242:
        h[0] = static_cast<uint8_t>(req->port);
        put_be16(h + 3, req->mun);
        // LUN and value go out only for this combination; otherwise bytes 1-2 and 6-7 stay zero.
        if (req->port == 23 && d[4] == 0) {
            put_be16(h + 1, req->lun);
            put_be16(h + 6, req->value);
        }
        break;
    case 244:
        h[0] = static_cast<uint8_t>(req->port);
        put_be16(h + 1, req->lun);
        put_be16(h + 3, req->mun);
        put_be16(h + 6, req->value);
        break;
    case 213:
    case 219:
        put_be16(h, req->mun);
        put_be16(h + 6, req->value);
        break;
    case 214:
    case 220:
    case 222: put_be16(h, req->mun); break;
    case 128:
    case 129:
        if (c == 129 && d[1] == 2) {
            h[1] = 1;
            req->data[1] = 0;
        }
        h[0] = req->data[1];
        h[3] = static_cast<uint8_t>(req->mun);
        // Code 128 repeats the MUN in byte 4, while 129 carries the LUN there.
        h[4] = static_cast<uint8_t>(c == 128 ? req->mun : req->lun);
        put_be16(h + 6, req->value);
        break;
    default:
        h[0] = static_cast<uint8_t>(req->port);
        h[4] = static_cast<uint8_t>(req->mun);
        put_be16(h + 6, req->value);
        break;
    }
    h[5] = static_cast<uint8_t>(c);
}

// Apart from 245 and 247, byte 4 holds the flags here, not the MUN as in the write-and-read
// default. The value is sent for 210 and 211 and left zero for the other codes of that branch.
void spec_header_wrt(const cmddev_req *req, uint8_t *h) {
    int c = req->code;
    if (c == 245 || c == 247) {
        h[0] = static_cast<uint8_t>(req->port);
        put_be16(h + 1, req->lun);
        put_be16(h + 3, req->mun);
        put_be16(h + 6, req->value);
    } else {
        h[0] = static_cast<uint8_t>(req->port);
        h[4] = req->flags | CMDBLK_FLAG;
        if (c == 210 || c == 211) put_be16(h + 6, req->value);
    }
    h[5] = static_cast<uint8_t>(c);
}

// Hands the end of the I/O buffer to the caller at the same offset in the request's data, with the
// unit's serial and the request's value put in. The data before REQ_REJ_SERIAL keeps what the
// caller had there.
void reject(cmddev_req *req, int u, const uint8_t *io) {
    uint8_t tail[kBlk - REQ_REJ_SERIAL];
    memcpy(tail, io + REQ_REJ_SERIAL, sizeof tail);
    put_be32(tail, static_cast<uint32_t>(punit_serial(u)));
    put_be16(tail + (REQ_REJ_VALUE - REQ_REJ_SERIAL), req->value);
    memcpy(req->data + REQ_REJ_SERIAL, tail, sizeof tail);
}

// The post-processing of a successful reply, in the request's data area.
void postprocess(cmddev_req *req, const cmdblk_info *info, int u) {
    uint8_t *d = req->data;
    unit_ctx *c = punit_ctx(u);
    if (req->code == CMD_PORTQRY) {
        int limit;
        if (info->conv && info->etarget != FIBRE_NOCONV) {
            // The highest target accepted, indexed by table number: table 1 takes up to 125, table
            // 3 only target 0.
            static const int kLimit[] = {15, 125, 30, 0, 511};
            limit = info->fctbl >= 0 && info->fctbl < FIBRE_TABLES ? kLimit[info->fctbl] : 15;
            // The block carried the table's target, so the reply does not concern a request for
            // another one. A limit of -1 makes the next test fail for any target.
            if (req->tid != info->etarget) limit = -1;
        } else if (info->conv) {
            limit = 511;
        } else {
            limit = info->fctbl == FCTBL_NONE ? 255 : 15;
        }
        // Clears the LDEV total, so the caller sees no LDEVs at a target that cannot exist. The
        // target 0xFFFF exceeds each limit and ends here too.
        if (req->tid < 0 || req->tid > limit) d[0] = d[1] = 0;

        // The rest fills the two fields at 408 and 416 when the array left their first byte zero.
        // A value is built from the unit's WWN where the RAID type and model allow it; otherwise
        // the first byte becomes 0xFF, which wwn_totext shows as "Unknown".
        int a = port_attr(c, req->port);
        const uint8_t *w = c->wwn;
        if (a != 0 && d[314] != 2 && d[314] != 18) {
            if ((c->raidtype == 0 || c->raidtype == 2) && c->dkcmodel > 2) {
                if (d[408] == 0) {
                    memcpy(d + 408, w, 7);
                    d[415] = static_cast<uint8_t>(req->port % PORT_HG_UNIT);
                }
                if (d[416] == 0) {
                    // The second field is built only when an LDEV total is left, so the clearing
                    // above has to come first.
                    if (d[0] || d[1]) {
                        d[416] = 0x60;
                        memcpy(d + 417, w + 1, 6);
                        d[423] = d[424] = 0;
                        // The part of the serial above its low 16 bits: 200000 / 65536 gives 3.
                        d[425] = static_cast<uint8_t>(req->serial / 65536);
                        d[426] = w[5], d[427] = w[6];
                        d[428] = d[429] = 0;
                        d[430] = d[2], d[431] = d[3];
                    } else {
                        d[416] = 0xFF;
                    }
                }
            } else if (c->dkcmodel > 0) {
                if (d[408] == 0) {
                    memcpy(d + 408, w, 7);
                    // On these models the port's index by model is added to the WWN's last byte,
                    // where the branch above stores the port number itself.
                    d[415] = static_cast<uint8_t>(w[7] + portindex_bymodel(req->port, c->dkcmodel));
                }
                if (d[416] == 0) d[416] = 0xFF;
            } else {
                d[408] = d[416] = 0xFF;
            }
        } else {
            if (d[408] == 0) d[408] = 0xFF;
            if (d[416] == 0) d[416] = 0xFF;
        }
    } else if (req->code == CMD_SHOWPAIR && (d[105] & 0x02)) {
        // Moves the status to a separate range when the flag is set: 2 becomes 12, 4 becomes 14
        // and anything else 13.
        d[0] = d[0] == 2 ? 12 : d[0] == 4 ? 14 : 13;
    }
}

// The SLPR permission, checked by both transfers before anything else.
int precheck(cmddev_req *req, int u) {
    unit_ctx *c = punit_ctx(u);
    if (!c) return EX_ENOUNT;
    if (in_list(req->code, kSlprCodes, std::size(kSlprCodes)) && !punit_slprok(req->slpr, u)) {
        dg_log(MSG_SLPR, req->slpr, u);
        dg_hexdump(1, "SLPR bitmap", c->slprmap, 32);
        return EX_ESPERM;
    }
    return 0;
}

int portcheck(cmddev_req *req, int u) {
    unit_ctx *c = punit_ctx(u);
    // A port word that names no port of any array is never an index.
    if (req->port > 31 && c->dkcmodel < 2) {
        dg_log(MSG_BADPORT, nm(fmtportname(req->port, u)), req->tid, req->lun);
        return EX_INVARG;
    }
    int serial = punit_serial(u);
    // -1 leaves the unit unchecked, as the port query of ensure_portflag does. Any other serial
    // must be that of the unit addressed, so an order cannot reach the wrong array.
    if (req->serial != -1 && req->serial != serial) {
        dg_log(MSG_NOTDKC, req->serial, serial, u);
        return EX_ENQSER;
    }
    return 0;
}

// Uses a request of its own, so the caller's stays untouched. first_path runs this before a block
// is built, because convert decides on the target by the port's attribute.
int ensure_portflag(const cmddev_req *req, int u) {
    cmddev_req q{};
    q.code = CMD_PORTQRY;
    q.port = req->port;
    q.tid = 0xFFFF;
    q.lun = 0;
    q.unit = u;
    q.serial = -1;
    q.fctbl = req->fctbl;
    return daxogetportflag(&q, kBlk);
}

// The next path that identifies (each tried twice); null when none is left.
char *failover(char *p, int u, const char *msg, int &result) {
    for (p = cmddev_altpath(p, u); p; p = cmddev_altpath(p, u)) {
        int r = daxoread(p);
        if (r != 0) r = daxoread(p);
        if (r == 0) return p;
        dg_log(msg, p);
        result = r;
    }
    return nullptr;
}

}  // namespace

bool spec_codes(int code) { return in_list(code, kSpecCodes, std::size(kSpecCodes)); }
bool spec_codes_pw(int code) { return in_list(code, kSpecCodesPw, std::size(kSpecCodesPw)); }

// The specific form comes before mixport. Code 128 is specific on RAID type 0, but on type 1 it is
// extended with mixport and common without.
int cmdblk_form(int code, int raidtype, int mixport) {
    if (raidtype == 1 ? spec_codes_pw(code) : spec_codes(code)) return CMDBLK_SPECIFIC;
    return mixport ? CMDBLK_EXTENDED : CMDBLK_COMMON;
}

// The offset counts from the start of the payload, not of the block; -1 means the code carries no
// target serial. For 242 and 245 it depends on extcode, for which cmdblk_build passes the
// request's port.
int cmdblk_serial_offset(int code, int extcode) {
    switch (code) {
    case 160:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38: return 0;
    case 219: return 4;
    case 32:
    case 39: return 12;
    case 16:
    case 18:
    case 19:
    case 203:
    case 204: return 496;
    case 128:
    case 129:
    case 175:
    case 178:
    case 180:
    case 200:
    case 201:
    case 212:
    case 213:
    case 214:
    case 215:
    case 222:
    case 224:
    case 225:
    case 226:
    case 227:
    case 228:
    case 229:
    case 244:
    case 247: return 500;
    case 242:
    case 245: return extcode == 5 ? 500 : -1;
    default: return -1;
    }
}

// Takes a unit ID, not an index. For an ID not in use the model reads 0, so the port is numbered
// as for model 0.
int unit_portindex(int port, int unitid) { return portindex_bymodel(port, unit_dkcmodel(unitid)); }

// Runs once per path tried and always starts from a zeroed block. Besides filling blk and info it
// may change the request itself (flags, data), and a refusal comes before anything is sent.
int cmdblk_build(int op, cmddev_req *req, int target_serial, uint8_t *blk, cmdblk_info *info) {
    int u = req->unit;
    unit_ctx *c = punit_ctx(u);
    memset(blk, 0, kBlk);
    *info = cmdblk_info{};
    info->op = op;
    if (!c) return EX_ENOUNT;
    info->form = cmdblk_form(req->code, c->raidtype, c->mixport);
    convert(req, c, info);
    // Only the extended header has room for a port group, in bytes 8-11. The other forms would
    // lose it and address a port of the first group.
    if (info->form != CMDBLK_EXTENDED && req->port >= PORT_HG_UNIT) {
        dg_log(MSG_MXPORT, u, punit_serial(u));
        return EX_ENOSUP;
    }
    // Has to precede the payload copy below, which takes these bytes along.
    if (op == CMDOP_WRT && req->code == CMDOP_SETCTQMORDER) memset(req->data + 468, 0xFF, 4);
    uint8_t *h = blk;
    if (info->form == CMDBLK_SPECIFIC) {
        if (op == CMDOP_WRRD)
            spec_header_wrrd(req, h);
        else
            spec_header_wrt(req, h);
        info->payoff = CMDBLK_PAYLOAD;
    } else {
        int lunv = info->lunv & 0xFFFF;
        if (info->form == CMDBLK_EXTENDED) {
            // The port has moved to bytes 8-11, which frees byte 0 for the high half of a 16-bit
            // LUN.
            h[0] = static_cast<uint8_t>(lunv >> 8);
            req->flags |= CMDBLK_XFLAG;
            h[4] = req->flags | CMDBLK_FLAG | CMDBLK_XFLAG;
            put_be16(blk + 8, req->port / PORT_HG_UNIT);
            put_be16(blk + 10, req->port % PORT_HG_UNIT);
            info->payoff = CMDBLK_XPAYLOAD;
        } else {
            // Port and LUN share byte 0: the port in the low six bits, LUN bits 8-9 in the top
            // two. Port 5 with LUN 300 gives 0x45, and byte 2 holds the remaining 0x2C. Without a
            // target the two LUN bits stay out.
            h[0] = static_cast<uint8_t>(req->port % 64);
            if (req->tid != 0xFFFF) h[0] |= static_cast<uint8_t>(((lunv >> 8) & 3) << 6);
            h[4] = req->flags | CMDBLK_FLAG;
            info->payoff = CMDBLK_PAYLOAD;
        }
        h[1] = static_cast<uint8_t>(info->tbyte);
        h[2] = static_cast<uint8_t>(lunv);
        h[3] = static_cast<uint8_t>(req->mun);
        h[5] = static_cast<uint8_t>(req->code);
        put_be16(h + 6, req->value);
    }
    // A write-and-read order takes the length from the block's form, a write-only one from the
    // unit's mixport, even when its form is specific.
    if (op == CMDOP_WRRD)
        info->paylen = info->form == CMDBLK_EXTENDED ? CMDBLK_XPAYLEN : CMDBLK_PAYLEN;
    else
        info->paylen = c->mixport ? CMDBLK_XPAYLEN : CMDBLK_PAYLEN;
    memcpy(blk + info->payoff, req->data, static_cast<size_t>(info->paylen));
    // The serial goes in after the payload copy, which would otherwise overwrite it.
    int t = cmdblk_serial_offset(req->code, req->port);
    if (t >= 0) {
        // Never past the block: a serial that does not fit the payload goes
        // to the block's last four bytes, where the common form has it.
        int at = info->payoff + t;
        if (at + 4 > kBlk) at = kBlk - 4;
        put_be32(blk + at, static_cast<uint32_t>(target_serial));
    }
    // RAID types 1 and 3 get a two-block write for write-and-read orders. The block built here is
    // the first; daxowrrd supplies the second.
    info->wsize = op == CMDOP_WRRD && (c->raidtype == 1 || c->raidtype == 3) ? 2 * kBlk : kBlk;
    return 0;
}

// Compares the reply with the block as sent, not with the request alone, since the target, LUN and
// flags may have been converted on the way out.
int cmdblk_check_header(const cmdblk_info *info, const cmddev_req *req, const uint8_t *sent, const uint8_t *rp) {
    if (info->form == CMDBLK_SPECIFIC) {
        int code = sent[5];
        // Codes 176-202 come back with their own number in byte 5, so 197 expects 197; 213 expects
        // CMDBLK_REPLY_OK. The other seven bytes must return unchanged.
        int want5 = code >= 176 && code <= 202 ? code : CMDBLK_REPLY_OK;
        if (rp[5] != want5) return -1;
        for (int i : {0, 1, 2, 3, 4, 6, 7})
            if (rp[i] != sent[i]) return -1;
        return 0;
    }
    int rport;
    bool lunok;
    if (info->form == CMDBLK_EXTENDED) {
        // Undoes the split into group and port that cmdblk_build made.
        rport = be16(rp + 8) * PORT_HG_UNIT + be16(rp + 10);
        lunok = (rp[0] << 8 | rp[2]) == (info->lunv & 0xFFFF);
    } else {
        rport = rp[0] & 0x3F;
        if (req->tid != 0xFFFF)
            lunok = ((rp[0] >> 6) << 8 | rp[2]) == (info->lunv & 0x3FF);
        else
            lunok = rp[2] == (req->lun & 0xFF);
    }
    // The common header carries the port modulo 64.
    int want = info->form == CMDBLK_EXTENDED ? req->port : req->port % 64;
    if (rport != want || rp[1] != sent[1] || !lunok || rp[3] != sent[3] || rp[4] != sent[4] ||
        rp[5] != CMDBLK_REPLY_OK)
        return -1;
    return 0;
}

int cmdblk_check_payload(const cmdblk_info *info, int code, const uint8_t *rp) {
    const uint8_t *p = rp + info->payoff;
    if (code == CMD_SHOWPAIR) {
        if (info->form != CMDBLK_COMMON) return 0;
        // The reply must repeat the low byte of the value. It sits at payload byte 3 when byte 0
        // is set and byte 1 has its top bit on, else at byte 2.
        int i = p[0] != 0 && (p[1] & 0x80) ? 3 : 2;
        return p[i] == rp[7] ? 0 : 12;
    }
    // The first two bytes are the LDEV total; 65279 is the last one accepted, and 65280 yields 13.
    if (code == CMD_PORTQRY) return be16(p) > 65279 ? 13 : 0;
    // A code that is neither examined above nor listed in kPlainReply counts as a conflict, so a
    // new write-and-read code has to be entered there.
    return in_list(code, kPlainReply, std::size(kPlainReply)) ? 0 : 14;
}

namespace {

// The port checks of a transfer and the path to try first: 0 with *p set,
// or the refusal.
int first_path(cmddev_req *req, int u, char **p) {
    int r;
    // This check reads only the request and the unit's context, so a bad port or foreign serial is
    // refused before the attribute query.
    if ((r = portcheck(req, u)) != 0) return r;
    if ((r = ensure_portflag(req, u)) != 0) return r;
    *p = cmddev_altpath(nullptr, u);
    return *p ? 0 : EX_CMDIOE;
}

// The unit has a path open, opening p when none is; a failed open leaves
// its result for the fail-over.
bool path_open(int u, char *p, int *result) {
    // A handle that is already open is used as it stands; p is opened only when there is none.
    if (punit_handle(u) != -1) return true;
    int r = daxoread(p);
    if (r != 0) *result = r;
    return r == 0;
}

}  // namespace

// Builds the block, writes it to the command LBA, reads the answer from the same place and checks
// it. A fault on a path moves on to the next one; a refusal or a rejection by the array ends the
// order at once. The second argument is not used.
int daxowrrd(cmddev_req *req, int, int target_serial) {
    int u = req->unit;
    int r = precheck(req, u);
    if (r) return r;
    // The change is made in the request, so the block, the reply checks and the caller all see
    // CMD_SHOWPAIR afterwards.
    if (req->code == CMD_SHOWPAIR_ALT) req->code = CMD_SHOWPAIR;
    // The data area is sent as payload, so leftovers of an earlier reply must not go out with it.
    if (req->code == CMD_SHOWPAIR) memset(req->data, 0, sizeof req->data);
    char *p = nullptr;
    if ((r = first_path(req, u, &p)) != 0) return r;
    int retry = 0, result = EX_CMDIOE;
    uint8_t *io = daxo_iobuf();
    for (;;) {
        // The write buffer is reused for the reply, so the block is kept apart: blk for the dumps,
        // sent for the header comparison.
        uint8_t blk[kBlk], sent[kBlk];
        cmdblk_info info;
        if ((r = cmdblk_build(CMDOP_WRRD, req, target_serial, blk, &info)) != 0) return r;
        if (path_open(u, p, &result)) {
            int fd = punit_handle(u);
            // Widened before the multiplication, as a large LBA times the block size can exceed 32
            // bits.
            int64_t off = static_cast<int64_t>(punit_cmdlba(u)) * kBlk;
            int err = 0;
            const char *rejtitle = nullptr;
            memcpy(sent, blk, kBlk);
            if (daxocmddevlseek(fd, off, 0, u) < 0) {
                syserr("#SetFilePointer", "daxowrrd", __LINE__);
                dg_log("%s", MSG_WR_NOSEEK);
                *punit_curcmddev_ref(u) = p;
                // EIO with no rejtitle keeps a failed seek out of the rejection branch below; it
                // counts as a path fault.
                err = EIO;
            } else {
                memcpy(io, blk, kBlk);
                // The second half of a two-block write is zero.
                if (info.wsize > kBlk) memset(io + kBlk, 0, static_cast<size_t>(info.wsize - kBlk));
                trc(5, MSG_WR_WSIZE, info.wsize);
                if (writewtoc(fd, io, info.wsize, u, retry) != info.wsize) {
                    // Saved before the dump and log calls, which may overwrite errno.
                    err = errno;
                    blkdump_trace("daxowrrd", blk);
                    syserr("write", "daxowrrd", __LINE__);
                    dg_log("%s", MSG_WR_NOWRITE);
                    rejtitle = "daxowrrd";
                } else {
                    blkdump_sent("daxowrrd", blk);
                    // The write has moved the file position on, so it is set back to read the
                    // answer from the block just written.
                    if (daxocmddevlseek(fd, off, 0, u) < 0) {
                        syserr("#SetFilePointer", "daxowrrd", __LINE__);
                        dg_log("%s", MSG_WR_NOSEEK);
                        err = EIO;
                    } else if (readwtoc(fd, io, kBlk, u, retry) != kBlk) {
                        err = errno;
                        syserr("read", "daxowrrd", __LINE__);
                        dg_log("%s", MSG_WR_NOREAD);
                        blkdump_log("daxowrrd(read)", sent);
                        rejtitle = "daxowrrd(read)";
                    }
                }
            }
            if (err == EINVAL && rejtitle) {
                // Rejected by the array: the sense bytes are in the buffer
                // from 480 on; the path stays open and no other is tried.
                if (strcmp(rejtitle, "daxowrrd") == 0) blkdump_log(rejtitle, blk);
                reject(req, u, io);
                return EX_CMDRJE;
            }
            if (err) {
                // The failed path is given up before failover looks for another, so the next round
                // does not carry on with its handle.
                daxo_droppath(u, p);
                result = EX_CMDIOE;
            } else {
                uint8_t rp[kBlk];
                memcpy(rp, io, kBlk);
                // Stays 0 for a good reply; -1 marks a header that does not match, 12 to 14 come
                // from cmdblk_check_payload.
                int conflict = 0;
                if (cmdblk_check_header(&info, req, sent, rp) != 0) {
                    if (info.form == CMDBLK_SPECIFIC) {
                        dg_log("%s", MSG_WR_SPECDIFF);
                        dg_hexdump(1, "write header", sent, 8);
                        dg_hexdump(1, "read header", rp, 8);
                    } else {
                        int rport = info.form == CMDBLK_EXTENDED ? be16(rp + 8) * PORT_HG_UNIT + be16(rp + 10)
                                                                 : rp[0] & 0x3F;
                        int rlun = info.form == CMDBLK_EXTENDED ? (rp[0] << 8 | rp[2]) : ((rp[0] >> 6) << 8 | rp[2]);
                        dg_log(MSG_WR_NOTPAIR, p);
                        dg_log(MSG_WR_HDRDIFF, req->port, req->tid, req->lun, req->mun & 0xFF, sent[4], rport, rp[1],
                               rlun, rp[3], rp[4], req->port, info.tbyte, info.lunv, rp[5], punit_cmdlba(u));
                    }
                    blkdump_trace("daxowrrd(read)", rp);
                    conflict = -1;
                } else {
                    const uint8_t *pay = rp + info.payoff;
                    // A total of zero is only traced: a port without LDEVs is a valid answer.
                    if (req->code == CMD_PORTQRY && pay[0] == 0 && pay[1] == 0)
                        trc(6, MSG_WR_TOTAL0, req->port, req->tid, req->lun, req->code);
                    conflict = cmdblk_check_payload(&info, req->code, rp);
                    if (conflict == 13) trc(4, MSG_WR_TOTAL, be16(pay), req->port, req->tid, req->lun, req->code);
                    if (conflict) {
                        dg_log(MSG_WR_CONFLICT, conflict);
                        blkdump_trace("daxowrrd", rp);
                    }
                }
                // A conflicting reply is treated like a path fault, but with EX_OPTINV as the
                // result should no other path do better.
                if (conflict) {
                    daxo_droppath(u, p);
                    result = EX_OPTINV;
                } else {
                    const uint8_t *pay = rp + info.payoff;
                    trc(5, MSG_WR_OK, info.paylen, p, pay[258]);
                    // The request's data is overwritten only after all checks have passed, because
                    // a further attempt would build its block from it. postprocess then works on
                    // this copy.
                    memcpy(req->data, pay, static_cast<size_t>(info.paylen));
                    postprocess(req, &info, u);
                    blkdump_reply("daxowrrd(out)", rp);
                    cmddev_setready(p, 1);
                    *punit_retry_ref(u) = 0;
                    return 0;
                }
            }
        }
        // When no path is left, the caller gets the code of the latest failure, be it from an
        // open, a transfer, a conflicting reply or an identification.
        p = failover(p, u, MSG_WR_NOTCMD, result);
        if (!p) return result;
        retry = 1;
    }
}

// Walks the paths like daxowrrd but reads nothing back: one fully written block counts as success,
// so the request's data is not filled with a reply. The second argument is not used.
int daxowrt(cmddev_req *req, int, int target_serial) {
    int u = req->unit;
    int r = precheck(req, u);
    if (r) return r;
    char *p = nullptr;
    if ((r = first_path(req, u, &p)) != 0) return r;
    int retry = 0, result = EX_CMDIOE;
    uint8_t *io = daxo_iobuf();
    for (;;) {
        uint8_t blk[kBlk];
        cmdblk_info info;
        if ((r = cmdblk_build(CMDOP_WRT, req, target_serial, blk, &info)) != 0) return r;
        if (path_open(u, p, &result)) {
            int fd = punit_handle(u);
            int64_t off = static_cast<int64_t>(punit_cmdlba(u)) * kBlk;
            if (daxocmddevlseek(fd, off, 0, u) < 0) {
                syserr("#SetFilePointer", "daxowrt", __LINE__);
                dg_log(MSG_WT_NOSEEK, p);
                *punit_curcmddev_ref(u) = p;
                // Without dropping the path, the unit's handle would stay open and the next round
                // would use it again.
                daxo_droppath(u, p);
                result = EX_CMDIOE;
            } else {
                memcpy(io, blk, kBlk);
                if (writewtoc(fd, io, kBlk, u, retry) != kBlk) {
                    int err = errno;
                    syserr("write", "daxowrt", __LINE__);
                    dg_log("%s", MSG_WT_NOWRITE);
                    blkdump_trace("daxowrt", blk);
                    // EINVAL is taken as the array's rejection of the order itself. Another path
                    // would not change that, so the path stays open and the sense data goes back
                    // to the caller.
                    if (err == EINVAL) {
                        blkdump_log("daxowrt", blk);
                        reject(req, u, io);
                        return EX_CMDRJE;
                    }
                    daxo_droppath(u, p);
                    result = EX_CMDIOE;
                } else {
                    trc(5, MSG_WT_OK, info.paylen, p);
                    blkdump_sent("daxowrt", blk);
                    cmddev_setready(p, 1);
                    *punit_retry_ref(u) = 0;
                    return 0;
                }
            }
        }
        p = failover(p, u, MSG_WT_NOTCMD, result);
        // Unlike daxowrrd, this gives EX_CMDIOE whatever code the last path left in result.
        if (!p) return EX_CMDIOE;
        retry = 1;
    }
}
