// Snapshot sets: golden bytes of every setting, the listing and its paging
// rules, and the choice of one snapshot, against the in-process responder.
#include <cstring>
#include <string>

#include "cfgtest.h"
#include "configreq/snapshot.h"

using namespace cfgtest;

namespace {

using builder = int (*)(cfgreq_res *, const char *);

// The low 16 bits of v, high byte first; anything above them is dropped. be(1) is 00 01.
bytes be(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
// One 8-byte volume entry.
bytes vol(uint32_t a, uint32_t b, uint32_t c) {
    // Three 16-bit LDEV numbers and two zero bytes; the rows use 0xFFFF where no LDEV is given.
    // vol(0x10, 0xFFFF, 0x99) is 00 10 FF FF 00 99 00 00.
    return {static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), static_cast<uint8_t>(b >> 8),
            static_cast<uint8_t>(b), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 0, 0};
}
bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

// A listed snapshot.
struct snap {
    const char *name;
    int status;
    bool kind;       // byte 33 bit 0x80
    uint16_t ldev;
    // In the selection rows 0xFFFF marks an unpaired snapshot and another value a paired one.
    uint16_t ldev2;
    uint8_t f36, f45;
};

// Builds one 60-byte entry as the array lists it. Zeroing comes first, so a short name is padded
// with zeros and bytes without a field read as 0.
void put_snap(uint8_t *e, const snap &s) {
    std::memset(e, 0, SNAP_ENTRY);
    std::strncpy(reinterpret_cast<char *>(e), s.name, 32);
    e[SNAPE_STATUS] = static_cast<uint8_t>(s.status);
    e[SNAPE_KIND] = s.kind ? 0x80 : 0;
    e[SNAPE_FLAG36] = s.f36;
    e[SNAPE_FLAG45] = s.f45;
    be16_put(e + SNAPE_LDEV, s.ldev);
    be16_put(e + SNAPE_LDEV2, s.ldev2);
}

// The name lookup's answer: the set exists (setno) or not (0 found).
twintest::link_script::editor lookup(int found, uint16_t setno) {
    return [=](unsigned char *m) {
        uint8_t *p = m + CFGW_PARAM;
        // Clears what the request left in the parameter area, since the same buffer becomes the
        // reply.
        std::memset(p, 0, CFG_PARAM_READABLE);
        be16_put(p + SNAP_COUNT_AT, static_cast<uint32_t>(found));
        be16_put(p + SNAP_SETNO_AT, setno);
    };
}

// A page of the listing: its page count, count, continuation (0x1000 + the
// page asked for), page limit and entries.
twintest::link_script::editor page(int pages, int count, std::vector<snap> entries, int limit = 0,
                                   int32_t unit = 9) {
    return [=](unsigned char *m) {
        int32_t pg;
        // m still holds the request here, which is how the reply learns the page it has to answer
        // for.
        std::memcpy(&pg, m + CFGW_PAGE, 4);
        uint8_t *p = m + CFGW_PARAM;
        std::memset(p, 0, CFG_PARAM_READABLE);
        be16_put(p + SNAP_PAGES_AT, static_cast<uint32_t>(pages));
        // The next request has to bring this value back at p[12..15]. Since it contains the page
        // number, a value from the wrong page is noticed.
        be32_put(p + SNAP_CONT_AT, 0x1000u + static_cast<uint32_t>(pg));
        be16_put(p + SNAP_COUNT_AT, static_cast<uint32_t>(count));
        be16_put(p + SNAP_LIMIT_AT, static_cast<uint32_t>(limit));
        // A page has eight places of 60 bytes, 480 in all. count is set apart from entries, so a
        // reply can announce more snapshots than it lists.
        for (size_t i = 0; i < entries.size() && i < 8; ++i) put_snap(p + SNAP_ENTRIES_AT + SNAP_ENTRY * i, entries[i]);
        std::memcpy(m + CFGW_UNIT, &unit, 4);
    };
}

struct Snapshot : CfgFixture {
    void SetUp() override {
        CfgFixture::SetUp();
        std::strcpy(ctx.name_text, "SS1");
        ctx.ldev = 0x0010;
        ctx.unit = 1;
        ctx.serial = 64015;
        ctx.auth = login();
    }
};

// ---- settings ----

struct golden {
    const char *what;
    builder fn;
    // Changes a freshly restored context and record, so a row names just what differs from the
    // fixture.
    std::function<void(cfgreq_ctx &, cfgreq_res &)> set;
    const char *name;  // request name of the error line
    std::map<int, bytes> params;
};

// Runs each row twice, answered once with 0 and once with -7, and compares the request with the
// same bytes both times. p[2] tells the operation: 1 REG, 2 DEL, 3 MAP, 4 UNMAP, 5 EXCHG, 6 RESYNC
// or RESTORE, 7 SPLIT, 8 RENAME. The number of volume entries is at p[114], and the entries start
// at p[116].
TEST_F(Snapshot, SettingsGoldenBytes) {
    static uint8_t flagged[SNAP_ENTRY] = {};
    flagged[SNAPE_FLAG36] = 0x80;
    auto pairs = [](cfgreq_res &r, int n) {
        // Makes the pairs (0x101, 0x201), (0x102, 0x202) and so on, stored high byte first. DEL,
        // RESYNC, RESTORE and SPLIT take the number of pairs from res.count.
        r.count = n;
        for (int i = 0; i < n; ++i) {
            be16_put(r.ldev_list[i], 0x0101 + static_cast<uint32_t>(i));
            be16_put(r.ldev_list2[i], 0x0201 + static_cast<uint32_t>(i));
        }
    };
    // The volume area of the first n pairs, count sent as the count, and more.
    auto paired = [](int n, int count, const params &more) {
        // count and n are separate because RESTORE can announce a number other than the pairs it
        // sends.
        params m{{114, be(static_cast<uint32_t>(count))}};
        for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i)
            m[116 + 8 * static_cast<int>(i)] = vol(0x101 + i, 0x201 + i, 0xFFFF);
        return merge(m, more);
    };
    // The first listed snapshot flagged.
    auto flag_first = [](cfgreq_res &r) {
        r.sslist = flagged;
        r.sslist_len = sizeof flagged;
    };
    // A name_text filled to its last byte has no terminator. 63 characters are sent, p[16..78],
    // which leaves p[79] for ss_attr.
    const std::string a63(63, 'A');
    // REG of set SS1 for LDEV 0x10 alone, no pool.
    const params reg{{2, {1}}, {16, text("SS1")}, {108, {0xFF, 0xFF, 0xFF, 0xFF}}, {114, be(1)},
                     {116, vol(0x10, 0xFFFF, 0xFFFF)}};
    // ss_optbits counts only together with option 0x4000000; the row without that option sends
    // plain reg. Bits 0x1 and 0x2 together give 1 at p[80] and 2 at p[82]. p[83] is 1 for bit 0x8
    // alone and 2 when 0x4 is set beside it.
    auto optbits = [](uint32_t bits) {
        return [bits](cfgreq_ctx &c, cfgreq_res &) {
            c.options = 0x4000000;
            c.ss_optbits = bits;
        };
    };
    // The snapshot named by LDEV 0x444 under this ssmode.
    auto named = [](int ssmode) {
        return [ssmode](cfgreq_ctx &c, cfgreq_res &) {
            c.ssmode = ssmode;
            c.v1_10000 = 0x444;
        };
    };
    const golden rows[] = {
        {"REG, 64-character name, one LDEV", lcmd_set_cli_param_setsnapshot_reg,
         [](cfgreq_ctx &c, cfgreq_res &) {
             std::memset(c.name_text, 'A', sizeof c.name_text);
             c.ss_attr = 0x5A;
             // ldevcnt 1 means ctx.ldev alone: ldev_more[0] is set but must not be sent. With 2,
             // as in the next row, it becomes the third number of the entry.
             c.ldevcnt = 1;
             c.ldev_more[0] = 0x0099;
         },
         "SET_CLI_PARAM/SETSNAPSHOT/REG", merge(reg, {{16, text(a63)}, {79, {0x5A}}})},
        {"REG, two LDEVs and a pool", lcmd_set_cli_param_setsnapshot_reg,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.ldevcnt = 2;
             c.ldev_more[0] = 0x0099;
             // poolid is read with this option; without it p[108..109] stays 0xFFFF, as in reg.
             c.options = 0x2;
             c.poolid = 7;
         },
         "SET_CLI_PARAM/SETSNAPSHOT/REG", merge(reg, {{108, {0, 7, 0xFF, 0xFF}}, {116, vol(0x10, 0xFFFF, 0x99)}})},
        {"REG, option bits 0x1 and 0x2", lcmd_set_cli_param_setsnapshot_reg, optbits(0x3),
         "SET_CLI_PARAM/SETSNAPSHOT/REG", merge(reg, {{80, {1, 0, 2}}})},
        {"REG, option bits 0x4 over 0x8", lcmd_set_cli_param_setsnapshot_reg, optbits(0xC),
         "SET_CLI_PARAM/SETSNAPSHOT/REG", merge(reg, {{83, {2}}})},
        {"REG, option bit 0x8", lcmd_set_cli_param_setsnapshot_reg, optbits(0x8), "SET_CLI_PARAM/SETSNAPSHOT/REG",
         merge(reg, {{83, {1}}})},
        {"REG, option bits without their option", lcmd_set_cli_param_setsnapshot_reg,
         [](cfgreq_ctx &c, cfgreq_res &) { c.ss_optbits = 0xF; }, "SET_CLI_PARAM/SETSNAPSHOT/REG", reg},
        {"DEL, three pairs", lcmd_set_cli_param_setsnapshot_del,
         [&](cfgreq_ctx &, cfgreq_res &r) { pairs(r, 3); }, "SET_CLI_PARAM/SETSNAPSHOT/DEL",
         paired(3, 3, {{2, {2}}})},
        {"DEL, ssmode 2 and the first snapshot flagged", lcmd_set_cli_param_setsnapshot_del,
         [&](cfgreq_ctx &c, cfgreq_res &r) {
             pairs(r, 1);
             c.ssmode = 2;
             // p[80] becomes 1 when ssmode is 2 and the first listed snapshot has 0x80 in its
             // SNAPE_FLAG36 byte. Without a list, the next row, p[80] is not set.
             flag_first(r);
         },
         "SET_CLI_PARAM/SETSNAPSHOT/DEL", paired(1, 1, {{2, {2}}, {80, {1}}})},
        {"DEL, ssmode 2 without a list", lcmd_set_cli_param_setsnapshot_del,
         [&](cfgreq_ctx &c, cfgreq_res &r) {
             pairs(r, 1);
             c.ssmode = 2;
         },
         "SET_CLI_PARAM/SETSNAPSHOT/DEL", paired(1, 1, {{2, {2}}})},
        {"DEL, 49 pairs fill the request", lcmd_set_cli_param_setsnapshot_del,
         [&](cfgreq_ctx &, cfgreq_res &r) { pairs(r, 49); }, "SET_CLI_PARAM/SETSNAPSHOT/DEL",
         paired(49, 49, {{2, {2}}})},
        {"DEL/TREE", lcmd_set_cli_param_setsnapshot_del_tree, [](cfgreq_ctx &, cfgreq_res &) {},
         "SET_CLI_PARAM/SETSNAPSHOT/DEL/TREE", {{2, {2}}, {84, {1}}, {114, be(1)}, {116, vol(0x10, 0xFFFF, 0xFFFF)}}},
        {"MAP, ssmode 4", lcmd_set_cli_param_setsnapshot_map,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.ssmode = 4;
             // Just the low 16 bits travel: 0x10444 is sent as 0x0444.
             c.v1_10000 = 0x10444;
             c.ldev_more[0] = 0x0099;
         },
         "SET_CLI_PARAM/SETSNAPSHOT/MAP", {{2, {3}}, {114, be(1)}, {116, vol(0x10, 0x0444, 0x99)}}},
        {"MAP, the selected snapshot", lcmd_set_cli_param_setsnapshot_map,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             c.ssmode = 3;
             c.v1_10000 = 0x444;
             // ssmode 3 takes the LDEV from the entry that getsnapshot_select puts into reply,
             // 0x0333 here, and passes over v1_10000. So a selection has to run first, or the
             // request carries whatever reply holds.
             be16_put(r.reply + SNAP_SELECTED_AT + SNAPE_LDEV, 0x0333);
         },
         "SET_CLI_PARAM/SETSNAPSHOT/MAP", {{2, {3}}, {114, be(1)}, {116, vol(0x10, 0x0333, 0)}}},
        {"UNMAP, ssmode 3", lcmd_set_cli_param_setsnapshot_unmap,
         [](cfgreq_ctx &c, cfgreq_res &r) {
             c.ssmode = 3;
             be16_put(r.reply + SNAP_SELECTED_AT + SNAPE_LDEV, 0x0333);
         },
         "SET_CLI_PARAM/SETSNAPSHOT/UNMAP", {{2, {4}}, {114, be(1)}, {116, vol(0x10, 0x0333, 0xFFFF)}}},
        {"UNMAP, ssmode 4", lcmd_set_cli_param_setsnapshot_unmap,
         named(4),
         "SET_CLI_PARAM/SETSNAPSHOT/UNMAP", {{2, {4}}, {114, be(1)}, {116, vol(0x10, 0x0444, 0xFFFF)}}},
        {"UNMAP, other ssmode", lcmd_set_cli_param_setsnapshot_unmap,
         [](cfgreq_ctx &c, cfgreq_res &) { c.ssmode = 1; }, "SET_CLI_PARAM/SETSNAPSHOT/UNMAP",
         {{2, {4}}, {114, be(1)}, {116, vol(0xFFFF, 0xFFFF, 0x10)}}},
        {"EXCHG, ssmode 4", lcmd_set_cli_param_setsnapshot_exchg,
         named(4),
         "SET_CLI_PARAM/SETSNAPSHOT/EXCHG",
         {{2, {5}}, {16, text("SS1")}, {114, be(1)}, {116, vol(0xFFFF, 0x0444, 0x10)}}},
        {"EXCHG, other ssmode", lcmd_set_cli_param_setsnapshot_exchg, [](cfgreq_ctx &, cfgreq_res &) {},
         "SET_CLI_PARAM/SETSNAPSHOT/EXCHG",
         {{2, {5}}, {16, text("SS1")}, {114, be(1)}, {116, vol(0xFFFF, 0xFFFF, 0x10)}}},
        {"RENAME, ssmode 6", lcmd_set_cli_param_setsnapshot_rename,
         named(6),
         "SET_CLI_PARAM/SETSNAPSHOT/RENAME",
         {{2, {8}}, {16, text("SS1")}, {114, be(1)}, {116, vol(0x10, 0x0444, 0xFFFF)}}},
        {"RENAME, ssmode 18: the new name", lcmd_set_cli_param_setsnapshot_rename,
         [](cfgreq_ctx &c, cfgreq_res &) {
             c.ssmode = 18;
             // The new name fills p[378..441], all 64 bytes without a terminator, and no volume
             // entry is sent.
             std::memset(c.name_text2, 'N', sizeof c.name_text2);
         },
         "SET_CLI_PARAM/SETSNAPSHOT/RENAME", {{2, {8}}, {16, text("SS1")}, {378, bytes(64, 'N')}}},
        {"RENAME, other ssmode", lcmd_set_cli_param_setsnapshot_rename, [](cfgreq_ctx &, cfgreq_res &) {},
         "SET_CLI_PARAM/SETSNAPSHOT/RENAME",
         {{2, {8}}, {16, text("SS1")}, {114, be(1)}, {116, vol(0xFFFF, 0xFFFF, 0x10)}}},
        {"RESYNC, ssmode 2", lcmd_set_cli_param_setsnapshot_resync,
         [&](cfgreq_ctx &c, cfgreq_res &r) {
             pairs(r, 2);
             c.ssmode = 2;
             c.ssmode2 = 2;
             // Not used by RESYNC, whose p[114] is the 2 pairs. RESTORE, the next row, sends
             // ldevcnt there instead: 5 for two pairs.
             c.ldevcnt = 7;
             flag_first(r);
         },
         "SET_CLI_PARAM/SETSNAPSHOT/RESYNC",
         paired(2, 2, {{2, {6}}, {80, {1}}})},
        {"RESTORE, ssmode2 3, the LDEV count sent", lcmd_set_cli_param_setsnapshot_resync,
         [&](cfgreq_ctx &c, cfgreq_res &r) {
             pairs(r, 2);
             c.ssmode2 = 3;
             // RESTORE sends the attribute whole, 0x83, while SPLIT drops bit 0x80: 0x85 becomes
             // 0x05.
             c.ss_attr = 0x83;
             c.ldevcnt = 5;
             flag_first(r);
         },
         "SET_CLI_PARAM/SETSNAPSHOT/RESTORE",
         paired(2, 5, {{2, {6}}, {79, {0x83}}, {81, {1}}})},
        {"SPLIT, ssmode2 5 with the attribute", lcmd_set_cli_param_setsnapshot_split,
         [&](cfgreq_ctx &c, cfgreq_res &r) {
             pairs(r, 1);
             c.ssmode = 2;
             c.ssmode2 = 5;
             // With ssmode2 5, this option lets the attribute through to p[79], and p[83] is 1.
             // The last SPLIT row sets the option too, but under ssmode2 1 neither byte is sent.
             c.options = 0x8000000;
             c.ss_attr = 0x85;
         },
         "SET_CLI_PARAM/SETSNAPSHOT/SPLIT", paired(1, 1, {{2, {7}}, {79, {0x05}}, {83, {1}}})},
        {"SPLIT, ssmode2 5, attribute 0", lcmd_set_cli_param_setsnapshot_split,
         [&](cfgreq_ctx &c, cfgreq_res &r) {
             pairs(r, 1);
             c.ssmode2 = 5;
             c.options = 0x8000000;
             c.ldevcnt = 1;
         },
         "SET_CLI_PARAM/SETSNAPSHOT/SPLIT", paired(1, 1, {{2, {7}}, {83, {1}}})},
        {"SPLIT, other ssmode2", lcmd_set_cli_param_setsnapshot_split,
         [&](cfgreq_ctx &c, cfgreq_res &r) {
             pairs(r, 1);
             c.ssmode2 = 1;
             c.ss_attr = 0x85;
             c.options = 0x8000000;
             c.ldevcnt = 1;
         },
         "SET_CLI_PARAM/SETSNAPSHOT/SPLIT", paired(1, 1, {{2, {7}}})},
    };
    // A copy of the fixture's context, so that no row sees what an earlier one changed.
    const cfgreq_ctx base = ctx;
    for (const golden &g : rows) {
        SCOPED_TRACE(g.what);
        for (int rc : {0, -7}) {
            restart(base);
            g.set(ctx, res);
            expect_sent(&res, g.fn, rc, g.name, 0xF5,
                        {-1, SNAP_EXT, 0x12345678, 0, 0xABCD, 0x60, 0, -1, 1, kSerial64015}, g.params);
            // Some rows point sslist at the static flagged entry. Left in place, it could be freed
            // as if a listing had allocated it.
            res.sslist = nullptr;
        }
    }
}

