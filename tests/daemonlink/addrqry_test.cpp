// Requests by address, LDEV_MAP and the LDEV discovery with its cache,
// through the responder.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "daemonlink/addrqry.h"
#include "daemonlink/cfgreq.h"
#include "pairfix.h"

namespace {

using namespace pairfix;

// The command body starts 128 bytes into the message and its parameter block at body offset 116,
// so a reply editor that means body byte 159 writes param[159 - 116], which is param[43].
cmd_body *lbody(unsigned char *m) { return reinterpret_cast<cmd_body *>(m + 128); }

// The LDEV cache is reached through free functions and outlives the responder, so it is emptied
// before and after each test. A node left by one test would let a later search answer without a
// request and upset its probe count.
struct AddrQry : PairFixture {
    void SetUp() override {
        PairFixture::SetUp();
        ldev_cache_reset();
    }
    void TearDown() override {
        ldev_cache_reset();
        PairFixture::TearDown();
    }
    // A fresh responder, so that each step counts only its own requests.
    void fresh() {
        // The old responder is destroyed before the new one is built, so two never exist at once;
        // a plain assignment from make_unique would build the new one first. The LDEV cache is
        // left alone, which the cache tests rely on.
        link_.reset();
        link_ = std::make_unique<twintest::link_script>();
    }
};

// ---- SHOWPAIR and GETLDEV by address ----

TEST_F(AddrQry, ShowpairByAddressFillsTheLocalHalf) {
    dev_rec d{};
    d.addr_serial = -1;
    d.l_rsg = 0x305;
    // The record is filled with a non-zero byte so that the string check at the end passes only if
    // the call writes its own terminator.
    memset(d.l_emul, 'x', sizeof d.l_emul);
    s().reply(0, [](unsigned char *m) {
        cmd_body *b = lbody(m);
        b->param[159 - 116] = 42;  // the CTGID
        memset(b->param + 176 - 116, 'E', 16);
    });
    // After the record come port, target, LUN, MU number, extra flag bits, LDEV and unit. The port
    // goes out unchanged, including the 10000 added to 0x11.
    ASSERT_EQ(lcmd_showpair_addr(&d, 0x11 + 10000, 3, 5, 2, 0x01, 0x0456, 4, "cmd"), 0);
    const cmd_body &b = body_of(s().requests().at(0));
    EXPECT_EQ(b.opcode, CMDOP_SHOWPAIR);
    EXPECT_EQ(b.devname[0], 0);
    EXPECT_EQ(b.array_id, -1);
    EXPECT_EQ(b.port, 0x11 + 10000);
    EXPECT_EQ(b.target, 3);
    EXPECT_EQ(b.lun, 5);
    EXPECT_EQ(b.mu_no, 2);
    EXPECT_EQ(b.ldev, 0x0456);
    // The caller's 0x01 is merged with the 0x20 seen in the other requests by address: 0x20 | 0x01
    // = 0x21.
    EXPECT_EQ(b.flags, 0x21);
    // Only the low byte of the record's group word 0x305 travels in this field.
    EXPECT_EQ(b.rsg_lo, 0x05);
    EXPECT_EQ(b.fctbl, -1);
    EXPECT_EQ(b.unit, 4);
    EXPECT_EQ(b.mu_limit, 0xFF);
    EXPECT_EQ(d.l_ctgid, 42);
    EXPECT_EQ(d.l_unit, 4);
    // The reply holds sixteen characters, but twelve are kept and a terminator follows them.
    EXPECT_EQ(std::string(d.l_emul), std::string(12, 'E'));
}

// One GETLDEV request form: the serial put in the record, and the flag byte, big-endian serial
// field and table number expected in the body. The field second selects lcmd_getldev_addr2 instead
// of lcmd_getldev_addr.
struct getldev_case {
    const char *name;
    bool second;
    int32_t serial;
    uint8_t flags;
    uint32_t be624;
    int32_t fctbl;
};
void PrintTo(const getldev_case &c, std::ostream *os) { *os << c.name; }

// Serial -1 means that none is sent: flags stay 0x20 and the serial field is 0. Any other serial
// here adds 0x40, giving 0x60; -2 is sent as it is, so it reads back as 0xFFFFFFFE. The second
// form ignores the serial even when one is set, and sends table number 100 instead of -1.
const getldev_case kGetldev[] = {
    {"noserial", false, -1, 0x20, 0, -1},
    {"serial", false, 64015, 0x60, 64015, -1},
    {"use_last", false, -2, 0x60, 0xFFFFFFFE, -1},
    {"second_never_sends_serial", true, 64015, 0x20, 0, 100},
};

struct Getldev : AddrQry, ::testing::WithParamInterface<getldev_case> {};

TEST_P(Getldev, SerialRuleAndTableNumber) {
    const getldev_case &c = GetParam();
    dev_rec d{};
    d.addr_serial = c.serial;
    s().reply(0, [](unsigned char *m) {
        cmd_body *b = lbody(m);
        // Big-endian words: 0x0001 first, then the LDEV number 0x0708. Byte 258 of the same block
        // is the one that ends up in l_fcaddr.
        b->param[0] = 0;
        b->param[1] = 1;
        b->param[2] = 0x07;
        b->param[3] = 0x08;
        b->param[258] = 0xE8;
    });
    int rc = c.second ? lcmd_getldev_addr2(&d, 0x21, 1, 2, 0, 0, 5, "cmd")
                      : lcmd_getldev_addr(&d, 0x21, 1, 2, 0, 0, 5, "cmd");
    ASSERT_EQ(rc, 0);
    const cmd_body &b = body_of(s().requests().at(0));
    EXPECT_EQ(b.opcode, CMDOP_GETLDEV);
    EXPECT_EQ(b.flags, c.flags);
    EXPECT_EQ(be32_get(b.serial_be), c.be624);
    EXPECT_EQ(b.fctbl, c.fctbl);
    EXPECT_EQ(b.ldev, 0);
    // The serial is used up by one request: whatever it was before, it is 0 afterwards, so a
    // caller must set it again for the next request.
    EXPECT_EQ(d.addr_serial, 0);
    EXPECT_EQ(d.l_unit, 5);
    EXPECT_EQ(d.l_ldevblk[3], 0x08);
    EXPECT_EQ(d.l_fcaddr, 0xE8);
}

INSTANTIATE_TEST_SUITE_P(AddrQry, Getldev, ::testing::ValuesIn(kGetldev),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(AddrQry, FailuresNameTheirRequest) {
    dev_rec d{};
    d.addr_serial = -1;
    // Replies are consumed in the order they are queued, so each of the three calls below gets its
    // own return code and its log line can be told apart.
    s().reply(-4);
    s().reply(-5);
    s().reply(-6);
    EXPECT_EQ(lcmd_showpair_addr(&d, 1, 0, 0, 0, 0, 1, 0, "cmd"), -4);
    EXPECT_EQ(lcmd_getldev_addr(&d, 1, 0, 0, 0, 0, 0, "cmd"), -5);
    EXPECT_EQ(lcmd_ldev_map_dev(&d, 7, 0, "cmd"), -6);
    std::string l = grptest::plain(log());
    EXPECT_NE(l.find("[cmd] L_CMD(SHOWPAIR) ERROR :rc = -4\n"), std::string::npos) << l;
    EXPECT_NE(l.find("[cmd] L_CMD(GETLDEV) ERROR :rc = -5\n"), std::string::npos) << l;
    EXPECT_NE(l.find("[cmd] L_CMD(LDEV_MAP) ERROR :rc = -6\n"), std::string::npos) << l;
}

// ---- LDEV_MAP ----

TEST_F(AddrQry, LdevMapIntoADeviceRecord) {
    dev_rec d{};
    // Both group words start non-zero to show that LDEV -1 clears them. That call succeeds without
    // sending anything.
    d.l_ldevw438 = d.map_rsg = 9;
    EXPECT_EQ(lcmd_ldev_map_dev(&d, -1, 0, "cmd"), 0);
    EXPECT_TRUE(s().requests().empty());
    EXPECT_EQ(d.l_ldevw438, 0);
    EXPECT_EQ(d.map_rsg, 0);

    // Serial -1 sends neither serial flag nor array. A real serial sets 0x40 and leaves the array
    // at -1. Serial -2 sets 0x40 too, but names the array kept in l_addr_array, here 64033.
    struct {
        int32_t serial;
        int32_t array_id;  // body 68 sent
        uint8_t flags;
    } rows[] = {{-1, -1, 0x00}, {64015, -1, 0x40}, {-2, 64033, 0x40}};
    for (auto &r : rows) {
        fresh();
        // Both fields are set again for each row because the call changes them: the serial drops
        // to 0 and the array becomes 64044 from the reply.
        d.addr_serial = r.serial;
        d.l_addr_array = 64033;
        s().reply(0, [](unsigned char *m) {
            cmd_body *b = lbody(m);
            be16_put(b->param + cmd_param_at(572), 1021);
            b->array_id = 64044;
            b->unit = 6;
        });
        ASSERT_EQ(lcmd_ldev_map_dev(&d, 0x0ABC, 3, "cmd"), 0);
        const cmd_body &b = body_of(s().requests().at(0));
        EXPECT_EQ(b.opcode, CMDOP_LDEV_MAP);
        EXPECT_EQ(b.array_id, r.array_id);
        EXPECT_EQ(b.flags, r.flags);
        EXPECT_EQ(b.port, 0);
        EXPECT_EQ(b.ldev, 0x0ABC);
        EXPECT_EQ(b.fctbl, 100);
        EXPECT_EQ(b.unit, 3);
        EXPECT_EQ(b.mu_limit, 0xFF);
        EXPECT_EQ(d.addr_serial, 0);
        EXPECT_EQ(d.map_rsg, 1021);
        EXPECT_EQ(d.l_ldevw438, 1021);
        EXPECT_EQ(d.l_addr_array, 64044);
        EXPECT_EQ(d.l_addr_unit, 6);
    }
}

TEST_F(AddrQry, LdevMapIntoAConfigurationRequest) {
    cfgreq_ctx c{};
    c.ldev = 0x0123;
    c.unit = 2;
    c.serial = 64015;
    cfgreq_res r{};
    r.ctx = &c;
    auto answer = [](unsigned char *m) {
        cmd_body *b = lbody(m);
        // Each parameter byte holds its own index modulo 256, so a copied byte shows where it came
        // from. The two words are written afterwards and replace the pattern at their places.
        for (int k = 0; k < CMD_PARAM_LEN; ++k) b->param[k] = static_cast<uint8_t>(k);
        be16_put(b->param + cmd_param_at(572), 0x0305);
        be16_put(b->param + cmd_param_at(490), 0x0708);
        b->array_id = 64050;
        b->unit = 7;
    };
    s().reply(0, answer);
    ASSERT_EQ(lcmd_ldev_map(&r, "cfg"), 0);
    const cmd_body &b = body_of(s().requests().at(0));
    EXPECT_EQ(b.ldev, 0x0123);
    EXPECT_EQ(b.unit, 2);
    EXPECT_EQ(b.flags, CMDF_SERIAL);
    EXPECT_EQ(be32_get(b.serial_be), 64015u);
    EXPECT_EQ(r.reply[0], 0);
    EXPECT_EQ(r.reply[503], static_cast<uint8_t>(503));
    // The pattern byte at 504 would be 248, so a zero here proves that the copy ended after 504
    // bytes.
    EXPECT_EQ(r.reply[504], 0);  // only the reply area
    EXPECT_EQ(r.retval, 64050);
    EXPECT_EQ(r.ret_unit, 7);

    // The one-LDEV form: -1 only clears the group word.
    r.ldev_rsgid = 5;
    // The request count stays at 1 afterwards, so this call answered without going to the link.
    EXPECT_EQ(lcmd_ldev_map_rsgid(&r, -1, 2, "cfg"), 0);
    EXPECT_EQ(r.ldev_rsgid, 0);
    EXPECT_EQ(s().requests().size(), 1u);

    // A non-zero follow_serial overrides the context's serial for one call. Only when it is a real
    // serial does the request also carry the array kept in retval; a serial taken from the context
    // goes with array -1.
    struct {
        int32_t once, ctx_serial;
        uint8_t flags;
        uint32_t be624;
        int32_t array_id;
    } rows[] = {
        {64020, 64015, 0x40, 64020, 64050},  // one-shot serial with the kept array
        {-1, 64015, 0x00, 0, -1},            // one-shot "none" also silences the context's
        {0, 64015, 0x40, 64015, -1},         // else the context's serial
        {0, -1, 0x00, 0, -1},
    };
    for (auto &row : rows) {
        fresh();
        r.follow_serial = row.once;
        // The kept array is restored for each row, so that the -1 expected in the later rows comes
        // from the serial rule and not from an empty field.
        r.retval = 64050;
        c.serial = row.ctx_serial;
        s().reply(0, answer);
        ASSERT_EQ(lcmd_ldev_map_rsgid(&r, 0x0456, 4, "cfg"), 0);
        const cmd_body &q = body_of(s().requests().at(0));
        EXPECT_EQ(q.ldev, 0x0456);
        EXPECT_EQ(q.unit, 4);
        EXPECT_EQ(q.flags, row.flags) << row.once;
        EXPECT_EQ(be32_get(q.serial_be), row.be624) << row.once;
        EXPECT_EQ(q.array_id, row.array_id) << row.once;
        // The override is cleared even when it was -1, so the following call falls back to the
        // context's serial.
        EXPECT_EQ(r.follow_serial, 0);
        EXPECT_EQ(r.ldev_rsgid, 0x0305);
        EXPECT_EQ(r.count, 0x0708);
    }
    EXPECT_EQ(lcmd_ldev_map(nullptr, "cfg"), -1);
}

// ---- LDEV discovery ----

// One LDEV behind a port address.
struct lu {
    // Values of the answer block, written big-endian at offsets 2, 266, 434 and 438. The last two
    // are the resource group words that the filter tests vary.
    uint16_t ldev;
    uint16_t key2;
    uint16_t rsg434, rsg438;
};
using port_map = std::map<std::pair<int, int>, lu>;  // (target, LUN)

// A simulated port: luns says which addresses hold an LDEV, and answer() turns each probe into a
// GETLDEV reply from it. The port number is not looked at, so the same LUNs appear behind every
// port.
struct Discovery : AddrQry {
    port_map luns;
    uint8_t fcaddr = 0;
    uint16_t width = 0;  // the LUN count word of LUN 0 answers

    // Queues one answer per probe at most.
    void answer(int probes) {
        for (int k = 0; k < probes; ++k)
            s().reply(0, [this](unsigned char *m) {
                // The lambda holds this, so luns, fcaddr and width are read when the reply is
                // made, not when it is queued. The block is cleared first because the reply must
                // not keep bytes of the request.
                cmd_body *b = lbody(m);
                uint8_t *blk = b->param;
                memset(blk, 0, CMD_PARAM_LEN);
                blk[258] = fcaddr;
                if (b->lun == 0) be16_put(blk + 360, width);
                auto it = luns.find({b->target, b->lun});
                // An address without an LDEV still answers with rc 0, but its first word stays 0,
                // where a found LDEV has 1. The scan then goes on to the next LUN.
                if (it == luns.end()) return;
                be16_put(blk, 1);
                be16_put(blk + 2, it->second.ldev);
                be16_put(blk + 266, it->second.key2);
                be16_put(blk + 434, it->second.rsg434);
                be16_put(blk + 438, it->second.rsg438);
            });
    }
    ldev_search search(int ldev, int port = 0x11) {
        ldev_search r{};
        r.ldev = ldev;
        r.unit = 0;
        r.serial = -1;
        r.port = port;
        // Targets 0 to 1 with LUNs 0 to 3 make a full scan 2 * 4 = 8 probes, the count many tests
        // below expect. With a width of 0 in the answers these bounds stay as given.
        r.last_target = 1;
        r.last_lun = 3;
        return r;
    }
    // The (target, LUN) of every probe since the last fresh().
    std::vector<std::pair<int, int>> probes() const {
        std::vector<std::pair<int, int>> v;
        for (const auto &m : s().requests()) v.emplace_back(body_of(m).target, body_of(m).lun);
        return v;
    }
};

TEST_F(Discovery, EmptyPortAddsNothing) {
    // More answers are queued than the scan needs, so the count of 8 is the scan's own limit and
    // not the end of the queue.
    answer(16);
    ldev_search r = search(0x100);
    ASSERT_EQ(ldev_scanaddr("cmd", &r), 0);
    EXPECT_EQ(r.found, nullptr);
    EXPECT_EQ(probes().size(), 8u);
    const cmd_body &b = body_of(s().requests()[0]);
    EXPECT_EQ(b.opcode, CMDOP_GETLDEV);
    EXPECT_EQ(b.port, 0x11);
    EXPECT_EQ(b.mu_no, 0);
    EXPECT_EQ(b.flags, 0x20);
    // Nothing was cached: the same search probes the port again.
    fresh();
    answer(16);
    ASSERT_EQ(ldev_scanaddr("cmd", &r), 0);
    EXPECT_EQ(r.found, nullptr);
    EXPECT_EQ(probes().size(), 8u);
}

TEST_F(Discovery, CacheHitSendsNothing) {
    luns = {{{0, 1}, {0x100, 0, 0, 0}}, {{0, 2}, {0x200, 0, 0, 0}}};
    answer(3);
    ldev_search r = search(0x200);
    r.serial = 64015;
    ASSERT_EQ(ldev_scanaddr("cmd", &r), 0);
    ASSERT_NE(r.found, nullptr);
    EXPECT_EQ(std::make_tuple(r.found->port, r.found->target, r.found->lun, r.found->ldev),
              std::make_tuple(0x11, 0, 2, 0x200));
    // The scan goes through the LUNs of a target in order and stops at the match, so LUN 3 and
    // target 1 are not probed.
    EXPECT_EQ(probes(), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}}));
    EXPECT_EQ(be32_get(body_of(s().requests()[0]).serial_be), 64015u);
    fresh();
    // LDEV 0x100 was not the one asked for, but the scan passed it at LUN 1 and cached it, so this
    // search needs no request.
    ldev_search r2 = search(0x100);
    ASSERT_EQ(ldev_scanaddr("cmd", &r2), 0);
    ASSERT_NE(r2.found, nullptr);
    EXPECT_EQ(r2.found->lun, 1);
    EXPECT_TRUE(s().requests().empty());
    // Another port is not answered from this port's nodes.
    answer(8);
    // Nodes are kept per port. Here the scan finds the LDEV again at (0, 1), after two probes.
    ldev_search r3 = search(0x100, 0x12);
    ASSERT_EQ(ldev_scanaddr("cmd", &r3), 0);
    EXPECT_EQ(probes().size(), 2u);
}

