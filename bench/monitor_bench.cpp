// The pair monitor in process on the seam under the command-device I/O:
//  - a poll cycle (one status read per volume) over 16, 256 and 4096
//    monitored volumes with one command registered and waiting: the cost
//    per volume should not grow with the table;
//  - one status change delivered to 16, 128 and 512 registered commands,
//    each with its own mailslot: the cost per command should not grow with
//    the number of commands.
// Prints the median of several runs of each size and the ratios.
//   monitor_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/daxomcfg.h"
#include "config/daxopprc.h"
#include "daemonlink/rdevt.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/timer.h"
#include "monitor/mon.h"
#include "support/monharness.h"

namespace {

using clk = std::chrono::steady_clock;

int quiet(const char *) { return 1; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One array with n P-VOLs in PAIR, all in group G.
struct setup {
    montest::temp_root root;
    montest::clock_driver clock;
    montest::array_seam arrays;
    bool ok = false;

    explicit setup(int n) {
        daxomcfg_reset();
        daxopprc_open_reset();
        mon_reset();
        dg_setdmnstate(0, 2);
        std::string a =
            "array A serial=64015 model=3 hver=2 mver=0 maxdaxo=4 maxvirn=3 maxldev=8192\n"
            "cmddev A PhysicalDrive7 pd7 port=0 target=1 lun=2\n"
            "portattr A 1 0 total=1\n";
        std::string dev;
        for (int i = 0; i < n; ++i) {
            int ldev = 0x100 + i, t = i / 256, l = i % 256;
            a += "ldev A " + std::to_string(ldev) + " port=1 target=" + std::to_string(t) + " lun=" + std::to_string(l) +
                 "\n";
            a += "pair A " + std::to_string(ldev) + " 0 side=P status=2 pldev=" + std::to_string(ldev + 0x1000) + "\n";
            dev += "G d" + std::to_string(i) + " CL1-B " + std::to_string(t) + " " + std::to_string(l) + "\n";
        }
        std::string conf = "DAXOM_MON\nNONE 34101 500 20\n\nDAXOM_CMD\n\\\\.\\PhysicalDrive7\n\nDAXOM_DEV\n" + dev +
                           "\nDAXOM_INST\nG 127.0.0.1 34102\n";
        std::string why;
        if (!arrays.load(a, why)) {
            fprintf(stderr, "model: %s\n", why.c_str());
            return;
        }
        if (montest::config_from_text(arrays, root.path(), conf) != 0 || mon_start() < 0) {
            fprintf(stderr, "configuration of %d volumes failed\n", n);
            return;
        }
        mon_snapshot(&mon_ctxtbl[0]);
        ok = mon_ctxtbl[0].count == static_cast<uint32_t>(n);
    }
    ~setup() {
        arrays.remove();
        tm_init();  // the monitor's timers leave the queue before its tables go
        mon_reset();
        daxomcfg_reset();
        daxopprc_open_reset();
    }
};

// Registers a command end for the next event.
bool enlist(montest::command_end &e) {
    rdevt_msg m{};
    e.stamp(&m, L_RDEVT, 0, L_RDEVT_LEN);
    m.subop = 0;
    return mon_lrdevt(&m, 0) == nullptr;
}

struct cycle_cost {
    double total, seam;  // seconds per volume: the whole step, the array's read alone
};

// Seconds per volume of one full poll cycle, and of the same reads sent
// straight to the seam, so that the monitor's own share can be told from
// what the in-process array costs.
cycle_cost poll_cycle(int n, int runs) {
    setup s(n);
    if (!s.ok) return {-1, -1};
    montest::command_end waiting(0, 7149);
    if (!waiting.ok() || !enlist(waiting)) return {-1, -1};
    mon_ctx *ctx = &mon_ctxtbl[0];
    std::vector<double> per, seam;
    for (int r = 0; r < runs; ++r) {
        s.arrays.seen.clear();
        auto t0 = clk::now();
        for (int i = 0; i < n; ++i) mon_scan(ctx);
        per.push_back(std::chrono::duration<double>(clk::now() - t0).count() / n);
        s.arrays.seen.clear();
        t0 = clk::now();
        for (mon_link *l = ctx->vols.next; l != &ctx->vols; l = l->next) {
            cmddev_req req{};
            static_cast<vol_addr &>(req) = reinterpret_cast<mon_pvol *>(reinterpret_cast<char *>(l) - offsetof(mon_pvol, link))->addr;
            req.code = 0x20;
            daxowrrd_cmd(&req, 436);
        }
        seam.push_back(std::chrono::duration<double>(clk::now() - t0).count() / n);
    }
    return {median(per), median(seam)};
}

// Seconds per command of delivering one change to m registered commands
// (the step that reads the changed volume and answers them all).
double delivery(int m, int runs) {
    setup s(16);
    if (!s.ok) return -1;
    std::vector<std::unique_ptr<montest::command_end>> ends;
    for (int i = 0; i < m; ++i) {
        ends.push_back(std::make_unique<montest::command_end>(0, 7148, 20000 + i));
        if (!ends.back()->ok()) return -1;
    }
    mon_ctx *ctx = &mon_ctxtbl[0];
    std::vector<double> per;
    for (int r = 0; r < runs; ++r) {
        for (auto &e : ends)
            if (!enlist(*e)) return -1;
        // The next volume to read changes status; the one step reads it
        // and answers every registration.
        mon_pvol *pv = ctx->cursor;
        int status = pv->stat.status == 2 ? 4 : 2;
        int ldev = pv->addr.value;
        s.arrays.apply("pair A " + std::to_string(ldev) + " 0 status=" + std::to_string(status));
        auto t0 = clk::now();
        mon_scan(ctx);
        per.push_back(std::chrono::duration<double>(clk::now() - t0).count() / m);
        for (auto &e : ends)
            if (e->recv(1000).empty()) return -1;
    }
    return median(per);
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 7;
    if (runs <= 0) runs = 7;
    dg_setsink(quiet, quiet);

    const int volumes[] = {16, 256, 4096};
    cycle_cost pv[3];
    for (int i = 0; i < 3; ++i) {
        pv[i] = poll_cycle(volumes[i], runs);
        if (pv[i].total < 0) return 1;
        printf("poll cycle, %4d volumes: %8.2f us per volume, of which the array's read %8.2f, monitor %8.2f "
               "(median of %d)\n",
               volumes[i], pv[i].total * 1e6, pv[i].seam * 1e6, (pv[i].total - pv[i].seam) * 1e6, runs);
    }
    printf("poll cycle ratio 4096/16 per volume: %.2f whole step, %.2f monitor's share (target at most 1.2)\n",
           pv[2].total / pv[0].total, (pv[2].total - pv[2].seam) / (pv[0].total - pv[0].seam));

    const int commands[] = {16, 128, 512};
    double pc[3];
    for (int i = 0; i < 3; ++i) {
        pc[i] = delivery(commands[i], runs);
        if (pc[i] < 0) return 1;
        printf("change delivery, %3d commands: %8.2f us per command (median of %d)\n", commands[i], pc[i] * 1e6, runs);
    }
    printf("delivery ratio 512/16 per command: %.2f (target at most 1.3)\n", pc[2] / pc[0]);
    return 0;
}
