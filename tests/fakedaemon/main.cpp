// The test daemon: binds the daemon's mailslot of an instance and domain
// with the library's own daemon half, answers every request from a
// scenario file, records each request it receives and injects faults.
//
//   fakedaemon -i INST [-d DOM] [-n] [-s SCENARIO] [-r RECORD] [-l LOG]
//              [-R READYFILE] [-t SECONDS] [-c DAXOMCONF] [-e NAME=VALUE]...
//
// -c adds the daemon mode: the configuration is read, the remote endpoint
// made and remote requests served beside the mailslot scenario, and the
// pair monitor and the daemon control handlers answer their kinds; -e sets
// a setting of the daemon's environment before anything reads it.
//
// -n runs without an instance number (the bare daemon mailslot name); -t
// is the longest life in seconds (default 300), so that a daemon a test
// left behind goes away by itself. The format of scenarios and of the
// record is in README.md.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/daxomc.h"
#include "config/daxomc_ipsrv.h"
#include "config/daxomcfg_read.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/rdevt.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/sdaxomp.h"
#include "foundation/timer.h"
#include "monitor/dgctl.h"
#include "monitor/monloop.h"
#include "monitor/monsync.h"
#include "monitor/montbl.h"
#include "monitor/monwait.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"
#include "scenario.h"

using namespace fakedaemon;

