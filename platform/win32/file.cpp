/*
 * Implements file, directory and drive operations on Win32 and the C runtime. Plain opens go to
 * the runtime. Opens that must refuse links or check the object use CreateFile, examine the handle
 * they got and then turn it into a runtime descriptor with crt_fd; examining the handle and not
 * the path ensures that the object checked is the one used. Win32 failures are translated to errno
 * by errno_of.
 */
#include "platform/file.h"

#include <windows.h>
#include <aclapi.h>
#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace plat {
namespace {

// The order matters: a junction has both the reparse and the directory attribute and must count as
// a link.
fs_type type_of_attr(DWORD a) {
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return fs_type::link;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return fs_type::dir;
    if (a & FILE_ATTRIBUTE_DEVICE) return fs_type::chardev;
    return fs_type::file;
}

int errno_of(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    default: return EINVAL;
    }
}

// The errno for a name CreateFile did not open (err: its error). A
// directory does not open as a file at all (access denied): it is refused
// as not a plain file, EINVAL as on Linux, or as a link (ELOOP) where links
// are not followed and it is one.
int open_errno(const char *path, DWORD err, bool nofollow) {
    DWORD attr = err == ERROR_ACCESS_DENIED ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    // A plain file that was denied keeps its EACCES, as does a path whose attributes cannot be
    // read.
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) return errno_of(err);
    return nofollow && (attr & FILE_ATTRIBUTE_REPARSE_POINT) ? ELOOP : EINVAL;
}

}  // namespace

bool fs_native(const char *path, std::string &out) {
    if (!path) return false;
    out = path;
    return true;
}

bool fs_native_buf(const char *path, char *out, size_t n) {
    if (!path || !out) return false;
    size_t l = strlen(path);
    // The terminator needs room too: a path of 3 characters takes a buffer of 4. One that does not
    // fit leaves out untouched.
    if (l + 1 > n) return false;
    memcpy(out, path, l + 1);
    return true;
}

namespace {

// A descriptor of the runtime for a handle (which it then owns), or -1.
int crt_fd(HANDLE h, int flags) {
    // The handle already fixes the access rights; the descriptor only needs to know about append,
    // text and read-only.
    int f = (flags & (FS_APPEND | FS_TEXT)) | ((flags & FS_ACCMODE) == FS_RDONLY ? _O_RDONLY : 0);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), f);
    // The runtime takes the handle over only on success. Closing it here means that callers give
    // it up in either case.
    if (fd < 0) CloseHandle(h);
    return fd;
}

// CreateFile for a runtime open mode, not following a reparse point at
// the last component. sa: the new file's security, or null.
HANDLE create_nofollow(const char *path, int flags, SECURITY_ATTRIBUTES *sa, DWORD attrs) {
    DWORD access = (flags & FS_ACCMODE) == FS_WRONLY ? GENERIC_WRITE
                   : (flags & FS_ACCMODE) == FS_RDWR ? GENERIC_READ | GENERIC_WRITE
                                                     : GENERIC_READ;
    // FS_EXCL counts only together with FS_CREAT, and then wins over FS_TRUNC, since a newly
    // created file is empty anyway.
    DWORD disp = OPEN_EXISTING;
    if ((flags & FS_CREAT) && (flags & FS_EXCL))
        disp = CREATE_NEW;
    else if ((flags & FS_CREAT) && (flags & FS_TRUNC))
        disp = CREATE_ALWAYS;
    else if (flags & FS_CREAT)
        disp = OPEN_ALWAYS;
    else if (flags & FS_TRUNC)
        disp = TRUNCATE_EXISTING;
    // The reparse flag opens a link itself and not its target, which lets the attribute test below
    // see it and answer ELOOP.
    HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, sa, disp,
                           attrs | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // Pipes, consoles and other objects that are not on a disk end here with EINVAL.
    if (!GetFileInformationByHandle(h, &info) || GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        CloseHandle(h);
        errno = ELOOP;
        return INVALID_HANDLE_VALUE;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(h);
        errno = EISDIR;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// The user this process runs as, in a buffer of the caller's.
PSID process_user(unsigned char *buf, DWORD size) {
    HANDLE tok;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tok)) return nullptr;
    DWORD n = 0;
    BOOL ok = GetTokenInformation(tok, TokenUser, buf, size, &n);
    CloseHandle(tok);
    // The SID lies inside buf, so the buffer must live as long as the result is used.
    return ok ? reinterpret_cast<TOKEN_USER *>(buf)->User.Sid : nullptr;
}

