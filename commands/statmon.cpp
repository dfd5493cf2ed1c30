/*
 * Queries pair volumes over the daemon link and prints the replies as tables. Each of the three
 * commands zeroes a message, fills it from the option record, sends it with cm_sndrcv and hands a
 * nonzero return code to reply_error. The watch sends one request and keeps receiving, the
 * currency check sends a new request per volume with a marker, and the sync wait has a single
 * reply. The class number from statmon_currency_class is also the row of VERDICTS, so the two must
 * change together.
 */
#include "commands/statmon.h"

#include <climits>
#include <cstring>

#include "commands/ctlmain.h"
#include "commands/daxoppevt.h"
#include "commands/userauth.h"
#include "commands/wtevt.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/rdevt.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"

namespace {

constexpr int LINES_PER_HEADER = 20;

// Rows of the pair-status table by their class order.
enum { ROW_SMPL, ROW_COPY, ROW_PAIR, ROW_PSUS, ROW_PSUSE, ROW_PSUE, ROW_UDEF, ROW_SSUS };

// A fixed-width name field of a reply, terminated.
struct name_text {
    // One byte more than the field: a name of the full 32 characters has no terminator in the
    // message, and %s would read past it.
    char s[33];
    explicit name_text(const char (&f)[32]) {
        std::memcpy(s, f, 32);
        s[32] = '\0';
    }
};

const char *port_text(int port, int unit) {
    const char *p = fmtportname(port, unit);
    return p ? p : "-";
}

// Copies a name, cut to the field and terminated.
void copy_name(char *dst, size_t size, const char *src) {
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Turns a nonzero return code into the command's result. A caller may read a positive result as a
// count or an answer, so positive codes become EX_INVRCD; negative ones pass through. An index
// above 0 is the reply number.
int reply_error(const char *prog, int index, int rc) {
    if (index > 0) {
        if (rc > 0) {
            ctl_errmsg("%s[%02d] : Return code error(rc = %d).\n", prog, index, rc);
            return EX_INVRCD;
        }
        ctl_errmsg("%s[%02d] : execution error.\n", prog, index);
        return rc;
    }
    if (rc > 0) {
        ctl_errmsg("%s : Return code error(rc = %d).\n", prog, rc);
        return EX_INVRCD;
    }
    ctl_errmsg("%s : execution error.\n", prog);
    return rc;
}

bool marker_set(uint64_t m) { return m != 0; }

struct watch_state {
    const char *prog;
    opt_rec *rec;
    bool inarray;
    bool rsg_filter;
    int shown = 0;
};

// The header comes back every 20 printed lines, at shown 0, 20, 40. An I/O error line has its text
// in place of the new status and code.
void watch_line(watch_state &w, const evtq_msg &m, bool io_error) {
    if (w.shown % LINES_PER_HEADER == 0)
        ctl_outmsg("Group    Pair vol       Port  targ# lun#   LDEV#...Oldstat code -> Newstat code\n");
    name_text grp(m.group), vol(m.device);
    const char *port = port_text(m.port, m.unit);
    // In an event old_fence carries the old status code; in the reply to a status query the same
    // field is the fence level.
    const char *olds = pstat_dispname(m.old_fence);
    if (io_error) {
        if (w.inarray)
            ctl_outmsg("%-8s %-14s %-8s %2d  %3d-%1d %5d...%-7s 0x%02x -> %-7s\n", grp.s, vol.s, port,
                    m.target, m.lun, m.mu_no, m.ldev, olds, m.old_fence, "I/O error");
        else
            ctl_outmsg("%-8s %-14s %-8s %2d  %3d   %5d...%-7s 0x%02x -> %-7s\n", grp.s, vol.s, port,
                    m.target, m.lun, m.ldev, olds, m.old_fence, "I/O error");
    } else {
        const char *news = pstat_dispname(m.new_status);
        if (w.inarray)
            ctl_outmsg("%-8s %-14s %-8s %2d  %3d-%1d %5d...%-7s 0x%02x -> %-7s 0x%02x\n", grp.s, vol.s,
                    port, m.target, m.lun, m.mu_no, m.ldev, olds, m.old_fence, news, m.new_status);
        else
            ctl_outmsg("%-8s %-14s %-8s %2d  %3d   %5d...%-7s 0x%02x -> %-7s 0x%02x\n", grp.s, vol.s,
                    port, m.target, m.lun, m.ldev, olds, m.old_fence, news, m.new_status);
    }
    w.shown++;
}

struct verdict_row {
    const char *ps;
    const char *verdict;
};
// Indexed by currency class. Row 0 is a placeholder, as statmon_fresh skips class 0 before it
// reads the table.
constexpr verdict_row VERDICTS[6] = {
    {nullptr, nullptr},     {"SMPL", "confirmed"}, {"P-VOL", "confirmed"},
    {"S-VOL", "Inconsistent"}, {"S-VOL", "Analyzed"}, {"S-VOL", "Suspected"},
};

}  // namespace

bool statmon_rsg_hidden(usr_auth_rec *recs, int g, int u) {
    // The same rule as the permission check of a group's volumes.
    cm_authtab tab = usr_auth_table(recs);
    return cm_rsgperm(&tab, u, g) != 0;
}

int statmon_watch(const char *prog, opt_rec *rec) {
    watch_state w{prog, rec, (rec->copy_mode & 1) != 0,
                  dg_rsgchk() < 0 && rec->auth_recs != nullptr};
    evtq_msg m;
    std::memset(&m, 0, sizeof m);
    int result = 0;
    for (int i = 1;; i++) {
        int rc;
        // Only the first pass sends. Later passes receive further replies into the same message,
        // so after the loop m still holds the last one.
        if (i == 1) {
            int32_t opts = 0;
            if (rec->opt_flags & OPTF_ALLSND) opts |= 1;
            if (rec->opt_flags & OPTF_RESEVT) opts |= 2;
            if (rec->opt_flags & OPTF_NOWAIT) opts |= 4;
            m.subop = opts;
            m.copymode = rec->copy_mode;
            rc = cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_LEN, &m);
        } else {
            rc = cm_rcv(L_RDEVT, &m);
        }
        if (rc != 0) {
            result = reply_error(prog, i, rc);
            break;
        }
        if (m.event == 0) {
            ctl_outmsg("No event. \n");
        } else if (m.event == 1 || m.event == 2) {
            bool show = true;
            // The bound keeps the shift inside the mask: status 3 is shown when bit 0x08 is set,
            // and 15 or more is hidden while a status filter is on. I/O error events skip this
            // test.
            if (m.event == 1 && (rec->opt_flags & OPTF_STATUS))
                show = m.new_status < 15 && (rec->status_mask & (1u << m.new_status));
            if (show && w.rsg_filter && statmon_rsg_hidden(rec->auth_recs, m.w274, m.unit))
                show = false;
            if (show) watch_line(w, m, m.event == 2);
        } else {
            ctl_errmsg("%s[%02d] : Return event error(event = %d).\n", prog, i, m.event);
            result = EX_INVRCD;
            break;
        }
        if (m.subop == EVT_LAST_REPLY) break;
    }
    // The last event decides the result: a final "No event" gives 0 even after printed lines,
    // otherwise the number of lines shown is returned.
    if (result == 0 && m.event != 0) {
        if (w.shown == 0) ctl_errmsg("No such specified status. \n");
        result = w.shown;
    }
    return result;
}

