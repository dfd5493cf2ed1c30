/*
 * Turns scenario text into rules, defaults and daemon settings, and gives byte-level access to the
 * message fields those rules name. parse cuts the text into lines and words; make_assign resolves
 * a name=value word to a place, from per-kind layout tables or a raw @OFF:TYPE form, and stores it
 * with its typed value in an assign. field_matches, field_store and field_show then work on a
 * message buffer. They check no bounds themselves, so the tables, parse_generic and the caller's
 * buffer size must agree.
 */
#include "scenario.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace fakedaemon {

namespace {

constexpr int MSGMAX = 1024;

using F = field;
using T = ftype;

// Fields of the command record body, at base 128 (L_CMD) or 220 (R_CMD).
std::vector<field> cmd_fields(int b) {
    // Offsets count from b, so opcode lands at 128 + 32 = 160 in kind 5 and at 220 + 32 = 252 in
    // kind 6. params runs from b + 116 up to replyword at b + 620; moving it means changing the
    // constants in param_place too.
    return {
        F{"reqname", b + 0, T::str, 32},  F{"opcode", b + 32, T::u8, 1},     F{"device", b + 36, T::str, 32},
        F{"serial", b + 68, T::i32, 4},   F{"port", b + 76, T::i32, 4},      F{"target", b + 80, T::i32, 4},
        F{"lun", b + 84, T::i32, 4},      F{"mu", b + 88, T::i32, 4},        F{"ldev", b + 92, T::u16, 2},
        F{"flags", b + 96, T::u8, 1},     F{"perm", b + 97, T::u8, 1},       F{"rsg", b + 99, T::u8, 1},
        F{"fctbl", b + 100, T::i32, 4},   F{"unit", b + 104, T::i32, 4},     F{"mulim_rc", b + 112, T::u8, 1},
        F{"mulim_ia", b + 113, T::u8, 1}, F{"mulim", b + 114, T::u8, 1},     F{"params", b + 116, T::hex, 504},
        F{"replyword", b + 620, T::be16, 2}, F{"aserial", b + 624, T::be32, 4},
    };
}

// The limit of six digits rules out overflow. After a failure out may hold a partial number, so
// test the result first.
bool parse_num_dec(const std::string &s, long long &out) {
    if (s.empty() || s.size() > 6) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// Other names of command-record words, as the configuration requests use
// them; they match and set, but the record line keeps the names above.
std::vector<field> cmd_aliases(int b) {
    // Each offset repeats one from cmd_fields, for example ext that of port and hdl that of ldev,
    // so the two lists must change together.
    return {
        F{"ext", b + 76, T::i32, 4}, F{"inc", b + 84, T::i32, 4},
        F{"page", b + 88, T::i32, 4}, F{"hdl", b + 92, T::u16, 2},
    };
}

// "@pN:TYPE" names parameter byte N of a command record: "@(base+N):TYPE".
bool param_place(int kind, std::string &name) {
    // Names without the @p prefix pass unchanged and count as success, because make_assign hands
    // them to parse_generic next.
    if (name.compare(0, 2, "@p") != 0) return true;
    if (kind != 5 && kind != 6) return false;
    size_t colon = name.find(':');
    if (colon == std::string::npos) return false;
    long long n;
    // The bound goes past the 504 bytes of params: numbers 504 to 511 reach replyword and aserial,
    // which end at b + 628.
    if (!parse_num_dec(name.substr(2, colon - 2), n) || n < 0 || n >= 512) return false;
    // The constants are 128 + 116 and 220 + 116, the start of params in each layout. For kind 5,
    // @p4:u16 becomes @248:u16.
    name = "@" + std::to_string((kind == 5 ? 244 : 336) + n) + name.substr(colon);
    return true;
}

// A config record: its leading fields, the device part at base 164 (L_RDCFG)
// or 256 (R_RDCFG), then its last field.
std::vector<field> with_cfg_device(std::vector<field> head, int b, field last) {
    // With b = 164 the block ends with jnlid at 237, ahead of ldevgrp at 240; with b = 256 it ends
    // at 329, ahead of rgroup at 336.
    const field dev[] = {
        F{"device", b + 0, T::str, 32}, F{"serial", b + 32, T::i32, 4}, F{"port", b + 40, T::i32, 4},
        F{"target", b + 44, T::i32, 4}, F{"lun", b + 48, T::i32, 4},    F{"mu", b + 52, T::i32, 4},
        F{"cfgword", b + 56, T::u16, 2}, F{"slotdiv", b + 58, T::u16, 2}, F{"cflags", b + 62, T::u8, 1},
        F{"fctbl", b + 64, T::i32, 4},  F{"unit", b + 68, T::i32, 4},   F{"jnl", b + 72, T::u8, 1},
        F{"jnlid", b + 73, T::u8, 1},
    };
    head.insert(head.end(), std::begin(dev), std::end(dev));
    head.push_back(last);
    return head;
}

// Built on the first call and not changed afterwards, so pointers from find_field and references
// from kind_fields stay valid.
const std::map<int, std::vector<field>> &table() {
    static const std::map<int, std::vector<field>> t = [] {
        std::map<int, std::vector<field>> m;
        m[5] = cmd_fields(128);
        m[6] = cmd_fields(220);
        // The group takes bytes 128 to 215, so the command body of this kind starts at 220 instead
        // of 128.
        m[6].push_back(F{"group", 128, T::str, 88});
        m[7] = with_cfg_device({F{"group", 128, T::str, 32}, F{"marker", 160, T::i32, 4}}, 164,
                               F{"ldevgrp", 240, T::str, 32});
        m[8] = with_cfg_device({F{"group", 128, T::str, 32}, F{"group2", 216, T::str, 32}}, 256,
                               F{"rgroup", 336, T::str, 32});
        // Two places have two names: status and mode share byte 261, rsgid and uword share 274.
        // Storing one overwrites the other.
        m[9] = {
            F{"group", 128, T::str, 32},   F{"cursor", 160, T::u64, 8},  F{"marker", 168, T::u64, 8},
            F{"subop", 196, T::i32, 4},    F{"device", 200, T::str, 32}, F{"serial", 232, T::i32, 4},
            F{"target", 240, T::i32, 4},   F{"ldev", 256, T::u16, 2},    F{"copymode", 260, T::u8, 1},
            F{"status", 261, T::u8, 1},    F{"mode", 261, T::u8, 1},     F{"fctbl", 264, T::i32, 4},
            F{"unit", 268, T::i32, 4},     F{"rsgid", 274, T::u16, 2},   F{"uword", 274, T::u16, 2},
            F{"devfile", 276, T::str, 64}, F{"mulim_rc", 340, T::u8, 1}, F{"mulim_ia", 341, T::u8, 1},
            F{"arrtype", 342, T::u8, 1},   F{"mcver", 344, T::be16, 2},  F{"maxlun", 346, T::u16, 2},
            F{"mubits", 348, T::hex, 9},   F{"sysval", 358, T::u16, 2},  F{"nldev", 360, T::u16, 2},
            F{"uflags", 364, T::u32, 4},   F{"sysbyte", 368, T::u8, 1},  F{"ukind", 369, T::u8, 1},
        };
        m[10] = {
            F{"opcode", 128, T::i32, 4},     F{"dpid", 132, T::i32, 4},      F{"minver", 136, T::i32, 4},
            F{"cmddev", 140, T::str, 64},    F{"group", 204, T::str, 32},    F{"raddr", 236, T::str, 64},
            F{"rserv", 300, T::str, 32},     F{"logdir", 332, T::str, 256},  F{"trcflags", 588, T::u32, 4},
            F{"trclevel", 592, T::u8, 1},    F{"trcmask", 593, T::hex, 64},  F{"trcpos", 660, T::u32, 4},
            F{"trclimit", 664, T::u32, 4},   F{"fctbl", 668, T::i32, 4},     F{"units", 672, T::i32, 4},
            F{"unit", 676, T::i32, 4},       F{"dflags", 680, T::i32, 4},    F{"attached", 684, T::i32, 4},
            F{"used", 688, T::i32, 4},       F{"same", 692, T::i32, 4},
        };
        // group starts at 133, right after a one-byte field, here and in kind 12, so code must not
        // assume aligned fields.
        m[11] = {
            F{"mode", 128, T::i32, 4},    F{"copymode", 132, T::u8, 1}, F{"group", 133, T::str, 32},
            F{"device", 165, T::str, 32}, F{"minap", 197, T::u8, 1},    F{"blocked", 198, T::u8, 1},
            F{"jnl", 199, T::u8, 1},      F{"mask", 200, T::u32, 4},    F{"timeout", 204, T::i32, 4},
            F{"interval", 208, T::i32, 4}, F{"attr", 212, T::u8, 1},    F{"fence", 213, T::u8, 1},
            F{"pace", 214, T::u8, 1},     F{"ctgid", 215, T::u8, 1},    F{"pstat", 216, T::u32, 4},
            F{"mu", 240, T::i32, 4},      F{"flag", 244, T::u8, 1},
        };
        m[12] = {
            F{"qm", 128, T::i32, 4},       F{"copymode", 132, T::u8, 1}, F{"group", 133, T::str, 32},
            F{"device", 165, T::str, 32},  F{"qinc", 197, T::u8, 1},     F{"qseq", 200, T::u32, 4},
            F{"timeout", 204, T::i32, 4},  F{"ctgid", 208, T::u8, 1},    F{"result", 209, T::u8, 1},
            F{"rinc", 210, T::u8, 1},      F{"rseq", 212, T::u32, 4},    F{"unit", 216, T::i32, 4},
            F{"qnum", 220, T::i32, 4},     F{"rseq2", 224, T::u32, 4},
        };
        return m;
    }();
    return t;
}

// find_field looks here first for each kind, so a table entry called value or rc could not be
// reached by name.
const std::vector<field> HEADER = {F{"value", 116, T::i32, 4}, F{"rc", 120, T::i32, 4}};

struct kind_entry {
    int kind;
    const char *name;
};
constexpr kind_entry KIND_NAMES[] = {{5, "L_CMD"},   {6, "R_CMD"},   {7, "L_RDCFG"}, {8, "R_RDCFG"},
                                     {9, "L_RDEVT"}, {10, "L_DEBUG"}, {11, "L_WTEVT"}, {12, "L_WTSYN"}};

// Takes an optional minus sign, then decimal or 0x digits up to the end of the text. A leading
// zero does not mean octal: 010 is 10, and -0x10 is -16. On failure out is left untouched.
bool parse_num(const std::string &s, long long &out) {
    if (s.empty()) return false;
    const char *p = s.c_str();
    bool neg = *p == '-';
    if (neg) ++p;
    int base = (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) ? 16 : 10;
    if (base == 16) p += 2;
    if (!*p) return false;
    char *end = nullptr;
    // Parsing as unsigned lets full 64-bit patterns through: 0xFFFFFFFFFFFFFFFF becomes -1 in out,
    // the same value read_num gives for a u64 with all bits set.
    unsigned long long v = strtoull(p, &end, base);
    if (*end) return false;
    out = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

// Two digits make one byte, so 0aff gives 10 and 255. Empty text succeeds with no bytes, and a
// failure may leave the earlier pairs in bytes.
bool parse_hex(const std::string &s, std::string &bytes) {
    if (s.size() % 2) return false;
    bytes.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char b[3] = {s[i], s[i + 1], 0};
        char *end = nullptr;
        long v = strtol(b, &end, 16);
        if (*end) return false;
        bytes.push_back(static_cast<char>(v));
    }
    return true;
}

// "@OFF:TYPE" with TYPE one of i8 u8 i16 u16 i32 u32 i64 u64 be16 be32
// strN hexN.
bool parse_generic(const std::string &name, field &f) {
    size_t colon = name.find(':');
    if (name.size() < 2 || name[0] != '@' || colon == std::string::npos) return false;
    long long off;
    // colon is at least 1 because name[0] is '@', so the length given to substr cannot wrap. The
    // offset may be hex: @0x80:u16 means bytes 128 and 129.
    if (!parse_num(name.substr(1, colon - 1), off) || off < 0 || off >= MSGMAX) return false;
    std::string t = name.substr(colon + 1);
    struct {
        const char *n;
        ftype t;
        int w;
    } fixed[] = {{"i8", T::i8, 1},   {"u8", T::u8, 1},   {"i16", T::i16, 2}, {"u16", T::u16, 2},
                 {"i32", T::i32, 4}, {"u32", T::u32, 4}, {"i64", T::i64, 8}, {"u64", T::u64, 8},
                 {"be16", T::be16, 2}, {"be32", T::be32, 4}};
    f = field{name, static_cast<int>(off), T::i32, 4};
    bool ok = false;
    for (auto &x : fixed)
        if (t == x.n) f.type = x.t, f.width = x.w, ok = true;
    if (!ok) {
        long long w = 0;
        if (t.compare(0, 3, "str") == 0 && parse_num(t.substr(3), w)) f.type = T::str, ok = true;
        if (t.compare(0, 3, "hex") == 0 && parse_num(t.substr(3), w)) f.type = T::hex, ok = true;
        // Checking w before the cast keeps it within int and refuses str0 and negative widths.
        if (!ok || w <= 0 || w > MSGMAX) return false;
        f.width = static_cast<int>(w);
    }
    // The field must end inside the message: @1016:i64 ends at 1024 and passes, @1020:i64 would
    // end at 1028 and fails.
    return f.off + f.width <= MSGMAX;
}

bool is_numeric(ftype t) { return t != T::str && t != T::hex; }

// Splits a line into words; double quotes keep blanks, \" and \\ escape
// inside them; a word starting with '#' ends the line.
bool split(const std::string &line, std::vector<std::string> &words, std::string &err) {
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string w;
        bool quoted = false;
        // Quotes may open and close inside a word, so group="a b" is one word, and "" yields an
        // empty word. A # inside a word is an ordinary character.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t' && line[i] != '\r'))) {
            char c = line[i++];
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted && c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                // Takes the escaped character literally, so an escaped quote does not end the
                // quoted part. A backslash before another character is kept.
                w += line[i++];
            } else {
                w += c;
            }
        }
        if (quoted) {
            err = "unterminated quote";
            return false;
        }
        words.push_back(w);
    }
    return true;
}

