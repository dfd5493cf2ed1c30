/*
 * Keeps two caches and walks them as one sequence of names: a table of directory mount points per
 * drive letter, parsed from the text mountvol.exe prints, and a snapshot of the DOS device names.
 * Both are filled on first use and stay until something drops them, so a change made elsewhere is
 * not seen before that. finddosdev steps through them with a token that encodes its place, and
 * findLDMobj filters that walk by device target. Queries and opens first turn a mounted directory
 * into its volume name through the table. A successful defdosdev drops the cache that its change
 * has outdated.
 */
#include "foundation/sdaxowin_dosdev.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/daxodg.h"
#include "foundation/sdaxowin_pipe.h"
#include "platform/childproc.h"
#include "platform/dosdev.h"
#include "platform/oserror.h"
#include "platform/sysinfo.h"

namespace {

// Bytes by which the list buffer grows per attempt when QRY_BUF_SZ gives no usable value.
constexpr uint32_t DEFAULT_STEP = 16384;
// QRY_BUF_SZ outside this range is not taken; the list never grows past
// MAX_LIST bytes.
constexpr uint32_t MIN_STEP = 1024;
constexpr uint32_t MAX_STEP = 16u << 20;
constexpr uint32_t MAX_LIST = 256u << 20;
// A full list is taken only with more than this many characters to spare.
constexpr uint32_t LIST_SPARE = 512;

const char *const MOUNTVOL = "mountvol.exe";
const char *const LETALL = "LETALL";

// Mount-point table: one circular list per drive letter, static heads.
mntvol_node g_heads[26];
bool g_mnt_built = false;
std::string g_mountvol_override;

// DOS device list: a leading NUL, the names, 'F' up to a final NUL.
char *g_dosbuf = nullptr;
// Zero while no list is loaded. finddosdev checks the indexes it takes from a token against this
// size before it reads the buffer.
uint32_t g_dossize = 0;
uint32_t g_step = 0;  // 0: QRY_BUF_SZ not read yet

void report(const char *call, const char *fn, int line) {
    dg_seterr(0, "sdaxowin", line, call, "%s", fn);
    dg_prterr();
    dg_clrerr();
}

int letter_index(int ch) {
    // The cast keeps characters above 127 in the range toupper accepts. Both 'e' and 'E' give 4.
    ch = toupper(static_cast<unsigned char>(ch));
    return (ch >= 'A' && ch <= 'Z') ? ch - 'A' : -1;
}

// X:\ followed by at least one more character.
bool is_dirpath(const char *s) {
    // The tests run left to right and stop at the first mismatch, so a short string such as "E:"
    // ends the check at its NUL and nothing behind it is read.
    return s && letter_index(s[0]) >= 0 && s[1] == ':' && s[2] == '\\' && s[3] != '\0';
}
bool is_drive_root(const char *s) {
    return s && letter_index(s[0]) >= 0 && s[1] == ':' && s[2] == '\\' && s[3] == '\0';
}
bool is_drive_name(const char *s) {
    return s && letter_index(s[0]) >= 0 && s[1] == ':' && s[2] == '\0';
}

bool starts_with(const char *s, const char *p) { return strncmp(s, p, strlen(p)) == 0; }

void copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    size_t n = strlen(src);
    // Text that is too long is cut to size - 1 characters, so the result is terminated in either
    // case.
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void init_heads() {
    // A head linked to itself is an empty list, which lets append_node and the walks do without
    // null checks.
    for (auto &h : g_heads) h.next = h.prev = &h;
}

void append_node(int li, const std::string &dir, const std::string &vol) {
    // An entry that would not fit is left out whole, because a cut path or volume name could stand
    // for something else. A directory of 255 characters still fits, one of 256 does not.
    if (dir.size() >= sizeof(mntvol_node::dir) || vol.size() >= sizeof(mntvol_node::vol)) return;
    auto *n = new (std::nothrow) mntvol_node;
    if (!n) return;
    copy_text(n->dir, sizeof n->dir, dir.c_str());
    copy_text(n->vol, sizeof n->vol, vol.c_str());
    mntvol_node *h = &g_heads[li];
    n->next = h;
    // h->prev is the old tail and must be read before the last line overwrites it. Linking in
    // front of the head keeps the order in which mountvol.exe printed the entries.
    n->prev = h->prev;
    h->prev->next = n;
    h->prev = n;
}

// The node at 1-based position ord in a letter's list, or null.
mntvol_node *node_at(int li, int64_t ord) {
    mntvol_node *h = &g_heads[li];
    int64_t i = 1;
    // Position 0 or one past the end gives null, which callers take as the end of the walk.
    for (mntvol_node *n = h->next; n != h; n = n->next, ++i)
        if (i == ord) return n;
    return nullptr;
}

bool mountvol_path(std::string &path) {
    if (!g_mountvol_override.empty()) {
        path = g_mountvol_override;
        return true;
    }
    return plat::system_program(MOUNTVOL, path);
}

// Runs mountvol.exe with the arguments; its exit code, -1 when it did not
// start.
int run_mountvol(const char *a1, const char *a2) {
    std::string path;
    if (!mountvol_path(path)) return -1;
    const char *argv[] = {path.c_str(), a1, a2, nullptr};
    return pipe_system(argv);
}

// Cursor tokens. A DOS-list name: kind 1 and its index in the buffer. A
// mount point: kind 2, the letter, its position in the letter's list and
// the index of the drive-letter name it was reached from (0 none).
constexpr int KIND_SHIFT = 62;
int64_t tok_name(uint32_t idx) { return (int64_t{1} << KIND_SHIFT) | idx; }
// From the low end: 5 bits of letter, 24 bits of position, 30 bits of drive index, and the kind in
// the top two. For E: (4) at position 2 the low part is 2 * 32 + 4 = 68. Kind 2 sets the sign bit,
// so these tokens are negative numbers.
int64_t tok_mount(int li, int64_t ord, uint32_t drive_idx) {
    return (int64_t{2} << KIND_SHIFT) | (int64_t{drive_idx & 0x3fffffff} << 29) |
           ((ord & 0xffffff) << 5) | li;
}
// Shifting a negative token right copies its sign bit downwards, so the mask is needed to get 2
// back instead of -2.
int tok_kind(int64_t k) { return static_cast<int>((k >> KIND_SHIFT) & 3); }
// MAX_LIST is 2^28 bytes, so an index into the list fits these 30 bits.
uint32_t tok_index(int64_t k) { return static_cast<uint32_t>(k & 0x3fffffff); }
int tok_letter(int64_t k) { return static_cast<int>(k & 31); }
int64_t tok_ord(int64_t k) { return (k >> 5) & 0xffffff; }
uint32_t tok_drive(int64_t k) { return static_cast<uint32_t>((k >> 29) & 0x3fffffff); }

uint32_t step_size() {
    if (g_step) return g_step;
    g_step = DEFAULT_STEP;
    const char *v = plat::env_get("QRY_BUF_SZ");
    if (v && *v) {
        char *end = nullptr;
        // strtol reports overflow only through errno, so an older value has to be cleared first.
        // The test on *end refuses text with a tail, such as "4096k".
        errno = 0;
        long n = strtol(v, &end, 10);
        if (errno == 0 && end && *end == '\0' && n >= static_cast<long>(MIN_STEP) &&
            n <= static_cast<long>(MAX_STEP))
            g_step = static_cast<uint32_t>(n);
    }
    return g_step;
}

void drop_doslist() {
    delete[] g_dosbuf;
    g_dosbuf = nullptr;
    g_dossize = 0;
}

bool load_doslist() {
    if (g_dosbuf) return true;
    uint32_t step = step_size();
    for (uint32_t i = 1;; ++i) {
        // Attempt i allocates i steps: 16384, 32768, 49152 bytes and so on by default. The product
        // is 64 bits wide so that it cannot wrap before the test against MAX_LIST.
        uint64_t size = uint64_t{i} * step;
        if (size > MAX_LIST) {
            plat::err_set_system(plat::ERR_INSUFFICIENT_BUFFER);
            return false;
        }
        std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
        if (!buf) {
            plat::err_set_system(plat::ERR_NOT_ENOUGH_MEMORY);
            return false;
        }
        buf[0] = '\0';
        buf[size - 1] = '\0';
        // The query gets the space between the first and last byte, so both stay NUL. The first
        // makes index 0 free to mean "start", and the last stops a walk inside the buffer.
        if (qrydosdev(nullptr, buf.get() + 1, static_cast<uint32_t>(size - 2)) > 0) {
            g_dosbuf = buf.release();
            g_dossize = static_cast<uint32_t>(size);
            return true;
        }
        // Only a buffer that is too small is worth another, larger attempt; any other error ends
        // the load.
        if (plat::err_system() != plat::ERR_INSUFFICIENT_BUFFER) return false;
    }
}

bool put_result(char *out, uint32_t size, const char *name) {
    size_t n = strlen(name);
    if (!out || n + 4 >= size) return false;
    memcpy(out, "\\\\.\\", 4);
    memcpy(out + 4, name, n + 1);
    return true;
}

}  // namespace

