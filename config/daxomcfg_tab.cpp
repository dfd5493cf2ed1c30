// Configuration tables: groups, devices, remote-instance addresses, the
// command-device path ring and the settings read from daxom.conf.
//
// Records sit on rings in file order and are never moved or freed once
// linked. Beside the rings a name index keeps lookups and the reader's
// duplicate checks at constant cost however many devices there are.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_host.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "config/daxomcfg_vdkc.h"
#include "foundation/daxodg.h"
#include "platform/sysinfo.h"

namespace {

template <class T>
void ring_init(T *h) {
    h->next = h;
    h->prev = h;
}
template <class T>
void ring_append(T *h, T *r) {
    r->prev = h->prev;
    r->next = h;
    h->prev->next = r;
    h->prev = r;
}

// A name index: open addressing over one array of small slots, so that a
// look-up reads one or two cache lines next to each other instead of
// walking nodes scattered among the records. A slot holds 31 bits of the
// key's hash and the value; the key itself is the record's own (KeyOf),
// read only when the hash bits match. Entries are only added or all
// cleared, never removed one by one.
struct ptr_hash {
    size_t operator()(const char *p) const {
        auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
        return static_cast<size_t>((v ^ (v >> 29)) * 0x9E3779B97F4A7C15ull >> 16);
    }
};
// The key of a record: its name, as text or as the address of the field.
struct name_text {
    template <class R>
    std::string_view operator()(R *r) const {
        return r->name;
    }
};
struct name_addr {
    template <class R>
    const char *operator()(R *r) const {
        return r->name;
    }
};

template <class K, class V, class KeyOf, class H = std::hash<K>>
class flat_index {
public:
    V *find(K k) const {
        if (count_ == 0) return nullptr;
        uint32_t t = tag(k);
        size_t mask = slots_.size() - 1;
        for (size_t i = (t >> 1) & mask, d = 0;; i = (i + 1) & mask, d++) {
            const slot &e = slots_[i];
            // An entry nearer its own start than k would be here tells
            // that k is not in the index: a missing key costs as little as
            // a present one even inside a long run of neighbouring keys.
            if (e.tag == 0 || dist(e.tag, i, mask) < d) return nullptr;
            if (e.tag == t && KeyOf{}(e.val) == k) return const_cast<V *>(&e.val);
        }
    }
    bool contains(K k) const { return find(k) != nullptr; }
    // Loads the cache line a look-up of k starts at.
    void prefetch(K k) const {
        if (count_ != 0) __builtin_prefetch(&slots_[(tag(k) >> 1) & (slots_.size() - 1)]);
    }
    // Adds v under its key unless the key is there already: the first
    // entry of a key wins.
    void insert(const V &v) { put(v, false); }
    // Adds v, or replaces the value its key has.
    void assign(const V &v) { put(v, true); }
    // Empties the index. Its slots stay for the next fill, as many as this
    // fill needed: an index grown for a larger file than the last one read
    // would spread a small file's look-ups over memory out of the cache.
    void clear() {
        if (count_ == 0) return;
        size_t fit = 64;
        while (fit < count_ * 2) fit *= 2;
        if (slots_.size() > fit) {
            std::vector<slot>(fit).swap(slots_);
        } else {
            for (slot &e : slots_) e.tag = 0;
        }
        count_ = 0;
    }

private:
    struct slot {
        uint32_t tag;  // 0 for a free slot
        V val;
    };
    static uint32_t tag(K k) { return static_cast<uint32_t>(H{}(k)) << 1 | 1u; }
    // How far slot i is from where the entry of tag t starts probing.
    static size_t dist(uint32_t t, size_t i, size_t mask) { return (i - (t >> 1)) & mask; }
    // Entries stay ordered by where they start probing (an entry that
    // starts earlier takes the slot of one that starts later), which is
    // what lets find stop early.
    void put(const V &v, bool replace) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        K k = KeyOf{}(v);
        uint32_t t = tag(k);
        size_t mask = slots_.size() - 1;
        for (size_t i = (t >> 1) & mask, d = 0;; i = (i + 1) & mask, d++) {
            slot &e = slots_[i];
            if (e.tag == 0 || dist(e.tag, i, mask) < d) {
                place(slot{t, v}, i, d);
                count_++;
                return;
            }
            if (e.tag == t && KeyOf{}(e.val) == k) {
                if (replace) e.val = v;
                return;
            }
        }
    }
    // Puts an entry at slot i, d slots from its start. An entry there that
    // starts later gives up its slot and goes on looking for one of its own
    // the same way.
    void place(slot n, size_t i, size_t d) {
        size_t mask = slots_.size() - 1;
        for (;; i = (i + 1) & mask, d++) {
            slot &e = slots_[i];
            if (e.tag == 0) {
                e = n;
                return;
            }
            size_t de = dist(e.tag, i, mask);
            if (de < d) {
                std::swap(e, n);
                d = de;
            }
        }
    }
    void grow() {
        std::vector<slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        size_t mask = slots_.size() - 1;
        for (const slot &e : old)
            if (e.tag != 0) place(e, (e.tag >> 1) & mask, 0);
    }
    std::vector<slot> slots_;
    size_t count_ = 0;
};

