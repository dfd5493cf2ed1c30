/*
 * Runs a volume takeover as machines of numbered steps: check the local volume, check the remote
 * one where the outcome depends on it, then step until the step number is 0. The low byte of the
 * local check picks the machine. Pair operations share one request, whose fields and flags carry
 * over from step to step. Both checks write into the caller's option record, so what is needed of
 * the local answer is copied before the remote check replaces it.
 */
#include "commands/takeover.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commands/ctlmain.h"
#include "commands/daxoppevt.h"
#include "commands/statmon.h"
#include "commands/wtevt.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"

namespace {

pairop_handler g_dispatch = nullptr;

constexpr uint32_t SSWS_BIT = 0x4000;  // status 14
constexpr int TWO_HOURS = 720000;      // ticks
constexpr uint8_t DEFAULT_PACE = 131;  // pace 3 as the volume check reports it

const char *const BREAK = "twinbreak";
const char *const MAKE = "twinmake";
const char *const REJOIN = "twinrejoin";

// Names of the takeover kinds in the final line.
const char *const kind_names[] = {nullptr, "Swap", "SVOL_SMPL", "PVOL_SMPL", "PVOL_PSUE", "SVOL_SSUS"};

// A word the table lacks gives 0: a test with & then never matches, and the ~ test in svol_machine
// passes only if no bit is set at all.
uint32_t row_mask(const char *word) {
    int row = pstat_byopt(pair_status_table, word);
    return row < 0 ? 0 : pair_status_table[row].mask;
}

// True for 0x4000 and also for 0, a word with no status bits; 0x4001 fails because bit 0 is left
// over.
bool only_ssws(uint32_t bits) { return (bits & ~SSWS_BIT) == 0; }

// One run: the switch as it was on entry decides what reaches the console;
// it stays off meanwhile so that the checks and the engine print nothing.
class takeover {
public:
    takeover(const char *prog, opt_rec *rec, int hver, int mver)
        : prog_(prog), rec_(rec), hver_(hver), mver_(mver) {
        msg_ = ctl_msgon();
        ctl_setmsgon(0);
    }
    ~takeover() { ctl_setmsgon(msg_); }
    takeover(const takeover &) = delete;
    takeover &operator=(const takeover &) = delete;

    int run();

private:
    // Tests the switch as saved on entry, since the live one is off during the run. The format
    // attribute counts the hidden this pointer, which makes fmt number 3.
    __attribute__((format(printf, 3, 4))) void con(FILE *f, const char *fmt, ...) {
        if (!msg_) return;
        va_list ap;
        va_start(ap, fmt);
        vfprintf(f, fmt, ap);
        va_end(ap);
        fflush(f);
    }
    int check(bool remote);
    // Sets only class and type. The rest of req_ comes from run() and earlier steps, so a flag set
    // in one step stays set for later operations.
    int op(int cls, uint32_t type) {
        req_.op_class = cls;
        req_.op_type = type;
        return tko_dispatch(prog_, &req_);
    }
    int smpl_rule();
    int pvol_machine();
    int svol_machine();
    int svol_step5_ssus(int &step);
    void timeout_advice();
    void resync_advice();
    int step_error(int step) {
        con(stderr, "%s : Step code error(code = %d).\n", prog_, step);
        dg_log("%s : Step code error(code = %d).\n", prog_, step);
        return EX_INVRCD;
    }