void mntvol_free() {
    // Before the first load the heads hold null links, not links to themselves, so they may be
    // walked only once the table was built.
    if (g_mnt_built) {
        for (auto &h : g_heads) {
            mntvol_node *n = h.next;
            while (n != &h) {
                mntvol_node *next = n->next;
                delete n;
                n = next;
            }
            h.next = h.prev = &h;
        }
    }
    g_mnt_built = false;
}

void mntvol_load() {
    if (g_mnt_built) return;
    init_heads();
    // Set before the program runs, so a failed start leaves an empty table that counts as built.
    // mountvol.exe is not tried again until mntvol_free.
    g_mnt_built = true;
    std::string path;
    if (!mountvol_path(path)) return;
    const char *argv[] = {path.c_str(), nullptr};
    proc_handle h;
    pipe_rec *r = pipe_spawn(&h, argv);
    if (!r) return;
    std::string cur;
    // While this is true, directory lines belong to the volume name last stored in cur.
    bool in_volume = false;
    char line[1024];
    int len;
    while ((len = pipe_getline(r, line, sizeof line)) != -1) {
        // Whole lines rather than words, so that a path with blanks stays
        // whole; an overlong line is passed over.
        if (len >= static_cast<int>(sizeof line)) continue;
        const char *s = line;
        while (*s == ' ' || *s == '\t') ++s;
        std::string w = s;
        while (!w.empty() && (w.back() == ' ' || w.back() == '\t' || w.back() == '\r')) w.pop_back();
        if (w.empty()) continue;
        if (starts_with(w.c_str(), "\\\\?\\")) {
            std::string v = w.substr(0, w.find_first_of(" \t")).substr(4);
            size_t bs = v.rfind('\\');
            if (bs != std::string::npos) v.erase(bs);
            cur = v;
            in_volume = true;
        } else if (in_volume && is_dirpath(w.c_str())) {
            std::string dir = w;
            // Lookups compare the whole text, so the table holds E:\mnt\data even when the line
            // reads E:\mnt\data\.
            if (dir.back() == '\\') dir.pop_back();
            append_node(letter_index(dir[0]), dir, cur);
        } else if (!is_drive_root(w.c_str())) {
            in_volume = false;
        }
    }
    pipe_close(h, r);
}

