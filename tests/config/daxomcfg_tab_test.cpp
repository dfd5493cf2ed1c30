// Configuration tables and unit contexts: host choice, path walk, CTQM
// flags, virtual-storage lookups and the unit accessors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_host.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "config/daxomcfg_vdkc.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "foundation/shellutil.h"
#include "platform/sysinfo.h"

namespace {

// The record starts zeroed and the port goes in byte by byte, high byte first, so 5000 (0x1388) is
// stored as 0x13, 0x88 whatever the machine's byte order. Tests hand the record to a group with
// cfg_grp_addhost and leave it there; one that joins no group must be freed by its test, as
// HostChoiceSequence does with its fourth address.
cfg_host *host(uint8_t last, int port) {
    auto *h = static_cast<cfg_host *>(calloc(1, sizeof(cfg_host)));
    h->addr.family = 2;
    h->addr.v4[0] = 10;
    h->addr.v4[3] = last;
    auto *pb = reinterpret_cast<uint8_t *>(&h->addr.port);
    pb[0] = static_cast<uint8_t>(port >> 8);
    pb[1] = static_cast<uint8_t>(port);
    return h;
}

// Port 255 is set by hand because calloc would leave 0, which reads as a real port. cmddev_port
// returns the same 255 for a name it does not know.
cmddev_path *path(const char *name, int unit) {
    auto *p = static_cast<cmddev_path *>(calloc(1, sizeof(cmddev_path)));
    snprintf(p->name, sizeof p->name, "%s", name);
    p->unit = unit;
    p->port = 255;
    return p;
}

// The tables under test are global, so they are reset both before and after a test: neither
// records left by an earlier suite nor those of this one can reach the next.
struct TabFixture : ::testing::Test {
    void SetUp() override {
        daxomcfg_reset();
        dg_setsink(sink, sink);
    }
    void TearDown() override {
        dg_setsink(nullptr, nullptr);
        daxomcfg_reset();
        // The environment is not part of what a table reset covers. Without this line a CTQM case
        // that set the variable could change the flags seen by later tests.
        plat::env_set("DAXOM_CTQM_DISABLE", nullptr);
    }
    static int sink(const char *) { return 1; }
    // Host addresses A, B, C (10.0.0.1-3) in group g, all registered.
    std::vector<cfg_sockaddr *> abc(const char *g) {
        // The pointers returned point into the host records themselves, so they can be compared
        // with what the choice functions return, but they are good just as long as the group keeps
        // those records.
        std::vector<cfg_sockaddr *> v;
        int err = 0;
        for (uint8_t i = 1; i <= 3; i++) {
            cfg_host *h = host(i, 5000);
            // EXPECT is used since an ASSERT returns without a value and does not compile in a
            // function that returns one.
            EXPECT_EQ(cfg_grp_addhost(g, h, &err), 0);
            v.push_back(&h->addr);
        }
        return v;
    }
    // Two steps: the contexts are allocated, then the count of units in use is set. The range
    // checks below rely on it, for example units(2) makes 0 and 1 valid and 2 the first ID without
    // a unit. A failed ASSERT leaves this helper, not the calling test.
    void units(int n) {
        ASSERT_EQ(unit_table_alloc(n), 0);
        cfg_set_punit_count(n);
    }
};

// With no current address the choice starts at the first host, and from A it moves to B. The
// status change in the middle matters: the choices after it depend on A being untried.
TEST_F(TabFixture, HostChoiceSequence) {
    auto v = abc("g");
    cfg_sockaddr *A = v[0], *B = v[1], *C = v[2];
    EXPECT_EQ(daxonxhst("g", nullptr), A);
    EXPECT_EQ(daxonxhst("g", A), B);
    EXPECT_EQ(daxosethststat("g", A, HST_UNTRIED), 0);
    EXPECT_EQ(daxonxhst("g", C), A);  // the untried address wins, searched from the start
    // C is the last address, so a plain step forward gives null, while daxonxhstfirst goes back
    // round to A from the same place.
    EXPECT_EQ(daxonxhstaddr("g", C), nullptr);
    EXPECT_EQ(daxonxhstfirst("g", C), A);
    EXPECT_EQ(daxonxhstaddr("g", A), B);
    EXPECT_EQ(daxonxhst("nosuch", nullptr), nullptr);
    EXPECT_EQ(daxosethststat("nosuch", A, 0), -1);
    EXPECT_EQ(daxosethststat("g", nullptr, 0), -1);
    cfg_host *other = host(9, 5000);
    EXPECT_EQ(daxosethststat("g", &other->addr, 0), -1);
    free(other);
}

// With nowhere else to go, failover returns the address it started from. Its state must end as
// registered, not failed, or the next daxonxhst would have no usable address to give.
TEST_F(TabFixture, FailoverWithOneAddressComesBackToIt) {
    int err = 0;
    cfg_host *h = host(1, 5000);
    ASSERT_EQ(cfg_grp_addhost("g", h, &err), 0);
    EXPECT_EQ(daxohstfailover("g"), &h->addr);
    EXPECT_EQ(h->state, HST_REGISTERED);
    EXPECT_EQ(daxonxhst("g", nullptr), &h->addr);
}

// No host has been chosen yet, so failover treats A as the one that failed and returns B. States
// are matched by address value, not by record, which is why the separate record in group h changes
// as well.
TEST_F(TabFixture, FailoverMovesOnAndMarksSharedAddressesEverywhere) {
    auto v = abc("g");
    int err = 0;
    cfg_host *shared = host(1, 5000);  // A again, in another group
    ASSERT_EQ(cfg_grp_addhost("h", shared, &err), 0);
    EXPECT_EQ(daxohstfailover("g"), v[1]);
    EXPECT_EQ(shared->state, HST_FAILED);
    // A different port is another address.
    cfg_host *port2 = host(1, 5001);
    ASSERT_EQ(cfg_grp_addhost("k", port2, &err), 0);
    EXPECT_EQ(daxosethststat("g", v[0], HST_UNTRIED), 0);
    EXPECT_EQ(shared->state, HST_UNTRIED);
    EXPECT_EQ(port2->state, HST_REGISTERED);
}

TEST_F(TabFixture, PathWalkVisitsEachPathTwiceThenStops) {
    units(2);
    // Q1 of unit 1 is placed between the two paths of unit 0, so the walk has to skip a foreign
    // path instead of taking the next one in the list.
    cmddev_add(path("P1", 0));
    cmddev_add(path("Q1", 1));
    cmddev_add(path("P2", 0));
    std::vector<std::string> seen;
    // Each call gets the name returned by the one before, and null starts the walk. The retry
    // counter of the unit lets the list be passed a second time before null ends it.
    for (char *p = cmddev_altpath(nullptr, 0); p; p = cmddev_altpath(p, 0)) {
        seen.push_back(p);
        // Four names are expected. The bound ends the test at the tenth, so a walk that fails to
        // stop does not hang the run.
        ASSERT_LT(seen.size(), 10u);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"P1", "P2", "P1", "P2"}));
    // The counter must be back at 0 once the walk has ended, otherwise the next walk on this unit
    // would be cut short.
    EXPECT_EQ(*punit_retry_ref(0), 0);
    // A ready path is preferred.
    cmddev_setready(cmddev_find("P2"), 1);
    EXPECT_STREQ(cmddev_altpath(nullptr, 0), "P2");
    // P2 comes first although P1 was added earlier, because it is ready. From a given path
    // cmddev_nextpath goes round the unit's paths: P2 gives P1 and P1 gives P2.
    EXPECT_STREQ(cmddev_nextpath(nullptr, 0), "P2");
    EXPECT_STREQ(cmddev_nextpath(cmddev_find("P2"), 0), "P1");
    EXPECT_STREQ(cmddev_nextpath(cmddev_find("P1"), 0), "P2");
    EXPECT_EQ(cmddev_nextpath(cmddev_find("Q1"), 1), nullptr);  // the unit's only path
    EXPECT_EQ(cmddev_nextpath(nullptr, 2), nullptr);           // no such unit
    // The variant without wrapping reports the end of the list with an empty string, not with
    // null, so a caller has to test the first character.
    EXPECT_STREQ(cmddev_altpath_nowrap(cmddev_find("P2"), 0), "");
    // 255 comes back for an unknown name as well as for a known path whose address is not set, so
    // the value alone does not tell the two apart.
    EXPECT_EQ(cmddev_port("nosuch"), 255);
    EXPECT_EQ(cmddev_tid("nosuch"), 255);
    EXPECT_EQ(cmddev_port("P1"), 255);
    *cmddev_addr_ref(cmddev_find("P1")) = 7;
    EXPECT_EQ(cmddev_port("P1"), 7);
}

