/*
 * Sends one status request built from an option record to the daemon and turns the status bits of
 * the reply into a console line and an answer. The body picks the mode, fills the message, sends
 * it and copies the reply back into the option record before a reporter runs. For CMD_TWINEXPECT
 * the bits are sorted into a class; for other commands the volume attribute is reported and, when
 * asked for, encoded with the status as one number. The classifiers work on bit masks, so the
 * order of their tests decides the answer when several bits are set.
 */
#include "commands/wtevt.h"

#include <cstring>

#include "commands/ctlmain.h"
#include "commands/daxoppevt.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"

namespace {

// Status rows and their masks.
constexpr uint32_t M_SMPL = 0x0001;
// Bit n stands for status n: 0x0802 holds statuses 1 and 11, and 0x1004 holds 2 and 12. M_PSUS and
// M_SSUS share bit 4, so that bit alone does not tell the two sides apart.
constexpr uint32_t M_COPY = 0x0802;
constexpr uint32_t M_PAIR = 0x1004;
constexpr uint32_t M_PSUS = 0x2098;
constexpr uint32_t M_PSUE = 0x0340;
constexpr uint32_t M_UDEF = 0x0400;
constexpr uint32_t M_SSUS = 0x4030;
constexpr uint32_t B_PFUL = 0x1000;  // status 12
constexpr uint32_t B_PFUS = 0x2000;  // status 13

// True when no bit lies outside the mask. Zero bits are therefore within every mask, unlike the
// plain overlap tests used further down.
bool within(uint32_t bits, uint32_t mask) { return (bits & ~mask) == 0; }

const char *attr_name(int a) {
    switch (a) {
    case 1: return "SMPL";
    case 2: return "P-VOL";
    default: return "S-VOL";
    }
}

// Asynchronous fences and the fences of a pair in a consistency group.
bool fence_in_ctg(int f) { return f == 4 || f == 14 || f == 10 || f == 11 || f == 12; }

// Copies a name, cut to the field and terminated.
void copy_name(char *dst, size_t size, const char *src) {
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Any timeout but -1 means that the wait is over, so the bits are not judged and the answer is 0.
// With -1 the class is both reported and returned; bits that fit no class are also logged with
// their raw bitmap.
int expect_report(const char *prog, const opt_rec *rec, uint32_t b) {
    if (rec->timeout != -1) {
        ctl_outmsg("%s : Wait status done.\n", prog);
        return 0;
    }
    bool svol = (rec->opt_flags & OPTF_SVOL_SIDE) != 0;
    bool dsp = pstat_dspside() != 0;
    int cls = wtevt_expect_class(b, svol);
    const char *text = nullptr;
    switch (cls) {
    case 1: text = "SMPL"; break;
    case 2: text = pstat_names(b); break;
    case 3: text = dsp ? pstat_names(b) : "PAIR"; break;
    case 4: text = dsp ? pstat_names(b) : (svol ? "SSUS" : "PSUS"); break;
    case 5: text = "PSUE"; break;
    default:
        ctl_errmsg("%s :Inconsistent status.(status = %s)\n", prog, pstat_names(b));
        dg_log("%s :Inconsistent status.(status = %s),(bitmap = 0x%08x)\n", prog, pstat_names(b), b);
        return EX_INCSTG;
    }
    ctl_outmsg("%s : status is %s.\n", prog, text);
    return cls;
}

int probe_report(const char *prog, const opt_rec *rec, const wtevt_msg &m) {
    int a = m.w.attr, f = m.w.fence;
    bool blocked = (m.w.flag105 & 1) != 0;
    const char *blk_tight = blocked ? " LDEV = BLOCKED " : "";  // follows a value directly
    const char *blk_spaced = blocked ? "LDEV = BLOCKED " : "";  // follows a blank
    const char *st = pstat_names(m.w.bits);
    bool inarray = (rec->copy_mode & 1) != 0;
    int offset = 0;
    if (a == 1) {
        ctl_outmsg("%s : Volstat is %s.[status = %s%s]\n", prog, "SMPL", st, blk_tight);
    } else if ((a == 2 || a == 3) && !inarray) {
        if (fence_in_ctg(f)) {
            // min161 carries the value plus one, so 0 means that there is none to show and 1
            // prints as MINAP = 0.
            if (m.w.min161)
                ctl_outmsg("%s : Volstat is %s.[status = %s fence = %s CTGID = %d MINAP = %d %s]\n", prog,
                        attr_name(a), st, fence_dispname(f), m.w.ctgid, m.w.min161 - 1, blk_spaced);
            else
                ctl_outmsg("%s : Volstat is %s.[status = %s fence = %s CTGID = %d%s]\n", prog,
                        attr_name(a), st, fence_dispname(f), m.w.ctgid, blk_tight);
            // Only fences 4 and 14 shift the exit code, although fences 10 to 12 print a CTGID
            // too.
            if (f == 4 || f == 14) offset = 20;
        } else if (m.w.min161) {
            ctl_outmsg("%s : Volstat is %s.[status = %s fence = %s MINAP = %d %s]\n", prog, attr_name(a),
                    st, fence_dispname(f), m.w.min161 - 1, blk_spaced);
        } else {
            ctl_outmsg("%s : Volstat is %s.[status = %s fence = %s%s]\n", prog, attr_name(a), st,
                    fence_dispname(f), blk_tight);
        }
    } else if (a == 2 || a == 3) {
        if (fence_in_ctg(f))
            ctl_outmsg("%s : Volstat is %s.[status = %s CTGID = %d%s]\n", prog, attr_name(a), st, m.w.ctgid,
                    blk_tight);
        else
            ctl_outmsg("%s : Volstat is %s.[status = %s%s]\n", prog, attr_name(a), st, blk_tight);
    } else {
        ctl_errmsg("%s : Volstat code error(code = %d).\n", prog, a);
        return EX_INVRCD;
    }
    // Without one of the two check flags the bare attribute, 1 to 3, is the answer.
    if (!(rec->opt_flags & (OPTF_VCHK_S | OPTF_VCHK_SS))) return a;
    return wtevt_probe_encode(a, m.w.bits, offset, offset != 0 || inarray,
                              (rec->opt_flags & OPTF_VCHK_S) != 0);
}

}  // namespace

const char *fence_dispname(int f) {
    switch (f) {
    case 4: case 14: return "ASYNC";
    case 0: case 10: return "NEVER";
    case 1: case 11: return "STATUS";
    default: return "DATA";
    }
}

int32_t wtevt_mode(int cmd_id, uint32_t opt_flags) {
    int32_t mode;
    if (cmd_id == CMD_TWINEXPECT) {
        mode = (opt_flags & OPTF_LOCAL) ? WTEVT_MODE_EXPECT_LOCAL : WTEVT_MODE_EXPECT;
        if (opt_flags & OPTF_SVOL_SIDE)
            mode = mode == WTEVT_MODE_EXPECT ? WTEVT_MODE_EXPECT_SVOL : WTEVT_MODE_EXPECT_LOCAL_SVOL;
    } else {
        mode = (opt_flags & OPTF_REMOTE) ? WTEVT_MODE_PROBE_REMOTE : WTEVT_MODE_PROBE;
    }
    return mode;
}

// All bits must fit one mask: 0x1004 gives 3, while 0x0006 mixes a COPY and a PAIR bit and ends as
// EX_INCSTG. The side picks the mask for class 4, so 0x4000 is class 4 on the S-VOL side only.
int wtevt_expect_class(uint32_t b, bool svol_side) {
    if (within(b, M_SMPL)) return 1;
    if (within(b, M_COPY)) return 2;
    if (within(b, M_PAIR)) return 3;
    if (!svol_side && within(b, M_PSUS)) return 4;
    if (svol_side && within(b, M_SSUS)) return 4;
    if (b & ~M_PSUE) return EX_INCSTG;
    return 5;
}

int wtevt_probe_encode(int v, uint32_t b, int e, bool async, bool old_flag) {
    // The tens hold the attribute plus the offset, the last digit the status. Attribute 3 with
    // offset 20, async and bits 0x2000 gives 30 + 20 + 8 = 58.
    int base = 10 * v + e;
    if (b & M_COPY) return base + 2;
    if (b & M_PSUE) return base + 5;
    if (b & M_UDEF) return base + 6;
    // The two forms differ on mixed bits. For 0x000C with attribute 2 and no offset, the old form
    // sees the suspended bit first and gives 24, while the new one sees the PAIR bit first and
    // gives 23.
    if (old_flag) {
        if (b & (M_PSUS | M_SSUS)) return base + ((async && (b & B_PFUS)) ? 8 : 4);
        if (within(b, M_PAIR)) return base + ((async && (b & B_PFUL)) ? 7 : 3);
    } else {
        if (b & M_PAIR) return base + ((async && (b & B_PFUL)) ? 7 : 3);
        if (within(b, M_PSUS) || within(b, M_SSUS)) return base + ((async && (b & B_PFUS)) ? 8 : 4);
    }
    if (within(b, M_SMPL)) return 11;
    return 10 * v + 9;
}

int wtevt_body(const char *prog, opt_rec *rec) {
    wtevt_msg m;
    std::memset(&m, 0, sizeof m);
    m.w.mode = wtevt_mode(rec->cmd_id, rec->opt_flags);
    m.w.kind = rec->copy_mode;
    copy_name(m.w.group, sizeof m.w.group, rec->group);
    // With selection 1 the device field stays empty from the memset, so the request names the
    // group alone.
    if (rec->selection != 1) copy_name(m.w.device, sizeof m.w.device, rec->volume);
    m.w.mask = rec->status_mask;
    m.w.remain = rec->timeout;
    m.w.interval = rec->interval;
    m.w.slot = rec->mu_no;

    // The same message serves as request and reply, so the fields read below are the daemon's
    // answer.
    int rc = cm_sndrcv(&m, 0, L_WTEVT, L_WTEVT_LEN, &m);
    if (rc > 0) {
        ctl_errmsg("%s : Return code error(rc = %d).\n", prog, rc);
        return EX_INVRCD;
    }
    if (rc < 0) {
        // A time-out on the local host is retried by the caller.
        if (rc != EX_EWSLTO) ctl_errmsg("%s : execution error.\n", prog);
        return rc;
    }
    // Stored before reporting, so the caller finds the reply in the record even when the reporter
    // returns an error.
    rec->vol_attr = m.w.attr;
    rec->vol_fence = m.w.fence;
    rec->vol_bits = m.w.bits;
    rec->vol_pace = m.w.detail;
    rec->vol_ctgid = m.w.ctgid;
    rec->vol_minap = m.w.min161;
    rec->vol_blocked = m.w.flag105;
    rec->vol_jnlid = m.w.first160;
    rec->vol_flag = m.w.ctqm;

    if (rec->cmd_id == CMD_TWINEXPECT) return expect_report(prog, rec, m.w.bits);
    return probe_report(prog, rec, m);
}
