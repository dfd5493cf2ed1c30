/*
 * Parses the options of the pair-event commands and runs the chosen command through a table of
 * bodies. A caller runs ppevt_setup to pick the command id and load defaults, then ppevt_option
 * for each option with its values, then ppevt_execute. Errors in option values do not stop the
 * parsing: the first one is latched, and execution returns it before it contacts the daemon.
 * Execution checks the required options, attaches the daemon, logs the user in, resolves and
 * checks the target (except for twinwatch) and then calls the body. The option records and the
 * latch are file-level variables, so one command is handled at a time.
 */
#include "commands/daxoppevt.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/ctlmain.h"
#include "commands/statmon.h"
#include "commands/takeover.h"
#include "commands/userauth.h"
#include "commands/wtevt.h"
#include "commands/xutil.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/rdevt.h"
#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"
#include "foundation/runstate.h"
#include "foundation/sdaxofl.h"
#include "foundation/shellutil.h"
#include "platform/sysinfo.h"

namespace {

// Record 0 holds the command-wide options and the first target. Record 1 holds a second target,
// filled by -g and -d words that end in 's'; daxotakeoff is refused without it.
opt_rec g_rec[2];
// Zero means no error so far. ppevt_execute stores the command's result here too, so a nonzero
// result blocks another run until ppevt_setup or ppevt_reset clears it.
int g_latched = 0;
// Set once an option asks for work. While it is 0, as after -h alone, execution returns 0 without
// asking for a target or attaching the daemon.
int g_work = 0;
int g_hver = 0;  // micro-code version of the group's array, as last read
// Low byte of the same version word. Both levels live outside the records because a body receives
// just the program name and the record; takeover_body passes them on.
int g_mver = 0;

// Keeps the first code, so the exit code belongs to the first wrong option even when later ones
// fail too and print their own messages.
void latch(int code) {
    if (g_latched == 0) g_latched = code;
}

// The two spellings are compared as whole strings, so a mixed-case name matches neither of them.
struct cmd_name {
    int id;
    const char *lower;
    const char *upper;
};
const cmd_name cmd_names[] = {
    {CMD_TWINEXPECT, "twinexpect", "TWINEXPECT"},   {CMD_TWINWATCH, "twinwatch", "TWINWATCH"},
    {CMD_TWINPROBE, "twinprobe", "TWINPROBE"},      {CMD_TWINFRESH, "twinfresh", "TWINFRESH"},
    {CMD_DAXOTAKEOVER, "daxotakeover", "DAXOTAKEOVER"},
    {CMD_TWINSETTLE, "twinsettle", "TWINSETTLE"},   {CMD_DAXOTAKEOFF, "daxotakeoff", "DAXOTAKEOFF"},
};

// Copies text into a fixed field, cut to the field's size less one.
template <size_t N>
void copy_field(char (&dst)[N], const char *src) {
    // The search for the end stops at N - 1, which bounds the read of a long source and leaves one
    // byte for the terminator: an 8-byte field takes 7 of 10 characters.
    size_t n = strnlen(src, N - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Numbers of -F, -d, -jp/-js: decimal when the text (after an optional
// 'h') is a '0' and a digit, optionally signed, so that 08 is eight and
// not bad octal; else by prefix.
int opt_number(const char *text) {
    // The pointer serves to choose the base; str_tol still gets the whole text. "010" has a digit
    // after its zero and is read in base 10 as ten, whereas "0x10" has an 'x' there and goes to
    // base 0.
    const char *p = text;
    if (p[0] == 'h' && p[1] != '\0') ++p;
    if (*p == '+' || *p == '-') ++p;
    int base = (p[0] == '0' && p[1] >= '0' && p[1] <= '9') ? 10 : 0;
    return str_tol(text, base);
}

// The presence of the file is enough, its contents are not read. Like the environment variable
// USE_OLD_DOPT, it makes ppevt_setup derive dopt_mode from the record's copy mode instead of the
// run state's.
bool marker_exists() {
    plat::fs_statrec st;
    return osd_stat("\\DAXOM\\etc\\USE_OLD_DOPT", &st) == 0;
}

// ---- usage -------------------------------------------------------------

enum usage_arg : uint8_t { UA_NONE, UA_PROG, UA_MODEL, UA_VER, UA_MODE, UA_LIT };

// Command sets of the usage lines (bit = 1 << cmd_id).
constexpr unsigned U_ALL = 0xFE;
// twinwatch is left out because it runs without a target, and daxotakeoff because its target
// options have lines of their own that show the 's' suffix.
constexpr unsigned U_TARGET = (1u << CMD_TWINEXPECT) | (1u << CMD_TWINPROBE) |
                              (1u << CMD_TWINFRESH) | (1u << CMD_DAXOTAKEOVER) |
                              (1u << CMD_TWINSETTLE);
constexpr unsigned U_EXPECT = 1u << CMD_TWINEXPECT;
constexpr unsigned U_SETTLE = 1u << CMD_TWINSETTLE;
constexpr unsigned U_WATCH = 1u << CMD_TWINWATCH;
constexpr unsigned U_PROBE = 1u << CMD_TWINPROBE;
constexpr unsigned U_TKOVER = 1u << CMD_DAXOTAKEOVER;
constexpr unsigned U_TKOFF = 1u << CMD_DAXOTAKEOFF;

// A line is printed when cmds contains the bit of the current command. lit1 and lit2 are read for
// slots of kind UA_LIT and stay null elsewhere.
struct usage_line {
    unsigned cmds;
    const char *text;  // placeholders "%s" filled in order from a1, a2
    usage_arg a1, a2;
    const char *lit1, *lit2;  // the literal values of UA_LIT
};

// Printed in table order, the common lines first and a command's own lines after them. Nothing
// ties the table to the switch in ppevt_option, so a new option needs an entry in both.
const usage_line usage_lines[] = {
    {U_ALL, "Model  : %s\n", UA_MODEL, UA_NONE, nullptr, nullptr},
    {U_ALL, "Ver&Rev: %s\n", UA_VER, UA_NONE, nullptr, nullptr},
    {U_ALL, "Usage  : %s [options] for %s\n", UA_PROG, UA_MODE, nullptr, nullptr},
    {U_ALL, " -h     Help/Usage\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_ALL, " %s[#]  Set to DAXOMINST#\n", UA_LIT, UA_NONE, "-I", nullptr},
    {U_ALL, " %s[#] or %s[#] Set to DAXO mode [and DAXOMINST#]\n", UA_LIT, UA_LIT, "-ID", "-IRL"},
    {U_ALL, " %s[#] or %s[#] Set to VIRN mode [and DAXOMINST#]\n", UA_LIT, UA_LIT, "-IV", "-IMK"},
    {U_ALL, " -z     Set to the interactive mode\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_ALL, " -zx    Set to the interactive mode and DAXOM monitoring\n", UA_NONE, UA_NONE,
     nullptr, nullptr},
    {U_ALL, " -q     Quit(Return to main())\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_ALL, " -xh    Help/Usage for SUB commands\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_ALL, " -x <command> <arg> ... Specify the SUB command\n", UA_NONE, UA_NONE, nullptr,
     nullptr},

    {U_TARGET, " -g <group>    Specify the group_name\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_TARGET, " -d <pair Vol> Specify the pair_volume_name\n", UA_NONE, UA_NONE, nullptr,
     nullptr},
    {U_TARGET, " -d[g] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' option\n",
     UA_NONE, UA_NONE, nullptr, nullptr},
    {U_TARGET, " -d[g] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' option\n",
     UA_NONE, UA_NONE, nullptr, nullptr},
    {U_TARGET, " -nomsg        Not display message of %s\n", UA_PROG, UA_NONE, nullptr, nullptr},

    {U_EXPECT, " -nowait[s]    Set to the No_wait_mode\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_EXPECT,
     " -s <status>...  Specify the status_name(smpl/copy/pair/psus/psuse(psue)) for waiting on "
     "PVOL\n",
     UA_NONE, UA_NONE, nullptr, nullptr},
    {U_EXPECT,
     " -ss <status>... Specify the status_name(smpl/copy/pair/ssus/psuse(psue)) for waiting on "
     "SVOL\n",
     UA_NONE, UA_NONE, nullptr, nullptr},
    {U_EXPECT, " -t <timeout> [interval] Specify the Wait_time\n", UA_NONE, UA_NONE, nullptr,
     nullptr},
    {U_EXPECT, " -l            Specify the local only\n", UA_NONE, UA_NONE, nullptr, nullptr},
#define FORCE_LINES(set)                                                                       \
    {set, " -F%s [mun#]   Specify the force operation for cascading %s/KJ_VOL\n", UA_LIT, UA_LIT, \
     "DAXO", "DAXO"},                                                                          \
        {set, " -F%s [mun#]   Specify the force operation for cascading %s_VOL\n", UA_LIT,      \
         UA_LIT, "VIRN", "VIRN"}
    FORCE_LINES(U_EXPECT),

    {U_SETTLE, " -nowait       Set to the No_wait_mode\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_SETTLE, " -t <timeout>  Specify the Wait_time at 100ms\n", UA_NONE, UA_NONE, nullptr,
     nullptr},
    {U_SETTLE, " -m <Q-Marker> Specify the Q-Marker in hexadecimal\n", UA_NONE, UA_NONE, nullptr,
     nullptr},
    {U_SETTLE, " -fq           Displays the number of remaining Q-Marker in CTG.\n", UA_NONE,
     UA_NONE, nullptr, nullptr},

    {U_WATCH, " -D          Set to the Default_mode\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_WATCH, " -allsnd     Set to the All_send_mode\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_WATCH, " -resevt     Set to the Reset_mode \n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_WATCH, " -nowait     Set to the No_wait_mode\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_WATCH, " -s <status> ...  Specify the status_name(smpl/copy/pair/psus/psuse(psue))\n",
     UA_NONE, UA_NONE, nullptr, nullptr},

    {U_PROBE, " -c            Specify the Remote_volume_check\n", UA_NONE, UA_NONE, nullptr,
     nullptr},
    {U_PROBE, " -ss           Specify the Encode of pair_status\n", UA_NONE, UA_NONE, nullptr,
     nullptr},
    FORCE_LINES(U_PROBE),
#undef FORCE_LINES

    {U_TKOVER, " -S            Specify the SVOL-Takeover\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_TKOVER, " -l            Specify the takeover by the PVOL host only\n", UA_NONE, UA_NONE,
     nullptr, nullptr},
    {U_TKOVER, " -t <timeout>  Specify the Wait_time\n", UA_NONE, UA_NONE, nullptr, nullptr},

    {U_TKOFF, " -g[s] <group>    Specify the group_name\n", UA_NONE, UA_NONE, nullptr, nullptr},
    {U_TKOFF, " -d[s] <pair Vol> Specify the pair_volume_name\n", UA_NONE, UA_NONE, nullptr,
     nullptr},
    {U_TKOFF,
     " -d[g][s] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' option\n", UA_NONE,
     UA_NONE, nullptr, nullptr},
    {U_TKOFF,
     " -d[g][s] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' option\n",
     UA_NONE, UA_NONE, nullptr, nullptr},
    {U_TKOFF, " -nomsg        Not display message of %s\n", UA_PROG, UA_NONE, nullptr, nullptr},
    {U_TKOFF, " -t <timeout>  Specify the Wait_time for twinrejoin\n", UA_NONE, UA_NONE, nullptr,
     nullptr},
    {U_TKOFF, " -jp <jid> -js <jid> Specify the journal group ID for KJ\n", UA_NONE, UA_NONE,
     nullptr, nullptr},
};

// An unused slot yields an empty string rather than null, so ppevt_usage can walk both values
// without a test. The mode comes from record 0, so -h after -FVIRN shows the mode which that
// option set.
const char *usage_value(usage_arg a, const char *lit, const char *prog) {
    switch (a) {
    case UA_PROG: return prog;
    case UA_MODEL: return ver_model();
    case UA_VER: return ver_text();
    case UA_MODE: return copymode_name(g_rec[0].copy_mode);
    case UA_LIT: return lit;
    default: return "";
    }
}

// ---- options -----------------------------------------------------------

// One -d group into rec (word without '-', values from argv[2]).
void opt_dev(const char *prog, opt_rec &rec, int argc, char **argv) {
    // The word may be "d", "dg", "ds" or "dgs". ppevt_option has already used the 's' to choose
    // the record, so just the 'g' matters here, and its flag is rewritten either way so that a
    // repeated -d replaces the earlier form.
    const char *word = argv[1];
    if (word[1] == 'g')
        rec.opt_flags |= OPTF_DEVGROUP;
    else
        rec.opt_flags &= ~OPTF_DEVGROUP;
    if (argc < 3) {
        ctl_errmsg("%s: requires '-d <pair Vol>' as argument\n", prog);
        ctl_errmsg("%s: requires '-d[g] <device> [mun#]' as argument\n", prog);
        ctl_errmsg("%s: requires '-d[g] <Seq#> <ldev#> [mun#]' as argument\n", prog);
        latch(EX_REQARG);
        return;
    }
    // A positive number followed by another value is taken as Seq# and LDEV#, anything else as a
    // device or volume text. "-d 30095 256" is therefore the serial form and "-d 30095" the device
    // form, where resolve_dev later replaces seq_no if no group was given.
    rec.seq_no = opt_number(argv[2]);
    bool seqform = rec.seq_no > 0 && argc > 3;
    int first_mu = 3;
    if (seqform) {
        rec.ldev_no = opt_number(argv[3]);
        if (rec.ldev_no < 0 || rec.ldev_no > 65279) {
            ctl_errmsg("%s: requires '-%s <Seq#> 0...%d [mun]' as argument\n", prog, word, 65279);
            latch(EX_INVARG);
            return;
        }
        first_mu = 4;
    }
    // Both MU ranges share one bitmap. With bit 0 of dopt_mode set, MU 0 to 63 use bits 0 to 63;
    // otherwise MU 0 to 3 use bits 64 to 67. In the second case MU 2 becomes bit 66, which is byte
    // 8, value 0x04.
    bool inarray = (rec.dopt_mode & 1) != 0;
    int bound = inarray ? 63 : 3;
    int offset = inarray ? 0 : 64;
    // Cleared so that a second -d starts from an empty set instead of adding to the MU numbers of
    // the first.
    rec.mu_last = 0;
    memset(rec.mu_set, 0, sizeof rec.mu_set);
    if (argc <= first_mu) {
        // Without a MU number, MU 0 of the range is selected: value 0x01 in byte 0, or in byte 8
        // when the offset is 64.
        rec.mu_set[offset / 8] |= static_cast<uint8_t>(1u << (offset % 8));
    } else {
        for (int i = first_mu; i < argc; ++i) {
            int n = opt_number(argv[i]);
            // Stored before the range check, and with several numbers it ends as the last one.
            // resolve_dev prints it when no group is found.
            rec.mu_last = n;
            if (n < 0 || n > bound) {
                if (seqform)
                    ctl_errmsg("%s: requires '-%s <Seq#> <ldev#> 0...%d' as argument\n", prog,
                               word, bound);
                else
                    ctl_errmsg("%s: requires '-%s <device> 0...%d' as argument\n", prog, word,
                               bound);
                latch(EX_INVARG);
                return;
            }
            int m = n + offset;
            rec.mu_set[m / 8] |= static_cast<uint8_t>(1u << (m % 8));
        }
    }
    // Set after the values have passed their checks, so a rejected -d does not mark a target as
    // given.
    rec.opt_flags |= OPTF_DEV;
    if (seqform) {
        rec.opt_flags |= OPTF_DEVSEQ;
    } else {
        rec.opt_flags &= ~OPTF_DEVSEQ;
        // The text waits in volume for one of two uses: with -g it is the pair volume name,
        // without -g resolve_dev turns it into a serial and an LDEV.
        copy_field(rec.volume, argv[2]);
    }
}

void opt_status(const char *prog, opt_rec &rec, int argc, char **argv) {
    const char *word = argv[1];
    if (argc > 2) {
        // Each status list rewrites the side flag, so the last of -s and -ss decides the side,
        // while the masks of several lists add up.
        if (word[1] == 's')
            rec.opt_flags |= OPTF_SVOL_SIDE;
        else
            rec.opt_flags &= ~OPTF_SVOL_SIDE;
        bool bad = false;
        for (int i = 2; i < argc; ++i) {
            int row = pstat_byopt(pair_status_table, argv[i]);
            if (row < 0) {
                bad = true;
                continue;
            }
            rec.status_mask |= pair_status_table[row].mask;
            rec.opt_flags |= OPTF_STATUS;
        }
        // One unknown name withdraws OPTF_STATUS although the good names have already added their
        // masks. The latched error keeps that partial mask from reaching a body.
        if (bad) {
            rec.opt_flags &= ~OPTF_STATUS;
            ctl_errmsg("%s: requires '-%s <smpl/copy/pair/%s/psuse(psue)>' as argument\n", prog,
                       word, (rec.opt_flags & OPTF_SVOL_SIDE) ? "ssus" : "psus");
            latch(EX_INVNAM);
        }
        return;
    }
    // Without values the word is not a status list. For twinprobe, -ss selects one form of the
    // check and -s another, the latter just when USE_OLD_VCHK is set; each clears the other's
    // flag, so the last one given counts.
    if (rec.cmd_id == CMD_TWINPROBE) {
        if (strcmp(word, "ss") == 0) {
            rec.opt_flags = (rec.opt_flags | OPTF_VCHK_SS) & ~OPTF_VCHK_S;
            return;
        }
        if (strcmp(word, "s") == 0 && plat::env_get("USE_OLD_VCHK")) {
            rec.opt_flags = (rec.opt_flags | OPTF_VCHK_S) & ~OPTF_VCHK_SS;
            return;
        }
        ctl_errmsg("%s: requires '-ss' as argument\n", prog);
        latch(EX_INVNAM);
        return;
    }
    ctl_errmsg("%s: requires '-s <status>...' as argument\n", prog);
    latch(EX_REQARG);
}

void opt_timeout(const char *prog, opt_rec &rec, int argc, char **argv) {
    if (argc < 3) {
        ctl_errmsg("%s: requires '-t <timeout>' as argument\n", prog);
        latch(EX_REQARG);
        return;
    }
    // str_tol saturates at the 32-bit bounds; the products below are formed
    // in 64 bits so that no tick count can wrap.
    const char *tv = argv[2];
    // 2000000 or more brings a warning, but refusal depends on the tick count, which must lie
    // between 0 and INT32_MAX. With 100 ticks per unit, 21474836 gives 2147483600 and passes,
    // while 21474837 is refused.
    int64_t t = str_tol(tv, 10);
    if (t >= 2000000)
        ctl_errmsg("%s:[WARNING] '-t <%s>' must be specified (0 <= t < %d)\n", prog, tv, 2000000);
    // The twinsettle time-out counts steps of 100 ms, which are 10 ticks, and the others count 100
    // ticks per unit, a full second. "-t 3" is therefore 30 ticks for twinsettle and 300 for the
    // rest.
    int64_t unit = rec.cmd_id == CMD_TWINSETTLE ? 10 : 100;
    int64_t ticks = t * unit;
    if (ticks < 0 || ticks > INT32_MAX) {
        ctl_errmsg("%s: '-t <%s>' must be specified (0 <= t < %d)\n", prog, tv, 2000000);
        latch(EX_ERANGE);
        return;
    }
    rec.timeout = static_cast<int32_t>(ticks);
    if (argc < 4) {
        rec.opt_flags |= OPTF_TIMEOUT;
        return;
    }
    const char *iv = argv[3];
    int64_t i = str_tol(iv, 10);
    if (i >= 2000000)
        ctl_errmsg("%s:[WARNING] '-t ... <%s>' must be specified (0 < t < %d)\n", prog, iv,
                   2000000);
    int64_t iticks = i * 100;
    // Unlike the time-out, an interval of 0 is refused. OPTF_TIMEOUT is set after this test, so a
    // wrong interval leaves it unset even though the time-out value is already stored.
    if (iticks <= 0 || iticks > INT32_MAX) {
        ctl_errmsg("%s: '-t ... <%s>' must be specified (0 < t < %d)\n", prog, iv, 2000000);
        latch(EX_ERANGE);
        return;
    }
    rec.interval = static_cast<int32_t>(iticks);
    rec.opt_flags |= OPTF_TIMEOUT;
}

void opt_qmarker(const char *prog, opt_rec &rec, int argc, char **argv) {
    if (argc < 3) {
        ctl_errmsg("%s: requires '-m <Q-Marker>' as argument\n", prog);
        latch(EX_REQARG);
        return;
    }
    const char *v = argv[2];
    // The ten characters are two digits of Inc# followed by eight of Seq#: "0a00012345" gives
    // qm_inc 0x0a and qm_seq 0x00012345. Eight hexadecimal digits fill the 32 bits of qm_seq
    // exactly.
    if (strlen(v) != 10) {
        ctl_errmsg("%s: '-m <%s>' must be specified just 10 characters as the Q-Marker in "
                   "hexadecimal.\n",
                   prog, v);
        latch(EX_INVARG);
        return;
    }
    char *end = nullptr;
    unsigned long seq = strtoul(v + 2, &end, 16);
    if (*end != '\0') {
        ctl_errmsg("%s: '-m <%s>' must be specified the Q-Marker(Seq#) in hexadecimal.\n", prog,
                   v + 2);
        latch(EX_INVARG);
        return;
    }
    rec.qm_seq = static_cast<uint32_t>(seq);
    // Copied into a string of its own because strtol would otherwise run on into the Seq# digits.
    char inc[3] = {v[0], v[1], '\0'};
    long n = strtol(inc, &end, 16);
    if (*end != '\0') {
        ctl_errmsg("%s: '-m <%s>' must be specified the Q-Marker(Inc#) in hexadecimal.\n", prog,
                   inc);
        latch(EX_INVARG);
        return;
    }
    rec.qm_inc = static_cast<int32_t>(n);
    rec.opt_flags |= OPTF_QMARKER;
}

// ---- execution ---------------------------------------------------------

// The takeover decides by the micro-code level of the group's array.
int takeover_body(const char *prog, opt_rec *rec) { return daxotakeover_run(prog, rec, g_hver, g_mver); }

// The command bodies by command id. A body that is not part of this program
// yet answers as an unknown command.
const ppevt_body_fn body_table[8] = {
    nullptr,             // 0 unknown
    wtevt_body,          // twinexpect: status wait
    statmon_watch,       // twinwatch: status monitor
    wtevt_body,          // twinprobe: volume check
    statmon_fresh_body,  // twinfresh: currency check (third argument 0)
    takeover_body,       // daxotakeover: takeover
    statmon_settle,      // twinsettle: sync wait
    daxotakeoff_body,    // daxotakeoff: take-off (reads both records)
};

int run_body(const char *prog, opt_rec &rec) {
    int id = rec.cmd_id;
    // The range test comes before the lookup so that an id can never index past the eight entries.
    // An id outside the range and a null entry get the same answer.
    ppevt_body_fn fn = (id > 0 && id < 8) ? body_table[id] : nullptr;
    if (!fn) {
        dg_log("%s : the command body is not part of this program.\n", prog);
        ctl_errmsg("%s command is not available in this program.\n", prog);
        return EX_UNWCMD;
    }
    int r = fn(prog, &rec);
    // A twinexpect that ends in EX_EWSLTO is run once more with the same record, and a second
    // EX_EWSLTO is reported and returned. Other results and other commands are not repeated.
    if (id == CMD_TWINEXPECT && r == EX_EWSLTO) {
        r = fn(prog, &rec);
        if (r == EX_EWSLTO) ctl_errmsg("%s : execution error.\n", prog);
    }
    return r;
}

// User login to every unit that requires it (the unit count comes from the
// debug set-up).
int front_auth(const char *prog, opt_rec &rec) {
    // attach_daemon has to run before this, as it performs the set-up that supplies the count. A
    // negative count is passed on as 0 units.
    int units = dg_unitcnt();
    return cmddev_auth(prog, &rec.auth_recs, 0, units < 0 ? 0 : units, nullptr, nullptr, -1, 0);
}

// The records as the resource-group check reads them; null while none
// exist (the daemon then checks nothing against the user).
const cm_authtab *authtab(const opt_rec &rec) {
    // Static so that the returned address stays valid after the call. The next call overwrites it,
    // so the pointer should be used at once and not kept.
    static cm_authtab tab;
    if (!rec.auth_recs) return nullptr;
    tab = usr_auth_table(rec.auth_recs);
    return &tab;
}

// Permission bits common to all units (bit n: byte n / 8, 0x80 >> n % 8),
// or null when no unit required a login (every bit granted).
const uint8_t *common_caps(const opt_rec &rec) {
    return rec.auth_recs ? rec.auth_recs[0].masks : nullptr;
}

// Passes when no login was required. Otherwise all three bits must be set: 111 is byte 13, mask
// 0x01; 112 is byte 14, mask 0x80; 114 is byte 14, mask 0x20.
bool has_takeover_caps(const opt_rec &rec) {
    const uint8_t *m = common_caps(rec);
    if (!m) return true;
    auto bit = [m](int n) { return (m[n / 8] & (0x80 >> (n % 8))) != 0; };
    return bit(111) && bit(112) && bit(114);
}

// Device form of -d: the device's serial and LDEV by SCSI inquiry; the
// device text becomes the port text.
int dev_to_ldev(const char *, opt_rec &rec) {
    return devtoldev(rec.volume, sizeof rec.volume, &rec.seq_no, &rec.ldev_no, nullptr);
}

void target_selection(opt_rec &rec) {
    // 1 selects the whole group and 2 one pair volume in it. Without a group nothing is written,
    // because resolve_dev sets the value once it has found the group.
    if (rec.opt_flags & OPTF_GROUP) rec.selection = (rec.opt_flags & OPTF_DEV) ? 2 : 1;
}

// Finds the group and volume behind a -d without -g and rewrites the record as if the names had
// been given. OPTF_GROUP is added, and the 'g' of -dg drops OPTF_DEV so that the whole group
// becomes the target.
int resolve_dev(const char *prog, opt_rec &rec) {
    bool devform = (rec.opt_flags & OPTF_DEVSEQ) == 0;
    if (devform) {
        int r = dev_to_ldev(prog, rec);
        if (r != 0) return r;
    }
    // The query empties the names before it answers: keep the port text.
    char port[sizeof rec.volume] = "?";
    if (devform) copy_field(port, rec.volume);
    // Just a negative result counts as a failure. The messages below print the saved port text,
    // which stays "?" in the Seq# form because no device was looked up.
    int r = cm_evtgetgrp(rec.mu_set, rec.unit_id, rec.seq_no, rec.ldev_no, rec.group, rec.volume);
    if (r < 0) {
        dg_log("Could not find a group on configuration file for this LDEV.(Port# %s,Seq# %d,LDEV# "
               "%d,mun# %d)\n",
               port, rec.seq_no, rec.ldev_no, rec.mu_last);
        ctl_errmsg("Could not find a group on configuration file for this LDEV.(Port# %s,Seq# "
                   "%d,LDEV# %d,mun# %d)\n",
                   port, rec.seq_no, rec.ldev_no, rec.mu_last);
        return r;
    }
    rec.opt_flags |= OPTF_GROUP;
    if (rec.opt_flags & OPTF_DEVGROUP) {
        rec.opt_flags &= ~OPTF_DEV;
        rec.selection = 1;
        ctl_outmsg("The target device is executed as Group[%s].\n", rec.group);
    } else {
        rec.selection = 2;
        ctl_outmsg("The target device is executed as Group[%s] Pairvol[%s].\n", rec.group,
                   rec.volume);
    }
    return 0;
}

// Each step has its own flag in the run state. A later command in the same process skips what is
// already done, and a failed debug set-up can be tried again without opening the link twice.
int attach_daemon() {
    run_state &rs = ctl_runstate();
    if (!rs.link_open) {
        if (cm_open() < 0) {
            dg_log("ERROR:daxom_lep_create\n");
            return EX_ATTDAX;
        }
        rs.link_open = true;
    }
    if (!rs.debug_attached) {
        // Both sinks point to the command log during the set-up. The second is removed after it
        // succeeds; on failure both stay in place for the error output.
        dg_setsink(cmdlog_write, cmdlog_write);
        if (dg_cmdinit() != 0) {
            // The set-up's own error is printed and cleared first, so that it is not lost when the
            // general error is raised and printed after it.
            dg_prterr();
            dg_clrerr();
            dg_seterr(2, "daxoppevt", __LINE__, "Could not initialize debug package.");
            dg_prterr();
            dg_clrerr();
            return EX_ATTDBG;
        }
        dg_setsink(cmdlog_write, nullptr);
        rs.debug_attached = true;
    }
    return 0;
}

// The order of the checks matters. Wrong or missing options end the run before the daemon is
// attached, the login needs the unit count from the attachment, the permission test needs the
// login, and the version test needs the group name found by resolve_dev.
int execute_front(const char *prog) {
    opt_rec &r0 = g_rec[0];
    opt_rec &r1 = g_rec[1];
    ppevt_setdspside(pstat_dspside_fromenv());
    // Back to 0 so that no selection from an earlier run remains. Zero matches neither 1 nor 2 in
    // the mode test of daxotakeoff, so a missing second target is refused there.
    r1.selection = 0;
    if (g_latched != 0) return g_latched;
    if (!g_work) return 0;
    int id = r0.cmd_id;
    bool watch = id == CMD_TWINWATCH;

    if (!watch) {
        if (!(r0.opt_flags & (OPTF_GROUP | OPTF_DEV))) {
            ctl_errmsg("%s: requires '-g <group>' as argument\n", prog);
            return EX_REQARG;
        }
        target_selection(r0);
        if (r1.opt_flags & (OPTF_GROUP | OPTF_DEV)) target_selection(r1);
    }

    // With -nowait, twinexpect and twinsettle reach the last branch below, where -1 replaces any
    // -t value. The order of -t and -nowait on the command line therefore makes no difference.
    bool nowait = (r0.opt_flags & OPTF_NOWAIT) != 0;
    if (id == CMD_TWINEXPECT && !nowait) {
        if (!(r0.opt_flags & OPTF_STATUS)) {
            ctl_errmsg("%s: requires '-s <smpl/copy/pair/psus/psuse(psue)>' as argument\n", prog);
            return EX_REQARG;
        }
        if (!(r0.opt_flags & OPTF_TIMEOUT)) {
            ctl_errmsg("%s: requires '-t <timeout>' as argument\n", prog);
            return EX_REQARG;
        }
    } else if (id == CMD_DAXOTAKEOVER) {
        // An explicit 0 becomes one tick, while a missing -t leaves the -1 from ppevt_setup in
        // place. The interval is dropped even if one was given.
        if (r0.timeout == 0) r0.timeout = 1;
        r0.interval = -1;
    } else if (id == CMD_TWINSETTLE && !nowait) {
        if (!(r0.opt_flags & OPTF_TIMEOUT)) {
            ctl_errmsg("%s: requires '-t <timeout>' as argument\n", prog);
            return EX_REQARG;
        }
    } else if (id == CMD_DAXOTAKEOFF) {
        r0.interval = -1;
    } else {
        // Reached by twinwatch, twinprobe, twinfresh and the no-wait forms, for which any -t
        // values are discarded.
        r0.timeout = -1;
        r0.interval = -1;
    }

    int r = attach_daemon();
    if (r != 0) return r;

    r = front_auth(prog, r0);
    if (r != 0) return r;

    if ((id == CMD_DAXOTAKEOVER || id == CMD_DAXOTAKEOFF) && !has_takeover_caps(r0)) {
        dg_log("%s : requires 'CAP_BIT_%d/%d/%d' for executing.\n", prog, 111, 112, 114);
        return EX_EPPERM;
    }

    if (!watch) {
        bool dev_only0 = (r0.opt_flags & OPTF_DEV) && !(r0.opt_flags & OPTF_GROUP);
        // Record 1 is resolved just together with a device-only record 0. If record 0 names a
        // group and record 1 just a device, record 1 keeps selection 0 and daxotakeoff refuses the
        // pair below.
        if (dev_only0) {
            for (opt_rec *rec : {&r0, &r1}) {
                if ((rec->opt_flags & OPTF_DEV) && !(rec->opt_flags & OPTF_GROUP)) {
                    r = resolve_dev(prog, *rec);
                    if (r != 0) return r;
                }
            }
        }

        // These calls take names, so a device form must be resolved by now. They cover the target
        // of record 0; the group of record 1 is not looked at here.
        r = cm_evttarget(authtab(r0), r0.selection == 1 ? 1 : 0, r0.group, r0.volume);
        if (r != 0) return r;
        evt_unitstat ver{};
        r = cm_evtgetgrpver(r0.group, &ver);
        if (r != 0) return r;
        // The word packs two levels, so 0x0903 gives hver 9 and mver 3. The limits of twinsettle
        // and daxotakeoff are compared with hver, the TOLVAN limit with mver.
        int hver = (ver.mcver >> 8) & 0xFF;
        int mver = ver.mcver & 0xFF;
        g_hver = hver;
        g_mver = mver;
        // A MU number chosen by -F lies between 0 and 67 and skips both MU limit checks. The
        // default of -1 does not, so a command without -F has to pass the one for its copy mode.
        bool forced = r0.mu_no >= 0 && r0.mu_no <= 67;
        if ((r0.copy_mode & 1) && !forced) {
            if (mver < 1 || ver.mulim_ia == 0) {
                ctl_errmsg("%s command cannot be used for TOLVAN that the micro code has NOT been "
                           "supported TOLVAN function(type = %d,mver = %d,maxmun = %d).\n",
                           prog, ver.arrtype, mver, ver.mulim_ia);
                return EX_UNWCOD;
            }
        } else if (!(r0.copy_mode & 1) && !forced) {
            if (ver.mulim_rc == 0) {
                ctl_errmsg("%s command cannot be used for DAXO that RAID has NOT been supported "
                           "DAXO function(type = %d,mver = %d,maxmun= %d).\n",
                           prog, ver.arrtype, hver, ver.mulim_rc);
                return EX_INVMUN;
            }
        }
        if (id == CMD_TWINSETTLE && hver < 4) {
            ctl_errmsg("%s command cannot be used that the micro code has NOT been supported the "
                       "Q-Marker(hver = %d).\n",
                       prog, hver);
            return EX_UNWCOD;
        }
        if (id == CMD_DAXOTAKEOFF && hver < 9) {
            ctl_errmsg("%s command cannot be used that the micro code has NOT been supported "
                       "KJ(hver = %d).\n",
                       prog, hver);
            return EX_UNWCOD;
        }
    }

    // Placed after the resolution because a device form has no selection or group name before it.
    // Two groups or two pair volumes pass, a mix does not, and the same group twice is refused
    // even with different volumes.
    if (id == CMD_DAXOTAKEOFF) {
        bool same_mode = (r0.selection == 1 && r1.selection == 1) ||
                         (r0.selection == 2 && r1.selection == 2);
        if (!same_mode || strcmp(r0.group, r1.group) == 0) {
            ctl_errmsg("%s: two group must be specified as the same mode and different group.\n",
                       prog);
            return EX_INVARG;
        }
    }
    return run_body(prog, r0);
}

}  // namespace

// Hands out the array itself and not a copy: index 1 is the second target, and a caller's changes
// affect the next execution.
opt_rec *ppevt_optrec() { return g_rec; }
int ppevt_latched() { return g_latched; }
int ppevt_workflag() { return g_work; }

// Leaves the records zeroed but not ready for use: a mu_no of 0 would count as a MU number chosen
// by -F. ppevt_setup has to follow and put -1 there.
void ppevt_reset() {
    memset(g_rec, 0, sizeof g_rec);
    g_latched = 0;
    g_work = 0;
    ppevt_setdspside(0);
    g_hver = 0;
    g_mver = 0;
}

// The whole string is compared, so a name with a directory in front of it is unknown, and so is a
// null pointer.
int ppevt_cmdid(const char *prog) {
    if (!prog) return CMD_UNKNOWN;
    for (const cmd_name &c : cmd_names)
        if (strcmp(prog, c.lower) == 0 || strcmp(prog, c.upper) == 0) return c.id;
    return CMD_UNKNOWN;
}

// Assigns just the fields below. Names, MU bitmap and login records keep their contents unless
// ppevt_reset ran before; clearing opt_flags is what makes old names and numbers count as not
// given.
void ppevt_setup(const char *prog, int *) {
    const run_state &rs = ctl_runstate();
    opt_rec &r0 = g_rec[0];
    r0.cmd_id = 0;
    r0.opt_flags = 0;
    // A mode found by the prescan wins when it is not negative; otherwise the mode of the run
    // state applies.
    int mode = rs.prescan_copymode >= 0 ? rs.prescan_copymode : rs.copymode;
    r0.copy_mode = static_cast<uint8_t>(mode);
    bool old_dopt = plat::env_get("USE_OLD_DOPT") != nullptr || marker_exists();
    // Decides which MU range opt_dev accepts. As it is separate from copy_mode, a later -F changes
    // the mode of the command but not the range of -d.
    r0.dopt_mode = static_cast<uint8_t>(old_dopt ? r0.copy_mode : rs.copymode);
    r0.mu_no = -1;
    r0.unit_id = -1;
    r0.msg_on = 1;
    r0.status_mask = 0;
    r0.timeout = -1;
    r0.interval = -1;
    r0.cmd_id = ppevt_cmdid(prog);
    g_work = 0;
    g_latched = 0;
    // Copied last so that both records start with the same defaults; opt_dev reads dopt_mode from
    // whichever record it fills.
    g_rec[1] = r0;
}

// Takes one option at a time: argv[0] is the command, argv[1] the word without its '-', and the
// rest are its values. It returns nonzero for a command that cannot run at all, and for -x
// whatever the sub command returns; other errors are latched and give 0, so the caller can go on
// to the next option.
int ppevt_option(int argc, char **argv, int *) {
    if (argc < 2 || !argv || !argv[0] || !argv[1]) return 0;
    const char *prog = argv[0];
    const char *word = argv[1];
    opt_rec &r0 = g_rec[0];
    int id = r0.cmd_id;
    if (id == CMD_UNKNOWN) {
        ctl_errmsg("%s is unknown command\n", prog);
        return EX_UNWCMD;
    }
    // Comes before the switch, so in this mode the four commands are refused for every option, -h
    // included.
    if ((r0.copy_mode & 1) && (id == CMD_TWINFRESH || id == CMD_DAXOTAKEOVER ||
                               id == CMD_TWINSETTLE || id == CMD_DAXOTAKEOFF)) {
        ctl_errmsg("%s command cannot be used for TOLVAN.\n", prog);
        return EX_UNWCMD;
    }
    // Help, sub commands, instance words and -nomsg do not count as work. The test for nomsg is on
    // the full word, so -nowait does count.
    if (word[0] != 'h' && word[0] != 'x' && word[0] != 'I' && strcmp(word, "nomsg") != 0)
        g_work = 1;

    size_t wlen = strlen(word);
    // "gs" and "dgs" fill record 1, "g" and "dg" record 0. Words such as "ss" and "js" end in 's'
    // too, but just the 'd' and 'g' cases use this reference.
    opt_rec &rs = (wlen > 0 && word[wlen - 1] == 's') ? g_rec[1] : g_rec[0];
    switch (word[0]) {
    case 'D':
    case 'I':
        break;
    case 'F': {
        if (id != CMD_TWINEXPECT && id != CMD_TWINPROBE) {
            ctl_errmsg("%s: '%s' cannot be used to the force operation for cascading volume.\n",
                       prog, word);
            latch(EX_INVARG);
            break;
        }
        bool inarray;
        if (strcmp(word, "FVIRN") == 0 || strcmp(word, "FKZ") == 0) {
            inarray = true;
        } else if (strcmp(word, "FDAXO") == 0 || strcmp(word, "FJX") == 0) {
            inarray = false;
        } else {
            ctl_errmsg("%s: requires '-%s or -%s or -%s or -%s' as argument\n", prog, "FDAXO",
                       "FVIRN", "FJX", "FKZ");
            latch(EX_INVNAM);
            break;
        }
        // Replaces the copy mode for the whole command and stores the MU in the numbering of the
        // -d bitmap: FDAXO with 2 gives 66, FVIRN with 2 gives 2. Without a number it stays at 64
        // or 0, the start of the range.
        r0.copy_mode = inarray ? 1 : 0;
        r0.mu_no = inarray ? 0 : 64;
        if (argc > 2) {
            int n = opt_number(argv[2]);
            int bound = inarray ? 63 : 3;
            if (n < 0 || n > bound) {
                ctl_errmsg("%s: requires '-%s 0...%d' as MU#.\n", prog, word, bound);
                latch(EX_INVARG);
            } else {
                r0.mu_no = inarray ? n : n + 64;
            }
        }
        break;
    }
    case 'S':
        r0.opt_flags |= (word[1] == 'S') ? OPTF_SS_TKO : OPTF_SVOL_TKO;
        break;
    case 'a':
        if (strcmp(word, "allsnd") == 0) {
            r0.opt_flags |= OPTF_ALLSND;
        } else {
            ctl_errmsg("%s: requires '-allsnd' as argument\n", prog);
            latch(EX_INVNAM);
        }
        break;
    case 'c':
        r0.opt_flags |= OPTF_REMOTE;
        break;
    case 'd':
        opt_dev(prog, rs, argc, argv);
        break;
    case 'f':
        if (word[1] == '\0') {
            ctl_errmsg("%s: requires '-fq' as argument\n", prog);
            latch(EX_INVARG);
        }
        // Each letter is judged on its own, so in "fqz" the 'q' still sets its flag while the 'z'
        // latches an error.
        for (const char *p = word + 1; *p; ++p) {
            if (*p == 'q') {
                r0.opt_flags |= OPTF_FQ;
            } else {
                ctl_errmsg("%s: requires '-fq' as argument\n", prog);
                latch(EX_INVARG);
            }
        }
        break;
    case 'g':
        if (argc < 3) {
            ctl_errmsg("%s: requires '-g <group>' as argument\n", prog);
            latch(EX_REQARG);
        } else {
            rs.opt_flags |= OPTF_GROUP;
            copy_field(rs.group, argv[2]);
        }
        break;
    case 'h':
        ppevt_usage(prog);
        break;
    case 'j': {
        if (r0.copy_mode & 1) {
            ctl_errmsg("%s: -%s option cannot be used for TOLVAN\n", prog, word);
            latch(EX_UNWOPT);
            break;
        }
        if (argc < 3) {
            ctl_errmsg("%s: requires '-jp <jid>' or '-js <jid>' as argument\n", prog);
            latch(EX_REQARG);
            break;
        }
        int n = opt_number(argv[2]);
        // The limit matches the uint8_t fields below, where 256 would be stored as 0.
        if (n < 0 || n > 255) {
            ctl_errmsg("%s: requires '0 <= [jid] < %d' as argument\n", prog, 256);
            latch(EX_INVARG);
            break;
        }
        if (word[1] == 'p') {
            r0.opt_flags |= OPTF_JNL_P;
            r0.jnl_p = static_cast<uint8_t>(n);
        } else if (word[1] == 's') {
            r0.opt_flags |= OPTF_JNL_S;
            r0.jnl_s = static_cast<uint8_t>(n);
        } else {
            ctl_errmsg("%s: requires '-jp' or '-js' as argument\n", prog);
            latch(EX_INVNAM);
        }
        break;
    }
    case 'l':
        // Other commands accept -l without a message and ignore it; -m below behaves the same way
        // outside twinsettle.
        if (id == CMD_TWINEXPECT || id == CMD_DAXOTAKEOVER) r0.opt_flags |= OPTF_LOCAL;
        break;
    case 'm':
        if (id == CMD_TWINSETTLE) opt_qmarker(prog, r0, argc, argv);
        break;
    case 'n':
        if (strcmp(word, "nowait") == 0) {
            r0.opt_flags |= OPTF_NOWAIT;
            r0.timeout = -1;
        } else if (strcmp(word, "nomsg") == 0) {
            r0.msg_on = 0;
            // Takes effect during parsing, so options that came before -nomsg have already printed
            // their messages.
            ctl_setmsgon(0);
        } else if (id == CMD_TWINEXPECT && strcmp(word, "nowaits") == 0) {
            // Here the final 's' means the S-VOL side and not the second record: both flags go
            // into record 0.
            r0.opt_flags |= OPTF_SVOL_SIDE | OPTF_NOWAIT;
            r0.timeout = -1;
        } else {
            if (id == CMD_TWINEXPECT)
                ctl_errmsg("%s: requires '-nowait'or'-nowaits'or'-nomsg' as argument\n", prog);
            else
                ctl_errmsg("%s: requires '-nowait'or'-nomsg' as argument\n", prog);
            latch(EX_INVNAM);
        }
        break;
    case 'r':
        if (strcmp(word, "resevt") == 0) {
            r0.opt_flags |= OPTF_RESEVT;
        } else {
            ctl_errmsg("%s: requires '-resevt' as argument\n", prog);
            latch(EX_INVNAM);
        }
        break;
    case 's':
        opt_status(prog, r0, argc, argv);
        break;
    case 't':
        opt_timeout(prog, r0, argc, argv);
        break;
    case 'u':
        if (argc < 3) {
            ctl_errmsg("%s: requires '-u <unitid>' as argument\n", prog);
            latch(EX_REQARG);
        } else {
            r0.unit_id = str_tol(argv[2], 10);
        }
        break;
    case 'x':
        // Goes straight back to the caller and is not latched here, unlike the errors of the other
        // options.
        return x_dispatch(argc, argv);
    default:
        ctl_errmsg("%s: -%s is unknown option\n", prog, word);
        latch(EX_UNWOPT);
        ppevt_usage(prog);
        break;
    }
    return 0;
}

void ppevt_usage(const char *prog) {
    // Ids 1 to 7 give the bits 0x02 to 0x80. Id 0 gives 0x01, which is not in U_ALL or any other
    // set, so an unknown command prints nothing.
    unsigned bit = 1u << (g_rec[0].cmd_id & 7);
    for (const usage_line &u : usage_lines) {
        if (!(u.cmds & bit)) continue;
        const char *args[2] = {usage_value(u.a1, u.lit1, prog), usage_value(u.a2, u.lit2, prog)};
        // The line is a fixed text with up to two "%s" slots; fill them
        // here rather than hand the text to printf.
        char line[256];
        size_t pos = 0;
        int next = 0;
        // Both this loop and the one that copies a value stop one byte before the end, so a line
        // longer than 255 characters is cut and the terminator still fits.
        for (const char *p = u.text; *p && pos + 1 < sizeof line; ++p) {
            if (p[0] == '%' && p[1] == 's' && next < 2) {
                // Each slot uses up one value. A third "%s" in a text would be copied as it
                // stands, because next has then reached 2.
                for (const char *a = args[next++]; *a && pos + 1 < sizeof line; ++a) line[pos++] = *a;
                ++p;
            } else {
                line[pos++] = *p;
            }
        }
        line[pos] = '\0';
        ctl_outmsg("%s", line);
    }
}

int ppevt_execute(const char *prog, int *) {
    // Overwrites the latch with the outcome, so ppevt_latched reports option errors and command
    // results alike.
    g_latched = execute_front(prog);
    return g_latched;
}