// Resolves the word for the given kind. With kind -1 no table applies, so only value, rc and raw
// @OFF:TYPE places can be named. The first = splits the word, and the value may contain more of
// them.
bool make_assign(int kind, const std::string &word, assign &a, std::string &err) {
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
        err = "expected name=value, got '" + word + "'";
        return false;
    }
    std::string name = word.substr(0, eq), raw = word.substr(eq + 1);
    const field *f = find_field(kind, name);
    // param_place rewrites its argument, so it gets a copy and the error text still shows the name
    // as written.
    std::string place = name;
    if (f) {
        a.f = *f;
    } else if (!param_place(kind, place) || !parse_generic(place, a.f)) {
        err = "unknown field '" + name + "'";
        return false;
    }
    a.v = value{};
    // The number is not checked against the field width: matching and storing use its low bytes,
    // so 300 in a u8 acts as 300 - 256 = 44.
    if (is_numeric(a.f.type)) {
        if (!parse_num(raw, a.v.num)) {
            err = "'" + name + "' takes a number, got '" + raw + "'";
            return false;
        }
        a.v.is_num = true;
    } else if (a.f.type == T::hex) {
        // The x: prefix is optional. Fewer bytes than the field holds are accepted: field_matches
        // then compares only those leading bytes, while field_store zeroes the rest.
        std::string hex = raw.compare(0, 2, "x:") == 0 ? raw.substr(2) : raw;
        if (!parse_hex(hex, a.v.text) || static_cast<int>(a.v.text.size()) > a.f.width) {
            err = "'" + name + "' takes at most " + std::to_string(a.f.width) + " hex bytes";
            return false;
        }
    } else {
        // The length is not checked here. A string longer than its field never matches, and
        // field_store cuts it to the field width.
        a.v.text = raw;
    }
    return true;
}

