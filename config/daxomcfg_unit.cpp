// Unit contexts: one per array the daemon reaches (a DAXOM_CMD line) or
// virtual storage machine, in one array addressed by unit index, and the
// vcmd table that maps unit IDs to unit indexes.
//
// Every unit ID from outside is range-checked: an ID that names no unit
// maps to the unit-table count and the accessors then answer 0, -1 or null.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "config/daxomcfg_vdkc.h"
#include "foundation/daxodg.h"
#include "foundation/shellutil.h"

namespace {

// All state of this unit: the contexts, the vcmd rows and the text buffer of wwn_totext. It lives
// on the heap behind g, so unit_table_reset can drop everything at once.
struct unit_state {
    std::vector<unit_ctx> units;  // count in use + 1 spare
    std::vector<vcmd_entry> vcmd;
    char wwnbuf[64];
};
unit_state *g = nullptr;

// Creates the state on first use, so a call made before any allocation, or after a reset, sees
// empty tables rather than a null pointer.
unit_state &st() {
    if (!g) g = new unit_state();
    return *g;
}

// Makes a list head that is linked to itself on both rings, next/prev and vnext/vprev. An empty
// ring is a head pointing at itself, which lets vdkc_info_link insert without testing for null
// neighbours.
vdkc_info *new_head() {
    auto *h = static_cast<vdkc_info *>(calloc(1, sizeof(vdkc_info)));
    if (!h) return nullptr;
    h->next = h->prev = h;
    h->vnext = h->vprev = h;
    return h;
}

// Fails only when the list head cannot be allocated. The memset comes first, so even a failed
// context holds null pointers and can be passed to free_ctx.
bool init_ctx(unit_ctx &c) {
    memset(&c, 0, sizeof c);
    for (auto &f : c.portflag) f = -1;
    c.handle = -1;
    c.vendorkind = 255;
    c.raidtype = 255;
    c.vserial = -1;  // no virtual serial until a command device defines one
    c.vdkc_head = new_head();
    return c.vdkc_head != nullptr;
}

// Walks the next/prev ring only, because that ring owns the records. The vnext/vprev ring threads
// through the same records, so freeing along it as well would free them twice.
void free_ctx(unit_ctx &c) {
    free(c.ssid_tbl);
    c.ssid_tbl = nullptr;
    vdkc_info *h = c.vdkc_head;
    if (!h) return;
    for (vdkc_info *e = h->next; e != h;) {
        // The successor is read before the record that holds it is freed.
        vdkc_info *n = e->next;
        free(e->vluns);
        free(e);
        e = n;
    }
    free(h);
    c.vdkc_head = nullptr;
}

// The context of a unit ID, or null when the ID names no unit in use.
unit_ctx *byid(int unitid) {
    // An ID that names no unit comes back as the line count, which could be the index of the spare
    // context. The range test on the next line keeps the spare from answering for it.
    int u = vunit_to_unit(unitid);
    if (u < 0 || u >= cfg_cmd_linecount()) return nullptr;
    return punit_ctx(u);
}

// Reads a big-endian 16-bit value: bytes 0x01 0x2C give 300.
int be16(const uint8_t *p) { return (p[0] << 8) | p[1]; }

}  // namespace

// ------------------------------------------------------------- the table

int unit_table_alloc(int n) {
    if (n < 0) return -1;
    unit_state &s = st();
    // The new table is built completely on the side, so a failure on the way leaves the old table
    // and its count untouched.
    std::vector<unit_ctx> fresh;
    try {
        fresh.resize(static_cast<size_t>(n) + 1);
    } catch (...) {
        return -1;
    }
    for (size_t i = 0; i < fresh.size(); i++)
        if (!init_ctx(fresh[i])) {
            for (size_t j = 0; j <= i; j++) free_ctx(fresh[j]);
            return -1;
        }
    // Tables and records of the old contexts are released before the swap hands their array to
    // fresh, which is destroyed on return.
    for (auto &c : s.units) free_ctx(c);
    s.units.swap(fresh);
    // The published count leaves out the spare: n = 3 creates four contexts and reports 3.
    cfg_set_unit_tabcount(n);
    return 0;
}

