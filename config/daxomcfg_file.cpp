// The daxom.conf reader: two passes over the file, one reader per section,
// filling the configuration tables, the DAXOM_MON block and the unit
// contexts.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_dkc.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_host.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/pairstat.h"
#include "foundation/sdaxodl.h"
#include "foundation/sdaxowin.h"
#include "platform/netname.h"

namespace {

// classify stores one of these in R.section when it meets a header line, and the data lines that
// follow go to the reader of that section until the next header. DAXOM_INST and DAXOM_INSTP share
// one reader, which is told the section because only the second has a path ID field.
enum : int {
    SEC_MON = 1,
    SEC_DEV,
    SEC_CMD,
    SEC_INST,
    SEC_LDEV,
    SEC_INSTP,
    SEC_CTQM,
    SEC_ALLOW,
    SEC_LDEVG,
    SEC_INSTID,
    SEC_VCMD,
    SEC_ENCMODE,
    SEC_ENCCIPHER,
    SEC_ENCAUTH,
};

struct keyword {
    const char *word;
    int kind;
};
// Keywords are compared whole, so DAXOM_INST does not match DAXOM_INSTP, and the order of the
// table has no effect. A new keyword must begin with DAXOM_, since cfg_section_kind and classify
// turn away other words before they look here, and must fit the word buffer in classify.
constexpr keyword kKeywords[] = {
    {"DAXOM_MON", SEC_MON},         {"DAXOM_DEV", SEC_DEV},
    {"DAXOM_CMD", SEC_CMD},         {"DAXOM_INST", SEC_INST},
    {"DAXOM_LDEV", SEC_LDEV},       {"DAXOM_INSTP", SEC_INSTP},
    {"DAXOM_CTQM", SEC_CTQM},       {"DAXOM_ALLOW_INST", SEC_ALLOW},
    {"DAXOM_LDEVG", SEC_LDEVG},     {"DAXOM_INSTID", SEC_INSTID},
    {"DAXOM_VCMD", SEC_VCMD},       {"DAXOM_ENC_MODE", SEC_ENCMODE},
    {"DAXOM_ENC_CIPHER", SEC_ENCCIPHER}, {"DAXOM_ENC_SERVER_AUTH", SEC_ENCAUTH},
};

constexpr int kLineMax = 4096;  // a read takes at most 4095 characters
// Field widths in characters; a buffer needs one byte more. next_tok cuts at the width and the
// remainder is read as the following field: a 35-character group name becomes a group of 31
// characters and a device name of 4.
constexpr int kNameW = 31;
constexpr int kAddrW = 64;
constexpr int kSvcW = 63;
constexpr int kPathW = 127;
constexpr int kEncW = 4096;
constexpr int kTidMaxT1 = 125, kTidMaxT2 = 30, kTidMaxT4 = 511, kTidMaxOther = 15;
constexpr int kLunMax = 4095, kLunMaxHg = 2047, kLunMaxT4 = 7;
constexpr int kMuMax = 63;
constexpr int kJnlMax = 255;
constexpr int kHgMax = 254;
// Both ways to write an LDEV share one range: the highest CU and LDEV pair gives 254 * 256 + 255 =
// 65279, which is also the highest plain number.
constexpr int kCuMax = 254, kCuLdevMax = 255, kLdevMax = 65279;
constexpr int kInstIdMax = 2047;
constexpr int kPathIdMax = 255;
constexpr int kMonPoll = 1000, kMonTimeout = 3000, kMonServiceBase = 31001;
constexpr const char *kPhysDrive = "\\\\.\\PhysicalDrive";

// Process-wide reader state: kept from one read to the next.
struct reader_state {
    // On a fresh state, data ahead of the first header is taken as DAXOM_INST lines. The value is
    // not set back between the two passes or between reads; daxomcfg_reset restores it.
    int section = SEC_INST;
    int line = 0;
    int mon_lines = 0;
    int encmode_lines = 0;
    int enccipher_lines = 0;
    int encauth_lines = 0;
    int vcmd_row = 0;
    int cmd_lines = 0;  // of the current read
    int cipher_err = 0;
    int auth_err = 0;
    int vident = 0;
    // -2 means that no table was set here, and fctbl_now then asks dg_dmnfctbl. A value of -1 from
    // either source stands for table 1.
    int fctbl = -2;
    cfg_resolver_fn resolver = nullptr;
    cfg_tophdr_fn tophdr = nullptr;
};
reader_state R;

// The line as read, logged again after each error.
const char *g_curline = "";

void relog() { dg_log("%s", g_curline); }

// isspace of the C locale, which the daemon runs in, without a call per
// character.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Next token: blanks skipped, at most width characters; the rest of a cut
// token is the next field. Returns the position behind the token.
const char *next_tok(const char *p, char *out, int width) {
    while (*p && is_blank(*p)) p++;
    // out needs width + 1 bytes. An empty token means that the line has ended, which is how the
    // readers notice a missing field. The line feed counts as a blank and so ends the last token.
    int n = 0;
    while (*p && !is_blank(*p) && n < width) out[n++] = *p++;
    out[n] = '\0';
    return p;
}

// strtol in base 10 for a leading zero (or sign and zero) before a digit,
// else base 0; the value saturates at 32 bits as on the Windows runtime.
long cfg_strtol(const char *s, const char **end) {
    // Most fields are plain decimal numbers: read them by hand, as strtoll
    // would (a digit 1-9 first, so no base prefix; at most 18 digits, so no
    // overflow). Anything else goes to strtoll.
    if (*s >= '1' && *s <= '9') {
        // Eighteen digits stay below 10^18, which fits 64 bits. If a nineteenth digit follows,
        // this result is dropped and strtoll reads the whole text again.
        long long v = 0;
        const char *p = s;
        while (*p >= '0' && *p <= '9' && p - s < 18) v = v * 10 + (*p++ - '0');
        if (!(*p >= '0' && *p <= '9')) {
            *end = p;
            return v > INT_MAX ? INT_MAX : static_cast<long>(v);
        }
    }
    // Keeps a leading zero from meaning octal: 010 is read as 10, while 0x1F stays with base 0 and
    // gives 31.
    int base = 0;
    if ((s[0] == '0' && isdigit(static_cast<unsigned char>(s[1]))) ||
        ((s[0] == '+' || s[0] == '-') && s[1] == '0' && isdigit(static_cast<unsigned char>(s[2]))))
        base = 10;
    char *e = nullptr;
    long long v = strtoll(s, &e, base);
    *end = e;
    // long may be wider than 32 bits, so the limit is applied by hand: 3000000000 gives
    // 2147483647. Callers rely on this when they store the value in an int32_t.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<long>(v);
}

// Number token checks: 0 good, 1 no digits, 2 trailing character.
int num_check(const char *tok, long *v, bool trailing = true) {
    // *v is set in every case: 12ab gives result 2 with the value 12, or result 0 with 12 when
    // trailing is false. A value of 0 alone does not prove a bad token, since the text 0 is a
    // valid number; the end pointer still at the start does.
    const char *e;
    *v = cfg_strtol(tok, &e);
    if (*v == 0 && cfg_noconv(tok, e)) return 1;
    if (trailing && *e != '\0') return 2;
    return 0;
}

void copy_text(char *dst, size_t n, const char *src) {
    size_t l = strnlen(src, n - 1);
    memcpy(dst, src, l);
    dst[l] = '\0';
}

bool trace_on() { return dg_trace_on(); }

int fctbl_now() {
    int t = R.fctbl != -2 ? R.fctbl : dg_dmnfctbl();
    return t == -1 ? 1 : t;
}

// The service as a port in host order; -1 when it is no valid service.
int service_port(const char *svc) {
    // A number is tried first: 31001 is the port itself and 70000 gives -1. Text for which atol
    // returns 0, such as a name, is looked up as a service instead.
    long v = atol(svc);
    if (v != 0) return (v >= 1 && v <= 65535) ? static_cast<int>(v) : -1;
    return plat::net_servport(svc);
}

void set_port(cfg_sockaddr &a, int port) {
    // Writes the high byte first whatever the byte order of the machine, as socket addresses keep
    // ports: 31001 is stored as 0x79 0x19. get_port reads it back the same way.
    auto *b = reinterpret_cast<uint8_t *>(&a.port);
    b[0] = static_cast<uint8_t>(port >> 8);
    b[1] = static_cast<uint8_t>(port);
}
int get_port(const cfg_sockaddr &a) {
    auto *b = reinterpret_cast<const uint8_t *>(&a.port);
    return (b[0] << 8) | b[1];
}

bool zero_addr(const cfg_sockaddr &a) {
    static const uint8_t z[16] = {};
    return a.family == 2 ? memcmp(a.v4, z, 4) == 0 : memcmp(a.v6, z, 16) == 0;
}

// A host name through the resolver, else an IPv6 text.
bool resolve_name(const char *text, cfg_sockaddr &a) {
    // A resolver set with cfg_set_resolver takes the place of in6_gethost. Only the first address
    // of the answer is used, and only when family and length agree (2 with 4 bytes, 23 with 16);
    // otherwise the text gets a last try as an IPv6 literal. a is unchanged when that fails too.
    in6_hostent *he = R.resolver ? R.resolver(text) : in6_gethost(text);
    if (he && he->h_addr_list && he->h_addr_list[0]) {
        if (he->h_addrtype == 2 && he->h_length == 4) {
            a.family = 2;
            memcpy(a.v4, he->h_addr_list[0], 4);
            return true;
        }
        if (he->h_addrtype == 23 && he->h_length == 16) {
            a.family = 23;
            memcpy(a.v6, he->h_addr_list[0], 16);
            return true;
        }
    }
    uint8_t v6[16];
    if (in6_pton(23, text, v6) == 1) {
        a.family = 23;
        memcpy(a.v6, v6, 16);
        return true;
    }
    return false;
}

void addr_text(const cfg_sockaddr &a, char *buf, size_t n) {
    if (a.family == 2) {
        snprintf(buf, n, "%u.%u.%u.%u", a.v4[0], a.v4[1], a.v4[2], a.v4[3]);
    } else if (!in6_ntop(23, a.v6, buf, n)) {
        snprintf(buf, n, "%s", "");
    }
}

// The services database is a file read whole on each look-up, and the
// instances of a large file mostly share one service: a read looks each
// port up once.
std::unordered_map<int, std::string> g_svcnames;

// A port without a service name becomes its decimal number, and that text is cached too, so a
// failed look-up is not repeated either. daxomcfgetent empties the cache at the start of a read,
// so a change to the services database is seen by the next one.
void svc_text(int port, char *buf, size_t n) {
    auto it = g_svcnames.find(port);
    if (it == g_svcnames.end()) {
        char text[CFG_SVCTEXTSZ];
        if (!plat::net_servname(port, text, sizeof text)) snprintf(text, sizeof text, "%d", port);
        it = g_svcnames.emplace(port, text).first;
    }
    snprintf(buf, n, "%s", it->second.c_str());
}

// Address of a remote instance (DAXOM_INST, DAXOM_ALLOW_INST): 0, or 1 for
// a dotted address with a bad service, 2 for anything else that fails.
int remote_addr(const char *addr, const char *svc, cfg_sockaddr &a) {
    // The port is worked out first but judged only once the form of the address is known, because
    // the result code depends on it. A name is resolved even when the service is bad. The callers
    // test for port 0 and an all-zero address themselves.
    int port = service_port(svc);
    uint8_t v4[4];
    if (plat::net_inet_addr(addr, v4)) {
        if (port < 0) return 1;
        a.family = 2;
        memcpy(a.v4, v4, 4);
    } else if (!resolve_name(addr, a) || port < 0) {
        return 2;
    }
    set_port(a, port);
    return 0;
}

// MU# token of DAXOM_DEV, DAXOM_LDEV, DAXOM_LDEVG: 0 or -1 after its message.
int parse_mu(const char *tok, const char *sec, int32_t *mun, int32_t *kind) {
    // The form picks the kind: 3 gives number 3 of kind 1 and h3 gives number 3 of kind 2, with
    // numbers from 0 to 63. *kind is written before the check for trailing characters and *mun
    // only on success, so the callers drop the record after -1.
    long v;
    int rc;
    if (tok[0] == 'h') {
        rc = num_check(tok + 1, &v);
        if (rc == 1) {
            dg_log("ERROR: No Numeric KJ-MUN exists in %s: line %d\n", sec, R.line);
            return -1;
        }
        if (rc == 0 && (v < 0 || v > kMuMax)) {
            dg_log("ERROR: A value which is not within the limits of KJ-MUN exists in %s: line %d\n", sec,
                   R.line);
            return -1;
        }
        *kind = 2;
    } else {
        rc = num_check(tok, &v);
        if (rc == 1) {
            dg_log("ERROR: No Numeric MUNO exists in %s: line %d\n", sec, R.line);
            return -1;
        }
        if (rc == 0 && (v < 0 || v > kMuMax)) {
            dg_log("ERROR: A value which is not within the limits of MUNO exists in %s: line %d\n", sec,
                   R.line);
            return -1;
        }
        *kind = 1;
    }
    if (rc == 2) {
        dg_log("ERROR: No Number in MUN exists in %s: line %d\n", sec, R.line);
        return -1;
    }
    *mun = static_cast<int32_t>(v);
    return 0;
}

// Serial#[:JNL#]: 0, or -1 after its message.
int parse_serial(const char *tok, const char *sec, int32_t *serial, int32_t *jnlflag, int32_t *jnl) {
    // 64015:5 gives serial 64015 and journal 5 with *jnlflag set to 1. Without a colon both
    // journal outputs keep the values the caller supplied. Journal numbers run from 0 to 255, and
    // nothing may follow them in the token.
    const char *e;
    long v = cfg_strtol(tok, &e);
    if (v == 0 && cfg_noconv(tok, e)) {
        dg_log("ERROR: Wrong Serial#(%s) exists in %s: line %d\n", tok, sec, R.line);
        return -1;
    }
    *serial = static_cast<int32_t>(v);
    if (*e == ':') {
        long j;
        int rc = num_check(e + 1, &j);
        if (rc == 1) {
            dg_log("ERROR: No Numeric JNL# exists in %s: line %d\n", sec, R.line);
            return -1;
        }
        if (rc == 0 && (j < 0 || j > kJnlMax)) {
            dg_log("ERROR: A value which is not within the limits of JNL# exists in %s: line %d\n", sec,
                   R.line);
            return -1;
        }
        if (rc == 2) {
            dg_log("ERROR: No Number in JNL# exists in %s: line %d\n", sec, R.line);
            return -1;
        }
        *jnlflag = 1;
        *jnl = static_cast<int32_t>(j);
    }
    return 0;
}

// The group name that leads every device line may not be a section keyword.
bool group_token_ok(const char *grp) {
    // A keyword gets here when something follows it on its header line: classify then takes the
    // line as data, so DAXOM_DEV with a trailing word arrives with DAXOM_DEV as its group name.
    // Refusing it keeps a malformed header from turning into a group.
    if (!cfg_section_kind(grp)) return true;
    dg_log("ERROR: A reserved string is used as groupname, or extra character(s) exist(s) behind a "
           "reserved string.: line %d\n",
           R.line);
    return false;
}

// The Serial#[:JNL#] token of a line that must have one: 0, or -1 after its
// message.
int serial_token(const char *tok, const char *sec, int32_t *serial, int32_t *jnlflag, int32_t *jnl) {
    if (!tok[0]) {
        dg_log("ERROR: No Serial# line exists in %s: line %d\n", sec, R.line);
        return -1;
    }
    return parse_serial(tok, sec, serial, jnlflag, jnl);
}

void fail(int *err, int value) {
    *err = value;
    relog();
}

}  // namespace

