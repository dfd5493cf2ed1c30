// The command-device protocol: the request record and command block, the
// system-data block the array returns, the open and identification of a
// command device, the per-port attribute query and the release of the
// floatable command LBA; the process-wide I/O buffer they share.
#pragma once
#include <cstddef>
#include <cstdint>

// The volume address: the first 80 bytes of a request record, which the
// monitor keeps per volume and copies into requests.
struct vol_addr {
    uint8_t code;  // command code, in the low byte of word 0
    uint8_t word0[3];
    char devname[32];
    int32_t serial;  // -1: whichever array the unit is
    int32_t ssid;
    int32_t port;  // port 0..255 + (host group + 1) * 10000
    int32_t tid;   // 0xFFFF: none
    int32_t lun;
    int32_t mun;
    uint16_t value;  // as a rule an LDEV number
    uint8_t pad62[2];
    uint8_t flags;  // 0x40 in: GETSV valid; 0x10 set when the extended header went out
    uint8_t rcode;
    uint8_t ctqm;
    uint8_t slpr;
    int32_t fctbl;  // -1 daemon default, 100 no conversion, else 0..4
    int32_t unit;   // unit ID into the selection, physical unit index below it
    uint16_t pad76;
    uint16_t ldevword;
};
static_assert(sizeof(vol_addr) == 80);
static_assert(offsetof(vol_addr, devname) == 4 && offsetof(vol_addr, serial) == 36);
static_assert(offsetof(vol_addr, port) == 44 && offsetof(vol_addr, tid) == 48);
static_assert(offsetof(vol_addr, lun) == 52 && offsetof(vol_addr, mun) == 56);
static_assert(offsetof(vol_addr, value) == 60 && offsetof(vol_addr, flags) == 64);
static_assert(offsetof(vol_addr, rcode) == 65 && offsetof(vol_addr, ctqm) == 66 && offsetof(vol_addr, slpr) == 67);
static_assert(offsetof(vol_addr, fctbl) == 68 && offsetof(vol_addr, unit) == 72);
static_assert(offsetof(vol_addr, ldevword) == 78);

// The request record callers fill: the volume address, then the data area
// that the reply overwrites.
struct cmddev_req : vol_addr {
    uint8_t data[512];
};
static_assert(sizeof(cmddev_req) == 592 && sizeof(cmddev_req) == sizeof(vol_addr) + 512);  // data at 80

// Offsets of the request's data area with a fixed role.
enum : int {
    REQ_REJ_SERIAL = 464,  // rejection: the array's serial, big-endian
    REQ_REJ_VALUE = 472,   // rejection: the request's value, big-endian
    REQ_REJ_SENSE = 480,   // rejection: the sense bytes
};

// The command block: an 8-byte header (12 with the extension of the
// extended form), then the payload. Big-endian numbers.
enum : int {
    CMDBLK_SIZE = 512,
    CMDBLK_PAYLOAD = 8,
    CMDBLK_XPAYLOAD = 12,
    CMDBLK_PAYLEN = 504,
    CMDBLK_XPAYLEN = 500,
};
enum : uint8_t {
    CMDBLK_FLAG = 0x40,     // always set in byte 4
    CMDBLK_XFLAG = 0x10,    // byte 4 of the extended form
    CMDBLK_REPLY_OK = 0xFF, // byte 5 of a reply
};
enum : uint8_t {
    CMD_SHOWPAIR = 32,
    CMD_SHOWPAIR_ALT = 33,  // sent as SHOWPAIR
    CMD_GETCTQM_LK = 17,    // sent as GETCTQM with data byte 4 = 1
    CMD_GETCTQM = 38,
    CMD_PORTQRY = 160,
    CMD_GET_CLI_PARAM = 242,
};
// The GETSV field of the data area (selection of the physical array).
enum : int { REQ_GETSV = 508 };
enum : uint8_t { REQ_GETSV_VALID = 0x40 };

