/*
 * Exercises the shell helpers: line and word splitting, password reading, strict number and size
 * parsing, EBCDIC serials, identity texts and the early scan of option words. Stream readers get
 * real temporary files, while most parsers run through tables of inputs and wanted results. Tests
 * that touch the process-wide instance, run state or log root use a fixture that resets them, and
 * the rest call functions directly. Within a test the order of calls often matters, because a
 * stream position or the current instance carries over from one check to the next.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/pairstat.h"
#include "foundation/runstate.h"
#include "foundation/shellutil.h"
#include "platform/sysinfo.h"

namespace {

namespace fs = std::filesystem;

// A stream over a temporary file holding the given text.
struct TempStream {
    fs::path path;
    FILE *fp = nullptr;
    // The text is written and closed first, then reopened. Mode "w" reopens for appending, which
    // keeps the text on disk but makes reads fail; other modes reopen for binary reading, so line
    // feeds arrive unchanged. The process id and counter keep names apart between parallel runs
    // and between streams of one run.
    TempStream(const std::string &text, const char *mode = "r") {
        path = fs::temp_directory_path() /
               ("shellutil_" + std::to_string(plat::proc_id()) + "_" + std::to_string(counter()++));
        FILE *w = fopen(path.string().c_str(), "wb");
        fwrite(text.data(), 1, text.size(), w);
        fclose(w);
        fp = fopen(path.string().c_str(), mode[0] == 'w' ? "ab" : "rb");
    }
    // Closes before removing, because Windows refuses to delete a file that is open this way. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempStream() {
        if (fp) fclose(fp);
        std::error_code ec;
        fs::remove(path, ec);
    }
    static int &counter() {
        static int n = 0;
        return n;
    }
};

// Starts at 1 because word 0 is the label and word_count includes it. The bars make word
// boundaries visible, so "a b" as one word differs from "a|b".
std::string words_of(const argv_rec &r) {
    std::string s;
    for (int i = 1; i < r.word_count; ++i) s += std::string(i > 1 ? "|" : "") + r.words[i];
    return s;
}

std::string numbered_words(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? " w" : "w") + std::to_string(i);
    return s;
}

struct ShellUtil : ::testing::Test {
    std::unique_ptr<argv_rec> rec = std::make_unique<argv_rec>();
    // Instance, run state and log root outlive a single test, so each test must start from reset
    // values. Dropping a reset would make results depend on test order.
    void SetUp() override {
        plat::env_set("DAXOMINST", nullptr);
        inst_reset();
        ctl_runstate_reset();
        shellutil_reset();
    }
    void TearDown() override {
        inst_reset();
        ctl_runstate_reset();
    }
};

TEST_F(ShellUtil, FgetsArgvSplitsLinesAndStopsAtEndOfStream) {
    // Three cases in one stream: runs of blanks and tabs count as one separator, an empty line
    // still yields a record holding just the label, and the last line has no line feed.
    TempStream in("  alpha\tbeta  gamma\n\nlast words");
    ASSERT_EQ(fgets_argv(in.fp, "lbl", rec.get()), rec.get());
    EXPECT_STREQ(rec->words[0], "lbl");
    EXPECT_EQ(words_of(*rec), "alpha|beta|gamma");
    ASSERT_EQ(fgets_argv(in.fp, "lbl", rec.get()), rec.get());
    EXPECT_EQ(rec->word_count, 1);
    // A last line without a line feed ends with the stream: no record.
    EXPECT_EQ(fgets_argv(in.fp, "lbl", rec.get()), nullptr);
    EXPECT_EQ(words_of(*rec), "last|words");
}

TEST_F(ShellUtil, FgetsArgvKeepsNinetyNineWholeWordsAndLeavesTheRest) {
    // The label takes one of 100 slots, so the first call takes w1 to w99. The second takes w100
    // to w150, 51 words plus the label, which makes 52. The third shows that the following line is
    // not swallowed.
    TempStream in(numbered_words(150) + "\nnext\n");
    ASSERT_NE(fgets_argv(in.fp, "x", rec.get()), nullptr);
    EXPECT_EQ(rec->word_count, 100);
    EXPECT_STREQ(rec->words[99], "w99");
    ASSERT_NE(fgets_argv(in.fp, "x", rec.get()), nullptr);  // the rest of that line
    EXPECT_EQ(rec->word_count, 52);  // words 100 to 150
    EXPECT_STREQ(rec->words[1], "w100");
    ASSERT_NE(fgets_argv(in.fp, "x", rec.get()), nullptr);
    EXPECT_EQ(words_of(*rec), "next");
}

TEST_F(ShellUtil, FgetsArgvCutsOverlongLine) {
    TempStream in(std::string(30000, 'a') + "\n");
    ASSERT_NE(fgets_argv(in.fp, "x", rec.get()), nullptr);
    ASSERT_EQ(rec->word_count, 2);
    EXPECT_EQ(strlen(rec->words[1]), size_t(ARGV_LASTIDX));
}

TEST_F(ShellUtil, FgetsArgvEndsOnLastingReadError) {
    TempStream out("data\n", "w");  // write-only: every read fails
    // The call has to return on a read error instead of retrying forever; the count of 1 is the
    // label alone.
    EXPECT_EQ(fgets_argv(out.fp, "x", rec.get()), nullptr);
    EXPECT_EQ(rec->word_count, 1);
}

TEST_F(ShellUtil, SplitArgvSeparatorsAndWordLimit) {
    // split_argv takes its text from line + 1, not from the start of the buffer. The '@' separates
    // in addition to blanks and tabs, and "d@@e" gives no empty word between.
    strcpy(rec->line + 1, " a@b\tc  d@@e ");
    split_argv("C", rec.get(), '@');
    EXPECT_STREQ(rec->words[0], "C");
    EXPECT_EQ(words_of(*rec), "a|b|c|d|e");

    strcpy(rec->line + 1, "a@b");
    // A separator of 0 means no extra one, so '@' stays inside the word.
    split_argv("C", rec.get(), 0);
    EXPECT_EQ(words_of(*rec), "a@b");

    std::string many = numbered_words(120);
    strcpy(rec->line + 1, many.c_str());
    split_argv("C", rec.get(), 0);
    EXPECT_EQ(rec->word_count, 100);
    EXPECT_STREQ(rec->words[98], "w98");
    EXPECT_STREQ(rec->words[99], "w");  // the 99th word keeps its first character
}

TEST_F(ShellUtil, StrlistMatchIncludeAndExclude) {
    // strlist takes an array of char *, so the words are writable arrays rather than literals.
    char w1[] = "grp1", w2[] = "grp2";
    char *words[] = {w1, w2};
    // With include 1 a listed word found in the text gives 1; with include 0 the answer is
    // reversed. The search looks for list words in the text, not the other way round: "grp" does
    // not contain "grp1", so the excluding list lets it pass.
    struct {
        int include;
        const char *text;
        int want;
    } cases[] = {
        {1, "x grp2", 1}, {1, "x y", 0}, {0, "grp1", 0}, {0, "grp", 1}, {1, "", 0},
    };
    for (const auto &c : cases) {
        strlist l{words, 2, c.include};
        EXPECT_EQ(strlist_match(&l, c.text), c.want) << c.include << " " << c.text;
    }
}

TEST_F(ShellUtil, ReadPasswordTakesExactlyOneFittingWord) {
    // The size counts the terminating NUL: "secret" needs 7 bytes, so size 6 is refused rather
    // than cut. Refused input leaves the buffer empty, and a line without a line feed is refused
    // too.
    struct {
        const char *input;
        int size;
        int want;
        const char *got;
    } cases[] = {
        {"secret\n", 16, 1, "secret"}, {"secret\n", 6, 0, ""},  {"two words\n", 16, 0, ""},
        {"\n", 16, 0, ""},             {"noeol", 16, 0, ""},
    };
    for (const auto &c : cases) {
        TempStream in(c.input, "r");
        char buf[16] = "";
        EXPECT_EQ(read_password_from(in.fp, "Password: ", buf, c.size), c.want) << c.input;
        EXPECT_STREQ(buf, c.got);
    }
    // Without a window the call must give up before touching the stream, which the unchanged file
    // position proves.
    ctl_runstate().windowless = true;
    TempStream in("secret\n", "r");
    char buf[16] = "";
    EXPECT_EQ(read_password_from(in.fp, "Password: ", buf, sizeof buf), 0);
    EXPECT_EQ(ftell(in.fp), 0);  // nothing read
}

TEST(StrTol, StrictParsing) {
    // One leading 'h' is skipped, a second is an error. Base 0 goes by prefix: "017" is octal 15,
    // and "08" fails because 8 is no octal digit. Values out of range are clamped, while trailing
    // junk gives -1 and empty text gives 0.
    struct {
        const char *text;
        int base;
        int want;
    } cases[] = {
        {"h", 10, -1},           {"h1A", 16, 26},     {"08", 0, -1},     {"", 10, 0},
        {"h12", 10, 12},         {"12x", 10, -1},     {"0x1f", 0, 31},   {"-7", 10, -7},
        {"99999999999", 10, INT_MAX}, {"-99999999999", 10, INT_MIN}, {"hh5", 10, -1}, {"017", 0, 15},
    };
    for (const auto &c : cases) EXPECT_EQ(str_tol(c.text, c.base), c.want) << c.text;
    EXPECT_EQ(str_tol(nullptr, 10), -1);

    EXPECT_EQ(str_toul("h10", 16), 16u);
    EXPECT_EQ(str_toul("4294967295", 10), 4294967295u);
    // Overflow, "-1" and junk all end as UINT32_MAX, which is also a valid value, so the result
    // alone cannot tell them apart.
    EXPECT_EQ(str_toul("4294967296", 10), UINT32_MAX);
    EXPECT_EQ(str_toul("-1", 10), UINT32_MAX);
    EXPECT_EQ(str_toul("-2", 10), UINT32_MAX - 1);
    EXPECT_EQ(str_toul("1z", 10), UINT32_MAX);

    // Just the part before the dash is parsed, under the same strict rules; without a dash it is
    // the whole text.
    EXPECT_EQ(str_tol_dash("", 10), 0);
    EXPECT_EQ(str_tol_dash("12-34", 10), 12);
    EXPECT_EQ(str_tol_dash("1x-34", 10), -1);
    EXPECT_EQ(str_tol_dash("77", 10), 77);
}

TEST(StrTol64, HexHalvesAndDecimal) {
    // Lengths lie on both sides of eight hex digits. "ffffffff" must come back as 4294967295, not
    // sign-extended to -1, and a bad digit is caught near the front as well as at the end.
    struct {
        const char *text;
        int base;
        int64_t want;
    } cases[] = {
        {"0x10", 0, 16},
        {"ffffffff", 16, 0xffffffffLL},
        {"0x123456789", 0, 0x123456789LL},
        {"0X1234567890ABCDEF", 0, 0x1234567890ABCDEFLL},
        {"0x12g", 0, -1},
        {"12g45678901", 16, -1},
        {"1234", 0, 1234},
        {"1234", 10, 1234},
        {"-5", 10, -5},
    };
    for (const auto &c : cases) EXPECT_EQ(str_tol64(c.text, c.base), c.want) << c.text;
}

TEST(SizeParse, UnitsAndRejects) {
    // The unit is what one K is worth, and each larger suffix multiplies by 1024: "3m" with unit 2
    // gives 3 * 2 * 1024 = 6144. A number without a suffix is not scaled, so "10" stays 10 even
    // with unit 512.
    struct {
        const char *text;
        int64_t unit;
        int64_t want;
    } cases[] = {
        {"10", 512, 10},
        {"10K", 512, 5120},
        {"3m", 2, 3 * 2 * 1024},
        {"2G", 1, 2LL << 20},
        {"4T", 1024, 4LL << 40},
        {"010k", 1, 10},  // a leading zero is decimal, not octal
        {"0x10K", 1, 16},
        {"1.5G", 1, -1},
        {"K", 1, -1},
        {"", 1, -1},
        {"12Q", 1, -1},
        {"2147483647T", INT64_MAX / 2, -1},  // overflow is refused
    };
    for (const auto &c : cases) {
        int64_t got = 0;
        // The return value is 0 for rejected texts too; rejection shows as the -1 stored in got.
        EXPECT_EQ(size_parse(c.text, &got, c.unit), 0);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(StrHelpers, IndexAndComparisons) {
    char a[] = "one", b[] = "two";
    char *words[] = {a, b};
    EXPECT_EQ(str_index(words, 2, "two"), 1);
    EXPECT_EQ(str_index(words, 2, "three"), -1);
    EXPECT_EQ(str_index(words, 1, "two"), -1);
    EXPECT_EQ(str_differ("abc", "abc"), 0);
    // The result is exactly 1 even though "abc" sorts before "abd", where strcmp would return a
    // negative number.
    EXPECT_EQ(str_differ("abc", "abd"), 1);
    EXPECT_EQ(str_ndiffer("abc", "abd", 2), 0);
    EXPECT_EQ(str_ndiffer("abc", "abd", 3), 1);
}

TEST(Ebcdic, SerialDigitsBothWays) {
    // EBCDIC digits are 0xF0 to 0xF9. The number is right-aligned in twelve of them, so 123
    // becomes nine 0xF0 bytes, then F1 F2 F3.
    const unsigned char d123[12] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF1, 0xF2, 0xF3};
    const char *t = ebcdic_ltoa(123);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(memcmp(t, d123, 12), 0);
    EXPECT_EQ(t[12], '\0');
    EXPECT_EQ(t[13], '\0');  // readers that copy 14 bytes get NULs
    EXPECT_EQ(ebcdic_atol(t), 123);

    const char *neg = ebcdic_ltoa(-5);
    ASSERT_NE(neg, nullptr);
    // A negative number does not survive the round trip: its first byte is no digit, so reading it
    // back gives -1, not -5.
    EXPECT_EQ(static_cast<unsigned char>(neg[0]), 0xED);
    EXPECT_EQ(ebcdic_atol(neg), -1);

    char buf[13] = {};
    EXPECT_EQ(ebcdic_ltoa_r(buf, INT_MAX), 12);
    EXPECT_EQ(ebcdic_atol(buf), INT_MAX);

    struct {
        std::string bytes;
        int64_t want;
    } cases[] = {
        {std::string(12, '\xF9'), 999999999999LL},  // needs 64 bits
        {"\xF4\xF2", 42},
        {"", 0},
        {std::string("\xF1\x40\xF2"), -1},
        {std::string(14, '\xF1') + "\x40", 111111111111LL},  // only 12 are read
    };
    for (const auto &c : cases) EXPECT_EQ(ebcdic_atol(c.bytes.c_str()), c.want);
}

TEST_F(ShellUtil, CopyModeMuAndLogRoot) {
    EXPECT_STREQ(copymode_name(0), "DAXO");
    EXPECT_STREQ(copymode_name(3), "TOLVAN");
    // The bracketed number follows the current instance, so the bare names must be checked before
    // this call.
    setinstnum(3);
    EXPECT_STREQ(copymode_name(1), "TOLVAN[3]");
    EXPECT_STREQ(copymode_name(2), "DAXO[3]");

    // Values to 63 print as numbers, 64 as a dash, and from 65 the text is 'h' plus the value less
    // 64, so 67 gives "h3". 68 is past the end.
    struct {
        int mu;
        const char *want;
    } mus[] = {{0, "0"}, {63, "63"}, {64, "-"}, {65, "h1"}, {67, "h3"}, {68, "?"}, {-1, "-1"}};
    for (const auto &m : mus) EXPECT_STREQ(mu_text(m.mu), m.want);

    EXPECT_STREQ(logroot_dir(), "");
    // The last path component is cut off at either kind of slash; a text without one is kept
    // whole.
    logroot_set("C:\\DAXOM\\log\\host01");
    EXPECT_STREQ(logroot_dir(), "C:\\DAXOM\\log");
    logroot_set("/var/log/x/host");
    EXPECT_STREQ(logroot_dir(), "/var/log/x");
    logroot_set("plain");
    EXPECT_STREQ(logroot_dir(), "plain");
}

// An identity text: the given beginning, blanks to 36 bytes.
std::string inq(const std::string &head) {
    std::string s = head;
    s.resize(36, ' ');
    return s;
}

TEST(InqParse, LayoutsByBeginning) {
    // The beginning picks the field positions and the base: VK71 after QUENLOR is followed by hex,
    // but at the very start by decimal, where "0123" is 123. In the "$-CM" layouts a '$' marks a
    // hex field, otherwise the field is returned as text. One bad field gives -1 without spoiling
    // the other, as with "00ZZ" and 0x1A0.
    struct Case {
        std::string text;
        int serial;
        int ldev;
        const char *t12;
        const char *t16;
    } cases[] = {
        {inq("QUENLOR VK7100FF01A0"), 0xFF, 0x1A0, "-", "-"},
        {inq("QUENLOR VQ  1234ABCD"), 0x1234, 0xABCD, "-", "-"},
        {inq("QUENLOR VK51ABCD0042"), 0x1ABCD, 0x42, "-", "-"},
        {inq("QUENLOR W42ABCDE0100"), 4200000 + 0xABCDE, 0x100, "-", "-"},
        {inq("VK71 00012345 0123"), 12345, 123, "-", "-"},
        {inq("VK2  00012345 01234"), 12345, 1234, "-", "-"},
        {inq("QUENLOR VM9 12340099"), 1234, 99, "-", "-"},
        {inq("QUENLOR X00012340007"), 400000 + 1234, 7, "-", "-"},
        {inq("QUENLOR Z00000010042"), 600000 + 1, 42, "-", "-"},
        {inq("$-CMx$0000BEEF $00AB"), 0xBEEF, 0xAB, "-", "-"},
        {inq("$-CMx$0000BEEF  VOLUME-TEXT-16CH"), 0xBEEF, -1, "-", "VOLUME-TEXT-16CH"},
        {inq("$-CMxxSERIAL-TEXT  $1234"), -1, 0x1234, "SERIAL-TEXT ", "-"},
        {inq("$-CMxxSERIAL-TEXT   LDEV-TEXT-16CHR"), -1, -1, "SERIAL-TEXT ", "LDEV-TEXT-16CHR "},
        {inq("QUENLOR VK7100ZZ01A0"), -1, 0x1A0, "-", "-"},
        {inq("OTHER VENDOR"), -1, -1, "-", "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int serial = 0, ldev = 0;
        const char *t12 = nullptr, *t16 = nullptr;
        EXPECT_EQ(inq_parse(c.text.data(), &serial, &ldev, &t12, &t16), 0);
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(ldev, c.ldev);
        EXPECT_STREQ(t12, c.t12);
        EXPECT_STREQ(t16, c.t16);
    }
    char zero[36] = {};
    int serial = 0, ldev = 0;
    const char *t12 = nullptr, *t16 = nullptr;
    // The texts are set to "-" even on failure, so a caller can print them without checking for
    // null.
    EXPECT_EQ(inq_parse(zero, &serial, &ldev, &t12, &t16), -1);
    EXPECT_STREQ(t12, "-");
    EXPECT_STREQ(t16, "-");
}

TEST_F(ShellUtil, OptPrescanWords) {
    // Words such as "split" match with a different or extra first character, but not after a dash.
    // A malformed instance option gives -3 and must leave the instance unset, as checked after the
    // loop.
    struct {
        const char *word;
        int want;
    } cases[] = {
        {"split", -2}, {"xsplit", -2}, {"9swaps", -2}, {"-split", 0}, {"nocopy", -2}, {"restore", -2},
        {"-CLI", 0},   {"xCLI", 0},     {"-g", 0},      {"group", 0},  {"", 0},        {"-IDx", -3},
        {"-I-4", -3},  {"-IRLq", -3},
    };
    for (const auto &c : cases) EXPECT_EQ(opt_prescan(c.word), c.want) << c.word;
    EXPECT_EQ(isinstset(), 0);

    run_state &rs = ctl_runstate();
    struct {
        const char *word;
        // The wanted values alternate, so a word that left the previous result standing would
        // fail.
        int prescan;
    } fwords[] = {{"-FDAXO", 0}, {"-FVIRN", 1}, {"xFJX", 0}, {"-FKZ", 1}};
    for (const auto &f : fwords) {
        EXPECT_EQ(opt_prescan(f.word), 0);
        EXPECT_EQ(rs.prescan_copymode, f.prescan) << f.word;
    }
}

TEST_F(ShellUtil, OptPrescanInstanceOptions) {
    run_state &rs = ctl_runstate();
    // The rows build on each other. "-ID" changes the copy mode but keeps instance 3 from "-IV3",
    // "-I" clears the instance, and "-I007" keeps copy mode 1 from "-IV". Instance 0 is a real
    // instance, distinct from -1.
    struct {
        const char *word;
        int copymode;
        int inst;  // -1 none
    } cases[] = {
        {"-I5", 0, 5},  {"-IV3", 1, 3},  {"-ID", 0, 3},  {"-IMK12", 1, 12},
        {"-IRL0", 0, 0}, {"-I", 0, -1},  {"-IV", 1, -1}, {"-I007", 1, 7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(opt_prescan(c.word), 0) << c.word;
        EXPECT_EQ(rs.copymode, c.copymode) << c.word;
        EXPECT_EQ(getinstnum(), c.inst) << c.word;
        EXPECT_EQ(isinstset(), c.inst != -1 ? 1 : 0);
    }
    // Outside a single pass, or once the daemon is attached, the instance stays.
    rs.state = 2;
    EXPECT_EQ(opt_prescan("-I5"), -5);
    EXPECT_EQ(getinstnum(), 7);
    rs.state = 1;
    // The two flags are raised one at a time, so each is shown to block the change by itself; with
    // both down and state 1 the same call succeeds.
    rs.link_open = true;
    EXPECT_EQ(set_inst_early(9), -5);
    rs.link_open = false;
    rs.debug_attached = true;
    EXPECT_EQ(set_inst_early(9), -5);
    rs.debug_attached = false;
    EXPECT_EQ(set_inst_early(9), 0);
    EXPECT_EQ(getinstnum(), 9);
}

}  // namespace