// n must be at most 8. The bytes not copied stay zero, and memcpy allows fields at unaligned
// offsets.
uint64_t load(const unsigned char *p, int n) {
    uint64_t v = 0;
    memcpy(&v, p, static_cast<size_t>(n));  // little-endian host
    return v;
}

// Signed types are sign-extended. For str and hex the result is 0, so callers test is_numeric
// first.
long long read_num(const unsigned char *msg, const field &f) {
    const unsigned char *p = msg + f.off;
    switch (f.type) {
        case T::i8: return static_cast<int8_t>(p[0]);
        case T::u8: return p[0];
        case T::i16: return static_cast<int16_t>(load(p, 2));
        case T::u16: return static_cast<uint16_t>(load(p, 2));
        case T::i32: return static_cast<int32_t>(load(p, 4));
        case T::u32: return static_cast<uint32_t>(load(p, 4));
        case T::i64: return static_cast<int64_t>(load(p, 8));
        case T::u64: return static_cast<long long>(load(p, 8));
        case T::be16: return (p[0] << 8) | p[1];
        // The first byte is widened before its shift so that a set top bit does not turn the
        // result negative: ff 00 00 00 gives 4278190080.
        case T::be32: return (static_cast<long long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        default: return 0;
    }
}

}  // namespace

// An unknown kind, including -1, gives a shared empty list, so callers can loop over the result
// without a check.
const std::vector<field> &kind_fields(int kind) {
    static const std::vector<field> none;
    auto it = table().find(kind);
    return it == table().end() ? none : it->second;
}

