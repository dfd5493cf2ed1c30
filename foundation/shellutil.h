// Shell utilities: a line split into words, strict number parsers, EBCDIC
// serial numbers, the INQUIRY identity parser, the copy-mode name, the
// option pre-scan and the early instance setter, and a password prompt.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int ARGV_WORDS = 100;     // word 0 (the label) and up to 99 words
constexpr int ARGV_LINE = 25600;    // line[0] is NUL, text from index 1
constexpr int ARGV_LASTIDX = 25598; // highest index that holds text

struct argv_rec {
    int32_t word_count;  // words including word 0
    char *words[ARGV_WORDS];
    char line[ARGV_LINE];
};

// A list of words for strlist_match; include 1 answers 1 on a match.
struct strlist {
    char **words;
    int count;
    int include;
};

// Reads one line of the stream into the record (word 0 = label). NULL when
// the line ended with the end of the stream (or a lasting read error).
argv_rec *fgets_argv(FILE *fp, const char *label, argv_rec *rec);
// Splits the text already in rec->line (from index 1); text becomes word 0;
// sep is an extra separator (0 none).
argv_rec *split_argv(const char *text, argv_rec *rec, int sep);
int strlist_match(const strlist *list, const char *text);
// 1 and the word copied when the line holds exactly one word shorter than
// size; 0 otherwise, and at once in the windowless program.
int read_password(const char *prompt, char *buf, int size);
// Reads the password line from fp (the console in read_password).
int read_password_from(FILE *fp, const char *prompt, char *buf, int size);

// Strict number parsers: optional leading 'h', the whole text must parse,
// else -1. Values are those of a 32-bit strtol/strtoul (saturating).
int str_tol(const char *text, int base);
uint32_t str_toul(const char *text, int base);
int str_tol_dash(const char *text, int base);
int str_index(char *const *words, int count, const char *text);
int64_t str_tol64(const char *text, int base);
// Always 0; *out gets the value, -1 for a text that is not a size.
int size_parse(const char *text, int64_t *out, int64_t unit);
// 1 when the strings differ, 0 when equal.
int str_differ(const char *a, const char *b);
int str_ndiffer(const char *a, const char *b, int n);

// Array serial numbers: 12 EBCDIC digits (0xF0..0xF9).
int64_t ebcdic_atol(const char *bytes);
// Static buffer (16 bytes, the 12 digits and NULs after them).
const char *ebcdic_ltoa(int n);
int ebcdic_ltoa_r(char *buf, int n);

const char *copymode_name(int mode);
const char *mu_text(int mu);
// The daemon's per-host log directory, set by the debug set-up.
void logroot_set(const char *dir);
const char *logroot_dir();

// Identity text of an array LU (36 bytes). -1 when all bytes are zero.
int inq_parse(const char *text36, int *serial, int *ldev, const char **text12,
              const char **text16);

int opt_prescan(const char *word);
int set_inst_early(int n);

void shellutil_reset();  // tests: static texts and the log directory
