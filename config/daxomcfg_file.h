// The daxom.conf reader: the two passes, one reader per section and the
// hooks tests and the fuzzer put in place of the host.
#pragma once
#include <cstdio>

enum : int {
    CFGERR_NONE = 0,
    CFGERR_SEEK = 1,
    CFGERR_BADLINE = 2,
    CFGERR_NOMEM = 3,
};

// Reads daxom.conf from fp in two passes (DAXOM_MON and DAXOM_INSTID
// first, then the rest) into the tables, then allocates a unit context per
// DAXOM_CMD line. *err is 0, EINVAL for a null fp, or the CFGERR_ value of
// the last failing line or step; every failure is logged.
void daxomcfgetent(FILE *fp, int *err);
// The section a DAXOM_ keyword opens (from 1); 0 for any other text.
int cfg_section_kind(const char *text);
// 0 for PLAIN, 1 for CIPHER; -1 (logged) for another word.
int checkencmode(const char *word);
// True when a number's end is its start: strtol converted nothing.
bool cfg_noconv(const char *a, const char *b);

// Section readers: one data line (leading blanks skipped) into the tables.
// A bad line sets *err to a CFGERR_ value and is logged; a good one leaves
// *err alone. The cipher and authentication readers set their error flags
// (below) instead.
void daxomcfgmonf(const char *line, int *err);
void daxomcfginstid(const char *line, int *err);
void daxomcfgcmdf(const char *line, int *err);
void daxomcfgdevf(const char *line, int *err);
void daxomcfgldevf(const char *line, int *err);
void daxomcfgldevgf(const char *line, int *err);
void daxomcfginstf(const char *line, int *err, int section);
void daxomcfgctqmf(const char *line, int *err);
void daxomcfgallowf(const char *line, int *err);
void daxomcfgvcmdf(const char *line, int *err);
void daxomcfgencmodef(const char *line, int *err);
void daxomcfgenccipherf(const char *line, int *err);
void daxomcfgencserverauthf(const char *line, int *err);

// The error flags of the cipher list and of the server-authentication word:
// 1 after a second line, a second word or (authentication) a word neither
// ENABLE nor DISABLE; cleared by a read.
int cfg_enc_ciphererr();
int cfg_enc_authterr();
// Virtual-identity flag of the configuration completion; cleared by a read.
int cfg_vident_flag();
void cfg_set_vident_flag(int v);

// Host-name resolution behind the address rules; tests and the fuzzer put
// a resolver without network in its place. Null restores in6_gethost.
struct in6_hostent;
using cfg_resolver_fn = in6_hostent *(*)(const char *);
void cfg_set_resolver(cfg_resolver_fn fn);
// The mapping of command-device names to disk names behind DAXOM_CMD; the
// fuzzer puts one in its place that opens nothing. Null restores
// cmddev_tophdr.
using cfg_tophdr_fn = const char *(*)(const char *);
void cfg_set_tophdr(cfg_tophdr_fn fn);
// Fibre-address table number for the TargetID and LU# limits; -2 (the
// default) takes the daemon's setting.
void cfg_set_fctbl(int table);
// The fibre table in force: the one set, else the daemon's (DAXOMFCTBL);
// -1 counts as 1.
int cfg_fctbl();

// The reader's process-wide state back to process start, with the tables,
// the units, the monitor block and the instance id (tests, fuzzer).
void daxomcfg_reset();
