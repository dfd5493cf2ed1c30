// The monitor's per-volume services: the status read, the readings of a
// SHOWPAIR reply, the walk over a group's devices, the volume lookup, the
// protect-mode check and the group-wide wait evaluation.
#pragma once
#include <cstdint>

struct vol_addr;
struct cmddev_req;
struct wtevt_rec;

// Reads the status of req's volume (436 bytes into req->data). Code 0x21
// on an in-array S-VOL of MU 0 goes on to its P-VOL, 0x22 on an in-array
// P-VOL to its S-VOL; both are sent as 0x20. Mode 1 checks protection first.
// 0, EX_INVMUN for an MU the unit lacks, the check's or the read's code, or EX_ENLDEV
// when the partner does not name this volume back (logged).
int mon_volstat(int mode, cmddev_req *req);

// Derived readings of a SHOWPAIR reply's data area (at least 121 bytes):
// the status code 0..14 (10 and 11 derived from bytes 104 and 120), the
// attribute (1 SMPL, 2 P-VOL, 3 S-VOL) and the fence 0..4, plus 10 when
// byte 42 has bit 0.
int mon_rpl_status(const uint8_t *d);
int mon_rpl_attr(const uint8_t *d);
int mon_rpl_fence(const uint8_t *d);
// The name of a volume type for messages, by kind (0 remote copy, 1
// in-array) and the reply's byte-105 flags.
const char *mon_vtypeword(int kind, int flags);
// The mask bit of a status code: 1 << code for 0..14, bit 31 otherwise.
uint32_t mon_statbit(int code);

// The device iterator of a group: (group, previous device or null) -> next.
typedef const char *(*mon_deviter)(const char *grp, const char *dev);
// The value -1 as a device pointer: an address error with *errcd.
inline const char *mon_targerr() { return reinterpret_cast<const char *>(static_cast<intptr_t>(-1)); }
// Addresses req to a device of group grp in a chain: without prev the
// first device, or the one named dev; with prev the one after it (none when
// dev names one), or prev again with mode bit 0. *grpio keeps the group
// between calls. The device's name; null at the end or for an unknown group;
// mon_targerr() with *errcd EX_ENLDEV when its LDEV list is empty or out of range.
const char *mon_gettarg(mon_deviter iter, cmddev_req *req, const char *grp, const char *dev, const char *prev,
                        const char **grpio, int mode, int *errcd, int chain);
// Finds vol (serial, LDEV, MU by its kind; one unit, or all when its unit is
// out of range) in the tables: group_out (32 bytes) and vol's address from
// the first entry, vol->rcode 1 when more or linked entries name it. Mode 1
// registers name as the LDEV's device file, else name (64 bytes) gets the
// registered one; *found 1 when the MU is registered; bitmap (9 bytes, may
// be null) gets the MU bits. 0, or EX_ENODEV when not found or out of range.
int mon_tblsrch(int mode, char *group_out, vol_addr *vol, char *name, int *found, uint8_t *bitmap);
// Device files still to register: device lines' first LDEVs entered, less
// LDEVs registered.
int mon_unregcnt();
// Puts the group-top answer of req's volume into its data area (group at
// 297, device 329, device file 361, MU bits 425) and sets rcode: 219 when
// the unit's protection is unknown, 213 when protected and not registered.
// The table search's result.
int mon_grptoppst(cmddev_req *req);
// Whether req's volume may be operated: 0 when its unit is not protected,
// the table search's result when the volume is registered, EX_ENOUNT when the
// unit's protection is unknown, else EX_ENPERM.
int mon_permchk(cmddev_req *req);
// Reads w's group (or device) and evaluates the wait into w: status bits,
// the outside flag and the first device's readings. A walk resumed with
// attr 255 stops at the first device outside the mask and keeps a resume
// token in w. 0, EX_ENQVOL, EX_EXTCTG or EX_ENQCTG when the devices disagree, EX_EVOLCE for a
// device of the wrong attribute, -9 for none, an address error's or a
// read's code; w->attr says which.
int mon_waitstat(wtevt_rec *w);
// Reads req's volume (length bytes) with the group-top answer and the
// unit's micro versions (bytes 434, 435); for an in-array S-VOL, req
// becomes its P-VOL's reading. 0, a read's code, or EX_ENODEV when no P-VOL
// names it.
int daxowrrdp(cmddev_req *req, int length);
