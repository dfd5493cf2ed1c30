/*
 * Translates pair-status codes, port names and the instance identity between numbers and text.
 * Status lookups search a table by option word or by mask bit and remember their last answer; the
 * display functions build on the lookup by code. Port parsing and formatting share two character
 * lists, so that a name and its code convert both ways. The identity is read from the environment
 * on first use and then kept. Returned names may sit in static buffers that the next call
 * overwrites.
 */
#include "foundation/pairstat.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/neighbours.h"
#include "foundation/shellutil.h"
#include "platform/sysinfo.h"

// Row order matters, as lookups take the first match. Bit 4 is set in both 0x2098 and 0x4030, so
// code 4 resolves to psus; psuse and psue share one mask, so code 6 resolves to psuse.
const pstat_row pair_status_table[PSTAT_ROWS] = {
    {"smpl", "SMPL", "SMPL", 0x0001, 1},  {"copy", "COPY", "RCPY", 0x0802, 2},
    {"pair", "PAIR", "PFUL", 0x1004, 3},  {"psus", "PSUS", "PFUS", 0x2098, 4},
    {"psuse", "PSUE", "PSUE", 0x0340, 5}, {"psue", "PSUE", "PSUE", 0x0340, 5},
    {"udef", "PDUB", "PDUB", 0x0400, 6},  {"ssus", "SSUS", "SSWS", 0x4030, 8},
};

