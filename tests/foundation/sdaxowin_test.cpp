// The host layer's device side on the Linux stand-in: identity decoding,
// the command-device signature, device control, the inquiry cache, disk
// naming and command-device lookup, all from host descriptions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/daxodg.h"
#include "foundation/sdaxowin.h"
#include "foundation/sdaxowin_dosdev.h"
#include "platform/clock.h"
#include "platform/devio.h"
#include "platform/dosdev.h"
#include "platform/sysinfo.h"
#include "support/hostcheck.h"
#include "support/lacks.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using bytes = std::vector<uint8_t>;

// Both output sinks add to this one text. It grows over a whole test, so checks on a single call
// clear it first.
std::string g_log;
int capture(const char *text) {
    g_log += text;
    return 1;
}

// An empty page is written as '' so that its field in the description line still exists.
std::string hex(const bytes &b) {
    std::string s;
    char h[3];
    for (uint8_t c : b) snprintf(h, sizeof h, "%02x", c), s += h;
    return s.empty() ? "''" : s;
}

// Writes over the bytes at this position and lengthens the page when the text runs past its end.
// It never shortens, so a builder that needs an exact length cuts the page afterwards.
void put(bytes &b, size_t at, const std::string &text) {
    if (b.size() < at + text.size()) b.resize(at + text.size());
    memcpy(b.data() + at, text.data(), text.size());
}

// A standard INQUIRY page: vendor, product, the 12 model bytes from 36 and
// the port bytes 49 and 50, with the given additional length.
bytes stdpage(const std::string &model, int addlen = 119, char cl = '1', char port = 'a',
              const std::string &product = "OPEN-V          ") {
    // Byte 4 counts the bytes that follow it, so the page has five more than the additional
    // length. The default of 119 gives 124 bytes, ending at byte 123, the second host group byte.
    bytes b(5 + addlen, 0);
    b[4] = static_cast<uint8_t>(addlen);
    put(b, 8, "QUENLOR ");
    put(b, 16, product);
    put(b, 36, model);
    // A page must reach byte 50 to hold both port bytes. With additional length 45 it has 50
    // bytes, ends at byte 49 and gets no port.
    if (b.size() > 50) b[49] = static_cast<uint8_t>(cl), b[50] = static_cast<uint8_t>(port);
    // Cuts off what put added. With additional length 42 the page is 47 bytes, but a 12-character
    // model reaches byte 47 and lengthens it to 48.
    b.resize(5 + addlen);
    return b;
}

// A page 0x83 whose first identifier is id (26 bytes at least).
bytes page83(const std::string &id, int idlen = 32) {
    bytes b(8, 0);
    b[1] = 0x83;
    b[4] = 2, b[5] = 1, b[7] = static_cast<uint8_t>(idlen);
    put(b, 8, id);
    // Blanks fill the identifier up to idlen, and a longer one is cut. A length of 22 drops the
    // last four of 26 bytes, among them the two port bytes at 24 and 25.
    b.resize(8 + idlen, ' ');
    // The page length leaves out the four header bytes: an identifier of 32 makes a 40-byte page
    // that states 36.
    b[3] = static_cast<uint8_t>(b.size() - 4);
    return b;
}

struct HostLayer : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        static int seq = 0;
        // The process number keeps test programs running side by side apart, and the counter does
        // the same for the tests within one process.
        dir = fs::temp_directory_path() /
              ("sdaxowin_" + std::to_string(plat::proc_id()) + "_" + std::to_string(++seq));
        fs::create_directories(dir);
        g_log.clear();
        dg_setsink(capture, capture);
        // The inquiry cache, the command-device list and the device tables outlive a test, so each
        // is dropped before a new description is installed.
        inqcache_reset();
        cmddev_reset();
        plat::dev_reset();
        plat::dosdev_reset();
        sdaxowin_dosdev_reset();
    }
    void TearDown() override {
        // The description goes before the resets, so nothing read afterwards can come from a file
        // in the directory removed below.
        plat::env_set("DAXO_HOSTDESC", nullptr);
        plat::dev_reset();
        plat::dosdev_reset();
        sdaxowin_dosdev_reset();
        cmddev_reset();
        dg_setsink(nullptr, nullptr);
        dg_clrerr();
        // CommandDeviceLookupWithRescan installs a clock source held in a local variable, so the
        // real clock has to be back before another test runs.
        plat::clock_use_real();
        std::error_code ec;
        // The error code form does not throw, so a file still in use cannot turn the cleanup into
        // a test failure.
        fs::remove_all(dir, ec);
    }
    // Installs a host description; false where devices are the system's own.
    bool describe(const std::string &text) {
        static int n = 0;
        fs::path p = dir / ("host" + std::to_string(++n) + ".txt");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the variable names it.
        std::ofstream(p) << text;
        plat::env_set("DAXO_HOSTDESC", p.string().c_str());
        return twintest::host_described();
    }
    bool use_fixture(const char *name) {
        plat::env_set("DAXO_HOSTDESC", (std::string(TWIN_SOURCE_DIR) + "/tests/fixtures/" + name).c_str());
        return twintest::host_described();
    }
};

// Installing the description is itself the condition, so this one step both prepares the host and
// decides whether the test can go on.
#define DESCRIBE(text) \
    TWIN_NEED(describe(text), "devices come from the system on Windows (no host description to stand in)")

// ---- decoders ----

struct StdRow {
    const char *name;
    bytes page;
    int32_t serial, ldev;
    const char *port;
};

