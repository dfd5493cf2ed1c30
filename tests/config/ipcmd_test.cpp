/*
 * Drives the UDP client for out-of-band command devices against a simulated array front end on the
 * loopback address, and checks both what the caller gets back and what went over the wire. SetUp
 * resets process-wide state, picks a port for the client endpoint and loads the model; a test that
 * opens a device then calls serve() before dev(), because the device name carries the port the
 * front end was given. Checks combine the return value and errno, the requests kept by
 * front.seen() and the text gathered in g_log.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "config/cmddevio.h"
#include "config/daxomc.h"
#include "config/daxomcfg_file.h"
#include "config/dtls_client.h"
#include "config/ipsctl.h"
#include "config/sdaxomc_udp.h"
#include "fakearray/ipfront.h"
#include "fakearray/model.h"
#include "foundation/daxodg.h"
#include "foundation/neighbours.h"
#include "foundation/pairstat.h"
#include "foundation/sdaxowin.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "support/freeport.h"
#include "support/lacks.h"

namespace {

using twintest::free_port;

using plat::UDP_AF_INET;
using plat::UDP_AF_INET6;

// Both log sinks append here and the text grows until cleared, so a loop that looks for a message
// must clear it per row or it may match an earlier row's text.
std::string g_log;
int capture(const char *text) {
    g_log += text;
    return 1;
}

// Unit 0 of a device name reaches CM0 and unit 1 reaches CM1. The identity test depends on serial
// 1234, ldev 0x11 and port=2, which reads back as CL1-C.
const char *kArrays =
    "array A serial=1234 maxldev=64\n"
    "cmddev A CM0 cm0 ldev=0x10 port=1\n"
    "cmddev A CM1 cm1 ldev=0x11 port=2\n";

// The client against the simulator's front end, the client endpoint on a
// port of its own.
class IpCmd : public ::testing::Test {
protected:
    // Declared before front, which is built on it: members are destroyed in reverse order, so the
    // front end goes before its model.
    fakearray::model m;
    fakearray::ip_front front{m};
    int port = -1;

    void SetUp() override {
        g_log.clear();
        dg_setsink(capture, capture);
        daxomcfg_reset();
        cmddevio_reset();
        ipsctl_reset();
        setinstnum(-1);
        // Exchanges wait 1 s, pauses 6 ticks: an answer the simulator gives
        // comes in time on a loaded machine under Wine as well, and the
        // rows that wait for nothing stay short.
        cfg_mon_block()->timeout = 200;
        plat::env_set("DAXOM_IPCMDRGID", nullptr);
        // While this is set the endpoint port does not come from the instance number;
        // EndpointPortFromInstance has to clear it to see the derived port.
        plat::env_set("DAXOM_IPSCPORT", std::to_string(free_port(UDP_AF_INET)).c_str());
        std::string why;
        ASSERT_TRUE(m.load(kArrays, why)) << why;
    }
    void TearDown() override {
        ipsctl_reset();
        front.stop();
        dg_setsink(nullptr, nullptr);
        plat::env_set("DAXOM_IPSCPORT", nullptr);
        plat::env_set("DAXOM_IPCMDRGID", nullptr);
        daxomcfg_reset();
    }
    // A failed ASSERT_GT leaves just this helper, not the calling test, and it needs the void
    // return type.
    void serve(int family = UDP_AF_INET) {
        port = front.start(family);
        ASSERT_GT(port, 0);
    }
    std::string dev(int unit = 0, const char *host = "127.0.0.1") {
        return "\\\\.\\IPCMD-" + std::string(host) + "-" + std::to_string(port) + "-" + std::to_string(unit);
    }
    bool logged(const char *t) const { return g_log.find(t) != std::string::npos; }
    // Reads one block at the LBA; the result of ip_sctl_wtrd.
    int read_at(int fd, int lba, uint8_t *blk, int retry = 0) {
        // The position is in bytes: LBA 0xF000 becomes 61440 * 512 = 31457280. The seek is
        // repeated for each read because a transfer moves the position on, and the cast keeps the
        // product from overflowing int at large LBAs.
        ip_sctl_seek(fd, static_cast<int64_t>(lba) * 512, 0);
        return ip_sctl_wtrd(0, fd, blk, 512, retry);
    }
};

struct name_row {
    const char *what;
    std::string name;  // PORT stands for the server's port
    int unit;          // -1: refused
    const char *msg;
};

// An accepted name yields a socket address and a unit from 0 to 255; a refused one yields null,
// ENOENT and a message that tells a bad unit from a bad address or port.
TEST_F(IpCmd, DeviceNames) {
    serve();
    const std::vector<name_row> rows = {
        {"long prefix, no unit field", "\\\\.\\IPCMD-127.0.0.1-PORT", 0, nullptr},
        {"short prefix, unit 5", "IPCMD-127.0.0.1-PORT-5", 5, nullptr},
        {"hexadecimal unit", "IPCMD-127.0.0.1-PORT-0x10", 16, nullptr},
        {"leading zero reads decimal", "IPCMD-127.0.0.1-PORT-010", 10, nullptr},
        {"unit 255", "IPCMD-127.0.0.1-PORT-255", 255, nullptr},
        {"host name", "IPCMD-localhost-PORT-1", 1, nullptr},
        {"unit 256", "IPCMD-127.0.0.1-PORT-256", -1, "Invalid Unit_ID for IPCMD"},
        {"unit not a number", "IPCMD-127.0.0.1-PORT-1x", -1, "Invalid Unit_ID for IPCMD"},
        {"negative unit", "IPCMD-127.0.0.1-PORT--1", -1, "Invalid Unit_ID for IPCMD"},
        {"no '-' after the address", "IPCMD-127.0.0.1", -1, "Invalid IPCMD(IPCMD-127.0.0.1)"},
        {"no prefix", "\\\\.\\PhysicalDrive1", -1, "Invalid IPCMD"},
        {"host name with '-'", "IPCMD-my-host-PORT", -1, "Invalid IPaddr/Port for IPCMD(IPCMD-my-host-"},
        {"port 0", "IPCMD-127.0.0.1-0", -1, "Invalid IPaddr/Port"},
        {"unknown service", "IPCMD-127.0.0.1-nosuchservice", -1, "Invalid IPaddr/Port"},
    };
    for (const name_row &r : rows) {
        SCOPED_TRACE(r.what);
        g_log.clear();
        std::string n = r.name;
        size_t at = n.find("PORT");
        // Rows without the placeholder run as written; replace() at npos would throw.
        if (at != std::string::npos) n.replace(at, 4, std::to_string(port));
        // No row expects -7, so a matching unit proves that the call stored it, also where the
        // name has no unit field and 0 is due.
        int unit = -7;
        errno = 0;
        uint8_t *a = ip_scsi_open(n.c_str(), &unit);
        if (r.unit < 0) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(errno, ENOENT);
            EXPECT_TRUE(logged(r.msg)) << g_log;
            continue;
        }
        ASSERT_NE(a, nullptr) << g_log;
        EXPECT_EQ(unit, r.unit);
        // Bytes 2 and 3 hold the port high byte first: 34000 is 0x84 then 0xD0. Byte 4 is the
        // first byte of the IPv4 address, so the localhost row must resolve to IPv4 as well.
        EXPECT_EQ((a[2] << 8) | a[3], port);
        EXPECT_EQ(scmc_family(a), UDP_AF_INET);
        EXPECT_EQ(a[4], 127);
    }
}

// NONE and NONE6 select a family without naming an address. The service may be a number or a name,
// such as domain for 53, but port 0 and an empty service give null.
TEST_F(IpCmd, SocketAddresses) {
    struct row {
        const char *addr, *svc;
        int family;  // 0: null
        int port;
    };
    const row rows[] = {
        {"NONE6", "34000", UDP_AF_INET6, 34000}, {"NONE", "34000", UDP_AF_INET, 34000},
        {"10.1.2.3", "7", UDP_AF_INET, 7},      {"10.1.2.3", "0", 0, 0},
        {"::1", "34001", UDP_AF_INET6, 34001},   {"fe80::1", "domain", UDP_AF_INET6, 53},
        {"NONE", "", 0, 0},                      {"not..an..address", "1", 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.addr) + " " + r.svc);
        uint8_t *a = ipcmd_sockaddr(r.addr, r.svc);
        if (!r.family) {
            EXPECT_EQ(a, nullptr);
            continue;
        }
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(scmc_family(a), r.family);
        EXPECT_EQ((a[2] << 8) | a[3], r.port);
    }
}

// Slots are handed out upwards from -1024, so 1023 of them end at -2 and leave -1 free to mean
// failure. That is why the other tests accept a descriptor with fd <= -2.
TEST_F(IpCmd, DescriptorsRunOutAfter1023) {
    serve();
    std::string n = dev();
    std::vector<int> fds;
    for (int i = 0; i < IPSC_SLOTS; ++i) {
        int fd = ip_sctl_open(n.c_str(), 2);
        ASSERT_EQ(fd, -1024 + i);
        fds.push_back(fd);
    }
    errno = 0;
    EXPECT_EQ(ip_sctl_open(n.c_str(), 2), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(logged("ERROR:ip_sctl_open() [MAX fd(1023) over]\n"));
    // A freed slot is the next one handed out.
    EXPECT_EQ(ip_sctl_close(-1000), 0);
    EXPECT_EQ(ip_sctl_open(n.c_str(), 2), -1000);
    // -1 and -1025 lie just outside the range on either side; 0 and 5 look like ordinary file
    // descriptors, which this layer must not take for its own.
    for (int fd : {-1, -1025, 0, 5}) {
        errno = 0;
        EXPECT_EQ(ip_sctl_close(fd), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(ip_sctl_seek(fd, 0, 0), -1);
    }
    EXPECT_EQ(ip_sctl_close(-1024), 0);
    // The slot is already free, so a second close has to fail rather than succeed quietly.
    EXPECT_EQ(ip_sctl_close(-1024), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(IpCmd, Seek) {
    serve();
    int fd = ip_sctl_open(dev().c_str(), 2);
    ASSERT_LE(fd, -2);
    EXPECT_EQ(ip_sctl_seek(fd, 1024, 0), 1024);
    EXPECT_EQ(ip_sctl_seek(fd, 512, 1), 1536);
    errno = 0;
    EXPECT_EQ(ip_sctl_seek(fd, 0, 2), -1);
    EXPECT_EQ(errno, EINVAL);
    uint8_t blk[512];
    // The position was 1536, a whole number of blocks, so the failure below shows that the seek
    // did store 100. The transfer is what checks alignment, and it refuses before anything is
    // sent.
    ip_sctl_seek(fd, 100, 0);
    EXPECT_EQ(ip_sctl_wtrd(0, fd, blk, 512, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(logged("SCSI : Block size Error.\n"));
    EXPECT_TRUE(front.seen().empty());
}

TEST_F(IpCmd, ReadsSystemDataAndIdentity) {
    serve();
    int fd = ip_sctl_open(dev(1).c_str(), 2);
    ASSERT_LE(fd, -2);
    uint8_t blk[512] = {};
    ASSERT_EQ(read_at(fd, 0xF000, blk), 512) << g_log;
    auto seen = front.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].msglen, 10);  // a read sends the CDB alone
    EXPECT_EQ(seen[0].cdb[0], 0x28);
    EXPECT_EQ(seen[0].cdb[1], 1);
    // A relative seek by 0 reports the position: the 512 bytes read have moved it from block
    // 0xF000 to 0xF001.
    EXPECT_EQ(ip_sctl_seek(fd, 0, 1), 0xF001 * 512);

    sdev_inqinfo *q = ip_sdevinq83(dev(1).c_str());
    ASSERT_NE(q, nullptr) << g_log;
    EXPECT_EQ(q->cmddev, 1);
    EXPECT_EQ(q->serial, 1234);
    EXPECT_EQ(q->ldev, 0x11);
    EXPECT_STREQ(q->port, "CL1-C");
    EXPECT_STREQ(q->vendor, "QUENLOR ");
    // The inquiry's own descriptor is closed again.
    EXPECT_EQ(ip_sctl_open(dev().c_str(), 2), fd + 1);
}

// A write whose code is flagged is kept by the client and reported as done, then sent as the
// payload of the next read, so the command and the fetch of its reply take one exchange. One block
// can be held at a time: a newer flagged write replaces it and a plain write discards it.
TEST_F(IpCmd, HeldWriteTravelsWithTheNextRead) {
    serve();
    int fd = ip_sctl_open(dev().c_str(), 2);
    ASSERT_LE(fd, -2);
    uint8_t cmd[512] = {};
    cmd[4] = 0x40, cmd[5] = 0x20;  // SHOWPAIR, a flagged code
    uint8_t blk[512];
    ASSERT_EQ(read_at(fd, 0xF001, blk), 512);  // attach: a command LBA
    size_t before = front.seen().size();
    ip_sctl_seek(fd, 0x10 * 512, 0);
    EXPECT_EQ(ip_sctl_wtrd(1, fd, cmd, 512, 0), 512);
    EXPECT_EQ(front.seen().size(), before);  // no datagram of its own
    // This byte tells the second block from the first once one of them arrives at the front end.
    cmd[6] = 1;
    EXPECT_EQ(ip_sctl_seek(fd, 0x10 * 512, 0), 0x10 * 512);
    EXPECT_EQ(ip_sctl_wtrd(1, fd, cmd, 512, 0), 512);
    EXPECT_TRUE(logged("'WT(RD) sequence after WT(RD)'"));
    ASSERT_EQ(read_at(fd, 0x10, blk), 512) << g_log;
    auto seen = front.seen();
    ASSERT_EQ(seen.size(), before + 1);
    // The data starts at offset 16 whatever the CDB length, so the message is 16 + 512 = 528
    // bytes, against 10 for a bare read.
    EXPECT_EQ(seen.back().msglen, 16 + 512);
    EXPECT_EQ(seen.back().data.at(6), 1);  // the second block replaced the first
    EXPECT_EQ(blk[5], 0xFF);                // the reply block
    // Dropped after GOOD: the next read sends the CDB alone.
    ASSERT_EQ(read_at(fd, 0x10, blk), 512);
    EXPECT_EQ(front.seen().back().msglen, 10);
    // A flagged write then a plain one: the held block is dropped.
    ip_sctl_seek(fd, 0x10 * 512, 0);
    ip_sctl_wtrd(1, fd, cmd, 512, 0);
    // Byte 4 is the same as in cmd; byte 5 alone differs, and 0x01 is not flagged where 0x20 is.
    uint8_t plain[512] = {};
    plain[4] = 0x40, plain[5] = 0x01;
    ip_sctl_seek(fd, 0x10 * 512, 0);
    ip_sctl_wtrd(1, fd, plain, 512, 0);
    EXPECT_TRUE(logged("'WT only sequence after WT(RD)'"));
    EXPECT_EQ(front.seen().back().msglen, 16 + 512);
    EXPECT_EQ(front.seen().back().data.at(5), 0x01);
}

TEST_F(IpCmd, WtrdTableHolds66Codes) {
    int n = 0;
    // The sum is a count because the flag is 0 or 1.
    for (int c = 0; c < 256; ++c) n += ipsc_wtrd_flag(c);
    EXPECT_EQ(n, 66);
    // Several samples sit on both sides of an edge, such as 0x26 and 0x27, 0xAB and 0xAC, or 0xF4
    // and 0xF5, so a range that is off by one shows up even if the total still comes to 66.
    for (int c : {0x20, 0x26, 0x6A, 0xAC, 0xB9, 0xBB, 0xCC, 0xDE, 0xF4}) EXPECT_EQ(ipsc_wtrd_flag(c), 1) << c;
    for (int c : {0x27, 0x31, 0xAB, 0xBA, 0xCB, 0xDF, 0xF5, 0x01}) EXPECT_EQ(ipsc_wtrd_flag(c), 0) << c;
}

TEST_F(IpCmd, ResourceGroupBits) {
    serve();
    // Set before the open, whose log must already show the value. 300 is 0x12C, and its low byte
    // 0x2C is what CDB byte 9 carries.
    plat::env_set("DAXOM_IPCMDRGID", "300");
    int fd = ip_sctl_open(dev().c_str(), 2);
    ASSERT_LE(fd, -2);
    EXPECT_TRUE(logged("DAXOM_IPCMDRGID has been set to '300', this instance will be performed on RAID Box Mode.\n"));
    uint8_t blk[512];
    ASSERT_EQ(read_at(fd, 0xF000, blk, 0), 512);
    ASSERT_EQ(read_at(fd, 0xF000, blk, 1), 512);
    auto seen = front.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cdb[6], 0x11);
    // The retry argument adds 0x02 to byte 6, turning 0x11 into 0x13.
    EXPECT_EQ(seen[1].cdb[6], 0x13);
    EXPECT_EQ(seen[0].cdb[9], 0x2C);
}

TEST_F(IpCmd, SequenceNumbersStartUnguessable) {
    serve();
    int fd = ip_sctl_open(dev().c_str(), 2);
    uint8_t blk[512];
    ASSERT_EQ(read_at(fd, 0xF000, blk), 512);
    ASSERT_EQ(read_at(fd, 0xF000, blk), 512);
    auto seen = front.seen();
    EXPECT_EQ(seen[1].incno, seen[0].incno + 1);
    // Another process start draws another number; two draws that both
    // begin at 1 would be a counter from 0.
    uint32_t first = seen[0].incno;
    ipsctl_reset();
    plat::env_set("DAXOM_IPSCPORT", std::to_string(free_port(UDP_AF_INET)).c_str());
    fd = ip_sctl_open(dev().c_str(), 2);
    ASSERT_EQ(read_at(fd, 0xF000, blk), 512);
    EXPECT_FALSE(first == 1 && front.seen().back().incno == 1);
    // The two reads used first and first + 1, so a counter that survived the reset would go on
    // with first + 2.
    EXPECT_NE(front.seen().back().incno, first + 2);
}

// Answers of the server, good and faulty: the read's result and errno, the
// requests it took and a log line.
struct fault_row {
    const char *what;
    // The second value is how many answers the fault hits, with -1 for no limit, and the third its
    // parameter. So {"status", 1, 8} spoils one answer and the repeat succeeds after 2 requests,
    // while {"status", -1, 0x30000} uses up all three tries.
    fakearray::ip_fault f;
    int result;
    int err;
    size_t requests;
    const char *msg;
};

TEST_F(IpCmd, AnswersAndFaults) {
    // Stray datagrams are logged and dropped while the wait goes on: the late row still succeeds
    // with its one request. Status 1024 (0x0400) is final at once, unlike BUSY and QUEUE FULL.
    const std::vector<fault_row> rows = {
        {"good", {"", 0, 0}, 512, 0, 1, nullptr},
        {"no answer", {"silence", 1, 0}, -1, EIO, 1, "[Timeout for initiating IO]"},
        {"late answer with an earlier incno", {"late", 1, 0}, 512, 0, 1, "[Invalid incno]"},
        {"answer from another port", {"other", 1, 0}, -1, EIO, 1, "[Invalid sender]"},
        {"msglen disagrees with the datagram", {"badlen", 1, 4}, -1, EIO, 1, "[Timeout for initiating IO]"},
        {"BUSY retried without counting", {"status", 1, 8}, 512, 0, 2, "IP_SCSI : Go to retry for BUSY status.\n"},
        {"QUEUE FULL retried", {"status", 1, 0x28}, 512, 0, 2, "Go to retry for QUEUE FULL status.\n"},
        {"device time-out ends the tries", {"status", 1, 1024}, -1, EIO, 1, "CDB status: 0x0400\n"},
        {"not served: three counted tries", {"status", -1, 0x30000}, -1, EIO, 3, "IP_SCSI : Selection Timeout.\n"},
        {"not served once, then good", {"status", 1, 0x30000}, 512, 0, 2, "IP_SCSI : Selection Timeout.\n"},
    };
    serve();
    for (const fault_row &r : rows) {
        SCOPED_TRACE(r.what);
        g_log.clear();
        // Drops the endpoint and descriptors of the previous row, so none of its late datagrams
        // can reach this one.
        ipsctl_reset();
        // A front end per row starts with an empty request list and no fault, which the exact
        // request counts depend on.
        fakearray::ip_front fr(m);
        int p = fr.start(UDP_AF_INET);
        ASSERT_GT(p, 0);
        if (!r.f.kind.empty()) fr.fault(r.f);
        std::string n = "IPCMD-127.0.0.1-" + std::to_string(p);
        int fd = ip_sctl_open(n.c_str(), 2);
        ASSERT_LE(fd, -2) << g_log;
        uint8_t blk[512] = {};
        errno = 0;
        EXPECT_EQ(read_at(fd, 0xF000, blk), r.result) << g_log;
        // A successful call need not leave errno alone, so it is compared after failures only.
        if (r.result < 0) {
            EXPECT_EQ(errno, r.err);
        }
        EXPECT_EQ(fr.seen().size(), r.requests);
        if (r.msg) {
            EXPECT_TRUE(logged(r.msg)) << g_log;
        }
        fr.stop();
    }
}

// The second copy of the first answer waits in the socket until the next read, which finds the old
// incno, discards it and keeps waiting for its own.
TEST_F(IpCmd, RepeatedAnswerIsIgnoredByTheNextRequest) {
    serve();
    front.fault({"repeat", 1, 0});
    int fd = ip_sctl_open(dev().c_str(), 2);
    uint8_t blk[512];
    ASSERT_EQ(read_at(fd, 0xF000, blk), 512);
    ASSERT_EQ(read_at(fd, 0xF000, blk), 512) << g_log;
    EXPECT_TRUE(logged("[Invalid incno]"));
}

TEST_F(IpCmd, CheckConditionPutsSenseAt480) {
    serve();
    std::string why;
    ASSERT_EQ(m.apply("fault CM0 check 5 0x24 times=1"), "");
    int fd = ip_sctl_open(dev().c_str(), 2);
    uint8_t blk[512] = {};
    errno = 0;
    EXPECT_EQ(read_at(fd, 0xF000, blk), -1);
    EXPECT_EQ(errno, EINVAL);
    // Sense data fills the block from byte 480, its last 32 bytes: the response code at 480 with
    // the valid bit masked off, the sense key at 480 + 2 and the ASC at 480 + 12 = 492.
    EXPECT_EQ(blk[480] & 0x7F, 0x70);
    EXPECT_EQ(blk[482] & 0x0F, 5);
    EXPECT_EQ(blk[492], 0x24);
    EXPECT_TRUE(logged("IP_SCSI : Check Condition.\n"));
    EXPECT_TRUE(logged("CDB sent to IP = 127.0.0.1"));
}

TEST_F(IpCmd, RequestThatDoesNotFitIsRefused) {
    serve();
    int fd = ip_sctl_open(dev().c_str(), 2);
    // 4096 bytes are 8 whole blocks at an aligned position, so the block size check passes and the
    // limit on one message is what refuses the write.
    std::vector<uint8_t> big(4096);
    ip_sctl_seek(fd, 0, 0);
    errno = 0;
    EXPECT_EQ(ip_sctl_wtrd(1, fd, big.data(), 4096, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(logged("[Too long request]"));
    EXPECT_TRUE(front.seen().empty());
}

TEST_F(IpCmd, EndpointPortFromInstance) {
    plat::env_set("DAXOM_IPSCPORT", nullptr);
    serve();
    // The instance picks the endpoint's port: take an instance whose port
    // was free a moment ago, and another should someone bind it first.
    int fd = -1, port = -1;
    for (int i = 0; i < 20 && fd == -1; ++i) {
        // This local hides the fixture's port: dev() still uses the member, which is the front
        // end's.
        port = free_port();
        if (port <= IPSC_DEFPORT + 1) continue;
        // The endpoint port is IPSC_DEFPORT + 1 + instance, so a free port of IPSC_DEFPORT + 6
        // calls for instance 5. The check above skips ports that would need instance 0 or less.
        setinstnum(port - IPSC_DEFPORT - 1);
        fd = ip_sctl_open(dev().c_str(), 2);
    }
    // Put back before the assertion, which would otherwise leave the test with the instance still
    // set.
    setinstnum(-1);
    ASSERT_NE(fd, -1) << "no instance whose endpoint port stayed free (the last was " << port << ")";
    scmc_rep *rep = ip_scsi_rep();
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ((rep->own[2] << 8) | rep->own[3], port);
    EXPECT_EQ(scmc_family(rep->own), UDP_AF_INET);
    // The DTLS layer borrows the same endpoint object, so the reset below must clear its pointer
    // too.
    EXPECT_EQ(dtls_client_endpoint(), rep);
    ipsctl_reset();
    EXPECT_EQ(dtls_client_endpoint(), nullptr);
}

TEST_F(IpCmd, IPv4ServerBehindAnIPv6Endpoint) {
    TWIN_NEED(free_port(UDP_AF_INET6) >= 0, "no IPv6 loopback");
    fakearray::ip_front v6(m);
    int p6 = v6.start(UDP_AF_INET6);
    ASSERT_GT(p6, 0);
    serve(UDP_AF_INET);
    // SetUp looked for a port that was free for IPv4; the endpoint here is IPv6. The IPv6 device
    // is opened first so that the endpoint takes that family, and the IPv4 server then has to be
    // reached through it.
    plat::env_set("DAXOM_IPSCPORT", std::to_string(free_port(UDP_AF_INET6)).c_str());
    int fd6 = ip_sctl_open(("IPCMD-::1-" + std::to_string(p6)).c_str(), 2);
    ASSERT_LE(fd6, -2) << g_log;
    EXPECT_EQ(scmc_family(ip_scsi_rep()->own), UDP_AF_INET6);
    int fd4 = ip_sctl_open(dev().c_str(), 2);
    uint8_t blk[512];
    EXPECT_EQ(read_at(fd6, 0xF000, blk), 512) << g_log;
    EXPECT_EQ(read_at(fd4, 0xF000, blk), 512) << g_log;
    EXPECT_EQ(front.seen().size(), 1u);
    v6.stop();
}

// The general open and inquiry calls must recognise an IPCMD name. A result in the client's
// negative range that ip_sctl_close() accepts shows that the descriptor is the client's.
TEST_F(IpCmd, PrimitivesDispatchToTheClient) {
    serve();
    int fd = daxocmddevopen(dev().c_str(), 0, 0);
    ASSERT_LE(fd, -2);
    ASSERT_NE(daxocmddevinq(dev().c_str()), nullptr);
    EXPECT_EQ(ip_sctl_close(fd), 0);
}

TEST_F(IpCmd, CloseOfTheRemoteLayerClosesTheEndpoint) {
    serve();
    ASSERT_LE(ip_sctl_open(dev().c_str(), 2), -2);
    ASSERT_NE(ip_scsi_rep(), nullptr);
    cmr_close();
    EXPECT_EQ(ip_scsi_rep(), nullptr);
    EXPECT_EQ(dtls_client_endpoint(), nullptr);
    // The next open has to make the endpoint again, so closing the remote layer does not end the
    // use of the client.
    int fd = ip_sctl_open(dev().c_str(), 2);
    uint8_t blk[512];
    EXPECT_EQ(read_at(fd, 0xF000, blk), 512) << g_log;
    // The fixture does not reset the remote layer, so this test does it.
    cmr_reset();
}

}  // namespace
