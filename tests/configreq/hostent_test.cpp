// Host entries, WWNs, CHAP users, logins and the SLPR check against the
// scripted array.
#include <cstring>
#include <memory>

#include "cfgtest.h"
#include "configreq/hostent.h"
#include "daemonlink/authreq.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairop.h"

using namespace cfgtest;

namespace {

// These codes key the scripted replies given to a.on, and a sent request carries its code in byte
// 160. The usual flow of a test is to script replies, arm the script, run one lcmd_ function, then
// compare the captured request words, the parameter bytes by offset and the results left in res.
constexpr uint8_t OP_GET_HST = 0xE1;
constexpr uint8_t OP_SET_HST = 0xE5;
constexpr uint8_t OP_GET_WWN = 0xC9;
constexpr uint8_t OP_SET_WWN = 0xE4;
constexpr uint8_t OP_LOGIN = 0xD9;
constexpr uint8_t OP_CONF = 0xD8;

// A LUN-style page: the count at p[20..23] and entries whose first byte
// names their page.
std::function<void(uint8_t *)> lun_page(uint32_t count, int page, int entries, int entry) {
    // The arguments are captured by value because the returned function runs later, when the
    // script answers a request and the parameters of lun_page no longer exist.
    return [=](uint8_t *p) {
        be32_put(p + 20, count);
        // The second condition stops before an entry that would run past the readable area. The
        // fullest shapes used here, 60 entries of 8 bytes, 6 of 80 and 10 of 48, end at 24 + 480 =
        // 504. A page is filled whatever the count says, so a count of 59 still comes with 60
        // marked entries.
        for (int i = 0; i < entries && 24 + (i + 1) * entry <= CFG_PARAM_READABLE; ++i)
            p[24 + i * entry] = static_cast<uint8_t>(0x40 + page);
    };
}

struct HostEnt : CfgFixture {
    void SetUp() override {
        // The base runs first so that the values below are the last ones written. They are chosen
        // to show conversions: hostgrp 0x0203 is expected as bytes 02 03, and mode 0x107 as its
        // low byte 07.
        CfgFixture::SetUp();
        ctx.port = 21;
        ctx.hostgrp = 0x0203;
        res.mode = 0x107;
    }
};

TEST_F(HostEnt, GetLunHstPages) {
    // A page holds 60 entries of 8 bytes and the walk takes count / 60 + 1 requests, so 59 entries
    // need one, 60 already need two and 150 need three. The list keeps whole pages: 3 * 480 = 1440
    // bytes for 150 entries.
    struct {
        const char *what;
        uint32_t count;
        // Page whose reply returns -7, or -1 when no page fails.
        int fail;
        // Value of follow_serial before the call. Zero is a plain request, a positive value is
        // sent as the serial, and -1 marks a follow-up that has no serial to send.
        int follow;
        size_t requests;
        size_t bytes;
        int rc;
    } cases[] = {
        {"59 entries, one page", 59, -1, 0, 1, 480, 0},
        {"60 entries, two pages", 60, -1, 0, 2, 960, 0},
        {"150 entries, three pages, follow-up", 150, -1, 64016, 3, 1440, 0},
        {"follow-up without serial", 0, -1, -1, 1, 480, 0},
        {"second page fails", 60, 1, 0, 2, 0, -7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one res, so the previous list is released here. The failing case runs
        // after cases that filled the list and expects a null pointer.
        cfg_list_free(&res, cfg_target::hst_list);
        res.follow_serial = c.follow;
        res.retval = 0x55;
        array_script a;
        // Four pages are scripted although no case should ask for more than three, so a walk that
        // runs too far gets an answer and is caught by the request count.
        for (int pg = 0; pg < 4; ++pg)
            a.on(OP_GET_HST, pg, pg == c.fail ? -7 : 0, [&c, pg](uint8_t *p) {
                // lun_page writes from byte 20 on, so the mode at byte 19 and the twelve host bits
                // at 6 to 17 can be added without disturbing the count or the entries.
                lun_page(c.count, pg, 60, 8)(p);
                p[19] = 0x19;
                for (int i = 0; i < 12; ++i) p[6 + i] = static_cast<uint8_t>(0x60 + i);
            });
        a.arm(5);
        log_capture log;
        EXPECT_EQ(lcmd_get_lun_hst(&res, "cfgcmd"), c.rc);
        // The serial is good for one walk: it must be gone afterwards, on failure too, yet the
        // loop below expects it in the request for each page, so it cannot be cleared after the
        // first.
        EXPECT_EQ(res.follow_serial, 0);
        const auto &reqs = a.requests();
        ASSERT_EQ(reqs.size(), c.requests);
        for (size_t i = 0; i < reqs.size(); ++i) {
            // A follow-up, with or without a serial, sends the preset retval 0x55 in the first
            // word; a plain request sends -1.
            int32_t w196 = c.follow ? 0x55 : -1;
            // 64016 is 0xFA10, which gives 00 00 FA 10 in big-endian order. A positive serial also
            // adds bit 0x40 to the flags, turning 0x20 into 0x60.
            bytes serial = c.follow > 0 ? bytes{0x00, 0x00, 0xFA, 0x10} : bytes{0, 0, 0, 0};
            uint8_t flags = c.follow > 0 ? 0x60 : 0x20;
            expect_words(reqs[i], {w196, 21, 0, static_cast<int32_t>(i), 0, flags, 0x07, -1, 0, serial});
            expect_params(reqs[i], {{2, {0x02, 0x03}}});
        }
        // Page 0 was answered well in this case, but a failure on page 1 must discard what was
        // already collected rather than leave a partial list.
        if (c.rc < 0) {
            EXPECT_EQ(res.hst_list, nullptr);
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(GET_LUN_HST) ERROR :rc = -7\n"), 1);
            continue;
        }
        EXPECT_EQ(res.count, static_cast<int32_t>(c.count));
        EXPECT_EQ(res.hst_mode, 0x19);
        EXPECT_EQ(res.hst_bits[0], 0x60);
        EXPECT_EQ(res.hst_bits[11], 0x6B);
        ASSERT_EQ(res.hst_list_len, c.bytes);
        // Pages are stored 480 bytes apart, so the bytes at 0, 480 and 960 must read 0x40, 0x41
        // and 0x42. That proves both the order and the spacing.
        for (size_t i = 0; i < c.requests; ++i) EXPECT_EQ(res.hst_list[i * 480], 0x40 + i);
    }
}

TEST_F(HostEnt, GetLunHstAtAndHmo) {
    // Port and host group differ from the 21 and 0x0203 set up in ctx, so a request built from ctx
    // instead of the at_ fields would be noticed.
    res.at_port = 9;
    res.at_hostgrp = 0x0405;
    struct {
        const char *what;
        bool hmo;
        // Reply byte 18 selects the layout for the host-bit form: 1 means 32 bits from byte 20, 0
        // means 12 from byte 6. The plain form is given 1 as well and must still read 12 from byte
        // 6.
        uint8_t flag18;
        int first_bit_at;  // reply byte of hst_bits[0]
        int bits;
    } cases[] = {
        {"first page", false, 1, 6, 12},
        {"host bits, long form", true, 1, 20, 32},
        {"host bits, old form", true, 0, 6, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The filler shows how many bits were stored: with the 12-bit layouts, entries 12 to 31
        // must still hold 0xEE.
        std::memset(res.hst_bits, 0xEE, sizeof res.hst_bits);
        array_script a;
        // The long host bits share bytes 20 to 23 with the count.
        uint8_t area[CFG_PARAM_READABLE] = {};
        // Each byte holds its own offset, so a wrong source position shows up as a wrong value.
        // The special bytes are written afterwards because 18 to 23 lie inside this range.
        for (int i = 6; i < 52; ++i) area[i] = static_cast<uint8_t>(i);
        area[18] = c.flag18;
        area[19] = 0x33;
        // 77 is stored as 00 00 00 4D. In the long form these same bytes are expected as hst_bits
        // 0 to 3, while res.count must still read 77.
        be32_put(area + 20, 77);
        area[503] = 0x99;
        a.on(OP_GET_HST, 0, 0, [&area](uint8_t *p) { std::memcpy(p, area, sizeof area); });
        a.arm(1);
        ASSERT_EQ(c.hmo ? lcmd_get_lun_hst_hmo(&res, "cfgcmd") : lcmd_get_lun_hst_at(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        expect_words(a.requests()[0], {-1, 9, 0, 0, 0, 0x20, 0x07, -1, 0, {0, 0, 0, 0}});
        std::map<int, bytes> want = {{2, {0x04, 0x05}}};
        if (c.hmo) want[19] = {1};
        expect_params(a.requests()[0], want);
        EXPECT_EQ(res.count, 77);
        EXPECT_EQ(res.hst_mode, 0x33);
        EXPECT_EQ(res.reply[503], 0x99);
        for (int i = 0; i < 32; ++i) {
            // In the long form bit 10 comes from area[30] and must be 30. In the short layouts bit
            // 10 comes from area[16] and must be 16.
            int want_bit = i < c.bits ? area[c.first_bit_at + i] : 0xEE;
            EXPECT_EQ(res.hst_bits[i], want_bit) << i;
        }
    }
}

// The whole SET_LUN_HST parameter area for the host-entry forms.
TEST_F(HostEnt, SetLunHstForms) {
    // The id is expected at bytes 24 and 25 and the attribute at 26. The name form at the end of
    // the table sends the id without the attribute.
    ctx.hst_id = 0x0A0B;
    ctx.hst_attr = 0x26;
    ctx.set_hst_mode = 0x19;
    ctx.chap_flag = 0x66;
    // Mode 1 is sent as 2, at byte 106, and only in the case that sets options2 0x400 without a
    // name taking over those bytes.
    ctx.chap_mode = 1;
    // The name is longer than the 32 characters that fit, so the test also covers the cut; name32
    // below holds the part that may go out.
    strcpy(ctx.name_text, "a-host-name-that-is-longer-than-thirty-two-characters");
    for (int i = 0; i < 32; ++i) ctx.set_hst_bits[i] = static_cast<uint8_t>(0x80 + i);
    for (int i = 0; i < CFGREQ_GRP_ENTRIES; ++i) ctx.grp_entry_val[i] = 0x100 + i;  // low byte sent
    for (int i = 0; i < CFGREQ_LDEVS; ++i) be16_put(res.ldev_list[i], 0x1000 + static_cast<uint32_t>(i));
    // Expected LDEV list, two big-endian bytes per number: ldevs(3) gives 10 00 10 01 10 02.
    auto ldevs = [](int n) {
        bytes b;
        for (int i = 0; i < n; ++i) {
            b.push_back(0x10);
            b.push_back(static_cast<uint8_t>(i));
        }
        return b;
    };
    // Expected group entries of eight bytes: the low byte of the entry value, a zero, the host
    // group, the host id and two zeros. Entry 1 is 01 00 02 03 0A 0B 00 00.
    auto entries = [](int m) {
        bytes b;
        for (int k = 0; k < m; ++k) {
            bytes e = {static_cast<uint8_t>(k), 0, 0x02, 0x03, 0x0A, 0x0B, 0, 0};
            b.insert(b.end(), e.begin(), e.end());
        }
        return b;
    };
    bytes name32(ctx.name_text, ctx.name_text + 32);
    struct {
        const char *what;
        // The kind is translated into byte 6: 2 becomes 1, 1 becomes 2, 0 becomes 0xFF and 4
        // becomes 3, while 3 leaves the byte zero.
        int kind;
        int count;
        // Entries start at byte 115. With session words the limit is byte 472: 44 entries end at
        // 115 + 352 = 467, but 45 would reach 475 and run into them. Without the words 48 entries,
        // ending at 499, are accepted and 49, ending at 507, are refused.
        int entries;
        bool auth;
        // Option 0x100000 turns the CHAP kind into the host-bits form, code 6. That choice
        // outranks operation 0x4022, which otherwise gives code 7 and the name, as the last case
        // shows.
        uint32_t options, options2;
        int32_t operation;
        // Decides how many host bits go out at byte 20: 's' sends 32, 'r' sends none and the other
        // value tried, 'x', sends the old 12.
        uint8_t bits_form;
        int rc;
        std::map<int, bytes> want;  // without the session words
    } cases[] = {
        {"kind 2, 3 LDEVs, 2 entries", 2, 3, 2, false, 0, 0, 0, 0, 0,
         {{2, {2, 3}}, {6, {1}}, {19, {0x19}}, {24, {0x0A, 0x0B, 0x26}}, {29, {3}}, {30, ldevs(3)},
          {114, {2}}, {115, entries(2)}}},
        {"more than 36 LDEVs send 36", 1, 40, 0, false, 0, 0, 0, 0, 0,
         {{2, {2, 3}}, {6, {2}}, {19, {0x19}}, {24, {0x0A, 0x0B, 0x26}}, {29, {36}}, {30, ldevs(36)}}},
        {"a negative count sends none", 0, -1, 0, false, 0, 0, 0, 0, 0,
         {{2, {2, 3}}, {6, {0xFF}}, {19, {0x19}}, {24, {0x0A, 0x0B, 0x26}}}},
        {"48 entries fit without the session words", 3, 0, 48, false, 0, 0, 0, 0, 0,
         {{2, {2, 3}}, {19, {0x19}}, {24, {0x0A, 0x0B, 0x26}}, {114, {48}}, {115, entries(48)}}},
        {"49 entries refused", 3, 0, 49, false, 0, 0, 0, 0, -3, {}},
        {"44 entries fit with them", 3, 0, 44, true, 0, 0, 0, 0, 0,
         {{2, {2, 3}}, {19, {0x19}}, {24, {0x0A, 0x0B, 0x26}}, {114, {44}}, {115, entries(44)}}},
        {"45 entries refused with them", 3, 0, 45, true, 0, 0, 0, 0, -3, {}},
        {"negative entries refused", 3, 0, -1, false, 0, 0, 0, 0, -3, {}},
        {"CHAP kind", 4, 5, 5, false, 0, 0, 0, 0, 0, {{2, {2, 3}}, {6, {3}}, {19, {0x19}}, {102, {0x66}}}},
        {"CHAP kind with code", 4, 0, 0, false, 0, 0x400, 0, 0, 0,
         {{2, {2, 3}}, {6, {3}}, {19, {0x19}}, {102, {0x66, 0, 0, 0, 2}}}},
        {"host bits 's'", 4, 0, 0, false, 0x100000, 0, 0x4022, 's', 0,
         {{2, {2, 3}}, {6, {6}}, {19, {0x19}}, {20, bytes(ctx.set_hst_bits, ctx.set_hst_bits + 32)}, {102, {0x66}}}},
        {"host bits 'r'", 4, 0, 0, false, 0x100000, 0, 0, 'r', 0,
         {{2, {2, 3}}, {6, {6}}, {19, {0x19}}, {102, {0x66}}}},
        {"host bits, old form", 4, 0, 0, false, 0x100000, 0, 0, 'x', 0,
         {{2, {2, 3}}, {6, {6}}, {19, {0x19}}, {20, bytes(ctx.set_hst_bits, ctx.set_hst_bits + 12)}, {102, {0x66}}}},
        {"name overwrites the CHAP bytes", 4, 0, 0, false, 0, 0x400, 0x4022, 0, 0,
         {{2, {2, 3}}, {6, {7}}, {19, {0x19}}, {24, {0x0A, 0x0B}}, {102, name32}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ctx.kind = c.kind;
        res.count = c.count;
        ctx.grp_entries = c.entries;
        ctx.options = c.options;
        ctx.options2 = c.options2;
        ctx.operation = c.operation;
        ctx.hst_bits_form = c.bits_form;
        ctx.auth = c.auth ? login() : nullptr;
        ctx.unit = c.auth ? 1 : 0;
        array_script a;
        a.on(OP_SET_HST, -1, 0);
        a.arm(1);
        log_capture log;
        EXPECT_EQ(lcmd_set_lun_hst(&res, "cfgcmd"), c.rc);
        if (c.rc < 0) {
            // The entry count is checked before sending, so a refused case must leave no request
            // behind, just one error line.
            EXPECT_EQ(a.requests().size(), 0u);
            EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(SET_LUN_HST) ERROR :rc = -3\n"), 1);
            continue;
        }
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        EXPECT_EQ(m[160], OP_SET_HST);
        expect_words(m, {-1, 21, 0, 0, 0, 0x20, 0x07, -1, c.auth ? 1 : 0, {0, 0, 0, 0}});
        std::map<int, bytes> want = c.want;
        // The session words are expected only when ctx.auth is set, which is why the table leaves
        // them out and they are added here.
        if (c.auth) want[472] = {0x56, 0x78, 0xAB, 0xCD};
        expect_params(m, want);
    }
}

TEST_F(HostEnt, SetLunHstSwitchAndLdev) {
    // Request flag 0x02 is combined with the standing 0x20, which gives the 0x22 expected in the
    // words below.
    ctx.reqflags = 0x02;
    ctx.hst_byte = 0x77;
    // The six bytes go out in reverse order, so 1 to 6 is expected as 6 5 4 3 2 1 after the 0x77
    // at byte 7.
    const uint8_t value[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(ctx.hst_value, value, 6);
    be16_put(res.ldev_list[0], 0x0123);
    // The LDEV form picks its identification from two places of the kept reply: bytes 368 and 369
    // go first, then 24 to 27, together D0 D1 C0 C1 C2 C3 at byte 108.
    for (int i = 0; i < 4; ++i) res.reply[24 + i] = static_cast<uint8_t>(0xC0 + i);
    res.reply[368] = 0xD0;
    res.reply[369] = 0xD1;
    struct {
        const char *what;
        int which;  // 0 switch, 1 ldev
        // Value of port_set[4]: 1 is sent as 1 and 0 as 2. With 7, byte 18 is not among the bytes
        // expected.
        uint8_t set4;
        int kind;
        std::map<int, bytes> want;
    } cases[] = {
        {"switch on", 0, 1, 0, {{2, {2, 3}}, {6, {8}}, {18, {1}}}},
        {"switch off", 0, 0, 0, {{2, {2, 3}}, {6, {8}}, {18, {2}}}},
        {"switch other", 0, 7, 0, {{2, {2, 3}}, {6, {8}}}},
        {"LDEV entry", 1, 0, 1,
         {{6, {4, 0x77, 6, 5, 4, 3, 2, 1}}, {29, {1, 0x01, 0x23}}, {108, {0xD0, 0xD1, 0xC0, 0xC1, 0xC2, 0xC3}}}},
        {"LDEV entry, kind 6", 1, 0, 6,
         {{6, {5, 0x77, 6, 5, 4, 3, 2, 1}}, {29, {1, 0x01, 0x23}}, {108, {0xD0, 0xD1, 0xC0, 0xC1, 0xC2, 0xC3}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ctx.port_set[4] = c.set4;
        ctx.kind = c.kind;
        array_script a;
        a.on(OP_SET_HST, -1, 0);
        a.arm(1);
        ASSERT_EQ(c.which ? lcmd_set_lun_hst_ldev(&res, "cfgcmd") : lcmd_set_lun_hst_switch(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        expect_words(a.requests()[0], {-1, 21, 0, 0, 0, 0x22, 0x07, -1, 0, {0, 0, 0, 0}});
        expect_params(a.requests()[0], c.want);
    }
}

// Device i of a group context: the device's words, the pair request's
// host entry, the session words only while the check is on.
TEST_F(HostEnt, SetLunHstDevice) {
    // The records are kept at hand because the table below changes the serial of record 1, the
    // unit of the tested device.
    usr_auth_rec *recs = login();
    pairop_req req{};
    req.auth_recs = recs;
    req.hst_flags = 0x01;
    const uint8_t value[6] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    std::memcpy(req.hst_value, value, 6);
    // The array starts zeroed, and device 1 is the one filled in, so code that wrongly read device
    // 0 would send zeros. The context holds plain pointers to devs and req, so both must outlive
    // the calls.
    auto devs = std::make_unique<dev_rec[]>(2);
    dev_rec &d = devs[1];
    // The device's port 30021 is expected on the wire as 21.
    d.l_addr.port = 30021;
    d.l_unit = 1;
    d.copy_mode = 0x81;
    d.l_ldevblk[2] = 0x04;
    d.l_ldevblk[3] = 0x56;
    for (int i = 0; i < 4; ++i) d.l_ldevblk[24 + i] = static_cast<uint8_t>(0xB0 + i);
    d.l_ldevblk[368] = 0xE0;
    d.l_ldevblk[369] = 0xE1;
    grp_context g{};
    g.count = 2;
    g.devs = devs.get();
    g.req = &req;
    g.cmdname = "devcmd";
    struct {
        const char *what;
        int mode;        // resource-group check mode
        // A zero serial marks the record as not in use, and then the session words stay out even
        // while the check is on.
        int32_t serial;  // the unit's record
        uint8_t kind;
        bool words;
    } cases[] = {
        {"check on", -1, 64015, 0, true},
        {"check off", 0, 64015, 0, false},
        {"record not in use", -1, 0, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfgperm_force_mode(c.mode);
        recs[1].serial = c.serial;
        req.hst_kind = c.kind;
        array_script a;
        a.on(OP_SET_HST, -1, 0);
        a.arm(1);
        ASSERT_EQ(lcmd_set_lun_hst_dev(&g, 1), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        expect_words(m, {-1, 21, 0, 0, 0, 0x21, 0x81, -1, 1, {0, 0, 0, 0}});
        // The value is reversed as in the ctx form, but byte 7 is zero here. The LDEV number comes
        // from block bytes 2 and 3, giving a list of one entry, 04 56.
        std::map<int, bytes> want = {{6, {static_cast<uint8_t>(c.kind == 2 ? 5 : 4), 0, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11}},
                                     {29, {1, 0x04, 0x56}},
                                     {108, {0xE0, 0xE1, 0xB0, 0xB1, 0xB2, 0xB3}}};
        if (c.words) want[472] = {0x56, 0x78, 0xAB, 0xCD};
        expect_params(m, want);
    }
    // An index outside the table, and the two build-only bits.
    cfgperm_force_mode(0);
    {
        array_script a;
        a.arm(1);
        log_capture log;
        // Valid indexes run from 0 to count - 1, so with two devices both 2 and -1 must be refused
        // before anything is sent.
        EXPECT_EQ(lcmd_set_lun_hst_dev(&g, 2), -3);
        EXPECT_EQ(lcmd_set_lun_hst_dev(&g, -1), -3);
        EXPECT_EQ(a.requests().size(), 0u);
        EXPECT_EQ(count_of(log.text(), "[devcmd] L_CMD(SET_LUN_HST) ERROR :rc = -3\n"), 2);
    }
    // Either bit alone makes the call build the request, report success and send nothing.
    for (uint32_t bit : {uint32_t{POPF_NOSEND}, uint32_t{0x10000}}) {
        req.flags = bit;
        array_script a;
        a.arm(1);
        EXPECT_EQ(lcmd_set_lun_hst_dev(&g, 1), 0);
        EXPECT_EQ(a.requests().size(), 0u);
    }
    log_capture log;
    // The flags still hold the last bit of the loop. Unless they are cleared the request would not
    // be sent and the -6 from the array could not come back.
    req.flags = 0;
    array_script a;
    a.on(OP_SET_HST, -1, -6);
    a.arm(1);
    EXPECT_EQ(lcmd_set_lun_hst_dev(&g, 0), -6);
    EXPECT_EQ(count_of(log.text(), "[devcmd] L_CMD(SET_LUN_HST) ERROR :rc = -6\n"), 1);
}

TEST_F(HostEnt, WwnForms) {
    std::memset(res.grp_name, 'g', 64);
    // Forms 0 and 1 page differently. Form 0 asks for count / 60 + 1 pages. Form 1 asks for just
    // the pages needed, one for 6 entries and two for 7, while its list has room for count / 6 + 1
    // pages, so both give 960 bytes. The other forms fetch one entry per request.
    struct {
        const char *what;
        int form;
        uint32_t count;
        int fail;
        size_t requests;
        size_t bytes;
        int rc;
        // Expected error line, or null to skip the log check. In the WWN&NAME form a failure on
        // the first request is logged under the plain name and a later one under the longer name.
        const char *line;
    } cases[] = {
        {"WWNs, 59", 0, 59, -1, 1, 480, 0, nullptr},
        {"WWNs, 60", 0, 60, -1, 2, 960, 0, nullptr},
        {"WWN&NAME, 6", 1, 6, -1, 1, 960, 0, nullptr},
        {"WWN&NAME, 7", 1, 7, -1, 2, 960, 0, nullptr},
        {"WWN&NAME first request fails", 1, 7, 0, 1, 0, -7, "[cfgcmd] L_CMD(GET_LUN_WWN) ERROR :rc = -7\n"},
        {"WWN&NAME later page fails", 1, 13, 2, 3, 0, -7,
         "[cfgcmd] L_CMD(GET_LUN_WWN/WWN&NAME) ERROR :rc = -7\n"},
        {"iSCSI names, 0", 2, 0, -1, 1, 0, 0, nullptr},
        {"iSCSI names, 3", 2, 3, -1, 3, 870, 0, nullptr},
        {"iSCSI names, second fails", 2, 3, 1, 2, 0, -7, "[cfgcmd] L_CMD(GET_LUN_WWN/ISCSINAME) ERROR :rc = -7\n"},
        {"CHAP initiators, 2", 3, 2, -1, 2, 458, 0, nullptr},
        {"CHAP targets, 0", 4, 0, -1, 1, 0, 0, nullptr},
        {"CHAP targets fail", 4, 2, 1, 2, 0, -7,
         "[cfgcmd] L_CMD(GET_LUN_WWN/CHAPUSER/TARGET) ERROR :rc = -7\n"},
    };
    using fn = int (*)(cfgreq_res *, const char *);
    // The three arrays are indexed by form and must stay in step. The index is also the value
    // expected in request byte 1, so the order cannot be changed freely.
    const fn forms[] = {lcmd_get_lun_wwn, lcmd_get_lun_wwn_wwn_name, lcmd_get_lun_wwn_iscsiname,
                        lcmd_get_lun_wwn_chapuser_initiator, lcmd_get_lun_wwn_chapuser_target};
    const int entry[] = {8, 80, 290, 229, 229};
    const int per[] = {60, 6, 1, 1, 1};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        array_script a;
        for (int pg = 0; pg < 4; ++pg)
            a.on(OP_GET_WWN, pg, pg == c.fail ? -7 : 0, lun_page(c.count, pg, per[c.form], entry[c.form]));
        a.arm(5);
        log_capture log;
        EXPECT_EQ(forms[c.form](&res, "cfgcmd"), c.rc);
        ASSERT_EQ(a.requests().size(), c.requests);
        // Form 0 sends 16 characters of the group name and the other forms send 64.
        size_t name_len = c.form == 0 ? 16 : 64;
        for (size_t i = 0; i < c.requests; ++i) {
            expect_words(a.requests()[i], {-1, 21, 0, static_cast<int32_t>(i), 0, 0x20, 0x07, -1, 0, {0, 0, 0, 0}});
            expect_params(a.requests()[i], {{1, {static_cast<uint8_t>(c.form)}}, {4, bytes(name_len, 'g')}});
        }
        if (c.line) {
            EXPECT_EQ(count_of(log.text(), c.line), 1) << log.text();
        }
        EXPECT_EQ(res.list_len, c.bytes);
        // Both empty and failed walks end here: neither may leave a list, and the count is not
        // compared for them.
        if (c.bytes == 0) {
            EXPECT_EQ(res.list, nullptr);
            continue;
        }
        EXPECT_EQ(res.count, static_cast<int32_t>(c.count));
    }
}

TEST_F(HostEnt, ChapUserComesBackReadable) {
    const char *names[] = {"initiator-one", "chap.user@example"};
    const int keys[] = {0x35, 0x5A};
    array_script a;
    for (int i = 0; i < 2; ++i)
        a.on(OP_GET_WWN, i, 0, [&, i](uint8_t *p) {
            // The count of 2 makes the command ask for a second page. The entry begins at byte 24,
            // its text at 28 and its key at 252, directly after the 224 text bytes.
            be32_put(p + 20, 2);
            uint8_t text[224] = {};
            std::memcpy(text, names[i], strlen(names[i]));
            p[24] = 0x24;
            // The two pages use different keys, so unscrambling the second name with the first key
            // would fail the comparison.
            auth_scramble(p + 28, text, 224, keys[i]);
            p[252] = static_cast<uint8_t>(keys[i]);
        });
    a.arm(2);
    ASSERT_EQ(lcmd_get_lun_wwn_chapuser_initiator(&res, "cfgcmd"), 0);
    ASSERT_EQ(res.list_len, 2u * WWN_CHAP_ENTRY);
    for (int i = 0; i < 2; ++i) {
        const uint8_t *e = res.list + i * WWN_CHAP_ENTRY;
        EXPECT_EQ(e[0], 0x24);
        EXPECT_STREQ(reinterpret_cast<const char *>(e + WWN_CHAP_TEXT_AT), names[i]);
        EXPECT_EQ(e[WWN_CHAP_TEXT_AT + WWN_CHAP_TEXT - 1], 0);
        EXPECT_EQ(e[WWN_CHAP_KEY_AT], keys[i]);
    }
}

TEST_F(HostEnt, SetLunWwnRows) {
    const uint8_t wwn[8] = {0x50, 0x06, 0x0E, 0x80, 0x12, 0x34, 0x56, 0x78};
    std::memcpy(ctx.wwn, wwn, 8);
    strcpy(ctx.name_text, "host-nickname-for-a-wwn");
    strcpy(ctx.iscsi_name, "iqn.1994-05.test:initiator");
    ctx.kind = 2;  // code 1
    ctx.unit = 1;
    ctx.auth = login();
    // Despite its name this holds just the 23 characters of the nickname, without padding; iscsi
    // below is likewise unpadded.
    bytes name64(ctx.name_text, ctx.name_text + strlen(ctx.name_text));
    bytes iscsi(ctx.iscsi_name, ctx.iscsi_name + strlen(ctx.iscsi_name));
    struct {
        // The operation selects the layout. WWN rows use code 1 with the WWN at 24 and the
        // nickname at 40. iSCSI rows use code 4 with the name at 26. Option 0x40 adds the nickname
        // for some operations only: 0x4083 sends it at 282, 0x1081 ignores the option.
        int32_t op;
        uint32_t options;
        std::map<int, bytes> want;
    } cases[] = {
        {0x1080, 0, {{6, {1}}, {24, bytes(wwn, wwn + 8)}}},
        {0x2080, 0x40, {{6, {1}}, {24, bytes(wwn, wwn + 8)}, {40, name64}}},
        {0x4080, 0, {{6, {1}}, {24, bytes(wwn, wwn + 8)}}},
        {0x4081, 0x40, {{6, {1}}, {24, bytes(wwn, wwn + 8)}, {40, name64}}},
        {0x4083, 0x40, {{6, {4}}, {26, iscsi}, {282, name64}}},
        {0x4083, 0, {{6, {4}}, {26, iscsi}}},
        {0x1081, 0x40, {{6, {4}}, {26, iscsi}}},
        {0x2081, 0, {{6, {4}}, {26, iscsi}}},
        {0x4082, 0, {{6, {4}}, {26, iscsi}}},
        {0x4086, 0x40, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.op << " options " << c.options);
        ctx.operation = c.op;
        ctx.options = c.options;
        array_script a;
        a.on(OP_SET_WWN, -1, 0);
        a.arm(1);
        ASSERT_EQ(lcmd_set_lun_wwn(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const bytes &m = a.requests()[0];
        expect_words(m, {-1, 21, 0, 0, 0, 0x20, 0x07, -1, 1, {0, 0, 0, 0}});
        // The host group and the session words are common to the rows, so they are added to a copy
        // of the table entry. For 0x4086 they are the whole expectation.
        std::map<int, bytes> want = c.want;
        want[2] = {0x02, 0x03};
        want[472] = {0x56, 0x78, 0xAB, 0xCD};
        if (c.op == 0x4083 && c.options) want[282] = bytes(name64.begin(), name64.begin() + 23);
        expect_params(m, want);
    }
}

// The CHAP rows: what was sent, unscrambled with the keys sent beside it,
// is the user and the secret.
TEST_F(HostEnt, SetLunWwnChap) {
    strcpy(ctx.chap_user, "chap-user-01");
    // The secret fills its 32 bytes completely, hence memcpy without a terminator. This checks
    // that the last character is sent too.
    std::memcpy(ctx.chap_secret, "0123456789abcdef0123456789ABCDEF", 32);
    ctx.kind = 1;  // code 2
    struct {
        int32_t op;
        uint32_t options;
        uint8_t mode;
        // True only for operation 0x4085 with option 0x40; the same option on 0x2082 or 0x4084
        // must not send the secret.
        bool secret;
    } cases[] = {
        {0x1082, 0, 1, false}, {0x2082, 0x40, 0, false}, {0x4084, 0x40, 1, false},
        {0x4085, 0, 1, false}, {0x4085, 0x40, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.op << " options " << c.options);
        ctx.operation = c.op;
        ctx.options = c.options;
        ctx.chap_mode = c.mode;
        array_script a;
        a.on(OP_SET_WWN, -1, 0);
        a.arm(1);
        log_capture log;
        ASSERT_EQ(lcmd_set_lun_wwn(&res, "cfgcmd"), 0);
        ASSERT_EQ(a.requests().size(), 1u);
        const uint8_t *p = a.requests()[0].data() + CFGW_PARAM;
        EXPECT_EQ(p[6], 8);
        EXPECT_EQ(p[26], c.mode == 1 ? 2 : 1);
        uint8_t k1 = p[252], k2 = p[253];
        // 0 and 0x80 are the two byte values whose low seven bits are zero; neither is accepted as
        // a key.
        EXPECT_NE(k1, 0);
        EXPECT_NE(k1, 0x80);
        char user[224];
        auth_unscramble(user, p + 28, 224, k1);
        EXPECT_STREQ(user, "chap-user-01");
        // The user has 12 characters, so this also requires the zero padding behind it to be
        // scrambled.
        for (int i = 0; i < 224; ++i) EXPECT_NE(p[28 + i], 0) << "every byte scrambled, " << i;
        if (c.secret) {
            char secret[33] = {};
            auth_unscramble(secret, p + 284, 32, k2);
            EXPECT_STREQ(secret, "0123456789abcdef0123456789ABCDEF");
        } else {
            // Without a secret the second key and the 32 bytes of the field must stay zero, in
            // contrast to the user, which is sent in each case.
            EXPECT_EQ(k2, 0);
            for (int i = 284; i < 316; ++i) EXPECT_EQ(p[i], 0);
        }
        EXPECT_EQ(log.text().find("chap-user"), std::string::npos);
    }
    // A CHAP row that is only built sends nothing and fails nothing.
    ctx.flags = CFGREQ_NOSEND;
    // ctx still holds the last row of the table, 0x4085 with the secret, so the build-only run
    // goes through both CHAP texts.
    array_script a;
    a.arm(1);
    EXPECT_EQ(lcmd_set_lun_wwn(&res, "cfgcmd"), 0);
    EXPECT_EQ(a.requests().size(), 0u);
}

TEST_F(HostEnt, LoginAndConfLists) {
    struct {
        const char *what;
        bool conf;
        bool form64;
        uint32_t count;
        int fail;
        // The first request asks with 1, and reply byte 3 then settles the form: later pages are
        // asked with 1 for /64 and with 0 for the plain form.
        std::vector<uint8_t> byte2;  // request byte 2 of each page
        // Plain pages carry 10 entries of 48 bytes, /64 pages 3 of 144. The length is count /
        // entries per page + 1 pages, so 10 plain entries take one request and 960 bytes, and 4
        // entries in /64 take two requests and 2 * 432 = 864.
        size_t bytes;
        int rc;
        int qpx_form;
    } cases[] = {
        {"plain, 10", false, false, 10, -1, {1}, 960, 0, 0},
        {"plain, 11", false, false, 11, -1, {1, 0}, 960, 0, 0},
        {"plain, 0", false, false, 0, -1, {1}, 480, 0, 0},
        {"switches to /64", false, true, 4, -1, {1, 1}, 864, 0, 1},
        {"/64, later page fails", false, true, 7, 2, {1, 1, 1}, 0, -7, 1},
        {"conf, 11", true, false, 11, -1, {1, 0}, 960, 0, 0},
        {"conf /64, 3", true, true, 3, -1, {1}, 864, 0, 1},
        {"plain, later page fails", true, false, 21, 1, {1, 0}, 0, -7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::list);
        // 9 is not a form in the table, so a call that fails to set the form is noticed. The form
        // is expected even when a later page fails, since the first reply has already settled it.
        res.qpx_form = 9;
        array_script a;
        uint8_t op = c.conf ? OP_CONF : OP_LOGIN;
        for (int pg = 0; pg < 4; ++pg)
            a.on(op, pg, pg == c.fail ? -7 : 0, [&c, pg](uint8_t *p) {
                lun_page(c.count, pg, c.form64 ? 3 : 10, c.form64 ? 144 : 48)(p);
                p[1] = 0x21;
                p[3] = c.form64 ? 1 : 0;
            });
        a.arm(5);
        log_capture log;
        int rc = c.conf ? lcmd_get_qpx_conf_ln(&res, "cfgcmd") : lcmd_get_qpx_login_ln(&res, "cfgcmd");
        EXPECT_EQ(rc, c.rc);
        ASSERT_EQ(a.requests().size(), c.byte2.size());
        for (size_t i = 0; i < c.byte2.size(); ++i) {
            expect_words(a.requests()[i], {-1, 21, 0, static_cast<int32_t>(i), 0, 0x20, 0x07, -1, 0, {0, 0, 0, 0}});
            expect_params(a.requests()[i], {{2, {c.byte2[i]}}});
        }
        EXPECT_EQ(res.qpx_form, c.qpx_form);
        if (c.conf) {
            EXPECT_EQ(res.qpx_mode, 0x21);
        }
        EXPECT_EQ(res.list_len, c.bytes);
        if (c.rc < 0) {
            EXPECT_EQ(res.list, nullptr);
            const char *name = c.form64 ? (c.conf ? "GET_QPX_CONF_LN/64" : "GET_QPX_LOGIN_LN/64")
                                        : (c.conf ? "GET_QPX_CONF_LN" : "GET_QPX_LOGIN_LN");
            EXPECT_EQ(count_of(log.text(), std::string("[cfgcmd] L_CMD(") + name + ") ERROR :rc = -7\n"), 1);
            continue;
        }
        EXPECT_EQ(res.count, static_cast<int32_t>(c.count));
        // Pages are packed by the size of their entries, so the second page begins at 432 in the
        // /64 form and at 480 in the plain one.
        for (size_t i = 0; i < c.byte2.size(); ++i)
            EXPECT_EQ(res.list[i * (c.form64 ? 432 : 480)], 0x40 + i) << "page " << i;
    }
}

TEST_F(HostEnt, LoginIscsiNamesAndSlpr) {
    array_script a;
    // A page holds one name entry of 288 bytes, so a count of 3 takes three requests, each asking
    // with form 2.
    for (int pg = 0; pg < 3; ++pg) a.on(OP_LOGIN, pg, 0, lun_page(3, pg, 1, 288));
    a.arm(3);
    ASSERT_EQ(lcmd_get_qpx_login_ln_iscsiname(&res, "cfgcmd"), 0);
    ASSERT_EQ(a.requests().size(), 3u);
    for (const bytes &m : a.requests()) EXPECT_EQ(m[CFGW_PARAM + 2], 2);
    EXPECT_EQ(res.qpx_form, 2);
    ASSERT_EQ(res.list_len, 3u * 288);
    EXPECT_EQ(res.list[2 * 288], 0x42);
    cfg_list_free(&res, cfg_target::list);
    {
        // The first request is needed to learn the count. When it is zero the walk ends there,
        // with success and no list.
        array_script z;
        z.on(OP_LOGIN, 0, 0, lun_page(0, 0, 1, 288));
        z.arm(1);
        ASSERT_EQ(lcmd_get_qpx_login_ln_iscsiname(&res, "cfgcmd"), 0);
        EXPECT_EQ(res.list, nullptr);
    }
    // Only the low byte of the number goes out, so 0x1FE is expected as 0xFE.
    res.slpr_no = 0x1FE;
    res.retval = 5;
    array_script s;
    // The array answers 3, yet the check must return 0 and leave the retval of 5 alone.
    s.on(0x0F, 0, 3);
    s.arm(1);
    EXPECT_EQ(lcmd_check_slpr(&res, "cfgcmd"), 0);
    ASSERT_EQ(s.requests().size(), 1u);
    expect_words(s.requests()[0], {-1, 21, 0, 0, 0, 0x20, 0xFE, -1, 0, {0, 0, 0, 0}});
    expect_params(s.requests()[0], {});
    EXPECT_EQ(res.retval, 5);
}

}  // namespace