TEST_F(Discovery, SecondKeyMustMatchWhenAsked) {
    // Both LUNs report LDEV 0x100 and differ only in the second key, so the first one must be
    // passed over although its number matches.
    luns = {{{0, 0}, {0x100, 7, 0, 0}}, {{0, 1}, {0x100, 8, 0, 0}}};
    answer(2);
    ldev_search r = search(0x100);
    r.flags = LDEVS_F_KEY2;
    r.key2 = 8;
    ASSERT_EQ(ldev_scanaddr("cmd", &r), 0);
    ASSERT_NE(r.found, nullptr);
    EXPECT_EQ(r.found->lun, 1);
    EXPECT_EQ(r.found->key2, 8);
}

TEST_F(Discovery, PlainPortKeepsItsStartTarget) {
    luns = {{{1, 0}, {0x100, 0, 0, 0}}};
    // Four empty LUNs of target 0 and then the hit at (1, 0) make five probes. Target 1 is then
    // kept as the start for unit 0 and this port.
    answer(5);
    ldev_search r = search(0x100);
    ASSERT_EQ(ldev_scanaddr("cmd", &r), 0);
    ASSERT_NE(r.found, nullptr);
    EXPECT_EQ(ldev_cache_start(0, 0x11), 1);
    // A search for something else continues at target 1.
    fresh();
    // Only the four LUNs of target 1 are left to probe; target 0 is skipped.
    answer(4);
    ldev_search r2 = search(0x999);
    ASSERT_EQ(ldev_scanaddr("cmd", &r2), 0);
    EXPECT_EQ(r2.found, nullptr);
    EXPECT_EQ(probes().front(), std::make_pair(1, 0));
    // A given start target wins.
    fresh();
    answer(8);
    ldev_search r3 = search(0x998);
    // With LDEVS_F_START the search uses its own start_target even when it is 0, so the whole
    // range of 8 is probed again.
    r3.flags = LDEVS_F_START;
    r3.start_target = 0;
    ASSERT_EQ(ldev_scanaddr("cmd", &r3), 0);
    EXPECT_EQ(probes().size(), 8u);
}