TEST(InquiryDecode, StandardPageRows) {
    // "PW00" at byte 128 needs a page longer than the default, hence 139. This row reads its
    // serial as decimal, 12345, while the LDEV 002A stays hexadecimal.
    bytes pw = stdpage("00012345002A", 139, '2', 'b');
    put(pw, 128, "PW00");
    // The start of the 12 model bytes selects the layout, and the last four are the LDEV in
    // hexadecimal. In "W520A1B20004", 52 is multiplied by 100000 and 0x0A1B2, which is 41394, is
    // added: serial 5241394. With byte 38 blank nothing is added, and 41394 remains. The 91 and 95
    // rows read their first eight digits as one decimal number.
    const StdRow rows[] = {
        {"VM8", stdpage("VM801A2B0123"), 0x1A2B, 0x123, "CL1-A"},
        {"VM9", stdpage("VM9 00FF0FFF", 119, '3', 'c'), 0xFF, 0xFFF, "CL3-C"},
        {"PW00", pw, 12345, 0x2A, "CL2-B"},
        {"modular 91", stdpage("9101234500FF"), 91012345, 0xFF, "CL1-A"},
        {"modular 95", stdpage("950000070010"), 95000007, 0x10, "CL1-A"},
        {"7713", stdpage("77130ABC0001"), 0xABC, 1, "CL1-A"},
        {"771", stdpage("77100BCD0002"), 0xBCD, 2, "CL1-A"},
        {"776", stdpage("77600CDE0003"), 0xCDE, 3, "CL1-A"},
        {"W with model number", stdpage("W520A1B20004"), 52 * 100000 + 0x0A1B2, 4, "CL1-A"},
        {"W, blank byte 38", stdpage("W6 0A1B20005"), 0x0A1B2, 5, "CL1-A"},
        {"VQ", stdpage("VQ00123400AB", 119, 'G', 'r'), 0x1234, 0xAB, "CLG-R"},
    };
    for (const StdRow &r : rows) {
        SCOPED_TRACE(r.name);
        sdev_inqinfo info{};
        ASSERT_EQ(sdev_decode_std(r.page.data(), r.page.size(), &info), INQ_DONE);
        EXPECT_EQ(info.serial, r.serial);
        EXPECT_EQ(info.ldev, r.ldev);
        EXPECT_STREQ(info.port, r.port);
        // Vendor and product keep their closing blanks at full width, so code that compares them
        // has to allow for the padding.
        EXPECT_STREQ(info.vendor, "QUENLOR ");
        EXPECT_STREQ(info.product, "OPEN-V          ");
        EXPECT_EQ(info.hg_valid, 1);
    }
}

TEST(InquiryDecode, StandardPageGoesToPage83) {
    // Each row is refused for one reason, even where the model text is good. Additional length 50
    // still holds the model and both port bytes, yet counts as too short. The cut page states 119
    // but brings only 40 bytes in all.
    struct {
        const char *name;
        bytes page;
    } cases[] = {
        {"no row", stdpage("ABCD01230001")},
        {"product begins St", stdpage("VM801A2B0123", 119, '1', 'a', "Storage         ")},
        {"additional length 42", stdpage("VM801A2B0123", 42)},
        {"additional length 50", stdpage("VM801A2B0123", 50)},
        {"port not in the page", stdpage("VM801A2B0123", 119, '\0', 'a')},
        {"stated length past the data", [] {
             bytes b = stdpage("VM801A2B0123");
             b.resize(40);
             return b;
         }()},
        {"empty", bytes{}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        sdev_inqinfo info{};
        EXPECT_EQ(sdev_decode_std(c.page.data(), c.page.size(), &info), INQ_NEED83);
        // The refused page leaves serial and port at their starting values, so page 0x83 can
        // supply them without stale parts.
        EXPECT_EQ(info.serial, 0);
        EXPECT_STREQ(info.port, "");
    }
}

TEST(InquiryDecode, AttributesGroupAndHostGroup) {
    bytes p = stdpage("VM801A2B0123", 119);
    p[52] = 1, p[53] = 2, p[54] = 3, p[55] = 9;
    // The seven group bytes lie at 96 to 102. Distinct values show that they are copied in order.
    for (int i = 0; i < 7; ++i) p[96 + i] = static_cast<uint8_t>(0x10 + i);
    // The host group is stored high byte first: 01 02 gives 0x0102.
    p[122] = 0x01, p[123] = 0x02;
    sdev_inqinfo info{};
    ASSERT_EQ(sdev_decode_std(p.data(), p.size(), &info), INQ_DONE);
    EXPECT_EQ(info.cmddev, 0);
    EXPECT_EQ(bytes(info.volattr, info.volattr + 4), (bytes{1, 2, 3, 9}));
    EXPECT_EQ(info.grp_valid, 1);
    EXPECT_EQ(bytes(info.grp, info.grp + 7), (bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}));
    EXPECT_EQ(info.hg, 0x0102);

    // A command device: no attributes, no group, the host group still.
    bytes cm = p;
    // "-CM" right before the first blank marks a command device. The attribute and group bytes are
    // still in the page, so the zeros expected below show that they are ignored on purpose.
    put(cm, 16, "OPEN-V-CM       ");
    sdev_inqinfo ci{};
    ASSERT_EQ(sdev_decode_std(cm.data(), cm.size(), &ci), INQ_DONE);
    EXPECT_EQ(ci.cmddev, 1);
    EXPECT_EQ(bytes(ci.volattr, ci.volattr + 4), (bytes{0, 0, 0, 0}));
    EXPECT_EQ(ci.grp_valid, 0);
    EXPECT_EQ(ci.hg_valid, 1);
    EXPECT_EQ(ci.hg, 0x0102);

    // "-CM" only counts directly before the first blank.
    put(cm, 16, "CM OPEN-V-CM    ");
    // The same result structure is used again and still holds cmddev 1 from the call before, so
    // the 0 below also shows that decoding clears the mark.
    EXPECT_EQ(sdev_decode_std(cm.data(), cm.size(), &ci), INQ_DONE);
    EXPECT_EQ(ci.cmddev, 0);

    // Below 99 no group, below 119 no host group.
    bytes shortp = stdpage("VM801A2B0123", 98);
    sdev_inqinfo si{};
    EXPECT_EQ(sdev_decode_std(shortp.data(), shortp.size(), &si), INQ_DONE);
    EXPECT_EQ(si.grp_valid, 0);
    EXPECT_EQ(si.hg_valid, 0);
}

// Builds the 26 bytes that the decoder needs: the text padded or cut to 24, then the two port
// bytes at positions 24 and 25.
std::string qid(const std::string &head, uint8_t b24, uint8_t b25) {
    std::string s = head;
    s.resize(24, ' ');
    s += static_cast<char>(b24);
    s += static_cast<char>(b25);
    return s;
}

struct IdRow {
    const char *name;
    std::string id;
    int rc;
    int32_t serial, ldev;
    const char *port;
    int bad;
};

