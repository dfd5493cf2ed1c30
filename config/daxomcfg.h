// The daemon's configuration: the group, device and remote-instance tables
// built from daxom.conf, the command-device path ring, the per-unit (per
// array) contexts and the reader of the file itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/neighbours.h"

// ---------------------------------------------------------------- records

constexpr int CFG_NAMESZ = 32;
constexpr int CFG_LDEVBLKSZ = 466;
constexpr int CFG_ADDRTEXTSZ = 65;
constexpr int CFG_SVCTEXTSZ = 64;
constexpr int CFG_PATHNAMESZ = 64;
constexpr int CFG_PATHWNAMESZ = 128;
constexpr int CFG_CIPHERSZ = 4097;

// Host states of a remote-instance address.
enum : int32_t { HST_UNTRIED = 0, HST_REGISTERED = 2, HST_FAILED = -1 };
// Host choice modes of daxonxhstsel.
enum : int { HSTSEL_NEXT = 10, HSTSEL_FIRST = 11, HSTSEL_ADDR = 12 };

struct cfg_dev {
    cfg_dev *next, *prev;
    char name[CFG_NAMESZ];
    int32_t port;  // port 0..255 + (host group + 1) * 10000
    int32_t tid, lun;
    int32_t mun;
    int32_t mukind;  // 0 none, 1 MU#, 2 journal mirror
    int32_t rsvword1;
    int32_t serial;  // -1 for a port-addressed device
    int32_t ldev;
    int32_t rsvword2;
    int32_t unit;  // -1 until resolved for a serial-addressed device
    uint8_t ldevblk[CFG_LDEVBLKSZ];
    cfg_dev *uprev, *unext;  // per-unit chain of the group
    int32_t jnlflag, jnl;
    int32_t rsvword3;
    int32_t vserial, vldev;
};

struct cfg_host {
    cfg_host *next, *prev;
    cfg_sockaddr addr;
    int32_t state;
    char addrtext[CFG_ADDRTEXTSZ];
    char svctext[CFG_SVCTEXTSZ];
};

struct cfg_ldevg {
    cfg_ldevg *next, *prev;
    char localgrp[CFG_NAMESZ];
    int32_t serial, mun, mukind, jnlflag, jnl;
};

struct cfg_grp {
    cfg_grp *next, *prev;  // chain 0: configuration groups
    cfg_dev devs;          // device ring head; its unext/uprev head the per-unit chain
    cfg_host hosts;        // host ring head
    char name[CFG_NAMESZ];
    int32_t mixed;
    int32_t pathid;
    int32_t ctqmmode;  // 0 none, 1 run, 2 freeze/run
    int32_t ctqmint;   // -1 not given
    cfg_grp *next1, *prev1;  // chain 1: groups built from the arrays
    cfg_ldevg ldevgs;        // LDEV-group ring head
    char localgrp[CFG_NAMESZ];
};

struct cmddev_path {
    cmddev_path *next, *prev;
    int32_t ready;
    int32_t unit;  // in the ring head: the unit-table count
    int32_t protect, attr6, attr5, attr4;
    uint8_t port, tid;  // port 255 until known
    uint16_t lun;       // low byte first
    char name[CFG_PATHNAMESZ];
    uint8_t fcaddr;
    uint8_t opened;
    char wname[CFG_PATHWNAMESZ];
};
static_assert(offsetof(cmddev_path, tid) == offsetof(cmddev_path, port) + 1);
static_assert(offsetof(cmddev_path, lun) == offsetof(cmddev_path, port) + 2);

struct cfg_enc {
    uint8_t mode[3];  // 0 PLAIN, 1 CIPHER
    char cipher[CFG_CIPHERSZ];
    uint8_t noserverauth;  // 1 for DISABLE
};

// One virtual LUN of a virtual storage machine, as the array reports it.
struct vlun_item {
    uint8_t b[12];  // 0-1 vLDEV (BE), 2 vport, 3 vhostgroup, 4-5 vLUN, 6-7 vSSID, 8 ha
};
static_assert(sizeof(vlun_item) == 12);

// A virtual storage machine reported by one physical array: on the
// reporting unit's vdkc ring (next/prev) and on the carried unit's vunit
// ring (vnext/vprev). A unit's two rings share one head object.
struct vdkc_info {
    vdkc_info *next, *prev;
    vdkc_info *vnext, *vprev;
    int32_t vserial;
    int32_t punit;
    int32_t vlun_count;
    int32_t tried;
    int32_t vmaxldev;
    vlun_item *vluns;
};

