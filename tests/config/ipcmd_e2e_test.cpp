// Out-of-band command devices end to end: this process as a client daemon
// reaching an array through the test daemon's served command devices (its
// own local device, or a relay to an out-of-band one), and a configuration
// read whose command device is out-of-band.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cmddev_fixture.h"
#include "config/daxomc.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_read.h"
#include "config/daxomcfg_unit.h"
#include "config/ipsctl.h"
#include "config/sdaxomc_udp.h"
#include "fakearray/ipfront.h"
#include "fakearray/model.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "support/envguard.h"
#include "support/fakearray_run.h"
#include "support/fakedaemon_run.h"
#include "support/freeport.h"
#include "support/lacks.h"

namespace {

using twintest::free_port;
using twintest::free_ports;

using plat::UDP_AF_INET;
using plat::UDP_AF_INET6;

// Test daemons of this file: instances 7000 to 7099, domain 0.
constexpr int kInstBase = 7000;

constexpr const char *kArray =
    "array A serial=64015 type=01 model=3 lba=0x8100\n"
    "cmddev A CM0 cm0 port=1 target=2 lun=3 ldev=0x10\n"
    "pair A 0x10 0 side=P status=3 pldev=0x20\n";
constexpr uint32_t kSysLba = 0xF001;  // the system-data block of instance 0

std::string ipcmd(int port, int unit = -1, const char *host = "127.0.0.1") {
    std::string n = "\\\\.\\IPCMD-" + std::string(host) + "-" + std::to_string(port);
    return unit < 0 ? n : n + "-" + std::to_string(unit);
}

std::string daemon_conf(int port, const std::string &cmddev) {
    return "DAXOM_MON\n127.0.0.1 " + std::to_string(port) + " 1000 20\n\nDAXOM_CMD\n" + cmddev + "\n";
}

// A requester of its own: raw R_SC_COMMAND datagrams, so that several can
// be in flight at once.
class requester {
public:
    requester() {
        uint8_t a[32] = {};
        uint16_t f = UDP_AF_INET;
        std::memcpy(a, &f, 2);
        a[4] = 127, a[7] = 1;
        s_ = plat::udp_open(UDP_AF_INET);
        if (plat::udp_bind(s_, a) == 0) plat::udp_sockname(s_, own_);
    }
    ~requester() { plat::udp_close(s_); }
    requester(const requester &) = delete;
    requester &operator=(const requester &) = delete;

    // READ(10) of one block of the unit at the LBA, to the daemon's port.
    bool send(int port, uint32_t handle, uint32_t lba, uint8_t unit = 0) {
        alignas(16) uint8_t buf[CONMSG_HDR + 16] = {};
        auto *m = reinterpret_cast<conmsg *>(buf);
        std::memcpy(m->sender, own_, 32);
        m->type = R_SC_COMMAND;
        m->hdl_lo = handle;
        m->msglen = 10;
        m->incno = handle;
        uint8_t *b = buf + CONMSG_HDR;
        b[0] = 0x28, b[1] = unit;
        b[2] = static_cast<uint8_t>(lba >> 24), b[3] = static_cast<uint8_t>(lba >> 16);
        b[4] = static_cast<uint8_t>(lba >> 8), b[5] = static_cast<uint8_t>(lba);
        b[8] = 1;
        uint8_t to[32];
        std::memcpy(to, own_, 32);
        to[2] = static_cast<uint8_t>(port >> 8), to[3] = static_cast<uint8_t>(port);
        return plat::udp_sendto(s_, buf, CONMSG_HDR + 10, to) == CONMSG_HDR + 10;
    }
    // The next answer within ms; false when none came.
    bool answer(conmsg *got, int ms = 10000) {
        plat::udp_waitent w{s_, true, false, false, false};
        if (plat::udp_wait(&w, 1, ms) <= 0) return false;
        uint8_t from[32];
        return plat::udp_recvfrom(s_, got, CONMSG_MAX, from) >= CONMSG_HDR;
    }

private:
    plat::udp_sock s_;
    uint8_t own_[32] = {};
};

class IpE2e : public cmddevtest::CmdDevBase {
protected:
    env_guard env;
    fakearray::model m;
    fakearray::ip_front front{m};
    int fport = -1;