TEST(InquiryDecode, Page83Rows) {
    // Rows that start directly with the model hold decimal numbers and port characters. In the
    // longer VK, VQ and W forms the digits are hexadecimal and the port is byte 24 times 4 plus
    // byte 25: 1 and 2 give 6, CL1-G; 63 and 3 give 255, CLG-R; 64 and 0 give 256, which is
    // refused. The X, Y and Z forms add 400000, 500000 and 600000 to a decimal serial. The highest
    // LDEV accepted is 65279, or 0xFEFF.
    const IdRow rows[] = {
        {"VK71", qid("VK71 00012345 0123", '1', 'a'), INQ_DONE, 12345, 123, "CL1-A", 0},
        {"VK2", qid("VK2  00054321 4567", 'B', 'c'), INQ_DONE, 54321, 4567, "CLB-C", 0},
        {"VK3 five-digit LDEV", qid("VK3  00000001 65279", '2', 'd'), INQ_DONE, 1, 65279, "CL2-D", 0},
        {"VQ", qid("VQ   00000002 0002", '3', 'e'), INQ_DONE, 2, 2, "CL3-E", 0},
        {"VK5", qid("VK5  00000003 0003", '4', 'f'), INQ_DONE, 3, 3, "CL4-F", 0},
        {"VK6 LDEV 65280", qid("VK6  00000004 65280", '5', 'g'), INQ_BADLDEV, 0, 0, "", 65280},
        {"QUENLOR VK71", qid("QUENLOR VK711A2B0100", 1, 2), INQ_DONE, 0x1A2B, 0x100, "CL1-G", 0},
        {"QUENLOR VK2", qid("QUENLOR VK2 1A2C0101", 0, 0), INQ_DONE, 0x1A2C, 0x101, "CL1-A", 0},
        {"QUENLOR VK3", qid("QUENLOR VK3 1A2D0102", 0, 3), INQ_DONE, 0x1A2D, 0x102, "CL1-D", 0},
        {"QUENLOR VQ", qid("QUENLOR VQ  1A2E0103", 4, 0), INQ_DONE, 0x1A2E, 0x103, "CL2-A", 0},
        {"QUENLOR VK5", qid("QUENLOR VK51A2B3FEFF", 63, 3), INQ_DONE, 0x1A2B3, 0xFEFF, "CLG-R", 0},
        {"QUENLOR VK6 port 256", qid("QUENLOR VK61A2B30001", 64, 0), INQ_BADPORT, 0, 0, "", 256},
        {"QUENLOR W", qid("QUENLOR W520A1B20010", 0, 1), INQ_DONE, 52 * 100000 + 0x0A1B2, 0x10, "CL1-B", 0},
        {"QUENLOR VK6 LDEV FF00", qid("QUENLOR VK61A2B3FF00", 0, 0), INQ_BADLDEV, 0, 0, "", 0xFF00},
        {"QUENLOR VM8", qid("QUENLOR VM8 12340042", '0', '0'), INQ_DONE, 1234, 42, "CL1-A", 0},
        {"QUENLOR VM9", qid("QUENLOR VM9 43210043", '2', '3'), INQ_DONE, 4321, 43, "CL3-D", 0},
        {"QUENLOR X", qid("QUENLOR X00012340012", '0', '1'), INQ_DONE, 400000 + 1234, 12, "CL1-B", 0},
        {"QUENLOR Y", qid("QUENLOR Y00000070013", '0', '1'), INQ_DONE, 500000 + 7, 13, "CL1-B", 0},
        {"QUENLOR Z", qid("QUENLOR Z99999990014", '0', '1'), INQ_DONE, 600000 + 9999999, 14, "CL1-B", 0},
        {"digits stop early", qid("QUENLOR VK711Ax20100", 0, 0), INQ_DONE, 0x1A, 0x100, "CL1-A", 0},
        {"unknown", qid("ABCD 00012345 0123", '1', 'a'), INQ_NOTRAID, 0, 0, "", 0},
    };
    for (const IdRow &r : rows) {
        SCOPED_TRACE(r.name);
        bytes p = page83(r.id);
        sdev_inqinfo info{};
        // Only a refused LDEV or port number is reported through this variable; on the other rows
        // it has to stay 0.
        int bad = 0;
        ASSERT_EQ(sdev_decode_83(p.data(), p.size(), &info, &bad), r.rc);
        // A refused row leaves serial, LDEV and port unset even when the serial itself was
        // readable, so no half identity gets out. The row with "1Ax2" shows that reading digits
        // stops at the first bad one and keeps 0x1A.
        EXPECT_EQ(info.serial, r.serial);
        EXPECT_EQ(info.ldev, r.ldev);
        EXPECT_STREQ(info.port, r.port);
        EXPECT_EQ(bad, r.bad);
    }
}

TEST(InquiryDecode, ShortOrMalformedPage83HasNoIdentity) {
    const std::string id = qid("VK71 00012345 0123", '1', 'a');
    // The text in these pages is one that Page83Rows accepts, so the refusals come from the
    // lengths. An identifier stated as 40 bytes from position 8 would end at 48, past the 40-byte
    // page; the page cut to 30 bytes still states 36 after its header.
    struct {
        const char *name;
        bytes page;
    } cases[] = {
        {"page length 29", [&] {
             bytes b = page83(id, 22);
             b[3] = 29;
             return b;
         }()},
        {"identifier length 19", [&] {
             bytes b = page83(id);
             b[7] = 19;
             return b;
         }()},
        {"identifier past the page", [&] {
             bytes b = page83(id);
             b[7] = 40;
             return b;
         }()},
        {"stated length past the data", [&] {
             bytes b = page83(id);
             b.resize(30);
             return b;
         }()},
        {"three bytes", bytes{0, 0x83, 0}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        sdev_inqinfo info{};
        // No place for a bad number is given, so malformed pages must be refused without one.
        EXPECT_EQ(sdev_decode_83(c.page.data(), c.page.size(), &info, nullptr), INQ_NOTRAID);
    }
}

TEST(PortTable, IndexesAndLimits) {
    EXPECT_STREQ(sdev_porttext(0), "CL1-A");
    EXPECT_STREQ(sdev_porttext(7), "CL1-H");
    EXPECT_STREQ(sdev_porttext(8), "CL1-J");
    EXPECT_STREQ(sdev_porttext(15), "CL1-R");
    EXPECT_STREQ(sdev_porttext(16), "CL2-A");
    // Index 144 is 9 times 16, the tenth group, and after CL1 to CL9 the names go on with CLA.
    // Index 255 is the last letter of the sixteenth group, CLG.
    EXPECT_STREQ(sdev_porttext(144), "CLA-A");
    EXPECT_STREQ(sdev_porttext(255), "CLG-R");
    EXPECT_EQ(sdev_porttext(256), nullptr);
    EXPECT_EQ(sdev_porttext(-1), nullptr);
}

// ---- sdev_inq83 on described disks ----

TEST_F(HostLayer, IdentityMergesStandardPageAndPage83) {
    bytes noport = stdpage("VM801A2B0123", 119, '\0', 'a');
    // Port byte 49 is 0, so the identity has to come from page 0x83. The attribute at 52 and host
    // group 7 at 122 and 123 are still good and must survive the merge.
    noport[52] = 2, noport[122] = 0, noport[123] = 7;
    DESCRIBE("disk PhysicalDrive1\ninq PhysicalDrive1 " + hex(stdpage("VM801A2B0123", 45)) +
             "\ninq83 PhysicalDrive1 " + hex(page83(qid("VK71 00012345 0123", '2', 'b'))) +
             "\ninq PhysicalDrive2 " + hex(noport) +
             "\ninq83 PhysicalDrive2 " + hex(page83(qid("QUENLOR VM8 12340042", '0', '0'))) +
             "\ninq PhysicalDrive3 " + hex(stdpage("ABCD")) +
             "\ninq83 PhysicalDrive3 " + hex(page83(qid("NAA 6006", 0, 0))) + "\n");
    // Additional length 45: serial, LDEV and port from page 0x83.
    sdev_inqinfo *i = sdev_inq83(0, 1, 1, nullptr);
    ASSERT_NE(i, nullptr);
    // Null and the error mark are different results: the mark is a real pointer, so a caller has
    // to compare with it before reading any field.
    ASSERT_NE(i, sdev_inq_err());
    EXPECT_STREQ(i->vendor, "QUENLOR ");
    EXPECT_EQ(i->serial, 12345);
    EXPECT_EQ(i->ldev, 123);
    EXPECT_STREQ(i->port, "CL2-B");
    // A page with additional length 45 ends long before the host group bytes, and page 0x83
    // supplies none.
    EXPECT_EQ(i->hg_valid, 0);
    // Port byte 0: attributes and host group from the standard page.
    i = sdev_inq83(0, 1, 2, nullptr);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->serial, 1234);
    EXPECT_EQ(i->ldev, 42);
    EXPECT_STREQ(i->port, "CL1-A");
    EXPECT_EQ(i->volattr[0], 2);
    EXPECT_EQ(i->hg, 7);
    // Page 0x83 first reads no standard page.
    i = sdev_inq83(1, 0, 0, "\\\\.\\PhysicalDrive2");
    ASSERT_NE(i, nullptr);
    // The first argument asks for page 0x83 at once. The empty vendor proves that the standard
    // page, which holds one for this disk, was not read.
    EXPECT_STREQ(i->vendor, "");
    EXPECT_EQ(i->serial, 1234);
    // No row on either page.
    g_log.clear();
    // Both pages answer but neither holds a known layout, so the result is null and not the error
    // mark.
    EXPECT_EQ(sdev_inq83(0, 1, 3, nullptr), nullptr);
    EXPECT_THAT(g_log, HasSubstr("This device is NOT supported RAID.\n"));
}