// ------------------------------------------------------------- helpers

int cfg_section_kind(const char *text) {
    // Every keyword starts so; most lines are data and stop here.
    if (!text || text[0] != 'D' || strncmp(text, "DAXOM_", 6) != 0) return 0;
    for (const auto &k : kKeywords)
        if (strcmp(text, k.word) == 0) return k.kind;
    return 0;
}

int checkencmode(const char *word) {
    if (word && strcmp(word, "PLAIN") == 0) return 0;
    if (word && strcmp(word, "CIPHER") == 0) return 1;
    dg_log("checkencmode(): ERROR: Invalid encycliption mode\n");
    return -1;
}

// The strtol family leaves the end pointer at the start when it converts nothing, which tells a
// missing number from a real 0.
bool cfg_noconv(const char *a, const char *b) { return a == b; }

int cfg_enc_ciphererr() { return R.cipher_err; }
int cfg_enc_authterr() { return R.auth_err; }
int cfg_vident_flag() { return R.vident; }
void cfg_set_vident_flag(int v) { R.vident = v; }
void cfg_set_resolver(cfg_resolver_fn fn) { R.resolver = fn; }
void cfg_set_fctbl(int table) { R.fctbl = table; }
int cfg_fctbl() { return fctbl_now(); }
void cfg_set_tophdr(cfg_tophdr_fn fn) { R.tophdr = fn; }

