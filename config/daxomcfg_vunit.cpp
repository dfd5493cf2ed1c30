// Virtual units: the vcmd table built from the virtual serials that command
// devices report, the discovery of the virtual storage machines every array
// carries with their virtual LUNs (GET_CLI_PARAM through the command
// device), the unit contexts added for them and the map of unit IDs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/cfgwire.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "config/daxomcfg_vdkc.h"
#include "config/daxomcfg_vunit.h"
#include "config/daxopprc.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "foundation/shellutil.h"
#include "foundation/timer.h"

namespace {

using namespace cfgwire;

// The serial that punit_setunknown gives an unidentified context. cfg_vcmd_map refuses to match
// it, so a vcmd row holding 999999 is not tied to a unit nobody has identified.
constexpr int kUnknownSerial = 999999;

constexpr const char *MSG_VS_CONFLICT =
    "ERROR : Cmddev defined no vdkc seqnum conflicts with cmddev defined a vdkc seqnum.\n";
constexpr const char *MSG_VS_VCMD = "ERROR: cannot define DAXOM_VCMD, if VDKC seqnum is defined in CMDDEV.\n";
constexpr const char *MSG_NOMEM = "ERROR: cannot alloc memory :%d\n";
constexpr const char *MSG_VS_NUM = "Num of VDKC seqnum from CMDDEV : %d\n";
constexpr const char *MSG_VS_ROW = "vseqnum(vid:%d) of the cmddev(uid:%d) is %d.\n";
constexpr const char *MSG_VS_DUP = "vseqnum of the cmddev(uid:%d) is matched with one of other unit cmddev(uid:%d).\n";

constexpr const char *MSG_GV_CHECK = "[getvlundata] check support VLUN\n";
constexpr const char *MSG_GV_DKC = "[getvlundata] get all VDKC data from DKC(Ser#:%d).\n";
constexpr const char *MSG_GV_OTHER =
    "[getvlundata] vSer#:%d(RSGID#(%d)) of DKC(Ser#:%d) is different from vSer#%d(CMD in VDKC).\n";
constexpr const char *MSG_GV_HAVE =
    "[getvlundata] VLUN data on vDKC(vSer#:%d) of DKC(Ser#:%d) has already been got. / RSGID#(%d).\n";
constexpr const char *MSG_GV_NOVDKC = "ERROR: Not enough memory to set vdkc info.\n";
constexpr const char *MSG_GV_VDKC = "[getvlundata] get all VLUN data on vDKC(vSer#:%d/RSG#:%d) of DKC(Ser#:%d).\n";
constexpr const char *MSG_GV_NOVLUN = "[getvlundata] No VLUN data on vDKC(vSer#:%d) of DKC(Ser#:%d).\n";
constexpr const char *MSG_GV_NOMEMLUN = "ERROR: Not enough memory to set vluninfo.\n";
constexpr const char *MSG_GV_ITEM = "[getvlundata] vldev#(%d) vport(%s) vlun(%d) vssid(%x) ha(%d) on vDKC(vSer#:%d)\n";
constexpr const char *MSG_GV_NOSEQ = "ERROR: Not enough memory to set vseqdata.\n";
constexpr const char *MSG_GV_UDKC = "[getvlundata] DKC(vSer#:%d)\n";
constexpr const char *MSG_GV_UMAX = "[getvlundata] maxldev is %d.\n";
constexpr const char *MSG_GV_ULUN = "[getvlundata] DKC(vSer#:%d) VLUN(vLdev#:%d)\n";
constexpr const char *MSG_GV_UPD = "[getvlundata] maxldev of DKC(vSer#:%d) is updated to %d.\n";
constexpr const char *MSG_RG_FAIL = "getvdkcdata: DKC(Ser#:%d) cannot execute GET_CLI_PARAM(GETRSRCGRP).\n";
constexpr const char *MSG_VL_FAIL = "getvluninfo: DKC(Ser#:%d/vSer#:%d) cannot execute GET_CLI_PARAM(GETVDKCINFO).\n";

constexpr const char *MSG_MAP_FOUND = "Found serial#(%d) of unitid(%d) in vunitid(%d).\n";
constexpr const char *MSG_MAP_NONE = "Not Found Seqnum(#%d) from all defined CMDDEV(s).\n";

// Sent in the request's port field, these two values choose which pages GET_CLI_PARAM returns:
// resource groups for getvdkcdata, virtual LUNs for getvluninfo.
constexpr int kExtRsrcGrp = 4;
constexpr int kExtVdkcInfo = 3;

// An empty ring is a head linked to itself, so walks that stop at the head end at once and
// append_v needs no null case.
void ring_empty_v(vdkc_info *h) { h->vnext = h->vprev = h; }
void ring_empty(vdkc_info *h) { h->next = h->prev = h; }
// Adds e at the tail, so a walk along vnext meets entries in the order they were added. The head
// must already be a ring, and its vprev is overwritten last because the old tail is reached
// through it.
void append_v(vdkc_info *h, vdkc_info *e) {
    e->vprev = h->vprev;
    e->vnext = h;
    h->vprev->vnext = e;
    h->vprev = e;
}

// Leaves req->data alone, so a caller can place a token there before the page readers run. The
// page number travels in mun.
void fill_cli(cmddev_req *req, int unit, int ext, int page) {
    req->code = CMD_GET_CLI_PARAM;
    req->port = ext;
    req->tid = 0;
    req->lun = 0;
    req->mun = page;
    req->value = 0;
    req->unit = unit;
    req->serial = punit_serial(unit);
    req->fctbl = FCTBL_NONE;
    req->flags = 0;
}

// The virtual port of an item for trace lines.
const char *vport_text(const vlun_item &it) {
    if (it.b[2] == 0xFF && it.b[3] == 0xFF) return "-";
    // b[3] counts port groups from the second one on: b[3] = 0 with b[2] = 5 gives port
    // PORT_HG_UNIT + 5.
    const char *t = fmtportname((it.b[3] + 1) * PORT_HG_UNIT + it.b[2], 0);
    return t ? t : "-";
}

// The virtual LUN pages of one virtual storage machine into e. 0 or -1.
int collect_vluns(int q, vdkc_info *e) {
    // Pages are gathered here first, because the number of valid items comes from the replies; the
    // exact block is allocated once the last page is in.
    std::vector<vlun_item> items;
    uint8_t token[4] = {};
    int total = 0, p = 0;
    // The status is tested after a page has been collected, so the items of the page marked
    // VDKCINFO_LAST are kept as well.
    for (int status = 0; status != VDKCINFO_LAST;) {
        // Beyond the collection's room no page can add anything.
        if (static_cast<long>(p) * VLUN_PER_PAGE >= VLUN_MAX_ITEMS) break;
        cmddev_req req{};
        vdkcinfo_page pg{};
        // Not ready: asked again after a tick, for one monitor time-out.
        for (int asks = 0;; ++asks) {
            // Clears the reply of the previous ask, so the token has to be put back each time. It
            // is zero for page 0 and afterwards the one the previous page returned; getvluninfo
            // leaves bytes 10-13 as they are.
            memset(&req, 0, sizeof req);
            memcpy(req.data + 10, token, 4);
            if (getvluninfo(&req, q, e->vserial, p) != 0) return -1;
            vdkcinfo_page_read(req.data, &pg);
            if (pg.status != VDKCINFO_NOTREADY) break;
            // With a time-out of 3 the array is asked four times, with a sleep after each of the
            // first three, before the machine is given up.
            if (asks >= cfg_mon_timeout()) {
                dg_log(MSG_VL_FAIL, punit_serial(q), e->vserial);
                return -1;
            }
            os_sleep(1);
        }
        status = pg.status;
        memcpy(token, pg.token, 4);
        total = pg.total;
        e->punit = q;
        // Takes the whole page, unused slots included; the total cuts them off below. pg.items
        // points into req.data, so the copy must be made before req goes out of scope.
        for (int i = 0; i < VLUN_PER_PAGE && items.size() < static_cast<size_t>(VLUN_MAX_ITEMS); ++i)
            items.push_back(pg.items[i]);
        ++p;
    }
    // A total of 45 arrives on two pages as 80 collected slots, of which 45 count. A total larger
    // than what was collected is cut down to the collection.
    int count = total < static_cast<int>(items.size()) ? total : static_cast<int>(items.size());
    e->vlun_count = count;
    if (count == 0) {
        trc(4, MSG_GV_NOVLUN, e->vserial, punit_serial(q));
        e->vluns = nullptr;
        return 0;
    }
    // Rounds up to whole pages with at least one slot spare: 45 items get room for 80, and so do
    // exactly 40.
    size_t room = (static_cast<size_t>(count) / VLUN_PER_PAGE + 1) * VLUN_PER_PAGE;
    auto *v = static_cast<vlun_item *>(calloc(room, sizeof(vlun_item)));
    if (!v) {
        dg_log("%s", MSG_GV_NOMEMLUN);
        return -1;
    }
    memcpy(v, items.data(), static_cast<size_t>(count) * sizeof(vlun_item));
    e->vluns = v;
    for (int i = 0; i < count; ++i) {
        const uint8_t *b = v[i].b;
        trc(4, MSG_GV_ITEM, be16(b), vport_text(v[i]), be16(b + 4), be16(b + 6), b[8], e->vserial);
    }
    return 0;
}

bool ring_has(vdkc_info *h, int vserial) {
    for (vdkc_info *x = h->next; x != h; x = x->next)
        if (x->vserial == vserial) return true;
    return false;
}

// The resource-group pages of physical unit q: its vdkc ring. 0 or -1.
int discover(int q) {
    unit_ctx *c = punit_ctx(q);
    c->vdkc_count = 0;
    // Such a unit is not asked and simply has no entries, which is no failure. The signed reading
    // matters: the micro version 255 of an unidentified context becomes -1 and falls below 24 too.
    if (static_cast<int8_t>(c->microver[0]) < 24 || punit_cmddev_flag4(q) == 0) return 0;
    int serial = punit_serial(q);
    trc(4, MSG_GV_DKC, serial);
    // One page is assumed until the first reply gives the real number. k runs on across pages and
    // also counts skipped entries, so a total of 9 takes seven from page 0 and two from page 1.
    int pages = 1, k = 0;
    for (int j = 0; j < pages; ++j) {
        cmddev_req req{};
        if (getvdkcdata(&req, q, j) != 0) return -1;
        rsrcgrp_page pg;
        rsrcgrp_page_read(req.data, &pg);
        pages = pg.pages;
        // N entries in all, not one more.
        for (int i = 0; i < RSRCGRP_PER_PAGE && k < pg.total; ++i, ++k) {
            const rsrcgrp_entry &en = pg.e[i];
            if (en.type != 1) continue;
            // When the command device itself defines a virtual serial, entries of other virtual
            // storage machines are left out; with -1 they are all considered.
            int own = punit_vserial(q);
            if (own != -1 && own != en.vserial) {
                trc(4, MSG_GV_OTHER, en.vserial, en.rsg, serial, own);
                continue;
            }
            vdkc_info *h = punit_vdkc_head(q);
            // Several resource groups may name the same virtual serial. The first one makes the
            // entry and sets its LDEV limit; later ones are only traced.
            if (ring_has(h, en.vserial)) {
                trc(4, MSG_GV_HAVE, en.vserial, serial, en.rsg);
                continue;
            }
            auto *e = static_cast<vdkc_info *>(calloc(1, sizeof(vdkc_info)));
            if (!e) {
                dg_log("%s", MSG_GV_NOVDKC);
                return -1;
            }
            // The reporting unit must be set before the link call, which picks the vdkc ring by
            // it. No carried unit is given, because getvlundata builds the vunit rings once all
            // arrays have been asked.
            e->punit = q;
            e->vserial = en.vserial;
            e->vmaxldev = en.maxldev;
            vdkc_info_link(e, -1);  // counts vdkc_count up
            trc(4, MSG_GV_VDKC, en.vserial, en.rsg, serial);
            if (collect_vluns(q, e) != 0) return -1;
        }
    }
    return 0;
}

}  // namespace