bool is_wellknown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    unsigned char buf[SECURITY_MAX_SID_SIZE];
    DWORD n = sizeof buf;
    return CreateWellKnownSid(type, nullptr, buf, &n) && EqualSid(sid, buf);
}

// Owned by `user`, and no allowing entry gives a write right to anyone but
// that user, the system account or the administrators.
bool private_to(HANDLE h, PSID user) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    bool ok = owner && EqualSid(owner, user) && dacl;  // no DACL: everyone may write
    // Besides writing itself, these include rights that lead to it: WRITE_DAC and WRITE_OWNER let
    // the holder grant himself more, and DELETE lets the file be removed and another put in its
    // place.
    const DWORD write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                               WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; ok && i < dacl->AceCount; i++) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            ok = false;
            break;
        }
        auto *hdr = static_cast<ACE_HEADER *>(ace);
        // An inherit-only entry applies to objects below a directory and grants nothing on this
        // one.
        if (hdr->AceType != ACCESS_ALLOWED_ACE_TYPE || (hdr->AceFlags & INHERIT_ONLY_ACE)) continue;
        auto *allow = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        // SidStart is only the first word of the SID, which runs on behind the structure.
        PSID who = &allow->SidStart;
        if (!(allow->Mask & write_rights) || EqualSid(who, user) || is_wellknown(who, WinLocalSystemSid) ||
            is_wellknown(who, WinBuiltinAdministratorsSid))
            continue;
        ok = false;
    }
    // owner and dacl point into sd, so it is released after their last use.
    LocalFree(sd);
    return ok;
}

}  // namespace

int fs_open(const char *path, int flags, int perm) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // perm plays no part on this path; a new file gets the default security of its directory.
    if (flags & FS_NOFOLLOW) {
        HANDLE h = create_nofollow(path, flags, nullptr, FILE_ATTRIBUTE_NORMAL);
        return h == INVALID_HANDLE_VALUE ? -1 : crt_fd(h, flags);
    }
    // Our flag values are the runtime's own; binary unless text is asked.
    int f = flags;
    if (!(f & FS_TEXT)) f |= _O_BINARY;
    // child_start lets its child inherit handles, so this keeps the descriptor out of child
    // processes.
    f |= _O_NOINHERIT;
    // The runtime knows only the owner's read and write bits: octal 0644 becomes 0600.
    return _open(path, f, perm & (_S_IREAD | _S_IWRITE));
}

int fs_open_private(const char *path, int flags) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // The creating and truncating flags are removed so that the open cannot change a file before
    // its owner and rights have been checked.
    HANDLE h = create_nofollow(path, flags & ~(FS_CREAT | FS_TRUNC | FS_EXCL), nullptr, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        // Anything not a plain file fails with EINVAL, a directory included.
        if (errno == EACCES) errno = open_errno(path, ERROR_ACCESS_DENIED, true);
        if (errno == EISDIR) errno = EINVAL;
        return -1;
    }
    unsigned char ubuf[256];
    PSID user = process_user(ubuf, sizeof ubuf);
    // If the user cannot be determined, the file is refused as well.
    if (!user || !private_to(h, user)) {
        CloseHandle(h);
        errno = EPERM;
        return -1;
    }
    return crt_fd(h, flags);
}