const field *find_field(int kind, const std::string &name) {
    for (const field &f : HEADER)
        if (f.name == name) return &f;
    for (const field &f : kind_fields(kind))
        if (f.name == name) return &f;
    static const std::vector<field> lcmd = cmd_aliases(128), rcmd = cmd_aliases(220);
    if (kind == 5 || kind == 6)
        for (const field &f : kind == 5 ? lcmd : rcmd)
            if (f.name == name) return &f;
    return nullptr;
}

// Numbers from 0 to 15 are accepted besides the names, so a kind without a table can still be used
// through header and raw fields. The failure value -1 is also what a rule stores for *, so the
// caller must tell the two apart.
int kind_by_name(const std::string &name) {
    for (const kind_entry &k : KIND_NAMES)
        if (name == k.name) return k.kind;
    long long n;
    if (parse_num(name, n) && n >= 0 && n <= 15) return static_cast<int>(n);
    return -1;
}

// A number without a name is printed into a per-thread buffer that the next such call overwrites,
// so copy the text if it has to last. The longest case, KIND-2147483648, fills the 16 bytes
// exactly with its terminator.
const char *kind_name(int kind) {
    for (const kind_entry &k : KIND_NAMES)
        if (k.kind == kind) return k.name;
    static thread_local char buf[16];
    snprintf(buf, sizeof buf, "KIND%d", kind);
    return buf;
}

