// The daemon instance numbers the tests take: held across processes, passed
// over where a daemon was left running, and never handed out in use.
#include <gtest/gtest.h>

#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "daemonlink/sdaxomc.h"
#include "platform/mailslot.h"
#include "support/freeport.h"
#include "support/runproc.h"

namespace {

// The daemon's mailslot of an instance, as a daemon left over would hold it.
plat::mailslot *leftover_daemon(int domain, int instance) {
    char name[SCMC_NAMELEN];
    scmc_mkname(SCMC_EP_DAEMON, domain, instance, true, 0, 0, name, sizeof name);
    return plat::mailslot_create(name, 64, 0, false);
}

TEST(TestInstance, HeldAgainstASecondProcess) {
    const int wanted = 4170;
    const int mine = twintest::test_instance(wanted);
    twintest::run_result r = twintest::run("instholder", {std::to_string(wanted)});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.code, 0) << r.err;
    const int theirs = std::stoi(r.out);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ((theirs - wanted) % 10000, 0) << theirs;
    EXPECT_EQ(twintest::test_instance(wanted), mine);  // the same for the whole process
}

// In every domain the tests use (4171, 4172, ...: one number each).
TEST(TestInstance, LeftoverDaemonIsPassedOver) {
    int wanted = 4171;
    for (int domain : twintest::kTestDomains) {
        SCOPED_TRACE("domain " + std::to_string(domain));
        plat::mailslot *d = leftover_daemon(domain, wanted);
        ASSERT_NE(d, nullptr);
        const int n = twintest::test_instance(wanted);
        plat::mailslot_close(d);
        EXPECT_NE(n, wanted);
        EXPECT_EQ((n - wanted) % 10000, 0) << n;
        ++wanted;
    }
}

TEST(TestInstance, NoneFreeFailsNamingTheNumber) {
    const int wanted = 4179;
    std::vector<plat::mailslot *> daemons;
    for (int k = 0; k < twintest::kInstanceTries; ++k) {
        plat::mailslot *d = leftover_daemon(twintest::kTestDomains[k % std::size(twintest::kTestDomains)], wanted + k * 10000);
        ASSERT_NE(d, nullptr) << k;
        daemons.push_back(d);
    }
    std::string why;
    try {
        twintest::test_instance(wanted);
    } catch (const std::exception &e) {
        why = e.what();
    }
    for (plat::mailslot *d : daemons) plat::mailslot_close(d);
    EXPECT_NE(why.find("for 4179:"), std::string::npos) << why;
}

}  // namespace