// The command block in its three forms: common (header 0-7, payload 8-511),
// extended for host-group ports (byte 4 also 0x10; host group + 1 and port
// as 16-bit words at 8 to 11; payload 12 to 511) and code-specific (header laid
// out by code, payload 8-511).
struct cmd_blk {
    uint8_t hdr[8];
    union {
        uint8_t payload[CMDBLK_PAYLEN];
        struct {
            uint8_t hgroup[2];
            uint8_t port[2];
            uint8_t payload[CMDBLK_XPAYLEN];
        } x;
    };
};
static_assert(sizeof(cmd_blk) == CMDBLK_SIZE);
static_assert(offsetof(cmd_blk, payload) == CMDBLK_PAYLOAD);
static_assert(offsetof(cmd_blk, x.port) == 10 && offsetof(cmd_blk, x.payload) == CMDBLK_XPAYLOAD);

enum : int { CMDBLK_COMMON = 0, CMDBLK_EXTENDED = 1, CMDBLK_SPECIFIC = 2 };
enum : int { CMDOP_WRRD = 0, CMDOP_WRT = 1 };

// Codes that take the code-specific header: spec_codes on every array but
// TYPE PW, spec_codes_pw on TYPE PW.
bool spec_codes(int code);
bool spec_codes_pw(int code);
int cmdblk_form(int code, int raidtype, int mixport);

// How a block was built: what the reply is checked against.
struct cmdblk_info {
    int op;       // CMDOP_WRRD or CMDOP_WRT
    int form;     // CMDBLK_COMMON, CMDBLK_EXTENDED, CMDBLK_SPECIFIC
    int payoff;   // payload offset in the block
    int paylen;   // payload bytes
    int conv;     // fibre-address conversion applied
    int fctbl;    // table number used
    int etarget;  // the table entry's target (conversion only)
    int tbyte;    // target byte sent
    int lunv;     // LUN value sent
    int wsize;    // bytes written
};

// Builds the block of an order for the request's physical unit (its form,
// fibre-address conversion, payload with the target serial). May change the
// request as the order requires (flags 0x10, code 129's data byte 1, code
// 39's bytes 468-471). 0, or EX_ENOSUP for a host-group port on a unit that
// cannot take the extended form.
int cmdblk_build(int op, cmddev_req *req, int target_serial, uint8_t *blk, cmdblk_info *info);
// The offset in the payload that carries the target serial, -1 none.
int cmdblk_serial_offset(int code, int extcode);
// The reply checks of daxowrrd: 0 when the reply's header matches the block
// sent; for the payload 0, else the conflict number (12, 13, 14).
int cmdblk_check_header(const cmdblk_info *info, const cmddev_req *req, const uint8_t *sent, const uint8_t *reply);
int cmdblk_check_payload(const cmdblk_info *info, int code, const uint8_t *reply);

// The block transfers on the request's physical unit.
int daxowrrd(cmddev_req *req, int length, int target_serial);
int daxowrt(cmddev_req *req, int length, int target_serial);
int unit_portindex(int port, int unitid);

// Device selection: unit ID to physical unit, GETSV field, virtual LDEV.
int daxowrrd_cmd(cmddev_req *req, int length);
int daxowrt_cmd(cmddev_req *req, int length);
int daxowrrd_getsv(cmddev_req *req, int length);
int daxowrt_getsv(cmddev_req *req, int length);
// The virtual LDEV number an order addresses, -1 none.
int cmddev_req_vldev(const cmddev_req *req);

// The seam at daxowrrd_cmd and daxowrt_cmd: a test installs a responder that
// takes every order in place of the selection and the device I/O. It sees
// the request as the caller filled it, answers into its data area and
// returns the result the call returns.
struct cmddev_responder {
    int (*order)(void *ctx, cmddev_req *req, int length, int write_only);
    void *ctx;
};
// nullptr restores the devices.
void cmddev_set_responder(const cmddev_responder *r);

