// The block transfers against the array simulator: replies checked and
// handed back, the fail-over to the second path after each kind of fault,
// a rejection kept on the open path, the post-processing of the port query
// and the refusals before any I/O.
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_unit.h"
#include "foundation/shellutil.h"
#include "twopath_fixture.h"

using namespace cmddevtest;

namespace {

// Both devices belong to one array, so a walk that leaves PhysicalDrive7 can still succeed on
// PhysicalDrive8. The figures come back in the assertions: pair status 3, partner 0x20, total 100
// and LDEV 0x123.
constexpr const char *kTwoPaths =
    "array A serial=64015 type=01 model=3 lba=0x8100\n"
    "cmddev A PhysicalDrive7 pd7 port=1 target=2 lun=3 ldev=0x10\n"
    "cmddev A PhysicalDrive8 pd8 port=2 target=0 lun=5 ldev=0x11\n"
    "portattr A 1 0xE8 total=100\n"
    "ldev A 0x123 port=1 target=0 lun=5\n"
    "pair A 0x10 0 side=P status=3 pldev=0x20\n";

int be16(const uint8_t *p) { return p[0] << 8 | p[1]; }
// The bytes are shifted as int, so the top byte has to stay below 0x80. Serial 64015 is 00 00 FA
// 0F and fits.
int be32(const uint8_t *p) { return p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct Xfer : TwoPathArray {
    // Identifies the unit through the first path as well, so a test begins with PhysicalDrive7
    // open and the serial known. If the simulator does not start, the read is not attempted.
    bool start(const std::string &desc = kTwoPaths) { return start_array(desc) && daxoread(p7) == 0; }
    // Port 1, target 2, LUN 3 is the address of pd7 in the description. Serial -1 asks for no
    // particular array, whereas a differing serial is refused with -38 further down.
    static cmddev_req showpair(int ldev = 0x10) {
        cmddev_req r{};
        r.code = CMD_SHOWPAIR;
        r.port = 1, r.tid = 2, r.lun = 3, r.mun = 0;
        r.value = static_cast<uint16_t>(ldev);
        r.serial = -1, r.fctbl = -1, r.unit = 0;
        return r;
    }
    // Counts over the record of the whole test, so an expected number includes matches left by
    // earlier transfers.
    size_t count(const std::vector<std::string> &words) const { return fa.record_with(words).size(); }
};

TEST_F(Xfer, ShowpairComesBackInTheDataArea) {
    ASSERT_TRUE(start());
    cmddev_req r = showpair();
    r.code = CMD_SHOWPAIR_ALT;  // sent as SHOWPAIR, data area cleared first
    // The fill must differ from zero: otherwise byte 300 would read 0 even if the transfer had not
    // cleared the area.
    memset(r.data, 0xAA, sizeof r.data);
    ASSERT_EQ(daxowrrd(&r, 512, 64015), 0) << log();
    EXPECT_EQ(r.code, CMD_SHOWPAIR);
    EXPECT_EQ(r.data[0], 3);
    EXPECT_EQ(be16(r.data + 92), 0x10);
    EXPECT_EQ(be16(r.data + 94), 0x20);
    EXPECT_EQ(r.data[300], 0) << "the cleared area came back";
    // The port was queried once; its attribute 0xE8 converts target 2 to 0
    // under the default table.
    EXPECT_EQ(count({"cmd code=160"}), 1u);
    // The expected header starts with port 01, target 00 after the conversion and LUN 03; 0x20 is
    // code 32, and the last two bytes are LDEV 0x0010.
    EXPECT_EQ(count({"PhysicalDrive7 WRITE", "cmd code=32", "hdr=0100030040200010"}), 1u)
        << testing::PrintToString(fa.record());
    EXPECT_EQ(count({"PhysicalDrive8"}), 0u);
    EXPECT_EQ(punit_curcmddev(0), p7);
}

TEST_F(Xfer, FailOverToTheSecondPathAfterEachFault) {
    struct row {
        const char *name;
        const char *fault;  // on PhysicalDrive7, once
        const char *line;   // logged
    } rows[] = {
        {"header", "header op=read", "daxowrrd():This device is not a pair control device.:\\\\.\\PhysicalDrive7\n"},
        {"showpair payload", "patch 10 09", "daxowrrd():Received data conflicts with parameters.:12\n"},
        {"read error", "status 0x18 op=read times=3", "daxowrrd():cannot read from command blk\n"},
        {"write error", "status 0x18 op=write times=3", "daxowrrd():cannot write to command blk\n"},
    };
    // Each row gets its own simulator and emptied tables, so neither a leftover fault nor a path
    // already switched affects the next row.
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        twintest::fake_array f;
        ASSERT_TRUE(f.start(kTwoPaths)) << f.why();
        unit_table_reset();
        cfg_paths_clear();
        units({{"\\\\.\\PhysicalDrive7", "\\\\.\\PhysicalDrive8"}});
        ASSERT_EQ(daxoread(path("\\\\.\\PhysicalDrive7")), 0);
        cmddev_req q = showpair();
        // This fault-free transfer fetches the attribute of port 1. Without it the fault armed
        // below could be spent on the port query instead of on SHOWPAIR.
        ASSERT_EQ(daxowrrd(&q, 512, 0), 0);  // port known, path open
        std::string fl = std::string("fault PhysicalDrive7 ") + r.fault;
        // The status rows bring their own count of three; the header and patch rows strike once.
        if (fl.find("times=") == std::string::npos) fl += " times=1";
        ASSERT_TRUE(f.control(fl));
        captured().clear();
        cmddev_req s = showpair();
        EXPECT_EQ(daxowrrd(&s, 512, 0), 0) << log();
        EXPECT_TRUE(logged(r.line)) << log();
        EXPECT_EQ(punit_curcmddev(0), path("\\\\.\\PhysicalDrive8"));
        EXPECT_EQ(s.data[0], 3);
        EXPECT_EQ(f.record_with({"PhysicalDrive8", "cmd code=32"}).size(), 1u);
        // The descriptor was opened on f, which is destroyed at the end of this pass, so it is
        // closed while that simulator still exists.
        unit_cmddev_close(0);
    }
}

TEST_F(Xfer, HeaderFaultOnTheLastPathIsMinus8AndNoPathMinus19) {
    ASSERT_TRUE(start());
    cmddev_req q = showpair();
    ASSERT_EQ(daxowrrd(&q, 512, 0), 0);
    // Without times= the fault lasts until it is cleared. Both paths then answer with a bad
    // header, and the walk ends in -8.
    ASSERT_TRUE(fa.control("fault PhysicalDrive7 header op=read"));
    ASSERT_TRUE(fa.control("fault PhysicalDrive8 header op=read"));
    cmddev_req s = showpair();
    EXPECT_EQ(daxowrrd(&s, 512, 0), -8) << log();
    ASSERT_TRUE(fa.control("clear PhysicalDrive7"));
    ASSERT_TRUE(fa.control("clear PhysicalDrive8"));
    // The failed request is sent again as it stands, which shows that -8 leaves the unit usable
    // once a path answers properly.
    ASSERT_EQ(daxowrrd(&s, 512, 0), 0) << log();
    ASSERT_TRUE(fa.control("down PhysicalDrive7"));
    ASSERT_TRUE(fa.control("down PhysicalDrive8"));
    captured().clear();
    EXPECT_EQ(daxowrrd(&s, 512, 0), -19) << log();
    EXPECT_EQ(punit_handle(0), -1);
}

TEST_F(Xfer, RejectionKeepsThePathOpen) {
    ASSERT_TRUE(start());
    cmddev_req q = showpair();
    ASSERT_EQ(daxowrrd(&q, 512, 0), 0);
    int fd = punit_handle(0);
    // Sense key 5 means the array refused the request itself. That is no fault of the path, so the
    // transfer returns -35 without walking on.
    ASSERT_TRUE(fa.control("fault PhysicalDrive7 check 5 0x24 op=write times=1"));
    cmddev_req s = showpair(0x4321);
    EXPECT_EQ(daxowrrd(&s, 512, 0), -35) << log();
    // After a rejection the data area holds the serial at 464, the request's value at 472 and the
    // sense bytes from 480, so the key is at 480 + 2 and the additional code at 480 + 12.
    EXPECT_EQ(be32(s.data + 464), 64015);
    EXPECT_EQ(be16(s.data + 472), 0x4321);
    EXPECT_EQ(s.data[480], 0x70);
    EXPECT_EQ(s.data[482], 5);
    EXPECT_EQ(s.data[492], 0x24);
    EXPECT_EQ(punit_handle(0), fd) << "still open";
    EXPECT_EQ(count({"PhysicalDrive8"}), 0u) << "no other path tried";
    // The write-only transfer reports an unknown code's rejection the same way.
    cmddev_req w = showpair();
    // The single armed fault is used up by now; the simulator itself rejects code 99, with 0x20,
    // the SCSI code for an invalid operation code.
    w.code = 99;
    EXPECT_EQ(daxowrt(&w, 512, 0), -35);
    EXPECT_EQ(w.data[492], 0x20);
    EXPECT_EQ(punit_handle(0), fd);
}

TEST_F(Xfer, RefusalsBeforeAnyIo) {
    ASSERT_TRUE(start());
    size_t before = fa.record().size();
    struct row {
        const char *name;
        int port, serial, slpr;
        int want;
        const char *line;
    } rows[] = {
        {"host group without mixport", 10012, -1, 1, -46, "Not Support MXPORT in this RAID/PW:id=0 seqnum=64015\n"},
        {"port above 31 on model 1", 40, -1, 1, -3, "daxowrrd: Invalid port No. is used."},
        {"another array", 1, 12345, 1, -38,
         "This message is not for the DKC.: request seqnum:12345 current seqnum:64015 id=0\n"},
        {"SLPR not permitted", 1, -1, 9, -49, "SLPR Permission Denied from RAID.(SLPR#:9,unit#:0)\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The limit of 31 is tied to model 1, so just the row that expects -3 runs with it.
        punit_ctx(0)->dkcmodel = r.want == -3 ? 1 : 3;
        punit_ctx(0)->slprflag = 1;
        memset(punit_ctx(0)->slprmap, 0, 32);
        // 0x40 is 0x80 >> 1, the bit of SLPR 1 counted from the top of byte 0. The memset left the
        // other bits at 0, hence -49 for SLPR 9.
        punit_ctx(0)->slprmap[0] = 0x40;  // SLPR 1 only
        cmddev_req s = showpair();
        s.port = r.port, s.serial = r.serial, s.slpr = static_cast<uint8_t>(r.slpr);
        captured().clear();
        EXPECT_EQ(daxowrrd(&s, 512, 0), r.want);
        EXPECT_TRUE(logged(r.line)) << log();
    }
    // A refusal has to come before the port query too, so the record may not grow by a single
    // entry.
    EXPECT_EQ(fa.record().size(), before);
}

TEST_F(Xfer, PortQueryPostProcessing) {
    ASSERT_TRUE(start());
    // Port 1's attribute 0xE8 is loop ID 1: table 2 gives target 0, table 1
    // target 1, table 3 target 0, table 4 carries the target in the LUN.
    struct row {
        int fctbl, tid;
        // A total of 0 says that the requested target is not the one the port has under that
        // table. With table 1 the port is target 1, so target 1 keeps 100 and target 0 gets 0.
        int total;  // d[0..1] after the limits
    } rows[] = {
        {-1, 0, 100}, {-1, 1, 0},    {1, 1, 100},   {1, 0, 0},   {3, 0, 100},
        {4, 63, 100}, {100, 255, 100}, {100, 256, 0}, {2, 31, 0},
    };
    for (const row &r : rows) {
        cmddev_req s{};
        s.code = CMD_PORTQRY, s.port = 1, s.tid = r.tid, s.lun = 5, s.serial = -1, s.fctbl = r.fctbl;
        ASSERT_EQ(daxowrrd(&s, 512, 0), 0) << r.fctbl << "/" << r.tid << log();
        EXPECT_EQ(be16(s.data), r.total) << r.fctbl << "/" << r.tid;
    }
    // Identifiers from the WWN (TYPE 01, model 3).
    const uint8_t *w = punit_wwn_ref(0);
    cmddev_req s{};
    s.code = CMD_PORTQRY, s.port = 1, s.tid = 0, s.lun = 5, s.serial = 64015, s.fctbl = -1;
    ASSERT_EQ(daxowrrd(&s, 512, 0), 0);
    // The port identifier takes eight bytes from 408: seven from the WWN, then port number 1.
    EXPECT_EQ(memcmp(s.data + 408, w, 7), 0);
    EXPECT_EQ(s.data[415], 1);
    EXPECT_EQ(be16(s.data + 2), 0x123) << "the LDEV at port 1, target 0, LUN 5";
    // The volume identifier fills the 16 bytes 416 to 431. 0x60 marks NAA type 6, and the last two
    // bytes are LDEV 0x0123.
    EXPECT_EQ(s.data[416], 0x60);
    EXPECT_EQ(memcmp(s.data + 417, w + 1, 6), 0);
    EXPECT_EQ(s.data[425], 0) << "serial / 65536";
    EXPECT_EQ(s.data[426], w[5]);
    EXPECT_EQ(s.data[430], 0x01);
    EXPECT_EQ(s.data[431], 0x23);
    // TYPE PW: the WWN's last byte plus the port index; no volume identifier.
    punit_ctx(0)->raidtype = 1;
    cmddev_req m{};
    m.code = CMD_PORTQRY, m.port = 1, m.tid = 0, m.lun = 5, m.serial = -1, m.fctbl = -1;
    ASSERT_EQ(daxowrrd(&m, 512, 0), 0);
    EXPECT_EQ(m.data[415], static_cast<uint8_t>(w[7] + 1));
    EXPECT_EQ(m.data[416], 0xFF);
    // A port whose attribute is 0: both marked absent.
    ASSERT_TRUE(fa.control("portattr A 2 0"));
    cmddev_req z{};
    z.code = CMD_PORTQRY, z.port = 2, z.tid = 0, z.lun = 0, z.serial = -1, z.fctbl = -1;
    ASSERT_EQ(daxowrrd(&z, 512, 0), 0);
    EXPECT_EQ(z.data[408], 0xFF);
    EXPECT_EQ(z.data[416], 0xFF);
}

TEST_F(Xfer, TypePwWritesTwoBlocksAndWriteOnlyOne) {
    ASSERT_TRUE(start("array A serial=64015 type=PW model=2\ncmddev A PhysicalDrive7 pd7\n"
                      "cmddev A PhysicalDrive8 pd8\n"));
    cmddev_req s = showpair();
    ASSERT_EQ(daxowrrd(&s, 512, 0), 0) << log();
    EXPECT_EQ(count({"WRITE", "n=2", "cmd code=32"}), 1u);
    cmddev_req w = showpair();
    ASSERT_EQ(daxowrt(&w, 512, 0), 0) << log();
    // The earlier write has n=2 and does not match, so this count covers the write-only transfer
    // alone.
    EXPECT_EQ(count({"WRITE", "n=1", "cmd code=32"}), 1u);
}

}  // namespace
