/*
 * Builds the names, settings and identity texts that the command log and the daemon's start-up log
 * need, and writes both logs. Paths, identity and limits are computed on first use and kept in g,
 * so a later change in the environment goes unseen until cmdlog_reset. dg_cmdhdr composes the
 * header lines and hands them to dg_sethdr, which stores them for the writers in the dg_ layer.
 * cmdlog_write and startlog_write open their file at the first text and close it on a null text;
 * the next text opens it again.
 */
#include "foundation/cmdlog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "foundation/sdaxofl.h"
#include "foundation/shellutil.h"
#include "foundation/timer.h"
#include "platform/file.h"
#include "platform/sysinfo.h"

namespace {

const ver_rec kVersion = {1, 40, 3, 2};
const char *const kReleaseNames[] = {"Alpha", "Beta", "Sample", "Production(GA)"};
constexpr const char *kModel = "Nolvex-Dramo/WindowsNT/x64";
constexpr const char *kProduct = "Nolvex Dramo for WindowsNT/x64";

// A value computed on first use.
struct once_text {
    // Tested in place of the text, so an empty result counts as computed and is not worked out
    // again.
    bool done = false;
    char text[512] = {};
};

struct cmdlog_state {
    once_text host, euser, vertext, dir, path, oldpath, confpath, authdir, sdir, spath;
    // Negative means not read yet; id_pid stores the number without its sign to keep that mark
    // free.
    int pid = -1;
    // A flag of its own, because a size of 0 is a real result: no limit.
    bool size_done = false;
    int size = 0;
    bool tov_done = false;
    int tov = 0;
    int logfd = -1;    // the command log, open once written
    int startfd = -1;  // the daemon's start-up log
};
cmdlog_state g;

// n must be at least 1, since n - 1 would wrap round at 0. Null is copied as an empty text.
void copy_cut(char *dst, size_t n, const char *src) {
    if (!src) src = "";
    size_t l = strnlen(src, n - 1);
    memcpy(dst, src, l);
    dst[l] = '\0';
}

bool ends_sep(const char *s) {
    size_t l = strlen(s);
    return l > 0 && (s[l - 1] == '\\' || s[l - 1] == '/');
}

// "%s\name" or "%sname" when the directory already ends in a separator.
void join(once_text &t, const char *dir, const char *name) {
    snprintf(t.text, sizeof t.text, ends_sep(dir) ? "%s%s" : "%s\\%s", dir, name);
    t.done = true;
}

// A link planted at a log's name is refused, not followed: the lines then
// go to standard error, never into the file it points to.
constexpr int kAppendFlags = plat::FS_RDWR | plat::FS_APPEND | plat::FS_CREAT | plat::FS_NOFOLLOW;

// Opens for appending and returns a descriptor above 2, or a negative value. An interrupted open
// is tried again.
int open_append(const char *path) {
    int fd;
    do {
        fd = plat::fs_open(path, kAppendFlags, plat::FS_IREAD | plat::FS_IWRITE);
    } while (fd < 0 && errno == EINTR);
    // Never let a log take the place of a standard stream.
    int kept[3];
    int nkept = 0;
    // Low descriptors are held while the file is opened again, so the next open has to return a
    // higher one. With 0 and 1 free and 2 in use, the opens give 0, 1 and then, say, 3; 0 and 1
    // are closed below and 3 is returned.
    while (fd >= 0 && fd <= 2 && nkept < 3) {
        kept[nkept++] = fd;
        do {
            fd = plat::fs_open(path, kAppendFlags, plat::FS_IREAD | plat::FS_IWRITE);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd >= 0 && fd <= 2) fd = -1;
    // Runs after a failed reopen too, so the held descriptors do not leak.
    for (int i = 0; i < nkept; i++) plat::fs_close(kept[i]);
    return fd;
}

// Continues after a partial write. A result of 0 counts as failure, otherwise the loop could turn
// forever without progress.
bool write_all(int fd, const char *text) {
    size_t n = strlen(text), done = 0;
    while (done < n) {
        long r = plat::fs_write(fd, text + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

const char *user_name() {
    os_user *u = os_getuser(nullptr);
    return u && u->name ? u->name : "";
}

// A directory from the environment (or its default), drive-qualified.
void env_dir(once_text &t, const char *var, const char *dflt) {
    // An unset variable and a null var both lead to the default. The result is cut to 511
    // characters.
    const char *v = var ? plat::env_get(var) : nullptr;
    copy_cut(t.text, sizeof t.text, osd_rootpath(v ? pathcvt(v) : dflt));
    t.done = true;
}

// Compares the finished directory, after env_dir has passed it through osd_rootpath.
bool is_stderr_log() { return strcmp(cmdlog_dir(), "STDERROUT") == 0; }

}  // namespace

// The descriptors live in g, so they are closed before g is overwritten. Pointers handed out
// earlier, such as that of cmdlog_path, then refer to empty texts.
void cmdlog_reset() {
    dg_guard l;
    if (g.logfd >= 0) plat::fs_close(g.logfd);
    if (g.startfd >= 0) plat::fs_close(g.startfd);
    g = cmdlog_state{};
}

// ---- version ----

const ver_rec *ver_get() { return &kVersion; }

char *ver_fmt(char *buf, const ver_rec *v) {
    // Four int16_t values take at most six characters each; with three separators and the
    // terminator that is 28 of the 32 bytes. kVersion gives 01-40-03/02.
    snprintf(buf, 32, "%02d-%02d-%02d/%02d", v->version, v->revision, v->release, v->build);
    return buf;
}

const char *ver_text() {
    if (!g.vertext.done) {
        ver_fmt(g.vertext.text, &kVersion);
        g.vertext.done = true;
    }
    return g.vertext.text;
}

// Compares raw bytes, so rec8 needs no alignment but must have 8 readable bytes. Four int16_t
// fields leave no padding that could differ.
bool ver_cmp(const void *rec8) { return rec8 && memcmp(rec8, &kVersion, sizeof kVersion) == 0; }
void ver_copy(ver_rec *out) {
    if (out) *out = kVersion;
}
const char *ver_model() { return kModel; }

int ver_banner(const ver_rec *v) {
    if (!v) v = &kVersion;
    char vt[32];
    // The range is checked before indexing because callers may pass a record of their own.
    const char *rel = v->release >= 0 && v->release <= 3 ? kReleaseNames[v->release] : "Unknown";
    dg_lograw("P.P.   : %s\n", kProduct);
    dg_lograw("Model  : %s\n", kModel);
    dg_lograw("Ver&Rev: %s\n", ver_fmt(vt, v));
    dg_lograw("Release: %s\n\n", rel);
    return 0;
}

int ver_startmsg(const char *, const char *, const char *) {
    dg_lograw("\n");
    ver_banner(&kVersion);
    dg_lograw("%s", "All rights reserved by the authors of this program.\n");
    // dg_ctime ends its text with a line end, so the one in the format adds a blank line.
    dg_lograw("DAXOM(%s %d) started by %s on %s\n", id_host(), id_pid(), id_euser(), dg_ctime());
    return 0;
}

// ---- identity ----

const char *id_host() {
    if (!g.host.done) {
        std::string h;
        plat::host_name(h);
        // Keeps the part before the first dot: srv1.example becomes srv1. A name that starts with
        // a dot ends up empty and is replaced by Unknown.
        size_t dot = h.find('.');
        if (dot != std::string::npos) h.resize(dot);
        if (h.empty()) h = "Unknown";
        // At most 199 characters are kept, so the longest file name built from it, 6 + 199 + 11
        // characters for the old log, fits the 256-byte buffers below.
        copy_cut(g.host.text, 200, h.c_str());
        g.host.done = true;
    }
    return g.host.text;
}

const char *id_euser() {
    if (!g.euser.done) {
        snprintf(g.euser.text, sizeof g.euser.text, "%s (%d)", user_name(), 0);
        g.euser.done = true;
    }
    return g.euser.text;
}

int id_pid() {
    if (g.pid < 0) {
        int p = plat::proc_id();
        g.pid = p < 0 ? -p : p;
    }
    return g.pid;
}

int id_print() {
    dg_lograw("   Host: %s\n", id_host());
    dg_lograw("EUserId: %s\n", id_euser());
    dg_lograw("Process: %d\n\n", id_pid());
    return 0;
}

// Returns the same pointer, so the result lives just as long as the argument.
const char *pathcvt(const char *path) { return path; }
const char *pathcvt_c(const char *path) { return path; }

// ---- header ----

int dg_cmdhdr(const char *mode, int argc, char **argv) {
    char line1[120];
    if (mode) {
        int n = snprintf(line1, sizeof line1, "COMMAND ERROR  : EUserId for %s : %s  %s", mode, id_euser(), dg_ctime());
        // A cut text fills indexes 0 to 118 and has lost the line end that dg_ctime supplied;
        // index 118 is given up for a new one.
        if (n >= static_cast<int>(sizeof line1)) line1[sizeof line1 - 2] = '\n';  // keep the line a line
    } else {
        // Without a mode the stored header is relabelled, not rebuilt. An empty one stays empty,
        // and the writers then put no header out.
        copy_cut(line1, sizeof line1, dg_hdrline());
        if (line1[0]) {
            size_t l = strlen(line1);
            // Both labels are 17 characters long, so this replaces just the label and keeps the
            // user and time behind it. No terminator is copied, hence the extra step for a text
            // shorter than the label.
            memcpy(line1, "COMMAND NORMAL : ", 17);
            if (l < 17) line1[17] = '\0';
        }
    }
    if (argc <= 0 || !argv) {
        // The null command line keeps the stored one and does not make the writers repeat a header
        // already put out.
        dg_sethdr(line1, nullptr);
        return 0;
    }
    char cmd[800];
    size_t len = static_cast<size_t>(snprintf(cmd, sizeof cmd, "CMDLINE : "));
    for (int i = 0; i < argc; i++) {
        const char *w = argv[i] ? argv[i] : "";
        // Passwords are hidden whatever they look like, also when they begin
        // with '-': the command log is readable by others.
        bool secret = (i >= 2 && argv[i - 2] && strcmp(argv[i - 2], "-login") == 0) ||
                      (i >= 1 && argv[i - 1] && strcmp(argv[i - 1], "-pkycd") == 0);
        // The words "-login bob word" are logged as "-login bob *****", whereas "-pkycd" hides the
        // word right after it.
        if (secret) w = "*****";
        size_t wl = strlen(w);
        // Ends the list at the first word that does not fit whole, leaving room for its blank and
        // the terminator.
        if (len + wl + 1 >= sizeof cmd) break;
        memcpy(cmd + len, w, wl);
        cmd[len + wl] = ' ';
        len += wl + 1;
        cmd[len] = '\0';
    }
    // The blank after the last word becomes the line end; when no word fit,
    // the line end follows the label.
    const size_t label = strlen("CMDLINE : ");
    if (len > label)
        cmd[len - 1] = '\n';
    else
        snprintf(cmd + len, sizeof cmd - len, "\n");
    dg_sethdr(line1, cmd);
    return 0;
}

// ---- files and directories ----

const char *cmdlog_dir() {
    // With instance number 3 and no DAXOC_LOG the directory is \DAXOM\log3 behind whatever
    // osd_rootpath adds.
    if (!g.dir.done) {
        char d[32];
        if (isinstset())
            snprintf(d, sizeof d, "\\DAXOM\\log%d", getinstnum());
        else
            snprintf(d, sizeof d, "\\DAXOM\\log");
        env_dir(g.dir, "DAXOC_LOG", d);
    }
    return g.dir.text;
}

const char *cmdlog_path() {
    if (!g.path.done) {
        char name[256];
        snprintf(name, sizeof name, "daxoc_%s_log.txt", id_host());
        join(g.path, cmdlog_dir(), name);
    }
    return g.path.text;
}

const char *cmdlog_oldpath() {
    if (!g.oldpath.done) {
        char name[256];
        snprintf(name, sizeof name, "daxoc_%s_oldlog.txt", id_host());
        // Shares the directory of the current log, so rotation is a plain rename within one
        // directory.
        join(g.oldpath, cmdlog_dir(), name);
    }
    return g.oldpath.text;
}

const char *cmdconf_path() {
    if (!g.confpath.done) {
        char name[256];
        snprintf(name, sizeof name, "daxoc_%s.conf", id_host());
        join(g.confpath, cmdlog_dir(), name);
    }
    return g.confpath.text;
}

const char *authdir_path() {
    if (!g.authdir.done) {
        char base[256];
        copy_cut(base, sizeof base, osd_rootpath("\\DAXOM\\usr\\var"));
        // When set, its value becomes a third part of the name, after host and user.
        const char *uid = plat::env_get("DAXOC_AUTH_UID");
        if (uid)
            snprintf(g.authdir.text, sizeof g.authdir.text, "%s\\%s_%s_%s", base, id_host(), user_name(), uid);
        else
            snprintf(g.authdir.text, sizeof g.authdir.text, "%s\\%s_%s", base, id_host(), user_name());
        g.authdir.done = true;
    }
    return g.authdir.text;
}

const char *startlog_dir() {
    if (!g.sdir.done) env_dir(g.sdir, "DAXOM_LOG", "\\DAXOM\\log\\curlog");
    return g.sdir.text;
}

const char *startlog_path() {
    if (!g.spath.done) {
        char name[256];
        snprintf(name, sizeof name, "daxom_%s_log.txt", id_host());
        join(g.spath, startlog_dir(), name);
    }
    return g.spath.text;
}

// ---- sizes ----

int cmdlog_size() {
    if (!g.size_done) {
        // The environment wins; the settings file is read only when the variable is unset.
        const char *v = plat::env_get("DAXOC_LOGSZ");
        if (!v) v = cmdconf_get(0, cmdconf_path(), "DAXOC_LOGSZ");
        long long kb = 0;
        // A value that does not fit is no limit, as one that is no number.
        if (!v || !dg_readlong(v, kb) || kb <= 0 || kb > 0x7fffffffLL / 1024) kb = 0;
        g.size = static_cast<int>(kb * 1024);
        g.size_done = true;
    }
    return g.size;
}

int inq_tov() {
    if (!g.tov_done) {
        const char *v = plat::env_get("DAXOCM_INQ_TOV");
        long long ms = 2000;
        // The default of 2000 holds only while the variable is unset: a text without digits reads
        // as 0. Values are clamped before the cast to int.
        if (v && dg_readlong(v, ms)) {
            if (ms > 0x7fffffffLL) ms = 0x7fffffffLL;
            if (ms < -0x7fffffffLL) ms = -0x7fffffffLL;
        } else if (v) {
            // The number did not fit even 64 bits, so the sign alone picks the end of the range.
            ms = v[strspn(v, " \t")] == '-' ? -0x7fffffffLL : 0x7fffffffLL;
        }
        g.tov = static_cast<int>(ms);
        g.tov_done = true;
    }
    return g.tov;
}

// ---- settings file ----

const char *cmdconf_get(int mode, const char *path, const char *key) {
    // Static because the returned pointer refers to one of its words. The next call refills the
    // record, so use or copy the result before then.
    static argv_rec rec;
    if (!path || !key) return nullptr;
    std::string native;
    if (!plat::fs_native(path, native)) return nullptr;
    FILE *fp = fopen(native.c_str(), "r");
    if (!fp) return nullptr;
    size_t klen = strlen(key);
    const char *found = nullptr;
    for (bool more = true; more && !found;) {
        // The last line counts even without its line end.
        more = fgets_argv(fp, "cmdconf", &rec) != nullptr;
        // words[0] is not searched. A '#' makes a comment only at the start of words[1]; later in
        // the line it is part of an ordinary word.
        if (rec.word_count < 2 || rec.words[1][0] == '#') continue;
        char *last = rec.words[rec.word_count - 1];
        size_t ll = strlen(last);
        if (ll > 0 && last[ll - 1] == '\r') last[ll - 1] = '\0';  // a line written on Windows
        for (int i = 1; i < rec.word_count && !found; i++) {
            const char *w = rec.words[i];
            // The '=' test keeps a longer key such as DAXOC_LOGSZ2 from matching DAXOC_LOGSZ.
            // Equal prefixes guarantee that w[klen] is inside the word.
            if (mode == 0 && strncmp(w, key, klen) == 0 && w[klen] == '=')
                found = w + klen + 1;
            else if (mode == 1 && strcmp(w, key) == 0)
                found = w;
        }
    }
    fclose(fp);
    return found;
}

bool cmdconf_nokeyval(const char *name, int code) {
    char word[256];
    snprintf(word, sizeof word, "%s=%d", name ? name : "", code);
    // True also when there is no settings file. Name X with code 5 looks for the whole word X=5.
    return cmdconf_get(1, cmdconf_path(), word) == nullptr;
}

// ---- writers ----

int cmdlog_write(const char *text) {
    dg_guard l;
    // Tested before the null text, so in this mode a close returns 1 and rotates nothing.
    if (is_stderr_log()) {
        if (text) fputs(text, stderr);
        return 1;
    }
    if (!text) {
        if (g.logfd < 0) return 0;
        // Read before the close; after an append the position is the end of the file.
        int64_t size = plat::fs_lseek(g.logfd, 0, plat::FS_SEEK_CUR);
        plat::fs_close(g.logfd);
        g.logfd = -1;
        int limit = cmdlog_size();
        // The old log is removed only if the rename failed while both files exist, that is, when
        // the old one may be in the way. One earlier log is kept.
        if (limit > 0 && size > limit && plat::fs_rename(cmdlog_path(), cmdlog_oldpath()) != 0 &&
            plat::fs_access(cmdlog_path(), plat::FS_F_OK) == 0 &&
            plat::fs_access(cmdlog_oldpath(), plat::FS_F_OK) == 0) {
            plat::fs_unlink(cmdlog_oldpath());
            plat::fs_rename(cmdlog_path(), cmdlog_oldpath());
        }
        return 0;
    }
    if (g.logfd < 0) {
        osd_mkdirs_q(cmdlog_dir(), 0755);
        g.logfd = open_append(cmdlog_path());
        // The result is not zero, so to_callback counts a header contained in this text as
        // delivered.
        if (g.logfd < 0) {
            fputs(text, stderr);
            return -1;
        }
    }
    if (!write_all(g.logfd, text)) {
        fputs(text, stderr);  // never lose a line
        return -1;
    }
    return 1;
}

// Unlike cmdlog_write, a failure returns -1 without a copy on standard error, and closing does not
// rotate.
int startlog_write(const char *text) {
    dg_guard l;
    if (!text) {
        if (g.startfd >= 0) plat::fs_close(g.startfd);
        g.startfd = -1;
        return 0;
    }
    if (g.startfd < 0) {
        osd_mkdirs_q(startlog_dir(), 0755);
        g.startfd = open_append(startlog_path());
        if (g.startfd < 0) return -1;
    }
    return write_all(g.startfd, text) ? 1 : -1;
}