    const char *prog_;
    opt_rec *rec_;
    int hver_, mver_;
    int msg_ = 0;
    pairop_req req_{};
    int step_ = 0;
    int next_ = 0;      // step after S-VOL step 2; 5 also allows one retry of step 5
    int currency_ = 0;  // 0 or -31
    bool async_ = false;
    bool candidate_ = false;
    uint32_t lbits_ = 0;
    uint8_t lflag_ = 0;
    uint8_t pace_ = DEFAULT_PACE;
    int remote_ = 0;
};

int takeover::check(bool remote) {
    rec_->cmd_id = CMD_TWINPROBE;
    if (remote)
        rec_->opt_flags |= OPTF_REMOTE;
    else
        rec_->opt_flags &= ~OPTF_REMOTE;
    int r = wtevt_body(prog_, rec_);
    rec_->opt_flags &= ~OPTF_REMOTE;
    return r;
}

int takeover::run() {
    opt_rec &o = *rec_;
    req_.flags = o.opt_flags & 7;
    req_.selection = o.selection;
    req_.copy_mode = o.copy_mode;
    req_.mu_no = POP_MU_NONE;
    req_.auth_recs = o.auth_recs;
    snprintf(req_.group, sizeof req_.group, "%s", o.group);
    if (o.selection != POP_SEL_GROUP) snprintf(req_.volume, sizeof req_.volume, "%s", o.volume);
    // The checks run with a timeout of -1, and the record keeps that value after the return. The
    // caller's figure goes only to the engine, and only for fences 4 and 14.
    int given = o.timeout;
    o.timeout = -1;

    int local = check(false);
    if (local < 0) {
        con(stderr, "%s : Volstat(Local) check error.\n", prog_);
        return local;
    }
    // The kind is 1 for SMPL, 2 for P-VOL, 3 for S-VOL. The sign has to be tested first, because
    // the mask would turn an error such as -31 into 225.
    local &= 0xFF;

    int fence = o.vol_fence;
    if (fence == 4 || fence == 14) {
        async_ = true;
        if (!(o.opt_flags & OPTF_TIMEOUT)) {
            con(stderr, "%s: requires '-t <timeout>' as argument\n", prog_);
            return EX_REQARG;
        }
        req_.timeout = given;
    } else if (fence >= 10 && fence <= 12) {
        req_.timeout = TWO_HOURS;
    } else {
        req_.timeout = -1;
    }

    // A P-VOL needs action only with fence 1, 2, 11 or 12 and a psue bit, a udef bit or vol_minap
    // equal to 1. Fence 11 with psue qualifies; fence 10 with psue does not, and pvol_machine then
    // returns TKO_NONE.
    bool sync_fence = fence == 1 || fence == 2 || fence == 11 || fence == 12;
    candidate_ = sync_fence && ((o.vol_bits & row_mask("psue")) != 0 ||
                                (o.vol_bits & row_mask("udef")) != 0 || o.vol_minap == 1);
    // svol_machine and timeout_advice must use these copies, as the remote check below writes to
    // the same record.
    lbits_ = o.vol_bits;
    lflag_ = o.vol_flag;

    // The S-VOL options start at step 4, the local option at step 2, a plain run at step 1. The
    // first two skip the remote check, so a local volume of the wrong kind is turned away with
    // EX_VOLCUE before any pair operation.
    if (o.opt_flags & (OPTF_SVOL_TKO | OPTF_SS_TKO)) {
        step_ = 4;
        if (local == 2 || local == 1) {
            con(stderr, "%s : Volstat is %s ...To be confirmed.\n", prog_, local == 2 ? "PVOL" : "SMPL");
            return EX_VOLCUE;
        }
    } else if (o.opt_flags & OPTF_LOCAL) {
        step_ = 2;
        if (local == 3 || local == 1) {
            con(stderr, "%s : Volstat is %s ...To be confirmed.\n", prog_, local == 3 ? "SVOL" : "SMPL");
            return EX_VOLCUE;
        }
    } else {
        step_ = 1;
        // An S-VOL with no bit besides SSWS gets TKO_NONE at the top of svol_machine, so the
        // remote answer would not be used.
        if (!(local == 3 && only_ssws(lbits_))) remote_ = check(true);
    }

    int result;
    switch (local) {
    case 1: result = smpl_rule(); break;
    case 2: result = pvol_machine(); break;
    case 3: result = svol_machine(); break;
    default:
        con(stderr, "%s : Volstat code error(code = %d).\n", prog_, local);
        dg_log("%s : Volstat code error(code = %d).\n", prog_, local);
        result = EX_INVRCD;
        break;
    }
    // The range test keeps TKO_NONE and error codes out of kind_names, whose entry 0 is null.
    if (result >= TKO_SWAP && result <= TKO_SVOL_SSUS) con(stdout, "%s : %s-Takeover done.\n", prog_, kind_names[result]);
    return result;
}

int takeover::smpl_rule() {
    if (remote_ >= 0 && (remote_ & 0xFF) == 2) return TKO_NONE;
    if (remote_ < 0) {
        con(stderr, "%s : Volstat(SMPL<->Remote) check error.\n", prog_);
        return remote_;
    }
    con(stderr, "%s : Volstat is SMPL<->SMPL ...To be confirmed.\n", prog_);
    return EX_VOLCRE;
}

int takeover::pvol_machine() {
    int result = 0;
    while (step_ != 0) {
        switch (step_) {
        case 1:
            // These two errors are treated like a remote S-VOL and lead on to step 2; other
            // negative answers end the machine.
            if ((remote_ >= 0 && (remote_ & 0xFF) == 3) || remote_ == EX_CMDIOE || remote_ == EX_ENORMT) {
                step_ = 2;
            } else if (remote_ < 0) {
                con(stderr, "%s : Volstat(PVOL<->Remote) check error.\n", prog_);
                result = remote_;
                step_ = 0;
            } else {
                con(stderr, "%s : Volstat is PVOL<->SMPL ...To be confirmed.\n", prog_);
                result = EX_VOLCRE;
                step_ = 0;
            }
            break;
        case 2:
            if (!candidate_) {
                result = TKO_NONE;
                step_ = 0;
            } else if (hver_ != 0 || mver_ == 0 || mver_ >= 4) {
                // Versions 0/1, 0/2 and 0/3 (high/low byte) skip this attempt and go to step 3;
                // 0/0, 0/4 and 1/2 arrive here.
                req_.flags |= POPF_LOCAL;
                int r = op(POP_CLASS_SPLIT, POP_SPLIT_PSUE);
                if (r == 0) {
                    result = TKO_PVOL_PSUE;
                    step_ = 0;
                } else {
                    dg_log("%s : %s(PVOL_PSUE) execution error(rc = %d).Go to PVOL-SMPL-takeover.\n", prog_,
                           BREAK, r);
                    step_ = 3;
                }
            } else {
                step_ = 3;  // micro-code that cannot force PSUE
            }
            break;
        case 3: {
            req_.flags |= POPF_LOCAL;
            int r = op(POP_CLASS_SPLIT, POP_DELETE);
            if (r == 0) {
                result = TKO_PVOL_SMPL;
            } else {
                result = r;
                con(stderr, "%s : %s(PVOL_SMPL) execution error(rc = %d).\n", prog_, BREAK, r);
                dg_log("%s : %s(PVOL_SMPL) execution error(rc = %d).\n", prog_, BREAK, r);
            }
            step_ = 0;
            break;
        }
        default:
            result = step_error(step_);
            step_ = 0;
            break;
        }
    }
    return result;
}

// With a remote P-VOL in plain PAIR state, arrays with hver_ below 3 delete the pair and create it
// the other way round (steps 2 and 3), and the others suspend and resync with the sides swapped
// (steps 5 and 6). Otherwise step 4 refreshes the status to learn whether the S-VOL is current,
// and step 5 then detaches it.
int takeover::svol_machine() {
    if (only_ssws(lbits_)) return TKO_NONE;
    int result = 0;
    while (step_ != 0) {
        switch (step_) {
        case 1:
            if (remote_ < 0 && remote_ != EX_CMDIOE && remote_ != EX_ENORMT) {
                con(stderr, "%s : Volstat(SVOL<->Remote) check error.\n", prog_);
                result = remote_;
                step_ = 0;
            } else if (remote_ >= 0 && (remote_ & 0xFF) == 2 && (rec_->vol_bits & ~row_mask("pair")) == 0) {
                // The record now holds the answer of the remote check, so the pace taken below
                // belongs to the old P-VOL.
                if (hver_ < 3) {
                    next_ = 3;
                    step_ = 2;
                } else {
                    pace_ = rec_->vol_pace;
                    currency_ = 0;
                    next_ = 5;
                    step_ = 5;
                }
            } else {
                step_ = 4;
            }
            break;
        // next_ tells two visits apart. At 3, success leads to the create and failure to step 5.
        // At 0, after a failed create, success ends as TKO_SVOL_SMPL and failure returns the code.
        // A timeout with an async fence ends the run on either visit.
        case 2: {
            int r = op(POP_CLASS_SPLIT, POP_DELETE);
            if (r == 0) {
                if (next_ == 0) result = TKO_SVOL_SMPL;
                step_ = next_;
            } else if (async_ && r == EX_EWSTOT) {
                dg_log("%s : %s execution error(rc = %d). Failed with Timeout for PVOL-simplex.\n", prog_, BREAK, r);
                con(stderr, "%s : %s execution error.Failed with for PVOL-simplex.\n", prog_, BREAK);
                result = r;
                step_ = 0;
            } else if (next_ != 0) {
                dg_log("%s : %s execution error(rc = %d). Go to SVOL-takeover.\n", prog_, BREAK, r);
                currency_ = 0;
                step_ = 5;
            } else {
                dg_log("%s : %s execution error(rc = %d). Retry failed for PVOL-simplex.\n", prog_, BREAK, r);
                con(stderr, "%s : %s execution error.Retry failed for PVOL-simplex.\n", prog_, BREAK);
                result = r;
                step_ = 0;
            }
            break;
        }
        case 3: {
            // Create the pair again with this host's volume as the P-VOL,
            // keeping the old P-VOL's fence, pace and consistency group.
            int f = rec_->vol_fence;
            req_.flags |= POPF_PRIMARY | POPF_FENCE;
            req_.primary_side = POP_SIDE_LOCAL;
            // Fence 14 becomes 4 and 11 becomes 1, with POPF_SYNCCTG standing for the ten taken
            // off; a plain 4 stays 4 and clears that flag.
            req_.fence = f >= 10 ? f - 10 : f;
            if (f >= 10)
                req_.flags |= POPF_SYNCCTG;
            else
                req_.flags &= ~POPF_SYNCCTG;
            req_.copy_pace = rec_->vol_pace;
            req_.create_bias = 1;
            if (f == 4 || f == 14 || f == 10 || f == 11 || f == 12) {
                req_.flags |= POPF_CTGID;
                req_.ctgid = rec_->vol_ctgid;
            }
            int r = op(POP_CLASS_CREATE, POP_CREATE_NOCOPY);
            if (r == 0) {
                result = TKO_SWAP;
                step_ = 0;
            } else if (r == EX_CMDRJE || r == EX_ENORMT || r == EX_CMDIOE) {
                dg_log("%s : %s execution error(rc = %d). Retry for PVOL-simplex.\n", prog_, MAKE, r);
                // Zero marks the coming delete as the retry. With 3 left in place, step 2 would
                // lead back to this create and the two could alternate without end.
                next_ = 0;
                step_ = 2;
            } else {
                dg_log("%s : %s execution error(rc = %d). Go to SVOL-takeover.\n", prog_, MAKE, r);
                currency_ = 0;
                step_ = 5;
            }
            break;
        }
        case 4: {
            rec_->cmd_id = CMD_TWINFRESH;
            int r = statmon_fresh(prog_, rec_, 1);
            // EX_VOLCUR does not stop the takeover: step 5 still tries to detach the S-VOL, but
            // currency_ keeps it from reporting success. next_ at 5 permits one retry there.
            if (r == 0 || r == EX_VOLCUR) {
                currency_ = r;
                next_ = 5;
                step_ = 5;
            } else {
                con(stderr, "%s : twinfresh error.\n", prog_);
                result = r;
                step_ = 0;
            }
            break;
        }
        case 5:
            if (hver_ < 3) {
                int r = op(POP_CLASS_SPLIT, POP_DELETE_SVOL);
                if (r == 0 && currency_ == 0) {
                    result = TKO_SVOL_SMPL;
                } else if (r == 0) {
                    con(stderr, "%s : S-Vol was changed to SMPL(Currency error).\n", prog_);
                    dg_log("%s : S-Vol was changed to SMPL(Currency error).\n", prog_);
                    result = EX_VOLCUR;
                } else {
                    con(stderr, "%s : %s(SVOL_SMPL) execution error.\n", prog_, BREAK);
                    dg_log("%s : %s(SVOL_SMPL) execution error.\n", prog_, BREAK);
                    result = r;
                }
                step_ = 0;
            } else {
                // The call receives step_ by reference and leaves 0, 5 or 6 in it, so it must not
                // be set again here.
                result = svol_step5_ssus(step_);
            }
            break;
        case 6: {
            req_.copy_pace = pace_;
            req_.create_bias = 1;
            int r = op(POP_CLASS_RESYNC, POP_SWAPRESYNC_LOCAL);
            if (r == 0) {
                result = TKO_SWAP;
            } else {
                // The S-VOL already serves the application: the takeover
                // stands, only the way back to the old P-VOL is left to do.
                dg_log("%s : %s has been failed at error code(%d) on '-swaps' operation by reason of FC link "
                       "down or etc.\n",
                       prog_, REJOIN, r);
                resync_advice();
                result = TKO_SVOL_SSUS;
            }
            step_ = 0;
            break;
        }
        default:
            result = step_error(step_);
            step_ = 0;
            break;
        }
    }
    return result;
}

// Step 5 on micro-code with the swap suspend; sets the next step.
int takeover::svol_step5_ssus(int &step) {
    // The order of the tests matters: once the suspend has failed, doubt about currency outranks
    // the engine's own code, and only with currency_ at 0 are the codes told apart. The step is 0
    // unless a branch names another.
    int r = op(POP_CLASS_SPLIT, POP_SWAPSUSP_LOCAL);
    step = 0;
    if (r == 0 && currency_ == 0) {
        if (rec_->opt_flags & OPTF_SS_TKO) return TKO_SVOL_SSUS;
        step = 6;
        return 0;
    }
    if (r == 0) {
        con(stderr,
            "%s : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL Currency by reference to the "
            "following log file.\n",
            prog_);
        dg_log("%s : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL Currency.\n", prog_);
        return EX_VOLCUR;
    }
    if (currency_ != 0) {
        con(stderr, "%s : S-Vol has been no changed to 'SSUS' state due to inconsistent state(COPY state).\n",
            prog_);
        dg_log("%s : %s(SVOL_SSUS) has been failed at error code(%d) due to 'COPY' state.\n", prog_, BREAK, r);
        return EX_VOLCUR;
    }
    // next_ drops from 5 to 0 here, so a second EX_EWSUSE falls through to the general failure at
    // the end.
    if (r == EX_EWSUSE && next_ == 5) {
        dg_log("%s : %s(SVOL_SSUS) has been failed at error code(%d) due to changed to 'PSUE',but SVOL has a "
               "Data Consistency.\nI make an attempt to do re_try for recovery of micro code problem.\n",
               prog_, BREAK, r);
        next_ = 0;
        step = 5;
        return 0;
    }
    if (r == EX_EWSTOT) {
        timeout_advice();
        dg_log("%s : %s(SVOL_SSUS) has been failed at error code(%d),but SVOL has a Data Consistency.\n", prog_,
               BREAK, r);
        return r;
    }
    con(stderr, "%s : %s(SVOL_SSUS) has been failed at error code(%d),but SVOL has a Data Consistency.\n", prog_,
        BREAK, r);
    dg_log("%s : %s(SVOL_SSUS) has been failed at error code(%d),but SVOL has a Data Consistency.\n", prog_,
           BREAK, r);
    return r;
}

// Shows the time limit in seconds, so 3000 ticks print as 30, and the pace without its offset of
// 128, so 131 prints as 3. The log line is left to the caller.
void takeover::timeout_advice() {
    con(stderr, "%s : %s(SVOL_SSUS) has been failed at timeout,but SVOL has a Data Consistency.\n", prog_, BREAK);
    con(stderr, "%s",
        "[Explanation of a timeout value]:\nThe SVOL-takeover operation is required to copy Non-transmitted "
        "PVOL data within a given timeout value.\n");
    con(stderr,
        "Therefore this timeout value(%d sec.) should be a greater than (or equal) to the start-up timeout "
        "value for the HA Control Script.\n",
        req_.timeout / 100);
    con(stderr, "%s", "For continue,please take on the following procedures.\n\n");
    if (!(lflag_ & 1))
        con(stderr,
            " - Need to wait until SVOL state becomes 'SSWS' or 'PSUE'\n   using 'twinshow -g %s -l -fc' "
            "command,\n   and try to the start-up again for the HA Control Script.\n\n",
            req_.group);
    con(stderr,
        " - Make an attempt at doing re-synchronize original PVOL based on SVOL\n   using '%s -g %s -swaps -c "
        "%d' for Fast Failback Performance.\n",
        REJOIN, req_.group, pace_ - 128);
    con(stderr, "%s",
        "   If this operation has been failed at [EX_CMDRJE] or [EX_CMDIOE]\n   then there are the cause of FC "
        "link down and/or site failure,\n   and after the recovery from failure,please try again this "
        "command.\n\n");
}

// Goes to stdout, as the run still ends as a takeover of kind TKO_SVOL_SSUS. Only fences 4 and 14
// bring the note about data left in the P-VOL.
void takeover::resync_advice() {
    if (async_) {
        con(stdout,
            "%s :\nNon-transmitted data which remains in P-VOL may not be transfered completely by reason of FC "
            "link down and/or site failure,but a Data Consistency of S-VOL is guaranteed.\n",
            prog_);
        con(stdout,
            "After the recovery from failure(e.g. FC link down),you have to re-synchronize original PVOL based "
            "on SVOL using\n '%s -g %s -swaps -c %d' while APP has be running on this HOST for Fast Failback "
            "Performance.\n\n",
            REJOIN, req_.group, pace_ - 128);
    } else {
        con(stdout,
            "%s :\nAfter the recovery from failure(e.g. FC link down),you have to re-synchronize original PVOL "
            "based on SVOL using\n '%s -g %s -swaps -c %d' while APP has be running on this HOST for Fast "
            "Failback Performance.\n\n",
            prog_, REJOIN, req_.group, pace_ - 128);
    }
}

}  // namespace

int tko_dispatch(const char *prog, pairop_req *req) {
    return g_dispatch ? g_dispatch(prog, req) : pairop_dispatch(prog, req);
}

void tko_set_dispatch(pairop_handler fn) { g_dispatch = fn; }

int daxotakeover_run(const char *prog, opt_rec *rec, int hver, int mver) {
    // A null record is turned away before the object exists, so the message switch is not touched.
    // A null name becomes empty because the messages print it with %s.
    if (!rec) return EX_INVARG;
    takeover t(prog ? prog : "", rec, hver, mver);
    return t.run();
}