// The flags are set on P1 alone, and the unit still reports 1, so one flagged path is enough here.
// IDs outside the table, -1 and 5, give 0 instead of reading a context.
TEST_F(TabFixture, CommandDeviceFlagsAndPreviousOpenPath) {
    units(1);
    cmddev_add(path("P1", 0));
    cmddev_add(path("P2", 0));
    *cmddev_flag4_ref(cmddev_find("P1")) = 1;
    *cmddev_protect_ref(cmddev_find("P1")) = 1;
    EXPECT_EQ(unit_cmddev_flag4(0), 1);
    EXPECT_EQ(unit_cmddev_protect(0), 1);
    EXPECT_EQ(unit_cmddev_flag4(-1), 0);
    EXPECT_EQ(punit_cmddev_flag4(0), 1);
    EXPECT_EQ(unit_cmddev_flag4(5), 0);
    *punit_curcmddev_ref(0) = cmddev_find("P1");
    // Null asks for the unit's current command device. Passing P1 asks for another path, and P2
    // counts just after its opened field has been set, hence null first and P2 afterwards.
    EXPECT_EQ(daxocmddev(nullptr, 0), cmddev_find("P1"));
    EXPECT_EQ(daxocmddev(cmddev_find("P1"), 0), nullptr);  // P2 never opened
    *cmddev_opened_ref(cmddev_find("P2")) = 255;
    EXPECT_EQ(daxocmddev(cmddev_find("P1"), 0), cmddev_find("P2"));
}

