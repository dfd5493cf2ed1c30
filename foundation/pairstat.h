// Pair-status table, port names and instance identity.
#pragma once
#include <cstdint>

struct cfg_mon;

// Internal pair-status codes are 0..14; a status mask has bit c for code c.
constexpr int PSTAT_CODES = 15;

struct pstat_row {
    const char *opt;   // option word
    const char *name;  // display name
    const char *alt;   // alternate display name
    uint32_t mask;
    int32_t cls;
};
constexpr int PSTAT_ROWS = 8;
extern const pstat_row pair_status_table[PSTAT_ROWS];

int pstat_byopt(const pstat_row *table, const char *word);
int pstat_bycode(const pstat_row *table, int code);
// Display names of the codes in the mask, comma-separated; static buffer.
const char *pstat_names(uint32_t mask);
// Display name of one code: "UNDEF" when no row holds it.
const char *pstat_dispname(int code);
// The display-side switch: set at every execute from the environment.
void pstat_setdspside(int on);
int pstat_dspside();
int pstat_dspside_fromenv();  // reads DAXOMDSPSIDE, sets and answers the switch
void pstat_reset();           // tests: caches and the switch

// Port code 0..255 (cluster * 16 + port index); port word adds a host group
// as port + (host group + 1) * 10000.
constexpr int PORT_HG_UNIT = 10000;
const char *getportname(int code);
const char *fmtportname(int portword, int unit);
int cfg_port_code(const char *text);
int cfg_port_parse(const char *text);

// Instance identity, read lazily from DAXOMINST and DAXOMDOM.
int isinstset();
int getinstnum();
int setinstnum(int n);
int getinstdom();
int getinstid();
cfg_mon *getmonaddr();
void inst_reset();  // tests: forget the cached identity
