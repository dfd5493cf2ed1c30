#include "commands/ctlmain.h"

#include <cstdio>
#include <cstring>

#include "commands/daxoppevt.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/cmdlog.h"
#include "foundation/exitcodes.h"
#include "foundation/runstate.h"
#include "foundation/sdaxomp.h"
#include "foundation/shellutil.h"
#include "platform/stdredir.h"
#include "platform/sysinfo.h"

namespace {

char g_sep = '$';
argv_rec g_line;  // the interactive line; the words of a pass point into it

constexpr int LINE_WORDS = ARGV_WORDS;
constexpr int LINE_LAST = ARGV_LASTIDX + 1;  // reading stops before this index

// Cuts argv[0] to the program name: the text after its last '\' or '/',
// without its last '.' and what follows.
char *cut_progname(char *path) {
    char *name = path;
    for (char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    char *dot = strrchr(name, '.');
    if (dot) *dot = '\0';
    return name;
}

// A C library open mode: r, w or a, then at most one '+' and one 'b' or
// 't' in either order. Anything else would reach fopen as an invalid mode,
// which some run times treat as a fatal error.
bool valid_open_mode(const char *m, size_t n) {
    if (n < 1 || n > 3 || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) return false;
    bool plus = false, kind = false;
    for (size_t i = 1; i < n; ++i) {
        if (m[i] == '+' && !plus)
            plus = true;
        else if ((m[i] == 'b' || m[i] == 't') && !kind)
            kind = true;
        else
            return false;
    }
    return true;
}

// -z0, -z1, -z2 with "mode=file": the standard stream gets the file. A
// failed open is silent.
void redirect(int fd, const char *what) {
    const char *eq = strchr(what, '=');
    if (!eq) return;
    size_t n = static_cast<size_t>(eq - what);
    if (!valid_open_mode(what, n)) return;
    char mode[4];
    memcpy(mode, what, n);
    mode[n] = '\0';
    plat::std_redirect(fd, mode, eq + 1);
}

// A shell group ('q' or 'z' option word): changes the run state.
void shell_group(const char *opt, run_state &rs) {
    if (rs.windowless) {
        rs.state = 1;
        return;
    }
    if (opt[0] == 'q') {
        rs.state = 1;
    } else if (opt[1] == 'x') {
        rs.state = 3;
    } else if ((opt[1] == '0' || opt[1] == '1' || opt[1] == '2') && strchr(opt + 2, '=')) {
        redirect(opt[1] - '0', opt + 2);
    } else {
        rs.state = 2;
    }
}

bool starts_group(const char *w) { return w[0] == '-' && w[1] != '-'; }

// Attaches the daemon link and the debug package for the watch mode; 0 or
// the failure's result.
int watch_attach() {
    run_state &rs = ctl_runstate();
    int result = 0;
    if (!rs.link_open) {
        if (cm_open() < 0) {
            dg_log("ERROR:daxom_lep_create\n");
            result = EX_ATTDAX;
        } else {
            rs.link_open = true;
        }
    }
    if (rs.link_open && !rs.debug_attached) {
        dg_setsink(cmdlog_write, cmdlog_write);
        if (dg_cmdinit() != 0) {
            dg_prterr();
            dg_clrerr();
            dg_seterr(2, "ctlmain", __LINE__, "Could not initialize debug package.");
            dg_prterr();
            dg_clrerr();
            result = EX_ATTDBG;
        } else {
            dg_setsink(cmdlog_write, nullptr);
            rs.debug_attached = true;
        }
    }
    return result;
}

}  // namespace

char ctl_dvobjsep() { return g_sep; }

void ctl_reset() {
    ctl_setmsgon(1);
    g_sep = '$';
}

int prompt_argv(int mode, const char *prog, argv_rec *rec) {
    printf("%s[%s]: ", prog, copymode_name(ctl_runstate().copymode));
    fflush(stdout);
    rec->words[0] = const_cast<char *>(prog);
    rec->word_count = 1;
    rec->line[0] = '\0';
    if (mode == 1 && cm_fdwait(0) != 0) return 0;

    // A read error ends the input as its end does: retrying a lasting
    // error would spin.
    int idx = 1;
    int c = 0;
    bool sep = true;
    while (rec->word_count < LINE_WORDS && idx < LINE_LAST) {
        c = cm_fdgetc(&mode);
        if (c == EOF || c == '\n') break;
        if (c == ' ' || c == '\t') {
            rec->line[idx++] = '\0';
            sep = true;
            continue;
        }
        if (sep) {
            rec->words[rec->word_count++] = &rec->line[idx];
            sep = false;
        }
        rec->line[idx++] = static_cast<char>(c);
    }
    rec->line[idx] = '\0';
    return c == EOF ? -1 : 1;
}

int ctlmain(int argc, char **argv, const ctl_ops *ops) {
    run_state &rs = ctl_runstate();
    rs.copymode = plat::env_get("DAXOC_VIRN") ? 1 : 0;
    dg_cmdhdr(copymode_name(rs.copymode), argc, argv);
    rs.state = 1;
    int cur_argc = argc;
    char **cur_argv = argv;
    int cursor = 1;
    static char empty_name[] = "";
    char *prog = (argc > 0 && argv[0]) ? cut_progname(argv[0]) : empty_name;
    if (argc > 0) argv[0] = prog;
    g_sep = plat::env_get("CHG_DVOBJ_CH") ? '%' : '$';

    int result = 0;
    for (;;) {
        bool setup_called = false;
        bool stop = false;
        result = 0;
        rs.prescan_copymode = -1;

        for (int i = 1; i < cur_argc && !stop; ++i) {
            int r = opt_prescan(cur_argv[i]);
            if (r < 0) {
                stop = true;
                result = r;
                if (r == -5)
                    ctl_errmsg("%s: ignored '%s' due to be Interactive Mode.\n", prog, cur_argv[i]);
                else if (r == -2)
                    ctl_errmsg("%s: requires '-%s' as argument\n", prog, cur_argv[i]);
            }
        }

        if (cur_argc < 2) {
            if (rs.state == 1 && !rs.windowless) {
                rs.state = 2;
                result = 0;
            } else {
                ctl_errmsg("%s: requires '-x xxx' as argument\n", prog);
                result = EX_REQARG;
            }
        }

        while (!stop && cursor < cur_argc) {
            char *word = cur_argv[cursor];
            if (!starts_group(word)) {
                ctl_errmsg("%s: requires '-%s' as argument\n", prog, word);
                result = EX_REQARG;
                stop = true;
                break;
            }
            int end = cursor + 1;
            for (; end < cur_argc && !starts_group(cur_argv[end]); ++end)
                if (cur_argv[end][0] == '-') ++cur_argv[end];  // --x is the value -x
            cur_argv[cursor - 1] = prog;
            char *opt = ++cur_argv[cursor];
            if (opt[0] == 'q' || opt[0] == 'z') {
                shell_group(opt, rs);
            } else {
                if (!setup_called) {
                    ops->setup(prog, &rs.state);
                    setup_called = true;
                }
                int r = ops->option(end - cursor + 1, &cur_argv[cursor - 1], &rs.state);
                result = r;
                if (r != 0) stop = true;
            }
            cursor = end;
            if (setup_called && !stop && cursor >= cur_argc)
                result = ops->execute(prog, &rs.state);
        }

        ops->exitreport(prog, result, &rs.state);

        bool next_line = false;
        if (rs.state == 2) {
            if (prompt_argv(0, prog, &g_line) == -1)
                rs.state = 1;
            else
                next_line = true;
        } else if (rs.state == 3) {
            result = watch_attach();
            if (result != 0) {
                ops->exitreport(prog, result, &rs.state);
                rs.state = 1;
            } else {
                int r = prompt_argv(1, prog, &g_line);
                if (r == -1) {
                    rs.state = 1;
                } else if (r == 0) {
                    ctl_outmsg("Detected a shut-down of DAXOM, that the interactive mode "
                               "termination.\n");
                    rs.state = 1;
                } else {
                    next_line = true;
                }
            }
        }
        if (rs.state == 1) break;
        if (next_line) {
            cur_argc = g_line.word_count;
            cur_argv = g_line.words;
        }
        cursor = 1;
        dg_cmdhdr(copymode_name(rs.copymode), cur_argc, cur_argv);
    }
    return result;
}

int ctl_entry(int argc, char **argv, bool windowless) {
    ctl_runstate().windowless = windowless;
    dg_setdefsink(cmdlog_write, cmdlog_write);
    scmcnetinit();
    static const ctl_ops ops = {ppevt_setup, ppevt_option, ppevt_execute, ppevt_exitreport};
    int result = ctlmain(argc, argv, &ops);
    const run_state &rs = ctl_runstate();
    // From here the teardown owns the end of the process; a signal's
    // clean-up that began earlier keeps it instead.
    mp_exitbegin();
    if (rs.debug_attached) dg_exit();
    if (rs.link_open) cm_close();
    cmdlog_write(nullptr);
    return result;
}
