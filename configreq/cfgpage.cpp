/*
 * Runs paged queries from a layout description. cfg_page_run sends page 0, reads its count and
 * hands over to cfg_page_rest, which sizes one zeroed buffer, stores page 0 in it and then
 * requests the later pages in order, each at its stride offset. The buffer and its length go into
 * the record field that the layout names, and whoever holds the record frees them through
 * cfg_list_free. The page and size calculations are pure functions of the layout and the count, so
 * they can be tried without a daemon.
 */
#include "configreq/cfgpage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/exitcodes.h"

namespace {

void *(*g_alloc)(size_t) = nullptr;

// Largest buffer the engine asks for: beyond it no allocator could answer.
constexpr uint64_t kMaxBytes = PTRDIFF_MAX;

struct slot {
    uint8_t **ptr;
    size_t *len;
};

// Pairs a list pointer with its length, so the engine updates both together whichever field the
// layout picks. The addresses point into the record and last only as long as it does.
slot slot_of(cfgreq_res *r, cfg_target t) {
    switch (t) {
    case cfg_target::hst_list: return {&r->hst_list, &r->hst_list_len};
    case cfg_target::map_list: return {&r->map_list, &r->map_list_len};
    case cfg_target::list: return {&r->list, &r->list_len};
    case cfg_target::sslist: return {&r->sslist, &r->sslist_len};
    case cfg_target::cache_list: return {&r->cache_list, &r->cache_list_len};
    case cfg_target::rsg_list: return {&r->rsg_list, &r->rsg_list_len};
    }
    return {&r->list, &r->list_len};
}

// Stores one page's entries at offset off of the buffer, clipped to it.
int store_page(const cfg_page_spec &s, const cfg_frame &f, int page, uint8_t *buf, uint64_t bytes,
               uint64_t off, void *user) {
    // The request count and the buffer size follow separate rules, so a page may start past the
    // end, and its entries are then dropped without an error. A partial fit is cut: with 100
    // bytes, a stride of 64 and 64 bytes to copy, page 1 stores 36.
    if (off >= bytes) return 0;
    uint64_t room = bytes - off;
    if (s.put) return s.put(f, page, buf + off, static_cast<size_t>(room), user);
    uint64_t n = static_cast<uint64_t>(s.copy_bytes) < room ? static_cast<uint64_t>(s.copy_bytes) : room;
    return f.copy_out(buf + off, s.entries_at, static_cast<int>(n)) < 0 ? EX_INVARG : 0;
}

}  // namespace

// A per_page of zero or less is taken as 1 to avoid dividing by zero. The two dividing rules part
// at exact multiples: for 12 entries at 12 a page, div_plus1 gives 2 pages and minus1_div gives 1.
// No rule returns 0.
uint64_t cfg_page_count(const cfg_page_spec &s, uint64_t count) {
    uint64_t pp = s.per_page > 0 ? static_cast<uint64_t>(s.per_page) : 1;
    switch (s.rule) {
    case cfg_pages::div_plus1: return count / pp + 1;
    case cfg_pages::minus1_div: return count == 0 ? 1 : (count - 1) / pp + 1;
    case cfg_pages::as_given: return count == 0 ? 1 : count;
    case cfg_pages::per_entry: return count == 0 ? 1 : count;
    case cfg_pages::first_only: return 1;
    }
    return 1;
}

uint64_t cfg_page_bytes(const cfg_page_spec &s, uint64_t count, uint64_t pages) {
    uint64_t pp = s.per_page > 0 ? static_cast<uint64_t>(s.per_page) : 1;
    uint64_t stride = s.stride > 0 ? static_cast<uint64_t>(s.stride) : 0;
    uint64_t esz = s.entry_size > 0 ? static_cast<uint64_t>(s.entry_size) : 0;
    uint64_t n = 0;
    // Every factor is below 2^32, so one product cannot wrap.
    switch (s.buf) {
    case cfg_buf::pages: n = pages * stride; break;
    case cfg_buf::div_plus1: n = (count / pp + 1) * stride; break;
    case cfg_buf::entries: n = count * esz; break;
    case cfg_buf::own: n = s.own_bytes ? s.own_bytes(count, s) : 0; break;
    }
    // These three steps depend on their order. A first_only layout replaces the computed size with
    // one stride, no_buffer then overrides even that for a count of 0, and one_page only fills in
    // a size that is still 0.
    if (s.rule == cfg_pages::first_only) n = stride;
    if (count == 0 && s.zero == cfg_zero::no_buffer) return 0;
    if (n == 0 && s.zero == cfg_zero::one_page) n = stride;
    return n;
}