FILE *fs_fopen_regular(const char *path) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    // A pipe without a server fails here at once; one with a server, a
    // device or a directory is refused by its type below.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = open_errno(path, GetLastError(), false);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // Links are followed here, unlike in create_nofollow, so this judges the type of the target.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        CloseHandle(h);
        errno = EINVAL;
        return nullptr;
    }
    int fd = crt_fd(h, FS_RDONLY | FS_TEXT);
    if (fd < 0) return nullptr;
    // The descriptor owns the handle from here on, so a failure is undone with _close and not
    // CloseHandle.
    FILE *fp = _fdopen(fd, "r");
    if (!fp) {
        // _close may change errno, and the caller should see why _fdopen failed.
        int e = errno;
        _close(fd);
        errno = e;
    }
    return fp;
}

int fs_create_private(const char *path, int flags) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // A DACL of one entry, the user's full control, not inherited from
    // the directory: no one else may read or change the file.
    unsigned char ubuf[256];
    PSID user = process_user(ubuf, sizeof ubuf);
    if (!user) {
        errno = EACCES;
        return -1;
    }
    EXPLICIT_ACCESS_A ea{};
    ea.grfAccessPermissions = GENERIC_ALL;
    ea.grfAccessMode = SET_ACCESS;
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries a SID pointer in spite of its string type.
    ea.Trustee.ptstrName = static_cast<LPSTR>(user);
    PACL acl = nullptr;
    if (SetEntriesInAclA(1, &ea, nullptr, &acl) != ERROR_SUCCESS) {
        errno = EACCES;
        return -1;
    }
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    // The protected flag keeps inheritable entries of the directory from being added to the list.
    SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    // Creation is exclusive because the security attributes apply only to a new file; an existing
    // one would keep its own. From flags only the access mode counts here.
    HANDLE h = create_nofollow(path, (flags & FS_ACCMODE) | FS_CREAT | FS_EXCL, &sa, FILE_ATTRIBUTE_NORMAL);
    // sd refers to acl, so the list must last until the file has been created.
    LocalFree(acl);
    return h == INVALID_HANDLE_VALUE ? -1 : crt_fd(h, flags);
}

int fs_open_null() { return _open("NUL", _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE); }

long fs_read(int fd, void *buf, size_t n) {
    // The runtime returns an int, so a larger request is cut to 0x7fffffff bytes and the caller
    // must be ready for a short count.
    return _read(fd, buf, static_cast<unsigned>(n > 0x7fffffff ? 0x7fffffff : n));
}
long fs_write(int fd, const void *buf, size_t n) {
    return _write(fd, buf, static_cast<unsigned>(n > 0x7fffffff ? 0x7fffffff : n));
}
int fs_close(int fd) { return _close(fd); }
int64_t fs_lseek(int fd, int64_t off, int origin) { return _lseeki64(fd, off, origin); }
int fs_dup2(int from, int to) { return _dup2(from, to) < 0 ? -1 : 0; }

// The comma expression sets errno and yields -1; the short wrappers below treat a null path the
// same way.
int fs_access(const char *path, int mode) { return path ? _access(path, mode) : (errno = EINVAL, -1); }

int fs_stat(const char *path, fs_statrec *st) {
    struct _stat64 sb;
    if (!path || _stat64(path, &sb) != 0) return -1;
    // A null st is allowed and makes this a test for existence.
    if (st) {
        // In this runtime each of these types is a separate bit, so a simple mask is enough.
        st->type = (sb.st_mode & _S_IFDIR) ? fs_type::dir
                   : (sb.st_mode & _S_IFCHR) ? fs_type::chardev
                   : (sb.st_mode & _S_IFREG) ? fs_type::file
                                             : fs_type::other;
        st->size = sb.st_size;
        st->mtime = sb.st_mtime;
    }
    return 0;
}

int fs_lstat(const char *path, fs_statrec *st) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &d)) {
        // Device names ("NUL", "CON") have no attributes: ask the runtime.
        if (fs_stat(path, st) == 0) return 0;
        errno = errno_of(GetLastError());
        return -1;
    }
    if (st) {
        st->type = type_of_attr(d.dwFileAttributes);
        // The size comes in two halves: high 1 and low 0 are 4294967296 bytes.
        st->size = (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
        ULARGE_INTEGER u;
        u.LowPart = d.ftLastWriteTime.dwLowDateTime;
        u.HighPart = d.ftLastWriteTime.dwHighDateTime;
        // From 100 ns units since 1601 to seconds since 1970: 116444736010000000 units are
        // 11644473601 s, which gives 1.
        st->mtime = static_cast<int64_t>(u.QuadPart / 10000000ULL) - 11644473600LL;
    }
    return 0;
}