// Entries lie 64 bytes apart, with their fields at 54-73 of each step. The seventh ends at 384 +
// 73 = 457; an eighth would reach 521, past the 512-byte area.
void rsrcgrp_page_read(const uint8_t *d, rsrcgrp_page *out) {
    out->pages = be16(d);
    out->total = be16(d + 16);
    for (int i = 0; i < RSRCGRP_PER_PAGE; ++i) {
        const uint8_t *b = d + 64 * i;
        out->e[i].rsg = be16(b + 54);
        out->e[i].type = b[66];
        out->e[i].maxldev = be16(b + 68);
        out->e[i].vserial = be32s(b + 70);
    }
}

void vdkcinfo_page_read(const uint8_t *d, vdkcinfo_page *out) {
    out->status = be16(d);
    // The same bytes 10-13 carry the token back in the request for the next page.
    memcpy(out->token, d + 10, 4);
    out->total = be16(d + 14);
    out->items = reinterpret_cast<const vlun_item *>(d + 24);
}

int getvdkcdata(cmddev_req *req, int unit, int page) {
    fill_cli(req, unit, kExtRsrcGrp, page);
    // Set after fill_cli, which does not touch the data area; the remaining bytes go out as the
    // caller left them.
    req->data[2] = 1;
    if (daxowrrd_getsv(req, 512) != 0) {
        dg_log(MSG_RG_FAIL, punit_serial(unit));
        return -1;
    }
    return 0;
}

