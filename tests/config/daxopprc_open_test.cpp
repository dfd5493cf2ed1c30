// Open and identification of command devices: the system-data block with
// its defaults, the vendor and WWN rules, the re-read, the port attribute
// cache, the release of the floatable LBA and the path walks that fail over.
#include <cerrno>
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_unit.h"
#include "foundation/shellutil.h"
#include "platform/sysinfo.h"
#include "twopath_fixture.h"

using namespace cmddevtest;

namespace {

// ------------------------------------------------------ decoding in place

struct Decode : CmdDevBase {
    // Starts as zeros, because a zero field is what makes the decoder fall back to its default. A
    // test fills in just the fields it is about.
    uint8_t blk[512] = {};
    void SetUp() override {
        CmdDevBase::SetUp();
        units({{"\\\\.\\PhysicalDrive1"}});
        // The extra byte copies the terminating NUL, which is part of the signature match.
        memcpy(blk, SYSDATA_SIG_TYPE01, strlen(SYSDATA_SIG_TYPE01) + 1);
        memcpy(blk + SD_SERIAL, ebcdic_ltoa(64015), 12);
    }
    void TearDown() override {
        // The variable belongs to the process and would outlive a test that stops at a failed
        // assertion, so it is removed here and not in the test body.
        plat::env_set("DAXOM_VIRNVER", nullptr);
        CmdDevBase::TearDown();
    }
    // Looked up on every use, since some tests reset the unit table between two decodes.
    unit_ctx *c() { return punit_ctx(0); }
    // Sets the type by hand and decodes the block directly, with no device opened. The type
    // therefore need not agree with the signature in blk, which stays TYPE 01 even in the rows for
    // types 1 and 3.
    int decode(int raidtype) {
        c()->raidtype = raidtype;
        return sysdata_copy(0, path("\\\\.\\PhysicalDrive1"), blk);
    }
};

TEST_F(Decode, SignatureNeedsItsTerminatingNul) {
    EXPECT_EQ(sysdata_sigtype(blk), 0);
    memcpy(blk, SYSDATA_SIG_TYPEPW, strlen(SYSDATA_SIG_TYPEPW) + 1);
    EXPECT_EQ(sysdata_sigtype(blk), 1);
    // Overwrites the NUL with a space: the text itself still matches, yet the result has to be -1.
    blk[strlen(SYSDATA_SIG_TYPEPW)] = ' ';
    EXPECT_EQ(sysdata_sigtype(blk), -1);
}

TEST_F(Decode, DefaultsOfAZeroBlock) {
    struct row {
        // Types 0 and 2 follow the TYPE 01 defaults, 1 and 3 the TYPE PW ones. The default command
        // LBA is 0x8000 + inst + 1, so instance -1 gives 0x8000 and instance 4 gives 0x8005.
        int raidtype, model, inst;
        int maxlun, maxvirn, maxctg, cmdlba;
    } rows[] = {
        {0, 0, -1, 120, 3, 16, 0x8000}, {0, 3, -1, 256, 3, 64, 0x8000}, {2, 5, 4, 256, 3, 64, 0x8005},
        {1, 0, -1, 64, 1, 0, 0x8000},   {3, 4, 0, 64, 1, 0, 0x8001},
    };
    for (const row &r : rows) {
        // The trace number packs both inputs: 205 is type 2 with model 5.
        SCOPED_TRACE(r.raidtype * 100 + r.model);
        setinstnum(r.inst);
        inst_reset();
        // Set again after inst_reset(), so that the decode sees r.inst whatever the reset leaves
        // behind.
        setinstnum(r.inst);
        blk[SD_MODEL] = static_cast<uint8_t>(r.model);
        ASSERT_EQ(decode(r.raidtype), 0);
        EXPECT_EQ(c()->maxlun, r.maxlun);
        EXPECT_EQ(c()->maxvirn, r.maxvirn);
        EXPECT_EQ(c()->maxctg, r.maxctg);
        EXPECT_EQ(c()->cmdlba, r.cmdlba);
        EXPECT_EQ(c()->microver[0], 8);
        EXPECT_EQ(c()->microver[1], 0);
        EXPECT_EQ(c()->unitnum, 64);
        EXPECT_EQ(c()->maxldev, 1024);
        EXPECT_EQ(c()->maxdaxo, 1);
        EXPECT_EQ(c()->maxjnlg, 0);
        EXPECT_EQ(c()->sdblk138, 256);
        EXPECT_EQ(c()->sdblk140, 255);
        EXPECT_EQ(c()->vserial, -1);
        EXPECT_EQ(memcmp(c()->sdblk220, "000000000000", 12), 0);
        // The block holds the count plus one, so a stored 0 decodes to -1 and suppresses the
        // report checked next.
        EXPECT_EQ(c()->usedinst, -1);
        EXPECT_FALSE(logged("Number of used instance")) << "no instance report below 0";
        EXPECT_FALSE(logged("ND time")) << "no clock report without a clock";
    }
}

TEST_F(Decode, GivenValuesWin) {
    // Stores a 16-bit field high byte first, the order the decoder expects: 0x8123 becomes 81 23.
    auto put16 = [&](int off, int v) { blk[off] = static_cast<uint8_t>(v >> 8), blk[off + 1] = static_cast<uint8_t>(v); };
    blk[SD_HVER] = 3, blk[SD_MVER] = 7, blk[SD_MAXDAXO] = 4, blk[SD_MAXVIRN] = 2, blk[SD_MIXPORT] = 1;
    put16(SD_CMDLBA, 0x8123), put16(SD_MAXLUN, 2048), put16(SD_MAXCTG, 256), put16(SD_MAXJNLG, 64);
    put16(SD_138, 5), put16(SD_140, 6), put16(SD_USED, 3), put16(SD_ATTACHED, 6), put16(SD_SAME, 2);
    // The address is port, target and then the LUN with its low byte first, unlike the put16
    // fields: 34 12 is read as 0x1234.
    blk[SD_ADDR] = 9, blk[SD_ADDR + 1] = 4, blk[SD_ADDR + 2] = 0x34, blk[SD_ADDR + 3] = 0x12;
    // 0xD0 is 1101 0000. The top bit gives the protect flag, the next one flag6 and bit 4 flag4,
    // while the clear bit 5 leaves flag5 at 0.
    blk[SD_FCADDR] = 0xE8, blk[SD_ATTR] = 0xD0;
    memcpy(blk + SD_220, "ABCDEFGHIJKL", 12);
    ASSERT_EQ(decode(0), 0);
    EXPECT_EQ(c()->microver[0], 3);
    EXPECT_EQ(c()->microver[1], 7);
    EXPECT_EQ(c()->cmdlba, 0x8123);
    EXPECT_EQ(c()->maxlun, 2048);
    EXPECT_EQ(c()->maxctg, 256);
    EXPECT_EQ(c()->maxjnlg, 64);
    EXPECT_EQ(c()->maxdaxo, 4);
    EXPECT_EQ(c()->maxvirn, 2);
    EXPECT_EQ(c()->sdblk138, 5);
    EXPECT_EQ(c()->sdblk140, 6);
    // The used and same counts lose one in decoding: 3 becomes 2 and 2 becomes 1.
    EXPECT_EQ(c()->usedinst, 2);
    EXPECT_EQ(c()->attachinst, 3);
    EXPECT_EQ(c()->sameinst, 1);
    EXPECT_TRUE(logged("Number of used instance(s) = 2, Number of attached instance(s) = 3, Number of same instance(s) = 1\n"))
        << log();
    EXPECT_TRUE(logged("mixport =1, slprflag = 0\n"));
    const char *p = path("\\\\.\\PhysicalDrive1");
    EXPECT_EQ(cmddev_port(p), 9);
    EXPECT_EQ(cmddev_tid(p), 4);
    EXPECT_EQ(cmddev_lun(p), 0x1234);
    EXPECT_EQ(cmddev_fcaddr(p), 0xE8);
    EXPECT_EQ(cmddev_protect(p), 1);
    EXPECT_EQ(*cmddev_flag6_ref(p), 1);
    EXPECT_EQ(*cmddev_flag5_ref(p), 0);
    EXPECT_EQ(*cmddev_flag4_ref(p), 1);
    EXPECT_EQ(memcmp(c()->sdblk220, "ABCDEFGHIJKL", 12), 0);
    // Attached count 0 in the block: unknown.
    put16(SD_ATTACHED, 0);
    // The first decode has already logged a line with a number, so the log is emptied before the
    // second one is checked.
    captured().clear();
    ASSERT_EQ(decode(0), 0);
    EXPECT_TRUE(logged("Number of attached instance(s) = UNKNOWN, Number of same")) << log();
}

TEST_F(Decode, VirnVerReplacesTheSecondVersion) {
    struct row {
        const char *env;
        // The variable is cut to one byte, so 300 gives 300 - 256 = 44. A negative number or
        // trailing text is ignored, and the 7 from the block stays.
        int want;
    } rows[] = {{nullptr, 7}, {"300", 44}, {"12", 12}, {"-1", 7}, {"1x", 7}};
    blk[SD_MVER] = 7;
    for (const row &r : rows) {
        plat::env_set("DAXOM_VIRNVER", r.env);
        ASSERT_EQ(decode(0), 0);
        EXPECT_EQ(c()->microver[1], r.want) << (r.env ? r.env : "unset");
    }
}

TEST_F(Decode, TheTwoSsidLayouts) {
    auto put16 = [&](int off, int v) { blk[off] = static_cast<uint8_t>(v >> 8), blk[off + 1] = static_cast<uint8_t>(v); };
    // The two tables get different value ranges, 0x100 and 0x200 upwards, so an SSID read back
    // tells which table it was taken from.
    for (int i = 0; i < 16; ++i) put16(SD_SSIDTBL32 + 2 * i, 0x100 + i);
    for (int i = 0; i < 128; ++i) put16(SD_SSIDTBL + 2 * i, 0x200 + i);
    ASSERT_EQ(decode(0), 0);  // maxldev 0 and unitnum 0: 1024 and 64
    EXPECT_EQ(unit_ssid(0, 0), 0x100);
    // The entry is the LDEV divided by unitnum: 960 / 64 = 15, the last one of the short table.
    EXPECT_EQ(unit_ssid(15 * 64, 0), 0x10F);
    EXPECT_EQ(unit_ssid(16 * 64, 0), 0) << "the 32-byte table holds 16 entries";
    EXPECT_TRUE(logged("[DAXOREAD]: maxldev = 1024, unitnum = 64\n"));

    struct row {
        int maxldev, unitnum, ldev, want;
    } rows[] = {
        {2048, 256, 2047, 0x207},   // 8 entries
        {65280, 256, 65279, 0x200 + 254 / 2 + 0},  // 255 entries: only 128 are in the block
        {65280, 256, 127 * 256, 0x27F},
        {65280, 256, 128 * 256, 0},
    };
    for (const row &r : rows) {
        // Each row starts from an empty unit table, so an SSID cannot be left over from the row
        // before.
        unit_table_reset();
        units({{"\\\\.\\PhysicalDrive1"}});
        put16(SD_MAXLDEV, r.maxldev), put16(SD_UNITNUM, r.unitnum);
        ASSERT_EQ(decode(0), 0);
        if (r.ldev / r.unitnum < 128) {
            // With both sizes given the long table is used. LDEV 2047 / 256 is entry 7 and gives
            // 0x207; LDEV 127 * 256 is entry 127, the last one in the block, and gives 0x27F.
            EXPECT_EQ(unit_ssid(r.ldev, 0), 0x200 + r.ldev / r.unitnum) << r.ldev;
        } else {
            // Entries from 128 on are not in the block, although maxldev 65280 allows for 255 of
            // them; they read as 0.
            EXPECT_EQ(unit_ssid(r.ldev, 0), 0);
        }
        // Nothing beyond the 2048-byte table was touched (ASan watches).
        EXPECT_EQ(punit_ssidtbl(0)[2047], 0);
    }
}

TEST_F(Decode, SsidTableAllocationFailureKeepsTheDescriptor) {
    // Makes the allocation for the SSID table fail. The hook stays in force after the test, so it
    // has to be put back below.
    daxopprc_set_alloc([](size_t, size_t) -> void * { return nullptr; });
    // EXPECT and not ASSERT: a failure here must still reach the line that restores the allocator.
    EXPECT_EQ(decode(0), -11);
    EXPECT_TRUE(logged("daxoread(): cannot allocate memory for SSID info.\n"));
    daxopprc_set_alloc(nullptr);
}

TEST_F(Decode, WwnCases) {
    struct row {
        int raidtype, model, serial;
        // TYPE 01 puts the low 16 bits of the serial in bytes 5 and 6: 465015 % 65536 is 0x1877.
        // TYPE PW shifts the number left by four bits: 12345 is 0x3039 and gives 03 03 90. The
        // first two digits may add to byte 5, as with 61, where 3 + 10 makes 0x0D.
        uint8_t want[4];  // bytes 4-7
    } rows[] = {
        {0, 3, 64015, {4, 0xFA, 0x0F, 0}},
        {2, 3, 465015, {4 + 16, static_cast<uint8_t>((465015 % 65536) >> 8), static_cast<uint8_t>(465015 % 65536), 0}},
        {1, 0, 85012345, {0, 12345 / 4096, (12345 % 4096) / 16, (12345 % 16) * 16}},
        {1, 2, 61012345, {0, 12345 / 4096 + 10, (12345 % 4096) / 16, (12345 % 16) * 16}},
        {3, 1, 55099999, {0, 99999 / 4096 + 12, (99999 % 4096) / 16, (99999 % 16) * 16}},
        {1, 3, 54000001, {0, 0, 0, 16}},  // no table entry for 54
        {1, 3, 62000001, {0, 0, 0, 16}},  // nor for 62
        {1, 5, 70000777, {16, 777 / 4096 + 7, (777 % 4096) / 16, (777 % 16) * 16}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.serial);
        memcpy(blk + SD_SERIAL, ebcdic_ltoa(r.serial), 12);
        blk[SD_MODEL] = static_cast<uint8_t>(r.model);
        ASSERT_EQ(decode(r.raidtype), 0);
        const uint8_t *w = punit_wwn_ref(0);
        // Only the high half of byte 0 holds the NAA type, so the low half is left out of the
        // comparison.
        EXPECT_EQ(w[0] >> 4, 5) << "NAA type 5";
        EXPECT_EQ(memcmp(w + 4, r.want, 4), 0)
            << std::hex << int(w[4]) << " " << int(w[5]) << " " << int(w[6]) << " " << int(w[7]);
    }
}

TEST_F(Decode, ClockLineAndVirtualSerial) {
    int64_t now = plat::clock_wall().sec;
    uint32_t arr = static_cast<uint32_t>(now + 75);
    // The clock field is stored high byte first. Set 75 seconds ahead of the host, it has to be
    // reported as diff:+75.
    blk[SD_CLOCK] = static_cast<uint8_t>(arr >> 24), blk[SD_CLOCK + 1] = static_cast<uint8_t>(arr >> 16);
    blk[SD_CLOCK + 2] = static_cast<uint8_t>(arr >> 8), blk[SD_CLOCK + 3] = static_cast<uint8_t>(arr);
    memcpy(blk + SD_VSERIAL, ebcdic_ltoa(412345), 12);
    ASSERT_EQ(decode(0), 0);
    char want[256];
    std::string h = daxoctime(now), a = daxoctime(arr);
    // daxoctime() ends its text with a newline, which the log line does not have inside the
    // brackets.
    h.pop_back(), a.pop_back();
    snprintf(want, sizeof want, "[DAXOREAD]: ND time:%x(%s), MNT time:%x(%s), diff:+75(sec)\n", static_cast<unsigned>(now),
             h.c_str(), arr, a.c_str());
    EXPECT_TRUE(logged(want)) << log();
    EXPECT_EQ(c()->vserial, 412345);
    EXPECT_TRUE(logged("[DAXOREAD] defined VDKC seqnum:412345 on UID:0\n"));
    struct row {
        // EBCDIC digits run from 0xF0 to 0xF9. Twelve zeros mean that no virtual serial is
        // defined, and 0xC1 is a letter, so both give -1.
        const char *digits;
        int want;
    } rows[] = {{"\xF0\xF0\xF0\xF0\xF0\xF0\xF0\xF0\xF0\xF0\xF0\xF0", -1}, {"\xF0\xF0\xF1\xC1", -1}, {"", -1}};
    for (const row &r : rows) {
        // The rows are shorter than the field or of equal length, so the digits of the row before
        // are wiped first.
        memset(blk + SD_VSERIAL, 0, 12);
        memcpy(blk + SD_VSERIAL, r.digits, strlen(r.digits));
        ASSERT_EQ(decode(0), 0);
        EXPECT_EQ(c()->vserial, r.want);
    }
}

// ------------------------------------------------------ against the simulator

constexpr const char *kTwoPaths =
    "array A serial=64015 type=01 model=3 lba=0x8100 used=2 attached=3 same=1\n"
    "cmddev A PhysicalDrive7 pd7 port=1 target=2 lun=3 ldev=0x10\n"
    "cmddev A PhysicalDrive8 pd8 port=2 target=0 lun=5 ldev=0x11\n"
    "portattr A 1 0xE8 total=100\n";

struct Array : TwoPathArray {
    // Starts the simulator without touching a device, unlike the transfer tests: here the first
    // open is itself under test.
    bool start(const std::string &desc = kTwoPaths) { return start_array(desc); }
    size_t count(const std::vector<std::string> &words) const { return fa.record_with(words).size(); }
};

TEST_F(Array, DaxoreadIdentifiesTheUnit) {
    ASSERT_TRUE(start());
    ASSERT_EQ(daxoread(p7), 0) << log();
    EXPECT_GE(punit_handle(0), 0);
    EXPECT_EQ(punit_curcmddev(0), p7);
    EXPECT_EQ(punit_serial(0), 64015);
    EXPECT_EQ(punit_raidtype(0), 0);
    EXPECT_EQ(punit_vendorkind(0), 0);
    EXPECT_EQ(punit_cmdlba(0), 0x8100);
    // The description says used=2, and one is taken off in decoding.
    EXPECT_EQ(punit_usedinst(0), 1);
    EXPECT_EQ(cmddev_opened(p7), 255);
    EXPECT_TRUE(logged("daxoread: It's a QUENLOR Array:cmddev[\\\\.\\PhysicalDrive7],vendor_ID[QUENLOR ]\n")) << log();
    EXPECT_TRUE(logged("[DAXOREAD] execute-test read is done.:\\\\.\\PhysicalDrive7\n"));
    // Identification reads the system data at LBA 0xF000, and exactly once.
    EXPECT_EQ(count({"PhysicalDrive7 READ lba=0xf000", "sysdata inst=-1"}), 1u);
    // A second identification releases the floatable LBA first.
    ASSERT_EQ(daxoread(p8), 0);
    // The release still goes out on PhysicalDrive7, the path the LBA was handed out on, and names
    // that LBA, 0x8100. It is written to the system-data LBA.
    EXPECT_EQ(count({"PhysicalDrive7 WRITE lba=0xf000", "release=0x8100"}), 1u);
    EXPECT_EQ(punit_curcmddev(0), p8);
}

TEST_F(Array, TypeDecidedOnce) {
    ASSERT_TRUE(start("array A serial=64015 type=PW model=2\ncmddev A PhysicalDrive7 pd7\n"));
    ASSERT_EQ(daxoread(p7), 0);
    EXPECT_EQ(punit_raidtype(0), 1);
    EXPECT_EQ(punit_maxlun(0), 64);
    // Changes the signature in the simulator while the unit keeps the type from its first
    // identification.
    ASSERT_TRUE(fa.control("array A type=01"));
    ASSERT_EQ(daxoread(p7), 0);
    EXPECT_EQ(punit_raidtype(0), 1) << "a TYPE 01 block later leaves it";
    // Overwrites the first byte of the block, so neither signature matches. The read then fails
    // with -8 and closes the descriptor.
    ASSERT_TRUE(fa.control("sysdata A 0 00"));
    EXPECT_EQ(daxoread(p7), -8);
    EXPECT_EQ(punit_handle(0), -1);
    EXPECT_TRUE(logged("daxoread():this device is not a command device.:\\\\.\\PhysicalDrive7\n"));
}

TEST_F(Array, VendorRules) {
    struct row {
        const char *array;
        const char *dev;
        // The signature gives 0 or 1, and a WV vendor adds 2: type PW with vendor WV is 3. Another
        // vendor leaves the type alone but still sets the vendor kind. Without inquiry data the
        // kind stays 0.
        int raidtype, vendorkind;
        const char *line;
    } rows[] = {
        {"type=01 vendor=QUENLOR", "", 0, 0, "It's a QUENLOR Array"},
        {"type=01 vendor=WVSTORE", "", 2, 1, "daxoread: It's an WV Array:cmddev[\\\\.\\PhysicalDrive7],vendor_ID[WVSTORE ]\n"},
        {"type=PW vendor=WV", "", 3, 1, "It's an WV Array"},
        {"type=01 vendor=OTHERCO", "", 0, 1, "daxoread: Not a QUENLOR Array:cmddev[\\\\.\\PhysicalDrive7],vendor_ID[OTHERCO ]\n"},
        {"type=PW vendor=OTHERCO", " inq=none", 1, 0, "daxoread: It seems a QUENLOR Array:cmddev[\\\\.\\PhysicalDrive7]\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.array);
        twintest::fake_array f;
        ASSERT_TRUE(f.start(std::string("array A serial=4660 ") + r.array + "\ncmddev A PhysicalDrive7 pd7" + r.dev + "\n"))
            << f.why();
        unit_table_reset();
        cfg_paths_clear();
        captured().clear();
        units({{"\\\\.\\PhysicalDrive7"}});
        ASSERT_EQ(daxoread(path("\\\\.\\PhysicalDrive7")), 0) << log();
        EXPECT_EQ(punit_raidtype(0), r.raidtype);
        EXPECT_EQ(punit_vendorkind(0), r.vendorkind);
        EXPECT_TRUE(logged(r.line)) << log();
        // Closed before f goes out of scope, since the descriptor was opened on that simulator.
        unit_cmddev_close(0);
    }
}

TEST_F(Array, TestreadReadsTheCommandLbaThroughAnOpenDevice) {
    ASSERT_TRUE(start());
    ASSERT_EQ(daxotestread(p7), 0);  // no descriptor yet: the system-data LBA
    EXPECT_EQ(count({"READ lba=0xf000"}), 1u);
    EXPECT_EQ(punit_cmdlba(0), 0x8100);
    // The first call has stored command LBA 0x8100, so with the device open the same call now
    // reads there and not at 0xF000.
    ASSERT_EQ(daxotestread(p7), 0);
    EXPECT_EQ(count({"READ lba=0x8100", "sysdata-at-cmdlba"}), 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(punit_ctx(0)->sdblk), SYSDATA_SIG_TYPE01);
}

cmddev_req portreq(int port) {
    cmddev_req q{};
    q.code = CMD_PORTQRY;
    q.port = port;
    // The wide target reaches the header and the log as one byte, ff or 255.
    q.tid = 0xFFFF;
    q.unit = 0;
    return q;
}

TEST_F(Array, PortCache) {
    ASSERT_TRUE(start(std::string(kTwoPaths) + "portattr A 3 0xFF\n"));
    cmddev_req q = portreq(1);
    // No daxoread() comes first: the port query opens and identifies the unit by itself.
    ASSERT_EQ(daxogetportflag(&q, 512), 0) << log();
    EXPECT_EQ(punit_ctx(0)->portflag[1], 0xE8);
    EXPECT_EQ(q.data[0] << 8 | q.data[1], 100);
    // The header is port 01, target ff and, in the sixth byte, a0, which is code 160.
    EXPECT_EQ(count({"cmd code=160 hdr=01ff000040a00000"}), 1u);
    ASSERT_EQ(daxogetportflag(&q, 512), 0);
    EXPECT_EQ(count({"cmd code=160"}), 1u) << "a known port asks nothing";
    // Attribute 0xFF is also the mark of a port not yet asked, so the second pass has to send its
    // own query.
    for (int i = 0; i < 2; ++i) {
        q = portreq(3);
        ASSERT_EQ(daxogetportflag(&q, 512), 0);
    }
    EXPECT_EQ(count({"cmd code=160 hdr=03ff"}), 2u) << "255 stays unknown";
    // Compares the low byte alone, so the stored form of the unknown mark does not matter.
    EXPECT_EQ(punit_ctx(0)->portflag[3] & 0xFF, 0xFF);

    struct row {
        int port, model, want;
        // Null where just the return code is checked.
        const char *line;
    } rows[] = {
        {10012, 3, -46, "Not Support MXPORT in this RAID/PW:id=0 seqnum=64015\n"},
        {40, 1, -3, "daxowrrd: Invalid port No. is used.("},
        {300, 3, -3, nullptr},
    };
    for (const row &r : rows) {
        punit_ctx(0)->dkcmodel = r.model;
        q = portreq(r.port);
        EXPECT_EQ(daxogetportflag(&q, 512), r.want) << r.port;
        if (r.line) {
            EXPECT_TRUE(logged(r.line)) << log();
        }
    }
}

TEST_F(Array, PortQueryExtendedForm) {
    ASSERT_TRUE(start("array A serial=64015 model=3 mixport=1\ncmddev A PhysicalDrive7 pd7\nportattr A 12 0x73\n"));
    // 10012 stands for port 12 in the extended form, which mixport=1 permits; the array of the
    // previous test refuses the same number with -46. The header then has 00 in the port byte and
    // 50 in place of 40.
    cmddev_req q = portreq(10012);
    ASSERT_EQ(daxoread(p7), 0);
    ASSERT_EQ(daxogetportflag(&q, 512), 0) << log();
    EXPECT_EQ(punit_ctx(0)->portflag[12], 0x73);
    EXPECT_EQ(count({"cmd code=160 hdr=00ff000050a00000"}), 1u);
}

TEST_F(Array, PortQueryRejected) {
    ASSERT_TRUE(start());
    ASSERT_EQ(daxoread(p7), 0);
    int fd = punit_handle(0);
    ASSERT_TRUE(fa.control("fault PhysicalDrive7 check 5 0x24 op=write times=1"));
    cmddev_req q = portreq(1);
    // A recognisable value, which the rejection has to hand back at offset 472.
    q.value = 0x1234;
    EXPECT_EQ(daxogetportflag(&q, 512), -35);
    EXPECT_EQ(q.data[464] << 24 | q.data[465] << 16 | q.data[466] << 8 | q.data[467], 64015);
    EXPECT_EQ(q.data[472] << 8 | q.data[473], 0x1234);
    // The sense bytes start at 480, with the key at offset 2 and the additional code at offset 12,
    // as after a rejected block transfer.
    EXPECT_EQ(q.data[480 + 2], 5);
    EXPECT_EQ(q.data[480 + 12], 0x24);
    EXPECT_EQ(punit_handle(0), fd) << "the path stays open";
    EXPECT_EQ(count({"PhysicalDrive8"}), 0u) << "never retried elsewhere";
}

TEST_F(Array, PortQueryFailsOverOnABadReply) {
    ASSERT_TRUE(start());
    ASSERT_EQ(daxoread(p7), 0);
    // One bad reply is enough to leave the path. The query is then repeated on PhysicalDrive8, and
    // the caller sees 0.
    ASSERT_TRUE(fa.control("fault PhysicalDrive7 header op=read times=1"));
    cmddev_req q = portreq(1);
    EXPECT_EQ(daxogetportflag(&q, 512), 0) << log();
    EXPECT_TRUE(logged("daxogetportflag():This device is not a pair control device.:\\\\.\\PhysicalDrive7 (1,255,0):0\n"))
        << log();
    EXPECT_EQ(punit_curcmddev(0), p8);
    EXPECT_EQ(count({"PhysicalDrive8", "cmd code=160"}), 1u);
}

TEST_F(Array, ReleaseSkipsTheDefaultLbas) {
    struct row {
        const char *array;
        int inst;
        // A release is written only for an LBA the array handed out. With lba=0 and instance 2 the
        // unit uses the default 0x8003, so there is nothing to give back.
        bool writes;
    } rows[] = {
        {"lba=0x8100", -1, true},
        {"lba=0", -1, false},   // the array hands out none: the default LBA
        {"lba=0", 2, false},
        {"type=PW model=0 lba=0x8100", -1, false},
        {"type=PW model=1 lba=0x8100", 4, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.array);
        setinstnum(r.inst);
        inst_reset();
        setinstnum(r.inst);
        twintest::fake_array f;
        ASSERT_TRUE(f.start(std::string("array A serial=64015 ") + r.array + "\ncmddev A PhysicalDrive7 pd7\n"));
        unit_table_reset();
        cfg_paths_clear();
        units({{"\\\\.\\PhysicalDrive7"}});
        ASSERT_EQ(daxoread(path("\\\\.\\PhysicalDrive7")), 0) << log();
        EXPECT_EQ(daxorelownlba(0, "x"), 0);
        // The return value is 0 in either case, so the record has to show whether a write took
        // place.
        EXPECT_EQ(f.record_with({"WRITE"}).size(), r.writes ? 1u : 0u);
        EXPECT_EQ(daxorelownlba_all(), 1);
        unit_cmddev_close(0);
        // With the unit closed the release is still no error.
        EXPECT_EQ(daxorelownlba(0, "x"), 0);
        if (r.writes) {
            // The line is a trace message, so it is demanded only when tracing is on.
            EXPECT_TRUE(logged("[DAXORELOWNLBA]") || !dg_trace_on());
        }
    }
}

TEST_F(Array, ReleaseFailureIsReported) {
    ASSERT_TRUE(start());
    ASSERT_EQ(daxoread(p7), 0);
    ASSERT_TRUE(fa.control("fault PhysicalDrive7 check 5 0x24 op=write times=1"));
    // A rejection leaves the descriptor open, whereas the lost device below gives -19 and closes
    // it.
    EXPECT_EQ(daxorelownlba(0, "x"), -35);
    EXPECT_GE(punit_handle(0), 0);
    ASSERT_TRUE(fa.control("down PhysicalDrive7"));
    EXPECT_EQ(daxorelownlba(0, "x"), -19);
    EXPECT_TRUE(logged("daxorelownlba():cannot write to command blk\n"));
    EXPECT_EQ(punit_handle(0), -1);
}

// Each fault of the first path: the walks end on the second one.
TEST_F(Array, SwitchAndHandleFailOverOnEachFault) {
    // No times= is given, so each fault lasts through both walks of its pass and is cleared at the
    // start of the next.
    const char *faults[] = {
        "fault PhysicalDrive7 silence", "fault PhysicalDrive7 short",    "down PhysicalDrive7",
        "fault PhysicalDrive7 busy",    "fault PhysicalDrive7 check 4 0x44", "fault PhysicalDrive7 status 0x30",
        "sysdata A 0 00",  // not a system-data block
    };
    ASSERT_TRUE(start());
    for (const char *f : faults) {
        SCOPED_TRACE(f);
        // An open unit would return its descriptor at once; closing it forces unit_handle() to
        // walk the paths.
        unit_cmddev_close(0);
        ASSERT_TRUE(fa.control("clear PhysicalDrive7"));
        ASSERT_TRUE(fa.control("clear PhysicalDrive8"));
        ASSERT_TRUE(fa.control(f));
        if (strncmp(f, "sysdata", 7) == 0) {
            // Both paths read the same array's block: the walk finds none.
            EXPECT_EQ(unit_handle(0), -1);
            EXPECT_TRUE(logged("No device is ready for receiving command.\n"));
            ASSERT_TRUE(fa.control("sysdata A 0 51"));  // 'Q' back
            continue;
        }
        int h = unit_handle(0);
        EXPECT_GE(h, 0) << log();
        EXPECT_EQ(punit_curcmddev(0), p8);
        EXPECT_EQ(unit_handle(0), h) << "an open unit keeps its descriptor";
        // The switch looks for a path that works and may settle on the current one again. It
        // closes the unit, so callers must fetch the handle anew.
        char *sw = cmddev_switch(0);
        EXPECT_EQ(sw, p8) << "the only working path";
        EXPECT_EQ(punit_handle(0), -1) << "the next I/O opens it";
    }
    ASSERT_TRUE(fa.control("clear PhysicalDrive7"));
    EXPECT_EQ(unit_cmddev_close(0), 0);
    // Only unit 0 is configured, so another number yields no handle.
    EXPECT_EQ(unit_handle(5), -1);
}

}  // namespace
