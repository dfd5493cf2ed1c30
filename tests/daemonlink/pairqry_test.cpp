// The pair queries of a device through the in-process responder: the
// requests as sent, the decoding of the replies into both halves, the wait
// word of SHOWPAIRP, R_RDCFG with its remote ring, and the error lines.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "daemonlink/grpchk.h"
#include "daemonlink/pairqry.h"
#include "grpfixture.h"
#include "linktest.h"
#include "support/link_script.h"

namespace {

using twintest::link_script;

// The edits below are written in body offsets, and these two bases turn them into message offsets:
// body byte 116 is byte 244 of an L_CMD and byte 336 of an R_CMD.
constexpr int LBODY = 128;  // cmd_body in an L_CMD
constexpr int RBODY = 220;  // cmd_body in an R_CMD

struct PairQry : linktest::LinkFixture {};

// The kind is told by length alone, so a message that is neither an L_CMD nor an R_CMD would be
// read at the wrong place. The result points into the script's recorded message and must not
// outlive the script.
const cmd_body &sent_body(const link_script &s, size_t i) {
    const std::vector<uint8_t> &m = s.requests().at(i);
    return *reinterpret_cast<const cmd_body *>(m.data() + (m.size() == L_CMD_LEN ? LBODY : RBODY));
}

// An edit of a reply's body, by body offset.
using body_edit = std::function<void(uint8_t *body)>;
// Base and edit are copied into the closure, because the script applies it when the request comes
// in, after this function has returned.
link_script::editor at(int base, body_edit e) {
    return [=](unsigned char *m) { e(m + base); };
}

// Device 0's local query, then its remote one, each answered with the same
// body: both halves decode one reply.
using dev_query = int (*)(grp_context *, int);
// The replies are used in the order they are queued, so the one edited at LBODY must come first,
// for the local call. A failing ASSERT leaves just this helper, which is why callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void query_both(grptest::group &g, const body_edit &e, dev_query local, dev_query remote) {
    link_script s;
    s.reply(0, at(LBODY, e));
    s.reply(0, at(RBODY, e));
    ASSERT_EQ(local(g.ctx, 0), 0);
    ASSERT_EQ(remote(g.ctx, 0), 0);
}

// Reads exactly 12 characters, so the string must be zero-padded to that length. The digit '6'
// becomes 0xF6.
void put_ebcdic(uint8_t *p, const char *digits) {
    for (int k = 0; k < 12; ++k) p[k] = static_cast<uint8_t>(0xF0 | (digits[k] - '0'));
}

// ---- Requests ----

TEST_F(PairQry, RequestsCarryTheHalfsAddress) {
    // Device 1 of two is queried, and its halves hold different values, so a request built from
    // the wrong device or the wrong half fails a check.
    grptest::group g(2);
    dev_rec &d = g.dev(1);
    d.copy_mode = 0;
    // Byte 1 of the block is the number of LDEVs, and bytes 2 and 3 are the first LDEV number,
    // high byte first: 0x12, 0x34 is sent as 0x1234.
    d.l_ldevblk[1] = 1, d.l_ldevblk[2] = 0x12, d.l_ldevblk[3] = 0x34;
    d.r_ldevblk[1] = 1, d.r_ldevblk[2] = 0x0A, d.r_ldevblk[3] = 0xBC;
    d.l_fctbl = 2, d.r_fctbl = 100;
    d.l_mulimit = 7, d.r_mulimit = 9;
    // The request field rsg_lo takes the low byte of these words: 0x03 from 0x1203 and 0x05 from
    // 0x0405.
    d.l_rsg = 0x1203, d.r_rsg = 0x0405;
    d.l_unit = 0, d.r_unit = 1;
    link_script s;
    // With copy_mode 0 SHOWPAIRP goes out under SHOWPAIR's opcode 0x20, so the two share their
    // expectations here. ShowpairpOpcodeChoice covers the rows that give 0x21.
    struct row {
        const char *name;
        int (*fn)(grp_context *, int);
        int kind;
        uint8_t opcode;
        bool remote;
        bool getldev;
    } rows[] = {
        {"lshowpair", lcmd_showpair, L_CMD, 0x20, false, false},
        {"lshowpairp", lcmd_showpairp, L_CMD, 0x20, false, false},
        {"rshowpair", rcmd_showpair, R_CMD, 0x20, true, false},
        {"rshowpairp", rcmd_showpairp, R_CMD, 0x20, true, false},
        {"lgetldev", lcmd_getldev, L_CMD, 0xA0, false, true},
        {"rgetldev", rcmd_getldev, R_CMD, 0xA0, true, true},
    };
    for (const row &r : rows) {
        // One script collects the requests of the whole loop, so the count before the call is also
        // the index of this row's request.
        size_t n0 = s.requests().size();
        s.reply(0);
        // Replies echo the request: keep the block the next row sends from.
        dev_rec keep = d;
        ASSERT_EQ(r.fn(g.ctx, 1), 0) << r.name;
        d = keep;
        ASSERT_EQ(s.requests().size(), n0 + 1) << r.name;
        const std::vector<uint8_t> &m = s.requests().back();
        const cm_msghdr &h = *reinterpret_cast<const cm_msghdr *>(m.data());
        EXPECT_EQ(h.kind, r.kind) << r.name;
        EXPECT_EQ(m.size(), static_cast<size_t>(r.remote ? R_CMD_LEN : L_CMD_LEN)) << r.name;
        const cmd_body &b = sent_body(s, n0);
        EXPECT_EQ(b.name[0], 0) << r.name;
        EXPECT_EQ(b.opcode, r.opcode) << r.name;
        EXPECT_STREQ(b.devname, "oradb_1") << r.name;
        const dev_addr &a = r.remote ? d.r_addr : d.l_addr;
        EXPECT_EQ(b.array_id, a.array_id) << r.name;
        EXPECT_EQ(b.port, a.port) << r.name;
        EXPECT_EQ(b.target, a.target) << r.name;
        EXPECT_EQ(b.lun, a.lun) << r.name;
        EXPECT_EQ(b.mu_no, a.mu_no) << r.name;
        EXPECT_EQ(b.flags, 0x20) << r.name;
        EXPECT_EQ(b.fctbl, r.remote ? 100 : 2) << r.name;
        EXPECT_EQ(b.unit, r.remote ? 1 : 0) << r.name;
        // Just the local GETLDEV is set apart. The remote one sends the stored LDEV number, group
        // byte and MU limit of its half, as the SHOWPAIR forms do.
        if (r.getldev && !r.remote) {
            // The local GETLDEV asks for what the other requests send.
            EXPECT_EQ(b.ldev, 0) << r.name;
            EXPECT_EQ(b.rsg_lo, 0) << r.name;
            EXPECT_EQ(b.mu_limit, 0xFF) << r.name;
        } else {
            EXPECT_EQ(b.ldev, r.remote ? 0x0ABC : 0x1234) << r.name;
            EXPECT_EQ(b.rsg_lo, r.remote ? 0x05 : 0x03) << r.name;
            EXPECT_EQ(b.mu_limit, r.remote ? 9 : 7) << r.name;
        }
        if (r.remote) {
            const rcmd_req &rq = *reinterpret_cast<const rcmd_req *>(m.data());
            EXPECT_STREQ(rq.route.group, "oradb") << r.name;
            EXPECT_EQ(m[216], 0) << r.name;
        }
        // Nothing else of the parameter area is sent.
        for (int k = 0; k < CMD_PARAM_LEN; ++k) ASSERT_EQ(b.param[k], 0) << r.name << " param " << k;
    }
}