TEST_F(HostLayer, IdentityFailuresByNumberAndByName) {
    DESCRIBE("inq PhysicalDrive1 " + hex(stdpage("ABCD")) + "\ninq83 PhysicalDrive1 " +
             hex(page83(qid("VK71 00012345 65280", '2', 'b'))) +
             "\ndisk PhysicalDrive2\ninqerr PhysicalDrive2 std check:5:24\n"
             "disk PhysicalDrive3\ninqerr PhysicalDrive3 std status:8\n"
             "disk PhysicalDrive4\ninqerr PhysicalDrive4 std fail\n"
             "disk PhysicalDrive5\ninqerr PhysicalDrive5 std notready\n"
             "inq83 PhysicalDrive6 " + hex(page83(qid("QUENLOR VK6 1A2B0001", 64, 0))) + "\n");
    // Naming the disk by number or by path changes the result. A bad LDEV, a failed call and an
    // absent disk give the error mark by number but null by name. A SCSI check or status gives
    // null by number as well.
    struct {
        int drive;
        bool by_name;
        sdev_inqinfo *want;
        const char *log;
    } cases[] = {
        {1, false, sdev_inq_err(), "This device is reported Invalid LDEV number(65280).\n"},
        {1, true, nullptr, "Invalid LDEV number(65280)"},
        {2, false, nullptr, "SKEY = 0x05, ASC  = 0x24\n"},
        {3, false, nullptr, "ScsiStatus: 0x08\n"},
        {4, false, sdev_inq_err(), "ErrInfo: sdev_inq83"},
        {4, true, nullptr, ""},
        {5, false, sdev_inq_err(), ""},  // not ready, no storage property either
        {6, false, nullptr, "This device is reported Invalid port number(256).\n"},
        {9, false, sdev_inq_err(), ""},  // no such disk
        {9, true, nullptr, ""},
    };
    for (auto &c : cases) {
        // The trace number joins both choices: 41 is drive 4 by name, 40 the same drive by number.
        SCOPED_TRACE(c.drive * 10 + c.by_name);
        g_log.clear();
        std::string name = "\\\\.\\PhysicalDrive" + std::to_string(c.drive);
        // Drive 6 has only page 0x83 in the description, so it is read with that page first.
        sdev_inqinfo *got = c.by_name ? sdev_inq83(c.drive == 6, 1, 0, name.c_str())
                                      : sdev_inq83(c.drive == 6, 1, c.drive, nullptr);
        EXPECT_EQ(got, c.want);
        // An empty expected text is found in any log, so those rows check the result alone and say
        // nothing about messages.
        EXPECT_THAT(g_log, HasSubstr(c.log));
        // A recorded error is cleared so that the next row starts without one.
        dg_clrerr();
    }
    // Without the report flag nothing is logged.
    g_log.clear();
    EXPECT_EQ(sdev_inq83(0, 0, 1, nullptr), sdev_inq_err());
    EXPECT_EQ(g_log, "");
}

TEST_F(HostLayer, NotReadyDiskDecodedFromStorageProperty) {
    bytes raw = stdpage("VM801A2B0123", 119, '4', 'd');
    raw[4] = 0;  // the driver's copy: the length comes from its own count
    DESCRIBE("disk PhysicalDrive1\ninqerr PhysicalDrive1 std notready\nprop PhysicalDrive1 " + hex(raw) +
             "\ndisk PhysicalDrive2\ninqerr PhysicalDrive2 std notready\ninqerr PhysicalDrive2 83 notready\n"
             "prop PhysicalDrive2 " + hex(stdpage("ABCD")) +
             "\npropid PhysicalDrive2 2 1 " + hex(bytes{'V', 'K', '7', '1', ' ', '0', '0', '0', '0', '0', '0', '0', '9',
                                                      ' ', '0', '0', '1', '2', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}) +
             // The second identifier lands at positions 24 on: the port.
             "\npropid PhysicalDrive2 1 3 \"'1a\"\n");
    sdev_inqinfo *i = sdev_inq83(0, 1, 1, nullptr);
    ASSERT_NE(i, nullptr);
    ASSERT_NE(i, sdev_inq_err());
    // The disk answers "not ready", so this identity comes from the described storage property.
    // Its byte 4 is 0, and decoding works only because the length is taken from the property's own
    // count.
    EXPECT_EQ(i->serial, 0x1A2B);
    EXPECT_STREQ(i->port, "CL4-D");
    i = sdev_inq83(0, 1, 2, nullptr);
    ASSERT_NE(i, nullptr);
    ASSERT_NE(i, sdev_inq_err());
    // The property page of this disk has no known layout, so the identifiers are used: "VK71
    // 00000009 0012" gives serial 9 and LDEV 12, both decimal.
    EXPECT_EQ(i->serial, 9);
    EXPECT_EQ(i->ldev, 12);
    EXPECT_STREQ(i->port, "CL1-A");
}

