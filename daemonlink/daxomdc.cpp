// The daemon link: command half and daemon half.
#include "daemonlink/daxomdc.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "foundation/sdaxomp.h"
#include "foundation/timer.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/mailslot.h"
#include "platform/thread.h"

namespace {

const char SRC[] = "daxomdc";

constexpr int OPEN_TRIES = 15;
constexpr int OPEN_PAUSE_TICKS = 20;
constexpr int RSP_WARN_MS = 60000;  // the receive thread's warning period
constexpr int CONSLINE_MAX = 512;   // console line, without its newline
constexpr int LEAVE_WAIT_MS = 3000;  // how long cm_lepdel waits for the receive thread
constexpr int HOT_LOOKS = 200;      // the receive thread's looks before a waiting read

constexpr cm_kindinfo KINDS[] = {
    {L_CMD, "L_CMD", L_CMD_LEN},       {R_CMD, "R_CMD", R_CMD_LEN},       {L_RDCFG, "L_RDCFG", L_RDCFG_LEN},
    {R_RDCFG, "R_RDCFG", R_RDCFG_LEN}, {L_RDEVT, "L_RDEVT", L_RDEVT_LEN}, {L_DEBUG, "L_DEBUG", L_DEBUG_LEN},
    {L_WTEVT, "L_WTEVT", L_WTEVT_LEN}, {L_WTSYN, "L_WTSYN", L_WTSYN_LEN},
};

// ---- command half state ----
scmc_ctl g_ctl{};
const cm_responder *g_resp = nullptr;
// Held while the command's own mailslot is made or released, so that a
// signal's clean-up on another thread never reaches a handle being freed.
std::mutex g_ownmx;

// The console line and its reader. g_reader stays set while a reader
// thread may still write g_line, so that no second reader is started on it.
char g_line[CONSLINE_MAX + 1];
int g_linelen = 0;
int g_linepos = 0;
bool g_lineeof = false;
plat::thread *g_reader = nullptr;

// ---- daemon half state ----
scmc_ctl g_dctl{};
cm_handler g_tab[CM_NKINDS];
alignas(16) unsigned char g_msgbuf[CM_MSGMAX];
std::atomic<bool> g_stop{false};
// The receive thread is inside its loop (cm_lepdel waits for it to leave).
std::atomic<bool> g_receiving{false};

void report_and_clear() {
    dg_prterr();
    dg_clrerr();
}

// A name field from outside is used only up to its own end.
bool name_eq(const char *a, const char *b) {
    return memchr(a, '\0', SCMC_NAMELEN) && strncmp(a, b, SCMC_NAMELEN) == 0;
}

// One further message for the command, into buf (CM_MSGMAX bytes): from
// the responder when one is installed, else from the own mailslot. The
// responder's replies pass the same length check as datagrams do.
int link_receive(unsigned char *buf) {
    if (!g_resp) return scmclio(SCMC_RCV, &g_ctl, buf, nullptr) == 0 ? 0 : -1;
    memset(buf, 0, CM_MSGMAX);
    int n = g_resp->reply ? g_resp->reply(g_resp->ctx, buf, CM_MSGMAX) : -1;
    if (n < 0) return -1;
    int32_t blen;
    memcpy(&blen, buf + 124, sizeof blen);
    if (n < CM_HDRLEN || n > CM_MSGMAX || n != int64_t{blen} + CM_HDRLEN) {
        dg_log("ERROR:scmcrdpipe[invalid rbyte(%d)]\n", n);
        dg_log("ERROR:scmclio[RCV_ERROR:my_addr = %s]\n", g_ctl.self.name);
        return -1;
    }
    return 0;
}

int link_send(void *msg, int total) {
    if (g_resp) return g_resp->request ? (g_resp->request(g_resp->ctx, msg, total) < 0 ? -1 : 0) : 0;
    return scmclio(SCMC_SND, &g_ctl, msg, nullptr);
}

void set_rc(void *msg, int32_t rc) { memcpy(static_cast<unsigned char *>(msg) + offsetof(cm_msghdr, rc), &rc, 4); }

// Checks a received reply and copies it into the caller's record, at most
// cap bytes. -1 when it is not the daemon's answer to this kind.
int take_reply(const unsigned char *buf, int kind, void *out, int cap, const char *fn) {
    cm_msghdr h;
    memcpy(&h, buf, sizeof h);
    if (h.kind != kind || !name_eq(h.from.name, scmc_daemon_addr()->name)) {
        dg_log("ERROR:%s[Invalid_resp]\n", fn);
        return -1;
    }
    int n = h.len + CM_HDRLEN;
    memcpy(out, buf, static_cast<size_t>(n < cap ? n : cap));
    if (h.rc < 0) dg_log("ERROR:%s[rc < 0 from DAXOM]\n", fn);
    return h.rc;
}

int reader_body(void *) {
    int n = 0, c = 0;
    while (n < CONSLINE_MAX) {
        c = getchar();
        if (c == EOF || c == '\n') break;
        g_line[n++] = static_cast<char>(c);
    }
    // End of input before any character: there is no line to hand out.
    g_lineeof = c == EOF && n == 0;
    g_line[n++] = '\n';
    g_linelen = n;
    g_linepos = 0;
    return 0;
}

}  // namespace