struct port_case {
    const char *name;
    int port;
};
void PrintTo(const port_case &c, std::ostream *os) { *os << c.name; }

// Covers ports for which no start target may be kept, though the LDEV itself is still found on
// them.
class NoStartTarget : public Discovery, public ::testing::WithParamInterface<port_case> {};

TEST_P(NoStartTarget, ScansFromTargetZeroAndKeepsNothing) {
    const int port = GetParam().port;
    luns = {{{1, 0}, {0x100, 0, 0, 0}}};
    answer(5);
    ldev_search r = search(0x100, port);
    ASSERT_EQ(ldev_scanaddr("cmd", &r), 0);
    ASSERT_NE(r.found, nullptr);
    EXPECT_EQ(body_of(s().requests()[0]).port, port);
    // All 256 plain ports are checked, so a start stored under a shortened number would show: 300
    // would land on 44, 30017 on 65 and -1 on 255.
    for (int p = 0; p < 256; ++p) EXPECT_EQ(ldev_cache_start(0, p), 0) << p;
    // The next search starts at target 0 again.
    fresh();
    answer(8);
    ldev_search r2 = search(0x999, port);
    ASSERT_EQ(ldev_scanaddr("cmd", &r2), 0);
    EXPECT_EQ(probes().front(), std::make_pair(0, 0));
    EXPECT_EQ(probes().size(), 8u);
}