// A device by the address of its name field: the record, its group, its chain.
struct dev_ent {
    cfg_dev *dev;
    cfg_grp *grp;
    bool in1;
};
struct dev_ent_addr {
    const char *operator()(const dev_ent &e) const { return e.dev->name; }
};
// The key is the address of a record's name field, and records no closer
// than a record apart: the address in record strides is a distinct number
// per record, and the records of one block (handed out in file order) get
// neighbouring slots. A file's devices are indexed one after the other, so
// each insert lands in the cache line of the one before instead of a cache
// miss somewhere in a table larger than the cache. The slots of a block
// make one solid run; a look-up of an address that is no record's stops
// at the second slot of the run all the same (see find).
struct dev_addr_hash {
    size_t operator()(const char *p) const {
        return static_cast<size_t>(reinterpret_cast<uintptr_t>(p) / sizeof(cfg_dev));
    }
};

// Device records of the reader come in blocks: one allocation per block
// instead of one per device, and a group's devices side by side.
constexpr size_t kDevBlock = 128;

struct tab_state {
    cfg_grp chain{};  // chain 0 through next/prev, chain 1 through next1/prev1
    cmddev_path paths{};
    int pathcount = 0;
    int punits = 0;
    cfg_host allow{};
    cfg_enc enc{};
    // Keys are the records' own name fields, which never move.
    flat_index<std::string_view, cfg_grp *, name_text> grp0, grp1;
    flat_index<const char *, cfg_grp *, name_addr, ptr_hash> grp1_byptr;
    flat_index<std::string_view, cfg_dev *, name_text> dev0, dev1;
    flat_index<const char *, dev_ent, dev_ent_addr, dev_addr_hash> devs;
    // The lowest and highest name field in devs: a name in a caller's own
    // buffer (a request's, on a stack) mostly lies outside, and is told
    // from a record's field without reading the index at all.
    uintptr_t devs_lo = UINTPTR_MAX, devs_hi = 0;
    flat_index<std::string_view, cmddev_path *, name_text> path_byname;
    flat_index<const char *, cmddev_path *, name_addr, ptr_hash> path_byptr;
    std::vector<void *> owned;  // everything reset frees
    std::vector<cfg_dev *> devblocks;  // in use, the last one being handed out
    size_t devblock_used = kDevBlock;  // records handed out of the last block
    std::vector<cfg_dev *> devspare;   // handed out, given back unlinked
    std::vector<cfg_dev *> devfree;    // blocks emptied by a reset, to reuse
    // The group cfg_grp_make gave last: a file's device lines come group by
    // group, so most look-ups by name are for the group of the line before.
    cfg_grp *last_made = nullptr;

    // A reset keeps the memory of the indexes and of the blocks: a file
    // read again is read into memory already the process's own, instead of
    // memory returned to the system and faulted in page by page again.
    void take_storage(tab_state &old) {
        grp0 = std::move(old.grp0);
        grp1 = std::move(old.grp1);
        grp1_byptr = std::move(old.grp1_byptr);
        dev0 = std::move(old.dev0);
        dev1 = std::move(old.dev1);
        devs = std::move(old.devs);
        path_byname = std::move(old.path_byname);
        path_byptr = std::move(old.path_byptr);
        grp0.clear();
        grp1.clear();
        dev0.clear();
        dev1.clear();
        grp1_byptr.clear();
        devs.clear();
        path_byname.clear();
        path_byptr.clear();
        owned = std::move(old.owned);
        owned.clear();
        devfree = std::move(old.devfree);
        devfree.insert(devfree.end(), old.devblocks.begin(), old.devblocks.end());
        old.devblocks.clear();
    }
};
tab_state *g = nullptr;

void init_heads(tab_state *s) {
    s->chain.next = s->chain.prev = &s->chain;
    s->chain.next1 = s->chain.prev1 = &s->chain;
    ring_init(&s->paths);
    ring_init(&s->allow);
}

tab_state &make_state() {
    g = new tab_state();
    init_heads(g);
    return *g;
}

inline tab_state &st() { return g ? *g : make_state(); }

void copy_name(char *dst, size_t n, const char *src) {
    size_t l = strnlen(src, n - 1);
    memcpy(dst, src, l);
    dst[l] = '\0';
}

void grp_rings_init(cfg_grp *gp) {
    if (!gp->devs.next) ring_init(&gp->devs);
    if (!gp->hosts.next) ring_init(&gp->hosts);
    if (!gp->ldevgs.next) ring_init(&gp->ldevgs);
}

