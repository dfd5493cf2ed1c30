// The daemon instance numbers the tests take: held across processes, passed
// over where a daemon was left running, and never handed out in use.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "daemonlink/sdaxomc.h"
#include "platform/mailslot.h"
#include "platform/oserror.h"
#include "platform/sysinfo.h"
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

// Marks of this process's own, apart from the run-wide ones, for the tests
// of the search: numbers another process holds are neither taken nor faked.
struct PrivateSearch {
    std::string prefix = "\\\\.\\mailslot\\twintest_search" + std::to_string(plat::proc_id()) + "_";
    std::vector<plat::mailslot *> marks;
    ~PrivateSearch() {
        for (plat::mailslot *m : marks) plat::mailslot_close(m);
    }
    int take(int wanted) { return twintest::take_free_instance(wanted, prefix, marks); }
    std::string failure(int wanted) {
        try {
            take(wanted);
        } catch (const std::exception &e) {
            return e.what();
        }
        return "";
    }
};

// In every domain the tests use. The left-over daemon is faked on a number
// this process holds, so that no other run makes or meets it.
TEST(TestInstance, LeftoverDaemonIsPassedOver) {
    const int mine = twintest::test_instance(4171);
    for (int domain : twintest::kTestDomains) {
        SCOPED_TRACE("domain " + std::to_string(domain));
        plat::mailslot *d = leftover_daemon(domain, mine);
        ASSERT_NE(d, nullptr) << plat::err_system();
        PrivateSearch search;
        const int n = search.take(mine);
        plat::mailslot_close(d);
        EXPECT_NE(n, mine);
        EXPECT_EQ((n - mine) % 10000, 0) << n;
    }
}

TEST(TestInstance, NoneFreeFailsNamingTheNumber) {
    const int wanted = 4179;
    PrivateSearch search;
    for (int k = 0; k < twintest::kInstanceTries; ++k) {  // every mark held as another process would
        std::string mark = search.prefix + std::to_string(wanted + k * 10000);
        plat::mailslot *m = plat::mailslot_create(mark.c_str(), 16, 0, false);
        ASSERT_NE(m, nullptr) << k << ": " << plat::err_system();
        search.marks.push_back(m);
    }
    const std::string why = search.failure(wanted);
    EXPECT_NE(why.find("for 4179: 4179 to "), std::string::npos) << why;
    EXPECT_NE(why.find(" held by other processes"), std::string::npos) << why;
}

// Only another holder passes a number over: any other failure to make the
// mark stops the search, naming the system's error.
TEST(TestInstance, MarkThatCannotBeMadeNamesTheError) {
    PrivateSearch search;
    search.prefix += std::string(300, 'x');  // longer than any mailslot name may be
    const std::string why = search.failure(4178);
    EXPECT_NE(why.find("for 4178: the mark "), std::string::npos) << why;
    EXPECT_NE(why.find(" could not be made: "), std::string::npos) << why;
    EXPECT_NE(why.find("(error "), std::string::npos) << why;
    EXPECT_EQ(why.find("held by other processes"), std::string::npos) << why;
}

}  // namespace
