// The DOS device namespace and the volume listing of the Linux stand-in.
//
// With DAXO_HOSTDESC set they come from the host description
// (platform/posix/hostdesc.h) and from nothing else. Record kinds read here:
//
//   volume <\\?\Volume{guid}\> <device target> [<mount point>...]
//       A volume, its device target (such as \Device\HarddiskVolume3) and
//       its mount points in listing order: X:\ for a drive letter,
//       X:\dir\ for a directory. A path that holds blanks is quoted, and
//       inside quotes a backslash is doubled: "E:\\my data\\". It
//       defines the DOS names Volume{guid} and, for each drive root X:\,
//       the drive letter X:, both with the device target.
//   dosdev <name> <target> [<target>...]
//       A further DOS device name (PhysicalDrive0, CdRom0, ...) and its
//       targets, most recent first. A target that is an absolute Linux path
//       (such as /dev/sdb or a file) is what dev_open opens for \\.\<name>.
//
// DOS names are listed in the order of the records. Names that
// DefineDosDevice adds or removes change this process's view only.
//
// Without DAXO_HOSTDESC the volumes are the block-device mounts of the
// running system (/proc/self/mountinfo) at or below $DAXO_ROOT ("/" when
// unset), which is drive C:. The volume holding the root becomes C:\, a
// mount below it C:\<path>\. Each volume is named from its device numbers,
// Volume{MMMMMMMM-0000-0000-0000-mmmmmmmmmmmm}, and its target is its
// device node.
#include "platform/dosdev.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/posix/hostdesc.h"
#include "platform/sysinfo.h"