TEST_F(PairQry, QueriesGoOutEvenWhenRequestsAreOnlyBuilt) {
    grptest::group g(1);
    g.req.flags = POPF_NOSEND;
    link_script s;
    s.reply(0);
    s.reply(0);
    s.reply(0);
    EXPECT_EQ(lcmd_showpair(g.ctx, 0), 0);
    EXPECT_EQ(rcmd_getldev(g.ctx, 0), 0);
    EXPECT_EQ(grp_rrdcfg(g.ctx, 0), 0);
    // The count carries the proof: a query that built its request and sent nothing could return 0
    // as well.
    EXPECT_EQ(s.requests().size(), 3u);
}

// ---- Status decoding ----

struct decode_case {
    const char *name;
    uint8_t copy_mode;
    body_edit edit;
    // stat2 is the pair code after any override, and stat is the class looked up from it, -1 where
    // there is none. voltype is 0 for the P-VOL and 1 for the S-VOL, and it takes part in the
    // lookup: code 13 is class 3 on a P-VOL but class 7 on an S-VOL.
    int stat2, stat, voltype, fence;
};

// GoogleTest finds this overload by argument-dependent lookup and names a failing case with it,
// instead of dumping the bytes of the struct.
void PrintTo(const decode_case &c, std::ostream *os) { *os << c.name; }

struct Decode : PairQry, ::testing::WithParamInterface<decode_case> {};

TEST_P(Decode, LocalAndRemoteHalvesAlike) {
    const decode_case &c = GetParam();
    grptest::group g(1);
    // copy_mode has to be set before the query, because decoding reads it from the device record
    // to decide whether a journal bit turns the fence into ASYNC.
    g.dev(0).copy_mode = c.copy_mode;
    ASSERT_NO_FATAL_FAILURE(query_both(g, c.edit, lcmd_showpair, rcmd_showpair));
    const dev_rec &d = g.dev(0);
    EXPECT_EQ(d.l_stat2, c.stat2);
    EXPECT_EQ(d.l_stat, c.stat);
    EXPECT_EQ(d.l_voltype, c.voltype);
    EXPECT_EQ(d.l_fence, c.fence);
    EXPECT_EQ(d.r_stat2, c.stat2);
    EXPECT_EQ(d.r_stat, c.stat);
    EXPECT_EQ(d.r_voltype, c.voltype);
    EXPECT_EQ(d.r_fence, c.fence);
}