void index_dev(cfg_grp *gp, cfg_dev *d, bool chain1) {
    tab_state &s = st();
    auto &m = chain1 ? s.dev1 : s.dev0;
    m.insert(d);  // the first of a name wins, as a ring walk would
    s.devs.assign(dev_ent{d, gp, chain1});
    auto a = reinterpret_cast<uintptr_t>(d->name);
    s.devs_lo = std::min(s.devs_lo, a);
    s.devs_hi = std::max(s.devs_hi, a);
}

// The device whose own name field p is, if any.
inline dev_ent *dev_at(tab_state &s, const char *p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (a < s.devs_lo || a > s.devs_hi) return nullptr;
    return s.devs.find(p);
}

cfg_dev *dev_rec(const char *name) {
    if (!name) return nullptr;
    auto *e = dev_at(st(), name);
    return e ? e->dev : nullptr;
}

cfg_host *host_of(const cfg_sockaddr *a) {
    return reinterpret_cast<cfg_host *>(reinterpret_cast<char *>(const_cast<cfg_sockaddr *>(a)) -
                                        offsetof(cfg_host, addr));
}

bool addr_equal(const cfg_sockaddr &a, const cfg_sockaddr &b) {
    if (a.family != b.family || a.port != b.port) return false;
    if (a.family == 2) return memcmp(a.v4, b.v4, 4) == 0;
    return memcmp(a.v6, b.v6, 16) == 0;
}

bool ctqm_disabled() { return plat::env_get("DAXOM_CTQM_DISABLE") != nullptr; }

cmddev_path *path_rec(const char *p) {
    if (!p) return nullptr;
    auto *e = st().path_byptr.find(p);
    return e ? *e : nullptr;
}

void set_retry(int u, int v) {
    if (int *r = punit_retry_ref(u)) *r = v;
}

}  // namespace

// ------------------------------------------------------------ building

cfg_grp *cfg_grp_make(const char *name, int *err) {
    tab_state &s = st();
    char key[CFG_NAMESZ];
    copy_name(key, sizeof key, name ? name : "");
    if (s.last_made && strcmp(s.last_made->name, key) == 0) return s.last_made;
    if (auto *e = s.grp0.find(std::string_view(key))) return s.last_made = *e;
    auto *gp = static_cast<cfg_grp *>(calloc(1, sizeof(cfg_grp)));
    if (!gp) {
        if (err) *err = CFGERR_NOMEM;
        return nullptr;
    }
    s.owned.push_back(gp);
    grp_rings_init(gp);
    memcpy(gp->name, key, sizeof key);
    ring_append(&s.chain, gp);
    s.grp0.insert(gp);
    return s.last_made = gp;
}

int cfg_grp_addhost(const char *grp, cfg_host *h, int *err) {
    cfg_grp *gp = cfg_grp_make(grp, err);
    if (!gp || !h) return -1;
    h->state = HST_REGISTERED;
    ring_append(&gp->hosts, h);
    st().owned.push_back(h);
    return 0;
}

int cfg_grp_setpathid(const char *grp, int pathid, int *err) {
    cfg_grp *gp = cfg_grp_make(grp, err);
    if (!gp) return -1;
    gp->pathid = pathid;
    return 0;
}

int cfg_grp_adddev(const char *grp, cfg_dev *d, int *err) {
    cfg_grp *gp = cfg_grp_make(grp, err);
    if (!gp || !d) return -1;
    ring_append(&gp->devs, d);
    st().owned.push_back(d);
    index_dev(gp, d, false);
    return 0;
}

cfg_dev *cfg_dev_alloc() {
    tab_state &s = st();
    if (!s.devspare.empty()) {
        cfg_dev *d = s.devspare.back();
        s.devspare.pop_back();
        *d = cfg_dev{};
        return d;
    }
    if (s.devblock_used == kDevBlock) {
        cfg_dev *blk;
        if (!s.devfree.empty()) {
            blk = s.devfree.back();
            s.devfree.pop_back();
            memset(static_cast<void *>(blk), 0, kDevBlock * sizeof(cfg_dev));
        } else {
            blk = static_cast<cfg_dev *>(calloc(kDevBlock, sizeof(cfg_dev)));
            if (!blk) return nullptr;
        }
        s.devblocks.push_back(blk);
        s.devblock_used = 0;
    }
    return s.devblocks.back() + s.devblock_used++;
}

void cfg_dev_discard(cfg_dev *d) {
    if (d) st().devspare.push_back(d);
}

int cfg_grp_addldevg(const char *grp, cfg_ldevg *e, int *err) {
    cfg_grp *gp = cfg_grp_make(grp, err);
    if (!gp || !e) return -1;
    ring_append(&gp->ldevgs, e);
    st().owned.push_back(e);
    if (gp->localgrp[0] == '\0') memcpy(gp->localgrp, e->localgrp, CFG_NAMESZ);
    gp->localgrp[CFG_NAMESZ - 1] = '\0';
    return 0;
}

