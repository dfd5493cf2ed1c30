// A resync with nothing to send over a large group (every pair in PAIR)
// against the pair model, compared with raw link round trips of the same
// requests and replies:
// - over the link to the test daemon answering from its pair model (the
//   engine's resync versus cm_sndrcv / cm_rcv of the requests it sent);
// - under the link's responder seam, both sides fed the replies recorded
//   from one run of the model, which leaves the engine's own cost bare.
// Cost per device.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands/pairop_engine.h"
#include "daemonlink/daxomdc.h"
#include "foundation/daxodg.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/pairstat.h"
#include "platform/childproc.h"
#include "platform/clock.h"
#include "platform/mailslot.h"
#include "platform/sysinfo.h"
#include "pairbench.h"
#include "support/pairlink.h"
#include "support/pairmodel.h"

namespace {

struct exchange {
    std::vector<uint8_t> request;
    std::vector<std::vector<uint8_t>> replies;
};

// Answers every request with the next recorded replies, whatever it asks.
struct replay {
    const std::vector<exchange> *log = nullptr;
    size_t next = 0;
    size_t part = 0;
    static int on_request(void *ctx, const void *, int) {
        auto *r = static_cast<replay *>(ctx);
        r->part = 0;
        return r->next < r->log->size() ? 0 : -1;
    }
    static int on_reply(void *ctx, void *buf, int size) {
        auto *r = static_cast<replay *>(ctx);
        if (r->next >= r->log->size()) return -1;
        const exchange &e = (*r->log)[r->next];
        if (r->part >= e.replies.size()) return -1;
        const std::vector<uint8_t> &m = e.replies[r->part++];
        if (r->part == e.replies.size()) ++r->next;
        int n = std::min<int>(size, static_cast<int>(m.size()));
        std::memcpy(buf, m.data(), static_cast<size_t>(n));
        return n;
    }
};

pairop_req resync_req() {
    pairop_req req{};
    req.op_type = POP_RESYNC;
    req.selection = POP_SEL_GROUP;
    req.mu_no = POP_MU_NONE;
    req.timeout = -1;
    std::strcpy(req.group, "G1");
    return req;
}

std::vector<exchange> g_log;

bool engine_run(const std::vector<exchange> &log) {
    replay r{&log};
    cm_responder resp{replay::on_request, replay::on_reply, &r};
    cm_set_responder(&resp);
    pairop_req req = resync_req();
    int rc = pairop_dispatch("bench", &req);
    cm_set_responder(nullptr);
    return rc == 0 && r.next == log.size();
}

// The same requests sent and their replies read over the bare link.
bool raw_trips(const std::vector<exchange> &log) {
    alignas(16) unsigned char buf[CM_MSGMAX];
    for (const exchange &e : log) {
        cm_msghdr h;
        std::memcpy(&h, e.request.data(), sizeof h);
        std::memcpy(buf, e.request.data(), e.request.size());
        int rc = cm_sndrcv(buf, 0, h.kind, static_cast<int>(e.request.size()), buf);
        for (size_t k = 1; rc >= 0 && k < e.replies.size(); ++k) rc = cm_rcv(h.kind, buf);
        if (rc < 0) return false;
    }
    return true;
}

bool raw_run(const std::vector<exchange> &log) {
    replay r{&log};
    cm_responder resp{replay::on_request, replay::on_reply, &r};
    cm_set_responder(&resp);
    bool ok = raw_trips(log);
    cm_set_responder(nullptr);
    return ok;
}

bool engine_daemon() {
    pairop_req req = resync_req();
    return pairop_dispatch("bench", &req) == 0;
}

void timed(benchmark::State &st, int64_t devices, bool (*fn)()) {
    for (auto _ : st)
        if (!fn()) return st.SkipWithError("a run failed");
    st.SetItemsProcessed(st.iterations() * devices);
}

// The responder seam names the link's ends its own way: the link to the
// daemon is closed while it is in place and opened again after.
void seam(benchmark::State &st, int64_t devices, bool (*fn)()) {
    cm_close();
    timed(st, devices, fn);
    inst_reset();
    if (cm_open() != 0) st.SkipWithError("cannot open the link again");
}

bool slot_exists(const char *name) {
    plat::mailslot *h = plat::mailslot_open(name);
    if (!h) return false;
    plat::mailslot_close(h);
    return true;
}

int quiet(const char *) { return 1; }

}  // namespace

int main(int argc, char **argv) {
    int devices = bench::quick() ? 512 : 4096;
    dg_setsink(quiet, quiet);

    // One run against the model records what the engine sends and gets.
    twintest::pair_model model;
    model.add_many("dev", devices);
    for (auto &d : model.devs) d.h[0].code = d.h[1].code = 2;  // PAIR
    {
        twintest::pair_link link(model);
        pairop_req req = resync_req();
        if (pairop_dispatch("bench", &req) != 0) {
            fprintf(stderr, "the recording run failed\n");
            return 1;
        }
        for (size_t i = 0; i < link.requests().size(); ++i)
            g_log.push_back(exchange{link.requests()[i], link.replies()[i]});
    }

    // The test daemon with the same model, over the real link.
    int inst = 6710 + plat::proc_id() % 90;
    std::string instx = std::to_string(inst);
    plat::env_set("DAXOMINST", instx.c_str());
    plat::env_set("DAXOMDOM", "0");
    inst_reset();
    std::string scen = std::string(TWIN_BIN_DIR) + "/pairop_bench_" + instx + ".scn";
    if (FILE *f = fopen(scen.c_str(), "wb")) {
        fprintf(f, "pairs group=G1\n");
        for (const auto &d : model.devs) fprintf(f, "pdev %s stat=PAIR\n", d.name.c_str());
        fclose(f);
    }
    std::string prog = std::string(TWIN_BIN_DIR) + "/fakedaemon";
    const char *argvd[] = {prog.c_str(), "-i", instx.c_str(), "-s", scen.c_str(), "-t", "600", nullptr};
    plat::child_proc d;
    if (plat::child_start(argvd, d) != 0) {
        fprintf(stderr, "cannot start %s\n", prog.c_str());
        return 1;
    }
    plat::child_close_out(d);
    char dname[SCMC_NAMELEN];
    scmc_mkname(SCMC_EP_DAEMON, 0, inst, true, 0, 0, dname, sizeof dname);
    for (int i = 0; i < 1000 && !slot_exists(dname); ++i) plat::real_clock_sleep_ms(10);
    if (cm_open() != 0) {
        fprintf(stderr, "cannot open the link\n");
        return 1;
    }
    bench::pair(
        "pairop_daemon", {devices}, [](benchmark::State &st, int64_t n) { timed(st, n, engine_daemon); },
        [](benchmark::State &st, int64_t n) { timed(st, n, [] { return raw_trips(g_log); }); });
    bench::pair(
        "pairop_seam", {devices}, [](benchmark::State &st, int64_t n) { seam(st, n, [] { return engine_run(g_log); }); },
        [](benchmark::State &st, int64_t n) { seam(st, n, [] { return raw_run(g_log); }); });
    int rc = bench::run(argc, argv);
    ldebug_msg bye{};
    bye.opcode = DBG_SHUTDOWN;
    cm_sndrcv(&bye, 0, L_DEBUG, L_DEBUG_LEN, &bye);
    cm_close();
    int code = 0;
    plat::child_wait(d, code);
    std::remove(scen.c_str());
    return rc;
}