// Bit 7 of body 117 alone picks the S-VOL, so 0x7F still means P-VOL. Bits 6 and 7 of body 220
// replace the code by 10, class 6, before the lookup, which is why even code 99 gets a class
// there. In body 162 bit 0x40 beats 0x04, so 0x44 gives fence 2. Bit 7 of body 158 then makes it
// 4, but just for copy_mode 0: the same bit with copy_mode 1 leaves 2.
INSTANTIATE_TEST_SUITE_P(
    Status, Decode,
    ::testing::Values(
        decode_case{"smpl", 0, [](uint8_t *) {}, 0, 0, 0, 0},
        decode_case{"psus_pvol", 0, [](uint8_t *b) { b[116] = 3; }, 3, 3, 0, 0},
        decode_case{"pfus_pvol", 0, [](uint8_t *b) { b[116] = 13; }, 13, 3, 0, 0},
        decode_case{"pfus_svol", 0, [](uint8_t *b) { b[116] = 13, b[117] = 0x80; }, 13, 7, 1, 0},
        decode_case{"ssws", 0, [](uint8_t *b) { b[116] = 14, b[117] = 0xFF; }, 14, 15, 1, 0},
        decode_case{"bit7_of_117_only", 0, [](uint8_t *b) { b[116] = 2, b[117] = 0x7F; }, 2, 2, 0, 0},
        // Status override byte: either bit forces PDUB whatever the code.
        decode_case{"sp220_bit6", 0, [](uint8_t *b) { b[116] = 2, b[220] = 0x40; }, 10, 6, 0, 0},
        decode_case{"sp220_bit7", 0, [](uint8_t *b) { b[116] = 0, b[220] = 0x80; }, 10, 6, 0, 0},
        decode_case{"sp220_other_bits", 0, [](uint8_t *b) { b[116] = 2, b[220] = 0x3F; }, 2, 2, 0, 0},
        decode_case{"sp220_over_bad_code", 0, [](uint8_t *b) { b[116] = 99, b[220] = 0x40; }, 10, 6, 0, 0},
        // Codes past the table have no class.
        decode_case{"code15", 0, [](uint8_t *b) { b[116] = 15; }, 15, -1, 0, 0},
        decode_case{"code255_svol", 0, [](uint8_t *b) { b[116] = 255, b[117] = 0x80; }, 255, -1, 1, 0},
        // Fence bits of body 162.
        decode_case{"fence_status", 0, [](uint8_t *b) { b[116] = 2, b[162] = 0x04; }, 2, 2, 0, 1},
        decode_case{"fence_data", 0, [](uint8_t *b) { b[116] = 2, b[162] = 0x40; }, 2, 2, 0, 2},
        decode_case{"fence_both", 0, [](uint8_t *b) { b[116] = 2, b[162] = 0x44; }, 2, 2, 0, 2},
        decode_case{"fence_other_bits", 0, [](uint8_t *b) { b[116] = 2, b[162] = 0xBB; }, 2, 2, 0, 0},
        // A journal pair of remote copy is ASYNC; an in-array copy keeps its fence.
        decode_case{"async_remote", 0, [](uint8_t *b) { b[116] = 2, b[162] = 0x40, b[158] = 0x80; }, 2, 2, 0,
                    4},
        decode_case{"async_inarray", 1, [](uint8_t *b) { b[116] = 2, b[162] = 0x40, b[158] = 0x81; }, 2, 2, 0,
                    2},
        decode_case{"ctg_bit0_only", 0, [](uint8_t *b) { b[116] = 2, b[162] = 0x04, b[158] = 0x01; }, 2, 2, 0,
                    1}),
    [](const ::testing::TestParamInfo<decode_case> &i) { return std::string(i.param.name); });

// Every field of the reply, into either half.
void full_reply(uint8_t *b) {
    // Many of the single-byte fields hold the last two digits of their offset, read as hex: 0x57
    // at 157, 0x66 at 166, 0x76 at 276. A decoder that is off by one byte then yields a value that
    // names the byte it took.
    b[97] = 1;
    b[116] = 2;
    put_ebcdic(b + 122, "000000064015");
    b[134] = 0x01, b[135] = 0x02;
    put_ebcdic(b + 136, "000000064016");
    b[148] = 0x03, b[149] = 0x04;
    b[156] = 15, b[157] = 0x57, b[158] = 0x01, b[159] = 42, b[166] = 0x66;
    std::memcpy(b + 176, "OPEN-V-CVS-XY", 13);  // 13 characters: cut at 12
    b[208] = 0x00, b[209] = 0x10, b[210] = 0x00, b[211] = 0x20;
    // The LUN words of the two addresses are low byte first, unlike the LDEV numbers above: 0x34,
    // 0x12 decodes to 0x1234, while 0x00, 0x10 at 208 decodes to 0x10.
    b[212] = 1, b[213] = 2, b[214] = 0x34, b[215] = 0x12;
    b[216] = 5, b[217] = 6, b[218] = 0x78, b[219] = 0x56;
    b[221] = 0x10;
    b[236] = 1, b[237] = 0x37, b[238] = 0x38, b[239] = 0x39;
    b[276] = 0x76, b[277] = 0x77, b[278] = 0x78, b[279] = 0x79;
    b[280] = 0x80, b[281] = 0, b[282] = 0, b[283] = 1;
    std::memset(b + 284, 'x', 32);
    b[330] = 0x30;
    // The device's own identity starts at 332 and its peer's at 348, 14 bytes each, so the last
    // bytes are 0xAD and 0xBD. Bytes 336 to 339 come out nonzero, which the decoder needs before
    // it accepts an identity.
    for (int k = 0; k < 14; ++k) b[332 + k] = static_cast<uint8_t>(0xA0 + k), b[348 + k] = static_cast<uint8_t>(0xB0 + k);
    b[362] = 0x62, b[363] = 0x63, b[366] = 0xC0, b[367] = 0x67;
    b[412] = 0x12;
    // The three names lie back to back: 413 + 32 = 445, 445 + 32 = 477 and 477 + 64 = 541. A copy
    // that relied on a terminator would run from the G's into the device name, so the decoder must
    // stop at the field's size less one.
    std::memset(b + 413, 'G', 32);  // no NUL: cut at 31
    std::memcpy(b + 445, "dev_x", 6);
    std::memset(b + 477, 'N', 64);
    for (int k = 0; k < 9; ++k) b[541 + k] = static_cast<uint8_t>(k + 1);
    b[550] = 0x05, b[551] = 0x06;
}

