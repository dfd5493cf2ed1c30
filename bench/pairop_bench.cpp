// A resync with nothing to send over a large group (every pair in PAIR)
// against the pair model, compared with raw link round trips of the same
// requests and replies:
// - over the link to the test daemon answering from its pair model (the
//   engine's resync versus cm_sndrcv / cm_rcv of the requests it sent);
// - under the link's responder seam, both sides fed the replies recorded
//   from one run of the model, which leaves the engine's own cost bare.
// Prints the medians of several runs and their ratios.
//   pairop_bench [devices] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands/daxopprc.h"
#include "daemonlink/daxomdc.h"
#include "foundation/daxodg.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/pairstat.h"
#include "platform/childproc.h"
#include "platform/clock.h"
#include "platform/mailslot.h"
#include "platform/sysinfo.h"
#include "support/pairlink.h"
#include "support/pairmodel.h"

namespace {

using clk = std::chrono::steady_clock;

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

double engine_run(const std::vector<exchange> &log) {
    replay r{&log};
    cm_responder resp{replay::on_request, replay::on_reply, &r};
    cm_set_responder(&resp);
    pairop_req req = resync_req();
    auto t0 = clk::now();
    int rc = pairop_dispatch("bench", &req);
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    cm_set_responder(nullptr);
    if (rc != 0 || r.next != log.size()) {
        fprintf(stderr, "engine run: rc %d after %zu of %zu exchanges\n", rc, r.next, log.size());
        exit(1);
    }
    return s;
}

double raw_run(const std::vector<exchange> &log) {
    replay r{&log};
    cm_responder resp{replay::on_request, replay::on_reply, &r};
    cm_set_responder(&resp);
    alignas(16) unsigned char buf[CM_MSGMAX];
    auto t0 = clk::now();
    for (const exchange &e : log) {
        cm_msghdr h;
        std::memcpy(&h, e.request.data(), sizeof h);
        std::memcpy(buf, e.request.data(), e.request.size());
        int rc = cm_sndrcv(buf, 0, h.kind, static_cast<int>(e.request.size()), buf);
        for (size_t k = 1; rc >= 0 && k < e.replies.size(); ++k) rc = cm_rcv(h.kind, buf);
        if (rc < 0) {
            fprintf(stderr, "raw run failed\n");
            exit(1);
        }
    }
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    cm_set_responder(nullptr);
    return s;
}

// The same two runs over the link to the test daemon.
double engine_daemon() {
    pairop_req req = resync_req();
    auto t0 = clk::now();
    int rc = pairop_dispatch("bench", &req);
    if (rc != 0) {
        fprintf(stderr, "engine run against the daemon: rc %d\n", rc);
        exit(1);
    }
    return std::chrono::duration<double>(clk::now() - t0).count();
}

double raw_daemon(const std::vector<exchange> &log) {
    alignas(16) unsigned char buf[CM_MSGMAX];
    auto t0 = clk::now();
    for (const exchange &e : log) {
        cm_msghdr h;
        std::memcpy(&h, e.request.data(), sizeof h);
        std::memcpy(buf, e.request.data(), e.request.size());
        int rc = cm_sndrcv(buf, 0, h.kind, static_cast<int>(e.request.size()), buf);
        for (size_t k = 1; rc >= 0 && k < e.replies.size(); ++k) rc = cm_rcv(h.kind, buf);
        if (rc < 0) {
            fprintf(stderr, "raw run against the daemon failed\n");
            exit(1);
        }
    }
    return std::chrono::duration<double>(clk::now() - t0).count();
}

bool slot_exists(const char *name) {
    plat::mailslot *h = plat::mailslot_open(name);
    if (!h) return false;
    plat::mailslot_close(h);
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int quiet(const char *) { return 1; }

}  // namespace

int main(int argc, char **argv) {
    int devices = argc > 1 ? atoi(argv[1]) : 4096;
    int runs = argc > 2 ? atoi(argv[2]) : 7;
    if (devices < 1 || runs < 1) return 2;
    dg_setsink(quiet, quiet);

    // One run against the model records what the engine sends and gets.
    twintest::pair_model model;
    model.add_many("dev", devices);
    for (auto &d : model.devs) d.h[0].code = d.h[1].code = 2;  // PAIR
    std::vector<exchange> log;
    {
        twintest::pair_link link(model);
        pairop_req req = resync_req();
        if (pairop_dispatch("bench", &req) != 0) {
            fprintf(stderr, "the recording run failed\n");
            return 1;
        }
        for (size_t i = 0; i < link.requests().size(); ++i)
            log.push_back(exchange{link.requests()[i], link.replies()[i]});
    }

    std::vector<double> eng, raw;
    for (int i = 0; i < runs; ++i) {
        eng.push_back(engine_run(log));
        raw.push_back(raw_run(log));
    }
    double e = median(eng), r = median(raw);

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
    std::vector<double> deng, draw;
    for (int i = 0; i < runs; ++i) {
        deng.push_back(engine_daemon());
        draw.push_back(raw_daemon(log));
    }
    ldebug_msg bye{};
    bye.opcode = DBG_SHUTDOWN;
    cm_sndrcv(&bye, 0, L_DEBUG, L_DEBUG_LEN, &bye);
    cm_close();
    int code = 0;
    plat::child_wait(d, code);
    std::remove(scen.c_str());
    double de = median(deng), dr = median(draw);

    printf("resync with nothing to send, %d devices, %zu exchanges, medians of %d runs\n", devices, log.size(), runs);
    printf("against the test daemon's pair model: engine %.1f ms, raw link %.1f ms, ratio %.2f (target <= 1.3)\n",
           de * 1e3, dr * 1e3, de / dr);
    printf("under the responder seam:             engine %.1f ms, raw link %.1f ms, ratio %.2f\n", e * 1e3, r * 1e3,
           e / r);
    return 0;
}
