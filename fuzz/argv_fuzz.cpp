// Command lines and interactive input: splitting and the option pre-scan.
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/pairstat.h"
#include "foundation/runstate.h"
#include "foundation/shellutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static auto rec = std::make_unique<argv_rec>();
    if (size == 0) return 0;
    int sep = data[0];
    size_t n = size - 1 < static_cast<size_t>(ARGV_LINE - 1) ? size - 1 : ARGV_LINE - 1;
    memcpy(rec->line + 1, data + 1, n);
    // The record is static, so this NUL cuts off what a longer earlier input left behind; with n
    // at ARGV_LINE - 1 the line is full and gets no NUL.
    if (n + 1 < static_cast<size_t>(ARGV_LINE)) rec->line[n + 1] = '\0';
    split_argv("fuzz", rec.get(), sep);
    if (rec->word_count < 1 || rec->word_count > ARGV_WORDS) __builtin_trap();
    // Clears what the pre-scan of an earlier input may have set, so runs start alike.
    ctl_runstate_reset();
    inst_reset();
    for (int i = 1; i < rec->word_count; ++i)
        if (opt_prescan(rec->words[i]) < 0) break;
    return 0;
}
