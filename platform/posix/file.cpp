/*
 * Runs file, directory and working-directory calls on Linux for callers that use DOS-style paths.
 * A path first passes through map_path, usually by way of a native on the stack, which turns
 * backslashes into slashes and puts rooted paths below DAXO_ROOT; the system call then gets the
 * mapped text. fs_getcwd maps the other way, and fs_findfirst builds on fs_list. Descriptors are
 * the kernel's own and belong to the caller.
 */
#include "platform/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

constexpr int kRootDrive = 3;  // C:

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Writes the mapped path into out; false when it does not fit or names a
// drive other than C:. Reads only the environment and the argument.
bool map_path(const char *path, char *out, size_t n) {
    if (!path || n == 0) return false;
    size_t o = 0;
    auto put = [&](char c) {
        // One byte is held back for the terminating zero, which is written without a further
        // check.
        if (o + 1 >= n) return false;
        out[o++] = is_sep(c) ? '/' : c;
        return true;
    };
    const char *p = path;
    bool rooted = false;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        // Setting bit 0x20 turns an ASCII capital into its small letter, so C: and c: are the same
        // drive.
        if ((p[0] | 0x20) != 'c') {
            errno = ENOENT;
            return false;
        }
        p += 2;
        rooted = is_sep(*p);  // "C:rel" is relative to the current directory
    } else if (is_sep(p[0])) {
        rooted = true;
    } else if (strcasecmp(p, "NUL") == 0) {
        p = "/dev/null";
        while (*p)
            if (!put(*p++)) return false;
        out[o] = '\0';
        return true;
    }
    if (rooted) {
        const char *root = getenv("DAXO_ROOT");
        if (!root || !*root) root = "/";
        size_t rl = strlen(root);
        while (rl > 1 && root[rl - 1] == '/') rl--;
        // The rest of a rooted path brings its own leading slash, so a root of / adds nothing and
        // other roots lose their trailing slashes. With DAXO_ROOT set to /srv/x/, "C:\a\b" becomes
        // /srv/x/a/b, while "C:a\b" becomes a/b.
        if (!(rl == 1 && root[0] == '/'))
            for (size_t i = 0; i < rl; i++)
                if (!put(root[i])) goto toolong;
    }
    while (*p)
        if (!put(*p++)) goto toolong;
    // "C:" alone and an empty path leave nothing to copy and mean the current directory.
    if (o == 0 && !put('.')) goto toolong;
    out[o] = '\0';
    return true;
toolong:
    errno = ENAMETOOLONG;
    return false;
}

// Holds one mapped path for the length of a call. buf may be used only when ok is true, so ok is
// tested before each system call.
struct native {
    char buf[4096];
    bool ok;
    explicit native(const char *p) { ok = map_path(p, buf, sizeof buf); }
};

fs_type type_of(mode_t m) {
    if (S_ISREG(m)) return fs_type::file;
    if (S_ISDIR(m)) return fs_type::dir;
    if (S_ISCHR(m)) return fs_type::chardev;
    if (S_ISLNK(m)) return fs_type::link;
    return fs_type::other;
}

// st may be null, which lets a caller ask just whether the path exists.
int fill(const struct stat &sb, fs_statrec *st) {
    if (st) {
        st->type = type_of(sb.st_mode);
        st->size = static_cast<int64_t>(sb.st_size);
        st->mtime = static_cast<int64_t>(sb.st_mtime);
    }
    return 0;
}

int native_flags(int flags) {
    int f = 0;
    switch (flags & FS_ACCMODE) {
    case FS_WRONLY: f = O_WRONLY; break;
    case FS_RDWR: f = O_RDWR; break;
    default: f = O_RDONLY; break;
    }
    if (flags & FS_APPEND) f |= O_APPEND;
    if (flags & FS_CREAT) f |= O_CREAT;
    if (flags & FS_TRUNC) f |= O_TRUNC;
    if (flags & FS_EXCL) f |= O_EXCL;
    if (flags & FS_NOFOLLOW) f |= O_NOFOLLOW;
    // Close-on-exec keeps these descriptors out of programs that the process starts later.
    return f | O_CLOEXEC;
}

}  // namespace

bool fs_native(const char *path, std::string &out) {
    native n(path);
    if (!n.ok) return false;
    out = n.buf;
    return true;
}

bool fs_native_buf(const char *path, char *out, size_t n) { return map_path(path, out, n); }

int fs_open(const char *path, int flags, int perm) {
    native n(path);
    if (!n.ok) return -1;
    // The mask drops the set-user-ID, set-group-ID and sticky bits from perm.
    return open(n.buf, native_flags(flags), static_cast<mode_t>(perm & 0777));
}

