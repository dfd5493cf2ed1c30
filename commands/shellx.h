// Library routines of the command shell for programs built on it: a pair
// volume named by the host disk that presents it or by a "BAYIDENT:" device
// descriptor, and a word source over an argument vector or standard input
// that expands object words into host disks.
#pragma once
#include <cstdint>
#include <cstdio>

#include "daemonlink/addrqry.h"

struct sdev_inqinfo;
struct evt_unitstat;

// The discovery search with what its callers keep beside it: the SCSI
// identity the search came from, its port text and the port's fibre
// address byte.
struct pairobj_search {
    ldev_search s;
    const sdev_inqinfo *inq;
    char port[24];  // port text, with "-<host group>" under LDEVS_F_HGPORT
    uint8_t fcaddr;
};

// The search for the LDEV of a host device text over its unit; units is
// the number of units the command knows. The answer of ldev_scanaddr, or
// a negative result code (-29 no identity, -37 unit unknown, -18 bad
// conversion entry, a daemon query's code).
int devtopairobj(const char *cmd, int units, const char *dev, pairobj_search *rec, evt_unitstat *st);
// The same start from a device text or a descriptor; 0 or a negative
// result code. Searches nothing.
int descrtopairobj(const char *cmd, int units, const char *text, pairobj_search *rec, evt_unitstat *st);
// The identity a descriptor describes (the static record of
// descrtopairobj), or null when it is malformed, a field does not fit or
// the check fails.
const sdev_inqinfo *descr_identity(const char *text, const char *label);

// The next word of the source (a display name), null at the end. index -1
// restarts; count 0 reads lines of standard input.
const char *get_argv(int *index, int count, char **words);
// Fresh word-source state, and the stream read in place of standard input
// (null: standard input again); tests.
void get_argv_reset();
void get_argv_setinput(FILE *fp);