// ---- command-device signature ----

TEST_F(HostLayer, CommandDeviceSignatureSector) {
    // The signature sector starts 512 bytes after 0x1E00000, and the serial number lies 48 bytes
    // into it.
    const long long sec = 0x1E00000 + 512;
    auto dev = [&](const char *name, const std::string &head, const std::string &serial, long long size) {
        return "disk " + std::string(name) + " " + std::to_string(size) + "\nsector " + name + " " +
               std::to_string(sec) + " " + head + "\nsector " + name + " " + std::to_string(sec + 48) + " " +
               serial + "\n";
    };
    // The text must be followed by a zero byte. PhysicalDrive3 has an X in that place and is
    // refused although the text before it is the same.
    const std::string t01 = "\"'QUENLOR TWIN MIRROR LINK SYSTEM DATA TYPE 01\" 00";
    const std::string tpw = "\"'QUENLOR TWIN MIRROR LINK SYSTEM DATA TYPE PW\" 00";
    // Twelve EBCDIC digits, F0 to F9 for 0 to 9: seven zeros followed by F6 F4 F0 F3 F2 read as
    // 64032.
    const std::string ser = "F0F0F0F0F0F0F0F6F4F0F3F2";
    // The smallest disk that still holds the whole signature sector. PhysicalDrive4 is one byte
    // smaller and gives -3.
    const long long full = sec + 512;
    DESCRIBE(dev("PhysicalDrive1", t01, ser, full) + dev("PhysicalDrive2", tpw, "F0F0F0F0F0F0F0F0F0F0F0F7", full) +
             dev("PhysicalDrive3", "\"'QUENLOR TWIN MIRROR LINK SYSTEM DATA TYPE 01X\"", ser, full) +
             dev("PhysicalDrive4", t01, ser, full - 1) + dev("PhysicalDrive5", t01, "F0F0F0F0F040F0F0F0F0F0F1", full) +
             dev("PhysicalDrive6", t01, "F9F9F9F9F9F9F9F9F9F9F9F9", full) + "disk PhysicalDrive7 " +
             std::to_string(full) + "\n");
    // A good signature returns the serial itself, so errors are negative. A signature that does
    // not match gives -4, also on a disk without sector data. A serial with 40 among its digits,
    // twelve nines that exceed an int, or an absent disk gives -1.
    struct {
        const char *name;
        int want;
    } cases[] = {
        {"\\\\.\\PhysicalDrive1", 64032}, {"\\\\.\\PhysicalDrive2", 7}, {"\\\\.\\PhysicalDrive3", -4},
        {"\\\\.\\PhysicalDrive4", -3},    {"\\\\.\\PhysicalDrive5", -1}, {"\\\\.\\PhysicalDrive6", -1},
        {"\\\\.\\PhysicalDrive7", -4},    {"\\\\.\\PhysicalDrive8", -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chkcmddev(c.name), c.want);
    }
}

// ---- device control ----

TEST_F(HostLayer, VolumeControl) {
    DESCRIBE("disk E:\nvolctl F: busy\nvolctl G: busy wprotect\nvolctl H: busy noflush\n"
             "volctl PhysicalDrive1 busy\nvolctl I: nodismount norescan nofind\n");
    // Operation 6 on a busy volume gives 2, a partial success, but only while flushing works: H:
    // cannot flush and gets 0. A busy physical drive gets 0 as well. Operation 5 reports a busy
    // volume as -1, so a caller must not treat every nonzero result as success.
    struct {
        const char *dev;
        int op, want;
    } cases[] = {
        {"\\\\.\\E:", 1, 1},  {"\\\\.\\E:", 5, 1},  {"\\\\.\\E:", 6, 1},  {"\\\\.\\E:", 7, 0},
        {"\\\\.\\E:", 4, 1},  {"\\\\.\\F:", 6, 2},  {"\\\\.\\F:", 5, -1}, {"\\\\.\\F:", 1, 0},
        {"\\\\.\\G:", 6, 2},  {"\\\\.\\H:", 6, 0},  {"\\\\.\\PhysicalDrive1", 6, 0},
        {"\\\\.\\I:", 4, 0},  {"\\\\.\\I:", 3, 0},  {"\\\\.\\I:", 2, 0},  {"\\\\.\\X:", 6, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.dev) + " op " + std::to_string(c.op));
        g_log.clear();
        EXPECT_EQ(setioctl(c.dev, c.op), c.want);
        // Flushed only: nothing printed; every other failure is reported.
        if (c.want == 2 || c.want == 1 || c.op == 7)
            EXPECT_EQ(g_log, "");
        else
            EXPECT_THAT(g_log, HasSubstr("ErrInfo: setioctl"));
    }
}

// ---- drives, SCSI address, volume information ----

TEST_F(HostLayer, DrivesAddressesAndVolumes) {
    DESCRIBE("drive C fixed SYSTEM NTFS 0x1234\ndrive D cdrom\ndrive R ram\n"
             "scsiaddr PhysicalDrive1 2 0 3 4\ndisk PhysicalDrive2\n");
    struct {
        // Letters count from 1 for A, so 3 is C: and 18 is R:. With the first field set, the
        // CD-ROM is left out but the RAM drive still counts. Numbers outside the alphabet give 0
        // and no error.
        int fixed, letter, want;
    } drives[] = {{0, 0, 0}, {1, 0, 0}, {0, 3, 1}, {1, 3, 1}, {0, 4, 1}, {1, 4, 0},
                  {1, 18, 1}, {0, 5, 0}, {0, 27, 0}, {0, -1, 0}};
    for (auto &d : drives) EXPECT_EQ(isdrive(d.fixed, d.letter), d.want) << d.fixed << " " << d.letter;

    plat::scsi_address *a = getscport(1, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, scport_err());
    EXPECT_EQ(a->port, 2);
    EXPECT_EQ(a->target, 3);
    EXPECT_EQ(a->lun, 4);
    // Drive 2 exists without an address and gives null; drive 3 does not exist and gives the error
    // mark. Callers have to tell the two apart, as with sdev_inq83.
    EXPECT_EQ(getscport(0, 2), nullptr);
    EXPECT_EQ(getscport(0, 3), scport_err());

    vol_info *v = getvolfmt(0, 3, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->label, "SYSTEM");
    EXPECT_STREQ(v->fs, "NTFS");
    EXPECT_EQ(v->serial, 0x1234u);
    EXPECT_EQ(getvolfmt(0, 5, nullptr), nullptr);
    EXPECT_NE(setvollbl(3, "DATA"), 0);
    // A name replaces the drive number, which is 0 here. The new label is seen at once, so volume
    // information is read again and not kept.
    EXPECT_STREQ(getvolfmt(0, 0, "C:")->label, "DATA");
    EXPECT_EQ(setvollbl(5, "X"), 0);
}