// Entries start at p[116] and take 8 bytes, so 49 of them end at p[507] and a fiftieth would run
// to p[515]. Such a count, like a negative one, gives -3. With ssmode2 left at the fixture's
// value, resync reports itself as RESTORE.
TEST_F(Snapshot, PairCountsOutsideTheRequestAreRefused) {
    struct {
        builder fn;
        const char *name;
        int count;
    } cases[] = {
        {lcmd_set_cli_param_setsnapshot_del, "SET_CLI_PARAM/SETSNAPSHOT/DEL", 50},
        {lcmd_set_cli_param_setsnapshot_del, "SET_CLI_PARAM/SETSNAPSHOT/DEL", 65},
        {lcmd_set_cli_param_setsnapshot_del, "SET_CLI_PARAM/SETSNAPSHOT/DEL", -1},
        {lcmd_set_cli_param_setsnapshot_resync, "SET_CLI_PARAM/SETSNAPSHOT/RESTORE", 50},
        {lcmd_set_cli_param_setsnapshot_split, "SET_CLI_PARAM/SETSNAPSHOT/SPLIT", 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.count));
        // CFGREQ_NOSEND must not bypass the check, since building the request is what writes the
        // entries.
        for (uint32_t flags : {0u, CFGREQ_NOSEND}) {
            ctx.flags = flags;
            res.count = c.count;
            expect_unsent(&res, c.fn, -3, c.name);
        }
    }
}