struct vcmd_entry {
    int32_t vserial;
    int32_t unit;
};
static_assert(sizeof(vcmd_entry) == 8);

// ---------------------------------------------------------- group building

cfg_grp *cfg_grp_make(const char *name, int *err);
int cfg_grp_addhost(const char *grp, cfg_host *h, int *err);
int cfg_grp_setpathid(const char *grp, int pathid, int *err);
int cfg_grp_adddev(const char *grp, cfg_dev *d, int *err);
int cfg_grp_addldevg(const char *grp, cfg_ldevg *e, int *err);
// A zeroed device record held by the tables (freed by their reset, never
// with free), for cfg_grp_adddev; null when memory is short. One that is
// not linked after all goes back with cfg_dev_discard.
cfg_dev *cfg_dev_alloc();
void cfg_dev_discard(cfg_dev *d);
// Links a group record built from an array (its rings already filled).
int cfg_grp_link(const char *name, cfg_grp *g);

// ------------------------------------------------- lookups and iterators

cfg_grp *cfg_grp_find_chain(const char *name, int chain);
cfg_grp *cfg_grp_find(const char *name);
const char *cfg_grp_next(const char *name, int chain);
const char *cfg_grp_nextdev(const char *grp, const char *dev);
const char *cfg_grp_nextunitdev(const char *grp, const char *dev);
cfg_dev *cfg_dev_find(const char *name);
const char *cfg_dev_findname(const char *name);
cfg_dev *cfg_dev_find_conf(const char *name);
cfg_dev *cfg_dev_find_fromdkc(const char *name);
// Starts loading the slot where cfg_dev_find_conf will look for name, so
// that the reader's parsing of the rest of a line overlaps the cache miss.
void cfg_dev_find_conf_ahead(const char *name);
cfg_dev *cfg_grp_finddev(cfg_grp *g, const char *name);
cfg_dev *cfg_dev_find_ldev(int serial, int ldev);
const char *cfg_dev_grpname(const char *dev);
const char *cfg_devrec_grpname(const cfg_dev *d);
int cfg_dev_pathid(const char *dev);

// Device accessors (device name pointer).
int cfg_dev_port(const char *dev);
int cfg_dev_tid(const char *dev);
int cfg_dev_lun(const char *dev);
int cfg_dev_mun(const char *dev);
int cfg_dev_mukind(const char *dev);
int cfg_dev_unitid(const char *dev);
uint8_t *cfg_dev_ldevblk(const char *dev);
int cfg_dev_jnlflag(const char *dev);
int cfg_dev_jnlno(const char *dev);
int cfg_dev_rsvword3(const char *dev);
int cfg_dev_slprno(const char *dev);
int cfg_dev_ldevw438(const char *dev);
uint8_t *cfg_dev_ldevblk64(const char *dev);
int cfg_dev_unitchained(const char *dev);
uint8_t *cfg_dev_ldevblk_byname(const char *dev);
int cfg_dev_rsvword1(const char *dev);
int cfg_dev_rsvword2(const char *dev);

// Group accessors (-1 for an unknown group).
int cfg_grp_ctqmmode(const char *grp);
int cfg_grp_ctqmflags(const char *grp);
int cfg_grp_ctqminterval(const char *grp);

// Settings and counts.
const char *cfg_mon_ipaddr();
const char *cfg_mon_service();
int cfg_mon_poll();
int cfg_mon_timeout();
int cfg_enc_mode();
int cfg_enc_mode2();
int cfg_enc_mode3();
const char *cfg_enc_cipher();
int cfg_enc_noserverauth();
cfg_enc *cfg_enc_block();
int cfg_cmd_linecount();
int punit_count();
int unit_count();
void cfg_set_punit_count(int n);
// The unit-table count kept in the path ring's head.
void cfg_set_unit_tabcount(int n);
// First entry of the allowed-instance list (its head's next); the head
// itself when the list is empty.
cfg_host *cfg_allow_head();
int cfg_allow_add(cfg_host *h);

// ------------------------------------------------- remote-instance choice

cfg_sockaddr *daxonxhstsel(const char *grp, const cfg_sockaddr *a, int mode);
cfg_sockaddr *daxonxhst(const char *grp, const cfg_sockaddr *a);
cfg_sockaddr *daxonxhstfirst(const char *grp, const cfg_sockaddr *a);
cfg_sockaddr *daxonxhstaddr(const char *grp, const cfg_sockaddr *a);
int daxosethststat(const char *grp, const cfg_sockaddr *a, int state);
cfg_sockaddr *daxohstfailover(const char *grp);