TEST_F(HostLayer, WindowsDrive) {
    const char *old = plat::env_get("windir");
    // The value is copied because the pointer from the environment may no longer hold after the
    // variable is changed.
    std::string keep = old ? old : "";
    plat::env_set("windir", "D:\\WINDOWS");
    // The result is the letter's number, D: being 4, which leaves 0 free to mean that the variable
    // is missing.
    EXPECT_EQ(getwindrv(), 4);
    plat::env_set("windir", nullptr);
    EXPECT_EQ(getwindrv(), 0);
    EXPECT_THAT(g_log, HasSubstr("ErrInfo: getwindrv"));
    if (old) plat::env_set("windir", keep.c_str());
}

// The running system (the real calls under Wine): C: is a fixed drive,
// and a disk that does not exist fails by device.
TEST_F(HostLayer, RunningSystem) {
    // Without a description the calls reach the running system, so only facts expected of any such
    // host are checked: drive C: exists and disk 99 does not.
    plat::env_set("DAXO_HOSTDESC", nullptr);
    EXPECT_EQ(isdrive(1, 3), 1);
    EXPECT_NE(getvolfmt(0, 3, nullptr), nullptr);
    EXPECT_EQ(sdev_inq83(0, 0, 99, nullptr), sdev_inq_err());
    EXPECT_EQ(getscport(0, 99), scport_err());
    EXPECT_EQ(chkcmddev("\\\\.\\PhysicalDrive99"), -1);
    EXPECT_EQ(setioctl("\\\\.\\PhysicalDrive99", 2), 0);
    EXPECT_STREQ(getdiskname("\\\\.\\PhysicalDrive99"), "Unknown");
}

// ---- inquiry cache ----

TEST_F(HostLayer, InquiryCacheWalksBusesAndKeepsDataWhole) {
    bytes a = stdpage("VM801A2B0123", 31, '1', 'a', "OPEN-V-CM       ");
    bytes b = stdpage("", 31, '1', 'a', "DISK-B          ");
    // All eight vendor bytes are letters, so a terminator placed inside the field costs a visible
    // character. That separates the shortened copy below from the full text in the cache.
    put(b, 8, "VENDORXY");
    DESCRIBE("bus 2 0 7\nbus 2 1 255\nlun 2 0 0 1 0 1 " + hex(a) + "\nlun 2 0 0 1 1 0 " + hex(b) +
             "\nlun 2 1 1 5 0 0 " + hex(b) + "\n");
    int iid = -1;
    const uint8_t *d = getinqinfo(1, 2, 0, 1, 1, &iid);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(iid, 7);
    // The returned data ends each text with a NUL in the field's last byte: "VENDORXY" reads as
    // "VENDORX", and the product keeps 15 of its 16 characters.
    EXPECT_STREQ(reinterpret_cast<const char *>(d + 8), "VENDORX");
    EXPECT_STREQ(reinterpret_cast<const char *>(d + 16), "DISK-B         ");
    ASSERT_NE(getinqinfo(1, 2, 1, 5, 0, &iid), nullptr);
    EXPECT_EQ(iid, 255);
    EXPECT_EQ(getinqinfo(1, 2, 1, 5, 1, &iid), nullptr);

    struct unit {
        int bus, iid, path, target, lun, claimed;
        std::string vendor, product;
    };
    std::vector<unit> seen;
    // The walk begins at bus 0 with no entry. After that it takes the previous entry and moves bus
    // on by itself when one is used up, so both have to be passed back unchanged.
    int bus = 0;
    for (const scsi_inqdata *e = nextinqinfo(2, &bus, nullptr, &iid); e; e = nextinqinfo(2, &bus, e, &iid)) {
        // The fields are 8 and 16 bytes wide and the texts are NUL-terminated, so 7 and 15
        // characters remain.
        char v[8], p[16];
        inqentry_ids(e, v, p);
        seen.push_back({bus, iid, e->path, e->target, e->lun, e->claimed, v, p});
        // Byte 15 is the last vendor byte. It still holds the Y, so the shortening done for
        // getinqinfo earlier did not write into the cache.
        EXPECT_EQ(e->inq[15], e->lun == 1 || e->target == 5 ? 'Y' : ' ');  // the cache keeps whole texts
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].vendor, "QUENLOR");
    EXPECT_EQ(seen[0].product, "OPEN-V-CM      ");
    EXPECT_EQ(seen[0].claimed, 1);
    EXPECT_EQ(seen[1].lun, 1);
    EXPECT_EQ(seen[2].bus, 1);
    EXPECT_EQ(seen[2].iid, 255);
    EXPECT_EQ(seen[2].target, 5);

    // A port without a driver clears the cache.
    EXPECT_EQ(setinqinfo(0, 3), 0);
    // The bus is set back to 0 in the call itself, so the null result comes from the emptied cache
    // and not from a bus number left by the walk above.
    EXPECT_EQ(nextinqinfo(3, &(bus = 0), nullptr, &iid), nullptr);
}

// ---- disk naming ----