TEST_F(Snapshot, BuildOnlySendsNothing) {
    const builder all[] = {
        lcmd_set_cli_param_setsnapshot_reg,   lcmd_set_cli_param_setsnapshot_del,
        lcmd_set_cli_param_setsnapshot_del_tree, lcmd_set_cli_param_setsnapshot_map,
        lcmd_set_cli_param_setsnapshot_unmap, lcmd_set_cli_param_setsnapshot_exchg,
        lcmd_set_cli_param_setsnapshot_resync, lcmd_set_cli_param_setsnapshot_split,
        lcmd_set_cli_param_setsnapshot_rename,
    };
    ctx.flags = CFGREQ_NOSEND;
    // Has to lie within the 49 pairs a request can take, or the pair-based builders would return
    // -3 instead of 0.
    res.count = 2;
    twintest::link_script link;
    link.reply(-7);
    for (builder fn : all) EXPECT_EQ(fn(&res, "cfgcmd"), 0);
    EXPECT_EQ(link.requests().size(), 0u);
}

// ---- listing ----

const snap kZero{"SS1", 0, false, 0x20, 0xFFFF, 0, 0};

// A set whose snapshots all have status 0 counts as having none. ssmode 2, 6 and 18 then fail with
// -51 and leave no list, while 0, 3, 4 and 5 succeed with count 0 and keep it. Operation 0x3151
// lifts the failure for ssmode 2 and 6, and the announced count of 3 stays.
TEST_F(Snapshot, SetWithoutLiveSnapshots) {
    struct {
        int ssmode;
        int32_t operation;
        int rc;
        int count;
        bool lookup;  // the name lookup is sent
    } cases[] = {
        {2, 0, -51, 0, true},       {6, 0, -51, 0, true},      {18, 0, -51, 0, true},
        {0, 0, 0, 0, true},         {3, 0, 0, 0, true},        {4, 0, 0, 0, false},
        {5, 0, 0, 0, false},        {2, 0x3151, 0, 3, true},   {6, 0x3151, 0, 3, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.ssmode) + " op " + std::to_string(c.operation));
        cfg_list_free(&res, cfg_target::sslist);
        ctx.ssmode = c.ssmode;
        ctx.operation = c.operation;
        twintest::link_script link;
        // Replies are handed out in order, so one for the lookup may be queued only when the
        // lookup is sent; ssmode 4 and 5 go straight to the listing.
        if (c.lookup) link.reply(0, lookup(1, 0x42));
        link.reply(0, page(1, 3, {kZero, kZero, kZero}));
        log_capture log;
        EXPECT_EQ(lcmd_get_cli_param_getsnapshot(&res, "cfgcmd"), c.rc);
        EXPECT_EQ(link.requests().size(), c.lookup ? 2u : 1u);
        EXPECT_EQ(res.ss_class, 0);
        bool line = log.text().find("Snapshotset-name 'SS1' has no snapshots.\n") != std::string::npos;
        EXPECT_EQ(line, c.rc != 0);
        if (c.rc != 0) {
            EXPECT_EQ(res.sslist, nullptr);
            continue;
        }
        EXPECT_EQ(res.count, c.count);
        ASSERT_NE(res.sslist, nullptr);
        EXPECT_EQ(res.sslist_len, 480u);
        EXPECT_EQ(res.ret_unit, 9);
        if (c.lookup) {
            EXPECT_EQ(res.ss_setno, 0x42);
        }
    }
}

