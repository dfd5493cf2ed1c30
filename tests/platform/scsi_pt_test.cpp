// The Windows command-device pass-through (SCSI_PASS_THROUGH_DIRECT, its
// 256-byte sense area, the status and length decoding, the call's failures)
// against the array simulator's model, through the seam at the driver call.
// Wine refuses the pass-through on its disks; the Linux stand-in has no such
// call and its own tests against the simulator's process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/daxopprc.h"
#include "fakearray/model.h"
#include "platform/scsi.h"
#include "support/modelcmddev.h"

#ifdef _WIN32
namespace {

using twintest::model_cmddev;

struct ScsiPassThrough : ::testing::Test {
    model_cmddev mc;
    int fd = -1;
    void SetUp() override {
        ASSERT_TRUE(mc.start("array A serial=64015 type=01 model=3\n"
                             "cmddev A CM0 cm0 port=1 target=2 lun=3 ldev=0x10\n"))
            << mc.why();
        fd = mc.open("CM0");
        ASSERT_GE(fd, 0);
    }
    template <typename T>
    static T field(const std::vector<uint8_t> &h, size_t off) {
        T v;
        std::memcpy(&v, h.data() + off, sizeof v);
        return v;
    }
};

// What the layer hands to the driver: the 56-byte header (its size first),
// the direction and time-out in the driver's terms, the data buffer in
// place, and a 255-byte sense request into the area at 56.
TEST_F(ScsiPassThrough, RequestLayout) {
    struct row {
        uint8_t cdblen, dir;
        uint32_t len, timeout_ms;
        uint8_t data_in;      // SCSI_IOCTL_DATA_OUT 0, _IN 1, _UNSPECIFIED 2
        uint32_t timeout_s;   // timeout_ms / 1000 + 2
    } rows[] = {
        {10, plat::SCSI_DIR_IN, 512, 150, 1, 2},
        {10, plat::SCSI_DIR_OUT, 1024, 30000, 0, 32},
        {6, plat::SCSI_DIR_NONE, 0, 999, 2, 2},
        {20, plat::SCSI_DIR_IN, 512, 1000, 1, 3},  // a CDB longer than 16 is cut
    };
    for (const row &r : rows) {
        SCOPED_TRACE(int(r.cdblen));
        alignas(512) uint8_t buf[1024] = {};
        plat::scsi_pt_req q{{0x28, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, r.cdblen, r.dir, buf, r.len,
                            r.timeout_ms};
        if (r.cdblen == 6) q.cdb[0] = 0x00;  // TEST UNIT READY
        plat::scsi_pt_out out{};
        size_t before = mc.calls().size();
        plat::scsi_passthrough(fd, q, out);
        ASSERT_EQ(mc.calls().size(), before + 1);
        const model_cmddev::call &c = mc.calls().back();
        EXPECT_EQ(c.code, 0x4D014u);  // IOCTL_SCSI_PASS_THROUGH_DIRECT
        EXPECT_EQ(c.inlen, 56u);
        EXPECT_EQ(c.outlen, 56u + 256u);
        const std::vector<uint8_t> &h = c.header;
        EXPECT_EQ(field<uint16_t>(h, 0), 56);                  // Length
        uint8_t cdblen = r.cdblen > 16 ? 16 : r.cdblen;
        EXPECT_EQ(h[6], cdblen);                               // CdbLength
        EXPECT_EQ(h[7], 255);                                  // SenseInfoLength
        EXPECT_EQ(h[8], r.data_in);                            // DataIn
        EXPECT_EQ(field<uint32_t>(h, 12), r.len);              // DataTransferLength
        EXPECT_EQ(field<uint32_t>(h, 16), r.timeout_s);        // TimeOutValue
        EXPECT_EQ(c.data, static_cast<const void *>(buf));     // DataBuffer
        EXPECT_EQ(field<uint32_t>(h, 32), 56u);                // SenseInfoOffset
        EXPECT_EQ(std::memcmp(h.data() + 36, q.cdb, cdblen), 0);
        if (cdblen < 16) {
            EXPECT_EQ(h[36 + cdblen], 0);
        }
    }
}

// The model's answers as the layer decodes them: status, transferred
// length, sense bytes and their count, data in place.
TEST_F(ScsiPassThrough, AnswersDecoded) {
    struct row {
        const char *fault;  // control line, or null
        uint32_t status, xferred;
        int key, asc;
    } rows[] = {
        {nullptr, 0, 512, -1, 0},
        {"fault CM0 short times=1", 0, 256, -1, 0},
        {"fault CM0 busy times=1", 8, 0, -1, 0},
        {"fault CM0 check 5 0x24 times=1", 2, 0, 5, 0x24},
        {"fault CM0 status 0x30 times=1", 0x30, 0, -1, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fault ? r.fault : "plain");
        if (r.fault) {
            ASSERT_TRUE(mc.control(r.fault));
        }
        alignas(512) uint8_t buf[512] = {};
        plat::scsi_pt_req q{{0x28, 0, 0, 0, 0xF0, 0x00, 0, 0, 1, 0}, 10, plat::SCSI_DIR_IN, buf, 512, 150};
        plat::scsi_pt_out out{};
        std::memset(&out, 0xAA, sizeof out);
        ASSERT_EQ(plat::scsi_passthrough(fd, q, out), plat::SCSI_PT_OK);
        EXPECT_EQ(out.status, r.status);
        EXPECT_EQ(out.xferred, r.xferred);
        if (r.key >= 0) {
            EXPECT_GT(out.senselen, 13u);
            EXPECT_EQ(out.sense[2] & 0x0F, r.key);
            EXPECT_EQ(out.sense[12], r.asc);
        } else {
            EXPECT_EQ(out.senselen, 0u);
            EXPECT_EQ(out.sense[0], 0);  // the whole area cleared, not left as it was
        }
        if (r.status == 0 && r.xferred == 512) {
            EXPECT_STREQ(reinterpret_cast<char *>(buf), SYSDATA_SIG_TYPE01);
        }
    }
    // The INQUIRY the model gives for the device, in place.
    alignas(512) uint8_t inq[255] = {};
    plat::scsi_pt_req q{{0x12, 0, 0, 0, 0xFF, 0}, 6, plat::SCSI_DIR_IN, inq, 255, 1000};
    plat::scsi_pt_out out{};
    ASSERT_EQ(plat::scsi_passthrough(fd, q, out), plat::SCSI_PT_OK);
    EXPECT_EQ(out.status, 0u);
    auto devs = mc.model().devices();
    ASSERT_FALSE(devs.empty());
    std::vector<uint8_t> want = mc.model().inquiry(*devs[0].first, *devs[0].second);
    ASSERT_FALSE(want.empty());
    ASSERT_LE(want.size(), sizeof inq);
    EXPECT_EQ(std::vector<uint8_t>(inq, inq + want.size()), want);
}

// The driver call's failures: the three the layer names, any other as a
// plain failure; a command device that is not open never reaches the call.
TEST_F(ScsiPassThrough, CallFailures) {
    struct row {
        uint32_t error;
        int rc;
    } rows[] = {
        {21, plat::SCSI_PT_NOTREADY},    // ERROR_NOT_READY
        {1167, plat::SCSI_PT_NOTCONN},   // ERROR_DEVICE_NOT_CONNECTED
        {1117, plat::SCSI_PT_IODEV},     // ERROR_IO_DEVICE
        {5, plat::SCSI_FAIL},            // ERROR_ACCESS_DENIED
        {1, plat::SCSI_FAIL},            // ERROR_INVALID_FUNCTION: what Wine answers
    };
    uint8_t buf[512];
    plat::scsi_pt_req q{{0x28, 0, 0, 0, 0xF0, 0x00, 0, 0, 1, 0}, 10, plat::SCSI_DIR_IN, buf, 512, 150};
    for (const row &r : rows) {
        SCOPED_TRACE(r.error);
        mc.fail_next(r.error);
        plat::scsi_pt_out out{};
        EXPECT_EQ(plat::scsi_passthrough(fd, q, out), r.rc);
    }
    size_t before = mc.calls().size();
    plat::scsi_pt_out out{};
    EXPECT_EQ(plat::scsi_passthrough(1023, q, out), plat::SCSI_FAIL);
    EXPECT_EQ(mc.calls().size(), before);
    EXPECT_EQ(plat::scsi_passthrough(fd, q, out), plat::SCSI_PT_OK);  // the seam serves on
}

}  // namespace
#endif
