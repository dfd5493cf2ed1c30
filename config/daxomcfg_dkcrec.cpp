// Records of the arrays' copy-group and LDEV-group replies, and the
// fibre-address conversion of a LUN value into TargetID and LUN.
//
// Counts and names come from the array: entries are read only inside the
// reply's data area and names are cut to 31 characters.
#include <cstring>

#include "config/daxomcfg_dkc.h"
#include "config/daxomcfg_rec.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/dgdaemon.h"

namespace {

constexpr int kDataSize = 512;

// Copies at most 31 characters and zero-fills the rest of the 32-byte field, so a name that fills
// its field in the reply still ends in a zero byte.
void name_copy(char *dst, const uint8_t *src) {
    size_t l = strnlen(reinterpret_cast<const char *>(src), CFG_NAMESZ - 1);
    memcpy(dst, src, l);
    memset(dst + l, 0, CFG_NAMESZ - l);
}

}  // namespace

// A full page of either kind stays inside the data area: 18 + 4 * 104 = 434 and 18 + 12 * 38 =
// 474, both below 512.
static_assert(DKC_ENTRY_OFF + CPYGRP_PER_PAGE * CPYGRP_ENTSZ <= kDataSize);
static_assert(DKC_ENTRY_OFF + LDEVGRP_PER_PAGE * LDEVGRP_ENTSZ <= kDataSize);
static_assert(CPYGRP_ENTSZ == CFG_NAMESZ + 2 * CPYGRP_LDEVGSZ);

int dkc_pages(const uint8_t *data) { return be16_get(data); }
int dkc_count(const uint8_t *data) { return be16_get(data + DKC_COUNT_OFF); }

int dkc_page_entries(int count, int page, int pages, int per) {
    // With 10 entries at 4 per page on 3 pages, page 2 carries 10 - 8 = 2. A count too small for
    // the page makes the difference negative, which is returned as 0.
    int n = page == pages - 1 ? count - per * page : per;
    if (n > per) n = per;
    return n > 0 ? n : 0;
}

void dkc_ldevg_read(const uint8_t *p, dkc_ldevg *out) {
    *out = dkc_ldevg{};
    name_copy(out->name, p);
    // The first byte selects the form: FE 03 gives number 3 of kind 2, while 00 01 is read as one
    // big-endian number, 1 of kind 1.
    if (p[32] != 0xFF) {
        out->mu_given = 1;
        if (p[32] == 0xFE) {
            out->mun = p[33];
            out->mukind = 2;
        } else {
            out->mun = be16_get(p + 32);
            out->mukind = 1;
        }
    }
    if (p[34] != 0xFF) {
        out->jnlflag = 1;
        out->jnl = be16_get(p + 34);
    }
}

int dkc_cpygrp_read(const uint8_t *data, int k, dkc_cpygrp *out) {
    if (k < 0 || k >= CPYGRP_PER_PAGE) return -1;
    const uint8_t *p = data + DKC_ENTRY_OFF + CPYGRP_ENTSZ * k;
    name_copy(out->name, p);
    dkc_ldevg_read(p + CFG_NAMESZ, &out->l[0]);
    dkc_ldevg_read(p + CFG_NAMESZ + CPYGRP_LDEVGSZ, &out->l[1]);
    return 0;
}

int dkc_member_read(const uint8_t *data, int k, dkc_member *out) {
    if (k < 0 || k >= LDEVGRP_PER_PAGE) return -1;
    const uint8_t *p = data + DKC_ENTRY_OFF + LDEVGRP_ENTSZ * k;
    name_copy(out->name, p);
    out->ldev = be16_get(p + 32);
    out->port = p[34];
    out->hgroup = p[35];
    out->lunv = be16_get(p + 36);
    out->unmapped = p[34] == 0xFF && p[35] == 0xFF && p[36] == 0xFF && p[37] == 0xFF;
    return 0;
}

void cfg_fcaddr_conv(int v, int a, int t, int32_t *tid, int32_t *lun) {
    if (t == -1 || t < 0 || t >= FIBRE_TABLES) t = 1;
    int32_t target = fibre_addr_table[t][a & 0xFF].target;
    // Without a target in the table the LUN value is split by eight: v = 19 gives TargetID 2 and
    // LUN 3.
    if (a != 255 && a != 0 && target == FIBRE_NOCONV) {
        *lun = v % 8;
        *tid = v / 8;
        return;
    }
    *lun = v;
    *tid = (a == 0 || a == 255) ? -1 : target;
}
