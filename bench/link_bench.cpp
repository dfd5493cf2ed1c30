// Round trips of cm_sndrcv against the test daemon, and in the same run
// raw round trips between two plain mailslot sockets of the same kind (an
// echo on a second thread). Prints both rates and their ratio.
//   link_bench [round trips]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "platform/childproc.h"
#include "platform/clock.h"
#include "platform/mailslot.h"
#include "platform/procalive.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"

namespace {

using clk = std::chrono::steady_clock;

double seconds_since(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

bool slot_exists(const char *name) {
    plat::mailslot *h = plat::mailslot_open(name);
    if (!h) return false;
    plat::mailslot_close(h);
    return true;
}

double run_link(int n) {
    std::vector<unsigned char> m(L_WTEVT_LEN, 0);
    for (int i = 0; i < 1000; ++i) cm_sndrcv(m.data(), 0, L_WTEVT, L_WTEVT_LEN, m.data());
    auto t0 = clk::now();
    for (int i = 0; i < n; ++i) {
        if (cm_sndrcv(m.data(), 0, L_WTEVT, L_WTEVT_LEN, m.data()) != 0) {
            fprintf(stderr, "round trip %d failed\n", i);
            exit(1);
        }
    }
    return n / seconds_since(t0);
}

struct echo_ctx {
    plat::mailslot *in;
    std::string back;
    int n;
};

int echo(void *p) {
    echo_ctx *c = static_cast<echo_ctx *>(p);
    plat::mailslot *out = plat::mailslot_open(c->back.c_str());
    unsigned char buf[CM_MSGMAX];
    for (int i = 0; i < c->n;) {
        int got = 0, put = 0;
        if (plat::mailslot_read(c->in, buf, sizeof buf, &got) != plat::ms_ok) continue;
        plat::mailslot_write(out, buf, got, &put);
        ++i;
    }
    plat::mailslot_close(out);
    return 0;
}

double run_raw(int n) {
    std::string tag = std::to_string(plat::proc_id());
    std::string sname = "\\\\.\\mailslot\\bench_srv_" + tag, cname = "\\\\.\\mailslot\\bench_cli_" + tag;
    plat::mailslot *srv = plat::mailslot_create(sname.c_str(), CM_MSGMAX, SCMC_RDTMO_MS, false);
    plat::mailslot *cli = plat::mailslot_create(cname.c_str(), CM_MSGMAX, SCMC_RDTMO_MS, false);
    const int warm = 1000;
    echo_ctx c{srv, cname, n + warm};
    plat::thread *th = plat::thread_start(echo, &c);
    plat::mailslot *to = plat::mailslot_open(sname.c_str());
    if (!srv || !cli || !th || !to) {
        fprintf(stderr, "cannot set up the raw sockets\n");
        exit(1);
    }
    unsigned char buf[CM_MSGMAX];
    memset(buf, 0, sizeof buf);
    auto trip = [&] {
        int put = 0, got = 0;
        plat::mailslot_write(to, buf, L_WTEVT_LEN, &put);
        while (plat::mailslot_read(cli, buf, sizeof buf, &got) != plat::ms_ok) {
        }
    };
    for (int i = 0; i < warm; ++i) trip();
    auto t0 = clk::now();
    for (int i = 0; i < n; ++i) trip();
    double rate = n / seconds_since(t0);
    plat::thread_wait(th, -1);
    plat::thread_close(th);
    plat::mailslot_close(to);
    plat::mailslot_close(cli);
    plat::mailslot_close(srv);
    return rate;
}

}  // namespace

int main(int argc, char **argv) {
    int n = argc > 1 ? atoi(argv[1]) : 100000;
    if (n <= 0) n = 100000;
    int inst = 9000 + plat::proc_id() % 900;
    std::string instx = std::to_string(inst);
    plat::env_set("DAXOMINST", instx.c_str());
    plat::env_set("DAXOMDOM", "0");
    inst_reset();

    std::string prog = std::string(TWIN_BIN_DIR) + "/fakedaemon";
    const char *argvd[] = {prog.c_str(), "-i", instx.c_str(), "-t", "600", nullptr};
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

    double link = run_link(n);
    double raw = run_raw(n);
    printf("cm_sndrcv against the test daemon: %.0f round trips/s\n", link);
    printf("raw datagram round trips:          %.0f round trips/s\n", raw);
    printf("ratio (raw / link, target <= 1.3): %.2f\n", raw / link);

    ldebug_msg bye{};
    bye.opcode = DBG_SHUTDOWN;
    cm_sndrcv(&bye, 0, L_DEBUG, L_DEBUG_LEN, &bye);
    cm_close();
    int code = 0;
    plat::child_wait(d, code);
    return 0;
}