// Expected rule: an active mode is returned as the flags, so mode 2 gives 2 and mode 1 gives 1
// even when mixed. With mode 0, or mode 1 switched off by the environment variable, the flags are
// 128 for a mixed group and 0 otherwise, and the mode reads 0.
struct CtqmCase {
    int mode;
    int mixed;
    bool disable;
    int flags, modeval;
};
TEST_F(TabFixture, CtqmFlags) {
    const CtqmCase cases[] = {
        {0, 1, false, 128, 0}, {0, 0, false, 0, 0}, {1, 1, true, 128, 0},
        {1, 0, true, 0, 0},    {1, 1, false, 1, 1}, {2, 0, false, 2, 2},
    };
    int err = 0;
    for (const auto &c : cases) {
        // The same group name serves all cases. Both fields and the variable are set anew each
        // time, so no case depends on the one before it.
        cfg_grp *g = cfg_grp_make("g", &err);
        g->ctqmmode = c.mode;
        g->mixed = c.mixed;
        if (c.disable)
            plat::env_set("DAXOM_CTQM_DISABLE", "1");
        else
            plat::env_set("DAXOM_CTQM_DISABLE", nullptr);
        EXPECT_EQ(cfg_grp_ctqmflags("g"), c.flags) << c.mode << c.mixed << c.disable;
        EXPECT_EQ(cfg_grp_ctqmmode("g"), c.modeval);
    }
    // An unknown group gives -1, which keeps it apart from 0, a known group without flags.
    EXPECT_EQ(cfg_grp_ctqmflags("none"), -1);
}

