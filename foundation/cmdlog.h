// Command log, settings file, version and identity, file naming and the
// daemon's start-up log.
#pragma once
#include <cstdint>

// Builds the command-log header from a copy-mode text (or null) and the
// argument words.
int dg_cmdhdr(const char *mode, int argc, char **argv);

// The command-log writer, a sink callback: 1 written, -1 the log could not
// be opened (the text went to standard error), 0 after a close (null text),
// which also rotates the log when it outgrew its limit.
int cmdlog_write(const char *text);

const char *cmdlog_dir();
const char *cmdlog_path();
const char *cmdlog_oldpath();
const char *cmdconf_path();
const char *authdir_path();
const char *startlog_dir();
const char *startlog_path();

// mode 0: the value of the first word "key=value"; mode 1: the first word
// equal to the key. Null when absent or when there is no file.
const char *cmdconf_get(int mode, const char *path, const char *key);
bool cmdconf_nokeyval(const char *name, int code);
int cmdlog_size();
int inq_tov();

struct ver_rec {
    int16_t version;
    int16_t revision;
    int16_t release;  // 0 Alpha, 1 Beta, 2 Sample, 3 Production(GA)
    int16_t build;
};
static_assert(sizeof(ver_rec) == 8);

const ver_rec *ver_get();
char *ver_fmt(char *buf, const ver_rec *v);  // buffer of at least 32 bytes
const char *ver_text();
bool ver_cmp(const void *rec8);
void ver_copy(ver_rec *out);
const char *ver_model();
int ver_banner(const ver_rec *v);
int ver_startmsg(const char *, const char *, const char *);

const char *id_host();
const char *id_euser();
int id_pid();
int id_print();

int startlog_write(const char *text);

const char *pathcvt(const char *path);
const char *pathcvt_c(const char *path);

// Forgets every value computed once and closes the logs (tests).
void cmdlog_reset();