int fs_unlink(const char *path) { return path ? _unlink(path) : (errno = EINVAL, -1); }

int fs_unlink_link(const char *path) {
    DWORD a = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    if (a == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return -1;
    }
    // A link to a directory has the directory attribute and must be removed as one; its target
    // stays. A plain file or an empty directory is removed as well.
    BOOL ok = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path) : DeleteFileA(path);
    if (ok) return 0;
    errno = errno_of(GetLastError());
    return -1;
}

int fs_rename(const char *from, const char *to) {
    // The runtime's rename fails when the target name already exists.
    return from && to ? rename(from, to) : (errno = EINVAL, -1);
}
int fs_mkdir(const char *path) { return path ? _mkdir(path) : (errno = EINVAL, -1); }
int fs_rmdir(const char *path) { return path ? _rmdir(path) : (errno = EINVAL, -1); }
int fs_chdir(const char *path) { return path ? _chdir(path) : (errno = EINVAL, -1); }

int fs_getcwd(char *buf, size_t n) {
    // _getcwd takes an int, hence the upper limit.
    if (!buf || n == 0 || n > 0x7fffffff) {
        errno = EINVAL;
        return -1;
    }
    return _getcwd(buf, static_cast<int>(n)) ? 0 : -1;
}

int fs_list(const char *dir, std::vector<fs_dirent> &out) {
    if (!dir) {
        errno = EINVAL;
        return -1;
    }
    std::string pat = dir;
    if (!pat.empty() && pat.back() != '\\' && pat.back() != '/') pat += '\\';
    pat += '*';
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pat.c_str(), &fd);
    out.clear();
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // The root of a drive has no . and .. entries, so an empty one matches nothing; that is an
        // empty list and not a failure.
        if (e == ERROR_FILE_NOT_FOUND) return 0;
        errno = errno_of(e);
        return -1;
    }
    do {
        if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0) continue;
        out.push_back(fs_dirent{fd.cFileName, type_of_attr(fd.dwFileAttributes)});
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return 0;
}

int fs_findfirst(const char *pattern, std::string &name) {
    WIN32_FIND_DATAA fd;
    HANDLE h = pattern ? FindFirstFileA(pattern, &fd) : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) {
        errno = ENOENT;
        return -1;
    }
    // This is the last component alone, without the directory part of the pattern.
    name = fd.cFileName;
    FindClose(h);
    return 0;
}

int fs_cwd_save(fs_cwd_saved &s) {
    char buf[MAX_PATH + 1];
    if (!_getcwd(buf, sizeof buf)) return -1;
    s.path = buf;
    // No descriptor is held here; 0 just marks the record as filled and -1 as empty.
    s.fd = 0;
    return 0;
}

int fs_cwd_restore(fs_cwd_saved &s) {
    int r = s.fd < 0 ? -1 : _chdir(s.path.c_str());
    // The record is used up even if the change failed, so a second restore returns -1.
    fs_cwd_release(s);
    return r;
}

void fs_cwd_release(fs_cwd_saved &s) {
    s.fd = -1;
    s.path.clear();
}

int drive_current() { return _getdrive(); }
int drive_set(int drive) { return _chdrive(drive) == 0 ? 0 : -1; }
bool drive_isfixed(int drive) {
    // Drives count from 1 for A:, so 3 gives the root C:\.
    if (drive < 1 || drive > 26) return false;
    char root[4] = {static_cast<char>('A' + drive - 1), ':', '\\', '\0'};
    UINT t = GetDriveTypeA(root);
    return t == DRIVE_FIXED || t == DRIVE_RAMDISK;
}

int fs_umask(int mask) { return _umask(mask); }

}  // namespace plat
