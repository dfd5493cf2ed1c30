/*
 * Feeds hand-built request messages straight to the server's handler, cmdr_rsccmdrf(), and checks
 * the reply, the log and the SCSI commands that reach the local device, which recorder() stands in
 * for. The handler writes its reply into the request's own buffer, so a test calls request() again
 * before the next call. The relay tests put a client descriptor in place of unit 0's local handle,
 * so that requests are forwarded to a simulated front end. A synchronous relay returns the reply;
 * an asynchronous one returns null, queues a record and later sends the answer to the requester's
 * socket.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmddev_fixture.h"
#include "config/daxomc.h"
#include "config/daxomc_ipsrv.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_host.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/ipsctl.h"
#include "config/sdaxomc_udp.h"
#include "fakearray/ipfront.h"
#include "fakearray/model.h"
#include "foundation/neighbours.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "support/freeport.h"

namespace {

using twintest::free_port;

using plat::UDP_AF_INET;
using cmddevtest::captured;

// Positive, so it cannot be mistaken for one of ip_sctl_open()'s negative descriptors, which the
// relay tests store in the same place.
constexpr int kHandle = 5000;  // a local command device no host layer knows
// The tests ask for other LBAs, such as 0x30 and 0xF003, so 0x10 at the device proves that the
// server put the unit's command LBA in.
constexpr int kCmdLba = 0x10;

// Fills a 32-byte address: family in native byte order, port high byte first, then 127.0.0.last.
// Port 40000 becomes 0x9C, 0x40.
void v4addr(uint8_t *a, int port, uint8_t last = 1) {
    std::memset(a, 0, 32);
    uint16_t f = UDP_AF_INET;
    std::memcpy(a, &f, 2);
    a[2] = static_cast<uint8_t>(port >> 8), a[3] = static_cast<uint8_t>(port);
    a[4] = 127, a[7] = last;
}

// What the local command device saw.
struct pt_seen {
    uint8_t cdb[16];
    // 1 for a transfer from the device, 0 for anything else.
    int dir;
    uint32_t len;
};
std::vector<pt_seen> g_pt;
int g_pt_fail = 0;  // 1: the device errs (status 1024)

// Notes the command before the failure switch is looked at, so a command that errs is on record
// too. Reads are filled with 0xA5 so that a byte changed by the server stands out.
int recorder(int, const plat::scsi_pt_req &req, plat::scsi_pt_out &out) {
    pt_seen s{};
    // The bytes past cdblen stay zero; cdblen must not exceed the 16 bytes of the copy.
    std::memcpy(s.cdb, req.cdb, req.cdblen);
    s.dir = req.dir == plat::SCSI_DIR_IN ? 1 : 0;
    s.len = req.len;
    g_pt.push_back(s);
    if (g_pt_fail) return plat::SCSI_PT_IODEV;
    out.status = 0;
    out.xferred = req.len;
    if (s.dir == 1 && req.data) std::memset(req.data, 0xA5, req.len);
    return plat::SCSI_PT_OK;
}

class IpSrv : public cmddevtest::CmdDevBase {
protected:
    // Request and reply share this buffer. It is aligned because msg views it as a conmsg; body
    // starts after the header, with the CDB at offset 0 and data or sense at offset 16.
    alignas(16) uint8_t buf[CONMSG_MAX] = {};
    conmsg *msg = reinterpret_cast<conmsg *>(buf);
    uint8_t *body = buf + CONMSG_HDR;

    void SetUp() override {
        CmdDevBase::SetUp();
        plat::clock_use_real();
        cmr_reset();
        ipsctl_reset();
        ipsrv_reset();
        g_pt.clear();
        g_pt_fail = 0;
        sc_set_passthrough(recorder);
        // Two units make IDs 0 and 1 valid, but unit 0 alone gets a handle and a command LBA, so
        // requests that should reach a device name unit 0.
        units({{"\\\\.\\PhysicalDrive1"}, {"\\\\.\\PhysicalDrive2"}});
        punit_sethandle(0, kHandle);
        *punit_cmdlba_ref(0) = kCmdLba;
    }
    void TearDown() override {
        // Takes the made-up handle out of the unit before the base class tears down, as nothing
        // could close it.
        punit_sethandle(0, -1);
        ipsctl_reset();
        cmr_reset();
        plat::env_set("DAXOM_IPCMDSEC", nullptr);
        plat::env_set("DAXOM_IPSCPAIO", nullptr);
        CmdDevBase::TearDown();
    }
    // A request from 127.0.0.1:40000.
    void request(uint8_t op, uint8_t unit, uint32_t lba, int blocks, int datalen = 0) {
        std::memset(buf, 0, sizeof buf);
        v4addr(msg->sender, 40000);
        msg->type = R_SC_COMMAND;
        // The CDB has the 10-byte layout: LBA in bytes 2 to 5 and block count in 7 and 8, high
        // byte first. LBA 0xF003 gives 00 00 F0 03.
        body[0] = op, body[1] = unit;
        body[2] = static_cast<uint8_t>(lba >> 24), body[3] = static_cast<uint8_t>(lba >> 16);
        body[4] = static_cast<uint8_t>(lba >> 8), body[5] = static_cast<uint8_t>(lba);
        body[7] = static_cast<uint8_t>(blocks >> 8), body[8] = static_cast<uint8_t>(blocks);
        // Data sits at offset 16 whatever the CDB length, so 512 bytes of it make 528. Without
        // data the length is that of the CDB: 6 for INQUIRY (0x12), otherwise 10.
        msg->msglen = datalen ? 16 + datalen : (op == 0x12 ? 6 : 10);
    }
    // The port is part of the match: an entry for 40001 does not admit the sender at 40000.
    void allow(int port, uint8_t last = 1) {
        auto *h = static_cast<cfg_host *>(calloc(1, sizeof(cfg_host)));
        v4addr(reinterpret_cast<uint8_t *>(&h->addr), port, last);
        cfg_allow_add(h);
    }
    // The remote layer made on a free port with the settings given.
    void layer(const char *sec, const char *aio) {
        // Both variables are set before the layer is made; a test that wants other values makes
        // the layer again, as the security level rows do.
        plat::env_set("DAXOM_IPCMDSEC", sec);
        plat::env_set("DAXOM_IPSCPAIO", aio);
        v4addr(reinterpret_cast<uint8_t *>(&cfg_mon_block()->addr), free_port());
        ASSERT_EQ(cmr_repcre(), 0);
    }
    uint32_t lba_of(const uint8_t *cdb) const {
        // The cast comes before the shift by 24, since a byte of 0x80 or more would run into the
        // sign bit of an int.
        return static_cast<uint32_t>(cdb[2]) << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5];
    }
};

// Requests that are answered without I/O, or refused.
struct refuse_row {
    const char *what;
    uint8_t op;
    int unit;
    uint32_t lba;
    int blocks;
    int datalen;
    int msglen;       // < 0: as built
    bool listed;      // an allow list without the sender
    int status;
    int replylen;
    uint8_t asc;      // sense ASC at body 28, 0: none
    const char *msg;
};

// The rows end in one of three ways, and none may touch the device: status 0x30000 with an empty
// reply for a bad unit or a message under 6 bytes, status 2 with sense data for a refused request,
// and plain GOOD for a detach.
TEST_F(IpSrv, RequestsAnsweredWithoutIo) {
    // A write must carry exactly the blocks its CDB announces: 4 blocks call for 2048 bytes, so
    // 512 is refused, and so is 1024 for 1 block.
    const std::vector<refuse_row> rows = {
        {"unit 5 of 2", 0x28, 5, 0xF000, 1, 0, -1, false, 0x30000, 0, 0,
         "ERROR: cmdr_rsccmdrf [Unit ID(5) is Invalid, and should be specified within (2) on Sender IP = 127.0.0.1 ]\n"},
        {"msglen below 6", 0x28, 0, 0xF000, 1, 0, 5, false, 0x30000, 0, 0, "Unit ID(0) is Invalid"},
        {"attach refused", 0x28, 0, 0xF003, 1, 0, -1, true, 2, 32, 0xFE,
         "WARNING: cmdr_rsccmdrf [Rejected to attach from SENDER_IP = [127.0.0.1], PORT = [0x9C40] for IP Security ]\n"},
        {"plain read refused too", 0x28, 0, 0x20, 1, 0, -1, true, 2, 32, 0xFE, "Rejected a request from SENDER_IP"},
        {"detach answered GOOD", 0x2A, 0, 0xF002, 1, 512, -1, false, 0, 0, 0, nullptr},
        {"TEST UNIT READY", 0x00, 0, 0, 0, 0, 6, false, 2, 32, 0xFF,
         "IP_SCTL_CHECK(Sender IP = 127.0.0.1) : generated Check Condition for Sense Key = 0x05, 0xff.\n"},
        {"READ(16)", 0x88, 0, 0, 1, 0, 16, false, 2, 32, 0xFF, "generated Check Condition"},
        {"read beyond one message", 0x28, 0, 0x20, 4, 0, -1, false, 2, 32, 0xFF, "generated Check Condition"},
        {"read of no blocks", 0x28, 0, 0x20, 0, 0, -1, false, 2, 32, 0xFF, "generated Check Condition"},
        {"write without data", 0x2A, 0, 0x20, 1, 0, -1, false, 2, 32, 0xFF, "generated Check Condition"},
        {"write of part of a block", 0x2A, 0, 0x20, 1, 100, -1, false, 2, 32, 0xFF, "generated Check Condition"},
        {"write of 4 blocks with one", 0x2A, 0, 0x20, 4, 512, -1, false, 2, 32, 0xFF,
         "IP_SCTL_CHECK(Sender IP = 127.0.0.1) : generated Check Condition for Sense Key = 0x05, 0xff.\n"},
        {"write of 1 block with two", 0x2A, 0, 0x20, 1, 1024, -1, false, 2, 32, 0xFF, "generated Check Condition"},
        {"write of no blocks with one", 0x2A, 0, 0x20, 0, 512, -1, false, 2, 32, 0xFF, "generated Check Condition"},
        {"INQUIRY with data", 0x12, 0, 0, 0, 512, -1, false, 2, 32, 0xFF, "generated Check Condition"},
    };
    for (const refuse_row &r : rows) {
        SCOPED_TRACE(r.what);
        captured().clear();
        g_pt.clear();
        // Also clears the allow list that a listed row leaves behind, which would turn away the
        // senders of later rows. The units go with it and have to be set up again.
        cfg_tab_reset();
        units({{"\\\\.\\PhysicalDrive1"}, {"\\\\.\\PhysicalDrive2"}});
        punit_sethandle(0, kHandle);
        if (r.listed) allow(40001);
        request(r.op, static_cast<uint8_t>(r.unit), r.lba, r.blocks, r.datalen);
        // Overrides the computed length last, for rows whose length disagrees with their CDB.
        if (r.msglen >= 0) msg->msglen = r.msglen;
        conmsg *rep = cmdr_rsccmdrf(msg, 0x1122334455667788ull, 0);
        ASSERT_EQ(rep, msg);
        EXPECT_EQ(rep->status, r.status);
        EXPECT_EQ(rep->msglen, r.replylen);
        // The 64-bit handle comes back in two halves, so the requester can match the reply to its
        // request.
        EXPECT_EQ(rep->hdl_hi, 0x11223344u);
        EXPECT_EQ(rep->hdl_lo, 0x55667788u);
        // Sense data begins at body 16: the key is at 16 + 2 and the ASC at 16 + 12 = 28. 0xFE
        // marks a sender who is not admitted, 0xFF a request that is not supported.
        if (r.asc) {
            EXPECT_EQ(body[16], 0x70);
            EXPECT_EQ(body[18], 0x05);
            EXPECT_EQ(body[28], r.asc);
        }
        EXPECT_TRUE(g_pt.empty());
        if (r.msg) {
            EXPECT_TRUE(logged(r.msg)) << log();
        }
    }
}

TEST_F(IpSrv, AttachReadsTheCommandLba) {
    allow(40000);
    request(0x28, 0, 0xF003, 1);
    // These bits mean something between client and server but not to the device, so the command
    // passed on must have both bytes zero.
    body[6] = 0x13, body[9] = 0x2C;  // the client's retry and resource-group bits
    conmsg *rep = cmdr_rsccmdrf(msg, 1, 0);
    EXPECT_EQ(rep->status, 0);
    EXPECT_EQ(rep->msglen, 16 + 512);
    ASSERT_EQ(g_pt.size(), 1u);
    EXPECT_EQ(g_pt[0].cdb[0], 0x28);
    EXPECT_EQ(g_pt[0].cdb[1], 0);
    EXPECT_EQ(lba_of(g_pt[0].cdb), static_cast<uint32_t>(kCmdLba));
    EXPECT_EQ(g_pt[0].cdb[6], 0);
    EXPECT_EQ(g_pt[0].cdb[9], 0);
    EXPECT_EQ(g_pt[0].len, 512u);
    EXPECT_EQ(body[16 + 117], 0xA5);  // no security level: the block as read
}

TEST_F(IpSrv, OpenListAdmitsEveryoneAndSaysSoOnce) {
    request(0x28, 0, 0xF001, 1);
    EXPECT_EQ(cmdr_rsccmdrf(msg, 1, 0)->status, 0);
    // Rebuilt because the first reply overwrote the buffer. The plain read at 0x30 must also end
    // up at the command LBA.
    request(0x28, 0, 0x30, 1);
    EXPECT_EQ(cmdr_rsccmdrf(msg, 1, 0)->status, 0);
    EXPECT_EQ(lba_of(g_pt.back().cdb), static_cast<uint32_t>(kCmdLba));
    std::string l = log();
    size_t first = l.find("DAXOM_ALLOW_INST is not defined");
    ASSERT_NE(first, std::string::npos);
    // Searching from one past the first hit proves that the warning was logged once for two
    // requests.
    EXPECT_EQ(l.find("DAXOM_ALLOW_INST is not defined", first + 1), std::string::npos);
}

TEST_F(IpSrv, SecurityLevelMarksTheAttachBlock) {
    struct row {
        const char *sec;
        uint8_t want;
    };
    // The mark replaces the 0xA5 read from the device. For levels 0, 3 and 7 it equals (2 * level
    // + 1) * 16, so 3 gives 7 * 16 = 0x70; level 9 is out of range and gives 0x20.
    for (const row &r : {row{"3", 0x70}, row{"0", 0x10}, row{"7", 0xF0}, row{"9", 0x20}}) {
        SCOPED_TRACE(r.sec);
        cmr_reset();
        layer(r.sec, nullptr);
        request(0x28, 0, 0xF003, 1);
        ASSERT_EQ(cmdr_rsccmdrf(msg, 1, 0)->status, 0);
        EXPECT_EQ(body[16 + 117], r.want);
        cmr_close();
    }
}

TEST_F(IpSrv, HeldBlockIsWrittenThenItsReplyRead) {
    // A read that carries 512 bytes is the client's held write. The server must write the block
    // first and then read the reply from the same LBA, since the reply exists only after the
    // write.
    request(0x28, 0, 0x30, 1, 512);
    body[16 + 5] = 0x20;
    conmsg *rep = cmdr_rsccmdrf(msg, 1, 0);
    EXPECT_EQ(rep->status, 0);
    EXPECT_EQ(rep->msglen, 16 + 512);
    ASSERT_EQ(g_pt.size(), 2u);
    EXPECT_EQ(g_pt[0].cdb[0], 0x2A);
    EXPECT_EQ(g_pt[0].dir, 0);
    EXPECT_EQ(g_pt[1].cdb[0], 0x28);
    EXPECT_EQ(g_pt[1].dir, 1);
    EXPECT_EQ(lba_of(g_pt[1].cdb), static_cast<uint32_t>(kCmdLba));
}

TEST_F(IpSrv, DeviceTimeoutClosesTheUnitsDevice) {
    g_pt_fail = 1;
    request(0x28, 0, 0x30, 1);
    conmsg *rep = cmdr_rsccmdrf(msg, 1, 0);
    EXPECT_EQ(rep->status, 1024);
    // Besides reporting 1024 to the requester, the server gives up the unit's handle, so later
    // requests do not go to a device that has timed out.
    EXPECT_EQ(punit_handle(0), -1);
    EXPECT_TRUE(logged("WARNING: cmdr_rsccmdrf [changed CMDDEV on unitID# 0 because of SC_Timeout_Error]\n"));
}

// A unit whose own command device is out-of-band: the request is relayed.
class IpRelay : public IpSrv {
protected:
    fakearray::model m;
    fakearray::ip_front front{m};
    int port = -1;
    void SetUp() override {
        IpSrv::SetUp();
        std::string why;
        ASSERT_TRUE(m.load("array A serial=1234\ncmddev A CM0 cm0 ldev=1\ncmddev A CM1 cm1 ldev=2\n", why)) << why;
        port = front.start(UDP_AF_INET);
        ASSERT_GT(port, 0);
        // Has to be set before the open below, which makes the client endpoint.
        plat::env_set("DAXOM_IPSCPORT", std::to_string(free_port()).c_str());
        // Discards the two local units made by the base SetUp, so that unit 0 can be the
        // out-of-band device.
        cfg_tab_reset();
        // The trailing -1 is unit 1 on the front end, while requesters address this server's unit
        // 0, so a relay that fails to translate the number is caught.
        std::string name = "IPCMD-127.0.0.1-" + std::to_string(port) + "-1";
        units({{name}, {"\\\\.\\PhysicalDrive2"}});
        int fd = ip_sctl_open(name.c_str(), 2);
        ASSERT_LE(fd, -2);
        punit_sethandle(0, fd);
        *punit_curcmddev_ref(0) = path(name.c_str());
    }
    void TearDown() override {
        front.stop();
        plat::env_set("DAXOM_IPSCPORT", nullptr);
        IpSrv::TearDown();
    }
};

TEST_F(IpRelay, SynchronousRelay) {
    request(0x28, 0, 0xF001, 1);
    conmsg *rep = cmdr_rsccmdrf(msg, 9, 0);
    ASSERT_EQ(rep, msg);
    EXPECT_EQ(rep->status, 0) << log();
    EXPECT_EQ(rep->msglen, 16 + 512);
    auto seen = front.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].cdb[1], 1);  // the device's own unit number
    // The relay passes the LBA on unchanged, unlike the local path, which replaces it with the
    // command LBA.
    EXPECT_EQ(lba_of(seen[0].cdb), 0xF001u);
    EXPECT_TRUE(g_pt.empty());
}

TEST_F(IpRelay, RelayTimeoutClosesTheUnitsDevice) {
    // One request goes unanswered. The outcome matches a local device time-out, status 1024 and
    // the handle dropped, but the log gives a reason of its own.
    front.fault({"silence", 1, 0});
    request(0x28, 0, 0xF001, 1);
    conmsg *rep = cmdr_rsccmdrf(msg, 9, 0);
    EXPECT_EQ(rep->status, 1024);
    EXPECT_EQ(rep->msglen, 0);
    EXPECT_EQ(punit_handle(0), -1);
    EXPECT_TRUE(logged("[Timeout for passing IO]"));
    EXPECT_TRUE(logged("WARNING: cmdr_rsccmdrf [changed CMDDEV on unitID# 0 because of IPSC_Timeout_Error]\n"));
}

TEST_F(IpRelay, ClosedDescriptorIsNotServed) {
    // Closed behind the server's back: the unit still holds the descriptor, so the server has to
    // notice that it is stale and answer 0x30000 instead of relaying.
    ip_sctl_close(punit_handle(0));
    request(0x28, 0, 0xF001, 1);
    EXPECT_EQ(cmdr_rsccmdrf(msg, 9, 0)->status, 0x30000);
    EXPECT_TRUE(logged("ERROR: cmdr_rsccmdrf [Handle returned for IPCMDDEV is already closed]\n"));
}

// The asynchronous relay: the record's answer, or its time-out, goes to the
// requester; a late answer finds nothing.
TEST_F(IpRelay, AsynchronousRelayAnswerAndTimeout) {
    layer(nullptr, "1");
    // The requester: a socket of the test.
    uint8_t me[32];
    v4addr(me, 0);
    plat::udp_sock rq = plat::udp_open(UDP_AF_INET);
    ASSERT_EQ(plat::udp_bind(rq, me), 0);
    // The bind was to port 0, so the port the system chose has to be asked for.
    plat::udp_sockname(rq, me);
    // Returns 0 when at least a whole header arrived and -1 on a time-out or a shorter datagram.
    // It lends me to the receive call as the address buffer, so the rounds ask udp_sockname() for
    // the requester's address.
    auto answer_of = [&](conmsg *got) {
        plat::udp_waitent w{rq, true, false, false, false};
        if (plat::udp_wait(&w, 1, 2000) <= 0) return -1;
        return plat::udp_recvfrom(rq, got, CONMSG_MAX, me + 0) >= CONMSG_HDR ? 0 : -1;
    };
    for (int timeout : {0, 1}) {
        SCOPED_TRACE(timeout ? "time-out" : "answer");
        request(0x28, 0, 0xF001, 1);
        v4addr(msg->sender, 0);
        plat::udp_sockname(rq, msg->sender);
        // Null means that no reply is due yet: the request now waits as a record in the queue.
        ASSERT_EQ(cmdr_rsccmdrf(msg, 77, 0), nullptr) << log();
        rscmsg_q *q = rscmsg_queue();
        ASSERT_EQ(q->count, 1);
        rscmsg_node *n = q->head;
        EXPECT_NE(n->token, reinterpret_cast<uintptr_t>(n));  // not the record's address
        alignas(16) uint8_t ack[CONMSG_MAX] = {};
        auto *a = reinterpret_cast<conmsg *>(ack);
        // An answer is matched by the server's address and the relayed request's incno as well as
        // by the token, so the forged one copies all three from the record.
        std::memcpy(a->sender, n->server, 32);
        a->type = 14;
        a->incno = reinterpret_cast<conmsg *>(n->relay)->incno;
        a->msglen = 16 + 512;
        ack[CONMSG_HDR + 16] = 0x5A;
        // Copied out now because the record is gone once it is answered or timed out, and the late
        // answer below needs the token.
        uint64_t token = n->token;
        if (timeout) {
            // Runs the time-out handler directly, so the test does not wait for it.
            mon_rsctmo(n);
            EXPECT_TRUE(logged("because of Timeout on IP_SC_PASSING state"));
            EXPECT_EQ(punit_handle(0), -1);
        } else {
            // An answer from another host is not the relay's.
            alignas(16) uint8_t fake[CONMSG_MAX];
            std::memcpy(fake, ack, sizeof fake);
            v4addr(reinterpret_cast<conmsg *>(fake)->sender, port, 2);
            EXPECT_EQ(cmdr_rsccmdack(reinterpret_cast<conmsg *>(fake), token, 0), nullptr);
            EXPECT_EQ(q->count, 1);
            // Null is returned for an accepted answer too; the queue count and the datagram at the
            // requester tell the two cases apart.
            EXPECT_EQ(cmdr_rsccmdack(a, token, 0), nullptr);
        }
        EXPECT_EQ(q->count, 0);
        alignas(16) uint8_t got[CONMSG_MAX];
        auto *g = reinterpret_cast<conmsg *>(got);
        ASSERT_EQ(answer_of(g), 0);
        EXPECT_EQ(g->type, 14);
        // The requester gets back its own handle, 77, and not the relay's token.
        EXPECT_EQ(g->hdl_lo, 77u);
        EXPECT_EQ(g->status, timeout ? 1024 : 0);
        EXPECT_EQ(g->msglen, timeout ? 0 : 16 + 512);
        if (!timeout) {
            EXPECT_EQ(got[CONMSG_HDR + 16], 0x5A);
        }
        // The answer that comes late finds no record.
        captured().clear();
        // The same message and token as before, but the record is gone in both rounds, so nothing
        // may be matched.
        EXPECT_EQ(cmdr_rsccmdack(a, token, 0), nullptr);
        EXPECT_TRUE(logged("R_SC_COMMAND_ACK(Sender IP = 127.0.0.1) : Invalid Handle (Can't find rscmsg_queue)\n"));
        // The unit's device again for the next round.
        std::string name = "IPCMD-127.0.0.1-" + std::to_string(port) + "-1";
        // The time-out set the unit's handle to -1, so a relay needs a newly opened descriptor.
        punit_sethandle(0, ip_sctl_open(name.c_str(), 2));
        *punit_curcmddev_ref(0) = path(name.c_str());
    }
    plat::udp_close(rq);
    cmr_close();
}

}  // namespace