int cfg_grp_link(const char *name, cfg_grp *gp) {
    tab_state &s = st();
    if (!gp || !name) return 0;
    grp_rings_init(gp);
    gp->name[CFG_NAMESZ - 1] = '\0';
    bool in0 = s.grp0.contains(std::string_view(name));
    if (in0 && (s.grp1.contains(std::string_view(name)) || gp->hosts.next != &gp->hosts)) return 0;
    gp->next = gp->prev = nullptr;
    gp->next1 = gp->prev1 = nullptr;
    s.owned.push_back(gp);
    if (in0) {
        gp->prev1 = s.chain.prev1;
        gp->next1 = &s.chain;
        s.chain.prev1->next1 = gp;
        s.chain.prev1 = gp;
        s.grp1.insert(gp);
        s.grp1_byptr.assign(gp);
    } else {
        ring_append(&s.chain, gp);
        s.grp0.insert(gp);
    }
    for (cfg_dev *d = gp->devs.next; d != &gp->devs; d = d->next) {
        d->name[CFG_NAMESZ - 1] = '\0';
        s.owned.push_back(d);
        index_dev(gp, d, in0);
    }
    for (cfg_host *h = gp->hosts.next; h != &gp->hosts; h = h->next) s.owned.push_back(h);
    for (cfg_ldevg *e = gp->ldevgs.next; e != &gp->ldevgs; e = e->next) s.owned.push_back(e);
    return 0;
}

// ------------------------------------------------------------ lookups

cfg_grp *cfg_grp_find_chain(const char *name, int chain) {
    if (!name) return nullptr;
    auto &m = chain == 1 ? st().grp1 : st().grp0;
    auto *e = m.find(std::string_view(name));
    return e ? *e : nullptr;
}

cfg_grp *cfg_grp_find(const char *name) {
    if (!name) return nullptr;
    if (auto *e = st().grp1_byptr.find(name)) return *e;
    return cfg_grp_find_chain(name, 0);
}

const char *cfg_grp_next(const char *name, int chain) {
    tab_state &s = st();
    cfg_grp *head = &s.chain;
    if (!name) {
        cfg_grp *f = chain == 1 ? head->next1 : head->next;
        return f == head ? nullptr : f->name;
    }
    cfg_grp *gp = cfg_grp_find_chain(name, chain);
    if (!gp) return nullptr;
    cfg_grp *n = chain == 1 ? gp->next1 : gp->next;
    return n == head ? nullptr : n->name;
}

const char *cfg_grp_nextdev(const char *grp, const char *dev) {
    cfg_grp *gp = cfg_grp_find(grp);
    if (!gp) return nullptr;
    cfg_dev *x;
    if (!dev) {
        x = gp->devs.next;
    } else {
        cfg_dev *d = dev_rec(dev);
        if (!d) return nullptr;
        x = d->next;
    }
    return x == &gp->devs ? nullptr : x->name;
}

const char *cfg_grp_nextunitdev(const char *grp, const char *dev) {
    cfg_grp *gp = cfg_grp_find(grp);
    if (!gp) return nullptr;
    cfg_dev *x;
    if (!dev) {
        x = gp->devs.unext;
    } else {
        cfg_dev *d = dev_rec(dev);
        if (!d) return nullptr;
        x = d->unext;
    }
    return (!x || x == &gp->devs) ? nullptr : x->name;
}

cfg_dev *cfg_dev_find(const char *name) {
    if (!name) return nullptr;
    tab_state &s = st();
    auto *e = dev_at(s, name);
    if (e && e->in1) return e->dev;
    auto *c = s.dev0.find(std::string_view(name));
    return c ? *c : nullptr;
}

const char *cfg_dev_findname(const char *name) {
    cfg_dev *d = cfg_dev_find(name);
    return d ? d->name : nullptr;
}

cfg_dev *cfg_dev_find_conf(const char *name) {
    if (!name) return nullptr;
    auto *e = st().dev0.find(std::string_view(name));
    return e ? *e : nullptr;
}

void cfg_dev_find_conf_ahead(const char *name) {
    if (name) st().dev0.prefetch(std::string_view(name));
}

cfg_dev *cfg_dev_find_fromdkc(const char *name) {
    if (!name) return nullptr;
    auto *e = st().dev1.find(std::string_view(name));
    return e ? *e : nullptr;
}

cfg_dev *cfg_grp_finddev(cfg_grp *gp, const char *name) {
    if (!gp || !name) return nullptr;
    for (cfg_dev *d = gp->devs.next; d != &gp->devs; d = d->next)
        if (strcmp(d->name, name) == 0) return d;
    return nullptr;
}

cfg_dev *cfg_dev_find_ldev(int serial, int ldev) {
    tab_state &s = st();
    for (cfg_grp *gp = s.chain.next; gp != &s.chain; gp = gp->next)
        for (cfg_dev *d = gp->devs.next; d != &gp->devs; d = d->next)
            if (d->serial != -1 && d->unit != -1 && d->serial == serial && d->ldev == ldev) return d;
    for (cfg_grp *gp = s.chain.next1; gp != &s.chain; gp = gp->next1)
        for (cfg_dev *d = gp->devs.next; d != &gp->devs; d = d->next)
            if (d->serial != -1 && d->unit != -1 && d->serial == serial && d->ldev == ldev) return d;
    return nullptr;
}

