// Windows host layer: the mount-point table read from mountvol.exe, and the
// DOS device names (walk, query, open, define).
#pragma once
#include <cstdint>

struct mntvol_node {
    mntvol_node *next;
    mntvol_node *prev;
    char dir[256];  // E:\mnt\data, without a trailing backslash
    char vol[128];  // Volume{...}, without \\?\ and the trailing backslash
};

// Builds the table unless it exists.
void mntvol_load();
// Drops the table (all nodes freed); the next use builds it again.
void mntvol_free();
// The next directory mount point of letter after prev (the first when prev
// is null), or null at the end. The text lives until the table is dropped.
const char *mntvol_find(int letter, const char *prev);
// The volume name mounted at dir (exact, case-sensitive), or null.
const char *mntvol_resolve(const char *dir);

// A finddosdev / findLDMobj cursor: 0 at the start, then an opaque token
// (never 1 or 2).
typedef int64_t dosdev_cursor;

// DefineDosDevice, or mountvol.exe for a directory mount point; 1 done, 0
// failed. USE_MOUNTVOL_P makes an unmount run mountvol.exe with /P.
int defdosdev(uint32_t flags, const char *name, const char *target);
// QueryDosDevice of name (null: the full list); characters stored, 0 on
// failure.
uint32_t qrydosdev(const char *name, char *out, uint32_t size);
// As qrydosdev, with mounted directories resolved to their volume.
uint32_t qrydosdev_mp(const char *name, char *out, uint32_t size);
// CreateFile of a device name, with mounted directories resolved; -1 on
// failure.
intptr_t opendev(const char *name, uint32_t access, uint32_t share, uint32_t disposition,
                 uint32_t flags);
// The next DOS device name matching prefix ("LETALL": every drive letter)
// as \\.\ + name into out; 1, or 0 at the end. A drive letter is followed
// by its directory mount points; a directory prefix walks mount points.
int finddosdev(dosdev_cursor *k, const char *prefix, char *out, uint32_t size);
// The next Volume{} name whose target equals path (comp null), or begins
// with path and ends in the component comp; 1 with \\.\ + name in vol and
// its target in target (256 characters each), 0 when none matches.
int findLDMobj(dosdev_cursor *k, const char *path, const char *comp, char *vol, char *target);

// Drops the DOS device list, so that the next walk reads it again (after a
// change made elsewhere).
void dosdev_dropcache();

// Test seams: drop both caches and read QRY_BUF_SZ again; run another
// program in place of the system's mountvol.exe (null: the system's); the
// full path that will be run; the size of the DOS device list buffer.
void sdaxowin_dosdev_reset();
void sdaxowin_set_mountvol(const char *path);
bool sdaxowin_mountvol_path(char *out, uint32_t size);
uint32_t sdaxowin_dosdev_bufsize();
