// Command-device SCSI I/O: the pass-through contract of the stand-in, the
// READ(10)/WRITE(10) framing, every outcome of sctl_wtrd, the EIO switch
// and the slow-I/O warnings.
#include <cerrno>
#include <cstring>
#include <deque>

#include "cmddev_fixture.h"
#include "config/ipsctl.h"
#include "support/envguard.h"
#include "support/fakearray_run.h"
#include "support/freeport.h"
#include "support/lacks.h"
#include "support/modelcmddev.h"
#include "foundation/sdaxowin.h"
#include "foundation/timer.h"
#include "platform/devio.h"
#include "platform/scsi.h"

using namespace cmddevtest;

namespace {

// ---------------------------------------------------------------- script

// One scripted outcome of the pass-through.
struct outcome {
    // Any value but SCSI_PT_OK makes scripted() return at once, so the status, sense and transfer
    // fields below matter only for a call that went through.
    int rc = plat::SCSI_PT_OK;
    uint32_t status = 0;
    int key = -1, asc = 0;   // key >= 0: sense data
    int xferred = -1;        // -1: the whole transfer
    int64_t spend_ms = 0;    // manual clock advanced during the call
};
// Outcomes are taken from the front, one for each pass-through call. An empty queue stands for a
// good call with a whole transfer, so a test that needs only successes sets up no script.
std::deque<outcome> g_script;
// Copies of the requests in call order. The copy holds the CDB bytes but only the pointer to the
// data, so tests look at the framing here and at their own buffer for the contents.
std::vector<plat::scsi_pt_req> g_calls;

// Replaces the driver call: records the request, takes the next outcome, moves the manual clock
// and then answers. The request is recorded before the outcome is looked at, so failed tries count
// in g_calls too.
int scripted(int, const plat::scsi_pt_req &req, plat::scsi_pt_out &out) {
    g_calls.push_back(req);
    outcome o = g_script.empty() ? outcome{} : g_script.front();
    if (!g_script.empty()) g_script.pop_front();
    if (o.spend_ms) plat::clock_advance_ms(o.spend_ms);
    // Cleared before the early return, so a failing call hands back zero status, transfer and
    // sense length rather than what an earlier try left there.
    memset(&out, 0, sizeof out);
    if (o.rc != plat::SCSI_PT_OK) return o.rc;
    out.status = o.status;
    out.xferred = o.xferred < 0 ? req.len : static_cast<uint32_t>(o.xferred);
    if (o.key >= 0) {
        // Fixed-format sense: 0x70 is the response code, byte 2 the key, and byte 7 the additional
        // length, 8 + 88 = 96 bytes in all. From byte 13 on each byte holds its own index, so the
        // last byte copied tells how far the copy went.
        out.senselen = 96;
        out.sense[0] = 0x70, out.sense[2] = static_cast<uint8_t>(o.key), out.sense[7] = 88;
        out.sense[12] = static_cast<uint8_t>(o.asc);
        for (int i = 13; i < 96; ++i) out.sense[i] = static_cast<uint8_t>(i);  // to see how many were copied
    }
    return plat::SCSI_PT_OK;
}

// Runs the real retry and framing code over a real descriptor, with only the pass-through
// replaced. The descriptor is needed because the position that becomes the block address is kept
// by the seek calls on it.
struct Scripted : CmdDevBase {
    int fd = -1;
    void SetUp() override {
        CmdDevBase::SetUp();
        // The script and the call record are globals that outlive a fixture, so leftovers of an
        // earlier test have to go before the first call here.
        g_script.clear();
        g_calls.clear();
        sc_set_passthrough(scripted);
        const char *desc = "array A serial=1\ncmddev A PhysicalDrive7 pd7\n";
        if (twintest::fake_array::supported()) {
            ASSERT_TRUE(fa.start(desc)) << fa.why();
            fd = plat::cmddev_open("\\\\.\\PhysicalDrive7");
        } else {
            // Windows: any file opens as a command device; the calls are scripted.
            ASSERT_TRUE(twintest::model_cmddev::supported()) << "no command devices to open";
            ASSERT_TRUE(mc.start(desc)) << mc.why();
            fd = mc.open("PhysicalDrive7");
        }
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        // The descriptor is closed before the base class resets the device tables and puts the
        // real clock back.
        plat::cmddev_close(fd);
        CmdDevBase::TearDown();
    }
    twintest::fake_array fa;
    twintest::model_cmddev mc;
};

outcome ok() { return {}; }
// Status 2 is CHECK CONDITION, the status that sense data goes with. These helpers fill outcome by
// position, so the order of its fields must not change without them.
outcome check(int key, int asc = 0) { return {plat::SCSI_PT_OK, 2, key, asc}; }
outcome st(uint32_t s) { return {plat::SCSI_PT_OK, s}; }
outcome fail(int rc) { return {rc}; }
std::vector<outcome> times(int n, outcome o) { return std::vector<outcome>(static_cast<size_t>(n), o); }
// Joins scripts, so that a row can read as "n failures, then a good one". The left side is taken
// by value and extended, which leaves the caller's vector alone.
std::vector<outcome> operator+(std::vector<outcome> a, const std::vector<outcome> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The block address is the position divided by 512, and address and count are big-endian. Position
// 0x01020304 * 512 must give CDB bytes 2 to 5 as 1, 2, 3, 4; a length of 512 * 258 is 0x0102
// blocks, bytes 7 and 8. Distinct bytes in the last row would show any swap.
TEST_F(Scripted, ReadAndWriteCdbBytes) {
    struct row {
        int write;
        int64_t pos;
        int len;
        uint8_t cdb[10];
        int dir;
    } rows[] = {
        {0, 0xF001LL * 512, 512, {0x28, 0, 0, 0, 0xF0, 0x01, 0, 0, 1, 0}, plat::SCSI_DIR_IN},
        {1, 0x8101LL * 512, 1024, {0x2A, 0, 0, 0, 0x81, 0x01, 0, 0, 2, 0}, plat::SCSI_DIR_OUT},
        {0, 0x01020304LL * 512, 512 * 258, {0x28, 0, 1, 2, 3, 4, 0, 1, 2, 0}, plat::SCSI_DIR_IN},
    };
    static uint8_t buf[512 * 258];
    for (const row &r : rows) {
        g_calls.clear();
        // sctl_wtrd takes no position argument: it works from where the descriptor stands, so the
        // seek decides the block address.
        ASSERT_EQ(plat::cmddev_seek(fd, r.pos, 0), r.pos);
        EXPECT_EQ(sctl_wtrd(r.write, fd, buf, r.len), r.len);
        ASSERT_EQ(g_calls.size(), 1u);
        const plat::scsi_pt_req &q = g_calls[0];
        EXPECT_EQ(q.cdblen, 10);
        EXPECT_EQ(memcmp(q.cdb, r.cdb, 10), 0) << r.pos;
        EXPECT_EQ(q.dir, r.dir);
        EXPECT_EQ(q.len, static_cast<uint32_t>(r.len));
        EXPECT_EQ(q.timeout_ms, 1000u);  // (DAXOM_MON time-out / 2) * 10 ms
        EXPECT_EQ(plat::cmddev_seek(fd, 0, 1), r.pos + r.len) << "advanced by the length";
    }
}

// Position and length must each be a multiple of 512. The rows break the position alone (100, 511)
// and the length alone (100, 513), so neither check can hide the absence of the other.
TEST_F(Scripted, BlockSizeErrorsDoNoIo) {
    struct row {
        int64_t pos;
        int len;
    } rows[] = {{100, 512}, {512, 100}, {511, 1024}, {0, 513}};
    uint8_t buf[1024];
    for (const row &r : rows) {
        captured().clear();
        plat::cmddev_seek(fd, r.pos, 0);
        errno = 0;
        EXPECT_EQ(sctl_wtrd(0, fd, buf, r.len), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_TRUE(logged("SCSI : Block size Error.\n")) << log();
    }
    // The calls are not cleared between rows, so this one check covers them all: a refused request
    // must not reach the pass-through.
    EXPECT_TRUE(g_calls.empty());
}

// With the switch on, reads and writes fail with EIO before any pass-through call. The last line
// shows that switching it off is enough to make the same descriptor work again.
TEST_F(Scripted, EioSwitch) {
    uint8_t buf[512];
    EXPECT_EQ(sctl_seteio(1), 1);
    for (int w : {0, 1}) {
        errno = 0;
        EXPECT_EQ(sctl_wtrd(w, fd, buf, 512), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_TRUE(g_calls.empty());
    // An out-of-band device does not look at the switch.
    units({{"IPCMD-127.0.0.1-31000"}});
    // The out-of-band read fails as well, so the result alone proves nothing. Only errno tells the
    // switch from the other failure, and it has to be cleared because the loop above left EIO in
    // it.
    errno = 0;
    EXPECT_EQ(readwtoc(-2, buf, 512, 0, 0), -1);
    EXPECT_NE(errno, EIO);
    EXPECT_EQ(sctl_seteio(0), 0);
    EXPECT_EQ(sctl_wtrd(0, fd, buf, 512), 512);
}

struct wtrd_row {
    const char *name;
    std::vector<outcome> script;
    int result;  // 512 or -1
    int err;
    // Number of pass-through calls, the first try included; this is what pins down the retry
    // limits.
    size_t calls;
    int sense_at_480;  // sense bytes copied to 480 (0 none)
    const char *line;  // a log line expected
};

// Failures differ in how they use up tries. Not ready and selection time-out end at the third
// call, no sense, device error and unknown status at the second, and key 3 or 5 at once. Busy,
// queue full, unit attention and key 15 do not use up that small allowance, but the total stops at
// 30 calls. The scripts of 40 outlast that limit: a script running dry would turn into success and
// hide a wrong bound.
TEST_F(Scripted, EveryOutcomeOfTheTries) {
    const wtrd_row rows[] = {
        {"good", {ok()}, 512, 0, 1, 0, nullptr},
        {"short transfer", {{plat::SCSI_PT_OK, 0, -1, 0, 256}}, -1, EIO, 1, 0,
         "SCSI : Data Length Error xferbytes = 256 bytes.\n"},
        {"illegal request", {check(5, 0x24)}, -1, EINVAL, 1, 24, "SKEY = 0x05\n"},
        {"no sense twice", {check(0), check(0)}, -1, EINVAL, 2, 16, "ASC  = 0x00\n"},
        {"no sense then good", {check(0), ok()}, 512, 0, 2, 0, nullptr},
        {"not ready thrice", times(3, check(2)), -1, EIO, 3, 0, "SCSI : Check Condition.\n"},
        {"hardware error then good", {check(4), ok()}, 512, 0, 2, 0, nullptr},
        {"unit attention does not count", times(5, check(6)) + std::vector<outcome>{ok()}, 512, 0, 6, 0, nullptr},
        {"key 15 does not count", times(4, check(15)) + std::vector<outcome>{ok()}, 512, 0, 5, 0, nullptr},
        {"other key", {check(3)}, -1, EIO, 1, 0, "SKEY = 0x03\n"},
        {"busy does not count", times(4, st(8)) + std::vector<outcome>{ok()}, 512, 0, 5, 0,
         "SCSI : Go to retry for BUSY status.\n"},
        {"queue full bounded", times(40, st(0x28)), -1, EIO, 30, 0, "SCSI : Go to retry for QUEUE FULL status.\n"},
        {"unit attention bounded", times(40, check(6)), -1, EIO, 30, 0, nullptr},
        {"selection time-out thrice", times(3, fail(plat::SCSI_PT_NOTCONN)), -1, EIO, 3, 0, "SCSI : Selection Timeout.\n"},
        {"selection time-out then good", times(2, fail(plat::SCSI_PT_NOTCONN)) + std::vector<outcome>{ok()}, 512, 0, 3, 0,
         nullptr},
        {"io device error twice", times(2, fail(plat::SCSI_PT_IODEV)), -1, EIO, 2, 0, "CDB status: 0x0400\n"},
        {"not ready call then good", {fail(plat::SCSI_PT_NOTREADY), ok()}, 512, 0, 2, 0, "SCSI Unknown Status.\n"},
        {"unknown status twice", times(3, st(0x30)), -1, EIO, 2, 0, "SCSI : Go to retry with Unknown status.\n"},
        {"call fails", {fail(plat::SCSI_FAIL)}, -1, EIO, 1, 0, "sctl_wtrd"},
    };
    for (const wtrd_row &r : rows) {
        SCOPED_TRACE(r.name);
        g_calls.clear();
        // Replaces the whole queue, since a row may leave outcomes behind: the 40-entry scripts
        // stop after 30 calls and would feed 10 failures to the next row.
        g_script.assign(r.script.begin(), r.script.end());
        captured().clear();
        uint8_t buf[512];
        // A filler that differs from the sense bytes checked below, so that bytes not written can
        // be told from copied ones.
        memset(buf, 0xAA, sizeof buf);
        plat::cmddev_seek(fd, 0, 0);
        // An errno no row expects, so a failure that forgets to set it is noticed.
        errno = 12345;
        int got = sctl_wtrd(0, fd, buf, 512);
        EXPECT_EQ(got, r.result);
        if (r.result < 0) {
            EXPECT_EQ(errno, r.err);
        }
        EXPECT_EQ(g_calls.size(), r.calls);
        // The sense goes to offset 480 of the caller's buffer. For 24 bytes the last one is
        // buf[503], which must hold 23, and buf[504] must still be 0xAA. The buffer ends 32 bytes
        // after 480, hence the guard on the second check.
        if (r.sense_at_480) {
            EXPECT_EQ(buf[480 + 2] & 0x0F, r.script[0].key);
            EXPECT_EQ(buf[480 + r.sense_at_480 - 1], r.sense_at_480 - 1) << "last sense byte copied";
            if (r.sense_at_480 < 32) {
                EXPECT_EQ(buf[480 + r.sense_at_480], 0xAA) << "no more than that";
            }
        }
        if (r.line) {
            EXPECT_TRUE(logged(r.line)) << log();
        }
    }
}

// A time-out of 3000 gives pauses of 3000 / 30 = 100 ticks of 10 ms, or 1000 ms. Two busy answers
// mean two pauses, and the good one adds none. The scripted calls spend no time here, so the clock
// difference is the pauses alone.
TEST_F(Scripted, RetriesPauseOneThirtiethOfTheMonitorTimeOut) {
    cfg_mon_block()->timeout = 3000;
    g_script = {st(8), st(8), ok()};
    int64_t before = plat::clock_mono_ms();
    uint8_t buf[512];
    plat::cmddev_seek(fd, 0, 0);
    EXPECT_EQ(sctl_wtrd(0, fd, buf, 512), 512);
    EXPECT_EQ(plat::clock_mono_ms() - before, 2 * 1000);  // 100 ticks each
    // The call's own limit follows from the same setting: 3000 / 2 * 10 ms.
    EXPECT_EQ(g_calls.back().timeout_ms, 15000u);
}

// The seconds are cut, not rounded: 3500 ms reads as 3 and 7990 ms as 7. Exactly 3000 ms gives no
// warning, so the limit itself still counts as in time. The result stays 512 however long the call
// took.
TEST_F(Scripted, SlowIoIsReportedNotCut) {
    units({{"\\\\.\\PhysicalDrive7"}});
    struct row {
        int write;
        int64_t ms;
        const char *line;
    } rows[] = {
        {1, 3500, "Warning : Spends 3 sec. on write().\n"},
        {0, 3500, "Warning : Spends 3 sec. on read().\n"},
        {1, 3000, nullptr},
        {0, 7990, "Warning : Spends 7 sec. on read().\n"},
    };
    uint8_t buf[512];
    for (const row &r : rows) {
        captured().clear();
        // A good, whole transfer whose only oddity is the time: the clock moves by r.ms inside the
        // call, where the code under test measures it.
        g_script = {{plat::SCSI_PT_OK, 0, -1, 0, -1, r.ms}};
        plat::cmddev_seek(fd, 0, 0);
        int got = r.write ? writewtoc(fd, buf, 512, 0, 0) : readwtoc(fd, buf, 512, 0, 0);
        EXPECT_EQ(got, 512);
        if (r.line) {
            EXPECT_TRUE(logged(r.line)) << log();
        } else {
            EXPECT_EQ(log().find("Warning"), std::string::npos) << log();
        }
    }
}

// A call that never reached a SCSI status still returns 0 from sc_ioctl for three of the codes,
// with a made-up status the retry code can act on. Device error and not ready share one. Only
// SCSI_FAIL comes back as -1, and then the status is not looked at.
TEST_F(Scripted, PseudoStatusesOfTheCall) {
    struct row {
        int rc;
        int ret;
        uint32_t status;
    } rows[] = {
        {plat::SCSI_PT_NOTCONN, 0, SC_ST_SELTIMEOUT},
        {plat::SCSI_PT_IODEV, 0, SC_ST_DEVERR},
        {plat::SCSI_PT_NOTREADY, 0, SC_ST_DEVERR},
        {plat::SCSI_FAIL, -1, 0},
    };
    for (const row &r : rows) {
        g_script = {fail(r.rc)};
        uint8_t buf[512];
        sc_req q{};
        q.cdblen = 10, q.cdb[0] = 0x28, q.data = buf, q.xferlen = 512, q.xferdir = 1;
        captured().clear();
        EXPECT_EQ(sc_ioctl(fd, SC_REQUEST, &q), r.ret);
        if (r.ret == 0) {
            EXPECT_EQ(q.status, r.status);
        }
        // Holds for failed calls too, although scripted() leaves its own sense length at zero for
        // them: 96 does not come from the driver's answer.
        EXPECT_EQ(q.senselen, 96u);
        EXPECT_TRUE(logged("DeviceIoControl")) << "the failed call is reported";
    }
    // An unknown command is refused by its number; the null argument shows that it is not read
    // first.
    EXPECT_EQ(sc_ioctl(fd, 12, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// The rows build on each other: the second moves on from the 1024 the first one set, giving 1536,
// so their order matters. Seeking from the end is refused. Descriptors run from 0 to 1023, with -1
// and 1024 just outside, and an offset of 7 shows that alignment is not checked here but at the
// transfer.
TEST_F(Scripted, LseekTable) {
    struct row {
        int fd, off, how, want, err;
    } rows[] = {{3, 1024, 0, 1024, 0}, {3, 512, 1, 1536, 0}, {3, 0, 2, -1, EINVAL},
                {-1, 0, 0, -1, EBADF},  {1024, 0, 0, -1, EBADF}, {1023, 7, 1, 7, 0}};
    for (const row &r : rows) {
        errno = 0;
        EXPECT_EQ(sctl_lseek(r.fd, r.off, r.how), r.want);
        EXPECT_EQ(errno, r.err);
    }
}

// ----------------------------------------------------- against the simulator

// Against the simulator's process on the Linux stand-in; on Windows against
// its model in this process, through the real pass-through layer and the
// seam at its driver call (Wine refuses the pass-through on its disks).
struct Simulated : CmdDevBase {
    twintest::fake_array fa;
    twintest::model_cmddev mc;
    bool in_process = false;
    int fd = -1;
    void SetUp() override {
        CmdDevBase::SetUp();
        // The inquiry tests expect these very values back: the serial, the ldev, and port=1 shown
        // as CL1-B. The array type decides which signature the system data block carries.
        const char *desc = "array A serial=64015 type=01 model=3 lba=0x8100\n"
                           "cmddev A PhysicalDrive7 pd7 port=1 target=2 lun=3 ldev=0x10\n";
        in_process = !twintest::fake_array::supported();
        if (in_process) {
            ASSERT_TRUE(twintest::model_cmddev::supported()) << "no command devices to serve";
            ASSERT_TRUE(mc.start(desc)) << mc.why();
            fd = mc.open("PhysicalDrive7");
        } else {
            ASSERT_TRUE(fa.start(desc)) << fa.why();
            fd = plat::cmddev_open("\\\\.\\PhysicalDrive7");
        }
        ASSERT_GE(fd, 0);
    }
    // Sends a control line to whichever simulator this fixture started, so that most fault tests
    // need not know which one it is.
    bool control(const std::string &line) { return in_process ? mc.control(line) : fa.control(line); }
    // The device is opened by its name, which only the stand-in serves.
    bool by_name() const { return !in_process; }
    void TearDown() override {
        plat::cmddev_close(fd);
        CmdDevBase::TearDown();
    }
};

// How long a pass-through that the simulator answers may wait for it.
constexpr uint32_t kAnswerWaitMs = 30000;

// Calls the pass-through directly, without the retries of sctl_wtrd, so each fault is seen as it
// arrives. With times=1 a fault is spent by its own row and does not leak into the next. The last
// row repeats the plain read to show that the descriptor survives a reply given up on.
TEST_F(Simulated, PassThroughContract) {
    struct row {
        const char *fault;  // control line, or null
        int rc;
        uint32_t status, xferred;
        int key, asc;
    } rows[] = {
        {nullptr, plat::SCSI_PT_OK, 0, 512, -1, 0},
        {"fault PhysicalDrive7 short times=1", plat::SCSI_PT_OK, 0, 256, -1, 0},
        {"fault PhysicalDrive7 busy times=1", plat::SCSI_PT_OK, 8, 0, -1, 0},
        {"fault PhysicalDrive7 check 5 0x24 times=1", plat::SCSI_PT_OK, 2, 0, 5, 0x24},
        {"fault PhysicalDrive7 status 0x30 times=1", plat::SCSI_PT_OK, 0x30, 0, -1, 0},
        {"fault PhysicalDrive7 silence times=1", plat::SCSI_PT_NOTCONN, 0, 0, -1, 0},
        {"fault PhysicalDrive7 delay 400 times=1", plat::SCSI_PT_NOTCONN, 0, 0, -1, 0},
        {nullptr, plat::SCSI_PT_OK, 0, 512, -1, 0},  // reconnected after the late reply
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fault ? r.fault : "plain");
        // The Windows driver waits TimeOutValue (here 2) seconds: the late
        // reply is in time there.
        if (in_process && r.fault && std::strstr(r.fault, " delay ")) continue;
        if (r.fault) {
            ASSERT_TRUE(control(r.fault));
        }
        alignas(512) uint8_t buf[512] = {};
        // A reply that comes is waited for as long as a loaded machine needs;
        // one that never comes in time (silence, a 400 ms delay) is given up
        // after 150 ms.
        uint32_t wait_ms = r.rc == plat::SCSI_PT_OK ? kAnswerWaitMs : 150;
        plat::scsi_pt_req q{{0x28, 0, 0, 0, 0xF0, 0x00, 0, 0, 1, 0}, 10, plat::SCSI_DIR_IN, buf, 512, wait_ms};
        plat::scsi_pt_out out{};
        EXPECT_EQ(plat::scsi_passthrough(fd, q, out), r.rc);
        // After a failed call there is no status, transfer or sense to compare.
        if (r.rc != plat::SCSI_PT_OK) continue;
        EXPECT_EQ(out.status, r.status);
        EXPECT_EQ(out.xferred, r.xferred);
        if (r.key >= 0) {
            EXPECT_EQ(out.senselen, 96u);
            EXPECT_EQ(out.sense[2], r.key);
            EXPECT_EQ(out.sense[12], r.asc);
        }
        // Only a whole, good transfer has filled the buffer. The block read is 0xF000, where the
        // array keeps the signature for its type.
        if (r.status == 0 && r.xferred == 512) {
            EXPECT_STREQ(reinterpret_cast<char *>(buf), SYSDATA_SIG_TYPE01);
        }
    }
}

// The descriptor opened in SetUp stays open while the device goes down and comes up. It must fail
// in between and work again afterwards without being reopened, whereas a new open while the device
// is down is refused like an unknown name.
TEST_F(Simulated, OpenRefusedWhenTheDeviceIsMissingOrDown) {
    TWIN_NEED(by_name(), "Wine opens no \\\\.\\ device by name: the open is the system's own");
    errno = 0;
    EXPECT_EQ(plat::cmddev_open("\\\\.\\PhysicalDrive9"), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(fa.control("down PhysicalDrive7"));
    errno = 0;
    EXPECT_EQ(plat::cmddev_open("\\\\.\\PhysicalDrive7"), -1);
    EXPECT_EQ(errno, ENOENT);
    // The open one lost its connection: the call fails as not connected.
    uint8_t buf[512];
    plat::scsi_pt_req q{{0x28, 0, 0, 0, 0xF0, 0x00, 0, 0, 1, 0}, 10, plat::SCSI_DIR_IN, buf, 512, 150};
    plat::scsi_pt_out out{};
    EXPECT_EQ(plat::scsi_passthrough(fd, q, out), plat::SCSI_PT_NOTCONN);
    ASSERT_TRUE(fa.control("up PhysicalDrive7"));
    // The short wait suited a call that had to fail; this one has to be answered, so it gets the
    // long one.
    q.timeout_ms = kAnswerWaitMs;
    EXPECT_EQ(plat::scsi_passthrough(fd, q, out), plat::SCSI_PT_OK);
    EXPECT_EQ(plat::cmddev_close(1023), -1);
}

// The same retry rules, now with faults made by the simulator. A fault with a count runs out
// within the allowed tries and the read succeeds: two silences leave the third try. A fault
// without a count lasts, so the tries are used up or the error is final.
TEST_F(Simulated, SctlWtrdOnEachFault) {
    struct row {
        const char *fault;
        int result, err;
    } rows[] = {
        {"fault PhysicalDrive7 busy times=3", 512, 0},
        {"fault PhysicalDrive7 check 6 0x29 times=2", 512, 0},
        {"fault PhysicalDrive7 silence times=2", 512, 0},
        {"fault PhysicalDrive7 silence", -1, EIO},
        {"fault PhysicalDrive7 short", -1, EIO},
        {"fault PhysicalDrive7 check 5 0x24", -1, EINVAL},
        {"fault PhysicalDrive7 status 0x30", -1, EIO},
        {"down PhysicalDrive7", -1, EIO},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fault);
        // Lasting faults of the previous row would otherwise still be in force.
        ASSERT_TRUE(control("clear PhysicalDrive7"));
        ASSERT_TRUE(control(r.fault));
        alignas(512) uint8_t buf[512] = {};
        // Needed for each row, since a successful read moves the position on by 512.
        plat::cmddev_seek(fd, 0xF000LL * 512, 0);
        errno = 0;
        EXPECT_EQ(sctl_wtrd(0, fd, buf, 512), r.result);
        if (r.result < 0) {
            EXPECT_EQ(errno, r.err);
        }
        // The sense is at offset 480, and its byte 12 is the additional code, here the 0x24 given
        // in the fault line.
        if (r.err == EINVAL) {
            EXPECT_EQ(buf[480 + 12], 0x24);
        }
    }
    ASSERT_TRUE(control("clear PhysicalDrive7"));
}

TEST_F(Simulated, InquiryOfTheCommandDevice) {
    TWIN_NEED(by_name(), "Wine opens no \\\\.\\ device by name: the open is the system's own");
    // The out-of-band names below bring up the out-of-band client's
    // endpoint: on a free port, not the default one every process would take.
    env_guard env;
    // Has to come before the first out-of-band name is used below, because that is when the
    // endpoint is brought up.
    env.set("DAXOM_IPSCPORT", std::to_string(twintest::free_port()).c_str());
    const sdev_inqinfo *i = daxocmddevinq("\\\\.\\PhysicalDrive7");
    ASSERT_NE(i, nullptr);
    // The vendor field is eight characters wide and keeps its trailing blank.
    EXPECT_STREQ(i->vendor, "QUENLOR ");
    EXPECT_EQ(i->cmddev, 1);
    EXPECT_EQ(i->serial, 64015);
    EXPECT_EQ(i->ldev, 0x10);
    EXPECT_STREQ(i->port, "CL1-B");
    EXPECT_EQ(daxocmddevinq("IPCMD-127.0.0.1-31000"), nullptr);
    // An out-of-band name goes to the out-of-band client, which refuses a
    // name without a port.
    EXPECT_EQ(daxocmddevopen("\\\\.\\IPCMD-127.0.0.1", 0, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    ipsctl_reset();
}

// Both INQUIRY pages of a command device go to the array on its socket:
// what it answers now (a vendor changed while it runs, its own sense) is
// what the host sees, and each shows in its record.
TEST_F(Simulated, InquiryAnsweredByTheArray) {
    // The rows run in order on one array: the changed vendor stays in force, so the row expecting
    // the first vendor has to come before it.
    TWIN_NEED(by_name(), "Wine opens no \\\\.\\ device by name: the open is the system's own");
    struct row {
        const char *name;
        const char *control;  // sent first, or null
        int page83;
        bool found;
        const char *vendor;  // standard page only
        const char *logline;
        const char *record;
    } rows[] = {
        {"standard", nullptr, 0, true, "QUENLOR ", nullptr, "inquiry"},
        {"page 0x83", nullptr, 1, true, nullptr, nullptr, "inquiry page=0x83"},
        {"vendor changed", "array A vendor=WVSTORE", 0, true, "WVSTORE ", nullptr, "inquiry"},
        {"array's sense", "fault PhysicalDrive7 check 5 0x26 times=1", 0, false, nullptr,
         "SKEY = 0x05, ASC  = 0x26\n", "fault=check"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.control) {
            ASSERT_TRUE(fa.control(r.control));
        }
        captured().clear();
        // Counted before and after, because the record keeps growing and rows share a filter: the
        // first and third both look for "inquiry". Exactly one more entry means one request
        // reached the array, neither answered locally nor sent twice.
        size_t before = fa.record_with({"PhysicalDrive7 INQUIRY", r.record}).size();
        const sdev_inqinfo *i = sdev_inq83(r.page83, 1, 0, "\\\\.\\PhysicalDrive7");
        EXPECT_EQ(fa.record_with({"PhysicalDrive7 INQUIRY", r.record}).size(), before + 1);
        // The array refused the command, so there is no record to return, and the key and code it
        // sent must appear in the log.
        if (!r.found) {
            EXPECT_EQ(i, nullptr);
            EXPECT_TRUE(logged(r.logline)) << log();
            continue;
        }
        ASSERT_NE(i, nullptr) << log();
        if (r.vendor) {
            EXPECT_STREQ(i->vendor, r.vendor);
        }
        // Checked for both pages: page 0x83 must yield the same serial, ldev and port as the
        // standard one, while the vendor is compared only where a row names it.
        EXPECT_EQ(i->serial, 64015);
        EXPECT_EQ(i->ldev, 0x10);
        EXPECT_STREQ(i->port, "CL1-B");
    }
}

}  // namespace