const char *cfg_devrec_grpname(const cfg_dev *d) {
    if (!d) return nullptr;
    auto *e = dev_at(st(), d->name);
    return (!e || e->dev != d) ? nullptr : e->grp->name;
}

const char *cfg_dev_grpname(const char *dev) { return cfg_devrec_grpname(cfg_dev_find(dev)); }

int cfg_dev_pathid(const char *dev) {
    cfg_dev *d = cfg_dev_find(dev);
    if (!d) return 0;
    auto *e = dev_at(st(), d->name);
    return e ? e->grp->pathid : 0;
}

// ------------------------------------------------------ device accessors

#define DEV_FIELD(fn, field)            \
    int fn(const char *dev) {           \
        cfg_dev *d = dev_rec(dev);      \
        return d ? d->field : 0;        \
    }
DEV_FIELD(cfg_dev_port, port)
DEV_FIELD(cfg_dev_tid, tid)
DEV_FIELD(cfg_dev_lun, lun)
DEV_FIELD(cfg_dev_mun, mun)
DEV_FIELD(cfg_dev_mukind, mukind)
DEV_FIELD(cfg_dev_unitid, unit)
DEV_FIELD(cfg_dev_jnlflag, jnlflag)
DEV_FIELD(cfg_dev_jnlno, jnl)
DEV_FIELD(cfg_dev_rsvword3, rsvword3)
#undef DEV_FIELD

uint8_t *cfg_dev_ldevblk(const char *dev) {
    cfg_dev *d = dev_rec(dev);
    return d ? d->ldevblk : nullptr;
}
int cfg_dev_slprno(const char *dev) {
    cfg_dev *d = dev_rec(dev);
    return d ? (d->ldevblk[382] << 8) | d->ldevblk[383] : 0;
}
int cfg_dev_ldevw438(const char *dev) {
    cfg_dev *d = dev_rec(dev);
    return d ? (d->ldevblk[438] << 8) | d->ldevblk[439] : 0;
}
uint8_t *cfg_dev_ldevblk64(const char *dev) {
    cfg_dev *d = dev_rec(dev);
    return d ? d->ldevblk + 64 : nullptr;
}
int cfg_dev_unitchained(const char *dev) {
    cfg_dev *d = dev_rec(dev);
    return (d && d->uprev && d->unext) ? 64 : 0;
}
uint8_t *cfg_dev_ldevblk_byname(const char *dev) {
    cfg_dev *d = cfg_dev_find(dev);
    return d ? d->ldevblk : nullptr;
}
int cfg_dev_rsvword1(const char *dev) {
    cfg_dev *d = cfg_dev_find(dev);
    return d ? d->rsvword1 : 0;
}
int cfg_dev_rsvword2(const char *dev) {
    cfg_dev *d = cfg_dev_find(dev);
    return d ? d->rsvword2 : 0;
}

// ------------------------------------------------------- group accessors

int cfg_grp_ctqmmode(const char *grp) {
    cfg_grp *gp = cfg_grp_find(grp);
    if (!gp) return -1;
    return ctqm_disabled() ? 0 : gp->ctqmmode;
}

int cfg_grp_ctqmflags(const char *grp) {
    cfg_grp *gp = cfg_grp_find(grp);
    if (!gp) return -1;
    if (gp->ctqmmode != 0 && !ctqm_disabled()) return gp->ctqmmode;
    return gp->mixed ? 128 : 0;
}

int cfg_grp_ctqminterval(const char *grp) {
    cfg_grp *gp = cfg_grp_find(grp);
    return gp ? gp->ctqmint : -1;
}

// ------------------------------------------------------ settings, counts

const char *cfg_mon_ipaddr() { return cfg_mon_block()->addrtext; }
const char *cfg_mon_service() { return cfg_mon_block()->svctext; }
int cfg_mon_poll() { return cfg_mon_block()->poll; }
int cfg_mon_timeout() { return cfg_mon_block()->timeout; }
// The cipher settings are read on every datagram, from the receiving thread
// too: reading them never creates the tables (nothing read means plain).
int cfg_enc_mode() { return g ? g->enc.mode[0] : 0; }
int cfg_enc_mode2() { return g ? g->enc.mode[1] : 0; }
int cfg_enc_mode3() { return g ? g->enc.mode[2] : 0; }
const char *cfg_enc_cipher() { return g ? g->enc.cipher : ""; }
int cfg_enc_noserverauth() { return g ? g->enc.noserverauth : 0; }
cfg_enc *cfg_enc_block() { return &st().enc; }
int cfg_cmd_linecount() { return st().paths.unit; }
void cfg_set_unit_tabcount(int n) { st().paths.unit = n; }
int punit_count() { return st().punits; }
void cfg_set_punit_count(int n) { st().punits = n; }
int unit_count() { return vcmd_count() != 0 ? vcmd_count() : cfg_cmd_linecount(); }