void cfg_list_free(cfgreq_res *res, cfg_target t) {
    if (!res) return;
    slot sl = slot_of(res, t);
    std::free(*sl.ptr);
    *sl.ptr = nullptr;
    *sl.len = 0;
}

void cfgpage_set_alloc(void *(*alloc)(size_t)) { g_alloc = alloc; }

int cfg_page_run(cfg_frame &f, const char *cmd, void *user) {
    const cfg_page_spec *sp = f.row().page;
    cfgreq_res *res = f.res();
    if (!sp || !res) {
        f.fail(EX_INVARG);
        return f.exchange(cmd);
    }
    const cfg_page_spec &s = *sp;
    // The copy has to be taken before the exchange, because f is read as the reply afterwards.
    const cfg_frame first = f;  // later pages start from page 0's request
    int rc = f.exchange(cmd);
    if (rc < 0) return rc;
    uint64_t count = s.count_width == 4 ? f.get_be32(s.count_at) : f.get_be16(s.count_at);
    // A layout may page by one number and report another, so the value stored here need not be the
    // count that drives the paging below.
    res->count = s.store_at >= 0 ? static_cast<int32_t>(f.get_be16(s.store_at))
                                 : static_cast<int32_t>(static_cast<uint32_t>(count));
    return cfg_page_rest(f, first, s, count, cmd, user);
}

int cfg_page_rest(cfg_frame &f, const cfg_frame &req0, const cfg_page_spec &s, uint64_t count,
                  const char *cmd, void *user) {
    cfgreq_res *res = f.res();
    if (!res) return EX_INVARG;
    // Page 0 decides once how many pages and how big the buffer are; what
    // later pages say about the count changes neither.
    uint64_t pages = cfg_page_count(s, count);
    uint64_t bytes = cfg_page_bytes(s, count, pages);
    slot sl = slot_of(res, s.target);
    if (bytes == 0) {
        *sl.ptr = nullptr;
        *sl.len = 0;
        f.keep();
        return 0;
    }
    if (bytes > kMaxBytes) return EX_ENOMEM;
    auto *buf = static_cast<uint8_t *>(g_alloc ? g_alloc(static_cast<size_t>(bytes))
                                               : std::malloc(static_cast<size_t>(bytes)));
    if (!buf) return EX_ENOMEM;
    std::memset(buf, 0, static_cast<size_t>(bytes));
    *sl.ptr = buf;
    *sl.len = static_cast<size_t>(bytes);
    // With cfg_fail::keep the caller still gets the pages stored so far, with zeros after them,
    // beside the negative code.
    auto failed = [&](int code) {
        if (s.fail == cfg_fail::free_null) cfg_list_free(res, s.target);
        return code;
    };
    int rc = store_page(s, f, 0, buf, bytes, 0, user);
    if (rc < 0) return failed(rc);
    uint64_t stride = s.stride > 0 ? static_cast<uint64_t>(s.stride) : 0;
    cfg_frame g = req0;
    // Until an exchange succeeds g is only a copy of the request, so a one-page query must keep
    // f's answer instead.
    bool later = false;
    for (uint64_t i = 1; i < pages; ++i) {
        g = req0;
        g.word(CFGW_PAGE, static_cast<int32_t>(i));
        if (s.later) s.later(g, static_cast<int>(i), user);
        rc = g.exchange(cmd);
        if (rc < 0) return failed(rc);
        later = true;
        rc = store_page(s, g, static_cast<int>(i), buf, bytes, i * stride, user);
        if (rc < 0) return failed(rc);
    }
    (later ? g : f).keep();
    return 0;
}
