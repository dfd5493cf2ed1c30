/*
 * Wraps descriptor I/O, directory calls and the search for the root drive, reporting failure by
 * return value and, in most cases, through dg_seterr. An osd_file is usable between a successful
 * osd_open and osd_close; outside that its fd is -1 and bad_file makes the I/O calls refuse it.
 * osd_abspath and osd_rmtree change the working directory of the whole process for a while, so
 * nothing else may depend on relative paths meanwhile. osd_rootpath and osd_opendir return static
 * buffers that their next call overwrites.
 */
#include "foundation/sdaxofl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/daxodg.h"

namespace {

constexpr const char *kSrc = "sdaxofl";
constexpr const char *kBadArg = "NULL parameter or invalid OSD file descriptor.";

// -1 means not probed yet; osd_rootpath keeps its result here until osd_reset.
int g_root = -1;  // root drive, 1 (A) to 26 (Z)

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool has_drive(const char *p) {
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}
bool bad_file(const osd_file *f) { return !f || f->fd < 0; }

// Prints the specific error and empties the state, so that the caller can leave a more general
// error in its place.
void report_clear() {
    dg_prterr();
    dg_clrerr();
}

// The lines of an internal error; the caller returns a failure instead of
// parking the process.
void internal_error(int line) {
    dg_log("Assert (%s) failed at line %d in file %s\n", "condition", line, kSrc);
    dg_evlog(2, "[DAXOM_004] Fatal DAXOM internal error: daxom assert failure\n");
}

int mkdirs(const char *path, bool quiet) {
    if (!path) {
        if (!quiet) dg_seterr(1, kSrc, __LINE__, "NULL parameter.");
        return -1;
    }
    // Several leading separators are cut down to one. A path with nothing in it counts as done.
    const char *p = path;
    while (is_sep(p[0]) && is_sep(p[1])) p++;
    if (!*p) return 0;
    char c[256];
    size_t len = strlen(p);
    if (len >= sizeof c) {
        // A cut copy would create some other directory.
        errno = ENAMETOOLONG;
        if (!quiet) dg_seterr(0, kSrc, __LINE__, "mkdir", "Making directory '%s' .", path);
        return -1;
    }
    memcpy(c, p, len + 1);
    // The scan starts one past the start of the path, so the root itself is never created.
    // "C:\a\b" starts at index 3: the separator at 4 gives "C:\a", and the call after the loop
    // makes "C:\a\b".
    size_t start = has_drive(c) ? 2 : 0;
    for (size_t i = start + 1; i < len; i++) {
        if (!is_sep(c[i])) continue;
        c[i] = '\0';
        // EEXIST is accepted because the directory may appear between the test and the call, or
        // exist without passing the access test.
        if (plat::fs_access(c, plat::FS_R_OK | plat::FS_W_OK) != 0 && plat::fs_mkdir(c) != 0 && errno != EEXIST) {
            if (!quiet) dg_seterr(0, kSrc, __LINE__, "mkdir", "Making directory '%s' .", c);
            return -1;
        }
        // Puts the cut separator back for the next level; a "/" in the input becomes a backslash.
        c[i] = '\\';
    }
    if (plat::fs_mkdir(c) != 0 && errno != EEXIST) {
        if (!quiet) dg_seterr(0, kSrc, __LINE__, "mkdir", "Making directory '%s' .", c);
        return -1;
    }
    return 0;
}

}  // namespace

void osd_reset() { g_root = -1; }

int osd_isfixed(int drive) { return drive >= 1 && drive <= 26 && plat::drive_isfixed(drive) ? 1 : 0; }