// A lookup that finds no set ends the call with -51 before a page is asked for. It names the set
// at p[16] and has 0xFFFF at p[4], where a listing page in this mode has the LDEV.
TEST_F(Snapshot, UnknownSetName) {
    ctx.ssmode = 0;
    twintest::link_script link;
    link.reply(0, lookup(0, 0x42));
    log_capture log;
    EXPECT_EQ(lcmd_get_cli_param_getsnapshot(&res, "cfgcmd"), -51);
    EXPECT_EQ(link.requests().size(), 1u);
    EXPECT_EQ(count_of(log.text(), "Snapshotset-name 'SS1' is not found.\n"), 1);
    const bytes &m = link.requests()[0];
    EXPECT_EQ(m[160], 0xF2);
    expect_words(m, {-1, SNAP_EXT, 0x12345678, 0, 0xABCD, 0x60, 0, -1, 1, {0x00, 0x00, 0xFA, 0x0F}});
    expect_params(m, {{4, {0xFF, 0xFF}}, {16, text("SS1")}});
}

// The first reply settles the number of pages. For ssmode 0 and 3 it is the announced count n, but
// at least 1. ssmode 1 asks for n + 16 pages, at most 64, and a nonzero limit caps that at limit /
// 8, again at least 1: n = 2 and limit 80 give min(18, 10) = 10.
TEST_F(Snapshot, PagesAndTheirRequests) {
    const snap live{"SS1", 1, false, 0x20, 0xFFFF, 0, 0};
    struct {
        const char *what;
        int ssmode;
        int n;      // page 0's page count
        int limit;  // p[498..499]
        uint32_t pages;
    } cases[] = {
        {"ssmode 1, no limit: n + 16", 1, 2, 0, 18},
        {"ssmode 1, no limit: at most 64", 1, 60, 0, 64},
        {"ssmode 1, limit / 8", 1, 2, 80, 10},
        {"ssmode 1, limit below 8: one page", 1, 2, 7, 1},
        {"ssmode 0: the page count", 0, 3, 80, 3},
        {"ssmode 3: no page count is one page", 3, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::sslist);
        ctx.ssmode = c.ssmode;
        twintest::link_script link;
        bool lookup_sent = c.ssmode != 1;
        if (lookup_sent) link.reply(0, lookup(1, 5));
        for (uint32_t i = 0; i < c.pages; ++i) link.reply(0, page(c.n, 8, {live}, c.limit));
        ASSERT_EQ(lcmd_get_cli_param_getsnapshot(&res, "cfgcmd"), 0);
        const auto &reqs = link.requests();
        ASSERT_EQ(reqs.size(), c.pages + (lookup_sent ? 1 : 0));
        EXPECT_EQ(res.sslist_len, c.pages * 480u);
        EXPECT_EQ(res.ss_class, 1);
        for (uint32_t i = 0; i < c.pages; ++i) {
            const bytes &m = reqs[i + (lookup_sent ? 1 : 0)];
            EXPECT_EQ(word(m, CFGW_PAGE), static_cast<int32_t>(i));
            // ssmode 1 lists without an LDEV, so 0xFFFF, and ssmode 3 without a name.
            std::map<int, bytes> want{{4, c.ssmode == 1 ? bytes{0xFF, 0xFF} : be(0x10)}};
            if (c.ssmode != 3) want[16] = text("SS1");
            // The continuation of the page before: the request for page 2 carries 0x1001, which
            // the reply to page 1 gave.
            if (i > 0) want[12] = {0, 0, 0x10, static_cast<uint8_t>(i - 1)};
            expect_params(m, want);
            // Every page lands in its own eight entries.
            EXPECT_EQ(be16_get(res.sslist + i * 480 + SNAPE_LDEV), 0x20u) << i;
        }
    }
}

