/*
 * Serves a simulated array through the pass-through hook. The hook is a plain function without a
 * context, so a process-wide pointer names the one object that answers, and start claims it before
 * installing the hook. Opening a device makes an empty temporary file and pairs its descriptor
 * with the model's device name; a request arriving on that descriptor is unpacked, run by the
 * model, and its status, data and sense are written back into the caller's buffers.
 */
#include "modelcmddev.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fakearray/model.h"
#include "platform/devio.h"
#include "platform/procrun.h"
#include "platform/scsi.h"
#include "platform/sysinfo.h"

namespace fs = std::filesystem;

namespace twintest {

namespace {

std::atomic<model_cmddev *> g_served{nullptr};
std::atomic<int> g_count{0};

// The 64-bit direct pass-through header, as the driver reads it.
constexpr size_t kHdr = 56, kSense = 256;
// The pointer needs 8-byte alignment, so 4 bytes of padding follow the time-out at 16 and the
// buffer lands at 24; with 16 CDB bytes from 36 and the final padding the header comes to 56.
constexpr size_t oStatus = 2, oCdbLen = 6, oSenseLen = 7, oDataIn = 8, oLen = 12, oBuffer = 24, oSenseOff = 32,
                 oCdb = 36;
constexpr uint32_t kIoctlDirect = 0x4D014;  // IOCTL_SCSI_PASS_THROUGH_DIRECT
constexpr uint32_t kInvalidParameter = 87, kDeviceNotConnected = 1167;

uint32_t u32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

bool model_cmddev::supported() { return std::string(plat::proc_exe_suffix()) == ".exe"; }

model_cmddev::model_cmddev() : model_(std::make_unique<fakearray::model>()) {
    std::error_code ec;
    // The process id keeps parallel test processes apart, the counter keeps objects within one
    // process apart.
    fs::path d = fs::temp_directory_path(ec) /
                 ("twinmc_" + std::to_string(plat::proc_id()) + "_" + std::to_string(g_count++));
    fs::create_directories(d, ec);
    dir_ = d.string();
}

model_cmddev::~model_cmddev() {
    model_cmddev *self = this;
    // Only the object being served takes the hook away; one whose start was refused leaves the
    // other's service running.
    if (g_served.compare_exchange_strong(self, nullptr)) plat::scsi_set_ioctl(nullptr);
    for (auto &f : fds_) plat::cmddev_close(f.first);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

bool model_cmddev::start(const std::string &description) {
    if (!model_->load(description, why_)) return false;
    model_cmddev *none = nullptr;
    // The exchange succeeds only while no object is served, so a second start fails and does not
    // redirect the first one's requests.
    if (!g_served.compare_exchange_strong(none, this)) {
        why_ = "another model is served";
        return false;
    }
    plat::scsi_set_ioctl(&model_cmddev::ioctl);
    return true;
}

int model_cmddev::open(const std::string &dev) {
    fs::path f = fs::path(dir_) / (dev + ".dev");
    // Creates the file, or empties an old one, so that there is something to open.
    std::ofstream(f, std::ios::binary).write("", 0);
    int fd = plat::cmddev_open(f.string().c_str());
    if (fd >= 0) fds_.emplace_back(fd, dev);
    return fd;
}

bool model_cmddev::control(const std::string &line) { return model_->apply(line).empty(); }

uint32_t model_cmddev::ioctl(int fd, uint32_t code, void *buf, uint32_t inlen, uint32_t outlen) {
    model_cmddev *m = g_served.load();
    return m ? m->serve(fd, code, static_cast<uint8_t *>(buf), inlen, outlen) : kDeviceNotConnected;
}

uint32_t model_cmddev::serve(int fd, uint32_t code, uint8_t *buf, uint32_t inlen, uint32_t outlen) {
    void *data = nullptr;
    std::memcpy(&data, buf + oBuffer, sizeof data);
    // Recorded ahead of the checks, so refused and deliberately failed calls show up in calls()
    // too.
    calls_.push_back({code, inlen, outlen, std::vector<uint8_t>(buf, buf + kHdr), data});
    if (uint32_t e = fail_next_) {
        // Cleared before returning: the error hits one call and the next is served normally.
        fail_next_ = 0;
        return e;
    }
    // The reply must have room for the header and a full sense area, that is at least 56 + 256 =
    // 312 bytes.
    if (code != kIoctlDirect || inlen < kHdr || outlen < kHdr + kSense || buf[0] != kHdr) return kInvalidParameter;
    std::string dev;
    for (auto &f : fds_)
        if (f.first == fd) dev = f.second;
    if (dev.empty() || model_->is_down(dev)) return kDeviceNotConnected;
    int cdblen = buf[oCdbLen];
    uint32_t len = u32(buf + oLen);
    // Windows: 0 out, 1 in, 2 neither; the model speaks the layer's own codes.
    int dir = buf[oDataIn] == 1 ? plat::SCSI_DIR_IN : buf[oDataIn] == 0 ? plat::SCSI_DIR_OUT : plat::SCSI_DIR_NONE;
    const uint8_t *out = dir == plat::SCSI_DIR_OUT ? static_cast<const uint8_t *>(data) : nullptr;
    fakearray::reply r = model_->passthrough(dev, buf + oCdb, cdblen, dir, len, out, out ? len : 0);
    if (!r.send) return kDeviceNotConnected;  // no answer: the path is gone
    if (dir == plat::SCSI_DIR_IN && data) std::memcpy(data, r.data.data(), std::min<size_t>(r.data.size(), len));
    buf[oStatus] = static_cast<uint8_t>(r.status);
    uint32_t xferred = r.xferred;
    // The length field goes in as the size wanted and comes back as the count moved.
    std::memcpy(buf + oLen, &xferred, 4);
    uint32_t senseoff = u32(buf + oSenseOff);
    // Sense is cut to what the model gave, what the caller asked for and what fits behind the
    // offset. With 18 bytes of sense, 32 asked and 312 - 56 = 256 free, 18 are copied. The
    // comparison keeps the unsigned subtraction from wrapping when the offset lies past the end.
    size_t n = std::min<size_t>({r.sense.size(), buf[oSenseLen], outlen > senseoff ? outlen - senseoff : 0});
    if (n) std::memcpy(buf + senseoff, r.sense.data(), n);
    buf[oSenseLen] = static_cast<uint8_t>(n);
    return 0;
}

}  // namespace twintest
