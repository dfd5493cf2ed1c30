// Buffered file objects over the OS file layer: deferred open, a write
// buffer that hands the file chunks of fixed size, latching of short
// records so that they reach the file whole, and a write callback in place
// of the descriptor. Also the debug-print hooks, which do nothing here.
#pragma once
#include <cstdint>

#include "foundation/daxodg.h"
#include "foundation/sdaxofl.h"

// Creates a file object; access is OSD_RDONLY or OSD_WRONLY (with any
// creation flags), flags the OSD_F* creation flags. latch: nonzero value
// given with OSD_FLATCHVAL. wcb: with OSD_FWCB.
int fl_open(const char *path, int mode, int perm, uint32_t flags, osd_file **out, int latch,
            const osd_wcbrec *wcb);
int fl_write(osd_file *f, const void *data, int length);
int fl_read(osd_file *f, void *buf, int size, int min);
int fl_rawwrite(osd_file *f, const void *data, int length);
int fl_flush(osd_file *f);
enum : int { FL_MODE_BUFFER = 32, FL_MODE_LATCH = 64 };
int fl_setmode(osd_file *f, int mode, int on);
int fl_close(osd_file *f);
// Frees an object whose file was never opened (fl_close refuses those).
void fl_free(osd_file *f);

int dbg_printf(const char *fmt, ...) DG_PRINTF(1, 2);
int dbg_printn(const void *p, long n);
int dbg_printp(const void *p);
int dbg_prints(const char *text);