int unit_table_grow(int n) {
    unit_state &s = st();
    // Only real growth is accepted. With two units plus the spare, n = 2 returns -1 and n = 3 adds
    // one context.
    if (n + 1 <= static_cast<int>(s.units.size())) return -1;
    size_t old = s.units.size();
    try {
        // Existing contexts keep their index and contents but may move in memory, so pointers
        // obtained earlier from punit_ctx or the _ref accessors must be fetched again.
        s.units.resize(static_cast<size_t>(n) + 1);
    } catch (...) {
        return -1;
    }
    for (size_t i = old; i < s.units.size(); i++)
        if (!init_ctx(s.units[i])) {
            // The context that failed has no list head and nothing to free, so cleanup stops
            // before it and the table shrinks to its old size.
            for (size_t j = old; j < i; j++) free_ctx(s.units[j]);
            s.units.resize(old);
            return -1;
        }
    cfg_set_unit_tabcount(n);
    return 0;
}

int unit_table_size() { return static_cast<int>(st().units.size()); }

// The spare is a valid index here, unlike in byid. The pointer holds only until the next
// allocation, growth or reset of the table.
unit_ctx *punit_ctx(int u) {
    unit_state &s = st();
    if (u < 0 || u >= static_cast<int>(s.units.size())) return nullptr;
    return &s.units[u];
}

void unit_table_reset() {
    if (!g) return;
    for (auto &c : g->units) free_ctx(c);
    delete g;
    g = nullptr;
}

// ------------------------------------------------------------ vcmd table

int vcmd_alloc(int rows) {
    if (rows < 0) return -1;
    try {
        // Replaces all earlier rows. Zero rows switches the mapping off, and unit IDs are then
        // used directly as indexes.
        st().vcmd.assign(static_cast<size_t>(rows), vcmd_entry{0, -1});
    } catch (...) {
        return -1;
    }
    return 0;
}
// Tests g itself, so asking for the count does not create the state.
int vcmd_count() { return g ? static_cast<int>(g->vcmd.size()) : 0; }
vcmd_entry *vcmd_row(int row) {
    if (row < 0 || row >= vcmd_count()) return nullptr;
    return &st().vcmd[row];
}

int vunit_to_unit(int unitid) {
    int none = cfg_cmd_linecount();
    if (unitid < 0 || unitid >= unit_count()) return none;
    // Without a vcmd table the ID is the index.
    if (vcmd_count() == 0) return unitid;
    int u = st().vcmd[unitid].unit;
    // An unmapped or out-of-range row also yields the line count: with 4 lines, a stored -1 or 5
    // gives 4.
    return (u < 0 || u >= none) ? none : u;
}

int unit_to_vunit(int u) {
    if (vcmd_count() == 0) return u;
    // If several IDs map to the same unit, the lowest one is returned.
    for (int i = 0; i < unit_count() && i < vcmd_count(); i++)
        if (st().vcmd[i].unit == u) return i;
    return -1;
}

int vunit_kind(int unitid) {
    if (vcmd_count() == 0) return 0;
    return vunit_to_unit(unitid) < punit_count() ? 2 : 1;
}

// ----------------------------------------------------------- accessors

int unit_serial(int unitid) {
    unit_ctx *c = byid(unitid);
    // The serial is kept as EBCDIC digits and converted on each call.
    return c ? static_cast<int>(ebcdic_atol(c->serial)) : -1;
}
int punit_serial(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? static_cast<int>(ebcdic_atol(c->serial)) : -1;
}
char *punit_serialtext(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? c->serial : nullptr;
}