// When the count rises from 9 to 10 between two pages, ssmode 0 gives -58 and frees the list,
// while ssmode 1 accepts it. count is the last page's 10 in both cases.
TEST_F(Snapshot, CountGrowingOnTheLastPage) {
    const snap live{"SS1", 1, false, 0x20, 0xFFFF, 0, 0};
    for (int ssmode : {0, 1}) {
        SCOPED_TRACE(ssmode);
        cfg_list_free(&res, cfg_target::sslist);
        ctx.ssmode = ssmode;
        twintest::link_script link;
        if (ssmode != 1) link.reply(0, lookup(1, 5));
        link.reply(0, page(2, 9, {live}, 16));  // ssmode 1: min(2 + 16, 16 / 8) = 2 pages
        link.reply(0, page(2, 10, {live}));
        EXPECT_EQ(lcmd_get_cli_param_getsnapshot(&res, "cfgcmd"), ssmode == 1 ? 0 : -58);
        EXPECT_EQ(res.count, 10);
        EXPECT_EQ(res.sslist == nullptr, ssmode != 1);
    }
}

// ss_class comes from the entries' status, and for status 13 also from the kind bit: 3 when clear,
// 7 when set. Status 15 and 200 have no class and leave it 0; count is then 0 as well, although
// the page announces 4.
TEST_F(Snapshot, StatusClasses) {
    struct {
        const char *what;
        std::vector<snap> entries;
        int ss_class;
        int count;
    } cases[] = {
        {"status 15 has no class", {{"SS1", 15, false, 1, 0, 0, 0}, {"SS1", 200, true, 2, 0, 0, 0}}, 0, 0},
        {"status 13, kind clear", {{"SS1", 13, false, 1, 0, 0, 0}}, 3, 4},
        {"status 13, kind set", {{"SS1", 13, true, 1, 0, 0, 0}}, 7, 4},
        {"the last nonzero class wins", {{"SS1", 10, false, 1, 0, 0, 0}, {"SS1", 14, false, 2, 0, 0, 0}, kZero}, 15, 4},
    };
    ctx.ssmode = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_list_free(&res, cfg_target::sslist);
        twintest::link_script link;
        link.reply(0, lookup(1, 5));
        link.reply(0, page(1, 4, c.entries));
        EXPECT_EQ(lcmd_get_cli_param_getsnapshot(&res, "cfgcmd"), 0);
        EXPECT_EQ(res.ss_class, c.ss_class);
        EXPECT_EQ(res.count, c.count);
    }
}