void daxomcfg_reset() {
    // This also drops the resolver, the fibre table and the file-name converter set from outside,
    // so a caller that needs them sets them again afterwards. The section goes back to DAXOM_INST
    // and the line counters to 0.
    R = reader_state{};
    g_curline = "";
    cfg_tab_reset();
    unit_table_reset();
    neighbours_reset();
}

// ------------------------------------------------------------- DAXOM_MON

void daxomcfgmonf(const char *line, int *err) {
    char addr[kAddrW + 1], svc[kSvcW + 1], tok[kLineMax + 1];
    // Only one line may exist. On a further one the first word picks the message: a keyword means
    // a header line with something behind it, anything else a repeated definition.
    if (R.mon_lines++ > 0) {
        next_tok(line, tok, kAddrW);
        if (cfg_section_kind(tok))
            dg_log("ERROR: A reserved string is used as hostname, or extra character(s) exist(s) behind a "
                   "reserved string.: line %d\n",
                   R.line);
        else
            dg_log("ERROR: Multi DAXOM_MON definitions exist.: line %d\n", R.line);
        return fail(err, CFGERR_BADLINE);
    }
    const char *p = next_tok(line, addr, kAddrW);
    p = next_tok(p, svc, kSvcW);
    if (!svc[0]) {
        dg_log("ERROR: No servicename exists in DAXOM_MON: line %d\n", R.line);
        return fail(err, CFGERR_BADLINE);
    }
    // Both values are optional but told apart by position only, so a timeout can be given only
    // after a poll value.
    long poll = kMonPoll, timeout = kMonTimeout;
    p = next_tok(p, tok, kLineMax);
    if (tok[0]) {
        if (num_check(tok, &poll) != 0) {
            dg_log("ERROR: A bad poll-value exists in DAXOM_MON: line %d\n", R.line);
            return fail(err, CFGERR_BADLINE);
        }
        next_tok(p, tok, kLineMax);
        if (tok[0] && num_check(tok, &timeout) != 0) {
            dg_log("ERROR: A bad timeout-value exists in DAXOM_MON: line %d\n", R.line);
            return fail(err, CFGERR_BADLINE);
        }
    }
    cfg_sockaddr a{};
    int port = service_port(svc);
    uint8_t v4[4];
    bool ok = port >= 0;
    if (ok) {
        // NONE and NONE6 leave the address at the zeros that a starts with and choose just the
        // family, 2 or 23. Other text is tried as dotted IPv4 before it goes to the resolver.
        if (strcmp(addr, "NONE6") == 0) {
            a.family = 23;
        } else if (plat::net_inet_addr(addr, v4)) {
            a.family = 2;
            memcpy(a.v4, v4, 4);
        } else if (strcmp(addr, "NONE") == 0) {
            a.family = 2;
        } else {
            ok = resolve_name(addr, a);
        }
    }
    if (!ok) {
        dg_log("ERROR: A wrong ipaddr or servicename line exists in DAXOM_MON: line %d\n", R.line);
        return fail(err, CFGERR_BADLINE);
    }
    set_port(a, port);
    if (port == 0) {
        dg_lograw("ERROR:daxomcfgcre[Can't set to sin_port from %s]: line %d\n", svc, R.line);
        return fail(err, CFGERR_BADLINE);
    }
    // An all-zero address is accepted only when the line says NONE6, or NONE in the test below;
    // one that comes out as zeros in another way is refused.
    if (a.family == 23 && zero_addr(a) && strcmp(addr, "NONE6") != 0) {
        dg_lograw("ERROR:daxomcfgcre[Can't set to sin6_addr from %s]: line %d\n", addr, R.line);
        return fail(err, CFGERR_BADLINE);
    }
    if (a.family == 2 && zero_addr(a) && strcmp(addr, "NONE") != 0) {
        dg_lograw("ERROR:daxomcfgcre[Can't set to sin_addr from %s]: line %d\n", addr, R.line);
        return fail(err, CFGERR_BADLINE);
    }
    // The block is written only here, after the last check, so a refused line leaves the former
    // values in place.
    cfg_mon *m = cfg_mon_block();
    m->addr = a;
    m->poll = static_cast<int32_t>(poll);
    m->timeout = static_cast<int32_t>(timeout);
    copy_text(m->addrtext, sizeof m->addrtext, addr);
    copy_text(m->svctext, sizeof m->svctext, svc);
    cfg_paths_clear();
}