const cm_kindinfo *cm_kind(int kind) {
    for (const cm_kindinfo &k : KINDS)
        if (k.kind == kind) return &k;
    return nullptr;
}

// ---- Command half ----

int cm_opennosig() {
    if (g_resp) {
        g_ctl.open = 1;
        return 0;
    }
    int dom = getinstdom(), inst = getinstnum();
    for (int i = 1; i <= OPEN_TRIES; ++i) {
        std::unique_lock<std::mutex> l(g_ownmx);
        if (scmclcon(dom, inst, &g_ctl) == 0) return 0;
        l.unlock();
        if (i < OPEN_TRIES) os_sleep(OPEN_PAUSE_TICKS);
    }
    dg_log("ERROR:cm_open[scmclcon() timeout_err]\n");
    return -1;
}

int cm_open() {
    int rc = cm_opennosig();
    if (rc != 0 || g_resp) return rc;
    mp_setsigs2(cm_sighandler, cm_sighandler, cm_sighandler);
    return 0;
}

int cm_close() {
    std::lock_guard<std::mutex> l(g_ownmx);
    scmcownclose(&g_ctl);
    scmcclclose(&g_ctl, 1);
    return 0;
}

int cm_sndrcv(void *msg, int value, int kind, int total, void *reply) {
    if (!msg || !reply || total < CM_HDRLEN || total > CM_MSGMAX) {
        dg_log("ERROR:cm_sndrcv[Invalid length=%d]\n", total);
        return -1;
    }
    set_rc(reply, -1);
    cm_msghdr h;
    memcpy(&h, msg, sizeof h);
    h.from = g_ctl.self;
    h.from.kind = SCMC_LOCAL;
    h.kind = kind;
    h.value = value;
    h.len = total - CM_HDRLEN;
    memcpy(msg, &h, sizeof h);
    if (link_send(msg, total) != 0) {
        dg_log("ERROR:cm_sndrcv[sndrcv send fail]\n");
        return -1;
    }
    alignas(16) unsigned char buf[CM_MSGMAX];
    if (link_receive(buf) != 0) {
        dg_log("ERROR:cm_sndrcv[sndrcv resp fail]\n");
        return -1;
    }
    return take_reply(buf, kind, reply, total, "cm_sndrcv");
}

int cm_rcv(int kind, void *buf) {
    if (!buf) return -1;
    set_rc(buf, -1);
    alignas(16) unsigned char in[CM_MSGMAX];
    if (link_receive(in) != 0) {
        dg_log("ERROR:cm_rcv[rcv resp fail]\n");
        return -1;
    }
    const cm_kindinfo *k = cm_kind(kind);
    return take_reply(in, kind, buf, k ? k->len : CM_HDRLEN, "cm_rcv");
}

// Installed through the process layer, which runs it outside the signal's
// own context, so it may close files and write the log. It runs beside the
// main thread: when the main thread's teardown owns the end of the process
// it does nothing (that teardown ends by this signal); otherwise it ends the
// link's use without releasing the handle a read may be waiting on (the
// reader then waits on), closes the logs and ends by the signal.
void cm_sighandler(int sig) {
    int saved = errno;
    if (!mp_sigbegin(sig)) {
        errno = saved;
        return;
    }
    dg_log("Received signal(SIG=%d)\n", sig);
    {
        std::lock_guard<std::mutex> l(g_ownmx);
        if (g_ctl.own) plat::mailslot_shutdown(g_ctl.own);
    }
    dg_exit();
    cmdlog_write(nullptr);
    mp_setsigs(nullptr, nullptr, mp_fatalsig);
    mp_sigend(sig);
}

