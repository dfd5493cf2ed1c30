// The -x host utilities. Console lines follow the message switch (-nomsg);
// complaints that matter after the fact also go to the log, whatever the
// switch. Results never depend on the switch.
#include "commands/xutil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commands/ctlmain.h"
#include "daemonlink/addrqry.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"
#include "foundation/runstate.h"
#include "foundation/sdaxofl.h"
#include "foundation/sdaxomp.h"
#include "foundation/sdaxowin.h"
#include "foundation/sdaxowin_dosdev.h"
#include "foundation/shellutil.h"
#include "foundation/timer.h"
#include "platform/dosdev.h"
#include "platform/sysinfo.h"

namespace {

constexpr const char *SRC = "ctlmain";
constexpr int WAIT_TICKS = 3000;  // 30 s for the delayed I/O of a dismount
// Operation codes for setioctl. The answers to 5 and 6 are sorted out in lock_dev; 2 and 4 count
// as done only when the answer is 1.
constexpr int OP_UNMOUNT = 5, OP_SYNC = 6, OP_REOPEN = 7, OP_FINDNEW = 2, OP_DISMOUNT = 4;
constexpr const char *DMPREFIX = "\\Device\\HarddiskDmVolumes";

// The LDM volume forms, in the order the usage texts name them.
const char *const LDM[4] = {"\\Vol", "\\Dms", "\\Dmt", "\\Dmr"};

// Usage lines: the word in the first field, the LDM forms after it.
struct usage_row {
    // Every row is printed with the same five arguments, the word and the four LDM forms. A format
    // may use fewer of them, but must take them in that order and all as strings.
    const char *word;  // null: the program name
    const char *fmt;
};
const usage_row usage_rows[] = {
    {nullptr, "Usage  :%s -x [command] arg ...\n"},
    {"setenv", " -x %s  vaname value    Specify the variable Environment\n"},
    {"usetenv", " -x %s vaname          Specify the variable Environment\n"},
    {"sleep", " -x %s   time            Specify the time(sec)\n"},
    {"findcmddev", " -x %s drive#(0-N)  Specify the Physical drive#\n"},
    {"drivescan", " -x %s  drive#(0-N)  Specify the Physical drive#\n"},
    {"portscan", " -x %s   port#(0-N)   Specify the Port# of the system\n"},
    {"sync", " -x %s[d]  A: C:\\DIR ...  Specify the Logical drives or the mounted directory\n"},
    {"sync", " -x %s[d]  drive#         Specify the Physical drive#\n"},
    {"sync", " -x %s[d]  all            Specify the ALL Logical drives\n"},
    {"sync", " -x %s[d]  Volume#        Specify '%s# or %s# or %s# or %s# or Volume{}' as LDM Volume "
             "for Windows2000/2003/2008/2012\n"},
    {"syncd", " -x %s  ......           waits the delayed IO for dismount after issued 'sync'\n"},
    {"mount", " -x %s                   Show mounted devices of the system\n"},
    {"env", " -x %s                     Show Variable Environment of the system\n"},
    {"umount", " -x %s[d] A:            Specify the Logical drive\n"},
    {"umount", " -x %s[d] A:\\DIR        Specify the mounted directory\n"},
    {"umountd", " -x %s   ......        issues 'umount' after waited the delayed IO for dismount\n"},
    {"mount", " -x %s  A: hdisk# partition#   Specify the Logical drive and partition# of Physical "
              "drive#\n"},
    {"mount", " -x %s  A: Volume#             Specify the Logical drive and '%s# or %s# or %s# or %s# "
              "or Volume{}' as LDM Volume# for Windows2000/2003/2008/2012\n"},
    {"mount", " -x %s  A:\\DIR  Volume#        Specify the directory and '%s# or %s# or %s# or %s# or "
              "Volume{}' as LDM Volume# for Windows2000/2003/2008/2012\n"},
};

// Complaints that name the missing or bad argument.
const char MSG_DRIVENO[] = "%s: requires 'drive#(0-N)' as argument.\n";
const char MSG_PORTNO[] = "%s: requires 'Port#(0-N)' as argument.\n";
const char MSG_SETENV[] = "%s: requires 'vaname' 'value' as argument.\n";
const char MSG_USETENV[] = "%s: requires 'vaname' as argument.\n";
const char MSG_SLEEP[] = "%s: requires 'time(sec)' as argument.\n";
const char MSG_SYNC1[] = "%s: requires 'A-Z:'or'drive#(0-N)'or'all' as argument.\n";
const char MSG_SYNC2[] = "%s: requires 'A-Z:'or'A-Z:\\DIR'or'%s#,%s#,%s#,%s#,Volume{}'or'all' as "
                         "argument for Windows2000/2003/2008/2012.\n";
const char MSG_MOUNT1[] = "%s: requires 'A-Z: hdisk# partition#' as argument.\n";
const char MSG_MOUNT2[] = "%s: requires 'A-Z: %s# or %s# or %s# or %s# or Volume{}' as argument for "
                          "Windows2000/2003/2008/2012.\n";
const char MSG_MOUNT3[] = "%s: requires 'A-Z:\\DIR %s# or %s# or %s# or %s# or Volume{}' as argument "
                          "for Windows2000/2003/2008/2012.\n";
const char MSG_DRVDIR[] = "%s: requires 'A-Z:' or 'A-Z:\\DIR' as argument.\n";
const char MSG_HDISK[] = "%s: requires 'hdisk#(0-N)' as argument.\n";
const char MSG_VOLNO[] = "%s: requires '%s# or %s# or %s# or %s# or Volume{}' as argument for "
                         "Windows2000/2003/2008/2012.\n";
const char MSG_ATTACHED_N[] = "ERROR: %s is already attached in DAXOM_%d.\n";
const char MSG_ATTACHED[] = "ERROR: %s is already attached in DAXOM.\n";
const char MSG_UNKNOWN[] = "-x %s is unknown command.\n";

const char MSG_NOTMOUNTED[] = "ERROR: %s is Not mountting as Harddisk or Filesystem.\n";
const char MSG_NOTFOUND[] = "ERROR: couldn't find '%s' on the system.\n";
const char MSG_NOPHYS[] = "ERROR: Could not find PhysicalDrive#\n";
const char MSG_UNDEFINED[] = "ERROR: %s: is undefined on the system.\n";
const char MSG_ONLYFLUSHED[] = "WARNING: Only flushed to [%s] drive due to be opening.\n";
const char MSG_BUSYUNMOUNT[] = "ERROR: Couldn't unmount [%s] due to be opening.\n";
const char MSG_FLUSHLETTER[] = "ERROR: Couldn't flush to LogicalDrive[%s] due to an error.\n";
const char MSG_FLUSHDRIVE[] = "ERROR: Couldn't flush to [%s] drive due to an error.\n";
const char MSG_MOUNTED_ON[] = "ERROR: %s is already mountting on %s.\n";
const char MSG_NOIMPORT[] = "ERROR: Could not import Harddisk%d.\n";
const char MSG_NOMOUNT[] = "ERROR: %s Could not mount as Harddisk or Filesystem.\n";
const char MSG_NOPURGE[] = "ERROR: Couldn't be purging [%s] drive as new device.\n";
const char MSG_NOSYNC[] = "ERROR: Could not sync LogicalDrive(%s)\n";
const char MSG_FORCED[] = "Unmounted forcibly because of a lack of file system";

const char MSG_NEEDHDISK[] = "%s must be specified 'Harddisk#(0-N)'.\n";
const char MSG_NOTCONF[] = "This device(%s) is NOT configured.\n";
const char MSG_NOP83[] = "Could not get INQUIRY_P83 for this device(%s).\n";
const char MSG_NOLDEV[] = "Could not find a mapping LDEV for this device(%s) by the inquiry command.\n";

const char HDR_DRIVES[] = "Drive  FS_name  VOL_name   Device     Partition    ... Port PathID Targ Lun\n";

// These three hold the answers handed out as pointers, so a result lasts only until the next call
// of the same function; a caller that needs it longer must copy it.
char g_devtext[300];   // syncdrive's answer
char g_mnttarget[256]; // mntdrive's answer
sdev_inqinfo g_inq;    // inqdevice's answer

// A complaint on standard error (while the switch is on) and in the log.
DG_PRINTF(1, 2) void errlog(const char *fmt, ...) {
    // The text is formatted once, so the log and the console get the same words, cut at 1023
    // characters.
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    dg_log("%s", line);
    ctl_errmsg("%s", line);
}

// A failed host call of this module, reported at once.
void report_syscall(const char *call, const char *func, int line) {
    // The error is set, printed and cleared in one go, so that it is not left standing for a later
    // report.
    dg_seterr(0, SRC, line, call, "%s", func);
    dg_prterr();
    dg_clrerr();
}

bool begins(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// "X:" or "X:\dir" with X an upper-case letter; its letter number, else 0.
int drive_letter(const char *s) {
    // The letter number runs from 1 for A to 26 for Z. "C:" and "C:\data" give 3; "c:", "C:data"
    // and a null pointer give 0.
    if (!s || s[0] < 'A' || s[0] > 'Z' || s[1] != ':' || (s[2] != '\0' && s[2] != '\\')) return 0;
    return s[0] - 64;
}

// Returns a pointer into the argument, not a copy, so the result lives as long as the name passed
// in.
const char *strip_dotslash(const char *name) { return begins(name, "\\\\.\\") ? name + 4 : name; }

// Which LDM form a text is: 0 \Vol, 1..3 the dynamic forms, -1 none.
int ldm_form(const char *s) {
    // The index found here also selects the entry of comps in find_ldm, so the two tables must
    // keep the same order.
    for (int i = 0; i < 4; ++i)
        if (begins(s, LDM[i])) return i;
    return -1;
}

// Finds an LDM volume by form and number; its \\.\Volume{} name in vol
// and its target in target (256 each). what gets the text looked for.
bool find_ldm(int form, int number, char *vol, char *target, char *what, size_t what_size) {
    static const char *const comps[4] = {nullptr, "\\Volume", "\\Stripe", "\\Raid"};
    dosdev_cursor k = 0;
    // Form -1 is handled like \Vol, so a text without an LDM form is looked up by its number as a
    // plain volume. "\Vol3" searches for \Device\HarddiskVolume3, while "\Dmt2" searches for
    // \Stripe2 below the DMPREFIX path.
    if (form <= 0) {
        snprintf(what, what_size, "\\Device\\HarddiskVolume%d", number);
        return findLDMobj(&k, what, nullptr, vol, target) != 0;
    }
    snprintf(what, what_size, "%s%d", comps[form], number);
    return findLDMobj(&k, DMPREFIX, what, vol, target) != 0;
}

// Locks a volume or drive for sync (op 6) or unmount (op 5) and waits as
// asked; false after the failure was reported.
bool lock_dev(const char *name, int op, int wait_ticks, const char *failmsg) {
    // Answer 0 is a failure worded by the caller and -1 a busy device. 2 means flushed but still
    // open, which is only a warning and counts as success. The caller's message must take exactly
    // one string, the name.
    int r = setioctl(name, op);
    if (r == 0) {
        errlog(failmsg, name);
        return false;
    }
    if (r == -1) {
        errlog(MSG_BUSYUNMOUNT, name);
        return false;
    }
    if (r == 2) {
        ctl_errmsg(MSG_ONLYFLUSHED, name);
    } else if (r == 1 && wait_ticks >= 0) {
        // A negative wait skips this step, 0 reopens without sleeping, and a positive one reopens
        // and then sleeps. x_sync passes 0 so that it can wait once at its end instead of once per
        // device.
        setioctl(name, OP_REOPEN);
        if (wait_ticks > 0) os_sleep(wait_ticks);
    }
    return true;
}

const char *attr_name(uint8_t a) {
    switch (a) {
    case 1: return "SMPL";
    case 2: return "P-VOL";
    case 3: return "S-VOL";
    default: return "NONE";
    }
}

// The identity lines of one array unit in the physical-drive listing.
void identity_lines(const sdev_inqinfo *info) {
    ctl_outmsg("              Port[%s] Ser#[%8d] LDEV#[%4d(0x%03X)]\n", info->port, info->serial, info->ldev,
               static_cast<unsigned>(info->ldev));
    const uint8_t *a = info->volattr;
    // Entry 0 is the DAXO attribute and entries 1 to 3 belong to MU#0 to MU#2. The line is left
    // out when all four are 0.
    if (a[0] || a[1] || a[2] || a[3])
        ctl_outmsg("              DAXO = %s  TOLVAN[MU#0 = %s MU#1 = %s MU#2 = %s]\n", attr_name(a[0]),
                   attr_name(a[1]), attr_name(a[2]), attr_name(a[3]));
    // Without this mark the group bytes are not read at all.
    if (info->grp_valid != 1) return;
    const uint8_t *g = info->grp;
    char text[48];
    // The first two bytes joined with the high one first: 1 and 2 give 258. The RAID form prints
    // them apart instead, so type 5 with bytes 1 and 3 shows as RAID5[Group  1- 3].
    int both = (g[0] << 8) | g[1];
    switch (g[2]) {
    case 0: snprintf(text, sizeof text, "UNMAP[Group %05d]", 0); break;
    case 16: snprintf(text, sizeof text, "E-LUN[Group %05d]", both); break;
    case 17: snprintf(text, sizeof text, "SNAPS[PoolID %04d]", both); break;
    case 18: snprintf(text, sizeof text, "A-LUN[PoolID %04d]", both); break;
    default: snprintf(text, sizeof text, "RAID%X[Group %2d-%2d]", g[2], g[0], g[1]); break;
    }
    // 255 in byte 6 means that there is no CTGID to print.
    if (g[6] == 255)
        ctl_outmsg("              %s SSID = 0x%02X%02X\n", text, g[3], g[4]);
    else
        ctl_outmsg("              %s SSID = 0x%02X%02X CTGID = %2d\n", text, g[3], g[4], g[6]);
}

void list_physical(int low, int high) {
    // The counter has 64 bits so that a range ending at the largest int still ends; an int counter
    // would overflow on the last step.
    for (int64_t d64 = low; d64 <= high; ++d64) {
        int d = static_cast<int>(d64);
        plat::scsi_address *addr = getscport(0, d);
        // Three answers are possible: the error marker skips the drive without a line, null lists
        // it as Unknown, and anything else is a real address.
        if (addr == scport_err()) continue;
        if (!addr) {
            ctl_outmsg("Harddisk%2d -> Unknown\n", d);
            continue;
        }
        // Copied so that the lines below do not depend on getscport's own storage through the
        // further queries.
        plat::scsi_address a = *addr;
        int iid = -1;
        const uint8_t *inq = getinqinfo(1, a.port, a.path, a.target, a.lun, &iid);
        if (!inq) {
            ctl_outmsg("Harddisk%2d... Port[%2d] PhId[%2d] TId[%3d] Lun[%3d]\n", d, a.port, a.path, a.target, a.lun);
            continue;
        }
        // The inquiry copy cuts vendor and product; keep them past the
        // identity query, which may reload the cache.
        char vendor[8], product[16];
        // Standard inquiry data has the vendor at byte 8 and the product at byte 16. The buffers
        // keep at most 7 and 15 characters of them, matching the column widths of the listing.
        snprintf(vendor, sizeof vendor, "%s", reinterpret_cast<const char *>(inq + 8));
        snprintf(product, sizeof product, "%s", reinterpret_cast<const char *>(inq + 16));
        sdev_inqinfo *info = sdev_inq83(0, 0, d, nullptr);
        // Null means no identity, which differs from the error marker tested further down. Only
        // with host id 255 does null select the short line for an internal device.
        if (!info && iid == 255) {
            ctl_outmsg("Harddisk%2d... Port[%2d] .....Internal Device...... [%-7s] [%-15s]\n", d, a.port, vendor,
                       product);
            continue;
        }
        ctl_outmsg("Harddisk%2d... Port[%2d] PhId[%2d] TId[%3d] Lun[%3d] [%-7s] [%-15s]\n", d, a.port, a.path,
                   a.target, a.lun, vendor, product);
        // The marker is not a record, so it must be ruled out before identity_lines reads any
        // field.
        if (info == sdev_inq_err())
            ctl_errmsg("              This device is NOT configured.\n");
        else if (info)
            identity_lines(info);
    }
}

void list_letters(int low, int high) {
    int lines = 0;
    // Letters are numbered 1 to 26, and the clamp keeps L + 64 within 'A' to 'Z' whatever range is
    // asked for.
    if (low < 1) low = 1;
    if (high > 26) high = 26;
    for (int L = low; L <= high; ++L) {
        char prefix[3] = {static_cast<char>(L + 64), ':', '\0'};
        // The cursor starts anew for each letter and then carries the search from one call to the
        // next. The names found can be the drive itself or directories mounted below it, hence the
        // inner loop.
        dosdev_cursor k = 0;
        char found[256];
        while (finddosdev(&k, prefix, found, sizeof found)) {
            char name[256];
            snprintf(name, sizeof name, "%s", strip_dotslash(found));
            const char *t0 = qrydrive(0, L, name);
            if (!t0) continue;
            char target[256];
            // The target is copied because qrydrive is called again further down, and because rest
            // is used after that as a position in this text.
            snprintf(target, sizeof target, "%s", t0);
            const char *rest = nullptr, *last = nullptr;
            int D = getdevno(target, &rest, &last);
            if (D < 0) continue;
            char device[256];
            snprintf(device, sizeof device, "%s", last ? last : "");
            // Counts printed rows across all letters, so the heading comes before the first row
            // and again after every 20; skipped names do not count.
            if (lines % 20 == 0) ctl_outmsg("%s", HDR_DRIVES);
            char part[256] = "";
            // The partition column is filled only when the target goes on with \Partition and a
            // number. A target ending in \Harddisk1\Partition2 shows "Partition2"; otherwise the
            // empty text also suppresses the address query below.
            if (rest && begins(rest, "\\Partition") && getdevno(rest, nullptr, nullptr) >= 0) {
                const char *p = strrchr(target, '\\');
                snprintf(part, sizeof part, "%s", p ? p + 1 : "");
            }
            char label[101], fs[11];
            if (vol_info *vi = getvolfmt(0, L, name)) {
                snprintf(label, sizeof label, "%s", vi->label[0] ? vi->label : "Null");
                snprintf(fs, sizeof fs, "%s", vi->fs);
            } else {
                snprintf(label, sizeof label, "Unknown");
                snprintf(fs, sizeof fs, "Unknown");
            }
            plat::scsi_address a{};
            bool have_addr = false;
            if (part[0] && qrydrive(1, L, name)) {
                // Both null and the error marker mean no address, and the row then falls back to a
                // shorter form.
                plat::scsi_address *p = getscport(1, D);
                if (p && p != scport_err()) a = *p, have_addr = true;
            }
            const uint8_t *inq = have_addr ? getinqinfo(1, a.port, a.path, a.target, a.lun, nullptr) : nullptr;
            // The row shows as much as could be learned: the full address when the inquiry
            // answered, the port alone when only the address is known, and otherwise the device
            // path with the disk name.
            if (inq) {
                ctl_outmsg("%-6s %-8s %-10s %-10s %-11s  ... %4d %6d %4d %3d\n", name, fs, label, device, part,
                           a.port, a.path, a.target, a.lun);
            } else if (have_addr) {
                ctl_outmsg("%-6s %-8s %-10s %-10s %-11s  ... %4d\n", name, fs, label, device, part, a.port);
            } else {
                char vol[300];
                snprintf(vol, sizeof vol, "\\\\.\\%s", name);
                const char *bare = begins(target, "\\Device\\") ? target + 8 : target;
                ctl_outmsg("%-6s %-8s %-10s %-22s  ... %s\n", name, fs, label, bare, getdiskname(vol));
            }
            ++lines;
        }
    }
}

// The range argument of the scans; 0, or the result code after the
// complaint.
int range_arg(int n, char **w, const char *msg, int *low, int *high) {
    // w[0] is the command word itself, so 2 is the smallest count with an argument. A missing
    // argument and an unreadable one get the same text but different result codes. low and high
    // are set only when 0 is returned.
    if (n < 2) {
        ctl_errmsg(msg, w[0]);
        return EX_REQARG;
    }
    if (x_range(w[1], low, high) < 0) {
        ctl_errmsg(msg, w[0]);
        return EX_INVARG;
    }
    return 0;
}

int set_env(const char *prog, int n, char **w, bool unset) {
    // The count includes the command word: unsetting needs a name, setting a name and a value.
    if (n < (unset ? 2 : 3)) {
        ctl_errmsg(unset ? MSG_USETENV : MSG_SETENV, w[0]);
        return EX_REQARG;
    }
    run_state &rs = ctl_runstate();
    // The environment may change only while nothing is attached, so this test has to come before
    // mp_setenv. The refusal names the instance number when one is set.
    if (rs.link_open || rs.debug_attached) {
        if (isinstset()) {
            dg_log(MSG_ATTACHED_N, prog, getinstnum());
            ctl_errmsg(MSG_ATTACHED_N, prog, getinstnum());
        } else {
            dg_log(MSG_ATTACHED, prog);
            ctl_errmsg(MSG_ATTACHED, prog);
        }
        return EX_INVNAM;
    }
    int r = 0;
    // Removing a variable is done by setting it to an empty text.
    if (mp_setenv(w[1], unset ? "" : w[2]) != 0) {
        dg_prterr();
        dg_clrerr();
        r = EX_INVNAM;
    }
    // The settings that hang on the environment follow it at once, so
    // that the next command line of the interactive mode sees them.
    rs.copymode = plat::env_get("DAXOC_VIRN") ? 1 : 0;
    const char *inst = plat::env_get("DAXOMINST");
    setinstnum(inst ? str_tol(inst, 10) : -1);
    return r;
}

// These fix the wait argument so that the four-argument functions fit the function pointer in
// xcmd.
int x_umountd(const char *prog, int n, char **w) { return x_umount(prog, n, w, 1); }
int x_umount0(const char *prog, int n, char **w) { return x_umount(prog, n, w, 0); }
int x_sync0(const char *prog, int n, char **w) { return x_sync(prog, n, w, 0); }
int x_syncd(const char *prog, int n, char **w) { return x_sync(prog, n, w, 1); }

// One command of the dispatcher. The function gets the words from the command on, so w[0] is the
// command word and n counts it.
struct xcmd {
    const char *word;
    int (*fn)(const char *prog, int n, char **w);
};
const xcmd xcmds[] = {
    {"mount", x_mount},         {"umount", x_umount0},     {"umountd", x_umountd},
    {"sync", x_sync0},          {"syncd", x_syncd},        {"findcmddev", x_findcmddev},
    {"drivescan", x_drivescan}, {"portscan", x_portscan},  {"setenv", x_setenv},
    {"usetenv", x_usetenv},     {"env", x_env},            {"sleep", x_sleep},
};

}  // namespace

// ---- dispatch, usage, environment, sleep ----

int x_dispatch(int count, char **words) {
    // The words are the program, the switch, the command and its arguments. "prog -x sleep 5" has
    // a count of 4 and reaches x_sleep with n = 2 and w[1] = "5".
    const char *prog = count > 0 && words[0] ? words[0] : "";
    if (count < 3) {
        x_usage(prog);
        // A switch with 'h' as its second character, such as "-h", is a request for help and
        // succeeds; any other short line shows the same usage but is an error.
        return count > 1 && words[1] && words[1][0] && words[1][1] == 'h' ? 0 : EX_REQARG;
    }
    for (const xcmd &c : xcmds)
        if (strcmp(words[2], c.word) == 0) return c.fn(prog, count - 2, words + 2);
    ctl_errmsg(MSG_UNKNOWN, words[2]);
    return EX_UNWCMD;
}

void x_usage(const char *prog) {
    for (const usage_row &u : usage_rows)
        ctl_outmsg(u.fmt, u.word ? u.word : prog, LDM[0], LDM[1], LDM[2], LDM[3]);
}

int x_setenv(const char *prog, int n, char **w) { return set_env(prog, n, w, false); }
int x_usetenv(const char *prog, int n, char **w) { return set_env(prog, n, w, true); }

int x_env(const char *, int, char **) {
    // The table ends with a null entry, and a null table prints nothing.
    for (char **e = plat::env_table(); e && *e; ++e) ctl_outmsg("%s\n", *e);
    return 0;
}

int x_sleep(const char *, int n, char **w) {
    if (n < 2) {
        ctl_errmsg(MSG_SLEEP, w[0]);
        return EX_REQARG;
    }
    // In 64 bits: a tick count past the 32-bit range is refused, not
    // wrapped into a long sleep.
    int64_t ticks = static_cast<int64_t>(str_tol(w[1], 10)) * 100;
    // A tick is 10 ms, so 5 seconds become 500 ticks. The longest time accepted is 21474836
    // seconds; negative times are refused with the same code.
    if (ticks < 0 || ticks > INT32_MAX) return EX_ERANGE;
    os_sleep(static_cast<int>(ticks));
    return 0;
}

int x_range(const char *text, int *low, int *high) {
    const char *rest = nullptr;
    // A second number in the rest of the text is the other end of the range, in either order: 7
    // and 3 give low 3 and high 7. With one number both ends are equal. On -1 the outputs are left
    // as they were.
    int a = getdevno(text, &rest, nullptr);
    if (a < 0) return -1;
    int b = rest ? getdevno(rest, nullptr, nullptr) : -1;
    if (b < 0) b = a;
    *low = a < b ? a : b;
    *high = a < b ? b : a;
    return 0;
}

// ---- command-device and port scans ----

int x_findcmddev(const char *, int n, char **w) {
    int low, high;
    if (int r = range_arg(n, w, MSG_DRIVENO, &low, &high)) return r;
    scancmddev(0, low, high);
    // The argument limits only the physical drives; the letters are always scanned in full, which
    // also brings in the Volume{} names.
    scancmddev(1, 1, 26);
    return 0;
}

void scancmddev(int kind, int low, int high) {
    char dev[256];
    // Tests whatever name is in dev at that moment, so each loop below must fill the buffer first.
    // A negative answer means no command device and prints nothing.
    auto check = [&dev]() {
        int s = chkcmddev(dev);
        if (s >= 0) ctl_outmsg("cmddev of Ser#%8d = %s\n", s, dev);
    };
    if (kind == 0) {
        for (int64_t d = low; d <= high; ++d) {
            snprintf(dev, sizeof dev, "\\\\.\\PhysicalDrive%d", static_cast<int>(d));
            check();
        }
        return;
    }
    for (int L = low < 1 ? 1 : low; L <= high && L <= 26; ++L) {
        if (!isdrive(1, L)) continue;
        snprintf(dev, sizeof dev, "\\\\.\\%c:", L + 64);
        check();
    }
    // The Volume{} names belong to no letter, so they are searched only when the range reaches up
    // to the last one.
    if (high < 26) return;
    dosdev_cursor k = 0;
    while (finddosdev(&k, "Volume{", dev, sizeof dev)) check();
}

int x_portscan(const char *, int n, char **w) {
    int low, high;
    if (int r = range_arg(n, w, MSG_PORTNO, &low, &high)) return r;
    scanport(low, high);
    return 0;
}

void scanport(int low, int high) {
    for (int64_t p64 = low; p64 <= high; ++p64) {
        int p = static_cast<int>(p64);
        int bus = 0, iid = -1;
        bool header = false;
        // Each call continues from the entry before it, with bus and iid kept between calls. Both
        // must start afresh for every port.
        for (const scsi_inqdata *e = nextinqinfo(p, &bus, nullptr, &iid); e; e = nextinqinfo(p, &bus, e, &iid)) {
            // Printed with the first entry, so a port without devices leaves no line. The host id
            // seen there picks the wording: 255 internal or Fibre, 0 to 15 SCSI, anything else
            // Fibre.
            if (!header) {
                if (iid == 255)
                    ctl_outmsg("PORT[%2d] IID [%3d] Internal or Fibre Devices\n", p, iid);
                else if (iid >= 0 && iid <= 15)
                    ctl_outmsg("PORT[%2d] IID [%2d] SCSI Devices\n", p, iid);
                else
                    ctl_outmsg("PORT[%2d] IID [%2d] Fibre Devices\n", p, iid);
                header = true;
            }
            // The shared cache stays whole; the listing gets cut copies.
            char vendor[8], product[16];
            inqentry_ids(e, vendor, product);
            ctl_outmsg("         PhId[%2d] TId[%3d] Lun[%3d] [%-7s] [%-15s] %s\n", e->path, e->target, e->lun, vendor,
                       product, e->claimed ? "...Claimed" : "");
        }
    }
}

int x_drivescan(const char *, int n, char **w) {
    int low, high;
    if (int r = range_arg(n, w, MSG_DRIVENO, &low, &high)) return r;
    listdrive(0, low, high);
    return 0;
}

void listdrive(int form, int low, int high) {
    if (form == 0)
        list_physical(low, high);
    else
        list_letters(low, high);
}

// ---- sync ----

const char *syncdrive(int mode, int by_letter, int number, const char *text, int wait_ticks) {
    // Mode 1 only flushes; any other mode prepares an unmount. The letter form answers with the
    // device target, the other form with the name that was opened. Both answers are in g_devtext,
    // and null means a failure that has already been reported.
    int op = mode == 1 ? OP_SYNC : OP_UNMOUNT;
    if (by_letter) {
        char drv[3] = {static_cast<char>(number + 64), ':', '\0'};
        const char *name = text ? text : drv;
        const char *t = qrydrive(1, number, name);
        if (!t) {
            errlog(MSG_NOTMOUNTED, name);
            // A name that cannot be queried fails a sync. For an unmount it gives the sync_nofs
            // marker instead, so that the drive definition can still be removed.
            return mode == 1 ? nullptr : sync_nofs();
        }
        char target[256];
        snprintf(target, sizeof target, "%s", t);
        char vol[300];
        snprintf(vol, sizeof vol, "\\\\.\\%s", name);
        // The volume comes first and the physical drive under it second. If the volume fails, the
        // drive is not touched.
        if (!lock_dev(vol, op, wait_ticks, MSG_FLUSHLETTER)) return nullptr;
        const char *rest = nullptr;
        int d = getdevno(target, &rest, nullptr);
        if (d < 0) {
            errlog("%s", MSG_NOPHYS);
            return nullptr;
        }
        // Only a target on a disk partition has a physical drive to handle as well; for other
        // targets the volume alone is enough.
        if (rest && begins(rest, "\\Partition")) {
            char dev[48];
            snprintf(dev, sizeof dev, "\\\\.\\PhysicalDrive%d", d);
            if (!lock_dev(dev, op, wait_ticks, MSG_FLUSHDRIVE)) return nullptr;
        }
        snprintf(g_devtext, sizeof g_devtext, "%s", target);
        return g_devtext;
    }
    char dev[300], what[256], target[256];
    bool found = true;
    // In this form the text must not be null, since it is compared at once. Number -1 marks a
    // Volume{} name used as it stands; otherwise an LDM prefix decides between a volume search and
    // a physical drive.
    int form = ldm_form(text);
    if (number == -1) {
        snprintf(dev, sizeof dev, "\\\\.\\%s", text);
        snprintf(what, sizeof what, "%s", text);
        found = qrydosdev(text, target, sizeof target) > 0;
    } else if (form >= 0) {
        char vol[256];
        found = find_ldm(form, number, vol, target, what, sizeof what);
        snprintf(dev, sizeof dev, "%s", vol);
    } else {
        snprintf(dev, sizeof dev, "\\\\.\\PhysicalDrive%d", number);
    }
    // Only the two branches that search can clear found, and both fill what first, so the message
    // has its text.
    if (!found) {
        errlog(MSG_UNDEFINED, what);
        return nullptr;
    }
    if (!lock_dev(dev, op, wait_ticks, MSG_FLUSHDRIVE)) return nullptr;
    snprintf(g_devtext, sizeof g_devtext, "%s", dev);
    return g_devtext;
}

int x_sync(const char *, int n, char **w, int wait) {
    auto usage = [w]() {
        ctl_errmsg(MSG_SYNC1, w[0]);
        ctl_errmsg(MSG_SYNC2, w[0], LDM[0], LDM[1], LDM[2], LDM[3]);
    };
    if (n < 2) {
        usage();
        return EX_REQARG;
    }
    // With a wait each device is only reopened, as 0 ticks asks, and the sleep comes once at the
    // end; -1 leaves out both.
    int wt = wait ? 0 : -1;
    bool failed = false;
    int result = 0;
    // One drive letter or mount-point name through the letter form.
    auto by_letter = [&](int L, const char *name) {
        const char *t = syncdrive(1, 1, L, name, wt);
        if (t)
            ctl_outmsg("[SYNC] %s %s\n", name, getdevshort(t));
        else
            failed = true;
    };
    // A bad argument or a failed drive does not stop the loop; the remaining arguments are still
    // flushed and the result is settled afterwards.
    for (int i = 1; i < n; ++i) {
        const char *a = w[i];
        char found[256];
        if (int L = drive_letter(a)) {
            dosdev_cursor k = 0;
            // Tells a prefix that matched no name, reported as not found, from names that were
            // found but failed to flush, which syncdrive has already reported.
            bool any = false;
            while (finddosdev(&k, a, found, sizeof found)) {
                any = true;
                char name[256];
                snprintf(name, sizeof name, "%s", strip_dotslash(found));
                by_letter(L, name);
            }
            if (!any) {
                errlog(MSG_NOTFOUND, a);
                failed = true;
            }
        } else if (begins(a, "Volume{") || getdevno(a, nullptr, nullptr) >= 0) {
            // A Volume{} name may contain digits, so it is recognised by its prefix and passed
            // with -1 rather than with a number taken from it.
            int number = begins(a, "Volume{") ? -1 : getdevno(a, nullptr, nullptr);
            const char *t = syncdrive(1, 0, number, a, wt);
            if (t)
                ctl_outmsg("[SYNC] %s\n", strip_dotslash(t));
            else
                failed = true;
        } else if (strcmp(a, "all") == 0) {
            int windrv = getwindrv();
            const char *root = osd_rootpath(nullptr);
            // Turned into a letter number to compare with L; a root path that does not begin with
            // an upper-case letter gives 0, which matches no drive.
            int rootdrv = root && root[0] >= 'A' && root[0] <= 'Z' ? root[0] - 64 : 0;
            for (int L = 1; L <= 26; ++L) {
                char prefix[3] = {static_cast<char>(L + 64), ':', '\0'};
                dosdev_cursor k = 0;
                while (finddosdev(&k, prefix, found, sizeof found)) {
                    char name[256];
                    snprintf(name, sizeof name, "%s", strip_dotslash(found));
                    // The system's own drives stay mounted; directories
                    // mounted on them are flushed all the same.
                    if (strcmp(name, prefix) == 0 && (L == windrv || L == rootdrv)) continue;
                    // Names that cannot be queried are skipped here, since under "all" they would
                    // otherwise each count as a failure. A drive named by the user gets no such
                    // leave.
                    if (!qrydrive(1, L, name)) continue;
                    by_letter(L, name);
                }
            }
        } else {
            usage();
            result = EX_INVARG;
        }
    }
    // A wrong argument outranks a failed flush, so EX_INVARG is kept. Either one also skips the 30
    // s wait.
    if (failed && result == 0) result = EX_INVNAM;
    if (wait && result == 0) os_sleep(WAIT_TICKS);
    return result;
}

// ---- mount and unmount ----

const char *mntdrive(int letter, int disk, int part, const char *devtext, const char *drive) {
    // The drive name must still be free. Here a successful query is the error case, and the
    // message names what is mounted there.
    if (const char *t = qrydrive(0, letter, drive)) {
        errlog(MSG_MOUNTED_ON, drive, getdevshort(t));
        return nullptr;
    }
    char target[256], what[256];
    bool found = true;
    // There are three sources for the target: disk and partition numbers, a Volume{} name when
    // disk is negative, or an LDM search. Disk 2 with partition 1 gives
    // \Device\Harddisk2\Partition1.
    if (part >= 0) {
        snprintf(target, sizeof target, "\\Device\\Harddisk%d\\Partition%d", disk, part);
    } else if (disk < 0) {
        snprintf(what, sizeof what, "%s", devtext);
        found = qrydosdev(devtext, target, sizeof target) > 0;
        target[sizeof target - 1] = '\0';
    } else {
        char vol[256];
        found = find_ldm(ldm_form(devtext), disk, vol, target, what, sizeof what);
    }
    if (!found) {
        errlog(MSG_UNDEFINED, what);
        return nullptr;
    }
    // The same target must not be reachable under two drive names, so this check comes before
    // anything is defined.
    if (const char *on = phtoldrive(target)) {
        char shortname[300];
        snprintf(shortname, sizeof shortname, "%s", getdevshort(target));
        errlog(MSG_MOUNTED_ON, shortname, on);
        return nullptr;
    }
    if (part >= 0) {
        char dev[48];
        snprintf(dev, sizeof dev, "\\\\.\\PhysicalDrive%d", disk);
        // A partition mount first has the physical drive brought in; without the answer 1 it stops
        // here, and no definition needs undoing yet.
        if (setioctl(dev, OP_FINDNEW) != 1) {
            errlog(MSG_NOIMPORT, disk);
            return nullptr;
        }
    }
    // The target is a device path of the NT namespace. The raw flag makes Windows take it as it
    // stands instead of converting it from a DOS path.
    if (!defdosdev(plat::DDD_RAW_TARGET_PATH, drive, target)) {
        report_syscall("#DefineDosDevice", "mntdrive", __LINE__);
        return nullptr;
    }
    // The definition alone does not prove that the device answers. When the query fails, the new
    // definition is removed again so that no dead drive name stays behind.
    if (!qrydrive(1, letter, drive)) {
        errlog(MSG_NOMOUNT, drive);
        defdosdev(plat::DDD_REMOVE_DEFINITION, drive, nullptr);
        return nullptr;
    }
    snprintf(g_mnttarget, sizeof g_mnttarget, "%s", target);
    // Partition mounts end here, and so does any mount while USE_MOUNTVOL_P is present in the
    // environment, whatever its value.
    if (part >= 0 || plat::env_get("USE_MOUNTVOL_P")) return g_mnttarget;
    // Dismount once so that the file system is mounted afresh.
    char vol[300];
    snprintf(vol, sizeof vol, "\\\\.\\%s", drive);
    if (setioctl(vol, OP_DISMOUNT) == 1) return g_mnttarget;
    errlog(MSG_NOPURGE, vol);
    // A failed dismount undoes the mount as well, so a null result leaves no definition made by
    // this call, provided that the removal succeeds.
    defdosdev(plat::DDD_REMOVE_DEFINITION, drive, nullptr);
    return nullptr;
}

int x_mount(const char *, int n, char **w) {
    // Without arguments the command only lists what is mounted, over all letters.
    if (n == 1) {
        listdrive(1, 1, 26);
        return 0;
    }
    if (n < 3) {
        ctl_errmsg(MSG_MOUNT1, w[0]);
        ctl_errmsg(MSG_MOUNT2, w[0], LDM[0], LDM[1], LDM[2], LDM[3]);
        ctl_errmsg(MSG_MOUNT3, w[0], LDM[0], LDM[1], LDM[2], LDM[3]);
        return EX_REQARG;
    }
    int L = drive_letter(w[1]);
    if (!L) {
        ctl_errmsg(MSG_DRVDIR, w[0]);
        return EX_INVARG;
    }
    // A Volume{} name leaves both at -1, which mntdrive takes as the sign to look the name up
    // directly.
    int disk = -1, part = -1;
    if (!begins(w[2], "Volume{")) {
        const char *rest = nullptr;
        disk = getdevno(w[2], &rest, nullptr);
        if (disk < 0) {
            ctl_errmsg(MSG_HDISK, w[0]);
            ctl_errmsg(MSG_VOLNO, w[0], LDM[0], LDM[1], LDM[2], LDM[3]);
            return EX_INVARG;
        }
        // A partition number in the device text itself wins over the separate argument. "hdisk2 1"
        // takes disk 2 from the first and partition 1 from the second; if neither gives one, part
        // stays -1 and the number is looked up as a volume.
        if (rest) part = getdevno(rest, nullptr, nullptr);
        if (part < 0 && n >= 4) part = getdevno(w[3], nullptr, nullptr);
    }
    const char *t = mntdrive(L, disk, part, w[2], w[1]);
    if (!t) return EX_INVNAM;
    ctl_outmsg("%s <+> %s\n", w[1], getdevshort(t));
    return 0;
}

const char *umntdrive(int letter, const char *drive, int wait_ticks) {
    // Flushing and locking come before the definition is removed, because the name is needed to
    // reach the volume. If they fail, the drive stays defined.
    const char *t = syncdrive(0, 1, letter, drive, wait_ticks);
    if (!t) {
        errlog(MSG_NOSYNC, drive);
        return nullptr;
    }
    if (!defdosdev(plat::DDD_REMOVE_DEFINITION, drive, nullptr)) {
        report_syscall("#DefineDosDevice", "umntdrive", __LINE__);
        return nullptr;
    }
    // Either syncdrive's buffer or the sync_nofs marker, so callers must compare with the marker
    // before using it as a device path.
    return t;
}

int x_umount(const char *, int n, char **w, int wait) {
    if (n < 2) {
        ctl_errmsg(MSG_DRVDIR, w[0]);
        return EX_REQARG;
    }
    int L = drive_letter(w[1]);
    if (!L) {
        ctl_errmsg(MSG_DRVDIR, w[0]);
        return EX_INVARG;
    }
    // Here the wait is passed down, unlike in x_sync: the delayed I/O has to settle before the
    // definition goes. It applies to each locked device, the volume and the physical drive under
    // it.
    const char *t = umntdrive(L, w[1], wait ? WAIT_TICKS : -1);
    if (!t) return EX_INVNAM;
    // The marker is recognised by its address, not by its text, and means that the drive was
    // removed without a flush.
    ctl_outmsg("%s <-> %s\n", w[1], t == sync_nofs() ? MSG_FORCED : getdevshort(t));
    return 0;
}

// ---- device to identity and LDEV ----

sdev_inqinfo *inqdevice(const char *text) {
    if (!text) return nullptr;
    // The last \Dsk component names the disk (E:\Dsk2\p1); else the text.
    const char *src = text;
    // Each match starts one character past the previous one, so src ends at the last. "E:\Dsk2\p1"
    // gives the component "\Dsk2", which keeps the digits of "p1" out of the number.
    for (const char *p = strstr(text, "\\Dsk"); p; p = strstr(p + 1, "\\Dsk")) src = p;
    char comp[256];
    if (src != text) {
        // The 1 steps over the leading backslash, which would otherwise end the component at once.
        // Longer components are cut to fit the buffer.
        size_t len = 1 + strcspn(src + 1, "\\");
        if (len >= sizeof comp) len = sizeof comp - 1;
        memcpy(comp, src, len);
        comp[len] = '\0';
        src = comp;
    }
    int num = getdevno(src, nullptr, nullptr);
    if (num < 0) {
        dg_log(MSG_NEEDHDISK, text);
        return nullptr;
    }
    sdev_inqinfo *info = sdev_inq83(0, 1, num, nullptr);
    // The marker and null are different failures, not configured and no identity. Both go to the
    // log only; devtoldev adds the console message.
    if (info == sdev_inq_err()) {
        dg_log(MSG_NOTCONF, text);
        return nullptr;
    }
    if (!info) {
        dg_log(MSG_NOP83, text);
        return nullptr;
    }
    // Copied into the module's own record so that the device name can be set without touching the
    // one returned by sdev_inq83.
    g_inq = *info;
    snprintf(g_inq.devname, sizeof g_inq.devname, "Harddisk%d", num);
    return &g_inq;
}

int devtoldev(char *dev, size_t size, int *serial, int *ldev, ldev_search *rec) {
    // Cleared before the lookup, so that neither a failure nor a device without a host group
    // leaves an old key marked as valid.
    if (rec) rec->flags &= ~LDEVS_F_KEY2;
    sdev_inqinfo *info = inqdevice(dev);
    if (!info) {
        // dev is both input and output. Up to here it still holds the caller's text, and on
        // failure dev, serial and ldev are left unchanged.
        errlog(MSG_NOLDEV, dev ? dev : "");
        return EX_ENLDEV;
    }
    if (serial) *serial = info->serial;
    if (ldev) *ldev = info->ldev;
    // The host group becomes the second key only when the device reported one. With LDEVS_F_HGPORT
    // it is also appended to the port, so group 3 adds "-3"; in all other cases dev receives the
    // port alone.
    if (rec && info->hg_valid) {
        rec->flags |= LDEVS_F_KEY2;
        rec->key2 = info->hg;
        if (rec->flags & LDEVS_F_HGPORT) {
            snprintf(dev, size, "%s-%d", info->port, info->hg);
            return 0;
        }
    }
    snprintf(dev, size, "%s", info->port);
    return 0;
}
