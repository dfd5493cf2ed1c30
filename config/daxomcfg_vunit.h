// Virtual units: the virtual storage machines every array carries, found
// through its command device, with their virtual LUNs and the unit
// contexts added for them.
#pragma once
#include <cstdint>

#include "config/daxomcfg_rec.h"

struct cmddev_req;

// The virtual serials the command devices define, checked and made the
// vcmd table: all units give one or none; none, or no DAXOM_VCMD beside
// them, and no two alike. 0, or -1 (logged) when a rule is broken or
// memory is short.
int cfg_vseqnum_check();
// Asks every array for the virtual storage machines it carries and their
// virtual LUNs, adds a unit context per virtual serial not an array's own
// and links the vunit rings. 0, or -1 (logged) when an array fails to
// answer or memory is short.
int getvlundata();
// One page of an array's resource groups, or of the virtual LUNs of one
// virtual storage machine, read into req through the unit's command
// device; 0, or -1 (logged) when the command fails.
int getvdkcdata(cmddev_req *req, int unit, int page);
int getvluninfo(cmddev_req *req, int unit, int vserial, int page);
// Appends serial to list (*count entries, room for one more) unless an
// array in use or the list has it already. Always 0.
int cfg_add_vserial(int *list, int serial, int *count);
// Closes the unit's command device and empties its vdkc rings (the
// entries stay where they were linked). Always 0.
int punit_resetvdkc(int unit);
// Maps every vcmd row to the array of its serial; -1 (logged) when a
// row's serial is on no array.
int cfg_vcmd_map();

// The pages of GET_CLI_PARAM as the reply's data area carries them.
constexpr int RSRCGRP_PER_PAGE = 7;
struct rsrcgrp_entry {
    int rsg;      // resource-group number
    int type;     // 1: a virtual storage machine
    int maxldev;  // its LDEVs
    int vserial;
};
struct rsrcgrp_page {
    int pages;  // number of pages
    int total;  // entries in all
    rsrcgrp_entry e[RSRCGRP_PER_PAGE];
};
// The page from a 512-byte data area.
void rsrcgrp_page_read(const uint8_t *data, rsrcgrp_page *out);
constexpr int VLUN_PER_PAGE = 40;
constexpr int VLUN_MAX_ITEMS = 65536;  // the collection of one virtual storage machine
enum : int { VDKCINFO_NOTREADY = 0xFFFF, VDKCINFO_LAST = 0xFFFE };
struct vdkcinfo_page {
    int status;
    uint8_t token[4];
    int total;
    const vlun_item *items;  // VLUN_PER_PAGE items inside the data area
};
// The page from a 512-byte data area; items point into it.
void vdkcinfo_page_read(const uint8_t *data, vdkcinfo_page *out);
