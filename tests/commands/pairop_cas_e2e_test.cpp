// The cascaded operations that daxotakeoff runs, over the real link against
// the test daemon's pair model with cascaded pairs.
// Instances 6810 to 6819 of domain 0 belong to these tests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "commands/pairop_engine.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/sdaxomc.h"
#include "foundation/exitcodes.h"
#include "support/engine_e2e.h"
#include "support/fakedaemon_run.h"
#include "support/msgfield.h"

namespace {

constexpr int OP_CREATEPAIR = 0x10;
constexpr int OP_SUSPPAIR = 0x12;
constexpr int OP_ERASEPAIR = 0x13;
constexpr int32_t CASCADE_MU = POP_MU_JNL + 1;  // -FDAXO 1 of a journal copy

// G1's pairs dev0 and dev1; below their remote volumes, under MU 1, the
// journal cascades c0 and c1 with the remote volumes of G2. Changes show at
// once: a wait on the real clock would sleep a second per pass.
const char *const kScenario =
    "pairs group=G1\n"
    "cpairs group=G2\n"
    "pdev dev0 stat=PAIR l.vol=P r.vol=S ctgflags=0x80 ctgid=2\n"
    "pdev dev1 stat=PAIR l.vol=P r.vol=S ctgflags=0x80 ctgid=2\n"
    "cdev c0 of=dev0 mu=1 stat=PAIR x.vol=%s y.vol=%s ctgflags=0x80 ctgid=5 sp221=0x10\n"
    "cdev c1 of=dev1 mu=1 stat=PAIR x.vol=%s y.vol=%s ctgflags=0x80 ctgid=5 sp221=0x10\n";

std::string scenario(const char *xvol, const char *yvol) {
    char buf[1024];
    snprintf(buf, sizeof buf, kScenario, xvol, yvol, xvol, yvol);
    return buf;
}

class CascadeE2E : public twintest::engine_e2e {
protected:
    void start(int instance, const std::string &text) {
        start_daemon(instance, text);
        if (HasFatalFailure()) return;
        std::memset(rq, 0, sizeof rq);
        rq[0].selection = POP_SEL_GROUP;
        rq[0].timeout = 6000;  // a wait that never ends fails the test instead
        std::strcpy(rq[0].group, "G1");
        rq[1].selection = POP_SEL_GROUP;
        std::strcpy(rq[1].group, "G2");
    }
    // One step: class, type and the cascade MU, as daxotakeoff sets them.
    int step(int32_t cls, uint32_t type) {
        rq[0].op_class = cls;
        rq[0].op_type = type;
        rq[0].mu_no = CASCADE_MU;
        from = daemon->requests().size();
        return pairop_dispatch("daxotakeoff", rq);
    }
    // Requests of the last step of a kind with the given opcode.
    int count(const char *kind, int opcode) const { return engine_e2e::count(kind, opcode, from); }
    // Status queries after the step's last pair request: its wait.
    int wait_queries() const {
        auto lines = daemon->requests();
        size_t after = lines.size();
        for (size_t i = from; i < lines.size(); ++i)
            for (int op : {OP_CREATEPAIR, OP_SUSPPAIR, OP_ERASEPAIR})
                if (lines[i].find(" opcode=" + std::to_string(op) + " ") != std::string::npos) after = i + 1;
        int n = 0;
        for (size_t i = after; i < lines.size(); ++i) n += lines[i].find(" opcode=32 ") != std::string::npos;
        return n;
    }
    int local_cmds() const {
        auto lines = daemon->requests();
        int n = 0;
        for (size_t i = from; i < lines.size(); ++i) n += lines[i].find(" L_CMD ") != std::string::npos;
        return n;
    }
    pairop_req rq[2];
    size_t from = 0;
};

TEST_F(CascadeE2E, TakeoffCascadeSequence) {
    // The cascade of the P-VOL machine: delete it (-S), create it again
    // without copy between the remote volumes of both groups, split it,
    // resync it. The cascades form one journal CTG, so each request goes
    // once for the group; the delete and the split wait for their status.
    start(6810, scenario("P", "S"));

    EXPECT_EQ(step(POP_CLASS_SPLIT, POP_DELETE + POP_CASCADE), 0) << log.text();
    EXPECT_EQ(count("R_CMD", OP_ERASEPAIR), 1);
    EXPECT_EQ(wait_queries(), 2);

    rq[0].flags = POPF_FENCE | POPF_JNLP | POPF_JNLS;
    rq[0].fence = FENCE_ASYNC;
    EXPECT_EQ(step(POP_CLASS_CREATE, POP_CREATE_NOCOPY + POP_CASCADE), 0) << log.text();
    EXPECT_EQ(count("R_CMD", OP_CREATEPAIR), 2);
    rq[0].flags = 0;

    EXPECT_EQ(step(POP_CLASS_SPLIT, POP_SPLIT + POP_CASCADE), 0) << log.text();
    EXPECT_EQ(count("R_CMD", OP_SUSPPAIR), 1);
    EXPECT_EQ(wait_queries(), 2);

    EXPECT_EQ(step(POP_CLASS_RESYNC, POP_RESYNC + POP_CASCADE), 0) << log.text();
    EXPECT_EQ(count("R_CMD", OP_CREATEPAIR), 1);
    EXPECT_EQ(wait_queries(), 0);
    EXPECT_EQ(local_cmds(), 0);

    // A second create finds the cascade present with one CTGID.
    rq[0].flags = POPF_FENCE | POPF_JNLP | POPF_JNLS;
    EXPECT_EQ(step(POP_CLASS_CREATE, POP_CREATE_NOCOPY + POP_CASCADE), 0) << log.text();
    EXPECT_EQ(count("R_CMD", OP_CREATEPAIR), 0);
}

TEST_F(CascadeE2E, DeleteAtTheCascadeSVol) {
    // G1's remote volumes are the cascade's S-VOLs: -S refuses (-34) and
    // the -R form that daxotakeoff retries with deletes the cascade; a
    // second -R finds it SMPL.
    start(6811, scenario("S", "P"));
    EXPECT_EQ(step(POP_CLASS_SPLIT, POP_DELETE + POP_CASCADE), EX_INVVOL);
    EXPECT_NE(log.text().find("[daxotakeoff] pairstatus or voltype is not for twinbreak -S -FKZ/-FJX 1.: "
                              "voltype:S-VOL, status:PAIR, devname:dev0\n"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(count("R_CMD", OP_ERASEPAIR), 0);
    EXPECT_EQ(step(POP_CLASS_SPLIT, POP_DELETE_SVOL + POP_CASCADE), 0) << log.text();
    EXPECT_EQ(count("R_CMD", OP_ERASEPAIR), 1);
    EXPECT_EQ(step(POP_CLASS_SPLIT, POP_DELETE_SVOL + POP_CASCADE), 0) << log.text();
    EXPECT_EQ(count("R_CMD", OP_ERASEPAIR), 0);
    EXPECT_EQ(local_cmds(), 0);
}

}  // namespace