TEST_F(TabFixture, DeviceLookupsAndIterators) {
    int err = 0;
    // Builds a device and adds it to a group in one step. A serial or unit of -1 stands for a
    // value not yet resolved, as with a's serial and b's unit.
    auto dev = [&](const char *g, const char *n, int serial, int ldev, int unit) {
        auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
        snprintf(d->name, sizeof d->name, "%s", n);
        d->serial = serial;
        d->ldev = ldev;
        d->unit = unit;
        EXPECT_EQ(cfg_grp_adddev(g, d, &err), 0);
        return d;
    };
    cfg_dev *a = dev("g", "a", -1, 0, 0);
    cfg_dev *b = dev("g", "b", 64015, 10, -1);
    cfg_dev *c = dev("g", "c", 64015, 10, 1);
    // The number is read from these two bytes with the high byte first: 0x01, 0x02 gives 0x102,
    // which is 258.
    a->ldevblk[382] = 0x01;
    a->ldevblk[383] = 0x02;
    EXPECT_EQ(cfg_dev_find_ldev(64015, 10), c);  // b is not resolved yet
    EXPECT_EQ(cfg_dev_slprno(a->name), 0x102);
    // The walk is continued from the name field of the record itself. Devices come back in the
    // order they were added, and null follows the last one.
    EXPECT_STREQ(cfg_grp_nextdev("g", b->name), "c");
    EXPECT_EQ(cfg_grp_nextdev("g", c->name), nullptr);
    EXPECT_EQ(cfg_grp_finddev(cfg_grp_find("g"), "b"), b);
    EXPECT_EQ(cfg_dev_find("zz"), nullptr);
    EXPECT_STREQ(cfg_devrec_grpname(c), "g");
    EXPECT_EQ(cfg_dev_unitchained(a->name), 0);
    // The per-unit chain.
    cfg_grp *g = cfg_grp_find("g");
    // A ring of one entry whose head sits inside the group record: c's forward link leads back to
    // the head, and reaching the head is what makes the next step return null.
    g->devs.unext = c;
    c->uprev = &g->devs;
    c->unext = &g->devs;
    EXPECT_STREQ(cfg_grp_nextunitdev("g", nullptr), "c");
    EXPECT_EQ(cfg_grp_nextunitdev("g", c->name), nullptr);
    EXPECT_EQ(cfg_dev_unitchained(c->name), 64);
}

// Fills 200 groups with 100 devices each. Every add looks its group up by name, so a search
// through the whole list would make the fill grow with the square of the size. Nothing here
// measures time; a slow lookup shows as a slow test.
TEST_F(TabFixture, LookupsStayFastWithManyDevices) {
    int err = 0;
    char name[32];
    for (int i = 0; i < 20000; i++) {
        auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
        snprintf(d->name, sizeof d->name, "dev%d", i);
        snprintf(name, sizeof name, "grp%d", i / 100);
        ASSERT_EQ(cfg_grp_adddev(name, d, &err), 0);
    }
    // The last device falls in the last group: 19999 / 100 is 199.
    EXPECT_STREQ(cfg_dev_grpname(cfg_dev_findname("dev19999")), "grp199");
    EXPECT_STREQ(cfg_grp_next("grp198", 0), "grp199");
}

// The indexes a reset keeps shrink and grow again with the next fill.
TEST_F(TabFixture, LookupsHoldAcrossResetsOfOtherSizes) {
    char name[32];
    // The sizes go down and up so that small rounds follow large ones. A name such as dev50
    // existed in the round of 20000 and must be gone in the round of 50.
    for (int n : {20000, 50, 3000, 50}) {
        SCOPED_TRACE(n);
        daxomcfg_reset();
        int err = 0;
        for (int i = 0; i < n; i++) {
            auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
            snprintf(d->name, sizeof d->name, "dev%d", i);
            snprintf(name, sizeof name, "grp%d", i / 100);
            ASSERT_EQ(cfg_grp_adddev(name, d, &err), 0);
        }
        for (int i = 0; i < n; i++) {
            snprintf(name, sizeof name, "dev%d", i);
            ASSERT_NE(cfg_dev_find(name), nullptr) << name;
        }
        snprintf(name, sizeof name, "dev%d", n);
        EXPECT_EQ(cfg_dev_find(name), nullptr);
        // The last group in use comes from the last device: for 3000 devices that is 2999 / 100 =
        // 29, so grp29 must be found and grp30 must not.
        snprintf(name, sizeof name, "grp%d", (n - 1) / 100);
        EXPECT_NE(cfg_grp_find(name), nullptr);
        snprintf(name, sizeof name, "grp%d", (n - 1) / 100 + 1);
        EXPECT_EQ(cfg_grp_find(name), nullptr);
    }
}