TEST_F(PairQry, EveryFieldIntoBothHalves) {
    grptest::group g(1);
    ASSERT_NO_FATAL_FAILURE(query_both(g, full_reply, lcmd_showpair, rcmd_showpair));
    const dev_rec &d = g.dev(0);
    EXPECT_EQ(d.l_noperm, 1);
    EXPECT_EQ(d.l_own_serial, 64015);
    EXPECT_EQ(d.l_peer_serial, 64016);
    EXPECT_EQ(d.l_own_ldev, 0x0102);
    EXPECT_EQ(d.l_peer_ldev, 0x0304);
    EXPECT_EQ(d.l_pace, 15);
    EXPECT_EQ(d.l_sp157, 0x57);
    EXPECT_EQ(d.l_ctgflags, 0x01);
    EXPECT_EQ(d.l_ctgid, 42);
    EXPECT_EQ(d.l_sp166, 0x66);
    EXPECT_STREQ(d.l_emul, "OPEN-V-CVS-X");
    EXPECT_EQ(d.l_pvol_ldev, 0x10);
    EXPECT_EQ(d.l_svol_ldev, 0x20);
    EXPECT_EQ(d.l_own_addr[0], 1);
    EXPECT_EQ(d.l_own_addr[1], 2);
    EXPECT_EQ(d.l_own_addr[2], 0x1234);
    EXPECT_EQ(d.l_peer_addr[0], 5);
    EXPECT_EQ(d.l_peer_addr[1], 6);
    EXPECT_EQ(d.l_peer_addr[2], 0x5678);
    EXPECT_EQ(d.l_sp221, 0x10);
    EXPECT_EQ(d.l_altname, 1);
    EXPECT_EQ(d.l_sp237, 0x37);
    EXPECT_EQ(d.l_sp238, 0x38);
    EXPECT_EQ(d.l_sp239, 0x39);
    EXPECT_EQ(d.l_sp276, 0x76);
    EXPECT_EQ(d.l_sp277, 0x77);
    EXPECT_EQ(d.l_pool_w2, 0x78);
    EXPECT_EQ(d.l_sp279, 0x79);
    // The bytes 80 00 00 01 are taken high byte first and set the sign bit of a signed word. The
    // cast compares the bit pattern and not a negative number.
    EXPECT_EQ(static_cast<uint32_t>(d.l_sp280), 0x80000001u);
    EXPECT_EQ(std::string(d.l_sp284), std::string(31, 'x'));
    EXPECT_EQ(d.l_sp330, 0x30);
    EXPECT_EQ(d.l_vid[0], 0xA0);
    EXPECT_EQ(d.l_vid[13], 0xAD);
    EXPECT_EQ(d.l_peer_vid[13], 0xBD);
    EXPECT_EQ(d.l_spw1, 0x62);
    EXPECT_EQ(d.l_spw2, 0x63);
    EXPECT_EQ(d.l_spflags, 0xC0);
    EXPECT_EQ(d.l_sp367, 0x67);
    EXPECT_EQ(d.l_sp412, 0x12);
    EXPECT_EQ(std::string(d.l_sp_group), std::string(31, 'G'));
    EXPECT_STREQ(d.l_sp_device, "dev_x");
    EXPECT_EQ(std::string(d.l_sp_name3), std::string(63, 'N'));
    EXPECT_EQ(d.l_sp541[0], 1);
    EXPECT_EQ(d.l_sp541[8], 9);
    EXPECT_EQ(d.l_spver, 0x0506);

    // The remote half holds the same values.
    EXPECT_EQ(d.r_noperm, d.l_noperm);
    // The local half has been checked against literal values above, so comparing the halves with
    // each other is enough to prove the remote one.
    EXPECT_EQ(d.r_own_serial, d.l_own_serial);
    EXPECT_EQ(d.r_peer_serial, d.l_peer_serial);
    EXPECT_EQ(d.r_own_ldev, d.l_own_ldev);
    EXPECT_EQ(d.r_peer_ldev, d.l_peer_ldev);
    EXPECT_EQ(d.r_pace, d.l_pace);
    EXPECT_EQ(d.r_ctgid, d.l_ctgid);
    EXPECT_STREQ(d.r_emul, d.l_emul);
    EXPECT_EQ(0, std::memcmp(d.r_own_addr, d.l_own_addr, sizeof d.l_own_addr));
    EXPECT_EQ(0, std::memcmp(d.r_peer_addr, d.l_peer_addr, sizeof d.l_peer_addr));
    EXPECT_EQ(d.r_sp280, d.l_sp280);
    EXPECT_STREQ(d.r_sp284, d.l_sp284);
    EXPECT_EQ(0, std::memcmp(d.r_vid, d.l_vid, 14));
    EXPECT_EQ(0, std::memcmp(d.r_peer_vid, d.l_peer_vid, 14));
    EXPECT_STREQ(d.r_sp_group, d.l_sp_group);
    EXPECT_STREQ(d.r_sp_device, d.l_sp_device);
    EXPECT_STREQ(d.r_sp_name3, d.l_sp_name3);
    EXPECT_EQ(0, std::memcmp(d.r_sp541, d.l_sp541, 9));
    EXPECT_EQ(d.r_spver, d.l_spver);
    EXPECT_EQ(d.r_spflags, d.l_spflags);
}