namespace plat {

const int ERR_FILE_NOT_FOUND = ENOENT;
const int ERR_INSUFFICIENT_BUFFER = ENOBUFS;
const int ERR_NOT_ENOUGH_MEMORY = ENOMEM;

namespace {

struct dos_name {
    std::string name;
    std::vector<std::string> targets;
};

struct ns_state {
    bool loaded = false;
    std::vector<dos_name> names;
    std::vector<dosdev_volume> vols;
};
ns_state g_ns;

dos_name *find_name(const std::string &n) {
    for (auto &d : g_ns.names)
        if (strcasecmp(d.name.c_str(), n.c_str()) == 0) return &d;
    return nullptr;
}

void add_target(const std::string &name, const std::string &target, bool front) {
    dos_name *d = find_name(name);
    if (!d) {
        g_ns.names.push_back({name, {}});
        d = &g_ns.names.back();
    }
    if (front)
        d->targets.insert(d->targets.begin(), target);
    else
        d->targets.push_back(target);
}

// \\?\Volume{...}\ -> Volume{...}
std::string vol_dosname(const std::string &v) {
    std::string s = v;
    if (s.rfind("\\\\?\\", 0) == 0) s.erase(0, 4);
    while (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}

bool is_drive_root(const std::string &m) {
    return m.size() == 3 && isalpha(static_cast<unsigned char>(m[0])) && m[1] == ':' && m[2] == '\\';
}

void add_volume(dosdev_volume v) {
    add_target(vol_dosname(v.name), v.target, false);
    for (auto &m : v.mounts)
        if (is_drive_root(m)) add_target(m.substr(0, 2), v.target, false);
    g_ns.vols.push_back(std::move(v));
}

// mountinfo escapes blanks and a few others as \ooo.
std::string unescape(const std::string &s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() &&
            isdigit(static_cast<unsigned char>(s[i + 1]))) {
            o += static_cast<char>(strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            o += s[i];
        }
    }
    return o;
}

bool under(const std::string &path, const std::string &root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

void load_running() {
    const char *r = env_get("DAXO_ROOT");
    std::string root = (r && *r) ? r : "/";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::ifstream f("/proc/self/mountinfo");
    std::string line;
    struct mnt {
        unsigned maj, min;
        std::string mp, src;
    };
    std::vector<mnt> mounts;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string id, parent, dev, mroot, mp, w;
        if (!(ls >> id >> parent >> dev >> mroot >> mp)) continue;
        while (ls >> w && w != "-") {
        }
        std::string fstype, src;
        ls >> fstype >> src;
        unsigned maj = 0, min = 0;
        if (sscanf(dev.c_str(), "%u:%u", &maj, &min) != 2) continue;
        mounts.push_back({maj, min, unescape(mp), unescape(src)});
    }
    // The mount that holds the root: the longest mount point above it.
    const mnt *top = nullptr;
    for (auto &m : mounts)
        if (under(root, m.mp) && (!top || m.mp.size() >= top->mp.size())) top = &m;
    auto volname = [](const mnt &m) {
        char b[64];
        snprintf(b, sizeof b, "\\\\?\\Volume{%08x-0000-0000-0000-%012x}\\", m.maj, m.min);
        return std::string(b);
    };
    if (top) add_volume({volname(*top), top->src, {"C:\\"}});
    for (auto &m : mounts) {
        if (&m == top || m.mp == root || !under(m.mp, root)) continue;
        if (m.src.rfind("/dev/", 0) != 0) continue;  // block devices only
        std::string rel = m.mp.substr(root == "/" ? 1 : root.size() + 1);
        for (auto &ch : rel)
            if (ch == '/') ch = '\\';
        add_volume({volname(m), m.src, {"C:\\" + rel + "\\"}});
    }
}

void ensure_loaded() {
    if (g_ns.loaded) return;
    g_ns = ns_state{};
    g_ns.loaded = true;
    std::vector<hostdesc::record> recs;
    int rc = hostdesc::load(recs);
    if (rc == 0) {
        load_running();
        return;
    }
    if (rc < 0) return;  // an unreadable description gives an empty namespace
    for (auto &rec : recs) {
        if (rec.kind == "volume" && rec.fields.size() >= 2) {
            dosdev_volume v{rec.fields[0], rec.fields[1], {}};
            v.mounts.assign(rec.fields.begin() + 2, rec.fields.end());
            add_volume(std::move(v));
        } else if (rec.kind == "dosdev" && rec.fields.size() >= 2) {
            for (size_t i = 1; i < rec.fields.size(); ++i) add_target(rec.fields[0], rec.fields[i], false);
        }
    }
}

// The answer of a query as one sequence of characters.
bool answer(const char *name, std::string &out) {
    ensure_loaded();
    out.clear();
    if (name) {
        const dos_name *d = find_name(name);
        if (!d) return false;
        for (auto &t : d->targets) out += t, out += '\0';
    } else {
        for (auto &d : g_ns.names) out += d.name, out += '\0';
    }
    out += '\0';
    return true;
}

// Copies the answer of a query into the caller's buffer of narrow or wide characters.
template <class Ch>
uint32_t copy_answer(const char *name, Ch *buf, uint32_t size) {
    std::string a;
    if (!answer(name, a)) {
        errno = ERR_FILE_NOT_FOUND;
        return 0;
    }
    if (!buf || a.size() > size) {
        errno = ERR_INSUFFICIENT_BUFFER;
        return 0;
    }
    for (size_t i = 0; i < a.size(); ++i) buf[i] = static_cast<Ch>(static_cast<unsigned char>(a[i]));
    return static_cast<uint32_t>(a.size());
}

}  // namespace

uint32_t dosdev_query(const char *name, char *buf, uint32_t size) { return copy_answer(name, buf, size); }

uint32_t dosdev_query_w(const char *name, wchar_t *buf, uint32_t size) { return copy_answer(name, buf, size); }

int wide_to_mb(wchar_t c, char *out) {
    if (c >= 0 && c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    return -1;
}

bool dosdev_define(uint32_t flags, const char *name, const char *target) {
    ensure_loaded();
    if (!name || !*name) {
        errno = EINVAL;
        return false;
    }
    if (flags & DDD_REMOVE_DEFINITION) {
        dos_name *d = find_name(name);
        if (!d) {
            errno = ERR_FILE_NOT_FOUND;
            return false;
        }
        if (target && *target) {
            auto it = d->targets.begin();
            for (; it != d->targets.end(); ++it)
                if (*it == target) break;
            if (it == d->targets.end()) {
                errno = ERR_FILE_NOT_FOUND;
                return false;
            }
            d->targets.erase(it);
        } else if (!d->targets.empty()) {
            d->targets.erase(d->targets.begin());
        }
        if (d->targets.empty())
            for (auto it = g_ns.names.begin(); it != g_ns.names.end(); ++it)
                if (&*it == d) {
                    g_ns.names.erase(it);
                    break;
                }
        return true;
    }
    if (!target || !*target) {
        errno = EINVAL;
        return false;
    }
    std::string t = (flags & DDD_RAW_TARGET_PATH) ? std::string(target) : "\\??\\" + std::string(target);
    add_target(name, t, true);
    return true;
}

intptr_t dev_open(const char *name, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t flags) {
    if (!name) {
        errno = ENOENT;
        return -1;
    }
    std::string path = name;
    if (path.rfind("\\\\.\\", 0) == 0) {
        ensure_loaded();
        const dos_name *d = find_name(path.substr(4));
        path = (d && !d->targets.empty()) ? d->targets.front() : std::string();
    }
    if (path.empty() || path[0] != '/') {
        errno = ENOENT;
        return -1;
    }
    const uint32_t gen_read = 0x80000000u, gen_write = 0x40000000u;
    int mode = O_RDONLY;
    if ((access & gen_write) && (access & gen_read))
        mode = O_RDWR;
    else if (access & gen_write)
        mode = O_WRONLY;
    int fd;
    do {
        fd = open(path.c_str(), mode | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void dev_close(intptr_t h) {
    if (h >= 0) close(static_cast<int>(h));
}

bool dosdev_volumes(std::vector<dosdev_volume> &out) {
    ensure_loaded();
    out = g_ns.vols;
    return true;
}

void dosdev_reset() { g_ns = ns_state{}; }

}  // namespace plat
