// Command-side diagnostics set-up through the daemon (L_DEBUG).
#include "daemonlink/dgcmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/cmdlog.h"
#include "foundation/daxofl.h"
#include "foundation/sdaxofl.h"
#include "platform/sysinfo.h"

namespace {

const char SRC[] = "dgcmd";

// The words the first reply latches. A flag of its own marks them taken,
// since -1 is also a value a reply may carry.
int g_dpid = -1, g_minver = -1, g_fctbl = -1, g_nunits = -1, g_rsgchk = -1;
bool g_latched = false;

// Second line of the warning box that dg_cmdinit shows when an environment variable has changed a
// trace setting.
const char WARNING_LINE2[] = "/*  The internal trace control parameters of the DAXO commands are changed. */\n";
// Trace records up to this length reach the trace file whole.
constexpr int TRC_LATCH = 480;

// Puts out the error a lower layer left pending before clearing it, so that the dg_seterr that
// follows does not bury the cause.
void report_clear() {
    dg_prterr();
    dg_clrerr();
}

// "%s\name", or "%sname" when the directory ends in a separator already.
void join(char *out, size_t n, const char *dir, const char *name) {
    // An empty directory has no last character to look at, hence the length test. "C:\logs" gets a
    // separator before the name, "C:\logs\" does not.
    size_t l = strlen(dir);
    bool sep = l > 0 && (dir[l - 1] == '\\' || dir[l - 1] == '/');
    snprintf(out, n, sep ? "%s%s" : "%s\\%s", dir, name);
}

// A message field that is full need not end in a null byte, so the search is bounded by the field.
// The output is cut to outlen - 1 characters and always terminated: a full 64-byte field copied
// into 64 bytes keeps 63. outlen must be at least 1.
void copy_text(char *out, size_t outlen, const char *field, size_t fieldlen) {
    size_t n = strnlen(field, fieldlen);
    if (n >= outlen) n = outlen - 1;
    memcpy(out, field, n);
    out[n] = '\0';
}

}  // namespace

int dg_daemonpid() { return g_dpid; }
int dg_minver() { return g_minver; }
int dg_fctbl() { return g_fctbl; }
int dg_unitcnt() { return g_nunits; }
int dg_rsgchk() { return g_rsgchk; }
// Dropping the latch flag as well lets the next successful reply fill the five words again.
void dg_cmdreset() {
    g_dpid = g_minver = g_fctbl = g_nunits = g_rsgchk = -1;
    g_latched = false;
}

// One zeroed message serves as request and reply: only the inputs of the opcode are filled in, and
// after cm_sndrcv the same structure holds the daemon's answer. On failure the caller's buffers
// and the latched words stay as they were.
int cmc_debugf(int opcode, char *text, void *trc, void *rec) {
    ldebug_msg m{};
    m.opcode = opcode;
    switch (opcode) {
        case DBG_SETCMDTRC:
            if (trc) memcpy(&m.trc, trc, sizeof m.trc);
            if (rec) memcpy(&m.wrap, rec, sizeof m.wrap);
            break;
        case DBG_SETDMNTRC:
            if (trc) memcpy(&m.trc, trc, sizeof m.trc);
            break;
        // rec is a dg_ctlrec for these two opcodes. Only its unit goes out; the counts come back
        // into it below.
        case DBG_CMDDEV:
        case DBG_CMDDEVSW:
            if (rec) m.unit = static_cast<const dg_ctlrec *>(rec)->unit;
            break;
        case DBG_RHOST:
        case DBG_RHOSTSW:
            if (rec) snprintf(m.group, sizeof m.group, "%s", static_cast<const char *>(rec));
            break;
        default:
            break;
    }
    // A negative rc from the daemon ends here just like a failed exchange; zero and positive
    // results count as success.
    if (cm_sndrcv(&m, 0, L_DEBUG, sizeof m, &m) < 0) {
        dg_log("cmc_debugf error\n");
        return -1;
    }
    if (text) {
        switch (opcode) {
            case DBG_CMDDEV:
            case DBG_CMDDEVSW:
                // text must hold the whole field of the opcode: 64 bytes for a command device or
                // remote address, 256 for the log directory.
                copy_text(text, sizeof m.cmddev, m.cmddev, sizeof m.cmddev);
                if (rec) {
                    dg_ctlrec *r = static_cast<dg_ctlrec *>(rec);
                    r->attached = m.attached;
                    r->used = m.used;
                    r->same = m.same;
                }
                break;
            case DBG_RHOST:
            case DBG_RHOSTSW:
                copy_text(text, sizeof m.raddr, m.raddr, sizeof m.raddr);
                // The limit is the 30 bytes of dg_ctlrec's field, not the 32 of the message,
                // because dg_ctlreq passes rserv and rserv2 as the target. At most 29 characters
                // survive.
                if (trc) copy_text(static_cast<char *>(trc), sizeof dg_ctlrec::rserv, m.rserv, sizeof m.rserv);
                break;
            default:
                copy_text(text, sizeof m.logdir, m.logdir, sizeof m.logdir);
                break;
        }
    }
    // Only the two get opcodes write to trc and rec here; for the set opcodes they are inputs and
    // keep the caller's values.
    if (opcode == DBG_GETCMDTRC || opcode == DBG_GETDMNTRC) {
        if (trc) memcpy(trc, &m.trc, sizeof m.trc);
        if (rec) memcpy(rec, &m.wrap, sizeof m.wrap);
    }
    // The first successful reply of whatever opcode fills the five words, and later replies leave
    // them alone.
    if (!g_latched) {
        g_latched = true;
        g_dpid = m.dpid;
        g_minver = m.minver;
        g_fctbl = m.fctbl;
        g_nunits = m.nunits;
        g_rsgchk = m.dflags;
    }
    return 0;
}

