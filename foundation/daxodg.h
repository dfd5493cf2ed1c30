// Diagnostics: log and trace writers, hex dumps, error records, the
// system-error report and the event log.
#pragma once
#include <cstdarg>
#include <cstdint>

#if defined(__GNUC__)
#define DG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DG_PRINTF(f, a)
#endif

struct osd_file;

// A sink callback; nonzero means the text was taken.
typedef int (*dg_sink_fn)(const char *text);

// Trace control. Flags: 0x1 default marker, 0x2 trace on, 0x4 no trace
// file, 0x8 trace file buffered.
enum : uint32_t { TRC_DEFAULT = 0x1, TRC_ON = 0x2, TRC_NOFILE = 0x4, TRC_BUFFERED = 0x8 };
struct trc_ctl {
    uint32_t flags;
    uint8_t level;
    uint8_t mask[64];  // category n is bit (1 << (n % 8)) of byte n / 8
};

// The category list of dg_trclvl ends with this number; 510 is general.
constexpr int DG_CAT_END = 511;
constexpr int DG_CAT_GENERAL = 510;

trc_ctl *dg_trcctl();
inline bool dg_trace_on() { return (dg_trcctl()->flags & TRC_ON) != 0; }

int dg_log(const char *fmt, ...) DG_PRINTF(1, 2);
int dg_lograw(const char *fmt, ...) DG_PRINTF(1, 2);
int dg_vlograw(const char *fmt, va_list ap);
int dg_trc(const char *fmt, ...) DG_PRINTF(1, 2);
int dg_trcraw(const char *fmt, ...) DG_PRINTF(1, 2);
int dg_vtrc(const char *fmt, va_list ap);
int dg_vtrcraw(const char *fmt, va_list ap);
// level, category numbers ending with DG_CAT_END, then a format and its
// values (levels below 100 and from 200) or title, address, length (100-199).
int dg_trclvl(int level, ...);
int dg_hexdump(int to_log, const char *title, const void *data, int length);
int dg_logput(const char *text);
int dg_trcput(const char *text);
void dg_setsink(dg_sink_fn log, dg_sink_fn trc);
void dg_setdefsink(dg_sink_fn log, dg_sink_fn trc);
int dg_exit();

// Error records. kind & 3: 0 system call (the call name comes first, then
// a format), 1 system-call record without detail, 2/3 generic record; with
// 0x4 the text is "Internal Error" and no format follows.
int dg_seterr(int kind, const char *src, int line, ...);
int dg_prterr();
void dg_clrerr();  // zeroes the whole error state
int dg_evlog(int severity, const char *fmt, ...) DG_PRINTF(2, 3);
