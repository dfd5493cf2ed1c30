// Library routines of the command shell that no command of this program
// calls: device and descriptor to pair object, the word source and the
// resource-group range.
#include "commands/shellx.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "commands/ctlmain.h"
#include "commands/userauth.h"
#include "commands/xutil.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/rdevt.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"
#include "foundation/runstate.h"
#include "foundation/sdaxowin.h"
#include "foundation/shellutil.h"

namespace {

constexpr char DESCR_LABEL[] = "BAYIDENT:";
constexpr int DESCR_FIELDS = 7;

sdev_inqinfo g_descr;                     // the identity a descriptor gave
std::unique_ptr<argv_rec> g_split;        // the descriptor's words

// The word source.
struct word_source {
    std::unique_ptr<argv_rec> line;  // the line read from standard input
    bool failed = false;             // the last read ended the input
    bool fresh = true;               // the next word starts an expansion
    const char *word = nullptr;      // the word being expanded
    int64_t cursor = 0;
    int extent = 0;
    char devname[512] = "";
    char dispname[256] = "";
};
word_source g_src;
FILE *g_input = nullptr;  // null: standard input

// Copies text into a fixed field; false when it does not fit whole.
bool put_field(char *dst, size_t size, const char *src) {
    size_t n = strlen(src);
    if (n >= size) return false;
    memcpy(dst, src, n + 1);
    return true;
}

// The fibre address byte's start target and the last target and LUN of the
// search, from the unit's answer.
int fill_bounds(ldev_search &s, int b, const evt_unitstat &st) {
    int f = dg_fctbl();
    if (f == -1) f = 1;
    if (f < 0 || f >= FIBRE_TABLES) f = 100;
    if (f != 100 && b != 0 && b != 255 && fibre_addr_table[f][b].target != FIBRE_NOCONV) {
        s.start_target = fibre_addr_table[f][b].target;
        s.flags |= LDEVS_F_START;
    }
    if ((s.flags & LDEVS_F_START) && s.start_target < 0) return EX_UNWCOD;
    int n = s.port >= PORT_HG_UNIT ? st.sysval : st.maxlun;
    if (b == 0) {
        s.last_target = 15;
    } else {
        switch (f) {
        case 1: s.last_target = 125; break;
        case 2: s.last_target = 30; break;
        case 3: s.last_target = 0; break;
        case 4: s.last_target = n / 8 - (n % 8 == 0 ? 1 : 0); break;
        default: s.last_target = 15; break;
        }
    }
    s.last_lun = (b == 0 || f == 4) ? 7 : n - 1;
    return 0;
}

}  // namespace

const sdev_inqinfo *descr_identity(const char *text, const char *label) {
    if (!text) return nullptr;
    if (!g_split) g_split = std::make_unique<argv_rec>();
    argv_rec &r = *g_split;
    // A descriptor longer than the line cannot be one we wrote.
    size_t n = strlen(text);
    if (n > static_cast<size_t>(ARGV_LASTIDX - 1)) return nullptr;
    memcpy(r.line + 1, text, n + 1);
    split_argv(label ? label : "", &r, '@');
    if (r.word_count - 1 < DESCR_FIELDS) return nullptr;
    char **w = r.words;
    int serial = str_tol(w[3], 10), ldev = str_tol(w[4], 10), check = str_tol(w[5], 10);
    if (serial < 0 || ldev < 0 || check < 0 || check > 255) return nullptr;
    // The check byte XORed with the descriptor rebuilt without it
    // ("%s@%s@%s@%s@%s@%s" of the other six fields) gives 0; computed over
    // the fields in place, so no rebuilt copy can be cut short.
    uint8_t x = static_cast<uint8_t>(check);
    const int fields[6] = {1, 2, 3, 4, 6, 7};
    for (int i = 0; i < 6; ++i) {
        if (i) x ^= '@';
        for (const char *p = w[fields[i]]; *p; ++p) x ^= static_cast<uint8_t>(*p);
    }
    if (x != 0) return nullptr;
    // A field longer than the identity holds gives no identity rather than
    // a cut port or name.
    if (strlen(w[7]) >= sizeof g_descr.devname || strlen(w[2]) >= sizeof g_descr.port ||
        strlen(w[6]) >= sizeof g_descr.product)
        return nullptr;
    put_field(g_descr.devname, sizeof g_descr.devname, w[7]);
    put_field(g_descr.port, sizeof g_descr.port, w[2]);
    put_field(g_descr.product, sizeof g_descr.product, w[6]);
    g_descr.serial = serial;
    g_descr.ldev = ldev;
    return &g_descr;
}