namespace {

// Applies the requested changes to a trace control, as the control API
// does for the command trace (size too) and for the daemon's.
void apply_trc(trc_ctl &c, const dg_trcset &set, bool onlvl, bool buf, bool mask) {
    // The three groups of settings are independent. The level is taken only when the trace is
    // switched on; switching it off keeps the old level in the control.
    if (onlvl) {
        if (set.on) {
            c.flags |= TRC_ON;
            c.level = static_cast<uint8_t>(set.level);
        } else {
            c.flags &= ~static_cast<uint32_t>(TRC_ON);
        }
    }
    if (buf) {
        if (set.buffered)
            c.flags |= TRC_BUFFERED;
        else
            c.flags &= ~static_cast<uint32_t>(TRC_BUFFERED);
    }
    if (mask) memcpy(c.mask, set.mask, sizeof c.mask);
}

// Turns the control back into the caller's form. The size is rounded down to whole KB: a limit of
// 1536 bytes reads as 1.
void write_back(dg_trcset &set, const trc_ctl &c, const trc_wrap &w) {
    set.on = (c.flags & TRC_ON) != 0;
    set.buffered = (c.flags & TRC_BUFFERED) != 0;
    set.level = c.level;
    memcpy(set.mask, c.mask, sizeof set.mask);
    set.size_kb = static_cast<int>(w.limit / 1024);
}

}  // namespace

// The daemon has to be asked first, since it supplies both the log directory for the file names
// and the settings that the environment variables then modify.
int dg_cmdinit() {
    osd_rootpath(nullptr);
    char logdir[256];
    trc_ctl ctl{};
    trc_wrap wrap{};
    if (cmc_debugf(DBG_GETCMDTRC, logdir, &ctl, &wrap) != 0) return -1;
    dg_resetnest();
    *dg_trcwrapst() = wrap;
    *dg_trcctl() = ctl;

    // Edits the wrap state just taken from the daemon, before the trace file object is given that
    // state. A negative result ends the set-up; a nonzero one is remembered for the warning.
    int szset = dg_envtrcsz("DAXOC_TRCSZ", dg_trcwrapst());
    if (szset < 0) return -1;

    char path[600];
    join(path, sizeof path, logdir, "daxom_log.txt");
    osd_file *logf = nullptr;
    // Created but never opened: a command's log lines go to the command log.
    if (fl_open(path, OSD_WRONLY, 0644, OSD_FDEFER, &logf, 0, nullptr) != 0) {
        report_clear();
        dg_seterr(2, SRC, __LINE__, "Could not initialize log file pointer.");
        return -1;
    }
    dg_setlogfile(logf);

    char name[64];
    // The process id keeps commands that run side by side apart: process 4242 gets
    // daxoc_4242_trc.txt.
    snprintf(name, sizeof name, "daxoc_%d_trc.txt", id_pid());
    join(path, sizeof path, logdir, name);
    osd_wcbrec cb{dg_trcwrap, dg_trcwrapst()};
    osd_file *trcf = nullptr;
    if (fl_open(path, OSD_WRONLY, 0644, OSD_FDEFER | OSD_FBUFFER | OSD_FLATCHVAL | OSD_FLATCH | OSD_FWCB, &trcf,
                TRC_LATCH, &cb) != 0) {
        report_clear();
        dg_seterr(2, SRC, __LINE__, "Could not create local trace file '%s' .", path);
        // The log file object was never opened: it is only released.
        fl_free(logf);
        // The global pointer must not outlive the object just released.
        dg_setlogfile(nullptr);
        return -1;
    }
    dg_settrcpath(path);
    dg_settrcfile(trcf);
    dg_setlogdir(logdir);

    int lvlset = dg_envtrclvl("DAXOC_TRCLVL", dg_trcctl());
    if (lvlset < 0) return -1;
    int bufset = dg_envtrcbuf("DAXOC_TRCBUF", dg_trcctl());
    // A failure here is printed and cleared but does not fail the set-up.
    if (dg_trcbufmode() != 0) report_clear();
    if (szset || lvlset || bufset) dg_warnbox(WARNING_LINE2);
    return 0;
}