// A descriptor opened non-blocking: 0 when it is a regular file (and, with
// own, ours and writable by nobody else), now blocking again; else the errno.
static int plain_file_opened(int fd, bool own) {
    struct stat sb;
    // The checks look at the open descriptor, not at the path, so they hold for this very file
    // even if the name is given to another one meanwhile.
    if (fstat(fd, &sb) != 0) return errno;
    if (!S_ISREG(sb.st_mode)) return EINVAL;
    if (own && (sb.st_uid != geteuid() || (sb.st_mode & (S_IWGRP | S_IWOTH)))) return EPERM;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return errno;
    return 0;
}

// Opens an existing file only. The create and truncate flags are taken out, so a file that fails
// the ownership check has not been emptied by then, and a symbolic link as the last part of the
// path is refused.
int fs_open_private(const char *path, int flags) {
    native n(path);
    if (!n.ok) return -1;
    // Non-blocking, so that a FIFO planted at the name cannot hold us.
    int fd = open(n.buf, (native_flags(flags) & ~(O_CREAT | O_TRUNC | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // A directory opened for writing fails before it can be looked at.
        if (errno == EISDIR) errno = EINVAL;
        return -1;
    }
    if (int err = plain_file_opened(fd, true)) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

FILE *fs_fopen_regular(const char *path) {
    native n(path);
    if (!n.ok) return nullptr;
    // Non-blocking: a FIFO without a writer would hold a plain open.
    int fd = open(n.buf, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    int err = plain_file_opened(fd, false);
    // Once fdopen succeeds the stream owns fd and fclose will close it; if it fails, fd is still
    // ours and is closed below, with the cause kept across close.
    FILE *fp = err ? nullptr : fdopen(fd, "r");
    if (!fp) {
        if (!err) err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}

int fs_create_private(const char *path, int flags) {
    native n(path);
    if (!n.ok) return -1;
    // O_EXCL makes the open fail when the name exists, even as a dangling link, so the file is a
    // new one. Mode 0600 gives access to the owner alone.
    return open(n.buf, native_flags(flags) | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

int fs_open_null() { return open("/dev/null", O_RDWR); }

long fs_read(int fd, void *buf, size_t n) { return static_cast<long>(read(fd, buf, n)); }
long fs_write(int fd, const void *buf, size_t n) { return static_cast<long>(write(fd, buf, n)); }
int fs_close(int fd) {
    // Linux releases the descriptor even when close is interrupted: a retry
    // could close a descriptor opened meanwhile.
    if (close(fd) == 0 || errno == EINTR) return 0;
    return -1;
}
int64_t fs_lseek(int fd, int64_t off, int origin) {
    int w = origin == FS_SEEK_CUR ? SEEK_CUR : origin == FS_SEEK_END ? SEEK_END : SEEK_SET;
    return static_cast<int64_t>(lseek(fd, static_cast<off_t>(off), w));
}
// When the numbers differ, the copy does not take over close-on-exec, so it stays open in a
// started program even if from does not.
int fs_dup2(int from, int to) { return dup2(from, to) < 0 ? -1 : 0; }

int fs_access(const char *path, int mode) {
    native n(path);
    if (!n.ok) return -1;
    int m = mode == FS_F_OK ? F_OK : ((mode & FS_R_OK) ? R_OK : 0) | ((mode & FS_W_OK) ? W_OK : 0);
    return access(n.buf, m);
}

int fs_stat(const char *path, fs_statrec *st) {
    native n(path);
    struct stat sb;
    if (!n.ok || stat(n.buf, &sb) != 0) return -1;
    return fill(sb, st);
}

int fs_lstat(const char *path, fs_statrec *st) {
    native n(path);
    struct stat sb;
    if (!n.ok || lstat(n.buf, &sb) != 0) return -1;
    return fill(sb, st);
}

int fs_unlink(const char *path) {
    native n(path);
    return n.ok ? unlink(n.buf) : -1;
}

// unlink removes a symbolic link itself and not what it points to, so links need no call of their
// own.
int fs_unlink_link(const char *path) { return fs_unlink(path); }

int fs_rename(const char *from, const char *to) {
    native a(from), b(to);
    return a.ok && b.ok ? rename(a.buf, b.buf) : -1;
}

int fs_mkdir(const char *path) {
    native n(path);
    return n.ok ? mkdir(n.buf, 0755) : -1;
}

int fs_rmdir(const char *path) {
    native n(path);
    return n.ok ? rmdir(n.buf) : -1;
}

int fs_chdir(const char *path) {
    native n(path);
    return n.ok ? chdir(n.buf) : -1;
}

int fs_getcwd(char *buf, size_t n) {
    char cwd[4096];
    if (!buf || n == 0) {
        errno = EINVAL;
        return -1;
    }
    if (!getcwd(cwd, sizeof cwd)) return -1;
    const char *root = getenv("DAXO_ROOT");
    if (!root || !*root) root = "/";
    size_t rl = strlen(root);
    while (rl > 1 && root[rl - 1] == '/') rl--;
    // With root /srv/x, the directory /srv/x/a gives "C:\a" and /srv/x itself gives "C:\". The
    // character after the prefix must be a slash or the end, so /srv/xy does not count as below
    // the root.
    bool allroot = rl == 1 && root[0] == '/';
    std::string out;
    if (allroot) {
        out = "C:" + std::string(cwd);
    } else if (strncmp(cwd, root, rl) == 0 && (cwd[rl] == '/' || cwd[rl] == '\0')) {
        out = "C:" + std::string(cwd + rl);
        if (out.size() == 2) out += '\\';
    } else {
        out = cwd;  // outside the root: the Linux path itself
    }
    if (out.compare(0, 2, "C:") == 0)
        for (char &c : out)
            if (c == '/') c = '\\';
    if (out.size() + 1 > n) {
        errno = ERANGE;
        return -1;
    }
    memcpy(buf, out.c_str(), out.size() + 1);
    return 0;
}

int fs_list(const char *dir, std::vector<fs_dirent> &out) {
    native n(dir);
    if (!n.ok) return -1;
    DIR *d = opendir(n.buf);
    if (!d) return -1;
    // out is cleared only once the directory is open, so a failed call leaves the caller's list as
    // it was.
    out.clear();
    int dfd = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat sb;
        fs_type t = fs_type::none;
        // An entry that is removed between readdir and this call stays in the list with type none.
        // Links are not followed and show as links.
        if (fstatat(dfd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0) t = type_of(sb.st_mode);
        out.push_back(fs_dirent{e->d_name, t});
    }
    closedir(d);
    return 0;
}

int fs_findfirst(const char *pattern, std::string &name) {
    if (!pattern) {
        errno = EINVAL;
        return -1;
    }
    std::string p = pattern, dir = ".", pat = p;
    size_t cut = p.find_last_of("\\/");
    if (cut != std::string::npos) {
        // The separator is kept for "\x" and "C:\x", because an empty string or "C:" would mean
        // the current directory. "C:\*.txt" gives "C:\" and "*.txt"; "a\b*.c" gives "a" and
        // "b*.c".
        dir = p.substr(0, cut == 0 || (cut == 2 && p[1] == ':') ? cut + 1 : cut);
        pat = p.substr(cut + 1);
    }
    std::vector<fs_dirent> ents;
    if (fs_list(dir.c_str(), ents) != 0) return -1;
    for (const fs_dirent &e : ents)
        if (fnmatch(pat.c_str(), e.name.c_str(), 0) == 0) {
            // The first match in directory order wins, which need not be the first by name. The
            // match heeds case, and name has no directory part.
            name = e.name;
            return 0;
        }
    errno = ENOENT;
    return -1;
}

int fs_cwd_save(fs_cwd_saved &s) {
    // A descriptor still leads back to the directory after it has been renamed, which a saved path
    // would not. Each save must be ended by a restore or a release, or the descriptor stays open.
    s.fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return s.fd < 0 ? -1 : 0;
}

int fs_cwd_restore(fs_cwd_saved &s) {
    int r = s.fd < 0 ? -1 : fchdir(s.fd);
    // The release closes the descriptor and may change errno, so the result of fchdir is kept
    // across it. The saved state is used up even when fchdir fails.
    int e = errno;
    fs_cwd_release(s);
    errno = e;
    return r;
}

void fs_cwd_release(fs_cwd_saved &s) {
    if (s.fd >= 0) close(s.fd);
    // With -1 stored, a second release does nothing and cannot close a descriptor that has since
    // got the same number.
    s.fd = -1;
}

int drive_current() { return kRootDrive; }
int drive_set(int drive) {
    if (drive == kRootDrive) return 0;
    errno = EACCES;
    return -1;
}
bool drive_isfixed(int drive) { return drive == kRootDrive; }

int fs_umask(int mask) { return static_cast<int>(umask(static_cast<mode_t>(mask))); }

}  // namespace plat
