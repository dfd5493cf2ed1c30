// Files, directories and drives. Paths are written the Windows way
// ("C:\DAXOM\log", "\DAXOM\log", relative "a\b"); '/' is accepted as a
// separator too. On Windows they go to the system unchanged. The Linux
// stand-in has one fixed drive, C:, whose root is the directory named by
// DAXO_ROOT ('/' when unset): "\DAXOM\log" and "C:\DAXOM\log" both name
// $DAXO_ROOT/DAXOM/log, and any other drive letter names nothing.
//
// Failing calls return -1 and leave the C runtime's errno set (the callers
// keep it in their error records).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plat {

// Open flags: the C runtime's values on the system's primary platform.
enum : int {
    FS_RDONLY = 0x0000,
    FS_WRONLY = 0x0001,
    FS_RDWR = 0x0002,
    FS_ACCMODE = 0x0003,
    FS_APPEND = 0x0008,
    FS_CREAT = 0x0100,
    FS_TRUNC = 0x0200,
    FS_EXCL = 0x0400,
    FS_TEXT = 0x4000,    // Windows only: newline translation; files are binary otherwise
    FS_BINARY = 0x8000,
    // Ours: refuse a link at the last component (a symbolic link on Linux,
    // a reparse point on Windows) instead of opening what it points to.
    FS_NOFOLLOW = 0x10000,
};
// Permission bits kept by fs_open.
enum : int { FS_IREAD = 0400, FS_IWRITE = 0200 };
// Access tests.
enum : int { FS_F_OK = 0, FS_W_OK = 2, FS_R_OK = 4 };
// Seek origins.
enum : int { FS_SEEK_SET = 0, FS_SEEK_CUR = 1, FS_SEEK_END = 2 };

enum class fs_type { none, file, dir, chardev, link, other };

struct fs_statrec {
    fs_type type;
    int64_t size;
    int64_t mtime;  // seconds since the epoch
};

struct fs_dirent {
    std::string name;
    fs_type type;  // of the entry itself: a link is reported as a link
};

int fs_open(const char *path, int flags, int perm);
// Opens an existing file that holds something only its user may set: the
// descriptor only when it is a plain file (no link at the last component,
// no device, no pipe), owned by the user this process runs as and writable
// by no one else (Windows: the owner SID and the DACL). The checks are made
// on the opened handle, so nothing can be swapped in between, and the open
// never blocks. -1 otherwise, errno ELOOP for a link, EPERM for a file of
// another owner or open to others' writes, EINVAL for anything not a plain
// file (a directory too, on both systems and in any mode).
int fs_open_private(const char *path, int flags);
// Opens an existing plain file for reading in text mode (links followed).
// Anything else (a pipe, a device, a directory) is refused with errno
// EINVAL on both systems; the open never blocks and the check is made on
// the opened handle (a directory, which Windows does not open as a file,
// by its attributes). Null on failure.
FILE *fs_fopen_regular(const char *path);
// Creates a new file that only this user may read and write; fails when
// anything exists at the name (a link included).
int fs_create_private(const char *path, int flags);
// Opens the null device for reading and writing.
int fs_open_null();
long fs_read(int fd, void *buf, size_t n);
long fs_write(int fd, const void *buf, size_t n);
int fs_close(int fd);
int64_t fs_lseek(int fd, int64_t off, int origin);
int fs_dup2(int from, int to);

int fs_access(const char *path, int mode);
int fs_stat(const char *path, fs_statrec *st);   // follows links
int fs_lstat(const char *path, fs_statrec *st);  // does not
int fs_unlink(const char *path);
// Removes a link (to a file or to a directory) without touching its target.
int fs_unlink_link(const char *path);
int fs_rename(const char *from, const char *to);
int fs_mkdir(const char *path);
int fs_rmdir(const char *path);
int fs_chdir(const char *path);
// The current directory in the system's path form (drive-qualified on
// Windows; on Linux "C:\..." inside the root, the Linux path outside it).
int fs_getcwd(char *buf, size_t n);
// Lists a directory without "." and "..".
int fs_list(const char *dir, std::vector<fs_dirent> &out);
// The first name matching a pattern such as "dir\*.txt"; -1 when none.
int fs_findfirst(const char *pattern, std::string &name);

// The process's current directory, kept and restored by handle so that a
// directory outside the root can be returned to.
struct fs_cwd_saved {
    int fd = -1;
    std::string path;
};
int fs_cwd_save(fs_cwd_saved &s);
int fs_cwd_restore(fs_cwd_saved &s);  // also releases the saved handle
void fs_cwd_release(fs_cwd_saved &s);

// Drives: numbers 1 (A) to 26 (Z).
int drive_current();
int drive_set(int drive);
bool drive_isfixed(int drive);

// The path in the operating system's own form (the mapping described
// above); false when it names nothing this system can reach.
bool fs_native(const char *path, std::string &out);
// As fs_native, into a caller's buffer, without allocating: usable where
// no allocation may happen.
bool fs_native_buf(const char *path, char *out, size_t n);

// Creation mask of the process; returns the previous one.
int fs_umask(int mask);

}  // namespace plat