cfg_host *cfg_allow_head() { return &st().allow; }
int cfg_allow_add(cfg_host *h) {
    if (!h) return -1;
    ring_append(&st().allow, h);
    st().owned.push_back(h);
    return 0;
}

// ----------------------------------------------- remote-instance choice

cfg_sockaddr *daxonxhstsel(const char *grp, const cfg_sockaddr *a, int mode) {
    cfg_grp *gp = cfg_grp_find(grp);
    if (!gp) return nullptr;
    cfg_host *head = &gp->hosts;
    cfg_host *s = a ? host_of(a)->next : head->next;
    if (mode != HSTSEL_ADDR) {
        auto scan = [&](cfg_host *from, int state) -> cfg_host * {
            for (cfg_host *h = from; h != head; h = h->next)
                if (h->state == state) return h;
            return nullptr;
        };
        cfg_host *f = scan(s, HST_UNTRIED);
        if (!f) f = scan(head->next, HST_UNTRIED);
        if (!f) f = scan(s, HST_REGISTERED);
        if (!f) f = scan(head->next, HST_REGISTERED);
        if (f) return &f->addr;
    }
    if (s != head) return &s->addr;
    if (mode == HSTSEL_FIRST && head->next != head) return &head->next->addr;
    return nullptr;
}

cfg_sockaddr *daxonxhst(const char *grp, const cfg_sockaddr *a) {
    return daxonxhstsel(grp, a, HSTSEL_NEXT);
}
cfg_sockaddr *daxonxhstfirst(const char *grp, const cfg_sockaddr *a) {
    return daxonxhstsel(grp, a, HSTSEL_FIRST);
}
cfg_sockaddr *daxonxhstaddr(const char *grp, const cfg_sockaddr *a) {
    return daxonxhstsel(grp, a, HSTSEL_ADDR);
}

int daxosethststat(const char *grp, const cfg_sockaddr *a, int state) {
    cfg_grp *gp = cfg_grp_find(grp);
    if (!gp || !a) return -1;
    cfg_host *found = nullptr;
    for (cfg_host *h = gp->hosts.next; h != &gp->hosts; h = h->next)
        if (addr_equal(h->addr, *a)) {
            found = h;
            break;
        }
    if (!found) return -1;
    cfg_sockaddr key = found->addr;
    found->state = state;
    tab_state &s = st();
    for (cfg_grp *x = s.chain.next; x != &s.chain; x = x->next)
        for (cfg_host *h = x->hosts.next; h != &x->hosts; h = h->next)
            if (addr_equal(h->addr, key)) h->state = state;
    return 0;
}

cfg_sockaddr *daxohstfailover(const char *grp) {
    cfg_sockaddr *a = daxonxhst(grp, nullptr);
    if (!a) return nullptr;
    daxosethststat(grp, a, HST_FAILED);
    cfg_sockaddr *b = daxonxhstfirst(grp, a);
    if (b) daxosethststat(grp, b, HST_REGISTERED);
    return b;
}

// ------------------------------------------------- command-device paths

int cmddev_add(cmddev_path *p) {
    if (!p) return -1;
    tab_state &s = st();
    p->name[CFG_PATHNAMESZ - 1] = '\0';
    p->wname[CFG_PATHWNAMESZ - 1] = '\0';
    ring_append(&s.paths, p);
    s.owned.push_back(p);
    s.path_byname.insert(p);
    s.path_byptr.assign(p);
    s.pathcount++;
    return 0;
}

int cmddev_pathcount() { return st().pathcount; }

char *cmddev_pathnext(const char *path) {
    cmddev_path *head = &st().paths;
    cmddev_path *p = path ? path_rec(path) : head;
    if (!p || p->next == head) return nullptr;
    return p->next->name;
}

void cfg_paths_clear() {
    // The records stay owned (freed by the reset); only the ring empties.
    tab_state &s = st();
    ring_init(&s.paths);
    s.pathcount = 0;
    s.path_byname.clear();
    s.path_byptr.clear();
}

cmddev_path *cmddev_rec(const char *path) { return path_rec(path); }

char *cmddev_find(const char *name) {
    if (!name) return nullptr;
    auto *e = st().path_byname.find(std::string_view(name));
    return e ? (*e)->name : nullptr;
}