// ----------------------------------------------------------- DAXOM_INSTID

void daxomcfginstid(const char *line, int *err) {
    char tok[kLineMax + 1];
    // Read in pass 1 because apply_mon_defaults builds its port from getinstid() before pass 2
    // begins. Numbers run from 0 to 2047.
    next_tok(line, tok, kLineMax);
    long v;
    if (num_check(tok, &v) != 0) {
        dg_log("ERROR: A bad interval-value exists in DAXOM_INSTID: line %d\n", R.line);
        return fail(err, CFGERR_BADLINE);
    }
    if (v < 0 || v > kInstIdMax) {
        dg_log("ERROR: Instance number(inst) must be 0 <= inst <= 2047  in DAXOM_INSTID: line %d\n", R.line);
        return fail(err, CFGERR_BADLINE);
    }
    cfg_setinstid(static_cast<int32_t>(v));
    if (trace_on())
        dg_trclvl(4, DG_CAT_GENERAL, DG_CAT_END, "[daxomcfginstid] use instance number %d for instance %d.\n",
                  getinstid(), getinstnum());
}

// -------------------------------------------------------------- DAXOM_CMD

void daxomcfgcmdf(const char *line, int *err) {
    // Each line describes one unit and each word on it a path to that unit: the paths on the third
    // line get unit 2. The count goes up even if the line is refused later, and daxomcfgetent
    // sizes the unit table from it.
    int unit = R.cmd_lines++;
    char tok[kPathW + 1];
    const char *p = line;
    for (;;) {
        p = next_tok(p, tok, kPathW);
        if (!tok[0]) break;
        auto *path = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
        if (!path) {
            dg_log("ERROR: Not enough memory to read config data: line %d\n", R.line);
            return fail(err, CFGERR_NOMEM);
        }
        if (cfg_section_kind(tok)) {
            free(path);
            dg_log("ERROR: A reserved string is used as CMDDEV name, or extra character(s) exist(s) behind a "
                   "reserved string.: line %d\n",
                   R.line);
            return fail(err, CFGERR_BADLINE);
        }
        const char *conv = nullptr;
        // A name without the PhysicalDrive prefix is offered to the converter that was set, else
        // to cmddev_tophdr. A null answer keeps the name as written. wname holds the text from the
        // file, name the text after conversion.
        if (strncmp(tok, kPhysDrive, strlen(kPhysDrive)) != 0) {
            conv = R.tophdr ? R.tophdr(tok) : cmddev_tophdr(tok);
            if (conv) dg_log("converted CMDDEV filename %s to %s\n", tok, conv);
        }
        copy_text(path->wname, sizeof path->wname, tok);
        copy_text(path->name, sizeof path->name, conv ? conv : tok);
        path->ready = 0;
        path->unit = unit;
        path->port = 255;
        cmddev_add(path);
    }
}

// -------------------------------------------------------------- DAXOM_DEV

void daxomcfgdevf(const char *line, int *err) {
    cfg_dev *d = cfg_dev_alloc();
    if (!d) {
        dg_log("ERROR: Not enough memory to read config data: line %d\n", R.line);
        return fail(err, CFGERR_NOMEM);
    }
    char grp[kNameW + 1], tok[kNameW + 1];
    // Valid only while d is unlinked. A failing exit between here and cfg_grp_adddev must go
    // through it, or the record is left behind.
    auto bad = [&]() {
        cfg_dev_discard(d);
        fail(err, CFGERR_BADLINE);
    };
    const char *p = next_tok(line, grp, kNameW);
    if (!group_token_ok(grp)) return bad();
    p = next_tok(p, d->name, kNameW);
    if (!d->name[0]) {
        dg_log("ERROR: No devicename line exists in DAXOM_DEV: line %d\n", R.line);
        return bad();
    }
    cfg_dev_find_conf_ahead(d->name);
    d->serial = -1;
    p = next_tok(p, tok, kNameW);
    if (!tok[0]) {
        dg_log("ERROR: No port number line exists in DAXOM_DEV: line %d\n", R.line);
        return bad();
    }
    int port = cfg_port_parse(tok);
    if (port < 0) {
        dg_log("ERROR: Wrong port number(%s) exists in DAXOM_DEV: line %d\n", tok, R.line);
        return bad();
    }
    // The unit number is whatever follows the fifth character of the port token: a token of five
    // characters gives 0, one whose sixth and seventh characters are 12 gives 12.
    d->unit = strlen(tok) > 5 && isdigit(static_cast<unsigned char>(tok[5]))
                  ? static_cast<int32_t>(strtol(tok + 5, nullptr, 10))
                  : 0;
    // A value of PORT_HG_UNIT or more carries a host group: the quotient less one is the group
    // number, which may run from 0 to 254. d->port keeps the combined value.
    bool hg = port >= PORT_HG_UNIT;
    if (hg && port / PORT_HG_UNIT - 1 > kHgMax) {
        dg_log("ERROR: Hostgroup is invalid.: line %d\n", R.line);
        return bad();
    }
    d->port = port;
    int t = fctbl_now();
    // The limits follow the fibre table: TargetIDs go up to 125 in table 1, 30 in table 2, 511 in
    // table 4 and 15 in others. For LUNs table 4 comes first with 7, even with a host group;
    // otherwise a host group allows 2047 and a plain port 4095.
    int tidmax = t == 1 ? kTidMaxT1 : t == 2 ? kTidMaxT2 : t == 4 ? kTidMaxT4 : kTidMaxOther;
    int lunmax = t == 4 ? kLunMaxT4 : hg ? kLunMaxHg : kLunMax;
    long v;
    p = next_tok(p, tok, kNameW);
    if (!tok[0]) {
        dg_log("ERROR: No target ID line exists in DAXOM_DEV: line %d\n", R.line);
        return bad();
    }
    if (num_check(tok, &v) != 0) {
        dg_log("ERROR: No Number in TID exists in DAXOM_DEV: line %d\n", R.line);
        return bad();
    }
    if (v < 0 || v > tidmax) {
        dg_log("ERROR: A value which is not within the limits of TID exists in DAXOM_DEV:%d,MAX%d: line %d\n",
               static_cast<int>(v), tidmax, R.line);
        return bad();
    }
    d->tid = static_cast<int32_t>(v);
    p = next_tok(p, tok, kNameW);
    if (!tok[0]) {
        dg_log("ERROR: No LUN line exists in DAXOM_DEV: line %d\n", R.line);
        return bad();
    }
    if (num_check(tok, &v) != 0) {
        dg_log("ERROR: No Number in LUN exists in DAXOM_DEV: line %d\n", R.line);
        return bad();
    }
    if (v < 0 || v > lunmax) {
        dg_log("ERROR: A value which is not within the limits of LUN exists in DAXOM_DEV:%d,MAX%d: line %d\n",
               static_cast<int>(v), lunmax, R.line);
        return bad();
    }
    d->lun = static_cast<int32_t>(v);
    next_tok(p, tok, kNameW);
    if (tok[0] && parse_mu(tok, "DAXOM_DEV", &d->mun, &d->mukind) != 0) return bad();
    // d is not linked yet, so no record is found by its name's address:
    // the name is looked up in both chains.
    if (cfg_dev_find_conf(d->name) || cfg_dev_find_fromdkc(d->name) || cfg_grp_adddev(grp, d, err) != 0) {
        dg_log("ERROR: A bad devicename or groupname exists in DAXOM_DEV : %s : %s: line %d\n", d->name, grp,
               R.line);
        cfg_dev_discard(d);
        // cfg_grp_adddev may have reported a memory shortage, which must reach the caller
        // unchanged. Other failures, a duplicate device name included, become a bad line. This is
        // why the path ends in relog and not in fail, which would overwrite the code.
        if (*err != CFGERR_NOMEM) *err = CFGERR_BADLINE;
        return relog();
    }
}