// A device looked up by a name wherever the caller keeps it: the record's
// own field, a stack or heap buffer, or inside another record (an address
// among the records' own, a copy all the same). Devices come out of the
// tables' blocks as the reader's do; one group also has a chain-1 copy from
// the arrays, its records allocated one by one, half of them under names
// of chain 0. Rounds of other sizes reuse the blocks after each reset.
TEST_F(TabFixture, DeviceFoundByNameWhereverTheCallerKeepsIt) {
    enum where { own, stack, heap, in_record };
    const struct {
        const char *what;
        where at;
    } places[] = {{"own field", own}, {"stack", stack}, {"heap", heap}, {"in a record", in_record}};
    // Kept across the reset on purpose: it points into a block that the tables hold on to, so the
    // address may be a live name field again in the next round or unused memory.
    char *before = nullptr;  // a name field of the round before
    for (int n : {3000, 40, 700}) {
        SCOPED_TRACE(n);
        daxomcfg_reset();
        int err = 0;
        char grp[CFG_NAMESZ];
        std::vector<cfg_dev *> conf, arr;
        for (int i = 0; i < n; i++) {
            // Taken from the tables' own blocks, not from calloc as in the tests above, since the
            // lookup has to recognise addresses inside those blocks.
            cfg_dev *d = cfg_dev_alloc();
            ASSERT_NE(d, nullptr);
            snprintf(d->name, sizeof d->name, "dev%d", i);
            // Units start at 1 because 0 is what the accessor gives for a name that is no record's
            // own field. A device on unit 0 could not be told from a refusal.
            d->unit = i + 1;
            snprintf(grp, sizeof grp, "grp%d", i / 100);
            ASSERT_EQ(cfg_grp_adddev(grp, d, &err), 0);
            conf.push_back(d);
        }
        auto *g1 = static_cast<cfg_grp *>(calloc(1, sizeof(cfg_grp)));
        snprintf(g1->name, sizeof g1->name, "grp0");
        // An empty ring is a head linked to itself. Without this the insertion below would write
        // through a null pointer for the first device.
        g1->devs.next = g1->devs.prev = &g1->devs;
        for (int i = 0; i < 20; i++) {
            auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
            // Odd entries share a name with a device of chain 0 (dev1, dev3), even ones (arr0,
            // arr2) exist in chain 1 alone. The units from 10000 up cannot match any of chain 0,
            // whose highest is 3000.
            snprintf(d->name, sizeof d->name, i % 2 ? "dev%d" : "arr%d", i);
            d->unit = 10000 + i;
            d->prev = g1->devs.prev;
            d->next = &g1->devs;
            // The old tail is linked to the new record before the head's back link moves. The
            // other way round the tail would be lost and the record would point to itself.
            g1->devs.prev->next = d;
            g1->devs.prev = d;
            arr.push_back(d);
        }
        ASSERT_EQ(cfg_grp_link("grp0", g1), 0);
        ASSERT_EQ(cfg_dev_find_fromdkc("arr0"), arr[0]);  // chain 1 indeed
        // The name field of a record of the round before is now the field
        // of the record handed out there again, or a copy like any other.
        if (before) {
            // Set if a record of this round was handed out at the old address. In the round of 40,
            // where the old name was number 1517, none need be there; the field then gets the text
            // dev39 and must act as a plain copy.
            cfg_dev *there = nullptr;
            for (cfg_dev *d : conf)
                if (d->name == before) there = d;
            if (!there) snprintf(before, CFG_NAMESZ, "dev%d", n - 1);
            EXPECT_EQ(cfg_dev_unitid(before), there ? there->unit : 0);
            EXPECT_EQ(cfg_dev_find(before), there ? there : conf[n - 1]);
        }
        std::vector<char> heapbuf(CFG_NAMESZ);
        char stackbuf[CFG_NAMESZ];
        std::vector<cfg_dev *> all = conf;
        all.insert(all.end(), arr.begin(), arr.end());
        for (const auto &pl : places) {
            SCOPED_TRACE(pl.what);
            for (size_t i = 0; i < all.size(); i++) {
                cfg_dev *d = all[i];
                bool chain1 = i >= conf.size();
                for (bool missing : {false, true}) {
                    // The own field cannot hold a missing name without renaming the record, so
                    // that combination is left out.
                    if (pl.at == own && missing) continue;
                    std::string text = std::string(missing ? "x" : "") + d->name;
                    char *p = d->name;
                    if (pl.at == stack) p = stackbuf;
                    if (pl.at == heap) p = heapbuf.data();
                    // The name is written into the LDEV block of another record, so no device name
                    // is overwritten. The multiplier 37 varies the offset from record to record,
                    // and the modulus leaves room for a full name before the block ends.
                    if (pl.at == in_record)
                        p = reinterpret_cast<char *>(conf[(i + 1) % conf.size()]->ldevblk) +
                            i * 37 % (CFG_LDEVBLKSZ - CFG_NAMESZ);
                    // The record's own field already holds the text, and copying it onto itself
                    // would destroy nothing but test nothing either. The extra byte is the
                    // terminating zero.
                    if (p != d->name) memcpy(p, text.c_str(), text.size() + 1);
                    // By a copy of the name: the configuration's device of
                    // that name, none for a name only the arrays know.
                    cfg_dev *want = nullptr;
                    // Example with entry 3 of the arrays, named dev3: its own field leads to the
                    // chain-1 record, a copy of the text leads to conf[3]. Entry 4, arr4, is found
                    // by its own field and gives null for a copy.
                    if (pl.at == own && chain1) want = d;
                    else if (!missing && !chain1) want = d;
                    else if (!missing && (i - conf.size()) % 2) want = conf[i - conf.size()];
                    ASSERT_EQ(cfg_dev_find(p), want) << text << " record " << i;
                    // The accessors take only a record's own field.
                    ASSERT_EQ(cfg_dev_unitid(p), pl.at == own ? d->unit : 0) << text << " record " << i;
                }
            }
        }
        // The index has to stay below n in the smallest round: 40 / 2 + 17 is 37.
        before = conf[n / 2 + 17]->name;
    }
}

