#include "foundation/cmdlog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/daxodg.h"
#include "foundation/sdaxofl.h"
#include "platform/file.h"
#include "platform/sysinfo.h"

namespace {

const ver_rec kVersion = {1, 40, 3, 2};
const char *const kReleaseNames[] = {"Alpha", "Beta", "Sample", "Production(GA)"};
constexpr const char *kModel = "Nolvex-Dramo/WindowsNT/x64";
constexpr const char *kProduct = "Nolvex Dramo for WindowsNT/x64";

// A value computed on first use.
struct once_text {
    bool done = false;
    char text[512] = {};
};

struct cmdlog_state {
    once_text host, euser, vertext, dir, path, oldpath, confpath, authdir, sdir, spath;
    int pid = -1;
    bool size_done = false;
    int size = 0;
    bool tov_done = false;
    int tov = 0;
    int logfd = -1;    // the command log, open once written
    int startfd = -1;  // the daemon's start-up log
};
cmdlog_state g;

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
[[maybe_unused]] void join(once_text &t, const char *dir, const char *name) {
    snprintf(t.text, sizeof t.text, ends_sep(dir) ? "%s%s" : "%s\\%s", dir, name);
    t.done = true;
}

// atol over a text, refusing a value that does not fit.
[[maybe_unused]] bool read_long(const char *s, long long &out) {
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (errno == ERANGE) return false;
    out = end == s ? 0 : v;
    return true;
}

[[maybe_unused]] int open_append(const char *path) {
    int fd;
    do {
        fd = plat::fs_open(path, plat::FS_RDWR | plat::FS_APPEND | plat::FS_CREAT, plat::FS_IREAD | plat::FS_IWRITE);
    } while (fd < 0 && errno == EINTR);
    // Never let a log take the place of a standard stream.
    int kept[3];
    int nkept = 0;
    while (fd >= 0 && fd <= 2 && nkept < 3) {
        kept[nkept++] = fd;
        do {
            fd = plat::fs_open(path, plat::FS_RDWR | plat::FS_APPEND | plat::FS_CREAT,
                               plat::FS_IREAD | plat::FS_IWRITE);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd >= 0 && fd <= 2) fd = -1;
    for (int i = 0; i < nkept; i++) plat::fs_close(kept[i]);
    return fd;
}

[[maybe_unused]] bool write_all(int fd, const char *text) {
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
    static char buf[100];
    std::string u;
    if (plat::user_name(u)) copy_cut(buf, sizeof buf, u.c_str());
    return buf;
}

}  // namespace

void cmdlog_reset() {
    dg_guard l;
    if (g.logfd >= 0) plat::fs_close(g.logfd);
    if (g.startfd >= 0) plat::fs_close(g.startfd);
    g = cmdlog_state{};
}

// ---- version ----

const ver_rec *ver_get() { return &kVersion; }

char *ver_fmt(char *buf, const ver_rec *v) {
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

bool ver_cmp(const void *rec8) { return rec8 && memcmp(rec8, &kVersion, sizeof kVersion) == 0; }
void ver_copy(ver_rec *out) {
    if (out) *out = kVersion;
}
const char *ver_model() { return kModel; }

int ver_banner(const ver_rec *v) {
    if (!v) v = &kVersion;
    char vt[32];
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
    dg_lograw("DAXOM(%s %d) started by %s on %s\n", id_host(), id_pid(), id_euser(), dg_ctime());
    return 0;
}

// ---- identity ----

const char *id_host() {
    if (!g.host.done) {
        std::string h;
        plat::host_name(h);
        size_t dot = h.find('.');
        if (dot != std::string::npos) h.resize(dot);
        if (h.empty()) h = "Unknown";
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

const char *pathcvt(const char *path) { return path; }
const char *pathcvt_c(const char *path) { return path; }

// ---- header ----

int dg_cmdhdr(const char *mode, int argc, char **argv) {
    char line1[120];
    if (mode) {
        int n = snprintf(line1, sizeof line1, "COMMAND ERROR  : EUserId for %s : %s  %s", mode, id_euser(), dg_ctime());
        if (n >= static_cast<int>(sizeof line1)) line1[sizeof line1 - 2] = '\n';  // keep the line a line
    } else {
        copy_cut(line1, sizeof line1, dg_hdrline());
        if (line1[0]) {
            size_t l = strlen(line1);
            memcpy(line1, "COMMAND NORMAL : ", 17);
            if (l < 17) line1[17] = '\0';
        }
    }
    if (argc <= 0 || !argv) {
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
        if (secret) w = "*****";
        size_t wl = strlen(w);
        if (len + wl + 1 >= sizeof cmd) break;
        memcpy(cmd + len, w, wl);
        cmd[len + wl] = ' ';
        len += wl + 1;
        cmd[len] = '\0';
    }
    if (cmd[len - 1] == ' ') cmd[len - 1] = '\n';
    dg_sethdr(line1, cmd);
    return 0;
}