int cmddev_setready(const char *path, int value) {
    cmddev_path *p = path_rec(path);
    if (!p) return -1;
    p->ready = value;
    return 0;
}
int cmddev_unitid(const char *path) {
    cmddev_path *p = path_rec(path);
    return p ? p->unit : -1;
}
int cmddev_port(const char *name) {
    cmddev_path *p = path_rec(cmddev_find(name));
    return p ? p->port : 255;
}
int cmddev_tid(const char *name) {
    cmddev_path *p = path_rec(cmddev_find(name));
    return p ? p->tid : 255;
}
int cmddev_lun(const char *name) {
    cmddev_path *p = path_rec(cmddev_find(name));
    return p ? p->lun : 255;
}
int cmddev_fcaddr(const char *name) {
    cmddev_path *p = path_rec(cmddev_find(name));
    return p ? p->fcaddr : 255;
}
uint8_t *cmddev_addr_ref(const char *path) {
    cmddev_path *p = path_rec(path);
    return p ? &p->port : nullptr;
}
uint8_t *cmddev_fcaddr_ref(const char *path) {
    cmddev_path *p = path_rec(path);
    return p ? &p->fcaddr : nullptr;
}
int32_t *cmddev_protect_ref(const char *path) {
    cmddev_path *p = path_rec(path);
    return p ? &p->protect : nullptr;
}
int32_t *cmddev_flag6_ref(const char *path) {
    cmddev_path *p = path_rec(path);
    return p ? &p->attr6 : nullptr;
}
int32_t *cmddev_flag5_ref(const char *path) {
    cmddev_path *p = path_rec(path);
    return p ? &p->attr5 : nullptr;
}
int32_t *cmddev_flag4_ref(const char *path) {
    cmddev_path *p = path_rec(path);
    return p ? &p->attr4 : nullptr;
}
uint8_t *cmddev_opened_ref(const char *path) {
    cmddev_path *p = path_rec(path);
    return p ? &p->opened : nullptr;
}
int cmddev_protect(const char *path) {
    cmddev_path *p = path_rec(path);
    return p ? p->protect : 0;
}
int cmddev_opened(const char *path) {
    cmddev_path *p = path_rec(path);
    return p ? p->opened : 0;
}

char *cmddev_altpath(const char *path, int u) {
    tab_state &s = st();
    cmddev_path *head = &s.paths;
    cmddev_path *p = path_rec(path);
    if (path && !p) return nullptr;
    cmddev_path *start = head->next;
    if (p) {
        p->ready = 0;
        u = p->unit;
        start = p->next;
    }
    for (cmddev_path *x = start; x != head; x = x->next)
        if (x->unit == u && x->ready) {
            if (p) set_retry(u, 0);
            return x->name;
        }
    for (cmddev_path *x = start; x != head; x = x->next)
        if (x->unit == u) return x->name;
    int *retry = punit_retry_ref(u);
    if (!retry) return nullptr;
    if (*retry != 0) {
        *retry = 0;
        return nullptr;
    }
    for (cmddev_path *x = head->next; x != head; x = x->next)
        if (x->unit == u) {
            *retry = 1;
            return x->name;
        }
    return nullptr;
}

char *cmddev_altpath_nowrap(const char *path, int unitid) {
    tab_state &s = st();
    cmddev_path *head = &s.paths;
    cmddev_path *p = path_rec(path);
    if (path && !p) return head->name;
    int u;
    cmddev_path *start = head->next;
    if (p) {
        p->ready = 0;
        u = p->unit;
        start = p->next;
    } else {
        u = vunit_to_unit(unitid);
    }
    for (cmddev_path *x = start; x != head; x = x->next)
        if (x->unit == u && x->ready) {
            set_retry(u, 0);
            return x->name;
        }
    for (cmddev_path *x = start; x != head; x = x->next)
        if (x->unit == u) return x->name;
    return head->name;
}

char *cmddev_nextpath_p(const char *path, int u) {
    tab_state &s = st();
    cmddev_path *head = &s.paths;
    cmddev_path *p = path_rec(path);
    if (path && !p) return nullptr;
    if (p) {
        u = p->unit;
        for (cmddev_path *x = p->next; x != head; x = x->next)
            if (x->unit == u) {
                set_retry(u, 0);
                return x->name;
            }
        for (cmddev_path *x = head->next; x != p; x = x->next)
            if (x->unit == u) {
                set_retry(u, 0);
                return x->name;
            }
        return nullptr;
    }
    for (cmddev_path *x = head->next; x != head; x = x->next)
        if (x->unit == u && x->ready) {
            set_retry(u, 0);
            return x->name;
        }
    for (cmddev_path *x = head->next; x != head; x = x->next)
        if (x->unit == u) {
            set_retry(u, 0);
            return x->name;
        }
    return nullptr;
}

char *cmddev_nextpath(const char *path, int unitid) {
    int u = vunit_to_unit(unitid);
    if (u < 0 || u >= punit_count()) return nullptr;
    return cmddev_nextpath_p(path, u);
}

char *daxocmddev(const char *path, int unitid) {
    int u = vunit_to_unit(unitid);
    if (u < 0 || u >= punit_count()) return nullptr;
    if (!path) return unit_curcmddev(unitid);
    char *cur = punit_curcmddev(u);
    const char *q = path;
    for (int i = 0; i < st().pathcount; i++) {
        q = cmddev_nextpath(q, unitid);
        if (!q || q == cur) break;
        if (cmddev_opened(q)) return const_cast<char *>(q);
    }
    dg_log("daxocmddev: not found a previous open cmddev(ID:%d,%s).\n", unitid, cur ? cur : "");
    return nullptr;
}

