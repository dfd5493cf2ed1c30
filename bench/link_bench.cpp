// The two halves of the daemon link, each against plain datagrams through
// the same partner process, so that only the half under test differs:
//
//   command half: cm_sndrcv against a minimal echo process, beside a raw
//     datagram client against the same process;
//   daemon half: a raw client against the daemon half's dispatch (cm_lepcre,
//     cm_recv, cm_rspsnd's path) in a process of its own, beside the same
//     client against a raw echo process laid out as the daemon half is: a
//     receiving thread takes each datagram off the mailslot and hands it to
//     the main thread through a pair of events; the main thread answers.
//
// Each iteration is one round trip of an L_WTEVT-sized message.
// The partners are this program again: link_bench --echo INST,
// link_bench --techo INST and link_bench --daemon INST.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemonlink/daxomdc.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/pairstat.h"
#include "pairbench.h"
#include "platform/childproc.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/mailslot.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"

namespace {

constexpr int LIFE_MS = 600000;  // a partner left behind ends by itself
constexpr int MSGLEN = L_WTEVT_LEN;

std::string daemon_name(int inst) {
    char n[SCMC_NAMELEN];
    return scmc_mkname(SCMC_EP_DAEMON, 0, inst, true, 0, 0, n, sizeof n);
}

bool slot_exists(const std::string &name) {
    plat::mailslot *h = plat::mailslot_open(name.c_str());
    if (!h) return false;
    plat::mailslot_close(h);
    return true;
}

void use_instance(int inst) {
    std::string v = std::to_string(inst);
    plat::env_set("DAXOMINST", v.c_str());
    plat::env_set("DAXOMDOM", "0");
    inst_reset();
}

cm_msghdr header_of(const unsigned char *m) {
    cm_msghdr h;
    memcpy(&h, m, sizeof h);
    return h;
}

// ---- partners ----------------------------------------------------------

// The minimal echo: every datagram goes back to the mailslot its header
// names, stamped with this mailslot as sender, as a daemon's reply is.
// Kind CM_NOREPLY ends it.
struct echo_end {
    std::string self;
    plat::mailslot *in = nullptr, *out = nullptr;
    std::string to;
    alignas(16) unsigned char buf[CM_MSGMAX];
    int got = 0;

    bool open(int inst) {
        self = daemon_name(inst);
        in = plat::mailslot_create(self.c_str(), CM_MSGMAX, SCMC_RDTMO_MS, false);
        return in != nullptr;
    }
    // One datagram into buf; false when there was none in the read's slice.
    bool take() { return plat::mailslot_read(in, buf, sizeof buf, &got) == plat::ms_ok && got >= CM_HDRLEN; }
    bool is_end() const { return header_of(buf).kind == CM_NOREPLY; }
    void answer() {
        cm_msghdr h = header_of(buf);
        h.from.name[SCMC_NAMELEN - 1] = '\0';
        if (!out || to != h.from.name) {
            if (out) plat::mailslot_close(out);
            to = h.from.name;
            out = plat::mailslot_open(to.c_str());
            if (!out) return;
        }
        snprintf(h.from.name, sizeof h.from.name, "%s", self.c_str());
        h.rc = 0;
        memcpy(buf, &h, sizeof h);
        int put = 0;
        plat::mailslot_write(out, buf, got, &put);
    }
    void close() {
        if (out) plat::mailslot_close(out);
        plat::mailslot_close(in);
    }
};

int serve_echo(int inst) {
    echo_end e;
    if (!e.open(inst)) return 3;
    int64_t end = plat::real_clock_mono_ms() + LIFE_MS;
    while (plat::real_clock_mono_ms() < end) {
        if (!e.take()) continue;
        if (e.is_end()) break;
        e.answer();
    }
    e.close();
    return 0;
}

// The same echo with the daemon half's hand-over: the receiving thread
// reads, sets the request event and waits for the response event; the main
// thread answers and sets it.
echo_end g_techo;
plat::event *g_req, *g_rsp;

int techo_receiver(void *) {
    for (;;) {
        if (!g_techo.take()) continue;
        plat::event_set(g_req);
        if (plat::event_wait(g_rsp, -1) != plat::wait_result::signalled) return -1;
    }
}

int serve_threaded_echo(int inst) {
    g_req = plat::event_create("techo req");
    g_rsp = plat::event_create("techo rsp");
    if (!g_req || !g_rsp || !g_techo.open(inst)) return 3;
    plat::thread *rt = plat::thread_start(techo_receiver, nullptr);
    if (!rt) return 3;
    int64_t end = plat::real_clock_mono_ms() + LIFE_MS;
    while (plat::real_clock_mono_ms() < end) {
        if (plat::event_wait(g_req, 1000) != plat::wait_result::signalled) continue;
        if (g_techo.is_end()) break;
        g_techo.answer();
        plat::event_set(g_rsp);
    }
    // As the daemon half's: the process ends under the receiving thread.
    fflush(stdout);
    std::_Exit(0);
}

cm_msghdr *echo_handler(cm_msghdr *m, int, void *) {
    m->rc = 0;
    return m;
}

int receive_thread(void *) {
    int mode = 1;
    return cm_recv(&mode);
}

// The daemon half as a daemon runs it: a receive thread hands each request
// to the handler loop, whose handler answers with the request itself.
int serve_daemon(int inst) {
    use_instance(inst);
    if (cm_lepcre() != 0) return 3;
    for (int k = 0; k < CM_NKINDS; ++k)
        if (k != CM_NOREPLY) cm_entf(k, echo_handler);
    plat::thread *rt = plat::thread_start(receive_thread, nullptr);
    if (!rt) return 3;
    int64_t end = plat::real_clock_mono_ms() + LIFE_MS;
    while (plat::real_clock_mono_ms() < end) {
        if (plat::event_wait(cm_reqevent(), 1000) != plat::wait_result::signalled) continue;
        if (cm_msgbuf()->kind == CM_NOREPLY) break;
        int mode = 0;
        cm_recv(&mode);
    }
    // The receive thread still waits on the mailslot: the process ends
    // under it.
    fflush(stdout);
    std::_Exit(0);
}

// ---- the measuring side ------------------------------------------------

struct partner {
    int inst = 0;
    plat::child_proc proc;
    bool up = false;
};

bool start_partner(const std::string &self, const char *mode, int inst, partner &p) {
    p.inst = inst;
    std::string i = std::to_string(inst);
    const char *argv[] = {self.c_str(), mode, i.c_str(), nullptr};
    if (plat::child_start(argv, p.proc) != 0) return false;
    plat::child_close_out(p.proc);
    std::string name = daemon_name(inst);
    for (int t = 0; t < 1000 && !slot_exists(name); ++t) plat::real_clock_sleep_ms(10);
    p.up = slot_exists(name);
    return p.up;
}

// A plain client: its own mailslot, named as a command's of the partner's
// instance (the daemon half answers only those), one request after the
// other, each reply awaited.
struct raw_client {
    plat::mailslot *own = nullptr, *to = nullptr;
    alignas(16) unsigned char msg[CM_MSGMAX]{};