int cm_fdwait(int fd) {
    if (!g_reader) {
        g_reader = plat::thread_start(reader_body, nullptr);
        if (!g_reader) {
            dg_seterr(4, SRC, __LINE__, "_beginthreadex");
            report_and_clear();
            return -1;
        }
    }
    if (scmcfdwt(SCMC_RCVCHK, &g_ctl, g_reader, nullptr) != 0) {
        // The reader may still wait for input; it stays the one reader of
        // the line, and the next wait takes it up again.
        dg_log("ERROR:cm_fdwait[WAIT resp fail, fd=%d]\n", fd);
        return -1;
    }
    plat::thread_close(g_reader);
    g_reader = nullptr;
    return 0;
}

int cm_fdgetc(const int *rec) {
    int mode = rec ? *rec : 0;
    switch (mode) {
        case 0:
            return getchar();
        case 1:
            if (g_reader || g_lineeof || g_linepos >= g_linelen) return EOF;
            return static_cast<unsigned char>(g_line[g_linepos++]);
        case 3:
            return reader_body(nullptr);
        default:
            return EOF;
    }
}

void cm_set_responder(const cm_responder *r, int domain, int instance) {
    g_resp = r;
    if (!r) return;
    bool instset = instance >= 0;
    scmc_set_daemon(domain, instance, instset);
    tm_stamp now;
    tm_mark(&now);
    g_ctl.self.kind = SCMC_LOCAL;
    scmc_mkname(SCMC_EP_COMMAND, domain, instance, instset, static_cast<uint32_t>(now.sec), os_getpid(),
                g_ctl.self.name, sizeof g_ctl.self.name);
}

void cm_stamp_reply(void *msg, int kind, int rc, int total) {
    cm_msghdr h;
    memcpy(&h, msg, sizeof h);
    h.from = *scmc_daemon_addr();
    h.kind = kind;
    h.rc = rc;
    h.len = total - CM_HDRLEN;
    memcpy(msg, &h, sizeof h);
}

scmc_ctl *cm_ctl() { return &g_ctl; }

void cm_reset() {
    cm_close();
    g_ctl = scmc_ctl{};
    g_resp = nullptr;
    g_linelen = g_linepos = 0;
    g_lineeof = false;
}

// ---- Daemon half ----

cm_msghdr *cm_noentry(cm_msghdr *, int, void *) {
    dg_lograw("Assert (%s) failed at line %d in file %s\n", "condition", 774, SRC);
    dg_lograw("NO ENTRY (* cm_lrcvf[])() function\n");
    dg_evlog(2, "[DAXOM_004] Fatal DAXOM internal error: daxom assert failure\n");
    return nullptr;
}

int cm_lepcre() {
    if (scmclepcr(&g_dctl) != 0) {
        dg_log("ERROR:cm_lepcre[scmclepcr() fail]\n");
        return -1;
    }
    for (cm_handler &h : g_tab) h = cm_noentry;
    g_stop = false;
    g_dctl.magic = SCMC_MAGIC;
    return 0;
}

void cm_lepstop() {
    g_stop = true;
    if (g_dctl.rspevt) plat::event_set(g_dctl.rspevt);
}

int cm_lepdel() {
    g_stop = true;
    // The receive thread may be inside a read of the mailslot closed here:
    // wake it with an empty message of our own (a close does not wake a
    // read everywhere) and let it leave first. The wait is bounded, so a
    // reader that cannot leave never holds up the end.
    if (g_receiving.load()) {
        if (g_dctl.rspevt) plat::event_set(g_dctl.rspevt);
        if (plat::mailslot *h = plat::mailslot_open(g_dctl.self.name)) {
            cm_msghdr wake{};
            wake.kind = CM_NOREPLY;
            wake.len = 0;
            int n = 0;
            plat::mailslot_write(h, &wake, CM_HDRLEN, &n);
            plat::mailslot_close(h);
        }
        for (int waited = 0; g_receiving.load() && waited < LEAVE_WAIT_MS; waited += 5) plat::real_clock_sleep_ms(5);
    }
    scmclepclose(&g_dctl);
    return 0;
}