// The system-data block (512 bytes). Offsets:
enum : int {
    SD_SIG = 0,
    SD_SERIAL = 48,
    SD_HVER = 62,
    SD_MVER = 63,
    SD_64 = 64,
    SD_68 = 68,
    SD_SSIDTBL32 = 72,
    SD_ADDR = 104,
    SD_108 = 108,
    SD_FCADDR = 116,
    SD_ATTR = 117,
    SD_CMDLBA = 118,
    SD_MODEL = 121,
    SD_MIXPORT = 122,
    SD_UNITNUM = 124,
    SD_MAXLDEV = 126,
    SD_MAXLUN = 130,
    SD_MAXDAXO = 132,
    SD_MAXVIRN = 133,
    SD_MAXCTG = 134,
    SD_MAXJNLG = 136,
    SD_138 = 138,
    SD_140 = 140,
    SD_SLPRFLAG = 142,
    SD_SLPRMAP = 144,
    SD_176 = 176,
    SD_USED = 178,
    SD_ATTACHED = 180,
    SD_SAME = 182,
    SD_203 = 203,
    SD_CLOCK = 204,
    SD_VSERIAL = 208,
    SD_220 = 220,
    SD_SSIDTBL = 256,
};
extern const char *const SYSDATA_SIG_TYPE01;
extern const char *const SYSDATA_SIG_TYPEPW;
constexpr int SSID_TBL_SIZE = 2048;

// LBAs of this instance: the system-data LBA 0xF000 + instance id + 1 (0xF000
// without an instance) and the default command LBA 0x8000 + instance number
// + 1 (0x8000 without an instance).
int sysdata_lba();
int default_cmdlba();

// The block of the process-wide 8 KB I/O buffer: its first 512-byte-aligned
// address (unbuffered device I/O needs sector alignment).
uint8_t *daxo_iobuf();

// Set while the configuration read opens the command devices: their names
// were converted already.
int cfg_readflag();
void cfg_setreadflag(int value);

// Opens the path (name pointer) as its unit's command device and reads
// the unit's identity from the system-data block: RAID type, model,
// vendor and the block's fields. 0 with the path ready and the unit's
// descriptor kept; EX_CMDIOE when it does not open, seek or read, EX_OPTINV when the
// block is no command device's, or sysdata_copy's failure (logged).
int daxoread(char *path);
// Reads the system-data block through the path again (its unit's open
// descriptor, else one opened for it) and takes the command LBA from it;
// 0 with the path ready, EX_CMDIOE (logged) on failure.
int daxotestread(char *path);
// Makes sure the port attribute of req's port on req's unit is known,
// asking the array through the unit's paths when it is not; 0 when known,
// -3 (logged) for a port out of range, another negative result when no
// path answers.
int daxogetportflag(cmddev_req *req, int length);
// Gives the unit's own command LBA back to the array (a write of its
// number to the system-data LBA); 0 also when there is nothing to give or
// the device is closed, EX_CMDIOE (the unit closed) or EX_CMDRJE when the write fails.
int daxorelownlba(int unit, const char *name);
// daxorelownlba for every physical unit; their count.
int daxorelownlba_all();
// What a broken path gets: its LBA released, the unit's descriptor closed
// and forgotten.
void daxo_droppath(int unit, const char *path);
const char *daxoctime(int64_t t);

// The signature of a block: 0 TYPE 01, 1 TYPE PW, -1 neither.
int sysdata_sigtype(const uint8_t *blk);
// Copies the fields of an identified block into the unit and the path
// (defaults, SSID table, limits, WWN, clock report, virtual serial). 0, or
// EX_ENOMEM when the SSID table cannot be allocated.
int sysdata_copy(int unit, char *path, const uint8_t *blk);

// Path walks that open devices.
char *cmddev_switch(int unitid);
char *cmddev_openready(int unit);
int unit_cmddev_close(int unitid);
int unit_handle(int unitid);

// Forgets the configuration-read flag (tests).
void daxopprc_open_reset();
// The allocator of the SSID table (tests make it fail); null restores calloc.
void daxopprc_set_alloc(void *(*fn)(size_t, size_t));
