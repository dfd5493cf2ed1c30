/*
 * Takes a cascaded pair off one path and makes it again on another without an initial copy, while
 * the main pair G is split and then resynced. run() probes G on this host and picks one of two
 * machines, each a loop over step_. Step 1 probes and stores the cascade's settings, steps 2 to 5
 * delete, split, create and resync, step 6 waits for PAIR and step 7 resyncs the new pair. The
 * records chk_ and req_ keep their fields between steps, so the order of changes matters. A
 * failing step sets step_ to 0, which ends the loop.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commands/ctlmain.h"
#include "commands/daxoppevt.h"
#include "commands/takeover.h"
#include "commands/wtevt.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"

namespace {

// Two hours are 7200 seconds, so a second is 100 ticks. This limits each request, and the wait too
// when the user gave no time-out.
constexpr int TWO_HOURS = 720000;  // ticks
const char *const DAXO = "DAXO";

template <size_t N>
void copy_name(char (&dst)[N], const char *src) {
    snprintf(dst, N, "%s", src);
}

// One run of the take-off. G is the group of record 0, C the cascaded group
// of record 1; j is the cascade MU number the cascaded steps work on.
class takeoff {
public:
    // The shell's message switch stays off for the life of the object, and con() prints by the
    // saved value. Both records are held by reference and must outlive the object.
    takeoff(const char *prog, opt_rec *r0, const opt_rec *r1) : prog_(prog), r0_(*r0), r1_(*r1) {
        msg_ = ctl_msgon();
        ctl_setmsgon(0);
        pair_mask_ = pair_status_table[pstat_byopt(pair_status_table, "pair")].mask;
    }
    ~takeoff() { ctl_setmsgon(msg_); }
    takeoff(const takeoff &) = delete;
    takeoff &operator=(const takeoff &) = delete;

    int run();

private:
    __attribute__((format(printf, 3, 4))) void con(FILE *f, const char *fmt, ...) {
        if (!msg_) return;
        va_list ap;
        va_start(ap, fmt);
        vfprintf(f, fmt, ap);
        va_end(ap);
        fflush(f);
    }
    // The MU number of cascade j as the requests and checks take it.
    int mu() const { return (r0_.copy_mode & 1) ? j_ : j_ + POP_MU_JNL; }
    // For printed command lines only; the requests and checks get an empty volume when a whole
    // group is selected.
    const char *vg() const { return r0_.selection == POP_SEL_GROUP ? " " : r0_.volume; }
    const char *vc() const { return r1_.selection == POP_SEL_GROUP ? " " : r1_.volume; }
    // A volume check of group grp on the check record.
    int check(const char *grp, bool remote, int mu_no) {
        // Each check overwrites the vol_ fields that async_pair() and keep_pvol() read. Group,
        // side and MU number change here, while the volume stays that of record 0, also for C.
        // Negative results are errors; otherwise the low byte is the volume kind: 1 SMPL, 2 P-VOL,
        // 3 S-VOL.
        copy_name(chk_.group, grp);
        if (remote)
            chk_.opt_flags |= OPTF_REMOTE;
        else
            chk_.opt_flags &= ~OPTF_REMOTE;
        chk_.mu_no = mu_no;
        return wtevt_body(prog_, &chk_);
    }
    // A step-1 check that did not find what the machine needs: its line,
    // and the machine stops with the result.
    int check_failed(const char *grp, bool with_c, int rc, int result) {
        con(stderr, "%s : 'twinprobe -g %s %s %s-F%s %d' returned [%d].\n", prog_, grp, vg(), with_c ? "-c " : "", DAXO,
            j_, rc);
        step_ = 0;
        return result;
    }
    // Fence 4 or 14, both async, and no status bit outside PAIR's mask. It reads chk_, so it
    // judges the latest check only.
    bool async_pair() const {
        return (chk_.vol_fence == 4 || chk_.vol_fence == 14) && (chk_.vol_bits & ~pair_mask_) == 0;
    }
    // The cascade's P-VOL as found by a check: fence, pace, CTGID, J1.
    void keep_pvol() {
        // Must run before the next check, which replaces these fields.
        fence_ = chk_.vol_fence;
        pace_ = chk_.vol_pace;
        ctgid_ = chk_.vol_ctgid;
        j1_ = chk_.vol_jnlid;
    }
    // Aims request record 0 at G, as on_c does at C. Flags and the other fields carry over from
    // earlier steps.
    void on_g(int mu_no) {
        copy_name(req_[0].group, r0_.group);
        copy_name(req_[0].volume, r0_.selection == POP_SEL_GROUP ? "" : r0_.volume);
        req_[0].mu_no = mu_no;
    }
    void on_c(int mu_no) {
        copy_name(req_[0].group, r1_.group);
        copy_name(req_[0].volume, r1_.selection == POP_SEL_GROUP ? "" : r1_.volume);
        req_[0].mu_no = mu_no;
    }
    // Passes both records: record 1 holds C from run() on, while record 0 is aimed anew for the
    // operations.
    int op(int cls, uint32_t type) {
        req_[0].op_class = cls;
        req_[0].op_type = type;
        return tko_dispatch(prog_, req_);
    }
    // The fields of a create without initial copy that joins the cascade
    // again as it was found in step 1.
    void create_fields() {
        req_[0].flags |= POPF_FENCE;
        // A stored fence of 14 becomes 4 with POPF_SYNCCTG; a stored 4 stays 4 without it.
        req_[0].fence = fence_ >= 10 ? fence_ - 10 : fence_;
        if (fence_ >= 10)
            req_[0].flags |= POPF_SYNCCTG;
        else
            req_[0].flags &= ~POPF_SYNCCTG;
        req_[0].copy_pace = pace_;
        req_[0].create_bias = 1;
        req_[0].flags |= POPF_CTGID | POPF_JNLP | POPF_JNLS;
        req_[0].ctgid = ctgid_;
        // A journal id given by the user wins over the one step 1 found.
        req_[0].jnl_p = (r0_.opt_flags & OPTF_JNL_P) ? r0_.jnl_p : j1_;
        req_[0].jnl_s = (r0_.opt_flags & OPTF_JNL_S) ? r0_.jnl_s : j2_;
    }
    int wait_pair(bool svol_side);
    int pvol_machine();
    int svol_machine();
    int step_error() {
        con(stderr, "%s : Step code error(code = %d).\n", prog_, step_);
        dg_log("%s : Step code error(code = %d).\n", prog_, step_);
        step_ = 0;
        return EX_INVRCD;
    }

    const char *prog_;
    opt_rec &r0_;
    const opt_rec &r1_;
    int msg_ = 0;
    uint32_t pair_mask_ = 0;
    opt_rec chk_{};
    pairop_req req_[2]{};
    int step_ = 1;
    // Cascade 1 or 2; step 1 settles which, and the later steps use it.
    int j_ = 1;
    int fence_ = 0;
    uint8_t pace_ = 0, ctgid_ = 0, j1_ = 0, j2_ = 0;
};

int takeoff::run() {
    chk_.auth_recs = r0_.auth_recs;
    chk_.opt_flags = r0_.opt_flags & 7;
    chk_.selection = r0_.selection;
    chk_.copy_mode = r0_.copy_mode;
    chk_.msg_on = r0_.msg_on;
    copy_name(chk_.group, r0_.group);
    copy_name(chk_.volume, r0_.selection == POP_SEL_GROUP ? "" : r0_.volume);
    chk_.cmd_id = CMD_TWINPROBE;
    chk_.timeout = -1;
    chk_.mu_no = POP_MU_NONE;

    req_[1].flags = r1_.opt_flags;
    req_[1].selection = r1_.selection;
    copy_name(req_[1].group, r1_.group);
    copy_name(req_[1].volume, r1_.selection == POP_SEL_GROUP ? "" : r1_.volume);
    req_[0].flags = r0_.opt_flags & 7;
    req_[0].selection = r0_.selection;
    req_[0].copy_mode = r0_.copy_mode;
    req_[0].timeout = TWO_HOURS;
    req_[0].mu_no = POP_MU_NONE;
    req_[0].auth_recs = r0_.auth_recs;

    // The low byte is the kind of G on this host: 2 goes to the P-VOL machine and 3 to the S-VOL
    // machine. SMPL, or a status bit beyond PAIR, is refused here, before any pair operation has
    // run.
    int a = check(r0_.group, false, POP_MU_NONE);
    if (a < 0) {
        con(stderr, "%s : 'twinprobe -g %s %s' returned [%d].\n", prog_, r0_.group, vg(), a);
        return a;
    }
    a &= 0xFF;
    if (a == 1 || (chk_.vol_bits & ~pair_mask_) != 0) {
        con(stderr, "%s : '%s %s' must be specified on PAIR state.\n", prog_, r0_.group, vg());
        return EX_VOLCRE;
    }
    int result;
    if (a == 2) {
        result = pvol_machine();
    } else if (a == 3) {
        result = svol_machine();
    } else {
        con(stderr, "%s : Volstat code error(code = %d).\n", prog_, a);
        dg_log("%s : Volstat code error(code = %d).\n", prog_, a);
        result = EX_INVRCD;
    }
    if (result == 0) con(stdout, "%s : daxotakeoff done.\n", prog_);
    return result;
}

// Step 6: wait until G is in PAIR on this host, as twinexpect -l would.
int takeoff::wait_pair(bool svol_side) {
    // Turns the check record from a probe into an expect record and does not turn it back, so no
    // check() may follow in this run.
    int t = (r0_.opt_flags & OPTF_TIMEOUT) ? r0_.timeout : TWO_HOURS;
    copy_name(chk_.group, r0_.group);
    chk_.cmd_id = CMD_TWINEXPECT;
    chk_.status_mask = pair_mask_;
    chk_.opt_flags |= OPTF_STATUS | OPTF_LOCAL;
    if (svol_side) chk_.opt_flags |= OPTF_SVOL_SIDE;
    chk_.mu_no = POP_MU_NONE;
    chk_.timeout = t;
    int a = wtevt_body(prog_, &chk_);
    if (a != 0) {
        con(stderr, "%s : 'twinexpect -g %s %s -%s pair -l -t %d' returned [%d].\n", prog_, r0_.group, vg(),
            svol_side ? "ss" : "s", t, a);
        step_ = 0;
        return a;
    }
    step_ = 7;
    return 0;
}

// G is P-VOL here. C's own pair is deleted and its volumes are joined again as G's cascade j. An
// operation that fails stops the machine and leaves the changes of earlier steps in place.
int takeoff::pvol_machine() {
    const char *g = r0_.group, *c = r1_.group;
    int result = 0;
    while (step_ != 0) {
        int r;
        switch (step_) {
        case 1: {
            // C's remote side must be an async S-VOL in PAIR under cascade j. At j 1, an SMPL or
            // an S-VOL that does not suit moves j to 2 and step 1 runs again; a second miss is an
            // error. j2_ is taken at once because the local check of C overwrites chk_.
            int a = check(c, true, mu());
            if (a >= 0 && (a & 0xFF) == 3 && async_pair()) {
                j2_ = chk_.vol_jnlid;
                int b = check(c, false, POP_MU_NONE);
                if (b >= 0 && (b & 0xFF) == 2 && async_pair()) {
                    keep_pvol();
                    // Found at 1 gives 3 - 1 = 2, found at 2 gives 1.
                    j_ = 3 - j_;  // G's own cascade is the other one
                    step_ = 2;
                } else {
                    result = check_failed(c, true, b, b < 0 ? b : EX_VOLCRE);
                }
            } else if (j_ == 1 && a >= 0 && ((a & 0xFF) == 1 || (a & 0xFF) == 3)) {
                j_ = 2;
            } else if (a >= 0) {
                con(stderr, "%s : '%s %s' must be specified KJ volume and PVOL_PAIR state.\n", prog_, c, vg());
                result = EX_VOLCRE;
                step_ = 0;
            } else {
                result = check_failed(c, false, a, a);
            }
            break;
        }
        case 2:
            con(stdout, "%s : 'twinbreak -g %s %s -S -F%s %d' is in progress.\n", prog_, g, vg(), DAXO, j_);
            on_g(mu());
            r = op(POP_CLASS_SPLIT, POP_CASCADE + POP_DELETE);
            // With either of these results the delete is tried once more in its S-VOL form, and r
            // then holds the second result.
            if (r == EX_INVVOL || r == EX_INVSTP) {
                r = op(POP_CLASS_SPLIT, POP_CASCADE + POP_DELETE_SVOL);
                if (r != 0) dg_log("STEP2 : 'twinbreak -g %s %s -R -F%s %d' was failed.\n", g, vg(), DAXO, j_);
            } else if (r != 0) {
                dg_log("STEP2 : 'twinbreak -g %s %s -S -F%s %d' was failed.\n", g, vg(), DAXO, j_);
            }
            step_ = r == 0 ? 3 : 0;
            result = r;
            break;
        case 3:
            con(stdout, "%s : 'twinbreak -g %s %s' is in progress.\n", prog_, g, vg());
            // G is split and then C's own pair is deleted, so that C's volumes are free when step
            // 4 names them in the new cascade.
            on_g(POP_MU_NONE);
            r = op(POP_CLASS_SPLIT, POP_SPLIT);
            if (r != 0) {
                dg_log("STEP3 : 'twinbreak -g %s %s' was failed.\n", g, vg());
            } else {
                con(stdout, "%s : 'twinbreak -g %s %s -S' is in progress.\n", prog_, c, vc());
                on_c(POP_MU_NONE);
                r = op(POP_CLASS_SPLIT, POP_DELETE);
                if (r != 0) dg_log("STEP3 : 'twinbreak -g %s %s -S' was failed.\n", c, vc());
            }
            step_ = r == 0 ? 4 : 0;
            result = r;
            break;
        case 4:
            on_g(mu());
            create_fields();
            con(stdout, "%s : 'twinmake -g %s %s -gs %s %s -F%s %d -nocopy -f async -jp %d -js %d' is in progress.\n",
                prog_, g, vg(), c, vc(), DAXO, j_, req_[0].jnl_p, req_[0].jnl_s);
            r = op(POP_CLASS_CREATE, POP_CASCADE + POP_CREATE_NOCOPY);
            if (r != 0) {
                dg_log("STEP4 : 'twinmake -g %s %s -gs %s %s -F%s %d -nocopy -f async -jp %d -js %d' was failed.\n", g,
                       vg(), c, vc(), DAXO, j_, req_[0].jnl_p, req_[0].jnl_s);
            } else {
                con(stdout, "%s : 'twinbreak -g %s %s -F%s %d' is in progress.\n", prog_, g, vg(), DAXO, j_);
                // The new pair is split at once and stays so until step 7, after step 6 has seen G
                // in PAIR.
                r = op(POP_CLASS_SPLIT, POP_CASCADE + POP_SPLIT);
                if (r != 0) dg_log("STEP4 : 'twinbreak -g %s %s -F%s %d' was failed.\n", g, vg(), DAXO, j_);
            }
            step_ = r == 0 ? 5 : 0;
            result = r;
            break;
        case 5:
            con(stdout, "%s : 'twinrejoin -g %s %s' is in progress.\n", prog_, g, vg());
            on_g(POP_MU_NONE);
            // create_fields() set this flag in step 4, and it would otherwise go along with the
            // resync.
            req_[0].flags &= ~POPF_FENCE;
            r = op(POP_CLASS_RESYNC, POP_RESYNC);
            if (r != 0) dg_log("STEP5 : 'twinrejoin -g %s %s' was failed.\n", g, vg());
            step_ = r == 0 ? 6 : 0;
            result = r;
            break;
        case 6:
            result = wait_pair(false);
            break;
        case 7:
            con(stdout, "%s : 'twinrejoin -g %s %s -F%s %d' is in progress.\n", prog_, g, vg(), DAXO, j_);
            on_g(mu());
            r = op(POP_CLASS_RESYNC, POP_CASCADE + POP_RESYNC);
            // This line has always carried the label of the step before.
            if (r != 0) dg_log("STEP6 : 'twinrejoin -g %s %s -F%s %d' was failed.\n", g, vg(), DAXO, j_);
            step_ = 0;
            result = r;
            break;
        default:
            result = step_error();
            break;
        }
    }
    return result;
}

// G is S-VOL here, so the cascade hangs on its remote P-VOL. Steps 2 and 3 delete C's pair and
// then G's cascade, and step 4 makes C again with this host as primary. j_ keeps the value found,
// since G and C are probed under the same MU number.
int takeoff::svol_machine() {
    const char *g = r0_.group, *c = r1_.group;
    int result = 0;
    while (step_ != 0) {
        int r;
        switch (step_) {
        case 1: {
            // G's remote side must be an async P-VOL in PAIR, and its settings are kept before C
            // is probed. Only an SMPL answer moves j to 2; in pvol_machine an S-VOL that does not
            // suit does so too.
            int a = check(g, true, mu());
            if (a >= 0 && (a & 0xFF) == 2 && async_pair()) {
                keep_pvol();
                int b = check(c, true, mu());
                if (b >= 0 && (b & 0xFF) == 3 && async_pair()) {
                    j2_ = chk_.vol_jnlid;
                    step_ = 2;
                } else {
                    result = check_failed(c, true, b, b < 0 ? b : EX_VOLCRE);
                }
            } else if (j_ == 1 && a >= 0 && (a & 0xFF) == 1) {
                j_ = 2;
            } else if (a >= 0) {
                con(stderr, "%s : '%s %s' cascading must be specified KJ volume and PVOL_PAIR state.\n", prog_, g,
                    vg());
                result = EX_VOLCRE;
                step_ = 0;
            } else {
                result = check_failed(g, true, a, a);
            }
            break;
        }
        case 2:
            con(stdout, "%s : 'twinbreak -g %s %s -S' is in progress.\n", prog_, c, vc());
            on_c(POP_MU_NONE);
            r = op(POP_CLASS_SPLIT, POP_DELETE);
            if (r == EX_INVVOL || r == EX_INVSTP) {
                r = op(POP_CLASS_SPLIT, POP_DELETE_SVOL);
                // Once the S-VOL form has worked, POPF_LOCAL is dropped from the shared request,
                // so steps 3 to 7 run without it.
                if (r == 0)
                    req_[0].flags &= ~POPF_LOCAL;
                else
                    dg_log("STEP2 : 'twinbreak -g %s %s -R' was failed.\n", c, vc());
            } else if (r != 0) {
                dg_log("STEP2 : 'twinbreak -g %s %s -S' was failed.\n", c, vc());
            }
            step_ = r == 0 ? 3 : 0;
            result = r;
            break;
        case 3:
            con(stdout, "%s : 'twinbreak -g %s %s' is in progress.\n", prog_, g, vg());
            on_g(POP_MU_NONE);
            r = op(POP_CLASS_SPLIT, POP_SPLIT);
            if (r != 0) {
                dg_log("STEP3 : 'twinbreak -g %s %s' was failed.\n", g, vg());
            } else {
                con(stdout, "%s : 'twinbreak -g %s %s -F%s %d -S' is in progress.\n", prog_, g, vg(), DAXO, j_);
                // Group and volume still name G; only the MU number moves on to the cascade.
                req_[0].mu_no = mu();
                r = op(POP_CLASS_SPLIT, POP_CASCADE + POP_DELETE);
                if (r != 0) dg_log("STEP3 : 'twinbreak -g %s %s -F%s %d -S' was failed.\n", g, vg(), DAXO, j_);
            }
            step_ = r == 0 ? 4 : 0;
            result = r;
            break;
        case 4:
            on_c(POP_MU_NONE);
            // Makes this host the primary side of C. Both fields stay set in the later requests.
            req_[0].flags |= POPF_PRIMARY;
            req_[0].primary_side = POP_SIDE_LOCAL;
            create_fields();
            con(stdout, "%s : 'twinmake -g %s %s -vl -nocopy -f async -jp %d -js %d' is in progress.\n", prog_, c,
                vc(), req_[0].jnl_p, req_[0].jnl_s);
            r = op(POP_CLASS_CREATE, POP_CREATE_NOCOPY);
            if (r != 0) {
                dg_log("STEP4 : 'twinmake -g %s %s -vl -nocopy -f async -jp %d -js %d' was failed.\n", c, vc(),
                       req_[0].jnl_p, req_[0].jnl_s);
            } else {
                con(stdout, "%s : 'twinbreak -g %s %s' is in progress.\n", prog_, c, vc());
                r = op(POP_CLASS_SPLIT, POP_SPLIT);
                if (r != 0) dg_log("STEP4 : 'twinbreak -g %s %s' was failed.\n", c, vc());
            }
            step_ = r == 0 ? 5 : 0;
            result = r;
            break;
        case 5:
            con(stdout, "%s : 'twinrejoin -g %s %s' is in progress.\n", prog_, g, vg());
            // mu_no is still POP_MU_NONE from on_c in step 4, so this resyncs G's own pair and not
            // a cascade. Step 7 passes the same value for C.
            on_g(req_[0].mu_no);
            req_[0].flags &= ~POPF_FENCE;
            r = op(POP_CLASS_RESYNC, POP_RESYNC);
            if (r != 0) dg_log("STEP5 : 'twinrejoin -g %s %s' was failed.\n", g, vg());
            step_ = r == 0 ? 6 : 0;
            result = r;
            break;
        case 6:
            result = wait_pair(true);
            break;
        case 7:
            con(stdout, "%s : 'twinrejoin -g %s %s' is in progress.\n", prog_, c, vc());
            on_c(req_[0].mu_no);
            r = op(POP_CLASS_RESYNC, POP_RESYNC);
            if (r != 0) dg_log("STEP7 : 'twinrejoin -g %s %s' was failed.\n", c, vc());
            step_ = 0;
            result = r;
            break;
        default:
            result = step_error();
            break;
        }
    }
    return result;
}

}  // namespace

// recs must point to two records, 0 for G and 1 for C; the check covers only a null array. The
// message switch is restored when t goes out of scope.
int daxotakeoff_body(const char *prog, opt_rec *recs) {
    if (!recs) return EX_INVARG;
    takeoff t(prog ? prog : "", &recs[0], &recs[1]);
    return t.run();
}