// attr 1 (SMPL) and 2 (P-VOL) are reported whatever their status; anything else is judged as an
// S-VOL. In PAIR with async fence 4, a plain check gives 4, Analyzed, while a takeover gives 0,
// current. In PSUSE the same fence gives 5 or 0, data gives 0 and other fences give 5. Fences 10,
// 12 and 14 count like 0, 2 and 4.
int statmon_currency_class(int attr, int status, int fence, int takeover) {
    if (attr == 1) return 1;
    if (attr == 2) return 2;
    bool never = fence == 0 || fence == 10;
    bool async = fence == 4 || fence == 14;
    bool data = fence == 2 || fence == 12;
    switch (pstat_bycode(pair_status_table, status)) {
    case ROW_COPY: return 3;
    case ROW_PAIR: return (never || (async && !takeover)) ? 4 : 0;
    case ROW_PSUSE:
    case ROW_UDEF:
        if (async) return takeover ? 0 : 5;
        return data ? 0 : 5;
    default: return 5;  // psus, and the rows no S-VOL may be in
    }
}

int statmon_fresh(const char *prog, opt_rec *rec, int takeover) {
    uint64_t marker = 0;
    int rc = 0, shown = 0;
    bool error = false;
    do {
        evtq_msg m;
        std::memset(&m, 0, sizeof m);
        m.subop = EVT_STATUS_SUBOP;
        m.copymode = rec->copy_mode;
        copy_name(m.group, sizeof m.group, rec->group);
        if (rec->selection != 1) copy_name(m.device, sizeof m.device, rec->volume);
        m.marker = marker;
        rc = cm_sndrcv(&m, 0, L_RDEVT, L_RDEVT_LEN, &m);
        if (rc != 0) {
            rc = reply_error(prog, 0, rc);
            break;
        }
        // The reply's marker goes into the next request and so walks the volumes; a zero marker
        // ends the walk and its reply is not judged. The continue below still runs the loop test,
        // so a current volume leads on to the next query.
        marker = m.marker;
        if (!marker_set(m.marker)) break;
        // Each volume overwrites this, so the caller finds the flag of the last one.
        rec->vol_flag = m.flag;
        int cls = statmon_currency_class(m.attr, m.new_status, m.old_fence, takeover);
        if (cls == 0) continue;
        if (!error) {
            ctl_errmsg("%s : Volume currency error.\n", prog);
            dg_log("%s : Volume currency error.\n", prog);
            error = true;
        }
        if (shown % LINES_PER_HEADER == 0) {
            static const char hdr[] =
                "Group    Pair vol       Port  targ# lun# LDEV#...P/S   Status Fence  To be...\n";
            ctl_outmsg("%s", hdr);
            dg_lograw("%s", hdr);
        }
        name_text grp(m.group), vol(m.device);
        const char *st = cls == 1 ? "..." : pstat_dispname(m.new_status);
        const char *fe = cls == 1 ? "..." : fence_dispname(m.old_fence);
        const char *port = port_text(m.port, m.unit);
        static const char line[] = "%-8s %-14s %-8s %2d  %3d %5d...%-5s %-6s %-6s %-10s\n";
        ctl_outmsg(line, grp.s, vol.s, port, m.target, m.lun, m.ldev, VERDICTS[cls].ps, st, fe,
                VERDICTS[cls].verdict);
        dg_log(line, grp.s, vol.s, port, m.target, m.lun, m.ldev, VERDICTS[cls].ps, st, fe,
               VERDICTS[cls].verdict);
        shown++;
    } while (marker_set(marker));
    if (rc < 0) return rc;
    if (error) return EX_VOLCUR;
    ctl_outmsg("%s : Currency check done.\n", prog);
    return 0;
}