TEST_F(PairQry, OddSerialsAndIdentityBlock) {
    grptest::group g(1);
    link_script s;
    s.reply(0, at(LBODY, [](uint8_t *b) {
        put_ebcdic(b + 122, "000000064015");
        b[125] = '7';  // ASCII, not EBCDIC
        put_ebcdic(b + 136, "999999999999");  // more than a serial word holds
        b[332] = 0x55;  // identity without bytes 336..339: none
    }));
    ASSERT_EQ(lcmd_showpair(g.ctx, 0), 0);
    // One bad digit voids the whole serial: '7' is 0x37, whose high half is not F. The peer serial
    // has good digits, but 999999999999 is above 2147483647, the most a signed 32-bit word holds,
    // and gives -1 too.
    EXPECT_EQ(g.dev(0).l_own_serial, -1);
    EXPECT_EQ(g.dev(0).l_peer_serial, -1);
    // The 0x55 in the identity's first byte is not enough to make it count, so nothing of it is
    // stored.
    EXPECT_EQ(g.dev(0).l_vid[0], 0);
}

TEST_F(PairQry, ShorterNamesClearTheTailOfLongerOnes) {
    grptest::group g(1);
    link_script s;
    s.reply(0, at(LBODY, [](uint8_t *b) { std::memcpy(b + 445, "longer_device", 14); }));
    s.reply(0, at(LBODY, [](uint8_t *b) { std::memcpy(b + 445, "dev", 4); }));
    ASSERT_EQ(lcmd_showpair(g.ctx, 0), 0);
    ASSERT_EQ(lcmd_showpair(g.ctx, 0), 0);
    EXPECT_STREQ(g.dev(0).l_sp_device, "dev");
    // The string compare stops at the first NUL and cannot see behind it. Index 5 held the 'r' of
    // "longer_device" after the first query, so a 0 shows that the rest of the field was cleared
    // as well.
    EXPECT_EQ(g.dev(0).l_sp_device[5], 0);
}

// ---- SHOWPAIRP and the wait word ----

TEST_F(PairQry, WaitWordOverTwoShowpairps) {
    struct {
        const char *name;
        int (*fn)(grp_context *, int);
        int base;
        bool remote;
    } rows[] = {{"local", lcmd_showpairp, LBODY, false}, {"remote", rcmd_showpairp, RBODY, true}};
    for (auto &r : rows) {
        grptest::group g(1);
        // An MU number in the request together with copy_mode 1 is what makes SHOWPAIRP use opcode
        // 0x21, the form that touches the wait word.
        g.req.mu_no = 2;
        dev_rec &d = g.dev(0);
        d.copy_mode = 1;
        (r.remote ? d.r_addr : d.l_addr).mu_no = 2;
        link_script s;
        s.reply(0, at(r.base, [](uint8_t *b) { b[88] = 5; }));
        s.reply(0, at(r.base, [](uint8_t *b) { b[88] = 6; }));
        ASSERT_EQ(r.fn(g.ctx, 0), 0) << r.name;
        // Both names are references into the device record, so the checks after the second call
        // see its new state without being fetched again.
        const dev_addr &a = r.remote ? d.r_addr : d.l_addr;
        const int32_t &w = r.remote ? d.r_waitw : d.l_waitw;
        EXPECT_EQ(w, 2) << r.name;
        EXPECT_EQ(a.mu_no, 5) << r.name;
        ASSERT_EQ(r.fn(g.ctx, 0), 0) << r.name;
        // The first call saved the configured 2 in the wait word and put the answered 5 into the
        // address. Saving again on the second call would replace 2 by 5 and lose the configured
        // number, so a wait word that is already set must be left alone.
        EXPECT_EQ(w, 2) << r.name << ": the configured MU number stays";
        EXPECT_EQ(a.mu_no, 6) << r.name;
        EXPECT_EQ(sent_body(s, 0).opcode, 0x21) << r.name;
        EXPECT_EQ(sent_body(s, 1).opcode, 0x21) << r.name;
        EXPECT_EQ(sent_body(s, 1).mu_no, 5) << r.name << ": the address as the array answered";
    }
}