int unit_ssid(int ldev, int unitid) {
    unit_ctx *c = byid(unitid);
    bool trc = dg_trace_on();
    if (trc) dg_trclvl(7, DG_CAT_GENERAL, DG_CAT_END, "ldev = %d\n", ldev);
    // A unit never identified has neither table nor divisor.
    if (!c || !c->ssid_tbl || c->unitnum <= 0 || ldev < 0) return 0;
    // Each run of unitnum ldevs shares one two-byte entry. With unitnum 256, ldev 600 falls in
    // entry 2, read from bytes 4 and 5.
    int e = ldev / c->unitnum;
    if (e >= 128) return 0;
    int ssid = be16(c->ssid_tbl + 2 * e);
    if (trc) dg_trclvl(7, DG_CAT_GENERAL, DG_CAT_END, "ssid = %d\n", ssid);
    return ssid;
}

uint8_t *punit_ssidtbl(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? c->ssid_tbl : nullptr;
}
// Lets a caller install the table. It must come from malloc or calloc, since free_ctx frees it,
// and must cover the entries unit_ssid reads, up to 128 of two bytes.
uint8_t **punit_ssidtbl_ref(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? &c->ssid_tbl : nullptr;
}

int unit_maxldev(int unitid) {
    unit_ctx *c = byid(unitid);
    if (!c) return 0;
    // A nonzero vmaxldev overrides the unit's own maxldev.
    return c->vmaxldev != 0 ? c->vmaxldev : c->maxldev;
}

// Value by unit ID, value by index and address by index of one field.
#define UNIT_FIELD3(field)                       \
    int unit_##field(int unitid) {               \
        unit_ctx *c = byid(unitid);              \
        return c ? c->field : 0;                 \
    }                                            \
    int punit_##field(int u) {                   \
        unit_ctx *c = punit_ctx(u);              \
        return c ? c->field : 0;                 \
    }
#define PUNIT_REF(field, type)                   \
    type *punit_##field##_ref(int u) {           \
        unit_ctx *c = punit_ctx(u);              \
        return c ? &c->field : nullptr;          \
    }
// For array fields the result is the address of the first byte inside the context, not a copy.
#define PUNIT_AREF(field)                        \
    uint8_t *punit_##field##_ref(int u) {        \
        unit_ctx *c = punit_ctx(u);              \
        return c ? c->field : nullptr;           \
    }
#define UNIT_AREF(field)                         \
    uint8_t *unit_##field##_ref(int unitid) {    \
        unit_ctx *c = byid(unitid);              \
        return c ? c->field : nullptr;           \
    }
#define UNIT_VAL(field)                          \
    int unit_##field(int unitid) {               \
        unit_ctx *c = byid(unitid);              \
        return c ? c->field : 0;                 \
    }
#define PUNIT_VAL(field)                         \
    int punit_##field(int u) {                   \
        unit_ctx *c = punit_ctx(u);              \
        return c ? c->field : 0;                 \
    }

