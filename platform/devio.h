// Host devices opened by name (disks, volumes, SCSI port drivers), as the
// host layer asks for them: "\\.\PhysicalDrive1", "\\.\E:", "\\.\scsi2:",
// "\\.\Volume{...}". A handle is closed by its destructor.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

enum : unsigned {
    DEV_READ = 0x1,      // read access
    DEV_WRITE = 0x2,     // write access
    DEV_NOBUFFER = 0x4,  // unbuffered: reads in whole, aligned sectors
};

struct dev_impl;

class device {
public:
    device() = default;
    ~device() { close(); }
    device(const device &) = delete;
    device &operator=(const device &) = delete;

    // Opens an existing device, sharing read and write with others. access
    // 0 opens it for device control only. false with the system error kept.
    bool open(const char *name, unsigned access);
    void close();
    bool is_open() const { return impl_ != nullptr; }
    dev_impl *impl() const { return impl_; }

    // Absolute position for the next read; false with the error kept.
    bool seek(int64_t offset);
    // Reads up to n bytes: the count read, 0 at the end, -1 on failure.
    long read(void *buf, size_t n);
    // Writes back buffered data. 0 done, DEV_EWPROTECT the medium is write
    // protected, -1 any other failure (error kept).
    int flush();

private:
    dev_impl *impl_ = nullptr;
};

constexpr int DEV_EWPROTECT = -2;

// Command devices: opened by name for reading and writing without
// buffering, driven by the SCSI pass-through (scsi.h). A descriptor is a
// small index 0..CMDDEV_MAX-1 into this process's table of open command
// devices, so that it fits the int the layers above keep; never a handle.
constexpr int CMDDEV_MAX = 1024;
// The descriptor, or -1 with the system error kept (a device that does not
// exist: ERROR_FILE_NOT_FOUND / ENOENT; a full table: too many open files).
int cmddev_open(const char *name);
// 0, or -1 for a descriptor that is not open.
int cmddev_close(int fd);
// Moves the position of the next transfer: how 0 from the start, 1 from the
// current position. The new position, or -1 with the system error kept.
int64_t cmddev_seek(int fd, int64_t offset, int how);

// True when the devices come from a host description (DAXO_HOSTDESC names
// one on the Linux stand-in); always false on Windows.
bool dev_described();
// Forgets the loaded description and the changes made to it (tests).
void dev_reset();

}  // namespace plat
