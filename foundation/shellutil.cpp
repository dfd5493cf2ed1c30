/*
 * Turns command-line, console and device text into words, numbers and names, and formats a few
 * values back into text. fgets_argv and split_argv fill the same record layout, and strlist_match
 * and read_password_from work on such a record. The number parsers rest on 32-bit saturating
 * wrappers around strtoll and strtoull; inq_parse and opt_prescan take their numbers through
 * str_tol, so a malformed field reaches them as -1. Several functions return pointers into static
 * buffers that no lock guards, so a result holds only until the next call that writes the same
 * buffer.
 */
#include "foundation/shellutil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/cmdlog.h"
#include "foundation/modeltab.h"
#include "foundation/pairstat.h"
#include "foundation/runstate.h"
#include "foundation/sdaxowin.h"

namespace {

constexpr int COPYMODE_SIZE = 32;
constexpr int MUTEXT_SIZE = 16;
constexpr int EBCDIC_DIGITS = 12;
constexpr int INQ_SIZE = 36;

// Backs the pointer copymode_name returns; each call overwrites it.
char g_copymode[COPYMODE_SIZE];
char g_mutext[MUTEXT_SIZE];
// Twelve digits and NULs behind them: some callers copy 14 bytes.
char g_ebcdic[16];
// Twelve characters and a NUL. "-" stands for "no text found", and inq_parse puts it back at the
// start of each call.
char g_text12[13] = "-";
char g_text16[17] = "-";
std::string g_logroot;
// Owns the characters logroot_dir returns; the pointer stays good only until the next logroot_dir
// or shellutil_reset.
std::string g_logroot_cut;

// Pair-operation words that must be given as options, not bare words.
const char *const PAIROP_WORDS[] = {"nocopy", "nocsus", "split", "restore", "swapp", "swaps"};

// The test for a nonzero extra keeps 0 meaning "no extra separator" instead of making NUL a
// separator.
bool is_sep(char c, int extra) {
    return c == ' ' || c == '\t' || (extra != 0 && c == static_cast<char>(extra));
}

// Needed because long long holds values a 32-bit long cannot: 4294967295 becomes 2147483647 here
// instead of wrapping to -1, which callers read as a failure.
int32_t sat32(long long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// strtol with the range of a 32-bit long; end is where parsing stopped.
int32_t strtol32(const char *s, char **end, int base) {
    errno = 0;
    long long v = strtoll(s, end, base);
    return sat32(v);
}

// strtoul with the range of a 32-bit unsigned long (a negative text is
// negated modulo 2^32, an out-of-range one saturates).
uint32_t strtoul32(const char *s, char **end, int base) {
    // Skips the same white space strtoull skips, so that the minus sign is found where strtoull
    // will find it.
    const char *q = s;
    while (*q == ' ' || (*q >= '\t' && *q <= '\r')) ++q;
    bool neg = *q == '-';
    errno = 0;
    unsigned long long v = strtoull(s, end, base);
    if (errno == ERANGE) return UINT32_MAX;
    // strtoull has already negated a negative text in 64 bits, so this recovers the magnitude
    // before the 32-bit range check. For "-2" the magnitude is 2 and the result 4294967294;
    // without this step the huge 64-bit value would count as out of range.
    unsigned long long mag = neg ? (0ull - v) : v;
    if (mag > UINT32_MAX) return UINT32_MAX;
    return neg ? static_cast<uint32_t>(0u - static_cast<uint32_t>(mag)) : static_cast<uint32_t>(mag);
}

// A lone "h" is left in place, so it fails to parse instead of turning into an empty text, which
// would read as 0.
const char *skip_h(const char *text) { return (text[0] == 'h' && text[1] != '\0') ? text + 1 : text; }

// A field of the identity text, positions a..b, parsed by str_tol.
int inq_field(const char *text, int a, int b, int base) {
    char field[INQ_SIZE + 1];
    // Both ends are inclusive: positions 12 to 15 give four characters. The span must lie within
    // the 36 bytes, or the copy overruns field.
    int n = b - a + 1;
    memcpy(field, text + a, n);
    field[n] = '\0';
    return str_tol(field, base);
}

bool starts(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool starts_any(const char *text, std::initializer_list<const char *> prefixes) {
    for (const char *p : prefixes)
        if (starts(text, p)) return true;
    return false;
}

// Writes n + 1 bytes, so dst needs room for the NUL as well.
void copy_text(char *dst, const char *src, int n) {
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Gives -3 for a number that does not parse or is negative, and otherwise the answer of
// set_inst_early, so a caller can tell a bad number from a refused one (-5).
int prescan_instance(const char *digits) {
    int n = str_tol(digits, 10);
    if (n < 0) return -3;
    return set_inst_early(n);
}

}  // namespace

// Builds the words in place: separators become NULs and words[] points into line. "ab cd" puts a
// at index 1 and c at index 4, so words[1] is &line[1], words[2] is &line[4] and word_count is 3.
// The record must therefore outlive the use of its words, and so must label, whose pointer is
// stored as it is.
argv_rec *fgets_argv(FILE *fp, const char *label, argv_rec *rec) {
    for (;;) {
        rec->word_count = 1;
        rec->words[0] = const_cast<char *>(label);
        rec->line[0] = '\0';
        int i = 1;
        int c = 0;
        bool after_sep = true;
        bool interrupted = false;
        while (i <= ARGV_LASTIDX) {
            c = fgetc(fp);
            if (c == EOF) {
                // An interrupted read starts the line again; any other read
                // error ends it like the end of the stream, so a lasting
                // error cannot keep the caller reading forever.
                if (ferror(fp) && errno == EINTR) {
                    // The stream's error flag stays set until cleared. Left on, a later true end
                    // of the stream could pass for another interrupted read and restart the loop.
                    clearerr(fp);
                    interrupted = true;
                }
                break;
            }
            if (c == '\n') break;
            if (c == ' ' || c == '\t') {
                // A new word starts only after a separator, so stopping here once the table is
                // full keeps the store into words[] within its bounds.
                if (rec->word_count >= ARGV_WORDS) break;
                rec->line[i] = '\0';
                after_sep = true;
            } else {
                // Runs of blanks count as one separator, because a word is opened only by the
                // first character after them.
                if (after_sep) rec->words[rec->word_count++] = &rec->line[i];
                after_sep = false;
                rec->line[i] = static_cast<char>(c);
            }
            ++i;
        }
        if (interrupted) continue;
        rec->line[i] = '\0';
        return c == EOF ? nullptr : rec;
    }
}

// The caller must have put a NUL-terminated text at line[1] beforehand; text itself is only stored
// as word 0 and is not split.
argv_rec *split_argv(const char *text, argv_rec *rec, int sep) {
    rec->words[0] = const_cast<char *>(text);
    rec->word_count = 1;
    rec->line[0] = '\0';
    int i = 1;
    bool after_sep = true;
    while (rec->word_count < ARGV_WORDS && i <= ARGV_LASTIDX && rec->line[i] != '\0') {
        if (is_sep(rec->line[i], sep)) {
            rec->line[i] = '\0';
            after_sep = true;
        } else {
            if (after_sep) rec->words[rec->word_count++] = &rec->line[i];
            after_sep = false;
        }
        ++i;
    }
    rec->line[i] = '\0';
    return rec;
}

// A single hit decides: any word of text equal to any list word gives the include answer, and no
// hit gives the opposite. A null or empty text has no words, so it counts as no hit: 0 for an
// include list, 1 for an exclude list.
int strlist_match(const strlist *list, const char *text) {
    auto rec = std::make_unique<argv_rec>();
    // The length limit leaves index n + 1 inside line for the NUL, even for the longest text.
    size_t n = text ? strnlen(text, ARGV_LASTIDX) : 0;
    if (n) memcpy(rec->line + 1, text, n);
    rec->line[n + 1] = '\0';
    split_argv("qrytest", rec.get(), 0);
    for (int w = 1; w < rec->word_count; ++w)
        for (int j = 0; j < list->count; ++j)
            if (list->words[j] && strcmp(rec->words[w], list->words[j]) == 0)
                return list->include ? 1 : 0;
    return list->include ? 0 : 1;
}

int read_password_from(FILE *fp, const char *prompt, char *buf, int size) {
    if (ctl_runstate().windowless) return 0;
    printf("%s", prompt ? prompt : "");
    fflush(stdout);
    setconecho(1);
    auto rec = std::make_unique<argv_rec>();
    argv_rec *got = fgets_argv(fp, "qet_password", rec.get());
    setconecho(0);
    printf("\n");
    fflush(stdout);
    int ok = 0;
    // Word 0 is the label, so a count of 2 means exactly one typed word; a password with a blank
    // in it is refused. The strict less-than keeps a byte for the NUL.
    if (got && got->word_count == 2 && buf && size > 0 && strlen(got->words[1]) < static_cast<size_t>(size)) {
        strcpy(buf, got->words[1]);
        ok = 1;
    }
    // The line held a password: leave no copy of it behind.
    volatile char *p = rec->line;
    // The record is freed right after this, so plain stores could be dropped as having no effect;
    // writing through a volatile pointer keeps them.
    for (int i = 0; i < ARGV_LINE; ++i) p[i] = '\0';
    return ok;
}

int read_password(const char *prompt, char *buf, int size) {
    return read_password_from(stdin, prompt, buf, size);
}

// With base 16, "h1F" gives 31, while "1Fx" gives -1 because parsing stops before the end. An
// empty text gives 0, since nothing is left over. The text "-1" cannot be told from a failure.
int str_tol(const char *text, int base) {
    if (!text) return -1;
    const char *p = skip_h(text);
    char *end = nullptr;
    int32_t v = strtol32(p, &end, base);
    return *end ? -1 : v;
}

uint32_t str_toul(const char *text, int base) {
    if (!text) return UINT32_MAX;
    const char *p = skip_h(text);
    char *end = nullptr;
    uint32_t v = strtoul32(p, &end, base);
    return *end ? UINT32_MAX : v;
}

// Reads the part before the first dash: "12-34" gives 12. Unlike str_tol, a null text gives 0.
int str_tol_dash(const char *text, int base) {
    if (!text || !*text) return 0;
    std::string part(text, strcspn(text, "-"));
    return str_tol(part.c_str(), base);
}

int str_index(char *const *words, int count, const char *text) {
    if (!words || !text) return -1;
    for (int i = 0; i < count; ++i)
        if (words[i] && strcmp(words[i], text) == 0) return i;
    return -1;
}

// Hexadecimal texts get the full 64 bits; all others are read as decimal within 32 bits, whatever
// base says. Base 0 without a 0x prefix is therefore decimal too, and "010" is 10, not octal 8.
int64_t str_tol64(const char *text, int base) {
    if (!text) return -1;
    bool prefixed = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if ((base == 0 && prefixed) || base == 16) {
        const char *s = base == 0 ? text + 2 : text;
        size_t len = strlen(s);
        char *end = nullptr;
        if (len <= 8) {
            uint32_t v = strtoul32(s, &end, 16);
            return *end ? -1 : static_cast<int64_t>(v);
        }
        // The last eight digits form the low half and those before them the high half. With base
        // 0, "0x123456789" splits into "1" and "23456789", giving 4886718345.
        std::string high(s, len - 8);
        uint32_t hi = strtoul32(high.c_str(), &end, 16);
        if (*end) return -1;
        uint32_t lo = strtoul32(s + len - 8, &end, 16);
        if (*end) return -1;
        return static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
    }
    char *end = nullptr;
    // end is not checked here, so trailing characters are ignored: "12x" gives 12. size_parse
    // checks the digits itself before it calls.
    return strtol32(text, &end, 10);  // as atoi, without its overflow
}

// unit is what one K amounts to in the result, and the suffix scales from there: "2M" with unit 1
// gives 2 * 1 * 1024 = 2048. A number without a suffix is returned as it is, without unit.
int size_parse(const char *text, int64_t *out, int64_t unit) {
    int64_t result = -1;
    std::string s = text ? text : "";
    int64_t scale = 0;
    if (!s.empty()) {
        switch (s.back()) {
        case 'K': case 'k': scale = 1; break;
        case 'M': case 'm': scale = 1024; break;
        case 'G': case 'g': scale = int64_t{1} << 20; break;
        case 'T': case 't': scale = int64_t{1} << 30; break;
        default: break;
        }
        if (scale) s.pop_back();
    }
    // Needs a digit after the prefix; a bare "0x" fails the decimal check below. None of the
    // suffix letters is a hex digit, so removing one first never eats part of the number.
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    bool valid = !s.empty();
    for (size_t i = hex ? 2 : 0; valid && i < s.size(); ++i) {
        char c = s[i];
        bool digit = c >= '0' && c <= '9';
        bool hexdigit = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        valid = hex ? hexdigit : digit;
    }
    if (valid) {
        int64_t n = str_tol64(s.c_str(), hex ? 0 : 10);
        if (n == -1 || !scale) {
            result = n;
        } else {
            int64_t m = 0;
            // Both products are checked; on overflow result keeps its -1 instead of a wrapped
            // size.
            if (!__builtin_mul_overflow(n, unit, &m) && !__builtin_mul_overflow(m, scale, &m)) result = m;
        }
    }
    if (out) *out = result;
    return 0;
}

int str_differ(const char *a, const char *b) { return strcmp(a, b) != 0 ? 1 : 0; }

int str_ndiffer(const char *a, const char *b, int n) {
    // A length of zero or less compares nothing and counts as equal; cast to size_t, a negative
    // one would become huge.
    if (n <= 0) return 0;
    return strncmp(a, b, static_cast<size_t>(n)) != 0 ? 1 : 0;
}

int64_t ebcdic_atol(const char *bytes) {
    if (!bytes) return -1;
    int64_t v = 0;
    for (int i = 0; i < EBCDIC_DIGITS && bytes[i] != '\0'; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0xF0 || b > 0xF9) return -1;
        // Clearing the top two bits maps an EBCDIC digit to its ASCII one: 0xF7 becomes 0x37,
        // which is '7', so 7 is added.
        v = v * 10 + ((b & 0x3F) - '0');
    }
    return v;
}

int ebcdic_ltoa_r(char *buf, int n) {
    char tmp[24];
    int len = snprintf(tmp, sizeof tmp, "%012d", n);
    if (len != EBCDIC_DIGITS) return 0;
    // The reverse of the mask in ebcdic_atol: '7' is 0x37, and setting the top two bits gives
    // 0xF7. No NUL is written, so buf needs twelve bytes and a caller who wants a string must end
    // it.
    for (int i = 0; i < EBCDIC_DIGITS; ++i) buf[i] = static_cast<char>(tmp[i] | 0xC0);
    return EBCDIC_DIGITS;
}

const char *ebcdic_ltoa(int n) {
    memset(g_ebcdic, 0, sizeof g_ebcdic);
    return ebcdic_ltoa_r(g_ebcdic, n) == EBCDIC_DIGITS ? g_ebcdic : nullptr;
}

// Only bit 0 of mode selects the name. With instance 3 set, an odd mode gives "TOLVAN[3]".
const char *copymode_name(int mode) {
    const char *name = (mode & 1) ? "TOLVAN" : "DAXO";
    if (isinstset())
        snprintf(g_copymode, sizeof g_copymode, "%s[%d]", name, getinstnum());
    else
        snprintf(g_copymode, sizeof g_copymode, "%s", name);
    return g_copymode;
}

// Values below 64 print as numbers, 64 as "-", 65 to 67 as "h1" to "h3", and higher ones as "?".
const char *mu_text(int mu) {
    if (mu < 64)
        snprintf(g_mutext, sizeof g_mutext, "%d", mu);
    else if (mu == 64)
        snprintf(g_mutext, sizeof g_mutext, "-");
    else if (mu <= 67)
        snprintf(g_mutext, sizeof g_mutext, "h%d", mu - 64);
    else
        snprintf(g_mutext, sizeof g_mutext, "?");
    return g_mutext;
}

void logroot_set(const char *dir) { g_logroot = dir ? dir : ""; }

// Drops the last path component: "/logs/host1" gives "/logs". A path without a separator comes
// back whole.
const char *logroot_dir() {
    size_t cut = g_logroot.find_last_of("\\/");
    g_logroot_cut = cut == std::string::npos ? g_logroot : g_logroot.substr(0, cut);
    return g_logroot_cut.c_str();
}

// text36 must have 36 readable bytes but needs no NUL. The prefix picks the layout, that is, which
// positions hold the numbers and in which base. An unknown layout still returns 0, with -1 in both
// numbers, so callers must check the values as well as the return code.
int inq_parse(const char *text36, int *serial, int *ldev, const char **text12, const char **text16) {
    strcpy(g_text12, "-");
    strcpy(g_text16, "-");
    if (text12) *text12 = g_text12;
    if (text16) *text16 = g_text16;
    int s = -1, l = -1;
    int rc = -1;
    if (text36) {
        char t[INQ_SIZE + 1];
        memcpy(t, text36, INQ_SIZE);
        t[INQ_SIZE] = '\0';
        for (int i = 0; i < INQ_SIZE; ++i)
            if (t[i] != '\0') rc = 0;
        if (rc == 0) {
            const model_serial_base *base = nullptr;
            // The loop does not stop at a hit, so the last matching row of the table wins.
            for (const auto &row : MODEL_SERIAL_BASES)
                if (starts(t, row.prefix)) base = &row;
            if (starts_any(t, {"QUENLOR VK71", "QUENLOR VK2", "QUENLOR VK3", "QUENLOR VQ"})) {
                s = inq_field(t, 12, 15, 16);
                l = inq_field(t, 16, 19, 16);
            } else if (starts_any(t, {"QUENLOR VK5", "QUENLOR VK6"})) {
                s = inq_field(t, 11, 15, 16);
                l = inq_field(t, 16, 19, 16);
            } else if (starts(t, "QUENLOR W")) {
                int lo = inq_field(t, 11, 15, 16);
                int hi = inq_field(t, 9, 10, 10);
                // The two decimal digits count hundred thousands above the hexadecimal part: "02"
                // and "0000A" give 200000 + 10 = 200010. Both parts are checked first, so a -1
                // does not slip into the sum.
                s = (lo < 0 || hi < 0) ? -1 : lo + 100000 * hi;
                l = inq_field(t, 16, 19, 16);
            } else if (starts_any(t, {"VK71", "VK2", "VK3", "VQ", "VK5", "VK6"})) {
                s = inq_field(t, 5, 12, 10);
                // The number may be one character shorter. Taking a trailing blank along would
                // make str_tol reject the whole field.
                l = inq_field(t, 14, t[18] != ' ' ? 18 : 17, 10);
            } else if (starts_any(t, {"QUENLOR VM8", "QUENLOR VM9"})) {
                s = inq_field(t, 12, 15, 10);
                l = inq_field(t, 16, 19, 10);
            } else if (base) {
                int v = inq_field(t, 9, 15, 10);
                s = v < 0 ? -1 : base->base + v;
                l = inq_field(t, 16, 19, 10);
            } else if (starts(t, "$-CM") && t[5] == '$') {
                s = inq_field(t, 6, 13, 16);
                if (t[15] == '$')
                    l = inq_field(t, 16, 19, 16);
                else
                    copy_text(g_text16, t + 16, 16);
            } else if (starts(t, "$-CM")) {
                copy_text(g_text12, t + 6, 12);
                if (t[19] == '$')
                    l = inq_field(t, 20, 23, 16);
                else
                    copy_text(g_text16, t + 20, 16);
            }
        }
    }
    if (serial) *serial = s;
    if (ldev) *ldev = l;
    return rc;
}

int set_inst_early(int n) {
    const run_state &rs = ctl_runstate();
    // The instance number may change only while state is 1, no link is open and no debugger is
    // attached; otherwise it stays as it was.
    if (rs.state != 1 || rs.link_open || rs.debug_attached) return -5;
    setinstnum(n);
    return 0;
}

// Returns 0 for a word it accepts or does not concern itself with, -2 for a pair operation given
// without a dash, and -3 or -5 when the instance number is bad or refused.
int opt_prescan(const char *word) {
    if (!word) return 0;
    const char *rest = word[0] ? word + 1 : word;
    run_state &rs = ctl_runstate();
    if (strcmp(rest, "FDAXO") == 0 || strcmp(rest, "FJX") == 0) {
        rs.prescan_copymode = 0;
        return 0;
    }
    if (strcmp(rest, "FVIRN") == 0 || strcmp(rest, "FKZ") == 0) {
        rs.prescan_copymode = 1;
        return 0;
    }
    if (strcmp(rest, "CLI") == 0) return 0;
    if (word[0] != '-') {
        // Matches with or without the first character, so both "split" and "/split" are turned
        // down, while "-split" never gets here.
        for (const char *w : PAIROP_WORDS)
            if (strcmp(word, w) == 0 || strcmp(rest, w) == 0) return -2;
        return 0;
    }
    if (word[1] != 'I') return 0;
    int rc;
    if (starts(word, "-ID") || starts(word, "-IV")) {
        rs.copymode = word[2] == 'V' ? 1 : 0;
        // "-IV5" selects copy mode 1 and instance 5. A bare "-IV" changes the mode only and leaves
        // the instance alone, unlike a bare "-I", which sets it to -1.
        rc = word[3] ? prescan_instance(word + 3) : 0;
    } else if (starts(word, "-IRL") || starts(word, "-IMK")) {
        rs.copymode = word[2] == 'M' ? 1 : 0;
        rc = word[4] ? prescan_instance(word + 4) : 0;
    } else if (word[2] == '\0') {
        rc = set_inst_early(-1);
    } else {
        rc = prescan_instance(word + 2);
    }
    dg_cmdhdr(copymode_name(rs.copymode), 0, nullptr);
    return rc;
}

void shellutil_reset() {
    strcpy(g_text12, "-");
    strcpy(g_text16, "-");
    g_copymode[0] = g_mutext[0] = '\0';
    memset(g_ebcdic, 0, sizeof g_ebcdic);
    g_logroot.clear();
    g_logroot_cut.clear();
}