// Unit contexts -----------------------------------------------------------

TEST_F(TabFixture, VdkcFindUnitSweeps) {
    units(4);
    // Unit 3 is a virtual machine with serial 500 carried by units 0, 1, 2.
    memcpy(punit_serialtext(3), ebcdic_ltoa(500), 12);
    std::vector<vdkc_info *> e;
    for (int u = 0; u < 3; u++) {
        auto *x = static_cast<vdkc_info *>(calloc(1, sizeof(vdkc_info)));
        x->vserial = 500;
        x->punit = u;
        x->vlun_count = 1;
        x->vluns = static_cast<vlun_item *>(calloc(1, sizeof(vlun_item)));
        x->vluns[0].b[1] = static_cast<uint8_t>(u == 2 ? 9 : 7);  // vLDEV 7, 7, 9
        x->vluns[0].b[2] = 4;                                      // vport 4
        // Two different units are involved: the entry goes into the ring of the virtual unit 3,
        // while its punit field names the unit that carries it. vdkc_find_unit returns the
        // carrier.
        ASSERT_EQ(vdkc_info_link(x, 3), 0);
        e.push_back(x);
    }
    vdkc_info *cur = nullptr;
    // A port of -1 matches any port, and a null cursor starts at the head. The cursor is moved to
    // the entry found, so that repeating the call goes on from there.
    EXPECT_EQ(vdkc_find_unit(3, 7, -1, &cur, nullptr), 0);
    EXPECT_EQ(cur, e[0]);
    EXPECT_EQ(vdkc_find_unit(3, 7, 4, &cur, nullptr), 1);
    // Nothing after the cursor: the second sweep starts again at the first.
    EXPECT_EQ(vdkc_find_unit(3, 7, 4, &cur, nullptr), 0);
    EXPECT_EQ(cur, e[0]);
    // No entry has virtual LDEV 8. Failure also clears the cursor, so the next call starts afresh.
    EXPECT_EQ(vdkc_find_unit(3, 8, -1, &cur, nullptr), -1);
    EXPECT_EQ(cur, nullptr);
    // All marked: the first sweep finds nothing, the second returns the
    // first match after the start entry.
    for (auto *x : e) vdkc_info_setmark(x);
    cur = nullptr;
    // The search begins after e[1]: e[2] is passed over because it holds LDEV 9, not 7, and going
    // round the ring then gives e[0].
    EXPECT_EQ(vdkc_find_unit(3, 7, -1, &cur, e[1]), 0);
    EXPECT_EQ(cur, e[0]);
    // Without an LDEV or port to match, the first entry after e[0] is taken, which is carried by
    // unit 1. Port 5 fits none, so marks are ignored in the second sweep but the filters are not.
    EXPECT_EQ(vdkc_find_unit(3, -1, -1, &cur, e[0]), 1);
    EXPECT_EQ(vdkc_find_unit(3, -1, 5, &cur, e[0]), -1);
    // Searching leaves the marks as they were; clearing one takes an explicit call.
    EXPECT_EQ(vdkc_info_mark(e[0]), 1);
    vdkc_info_clrmark(e[0]);
    EXPECT_EQ(vdkc_info_mark(e[0]), 0);
    cur = nullptr;
    EXPECT_EQ(vdkc_find_unit(0, -1, -1, &cur, nullptr), -1);  // empty ring
    EXPECT_EQ(punit_vdkc_unit(3), 0);
    EXPECT_EQ(punit_vdkc_unit(0), -1);
    // The lookup by virtual serial gives the first unit that carries the machine, 0, and not the
    // virtual unit 3 that has the serial as its own.
    EXPECT_EQ(punit_byvserial(500), 0);
    EXPECT_EQ(punit_byvserial(501), -1);
    memcpy(punit_serialtext(1), ebcdic_ltoa(64015), 12);
    EXPECT_EQ(punit_byserial(64015), 1);
    EXPECT_EQ(punit_vdkc_count(0), 1);
}