namespace {

constexpr int PORT_CODES = 256;
constexpr int PORT_TEXT_COPY = 128;
// Largest host group whose port word still fits a signed 32-bit value.
constexpr int HOSTGROUP_MAX = (INT_MAX - (PORT_CODES - 1)) / PORT_HG_UNIT - 1;

const char CLUSTER_CHARS[] = "123456789ABCDEFG";
const char PORT_CHARS[] = "ABCDEFGHJKLMNPQR";

// One-entry caches of the two lookups. The word is kept as text: an
// interactive line reuses one buffer for different words.
bool g_opt_valid = false;
std::string g_opt_word;
int g_opt_row = -1;
// Code 0 with row 0 is already a true entry, since row 0 has mask 0x0001, so this cache needs no
// valid flag.
uint8_t g_code_last = 0;
int g_code_row = 0;

int g_dspside = 0;
char g_names[128];
char g_portname[8];
char g_fmtport[40];

int g_instflag = -1;  // unknown until first read
int g_instnum = -1;
bool g_dom_read = false;
int g_instdom = 0;

// The decimal value as the C runtime's atol reads it, saturating at the
// limits of a 32-bit long.
int atol32(const char *s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool neg = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        // Stops before v can overflow. The limit is one above INT_MAX so that -2147483648 can
        // still be read exactly.
        if (v > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (neg) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int cluster_index(char c) {
    // The test for zero is needed because strchr would find the list's terminator and yield index
    // 16.
    const char *p = c ? strchr(CLUSTER_CHARS, c >= 'a' && c <= 'z' ? c - 32 : c) : nullptr;
    return p ? static_cast<int>(p - CLUSTER_CHARS) : -1;
}

int port_index(char c) {
    const char *p = c ? strchr(PORT_CHARS, c >= 'a' && c <= 'z' ? c - 32 : c) : nullptr;
    return p ? static_cast<int>(p - PORT_CHARS) : -1;
}

bool is_upper(char c, char u) { return c == u || c == u + 32; }

}  // namespace

int pstat_byopt(const pstat_row *table, const char *word) {
    if (!table || !word) return -1;
    // The flag matters for an empty word, which equals the initial g_opt_word. Misses are
    // remembered too, as row -1.
    if (g_opt_valid && g_opt_word == word) return g_opt_row;
    int row = -1;
    for (int i = 0; i < PSTAT_ROWS; ++i)
        if (strcmp(table[i].opt, word) == 0) {
            row = i;
            break;
        }
    g_opt_word = word;
    g_opt_row = row;
    g_opt_valid = true;
    return row;
}

int pstat_bycode(const pstat_row *table, int code) {
    if (!table || code < 0 || code >= PSTAT_CODES) return -1;
    if (static_cast<uint8_t>(code) == g_code_last) return g_code_row;
    int row = -1;
    for (int i = 0; i < PSTAT_ROWS; ++i)
        if (table[i].mask & (1u << code)) {
            row = i;
            break;
        }
    g_code_last = static_cast<uint8_t>(code);
    g_code_row = row;
    return row;
}

const char *pstat_dispname(int code) {
    int row = pstat_bycode(pair_status_table, code);
    if (row < 0) return "UNDEF";
    const pstat_row &r = pair_status_table[row];
    // Code 11 shows RCPY whatever the switch says; codes 12 to 14 show PFUL, PFUS and SSWS only
    // while it is on.
    if (code == 11 || (g_dspside && code >= 12 && code <= 14)) return r.alt;
    return r.name;
}

const char *pstat_names(uint32_t mask) {
    size_t used = 0;
    g_names[0] = '\0';
    // Every code has a four-letter name, so all 15 take 75 bytes with commas and fit the buffer.
    // Mask 0x6 gives "COPY,PAIR".
    for (int c = 0; c < PSTAT_CODES; ++c)
        if (mask & (1u << c))
            used += snprintf(g_names + used, sizeof g_names - used, "%s,", pstat_dispname(c));
    if (used == 0) used = snprintf(g_names, sizeof g_names, "UNDEF,");
    g_names[used - 1] = '\0';
    return g_names;
}

void pstat_setdspside(int on) { g_dspside = on ? 1 : 0; }
int pstat_dspside() { return g_dspside; }
int pstat_dspside_fromenv() {
    pstat_setdspside(plat::env_get("DAXOMDSPSIDE") != nullptr);
    return g_dspside;
}

void pstat_reset() {
    g_opt_valid = false;
    g_opt_word.clear();
    g_opt_row = -1;
    g_code_last = 0;
    g_code_row = 0;
    g_dspside = 0;
}

const char *getportname(int code) {
    if (code < 0 || code >= PORT_CODES) return nullptr;
    snprintf(g_portname, sizeof g_portname, "CL%c-%c", CLUSTER_CHARS[code / 16], PORT_CHARS[code % 16]);
    return g_portname;
}

const char *fmtportname(int portword, int unit) {
    // The remainder is the port and the quotient is the host group plus one, with 0 for none:
    // 30018 gives "CL2-C-2".
    const char *name = getportname(portword % PORT_HG_UNIT);
    if (!name) return nullptr;
    int h = portword / PORT_HG_UNIT;
    if (unit && h)
        snprintf(g_fmtport, sizeof g_fmtport, "%s%d-%d", name, unit, h - 1);
    else if (unit)
        snprintf(g_fmtport, sizeof g_fmtport, "%s%d", name, unit);
    else if (h)
        snprintf(g_fmtport, sizeof g_fmtport, "%s-%d", name, h - 1);
    else
        snprintf(g_fmtport, sizeof g_fmtport, "%s ", name);
    return g_fmtport;
}

int cfg_port_code(const char *text) {
    if (!text || strnlen(text, 5) < 5) return -1;
    if (!is_upper(text[0], 'C') || !is_upper(text[1], 'L') || text[3] != '-') return -1;
    int c = cluster_index(text[2]);
    int p = port_index(text[4]);
    if (c < 0 || p < 0) return -1;
    // Trailing digits are accepted but do not affect the code: "CL2-C" and "CL2-C1" both give 18.
    for (const char *d = text + 5; *d; ++d)
        if (*d < '0' || *d > '9') return -1;
    return c * 16 + p;
}

int cfg_port_parse(const char *text) {
    if (!text) return -1;
    size_t len = strnlen(text, PORT_TEXT_COPY);
    if (len >= PORT_TEXT_COPY) return -1;
    char copy[PORT_TEXT_COPY];
    memcpy(copy, text, len + 1);
    char *first = strchr(copy, '-');
    if (!first) return -1;
    char *second = strchr(first + 1, '-');
    if (!second) return cfg_port_code(copy);
    *second = '\0';
    int p = cfg_port_code(copy);
    if (p < 0) return -1;
    const char *g = second + 1;
    const char *d = (*g == '+' || *g == '-') ? g + 1 : g;
    // A leading zero followed by a digit selects base 10 explicitly, so 010 is passed with base 10
    // and 0x10 with base 0.
    int base = (d[0] == '0' && d[1] >= '0' && d[1] <= '9') ? 10 : 0;
    int hg = str_tol(g, base);
    // A host group the port word cannot carry is refused, not wrapped.
    if (hg < 0 || hg > HOSTGROUP_MAX) return -1;
    return p + (hg + 1) * PORT_HG_UNIT;
}

int getinstnum() {
    if (g_instflag < 0) {
        const char *v = plat::env_get("DAXOMINST");
        g_instnum = v ? atol32(v) : -1;
        g_instflag = v ? 1 : 0;
    }
    return g_instnum;
}

int isinstset() {
    if (g_instflag < 0) getinstnum();
    return g_instflag != 0 ? 1 : 0;
}

int setinstnum(int n) {
    g_instnum = n;
    // Marks the number as known, so a later getinstnum does not read the environment over it.
    g_instflag = n == -1 ? 0 : 1;
    return 0;
}

int getinstdom() {
    if (!g_dom_read) {
        const char *v = plat::env_get("DAXOMDOM");
        g_instdom = v ? atol32(v) : 0;
        g_dom_read = true;
    }
    return g_instdom;
}

int getinstid() {
    int32_t id = cfg_instid();
    if (id != -1) return id;
    // The configured id wins. The fallback keeps 16 bits, so 70000 becomes 4464.
    return static_cast<int16_t>(getinstnum());
}

cfg_mon *getmonaddr() { return cfg_mon_block(); }

void inst_reset() {
    g_instflag = -1;
    g_instnum = -1;
    g_dom_read = false;
    g_instdom = 0;
}