int getvluninfo(cmddev_req *req, int unit, int vserial, int page) {
    fill_cli(req, unit, kExtVdkcInfo, page);
    // Only bytes 14-19 are written here. A token the caller placed in 10-13 goes out unchanged.
    req->data[14] = req->data[15] = 0;
    put_be32(req->data + 16, static_cast<uint32_t>(vserial));
    if (daxowrrd_getsv(req, 512) != 0) {
        dg_log(MSG_VL_FAIL, punit_serial(unit), vserial);
        return -1;
    }
    return 0;
}

// Leaves the serials that need a context of their own. With arrays 1001 and 1002, the entries
// 1001, 5000 and 5000 give a list holding 5000 once.
int cfg_add_vserial(int *list, int serial, int *count) {
    for (int u = 0; u < cfg_cmd_linecount(); ++u)
        if (punit_serial(u) == serial) return 0;
    for (int i = 0; i < *count; ++i)
        if (list[i] == serial) return 0;
    list[(*count)++] = serial;
    return 0;
}

// Changes fields only: no call is made on the device and no entry is freed. On a context just
// copied from an array, this drops the copied handle and path, while the array's own context keeps
// them. A unit outside the table is ignored.
int punit_resetvdkc(int unit) {
    unit_ctx *c = punit_ctx(unit);
    if (!c) return 0;
    c->handle = -1;
    c->curcmddev = nullptr;
    if (c->vdkc_head) {
        ring_empty(c->vdkc_head);
        ring_empty_v(c->vdkc_head);
    }
    c->vdkc_count = 0;
    return 0;
}