    bool open(int inst, int tag) {
        char n[SCMC_NAMELEN];
        scmc_mkname(SCMC_EP_COMMAND, 0, inst, true, static_cast<uint32_t>(tag), plat::proc_id(), n, sizeof n);
        own = plat::mailslot_create(n, CM_MSGMAX, SCMC_RDTMO_MS, false);
        to = plat::mailslot_open(daemon_name(inst).c_str());
        cm_msghdr h{};
        h.from.kind = SCMC_LOCAL;
        snprintf(h.from.name, sizeof h.from.name, "%s", n);
        h.kind = L_WTEVT;
        h.rc = -1;
        h.len = MSGLEN - CM_HDRLEN;
        memcpy(msg, &h, sizeof h);
        return own && to;
    }
    bool trip() {
        int put = 0, got = 0;
        if (plat::mailslot_write(to, msg, MSGLEN, &put) != plat::ms_ok) return false;
        alignas(16) unsigned char in[CM_MSGMAX];
        for (;;) {
            int r = plat::mailslot_read(own, in, sizeof in, &got);
            if (r == plat::ms_ok) return got == MSGLEN;
            if (r != plat::ms_empty) return false;
        }
    }
    void send_kind(int kind) {
        cm_msghdr h = header_of(msg);
        h.kind = kind;
        memcpy(msg, &h, sizeof h);
        int put = 0;
        plat::mailslot_write(to, msg, MSGLEN, &put);
    }
    void close() {
        if (to) plat::mailslot_close(to);
        if (own) plat::mailslot_close(own);
        to = own = nullptr;
    }
};

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "link_bench: %s\n", what);
    exit(1);
}

raw_client g_to_echo, g_to_techo, g_to_dmn;

void command_half(benchmark::State &st, int64_t) {
    alignas(16) unsigned char m[CM_MSGMAX]{};
    for (auto _ : st)
        if (cm_sndrcv(m, 0, L_WTEVT, MSGLEN, m) != 0) return st.SkipWithError("cm_sndrcv failed");
}

void raw_trips(benchmark::State &st, raw_client &c) {
    for (auto _ : st)
        if (!c.trip()) return st.SkipWithError("raw round trip failed");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--echo") == 0) return serve_echo(atoi(argv[2]));
    if (argc == 3 && strcmp(argv[1], "--techo") == 0) return serve_threaded_echo(atoi(argv[2]));
    if (argc == 3 && strcmp(argv[1], "--daemon") == 0) return serve_daemon(atoi(argv[2]));

    std::string dir;
    if (!plat::self_dir(dir)) fail("cannot tell its own directory");
    std::string self = dir + "/link_bench";
    int base = 9000 + (plat::proc_id() % 300) * 3;
    partner echo, techo, dmn;
    if (!start_partner(self, "--echo", base, echo)) fail("the echo process did not start");
    if (!start_partner(self, "--daemon", base + 1, dmn)) fail("the daemon-half process did not start");
    if (!start_partner(self, "--techo", base + 2, techo)) fail("the threaded echo process did not start");

    use_instance(echo.inst);
    if (cm_open() != 0) fail("cannot open the link");
    raw_client &to_echo = g_to_echo, &to_dmn = g_to_dmn;
    if (!to_echo.open(echo.inst, 1) || !to_dmn.open(dmn.inst, 1) || !g_to_techo.open(techo.inst, 1))
        fail("cannot set up the raw clients");

    bench::pair("link_command", {MSGLEN}, command_half,
                [](benchmark::State &st, int64_t) { raw_trips(st, g_to_echo); });
    bench::pair(
        "link_daemon", {MSGLEN}, [](benchmark::State &st, int64_t) { raw_trips(st, g_to_dmn); },
        [](benchmark::State &st, int64_t) { raw_trips(st, g_to_techo); });
    int rc = bench::run(argc, argv);

    to_echo.send_kind(CM_NOREPLY);
    to_dmn.send_kind(CM_NOREPLY);
    g_to_techo.send_kind(CM_NOREPLY);
    to_echo.close();
    to_dmn.close();
    g_to_techo.close();
    cm_close();
    int code = 0;
    plat::child_wait(echo.proc, code);
    plat::child_wait(dmn.proc, code);
    plat::child_wait(techo.proc, code);
    return rc;
}
