// Unit contexts: one per array or virtual storage machine the daemon
// reaches, addressed by unit index (punit_*) or by unit ID (unit_*), and
// the vcmd table between the two.
#pragma once
#include <cstdint>

#include "config/daxomcfg_rec.h"

// Physical units: the arrays reached through DAXOM_CMD lines; their
// contexts come first in the table, virtual units' after them.
int punit_count();
void cfg_set_punit_count(int n);
// Unit IDs in use: the vcmd rows when there are any, else the DAXOM_CMD
// lines.
int unit_count();
// The unit-table count kept in the path ring's head.
void cfg_set_unit_tabcount(int n);

struct unit_ctx {
    char serial[14];
    uint8_t *ssid_tbl;
    int32_t maxldev;
    int32_t unitnum;
    uint8_t sdblk64[4];
    int32_t sdblk68;
    uint8_t sdblk108[8];
    uint8_t microver[2];
    int32_t handle;
    int32_t retry;
    int16_t portflag[256];
    int32_t cmdlba;
    int32_t iostate;
    int32_t maxdaxo, maxvirn, maxlun, maxctg;
    int32_t raidtype;
    int32_t maxjnlg;
    int32_t sdblk176;
    int32_t dkcmodel;
    int32_t sdblk138, sdblk140;
    uint8_t vendorkind;
    char *curcmddev;
    uint8_t mixport;
    uint8_t slprflag;
    uint8_t slprmap[32];
    int32_t usedinst, attachinst, sameinst;
    uint8_t wwn[8];
    uint8_t sdblk[512];
    uint8_t sdblk203;
    int32_t vdkc_count;
    // Head of vdkc_ring (next/prev) and vunit_ring (vnext/vprev): a heap
    // object of its own, so that growing the context array leaves the
    // rings' links valid.
    vdkc_info *vdkc_head;
    int32_t vmaxldev;
    uint16_t rsvword;
    int32_t vserial;  // -1 none
    uint8_t sdblk220[12];
};

// Allocates n + 1 contexts with their initial values; the unit-table count
// becomes n. 0, or -1 without memory (nothing changed then).
int unit_table_alloc(int n);
// Grows the table to n units in use (virtual units), keeping the contexts;
// -1 when it holds that many already or memory is short.
int unit_table_grow(int n);
int unit_table_size();  // contexts allocated (count in use + 1)
unit_ctx *punit_ctx(int unit);  // null outside the table

// The vcmd table (unit ID -> unit index): rows allocated with the serial 0
// and no unit (-1); -1 for a negative count or without memory.
int vcmd_alloc(int rows);
int vcmd_count();
vcmd_entry *vcmd_row(int row);  // null outside the table
// The unit index of a unit ID: the ID itself without a vcmd table; the
// unit-table count (no unit) for an ID out of range or a row without one.
int vunit_to_unit(int unitid);
// The first unit ID mapped to a unit index (the index itself without a
// vcmd table); -1 when none.
int unit_to_vunit(int unit);
// 0 without a vcmd table, else 2 for an ID on a physical unit, 1 otherwise.
int vunit_kind(int unitid);