int cfg_vseqnum_check() {
    int units = cfg_cmd_linecount();
    int v0 = punit_vserial(0), n = 0;
    for (int i = 0; i < units; ++i) {
        int vi = punit_vserial(i);
        // Unit 0 is the yardstick: serials -1 and 5000 conflict, 5000 and 6000 do not. Once the
        // loop is through, n is either 0 or the number of units.
        if (vi != v0 && (vi == -1 || v0 == -1)) {
            dg_log("%s", MSG_VS_CONFLICT);
            return -1;
        }
        if (vi != -1) ++n;
    }
    if (n == 0) return 0;
    if (vcmd_count() != 0) {
        dg_log("%s", MSG_VS_VCMD);
        return -1;
    }
    if (vcmd_alloc(n) != 0) {
        dg_log(MSG_NOMEM, ENOMEM);
        return -1;
    }
    dg_log(MSG_VS_NUM, n);
    // As all units define a serial when n is not 0, i is both the vcmd row and the unit index.
    // Each row is compared with those before it: 5000, 6000, 5000 fails at row 2 against row 0.
    for (int i = 0; i < n; ++i) {
        int s = punit_vserial(i);
        vcmd_row(i)->vserial = s;
        dg_log(MSG_VS_ROW, i, i, s);
        for (int k = 0; k < i; ++k)
            if (vcmd_row(k)->vserial == s) {
                dg_log(MSG_VS_DUP, i, k);
                return -1;
            }
    }
    return 0;
}