// failing is the place of the -9 reply: 0 the lookup, 1 the first page, 2 the second. The call
// stops there, so failing + 1 requests were sent; it leaves no list, even if page 0 was read, and
// logs one line.
TEST_F(Snapshot, FailingPages) {
    const snap live{"SS1", 1, false, 0x20, 0xFFFF, 0, 0};
    for (int failing : {0, 1, 2}) {
        SCOPED_TRACE(failing);
        cfg_list_free(&res, cfg_target::sslist);
        twintest::link_script link;
        link.reply(failing == 0 ? -9 : 0, lookup(1, 5));
        link.reply(failing == 1 ? -9 : 0, page(2, 9, {live}));
        link.reply(failing == 2 ? -9 : 0, page(2, 9, {live}));
        log_capture log;
        EXPECT_EQ(lcmd_get_cli_param_getsnapshot(&res, "cfgcmd"), -9);
        EXPECT_EQ(res.sslist, nullptr);
        EXPECT_EQ(link.requests().size(), static_cast<size_t>(failing + 1));
        EXPECT_EQ(count_of(log.text(), "[cfgcmd] L_CMD(GET_CLI_PARAM/GETSNAPSHOT) ERROR :rc = -9\n"), 1);
    }
}

// ---- selection ----

const std::vector<snap> kChoice = {
    {"SS1", 3, false, 0x10, 0xFFFF, 0, 0x40},  // class 3, flag 45
    {"SS1", 3, false, 0x11, 0x0021, 0, 0},     // class 3, paired
    {"SS1", 1, true, 0x12, 0xFFFF, 0, 0},      // kind bit
    {"OTHER", 6, false, 0x13, 0xFFFF, 0, 0},
    {"SS1", 0, false, 0x14, 0xFFFF, 0, 0},     // class 0
    {"SS1", 6, false, 0x15, 0x0025, 0, 0},
    {"SS1", 15, false, 0x16, 0xFFFF, 0, 0},    // no class
};