TEST_F(PairQry, ShowpairpOpcodeChoice) {
    // Opcode 0x21 needs copy_mode 1 and, besides that, either an MU number in the request or
    // POPF_LOCAL. The third row lacks both of the latter and the fourth has both but the wrong
    // copy mode, so each falls back to 0x20.
    struct {
        uint8_t copy_mode;
        int32_t mu_no;
        uint32_t flags;
        uint8_t opcode;
    } rows[] = {
        {1, 2, 0, 0x21},
        {1, -1, POPF_LOCAL, 0x21},
        {1, -1, 0, 0x20},
        {0, 2, POPF_LOCAL, 0x20},  // remote copy never asks by MU number
    };
    for (auto &r : rows) {
        grptest::group g(1);
        g.req.mu_no = r.mu_no;
        g.req.flags = r.flags;
        g.dev(0).copy_mode = r.copy_mode;
        g.dev(0).l_addr.mu_no = 3;
        link_script s;
        s.reply(0, at(LBODY, [](uint8_t *b) { b[88] = 9; }));
        ASSERT_EQ(lcmd_showpairp(g.ctx, 0), 0);
        EXPECT_EQ(sent_body(s, 0).opcode, r.opcode) << int(r.copy_mode) << "/" << r.mu_no;
        // SHOWPAIR leaves the wait word and the address alone.
        EXPECT_EQ(g.dev(0).l_waitw, r.opcode == 0x21 ? 3 : -1);
        EXPECT_EQ(g.dev(0).l_addr.mu_no, r.opcode == 0x21 ? 9 : 3);
    }
}

// ---- GETLDEV ----

void ldev_reply(uint8_t *b) {
    b[112] = 4, b[113] = 3, b[114] = 0x5A;
    // The LDEV block starts at body byte 116, so an index into k is also the index into l_ldevblk
    // and r_ldevblk after decoding.
    uint8_t *k = b + 116;
    k[0] = 0, k[1] = 2, k[2] = 0x01, k[3] = 0x00, k[4] = 0x01, k[5] = 0x01;
    k[258] = 0xE4;
    k[268] = 0x01, k[269] = 0x02;
    k[352] = 0x10, k[353] = 0x11, k[354] = 0x12, k[355] = 0x13;
    k[356] = 0x20, k[357] = 0x21, k[358] = 0x22, k[359] = 0x23;
    k[382] = 0x00, k[383] = 0x07;
    k[402] = 0x30, k[403] = 0x31;
    k[406] = 0x40, k[407] = 0x41;
    k[434] = 0x01, k[435] = 0x34;
    k[436] = 0x02, k[437] = 0x36;
    k[438] = 0x03, k[439] = 0x38;
    for (int n = 0; n < 14; ++n) k[452 + n] = static_cast<uint8_t>(0xC0 + n);
}

// Builds the value from the last byte down, so p[0] ends up lowest whatever the byte order of the
// machine running the test.
uint64_t le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

TEST_F(PairQry, GetldevIntoBothHalves) {
    grptest::group g(1);
    ASSERT_NO_FATAL_FAILURE(query_both(g, ldev_reply, lcmd_getldev, rcmd_getldev));
    const dev_rec &d = g.dev(0);
    EXPECT_EQ(grp_lldevs(g.ctx, 0), 2);
    // This is the last identity byte, 452 + 13 = 465 with value 0xC0 + 13, and shows that the copy
    // of the block reaches that far.
    EXPECT_EQ(d.l_ldevblk[465], 0xCD);
    EXPECT_EQ(d.l_fcaddr, 0xE4);
    EXPECT_EQ(d.l_hglun, 0x0102);
    EXPECT_EQ(d.l_mu_rc, 4);
    EXPECT_EQ(d.l_mu_ic, 3);
    EXPECT_EQ(d.l_mulimit, 0x5A);
    EXPECT_EQ(d.l_rsg, 7);
    EXPECT_EQ(d.l_ldevw434, 0x0134);
    EXPECT_EQ(d.l_ldevw436, 0x0236);
    EXPECT_EQ(d.l_ldevw438, 0x0338);
    // l_vid has two sources: this block at byte 452 and SHOWPAIR's reply at body 332. Whichever
    // query last brought an identity decides what it holds.
    EXPECT_EQ(d.l_vid[0], 0xC0);
    EXPECT_EQ(d.l_vid[13], 0xCD);
    // Each half of the 16 bytes joins a 16-bit and a 32-bit field, both high byte first in the
    // block, and is stored low byte first. Here 0x4041 from bytes 406 and 407 goes above
    // 0x20212223 from 356 to 359. The second half takes 402 and 403 with 352 to 355 in the same
    // way.
    EXPECT_EQ(le64(d.l_getldev16), 0x404100000000ull | 0x20212223u);
    EXPECT_EQ(le64(d.l_getldev16 + 8), 0x303100000000ull | 0x10111213u);

    EXPECT_EQ(0, std::memcmp(d.r_ldevblk, d.l_ldevblk, LDEVBLK_LEN));
    EXPECT_EQ(d.r_fcaddr, d.l_fcaddr);
    EXPECT_EQ(d.r_hglun, d.l_hglun);
    EXPECT_EQ(d.r_mu_rc, 4);
    EXPECT_EQ(d.r_mu_ic, 3);
    EXPECT_EQ(d.r_mulimit, 0x5A);
    EXPECT_EQ(d.r_rsg, 7);
    EXPECT_EQ(d.r_ldevw438, 0x0338);
    EXPECT_EQ(0, std::memcmp(d.r_vid, d.l_vid, 14));
}

TEST_F(PairQry, GetldevKeepsTheIdentityWhenTheReplyHasNone) {
    grptest::group g(1);
    // A mark set beforehand tells an identity that was kept from one overwritten with the reply's
    // zeros.
    g.dev(0).l_vid[0] = 0x99;
    link_script s;
    s.reply(0, at(LBODY, [](uint8_t *b) { b[117] = 0; b[116 + 452] = 0; }));
    ASSERT_EQ(lcmd_getldev(g.ctx, 0), 0);
    EXPECT_EQ(g.dev(0).l_vid[0], 0x99);
    // Body 117 is byte 1 of the block, the LDEV count. A count of 0 is no error: the query returns
    // 0 and the block is stored as it came.
    EXPECT_EQ(grp_lldevs(g.ctx, 0), 0);
}