int cm_entf(int kind, cm_handler fn) {
    if (kind < 0 || kind >= CM_NKINDS) {
        dg_log("ERROR:cm_entf[Invalid type=%d]\n", kind);
        return -1;
    }
    g_tab[kind] = fn ? fn : cm_noentry;
    return 0;
}

plat::event *cm_reqevent() { return g_dctl.reqevt; }
cm_msghdr *cm_msgbuf() { return reinterpret_cast<cm_msghdr *>(g_msgbuf); }
scmc_ctl *cm_dctl() { return &g_dctl; }

namespace {

int receive_thread() {
    g_receiving = true;
    struct leave {
        ~leave() { g_receiving = false; }
    } on_return;
    for (;;) {
        if (g_stop) return 0;
        if (g_dctl.magic != SCMC_MAGIC) {
            dg_log("ERROR:cm_recv[Invalid hdl=%x]\n", static_cast<unsigned>(g_dctl.magic));
            return -1;
        }
        // Requests come in bursts: right after a hand-back the next one is
        // often on its way, and a short look for it before the waiting read
        // saves the wake-up a sleeping reader would need.
        for (int i = 0; i < HOT_LOOKS && !plat::mailslot_pending(g_dctl.own); ++i) {
        }
        int rc = scmclio(SCMC_RCVPOLL, &g_dctl, g_msgbuf, nullptr);
        if (rc == -3) return -1;
        if (rc != 0) continue;  // an empty slice or a refused message
        if (g_stop) return 0;
        plat::event_set(g_dctl.reqevt);
        for (;;) {
            plat::wait_result w = plat::event_wait(g_dctl.rspevt, RSP_WARN_MS);
            if (w == plat::wait_result::signalled) break;
            if (w != plat::wait_result::timed_out) return -1;
            if (g_stop) return 0;
            dg_log("WARNING:cm_recv[Timeout on local message thread]\n");
        }
    }
}

int dispatch() {
    cm_msghdr *m = cm_msgbuf();
    m->from.name[SCMC_NAMELEN - 1] = '\0';
    const char *prefix = scmc_client_prefix();
    if (strncmp(m->from.name, prefix, strlen(prefix)) != 0) {
        dg_log("ERROR:cm_recv[Invalid_reqmsg]\n");
        dg_hexdump(1, "cm_msgbuf", g_msgbuf, CM_HDRLEN);
    } else if (m->kind < 0 || m->kind >= CM_NKINDS) {
        dg_log("ERROR:cm_recv[Invalid_msg type=%d]\n", m->kind);
        m->rc = -1;
        g_dctl.peer = m->from;
        m->from = g_dctl.self;
        scmclio(SCMC_SND, &g_dctl, m, nullptr);
    } else if (m->kind != CM_NOREPLY) {
        scmc_addr sender = m->from;
        int kind = m->kind;
        cm_msghdr *rep = g_tab[kind](m, m->value, g_tab);
        if (rep) {
            g_dctl.peer = sender;
            rep->from = g_dctl.self;
            rep->kind = kind;
            scmclio(SCMC_SND, &g_dctl, rep, nullptr);
        }
    }
    plat::event_set(g_dctl.rspevt);
    return 0;
}

}  // namespace

int cm_recv(const int *mode) {
    if (mode && *mode == 1) return receive_thread();
    return dispatch();
}

int cm_rspsnd(void *reply, int value, int rc, int total, const cm_msghdr *req) {
    if (!reply || !req || total < CM_HDRLEN || total > CM_MSGMAX) return -1;
    cm_msghdr h;
    memcpy(&h, reply, sizeof h);
    h.value = value;
    h.rc = rc;
    h.len = total - CM_HDRLEN;
    g_dctl.peer = req->from;
    g_dctl.peer.name[SCMC_NAMELEN - 1] = '\0';
    h.from = g_dctl.self;
    h.kind = req->kind;
    memcpy(reply, &h, sizeof h);
    return scmclio(SCMC_SND, &g_dctl, reply, nullptr);
}