const char *osd_rootpath(const char *path) {
    static char buf[4096];
    if (g_root < 0) {
        int cur = plat::drive_current();
        for (int d = 1; d <= 26; d++) {
            // The tested path has no drive letter, so the drive has to be made current first. The
            // fixed-drive check comes before that, which keeps other drives from being selected.
            // After a hit the process stays on the found drive.
            if (osd_isfixed(d) && plat::drive_set(d) == 0 && plat::fs_access("\\DAXOM", plat::FS_F_OK) == 0) {
                g_root = d;
                break;
            }
        }
        // No drive matched: go back to the drive that was current and remember it, so that later
        // calls do not probe again.
        if (g_root < 0) {
            plat::drive_set(cur);
            g_root = cur;
        }
    }
    // A null path means the root. Only a path that starts with a separator gets the drive: with
    // g_root 4, "\log" becomes "D:\log", while "C:\x" and "x\y" are returned as they are.
    if (!path) path = "\\";
    if ((has_drive(path) && is_sep(path[2])) || !is_sep(path[0]))
        snprintf(buf, sizeof buf, "%s", path);
    else
        snprintf(buf, sizeof buf, "%c:%s", 'A' + g_root - 1, path);
    return buf;
}

int osd_getcwd(char *buf, int size) {
    if (!buf || size <= 0 || plat::fs_getcwd(buf, static_cast<size_t>(size)) != 0) {
        dg_seterr(0, kSrc, __LINE__, "getcwd", "Retrieving current working directory.");
        return -1;
    }
    return 0;
}

int osd_chdir(const char *path) {
    if (!path || plat::fs_chdir(path) != 0) {
        dg_seterr(0, kSrc, __LINE__, "chdir", "Changing current working directory.");
        return -1;
    }
    return 0;
}

// A path with drive and root is copied, and one with a leading separator gets the root drive;
// neither is checked for existence. A relative path is resolved by changing into it and asking for
// the working directory, so it must name an existing directory.
int osd_abspath(const char *path, char *buf, int size) {
    if (!path || !buf || size <= 0) {
        dg_seterr(1, kSrc, __LINE__, "NULL parameter.");
        return -1;
    }
    const char *src = nullptr;
    if (has_drive(path) && is_sep(path[2]))
        src = path;
    else if (is_sep(path[0]))
        src = osd_rootpath(path);
    if (src) {
        // The terminator needs a place too: "C:\x" has 4 characters and needs a size of at least
        // 5.
        if (strlen(src) >= static_cast<size_t>(size)) {
            dg_seterr(1, kSrc, __LINE__, "Translating absolute path.");
            return -1;
        }
        memcpy(buf, src, strlen(src) + 1);
        return 0;
    }
    plat::fs_cwd_saved saved;
    if (plat::fs_cwd_save(saved) != 0) {
        dg_seterr(0, kSrc, __LINE__, "getcwd", "Retrieving current working directory.");
    } else if (osd_chdir(path) == 0) {
        int got = osd_getcwd(buf, size);
        // Restored even when osd_getcwd failed, so the process does not stay in path. If the
        // restore itself fails the result is -1, although buf may already be filled.
        if (plat::fs_cwd_restore(saved) != 0)
            dg_seterr(0, kSrc, __LINE__, "chdir", "Changing current working directory.");
        else if (got == 0)
            return 0;
    }
    plat::fs_cwd_release(saved);
    report_clear();
    dg_seterr(1, kSrc, __LINE__, "Translating absolute path.");
    return -1;
}

int osd_open(const char *path, int flags, int perm, osd_file *f) {
    if (!f || !path) {
        dg_seterr(1, kSrc, __LINE__, "NULL parameter.");
        return -1;
    }
    // Set before the attempt, so that after a failed open the other calls see a closed file.
    f->fd = -1;
    // The caller's access mode is replaced by read and write; the other flags pass through. A file
    // that cannot be opened for writing therefore fails here even with OSD_RDONLY.
    int fl = (flags & ~plat::FS_ACCMODE) | plat::FS_RDWR;
    int pm = perm & (plat::FS_IREAD | plat::FS_IWRITE);
    int fd;
    do {
        fd = plat::fs_open(path, fl, pm);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        dg_seterr(0, kSrc, __LINE__, "open", "Attempting to open '%s' .", path);
        return -1;
    }
    f->fd = fd;
    return 0;
}

