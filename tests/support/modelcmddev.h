// The array simulator's model served in this process through the Windows
// pass-through seam (plat::scsi_set_ioctl): Wine refuses the pass-through
// on its disks, so a command device here is a temporary file opened as one,
// and each request the Windows layer lays out is decoded and answered by
// the model as the driver would. One at a time per process.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace fakearray {
class model;
}

namespace twintest {

class model_cmddev {
public:
    // True where the seam reaches the real layer (Windows).
    static bool supported();
    model_cmddev();
    ~model_cmddev();  // removes the seam, closes the devices, removes the files
    model_cmddev(const model_cmddev &) = delete;
    model_cmddev &operator=(const model_cmddev &) = delete;

    // Loads the description and installs the seam; false with why().
    bool start(const std::string &description);
    // Opens the model's device dev as a command device: its descriptor, or -1.
    int open(const std::string &dev);
    // One control line (fault, clear, down, up); true when applied.
    bool control(const std::string &line);
    // The raw requests the layer handed to the driver call, one per call.
    struct call {
        uint32_t code, inlen, outlen;
        std::vector<uint8_t> header;  // the 56-byte header as it came
        const void *data;             // its data buffer
    };
    const std::vector<call> &calls() const { return calls_; }
    // The system error the next call fails with (0: none).
    void fail_next(uint32_t error) { fail_next_ = error; }
    fakearray::model &model() { return *model_; }
    const std::string &why() const { return why_; }

private:
    static uint32_t ioctl(int fd, uint32_t code, void *buf, uint32_t inlen, uint32_t outlen);
    uint32_t serve(int fd, uint32_t code, uint8_t *buf, uint32_t inlen, uint32_t outlen);
    std::unique_ptr<fakearray::model> model_;
    std::string dir_, why_;
    std::vector<std::pair<int, std::string>> fds_;
    std::vector<call> calls_;
    uint32_t fail_next_ = 0;
};

}  // namespace twintest