namespace {

constexpr int SENDMAX = 2048;  // room for the over-long datagram of a fault

scenario g_sc;
FILE *g_rec = nullptr;
FILE *g_log = nullptr;
int g_seq = 0;

// What L_DEBUG keeps between requests.
trc_ctl g_cmdtrc{}, g_dmntrc{};
trc_wrap g_cmdwrap{}, g_dmnwrap{};

alignas(16) unsigned char g_reply[CM_MSGMAX];

struct job {
    std::vector<unsigned char> req;  // the request as received, CM_MSGMAX bytes
    std::vector<unsigned char> base; // the reply every reply action starts from
    std::vector<action> acts;
    size_t next = 0;
    int64_t due = 0;
};
std::vector<job> g_jobs;

int64_t now_ms() { return plat::real_clock_mono_ms(); }

int log_sink(const char *text) {
    if (!g_log) return 0;
    fputs(text, g_log);
    fflush(g_log);
    return 1;
}

[[noreturn]] void vanish() {
    if (g_rec) fflush(g_rec);
    if (g_log) fflush(g_log);
    std::_Exit(0);
}

const cm_msghdr *hdr(const std::vector<unsigned char> &m) { return reinterpret_cast<const cm_msghdr *>(m.data()); }

void record(const unsigned char *m) {
    if (!g_rec) return;
    cm_msghdr h;
    memcpy(&h, m, sizeof h);
    int total = h.len + CM_HDRLEN;
    const char *u = strrchr(h.from.name, '_');
    std::string line = std::to_string(++g_seq) + " " + kind_name(h.kind) + " pid=" + (u ? u + 1 : "-") +
                       " value=" + std::to_string(h.value) + " rc=" + std::to_string(h.rc) +
                       " len=" + std::to_string(total);
    for (const field &f : kind_fields(h.kind))
        if (f.off + f.width <= total && f.type != ftype::hex) line += " " + f.name + "=" + field_show(m, f);
    line += " body=";
    char b[3];
    for (int i = CM_HDRLEN; i < total; ++i) {
        snprintf(b, sizeof b, "%02x", m[i]);
        line += b;
    }
    fprintf(g_rec, "%s\n", line.c_str());
    fflush(g_rec);
}

const rule *match(const unsigned char *m) {
    int kind = reinterpret_cast<const cm_msghdr *>(m)->kind;
    for (rule &r : g_sc.rules) {
        if (r.kind != -1 && r.kind != kind) continue;
        if (r.times >= 0 && r.used >= r.times) continue;
        bool ok = true;
        for (const assign &a : r.match)
            if (!field_matches(m, a)) ok = false;
        if (!ok) continue;
        r.used++;
        return &r;
    }
    return nullptr;
}

// L_DEBUG as a daemon answers it: the common fields always, the trace
// settings by opcode; opcodes 3 and 4 change what later requests get.
int debug_answer(const unsigned char *req, unsigned char *out) {
    ldebug_msg m;
    memcpy(&m, out, sizeof m);
    const ldebug_msg *q = reinterpret_cast<const ldebug_msg *>(req);
    int rc = 0;
    switch (q->opcode) {
        case DBG_GETCMDTRC: m.trc = g_cmdtrc, m.wrap = g_cmdwrap; break;
        case DBG_GETDMNTRC: m.trc = g_dmntrc, m.wrap = g_dmnwrap; break;
        case DBG_SETCMDTRC: g_cmdtrc = q->trc, g_cmdwrap = q->wrap; break;
        case DBG_SETDMNTRC: g_dmntrc = q->trc; break;
        case DBG_SHUTDOWN:
        case DBG_CMDDEV:
        case DBG_CMDDEVSW:
        case DBG_RHOST:
        case DBG_RHOSTSW:
        case DBG_EIO:
        case DBG_DETACH:
            break;
        default: rc = -1; break;
    }
    m.dpid = plat::proc_id();
    m.minver = g_sc.daemon.minver;
    snprintf(m.logdir, sizeof m.logdir, "%s", g_sc.daemon.logdir.c_str());
    m.fctbl = g_sc.daemon.fctbl;
    m.nunits = g_sc.daemon.units;
    m.dflags = g_sc.daemon.flags;
    memcpy(out, &m, sizeof m);
    return rc;
}

// The reply a request gets when a scenario says nothing more: the request
// itself with the default rc, except where a reader would otherwise wait
// for a stream that never ends.
std::vector<unsigned char> base_reply(const unsigned char *req, int &rc) {
    std::vector<unsigned char> out(req, req + CM_MSGMAX);
    rc = g_sc.default_rc;
    int kind = reinterpret_cast<const cm_msghdr *>(req)->kind;
    if (kind == L_DEBUG) {
        int r = debug_answer(req, out.data());
        if (r) rc = r;
    } else if (kind == L_RDCFG) {
        int32_t last = 256;  // the last reply of the listing
        memcpy(out.data() + 160, &last, 4);
    } else if (kind == L_RDEVT) {
        int32_t sub;
        memcpy(&sub, req + 196, 4);
        static const int32_t known[] = {EVT_GETUID, EVT_GETGRP, EVT_STATUS, EVT_TARGET, EVT_STATDV,
                                        EVT_SETGETGRP, EVT_GETGRPVER, EVT_GETGRPVERALL};
        bool is_query = false;
        for (int32_t k : known) is_query |= sub == k;
        if (!is_query) {
            int32_t last = EVT_LAST;
            memcpy(out.data() + 196, &last, 4);
        }
        if (sub == EVT_TARGET) {
            uint64_t zero = 0;
            memcpy(out.data() + 168, &zero, 8);
        }
    }
    cm_msghdr h;
    memcpy(&h, out.data(), sizeof h);
    h.rc = rc;
    memcpy(out.data(), &h, sizeof h);
    return out;
}

bool plain(const action &a) { return a.type == act::reply && a.hdr.kind < 0 && a.hdr.sender.empty() && a.hdr.hdrtotal < 0 && a.hdr.size < 0; }

// Fills out (SENDMAX bytes) with the reply of an action; answers the
// datagram's length.
int build(const job &j, const action &a, unsigned char *out) {
    memset(out, 0, SENDMAX);
    memcpy(out, j.base.data(), CM_MSGMAX);
    const cm_msghdr *q = hdr(j.req);
    int total = q->len + CM_HDRLEN;
    cm_msghdr h;
    memcpy(&h, out, sizeof h);
    if (a.has_rc) h.rc = a.rc;
    h.value = a.has_value ? a.val : q->value;
    h.len = total - CM_HDRLEN;
    h.kind = q->kind;
    h.from = *scmc_daemon_addr();
    memcpy(out, &h, sizeof h);
    for (const assign &s : a.sets) field_store(out, s);
    memcpy(&h, out, sizeof h);
    switch (a.type) {
        case act::wrongkind: h.kind = q->kind == 14 ? 13 : q->kind + 1; break;
        case act::wrongsender: snprintf(h.from.name, sizeof h.from.name, "%s", "\\\\.\\mailslot\\lcmep_stranger"); break;
        case act::badlength: h.len = total - CM_HDRLEN + 16; break;
        case act::oversize: total = CM_MSGMAX + 76, h.len = total - CM_HDRLEN; break;
        default: break;
    }
    if (a.hdr.kind >= 0) h.kind = a.hdr.kind;
    if (!a.hdr.sender.empty()) snprintf(h.from.name, sizeof h.from.name, "%s", a.hdr.sender.c_str());
    if (a.hdr.hdrtotal >= 0) h.len = a.hdr.hdrtotal - CM_HDRLEN;
    memcpy(out, &h, sizeof h);
    return a.hdr.size >= 0 ? a.hdr.size : total;
}

// Sends a datagram as built, whatever its header says.
void send_raw(const job &j, const unsigned char *data, int size) {
    scmc_ctl *d = cm_dctl();
    d->peer = hdr(j.req)->from;
    d->peer.name[SCMC_NAMELEN - 1] = '\0';
    scmc_peer *p = scmcpeerget(d);
    if (!p->hdl && scmcoppipe(d, p) != 0) return;
    if (scmcwrpipe(SCMC_SND, p, data, size) != 0) scmcpeerclose(d, p);
}

// Runs a job's actions up to its next delay; false once it is done.
bool run(job &j) {
    alignas(16) unsigned char out[SENDMAX];
    while (j.next < j.acts.size()) {
        const action &a = j.acts[j.next++];
        switch (a.type) {
            case act::delay:
                j.due = now_ms() + a.ms;
                return true;
            case act::stall:
                // The main loop holds still: nothing more is taken from the
                // mailslot, which fills up behind the receive thread.
                plat::real_clock_sleep_ms(a.ms);
                break;
            case act::silence:
                return false;
            case act::vanish:
                vanish();
            default: {
                int size = build(j, a, out);
                if (plain(a)) {
                    cm_msghdr h;
                    memcpy(&h, out, sizeof h);
                    cm_rspsnd(out, h.value, h.rc, size, hdr(j.req));
                } else {
                    send_raw(j, out, size);
                }
            }
        }
    }
    return false;
}

cm_msghdr *on_request(cm_msghdr *msg, int, void *) {
    const unsigned char *m = reinterpret_cast<const unsigned char *>(msg);
    record(m);
    job j;
    j.req.assign(m, m + CM_MSGMAX);
    int rc = 0;
    j.base = base_reply(m, rc);
    if (msg->kind == L_DEBUG && reinterpret_cast<const ldebug_msg *>(m)->opcode == DBG_SHUTDOWN) {
        // A shut-down is answered and ends the daemon, whatever the scenario.
        action bye;
        bye.type = act::vanish;
        j.acts = {action{}, bye};
    } else if (const rule *r = match(m)) {
        j.acts = r->actions;
    } else if (std::vector<twintest::pm_reply> answers;
               g_sc.has_model && g_sc.model.answer(m, msg->len + CM_HDRLEN, answers)) {
        // The pair model's replies, each carried whole as the body.
        for (const twintest::pm_reply &r : answers) {
            action a;
            a.has_rc = true;
            a.rc = r.rc;
            assign body;
            body.f = field{"body", CM_HDRLEN, ftype::hex, static_cast<int>(r.msg.size()) - CM_HDRLEN};
            body.v.text.assign(r.msg.begin() + CM_HDRLEN, r.msg.end());
            a.sets.push_back(body);
            j.acts.push_back(a);
        }
    } else {
        j.acts.push_back(action{});
    }
    j.due = now_ms();
    // The common case, one plain reply first, goes back through the
    // dispatcher; whatever follows runs from the main loop.
    if (!j.acts.empty() && plain(j.acts[0])) {
        alignas(16) unsigned char out[SENDMAX];
        int size = build(j, j.acts[0], out);
        memcpy(g_reply, out, static_cast<size_t>(size < CM_MSGMAX ? size : CM_MSGMAX));
        j.next = 1;
        if (j.next < j.acts.size()) g_jobs.push_back(std::move(j));
        return reinterpret_cast<cm_msghdr *>(g_reply);
    }
    g_jobs.push_back(std::move(j));
    return nullptr;
}

void run_due() {
    int64_t t = now_ms();
    for (size_t i = 0; i < g_jobs.size();) {
        if (g_jobs[i].due <= t && !run(g_jobs[i])) {
            g_jobs.erase(g_jobs.begin() + static_cast<long>(i));
            continue;
        }
        ++i;
    }
}

int receive_thread(void *) {
    int mode = 1;
    return cm_recv(&mode);
}

int remote_thread(void *) {
    int mode = 1;
    return cmr_recv(&mode);
}

// The remote requests the daemon mode serves, by message type. Handlers of
// further types are registered here.
int register_remote_handlers() {
    if (cmr_entf(R_SC_COMMAND, cmdr_rsccmdrf, cmdr_rsccmdack) != 0) return -1;
    if (cmr_entf(R_QRY1, mon_rqry1, mon_rrqry1a) != 0) return -1;
    if (cmr_entf(R_WTEVT, mon_rwtevt, mon_rwtevtack) != 0) return -1;
    return 0;
}

// The local requests the daemon mode takes from the scenario: each is
// recorded like any other, then answered by the daemon-side library.
cm_msghdr *on_rdevt(cm_msghdr *msg, int value, void *) {
    record(reinterpret_cast<const unsigned char *>(msg));
    return reinterpret_cast<cm_msghdr *>(mon_lrdevt(reinterpret_cast<rdevt_msg *>(msg), value));
}
cm_msghdr *on_wtevt(cm_msghdr *msg, int value, void *) {
    record(reinterpret_cast<const unsigned char *>(msg));
    return mon_lwtevt(msg, value);
}
cm_msghdr *on_qry1(cm_msghdr *msg, int value, void *) {
    record(reinterpret_cast<const unsigned char *>(msg));
    return mon_lqry1(msg, value);
}
cm_msghdr *on_debug(cm_msghdr *msg, int value, void *table) {
    record(reinterpret_cast<const unsigned char *>(msg));
    return dg_ldebugf(msg, value, table);
}
cm_msghdr *on_wtsyn(cm_msghdr *msg, int value, void *) {
    record(reinterpret_cast<const unsigned char *>(msg));
    return mon_lwtsyn(msg, value);
}

// L_QRY1 is answered here when it comes with kind 1; with kind 2 (a kind
// no other request uses) it walks the group's remote hosts.
constexpr int kQry1Here = 1;
constexpr int kQry1Remote = 2;

struct local_handler {
    int kind;
    cm_handler fn;
};
const local_handler kDaemonKinds[] = {
    {kQry1Here, on_qry1}, {kQry1Remote, on_qry1}, {L_RDEVT, on_rdevt},
    {L_DEBUG, on_debug},  {L_WTEVT, on_wtevt},    {L_WTSYN, on_wtsyn},
};

void on_term(int sig) { dg_sighandler(sig); }

// The daemon mode's start: the configuration, the remote endpoint and its
// receiving thread. 0, or the exit code.
int start_daemon_mode(const char *conf) {
    // The diagnostics set-up of a real daemon runs before its configuration
    // read and leaves the default fibre-address table.
    dg_setdmnstate(dg_dmnflags(), 2);
    plat::env_set("DAXOM_CONF", conf);
    // The reader insists on the system directory even when the file is named.
    if (!plat::env_get("windir")) plat::env_set("windir", "C:\\Windows");
    if (cfg_readconf() != 0) {
        fprintf(stderr, "fakedaemon: cannot read the configuration %s\n", conf);
        return 4;
    }
    if (cmr_repcre() != 0) {
        fprintf(stderr, "fakedaemon: cannot create the remote endpoint\n");
        return 3;
    }
    if (register_remote_handlers() != 0) return 3;
    if (!plat::thread_start(remote_thread, nullptr)) return 3;
    // The monitor's tables, poll timer and CTQM timers, then the statuses
    // it compares its first poll with.
    if (mon_start() < 0) {
        fprintf(stderr, "fakedaemon: the monitor did not start\n");
        return 3;
    }
    for (mon_ctx &ctx : mon_ctxtbl) mon_snapshot(&ctx);
    // The fatal signals keep their default action, so that a sanitizer
    // still reports them.
    mp_setsigs(on_term, nullptr, nullptr);
    return 0;
}

bool read_file(const char *path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

int usage() {
    fprintf(stderr,
            "usage: fakedaemon -i INST [-d DOM] [-n] [-s SCENARIO] [-r RECORD] [-l LOG] [-R READY] [-t SECONDS]"
            " [-c DAXOMCONF] [-e NAME=VALUE]...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *inst = nullptr, *dom = "0", *scen = nullptr, *recf = nullptr, *logf = nullptr, *ready = nullptr,
               *conf = nullptr;
    std::vector<std::string> envs;
    bool noinst = false;
    long life = 300;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "-i") inst = next();
        else if (a == "-d") dom = next();
        else if (a == "-n") noinst = true;
        else if (a == "-s") scen = next();
        else if (a == "-r") recf = next();
        else if (a == "-l") logf = next();
        else if (a == "-R") ready = next();
        else if (a == "-c") conf = next();
        else if (a == "-e") {
            const char *v = next();
            if (!v || !strchr(v, '=') || *v == '=') return usage();
            envs.emplace_back(v);
        }
        else if (a == "-t") {
            const char *v = next();
            life = v ? atol(v) : 0;
        } else return usage();
    }
    if ((!inst && !noinst) || !dom || life <= 0) return usage();
    plat::env_set("DAXOMINST", noinst ? nullptr : inst);
    plat::env_set("DAXOMDOM", dom);
    for (const std::string &e : envs) {
        size_t eq = e.find('=');
        plat::env_set(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
    }

    if (scen) {
        std::string text, err;
        if (!read_file(scen, text)) {
            fprintf(stderr, "fakedaemon: cannot read scenario %s\n", scen);
            return 2;
        }
        if (!parse(text, g_sc, err)) {
            fprintf(stderr, "fakedaemon: %s: %s\n", scen, err.c_str());
            return 2;
        }
    }
    if (recf && !(g_rec = fopen(recf, "ab"))) {
        fprintf(stderr, "fakedaemon: cannot open record %s\n", recf);
        return 2;
    }
    if (logf && (g_log = fopen(logf, "ab"))) dg_setsink(log_sink, log_sink);

    // The trace settings a daemon prepares for commands, and its own.
    g_cmdtrc.flags = TRC_DEFAULT | TRC_ON | TRC_BUFFERED;
    g_cmdtrc.level = static_cast<uint8_t>(g_sc.daemon.trclevel);
    memset(g_cmdtrc.mask, 0xFF, sizeof g_cmdtrc.mask);
    g_cmdwrap.limit = static_cast<uint32_t>(g_sc.daemon.trcsize_kb) * 1024u;
    g_dmntrc = g_cmdtrc;
    g_dmnwrap = g_cmdwrap;

    // The remote side comes up first: once the mailslot exists, a test may
    // rely on both.
    if (conf) {
        if (int rc = start_daemon_mode(conf)) return rc;
    }
    if (cm_lepcre() != 0) {
        fprintf(stderr, "fakedaemon: cannot create the daemon mailslot\n");
        return 3;
    }
    for (int k = 0; k < CM_NKINDS; ++k)
        if (k != CM_NOREPLY) cm_entf(k, on_request);
    if (conf)
        for (const local_handler &h : kDaemonKinds) cm_entf(h.kind, h.fn);
    plat::thread *rt = plat::thread_start(receive_thread, nullptr);
    if (!rt) return 3;
    if (ready) {
        if (FILE *f = fopen(ready, "wb")) {
            fprintf(f, "%d\n", plat::proc_id());
            fclose(f);
        }
    }

    int64_t deadline = now_ms() + life * 1000;
    plat::event *req = cm_reqevent();
    for (;;) {
        int64_t t = now_ms();
        int64_t wait = deadline - t;
        for (const job &j : g_jobs) wait = std::min(wait, j.due - t);
        if (wait < 0) wait = 0;
        if (wait > 1000) wait = 1000;
        int mode = 0;
        if (conf) {
            // Timers of the remote side and the monitor are due in ticks
            // too. The daemon lock is held around each dispatch and timer
            // service, so that a termination handler never closes what
            // they use under them.
            dg_dmnlock();
            int ticks = tm_service();
            dg_dmnunlock();
            if (ticks < 1) ticks = 1;
            if (wait > static_cast<int64_t>(ticks) * 10) wait = static_cast<int64_t>(ticks) * 10;
            int which = cmr_reqwait(static_cast<int>((wait + 9) / 10));
            dg_dmnlock();
            if (which == 1) cm_recv(&mode);
            else if (which == 2) cmr_recv(&mode);
            run_due();
            dg_dmnunlock();
        } else {
            if (plat::event_wait(req, static_cast<int>(wait)) == plat::wait_result::signalled) cm_recv(&mode);
            run_due();
        }
        if (now_ms() >= deadline) vanish();
    }
}
