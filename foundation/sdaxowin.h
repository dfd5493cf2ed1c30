// Windows host layer: SCSI identity, device control, drives, disk naming
// and command-device lookup.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/scsi.h"

// The SCSI identity of one array unit.
struct sdev_inqinfo {
    uint8_t cmddev;      // 1: a command device ("-CM" before the product's first blank)
    char devname[50];    // left empty here; callers may name their copy
    char vendor[9];      // INQUIRY vendor identification
    char product[17];    // INQUIRY product identification
    int32_t serial;      // the array's serial number
    int32_t ldev;        // LDEV number
    char port[13];       // array port, such as CL1-A
    uint8_t volattr[4];  // remote copy, in-array MU#0..2: 1 SMPL, 2 P-VOL, 3 S-VOL
    int32_t grp_valid;   // 1 when grp holds data
    uint8_t grp[7];      // group hi, lo, kind, SSID hi, lo, (unused), CTGID
    uint8_t hg_valid;    // 1 when hg holds the host-group number
    uint16_t hg;         // host-group number of the path
};

// The "device failed" answer of sdev_inq83 and getscport for a device named
// by number (the Windows layer's -1 pointer).
inline sdev_inqinfo *sdev_inq_err() { return reinterpret_cast<sdev_inqinfo *>(intptr_t(-1)); }
inline plat::scsi_address *scport_err() { return reinterpret_cast<plat::scsi_address *>(intptr_t(-1)); }

// Size of the pass-through data area; decoders read only inside it.
constexpr size_t SDEV_DATA_AREA = 512;

// The SCSI identity of PhysicalDrive<drive> (name null) or of the named
// device: the static identity record, null when the unit is not an array
// unit or the SCSI command failed, sdev_inq_err() when the drive named by
// number cannot be opened or queried or its LDEV is invalid.
sdev_inqinfo *sdev_inq83(int page83, int report, int drive, const char *name);

// Decoders of the INQUIRY answers, on the data area (SDEV_DATA_AREA bytes,
// of which len were delivered); they fill info. Used by sdev_inq83.
enum : int {
    INQ_DONE = 0,       // identity complete
    INQ_NEED83 = 1,     // ask page 0x83 for serial, LDEV and port
    INQ_NOTRAID = -1,   // not an array unit (or a short page)
    INQ_BADPORT = -2,   // port index out of range (*bad holds it)
    INQ_BADLDEV = -3,   // LDEV outside 0..65279 (*bad holds it)
};
int sdev_decode_std(const uint8_t *data, size_t len, sdev_inqinfo *info);
int sdev_decode_83(const uint8_t *data, size_t len, sdev_inqinfo *info, int *bad);

// Builds the data area from the storage driver's copies; 1 done, 0 failed.
int qryprop_inq(plat::device &dev, uint8_t *data);
int qryprop_inq83(plat::device &dev, uint8_t *data);

// Port text of a port-table index 0..255, null outside.
const char *sdev_porttext(int index);

// The array serial number of a command device (its system-data sector);
// -1 cannot open or bad serial digits, -2 cannot seek, -3 short read,
// -4 no signature.
int chkcmddev(const char *devname);
// The signature test on one sector (512 bytes): the serial or -4 / -1.
int chkcmddev_sector(const uint8_t *sector);

// Opens a device by name for the given plat::DEV_* access (0: device
// control only); a mounted directory \\.\X:\dir opens the volume mounted
// there.
bool sdaxowin_open(plat::device &dev, const char *name, unsigned access);

// Volume and bus control; op 1 lock (flush), 2 find new devices, 3 rescan
// bus, 4 dismount, 5 lock for unmount, 6 lock for sync, 7 open only.
// 1 done, 2 busy volume only flushed, -1 busy volume for unmount, 0 failure.
int setioctl(const char *devname, int op);

int isdrive(int fixed_only, int letter);
const char *qrydrive(int fixed_only, int letter, const char *text);
int getwindrv();
const char *phtoldrive(const char *target);

// The inquiry cache: the SCSI bus data of one port driver.
struct scsi_inqdata {  // one unit entry, as the port driver lays it out
    uint8_t path, target, lun, claimed;
    uint32_t inqlen;
    uint32_t next;  // offset of the next entry from the start of the bus data, 0 none
    uint8_t inq[1];
};
static_assert(offsetof(scsi_inqdata, inqlen) == 4 && offsetof(scsi_inqdata, inq) == 12);

int setinqinfo(int report, int port);
// The standard INQUIRY data of a unit (a copy, vendor cut to 7 and product
// to 15 characters), null when the port does not report it.
const uint8_t *getinqinfo(int report, int port, int path, int target, int lun, int *iid);
const scsi_inqdata *nextinqinfo(int port, int *bus, const scsi_inqdata *prev, int *iid);
// Vendor (7) and product (15 characters) of an entry, NUL-terminated, for
// listings; the cached data stays whole.
void inqentry_ids(const scsi_inqdata *e, char vendor[8], char product[16]);
void inqcache_reset();

plat::scsi_address *getscport(int report, int drive);

struct vol_info {
    char label[101];
    uint32_t serial;
    char fs[11];
};
vol_info *getvolfmt(int report, int letter, const char *path);
int setvollbl(int letter, const char *label);

// Disk naming and command-device lookup. The finddrive cursor: 1 starts
// the numeric mode for the word, 2 continues it; any other value (0 to
// start) is the DOS-name cursor of finddosdev for the prefix word. devname
// holds 512 characters, dispname 256.
int finddrive(int64_t *cursor, int *extent, const char *word, char *devname, char *dispname);
const char *getdiskname(const char *volname);
const char *fntophdr(const char *devname);
const char *cmddev_tophdr(const char *devname);

// The cached command devices of cmddev_tophdr.
struct cmddev_node {
    cmddev_node *next;
    cmddev_node *prev;
    int32_t serial;
    int32_t ldev;
    uint8_t hg_valid;
    uint16_t hg;
    char port[10];
    char devname[66];
};
void cmddev_reset();  // tests: forget the cached list

// The command-device name "\\.\CMD-<serial>-<LDEV>-<port>[-<host group>]"
// (hg < 0: none); the length, or -1 when it does not fit.
int cmddev_name(int serial, int ldev, const char *port, int hg, char *out, size_t size);
// True when the given name selects that command device: its full name
// begins with the given name (case-insensitive) and the given name ends at
// the end of a whole component (serial, LDEV, port, host group) or just
// after the '-' that follows one.
bool cmddev_match(const char *given, int serial, int ldev, const char *port, int hg);

// Mode 1 switches console input echo off, any other value on; 1 on
// success, 0 when there is no console input.
int setconecho(int mode);