TEST(FindDrive, NumericMode) {
    // A range may run backwards: "2-0" gives 0, 1, 2. Words that already are display names give
    // one result of -2, with the word repeated as the display name and a placeholder as the
    // device. A word without digits ends at once with -1.
    struct {
        const char *word;
        std::vector<int> results;
        const char *first_disp;
    } cases[] = {
        {"2-0", {0, 1, 2, -1}, "Harddisk0"},
        {"Harddisk5", {5, -1}, "Harddisk5"},
        {"3 4", {3, 4, -1}, "Harddisk3"},
        {"\\Dsk3\\p1", {-2, -1}, "\\Dsk3\\p1"},
        {"E:\\Vol3\\Dsk1", {-2, -1}, "E:\\Vol3\\Dsk1"},
        {"\\Dms1\\Dsk2", {-2, -1}, "\\Dms1\\Dsk2"},
        {"BAYIDENT:OPEN-V", {-2, -1}, "BAYIDENT:OPEN-V"},
        {"abc", {-1}, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.word);
        // Cursor 1 selects numeric mode, in which the word is read as disk numbers and no DOS
        // names are searched. It is 2 once the results are used up.
        int64_t cursor = 1;
        int extent = 0;
        char dev[512] = "", disp[256] = "";
        std::vector<int> got;
        for (size_t i = 0; i < c.results.size(); ++i) {
            got.push_back(finddrive(&cursor, &extent, c.word, dev, disp));
            // Only the first result has its names checked; later calls matter for their numbers
            // and for ending with -1.
            if (i != 0) continue;
            if (c.first_disp) {
                EXPECT_STREQ(disp, c.first_disp);
            }
            if (got[0] == -2) {
                EXPECT_STREQ(dev, "\\\\.\\???");
            }
            if (got[0] >= 0) {
                EXPECT_EQ(std::string(dev), "\\\\.\\PhysicalDrive" + std::to_string(got[0]));
            }
        }
        EXPECT_EQ(got, c.results);
        EXPECT_EQ(cursor, 2);
    }
}

#define FIXTURE(name) \
    TWIN_NEED(use_fixture(name), "devices come from the system on Windows (no host description to stand in)")