// Works through the requested sections in a fixed order. A failed section sets the result to -1
// but does not stop the later ones, so -1 means that at least one failed, not that nothing was
// done.
int dg_ctlreq(dg_ctlrec *rec) {
    if (!rec) return -1;
    int result = 0;
    const uint32_t f = rec->flags;
    if (f & CTL_CMDTRC) {
        trc_ctl c{};
        trc_wrap w{};
        // The set request carries the whole control, so the current one is fetched first and only
        // the requested parts are changed; the rest goes back as it came.
        if (cmc_debugf(DBG_GETCMDTRC, rec->logdir, &c, &w) == 0) {
            apply_trc(c, rec->cmd, f & CTL_CMD_ONLVL, f & CTL_CMD_BUF, f & CTL_CMD_MASK);
            bool size_ok = true;
            if (f & CTL_CMD_SIZE) {
                // The limit is a byte count of 32 bits; a size that does not
                // fit is refused instead of wrapping round.
                if (rec->cmd.size_kb > 0 && rec->cmd.size_kb <= 0x1FFFFF)
                    w.limit = static_cast<uint32_t>(rec->cmd.size_kb) * 1024u;
                else
                    size_ok = false;
            }
            // A refused size holds back the whole set request, including valid changes to level,
            // buffering or mask.
            if (!size_ok) {
                result = -1;
            } else if (f & (CTL_CMD_ONLVL | CTL_CMD_BUF | CTL_CMD_MASK | CTL_CMD_SIZE)) {
                if (cmc_debugf(DBG_SETCMDTRC, rec->logdir, &c, &w) != 0) result = -1;
            }
            write_back(rec->cmd, c, w);
        } else {
            result = -1;
        }
    }
    if (f & CTL_DMNTRC) {
        trc_ctl c{};
        trc_wrap w{};
        if (cmc_debugf(DBG_GETDMNTRC, rec->logdir, &c, &w) == 0) {
            apply_trc(c, rec->dmn, f & CTL_DMN_ONLVL, f & CTL_DMN_BUF, f & CTL_DMN_MASK);
            if (f & (CTL_DMN_ONLVL | CTL_DMN_BUF | CTL_DMN_MASK)) {
                // No wrap record is passed because this opcode sends only the control. The size
                // reported in rec->dmn is the one the get request returned.
                if (cmc_debugf(DBG_SETDMNTRC, rec->logdir, &c, nullptr) != 0) result = -1;
            }
            write_back(rec->dmn, c, w);
        } else {
            result = -1;
        }
    }
    // The switch bit implies the plain query, so cmddev holds the answer before the switch and
    // cmddev2 the one after it. Both requests write the attached, used and same counts, and the
    // later successful one stands.
    if (f & (CTL_CMDDEV | CTL_CMDDEVSW)) {
        if (cmc_debugf(DBG_CMDDEV, rec->cmddev, nullptr, rec) != 0) result = -1;
        if ((f & CTL_CMDDEVSW) && cmc_debugf(DBG_CMDDEVSW, rec->cmddev2, nullptr, rec) != 0) result = -1;
    }
    // Same pattern as for the command device: query into raddr and rserv, then the switch into
    // raddr2 and rserv2, both for the group named in the record.
    if (f & (CTL_RHOST | CTL_RHOSTSW)) {
        if (cmc_debugf(DBG_RHOST, rec->raddr, rec->rserv, rec->group) != 0) result = -1;
        if ((f & CTL_RHOSTSW) && cmc_debugf(DBG_RHOSTSW, rec->raddr2, rec->rserv2, rec->group) != 0) result = -1;
    }
    if ((f & CTL_SHUTDOWN) && cmc_debugf(DBG_SHUTDOWN, nullptr, nullptr, nullptr) != 0) result = -1;
    if ((f & CTL_EIO) && cmc_debugf(DBG_EIO, nullptr, nullptr, nullptr) != 0) result = -1;
    if ((f & CTL_DETACH) && cmc_debugf(DBG_DETACH, nullptr, nullptr, nullptr) != 0) result = -1;
    return result;
}