namespace {
cmddev_path *unit_firstpath(int unitid) {
    if (unitid == -1) return nullptr;
    int u = vunit_to_unit(unitid);
    if (u >= punit_count()) u = punit_vdkc_unit(u);
    if (u < 0) return nullptr;
    return path_rec(cmddev_nextpath_p(nullptr, u));
}
}  // namespace

int unit_cmddev_protect(int unitid) {
    cmddev_path *p = unit_firstpath(unitid);
    return p ? p->protect : 0;
}
int unit_cmddev_flag6(int unitid) {
    cmddev_path *p = unit_firstpath(unitid);
    return p ? p->attr6 : 0;
}
int unit_cmddev_flag5(int unitid) {
    cmddev_path *p = unit_firstpath(unitid);
    return p ? p->attr5 : 0;
}
int unit_cmddev_flag4(int unitid) {
    cmddev_path *p = unit_firstpath(unitid);
    return p ? p->attr4 : 0;
}
int punit_cmddev_flag4(int u) {
    if (u == -1) return 0;
    if (u >= punit_count()) u = punit_vdkc_unit(u);
    if (u < 0) return -1;
    cmddev_path *p = path_rec(cmddev_nextpath_p(nullptr, u));
    return p ? p->attr4 : -1;
}

// ------------------------------------------------ virtual-storage lookups

int punit_byserial(int serial) {
    for (int u = 0; u < punit_count(); u++)
        if (punit_serial(u) == serial) return u;
    return -1;
}

int punit_byvserial(int vserial) {
    for (int u = 0; u < punit_count(); u++) {
        vdkc_info *h = punit_vdkc_head(u);
        if (!h) continue;
        for (vdkc_info *e = h->next; e != h; e = e->next)
            if (e->vserial == vserial) return u;
    }
    return -1;
}

int punit_byunitserial(int unitid) { return punit_byvserial(unit_serial(unitid)); }

int vdkc_info_setmark(vdkc_info *e) {
    if (e) e->tried = 1;
    return 0;
}
int vdkc_info_clrmark(vdkc_info *e) {
    if (e) e->tried = 0;
    return 0;
}
int vdkc_info_mark(const vdkc_info *e) { return e ? e->tried : 0; }

int punit_vdkc_unit(int u) {
    vdkc_info *h = punit_vdkc_head(u);
    if (!h || h->vnext == h) return -1;
    return h->vnext->punit;
}

int vdkc_find_unit(int u, int l, int v, vdkc_info **c, vdkc_info *e) {
    vdkc_info *head = punit_vdkc_head(u);
    if (!c) return -1;
    if (!head || head->vnext == head) {
        *c = nullptr;
        return -1;
    }
    int serial = punit_serial(u);
    auto match = [&](const vdkc_info *x) {
        if (x->vserial != serial) return false;
        if (l == -1 && v == -1) return true;
        for (int i = 0; i < x->vlun_count && x->vluns; i++) {
            const uint8_t *b = x->vluns[i].b;
            if (l != -1 && ((b[0] << 8) | b[1]) != l) continue;
            if (v != -1 && b[2] != v) continue;
            return true;
        }
        return false;
    };
    for (vdkc_info *x = *c ? (*c)->vnext : head->vnext; x != head; x = x->vnext)
        if (!x->tried && match(x)) {
            *c = x;
            return x->punit;
        }
    if (e) {
        for (vdkc_info *x = e->vnext; x != e; x = x->vnext) {
            if (x == head) continue;
            if (match(x)) {
                *c = x;
                return x->punit;
            }
        }
    } else {
        for (vdkc_info *x = head->vnext; x != head; x = x->vnext)
            if (match(x)) {
                *c = x;
                return x->punit;
            }
    }
    *c = nullptr;
    return -1;
}

// ------------------------------------------------------------------ reset

void cfg_tab_reset() {
    if (!g) return;
    // Records from the blocks go with their block.
    std::vector<cfg_dev *> &b = g->devblocks;
    std::sort(b.begin(), b.end(), std::less<cfg_dev *>());
    auto in_block = [&b](void *p) {
        auto *d = static_cast<cfg_dev *>(p);
        auto it = std::upper_bound(b.begin(), b.end(), d, std::less<cfg_dev *>());
        return it != b.begin() && !std::less<cfg_dev *>()(*(it - 1) + kDevBlock - 1, d);
    };
    for (void *p : g->owned)
        if (b.empty() || !in_block(p)) free(p);
    tab_state *old = g;
    g = new tab_state();
    init_heads(g);
    g->take_storage(*old);
    delete old;
}

cfg_grp *cfg_grp_chainhead() { return &st().chain; }
void cfg_tab_adopt(void *p) {
    if (p) st().owned.push_back(p);
}
