// The pair monitor in process on the seam under the command-device I/O:
//  - monitor_poll: one whole poll cycle (one status read per volume) over
//    16, 256 and 4096 monitored volumes with one command registered and
//    waiting, beside the same status reads sent straight to the seam; the
//    cost per volume should not grow with the table;
//  - monitor_delivery: one status change delivered to 16, 128 and 512
//    registered commands, each with its own mailslot, beside the same reply
//    sent to each of them with cm_rspsnd; the cost per command should not
//    grow with the number of commands.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/daxomcfg_file.h"
#include "config/daxopprc.h"
#include "daemonlink/rdevt.h"
#include "foundation/daxodg.h"
#include "foundation/dgdaemon.h"
#include "foundation/timer.h"
#include "monitor/monloop.h"
#include "monitor/montbl.h"
#include "pairbench.h"
#include "support/monharness.h"

namespace {

int quiet(const char *) { return 1; }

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

void read_at_seam(const mon_pvol *pv) {
    cmddev_req req{};
    static_cast<vol_addr &>(req) = pv->addr;
    req.code = 0x20;
    daxowrrd_cmd(&req, 436);
}

mon_pvol *pvol_of(mon_link *l) { return reinterpret_cast<mon_pvol *>(reinterpret_cast<char *>(l) - offsetof(mon_pvol, link)); }

// One iteration: a whole poll cycle of n volumes (monitor) or the same
// reads sent straight to the seam (floor).
void poll_cycle(benchmark::State &st, int64_t n, bool monitor) {
    setup s(static_cast<int>(n));
    if (!s.ok) return st.SkipWithError("set-up failed");
    montest::command_end waiting(0, 7149);
    if (!waiting.ok() || !enlist(waiting)) return st.SkipWithError("no command waiting");
    mon_ctx *ctx = &mon_ctxtbl[0];
    for (auto _ : st) {
        if (monitor)
            for (int64_t i = 0; i < n; ++i) mon_scan(ctx);
        else
            for (mon_link *l = ctx->vols.next; l != &ctx->vols; l = l->next) read_at_seam(pvol_of(l));
        st.PauseTiming();
        s.arrays.seen.clear();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * n);
}

// One iteration: one change delivered to m registered commands (the step
// that reads the changed volume and answers them all), or the same reply
// sent to each of them by hand.
void delivery(benchmark::State &st, int64_t m, bool monitor) {
    setup s(16);
    if (!s.ok) return st.SkipWithError("set-up failed");
    std::vector<std::unique_ptr<montest::command_end>> ends;
    for (int64_t i = 0; i < m; ++i) {
        ends.push_back(std::make_unique<montest::command_end>(0, 7148, static_cast<int>(20000 + i)));
        if (!ends.back()->ok()) return st.SkipWithError("no command end");
    }
    mon_ctx *ctx = &mon_ctxtbl[0];
    std::vector<rdevt_msg> replies(static_cast<size_t>(m));
    for (size_t i = 0; i < replies.size(); ++i) {
        ends[i]->stamp(&replies[i], L_RDEVT, 0, L_RDEVT_LEN);
        replies[i].subop = EVT_LAST;
    }
    for (auto _ : st) {
        st.PauseTiming();
        if (monitor) {
            for (auto &e : ends)
                if (!enlist(*e)) return st.SkipWithError("registration failed");
            // The next volume to read changes status.
            mon_pvol *pv = ctx->cursor;
            int status = pv->stat.status == 2 ? 4 : 2;
            s.arrays.apply("pair A " + std::to_string(pv->addr.value) + " 0 status=" + std::to_string(status));
        }
        st.ResumeTiming();
        if (monitor) {
            mon_scan(ctx);
        } else {
            for (rdevt_msg &r : replies) {
                rdevt_msg out = r;
                cm_rspsnd(&out, r.hdr.value, 0, L_RDEVT_LEN, &r.hdr);
            }
        }
        st.PauseTiming();
        for (auto &e : ends)
            if (e->recv(1000).empty()) return st.SkipWithError("a command got no answer");
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * m);
}

}  // namespace

int main(int argc, char **argv) {
    dg_setsink(quiet, quiet);
    bench::pair(
        "monitor_poll", {16, 256, 4096}, [](benchmark::State &st, int64_t n) { poll_cycle(st, n, true); },
        [](benchmark::State &st, int64_t n) { poll_cycle(st, n, false); });
    bench::pair(
        "monitor_delivery", {16, 128, 512}, [](benchmark::State &st, int64_t m) { delivery(st, m, true); },
        [](benchmark::State &st, int64_t m) { delivery(st, m, false); });
    return bench::run(argc, argv);
}
