// Virtual units: the virtual storage machines every array carries, found
// through its command device, with their virtual LUNs and the unit
// contexts added for them.
#pragma once
#include <cstdint>

#include "config/daxomcfg_rec.h"

struct cmddev_req;

int cfg_vseqnum_check();
int getvlundata();
int getvdkcdata(cmddev_req *req, int unit, int page);
int getvluninfo(cmddev_req *req, int unit, int vserial, int page);
int cfg_add_vserial(int *list, int serial, int *count);
int punit_resetvdkc(int unit);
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
void vdkcinfo_page_read(const uint8_t *data, vdkcinfo_page *out);
