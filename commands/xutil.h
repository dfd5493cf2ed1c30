// The -x host utilities: environment, sleep, command-device and port scans,
// the drive listings, sync, mount and unmount of drives and volumes, and
// the lookup from a host disk to its array serial and LDEV number. They
// work on the host alone; nothing here talks to the daemon.
#pragma once
#include <cstddef>
#include <cstdint>

struct sdev_inqinfo;
struct ldev_search;

// The option callback's entry: words[0] the program name, words[1] the
// option word without '-', words[2] the sub-command, words[3..] its
// arguments. 0 or a negative result code.
int x_dispatch(int count, char **words);
void x_usage(const char *prog);

// The sub-commands: n counts the sub-command words, w[0] is the
// sub-command itself.
int x_setenv(const char *prog, int n, char **w);
int x_usetenv(const char *prog, int n, char **w);
int x_env(const char *prog, int n, char **w);
int x_sleep(const char *prog, int n, char **w);
int x_findcmddev(const char *prog, int n, char **w);
int x_drivescan(const char *prog, int n, char **w);
int x_portscan(const char *prog, int n, char **w);
int x_sync(const char *prog, int n, char **w, int wait);
int x_mount(const char *prog, int n, char **w);
int x_umount(const char *prog, int n, char **w, int wait);

// A number range in one text: the first run of digits, then the first run
// of digits after it (the first again when none); low <= high. -1 when the
// text holds no digit.
int x_range(const char *text, int *low, int *high);

// Kind 0: physical drives low..high; kind 1: drive letters low..high (1 =
// A) and, when the range reaches past Z, the Volume{} names.
void scancmddev(int kind, int low, int high);
void scanport(int low, int high);
// Form 0: physical drives low..high; form 1: drive letters low..high with
// their directory mount points.
void listdrive(int form, int low, int high);

// The unmount-mode answer of syncdrive and umntdrive for a drive letter
// that has no file-system target: the caller removes the letter anyway.
inline const char *sync_nofs() { return reinterpret_cast<const char *>(intptr_t(1)); }

// Mode 1 flush, 0 prepare for unmount. by_letter 1: text is a drive letter
// or a mounted directory on letter number `number` (null: the letter);
// 0: text is a device form with its number (-1 a Volume{} name).
// wait_ticks -1 no wait, 0 reopen once after the lock, above 0 reopen and
// sleep. The device text (static until the next call), null on failure,
// or sync_nofs().
const char *syncdrive(int mode, int by_letter, int number, const char *text, int wait_ticks);
// Mounts device text or disk/partition at drive text; the target mounted
// (static), or null.
const char *mntdrive(int letter, int disk, int part, const char *devtext, const char *drive);
const char *umntdrive(int letter, const char *drive, int wait_ticks);

// The SCSI identity of the Harddisk a device text names (its last \Dsk
// component, else the whole text); a static copy whose devname holds
// "Harddisk<n>", null when there is none.
sdev_inqinfo *inqdevice(const char *text);
// Flags of the discovery search record that its callers keep for
// themselves: the port text names the host group too; the search starts
// from a host device; a caller's own mark, cleared for a fresh search.
enum : uint32_t { LDEVS_F_HGPORT = 0x8, LDEVS_F_BYDEV = 0x10, LDEVS_F_MARK40 = 0x40 };

// The -d device form: dev (size bytes, at least 64 for the host-group
// form) becomes the port text, serial and ldev are stored; 0, or -29 when
// no LDEV maps. rec may be null.
int devtoldev(char *dev, size_t size, int *serial, int *ldev, ldev_search *rec);