// Accessors of one context field. unit_* take a unit ID and answer for
// units in use only; punit_* take a unit index into the whole table; _ref
// gives the field's address for the readers of the arrays to fill. Outside
// the table a value reads 0 (the serial and vserial -1, the RAID type 255,
// the handle -1) and an address null.
int unit_serial(int unitid);  // the EBCDIC serial as a number
int punit_serial(int unit);
char *punit_serialtext(int unit);
// The SSID of an LDEV from the unit's SSID table (per unitnum LDEVs); 0
// for a unit never identified or an LDEV beyond the table.
int unit_ssid(int ldev, int unitid);
uint8_t *punit_ssidtbl(int unit);
uint8_t **punit_ssidtbl_ref(int unit);
// The unit's LDEV limit: its virtual storage machines' largest when it
// carries any, else the array's own.
int unit_maxldev(int unitid);
int punit_maxldev(int unit);
int32_t *punit_maxldev_ref(int unit);
int punit_unitnum(int unit);
int32_t *punit_unitnum_ref(int unit);
uint8_t *unit_sdblk64_ref(int unitid);
uint8_t *punit_sdblk64_ref(int unit);
int unit_sdblk68(int unitid);
int32_t *punit_sdblk68_ref(int unit);
uint8_t *unit_sdblk108_ref(int unitid);
// The largest of the four big-endian words of system-data bytes 108-115.
int unit_sdblk108_max(int unitid);
uint8_t *punit_sdblk108_ref(int unit);
uint8_t *unit_microver_ref(int unitid);
uint8_t *unit_microver_ref2(int unitid);  // the same as unit_microver_ref
uint8_t *punit_microver_ref(int unit);
// The handle of the unit's open command device (-1 none); set gives -1
// outside the table.
int punit_handle(int unit);
int punit_sethandle(int unit, int handle);
int unit_cmdlba(int unitid);
int punit_cmdlba(int unit);
int32_t *punit_cmdlba_ref(int unit);
int32_t *punit_iostate_ref(int unit);
int unit_maxdaxo(int unitid);
int punit_maxdaxo(int unit);
int32_t *punit_maxdaxo_ref(int unit);
int unit_maxvirn(int unitid);
int punit_maxvirn(int unit);
int32_t *punit_maxvirn_ref(int unit);
int unit_maxlun(int unitid);
int punit_maxlun(int unit);
int32_t *punit_maxlun_ref(int unit);
int unit_maxctg(int unitid);
int punit_maxctg(int unit);
int32_t *punit_maxctg_ref(int unit);
int unit_maxjnlg(int unitid);
int punit_maxjnlg(int unit);
int32_t *punit_maxjnlg_ref(int unit);
int unit_sdblk176(int unitid);
int punit_sdblk176(int unit);
int32_t *punit_sdblk176_ref(int unit);
int unit_raidtype(int unitid);
int punit_raidtype(int unit);
int32_t *punit_raidtype_ref(int unit);
int punit_vendorkind(int unit);
uint8_t *punit_vendorkind_ref(int unit);
int unit_dkcmodel(int unitid);
int punit_dkcmodel(int unit);
int32_t *punit_dkcmodel_ref(int unit);
char *unit_curcmddev(int unitid);
char *punit_curcmddev(int unit);
char **punit_curcmddev_ref(int unit);
int unit_mixport(int unitid);
int punit_mixport(int unit);
uint8_t *punit_mixport_ref(int unit);
int unit_sdblk138(int unitid);
int32_t *punit_sdblk138_ref(int unit);
int unit_sdblk140(int unitid);
int32_t *punit_sdblk140_ref(int unit);
int unit_slprflag(int unitid);
int punit_slprflag(int unit);
uint8_t *punit_slprflag_ref(int unit);
uint8_t *unit_slprmap_ref(int unitid);
uint8_t *punit_slprmap_ref(int unit);
// 1 when the unit may be reached through SLPR slpr (0-255): no SLPR in
// force, all allowed, or its bit set in the map; else 0.
int daxoslprok(int slpr, int unitid);
int punit_slprok(int slpr, int unit);
int unit_usedinst(int unitid);
int punit_usedinst(int unit);
int32_t *punit_usedinst_ref(int unit);
int unit_attachinst(int unitid);
int punit_attachinst(int unit);
int32_t *punit_attachinst_ref(int unit);
int unit_sameinst(int unitid);
int punit_sameinst(int unit);
int32_t *punit_sameinst_ref(int unit);
int unit_sdblk203(int unitid);
uint8_t *punit_sdblk203_ref(int unit);
int unit_rsvword(int unitid);
uint16_t *punit_rsvword_ref(int unit);
// The virtual serial a command device defines (-1 none); a unit ID past
// the arrays answers with that of the array that carries it.
int unit_vserial(int unitid);
int punit_vserial(int unit);
int32_t *punit_vserial_ref(int unit);
uint8_t *unit_sdblk220_ref(int unitid);
uint8_t *punit_sdblk220_ref(int unit);
uint8_t *punit_wwn_ref(int unit);
// The WWN as hex text in a buffer of this module (valid until the next
// call): modes 0-3, bit 1 16 bytes, bit 0 ':' between bytes; a padded
// "Unknown" when the first byte is 255; null for another mode or null bytes.
const char *wwn_totext(const uint8_t *bytes, int mode);
// Marks the context unidentified: serial 999999, micro version 255 255,
// no virtual serial. Always 0.
int punit_setunknown(int unit);
// The retry flag of the path choice (see cmddev_altpath).
int *punit_retry_ref(int unit);
// Entries on the unit's vdkc ring, and the head of its vdkc and vunit
// rings.
int punit_vdkc_count(int unit);
vdkc_info *punit_vdkc_head(int unit);

// Frees every context and the vcmd table (tests).
void unit_table_reset();