// ---- Errors ----

TEST_F(PairQry, DaemonErrorLeavesTheRecordAndLogsOnce) {
    struct {
        int (*fn)(grp_context *, int);
        const char *line;
    } rows[] = {
        {lcmd_showpair, "[twinmake] L_CMD(SHOWPAIR) ERROR :rc = -35\n"},
        {lcmd_showpairp, "[twinmake] L_CMD(SHOWPAIRP) ERROR :rc = -35\n"},
        {rcmd_showpair, "[twinmake] R_CMD(SHOWPAIR) ERROR :rc = -35\n"},
        {rcmd_showpairp, "[twinmake] R_CMD(SHOWPAIRP) ERROR :rc = -35\n"},
        {lcmd_getldev, "[twinmake] L_CMD(GETLDEV) ERROR :rc = -35\n"},
        {rcmd_getldev, "[twinmake] R_CMD(GETLDEV) ERROR :rc = -35\n"},
        {grp_rrdcfg, "[twinmake] R_RDCFG ERROR :rc = -35\ngrpname=oradb devname=oradb_0\n"},
    };
    for (auto &r : rows) {
        grptest::group g(1);
        dev_rec before = g.dev(0);
        link_script s;
        // The failing reply also carries 200 bytes of 0x5A after its header. Code that decoded it
        // in spite of the return code would change the record and fail the comparison below.
        s.reply(-35, [](unsigned char *m) { std::memset(m + 128, 0x5A, 200); });
        linktest::captured().clear();
        EXPECT_EQ(r.fn(g.ctx, 0), -35) << r.line;
        // The link's own line, then the query's.
        EXPECT_EQ(grptest::plain(log()), std::string("ERROR:cm_sndrcv[rc < 0 from DAXOM]\n") + r.line);
        EXPECT_EQ(0, std::memcmp(&before, &g.dev(0), sizeof before)) << r.line;
        // The ring is circular, so a head that points to itself means it is empty: a failed
        // R_RDCFG must not add a node.
        EXPECT_EQ(g.ctx->rring.next, &g.ctx->rring) << r.line;
    }
}

TEST_F(PairQry, LoopFormsStopAtTheFirstFailure) {
    struct {
        int (*all)(grp_context *);
        int kind;
    } rows[] = {
        {lcmd_showpair_all, L_CMD}, {rcmd_showpair_all, R_CMD}, {lcmd_getldev_all, L_CMD},
        {rcmd_getldev_all, R_CMD},  {grp_rrdcfg_all, R_RDCFG},
    };
    for (auto &r : rows) {
        grptest::group g(3);
        link_script s;
        s.reply(0);
        s.reply(-40);
        s.reply(0);
        EXPECT_EQ(r.all(g.ctx), -40) << r.kind;
        EXPECT_EQ(s.requests().size(), 2u) << r.kind;
        // Device 0 took the first reply and device 1 the -40. The one still queued was meant for
        // device 2, which was not asked.
        EXPECT_EQ(s.pending(), 1u);
        // With the reply left over these make four. The second run starts again at device 0 and
        // uses three of them, so a failed run leaves nothing behind that blocks a new one.
        s.reply(0);
        s.reply(0);
        s.reply(0);
        EXPECT_EQ(r.all(g.ctx), 0) << r.kind;
    }
}

TEST_F(PairQry, IndexOutsideTheTableSendsNothing) {
    grptest::group g(1);
    link_script s;
    // The group has one device, so index 1 is the first one past its end. No reply is queued for
    // these calls, because the index has to be refused before a request is sent.
    EXPECT_LT(lcmd_showpair(g.ctx, 1), 0);
    EXPECT_LT(rcmd_getldev(g.ctx, -1), 0);
    EXPECT_LT(grp_rrdcfg(g.ctx, 5), 0);
    EXPECT_TRUE(s.requests().empty());
}

// ---- R_RDCFG ----

struct rrdcfg_reply {
    int32_t array_id;
    // flags packs three values: bit 0x80 goes to r_multi, bit 0x40 to r_firstmark and the low bits
    // to r_ctqm. 0x85 therefore decodes to 0x80 and 5, with no first mark.
    uint8_t flags, jnl, jnlid;
};

link_script::editor rrdcfg_edit(rrdcfg_reply r) {
    return [=](unsigned char *m) {
        rrdcfg_msg &x = *reinterpret_cast<rrdcfg_msg *>(m);
        x.addr = {r.array_id, 0, 18, 5, 6, 1};
        x.cfgword = 0xABCD;
        x.slotdiv = 0x8001;
        x.flags = r.flags;
        x.fctbl = 3;
        x.unit = 2;
        x.jnl = r.jnl;
        x.jnlid = r.jnlid;
        // The name fills its field and has no terminator, so whoever checks the stored copy has to
        // compare 32 bytes and not a string.
        std::memset(x.grpname, 'R', sizeof x.grpname);
    };
}

