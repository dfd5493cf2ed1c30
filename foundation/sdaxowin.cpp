// Windows host layer, device side: the SCSI identity of array units, the
// command-device signature sector, volume and bus control, drive letters,
// the inquiry cache of one port driver and volume labels.
#include "foundation/sdaxowin.h"
#include "foundation/cmdlog.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/daxodg.h"
#include "foundation/inqmodel.h"
#include "foundation/modeltab.h"
#include "foundation/sdaxowin_dosdev.h"
#include "foundation/shellutil.h"
#include "platform/drive.h"
#include "platform/oserror.h"
#include "platform/sysinfo.h"
#include "platform/volume.h"

namespace {

// Identifies disk-array units and command devices through SCSI INQUIRY and on-disk data, and wraps
// volume, drive-letter and label calls. An identity query sends INQUIRY, decodes the standard
// answer and goes on to page 0x83 when serial, LDEV and port are still open, falling back on the
// storage driver's copies when the pass-through is not ready. Results mostly live in static
// records that the next call of the same function overwrites, so callers copy what they keep. The
// bus data of one port is cached under its device name, and entries handed out point into that
// cache until another port is loaded. Failed system calls are recorded through syserr.
constexpr const char *SRC = "sdaxowin";

// Texts of the identity decoder's log lines.
constexpr const char *MSG_NOTRAID = "This device is NOT supported RAID.\n";
constexpr const char *MSG_BADPORT = "This device is reported Invalid port number(%d).\n";
constexpr const char *MSG_BADLDEV = "This device is reported Invalid LDEV number(%d).\n";
constexpr const char *MSG_SENSE = "SKEY = 0x%02x, ASC  = 0x%02x\n";
constexpr const char *MSG_STATUS = "ScsiStatus: 0x%02x\n";

constexpr const char *SIG_TYPE01 = "QUENLOR TWIN MIRROR LINK SYSTEM DATA TYPE 01";
constexpr const char *SIG_TYPEPW = "QUENLOR TWIN MIRROR LINK SYSTEM DATA TYPE PW";
// 30 MiB, or 61440 sectors of 512 bytes; a sector multiple, as unbuffered access on Windows
// requires.
constexpr int64_t SYSDATA_OFFSET = 0x1E00000;
// 65279; a five-digit decimal LDEV field can exceed it, so the page 0x83 decoder checks against
// it.
constexpr int LDEV_MAX = 0xFEFF;

// sdev_inq83 returns a pointer to this record, so a second query changes what an earlier caller
// still holds.
sdev_inqinfo g_info;
alignas(16) uint8_t g_data[SDEV_DATA_AREA];  // data area of the pass-through

// Records a failed system call of this module and, when asked, prints it at
// once (report and clear).
void syserr(const char *call, const char *func, int line, bool print) {
    // The line comes in as a parameter because __LINE__ has to be taken at the failing call, not
    // here. Without print the record stays pending, so that the caller can print it later or drop
    // it.
    dg_seterr(0, SRC, line, call, "%s", func);
    if (print) {
        dg_prterr();
        dg_clrerr();
    }
}

// ---- model table ----

int digit(uint8_t c, int base) {
    // A blank or a zero byte gives -1, which is what ends a number in field.
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A number field from..to (inclusive); stops at the first byte that is not
// a digit of the base.
int32_t field(const uint8_t *p, int from, int to, int base) {
    // With no leading digit the result is 0, so a blank field and a zero field look alike. "12 4"
    // in base 10 gives 12. The widest field used is eight decimal digits, at most 99999999, which
    // fits the int32_t.
    int32_t v = 0;
    for (int i = from; i <= to; ++i) {
        int d = digit(p[i], base);
        if (d < 0) break;
        v = v * base + d;
    }
    return v;
}

// Compares raw bytes without looking for a NUL in p, so p must have strlen(text) readable bytes;
// the decoders meet this by passing their fixed 512-byte copy.
bool begins(const uint8_t *p, const char *text) { return memcmp(p, text, strlen(text)) == 0; }

template <size_t N>
bool begins_any(const uint8_t *p, const char *const (&texts)[N]) {
    for (const char *t : texts)
        if (begins(p, t)) return true;
    return false;
}

// Model prefixes looked for at byte 36 of the standard INQUIRY answer; which group matches decides
// how the serial is read.
constexpr const char *STD_VM[] = {"VM8", "VM9"};
constexpr const char *STD_77[] = {"7713", "771", "776"};
constexpr const char *STD_VQ[] = {"VQ"};

// Names the byte positions and number bases of an identifier; several prefixes share one layout,
// and the switch in sdev_decode_83 gives each its meaning.
enum id_layout { ID_VK, ID_QVK, ID_QVK5, ID_QW, ID_QVM, ID_QXYZ };
struct id_row {
    // For ID_QXYZ rows this text is also the key into MODEL_SERIAL_BASES, compared whole, so the
    // two tables must spell it alike.
    const char *prefix;
    id_layout layout;
};
// Page-0x83 rows, tested in this order.
constexpr id_row ID_ROWS[] = {
    {"VK71", ID_VK},          {"VK2", ID_VK},           {"VK3", ID_VK},
    {"VQ", ID_VK},            {"VK5", ID_VK},           {"VK6", ID_VK},
    {"QUENLOR VK71", ID_QVK}, {"QUENLOR VK2", ID_QVK},  {"QUENLOR VK3", ID_QVK},
    {"QUENLOR VQ", ID_QVK},   {"QUENLOR VK5", ID_QVK5}, {"QUENLOR VK6", ID_QVK5},
    {"QUENLOR W", ID_QW},     {"QUENLOR VM8", ID_QVM},  {"QUENLOR VM9", ID_QVM},
    {"QUENLOR X", ID_QXYZ},   {"QUENLOR Y", ID_QXYZ},   {"QUENLOR Z", ID_QXYZ},
};

// Without a matching row the base is 0 and the serial is then just the digits of the identifier.
int32_t serial_base(const char *prefix) {
    for (const model_serial_base &b : MODEL_SERIAL_BASES)
        if (strcmp(b.prefix, prefix) == 0) return b.base;
    return 0;
}

// Cuts to size - 1 characters and terminates; size must be at least 1, or the subtraction wraps.
// Padding blanks are kept.
void copy_text(char *dst, size_t size, const uint8_t *src, size_t n) {
    size_t k = n < size - 1 ? n : size - 1;
    memcpy(dst, src, k);
    dst[k] = '\0';
}

// Copies an answer whose header of hdr bytes ends in the length of the rest
// into a zeroed data area, so that nothing past the stated length (or past
// what the device delivered) can be seen; the length kept out.
size_t copy_stated(uint8_t (&a)[SDEV_DATA_AREA], const uint8_t *data, size_t len, size_t hdr) {
    if (len > sizeof a) len = sizeof a;
    size_t stated = 0;
    // An answer shorter than its header yields 0 and leaves the area zeroed. Otherwise the last
    // header byte is the stated length, cut to what arrived: 100 bytes with a 5-byte header
    // stating 143 give 95.
    if (len >= hdr) {
        stated = data[hdr - 1];
        if (stated > len - hdr) stated = len - hdr;
        memcpy(a, data, hdr + stated);
    }
    return stated;
}

// ---- port table ----

const char *const *port_table() {
    static char texts[256][8];
    static const char *ptrs[256];
    if (!ptrs[0]) {
        static const char clusters[] = "123456789ABCDEFG";
        static const char letters[] = "ABCDEFGHJKLMNPQR";
        for (int i = 0; i < 256; ++i) {
            snprintf(texts[i], sizeof texts[i], "CL%c-%c", clusters[i / 16], letters[i % 16]);
            ptrs[i] = texts[i];
        }
    }
    return ptrs;
}

}  // namespace

const char *sdev_porttext(int index) { return index >= 0 && index < 256 ? port_table()[index] : nullptr; }

// ---- identity decoders ----

int sdev_decode_std(const uint8_t *data, size_t len, sdev_inqinfo *info) {
    // Works on a zero-padded copy, so fixed offsets can be read before the length is tested. The
    // length counts from byte 5, so the last stated byte is 4 + addlen: 43 covers the LDEV digits
    // up to byte 47, and 119 covers the host group up to byte 123.
    uint8_t a[SDEV_DATA_AREA] = {};
    size_t addlen = copy_stated(a, data, len, 5);
    copy_text(info->vendor, sizeof info->vendor, a + 8, 8);
    copy_text(info->product, sizeof info->product, a + 16, 16);
    const uint8_t *blank = static_cast<const uint8_t *>(memchr(a + 16, ' ', 16));
    // The distance test keeps blank - 3 inside the product field. "DISK-CM" padded with blanks has
    // its first blank at index 7, and bytes 4 to 6 are "-CM". A product with no blank in its 16
    // bytes does not count as a command device.
    bool cm = blank && blank - (a + 16) >= 3 && memcmp(blank - 3, "-CM", 3) == 0;
    info->cmddev = cm ? 1 : 0;

    bool vm = false, pw = false, modular = false, m77 = false, w = false, vq = false;
    if (addlen >= 43 && !begins(a + 16, "St")) {
        vm = begins_any(a + 36, STD_VM);
        pw = addlen >= 139 && begins(a + 128, "PW00");
        modular = begins_any(a + 36, INQ_MODULAR_PREFIXES);
        m77 = begins_any(a + 36, STD_77);
        w = begins_any(a + 36, INQ_WMODEL_PREFIXES);
        vq = begins_any(a + 36, STD_VQ);
    }
    bool row = vm || pw || modular || m77 || w || vq;
    // Vendor, product and the command-device flag are already filled here; they stay in info while
    // page 0x83 supplies the rest.
    if (!row || addlen < 51) return INQ_NEED83;

    int result = INQ_DONE;
    // A zero port byte puts off serial, LDEV and port only; the volume attributes, group and host
    // group below are still taken from this answer.
    if (a[49] == 0) {
        result = INQ_NEED83;  // serial, LDEV and port come from page 0x83
    } else {
        a[50] = static_cast<uint8_t>(toupper(a[50]));
        // The first group takes eight decimal digits. The w group reads five hex digits and adds
        // two decimal digits times 100000, unless byte 38 is blank: "12" and "1E240" give 1200000
        // + 123456 = 1323456. The others take four hex digits.
        if (pw || modular)
            info->serial = field(a, 36, 43, 10);
        else if (w)
            info->serial = field(a, 39, 43, 16) + (a[38] != ' ' ? 100000 * field(a, 37, 38, 10) : 0);
        else
            info->serial = field(a, 40, 43, 16);
        info->ldev = field(a, 44, 47, 16);
        snprintf(info->port, sizeof info->port, "CL%c-%c", a[49], a[50]);
    }
    // For a command device these bytes are not taken, so volattr keeps the zeros set by
    // sdev_inq83.
    if (!cm) memcpy(info->volattr, a + 52, 4);
    if (addlen >= 99 && !cm) {
        info->grp_valid = 1;
        memcpy(info->grp, a + 96, 7);
    }
    if (addlen >= 119) {
        info->hg_valid = 1;
        // High byte first: 0x01 and 0x02 give host group 258.
        info->hg = static_cast<uint16_t>(a[122] << 8 | a[123]);
    }
    return result;
}

// Finds the row whose prefix starts the first identifier and reads the numbers by its layout. info
// is written after the port and LDEV checks have passed, so an error return leaves it as it was;
// bad may be null.
int sdev_decode_83(const uint8_t *data, size_t len, sdev_inqinfo *info, int *bad) {
    uint8_t a[SDEV_DATA_AREA] = {};
    // A page length of 30 reaches byte 33, which is id[25], the highest identifier position read
    // below. An identifier of 20 bytes is therefore enough, even though the port bytes lie beyond
    // it.
    size_t pagelen = copy_stated(a, data, len, 4);
    // The first identifier must be long enough and lie inside the page.
    if (pagelen < 30 || a[7] < 20 || 8u + a[7] > 4u + pagelen) return INQ_NOTRAID;
    const uint8_t *id = a + 8;
    const id_row *row = nullptr;
    for (const id_row &r : ID_ROWS)
        if (begins(id, r.prefix)) {
            row = &r;
            break;
        }
    if (!row) return INQ_NOTRAID;

    int32_t serial = 0, ldev = 0;
    int port = -1;  // port-table index, -1 when the port is spelled out
    char text[13] = "";
    switch (row->layout) {
    case ID_VK:
        serial = field(id, 5, 12, 10);
        // The LDEV has five decimal digits, or four when the fifth position is blank.
        ldev = id[18] != ' ' ? field(id, 14, 18, 10) : field(id, 14, 17, 10);
        snprintf(text, sizeof text, "CL%c-%c", id[24], toupper(id[25]));
        break;
    case ID_QVK:
    case ID_QVK5:
    case ID_QW:
        // ID_QVK has four hex digits of serial from position 12, the other two layouts five from
        // position 11.
        serial = row->layout == ID_QVK ? field(id, 12, 15, 16) : field(id, 11, 15, 16);
        if (row->layout == ID_QW) serial += 100000 * field(id, 9, 10, 10);
        ldev = field(id, 16, 19, 16);
        // Both bytes are unsigned, so the index is not negative: 2 and 1 give 9, which is CL1-K.
        // Anything over 255 has no port text and ends as INQ_BADPORT.
        port = id[24] * 4 + id[25];
        break;
    case ID_QVM:
    case ID_QXYZ:
        serial = row->layout == ID_QVM ? field(id, 12, 15, 10)
                                       : serial_base(row->prefix) + field(id, 9, 15, 10);
        ldev = field(id, 16, 19, 10);
        // The port bytes are shifted into printable ones: '0' + 1 is '1' and '0' + 17 is 'A', so
        // "00" reads CL1-A.
        snprintf(text, sizeof text, "CL%c-%c", id[24] + 1, id[25] + 17);
        break;
    }
    if (port >= 0) {
        const char *t = sdev_porttext(port);
        if (!t) {
            if (bad) *bad = port;
            return INQ_BADPORT;
        }
        snprintf(text, sizeof text, "%s", t);
    }
    if (ldev < 0 || ldev > LDEV_MAX) {
        if (bad) *bad = ldev;
        return INQ_BADLDEV;
    }
    info->serial = serial;
    info->ldev = ldev;
    snprintf(info->port, sizeof info->port, "%s", text);
    return INQ_DONE;
}

// Rebuilds a standard INQUIRY answer from the storage driver's copy. Success with fewer than 36
// bytes leaves the length byte zero, which makes sdev_decode_std ask for page 0x83. data must have
// room for 476 bytes.
int qryprop_inq(plat::device &dev, uint8_t *data) {
    memset(data, 0, 144);
    uint8_t raw[SDEV_DATA_AREA];
    size_t rawlen = 0;
    if (plat::storage_inquiry(dev, raw, sizeof raw, &rawlen) < 0) return 0;
    if (rawlen >= 36) {
        // The 512-byte answer holds at most 476 bytes after its header.
        size_t n = rawlen < 476 ? rawlen : 476;
        memcpy(data, raw, n);
        // The length byte is set from the bytes delivered, not from the device's own claim: 100
        // bytes give 95, and the value stops at 255.
        data[4] = static_cast<uint8_t>(rawlen - 5 > 255 ? 255 : rawlen - 5);
    }
    return 1;
}

// Lays the first two identifiers out as a page 0x83 answer. With fewer than two the page length
// stays 0, and sdev_decode_83 answers INQ_NOTRAID.
int qryprop_inq83(plat::device &dev, uint8_t *data) {
    memset(data, 0, 34);
    std::vector<plat::storage_ident> ids;
    if (plat::storage_idents(dev, ids) < 0) return 0;
    data[1] = 0x83;
    if (ids.size() >= 2) {
        auto put = [&](const plat::storage_ident &s, size_t hdr) {
            size_t n = s.id.size() > 255 ? 255 : s.id.size();
            data[hdr] = s.code_set;
            data[hdr + 1] = s.type;
            data[hdr + 3] = static_cast<uint8_t>(n);
            if (n) memcpy(data + hdr + 4, s.id.data(), n);
        };
        // The first identifier's data starts at byte 8, the second's at byte 32. sdev_decode_83
        // takes the port from id[24] and id[25], which are bytes 32 and 33, so the port comes from
        // the second identifier. Moving offset 28 would break that.
        put(ids[0], 4);
        put(ids[1], 28);
        // The two lengths plus the two 4-byte identifier headers: 20 and 4 give 32.
        data[3] = static_cast<uint8_t>(data[7] + data[31] + 8);
    }
    return 1;
}

// Runs at most two passes: the standard page, then page 0x83 if the first answer was not enough. A
// nonzero page83 starts with the second kind directly.
sdev_inqinfo *sdev_inq83(int page83, int report, int drive, const char *name) {
    char dev_name[80];
    if (name)
        snprintf(dev_name, sizeof dev_name, "%s", name);
    else
        snprintf(dev_name, sizeof dev_name, "\\\\.\\PhysicalDrive%d", drive);
    // A drive given by number fails with the -1 pointer, a named device with null; callers that
    // pass a number must test for both before using the result.
    sdev_inqinfo *failed = name ? nullptr : sdev_inq_err();
    plat::device dev;
    // A name longer than the buffer is not a device name we could open.
    if ((name && strlen(name) >= sizeof dev_name) || !dev.open(dev_name, plat::DEV_READ | plat::DEV_WRITE)) {
        if (report) syserr("#CreateFile", "sdev_inq83", __LINE__, true);
        return failed;
    }
    // Cleared once, before the loop, so that what the standard page filled in survives the second
    // pass.
    memset(&g_info, 0, sizeof g_info);
    // Integer division: 5000 gives 7 and 999 gives 2, so the timeout does not drop to zero for
    // small settings.
    int timeout = inq_tov() / 1000 + 2;
    for (int pass = 0; pass < 2; ++pass) {
        memset(g_data, 0, sizeof g_data);
        plat::scsi_inq_result res{};
        int rc = plat::scsi_inquiry(dev, page83, page83 ? 0x83 : 0, timeout, g_data, &res);
        if (rc == plat::SCSI_NOTREADY) {
            // Kept because the storage queries may change the system error; if they fail too, the
            // report should show why the pass-through failed.
            int err = plat::err_system();
            if (page83 ? qryprop_inq83(dev, g_data) : qryprop_inq(dev, g_data)) {
                res = plat::scsi_inq_result{};
                // The driver's copy has no transfer count, so the whole area counts as delivered
                // and the length byte inside the data sets the limit. Resetting res also clears
                // the SCSI status tested below.
                res.length = sizeof g_data;
                rc = plat::SCSI_OK;
            } else {
                plat::err_set_system(err);  // the control call's failure
                rc = plat::SCSI_FAIL;
            }
        }
        if (rc != plat::SCSI_OK) {
            if (report) syserr("#DeviceIoControl", "sdev_inq83", __LINE__, true);
            return failed;
        }
        // The device answered but refused the command, so the result is null even for a drive
        // given by number. Status 2 is CHECK CONDITION, whose sense data holds the key in the low
        // half of byte 2 and the additional code in byte 12.
        if (res.status != 0) {
            if (report) {
                if (res.status == 2)
                    dg_log(MSG_SENSE, res.sense[2] & 0x0F, res.sense[12]);
                else
                    dg_log(MSG_STATUS, res.status);
            }
            return nullptr;
        }
        if (!page83) {
            if (sdev_decode_std(g_data, res.length, &g_info) == INQ_DONE) return &g_info;
            // The next pass asks for page 0x83 on the same open device.
            page83 = 1;
            continue;
        }
        int bad = 0;
        switch (sdev_decode_83(g_data, res.length, &g_info, &bad)) {
        case INQ_DONE: return &g_info;
        case INQ_BADPORT:
            if (report) dg_log(MSG_BADPORT, bad);
            return nullptr;
        case INQ_BADLDEV:
            if (report) dg_log(MSG_BADLDEV, bad);
            return failed;
        default:
            if (report) dg_log("%s", MSG_NOTRAID);
            return nullptr;
        }
    }
    return nullptr;
}

// ---- command-device signature ----

int chkcmddev_sector(const uint8_t *sector) {
    // The compared length includes the closing NUL, so longer text that merely begins with a
    // signature does not match. A signature takes 45 bytes and ends before the serial at byte 48.
    if (memcmp(sector, SIG_TYPE01, strlen(SIG_TYPE01) + 1) != 0 &&
        memcmp(sector, SIG_TYPEPW, strlen(SIG_TYPEPW) + 1) != 0)
        return -4;
    int64_t serial = ebcdic_atol(reinterpret_cast<const char *>(sector + 48));
    // Twelve digits can exceed an int; such a serial is not one of ours.
    return serial < 0 || serial > INT_MAX ? -1 : static_cast<int>(serial);
}

// Opened unbuffered, which on Windows requires sector-aligned memory, offsets and sizes; the
// aligned 512-byte buffer serves that. It is static, so calls share it.
int chkcmddev(const char *devname) {
    plat::device dev;
    if (!devname || !dev.open(devname, plat::DEV_READ | plat::DEV_WRITE | plat::DEV_NOBUFFER)) return -1;
    if (!dev.seek(SYSDATA_OFFSET)) return -2;
    alignas(512) static uint8_t sector[512];
    dev.read(sector, sizeof sector);
    if (dev.read(sector, sizeof sector) != static_cast<long>(sizeof sector)) return -3;
    return chkcmddev_sector(sector);
}

// ---- volume and bus control ----

bool sdaxowin_open(plat::device &dev, const char *name, unsigned access) {
    if (!name) return false;
    std::string n = name;
    // "\\.\C:\" would name the root directory, "\\.\C:" names the volume. The size test leaves a
    // bare "\\.\" alone.
    if (n.size() > 4 && n.back() == '\\') n.pop_back();
    // Matches a directory below a drive, such as "\\.\C:\mnt"; the part from the drive letter on
    // is resolved to its mounted volume. When that finds nothing, the name is opened as given.
    if (n.rfind("\\\\.\\", 0) == 0 && n.size() > 7 && isalpha(static_cast<unsigned char>(n[4])) &&
        n[5] == ':' && n[6] == '\\') {
        if (const char *vol = mntvol_resolve(n.c_str() + 4)) n = std::string("\\\\.\\") + vol;
    }
    return dev.open(n.c_str(), access);
}

int setioctl(const char *devname, int op) {
    plat::device dev;
    if (!sdaxowin_open(dev, devname, plat::DEV_READ | plat::DEV_WRITE)) {
        syserr("#CreateFile", "setioctl", __LINE__, true);
        return 0;
    }
    if (op == 7) return 0;
    int rc = -1;
    switch (op) {
    case 1:
    case 5:
    case 6:
        // The result of the unlock is ignored; the lock after it decides the outcome.
        plat::vol_control(dev, plat::VOL_UNLOCK);
        rc = plat::vol_control(dev, plat::VOL_LOCK);
        break;
    case 2: rc = plat::vol_control(dev, plat::VOL_FIND_NEW_DEVICES); break;
    case 3: rc = plat::vol_control(dev, plat::VOL_RESCAN_BUS); break;
    case 4: rc = plat::vol_control(dev, plat::VOL_DISMOUNT); break;
    // rc stays -1, so an unknown operation takes the common failure path with a meaningful system
    // error.
    default: plat::err_set_system(87); break;  // not an operation: invalid parameter
    }
    if (rc == 0) return 1;
    // Recorded before the flush below, which may change the system error, and not printed yet,
    // because a busy volume can still end in result 2 for op 6.
    syserr("#DeviceIoControl", "setioctl", __LINE__, false);
    // A volume that cannot be locked is at least flushed; a whole physical drive goes straight to
    // failure. The prefix is 17 characters long.
    if ((op == 5 || op == 6) && strncmp(devname, "\\\\.\\PhysicalDrive", 17) != 0) {
        int fr = dev.flush();
        if (op == 5) {
            dg_prterr();
            dg_clrerr();
            return -1;
        }
        // A write-protected volume counts as flushed.
        if (fr == 0 || fr == plat::DEV_EWPROTECT) return 2;
        syserr("#FlushFileBuffers", "setioctl", __LINE__, true);
        return 0;
    }
    dg_prterr();
    dg_clrerr();
    return 0;
}

// ---- drive letters ----

int isdrive(int fixed_only, int letter) {
    // Letters are numbers from 1 for A to 26 for Z. Letter 3 tests bit 2 of the drive mask and
    // becomes 'C' as 3 + 64. The range check also keeps the shift valid.
    if (letter < 1 || letter > 26) return 0;
    if (!(plat::drives_present() & (1u << (letter - 1)))) return 0;
    if (!fixed_only) return 1;
    char root[4] = {static_cast<char>(letter + 64), ':', '\\', '\0'};
    plat::drive_type t = plat::drive_kind(root);
    return t == plat::DRIVE_T_FIXED || t == plat::DRIVE_T_RAMDISK ? 1 : 0;
}

// text replaces the drive name in the query alone; the letter must still be a present drive. A
// failed query is recorded and left for the caller to print. The answer is a static buffer.
const char *qrydrive(int fixed_only, int letter, const char *text) {
    static char target[256];
    if (!isdrive(fixed_only, letter)) return nullptr;
    char drv[3] = {static_cast<char>(letter + 64), ':', '\0'};
    if (!qrydosdev_mp(text ? text : drv, target, sizeof target)) {
        syserr("#QueryDosDevice", "qrydrive", __LINE__, false);
        return nullptr;
    }
    target[sizeof target - 1] = '\0';
    return target;
}

int getwindrv() {
    const char *w = plat::env_get("windir");
    if (!w || !*w) {
        plat::err_set_system(203);  // the variable was not found
        syserr("#Get_WindowsDirectory", "getwindrv", __LINE__, true);
        return 0;
    }
    // 'C' is 67 and gives 3, the same numbering isdrive takes; 0 therefore stands for failure.
    return w[0] - 64;
}

// The reverse of qrydrive: walks the DOS names of each present drive letter, from A on, and
// returns the first whose target equals the given one exactly. A name that cannot be queried is
// reported and skipped.
const char *phtoldrive(const char *target) {
    static char drive[512];
    if (!target) return nullptr;
    for (int n = 1; n <= 26; ++n) {
        if (!isdrive(0, n)) continue;
        char prefix[3] = {static_cast<char>(n + 64), ':', '\0'};
        // The search position starts afresh for each letter.
        dosdev_cursor k = 0;
        char name[512], t[512];
        while (finddosdev(&k, prefix, name, sizeof name)) {
            const char *bare = strncmp(name, "\\\\.\\", 4) == 0 ? name + 4 : name;
            if (!qrydosdev_mp(bare, t, sizeof t)) {
                syserr("#QueryDosDevice", "phtoldrive", __LINE__, true);
                continue;
            }
            t[sizeof t - 1] = '\0';
            if (strcmp(t, target) == 0) {
                snprintf(drive, sizeof drive, "%s", bare);
                return drive;
            }
        }
    }
    return nullptr;
}

// ---- inquiry cache ----

namespace {

constexpr size_t BUSBUF_SIZE = 399428;
// Entries are read in place through scsi_inqdata pointers, so the buffer is aligned for their
// 32-bit fields; entry_at refuses offsets that are not multiples of 4.
alignas(16) uint8_t g_bus[BUSBUF_SIZE];
size_t g_buslen;
// Device name of the port whose data g_bus holds; empty means nothing is cached and forces a read.
char g_busname[32];
uint8_t g_inqcopy[256];

// The entry at an offset from the bus data, when it lies wholly inside.
const scsi_inqdata *entry_at(uint32_t off) {
    // The offset is compared with g_buslen before the subtraction, which would otherwise wrap for
    // an offset past the end.
    if (off < plat::SCSI_BUSINFO_BUS0 || off % 4 || off > g_buslen || g_buslen - off < plat::SCSI_INQDATA_HDR)
        return nullptr;
    return reinterpret_cast<const scsi_inqdata *>(g_bus + off);
}

int bus_count() {
    // The count reported by the driver is cut to the records that fit the data. g_buslen must
    // cover the fixed header or the subtraction wraps; setinqinfo ensures this by rejecting
    // shorter answers.
    int n = g_bus[0];
    size_t room = (g_buslen - plat::SCSI_BUSINFO_BUS0) / plat::SCSI_BUSDATA_SIZE;
    return static_cast<size_t>(n) > room ? static_cast<int>(room) : n;
}

const uint8_t *bus_rec(int b) { return g_bus + plat::SCSI_BUSINFO_BUS0 + plat::SCSI_BUSDATA_SIZE * b; }
// Copies the value out, so p needs no alignment.
uint32_t rd32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Entry e's inquiry data length, cut to what the buffer holds.
size_t inq_len(const scsi_inqdata *e) {
    // e must come from entry_at, which guarantees that the entry header lies inside the data. An
    // entry claiming 255 bytes with 36 left gives 36.
    size_t off = static_cast<size_t>(reinterpret_cast<const uint8_t *>(e) - g_bus) + plat::SCSI_INQDATA_HDR;
    size_t room = g_buslen - off;
    return e->inqlen < room ? e->inqlen : room;
}

}  // namespace

// Forces the next setinqinfo to read the port again; needed to see units that changed since the
// port was cached. Entry pointers obtained earlier must not be used afterwards.
void inqcache_reset() {
    g_buslen = 0;
    g_busname[0] = '\0';
}

int setinqinfo(int report, int port) {
    char name[32];
    snprintf(name, sizeof name, "\\\\.\\scsi%d:", port);
    // The same port is answered from the cache without touching the device.
    if (strcmp(name, g_busname) == 0) return 1;
    plat::device dev;
    if (!dev.open(name, plat::DEV_READ | plat::DEV_WRITE)) {
        g_busname[0] = '\0';
        if (report) syserr("#CreateFile", "setinqinfo", __LINE__, true);
        return 0;
    }
    long n = plat::scsi_bus_data(dev, g_bus, sizeof g_bus);
    if (n < 0) {
        // The failed read may have altered the buffer, so the name is cleared and the next call
        // for any port reads again. This failure is printed even when report is 0.
        g_busname[0] = '\0';
        syserr("#DeviceIoControl", "setinqinfo", __LINE__, true);
        return 0;
    }
    if (n < static_cast<long>(plat::SCSI_BUSINFO_BUS0)) {
        g_busname[0] = '\0';
        return 0;
    }
    g_buslen = static_cast<size_t>(n);
    snprintf(g_busname, sizeof g_busname, "%s", name);
    return 1;
}

// Loads the port if needed, then follows each bus's chain of entries until path, target and lun
// all match. The result is a static copy, so the cuts made below do not alter the cache; iid is
// set only on a match.
const uint8_t *getinqinfo(int report, int port, int path, int target, int lun, int *iid) {
    if (!setinqinfo(report, port)) return nullptr;
    for (int b = 0; b < bus_count(); ++b) {
        const scsi_inqdata *e = entry_at(rd32(bus_rec(b) + 4));
        // Entries only go forward, so a looping chain ends.
        for (size_t guard = 0; e && guard < BUSBUF_SIZE / plat::SCSI_INQDATA_HDR; ++guard) {
            if (e->path == path && e->target == target && e->lun == lun) {
                if (iid) *iid = bus_rec(b)[1];
                size_t n = inq_len(e);
                // Cleared first, so that short INQUIRY data reads as zeros rather than as the
                // previous unit's bytes.
                memset(g_inqcopy, 0, sizeof g_inqcopy);
                memcpy(g_inqcopy, e->inq, n < sizeof g_inqcopy ? n : sizeof g_inqcopy);
                g_inqcopy[15] = '\0';  // vendor reads as 7 characters
                g_inqcopy[31] = '\0';  // product as 15
                return g_inqcopy;
            }
            uint32_t next = e->next;
            if (next <= static_cast<uint32_t>(reinterpret_cast<const uint8_t *>(e) - g_bus)) break;
            e = entry_at(next);
        }
    }
    return nullptr;
}

// Start with *bus at 0 and prev null, then pass each result back as prev; *bus moves on by itself
// and null marks the end. iid is written on entering a bus, so the caller keeps it between calls.
// Loading another port in between would make prev point into different data.
const scsi_inqdata *nextinqinfo(int port, int *bus, const scsi_inqdata *prev, int *iid) {
    if (!bus || !setinqinfo(0, port)) return nullptr;
    while (*bus >= 0 && *bus < bus_count()) {
        uint32_t off;
        if (prev) {
            off = prev->next;
            // A chain that does not go forward ends here.
            if (off <= static_cast<uint32_t>(reinterpret_cast<const uint8_t *>(prev) - g_bus)) off = 0;
        } else {
            off = rd32(bus_rec(*bus) + 4);
            if (iid) *iid = bus_rec(*bus)[1];
        }
        if (const scsi_inqdata *e = off ? entry_at(off) : nullptr) return e;
        // The chain of this bus has ended; a null prev makes the next turn take the following
        // bus's first entry.
        ++*bus;
        prev = nullptr;
    }
    return nullptr;
}

void inqentry_ids(const scsi_inqdata *e, char vendor[8], char product[16]) {
    uint8_t a[32] = {};
    // A pointer outside the cached data, or null, leaves both strings empty.
    if (e && reinterpret_cast<const uint8_t *>(e) >= g_bus && reinterpret_cast<const uint8_t *>(e) < g_bus + g_buslen) {
        size_t n = inq_len(e);
        memcpy(a, e->inq, n < sizeof a ? n : sizeof a);
    }
    copy_text(vendor, 8, a + 8, 7);
    copy_text(product, 16, a + 16, 15);
}

// ---- SCSI address, volume information ----

plat::scsi_address *getscport(int report, int drive) {
    // An unopenable drive gives the -1 pointer, one that opens but reports no address gives null,
    // so callers test for both. Only the first message depends on report.
    static plat::scsi_address addr;
    char name[48];
    snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%d", drive);
    plat::device dev;
    if (!dev.open(name, plat::DEV_READ | plat::DEV_WRITE)) {
        if (report) syserr("#CreateFile", "getscport", __LINE__, true);
        return scport_err();
    }
    if (plat::scsi_get_address(dev, &addr) < 0) {
        syserr("#DeviceIoControl", "getscport", __LINE__, true);
        return nullptr;
    }
    return &addr;
}

vol_info *getvolfmt(int report, int letter, const char *path) {
    static vol_info info;
    char root[300];
    // path takes precedence over letter and is given without its trailing backslash, which Windows
    // requires on a volume root and which is added here.
    if (path)
        snprintf(root, sizeof root, "%s\\", path);
    else
        snprintf(root, sizeof root, "%c:\\", letter + 64);
    plat::volume_info vi;
    if (plat::volume_query(root, &vi) < 0) {
        if (report) syserr("#GetVolumeInformation", "getvolfmt", __LINE__, true);
        return nullptr;
    }
    // Longer texts are cut to the record: 100 characters of label and 10 of file system name.
    snprintf(info.label, sizeof info.label, "%s", vi.label.c_str());
    info.serial = vi.serial;
    snprintf(info.fs, sizeof info.fs, "%s", vi.fs.c_str());
    return &info;
}

// letter is numbered as in isdrive, 3 giving "C:\", but is not range-checked here; a failure is
// printed at once.
int setvollbl(int letter, const char *label) {
    char root[4] = {static_cast<char>(letter + 64), ':', '\\', '\0'};
    if (plat::volume_set_label(root, label) < 0) {
        syserr("#SetVolumeLabel", "setvollbl", __LINE__, true);
        return 0;
    }
    return 1;
}