// Entries are tried in list order, and those of another set name are passed over. Under ssmode 3,
// operation picks the test: 0x2150 takes any, 0xF150 a paired one, 0x10150 an unpaired one, and
// 0x4150 goes by ssmode2. With ssmode2 9 or operation 0x1234 no entry passes, and the first one of
// the set is used instead.
TEST_F(Snapshot, SelectionRules) {
    struct {
        const char *what;
        int ssmode, ssmode2;
        int32_t operation;
        // For ssmode 0 this is the LDEV to look for, or 0 for the entry with the kind bit. LDEV
        // 0x14 is in the list but has class 0, so the search ends with -51.
        int32_t v1;
        const char *name;
        // May be larger than the list: with 500 the search must end with the entries held, not
        // with the count.
        int count;  // the last page's count
        int rc;
        // The reply can be filled although the call fails: with one unpaired entry and 0xF150, rc
        // is -51 but 0x10 is there. A caller has to go by rc.
        int ldev;   // the selected entry's LDEV in reply; -1: reply untouched
    } cases[] = {
        {"ssmode 3, any", 3, 0, 0x2150, 0, "SS1", 7, 0, 0x10},
        {"ssmode 3, paired only", 3, 0, 0xF150, 0, "SS1", 7, 0, 0x11},
        {"ssmode 3, unpaired only", 3, 0, 0x10150, 0, "SS1", 7, 0, 0x10},
        {"ssmode 3, by ssmode2 2", 3, 2, 0x4150, 0, "SS1", 7, 0, 0x10},
        {"ssmode 3, by ssmode2 1", 3, 1, 0x4150, 0, "SS1", 7, 0, 0x10},
        {"ssmode 3, by ssmode2 5", 3, 5, 0x4150, 0, "SS1", 7, 0, 0x11},
        {"ssmode 3, nothing accepted, first remembered", 3, 9, 0x4150, 0, "SS1", 7, 0, 0x10},
        {"ssmode 3, other operation: first remembered", 3, 0, 0x1234, 0, "SS1", 7, 0, 0x10},
        {"ssmode 3, paired only among one unpaired", 3, 0, 0xF150, 0, "SS1", 1, -51, 0x10},
        {"ssmode 3, no name matches", 3, 0, 0x2150, 0, "NONE", 7, -51, -1},
        {"ssmode 5: the kind bit", 5, 0, 0, 0, "SS1", 7, 0, 0x12},
        {"ssmode 0: by LDEV", 0, 0, 0, 0x15, "SS1", 7, 0, 0x15},
        {"ssmode 0: kind bit for LDEV 0", 0, 0, 0, 0, "SS1", 7, 0, 0x12},
        {"ssmode 0: class 0 passed over", 0, 0, 0, 0x14, "SS1", 7, -51, -1},
        {"count beyond the list", 0, 0, 0, 0x99, "SS1", 500, -51, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ctx.ssmode = c.ssmode;
        ctx.ssmode2 = c.ssmode2;
        ctx.operation = c.operation;
        ctx.v1_10000 = c.v1;
        std::memset(ctx.name_text, 0, sizeof ctx.name_text);
        std::strcpy(ctx.name_text, c.name);
        // A fill that the selected entries do not have in the bytes checked, so untouched bytes
        // can be told from copied ones.
        std::memset(res.reply, 0xAB, sizeof res.reply);
        twintest::link_script link;
        if (c.ssmode != 5) link.reply(0, lookup(1, 5));
        link.reply(0, page(1, c.count, kChoice));
        EXPECT_EQ(getsnapshot_select(&res, "cfgcmd"), c.rc);
        // The list is released on success and failure alike; the chosen entry lives on in reply.
        EXPECT_EQ(res.sslist, nullptr);
        EXPECT_EQ(res.sslist_len, 0u);
        if (c.ldev < 0) {
            EXPECT_EQ(res.reply[SNAP_SELECTED_AT + SNAPE_LDEV], 0xAB);
        } else {
            EXPECT_EQ(be16_get(res.reply + SNAP_SELECTED_AT + SNAPE_LDEV), c.ldev);
            EXPECT_EQ(res.reply[SNAP_SELECTED_AT + SNAP_ENTRY], 0xAB);  // 60 bytes only
        }
    }
}

// ssmode 2 gives -51 before a request goes out, although a reply is waiting. In the second part
// the listing itself fails, and its -9 is passed on rather than turned into -51.
TEST_F(Snapshot, SelectionWithoutList) {
    {
        ctx.ssmode = 2;
        twintest::link_script link;
        link.reply(0, lookup(1, 5));
        EXPECT_EQ(getsnapshot_select(&res, "cfgcmd"), -51);
        EXPECT_EQ(link.requests().size(), 0u);
    }
    ctx.ssmode = 0;
    twintest::link_script failing;
    failing.reply(0, lookup(1, 5));
    failing.reply(-9, page(2, 9, kChoice));
    EXPECT_EQ(getsnapshot_select(&res, "cfgcmd"), -9);
    EXPECT_EQ(res.sslist, nullptr);
}

// The check applies the selection rules but leaves the caller's ssmode, reply and count as they
// were. ssmode 3 works as 5 and 6 as 4, neither of which needs the lookup; 1 and 2 return 0
// without a request.
TEST_F(Snapshot, CheckRunsOnACopy) {
    struct {
        int ssmode;
        int32_t v1;
        int rc;
        size_t requests;
    } cases[] = {
        {1, 0, 0, 0}, {2, 0, 0, 0},
        {3, 0, 0, 1},      // as ssmode 5: the kind bit, no lookup
        {6, 0x15, 0, 1},   // as ssmode 4: by LDEV, no lookup
        {6, 0x99, -51, 1},
        {0, 0x15, 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ssmode);
        ctx.ssmode = c.ssmode;
        ctx.v1_10000 = c.v1;
        std::memset(res.reply, 0xAB, sizeof res.reply);
        // The page below announces 7, so a count written through from the inner listing would
        // show.
        res.count = 77;
        twintest::link_script link;
        if (c.requests == 2) link.reply(0, lookup(1, 5));
        link.reply(0, page(1, 7, kChoice));
        EXPECT_EQ(getsnapshot_check(&res, "cfgcmd"), c.rc);
        EXPECT_EQ(link.requests().size(), c.requests);
        EXPECT_EQ(ctx.ssmode, c.ssmode);
        EXPECT_EQ(res.reply[SNAP_SELECTED_AT + SNAPE_LDEV], 0xAB);
        EXPECT_EQ(res.count, 77);
        EXPECT_EQ(res.sslist, nullptr);
    }
}

}  // namespace