TEST_F(TabFixture, UnitSsidTable) {
    units(1);
    static uint8_t tbl[2048];
    // One two-byte entry, high byte first, covers 64 LDEVs. LDEV 8191 falls in entry 127 (8191 /
    // 64), at bytes 254 and 255. LDEV 8192 starts entry 128, which is still zero.
    tbl[254] = 0x12;
    tbl[255] = 0x34;
    *punit_ssidtbl_ref(0) = tbl;
    *punit_unitnum_ref(0) = 64;
    struct {
        int ldev, unit, ssid;
    } cases[] = {{8191, 0, 0x1234}, {8192, 0, 0}, {0, 0, 0}, {8191, 1, 0}, {8191, -1, 0}};
    for (const auto &c : cases) EXPECT_EQ(unit_ssid(c.ldev, c.unit), c.ssid) << c.ldev << " " << c.unit;
    *punit_ssidtbl_ref(0) = nullptr;
    EXPECT_EQ(unit_ssid(8191, 0), 0);  // never identified
}

// With the flag at 0 the map is not consulted and 9 passes, but 300 fails since the number must
// lie in 0 to 255. With the flag at 1, bits count from the top of each byte: 0x40 in byte 1 is
// number 9, and 10 is refused. The top bit of byte 0 lets 200 through as well.
TEST_F(TabFixture, SlprPermission) {
    units(1);
    struct {
        uint8_t flag, byte0, byte1;
        int n, ok;
    } cases[] = {
        {0, 0x00, 0x00, 9, 1},   {1, 0x80, 0x00, 200, 1}, {1, 0x00, 0x40, 9, 1},
        {1, 0x00, 0x40, 10, 0},  {1, 0x00, 0x00, 256, 0}, {1, 0x00, 0x00, -1, 0},
        {0, 0x00, 0x00, 300, 0},
    };
    for (const auto &c : cases) {
        *punit_slprflag_ref(0) = c.flag;
        punit_slprmap_ref(0)[0] = c.byte0;
        punit_slprmap_ref(0)[1] = c.byte1;
        // Both entry points have to agree on each case.
        EXPECT_EQ(daxoslprok(c.n, 0), c.ok) << c.n;
        EXPECT_EQ(punit_slprok(c.n, 0), c.ok) << c.n;
    }
    EXPECT_EQ(daxoslprok(1, 7), 0);
}

TEST_F(TabFixture, WwnText) {
    const uint8_t w[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAA, 0x1E, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8};
    // A first byte of 255 is enough to make the name unknown; the other bytes are zero here.
    const uint8_t unknown[16] = {255};
    struct {
        const uint8_t *b;
        int mode;
        const char *text;
    } cases[] = {
        {w, 0, "0123456789aa1ef0"},
        {w, 1, "01:23:45:67:89:aa:1e:f0"},
        {w, 2, "0123456789aa1ef00102030405060708"},
        {w, 3, "01:23:45:67:89:aa:1e:f0:01:02:03:04:05:06:07:08"},
        {unknown, 0, "Unknown           "},
        {unknown, 1, "Unknown                   "},
        {unknown, 2, "Unknown"},
        {unknown, 3, "Unknown"},
        {w, 4, nullptr},
        {w, -1, nullptr},
    };
    // Modes 0 and 1 print 8 bytes, 2 and 3 print 16; the odd ones put colons between bytes. An
    // unknown name is padded with blanks in the short modes but not in the long ones, and a mode
    // outside 0 to 3 gives null.
    for (const auto &c : cases) {
        const char *t = wwn_totext(c.b, c.mode);
        if (c.text)
            EXPECT_STREQ(t, c.text) << c.mode;
        else
            EXPECT_EQ(t, nullptr) << c.mode;
    }
}

