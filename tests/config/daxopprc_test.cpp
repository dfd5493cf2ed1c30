// Framing of the command block: golden header bytes per form and code, the
// fibre-address conversion, the target serial's place by code, the write
// size, and the reply checks of the header and the payload. No I/O: these
// run wherever the library runs.
#include <cstring>
#include <string>

#include "cmddev_fixture.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/shellutil.h"

using namespace cmddevtest;

namespace {

// Two lowercase digits per byte, so byte n starts at character 2n; the header comparison below
// cuts its strings by that rule.
std::string hex(const uint8_t *p, int n) {
    std::string s;
    char t[4];
    for (int i = 0; i < n; ++i) snprintf(t, sizeof t, "%02x", p[i]), s += t;
    return s;
}

// The serial 64015 is the number the refusal test expects in the log. Rows within one test share
// this unit, so a row has to set the context fields it depends on.
struct Frame : CmdDevBase {
    void SetUp() override {
        CmdDevBase::SetUp();
        units({{"\\\\.\\PhysicalDrive1"}});
        const char *t = ebcdic_ltoa(64015);
        memcpy(punit_ctx(0)->serial, t, 12);
    }
    unit_ctx *c() { return punit_ctx(0); }
};

struct frame_row {
    const char *name;
    int op, raidtype, mixport;
    int attr;  // cached attribute byte of the port; -1 unknown
    int fctbl, code, port, tid, lun, mun, value, flags;
    int d1, d4;              // data bytes 1 and 4
    const char *head;        // the first 12 bytes, hex
    // This is the payload offset plus payoff: code 32 has payload offset 12, which gives 20 behind
    // the 8-byte header and 24 behind the extended one.
    int serial_at;           // block offset of the target serial, -1 none
    // In these rows raidtype 0 gives a write size of 512, and 1 and 3 give 1024.
    int form, payoff, paylen, wsize;
};

constexpr int W = CMDOP_WRRD, T = CMDOP_WRT;
constexpr int CO = CMDBLK_COMMON, EX = CMDBLK_EXTENDED, SP = CMDBLK_SPECIFIC;

TEST_F(Frame, GoldenHeaders) {
    const int lid3 = fcal_alpa[3];
    // The first row traced: LUN 0x105 has 1 in bits 8-9, which moves to bits 6-7 and joins port 1
    // as 0x41; then come target 02, LUN low byte 05, mun 03, 0x40, code 32 as 0x20 and the value
    // 0x1234 high byte first. With target 30 and LUN 20, table 4 gives 20 + 8 x 30 = 260 = 0x104,
    // hence 41 and 04 around the unchanged target 1e.
    const frame_row rows[] = {
        // Common header, no conversion: LUN bits 8-9 in byte 0.
        {"common", W, 0, 0, 0, -1, 32, 1, 2, 0x105, 3, 0x1234, 0, 0, 0, "410205034020123400000000", 20, CO, 8, 504, 512},
        // Table 4's target 256: LUN value = LUN + 8 x target.
        {"fc table 4", W, 0, 0, 0xEF, 4, 32, 1, 2, 5, 0, 7, 0, 0, 0, "010215004020000700000000", 20, CO, 8, 504, 512},
        {"fc table 4, LUN bits", W, 0, 0, 0xEF, 4, 32, 1, 30, 20, 0, 7, 0, 0, 0, "411e04004020000700000000", 20, CO, 8, 504, 512},
        // Table 1: the entry's target replaces the request's.
        {"fc table 1", W, 0, 0, lid3, 1, 32, 1, 9, 5, 0, 7, 0, 0, 0, "010305004020000700000000", 20, CO, 8, 504, 512},
        // Table number 100: no conversion whatever the attribute.
        {"fc table 100", W, 0, 0, lid3, 100, 32, 1, 9, 5, 0, 7, 0, 0, 0, "010905004020000700000000", 20, CO, 8, 504, 512},
        // No target: the LUN in byte 2 alone.
        {"target ffff", W, 0, 0, 0, -1, 160, 1, 0xFFFF, 0x1FF, 0, 0, 0, 0, 0, "01ffff0040a0000000000000", 8, CO, 8, 504, 512},
        // Extended form: host group + 1 and port as words, whole LUN in 0 and 2.
        {"extended", W, 0, 1, 0, -1, 32, 30005, 1, 0x203, 1, 7, 0, 0, 0, "020103015020000700030005", 24, EX, 12, 500, 512},
        // Code-specific headers of daxowrrd.
        {"242 ext 23", W, 0, 0, 0, -1, 242, 23, 0, 0x102, 0x304, 0x506, 0, 0, 0, "1701020304f2050600000000", -1, SP, 8, 504, 512},
        {"242 ext 23 d4", W, 0, 0, 0, -1, 242, 23, 0, 0x102, 0x304, 0x506, 0, 0, 1, "1700000304f2000000000000", -1, SP, 8, 504, 512},
        {"242 ext 5", W, 0, 0, 0, -1, 242, 5, 0, 0x102, 0x304, 0x506, 0, 0, 0, "0500000304f2000000000000", 508, SP, 8, 504, 512},
        {"244", W, 0, 0, 0, -1, 244, 7, 0, 0x102, 0x304, 0x506, 0, 0, 0, "0701020304f4050600000000", 508, SP, 8, 504, 512},
        {"213", W, 0, 0, 0, -1, 213, 7, 0, 0x102, 0x304, 0x506, 0, 0, 0, "0304000000d5050600000000", 508, SP, 8, 504, 512},
        {"219", W, 0, 0, 0, -1, 219, 7, 0, 0x102, 0x304, 0x506, 0, 0, 0, "0304000000db050600000000", 12, SP, 8, 504, 512},
        {"214", W, 0, 0, 0, -1, 214, 7, 0, 0x102, 0x304, 0x506, 0, 0, 0, "0304000000d6000000000000", 508, SP, 8, 504, 512},
        {"128", W, 0, 0, 0, -1, 128, 7, 0, 0x177, 0x304, 0x506, 0, 9, 0, "090000040480050600090000", 508, SP, 8, 504, 512},
        {"129", W, 0, 0, 0, -1, 129, 7, 0, 0x177, 0x304, 0x506, 0, 9, 0, "090000047781050600090000", 508, SP, 8, 504, 512},
        {"129 d1=2", W, 0, 0, 0, -1, 129, 7, 0, 0x177, 0x304, 0x506, 0, 2, 0, "000100047781050600000000", 508, SP, 8, 504, 512},
        {"other specific", W, 0, 0, 0, -1, 192, 9, 0, 0x177, 0x304, 0x506, 0x01, 0, 0, "0900000004c0050600000000", -1, SP, 8, 504, 512},
        // Code-specific headers of daxowrt.
        {"wrt 245 ext 5", T, 0, 0, 0, -1, 245, 5, 0, 0x102, 0x304, 0x506, 0, 0, 0, "0501020304f5050600000000", 508, SP, 8, 504, 512},
        {"wrt 247", T, 0, 0, 0, -1, 247, 7, 0, 0x102, 0x304, 0x506, 0, 0, 0, "0701020304f7050600000000", 508, SP, 8, 504, 512},
        {"wrt 210", T, 0, 0, 0, -1, 210, 9, 0, 0x102, 0x304, 0x506, 0x01, 0, 0, "0900000041d2050600000000", -1, SP, 8, 504, 512},
        {"wrt 212", T, 0, 0, 0, -1, 212, 9, 0, 0x102, 0x304, 0x506, 0x01, 0, 0, "0900000041d4000000000000", 508, SP, 8, 504, 512},
        {"wrt mixport 212", T, 0, 1, 0, -1, 212, 9, 0, 0x102, 0x304, 0x506, 0, 0, 0, "0900000040d4000000000000", 508, SP, 8, 500, 512},
        // TYPE PW: its own short list; the rest goes by mixport.
        {"PW 192 mixport", W, 1, 1, 0, -1, 192, 9, 1, 2, 3, 4, 0, 0, 0, "0001020350c0000400000009", -1, EX, 12, 500, 1024},
        {"PW 212", W, 1, 0, 0, -1, 212, 9, 1, 2, 3, 4, 0, 0, 0, "0900000003d4000400000000", 508, SP, 8, 504, 1024},
        {"WV PW 32", W, 3, 0, 0, -1, 32, 1, 2, 3, 0, 4, 0, 0, 0, "010203004020000400000000", 20, CO, 8, 504, 1024},
        // A serial at payload offset 500 in the extended form: the block's
        // last four bytes.
        {"extended 175", W, 0, 1, 0, -1, 175, 1, 2, 3, 0, 4, 0, 0, 0, "0002030050af000400000001", 508, EX, 12, 500, 512},
    };
    for (const frame_row &r : rows) {
        SCOPED_TRACE(r.name);
        c()->raidtype = r.raidtype;
        c()->mixport = static_cast<uint8_t>(r.mixport);
        // The flags live in the shared context, so an attribute left by an earlier row could
        // convert this row's address.
        for (auto &f : c()->portflag) f = -1;
        // The host group part is in the ten-thousands and the port in the rest: 30005 is 3 and 5.
        if (r.attr >= 0) c()->portflag[r.port % 10000] = static_cast<int16_t>(r.attr);
        // Fresh for each row, because the builder writes into the request: CMDBLK_XFLAG for the
        // extended form, payload bytes for a code 39 write.
        cmddev_req req{};
        req.code = static_cast<uint8_t>(r.code);
        req.port = r.port, req.tid = r.tid, req.lun = r.lun, req.mun = r.mun;
        req.value = static_cast<uint16_t>(r.value);
        req.flags = static_cast<uint8_t>(r.flags);
        req.fctbl = r.fctbl;
        req.unit = 0;
        req.data[1] = static_cast<uint8_t>(r.d1);
        req.data[4] = static_cast<uint8_t>(r.d4);
        uint8_t blk[512];
        cmdblk_info info;
        ASSERT_EQ(cmdblk_build(r.op, &req, 0x0A0B0C0D, blk, &info), 0);
        // Where the serial starts inside the 12 compared bytes, the comparison stops in front of
        // it. Code 160 puts it at 8, so 16 digits are compared and the serial is checked by itself
        // below.
        EXPECT_EQ(hex(blk, 12).substr(0, r.serial_at >= 8 && r.serial_at < 12 ? 2 * r.serial_at : 24),
                  std::string(r.head).substr(0, r.serial_at >= 8 && r.serial_at < 12 ? 2 * r.serial_at : 24));
        EXPECT_EQ(info.form, r.form);
        EXPECT_EQ(info.payoff, r.payoff);
        EXPECT_EQ(info.paylen, r.paylen);
        EXPECT_EQ(info.wsize, r.wsize);
        if (r.serial_at >= 0) {
            EXPECT_EQ(hex(blk + r.serial_at, 4), "0a0b0c0d");
        } else {
            // A block without a target serial must not show it at any offset behind the bytes
            // already compared; the last window starts at 508.
            for (int i = 12; i + 4 <= 512; ++i) EXPECT_NE(hex(blk + i, 4), "0a0b0c0d") << i;
        }
        if (r.form == EX) {
            EXPECT_TRUE(req.flags & CMDBLK_XFLAG);
        }
    }
}

// The offsets count from the payload, not from the block, and -1 means that the code carries no
// target serial. The second argument matters for 242 and 245: 5 gives 500, while 3 and 4 give -1.
TEST_F(Frame, SerialOffsetsByCode) {
    struct row {
        int code, ext, t;
    } rows[] = {
        {160, 0, 0},   {34, 0, 0},    {38, 0, 0},    {219, 0, 4},   {32, 0, 12},   {39, 0, 12},  {16, 0, 496},
        {18, 0, 496},  {19, 0, 496},  {203, 0, 496}, {204, 0, 496}, {128, 0, 500}, {175, 0, 500}, {178, 0, 500},
        {180, 0, 500}, {200, 0, 500}, {201, 0, 500}, {212, 0, 500}, {215, 0, 500}, {222, 0, 500}, {224, 0, 500},
        {229, 0, 500}, {244, 0, 500}, {247, 0, 500}, {242, 5, 500}, {245, 5, 500}, {242, 3, -1},  {245, 4, -1},
        {17, 0, -1},   {33, 0, -1},   {192, 0, -1},  {210, 0, -1},
    };
    for (const row &r : rows) EXPECT_EQ(cmdblk_serial_offset(r.code, r.ext), r.t) << r.code << "/" << r.ext;
}

TEST_F(Frame, Code39WriteSetsItsFfBytes) {
    c()->raidtype = 0;
    cmddev_req req{};
    req.code = 39, req.port = 1, req.tid = 2, req.unit = 0, req.fctbl = -1;
    uint8_t blk[512];
    cmdblk_info info;
    ASSERT_EQ(cmdblk_build(CMDOP_WRT, &req, 0x11223344, blk, &info), 0);
    // Payload offset 468 is block offset 476 behind the 8-byte header. The build sets the same
    // bytes in the request's own data, so the caller's buffer changes too.
    EXPECT_EQ(hex(blk + 8 + 468, 4), "ffffffff");
    EXPECT_EQ(hex(req.data + 468, 4), "ffffffff");
    EXPECT_EQ(hex(blk + 20, 4), "11223344");
    // The read chain leaves them.
    cmddev_req r2{};
    // A second request, because the first one's data now holds the ff bytes. The block buffer
    // still holds them as well, so the zeros below also show that the builder overwrites this
    // area.
    r2.code = 39, r2.port = 1, r2.unit = 0, r2.fctbl = -1;
    ASSERT_EQ(cmdblk_build(CMDOP_WRRD, &r2, 0, blk, &info), 0);
    EXPECT_EQ(hex(blk + 8 + 468, 4), "00000000");
}

TEST_F(Frame, HostGroupWithoutExtendedFormIsRefused) {
    // Port 10012 asks for host group part 1, which needs the extended header. Code 32 takes that
    // form once mixport is 1, code 192 needs raidtype 1 as well, and code 212 has its own header
    // even then, so it ends in -46.
    struct row {
        int raidtype, mixport, code;
        int want;
    } rows[] = {{0, 0, 32, -46}, {0, 1, 32, 0}, {0, 1, 192, -46}, {1, 1, 192, 0}, {1, 1, 212, -46}};
    for (const row &r : rows) {
        c()->raidtype = r.raidtype, c()->mixport = static_cast<uint8_t>(r.mixport);
        cmddev_req req{};
        req.code = static_cast<uint8_t>(r.code), req.port = 10000 + 12, req.unit = 0, req.fctbl = -1;
        uint8_t blk[512];
        cmdblk_info info;
        // Without this, the refusal line of an earlier row would satisfy the check of a later one.
        captured().clear();
        EXPECT_EQ(cmdblk_build(CMDOP_WRRD, &req, 0, blk, &info), r.want) << r.code;
        if (r.want == -46) {
            EXPECT_TRUE(logged("Not Support MXPORT in this RAID/PW:id=0 seqnum=64015\n")) << log();
        }
    }
}

TEST_F(Frame, UnitPortIndexByModel) {
    // The model decides how a port is numbered: 0x23 gives 7 for models 0 and 2, 11 for model 3, 1
    // for model 4 and 0 for models 1 and 7. With 10000 added, model 5 also gives 7, so the host
    // group part does not reach the index.
    struct row {
        int model, port, want;
    } rows[] = {{0, 0x23, 3 + 4}, {2, 0x23, 7}, {5, 10000 + 0x23, 7}, {3, 0x23, 3 + 8}, {6, 0x11, 5},
                {4, 0x23, 1},     {4, 0x03, 0}, {1, 0x23, 0},          {7, 0x23, 0}};
    for (const row &r : rows) {
        c()->dkcmodel = r.model;
        EXPECT_EQ(unit_portindex(r.port, 0), r.want) << r.model << " " << r.port;
    }
}

// ------------------------------------------------------------- the checks

struct Check : Frame {
    uint8_t blk[512], rep[512];
    cmdblk_info info;
    cmddev_req req{};
    // Makes a reply that passes the header check for codes answered with ff: the command's header
    // is mirrored in front of a zeroed payload. On failure the ASSERT leaves only this helper, not
    // the calling test.
    void build(int code, int port, int tid, int lun, int mixport = 0) {
        c()->raidtype = 0, c()->mixport = static_cast<uint8_t>(mixport);
        req = cmddev_req{};
        req.code = static_cast<uint8_t>(code), req.port = port, req.tid = tid, req.lun = lun, req.mun = 1;
        req.unit = 0, req.fctbl = -1;
        ASSERT_EQ(cmdblk_build(CMDOP_WRRD, &req, 0, blk, &info), 0);
        memset(rep, 0, sizeof rep);
        memcpy(rep, blk, info.payoff);
        rep[5] = 0xFF;
    }
};

// The failing rows alter one byte of a mirrored header. With port 3 and LUN 0x105 the command's
// byte 0 is 0x43, so 0x44 differs in the port alone and 0x83 in the LUN bits alone. Without a
// target it is 0x03, and 0xC3 passes.
TEST_F(Check, HeaderMismatchesAreCaught) {
    struct row {
        const char *name;
        int code, port, tid, lun, mixport;
        // In the extended rows port 20003 becomes the words 2 and 3 in bytes 8 to 11, so byte 9 is
        // the low half of the group and byte 11 that of the port.
        int byte;     // reply byte changed, -1 none
        uint8_t val;
        int want;
    } rows[] = {
        {"mirror", 32, 3, 2, 0x105, 0, -1, 0, 0},
        {"byte 5 not ff", 32, 3, 2, 0x105, 0, 5, 0x20, -1},
        {"port", 32, 3, 2, 0x105, 0, 0, 0x44, -1},
        {"target", 32, 3, 2, 0x105, 0, 1, 3, -1},
        {"lun bits", 32, 3, 2, 0x105, 0, 0, 0x83, -1},
        {"mu", 32, 3, 2, 0x105, 0, 3, 9, -1},
        {"flags", 32, 3, 2, 0x105, 0, 4, 0x41, -1},
        {"no target: bits 6-7 ignored", 160, 3, 0xFFFF, 0x105, 0, 0, 0xC3, 0},
        {"no target: lun low byte", 160, 3, 0xFFFF, 0x105, 0, 2, 6, -1},
        {"extended mirror", 32, 20003, 2, 0x105, 1, -1, 0, 0},
        {"extended port word", 32, 20003, 2, 0x105, 1, 11, 4, -1},
        {"extended group word", 32, 20003, 2, 0x105, 1, 9, 1, -1},
        {"extended lun high", 32, 20003, 2, 0x105, 1, 0, 2, -1},
        {"specific mirror", 213, 3, 0, 0, 0, -1, 0, 0},
        {"specific byte 2", 213, 3, 0, 0, 0, 2, 1, -1},
        {"specific byte 5", 213, 3, 0, 0, 0, 5, 0xD5, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        build(r.code, r.port, r.tid, r.lun, r.mixport);
        if (r.byte >= 0) rep[r.byte] = r.val;
        EXPECT_EQ(cmdblk_check_header(&info, &req, blk, rep), r.want);
    }
    // Codes 176 to 202 of the specific form answer with their own code.
    build(192, 3, 0, 0);
    // build has put ff into byte 5, which is refused for code 192; the same reply passes once the
    // byte holds 192.
    EXPECT_EQ(cmdblk_check_header(&info, &req, blk, rep), -1);
    rep[5] = 192;
    EXPECT_EQ(cmdblk_check_header(&info, &req, blk, rep), 0);
}

// For code 32 in the common form a payload byte must equal header byte 7: p3 when p0 is 1 and bit
// 7 of p1 is set, p2 in the other rows. Code 160 reads p0 and p1 as one number, high byte first:
// 0xFEFF passes and 0xFF00 gives 13. An unlisted code gives 14.
TEST_F(Check, PayloadConflicts) {
    struct row {
        const char *name;
        int code, mixport;
        int p0, p1, p2, p3, hdr7;
        int want;
    } rows[] = {
        {"showpair p2", 32, 0, 0, 0, 7, 0, 7, 0},
        {"showpair p2 differs", 32, 0, 0, 0, 6, 7, 7, 12},
        {"showpair S-VOL: p3", 32, 0, 1, 0x80, 0, 7, 7, 0},
        {"showpair S-VOL: p3 differs", 32, 0, 1, 0x80, 7, 6, 7, 12},
        {"showpair SMPL with bit 7: p2", 32, 0, 0, 0x80, 7, 0, 7, 0},
        {"showpair extended: unchecked", 32, 1, 0, 0, 1, 2, 7, 0},
        {"160 total 65279", 160, 0, 0xFE, 0xFF, 0, 0, 0, 0},
        {"160 total 65280", 160, 0, 0xFF, 0x00, 0, 0, 0, 13},
        {"listed code", 38, 0, 0, 0, 0, 0, 0, 0},
        {"unlisted code", 99, 0, 0, 0, 0, 0, 0, 14},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        build(r.code, 3, 2, 1, r.mixport);
        uint8_t *p = rep + info.payoff;
        p[0] = static_cast<uint8_t>(r.p0), p[1] = static_cast<uint8_t>(r.p1);
        p[2] = static_cast<uint8_t>(r.p2), p[3] = static_cast<uint8_t>(r.p3);
        rep[7] = static_cast<uint8_t>(r.hdr7);
        EXPECT_EQ(cmdblk_check_payload(&info, r.code, rep), r.want);
    }
}

}  // namespace