bool field_matches(const unsigned char *msg, const assign &a) {
    const field &f = a.f;
    if (is_numeric(f.type)) {
        long long v = read_num(msg, f);
        // Compare in the field's own width, so that 0xFFFFFFFF and -1 agree.
        if (f.width < 8) {
            // A width of 8 would need a shift by 64, which C++ leaves undefined, so that width
            // takes the plain comparison below.
            unsigned long long mask = (1ULL << (8 * f.width)) - 1;
            return (static_cast<unsigned long long>(v) & mask) == (static_cast<unsigned long long>(a.v.num) & mask);
        }
        return v == a.v.num;
    }
    // Compares as many bytes as the rule gave, so this is a prefix test, and an empty hex value
    // matches.
    if (f.type == T::hex) return memcmp(msg + f.off, a.v.text.data(), a.v.text.size()) == 0;
    size_t n = strnlen(reinterpret_cast<const char *>(msg + f.off), static_cast<size_t>(f.width));
    return a.v.text.size() == n && memcmp(msg + f.off, a.v.text.data(), n) == 0;
}

void field_store(unsigned char *msg, const assign &a) {
    const field &f = a.f;
    unsigned char *p = msg + f.off;
    if (is_numeric(f.type)) {
        uint64_t v = static_cast<uint64_t>(a.v.num);
        switch (f.type) {
            case T::be16: p[0] = static_cast<unsigned char>(v >> 8), p[1] = static_cast<unsigned char>(v); break;
            case T::be32:
                for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
                break;
            // Writes the low bytes first, relying on the little-endian host as load does. Signed
            // and unsigned types need no separate case, since their bits are the same.
            default: memcpy(p, &v, static_cast<size_t>(f.width)); break;
        }
        return;
    }
    // Strings fill their field, the rest zeroed; a string as long as the
    // field stays unterminated, as a daemon may send it.
    memset(p, 0, static_cast<size_t>(f.width));
    // make_assign already limits hex values, so the cut matters for strings. A short hex value
    // clears the rest too: 01 for params zeroes the other 503 bytes.
    size_t n = a.v.text.size() < static_cast<size_t>(f.width) ? a.v.text.size() : static_cast<size_t>(f.width);
    memcpy(p, a.v.text.data(), n);
}