// Works in passes that build on each other: ask every array, collect the serials without a
// context, grow the table, fill the new contexts from their arrays, link the vunit rings by
// serial, then derive each unit's virtual LDEV limit.
int getvlundata() {
    trc(4, "%s", MSG_GV_CHECK);
    const int C = cfg_cmd_linecount();
    for (int q = 0; q < C; ++q)
        if (discover(q) != 0) return -1;

    // An upper bound for the list below, since each ring entry adds at most one serial.
    int sum = 0;
    for (int q = 0; q < C; ++q) sum += punit_vdkc_count(q);
    if (sum == 0) {
        // The context behind the last unit in use is kept as an unidentified one.
        punit_setunknown(C);
        punit_resetvdkc(C);
        return 0;
    }
    std::vector<int> list;
    try {
        // Sized rather than reserved, because cfg_add_vserial writes through the bare pointer and
        // counts in m.
        list.resize(static_cast<size_t>(sum));
    } catch (...) {
        dg_log("%s", MSG_GV_NOSEQ);
        return -1;
    }
    int m = 0;
    for (int q = 0; q < C; ++q) {
        vdkc_info *h = punit_vdkc_head(q);
        for (vdkc_info *e = h->next; e != h; e = e->next) cfg_add_vserial(list.data(), e->vserial, &m);
    }
    if (unit_table_grow(C + m) != 0) {
        dg_log(MSG_NOMEM, ENOMEM);
        return -1;
    }
    // The heads are objects of their own, so the vdkc rings moved with the
    // contexts; the vunit rings are linked afresh below.
    for (int y = 0; y < C; ++y) ring_empty_v(punit_vdkc_head(y));
    for (int i = 0; i < m; ++i) {
        int x = C + i, s = list[static_cast<size_t>(i)];
        unit_ctx *dst = punit_ctx(x);
        // The array whose vdkc ring reports the serial is the model: the new context inherits its
        // limits, model and flags.
        const unit_ctx *src = punit_ctx(punit_byvserial(s));
        // The structure copy would replace this head with the array's and make both units share
        // one ring, so it is saved and put back.
        vdkc_info *head = dst->vdkc_head;
        *dst = *src;
        dst->vdkc_head = head;
        // A table of its own: the contexts free theirs.
        dst->ssid_tbl = nullptr;
        if (src->ssid_tbl) {
            dst->ssid_tbl = static_cast<uint8_t *>(malloc(SSID_TBL_SIZE));
            if (!dst->ssid_tbl) {
                dg_log(MSG_NOMEM, ENOMEM);
                return -1;
            }
            memcpy(dst->ssid_tbl, src->ssid_tbl, SSID_TBL_SIZE);
        }
        // The virtual serial replaces the array's before the linking pass, which finds contexts by
        // serial.
        const char *t = ebcdic_ltoa(s);
        if (t) memcpy(dst->serial, t, 12);
        punit_resetvdkc(x);
    }
    for (int q = 0; q < C; ++q) {
        vdkc_info *h = punit_vdkc_head(q);
        for (vdkc_info *e = h->next; e != h; e = e->next) {
            // The entry goes on the ring of the first context with its serial, an array before a
            // virtual unit, and on no second one, as it has a single pair of vunit links.
            e->vnext = e->vprev = nullptr;
            for (int y = 0; y < C + m; ++y)
                if (punit_serial(y) == e->vserial) {
                    append_v(punit_vdkc_head(y), e);
                    break;
                }
        }
    }
    punit_setunknown(C + m);
    punit_resetvdkc(C + m);
    for (int y = 0; y < C + m; ++y) {
        unit_ctx *c = punit_ctx(y);
        vdkc_info *h = c->vdkc_head;
        // Several arrays may report the same virtual storage machine, so the largest limit counts:
        // 1000 and 4000 give 4000. An empty ring leaves 0.
        int best = 0;
        for (vdkc_info *e = h->vnext; e != h; e = e->vnext) {
            trc(6, MSG_GV_UDKC, e->vserial);
            trc(6, MSG_GV_UMAX, e->vmaxldev);
            for (int i = 0; i < e->vlun_count; ++i) trc(6, MSG_GV_ULUN, e->vserial, be16(e->vluns[i].b));
            if (e->vmaxldev > best) best = e->vmaxldev;
        }
        c->vmaxldev = best;
        if (best != 0) trc(4, MSG_GV_UPD, punit_serial(y), best);
    }
    return 0;
}

int cfg_vcmd_map() {
    int n = cfg_cmd_linecount();
    for (int i = 0; i < vcmd_count(); ++i) {
        vcmd_entry *row = vcmd_row(i);
        // The number of arrays stands for "not found", as real indexes end at n - 1.
        row->unit = n;
        for (int j = 0; j < n; ++j) {
            int s = punit_serial(j);
            if (s != kUnknownSerial && s == row->vserial) {
                dg_log(MSG_MAP_FOUND, s, i, j);
                // The search runs on after a hit, so if two arrays had the serial, the higher
                // index would stay.
                row->unit = j;
            }
        }
        if (row->unit == n) {
            dg_log(MSG_MAP_NONE, row->vserial);
            return -1;
        }
    }
    return 0;
}