// ------------------------------------------------------------- DAXOM_LDEV

void daxomcfgldevf(const char *line, int *err) {
    cfg_dev *d = cfg_dev_alloc();
    if (!d) {
        dg_log("ERROR: Not enough memory to read config data: line %d\n", R.line);
        return fail(err, CFGERR_NOMEM);
    }
    // The line gives a serial and an LDEV but no port; the unit stays -1 until setldevdata finds
    // the device through its array.
    d->unit = -1;
    char grp[kNameW + 1], tok[kNameW + 1];
    auto bad = [&]() {
        cfg_dev_discard(d);
        fail(err, CFGERR_BADLINE);
    };
    const char *p = next_tok(line, grp, kNameW);
    if (!group_token_ok(grp)) return bad();
    p = next_tok(p, d->name, kNameW);
    if (!d->name[0]) {
        dg_log("ERROR: No devicename line exists in DAXOM_LDEV: line %d\n", R.line);
        return bad();
    }
    cfg_dev_find_conf_ahead(d->name);
    p = next_tok(p, tok, kNameW);
    if (serial_token(tok, "DAXOM_LDEV", &d->serial, &d->jnlflag, &d->jnl) != 0) return bad();
    p = next_tok(p, tok, kNameW);
    if (!tok[0]) {
        dg_log("ERROR: No CUID:LDEV# or LDEV# exists in the line of DAXOM_LDEV: line %d\n", R.line);
        return bad();
    }
    char *e = nullptr;
    // Read as hexadecimal first to see whether a colon follows: 01:2F gives CU 1 and LDEV 47,
    // stored as 1 * 256 + 47 = 303. Without a colon this value is dropped and the token is read
    // again by num_check, so a plain 100 means 100 and not 256.
    long cu = strtol(tok, &e, 16);
    // A colon with nothing before it is not taken as a pair; such a token then fails the number
    // check in the other branch.
    if (*e == ':' && e != tok) {
        char *e2 = nullptr;
        long l = strtol(e + 1, &e2, 16);
        if ((l == 0 && e2 == e + 1) || *e2 != '\0') {
            dg_log("ERROR: A bad CUID:LDEV#(%s) exists in DAXOM_LDEV: line %d\n", tok, R.line);
            return bad();
        }
        if (cu < 0 || cu > kCuMax) {
            dg_log("ERROR: A value of CUID(%s) is not within a limit of CU:LDEV format in DAXOM_LDEV: line %d\n",
                   tok, R.line);
            return bad();
        }
        if (l < 0 || l > kCuLdevMax) {
            dg_log("ERROR: A value of LDEV#(%s) is not within a limit of CU:LDEV format in DAXOM_LDEV: line "
                   "%d\n",
                   tok, R.line);
            return bad();
        }
        d->ldev = static_cast<int32_t>(cu * 256 + l);
    } else {
        long v;
        if (num_check(tok, &v) != 0) {
            dg_log("ERROR: Bad LDEV#(%s)  exists in DAXOM_LDEV: line %d\n", tok, R.line);
            return bad();
        }
        if (v < 0 || v > kLdevMax) {
            dg_log("ERROR: A value which is not within the limits of LDEV# exists in DAXOM_LDEV:%d,MAX%d: line "
                   "%d\n",
                   static_cast<int>(v), kLdevMax, R.line);
            return bad();
        }
        d->ldev = static_cast<int32_t>(v);
    }
    next_tok(p, tok, kNameW);
    if (tok[0] && parse_mu(tok, "DAXOM_LDEV", &d->mun, &d->mukind) != 0) return bad();
    // d is not linked yet, so no record is found by its name's address:
    // the name is looked up in both chains.
    if (cfg_dev_find_conf(d->name) || cfg_dev_find_fromdkc(d->name) || cfg_grp_adddev(grp, d, err) != 0) {
        dg_log("ERROR: A bad devicename or groupname exists in DAXOM_LDEV : %s : %s: line %d\n", d->name, grp,
               R.line);
        cfg_dev_discard(d);
        if (*err != CFGERR_NOMEM) *err = CFGERR_BADLINE;
        return relog();
    }
}

// ------------------------------------------------------------ DAXOM_LDEVG

void daxomcfgldevgf(const char *line, int *err) {
    auto *e = static_cast<cfg_ldevg *>(calloc(1, sizeof(cfg_ldevg)));
    if (!e) {
        dg_log("ERROR: Not enough memory to read config data: line %d\n", R.line);
        return fail(err, CFGERR_NOMEM);
    }
    char grp[kNameW + 1], tok[kNameW + 1];
    auto bad = [&]() {
        free(e);
        fail(err, CFGERR_BADLINE);
    };
    const char *p = next_tok(line, grp, kNameW);
    if (!group_token_ok(grp)) return bad();
    p = next_tok(p, e->localgrp, kNameW);
    if (!e->localgrp[0]) {
        dg_log("ERROR: No localgroupname line exists in DAXOM_LDEVG: line %d\n", R.line);
        return bad();
    }
    p = next_tok(p, tok, kNameW);
    if (serial_token(tok, "DAXOM_LDEVG", &e->serial, &e->jnlflag, &e->jnl) != 0) return bad();
    next_tok(p, tok, kNameW);
    if (tok[0] && parse_mu(tok, "DAXOM_LDEVG", &e->mun, &e->mukind) != 0) return bad();
    // A refusal here is logged as a skipped line, and *err keeps what cfg_grp_addldevg put there;
    // it is not turned into CFGERR_BADLINE as for DAXOM_DEV and DAXOM_LDEV. e is freed only on
    // failure, as the group holds it after success. setldevgrpdata expands it into devices later.
    if (cfg_grp_addldevg(grp, e, err) != 0) {
        dg_log("SKIP THIS LINE: A bad localgrpname or groupname exists in DAXOM_LDEVG : %s : %s: line %d\n",
               e->localgrp, grp, R.line);
        free(e);
        relog();
    }
}