    void SetUp() override {
        CmdDevBase::SetUp();
        plat::clock_use_real();
        ipsctl_reset();
        cmr_reset();
        cfg_mon_block()->timeout = 200;  // the client waits 1 s per exchange
        env.set("DAXOM_IPSCPORT", std::to_string(free_port()).c_str());
        // Configuration files are named by their full paths here and in the
        // test daemon, which takes this environment.
        env.set("DAXO_ROOT", nullptr);
        std::string why;
        ASSERT_TRUE(m.load(kArray, why)) << why;
    }
    void TearDown() override {
        front.stop();
        ipsctl_reset();
        cmr_reset();
        CmdDevBase::TearDown();
        env.restore();
    }
    void serve(int family = UDP_AF_INET) {
        fport = front.start(family);
        ASSERT_GT(fport, 0);
    }
    // Starts the daemon in its daemon mode with the configuration and the
    // settings given; its remote port.
    int start_daemon(twintest::fake_daemon &d, const std::string &cmddev, std::vector<std::string> settings = {}) {
        // The daemon's remote endpoint, its client endpoint and this
        // process's client endpoint, all apart.
        std::vector<int> ports = free_ports(3);
        if (ports.size() != 3) {
            ADD_FAILURE() << "no free ports";
            return -1;
        }
        int port = ports[0];
        env.set("DAXOM_IPSCPORT", std::to_string(ports[2]).c_str());
        std::string conf = d.dir() + "/daxom.conf";
        std::ofstream(conf, std::ios::binary) << daemon_conf(port, cmddev);
        std::vector<std::string> extra = {"-c", conf, "-e", "DAXOM_IPSCPORT=" + std::to_string(ports[1])};
        for (const std::string &s : settings) extra.insert(extra.end(), {"-e", s});
        if (!d.start("", extra)) {
            ADD_FAILURE() << d.why();
            return -1;
        }
        return port;
    }
    // This process's one unit on the daemon's served device.
    void client_unit(int port) {
        std::string n = ipcmd(port, 0);
        units({{n}});
    }
    // A first read and one order through the client unit.
    void order_through(const std::string &name) {
        ASSERT_EQ(daxoread(cmddev_find(name.c_str())), 0) << log();
        EXPECT_EQ(unit_serial(0), 64015);
        cmddev_req r{};
        r.code = CMD_SHOWPAIR;
        r.port = 1, r.tid = 2, r.lun = 3, r.value = 0x10;
        r.serial = -1, r.fctbl = -1, r.unit = 0;
        ASSERT_EQ(daxowrrd_cmd(&r, 512), 0) << log();
        EXPECT_EQ(r.data[0], 3);  // the pair's status
    }
    // Waits (bounded) until what another thread or process records makes
    // the condition true.
    template <class F>
    static bool eventually(F cond, int ms = 10000) {
        for (int waited = 0;; waited += 10) {
            if (cond()) return true;
            if (waited >= ms) return false;
            plat::real_clock_sleep_ms(10);
        }
    }
    // Waits (bounded) until the daemon's log holds the text.
    static bool daemon_logged(const twintest::fake_daemon &d, const std::string &text, int ms = 10000) {
        return eventually([&] { return d.log().find(text) != std::string::npos; }, ms);
    }
    static size_t count_of(const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
        return n;
    }
};

// The daemon serves its own local command device (the simulator's process
// on the local path).
TEST_F(IpE2e, ClientReachesTheArrayThroughTheServedLocalDevice) {
    TWIN_NEED(twintest::fake_array::supported(), "no command devices by name: Wine opens no \\\\.\\ disk and refuses SCSI pass-through");
    twintest::fake_array arr;
    ASSERT_TRUE(arr.start("array A serial=64015 type=01 model=3 lba=0x8100\n"
                          "cmddev A PhysicalDrive7 pd7 port=1 target=2 lun=3 ldev=0x10\n"
                          "pair A 0x10 0 side=P status=3 pldev=0x20\n"))
        << arr.why();
    twintest::fake_daemon d(twintest::test_instance(kInstBase));
    int port = start_daemon(d, "\\\\.\\PhysicalDrive7");
    ASSERT_GT(port, 0);
    client_unit(port);
    order_through(ipcmd(port, 0));
    EXPECT_FALSE(arr.record_with({"PhysicalDrive7", "cmd code=32"}).empty());
    EXPECT_TRUE(daemon_logged(d, "[DAXOM_ALLOW_INST is not defined, requests from every instance are admitted]"))
        << d.log();
}

// The daemon's unit is itself out-of-band: requests are relayed to the
// simulator's UDP front end, synchronously or through the relay queue.
struct relay_row {
    const char *what;
    bool aio;
    const char *fault;   // a fault of the front end (600 ms for a delay), or null
    bool front_silent;   // the front end does not answer
    int32_t status;
    const char *dlog;    // a line of the daemon's log, or null
    const char *late;    // logged when the late answer comes, or null
};

TEST_F(IpE2e, RelayToAnOutOfBandUnit) {
    const relay_row rows[] = {
        {"synchronous", false, nullptr, false, 0, nullptr, nullptr},
        {"asynchronous", true, nullptr, false, 0, nullptr, nullptr},
        {"synchronous time-out", false, nullptr, true, 1024,
         "WARNING: cmdr_rsccmdrf [changed CMDDEV on unitID# 0 because of IPSC_Timeout_Error]\n", nullptr},
        {"asynchronous time-out, late answer", true, "delay", false, 1024,
         "because of Timeout on IP_SC_PASSING state", "Invalid Handle (Can't find rscmsg_queue)\n"},
    };
    serve();
    int inst = kInstBase + 10;
    for (const relay_row &r : rows) {
        SCOPED_TRACE(r.what);
        twintest::fake_daemon d(twintest::test_instance(inst++));
        std::vector<std::string> settings;
        if (r.aio) settings.push_back("DAXOM_IPSCPAIO=1");
        int port = start_daemon(d, ipcmd(fport, 0), settings);
        ASSERT_GT(port, 0);
        size_t before = front.seen().size();
        if (r.fault) front.fault({r.fault, 1, 600});
        if (r.front_silent) front.fault({"silence", 1, 0});
        if (r.status == 0) {
            // The client daemon's own unit, an order included.
            ipsctl_reset();
            daxomcfg_reset();
            cmddevio_reset();
            cfg_mon_block()->timeout = 200;
            client_unit(port);
            order_through(ipcmd(port, 0));
            EXPECT_GE(front.seen().size(), before + 3);
            if (HasFailure()) ADD_FAILURE() << "the daemon's log:\n" << d.log();
            continue;
        }
        requester q;
        ASSERT_TRUE(q.send(port, 41, kSysLba));
        alignas(16) uint8_t got[CONMSG_MAX] = {};
        auto *g = reinterpret_cast<conmsg *>(got);
        ASSERT_TRUE(q.answer(g)) << d.log();
        EXPECT_EQ(g->type, R_SC_COMMAND + CMR_REPLY);
        EXPECT_EQ(g->hdl_lo, 41u);
        EXPECT_EQ(g->status, r.status) << d.log();
        EXPECT_EQ(g->msglen, 0);
        EXPECT_TRUE(daemon_logged(d, r.dlog)) << d.log();
        if (r.late) {
            EXPECT_TRUE(daemon_logged(d, r.late)) << d.log();
        }
        // The unit's device was closed; the next request opens it again.
        ASSERT_TRUE(q.send(port, 42, kSysLba));
        ASSERT_TRUE(q.answer(g)) << d.log();
        EXPECT_EQ(g->hdl_lo, 42u);
        EXPECT_EQ(g->status, 0) << d.log();
        EXPECT_EQ(g->msglen, 16 + 512);
        d.stop();
    }
}

// With DAXOMTRFCTL 1 the second relay waits behind the first; both end by
// their time-outs while the front end stays silent.
TEST_F(IpE2e, HeldBackRelayTimesOut) {
    serve();
    twintest::fake_daemon d(twintest::test_instance(kInstBase + 20));
    int port = start_daemon(d, ipcmd(fport, 0), {"DAXOM_IPSCPAIO=1", "DAXOMTRFCTL=1"});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(daemon_logged(d, "[RCOM] : DAXOM MAX traffic has been set to '1'\n")) << d.log();
    front.fault({"silence", -1, 0});
    size_t before = front.seen().size();
    requester a, b;
    ASSERT_TRUE(a.send(port, 51, kSysLba));
    ASSERT_TRUE(b.send(port, 52, kSysLba));
    alignas(16) uint8_t got[CONMSG_MAX] = {};
    auto *g = reinterpret_cast<conmsg *>(got);
    for (requester *q : {&a, &b}) {
        ASSERT_TRUE(q->answer(g)) << d.log();
        EXPECT_EQ(g->status, 1024) << d.log();
        EXPECT_EQ(g->msglen, 0);
    }
    // The held request leaves at the first one's time-out, and its own
    // time-out may answer its requester before the front end's thread has
    // taken it in: both are waited for.
    const std::string tmo = "ERROR : cmr_sndwq[called with TIMEOUT]";
    EXPECT_TRUE(eventually([&] { return count_of(d.log(), tmo) >= 2; })) << d.log();
    EXPECT_EQ(count_of(d.log(), tmo), 2u) << d.log();
    EXPECT_TRUE(eventually([&] { return front.seen().size() >= before + 2; }))
        << "the front end saw " << front.seen().size() - before << " requests";
    EXPECT_EQ(front.seen().size(), before + 2);
    // Neither was freed from the send queue unsent: the held one left when
    // the first had ended, before its own time-out.
    EXPECT_EQ(d.log().find("freed a send msg on the queue with timeout"), std::string::npos) << d.log();
}

// The configuration read of this process over an out-of-band device: the
// unit identified and orders run through the simulator's front end.
struct conf_row {
    const char *what;
    int family;
    const char *host;
    bool unit_field;
};

TEST_F(IpE2e, ConfigurationReadOverAnOutOfBandDevice) {
    const conf_row rows[] = {
        {"IPv4, no unit field", UDP_AF_INET, "127.0.0.1", false},
        {"IPv4, unit 0", UDP_AF_INET, "127.0.0.1", true},
        {"IPv6", UDP_AF_INET6, "::1", false},
    };
    for (const conf_row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.family == UDP_AF_INET6 && free_port(UDP_AF_INET6) < 0) {
            std::printf("skipped: no IPv6 loopback\n");
            continue;
        }
        ipsctl_reset();
        cmr_reset();
        daxomcfg_reset();
        cmddevio_reset();
        env.set("DAXOM_IPSCPORT", std::to_string(free_port()).c_str());  // a client endpoint of its own
        fakearray::ip_front fr(m);
        fport = fr.start(r.family);
        ASSERT_GT(fport, 0);
        std::string dir = ::testing::TempDir() + "ipcmd_e2e_" + std::to_string(plat::proc_id());
        std::string conf = dir + ".conf";
        std::string name = ipcmd(fport, r.unit_field ? 0 : -1, r.host);
        {
            std::ofstream f(conf, std::ios::binary);
            f << "DAXOM_MON\nNONE " << free_port() << " 1000 200\n\nDAXOM_CMD\n" << name << "\n";
        }
        env.set("DAXOM_CONF", conf.c_str());
        if (!plat::env_get("windir")) env.set("windir", "C:\\Windows");
        ASSERT_EQ(cfg_readconf(), 0) << log();
        EXPECT_EQ(unit_serial(0), 64015);
        EXPECT_NE(unit_isipcmd(0), 0);
        cmddev_req q{};
        q.code = CMD_SHOWPAIR;
        q.port = 1, q.tid = 2, q.lun = 3, q.value = 0x10;
        q.serial = -1, q.fctbl = -1, q.unit = 0;
        ASSERT_EQ(daxowrrd_cmd(&q, 512), 0) << log();
        EXPECT_EQ(q.data[0], 3);
        auto seen = fr.seen();
        bool inquiry = false;
        for (const fakearray::ip_seen &x : seen) inquiry |= x.cdb[0] == 0x12;
        EXPECT_TRUE(inquiry) << "the unit was identified over the device";
        for (int u = 0; u < punit_count(); ++u) unit_cmddev_close(u);
        std::remove(conf.c_str());
        fr.stop();
    }
}

}  // namespace