// ---------------------------------------------------- command-device paths

int cmddev_add(cmddev_path *p);  // appends to the ring, counts it
int cmddev_pathcount();
// The name of the path after the given one in configuration order, of the
// first for null; null at the end or for an unknown path.
char *cmddev_pathnext(const char *path);
// Empties the path ring and the path count (a DAXOM_MON line does).
void cfg_paths_clear();
char *cmddev_find(const char *name);
cmddev_path *cmddev_rec(const char *path);
int cmddev_setready(const char *path, int value);
int cmddev_unitid(const char *path);
int cmddev_port(const char *name);
int cmddev_tid(const char *name);
int cmddev_lun(const char *name);
int cmddev_fcaddr(const char *name);
uint8_t *cmddev_addr_ref(const char *path);
uint8_t *cmddev_fcaddr_ref(const char *path);
int32_t *cmddev_protect_ref(const char *path);
int32_t *cmddev_flag6_ref(const char *path);
int32_t *cmddev_flag5_ref(const char *path);
int32_t *cmddev_flag4_ref(const char *path);
uint8_t *cmddev_opened_ref(const char *path);
int cmddev_protect(const char *path);
int cmddev_opened(const char *path);
char *cmddev_altpath(const char *path, int unit);
char *cmddev_altpath_nowrap(const char *path, int unitid);
char *cmddev_nextpath(const char *path, int unitid);
char *cmddev_nextpath_p(const char *path, int unit);
char *daxocmddev(const char *path, int unitid);
int unit_cmddev_protect(int unitid);
int unit_cmddev_flag6(int unitid);
int unit_cmddev_flag5(int unitid);
int unit_cmddev_flag4(int unitid);
int punit_cmddev_flag4(int unit);

// --------------------------------------------------- virtual-storage lookups

int punit_byserial(int serial);
int punit_byvserial(int vserial);
int punit_byunitserial(int unitid);
int vdkc_info_setmark(vdkc_info *e);
int vdkc_info_clrmark(vdkc_info *e);
int vdkc_info_mark(const vdkc_info *e);
int vdkc_find_unit(int unit, int vldev, int vport, vdkc_info **cursor, vdkc_info *start);
int punit_vdkc_unit(int unit);
// Links an entry onto the reporting unit's vdkc ring and the carried unit's
// vunit ring (carried unit -1: no vunit ring).
int vdkc_info_link(vdkc_info *e, int carried_unit);

// Empties every table (tests, and the start of a configuration read).
void cfg_tab_reset();

// ---------------------------------------------------------------- units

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
// Grows the table to n units in use (virtual units), keeping the contexts.
int unit_table_grow(int n);
int unit_table_size();  // contexts allocated (count in use + 1)
unit_ctx *punit_ctx(int unit);  // null outside the table

// The vcmd table (unit ID -> unit index).
int vcmd_alloc(int rows);
int vcmd_count();
vcmd_entry *vcmd_row(int row);
int vunit_to_unit(int unitid);
int unit_to_vunit(int unit);
int vunit_kind(int unitid);

int unit_serial(int unitid);
int punit_serial(int unit);
char *punit_serialtext(int unit);
int unit_ssid(int ldev, int unitid);
uint8_t *punit_ssidtbl(int unit);
uint8_t **punit_ssidtbl_ref(int unit);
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
int unit_sdblk108_max(int unitid);
uint8_t *punit_sdblk108_ref(int unit);
uint8_t *unit_microver_ref(int unitid);
uint8_t *unit_microver_ref2(int unitid);
uint8_t *punit_microver_ref(int unit);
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
int unit_vserial(int unitid);
int punit_vserial(int unit);
int32_t *punit_vserial_ref(int unit);
uint8_t *unit_sdblk220_ref(int unitid);
uint8_t *punit_sdblk220_ref(int unit);
uint8_t *punit_wwn_ref(int unit);
// Modes 0-3: bit 1 16 bytes, bit 0 ':' between bytes; null for another mode.
const char *wwn_totext(const uint8_t *bytes, int mode);
int punit_setunknown(int unit);
int *punit_retry_ref(int unit);
int punit_vdkc_count(int unit);
vdkc_info *punit_vdkc_head(int unit);

// Frees every context and the vcmd table (tests).
void unit_table_reset();

// ---------------------------------------------------------- virtual units

int cfg_vseqnum_check();
int getvlundata();
struct cmddev_req;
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

// ---------------------------------------------------------------- reader

