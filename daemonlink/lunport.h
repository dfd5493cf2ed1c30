// GET_LUN_PORT: the port table of an array, read page by page (30 ports of
// 16 bytes each) through the local daemon, for the array configuration
// requests. The context gives port, unit and array serial; the record gets
// the results.
#pragma once
#include <cstdint>

struct cfgreq_res;

constexpr int LUNPORT_PER_PAGE = 30;
constexpr int LUNPORT_PAGE_BYTES = LUNPORT_PER_PAGE * 16;
constexpr int LUNPORT_DETAIL_LEN = 345;

// Offsets of the GET_LUN_PORT reply (parameter/reply area).
constexpr int LUNPORT_PAGES = 0;     // number of pages
constexpr int LUNPORT_TOTAL = 20;    // four bytes, big-endian
constexpr int LUNPORT_ENTRIES = 24;  // 30 entries of 16 bytes
// Offsets inside one port entry.
constexpr int LUNPORT_E_TYPE = 1;  // 0: no valid port
constexpr int LUNPORT_E_ATTR = 6;
constexpr int LUNPORT_E_VALUE = 8;  // two bytes, big-endian
constexpr int LUNPORT_E_VALUE2 = 10;

// One port's entry: reads page 0 for the number of pages, then the port's
// page. 0; -51 (EX_ENOOBJ) for a port the array does not have or whose type
// is 0; or the request's negative result.
int lcmd_get_lun_port(cfgreq_res *rec, const char *cmd);
// The port's detailed record (345 bytes into the result area).
int lcmd_get_lun_port_detail(cfgreq_res *rec, const char *cmd);
// Every page into one table on rec->list (at least one page, its length
// in rec->list_len); the total into rec->count. 0; -11 (EX_ENOMEM); or the request's negative result,
// after which the record holds no table.
int lcmd_get_lun_port_all(cfgreq_res *rec, const char *cmd);
// Releases the table of lcmd_get_lun_port_all (the record's owner calls it).
void lunport_free(cfgreq_res *rec);
