// The OS file layer: descriptor I/O and directory calls that repeat
// interrupted calls, force the modes the system relies on and leave every
// failure in the error state. Also the product's root drive: the first
// fixed drive that holds \DAXOM.
#pragma once
#include <cstdint>

#include "platform/file.h"

// Open flags, access tests and seek origins (the runtime's values).
enum : int {
    OSD_RDONLY = plat::FS_RDONLY,
    OSD_WRONLY = plat::FS_WRONLY,
    OSD_RDWR = plat::FS_RDWR,
    OSD_APPEND = plat::FS_APPEND,
    OSD_CREAT = plat::FS_CREAT,
    OSD_TRUNC = plat::FS_TRUNC,
    OSD_EXCL = plat::FS_EXCL,
    OSD_TEXT = plat::FS_TEXT,
    OSD_NOFOLLOW = plat::FS_NOFOLLOW,
    OSD_SEEK_SET = plat::FS_SEEK_SET,
    OSD_SEEK_CUR = plat::FS_SEEK_CUR,
    OSD_SEEK_END = plat::FS_SEEK_END,
};

// File object flags.
enum : uint32_t {
    OSD_FREAD = 0x1,
    OSD_FWRITE = 0x2,
    OSD_FDEFER = 0x10,     // not opened when created
    OSD_FBUFFER = 0x20,    // buffered
    OSD_FLATCHVAL = 0x40,  // a latch value was given
    OSD_FLATCH = 0x80,     // latching on
    OSD_FWCB = 0x100,      // writes go through the write callback
    OSD_FINUSE = 0x1000,
};

struct osd_file;
// Write callback: state, file, data, length; the count written or negative.
typedef int (*osd_wcb)(void *state, osd_file *f, const void *data, int length);
struct osd_wcbrec {
    osd_wcb fn;
    void *state;
};

// Buffer block of a buffered file object.
constexpr int FL_BUFFILL = 3616;  // normal fill
constexpr int FL_LATCHMAX = 480;  // slack for a latched record
struct fl_buffer {
    char data[FL_BUFFILL + FL_LATCHMAX];
    int cursor;
    int count;
};
static_assert(sizeof(fl_buffer::data) == 4096);

struct osd_file {
    int fd;  // -1 while not open
    uint32_t flags;
    fl_buffer *buf;
    int latch;
    osd_wcb wcb;
    void *wcbstate;
};

const char *osd_rootpath(const char *path);
int osd_isfixed(int drive);
int osd_abspath(const char *path, char *buf, int size);
int osd_getcwd(char *buf, int size);
int osd_chdir(const char *path);
int osd_open(const char *path, int flags, int perm, osd_file *f);
int osd_read(osd_file *f, void *buf, int size, int min);
int osd_write(osd_file *f, const void *data, int size);
int osd_close(osd_file *f);
int64_t osd_lseek(osd_file *f, int64_t off, int origin);
int osd_unlink(const char *path);
int osd_mkdirs(const char *path, int perm);
int osd_mkdirs_q(const char *path, int perm);
int osd_rmtree(const char *dir);
int osd_stat(const char *path, plat::fs_statrec *st);
int osd_fsize(const char *path, int64_t *size);
const char *osd_opendir(const char *pattern);

// Forgets the root drive so that the next osd_rootpath probes again.
void osd_reset();