enum : int {
    CFGERR_NONE = 0,
    CFGERR_SEEK = 1,
    CFGERR_BADLINE = 2,
    CFGERR_NOMEM = 3,
};

// Reads daxom.conf from fp in two passes; *err is 0 or the value of the
// last failing line.
void daxomcfgetent(FILE *fp, int *err);
int cfg_section_kind(const char *text);
int checkencmode(const char *word);
bool cfg_noconv(const char *a, const char *b);

// Section readers: one data line (leading blanks skipped) and the error value.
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

// The error flags of the cipher list and of the server-authentication word.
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

// The reader's process-wide state back to process start, with the tables,
// the units, the monitor block and the instance id (tests, fuzzer).
void daxomcfg_reset();

// ------------------------------------------- completion from the arrays

// Records of the GET_CLI_PARAM replies (copy groups, LDEV groups), as laid
// out in the reply's data area.
enum : int {
    DKC_COUNT_OFF = 16,     // data bytes 16-17: entries in all (0-1: pages)
    DKC_ENTRY_OFF = 18,     // first entry
    CPYGRP_ENTSZ = 104,     // copy-group entry: name, LDEV group 1, LDEV group 2
    CPYGRP_LDEVGSZ = 36,    // LDEV group of a copy-group entry
    CPYGRP_PER_PAGE = 4,
    LDEVGRP_ENTSZ = 38,     // member of an LDEV group
    LDEVGRP_PER_PAGE = 12,
    LDEVGRP_LUN_SKIP = 0xFFFE,
};
// An LDEV group of a copy-group entry.
struct dkc_ldevg {
    char name[CFG_NAMESZ];  // empty: no such LDEV group
    int32_t mu_given;       // MU byte not 0xFF
    int32_t mun, mukind;    // 0 0 when not given, else the number and kind 1 or 2
    int32_t jnlflag, jnl;   // 0 0 when not given
};
struct dkc_cpygrp {
    char name[CFG_NAMESZ];
    dkc_ldevg l[2];
};
// A member of an LDEV group.
struct dkc_member {
    char name[CFG_NAMESZ];
    int32_t ldev;
    int32_t port, hgroup;
    int32_t lunv;
    int32_t unmapped;  // bytes 34-37 all 0xFF
};
// Pages announced by a reply (data bytes 0-1).
int dkc_pages(const uint8_t *data);
// Entries in all announced by a reply (data bytes 16-17).
int dkc_count(const uint8_t *data);
// Entries that page `page` of `pages` carries: the remainder on the last
// page, else per; never more than per, none when nothing remains.
int dkc_page_entries(int count, int page, int pages, int per);
// Entry k (0 .. CPYGRP_PER_PAGE - 1) of a copy-group reply; -1 outside.
int dkc_cpygrp_read(const uint8_t *data, int k, dkc_cpygrp *out);
// The LDEV group of 36 bytes at p.
void dkc_ldevg_read(const uint8_t *p, dkc_ldevg *out);
// Member k (0 .. LDEVGRP_PER_PAGE - 1) of a GETLDEVGRP reply; -1 outside.
int dkc_member_read(const uint8_t *data, int k, dkc_member *out);
// TargetID and LUN of LUN value v behind a port of fibre address a in
// fibre table t (-1 counts as 1).
void cfg_fcaddr_conv(int v, int a, int t, int32_t *tid, int32_t *lun);
// The fibre table number of the daemon (DAXOMFCTBL, -1 counts as 1).
int cfg_fctbl();

struct cmddev_req;
int setldevgrpdata();
int cfg_nodevs();
int daxomcfgaddphysf(const char *grp, cfg_ldevg *e, const dkc_member *m, int unitid);
int setallldevgrpdata();
cfg_grp *cfg_grp_fromdkc(const char *name, int *err);
cfg_host *cfg_grp_defhost(cfg_grp *g);
int daxomcfgaddphysffromdkc(cfg_grp *g, cfg_ldevg *e, const dkc_ldevg *l, const dkc_member *m, int unitid);
int setldevdata(int chain);
int getphysldev(cmddev_req *req);

// ------------------------------------------------ configuration read

int cfg_readconf();
int daxomcfgrdf(const char *path);
void cfg_grp_markmixed(cfg_grp *head, int units, int chain);
int setuidchain(cfg_grp *head, int chain);
// The head of both group chains (chain 0 next/prev, chain 1 next1/prev1).
cfg_grp *cfg_grp_chainhead();
// A record linked into a table after its group was linked: freed with the tables.
void cfg_tab_adopt(void *p);