// ------------------------------------------------ DAXOM_INST, DAXOM_INSTP

void daxomcfginstf(const char *line, int *err, int section) {
    auto *h = static_cast<cfg_host *>(calloc(1, sizeof(cfg_host)));
    if (!h) {
        dg_log("ERROR: Not enough memory to read config data: line %d\n", R.line);
        return fail(err, CFGERR_NOMEM);
    }
    char grp[kNameW + 1], addr[kAddrW + 1], svc[kSvcW + 1], tok[kLineMax + 1];
    auto bad = [&](int value) {
        free(h);
        fail(err, value);
    };
    const char *p = next_tok(line, grp, kNameW);
    if (cfg_section_kind(grp)) {
        dg_log("ERROR: Reserved string is used as groupname, or extra character(s) exist(s) behind reserved "
               "string.: line %d\n",
               R.line);
        return bad(CFGERR_BADLINE);
    }
    p = next_tok(p, addr, kAddrW);
    if (!addr[0]) {
        dg_log("ERROR: No ipaddr line exists in DAXOM_INST:line %d\n", R.line);
        return bad(CFGERR_BADLINE);
    }
    p = next_tok(p, svc, kSvcW);
    if (!svc[0]) {
        dg_log("ERROR: No servicename line exists in DAXOM_INST: line %d\n", R.line);
        return bad(CFGERR_BADLINE);
    }
    int rc = remote_addr(addr, svc, h->addr);
    if (rc == 1) {
        dg_log("ERROR: A wrong ipaddr or servicename line exists in DAXOM_INST: line %d\n", R.line);
        return bad(CFGERR_BADLINE);
    }
    if (rc == 2) {
        dg_log("ERROR:A wrong ipaddr or servicename line exists in DAXOM_INST: line %d\n", R.line);
        return bad(CFGERR_BADLINE);
    }
    long pathid = 0;
    if (section == SEC_INSTP) {
        next_tok(p, tok, kLineMax);
        if (tok[0] && tok[0] != '#') {
            // Trailing characters are allowed here, so 3#spare is read as 3, and a field that
            // starts with # counts as a remark. A written 0 is refused because 0 already stands
            // for a line without a path ID.
            if (num_check(tok, &pathid, false) == 1 || pathid == 0) {
                dg_log("ERROR: 0 or No Numeric PATH ID exists in DAXOM_INST: line %d\n", R.line);
                return bad(CFGERR_BADLINE);
            }
            if (pathid < 0 || pathid > kPathIdMax) {
                dg_log("ERROR: A value which is not within the limits of PATH ID exists in DAXOM_INST: line %d\n",
                       R.line);
                return bad(CFGERR_BADLINE);
            }
            if (trace_on())
                dg_trclvl(4, DG_CAT_GENERAL, DG_CAT_END, "[DAXOM_INSTP] line[%d] grp = %s PATHID = %d are registerd.\n",
                          R.line, grp, static_cast<int>(pathid));
        }
    }
    int gerr = 0;
    if (cfg_grp_setpathid(grp, static_cast<int>(pathid), &gerr) != 0) {
        dg_log("not enough memory: line %d\n", R.line);
        return bad(CFGERR_NOMEM);
    }
    // remote_addr does not refuse port 0 or an all-zero address. Neither can name a remote
    // instance, so both are stopped before the host is linked.
    if (get_port(h->addr) == 0) {
        dg_lograw("ERROR:daxomcfgcre[Can't set to sin_port from %s]: line %d\n", svc, R.line);
        return bad(CFGERR_BADLINE);
    }
    if (zero_addr(h->addr)) {
        dg_lograw("ERROR:daxomcfgcre[Can't set to sin_addr from %s]: line %d\n", addr, R.line);
        return bad(CFGERR_BADLINE);
    }
    // The message shows the address and service that the look-ups found, while the record keeps
    // the words from the file in addrtext and svctext.
    char atext[48], stext[64];
    addr_text(h->addr, atext, sizeof atext);
    svc_text(get_port(h->addr), stext, sizeof stext);
    dg_log("grpname:[%s] ipaddr:[%s] port:[%s] are registered.\n", grp, atext, stext);
    copy_text(h->addrtext, sizeof h->addrtext, addr);
    copy_text(h->svctext, sizeof h->svctext, svc);
    if (cfg_grp_addhost(grp, h, &gerr) != 0) {
        dg_log("not enough memory: line %d\n", R.line);
        return bad(CFGERR_NOMEM);
    }
}

// ------------------------------------------------------------- DAXOM_CTQM

void daxomcfgctqmf(const char *line, int *err) {
    char grp[kNameW + 1], tok[kLineMax + 1];
    const char *p = next_tok(line, grp, kNameW);
    if (cfg_section_kind(grp)) {
        dg_log("ERROR: Reserved string is used as groupname, or extra character(s) exist(s) behind reserved "
               "string.: line %d\n",
               R.line);
        return fail(err, CFGERR_BADLINE);
    }
    // -1 marks an interval left out, and mode 2, freeze/run, holds when no mode is given. A mode
    // can only follow an interval.
    long interval = -1;
    int mode = 2;
    p = next_tok(p, tok, kLineMax);
    if (tok[0]) {
        if (num_check(tok, &interval) != 0) {
            dg_log("ERROR: A bad interval-value exists in DAXOM_CTQM: line %d\n", R.line);
            return fail(err, CFGERR_BADLINE);
        }
        next_tok(p, tok, kNameW);
        if (tok[0]) {
            if (strcmp(tok, "run") == 0) {
                mode = 1;
            } else if (strcmp(tok, "freeze/run") == 0) {
                mode = 2;
            } else {
                dg_log("ERROR: Invalid mode value exists in DAXOM_CTQM: line %d\n", R.line);
                return fail(err, CFGERR_BADLINE);
            }
        }
    }
    int gerr = 0;
    // The group is asked for only after the fields have passed their checks, so a bad line touches
    // no group. A null result is reported as a bad line whatever gerr holds.
    cfg_grp *g = cfg_grp_make(grp, &gerr);
    if (!g) return fail(err, CFGERR_BADLINE);
    g->ctqmint = static_cast<int32_t>(interval);
    g->ctqmmode = mode;
    if (trace_on())
        dg_trclvl(4, DG_CAT_GENERAL, DG_CAT_END, "[DAXOM_CTQM] grp = %s interval = %d mode = %s are registered.\n",
                  grp, static_cast<int>(interval), cfg_grp_ctqmmode(grp) == 2 ? "DEFAULT(freeze/run)" : "RUN");
}

// ------------------------------------------------------- DAXOM_ALLOW_INST