// Gives the raw field by index. The lookup by ID is written out above as unit_maxldev because it
// applies the vmaxldev override.
PUNIT_VAL(maxldev)
PUNIT_REF(maxldev, int32_t)
PUNIT_VAL(unitnum)
PUNIT_REF(unitnum, int32_t)
UNIT_AREF(sdblk64)
PUNIT_AREF(sdblk64)
UNIT_VAL(sdblk68)
PUNIT_REF(sdblk68, int32_t)
UNIT_AREF(sdblk108)
PUNIT_AREF(sdblk108)
UNIT_AREF(microver)
PUNIT_AREF(microver)
uint8_t *unit_microver_ref2(int unitid) { return unit_microver_ref(unitid); }
UNIT_FIELD3(cmdlba)
PUNIT_REF(cmdlba, int32_t)
PUNIT_REF(iostate, int32_t)
UNIT_FIELD3(maxdaxo)
PUNIT_REF(maxdaxo, int32_t)
UNIT_FIELD3(maxvirn)
PUNIT_REF(maxvirn, int32_t)
UNIT_FIELD3(maxlun)
PUNIT_REF(maxlun, int32_t)
UNIT_FIELD3(maxctg)
PUNIT_REF(maxctg, int32_t)
UNIT_FIELD3(maxjnlg)
PUNIT_REF(maxjnlg, int32_t)
UNIT_FIELD3(sdblk176)
PUNIT_REF(sdblk176, int32_t)
PUNIT_VAL(vendorkind)
PUNIT_REF(vendorkind, uint8_t)
UNIT_FIELD3(dkcmodel)
PUNIT_REF(dkcmodel, int32_t)
UNIT_FIELD3(mixport)
PUNIT_REF(mixport, uint8_t)
UNIT_VAL(sdblk138)
PUNIT_REF(sdblk138, int32_t)
UNIT_VAL(sdblk140)
PUNIT_REF(sdblk140, int32_t)
UNIT_FIELD3(slprflag)
PUNIT_REF(slprflag, uint8_t)
UNIT_AREF(slprmap)
PUNIT_AREF(slprmap)
UNIT_FIELD3(usedinst)
PUNIT_REF(usedinst, int32_t)
UNIT_FIELD3(attachinst)
PUNIT_REF(attachinst, int32_t)
UNIT_FIELD3(sameinst)
PUNIT_REF(sameinst, int32_t)
UNIT_VAL(sdblk203)
PUNIT_REF(sdblk203, uint8_t)
UNIT_VAL(rsvword)
PUNIT_REF(rsvword, uint16_t)
PUNIT_REF(vserial, int32_t)
UNIT_AREF(sdblk220)
PUNIT_AREF(sdblk220)
PUNIT_AREF(wwn)

#undef UNIT_FIELD3
#undef PUNIT_REF
#undef PUNIT_AREF
#undef UNIT_AREF
#undef UNIT_VAL
#undef PUNIT_VAL

int unit_raidtype(int unitid) {
    // Written out because the macros would answer 0. An ID without a unit gives 255, the same
    // value init_ctx stores.
    unit_ctx *c = byid(unitid);
    return c ? c->raidtype : 255;
}
int punit_raidtype(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? c->raidtype : 255;
}
int32_t *punit_raidtype_ref(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? &c->raidtype : nullptr;
}

// Largest of four big-endian 16-bit values: 16, 256, 0 and 32 give 256.
int unit_sdblk108_max(int unitid) {
    unit_ctx *c = byid(unitid);
    if (!c) return 0;
    int m = 0;
    for (int i = 0; i < 4; i++) {
        int v = be16(c->sdblk108 + 2 * i);
        if (v > m) m = v;
    }
    return m;
}

int punit_handle(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? c->handle : -1;
}
int punit_sethandle(int u, int handle) {
    unit_ctx *c = punit_ctx(u);
    if (!c) return -1;
    // Only stores the number; a handle held before is overwritten without being closed.
    c->handle = handle;
    return 0;
}

char *unit_curcmddev(int unitid) {
    unit_ctx *c = byid(unitid);
    return c ? c->curcmddev : nullptr;
}
char *punit_curcmddev(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? c->curcmddev : nullptr;
}
// Gives write access to the pointer itself. free_ctx does not free the string, so ownership stays
// with whoever sets it.
char **punit_curcmddev_ref(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? &c->curcmddev : nullptr;
}

int punit_slprok(int n, int u) {
    unit_ctx *c = punit_ctx(u);
    if (!c || n < 0 || n > 255) return 0;
    // A zero flag means no restriction, so every number from 0 to 255 passes.
    if (c->slprflag == 0) return 1;
    // The bit for number 0 admits all numbers.
    if (c->slprmap[0] & 0x80) return 1;
    // Bits count from the high end of each byte: n = 10 tests mask 0x20 in byte 1.
    return (c->slprmap[n / 8] & (0x80 >> (n % 8))) ? 1 : 0;
}

