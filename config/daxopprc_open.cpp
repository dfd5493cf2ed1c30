// Opening and identifying command devices: the system-data block, the
// per-port attribute query, the floatable command LBA and the path walks
// that open devices. The I/O buffer and the configuration-read flag here are
// shared with the block protocol.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfgwire.h"
#include "config/cmddevio.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxomcfg_vdkc.h"
#include "config/daxopprc.h"
#include "config/ipsctl.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"
#include "foundation/sdaxowin.h"
#include "foundation/shellutil.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"

// The comparison in sysdata_sigtype includes the terminating zero, so a block whose text runs on
// past this signature does not match. The position of the match (0 here, 1 for the next) becomes
// the unit's RAID type in daxoread when none is known yet.
const char *const SYSDATA_SIG_TYPE01 = "QUENLOR TWIN MIRROR LINK SYSTEM DATA TYPE 01";
const char *const SYSDATA_SIG_TYPEPW = "QUENLOR TWIN MIRROR LINK SYSTEM DATA TYPE PW";

namespace {

using namespace cfgwire;

constexpr const char *kSrc = "daxopprc";
// Size of each transfer here and the unit of every LBA: a byte offset is the LBA times this value.
constexpr int kBlk = 512;
// copy_name adds the terminating zero after at most this many characters, so its destination must
// hold 64 bytes.
constexpr int kPathNameMax = 63;
// NAA type 5 and the company identifier of the arrays' maker.
constexpr uint8_t kWwnPrefix[4] = {0x50, 0x0A, 0x1B, 0x20};
constexpr const char *kPhysDrive = "\\\\.\\PhysicalDrive";

// Messages of this module.
constexpr const char *MSG_RD_START = "[daxoread] cmddevopen() start:'%s'\n";
constexpr const char *MSG_RD_CONV = "[daxoread]: convert CMDDEV filename [%s] to [%s]\n";
constexpr const char *MSG_RD_NOCONV = "[daxoread]: cannot convert CMDDEV filename,[%s].\n";
constexpr const char *MSG_RD_NOOPEN = "daxoread():cannot open command device:%s\n";
constexpr const char *MSG_RD_OPENED = "[daxoread] cmddevopen() finished\n";
constexpr const char *MSG_RD_LBA = "[daxoread] used LBA=0x%x\n";
constexpr const char *MSG_RD_NOSEEK = "daxoread():cannot seek to command blk:%s\n";
constexpr const char *MSG_RD_NOREAD = "daxoread():cannot read from command blk:%s\n";
constexpr const char *MSG_RD_NOTCMD = "daxoread():this device is not a command device.:%s\n";
constexpr const char *MSG_RD_INQFAIL = "daxoread: skipped for failed inquiry.:%s\n";
constexpr const char *MSG_RD_SEEMS = "daxoread: It seems a QUENLOR Array:cmddev[%s]\n";
constexpr const char *MSG_RD_OURS = "daxoread: It's a QUENLOR Array:cmddev[%s],vendor_ID[%s]\n";
constexpr const char *MSG_RD_WV = "daxoread: It's an WV Array:cmddev[%s],vendor_ID[%s]\n";
constexpr const char *MSG_RD_OTHER = "daxoread: Not a QUENLOR Array:cmddev[%s],vendor_ID[%s]\n";
constexpr const char *MSG_RD_NOMEM = "daxoread(): cannot allocate memory for SSID info.\n";
constexpr const char *MSG_EV_NOMEM =
    "[DAXOM_006] DAXOM memory allocation failed (size is %d). Lookup DAXOM startup log %s for details.\n";
constexpr const char *MSG_RD_SSID = "[DAXOREAD]: maxldev = %d, unitnum = %d\n";
constexpr const char *MSG_RD_LIMITS = "[DAXOREAD]: maxdaxo = %d, maxvirn = %d, maxlun = %d, maxctg = %d, maxjnlg = %d, "
                                      "mixport =%d, slprflag = %d\n";
constexpr const char *MSG_RD_INST = "[DAXOREAD]: Number of used instance(s) = %d, Number of attached instance(s) = ";
constexpr const char *MSG_RD_SAME = ", Number of same instance(s) = %d\n";
constexpr const char *MSG_RD_CLOCK = "[DAXOREAD]: ND time:%x(%s), MNT time:%x(%s), diff:%+d(sec)\n";
constexpr const char *MSG_RD_VSER = "[DAXOREAD] defined VDKC seqnum:%d on UID:%d\n";
constexpr const char *MSG_RD_DONE_T = "[DAXOREAD] execute-test read is done.\n";
constexpr const char *MSG_RD_DONE = "[DAXOREAD] execute-test read is done.:%s\n";

constexpr const char *MSG_TR_START = "[daxotestread] cmddevopen() start\n";
constexpr const char *MSG_TR_CONV = "[daxotestread]: convert CMDDEV filename [%s] to [%s]\n";
constexpr const char *MSG_TR_NOCONV = "[daxotestread]: cannot convert CMDDEV filename,[%s].\n";
constexpr const char *MSG_TR_NOOPEN = "daxotestread():cannot open command device:%s\n";
constexpr const char *MSG_TR_OPENERR = "[daxotestread] daxocmddevopen() error\n";
constexpr const char *MSG_TR_OPENED = "[daxotestread] cmddevopen() end\n";
constexpr const char *MSG_TR_NOSEEK = "daxotestread():cannot seek to command blk:%s\n";
constexpr const char *MSG_TR_SEEKERR = "[daxotestread] daxocmddevlseek() error\n";
constexpr const char *MSG_TR_SEEKED = "[daxotestread] daxocmdlseek() end\n";
constexpr const char *MSG_TR_READERR = "[daxotestread] readwtoc() error\n";
constexpr const char *MSG_TR_NOREAD = "daxotestread():cannot read command blk:%s\n";
constexpr const char *MSG_TR_DONE = "[daxotestread] readwtoc() end\n";

constexpr const char *MSG_PF_BADPORT = "daxowrrd: Invalid port No. is used.(%s) TARGID:%d LUN:%d\n";
constexpr const char *MSG_PF_MXPORT = "Not Support MXPORT in this RAID/PW:id=%d seqnum=%d\n";
constexpr const char *MSG_PF_NOSEEK = "daxogetportflag():cannot seek to command blk\n";
constexpr const char *MSG_PF_NOWRITE = "daxogetportflag():cannot write to command blk\n";
constexpr const char *MSG_PF_NOREAD = "daxogetportflag():cannot read from command blk\n";
constexpr const char *MSG_PF_NOTPAIR = "daxogetportflag():This device is not a pair control device.:%s (%d,%d,%d):%d\n";
constexpr const char *MSG_PF_TOTAL = "daxogetportflag():LDEV total num is %d. (%d,%d,%d): %d\n";
constexpr const char *MSG_PF_CONFLICT = "daxogetportflag():Received data conflicts with parameters.:%d\n";
constexpr const char *MSG_PF_OK = "[DAXOGETPORTFLAG] send RAID command and receive value normally: %d %s %d\n";
constexpr const char *MSG_PF_NOTCMD = "daxogetportflag():This device is not for sending a command.:%s\n";

constexpr const char *MSG_RL_CLOSED = "[DAXORELOWNLBA] fd is already closed ID:%d:%s.\n";
constexpr const char *MSG_RL_NOSEEK = "daxorelownlba():cannot seek to command blk: %s\n";
constexpr const char *MSG_RL_NOWRITE = "daxorelownlba():cannot write to command blk\n";
constexpr const char *MSG_RL_DONE = "[DAXORELOWNLBA] floatable LBA(%x) is released.ID:%d:%s\n";

constexpr const char *MSG_NOREADY = "No device is ready for receiving command.\n";

// One buffer serves the transfers of all units, and each transfer overwrites it. Whoever needs its
// content beyond the next I/O must copy it first, as daxoread does.
alignas(512) uint8_t g_iobuf[8192];
int g_readflag = 0;

bool begins(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The caller passes its own __LINE__, so that the report names the failing call and not this
// helper. Callers that still need errno afterwards save it first, since reporting may change it.
void syserr(const char *call, const char *func, int line) {
    dg_seterr(0, kSrc, line, call, "%s", func);
    dg_prterr();
    dg_clrerr();
}

// Longer names are cut at 63 characters without a message. Source and destination must not
// overlap, because memcpy is used.
void copy_name(char *dst, const char *src) {
    size_t n = strnlen(src, kPathNameMax);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Turns the configured name into the device name to open, unless it names a
// disk or an out-of-band device already, or the configuration read did it.
void convert_name(cmddev_path *rec, const char *conv_msg, const char *noconv_msg) {
    // In these cases rec->name stays as it is, so the open that follows uses what was put there
    // earlier.
    if (begins(rec->wname, kPhysDrive) || cmddev_isipcmd(rec->wname) || g_readflag) return;
    const char *c = fntophdr(rec->wname);
    if (c) {
        copy_name(rec->name, c);
        trc(4, conv_msg, rec->wname, rec->name);
    } else {
        copy_name(rec->name, rec->wname);
        trc(4, noconv_msg, rec->wname);
    }
}

// A handle of -1 is what the whole module tests for "closed"; resetting it here keeps a closed
// descriptor from being used again. The command LBA is not given back; daxo_droppath does that
// first.
void close_unit(int u) {
    daxocmddevclose(punit_handle(u), u);
    punit_sethandle(u, -1);
}

// q is the array's serial divided by 1000000. Only 55 to 61 have an entry, so serial 61012345
// gives q = 61 and an adjustment of 10.
uint8_t wwn_pw_adjust(int q) {
    switch (q) {
    case 61: return 10;
    case 60: return 8;
    case 59: return 6;
    case 58: return 0;
    case 57: return 4;
    case 56: return 14;
    case 55: return 12;
    default: return 0;  // no table entry: no adjustment
    }
}

// Builds the WWN from the unit's serial text, model and RAID type, so all three must be set before
// the call. For a RAID type outside 0 to 3 only the four prefix bytes are written.
void make_wwn(int u) {
    uint8_t *w = punit_wwn_ref(u);
    memcpy(w, kWwnPrefix, 4);
    int64_t s = ebcdic_atol(punit_serialtext(u));
    int m = punit_dkcmodel(u);
    int rt = punit_raidtype(u);
    // Types 0 and 2 use the serial as a 16-bit number and mark larger ones by adding 16 to byte 4.
    // Serial 70000 on model 1 gives byte 4 = 1 + 1 + 16 = 18, and 70000 % 65536 = 4464 = 0x1170
    // gives bytes 0x11 and 0x70.
    if (rt == 0 || rt == 2) {
        w[4] = static_cast<uint8_t>(m + 1 + (s > 65535 ? 16 : 0));
        w[5] = static_cast<uint8_t>((s % 65536) >> 8);
        w[6] = static_cast<uint8_t>(s % 65536);
        w[7] = 0;
    } else if (rt == 1 || rt == 3) {
        w[4] = m >= 4 ? 16 : 0;
        // The last five decimal digits are spread over bytes 5 to 7, shifted left by four bits,
        // and the leading digits are added to byte 5. Serial 61012345 on model 1 has r = 12345 =
        // 0x3039 and a = 10, so the bytes become 3 + 10 = 0x0D, 0x03 and 0x90.
        int64_t r = s % 100000, q = s / 1000000;
        int64_t a = m == 0 ? 0 : m >= 4 ? 77 - q : wwn_pw_adjust(static_cast<int>(q));
        w[5] = static_cast<uint8_t>(r / 4096 + a);
        w[6] = static_cast<uint8_t>((r % 4096) / 16);
        w[7] = static_cast<uint8_t>((r % 16) * 16);
    }
}

void *(*g_alloc)(size_t, size_t) = calloc;

}  // namespace

// ------------------------------------------------------------ shared state

uint8_t *daxo_iobuf() { return g_iobuf; }

// The release must come first: it writes through the unit's open descriptor and does nothing once
// the handle is -1.
void daxo_droppath(int u, const char *path) {
    daxorelownlba(u, path);
    close_unit(u);
}

int cfg_readflag() { return g_readflag; }
void cfg_setreadflag(int value) { g_readflag = value; }

void daxopprc_open_reset() {
    g_readflag = 0;
    g_alloc = calloc;
}

void daxopprc_set_alloc(void *(*fn)(size_t, size_t)) { g_alloc = fn ? fn : calloc; }

// Instance id 0 gives 0xF001; the 0xF000 for no instance comes out when getinstid returns -1.
int sysdata_lba() { return 0xF000 + getinstid() + 1; }

// Instance number 0 gives 0x8001, so 0x8000 itself stands only for running without an instance.
int default_cmdlba() {
    int n = getinstnum();
    return n < 0 ? 0x8000 : 0x8000 + n + 1;
}

// Gives the text in the form of ctime, with its trailing newline. The result lies in a static
// buffer that the next call overwrites, so a caller that needs two times must copy the first.
const char *daxoctime(int64_t t) {
    static const char *const wd[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const mo[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static char buf[64];
    plat::local_time lt{};
    // The weekday and month are checked because they index the tables below; the month counts from
    // 1. Callers must be ready for nullptr.
    if (plat::clock_localtime(t, &lt) != 0 || lt.wday < 0 || lt.wday > 6 || lt.mon < 1 || lt.mon > 12) return nullptr;
    snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", wd[lt.wday], mo[lt.mon - 1], lt.mday, lt.hour, lt.min,
             lt.sec, lt.year);
    return buf;
}

// ------------------------------------------------------- system-data block

int sysdata_sigtype(const uint8_t *blk) {
    if (memcmp(blk, SYSDATA_SIG_TYPE01, strlen(SYSDATA_SIG_TYPE01) + 1) == 0) return 0;
    if (memcmp(blk, SYSDATA_SIG_TYPEPW, strlen(SYSDATA_SIG_TYPEPW) + 1) == 0) return 1;
    return -1;
}

// The unit's RAID type must be final before this call, because several defaults and the WWN depend
// on it. A null path updates the unit only. Numbers in the block are big-endian, and for many
// fields zero means "not given" and selects a default.
int sysdata_copy(int u, char *path, const uint8_t *b) {
    unit_ctx *c = punit_ctx(u);
    if (!c) return EX_ENOMEM;
    bool modular = c->raidtype == 1 || c->raidtype == 3;
    int model = b[SD_MODEL];
    memcpy(c->serial, b + SD_SERIAL, sizeof c->serial);
    c->microver[0] = b[SD_HVER] ? b[SD_HVER] : 8;
    c->microver[1] = b[SD_MVER];
    // The environment variable overrides the version byte of the block. A negative value is
    // ignored, and a larger one is cut to its low byte: 300 is stored as 44.
    if (const char *v = plat::env_get("DAXOM_VIRNVER")) {
        int n = str_tol(v, 10);
        if (n >= 0) c->microver[1] = static_cast<uint8_t>(n);
    }
    memcpy(c->sdblk64, b + SD_64, 4);
    c->sdblk68 = static_cast<int32_t>(be32(b + SD_68));
    if (path) {
        memcpy(cmddev_addr_ref(path), b + SD_ADDR, 4);
        *cmddev_fcaddr_ref(path) = b[SD_FCADDR];
        // The four upper bits of the attribute byte become separate flags of the path, bit 7 being
        // the protection flag.
        uint8_t a = b[SD_ATTR];
        *cmddev_protect_ref(path) = (a >> 7) & 1;
        *cmddev_flag6_ref(path) = (a >> 6) & 1;
        *cmddev_flag5_ref(path) = (a >> 5) & 1;
        *cmddev_flag4_ref(path) = (a >> 4) & 1;
    }
    memcpy(c->sdblk108, b + SD_108, 8);
    // daxorelownlba compares this value with the default to tell an LBA the array handed out from
    // one it did not, so the fallback must stay default_cmdlba().
    c->cmdlba = be16(b + SD_CMDLBA) ? be16(b + SD_CMDLBA) : default_cmdlba();
    c->dkcmodel = model;
    c->mixport = b[SD_MIXPORT];
    // The fallback 64 also keeps the divisor of the SSID entry count below from being zero.
    c->unitnum = be16(b + SD_UNITNUM) ? be16(b + SD_UNITNUM) : 64;
    c->maxldev = be16(b + SD_MAXLDEV) ? be16(b + SD_MAXLDEV) : 1024;
    // With a zero field, RAID types 1 and 3 get 64, model 0 of the other types gets 120 and the
    // remaining models get 256.
    c->maxlun = be16(b + SD_MAXLUN) ? be16(b + SD_MAXLUN) : modular ? 64 : model == 0 ? 120 : 256;
    c->maxdaxo = b[SD_MAXDAXO] ? b[SD_MAXDAXO] : 1;
    c->maxvirn = b[SD_MAXVIRN] ? b[SD_MAXVIRN] : modular ? 1 : 3;
    c->maxctg = be16(b + SD_MAXCTG) ? be16(b + SD_MAXCTG) : modular ? 0 : model == 0 ? 16 : 64;
    // Unlike its neighbours this field has no fallback: zero is kept as the limit.
    c->maxjnlg = be16(b + SD_MAXJNLG);
    c->sdblk138 = be16(b + SD_138) ? be16(b + SD_138) : 256;
    c->sdblk140 = be16(b + SD_140) ? be16(b + SD_140) : 255;
    c->slprflag = b[SD_SLPRFLAG];
    memcpy(c->slprmap, b + SD_SLPRMAP, sizeof c->slprmap);
    c->sdblk176 = be16(b + SD_176);
    // The block's count is one higher than the number kept, so a zero field turns into -1, which
    // suppresses the instance report below. A field of 3 means 2 used instances.
    c->usedinst = be16(b + SD_USED) - 1;
    // Must follow usedinst, which it subtracts. With 3 in the used field and 5 in this one, 5 - 2
    // - 1 = 2 instances are attached; a zero field gives a negative number, logged as UNKNOWN.
    c->attachinst = be16(b + SD_ATTACHED) - c->usedinst - 1;
    c->sameinst = be16(b + SD_SAME) - 1;

    // The table is allocated at the unit's first identification and reused by later ones. When
    // allocation fails, the fields above have already been replaced, but the WWN, clock report and
    // virtual serial have not been handled.
    if (!c->ssid_tbl) {
        c->ssid_tbl = static_cast<uint8_t *>(g_alloc(1, SSID_TBL_SIZE));
        if (!c->ssid_tbl) {
            dg_log("%s", MSG_RD_NOMEM);
            dg_evlog(2, MSG_EV_NOMEM, SSID_TBL_SIZE, dg_logdir());
            return EX_ENOMEM;
        }
    }
    // 1024 LDEVs in groups of 64 need 16 entries of two bytes, just the 32 bytes between
    // SD_SSIDTBL32 and SD_ADDR.
    if (c->maxldev == 1024 && c->unitnum == 64) {
        memcpy(c->ssid_tbl, b + SD_SSIDTBL32, 32);
    } else {
        // Bytes 256-511 hold 128 entries; a larger count keeps the rest zero.
        int n = (c->maxldev + c->unitnum - 1) / c->unitnum;
        // The count is rounded up: 16384 LDEVs in groups of 256 give 64 entries. With 65535 LDEVs
        // it would be 256, and 512 bytes from offset 256 would run past the end of the block; 128
        // entries end exactly at byte 511.
        if (n > 128) n = 128;
        memcpy(c->ssid_tbl, b + SD_SSIDTBL, static_cast<size_t>(n) * 2);
    }
    dg_log(MSG_RD_SSID, c->maxldev, c->unitnum);
    dg_log(MSG_RD_LIMITS, c->maxdaxo, c->maxvirn, c->maxlun, c->maxctg, c->maxjnlg, c->mixport, c->slprflag);
    if (c->usedinst >= 0) {
        dg_log(MSG_RD_INST, c->usedinst);
        if (c->attachinst < 0)
            dg_lograw("UNKNOWN");
        else
            dg_lograw("%d", c->attachinst);
        dg_lograw(MSG_RD_SAME, c->sameinst);
    }
    // Has to come after the serial and the model were stored above, since the WWN is computed from
    // the unit's fields and not from the block.
    make_wwn(u);
    c->rsvword = 0;
    c->sdblk203 = b[SD_203];
    // The array's clock in seconds, in the same epoch as the host's; zero means that it reports
    // none, and no comparison is logged.
    uint32_t clk = be32(b + SD_CLOCK);
    if (clk) {
        int64_t now = plat::clock_wall().sec;
        char host[64], arr[64];
        const char *t = daxoctime(now);
        // Copied at once, because the second daxoctime call reuses the same static buffer. A time
        // that cannot be converted is logged as an empty string.
        snprintf(host, sizeof host, "%s", t ? t : "");
        t = daxoctime(clk);
        snprintf(arr, sizeof arr, "%s", t ? t : "");
        // The newline that daxoctime appends would split the log message in two.
        host[strcspn(host, "\n")] = '\0';
        arr[strcspn(arr, "\n")] = '\0';
        // The difference is array minus host: a positive number means that the array's clock is
        // ahead.
        dg_log(MSG_RD_CLOCK, static_cast<unsigned>(now), host, clk, arr, static_cast<int>(static_cast<int64_t>(clk) - now));
    }
    int64_t vs = ebcdic_atol(reinterpret_cast<const char *>(b + SD_VSERIAL));
    // Both -1 and 0 count as "no virtual serial", which the unit records as -1.
    if (vs != -1 && vs != 0) {
        c->vserial = static_cast<int32_t>(vs);
        dg_log(MSG_RD_VSER, c->vserial, u);
    } else {
        c->vserial = -1;
    }
    // An empty field is replaced by twelve '0' characters. Neither branch writes a terminating
    // zero, so the field must be read by its length.
    if (b[SD_220] == 0)
        memcpy(c->sdblk220, "000000000000", 12);
    else
        memcpy(c->sdblk220, b + SD_220, 12);
    return 0;
}

// ----------------------------------------------------------- identification

int daxoread(char *path) {
    cmddev_path *rec = cmddev_rec(path);
    if (!rec) return EX_CMDIOE;
    int u = rec->unit;
    if (!punit_ctx(u)) return EX_CMDIOE;
    // An open device is given up before anything about the unit changes: the release needs the old
    // descriptor and the old command LBA, and its messages name the old current path, which is
    // replaced just below.
    if (punit_handle(u) != -1) daxo_droppath(u, path);
    trc(4, MSG_RD_START, path);
    *punit_iostate_ref(u) = 0;
    *punit_curcmddev_ref(u) = path;
    convert_name(rec, MSG_RD_CONV, MSG_RD_NOCONV);

    int fd = daxocmddevopen(rec->name, u, 0);
    if (fd == -1) {
        syserr("#CreateFile", "daxoread", __LINE__);
        dg_log(MSG_RD_NOOPEN, path);
        punit_sethandle(u, -1);
        return EX_CMDIOE;
    }
    trc(4, MSG_RD_OPENED);
    trc(5, MSG_RD_LBA, sysdata_lba());
    // The descriptor is not yet stored in the unit at this stage, so each failure after the open
    // has to close it here or it would be lost.
    auto fail = [&](int rc) {
        daxocmddevclose(fd, u);
        punit_sethandle(u, -1);
        return rc;
    };
    // The system-data LBA depends on the instance: for instance id 0 it is 0xF001, which is byte
    // offset 61441 * 512 = 31457792.
    if (daxocmddevlseek(fd, static_cast<int64_t>(sysdata_lba()) * kBlk, 0, u) < 0) {
        syserr("#SetFilePointer", "daxoread", __LINE__);
        dg_log(MSG_RD_NOSEEK, path);
        return fail(EX_CMDIOE);
    }
    uint8_t *io = daxo_iobuf();
    if (readwtoc(fd, io, kBlk, u, 0) != kBlk) {
        syserr("read", "daxoread", __LINE__);
        dg_log(MSG_RD_NOREAD, path);
        return fail(EX_CMDIOE);
    }
    blkdump_trace("daxoread", io);
    uint8_t blk[kBlk];
    // The fields are taken from this private copy, because the I/O buffer is shared and may be
    // reused before sysdata_copy runs.
    memcpy(blk, io, kBlk);
    int sig = sysdata_sigtype(blk);
    if (sig < 0) {
        dg_log(MSG_RD_NOTCMD, path);
        return fail(EX_OPTINV);
    }
    int32_t *rt = punit_raidtype_ref(u);
    // The signature decides only while the type is unknown (255). A type found earlier, such as
    // the 2 or 3 set below, survives a later identification.
    if (*rt == 255) *rt = sig;
    *punit_dkcmodel_ref(u) = blk[SD_MODEL];

    uint8_t *vk = punit_vendorkind_ref(u);
    // 255 means that the vendor was not determined yet. Each outcome below stores 0 or 1, so later
    // identifications skip the inquiry, and the change of type from 0 to 2 is not applied a second
    // time, which would turn 2 into 3.
    if (*vk == 255) {
        const sdev_inqinfo *inq = daxocmddevinq(rec->name);
        if (!inq) {
            dg_log(MSG_RD_INQFAIL, path);
            dg_log(MSG_RD_SEEMS, path);
            *vk = 0;
        } else {
            // Eight characters and a zero: the precision in the format stops the read after eight
            // even if the inquiry field has no terminator.
            char vendor[9];
            snprintf(vendor, sizeof vendor, "%.8s", inq->vendor);
            if (strncmp(vendor, "QUENLOR", 7) == 0) {
                *vk = 0;
                dg_log(MSG_RD_OURS, path, vendor);
            } else {
                *vk = 1;
                // These arrays get their own RAID types, 2 in place of 0 and 3 otherwise. It must
                // happen before sysdata_copy, whose defaults and WWN use the type.
                if (strncmp(vendor, "WV", 2) == 0) {
                    *rt = *rt == 0 ? 2 : 3;
                    dg_log(MSG_RD_WV, path, vendor);
                } else {
                    dg_log(MSG_RD_OTHER, path, vendor);
                }
            }
        }
    }
    int rc = sysdata_copy(u, path, blk);
    if (rc != 0) {
        // The device stays open; keep it where the unit's close finds it.
        punit_sethandle(u, fd);
        return rc;
    }
    trc(5, MSG_RD_DONE_T);
    dg_log(MSG_RD_DONE, path);
    cmddev_setready(path, 1);
    *cmddev_opened_ref(path) = 255;
    // The descriptor is published to the unit last, after signature, vendor and fields have been
    // accepted; from here on unit_handle returns it.
    punit_sethandle(u, fd);
    return 0;
}

// Lighter than daxoread: it neither checks the signature nor updates the identity fields, and
// takes only the raw block and the command LBA. A descriptor that is already open is reused.
int daxotestread(char *path) {
    cmddev_path *rec = cmddev_rec(path);
    if (!rec || !punit_ctx(rec->unit)) return EX_CMDIOE;
    int u = rec->unit;
    int fd = punit_handle(u);
    bool had = fd != -1;
    trc(4, MSG_TR_START);
    if (!had) {
        convert_name(rec, MSG_TR_CONV, MSG_TR_NOCONV);
        fd = daxocmddevopen(rec->name, u, 0);
        if (fd == -1) {
            syserr("#CreateFile", "daxotestread", __LINE__);
            dg_log(MSG_TR_NOOPEN, path);
            trc(4, MSG_TR_OPENERR);
            punit_sethandle(u, -1);
            return EX_CMDIOE;
        }
        trc(4, MSG_TR_OPENED);
    }
    // Closes the descriptor even if it was open before the call, so after a failure the unit is
    // closed and its next use has to open it again.
    auto fail = [&]() {
        daxocmddevclose(fd, u);
        punit_sethandle(u, -1);
        return EX_CMDIOE;
    };
    // A unit that was already open is read at its own command LBA; a freshly opened one at the
    // instance's system-data LBA.
    int64_t off = static_cast<int64_t>(had ? punit_cmdlba(u) : sysdata_lba()) * kBlk;
    if (daxocmddevlseek(fd, off, 0, u) < 0) {
        syserr("#SetFilePointer", "daxotestread", __LINE__);
        dg_log(MSG_TR_NOSEEK, path);
        trc(4, MSG_TR_SEEKERR);
        return fail();
    }
    trc(4, MSG_TR_SEEKED);
    uint8_t *io = daxo_iobuf();
    if (readwtoc(fd, io, kBlk, u, 0) != kBlk) {
        trc(4, MSG_TR_READERR);
        dg_log(MSG_TR_NOREAD, path);
        syserr("read", "daxotestread", __LINE__);
        return fail();
    }
    blkdump_trace("daxowrrd", io);
    unit_ctx *c = punit_ctx(u);
    // The whole block is kept in the unit, because the shared buffer will be overwritten by the
    // next transfer.
    memcpy(c->sdblk, io, kBlk);
    c->cmdlba = be16(io + SD_CMDLBA) ? be16(io + SD_CMDLBA) : default_cmdlba();
    cmddev_setready(path, 1);
    trc(4, MSG_TR_DONE);
    punit_sethandle(u, fd);
    return 0;
}

// ---------------------------------------------------------- port attribute

int daxogetportflag(cmddev_req *req, int) {
    int u = req->unit;
    unit_ctx *c = punit_ctx(u);
    // Strips the host group from the port: with the encoding of vol_addr, 30005 is port 5 of host
    // group 2 and gives index 5. A negative port would give a negative index, so the check below
    // must precede any access to the cache.
    int idx = req->port % PORT_HG_UNIT;
    if (!c || req->port < 0 || idx > 255) {
        // Not a port of any array: never an index into the cache.
        dg_log(MSG_PF_BADPORT, nm(fmtportname(req->port, u)), req->tid, req->lun);
        return EX_INVARG;
    }
    // A low byte of 0xFF marks an attribute that has not been fetched; anything else is answered
    // without I/O.
    if ((c->portflag[idx] & 0xFF) != 0xFF) return 0;
    // Models below 2 take only the plain ports 0 to 31. A port with a host group is above 31 and
    // is refused here too.
    if (req->port > 31 && c->dkcmodel < 2) {
        dg_log(MSG_PF_BADPORT, nm(fmtportname(req->port, u)), req->tid, req->lun);
        return EX_INVARG;
    }
    char *p = cmddev_altpath(nullptr, u);
    if (!p) return 0;
    int retry = 0, result = 0;
    uint8_t *io = daxo_iobuf();
    for (;;) {
        // The block is built anew in each round, because identifying another path reads mixport
        // again and may change the form.
        uint8_t blk[kBlk] = {};
        bool ext = c->mixport != 0;
        int paylen;
        uint8_t *pay;
        if (ext) {
            // The LUN is split around the target byte: its high byte goes to byte 0 and its low
            // byte to byte 2, so 0x0123 is sent as 0x01 and 0x23.
            int lunv = req->lun & 0xFFFF;
            blk[0] = static_cast<uint8_t>(lunv >> 8);
            blk[2] = static_cast<uint8_t>(lunv);
            blk[4] = req->flags | CMDBLK_FLAG | CMDBLK_XFLAG;
            // Port 30005 is sent as the words 3 (host group + 1) and 5.
            put_be16(blk + 8, req->port / PORT_HG_UNIT);
            put_be16(blk + 10, req->port % PORT_HG_UNIT);
            pay = blk + CMDBLK_XPAYLOAD;
            paylen = CMDBLK_XPAYLEN;
        } else {
            // The common header has no room for a host group. This holds for the unit and not for
            // one path, so no other path is tried.
            if (req->port >= PORT_HG_UNIT) {
                dg_log(MSG_PF_MXPORT, u, punit_serial(u));
                return EX_ENOSUP;
            }
            // Only six bits of the byte carry the port, so port 70 is sent as 6; the reply is
            // compared with the same reduced number.
            blk[0] = static_cast<uint8_t>(req->port % 64);
            blk[4] = req->flags | CMDBLK_FLAG;
            pay = blk + CMDBLK_PAYLOAD;
            paylen = CMDBLK_PAYLEN;
        }
        blk[1] = 0xFF;
        blk[5] = req->code;
        put_be16(blk + 6, req->value);
        // The data area is larger than the payload: 504 of its 512 bytes fit in the common form
        // and 500 in the extended one.
        memcpy(pay, req->data, static_cast<size_t>(paylen));

        bool usable = true;
        // Opens the device only if the unit is closed. A failed identification does not end the
        // query but leads to the fail-over below.
        if (punit_handle(u) == -1) {
            int r = daxoread(p);
            if (r != 0) result = r, usable = false;
        }
        if (usable) {
            // Descriptor and command LBA are read only now, since the daxoread above may have set
            // both.
            int fd = punit_handle(u);
            int64_t off = static_cast<int64_t>(punit_cmdlba(u)) * kBlk;
            int err = 0;
            const char *rejtitle = nullptr;
            if (daxocmddevlseek(fd, off, 0, u) < 0) {
                syserr("#SetFilePointer", "daxogetportflag", __LINE__);
                dg_log("%s", MSG_PF_NOSEEK);
                err = EIO;
            } else {
                // An order is written to the command LBA and its reply is read from the same LBA.
                // The write moves the file position, hence the second seek before the read.
                memcpy(io, blk, kBlk);
                if (writewtoc(fd, io, kBlk, u, retry) != kBlk) {
                    // Saved before the reporting calls, which may change errno; the value decides
                    // below between a rejected order and a broken path.
                    err = errno;
                    syserr("write", "daxogetportflag", __LINE__);
                    dg_log("%s", MSG_PF_NOWRITE);
                    blkdump_trace("daxogetportflag", blk);
                    rejtitle = "daxogetportflag";
                } else if (daxocmddevlseek(fd, off, 0, u) < 0) {
                    syserr("#SetFilePointer", "daxogetportflag", __LINE__);
                    dg_log("%s", MSG_PF_NOSEEK);
                    err = EIO;
                } else if (readwtoc(fd, io, kBlk, u, retry) != kBlk) {
                    err = errno;
                    syserr("read", "daxogetportflag", __LINE__);
                    dg_log("%s", MSG_PF_NOREAD);
                    rejtitle = "daxogetportflag(read)";
                }
            }
            // EINVAL from the write or the read means that the array answered and refused, so the
            // path is kept open and no other path is tried.
            if (err == EINVAL && rejtitle) {
                // The array rejected the order: the sense bytes are in the
                // buffer from 480 on.
                blkdump_log(rejtitle, blk);
                put_be32(io + REQ_REJ_SERIAL, static_cast<uint32_t>(punit_serial(u)));
                put_be16(io + REQ_REJ_VALUE, req->value);
                // Hands bytes 464 to 511 to the caller at the same offsets in its data area: the
                // serial and value just stored and the sense bytes after them.
                memcpy(req->data + REQ_REJ_SERIAL, io + REQ_REJ_SERIAL, kBlk - REQ_REJ_SERIAL);
                return EX_CMDRJE;
            }
            if (err) {
                // Any other I/O error counts against the path: the unit is closed, so the
                // fail-over identifies the next path from scratch.
                daxo_droppath(u, p);
                result = EX_CMDIOE;
            } else {
                const uint8_t *rp = io;
                int rport, lunv, want;
                if (ext) {
                    // The inverse of the encoding above: the words 3 and 5 give 30005 again, which
                    // must equal the port asked for.
                    rport = be16(rp + 8) * PORT_HG_UNIT + be16(rp + 10);
                    lunv = rp[0] << 8 | rp[2];
                    want = req->port;
                } else {
                    // In the common form byte 0 holds the port in its low six bits and the top LUN
                    // bits in the upper two. 0x45 with byte 2 = 0 is port 5 and LUN 256.
                    rport = rp[0] & 0x3F;
                    lunv = (rp[0] >> 6) << 8 | rp[2];
                    want = req->port % 64;  // all the common header can carry
                }
                const uint8_t *rpay = rp + (ext ? CMDBLK_XPAYLOAD : CMDBLK_PAYLOAD);
                int total = be16(rpay);
                // A valid reply repeats the port and the target byte 0xFF, has LUN 0 and carries
                // the reply code. Anything else is treated as a device that does not process
                // commands, and the next path is tried.
                if (rport != want || rp[1] != 0xFF || lunv != 0 || rp[5] != CMDBLK_REPLY_OK) {
                    dg_log(MSG_PF_NOTPAIR, p, rport, rp[1], lunv, rp[5]);
                    blkdump_trace("daxogetportflag", rp);
                    daxo_droppath(u, p);
                    result = EX_OPTINV;
                } else if (total > 65279) {
                    trc(4, MSG_PF_TOTAL, total, req->port, req->tid, req->lun, req->code);
                    dg_log(MSG_PF_CONFLICT, 13);
                    blkdump_trace("daxogetportflag", rp);
                    daxo_droppath(u, p);
                    result = EX_OPTINV;
                } else {
                    trc(5, MSG_PF_OK, paylen, p, rpay[258]);
                    // The request's data is replaced only on success, because after a failed round
                    // the next block is built from it again.
                    memcpy(req->data, rpay, static_cast<size_t>(paylen));
                    blkdump_reply("daxogetportflag(out)", rp);
                    cmddev_setready(p, 1);
                    *punit_retry_ref(u) = 0;
                    // The cache is indexed by the port without its host group, so one answer
                    // serves all host groups of that port.
                    c->portflag[idx] = rpay[258];
                    return 0;
                }
            }
        }
        // Fail-over: the next path that identifies.
        for (p = cmddev_altpath(p, u); p; p = cmddev_altpath(p, u)) {
            // Each candidate path gets two attempts before it is passed over. The walk stops at
            // the first one that identifies, which leaves the unit open for the next round.
            int r = daxoread(p);
            if (r != 0) r = daxoread(p);
            if (r == 0) break;
            dg_log(MSG_PF_NOTCMD, p);
            result = r;
        }
        // No path is left: the caller gets the result of the latest failure.
        if (!p) return result;
        // Tells the transfers of the following rounds that the order is being repeated on another
        // path.
        retry = 1;
    }
}

// ------------------------------------------------------------ floatable LBA

int daxorelownlba(int u, const char *) {
    unit_ctx *c = punit_ctx(u);
    if (!c) return 0;
    int lba = c->cmdlba;
    // Only an LBA that the array assigned is given back. The system-data and default LBAs are
    // fixed numbers of this instance, and model 0 of RAID type 1 is left out altogether.
    if (lba == sysdata_lba() || lba == default_cmdlba() || (c->raidtype == 1 && c->dkcmodel == 0)) return 0;
    uint8_t blk[kBlk] = {};
    // The release order is a block of zeros with only the LBA number in bytes 6 and 7; 0x8123 is
    // stored as 0x81, 0x23.
    put_be16(blk + 6, lba);
    // The messages name the unit's current path; the name passed by the caller is not used.
    const char *cur = nm(c->curcmddev);
    int fd = c->handle;
    if (fd == -1) {
        trc(5, MSG_RL_CLOSED, u, cur);
        return 0;
    }
    if (daxocmddevlseek(fd, static_cast<int64_t>(sysdata_lba()) * kBlk, 0, u) < 0) {
        syserr("#SetFilePointer", "daxorelownlba", __LINE__);
        dg_log(MSG_RL_NOSEEK, cur);
        close_unit(u);
        return EX_CMDIOE;
    }
    uint8_t *io = daxo_iobuf();
    memcpy(io, blk, kBlk);
    if (writewtoc(fd, io, kBlk, u, 0) != kBlk) {
        // Read before the dump and report calls, which may change errno.
        int err = errno;
        blkdump_trace("daxorelownlba", blk);
        syserr("write", "daxorelownlba", __LINE__);
        dg_log("%s", MSG_RL_NOWRITE);
        // A refusal shows that the device still answers, so the unit stays open; every other write
        // error closes it.
        if (err == EINVAL) {
            blkdump_log("daxorelownlba", blk);
            return EX_CMDRJE;
        }
        close_unit(u);
        return EX_CMDIOE;
    }
    trc(4, MSG_RL_DONE, lba, u, cur);
    blkdump_sent("daxorelownlba", blk);
    return 0;
}

// A failure on one unit does not stop the others, and the count returned is that of the units
// visited, not of the LBAs released.
int daxorelownlba_all() {
    int n = punit_count();
    for (int u = 0; u < n; ++u) daxorelownlba(u, "ALLLBA");
    return n;
}

// ------------------------------------------------------------- path walks

char *cmddev_openready(int u) {
    // Starts with the path cmddev_altpath gives for a null start, then walks on from it, trying
    // each once. On success the unit is left open, since daxoread stores the descriptor.
    char *p = cmddev_altpath(nullptr, u);
    if (!p) return nullptr;
    if (daxoread(p) == 0) return p;
    // Only the first path loses its ready mark; the ones tried afterwards keep theirs even when
    // they fail.
    cmddev_setready(p, 0);
    *punit_retry_ref(u) = 0;
    while ((p = cmddev_altpath(p, u)) != nullptr)
        if (daxoread(p) == 0) return p;
    dg_log("%s", MSG_NOREADY);
    return nullptr;
}

// Moves a unit away from its present path, which loses its ready mark even though it is not tested
// here. Returns the next path that identifies, or nullptr when the unit is unknown or no other
// path answers.
char *cmddev_switch(int unitid) {
    int u = vunit_to_unit(unitid);
    if (u < 0 || u >= punit_count()) return nullptr;
    char *p = cmddev_altpath(nullptr, u);
    if (!p) return nullptr;
    cmddev_setready(p, 0);
    *punit_retry_ref(u) = 0;
    // Each path is tried twice, so a single failed open or read does not rule it out.
    while ((p = cmddev_altpath(p, u)) != nullptr)
        if (daxoread(p) == 0 || daxoread(p) == 0) break;
    if (!p) {
        dg_log("%s", MSG_NOREADY);
        return nullptr;
    }
    // The next I/O opens the new path through unit_handle.
    if (punit_handle(u) != -1) daxo_droppath(u, p);
    // The unit is closed at this point although the path was identified, so callers must get the
    // descriptor from unit_handle.
    return p;
}

// Closes without giving the command LBA back, unlike daxo_droppath. The result is 0 even for an
// unknown or already closed unit.
int unit_cmddev_close(int unitid) {
    int u = vunit_to_unit(unitid);
    if (!punit_ctx(u)) return 0;
    if (punit_handle(u) != -1) close_unit(u);
    return 0;
}

// Opens the unit on demand, so a call may run a full identification over several paths and
// overwrite the shared I/O buffer. Returns -1 for an unknown unit or when no path opens.
int unit_handle(int unitid) {
    int u = vunit_to_unit(unitid);
    // Numbers from the physical count upwards do not name a physical unit directly and are first
    // mapped to the one behind them.
    if (u >= punit_count()) {
        u = punit_vdkc_unit(u);
        if (u < 0) return -1;
    }
    if (u < 0 || !punit_ctx(u)) return -1;
    if (punit_handle(u) == -1 && !cmddev_openready(u)) return -1;
    // Read again rather than remembered, because cmddev_openready has just stored a new descriptor
    // if the unit was closed.
    return punit_handle(u);
}