TEST_F(TabFixture, UnitValuesAndRangeChecks) {
    units(2);
    uint8_t *s = punit_sdblk108_ref(0);
    const uint8_t v[8] = {0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01};
    memcpy(s, v, 8);
    // 128 agrees with the leading bytes 0x00, 0x80 read high byte first. A unit outside the table
    // gives 0.
    EXPECT_EQ(unit_sdblk108_max(0), 128);
    EXPECT_EQ(unit_sdblk108_max(9), 0);
    // Never answered: serial 999999, versions 255, no virtual serial.
    EXPECT_EQ(unit_vserial(1), -1);
    *punit_vserial_ref(1) = 7;
    // The virtual serial was set to 7 just before, so the -1 read further down shows that the call
    // clears it and not merely that it was unset.
    EXPECT_EQ(punit_setunknown(1), 0);
    EXPECT_EQ(unit_serial(1), 999999);
    EXPECT_EQ(unit_microver_ref(1)[0], 255);
    EXPECT_EQ(unit_microver_ref2(1)[1], 255);
    EXPECT_EQ(unit_vserial(1), -1);
    // Out of range IDs map to no unit.
    EXPECT_EQ(vunit_to_unit(2), 2);
    EXPECT_EQ(vunit_to_unit(-1), 2);
    // -1 means there is no such unit, unlike 999999, which a unit in the table has when it did not
    // answer.
    EXPECT_EQ(unit_serial(2), -1);
    EXPECT_EQ(unit_maxldev(99), 0);
    // The accessors that return a pointer give null for a bad ID, so their callers must check
    // before reading through it.
    EXPECT_EQ(unit_microver_ref(-5), nullptr);
    EXPECT_EQ(punit_maxldev_ref(3), nullptr);
    EXPECT_EQ(vunit_kind(0), 0);
    EXPECT_EQ(unit_to_vunit(1), 1);
    // A virtual machine's size wins over the array's.
    *punit_maxldev_ref(0) = 65280;
    EXPECT_EQ(unit_maxldev(0), 65280);
    // While this field is 0 the array's own size of 65280 applies; once it is set, the smaller
    // 4096 is reported although the first value is still stored.
    punit_ctx(0)->vmaxldev = 4096;
    EXPECT_EQ(unit_maxldev(0), 4096);
}

// With a table present an ID is a row number, and the row names the unit. Row 0 leads to unit 1
// and row 1 to unit 0, so the two directions of the map can be told apart from a plain copy of the
// ID.
TEST_F(TabFixture, VcmdTableMapsUnitIds) {
    units(2);
    ASSERT_EQ(vcmd_alloc(3), 0);
    vcmd_row(0)->unit = 1;
    vcmd_row(1)->unit = 0;
    vcmd_row(2)->unit = 7;  // not a unit in use
    EXPECT_EQ(unit_count(), 3);
    EXPECT_EQ(vunit_to_unit(0), 1);
    // Row 2 names unit 7, which is not in use, and row 3 does not exist. Both end at 2, the first
    // index past the units in use.
    EXPECT_EQ(vunit_to_unit(2), 2);
    EXPECT_EQ(vunit_to_unit(3), 2);
    EXPECT_EQ(unit_to_vunit(0), 1);
    EXPECT_EQ(unit_to_vunit(5), -1);
    EXPECT_EQ(vunit_kind(0), 2);
    EXPECT_EQ(vunit_kind(2), 1);
    *punit_maxdaxo_ref(1) = 4;
    // The unit_ accessor maps its ID first, so ID 0 reads unit 1. The punit_ accessor further down
    // takes the table index as it stands and reads the same value with 1.
    EXPECT_EQ(unit_maxdaxo(0), 4);
    // Growing keeps the contexts and their rings valid.
    vdkc_info *head = punit_vdkc_head(1);
    ASSERT_EQ(unit_table_grow(5), 0);
    EXPECT_EQ(punit_vdkc_head(1), head);
    EXPECT_EQ(punit_maxdaxo(1), 4);
    EXPECT_EQ(cfg_cmd_linecount(), 5);
    // Contexts added by growing are set up too: the virtual serial is -1, not the 0 of plain
    // cleared memory.
    EXPECT_EQ(punit_vserial(4), -1);
}

}  // namespace