const port_case kPorts[] = {{"hostgroup", 0x11 + 3 * 10000}, {"port300", 300}, {"unparsable", -1}};
INSTANTIATE_TEST_SUITE_P(Discovery, NoStartTarget, ::testing::ValuesIn(kPorts),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Discovery, FailingProbeStopsAndKeepsWhereItFailed) {
    // Six blank answers cover target 0 and LUNs 0 and 1 of target 1. The seventh probe, (1, 2),
    // fails, so its code is returned and target 1 is kept as the start.
    answer(6);
    s().reply(-5);
    ldev_search r = search(0x100);
    EXPECT_EQ(ldev_scanaddr("cmd", &r), -5);
    EXPECT_EQ(r.found, nullptr);
    EXPECT_EQ(ldev_cache_start(0, 0x11), 1);
    EXPECT_NE(grptest::plain(log()).find("[cmd] L_CMD(GETLDEV) ERROR :rc = -5\n"), std::string::npos);
}

// What the LUN 0 answer and the daemon's table number say, and the last LUN and last target the
// search must hold afterwards.
struct bounds_case {
    const char *name;
    uint8_t fcaddr;
    int fctbl;
    uint16_t width;
    int last_lun, last_target;
};
void PrintTo(const bounds_case &c, std::ostream *os) { *os << c.name; }