std::string field_show(const unsigned char *msg, const field &f) {
    char buf[64];
    if (is_numeric(f.type)) {
        snprintf(buf, sizeof buf, "%lld", read_num(msg, f));
        return buf;
    }
    std::string out;
    if (f.type == T::hex) {
        for (int i = 0; i < f.width; ++i) {
            snprintf(buf, sizeof buf, "%02x", msg[f.off + i]);
            out += buf;
        }
        return out;
    }
    size_t n = strnlen(reinterpret_cast<const char *>(msg + f.off), static_cast<size_t>(f.width));
    out = "\"";
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = msg[f.off + i];
        // split undoes these two escapes in quoted text, but it keeps the \x form below as literal
        // characters.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Stops at the first error with its line number in err. out is emptied at the start and may hold
// rules read before the error, so use it only after a true result.
bool parse(const std::string &text, scenario &out, std::string &err) {
    out = scenario{};
    // The open rule, or null where actions are not allowed. It points into out.rules, whose growth
    // can move the rules, so it has to be set again after each push_back there.
    rule *cur = nullptr;
    int lineno = 0;
    size_t pos = 0;
    std::vector<std::string> w;
    auto fail = [&](const std::string &why) {
        err = "line " + std::to_string(lineno) + ": " + why;
        return false;
    };
    // The <= lets the text after the last newline count as a line, even when empty; pos = size + 1
    // then ends the loop. Empty text is one blank line and succeeds.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        ++lineno;
        std::string why;
        if (!split(line, w, why)) return fail(why);
        if (w.empty()) continue;
        const std::string &cmd = w[0];
        if (cmd == "on") {
            if (w.size() < 2) return fail("'on' needs a kind");
            out.rules.push_back(rule{});
            cur = &out.rules.back();
            cur->line = lineno;
            cur->kind = w[1] == "*" ? -1 : kind_by_name(w[1]);
            if (cur->kind < 0 && w[1] != "*") return fail("unknown kind '" + w[1] + "'");
            for (size_t i = 2; i < w.size(); ++i) {
                if (w[i].compare(0, 6, "times=") == 0) {
                    long long n;
                    if (!parse_num(w[i].substr(6), n) || n < 1) return fail("bad times");
                    cur->times = static_cast<int>(n);
                    continue;
                }
                assign a;
                if (!make_assign(cur->kind, w[i], a, why)) return fail(why);
                cur->match.push_back(a);
            }
        } else if (cmd == "end") {
            cur = nullptr;
        } else if (cmd == "default") {
            for (size_t i = 1; i < w.size(); ++i) {
                long long n;
                if (w[i].compare(0, 3, "rc=") != 0 || !parse_num(w[i].substr(3), n)) return fail("default takes rc=N");
                out.default_rc = static_cast<int>(n);
            }
        } else if (cmd == "pairs" || cmd == "pdev" || cmd == "cpairs" || cmd == "cdev" || cmd == "pool" ||
                   cmd == "ldevrsg") {
            // These lines close the open rule, so an action after one fails as outside a rule.
            // default and daemon lines leave the rule open.
            cur = nullptr;
            out.has_model = true;
            if (!out.model.directive(w, why)) return fail(why);
        } else if (cmd == "daemon") {
            for (size_t i = 1; i < w.size(); ++i) {
                size_t eq = w[i].find('=');
                // A word without = becomes a key with an empty value: logdir alone sets an empty
                // path, while the numeric settings fail because parse_num refuses empty text.
                std::string k = w[i].substr(0, eq), v = eq == std::string::npos ? "" : w[i].substr(eq + 1);
                long long n = 0;
                bool num = parse_num(v, n);
                daemon_info &d = out.daemon;
                if (k == "logdir") d.logdir = v;
                else if (k == "units" && num) d.units = static_cast<int>(n);
                else if (k == "flags" && num) d.flags = static_cast<int>(n);
                else if (k == "fctbl" && num) d.fctbl = static_cast<int>(n);
                else if (k == "minver" && num) d.minver = static_cast<int>(n);
                else if (k == "trclevel" && num) d.trclevel = static_cast<int>(n);
                else if (k == "trcsize" && num) d.trcsize_kb = static_cast<int>(n);
                else return fail("bad daemon setting '" + w[i] + "'");
            }
        } else {
            // Whatever is not a directive above is treated as an action, so a misspelt directive
            // outside a rule gets this message.
            if (!cur) return fail("'" + cmd + "' outside a rule");
            action a;
            if (cmd == "delay" || cmd == "stall") {
                long long n;
                if (w.size() != 2 || !parse_num(w[1], n) || n < 0 || n > 600000)
                    return fail(cmd + " takes milliseconds");
                a.type = cmd == "delay" ? act::delay : act::stall;
                a.ms = static_cast<int>(n);
            } else if (cmd == "reply") {
                a.type = act::reply;
                for (size_t i = 1; i < w.size(); ++i) {
                    const std::string &word = w[i];
                    size_t eq = word.find('=');
                    // Without = the key is empty, fits none of the names and reaches make_assign,
                    // which reports the expected form.
                    std::string k = word.substr(0, eq == std::string::npos ? 0 : eq);
                    std::string v = eq == std::string::npos ? "" : word.substr(eq + 1);
                    long long n = 0;
                    bool num = parse_num(v, n);
                    // has_rc and has_value tell an explicit 0 from a missing setting. A
                    // non-numeric rc falls through to make_assign, which finds the header field
                    // and reports that it takes a number.
                    if (k == "rc" && num) a.has_rc = true, a.rc = static_cast<int>(n);
                    else if (k == "value" && num) a.has_value = true, a.val = static_cast<int>(n);
                    else if (k == "kind" && num) a.hdr.kind = static_cast<int>(n);
                    else if (k == "sender") a.hdr.sender = v;
                    else if (k == "hdrtotal" && num) a.hdr.hdrtotal = static_cast<int>(n);
                    else if (k == "size" && num) a.hdr.size = static_cast<int>(n);
                    else {
                        assign s;
                        // Uses the kind of the enclosing rule, so beyond the words above a reply
                        // under on * can set only header fields and raw places.
                        if (!make_assign(cur->kind, word, s, why)) return fail(why);
                        a.sets.push_back(s);
                    }
                }
                // The daemon's send buffer holds 2048 bytes.
                if (a.hdr.size > 2 * MSGMAX || a.hdr.hdrtotal > 2 * MSGMAX) return fail("size out of range");
            } else if (cmd == "silence") {
                a.type = act::silence;
            } else if (cmd == "vanish" || cmd == "exit") {
                a.type = act::vanish;
            } else if (cmd == "fault") {
                if (w.size() != 2) return fail("fault takes one name");
                const std::string &f = w[1];
                // silence and vanish give the same action types as the directives of those names.
                if (f == "silence") a.type = act::silence;
                else if (f == "vanish") a.type = act::vanish;
                else if (f == "wrongkind") a.type = act::wrongkind;
                else if (f == "wrongsender") a.type = act::wrongsender;
                else if (f == "badlength") a.type = act::badlength;
                else if (f == "oversize") a.type = act::oversize;
                else return fail("unknown fault '" + f + "'");
            } else {
                return fail("unknown directive '" + cmd + "'");
            }
            // Reached only once the action has parsed without error; actions keep their written
            // order.
            cur->actions.push_back(a);
        }
    }
    return true;
}

}  // namespace fakedaemon