int devtopairobj(const char *cmd, int units, const char *dev, pairobj_search *rec, evt_unitstat *st) {
    ldev_search &s = rec->s;
    s.flags |= LDEVS_F_BYDEV;
    s.flags &= ~(uint32_t{LDEVS_F_START} | LDEVS_F_MARK40 | LDEVS_F_KEY2);
    const sdev_inqinfo *info = inqdevice(dev);
    if (!info) return EX_ENLDEV;
    rec->inq = info;
    s.serial = info->serial;
    s.ldev = info->ldev;
    snprintf(rec->port, sizeof rec->port, "%s", info->port);
    if (info->hg_valid) {
        s.flags |= LDEVS_F_KEY2;
        s.key2 = info->hg;
        if (s.flags & LDEVS_F_HGPORT) snprintf(rec->port, sizeof rec->port, "%s-%d", info->port, info->hg);
    }
    s.port = cfg_port_parse(rec->port);
    evt_unitstat local{};
    if (!st) st = &local;
    int unit = cm_evtgetuid(s.serial, -1, nullptr);
    if (unit < 0) return unit;
    s.unit = unit;
    if (unit >= units) return EX_ENOUNT;
    int b = cm_evtstatdv(ctl_runstate().copymode, unit, s.port, st);
    if (b < 0) return b;
    if (int r = fill_bounds(s, b & 0xFF, *st)) return r;
    rec->fcaddr = static_cast<uint8_t>(b);
    if (!(s.flags & LDEVS_F_HGPORT) && (st->arrtype == 1 || st->arrtype == 3)) s.flags &= ~LDEVS_F_KEY2;
    return ldev_scanaddr(cmd, &s);
}

int descrtopairobj(const char *cmd, int units, const char *text, pairobj_search *rec, evt_unitstat *st) {
    if (!text) return EX_ENLDEV;
    const sdev_inqinfo *info = strncmp(text, DESCR_LABEL, sizeof DESCR_LABEL - 1) == 0
                                   ? descr_identity(text, cmd)
                                   : inqdevice(text);
    if (!info) return EX_ENLDEV;
    ldev_search &s = rec->s;
    rec->inq = info;
    s.serial = info->serial;
    s.ldev = info->ldev;
    snprintf(rec->port, sizeof rec->port, "%s", info->port);
    int unit = cm_evtgetuid(s.serial, s.ldev, st);
    if (unit < 0) return unit;
    s.unit = unit;
    return unit < units ? 0 : EX_ENOUNT;
}

void get_argv_setinput(FILE *fp) { g_input = fp; }

void get_argv_reset() {
    g_src.line.reset();
    g_src.failed = false;
    g_src.fresh = true;
    g_src.word = nullptr;
    g_src.cursor = 0;
    g_src.extent = 0;
}

const char *get_argv(int *index, int count, char **words) {
    if (!index) return nullptr;
    if (*index == -1) {
        *index = 0;
        g_src.fresh = true;
    }
    bool from_stdin = count == 0;
    if (from_stdin && !g_src.line) g_src.line = std::make_unique<argv_rec>();
    for (;;) {
        int n = count;
        char **v = words;
        if (from_stdin) {
            argv_rec &r = *g_src.line;
            if (*index == 0) {
                g_src.failed = fgets_argv(g_input ? g_input : stdin, "get_argv()", &r) == nullptr;
                if (g_src.failed) r.word_count = 1;
                *index = 1;
            }
            n = r.word_count;
            v = r.words;
        }
        if (*index >= 0 && *index < n) {
            const char *w = v[*index];
            bool first = from_stdin && *index == 1 && g_src.fresh;
            ++*index;
            if (first && (strcmp(w, "quit") == 0 || strcmp(w, "-q") == 0)) {
                g_src.failed = true;  // the source has ended
                *index = n;
                return nullptr;
            }
            if (first && w[0] == '#') continue;
            if (g_src.fresh) {
                bool object = w[0] == '$' || w[0] == ctl_dvobjsep();
                g_src.word = object ? w + 1 : w;
                g_src.cursor = object ? 0 : 1;
                g_src.extent = 0;
                g_src.fresh = false;
            }
            if (finddrive(&g_src.cursor, &g_src.extent, g_src.word, g_src.devname, g_src.dispname) != -1) {
                --*index;  // the same word goes on expanding on the next call
                return g_src.dispname;
            }
            g_src.fresh = true;
            continue;
        }
        if (from_stdin && !g_src.failed) {
            *index = 0;
            continue;
        }
        return nullptr;
    }
}