void daxomcfgallowf(const char *line, int *err) {
    auto *h = static_cast<cfg_host *>(calloc(1, sizeof(cfg_host)));
    if (!h) {
        dg_log("ERROR: Not enough memory to read config data: line %d in DAXOM_ALLOW_INST\n", R.line);
        return fail(err, CFGERR_NOMEM);
    }
    char addr[kAddrW + 1], svc[kSvcW + 1];
    auto bad = [&]() {
        free(h);
        fail(err, CFGERR_BADLINE);
    };
    const char *p = next_tok(line, addr, kAddrW);
    next_tok(p, svc, kSvcW);
    if (!svc[0]) {
        dg_log("ERROR: No servicename line exists in DAXOM_ALLOW_INST: line %d\n", R.line);
        return bad();
    }
    int rc = remote_addr(addr, svc, h->addr);
    if (rc == 1) {
        dg_log("ERROR: A wrong ipaddr or servicename line exists in DAXOM_ALLOW_INST: line %d\n", R.line);
        return bad();
    }
    if (rc == 2) {
        dg_log("ERROR:A wrong ipaddr or servicename line exists in DAXOM_ALLOW_INST: line %d\n", R.line);
        return bad();
    }
    if (get_port(h->addr) == 0) {
        dg_lograw("ERROR:daxomcfgcre[Can't set to sin_port from %s]: line %d in DAXOM_ALLOW_INST\n", svc, R.line);
        return bad();
    }
    if (zero_addr(h->addr)) {
        dg_lograw("ERROR:daxomcfgcre[Can't set to sin_addr from %s]: line %d in DAXOM_ALLOW_INST\n", addr,
                  R.line);
        return bad();
    }
    // An allowed instance belongs to no group. The record is completed before cfg_allow_add takes
    // it and is not freed here afterwards.
    copy_text(h->addrtext, sizeof h->addrtext, addr);
    copy_text(h->svctext, sizeof h->svctext, svc);
    h->state = HST_REGISTERED;
    dg_log("ipaddr:[%s],port:[%s] is allowed.\n", h->addrtext, h->svctext);
    cfg_allow_add(h);
}

// ------------------------------------------------------------- DAXOM_VCMD

void daxomcfgvcmdf(const char *line, int *err) {
    char *e = nullptr;
    long v = strtol(line, &e, 10);
    if (v == 0 && e == line) {
        dg_log("ERROR: A bad Serial# value exists in DAXOM_VCMD: line %d\n", R.line);
        return fail(err, CFGERR_BADLINE);
    }
    // Only the rows counted in the first pass exist; a line read only by the
    // second pass (data before the first header) has no row.
    vcmd_entry *row = vcmd_row(R.vcmd_row);
    if (!row) {
        dg_log("ERROR: A Serial# line without its row exists in DAXOM_VCMD: line %d\n", R.line);
        return fail(err, CFGERR_BADLINE);
    }
    row->vserial = static_cast<int32_t>(v);
    dg_log("Set Serial# of Unit#(%d) [%d].\n", R.vcmd_row, static_cast<int>(v));
    // Rows fill in file order, and the row index serves as the unit number in the message. It
    // moves on only after a good line, so a refused line leaves its row to the next one.
    R.vcmd_row++;
}

// ----------------------------------------------------- encryption sections

void daxomcfgencmodef(const char *line, int *err) {
    // Static, so shared between calls: this reader must not run on two threads at once. Each word
    // overwrites the one before and is therefore turned into its mode at once.
    static char word[kEncW + 1];
    if (R.encmode_lines++ > 0) {
        dg_log("daxomcfgencmodef(): ERROR: Invalid encycliption mode\n");
        return fail(err, CFGERR_BADLINE);
    }
    // The modes are collected here and copied to the block at the end, so a refused line changes
    // nothing. One word sets the first mode and leaves the others at 0, the value of PLAIN: CIPHER
    // alone gives 1 0 0.
    uint8_t modes[3] = {0, 0, 0};
    int n = 0;
    const char *p = line;
    for (;;) {
        p = next_tok(p, word, kEncW);
        if (!word[0]) break;
        if (n == 3) {
            dg_log("daxomcfgencmodef(): ERROR: Invalid encycliption mode\n");
            return fail(err, CFGERR_BADLINE);
        }
        int m = checkencmode(word);
        if (m < 0) return fail(err, CFGERR_BADLINE);
        modes[n++] = static_cast<uint8_t>(m);
    }
    // One word, or all three: a line of two words leaves the third open.
    if (n == 2) {
        dg_log("daxomcfgencmodef(): ERROR: Invalid encycliption mode\n");
        return fail(err, CFGERR_BADLINE);
    }
    cfg_enc *enc = cfg_enc_block();
    memcpy(enc->mode, modes, 3);
}

void daxomcfgenccipherf(const char *line, int *err) {
    static char word[kEncW + 1];
    // Unlike a repeated mode line, a repeated cipher line does not set *err. It raises cipher_err,
    // which is read through cfg_enc_ciphererr, and the first cipher stays.
    if (R.enccipher_lines++ > 0) {
        R.cipher_err = 1;
        return;
    }
    const char *p = next_tok(line, word, kEncW);
    cfg_enc *enc = cfg_enc_block();
    copy_text(enc->cipher, sizeof enc->cipher, word);
    next_tok(p, word, kEncW);
    if (word[0]) R.cipher_err = 1;
}

void daxomcfgencserverauthf(const char *line, int *err) {
    static char word[kEncW + 1];
    // Errors are handled as for the cipher: *err is untouched and auth_err is raised for
    // cfg_enc_authterr. An unknown word leaves noserverauth as it was. The stored sense is
    // inverted, so ENABLE gives 0.
    if (R.encauth_lines++ > 0) {
        R.auth_err = 1;
        return;
    }
    const char *p = next_tok(line, word, kEncW);
    cfg_enc *enc = cfg_enc_block();
    if (strcmp(word, "ENABLE") == 0)
        enc->noserverauth = 0;
    else if (strcmp(word, "DISABLE") == 0)
        enc->noserverauth = 1;
    else
        R.auth_err = 1;
    next_tok(p, word, kEncW);
    if (word[0]) R.auth_err = 1;
}

// ------------------------------------------------------------- the reader