const char *mntvol_find(int letter, const char *prev) {
    int li = letter_index(letter);
    if (li < 0) return nullptr;
    mntvol_load();
    mntvol_node *h = &g_heads[li];
    if (!prev) return h->next != h ? h->next->dir : nullptr;
    // prev is compared by address, not by text. It must be a pointer from an earlier call with the
    // same letter, and the table must not have been dropped since; a copy of the text finds
    // nothing.
    for (mntvol_node *n = h->next; n != h; n = n->next)
        if (n->dir == prev) return n->next != h ? n->next->dir : nullptr;
    return nullptr;
}

const char *mntvol_resolve(const char *dir) {
    if (!dir) return nullptr;
    int li = letter_index(dir[0]);
    if (li < 0) return nullptr;
    mntvol_load();
    mntvol_node *h = &g_heads[li];
    for (mntvol_node *n = h->next; n != h; n = n->next)
        if (strcmp(n->dir, dir) == 0) return n->vol;
    return nullptr;
}

uint32_t qrydosdev(const char *name, char *out, uint32_t size) {
    if (name) return plat::dosdev_query(name, out, size);
    if (!out || size == 0) {
        plat::err_set_system(plat::ERR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::unique_ptr<wchar_t[]> w(new (std::nothrow) wchar_t[size]);
    if (!w) {
        plat::err_set_system(plat::ERR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    uint32_t n = plat::dosdev_query_w(nullptr, w.get(), size);
    if (n == 0) return 0;
    // With a size of 16382, a list of 15869 characters is taken and one of 15870 is refused, as
    // only 512 are left. The error code makes load_doslist retry with a larger buffer. A size of
    // 512 or less never yields a list.
    if (size - n <= LIST_SPARE) {
        plat::err_set_system(plat::ERR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memset(out, 'F', size);
    uint32_t j = 0;
    for (uint32_t i = 0; i < n; ++i) {
        char mb[8];
        int m = plat::wide_to_mb(w[i], mb);
        // A character that cannot be converted becomes '?', so it does not cost the rest of the
        // list.
        if (m < 0) mb[0] = '?', m = 1;
        // One wide character may need several bytes, so j can run ahead of i. Stopping here keeps
        // the copy inside out and never splits a character.
        if (j + static_cast<uint32_t>(m) > size) break;
        memcpy(out + j, mb, static_cast<size_t>(m));
        j += static_cast<uint32_t>(m);
    }
    return j;
}

uint32_t qrydosdev_mp(const char *name, char *out, uint32_t size) {
    if (!name) return qrydosdev(nullptr, out, size);
    std::string n = name;
    if (!n.empty() && n.back() == '\\') n.pop_back();
    if (is_dirpath(n.c_str())) {
        if (const char *v = mntvol_resolve(n.c_str())) n = v;
    }
    return qrydosdev(n.c_str(), out, size);
}

intptr_t opendev(const char *name, uint32_t access, uint32_t share, uint32_t disposition,
                 uint32_t flags) {
    if (!name) return plat::dev_open(name, access, share, disposition, flags);
    std::string n = name;
    if (starts_with(name, "\\\\.\\")) {
        if (n.size() > 4 && n.back() == '\\') n.pop_back();
        if (is_dirpath(n.c_str() + 4)) {
            if (const char *v = mntvol_resolve(n.c_str() + 4)) n = std::string("\\\\.\\") + v;
        }
    }
    return plat::dev_open(n.c_str(), access, share, disposition, flags);
}

int finddosdev(dosdev_cursor *kp, const char *prefix, char *out, uint32_t size) {
    if (!kp || !prefix) return 0;
    int64_t k = *kp;
    int kind = tok_kind(k);
    // Cursor values 1 and 2 have kind 0 and are refused here, which leaves them free for the
    // numeric mode of finddrive.
    if (k != 0 && kind != 1 && kind != 2) return 0;

    // A directory prefix walks the mount points of its letter.
    if (is_dirpath(prefix)) {
        int li = letter_index(prefix[0]);
        mntvol_load();
        // A token of another letter or kind starts this letter's list from its first node.
        int64_t ord = (kind == 2 && tok_letter(k) == li) ? tok_ord(k) : 0;
        for (mntvol_node *n = node_at(li, ord + 1); n && n != &g_heads[li]; n = n->next) {
            // Counted before the test, so that the position in the token includes nodes that were
            // passed over, just as node_at counts them.
            ++ord;
            if (starts_with(n->dir, prefix) && put_result(out, size, n->dir)) {
                *kp = tok_mount(li, ord, 0);
                return 1;
            }
        }
        return 0;
    }

    if (!load_doslist()) {
        drop_doslist();
        report("#QueryDosDevice", "finddosdev", __LINE__);
        return 0;
    }

    uint32_t from = 0;  // index of the name K stands on; 0 the start
    if (kind == 1) {
        from = tok_index(k);
        // Index 0 is the leading NUL and never a name. A token is an offset into the list it came
        // from, so the list should stay loaded for the whole walk.
        if (from == 0 || from >= g_dossize) return 0;
    }
    // After a drive letter come its directory mount points.
    if (strcmp(prefix, "PhysicalDrive") != 0) {
        int li = -1;
        int64_t ord = 0;
        uint32_t drive = 0;
        // After C: the walk gives C:\mnt\a, C:\mnt\b and so on, then returns to the name behind
        // C:. These mount points are not compared with the prefix.
        if (kind == 1 && is_drive_name(g_dosbuf + from)) {
            li = letter_index(g_dosbuf[from]);
            drive = from;
        } else if (kind == 2) {
            li = tok_letter(k);
            ord = tok_ord(k);
            drive = tok_drive(k);
            if (li >= 26 || drive == 0 || drive >= g_dossize) return 0;
        }
        if (li >= 0 && li < 26) {
            mntvol_load();
            for (mntvol_node *n = node_at(li, ord + 1); n && n != &g_heads[li]; n = n->next) {
                ++ord;
                if (put_result(out, size, n->dir)) {
                    *kp = tok_mount(li, ord, drive);
                    return 1;
                }
            }
            // The mount points are used up, so the scan goes on from the drive letter they were
            // reached from.
            from = drive;
        }
    } else if (kind == 2) {
        from = tok_drive(k);
        if (from >= g_dossize) return 0;
    }

    // Steps over the current name and its NUL: with "C:" at index 1 the next name starts at 1 + 2
    // + 1 = 4.
    uint32_t i = from ? from + static_cast<uint32_t>(strnlen(g_dosbuf + from, g_dossize - from)) + 1 : 1;
    bool letall = strcmp(prefix, LETALL) == 0;
    while (i < g_dossize && g_dosbuf[i] != '\0') {
        const char *name = g_dosbuf + i;
        size_t len = strnlen(name, g_dossize - i);
        bool match = letall ? is_drive_name(name) : starts_with(name, prefix);
        // A name too long for out is passed over and does not end the walk.
        if (match && put_result(out, size, name)) {
            *kp = tok_name(i);
            return 1;
        }
        i += static_cast<uint32_t>(len) + 1;
    }
    return 0;
}

int findLDMobj(dosdev_cursor *k, const char *path, const char *comp, char *vol, char *target) {
    char name[256], tgt[256];
    while (finddosdev(k, "Volume{", name, sizeof name)) {
        if (!qrydosdev(name + 4, tgt, sizeof tgt)) {
            report("#QueryDosDevice", "findLDMobj", __LINE__);
            continue;
        }
        tgt[sizeof tgt - 1] = '\0';
        bool ok = true;
        if (path && comp) {
            // last keeps its backslash, so comp must begin with one too, as in \Volume1. With path
            // null every volume matches.
            const char *last = strrchr(tgt, '\\');
            ok = starts_with(tgt, path) && last && strcmp(last, comp) == 0;
        } else if (path) {
            ok = strcmp(tgt, path) == 0;
        }
        if (ok) {
            copy_text(vol, 256, name);
            copy_text(target, 256, tgt);
            return 1;
        }
    }
    return 0;
}

int defdosdev(uint32_t flags, const char *name, const char *target) {
    if (!name) return 0;
    if (is_dirpath(name) &&
        (flags == plat::DDD_RAW_TARGET_PATH || flags == plat::DDD_REMOVE_DEFINITION)) {
        std::string dir = name;
        if (dir.back() != '\\') dir += '\\';
        std::string arg2;
        bool run = true;
        if (flags == plat::DDD_RAW_TARGET_PATH) {
            dosdev_cursor k = 0;
            char vol[256], tgt[256];
            if (target && findLDMobj(&k, target, nullptr, vol, tgt)) {
                // vol arrives as \\.\Volume{x}, and the first four characters are exchanged for
                // \\?\.
                arg2 = std::string("\\\\?\\") + (vol + 4);
            } else {
                dg_log("ERROR: could not find the Volume{guid} from %s.\n", target ? target : "");
                // The call then goes on to dosdev_define below, whose result decides.
                run = false;
            }
        } else {
            arg2 = plat::env_get("USE_MOUNTVOL_P") ? "/P" : "/D";
        }
        if (run) {
            // Only for the error log; the program itself gets its arguments as an array.
            std::string line = std::string(MOUNTVOL) + " " + dir + " " + arg2;
            errno = 0;
            int rc = run_mountvol(dir.c_str(), arg2.c_str());
            if (rc == 0) {
                // Frees the nodes, so pointers from mntvol_find and mntvol_resolve end here. The
                // next lookup runs mountvol.exe again.
                mntvol_free();
                if (is_drive_root(name)) drop_doslist();
                return 1;
            }
            dg_log("ERROR: 'system(%s)' faiied with rc = [0x%08d].\n", line.c_str(), rc);
            if (errno != 0) report("system()", "defdosdev", __LINE__);
            return 0;
        }
    }
    if (!plat::dosdev_define(flags, name, target)) return 0;
    drop_doslist();
    return 1;
}

void dosdev_dropcache() { drop_doslist(); }

void sdaxowin_dosdev_reset() {
    drop_doslist();
    mntvol_free();
    g_step = 0;
    plat::dosdev_reset();
}

// A table already built is kept, so the other program is read only after mntvol_free or a reset.
// The reset does not clear this path.
void sdaxowin_set_mountvol(const char *path) { g_mountvol_override = path ? path : ""; }

bool sdaxowin_mountvol_path(char *out, uint32_t size) {
    std::string p;
    if (!mountvol_path(p) || !out || p.size() >= size) return false;
    copy_text(out, size, p.c_str());
    return true;
}

uint32_t sdaxowin_dosdev_bufsize() { return g_dossize; }