// Reads until at least min bytes have come, taking up to size. With size 100 and min 10, a first
// read of 4 is followed by a request for 96, and the loop stops once 10 or more are in. The result
// may thus be less than size.
int osd_read(osd_file *f, void *buf, int size, int min) {
    if (bad_file(f) || !buf) {
        dg_seterr(1, kSrc, __LINE__, "%s", kBadArg);
        return -1;
    }
    if (size < min || size < 0) {
        dg_seterr(1, kSrc, __LINE__, "Argument error.");
        return -1;
    }
    if (size == 0) return 0;
    char *b = static_cast<char *>(buf);
    int got = 0;
    do {
        long r = plat::fs_read(f->fd, b + got, static_cast<size_t>(size - got));
        if (r < 0) {
            if (errno == EINTR) continue;
            dg_seterr(0, kSrc, __LINE__, "read", "Reading %d bytes from file descriptor %d .", size, f->fd);
            return -1;
        }
        if (r == 0) break;  // end of file: no more will come
        got += static_cast<int>(r);
    } while (got < min);
    // Fewer than min bytes before the end of the file is an internal error, not a short count. The
    // bytes read are in buf and the file position has moved.
    if (got < min) {
        internal_error(__LINE__);
        return -1;
    }
    return got;
}

// A partial write is continued from where it stopped: if 6 of 10 bytes went out, the next call
// gets b + 6 and 4. The result is size or -1, never a smaller count.
int osd_write(osd_file *f, const void *data, int size) {
    if (bad_file(f) || !data || size < 0) {
        dg_seterr(1, kSrc, __LINE__, "%s", kBadArg);
        return -1;
    }
    if (size == 0) return 0;
    const char *b = static_cast<const char *>(data);
    int done = 0;
    while (done < size) {
        long r = plat::fs_write(f->fd, b + done, static_cast<size_t>(size - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            dg_seterr(0, kSrc, __LINE__, "write", "Writing %d bytes to file descriptor %d .", size, f->fd);
            return -1;
        }
        // A write that takes nothing would otherwise repeat forever; the check below turns it into
        // a failure.
        if (r == 0) break;
        done += static_cast<int>(r);
    }
    if (done != size) {
        internal_error(__LINE__);
        return -1;
    }
    return size;
}

int osd_close(osd_file *f) {
    if (bad_file(f)) {
        dg_seterr(1, kSrc, __LINE__, "%s", kBadArg);
        return -1;
    }
    int r;
    do {
        r = plat::fs_close(f->fd);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        dg_seterr(0, kSrc, __LINE__, "close", "Attempting to close file descriptor %d .", f->fd);
        return -1;
    }
    // Only a successful close marks the file closed, and a second osd_close is then refused by
    // bad_file.
    f->fd = -1;
    return 0;
}

int64_t osd_lseek(osd_file *f, int64_t off, int origin) {
    if (bad_file(f)) {
        dg_seterr(1, kSrc, __LINE__, "%s", kBadArg);
        return -1;
    }
    int64_t r = plat::fs_lseek(f->fd, off, origin);
    if (r < 0) {
        dg_seterr(0, kSrc, __LINE__, "lseek", "Attempting to lseek file descriptor %d .", f->fd);
        return -1;
    }
    return r;
}

int osd_unlink(const char *path) {
    if (!path) {
        dg_seterr(1, kSrc, __LINE__, "NULL parameter.");
        return -1;
    }
    // A file that is already gone counts as removed.
    if (plat::fs_unlink(path) == 0 || errno == ENOENT) return 0;
    dg_seterr(0, kSrc, __LINE__, "unlink", "Removing file '%s'.", path);
    return -1;
}

// The permission argument is ignored in both variants; the quiet one returns the same results
// without recording an error.
int osd_mkdirs(const char *path, int) { return mkdirs(path, false); }
int osd_mkdirs_q(const char *path, int) { return mkdirs(path, true); }

// Tries a plain removal first and empties the directory only if that fails. dir should be a full
// path, because the entry paths are built from it and used after the process has changed into it.
int osd_rmtree(const char *dir) {
    if (!dir) {
        dg_seterr(1, kSrc, __LINE__, "NULL parameter.");
        return -1;
    }
    plat::fs_statrec top{};
    if (plat::fs_lstat(dir, &top) == 0 && top.type == plat::fs_type::link) {
        // A link is removed, never followed: its target is outside the tree.
        if (plat::fs_unlink_link(dir) == 0) return 0;
        dg_seterr(0, kSrc, __LINE__, "unlink", "Removing file '%s'.", dir);
        report_clear();
        dg_seterr(1, kSrc, __LINE__, "Cleaning out a directory");
        return -1;
    }
    if (plat::fs_rmdir(dir) == 0 || errno == ENOENT) return 0;
    plat::fs_cwd_saved saved;
    bool changed = false;
    // Kept at once, since later calls may change errno. The three codes tested next are taken to
    // mean that the directory still has entries; any other code ends the attempt.
    int e = errno;
    if (e != EEXIST && e != EACCES && e != ENOTEMPTY) {
        dg_seterr(0, kSrc, __LINE__, "rmdir", "Removing dir '%s'.", dir);
    } else if (plat::fs_cwd_save(saved) != 0) {
        dg_seterr(0, kSrc, __LINE__, "getcwd", "Retrieving current working directory.");
    } else if (osd_chdir(dir) == 0) {
        changed = true;
        std::vector<plat::fs_dirent> ents;
        // The whole list is read before anything is removed, so removals do not disturb the
        // enumeration.
        bool ok = plat::fs_list(dir, ents) == 0;
        if (!ok) dg_seterr(0, kSrc, __LINE__, "#FindFirstFile", "Opening dir '%s'.", dir);
        for (size_t i = 0; ok && i < ents.size(); i++) {
            dg_clrerr();
            dg_clrbanner();
            std::string full = std::string(dir) + "\\" + ents[i].name;
            plat::fs_statrec st{};
            if (plat::fs_lstat(full.c_str(), &st) != 0) {
                dg_seterr(0, kSrc, __LINE__, "stat", "Getting information on file '%s'.", full.c_str());
                ok = false;
            } else if (st.type == plat::fs_type::chardev) {
                // A character device stops the clean-up; the entries after it are left alone.
                ok = false;
            } else if (st.type == plat::fs_type::dir) {
                // The result is not checked here: a subdirectory that could not be removed makes
                // the final fs_rmdir of dir fail instead.
                osd_rmtree(full.c_str());
            } else if (st.type == plat::fs_type::link) {
                if (plat::fs_unlink_link(full.c_str()) != 0) {
                    dg_seterr(0, kSrc, __LINE__, "unlink", "Removing file '%s'.", full.c_str());
                    ok = false;
                }
            } else if (osd_unlink(full.c_str()) != 0) {
                ok = false;
            }
        }
        if (ok) {
            // Cleared before the restore, so that the failure exit does not restore a second time.
            // The restore has to precede fs_rmdir, because Windows does not remove a directory
            // that is a process's current one.
            changed = false;
            if (plat::fs_cwd_restore(saved) != 0) {
                dg_seterr(0, kSrc, __LINE__, "chdir", "Changing current working directory.");
            } else {
                if (plat::fs_rmdir(dir) == 0) return 0;
                dg_seterr(0, kSrc, __LINE__, "rmdir", "Removing dir '%s'.", dir);
            }
        }
    }
    report_clear();
    dg_seterr(1, kSrc, __LINE__, "Cleaning out a directory");
    if (changed) plat::fs_cwd_restore(saved);
    plat::fs_cwd_release(saved);
    return -1;
}

// A null path gives -1 without recording an error, unlike osd_fsize.
int osd_stat(const char *path, plat::fs_statrec *st) { return path ? plat::fs_stat(path, st) : -1; }

int osd_fsize(const char *path, int64_t *size) {
    plat::fs_statrec st{};
    if (!path || !size || plat::fs_stat(path, &st) != 0) {
        dg_seterr(0, kSrc, __LINE__, "stat", "Getting information on file '%s'.", path ? path : "");
        return -1;
    }
    *size = st.size;
    return 0;
}

// Gives the name of the first match only, cut to 259 characters, or null when nothing matches.
const char *osd_opendir(const char *pattern) {
    static char buf[260];
    std::string name;
    if (!pattern || plat::fs_findfirst(pattern, name) != 0) {
        dg_seterr(0, kSrc, __LINE__, "#FindFirstFile", "Opening dir '%s'.", pattern ? pattern : "");
        return nullptr;
    }
    snprintf(buf, sizeof buf, "%s", name.c_str());
    return buf;
}
