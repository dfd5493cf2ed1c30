// Splits and deletes over the real link against the test daemon's pair
// model, each waiting until the pairs arrive. Instances 6800 to 6809 of
// domain 0 belong to these tests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "commands/pairop_engine.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/exitcodes.h"
#include "support/engine_e2e.h"
#include "support/fakedaemon_run.h"
#include "support/msgfield.h"

namespace {

class SplitE2E : public twintest::engine_e2e {
protected:
    void start(int instance, const std::string &scenario) {
        start_daemon(instance, scenario);
        if (HasFatalFailure()) return;
        std::memset(&req, 0, sizeof req);
        req.selection = POP_SEL_GROUP;
        req.mu_no = POP_MU_NONE;
        req.timeout = 299;  // polls of 1 s
        std::strcpy(req.group, "G1");
    }
    // Status queries of a kind after the last pair request: the wait's.
    int wait_queries(const char *kind) const {
        auto lines = daemon->requests();
        size_t last = 0;
        for (int op : {CMDOP_SUSPPAIR, CMDOP_ERASEPAIR}) {
            std::string o = " opcode=" + std::to_string(op) + " ";
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find(o) != std::string::npos && i + 1 > last) last = i + 1;
        }
        return count(kind, CMDOP_SHOWPAIRP, last) + count(kind, CMDOP_SHOWPAIR, last);
    }
    pairop_req req;
};

TEST_F(SplitE2E, SplitAndDeletesWaitForTheirStatus) {
    // One CTG of three pairs whose array takes requests group-wide: one
    // request for the group, the pairs pass through COPY, and the engine
    // waits until each shows the status the operation leads to; running the
    // operation again finds nothing to do.
    struct {
        int instance;
        uint32_t type;
        const char *lvol, *rvol;
        int opcode;
        const char *kind;  // where the request goes and the wait watches
        bool local_flag;   // the request comes back marked local only
    } cases[] = {
        {6800, POP_SPLIT, "P", "S", CMDOP_SUSPPAIR, "L_CMD", false},
        {6801, POP_DELETE, "S", "P", CMDOP_ERASEPAIR, "R_CMD", false},
        {6802, POP_DELETE_SVOL, "S", "P", CMDOP_ERASEPAIR, "L_CMD", true},
    };
    for (const auto &c : cases) {
        // dev1 stays in COPY for one status query: one poll of 1 s.
        std::string scen = "pairs group=G1 lag=0\n";
        for (const char *d : {"dev0", "dev1", "dev2"})
            scen += std::string("pdev ") + d + " stat=PAIR l.vol=" + c.lvol + " r.vol=" + c.rvol +
                    " ctgflags=0x80 ctgid=3" + (d[3] == '1' ? " lag=1" : "") + "\n";
        start(c.instance, scen);
        req.op_type = c.type;
        EXPECT_EQ(pairop_dispatch("twinbreak", &req), 0) << c.type << "\n" << log.text();
        const char *other = std::strcmp(c.kind, "L_CMD") == 0 ? "R_CMD" : "L_CMD";
        EXPECT_EQ(count(c.kind, c.opcode), 1) << c.type;
        EXPECT_EQ(count(other, c.opcode), 0) << c.type;
        EXPECT_EQ(wait_queries(c.kind), 4) << c.type;  // dev0, dev1 twice, dev2
        EXPECT_EQ(wait_queries(other), 0) << c.type;
        EXPECT_EQ((req.flags & POPF_LOCAL) != 0, c.local_flag) << c.type;
        size_t seen = daemon->requests().size();
        req.flags = 0;
        EXPECT_EQ(pairop_dispatch("twinbreak", &req), 0) << c.type << "\n" << log.text();
        EXPECT_EQ(count("L_CMD", c.opcode, seen) + count("R_CMD", c.opcode, seen), 0) << c.type;
        TearDown();
        daemon.reset();
    }
}

}  // namespace