TEST_F(PairQry, RrdcfgRequestIsZeroFilledAndNamed) {
    grptest::group g(1);
    std::strcpy(g.ctx->group, "0123456789abcdef0123456789abcde");  // 31 characters
    link_script s;
    s.reply(0);
    ASSERT_EQ(grp_rrdcfg(g.ctx, 0), 0);
    const std::vector<uint8_t> &m = s.requests().at(0);
    ASSERT_EQ(m.size(), static_cast<size_t>(R_RDCFG_LEN));
    rrdcfg_msg want;
    std::memset(&want, 0, sizeof want);
    // The header is taken over from the sent message, so the comparison says nothing about it and
    // tests just the part behind it. That is why the kind gets a check of its own at the end.
    std::memcpy(&want.hdr, m.data(), sizeof want.hdr);
    std::strcpy(want.group, g.ctx->group);
    std::strcpy(want.group2, g.ctx->group);
    std::strcpy(want.device, "oradb_0");
    EXPECT_EQ(0, std::memcmp(&want, m.data(), sizeof want));
    EXPECT_EQ(want.hdr.kind, R_RDCFG);
}

TEST_F(PairQry, RrdcfgFillsTheRemoteHalfAndRing) {
    grptest::group g(4);
    link_script s;
    // Devices 0 and 1 on one array and journal; 2 on another journal id;
    // 3 on another array with the first mark set by the daemon.
    s.reply(0, rrdcfg_edit({64016, 0x85, 1, 7}));
    s.reply(0, rrdcfg_edit({64016, 0x05, 1, 7}));
    s.reply(0, rrdcfg_edit({64016, 0x00, 1, 8}));
    s.reply(0, rrdcfg_edit({64017, 0x40, 0, 3}));
    ASSERT_EQ(grp_rrdcfg_all(g.ctx), 0);
    const dev_rec &d = g.dev(0);
    EXPECT_EQ(d.r_addr.array_id, 64016);
    EXPECT_EQ(d.r_addr.port, 18);
    EXPECT_EQ(d.r_addr.mu_no, 1);
    // -1 is the empty wait word, so a later SHOWPAIRP that asks by MU number can still save the
    // configured one there.
    EXPECT_EQ(d.r_waitw, -1);
    EXPECT_EQ(d.r_cfgword, 0xABCD);
    EXPECT_EQ(d.r_slotdiv, 0x8001);
    EXPECT_EQ(d.r_multi, 0x80);
    EXPECT_EQ(d.r_ctqm, 5);
    EXPECT_EQ(d.r_fctbl, 3);
    EXPECT_EQ(d.r_unit, 2);
    EXPECT_EQ(d.r_jnl, 1);
    EXPECT_EQ(d.r_jnlid, 7);
    EXPECT_EQ(d.r_jnl_known, 1);
    EXPECT_EQ(0, std::memcmp(g.ctx->r_grpname, std::string(32, 'R').data(), 32));
    // The daemon's 0x85 has no bit 0x40, so this mark was set here, because no earlier device had
    // the same array, journal and journal id. Device 1 repeats 64016, 1, 7 and stays unmarked,
    // while device 2 is marked for its new id 8.
    EXPECT_EQ(g.dev(0).r_firstmark, 0x40);
    EXPECT_EQ(g.dev(1).r_firstmark, 0);
    EXPECT_EQ(g.dev(2).r_firstmark, 0x40);
    EXPECT_EQ(g.dev(3).r_firstmark, 0x40);
    EXPECT_EQ(g.dev(3).r_jnl_known, 0);
    // Three nodes, newest first from the head's next... oldest first from prev.
    int nodes = 0;
    for (ctg_node *n = g.ctx->rring.next; n != &g.ctx->rring; n = n->next) ++nodes;
    // Devices 0, 2 and 3 each added a node, and device 1 shares the one of device 0.
    EXPECT_EQ(nodes, 3);
    ctg_node *n = ctgnode_find_remote(g.ctx, 64016, 1, 8);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->dev, 2);
    // R_RDCFG describes the remote side, so the local ring has to stay empty.
    EXPECT_EQ(g.ctx->lring.next, &g.ctx->lring);
}

TEST_F(PairQry, RrdcfgWithAnMuNumberOrJournalOptions) {
    // An MU number in the request clears r_ctqm even though the reply says 5. r_jnl_known becomes
    // 1 when the reply has a nonzero jnl, or when POPF_JNLP and POPF_JNLS are both given;
    // POPF_JNLP by itself is not enough.
    struct {
        int32_t mu_no;
        uint32_t flags;
        uint8_t jnl;
        uint8_t ctqm, known;
    } rows[] = {
        {-1, 0, 0, 5, 0},
        {3, 0, 0, 0, 0},
        {-1, POPF_JNLP, 0, 5, 0},
        {-1, POPF_JNLP | POPF_JNLS, 0, 5, 1},
        {-1, 0, 2, 5, 1},
    };
    for (auto &r : rows) {
        grptest::group g(1);
        g.req.mu_no = r.mu_no;
        g.req.flags = r.flags;
        link_script s;
        s.reply(0, rrdcfg_edit({64016, 0x05, r.jnl, 1}));
        ASSERT_EQ(grp_rrdcfg(g.ctx, 0), 0);
        EXPECT_EQ(g.dev(0).r_ctqm, r.ctqm) << r.mu_no << "/" << r.flags;
        EXPECT_EQ(g.dev(0).r_jnl_known, r.known) << r.mu_no << "/" << r.flags;
    }
}

}  // namespace
