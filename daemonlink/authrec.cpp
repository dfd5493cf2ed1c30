/*
 * Keeps one process-wide array of login records and hands out checked access to it. A caller gets
 * the array from usr_auth_records, which sizes and clears it, then passes that pointer back to the
 * lookups. They compare it with the current array, so a pointer from before a growth or a reset
 * finds no record.
 */
#include "daemonlink/authrec.h"

#include <cstring>
#include <memory>
#include <new>

#include "daemonlink/dgcmd.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"

namespace {

// Frees with the same 16-byte alignment the array was allocated with, as aligned operator new[]
// requires.
struct aligned_free {
    void operator()(usr_auth_rec *p) const { ::operator delete[](p, std::align_val_t{16}); }
};

struct state {
    std::unique_ptr<usr_auth_rec, aligned_free> recs;
    int count = 0;
};
state g;

// The array grows but does not shrink: asking for 4 after 16 keeps all 16, and clears all 16.
int ensure_records(int units) {
    if (units < 1) units = 1;
    if (!g.recs || g.count < units) {
        // A count past the last unit a request can name is refused as an
        // allocation failure, before it costs any memory.
        auto *p = units > DG_UNITS_MAX ? nullptr
                                       : static_cast<usr_auth_rec *>(::operator new[](
                                             sizeof(usr_auth_rec) * units, std::align_val_t{16}, std::nothrow));
        if (!p) {
            dg_log("cmddev_auth() : malloc for Units failed.\n");
            return EX_ENOMEM;
        }
        g.recs.reset(p);
        g.count = units;
    }
    std::memset(g.recs.get(), 0, sizeof(usr_auth_rec) * g.count);
    return 0;
}

}  // namespace

int usr_auth_count() { return g.count; }

cm_authtab usr_auth_table(const usr_auth_rec *recs) {
    cm_authtab t{};
    t.base = recs;
    // A foreign or null array gives count 0, so the table describes no records.
    t.count = recs && recs == g.recs.get() ? g.count : 0;
    t.stride = sizeof(usr_auth_rec);
    t.serial_off = offsetof(usr_auth_rec, serial);
    t.rsg_off = offsetof(usr_auth_rec, rsg_bitmap);
    return t;
}

usr_auth_rec *usr_auth_at(usr_auth_rec *recs, int unit) {
    if (!recs || recs != g.recs.get() || unit < 0 || unit >= g.count) return nullptr;
    return &recs[unit];
}

usr_auth_rec *usr_auth_records(int units) {
    return ensure_records(units) < 0 ? nullptr : g.recs.get();
}

bool usr_auth_rsg_allowed(const usr_auth_rec *rec, int grp) {
    if (!rec || grp < 0 || grp >= USR_AUTH_RSG_MAX) return false;
    return (rec->rsg_bitmap[grp / 8] & (0x80 >> (grp % 8))) != 0;
}

void usr_auth_records_reset() {
    g.recs.reset();
    g.count = 0;
}

void usr_auth_rsgrange(usr_auth_rec *recs, int unit, uint16_t *first, uint16_t *last) {
    *first = 0;
    *last = 0;
    const usr_auth_rec *r = recs ? usr_auth_at(recs, unit) : nullptr;
    if (!r || r->serial == 0) return;
    for (int g = 0; g < 1024; ++g) {
        if (!(r->rsg_bitmap[g / 8] & (0x80 >> (g % 8)))) continue;
        *last = static_cast<uint16_t>(g + 1);
        // Group numbers are shifted by one so that 0 can mean none: bits 0 and 5 give first 1,
        // last 6.
        if (*first == 0) *first = static_cast<uint16_t>(g + 1);
    }
}