int statmon_fresh_body(const char *prog, opt_rec *rec) { return statmon_fresh(prog, rec, 0); }

int statmon_settle(const char *prog, opt_rec *rec) {
    wtsyn_msg m;
    std::memset(&m, 0, sizeof m);
    m.marker_given = (rec->opt_flags & OPTF_QMARKER) ? 1 : 0;
    m.copy_mode = rec->copy_mode;
    copy_name(m.group, sizeof m.group, rec->group);
    if (rec->selection != 1) copy_name(m.volume, sizeof m.volume, rec->volume);
    m.qm_inc = static_cast<uint8_t>(rec->qm_inc);
    m.qm_seq = rec->qm_seq;
    m.timeout = rec->timeout;
    int rc = cm_sndrcv(&m, 0, L_WTSYN, L_WTSYN_LEN, &m);
    if (rc != 0) return reply_error(prog, 0, rc);

    const char *text;
    int answer;
    // A time-out of -1 answers NOWAIT and 0 whatever result came back. Otherwise a result without
    // a case of its own counts as DONE.
    if (rec->timeout == -1) {
        text = "NOWAIT", answer = 0;
    } else {
        switch (m.result) {
        case WTSYN_TIMEOUT: text = "TIMEOUT", answer = 1; break;
        case WTSYN_BROKEN: text = "BROKEN", answer = 2; break;
        case WTSYN_CHANGED: text = "CHANGED", answer = 3; break;
        default: text = "DONE", answer = 0; break;
        }
    }
    if (!(rec->opt_flags & OPTF_FQ)) {
        ctl_outmsg("UnitID  CTGID    Q-Marker  Status    Q-Num\n");
        ctl_outmsg("   %3d    %3d  %02x%08x  %-8s  %5d\n", m.unit, m.ctgid, m.r_inc, m.r_seq, text, m.qnum);
    } else {
        ctl_outmsg("UnitID  CTGID    Q-Marker  Status    Q-Num   QM-Cnt\n");
        if (m.result == WTSYN_DONE || m.result == WTSYN_TIMEOUT) {
            // Widened to 64 bits so the difference cannot wrap: sequence 100 against 90 gives 10,
            // while 5 against 9 gives 0 rather than a huge count. The cap keeps the value within
            // the int that %8d takes.
            int64_t cnt = int64_t{m.r_seq} - int64_t{m.r_seq2};
            if (cnt < 0) cnt = 0;
            if (cnt > INT_MAX) cnt = INT_MAX;
            ctl_outmsg("   %3d    %3d  %02x%08x  %-8s  %5d %8d\n", m.unit, m.ctgid, m.r_inc, m.r_seq, text,
                    m.qnum, static_cast<int>(cnt));
        } else {
            ctl_outmsg("   %3d    %3d  %02x%08x  %-8s  %5d %8s\n", m.unit, m.ctgid, m.r_inc, m.r_seq, text,
                    m.qnum, "-");
        }
    }
    return answer;
}
