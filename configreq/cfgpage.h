// The paged-query engine of the configuration requests: page 0 gives the
// count, one buffer is allocated from it for every page, and later pages
// are page 0's request with the page word renewed. A page layout is data; a
// family adds rows, and hooks only where its later pages or its entries
// differ.
#pragma once
#include <cstddef>
#include <cstdint>

#include "configreq/cfgframe.h"

// How the number of pages follows from page 0's count.
enum class cfg_pages : uint8_t {
    div_plus1,    // count / per_page + 1
    minus1_div,   // (count - 1) / per_page + 1, 1 for a count of 0
    as_given,     // the count is the number of pages
    per_entry,    // one entry per request: count requests
    first_only,   // page 0 alone
};
// How big the buffer is.
enum class cfg_buf : uint8_t {
    pages,         // pages x stride
    div_plus1,     // (count / per_page + 1) x stride
    entries,       // count x entry_size
    own,           // the layout's own_bytes hook
};
enum class cfg_zero : uint8_t { no_buffer, one_page };
enum class cfg_fail : uint8_t { free_null, keep };
// The record field that receives the buffer (and its length).
enum class cfg_target : uint8_t { hst_list, map_list, list, sslist, cache_list, rsg_list };

struct cfg_page_spec {
    int16_t count_at;    // p offset of page 0's count
    int8_t count_width;  // 2 or 4 (big-endian)
    int16_t store_at;    // p offset of the 16-bit value stored in count; -1: the count itself
    cfg_pages rule;
    cfg_buf buf;
    int32_t per_page;    // entries per page
    int32_t entry_size;
    int16_t entries_at;  // p offset of the first entry
    int32_t copy_bytes;  // bytes a page copies
    int32_t stride;      // offset step of a page in the buffer
    cfg_zero zero;
    cfg_fail fail;
    cfg_target target;
    // cfg_buf::own: the buffer's size in bytes for a count (64-bit).
    uint64_t (*own_bytes)(uint64_t count, const cfg_page_spec &spec);
    // Optional: changes the request of page i beyond its page word.
    void (*later)(cfg_frame &f, int page, void *user);
    // Optional: stores page i's entries at dst (at most room bytes) instead
    // of a plain copy; 0 or a negative result.
    int (*put)(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *user);
};

// Runs a paged query whose page-0 request f has been built: sends every
// page, fills the target field and its length, count, retval and ret_unit.
// 0; -11 (EX_ENOMEM, no line) when the buffer cannot be had; -3 for a
// refused build; or the daemon's negative code (the error line written; the
// buffer freed or kept as the layout says).
int cfg_page_run(cfg_frame &f, const char *cmd, void *user = nullptr);

// The same from page 1 on, for lists that must look at page 0 before they
// know their layout: page 0 has already been answered in f (req0: its
// request as it was sent) and gave count. Fills the layout's target field
// and its length, not res->count. 0, -11, or a later page's negative code.
int cfg_page_rest(cfg_frame &f, const cfg_frame &req0, const cfg_page_spec &s, uint64_t count,
                  const char *cmd, void *user = nullptr);

// Number of pages and buffer bytes for a count (exposed for tests).
uint64_t cfg_page_count(const cfg_page_spec &s, uint64_t count);
uint64_t cfg_page_bytes(const cfg_page_spec &s, uint64_t count, uint64_t pages);

// Frees the buffer of a target field and clears its length.
void cfg_list_free(cfgreq_res *res, cfg_target t);

// Tests and fuzzing: the allocator the engine uses (null: malloc).
void cfgpage_set_alloc(void *(*alloc)(size_t));