// Without a fibre address, or with table 0 or 100, the bounds are 7 and 15. Tables 1 to 3 take the
// width minus one as last LUN; -1 acts as table 1. Table 4 splits the width into targets of 8
// LUNs, rounded up: 16 gives 2 targets, so last target 1, and 20 gives 3, so last target 2. A
// width of 0 leaves the caller's 3 and 1.
const bounds_case kBounds[] = {
    {"no_fibre_address", 0, 1, 16, 7, 15},  {"table1", 0xEF, 1, 16, 15, 125},
    {"table2", 0xEF, 2, 4, 3, 30},          {"table3", 0xEF, 3, 4, 3, 0},
    {"table4_multiple_of_8", 0xEF, 4, 16, 7, 1}, {"table4", 0xEF, 4, 20, 7, 2},
    {"table0", 0xEF, 0, 8, 7, 15},          {"no_table", 0xEF, 100, 8, 7, 15},
    {"no_width", 0xEF, 1, 0, 3, 1},         {"daemon_without_table", 0xEF, -1, 16, 15, 125},
};

struct Bounds : Discovery, ::testing::WithParamInterface<bounds_case> {};

TEST_P(Bounds, FirstLunAnswerSetsTheScanBounds) {
    const bounds_case &c = GetParam();
    daemon_words(0, c.fctbl);
    fcaddr = c.fcaddr;
    width = c.width;
    // The LDEV sits at (0, 0), so a single answer both sets the bounds and ends the search.
    luns = {{{0, 0}, {0x100, 0, 0, 0}}};
    answer(1);
    ldev_search r = search(0x100);
    ASSERT_EQ(ldev_scanaddr("cmd", &r), 0);
    ASSERT_NE(r.found, nullptr);
    EXPECT_EQ(r.last_lun, c.last_lun);
    EXPECT_EQ(r.last_target, c.last_target);
}