namespace {

enum line_kind { LINE_SKIP, LINE_HEADER, LINE_DATA };

// Reads one line; false at the end or on a read error. A carriage return
// before the line feed is dropped, as the Windows runtime's text mode does.
bool read_line(FILE *fp, char *buf, int size) {
    // fgets stops at size - 1 characters, so a longer line comes back in parts, and each part is
    // counted and classified as a line of its own.
    if (!fgets(buf, size, fp)) return false;
    size_t l = strlen(buf);
    // Without this the carriage return would stand between a keyword and the line feed, and
    // classify would not see a header.
    if (l >= 2 && buf[l - 2] == '\r' && buf[l - 1] == '\n') {
        buf[l - 2] = '\n';
        buf[l - 1] = '\0';
    }
    return true;
}

line_kind classify(char *buf, const char **data) {
    const char *p = buf;
    while (*p && is_blank(*p)) p++;
    *data = p;
    if (!*p || *p == '#') return LINE_SKIP;
    // Only a word of the keywords' prefix can be a header: a data line is
    // not measured.
    if (p[0] != 'D' || strncmp(p, "DAXOM_", 6) != 0) return LINE_DATA;
    size_t l = strlen(p);
    // A header is a keyword with the line feed right behind it; blanks in front do no harm. With
    // anything in between, even a blank, the line is data, and the reader of the current section
    // meets the keyword as its first word.
    if (l >= 2 && p[l - 1] == '\n') {
        char word[32];
        // The word is copied because the line must stay whole for relog. Longer text cannot be a
        // keyword, as the longest has 21 characters.
        if (l - 1 < sizeof word) {
            memcpy(word, p, l - 1);
            word[l - 1] = '\0';
            if (int k = cfg_section_kind(word)) {
                R.section = k;
                return LINE_HEADER;
            }
        }
    }
    return LINE_DATA;
}

void read_error(int *err) {
    // Saved first because the logging calls may change errno. EIO stands in for 0, so that *err is
    // not 0 after a failed read.
    int e = errno;
    dg_seterr(0, "daxomcfg", __LINE__, "feof", "read error on the configuration file");
    dg_prterr();
    dg_clrerr();
    *err = e != 0 ? e : EIO;
}

void apply_mon_defaults() {
    cfg_mon *m = cfg_mon_block();
    *m = cfg_mon{};
    m->addr.family = 2;
    m->poll = kMonPoll;
    m->timeout = kMonTimeout;
    // Instance number 3 gives port 31004. The address stays all zero with family 2, the same
    // result as a line that says NONE.
    int port = (kMonServiceBase + getinstid()) & 0xFFFF;
    set_port(m->addr, port);
    copy_text(m->addrtext, sizeof m->addrtext, "NONE");
    snprintf(m->svctext, sizeof m->svctext, "%d", port);
}

}  // namespace

// Reads the file twice because the DAXOM_VCMD rows must be counted before they can be filled. Pass
// 1 stops at its first error. Pass 2 reads on to the end, so one run can log several bad lines,
// and *err then holds the last code that was set; entries from good lines stay in the tables. fp
// must be seekable and is not closed here.
void daxomcfgetent(FILE *fp, int *err) {
    static char buf[kLineMax];
    *err = 0;
    g_svcnames.clear();
    R.cipher_err = 0;
    R.auth_err = 0;
    if (!fp) {
        *err = EINVAL;
        return;
    }
    // Pass 1: DAXOM_MON and DAXOM_INSTID, and the DAXOM_VCMD rows counted.
    R.line = 0;
    bool mon_seen = false;
    int vcmd_lines = 0;
    while (read_line(fp, buf, sizeof buf)) {
        R.line++;
        g_curline = buf;
        const char *data;
        if (classify(buf, &data) != LINE_DATA) continue;
        if (R.section == SEC_MON) {
            mon_seen = true;
            daxomcfgmonf(data, err);
        } else if (R.section == SEC_INSTID) {
            daxomcfginstid(data, err);
        } else if (R.section == SEC_VCMD) {
            vcmd_lines++;
        }
        if (*err) break;
    }
    g_curline = "";
    // read_line returns false at the end of the file and on a failure alike; ferror tells the two
    // apart.
    if (ferror(fp)) return read_error(err);
    if (*err) return;
    // A header without a data line counts as not seen. The defaults wait for the end of pass 1
    // because DAXOM_INSTID may stand anywhere in the file and the default port depends on it.
    if (!mon_seen) {
        dg_log("Cannot find DAXOM_MON config data, so that DAXOM set default values.\n");
        apply_mon_defaults();
        cfg_paths_clear();
    }
    if (trace_on())
        dg_trclvl(4, DG_CAT_GENERAL, DG_CAT_END, "[daxomcfgetent] DAXOM_MON set the following values.[%s][%s][%d][%d]\n",
                  cfg_mon_ipaddr(), cfg_mon_service(), cfg_mon_poll(), cfg_mon_timeout());
    // The rows must exist before pass 2 stores serials in them. Without DAXOM_VCMD lines nothing
    // is allocated.
    if (vcmd_lines > 0 && vcmd_alloc(vcmd_lines) != 0) {
        *err = CFGERR_NOMEM;
        dg_log("ERROR: cannot alloc memory :%d\n", errno);
        return;
    }
    R.vident = 0;
    if (fseek(fp, 0, SEEK_SET) != 0) {
        *err = CFGERR_SEEK;
        dg_log("ERROR: cannot seek top of this file %d\n", errno);
        return;
    }
    // Removes the marks left by pass 1, so that ferror after pass 2 speaks for that pass alone.
    clearerr(fp);
    if (trace_on()) dg_trclvl(4, DG_CAT_GENERAL, DG_CAT_END, "[daxomcfgetent] fseek(top) OK.\n");

    // Pass 2: every other section.
    R.line = 0;
    R.cmd_lines = 0;
    // R.section still holds the section that ended pass 1, so data ahead of the first header goes
    // to the reader of that section. If that is DAXOM_VCMD, such a line would take a row meant for
    // a counted one, and this flag singles it out.
    bool header_seen = false;
    while (read_line(fp, buf, sizeof buf)) {
        R.line++;
        g_curline = buf;
        const char *data;
        line_kind k = classify(buf, &data);
        if (k == LINE_HEADER) header_seen = true;
        if (k != LINE_DATA) continue;
        // A line before the first header was not counted as a vcmd row in
        // the first pass: it has no row to fill.
        if (!header_seen && R.section == SEC_VCMD) {
            dg_log("ERROR: A Serial# line without its row exists in DAXOM_VCMD: line %d\n", R.line);
            fail(err, CFGERR_BADLINE);
            continue;
        }
        switch (R.section) {
        // Both were handled in pass 1; reading them again here would be refused as a second
        // DAXOM_MON definition.
        case SEC_MON:
        case SEC_INSTID: break;
        case SEC_DEV: daxomcfgdevf(data, err); break;
        case SEC_CMD: daxomcfgcmdf(data, err); break;
        case SEC_INST:
        case SEC_INSTP: daxomcfginstf(data, err, R.section); break;
        case SEC_LDEV: daxomcfgldevf(data, err); break;
        case SEC_CTQM: daxomcfgctqmf(data, err); break;
        case SEC_ALLOW: daxomcfgallowf(data, err); break;
        case SEC_LDEVG: daxomcfgldevgf(data, err); break;
        case SEC_VCMD: daxomcfgvcmdf(data, err); break;
        case SEC_ENCMODE: daxomcfgencmodef(data, err); break;
        case SEC_ENCCIPHER: daxomcfgenccipherf(data, err); break;
        case SEC_ENCAUTH: daxomcfgencserverauthf(data, err); break;
        default: break;
        }
    }
    g_curline = "";
    if (ferror(fp)) return read_error(err);
    // The number of DAXOM_CMD lines is known only now. This runs even when a bad line has set *err
    // in pass 2, so the unit table exists in that case too.
    if (unit_table_alloc(R.cmd_lines) != 0) {
        *err = CFGERR_NOMEM;
        dg_log("ERROR: cannot alloc memory :%d\n", errno);
        return;
    }
    cfg_set_punit_count(R.cmd_lines);
    if (trace_on()) dg_trclvl(4, DG_CAT_GENERAL, DG_CAT_END, "[daxomcfgetent] read(conf_file) OK.\n");
}
