// Port settings and host groups against the scripted array: the golden
// parameter bytes of SET_LUN_PORT and SET_LUN_GRP, and the host-group
// queries in their four forms.
#include <cstring>
#include <memory>

#include "cfgtest.h"
#include "configreq/portgrp.h"
#include "daemonlink/grpctx.h"

using namespace cfgtest;

namespace {

constexpr uint8_t OP_LUN_PORT = 0xE0;
constexpr uint8_t OP_SET_PORT = 0xE2;
constexpr uint8_t OP_GRP_LN = 0xD7;
constexpr uint8_t OP_SET_GRP = 0xE3;
constexpr int PORT = 33;  // the fourth entry of its page

// Neighbouring bytes differ by 7, and a value comes back only after 256 steps, so a block copied
// one byte off does not match. Byte 0 is 0x11, byte 29 is 0xDC (17 + 203 = 220).
uint8_t detail_byte(int i) { return static_cast<uint8_t>(0x11 + i * 7); }

// GET_LUN_PORT/DETAIL: a valid port whose detail block is a known pattern.
void detail_reply(uint8_t *p) {
    std::memset(p, 0, CFG_PARAM_READABLE);
    p[25] = 4;
    for (int i = 0; i < PORT_DETAIL_LEN; ++i) p[PORT_DETAIL_AT + i] = detail_byte(i);
}

struct SetLunPort : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.port = PORT;
        ctx.unit = 1;
        seed();
    }
    // The port's current entry, as GET_LUN_PORT left it.
    void seed() {
        // Two bytes are set although the request has room for the low one only: byte 227 is
        // expected to be 0x34.
        res.mode = 0x1234;
        // Port 33 is entry 3 of its page, so its 16 bytes start at 24 + 48 = 72 in the reply. They
        // hold 0xA0 to 0xAF, which tells the reader of a failure which entry byte went where.
        uint8_t *e = res.reply + 24 + 16 * (PORT % 30);
        for (int i = 0; i < 16; ++i) e[i] = static_cast<uint8_t>(0xA0 + i);
    }
};

struct edit {
    int at;  // parameter byte
    bytes b;
};