INSTANTIATE_TEST_SUITE_P(Discovery, Bounds, ::testing::ValuesIn(kBounds),
                         [](const auto &i) { return std::string(i.param.name); });

struct rsg_case {
    const char *name;
    int32_t serial;  // the unit's login serial; -1: the unit has no record
    uint16_t w434, w438;
    bool visible;
};
void PrintTo(const rsg_case &c, std::ostream *os) { *os << c.name; }

// Without a login, or without a record for the unit, groups 1 to 1023 are hidden while 0 and 1024
// upward stay visible. With a login both words must be allowed by its bitmap: 5 and 5 pass, but 6
// in either word hides the LDEV, and so does 1024.
const rsg_case kRsg[] = {
    {"nologin_group0", 0, 0, 0, true},         {"nologin_group5", 0, 5, 0, false},
    {"nologin_group1023", 0, 0, 1023, false},  {"nologin_group1024", 0, 1024, 0, true},
    {"nologin_group65535", 0, 0, 65535, true}, {"norecord_group5", -1, 5, 0, false},
    {"norecord_group2000", -1, 2000, 0, true}, {"login_allowed", 64015, 5, 5, true},
    {"login_foreign", 64015, 6, 5, false},     {"login_second_word_foreign", 64015, 5, 6, false},
    {"login_group1024", 64015, 1024, 5, false},
};