int daxoslprok(int n, int unitid) {
    int u = vunit_to_unit(unitid);
    // Must be tested before punit_slprok, where a spare context with a zero flag would answer 1.
    if (u < 0 || u >= cfg_cmd_linecount()) return 0;
    return punit_slprok(n, u);
}

int unit_vserial(int unitid) {
    int u = vunit_to_unit(unitid);
    if (u < 0 || u >= cfg_cmd_linecount()) return -1;
    // Indexes from punit_count() up have their virtual serial read from the context that
    // punit_vdkc_unit names, not from their own.
    if (u >= punit_count()) {
        u = punit_vdkc_unit(u);
        if (u < 0) return -1;
    }
    unit_ctx *c = punit_ctx(u);
    return c ? c->vserial : -1;
}
int punit_vserial(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? c->vserial : -1;
}

const char *wwn_totext(const uint8_t *b, int mode) {
    if (!b || mode < 0 || mode > 3) return nullptr;
    // One buffer serves all calls, so the text must be used or copied before the next call.
    char *out = st().wwnbuf;
    // A first byte of 255 marks an unset name, as no hex text is produced for it.
    if (b[0] == 255) {
        static const char *const unknown[4] = {"Unknown           ", "Unknown                   ",
                                               "Unknown", "Unknown"};
        snprintf(out, sizeof st().wwnbuf, "%s", unknown[mode]);
        return out;
    }
    // Bit 1 of mode selects 16 bytes instead of 8, bit 0 adds colons. The longest text, mode 3,
    // takes 32 digits and 15 colons, 47 characters plus the terminator.
    int n = (mode & 2) ? 16 : 8;
    bool colon = (mode & 1) != 0;
    size_t pos = 0;
    for (int i = 0; i < n; i++) {
        if (colon && i > 0) out[pos++] = ':';
        pos += snprintf(out + pos, sizeof st().wwnbuf - pos, "%02x", b[i]);
    }
    out[pos] = '\0';
    return out;
}

int punit_setunknown(int u) {
    unit_ctx *c = punit_ctx(u);
    if (!c) return 0;
    // Marks the unit as unidentified with serial 999999. If the conversion returns null the old
    // serial stays, while the version and virtual serial are still reset.
    const char *t = ebcdic_ltoa(999999);
    if (t) memcpy(c->serial, t, sizeof c->serial);
    c->microver[0] = c->microver[1] = 255;
    c->vserial = -1;
    return 0;
}

int *punit_retry_ref(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? &c->retry : nullptr;
}

int punit_vdkc_count(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? c->vdkc_count : 0;
}

// The head carries no unit data: start at head->next and stop on reaching the head again.
vdkc_info *punit_vdkc_head(int u) {
    unit_ctx *c = punit_ctx(u);
    return c ? c->vdkc_head : nullptr;
}

// Appends the record to the ring of unit e->punit, which then owns it and frees it in free_ctx, so
// it must be heap memory and linked once. On -1 nothing was changed and the caller still owns it.
int vdkc_info_link(vdkc_info *e, int carried) {
    if (!e) return -1;
    unit_ctx *rep = punit_ctx(e->punit);
    if (!rep || !rep->vdkc_head) return -1;
    vdkc_info *h = rep->vdkc_head;
    // The old tail is read through h->prev before h->prev is overwritten. With a ring of h and a,
    // the record lands between a and h.
    e->prev = h->prev;
    e->next = h;
    h->prev->next = e;
    h->prev = e;
    rep->vdkc_count++;
    e->vnext = e->vprev = nullptr;
    // The second ring is optional. If carried names no context the record keeps null vnext and
    // vprev, and the call still succeeds.
    if (unit_ctx *cu = punit_ctx(carried); cu && cu->vdkc_head) {
        vdkc_info *v = cu->vdkc_head;
        e->vprev = v->vprev;
        e->vnext = v;
        v->vprev->vnext = e;
        v->vprev = e;
    }
    return 0;
}