TEST_F(HostLayer, FindDriveDosNames) {
    FIXTURE("sdaxowin_host.txt");
    struct step {
        int disk;
        const char *disp;
    };
    // A volume that spans several disks gives one result for each, all with the same volume part
    // in the name. F: therefore appears twice, for disks 1 and 2, before the search ends.
    struct {
        const char *prefix;
        std::vector<step> steps;
    } cases[] = {
        {"Volume{",
         {{3, "\\Vol3\\Dsk3"},
          {1, "\\Vol7\\Dsk1"},
          {2, "\\Vol7\\Dsk2"},
          {6, "\\Dms2\\Dsk6"},
          {1, "\\Dmt4\\Dsk1"},
          {2, "\\Dmt4\\Dsk2"},
          {3, "\\Dmt4\\Dsk3"},
          {-1, nullptr}}},
        {"F:", {{1, "F:\\Vol7\\Dsk1"}, {2, "F:\\Vol7\\Dsk2"}, {-1, nullptr}}},
        {"G:", {{3, "G:\\Dsk3\\p1"}, {-1, nullptr}}},
        {"H:", {{3, "H:Harddisk3"}, {-1, nullptr}}},
        {"I:", {{3, "I:Unknown3"}, {-1, nullptr}}},
        {"K:", {{-1, nullptr}}},
        {"PhysicalDrive",
         {{0, "Harddisk0"}, {1, "Harddisk1"}, {2, "Harddisk2"}, {3, "Harddisk3"}, {-1, nullptr}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        int64_t cursor = 0;
        // Keeps the place within a volume's disks between calls. Cursor and extent belong together
        // and both start at 0 for a new search.
        int extent = 0;
        char dev[512], disp[256];
        for (const step &st : c.steps) {
            // An assertion, because each step continues from the cursor of the one before and a
            // wrong step would make the rest meaningless.
            ASSERT_EQ(finddrive(&cursor, &extent, c.prefix, dev, disp), st.disk);
            if (st.disp) {
                EXPECT_STREQ(disp, st.disp);
            }
        }
    }
    // The volume without extents was reported and passed over.
    EXPECT_THAT(g_log, HasSubstr("ErrInfo: finddrive"));
}

TEST_F(HostLayer, DiskNamesOfVolumes) {
    FIXTURE("sdaxowin_host.txt");
    // A volume on several disks is named after the first, with the number of disks in brackets. F:
    // covers disks 1 and 2, hence "Harddisk1[2]"; a volume on one disk has no brackets.
    struct {
        const char *vol, *want;
    } cases[] = {
        {"\\\\.\\E:", "Harddisk3"},
        {"\\\\.\\F:", "Harddisk1[2]"},
        {"\\\\.\\Volume{d1}", "Harddisk1[3]"},
        {"\\\\.\\Volume{d2}", "Unknown"},
        {"\\\\.\\Z:", "Unknown"},
    };
    for (auto &c : cases) EXPECT_STREQ(getdiskname(c.vol), c.want) << c.vol;
}

TEST_F(HostLayer, DriveTargetsAndBack) {
    FIXTURE("sdaxowin_host.txt");
    EXPECT_STREQ(qrydrive(1, 5, nullptr), "\\Device\\HarddiskVolume3");
    // The name is used in place of a letter number. The target returned is the partition's own
    // path, not the path of a volume.
    EXPECT_STREQ(qrydrive(0, 7, "G:"), "\\Device\\Harddisk3\\Partition1");
    EXPECT_EQ(qrydrive(1, 11, nullptr), nullptr);  // K: is no fixed drive
    EXPECT_EQ(qrydrive(0, 26, nullptr), nullptr);
    EXPECT_STREQ(phtoldrive("\\Device\\HarddiskVolume7"), "F:");
    // Partition 0 leads back to H:, the letter that FindDriveDosNames shows as a whole disk
    // without a partition in its name.
    EXPECT_STREQ(phtoldrive("\\Device\\Harddisk3\\Partition0"), "H:");
    EXPECT_EQ(phtoldrive("\\Device\\HarddiskVolume9"), nullptr);
}

// The clock's sleep, standing in for plug and play: a disk described by
// g_arrival appears while fntophdr waits.
std::string g_arrival;
// Adds up the milliseconds asked for, so tests check the length of a wait without spending it.
int64_t g_slept;
// Returns at once. When an arrival is set, it switches the description and drops the DOS names, so
// the scan after the wait sees the new disk as if it had just been plugged in.
void arrive_sleep(int64_t ms) {
    g_slept += ms;
    if (!g_arrival.empty()) {
        plat::env_set("DAXO_HOSTDESC", g_arrival.c_str());
        plat::dosdev_reset();
    }
}
// Time stands still here, so g_slept is the only measure of a wait.
int64_t still_mono() { return 0; }

TEST_F(HostLayer, CommandDeviceLookupWithRescan) {
    FIXTURE("sdaxowin_host.txt");
    plat::clock_source src{nullptr, still_mono, arrive_sleep};
    plat::clock_set_source(&src);
    g_slept = 0;
    g_arrival.clear();
    // A command-device name that is not found costs one wait of 10000 ms before the second scan.
    // Other names, such as "\\.\Z:", fail without a wait. The short serials 1 and 1234 show that
    // the beginning of 12345 does not count as a match.
    struct {
        const char *name, *want;
        int64_t slept;
    } cases[] = {
        {"\\\\.\\CMD-12345", "\\\\.\\PhysicalDrive1", 0},
        {"\\\\.\\cmd-12345-10-cl1-a-3", "\\\\.\\PhysicalDrive1", 0},
        {"\\\\.\\CMD-123-20-CL2-B", "\\\\.\\PhysicalDrive2", 0},
        {"\\\\.\\CMD-12345-11", nullptr, 10000},  // a data volume, not a command device
        {"\\\\.\\CMD-1", nullptr, 10000},
        {"\\\\.\\CMD-1234", nullptr, 10000},
        {"\\\\.\\F:", "\\\\.\\PhysicalDrive1", 0},
        {"\\\\.\\Z:", nullptr, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        g_slept = 0;
        const char *got = fntophdr(c.name);
        if (c.want) {
            EXPECT_STREQ(got, c.want);
        } else {
            EXPECT_EQ(got, nullptr);
        }
        EXPECT_EQ(g_slept, c.slept);
        if (c.slept) {
            EXPECT_THAT(g_log, HasSubstr("fntophdr : waits for PnP and try re-scanning.\n"));
        } else {
            // An empty log shows that these names were settled by the first scan, without the
            // message that announces the wait.
            EXPECT_EQ(g_log, "");
        }
    }

    // A command device that appears during the wait is found by the re-scan.
    fs::path later = dir / "later.txt";
    {
        std::ifstream in(std::string(TWIN_SOURCE_DIR) + "/tests/fixtures/sdaxowin_host.txt");
        std::ofstream out(later);
        // The new disk's model text holds serial 0309 and LDEV 002A in hexadecimal, 777 and 42 in
        // decimal, which is how the name looked up below spells them.
        out << in.rdbuf() << "dosdev PhysicalDrive4 \\Device\\Harddisk4\\DR4\ninq PhysicalDrive4 "
            << hex(stdpage("VM800309002A", 119, '3', 'c', "OPEN-V-CM       ")) << "\n";
    }
    g_arrival = later.string();
    g_slept = 0;
    EXPECT_STREQ(fntophdr("\\\\.\\CMD-777-42"), "\\\\.\\PhysicalDrive4");
    EXPECT_EQ(g_slept, 10000);
    // With no arrival left, a further sleep would only be counted and could not change the
    // description.
    g_arrival.clear();

    // cmddev_tophdr keeps the list it saw first.
    EXPECT_STREQ(cmddev_tophdr("\\\\.\\CMD-777"), "\\\\.\\PhysicalDrive4");
    EXPECT_STREQ(cmddev_tophdr("\\\\.\\CMD-123"), "\\\\.\\PhysicalDrive2");
    EXPECT_EQ(cmddev_tophdr("\\\\.\\CMD-12"), nullptr);
    // The fixture without the new disk is installed again, yet the lookup below must still find
    // PhysicalDrive4 in the list that was kept.
    use_fixture("sdaxowin_host.txt");
    plat::dosdev_reset();
    EXPECT_STREQ(cmddev_tophdr("\\\\.\\CMD-777"), "\\\\.\\PhysicalDrive4");
    EXPECT_STREQ(cmddev_tophdr("\\\\.\\F:"), "\\\\.\\PhysicalDrive1");
    // The sum is still that of the one fntophdr call, so cmddev_tophdr did not wait, not even for
    // the serial 12 that it could not find.
    EXPECT_EQ(g_slept, 10000);
}

TEST_F(HostLayer, CommandDeviceListBuiltOnce) {
    DESCRIBE("disk PhysicalDrive0\n");
    // An empty result counts as a finished list. The second lookup fails although the disk is now
    // described, and nothing is scanned again until cmddev_reset.
    EXPECT_EQ(cmddev_tophdr("\\\\.\\CMD-12345"), nullptr);
    use_fixture("sdaxowin_host.txt");
    plat::dosdev_reset();
    EXPECT_EQ(cmddev_tophdr("\\\\.\\CMD-12345"), nullptr);
}

// ---- command-device names ----

TEST(CommandDeviceName, WholeComponentsOnly) {
    char name[128];
    // A host group of -1 leaves that component out; 3 adds "-3" at the end.
    ASSERT_GT(cmddev_name(12345, 10, "CL1-A", -1, name, sizeof name), 0);
    EXPECT_STREQ(name, "\\\\.\\CMD-12345-10-CL1-A");
    ASSERT_GT(cmddev_name(12345, 10, "CL1-A", 3, name, sizeof name), 0);
    EXPECT_STREQ(name, "\\\\.\\CMD-12345-10-CL1-A-3");
    // Ten bytes cannot hold the name, and the result is -1 rather than a shortened one, which
    // could match other devices.
    EXPECT_EQ(cmddev_name(12345, 10, "CL1-A", 3, name, 10), -1);

    // A name may stop after a whole component, and letter case does not count. A closing hyphen is
    // accepted only while another component could follow: "CL1-A-" matches with host group 3 but
    // not with -1. The port counts as one component despite its own hyphen, so "CL1" alone fails.
    // Host groups 3 and 31 do not match each other in either direction.
    struct {
        const char *given;
        int hg;
        bool want;
    } cases[] = {
        {"\\\\.\\CMD", -1, true},
        {"\\\\.\\CMD-", -1, true},
        {"\\\\.\\CMD-12345", -1, true},
        {"\\\\.\\cmd-12345", -1, true},
        {"\\\\.\\CMD-1", -1, false},
        {"\\\\.\\CMD-1234", -1, false},
        {"\\\\.\\CMD-123456", -1, false},
        {"\\\\.\\CMD-12345-", -1, true},
        {"\\\\.\\CMD-12345-1", -1, false},
        {"\\\\.\\CMD-12345-10", -1, true},
        {"\\\\.\\CMD-12345-10-CL1", -1, false},
        {"\\\\.\\CMD-12345-10-cl1-a", -1, true},
        {"\\\\.\\CMD-12345-10-CL1-A-", -1, false},
        {"\\\\.\\CMD-12345-10-CL1-A", 3, true},
        {"\\\\.\\CMD-12345-10-CL1-A-", 3, true},
        {"\\\\.\\CMD-12345-10-CL1-A-3", 3, true},
        {"\\\\.\\CMD-12345-10-CL1-A-3", 31, false},
        {"\\\\.\\CMD-12345-10-CL1-A-31", 3, false},
        {"\\\\.\\CMX-12345", -1, false},
        {"", -1, false},
    };
    for (auto &c : cases)
        EXPECT_EQ(cmddev_match(c.given, 12345, 10, "CL1-A", c.hg), c.want) << c.given << " hg " << c.hg;
}

}  // namespace