struct RsgFilter : Discovery, ::testing::WithParamInterface<rsg_case> {};

TEST_P(RsgFilter, ForeignGroupIsNeverCached) {
    const rsg_case &c = GetParam();
    // The first word switches the group checks on; with 0 there the filter is not applied, as the
    // last test shows.
    daemon_words(-1, 1);
    usr_auth_rec *recs = usr_auth_records(1);
    ASSERT_NE(recs, nullptr);
    if (c.serial >= 0) recs[0].serial = c.serial;
    // Bits count from the top of each byte, so group 5 is 0x80 >> 5 = 0x04 in byte 0.
    recs[0].rsg_bitmap[0] = 0x04;  // group 5
    luns = {{{0, 0}, {0x100, 0, c.w434, c.w438}}};
    answer(1);
    ldev_search r = search(0x100);
    r.auth = recs;
    // Only one record was asked for, so unit 9 lies outside the records and stands for a unit
    // without one.
    r.unit = c.serial >= 0 ? 0 : 9;
    r.last_target = 0;
    r.last_lun = 0;
    ASSERT_EQ(ldev_scanaddr("cmd", &r), 0);
    EXPECT_EQ(r.found != nullptr, c.visible);
    // Without the filter's say the LDEV is now cached or still unknown.
    fresh();
    // With the filter off, the request count tells whether the first search cached the LDEV: none
    // if it was visible, one if it was hidden and has to be probed again.
    ldev_search again = r;
    again.auth = nullptr;
    answer(1);
    ASSERT_EQ(ldev_scanaddr("cmd", &again), 0);
    EXPECT_EQ(s().requests().size(), c.visible ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Discovery, RsgFilter, ::testing::ValuesIn(kRsg),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Discovery, FilterOnlyWithChecksOnAndRecords) {
    // Group 6 would be hidden from a login that allows only group 5, as the login_foreign row
    // shows. With the checks off the LDEV is found although records are passed.
    daemon_words(0, 1);  // checks off
    usr_auth_rec *recs = usr_auth_records(1);
    recs[0].serial = 64015;
    luns = {{{0, 0}, {0x100, 0, 6, 0}}};
    answer(1);
    ldev_search r = search(0x100);
    r.auth = recs;
    ASSERT_EQ(ldev_scanaddr("cmd", &r), 0);
    EXPECT_NE(r.found, nullptr);
}

}  // namespace