// Each case makes one call and compares the whole writable parameter area with a model built in
// three layers: the port's current bytes, the reported detail block if there is one, then the
// edits of the case. A byte changed without being asked for fails the case just as a missing edit
// does.
TEST_F(SetLunPort, GoldenBytes) {
    // Entry bytes 2 to 5 and 7 return to the array at the same distance from 24. Entry byte 6
    // (0xA6) does not: p[30] is sent as 0.
    const bytes current = {0xA2, 0xA3, 0xA4, 0xA5, 0x00, 0xA7};  // p[26..31]
    struct {
        const char *what;
        uint32_t options;
        int32_t operation;
        // Bits choose which detail fields are replaced. Two of them share the four bytes at 11:
        // with 0x5566, bit 0x8000 gives 00 00 55 66 and 0x10000 gives 55 66 00 00. With both set
        // the result is that of 0x10000 alone, so the order in which they are applied matters.
        uint32_t sel;
        std::function<void(cfgreq_ctx &)> set;
        int rc;
        std::vector<edit> edits;  // over the current bytes and, with a detail, the reported block
        const char *line;         // expected in the log
    } cases[] = {
        {"no option: current bytes back", 0, 0, 0, nullptr, 0, {}, nullptr},
        {"option 0x100", 0x100, 0, 0, nullptr, 0, {{26, {0x01}}}, nullptr},
        {"option 0x200", 0x200, 0, 0, nullptr, 0, {{27, {0x02}}}, nullptr},
        {"option 0x400", 0x400, 0, 0, nullptr, 0, {{28, {0x03, 0x04}}}, nullptr},
        {"option 0x800", 0x800, 0, 0, nullptr, 0, {{31, {0x05}}}, nullptr},
        {"detail, no selector", 0, 0x4012, 0, nullptr, 0, {}, nullptr},
        {"IPv4 address", 0, 0x4013, 0x10, [](cfgreq_ctx &c) { strcpy(c.ipv4_addr, "192.168.0.10"); }, 0,
         {{64 + 29, {192, 168, 0, 10}}}, nullptr},
        {"IPv4 mask and gateway", 0, 0x4012, 0x60,
         [](cfgreq_ctx &c) {
             // Selector 0x60 is two bits in one case: the mask goes to detail bytes 33 to 36 and
             // the gateway to 37 to 40, directly behind it.
             strcpy(c.ipv4_mask, "255.255.255.0");
             strcpy(c.ipv4_gw, "10.1.2.3");
         },
         0, {{64 + 33, {255, 255, 255, 0, 10, 1, 2, 3}}}, nullptr},
        {"link-local auto keeps the reported bytes", 0, 0x4012, 0x80,
         [](cfgreq_ctx &c) { strcpy(c.ipv6_local, "auto"); }, 0, {{64 + 58, {0}}}, nullptr},
        {"link-local fe80::1", 0, 0x4012, 0x80, [](cfgreq_ctx &c) { strcpy(c.ipv6_local, "fe80::1"); }, 0,
         {{64 + 58, {1, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}, nullptr},
        {"global 2001:db8::5", 0, 0x4012, 0x100, [](cfgreq_ctx &c) { strcpy(c.ipv6_global, "2001:db8::5"); },
         0, {{64 + 92, {1, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}}}, nullptr},
        {"IPv6 gateway", 0, 0x4012, 0x200, [](cfgreq_ctx &c) { strcpy(c.ipv6_gw, "::2"); }, 0,
         {{64 + 128, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}}, nullptr},
        {"iSNS 10.0.0.1", 0, 0x4012, 0x400, [](cfgreq_ctx &c) { strcpy(c.isns_addr, "10.0.0.1"); }, 0,
         {{64 + 237, {0, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}, nullptr},
        {"iSNS fe80::1", 0, 0x4012, 0x400, [](cfgreq_ctx &c) { strcpy(c.isns_addr, "fe80::1"); }, 0,
         {{64 + 237, {1, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}, nullptr},
        {"values 1 to 4", 0, 0x4012, 0x7800,
         [](cfgreq_ctx &c) {
             // All values are stored high byte first, and the digits differ so that swapped fields
             // are noticed: 0x0102 becomes 1, 2 at detail byte 0, and 0x0304 becomes 3, 4 at 195.
             c.pdet_v1 = 0x0102;
             c.pdet_v2 = 0x0304;
             c.pdet_v3 = 0x0506;
             // The fourth value takes four bytes where the other three take two: 7, 8, 9, 10 at
             // detail bytes 216 to 219.
             c.pdet_v4 = 0x0708090A;
         },
         0, {{64 + 0, {1, 2}}, {64 + 195, {3, 4}}, {64 + 254, {5, 6}}, {64 + 216, {7, 8, 9, 10}}}, nullptr},
        {"value 5 by 0x8000", 0, 0x4012, 0x8000, [](cfgreq_ctx &c) { c.pdet_v5 = 0x5566; }, 0,
         {{64 + 11, {0, 0, 0x55, 0x66}}}, nullptr},
        {"value 5 by 0x10000", 0, 0x4012, 0x10000, [](cfgreq_ctx &c) { c.pdet_v5 = 0x5566; }, 0,
         {{64 + 11, {0x55, 0x66, 0, 0}}}, nullptr},
        {"value 5 by both: the second wins", 0, 0x4012, 0x18000, [](cfgreq_ctx &c) { c.pdet_v5 = 0x5566; }, 0,
         {{64 + 11, {0x55, 0x66, 0, 0}}}, nullptr},
        {"switches on", 0, 0x4012, 0x73000000, [](cfgreq_ctx &c) { c.pdet_bits = 0xFFFFFFFF; }, 0,
         {{64 + 57, {1}}, {64 + 197, {1, 1}}, {64 + 236, {1}}, {64 + 10, {1}}}, nullptr},
        {"switches off", 0, 0x4012, 0x73000000, [](cfgreq_ctx &c) { c.pdet_bits = 0; }, 0,
         {{64 + 57, {0}}, {64 + 197, {0, 0}}, {64 + 236, {0}}, {64 + 10, {0}}}, nullptr},
        {"window 2048", 0x8000, 0x4012, 0x80000000, [](cfgreq_ctx &c) { c.window_size = 2048; }, 0,
         {{64 + 199, {4}}}, nullptr},
        {"window 128", 0x8000, 0x4012, 0x80000000, [](cfgreq_ctx &c) { c.window_size = 128; }, 0,
         {{64 + 199, {0}}}, nullptr},
        {"window selector without a size keeps the code", 0, 0x4012, 0x80000000, nullptr, 0, {}, nullptr},
        {"window 4096", 0x8000, 0x4012, 0x80000000, [](cfgreq_ctx &c) { c.window_size = 4096; }, -3, {},
         "[cfgcmd] designated size(4096) is not valid for window size.\n"},
        {"255.255.255.255 refused", 0, 0x4012, 0x10,
         [](cfgreq_ctx &c) { strcpy(c.ipv4_addr, "255.255.255.255"); }, -3, {},
         "[cfgcmd] Need a valid Address for IPv4. (parameter:255.255.255.255)\n"},
        {"bad link-local refused", 0, 0x4012, 0x80, [](cfgreq_ctx &c) { strcpy(c.ipv6_local, "link"); },
         -3, {}, "[cfgcmd] inet_pton: Unable to resolve 'link' as Link Local Address for IPv6\n"},
        {"bad iSNS refused", 0, 0x4012, 0x400, [](cfgreq_ctx &c) { strcpy(c.isns_addr, "nohost"); }, -3, {},
         "[cfgcmd] inet_pton: Unable to resolve 'nohost' as iSNS Server Address\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ctx.options = c.options;
        ctx.operation = c.operation;
        // ctx keeps addresses and window size from earlier cases; the bits decide whether they are
        // used. The window selector without option 0x8000 runs with 128 still in window_size, and
        // the reported code must survive rather than become 0.
        ctx.detail_sel = c.sel;
        std::memset(&ctx.port_set, 0, sizeof ctx.port_set);
        // Values 1 to 5 show which element lands where: option 0x400 sends elements 2 and 3 in
        // bytes 28 and 29, and 0x800 sends element 4 in byte 31.
        for (int i = 0; i < 5; ++i) ctx.port_set[i] = static_cast<uint8_t>(i + 1);
        // Cleared so that the bits of the "switches on" case cannot carry over. The switches are
        // sent as plain 1 or 0, whichever bit of the mask they come from.
        ctx.pdet_bits = 0;
        if (c.set) c.set(ctx);
        // The call before may have changed res, so mode and port entry are put back for each case.
        seed();
        array_script a;
        a.on(OP_LUN_PORT, -1, 0, detail_reply);
        a.on(OP_SET_PORT, -1, 0);
        a.arm(3);
        log_capture log;
        EXPECT_EQ(lcmd_set_lun_port(&res, "cfgcmd"), c.rc);
        if (c.line) {
            EXPECT_EQ(count_of(log.text(), c.line), 1) << log.text();
        }
        bool detail = c.operation != 0;
        const auto &reqs = a.requests();
        // A refused value is found before the set request goes out. With a detail, the query has
        // already been made by then, so one request remains on record.
        if (c.rc < 0) {
            ASSERT_EQ(reqs.size(), detail ? 1u : 0u);
            continue;
        }
        ASSERT_EQ(reqs.size(), detail ? 2u : 1u);
        const bytes &m = reqs.back();
        EXPECT_EQ(m[160], OP_SET_PORT);
        // Byte 227 is the mode as it stood before the detail query.
        expect_words(m, {-1, PORT, 0, 0, 0, 0x20, 0x34, -1, 1, {0, 0, 0, 0}});
        std::map<int, bytes> want;
        bytes area(CFG_PARAM_WRITABLE, 0);
        for (size_t i = 0; i < current.size(); ++i) area[26 + i] = current[i];
        if (detail)
            for (int i = 0; i < PORT_DETAIL_LEN; ++i) area[static_cast<size_t>(PORT_DETAIL_AT + i)] = detail_byte(i);
        // Applied last, because the edits must win over both the current bytes and the reported
        // block.
        for (const edit &e : c.edits)
            for (size_t i = 0; i < e.b.size(); ++i) area[static_cast<size_t>(e.at) + i] = e.b[i];
        // The auto link-local keeps the 16 bytes the array reported.
        want[0] = area;
        expect_params(m, want);
        // The scripted answer touches neither word, so res gets back what was sent: -1 and the
        // unit from ctx.
        EXPECT_EQ(res.retval, -1);
        EXPECT_EQ(res.ret_unit, 1);
    }
}

TEST_F(SetLunPort, RefusedPortSessionWordsAndBuildOnly) {
    // Port 300 is turned down with -3 before anything reaches the link, and the log names the call
    // once.
    ctx.port = 300;
    {
        array_script a;
        a.arm(2);
        log_capture log;
        EXPECT_EQ(lcmd_set_lun_port(&res, "cfgcmd"), -3);
        EXPECT_EQ(a.requests().size(), 0u);
        EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(SET_LUN_PORT) ERROR :rc = -3\n"), 1);
    }
    ctx.port = PORT;
    ctx.auth = login();
    ctx.unit = 1;
    ctx.reqflags = 0x04;
    ctx.serial = 64015;
    {
        array_script a;
        a.on(OP_SET_PORT, -1, 0);
        a.arm(1);
        ASSERT_EQ(lcmd_set_lun_port(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        // Three parts add up here: the 0x20 that the port requests above also carry, 0x40 that
        // comes with a serial, and the 0x04 from reqflags.
        EXPECT_EQ(m[224], 0x64);
        EXPECT_EQ(bytes(m.begin() + 716, m.begin() + 720), (bytes{0x56, 0x78, 0xAB, 0xCD}));
        // The serial is the last word of the message, high byte first: 64015 is 0xFA0F. Comparing
        // up to m.end() also pins the message length at 756 bytes.
        EXPECT_EQ(bytes(m.begin() + 752, m.end()), (bytes{0x00, 0x00, 0xFA, 0x0F}));
    }
    // Build-only: nothing sent, the words still reported from the buffer.
    ctx.flags = CFGREQ_NOSEND;
    // A unit other than the previous one, and 77 in both result words, make sure that the values
    // checked below were written by this call.
    ctx.unit = 2;
    res.retval = 77;
    res.ret_unit = 77;
    array_script a;
    a.arm(1);
    EXPECT_EQ(lcmd_set_lun_port(&res, "cfgcmd"), 0);
    EXPECT_EQ(a.requests().size(), 0u);
    EXPECT_EQ(res.retval, -1);
    EXPECT_EQ(res.ret_unit, 2);
}

// Without the reported block there is nothing to lay the edits over, so a failed detail query ends
// the call: its -9 is returned unchanged and no set request follows.
TEST_F(SetLunPort, DetailFailurePassedUp) {
    ctx.operation = 0x4012;
    array_script a;
    a.on(OP_LUN_PORT, -1, -9);
    a.arm(2);
    log_capture log;
    EXPECT_EQ(lcmd_set_lun_port(&res, "cfgcmd"), -9);
    EXPECT_EQ(a.requests().size(), 1u);
}

// The code is the number of doublings from 128: 1024 is 128 * 8, hence 3. Sizes outside 128 to
// 2048, and those between two powers such as 1000, give -1, as do zero and negative ones.
TEST(PortWindow, Codes) {
    struct {
        int32_t size;
        int code;
    } cases[] = {{128, 0}, {256, 1}, {512, 2}, {1024, 3}, {2048, 4}, {4096, -1}, {64, -1}, {0, -1}, {-128, -1},
                 {1000, -1}};
    for (const auto &c : cases) EXPECT_EQ(port_window_code(c.size), c.code) << c.size;
}

// Host-group answers: the count, and entries whose first byte names the
// entry's number.
std::function<void(uint8_t *)> grp_page(int count, int served, int page, int per_page, int entry) {
    // Captured by value, since the returned function runs after the arguments of grp_page are
    // gone.
    return [=](uint8_t *p) {
        std::memset(p, 0, CFG_PARAM_READABLE);
        p[2] = static_cast<uint8_t>(served);
        be32_put(p + GRPLN_COUNT_AT, static_cast<uint32_t>(count));
        // Entries that would run past the readable area are left out. Letters go by overall entry
        // number and wrap after 26: the first entry of page 1 with 30 per page is number 30, so 30
        // % 26 = 4 gives 'E'.
        for (int i = 0; i < per_page && 24 + (i + 1) * entry <= CFG_PARAM_READABLE; ++i)
            std::memset(p + 24 + i * entry, 'A' + (page * per_page + i) % 26, static_cast<size_t>(entry));
    };
}

struct GrpLn : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        ctx.port = 17;
        ctx.unit = 0;
        res.mode = 0x05;
    }
};

// To name one group, the call reads page 0 for the count and then the page with the group: group
// 30 is on page 30 / 30 = 1, and with 7 EX entries per page group 8 is on 8 / 7 = 1. The number
// must be below the count, or the result is -51 without a second request.
TEST_F(GrpLn, OneHostGroup) {
    struct {
        const char *what;
        bool ex;
        int served;  // what the array serves to the first request
        int count;
        int hostgrp;
        int rc;
        std::vector<int> pages;  // page words sent
        // The EX call asks in form 1 first. If the array answers in form 0, it starts over at page
        // 0 in form 0, so forms 1, 0, 0 go with pages 0, 0, 1.
        std::vector<int> forms;  // form bytes sent
        size_t name_len;
        int entry_size;
    } cases[] = {
        {"second page", false, 0, 31, 30, 0, {0, 1}, {0, 0}, 16, 99},
        {"count not above", false, 0, 30, 30, -51, {0}, {0}, 0, 99},
        {"EX served", true, 1, 9, 8, 0, {0, 1}, {1, 1}, 64, 64},
        {"EX answered in form 0", true, 0, 31, 30, 0, {0, 0, 1}, {1, 0, 0}, 16, 16},
        {"EX count not above", true, 1, 8, 8, -51, {0}, {1}, 0, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ctx.hostgrp = static_cast<uint16_t>(c.hostgrp);
        // 99 marks the field as untouched: the plain call leaves it alone, while the EX call
        // writes 64 or 16.
        res.entry_size = 99;
        // The name fills its entry and has no terminator in the reply. With 'z' in the whole
        // buffer, a call that added none would yield a string longer than 16 or 64.
        std::memset(res.grp_name, 'z', sizeof res.grp_name);
        array_script a;
        int served = c.served;
        int count = c.count;
        a.on(OP_GRP_LN, -1, 0, [served, count](uint8_t *p) {
            // Must be read before grp_page runs, because that clears the same buffer, request byte
            // included.
            int form = p[1] == 1 && served == 1 ? 1 : 0;
            // Entries name themselves by their slot.
            grp_page(count, form, 0, form ? 7 : 30, form ? 64 : 16)(p);
        });
        a.arm(4);
        EXPECT_EQ(c.ex ? lcmd_get_lun_grp_ln_ex(&res, "cfgcmd") : lcmd_get_lun_grp_ln(&res, "cfgcmd"), c.rc);
        const auto &reqs = a.requests();
        ASSERT_EQ(reqs.size(), c.pages.size());
        for (size_t i = 0; i < reqs.size(); ++i) {
            expect_words(reqs[i], {-1, 17, 0, c.pages[i], 0, 0x20, 0x05, -1, 0, {0, 0, 0, 0}});
            expect_params(reqs[i], {{1, {static_cast<uint8_t>(c.forms[i])}}});
        }
        EXPECT_EQ(res.entry_size, c.entry_size);
        if (c.rc < 0) continue;
        int per = c.name_len == 64 ? 7 : 30;
        // The script uses page 0 letters for whichever page is asked, so the letter follows the
        // slot: group 30 is slot 0, 'A', and EX group 8 is slot 8 % 7 = 1, 'B'.
        char want = static_cast<char>('A' + (c.hostgrp % per) % 26);
        EXPECT_EQ(std::string(res.grp_name), std::string(c.name_len, want));
    }
}

// The number of pages is count / per page + 1, so a full page is followed by one more: 29 groups
// take one page, 30 take two. For EX with 7 per page, 7 groups also take two, 2 * 7 * 64 = 896
// bytes.
TEST_F(GrpLn, Lists) {
    struct {
        const char *what;
        int which;  // 0 list, 1 EX list
        int served;
        int count;
        // The first page alone fixes the size of the list. When page 1 suddenly reports 300
        // instead of 35, the call still stops after two pages and reports 35.
        int later_count;
        int fail_page;
        size_t requests;
        size_t bytes;
        int rc;
        // EX sets 64 on success only; a failure on a later page leaves 16, even though the array
        // served form 1.
        int entry_size;
    } cases[] = {
        {"29 groups, one page", 0, 0, 29, 29, -1, 1, 480, 0, 99},
        {"30 groups, two pages", 0, 0, 30, 30, -1, 2, 960, 0, 99},
        {"count grows between pages", 0, 0, 35, 300, -1, 2, 960, 0, 99},
        {"later page fails", 0, 0, 61, 61, 2, 3, 0, -7, 99},
        {"EX, 7 groups", 1, 1, 7, 7, -1, 2, 896, 0, 64},
        {"EX answered in form 0", 1, 0, 30, 30, -1, 3, 960, 0, 16},
        {"EX later page fails", 1, 1, 7, 7, 1, 2, 0, -7, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A successful case leaves its list in res, so it is released here before the next call.
        cfg_list_free(&res, cfg_target::list);
        res.entry_size = 99;
        array_script a;
        for (int pg = 0; pg < 4; ++pg) {
            int served = c.served, count = pg == 0 ? c.count : c.later_count;
            a.on(OP_GRP_LN, pg, pg == c.fail_page ? -7 : 0, [=](uint8_t *p) {
                int form = p[1] == 1 && served == 1 ? 1 : 0;
                grp_page(count, form, pg, form ? 7 : 30, form ? 64 : 16)(p);
            });
        }
        a.arm(6);
        log_capture log;
        int rc = c.which ? lcmd_get_lun_grp_ln_ex_list(&res, "cfgcmd") : lcmd_get_lun_grp_ln_list(&res, "cfgcmd");
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(a.requests().size(), c.requests);
        EXPECT_EQ(res.entry_size, c.entry_size);
        // A failure on a later page gives up the pages already read: no list, length 0, and one
        // log line that tells the EX form from the plain one.
        if (c.bytes == 0) {
            EXPECT_EQ(res.list, nullptr);
            EXPECT_EQ(res.list_len, 0u);
            EXPECT_EQ(count_of(log.text(), c.which ? "[cfgcmd] L_CMD(GET_LUN_GRP_LN/EX) ERROR :rc = -7\n"
                                                   : "[cfgcmd] L_CMD(GET_LUN_GRP_LN) ERROR :rc = -7\n"),
                      1);
            continue;
        }
        ASSERT_NE(res.list, nullptr);
        EXPECT_EQ(res.list_len, c.bytes);
        EXPECT_EQ(res.count, c.count);
        int entry = res.entry_size == 64 ? 64 : 16;
        int per = entry == 64 ? 7 : 30;
        // Requests and stored pages can differ: EX answered in form 0 makes three requests but
        // stores two pages. The byte limit ends the loop after 960 / (30 * 16) = 2.
        for (size_t i = 0; i < c.requests && (i + 1) * per * entry <= c.bytes; ++i)
            EXPECT_EQ(res.list[i * per * entry], 'A' + (i * per) % 26) << "page " << i;
    }
}

// The port comes from res.at_port here, not from ctx.port. Entries are 80 bytes, six to a page,
// and the larger of the two counts sets the pages: 13 gives 13 / 6 + 1 = 3, or 1440 bytes. Two
// zero counts are a success without a list; an answer in another form than 3 is -46.
TEST_F(GrpLn, AllHostGroups) {
    res.at_port = 40;
    ctx.auth = login();
    ctx.unit = 1;
    // Bits count from the high end of each byte: 0x20 in byte 0 is group 2, 0x01 in byte 2 is 16 +
    // 7 = 23. The request carries them plus one as two-byte numbers, 3 and 24.
    ctx.auth[1].rsg_bitmap[0] = 0x20;  // group 2
    ctx.auth[1].rsg_bitmap[2] = 0x01;  // group 23
    struct {
        const char *what;
        int served;
        int count, count2;
        int rc;
        size_t requests;
        size_t bytes;
    } cases[] = {
        {"both counts 0", 3, 0, 0, 0, 1, 0},
        {"another form served", 1, 5, 5, -46, 1, 0},
        {"second count larger", 3, 5, 13, 0, 3, 1440},
        {"first count larger", 3, 6, 1, 0, 2, 960},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the next line: once the stale pointer is in place, freeing the list
        // would hand the address of res itself to the allocator.
        cfg_list_free(&res, cfg_target::list);
        res.list = reinterpret_cast<uint8_t *>(&res);  // a stale pointer is dropped, not freed
        res.list_len = 1;
        array_script a;
        a.on(OP_GRP_LN, -1, 0, [&c](uint8_t *p) {
            grp_page(c.count, c.served, 0, 6, 80)(p);
            be32_put(p + GRPLN_COUNT2_AT, static_cast<uint32_t>(c.count2));
        });
        a.arm(4);
        EXPECT_EQ(lcmd_get_lun_grp_ln_allhgrp(&res, "cfgcmd"), c.rc);
        ASSERT_EQ(a.requests().size(), c.requests);
        for (size_t i = 0; i < c.requests; ++i) {
            const bytes &m = a.requests()[i];
            expect_words(m, {-1, 40, 0, static_cast<int32_t>(i), 0, 0x20, 0x05, -1, 1, {0, 0, 0, 0}});
            expect_params(m, {{1, {3}}, {6, {0, 3, 0, 24}}});
        }
        if (c.bytes == 0) {
            EXPECT_EQ(res.list, nullptr);
            continue;
        }
        EXPECT_EQ(res.count, c.count);
        EXPECT_EQ(res.count2, c.count2);
        ASSERT_NE(res.list, nullptr);
        EXPECT_EQ(res.list_len, c.bytes);
    }
}

// Two counts from the array: one allocation of the larger, refused here.
TEST_F(GrpLn, AllHostGroupsBufferThatCannotBeHad) {
    // The hook refuses each allocation, so the call must stop with -11 after its first request,
    // before any page is stored.
    cfgpage_set_alloc([](size_t) -> void * { return nullptr; });
    array_script a;
    a.on(OP_GRP_LN, -1, 0, [](uint8_t *p) {
        grp_page(0x7FFFFFFF, 3, 0, 6, 80)(p);
        be32_put(p + GRPLN_COUNT2_AT, 0xFFFFFFFF);
    });
    a.arm(2);
    EXPECT_EQ(lcmd_get_lun_grp_ln_allhgrp(&res, "cfgcmd"), -11);
    // Taken off again before the checks, so that later tests do not run with the refusing
    // allocator.
    cfgpage_set_alloc(nullptr);
    EXPECT_EQ(a.requests().size(), 1u);
    EXPECT_EQ(res.list, nullptr);
    // 0xFFFFFFFF is read as a signed -1, and the count stays readable in res although the call
    // failed.
    EXPECT_EQ(res.count2, -1);
}

// One name comes per request, so three names take exactly three requests, without the extra page
// of the group lists. A count of 0 ends after the first answer and is no error.
TEST_F(GrpLn, IscsiNames) {
    struct {
        const char *what;
        int count;
        int fail;
        size_t requests;
        size_t bytes;
        int rc;
        // The entry size is 223 after a success although the records lie 290 bytes apart in the
        // list; 3 * 290 = 870. No names, or a failure, leave 16.
        int entry_size;
    } cases[] = {
        {"none", 0, -1, 1, 0, 0, 16},
        {"three", 3, -1, 3, 870, 0, 223},
        {"second fails", 3, 1, 2, 0, -7, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        array_script a;
        for (int i = 0; i < 4; ++i)
            a.on(OP_GRP_LN, i, i == c.fail ? -7 : 0, [&c, i](uint8_t *p) {
                grp_page(c.count, 2, 0, 1, 290)(p);
                // grp_page is always called for page 0 and would write the same letter, so the
                // first byte is replaced to tell the names apart.
                p[24] = static_cast<uint8_t>(0x30 + i);
            });
        a.arm(5);
        log_capture log;
        EXPECT_EQ(lcmd_get_lun_grp_ln_iscsiname(&res, "cfgcmd"), c.rc);
        ASSERT_EQ(a.requests().size(), c.requests);
        EXPECT_EQ(a.requests()[0][CFGW_PARAM + 1], 2);
        EXPECT_EQ(res.entry_size, c.entry_size);
        EXPECT_EQ(res.list_len, c.bytes);
        if (c.bytes == 0) {
            EXPECT_EQ(res.list, nullptr);
            continue;
        }
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(res.list[i * 290], 0x30 + i);
    }
}

// The kind is translated, not copied: 1 and 2 change places, 4 becomes 3, and 3, 5, 6 and 7 become
// 0. Kinds 0, 8 and -1 are not refused; the request still goes out, with 0xFF.
TEST_F(GrpLn, SetLunGrpKinds) {
    strcpy(ctx.name_text, "tgt-name");
    strcpy(ctx.iscsi_name, "iqn.2024-01.test:target");
    ctx.hostgrp = 0x0102;
    ctx.unit = 1;
    ctx.auth = login();
    struct {
        int kind;
        int port_type;
        uint8_t code;
    } cases[] = {{0, 1, 0xFF}, {1, 1, 2}, {2, 1, 1}, {3, 1, 0}, {4, 1, 3}, {5, 1, 0}, {6, 1, 0}, {7, 1, 0},
                 {8, 1, 0xFF}, {-1, 1, 0xFF}, {1, 4, 2}, {2, 4, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " type " << c.port_type);
        ctx.kind = c.kind;
        res.port_type = c.port_type;
        array_script a;
        a.on(OP_SET_GRP, -1, 0);
        a.arm(1);
        ASSERT_EQ(lcmd_set_lun_grp(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        expect_words(m, {-1, 17, 0, 0, 0, 0x20, 0x05, -1, 1, {0, 0, 0, 0}});
        std::map<int, bytes> want = {{2, {0x01, 0x02}}, {22, {c.code}}, {472, {0x56, 0x78, 0xAB, 0xCD}}};
        // Names depend on the translated code, not on the kind as given. Code 2 sends the group
        // name at 24, and the iSCSI name at 88 is added only for port type 4; code 1 sends
        // neither, even on type 4.
        if (c.code == 2) {
            want[24] = bytes(ctx.name_text, ctx.name_text + strlen(ctx.name_text));
            if (c.port_type == 4) want[88] = bytes(ctx.iscsi_name, ctx.iscsi_name + strlen(ctx.iscsi_name));
        }
        expect_params(m, want);
    }
}

// This form takes port and unit as arguments and writes its answer to a device record. The 17 and
// the mode 5 of the fixture therefore do not appear in the request.
TEST_F(GrpLn, GetLunGrpIntoDeviceRecord) {
    ctx.serial = 64015;  // the device form never sends one
    auto d = std::make_unique<dev_rec>();
    twintest::link_script link;
    link.reply(0, [](unsigned char *m) {
        be16_put(m + CFGW_PARAM + 6, 0x0A0B);
        // Value and unit are copied in the machine's own byte order, unlike the host group in the
        // parameter area, which is high byte first.
        int32_t v = 4711, u = 5;
        std::memcpy(m + CFGW_VALUE, &v, 4);
        std::memcpy(m + CFGW_UNIT, &u, 4);
    });
    link.reply(-5);
    ASSERT_EQ(lcmd_get_lun_grp(d.get(), 20017, 3, "cfgcmd"), 0);
    ASSERT_EQ(link.requests().size(), 1u);
    const bytes &m = link.requests()[0];
    EXPECT_EQ(m[160], OP_GRP_LN);
    expect_words(m, {-1, 20017, 0, 0, 0, 0x20, 0, -1, 3, {0, 0, 0, 0}});
    expect_params(m, {});
    EXPECT_EQ(d->l_hostgrp, 0x0A0B);
    EXPECT_EQ(d->l_addr_array, 4711);
    EXPECT_EQ(d->l_addr_unit, 5);
    log_capture log;
    EXPECT_EQ(lcmd_get_lun_grp(d.get(), 20017, 3, "cfgcmd"), -5);
    EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(GET_LUN_GRP) ERROR :rc = -5\n"), 1);
    // After the second call fails, the record still holds what the first one stored: results are
    // written only once the request has succeeded.
    EXPECT_EQ(d->l_hostgrp, 0x0A0B);
    EXPECT_EQ(d->l_addr_array, 4711);
}

}  // namespace
