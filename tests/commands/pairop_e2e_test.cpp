// The engine over the real link against the test daemon's pair model.
// Instances 6700 to 6709 of domain 0 belong to these tests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "commands/pairop_engine.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"
#include "support/engine_e2e.h"
#include "support/fakedaemon_run.h"
#include "support/msgfield.h"

namespace {

class EngineE2E : public twintest::engine_e2e {
protected:
    void start(int instance, const std::string &scenario) {
        start_daemon(instance, scenario);
        if (HasFatalFailure()) return;
        std::memset(&req, 0, sizeof req);
        req.selection = POP_SEL_GROUP;
        req.mu_no = POP_MU_NONE;
        req.timeout = -1;
        std::strcpy(req.group, "G1");
    }
    pairop_req req;
};

constexpr int OP_CREATEPAIR = 0x10;
constexpr int OP_GETLDEV = 0xA0;

TEST_F(EngineE2E, ResyncOfAConsistencyGroup) {
    // Four suspended pairs of one journal CTG: one resync request for the
    // group; the pairs pass through COPY to PAIR, and a second resync finds
    // nothing to do.
    start(6700,
          "pairs group=G1 lag=1\n"
          "pdev dev0 l.stat=PSUS r.stat=PSUS ctgflags=0x80 ctgid=3\n"
          "pdev dev1 l.stat=PSUS r.stat=PSUS ctgflags=0x80 ctgid=3\n"
          "pdev dev2 l.stat=PSUS r.stat=PSUS ctgflags=0x80 ctgid=3\n"
          "pdev dev3 l.stat=PSUS r.stat=PSUS ctgflags=0x80 ctgid=3\n");
    req.op_type = POP_RESYNC;
    EXPECT_EQ(pairop_dispatch("twinrejoin", &req), 0) << log.text();
    EXPECT_EQ(count("L_CMD", OP_CREATEPAIR), 1);
    EXPECT_EQ(count("R_CMD", OP_CREATEPAIR), 0);
    size_t seen = daemon->requests().size();
    EXPECT_EQ(pairop_dispatch("twinrejoin", &req), 0) << log.text();
    EXPECT_EQ(count("L_CMD", OP_CREATEPAIR, seen) + count("R_CMD", OP_CREATEPAIR, seen), 0);
}

TEST_F(EngineE2E, AsyncCreateOfFourDevices) {
    // Four SMPL devices made ASYNC pairs: one CTGID free on both arrays is
    // chosen, then one CREATEPAIR per device at the local P-VOL; a second
    // create finds the pairs with one CTGID and sends nothing.
    start(6701,
          "pairs group=G1 lag=2\n"
          "pdev dev0\npdev dev1\npdev dev2\npdev dev3\n");
    req.op_type = POP_CREATE_NOCOPY;
    req.flags = POPF_PRIMARY | POPF_FENCE;
    req.primary_side = POP_SIDE_LOCAL;
    req.fence = FENCE_ASYNC;
    EXPECT_EQ(pairop_dispatch("twinmake", &req), 0) << log.text();
    EXPECT_EQ(count("L_CMD", OP_CREATEPAIR), 4);
    EXPECT_EQ(count("R_CMD", OP_CREATEPAIR), 0);
    EXPECT_GE(count("R_CMD", OP_GETLDEV), 1);
    size_t seen = daemon->requests().size();
    EXPECT_EQ(pairop_dispatch("twinmake", &req), 0) << log.text();
    EXPECT_EQ(count("L_CMD", OP_CREATEPAIR, seen) + count("R_CMD", OP_CREATEPAIR, seen), 0);
}

TEST_F(EngineE2E, FailedRequestStopsTheGroup) {
    // The array refuses the second device's resync: its code comes back
    // and the devices after it are not touched.
    start(6702,
          "pairs group=G1\n"
          "pdev dev0 l.stat=PSUS r.stat=PSUS\n"
          "pdev dev1 l.stat=PSUS r.stat=PSUS fail.createpair=-35\n"
          "pdev dev2 l.stat=PSUS r.stat=PSUS\n");
    req.op_type = POP_RESYNC;
    EXPECT_EQ(pairop_dispatch("twinrejoin", &req), EX_CMDRJE);
    EXPECT_EQ(count("L_CMD", OP_CREATEPAIR), 2);
    EXPECT_NE(log.text().find("[twinrejoin] L_CMD(CREATEPAIR) ERROR :rc = -35"), std::string::npos) << log.text();
}

}  // namespace
