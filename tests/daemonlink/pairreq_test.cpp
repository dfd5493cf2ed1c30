// CREATEPAIR, SUSPPAIR and ERASEPAIR as the arrays receive them: the
// parameter areas byte by byte, the checks that refuse a request, and the
// collect pass.
#include <gtest/gtest.h>

#include "daemonlink/pairreq.h"
#include "pairfix.h"

namespace {

using namespace pairfix;

using tweak_fn = void (*)(dev_rec &, pairop_req &, grp_context &);
using build_fn = int (*)(grp_context *, int);

// One request and the parameter area it must produce. type, flags and tweak are the input. The
// message must then carry opcode and want, where want lists pieces of the area as an offset
// followed by the bytes that start there.
struct form_case {
    const char *name;
    build_fn fn;
    uint32_t type;
    uint32_t flags;
    tweak_fn tweak;
    uint8_t opcode;
    bytes_at want;
};
// googletest picks this up by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as a raw byte dump of the struct instead of its name.
void PrintTo(const form_case &c, std::ostream *os) { *os << c.name; }

// Expected at offset 468 in the remote forms. The local forms do not list it, so the same request
// built for the other side differs here too.
const std::vector<uint8_t> FF4{0xFF, 0xFF, 0xFF, 0xFF};
// Fourteen bytes, the length the tweaks copy into a VID field. They are expected back at offset
// 136 and so end at 149, just before the pair of bytes some cases expect at 150.
std::vector<uint8_t> VID() { return {0x11, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}; }

// The parts of a CREATEPAIR of a create type at the local array.
bytes_at create_l(uint8_t mode, bytes_at more) {
    // The two volume addresses take four bytes each, so L_CONV lies at 48 and R_CONV at 52. Byte 1
    // is the mode: 1 for create type 1, 0 for types 2 and 24.
    bytes_at b{{0, {0x62, mode, 0x23, 0x56}}, {4, cat(eb(64015), {0x01, 0x11})},
               {18, cat(eb(64016), {0x03, 0x33})}, {32, {15}}, {37, {32}}, {40, {0x01}}, {45, {0xA5}},
               {48, cat(L_CONV, R_CONV)}, {95, {3}}};
    // The pieces of the single case go last, after the common ones, so they add to the base and,
    // where offsets meet, have the final word.
    b.insert(b.end(), more.begin(), more.end());
    return b;
}
// A local SUSPPAIR addressed by the pair's own addresses.
bytes_at susp_l(uint8_t kind, bytes_at more) {
    // The offsets differ from CREATEPAIR: the address pair starts at 44 instead of 48. kind is 1
    // for types 5 and 11 on a plain pair and 2 for the other types here; a journal group turns
    // type 5 into kind 2 as well.
    bytes_at b{{0, {0x63, kind, 0x89, 0xBC}}, {4, cat(eb(64015), {0x01, 0x11})},
               {18, cat(eb(64017), {0x02, 0x22})}, {40, {0x07}}, {44, cat(L_OWN, L_PEER)},
               {95, {3, 15, 0}}, {134, {0x33}}};
    // Being last matters for susp12_own_pace: the base writes 3, 15, 0 from offset 95, and that
    // case replaces the 15 at offset 96 with 9, the same value resync3 carries at offset 32.
    b.insert(b.end(), more.begin(), more.end());
    return b;
}
// The local and remote forms where the excepted types address the partner
// by its configured address.
bytes_at susp_l_exc(uint8_t opts) {
    // With only the partner addressed, its address stays in the second slot, 48, while the first
    // slot at 44, the serial piece at 4 and byte 40 are not listed. opts is 2 for type 17 and 3
    // for type 23.
    return {{0, {0x63, 2, 0, 0x23}}, {18, cat(eb(64017), {0x02, 0x22})}, {41, {0x80, opts}},
            {48, L_CONV}, {95, {3, 15, 0}}, {134, {0x33}}};
}
bytes_at susp_r(uint8_t kind, bytes_at more) {
    // Mirror of susp_l seen from the other array: the serials are 64016 and 64018 instead of 64015
    // and 64017, the addresses are the R_ ones, and the FF4 block is added.
    bytes_at b{{0, {0x63, kind, 0xEF, 0x12}}, {4, cat(eb(64016), {0x03, 0x33})},
               {18, cat(eb(64018), {0x04, 0x44})}, {40, {0x0D}}, {44, cat(R_OWN, R_PEER)},
               {95, {3, 15, 0}}, {134, {0x33}}, {468, FF4}};
    b.insert(b.end(), more.begin(), more.end());
    return b;
}
bytes_at susp_r_exc(uint8_t opts) {
    // Type 16 takes this form on the remote side only; lcmd_susppair builds the same type with
    // both addresses, as the susp16 and r_susp16 cases show. So the set of excepted types is not
    // the same for the two sides.
    return {{0, {0x63, 2, 0, 0x56}}, {18, cat(eb(64018), {0x04, 0x44})}, {41, {0x80, opts}},
            {48, R_CONV}, {95, {3, 15, 0}}, {134, {0x33}}, {468, FF4}};
}

// Stands in for cases that need no change, so the test can call tweak without testing for null.
void none(dev_rec &, pairop_req &, grp_context &) {}

// Types from 101 up give the same kind of request as the type 100 lower, so 101 must equal create1
// byte for byte. In a resync, byte 1 is 3 plus four times the fence code: 7 for the local pair of
// the fixture, 11 once FENCE_DATA applies. ERASEPAIR starts its address pair at 36. POPF_LOCAL
// changes nothing for erase type 8, but for type 9 it drops the piece at 4 and names serial 64017
// instead of 64018 at 18.
const form_case kForms[] = {
    // ---- CREATEPAIR ----
    {"create1", lcmd_createpair, 1, 0, none, 0x10, create_l(1, {})},
    {"create2", lcmd_createpair, 2, 0, none, 0x10, create_l(0, {})},
    {"create24", lcmd_createpair, 24, 0, none, 0x10, create_l(0, {{61, {0x10}}})},
    {"create101_folds", lcmd_createpair, 101, 0, none, 0x10, create_l(1, {})},
    {"resync3", lcmd_createpair, 3, 0, none, 0x10,
     {{0, {0x62, 3 + 4 * 1, 0x89, 0xBC}}, {4, cat(eb(64015), {0x01, 0x11})},
      {18, cat(eb(64017), {0x02, 0x22})}, {32, {9}}, {37, {32}}, {40, {0x07}}, {48, cat(L_OWN, L_PEER)},
      {95, {3}}}},
    {"swap14", lcmd_createpair, 14, 0, none, 0x10,
     {{0, {0x62, 3, 0x23, 0}}, {4, cat(eb(64017), {0x02, 0x22})}, {32, {15}}, {37, {32}}, {40, {0x01}},
      {42, {4}}, {48, L_CONV}, {95, {3}}}},
    {"swap15", lcmd_createpair, 15, 0, none, 0x10,
     {{0, {0x62, 3, 0x23, 0}}, {4, cat(eb(64017), {0x02, 0x22})}, {32, {15}}, {37, {32}}, {40, {0x01}},
      {42, {4}}, {48, L_CONV}, {95, {3}}}},
    {"r_create1", rcmd_createpair, 1, 0, none, 0x10,
     {{0, {0x62, 1, 0x56, 0x23}}, {4, cat(eb(64016), {0x03, 0x33})}, {18, cat(eb(64019), {0x01, 0x11})},
      {32, {15}}, {37, {32}}, {40, {0x04}}, {45, {0x5A}}, {48, cat(R_CONV, L_CONV)}, {95, {3}},
      {468, FF4}}},
    {"r_resync103", rcmd_createpair, 103, 0, none, 0x10,
     {{0, {0x62, 3 + 4 * 2, 0xEF, 0x12}}, {4, cat(eb(64016), {0x03, 0x33})},
      {18, cat(eb(64018), {0x04, 0x44})}, {32, {10}}, {37, {32}}, {40, {0x0D}}, {42, {0x02}},
      {48, cat(R_OWN, R_PEER)}, {95, {3}}, {468, FF4}}},
    {"r_swap115", rcmd_createpair, 115, 0, none, 0x10,
     {{0, {0x62, 3, 0x56, 0}}, {4, cat(eb(64016), {0x04, 0x44})}, {32, {15}}, {37, {32}}, {40, {0x04}},
      {42, {4}}, {48, R_CONV}, {95, {3}}, {468, FF4}}},
    {"fence_change_syncctg", lcmd_createpair, 3, POPF_FENCE | POPF_SYNCCTG | POPF_CTGID,
     [](dev_rec &, pairop_req &r, grp_context &) {
         // The new fence shows in byte 1, which becomes 3 + 4 * 2 = 11 where resync3 has 7. The
         // group id 7 is expected twice, at 41 and at 88, the second time followed by 0x80.
         r.fence = FENCE_DATA;
         r.ctgid = 7;
     },
     0x10,
     {{0, {0x62, 3 + 4 * 2, 0x89, 0xBC}}, {4, cat(eb(64015), {0x01, 0x11})},
      {18, cat(eb(64017), {0x02, 0x22})}, {32, {9}}, {37, {32}}, {40, {0x07, 7, 0}},
      {48, cat(L_OWN, L_PEER)}, {88, {7, 0x80}}, {95, {3}}}},
    {"journal_ids", lcmd_createpair, 1, POPF_JNLP | POPF_JNLS,
     [](dev_rec &, pairop_req &r, grp_context &c) {
         // An async create must name a journal for both sides or it is refused, so both flags and
         // both ids are given. The ids come out side by side at 99 and 100, and the group id 9 is
         // taken from the context, not from the request.
         r.fence = FENCE_ASYNC;
         r.jnl_p = 3;
         r.jnl_s = 5;
         r.selection = POP_SEL_VOLUME;
         c.l_ctgid = 9;
     },
     0x10, create_l(1, {{33, {0x44}}, {41, {9, 0x40}}, {99, {3, 5}}, {200, {0x80}}})},
    {"journal_one_sided_255", lcmd_createpair, 1, POPF_JNLP,
     [](dev_rec &, pairop_req &r, grp_context &) { r.jnl_p = 255; }, 0x10,
     create_l(1, {{107, {0xFF}}, {121, {0x33}}})},
    {"otime", lcmd_createpair, 1, POPF_OTIME,
     [](dev_rec &d, pairop_req &r, grp_context &) {
         // 300 is 1 * 256 + 44, so the time goes out high byte first as 1, 44 at offsets 91 and
         // 92, behind the 0x80 at 90. The two option bytes follow unchanged.
         r.otime = 300;
         r.otime_opt1 = 0x11;
         r.otime_opt2 = 0x22;
         // Needed because 300 is above 255: the range check lets such a value through only when
         // the journals of both sides are known.
         d.l_jnl_known = d.r_jnl_known = 1;
     },
     0x10, create_l(1, {{90, {0x80, 1, 44, 0x11, 0x22}}})},
    {"vldev_level24", lcmd_createpair, 1, 0,
     [](dev_rec &d, pairop_req &, grp_context &) {
         memcpy(d.r_vid, VID().data(), 14);
         // The high byte of the version word is the level: 0x18 is 24, the lowest that may create
         // a pair with a virtual LDEV. The refusal table holds the other side of the limit,
         // 0x17FF.
         d.l_spver = 0x1800;
     },
     0x10, create_l(1, {{136, VID()}, {150, {0x04, 0x56}}})},

    // ---- SUSPPAIR ----
    {"susp5_sync", lcmd_susppair, 5, 0, none, 0x12, susp_l(1, {})},
    {"susp5_journal", lcmd_susppair, 5, 0, [](dev_rec &d, pairop_req &, grp_context &) { d.l_ctgflags = 0x80; },
     0x12, susp_l(2, {{42, {0xC0}}})},
    {"susp6_ctgid_group", lcmd_susppair, 6, 0,
     [](dev_rec &d, pairop_req &, grp_context &) {
         // Bit 0x01 marks a pair that belongs to a consistency group without being a journal pair.
         // The group id then goes to offset 93, and byte 42 is 0x80 where a journal pair has 0xC0.
         d.l_ctgflags = 0x01;
         d.l_ctgid = 12;
     },
     0x12, susp_l(2, {{42, {0x80}}, {93, {12, 0x80}}})},
    {"susp7", lcmd_susppair, 7, 0, none, 0x12, susp_l(2, {{41, {0x80}}})},
    {"susp11", lcmd_susppair, 11, 0, none, 0x12, susp_l(1, {})},
    {"susp12_own_pace", lcmd_susppair, 12, 0, none, 0x12, susp_l(2, {{96, {9}}})},
    {"susp13", lcmd_susppair, 13, 0, none, 0x12, susp_l(2, {{41, {0x40}}})},
    {"susp16", lcmd_susppair, 16, 0, none, 0x12, susp_l(2, {})},
    {"susp17", lcmd_susppair, 17, 0, none, 0x12, susp_l_exc(2)},
    {"susp23", lcmd_susppair, 23, 0, none, 0x12, susp_l_exc(3)},
    {"susp25_journal", lcmd_susppair, 25, 0,
     [](dev_rec &d, pairop_req &, grp_context &) { d.l_ctgflags = 0x80; }, 0x12,
     susp_l(2, {{41, {0x80, 0xC0}}})},
    {"susp6_primary_0x10", lcmd_susppair, 6, POPF_PRIMARY,
     [](dev_rec &d, pairop_req &, grp_context &) { memcpy(d.r_vid, VID().data(), 14); }, 0x12,
     {{0, {0x63, 2, 0x23, 0x56}}, {4, cat(eb(64015), {0x01, 0x11})}, {18, cat(eb(64016), {0x03, 0x33})},
      {40, {0x01}}, {44, cat(L_CONV, R_CONV)}, {95, {3, 15, 0}}, {134, {0x33}}, {136, VID()},
      {150, {0x04, 0x56}}}},
    {"susp6_local_0x200", lcmd_susppair, 6, POPF_LOCAL,
     [](dev_rec &d, pairop_req &, grp_context &) { memcpy(d.l_peer_vid, VID().data(), 14); }, 0x12,
     susp_l(2, {{136, VID()}})},
    {"susp17_local_0x200", lcmd_susppair, 17, POPF_LOCAL, none, 0x12,
     {{0, {0x63, 2, 0x89, 0xBC}}, {4, cat(eb(64015), {0x01, 0x11})}, {18, cat(eb(64017), {0x02, 0x22})},
      {40, {0x07, 0x80, 2}}, {48, L_CONV}, {95, {3, 15, 0}}, {134, {0x33}}}},
    {"susp6_splitmode2", lcmd_susppair, 6, POPF_SPLITMODE,
     [](dev_rec &, pairop_req &r, grp_context &) {
         // Split mode 2 is sent under another opcode, 0x1A, with 0xC0 at offset 100 and the
         // auxiliary byte at 101. The name starts at 102.
         r.split_mode = 2;
         r.split_aux = 0x44;
         strcpy(r.split_name, "snapA");
     },
     0x1A, susp_l(2, {{100, {0xC0, 0x44, 's', 'n', 'a', 'p', 'A'}}})},
    {"susp6_splitmode1", lcmd_susppair, 6, POPF_SPLITMODE,
     [](dev_rec &, pairop_req &r, grp_context &) {
         // The same input with mode 1 keeps the normal opcode 0x12. The auxiliary byte is set on
         // purpose: it must not reach the message, so 101 is expected to be 0.
         r.split_mode = 1;
         r.split_aux = 0x44;
         strcpy(r.split_name, "snapA");
     },
     0x12, susp_l(2, {{100, {0x40, 0, 's', 'n', 'a', 'p', 'A'}}})},
    {"r_susp106_cascaded", rcmd_susppair, 106, 0, none, 0x12, susp_r(2, {})},
    {"r_susp125_journal", rcmd_susppair, 125, 0,
     [](dev_rec &d, pairop_req &, grp_context &) { d.r_ctgflags = 0x80; }, 0x12,
     susp_r(2, {{41, {0x80, 0xC0}}})},
    {"r_susp16", rcmd_susppair, 16, 0, none, 0x12, susp_r_exc(2)},
    {"r_susp117", rcmd_susppair, 117, 0, none, 0x12, susp_r_exc(2)},
    {"r_susp123", rcmd_susppair, 123, 0, none, 0x12, susp_r_exc(3)},
    {"r_susp6_primary_0x10", rcmd_susppair, 6, POPF_PRIMARY, none, 0x12,
     {{0, {0x63, 2, 0x56, 0x23}}, {4, cat(eb(64016), {0x03, 0x33})}, {18, cat(eb(64019), {0x01, 0x11})},
      {40, {0x04}}, {44, cat(R_CONV, L_CONV)}, {95, {3, 15, 0}}, {134, {0x33}}, {468, FF4}}},

    // ---- ERASEPAIR ----
    {"erase8", lcmd_erasepair, 8, 0, none, 0x13,
     {{0, {0x64, 0, 0x89, 0xBC}}, {4, cat(eb(64015), {0x01, 0x11})}, {18, cat(eb(64017), {0x02, 0x22})},
      {33, {0x07}}, {36, cat(L_OWN, L_PEER)}, {74, {5}}}},
    {"erase8_local_0x200", lcmd_erasepair, 8, POPF_LOCAL, none, 0x13,
     {{0, {0x64, 0, 0x89, 0xBC}}, {4, cat(eb(64015), {0x01, 0x11})}, {18, cat(eb(64017), {0x02, 0x22})},
      {33, {0x07}}, {36, cat(L_OWN, L_PEER)}, {74, {5}}}},
    {"erase8_ctgid_ctqm_group", lcmd_erasepair, 8, 0,
     [](dev_rec &d, pairop_req &, grp_context &) {
         // Compared with erase8, the group id appears at 48 followed by 0x80, and byte 32 becomes
         // 0x40. The rest of the area stays as it was.
         d.l_ctgflags = 0x01;
         d.l_ctgid = 12;
         d.l_ctqm = 1;
     },
     0x13,
     {{0, {0x64, 0, 0x89, 0xBC}}, {4, cat(eb(64015), {0x01, 0x11})}, {18, cat(eb(64017), {0x02, 0x22})},
      {32, {0x40, 0x07}}, {36, cat(L_OWN, L_PEER)}, {48, {12, 0x80}}, {74, {5}}}},
    {"erase9", lcmd_erasepair, 9, 0, none, 0x13,
     {{0, {0x64, 0x40, 0, 0x23}}, {4, cat(eb(64016), {0x03, 0x33})}, {18, cat(eb(64018), {0x04, 0x44})},
      {33, {0x01}}, {40, L_CONV}, {74, {5}}}},
    {"erase9_local_0x200", lcmd_erasepair, 9, POPF_LOCAL, none, 0x13,
     {{0, {0x64, 0x40, 0, 0x23}}, {18, cat(eb(64017), {0x02, 0x22})}, {33, {0x01}}, {40, L_CONV}, {74, {5}}}},
    {"r_erase108", rcmd_erasepair, 108, 0, none, 0x13,
     {{0, {0x64, 0, 0xEF, 0x12}}, {4, cat(eb(64016), {0x03, 0x33})}, {18, cat(eb(64018), {0x04, 0x44})},
      {33, {0x0D}}, {36, cat(R_OWN, R_PEER)}, {74, {5}}, {468, FF4}}},
    {"r_erase108_0x200", rcmd_erasepair, 108, POPF_LOCAL, none, 0x13,
     {{0, {0x64, 0, 0xEF, 0x12}}, {4, cat(eb(64016), {0x03, 0x33})}, {18, cat(eb(64018), {0x04, 0x44})},
      {33, {0x0D}}, {36, cat(R_OWN, R_PEER)}, {74, {5}}, {468, FF4}}},
    {"r_erase9", rcmd_erasepair, 9, POPF_LOCAL, none, 0x13,
     {{0, {0x64, 0x40, 0x23, 0x56}}, {18, cat(eb(64018), {0x04, 0x44})}, {33, {0x04}},
      {36, cat(L_CONV, R_CONV)}, {74, {5}}, {468, FF4}}},
};

// PairFixture is already a googletest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base. Each table needs a class of its own because a
// fixture is tied to one parameter type.
struct Forms : PairFixture, ::testing::WithParamInterface<form_case> {};

TEST_P(Forms, ParameterAreaByteForByte) {
    const form_case &c = GetParam();
    rq.op_type = c.type;
    rq.flags = c.flags;
    // Runs after type and flags are set and before the builder, which reads the device record, the
    // request and the context during the call.
    c.tweak(dev(), rq, *ctx);
    // The answer has to be queued first, since the builder sends and takes its reply within the
    // one call.
    s().reply(0);
    ASSERT_EQ(c.fn(ctx, 0), 0) << log();
    // A fatal check, because the next line indexes the first request.
    ASSERT_EQ(s().requests().size(), 1u);
    const std::vector<uint8_t> &m = s().requests()[0];
    // Only the remote form has this length, so the message itself tells which path it took. The
    // next check compares that with the builder that was called.
    bool remote = m.size() == R_CMD_LEN;
    EXPECT_EQ(remote, c.fn == rcmd_createpair || c.fn == rcmd_susppair || c.fn == rcmd_erasepair);
    const cmd_body &b = body_of(m);
    EXPECT_EQ(b.opcode, c.opcode);
    EXPECT_EQ(b.flags, CMDF_DEVREC);
    EXPECT_STREQ(b.devname, "dev0");
    EXPECT_EQ(b.unit, remote ? 1 : 0);
    EXPECT_EQ(b.port, remote ? 0x21 : 0x11);
    if (remote) {
        EXPECT_STREQ(reinterpret_cast<const char *>(m.data() + 128), "grpA");
    }
    // The expected pieces are laid out as a whole area and compared in full, so a byte written
    // where no piece is listed fails the case just as a wrong value does.
    std::vector<uint8_t> want = area(c.want);
    EXPECT_EQ(param_of(m), want) << diff(param_of(m), want);
    EXPECT_EQ(log(), "");
}

// The case name becomes part of the test name. googletest accepts only letters, digits and
// underscores there, and the names within one table must differ.
INSTANTIATE_TEST_SUITE_P(PairReq, Forms, ::testing::ValuesIn(kForms),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- Refusals ----

struct refusal_case {
    const char *name;
    uint32_t type;
    uint32_t flags;
    tweak_fn tweak;
    int rc;
    const char *line;  // the log line, or the standard-error line when err is set
    bool err;
};
void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

// These cases go through lcmd_createpair and start from a fixture that would be accepted, so each
// tweak supplies the one condition that is refused. The journal messages depend on which of the
// two ids the flags leave out.
const refusal_case kRefusals[] = {
    {"jnl_missing_both_ctqm", 1, 0,
     [](dev_rec &d, pairop_req &r, grp_context &) {
         // Neither journal flag is set, so both ids are missing. CTQM is switched on for both
         // sides because a single side would be a mode mismatch, which is a refusal of its own
         // with code -40.
         r.fence = FENCE_ASYNC;
         d.l_ctqm = d.r_ctqm = 1;
     },
     -2,
     "twinmake: cannot get JNLID for P-VOL and S-VOL on CTQM mode. Designate JNLIDs with -jp/-js "
     "option.\n",
     false},
    {"jnl_missing_pvol", 1, POPF_JNLS, [](dev_rec &, pairop_req &r, grp_context &) { r.fence = FENCE_ASYNC; },
     -2, "twinmake: cannot get JNLID for P-VOL. Designate P-VOL JNLID with -jp option.\n", false},
    {"jnl_missing_svol", 1, POPF_JNLP, [](dev_rec &, pairop_req &r, grp_context &) { r.fence = FENCE_ASYNC; },
     -2, "twinmake: cannot get JNLID for S-VOL. Designate S-VOL JNLID with -js option.\n", false},
    {"fence_of_async_volume", 3, POPF_FENCE,
     [](dev_rec &d, pairop_req &r, grp_context &) {
         // Flag 0x80 in the group flags is what makes the volume count as async. The requested
         // level is a valid one, so the refusal comes from the pair's present state.
         d.l_ctgflags = 0x80;
         r.fence = FENCE_DATA;
     },
     -34, "twinmake: cannot change fence level of ASYNC volume.\n", true},
    {"fence_syncctg_without_ctgid", 3, POPF_FENCE | POPF_SYNCCTG,
     [](dev_rec &, pairop_req &r, grp_context &) { r.fence = FENCE_DATA; }, -34,
     "twinmake: cannot change fence level to SYNC-CTG without CTGID.\n", true},
    {"fence_syncctg_ctgid_given", 3, POPF_FENCE | POPF_SYNCCTG | POPF_CTGID,
     [](dev_rec &d, pairop_req &r, grp_context &) {
         // The flags equal those of the accepted form fence_change_syncctg. The pair's own 0x01
         // makes the difference: it already has a group, so naming one is refused. The flag alone
         // counts here, as ctgid is not filled in.
         d.l_ctgflags = 0x01;
         r.fence = FENCE_DATA;
     },
     -34, "twinmake: must not designate CTGID to change fence level of SYNC-CTG volume.\n", true},
    {"fence_to_async", 3, POPF_FENCE, [](dev_rec &, pairop_req &r, grp_context &) { r.fence = FENCE_ASYNC; },
     -3, "twinmake: cannot change fence level to ASYNC with twinrejoin.\n", true},
    {"otime_above_255", 1, POPF_OTIME,
     [](dev_rec &d, pairop_req &r, grp_context &) {
         // 256 is the first value past the limit. One known journal is not enough to lift it; the
         // remote side is left unknown here.
         r.otime = 256;
         d.l_jnl_known = 1;
     },
     -3, "twinmake: requires '0 <= o-time <= 255'\n", true},
    {"ctqm_one_side", 1, 0, [](dev_rec &d, pairop_req &, grp_context &) { d.l_ctqm = 1; }, -40,
     "[twinmake] L_CMD(CREATEPAIR) ERROR : Local and Remote CTQM modes are not matched\n", false},
    {"vldev_below_level24", 1, 0,
     [](dev_rec &d, pairop_req &, grp_context &) {
         // One non-zero byte is enough for the VID to count as set. 0x17FF is the highest word
         // whose high byte is still 23, one short of the required 24.
         d.r_vid[0] = 1;
         d.l_spver = 0x17FF;
     },
     -53, "[twinmake] Not support twinmake with VLDEV because Primary RAID is not support YUNQ.\n", false},
};

struct Refusals : PairFixture, ::testing::WithParamInterface<refusal_case> {};

// No reply is queued: a refusal has to come before anything is sent.
TEST_P(Refusals, CodeAndLineAndNothingSent) {
    const refusal_case &c = GetParam();
    rq.op_type = c.type;
    rq.flags = c.flags;
    c.tweak(dev(), rq, *ctx);
    // Must start before the call, or the console line would escape the capture.
    testing::internal::CaptureStderr();
    int rc = lcmd_createpair(ctx, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.rc);
    EXPECT_TRUE(s().requests().empty());
    // Every refusal is logged except the o-time range, which only the
    // console sees; the fence refusals go to both.
    bool otime = c.flags & POPF_OTIME;
    if (otime) {
        EXPECT_EQ(log(), "");
    } else {
        // A search and not an equality test, since the log may put something around the text.
        // Counting line ends then proves that nothing else was logged.
        EXPECT_NE(log().find(c.line), std::string::npos) << log();
        EXPECT_EQ(linktest::count_of(log(), "\n"), 1) << log();
    }
    // The console text is compared exactly, and refusals meant only for the log must leave it
    // empty.
    EXPECT_EQ(err, c.err ? c.line : "");
}

TEST_P(Refusals, NoConsoleLineWhileMessagesAreOff) {
    const refusal_case &c = GetParam();
    rq.op_type = c.type;
    rq.flags = c.flags;
    c.tweak(dev(), rq, *ctx);
    // The switch silences the console but must not alter the outcome, so the same return code is
    // expected as with messages on.
    ctl_setmsgon(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lcmd_createpair(ctx, 0), c.rc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(PairReq, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto &i) { return std::string(i.param.name); });

// One request and one device are changed step by step, so each part depends on what the previous
// one left behind.
TEST_F(PairFixture, RemoteMismatchAndOtimeExceptions) {
    ctl_setmsgon(0);
    // The remote form names itself in the mismatch line.
    rq.op_type = 2;
    dev().r_ctqm = 1;
    EXPECT_EQ(rcmd_createpair(ctx, 0), -40);
    EXPECT_EQ(grptest::plain(log()), "[twinmake] R_CMD(CREATEPAIR) ERROR : Local and Remote CTQM modes are not matched\n");
    // o-time 300 with both sides journal-known goes out.
    dev().r_ctqm = 0;
    // POPF_NOSEND lets an accepted request return 0 without a queued reply, which is why the test
    // can end by checking that no request went out.
    rq.flags = POPF_OTIME | POPF_NOSEND;
    rq.otime = 300;
    EXPECT_EQ(lcmd_createpair(ctx, 0), -3);
    dev().l_jnl_known = dev().r_jnl_known = 1;
    EXPECT_EQ(lcmd_createpair(ctx, 0), 0);
    // The remote resync types skip the range check.
    dev().l_jnl_known = 0;
    // The o-time is still 300 and the local journal is unknown again, which would give -3 for a
    // create. As a remote resync it passes.
    rq.op_type = 103;
    EXPECT_EQ(rcmd_createpair(ctx, 0), 0);
    EXPECT_TRUE(s().requests().empty());
}

// The fence is stored in the device record before the group check runs, so a refused request still
// leaves the record changed. The fixture's level is a different one, as resync3 shows with code 1
// against 2 for FENCE_DATA, so the final check cannot pass by chance.
TEST_F(PairFixture, FenceIsKeptWhenALaterFenceCheckFails) {
    ctl_setmsgon(0);
    rq.op_type = 3;
    rq.flags = POPF_FENCE | POPF_SYNCCTG;
    rq.fence = FENCE_DATA;
    EXPECT_EQ(lcmd_createpair(ctx, 0), -34);
    EXPECT_EQ(dev().l_fence, FENCE_DATA);
}

TEST_F(PairFixture, SlotNumberFromDivisorAndBias) {
    // The fixture's own group is released before make builds a larger one, because index 5 needs
    // at least six devices.
    grp_free(ctx);
    make(6);
    rq.op_type = 1;
    rq.create_bias = 1;
    dev(5).l_slotdiv = 2;
    s().reply(0);
    ASSERT_EQ(lcmd_createpair(ctx, 5), 0);
    // Index 5 with divisor 2 and bias 1 gives slot 3: 5 / 2 is 2 in whole numbers, plus 1.
    EXPECT_EQ(param_of(s().requests().at(0))[CP_SLOT], 3);
}

// ---- Journal resource-group check ----

struct jnl_case {
    const char *name;
    uint8_t info0, info48;  // journal information bytes 0 and 48
    int map_rsg;            // LDEV_MAP's answer (-1: no LDEV_MAP expected)
    int allowed;            // the group set in the user's map, -1 none
    int rc;
};
void PrintTo(const jnl_case &c, std::ostream *os) { *os << c.name; }

// A journal has an LDEV behind it only if info byte 0 is not 0xFF and byte 48 is not 0. Without
// one, no LDEV_MAP is sent and the journal counts as group 0, so the user needs group 0. Group
// 1024 lies just past the last bit, 1023, and is refused even with that bit set.
const jnl_case kJnl[] = {
    {"permitted", 0x00, 1, 77, 77, 0},
    {"foreign_group", 0x00, 1, 77, 78, -55},
    {"group_1024_has_no_bit", 0x00, 1, 1024, 1023, -55},
    {"no_ldev_behind_journal_group0", 0x00, 0, -1, -1, -55},
    {"no_ldev_behind_journal_group0_allowed", 0xFF, 1, -1, 0, 0},
};

struct JnlCheck : PairFixture, ::testing::WithParamInterface<jnl_case> {};

TEST_P(JnlCheck, JournalMustLieInTheUsersGroups) {
    const jnl_case &c = GetParam();
    daemon_words(-1, 1);
    usr_auth_rec *recs = usr_auth_records(2);
    ASSERT_NE(recs, nullptr);
    // A non-zero serial makes this a logged-in unit. With serial 0 the check would be skipped, as
    // JournalCheckOnlyForALoggedInUnit shows.
    recs[0].serial = 64015;
    // Groups are counted from the highest bit of each byte. Group 77 is byte 9, mask 0x80 >> 5 =
    // 0x04; group 78 is the next bit, 0x02, in the same byte.
    if (c.allowed >= 0) recs[0].rsg_bitmap[c.allowed / 8] |= static_cast<uint8_t>(0x80 >> (c.allowed % 8));
    rq.auth_recs = recs;
    rq.op_type = 1;
    rq.fence = FENCE_ASYNC;
    rq.flags = POPF_JNLP | POPF_JNLS;
    rq.jnl_p = 3;
    rq.jnl_s = 5;
    // Replies are used up in the order they are queued, so this follows the order of the requests:
    // journal information, then LDEV_MAP if expected, then the create itself.
    s().reply(0, [&](unsigned char *m) {
        cmd_body *b = reinterpret_cast<cmd_body *>(m + 128);
        b->param[0] = c.info0;
        b->param[48] = c.info48;
        // Bytes 52 and 53 hold the LDEV number high byte first, 0x0234, which must come back as
        // the target of the LDEV_MAP request.
        b->param[52] = 0x02;
        b->param[53] = 0x34;
        b->array_id = 64015;
    });
    if (c.map_rsg >= 0)
        s().reply(0, [&](unsigned char *m) {
            be16_put(reinterpret_cast<cmd_body *>(m + 128)->param + cmd_param_at(572),
                     static_cast<uint32_t>(c.map_rsg));
        });
    if (c.rc == 0) s().reply(0);
    EXPECT_EQ(lcmd_createpair(ctx, 0), c.rc);
    auto v = sent();
    // The number of requests shows where the check stopped: three for the permitted case, two for
    // a foreign group, one when group 0 is refused without a map lookup.
    ASSERT_EQ(v.size(), (c.map_rsg >= 0 ? 2u : 1u) + (c.rc == 0 ? 1u : 0u));
    const cmd_body &j = body_of(v[0]);
    EXPECT_EQ(j.opcode, CMDOP_GETJNLGINFO);
    EXPECT_EQ(j.ldev, 3);  // the P-VOL's journal, on the local array
    EXPECT_EQ(j.unit, 0);
    if (c.map_rsg >= 0) {
        const cmd_body &mp = body_of(v[1]);
        EXPECT_EQ(mp.opcode, CMDOP_LDEV_MAP);
        EXPECT_EQ(mp.ldev, 0x0234);
        EXPECT_EQ(mp.array_id, 64015);  // the journal's array names itself
        EXPECT_EQ(mp.flags, CMDF_SERIAL);
        EXPECT_EQ(be32_get(mp.serial_be), 0xFFFFFFFEu);
    }
    if (c.rc == 0) {
        EXPECT_EQ(body_of(v.back()).opcode, CMDOP_CREATEPAIR);
    }
    // Unlike the refusals in kRefusals, the -55 result leaves no line in the log.
    EXPECT_EQ(log(), "");
}

INSTANTIATE_TEST_SUITE_P(PairReq, JnlCheck, ::testing::ValuesIn(kJnl),
                         [](const auto &i) { return std::string(i.param.name); });

// The request is the kind that JnlCheck sees verified, async with both journal ids, so the missing
// journal query can only be due to the login record. Two creates and nothing else must be sent.
TEST_F(PairFixture, JournalCheckOnlyForALoggedInUnit) {
    daemon_words(-1, 1);
    usr_auth_rec *recs = usr_auth_records(1);
    rq.auth_recs = recs;
    rq.op_type = 1;
    rq.fence = FENCE_ASYNC;
    rq.flags = POPF_JNLP | POPF_JNLS;
    // Serial 0: no login needed, no check.
    s().reply(0);
    EXPECT_EQ(lcmd_createpair(ctx, 0), 0);
    // A unit beyond the records has none: no check either.
    dev().l_unit = 7;
    s().reply(0);
    EXPECT_EQ(lcmd_createpair(ctx, 0), 0);
    auto v = sent();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(body_of(v[0]).opcode, CMDOP_CREATEPAIR);
    EXPECT_EQ(body_of(v[1]).opcode, CMDOP_CREATEPAIR);
}

// ---- Virtual LDEV capability: the login record when there is one ----

TEST_F(PairFixture, VldevLevelFromLoginRecordElseVersionWord) {
    usr_auth_rec *recs = usr_auth_records(1);
    rq.auth_recs = recs;
    rq.op_type = 1;
    rq.flags = POPF_NOSEND;
    dev().r_vid[0] = 1;
    dev().l_spver = 0x1800;
    // The two sources disagree on purpose: the record says level 23, the version word 24. The
    // refusal shows that the record wins.
    recs[0].mc_version = 0x1700;
    EXPECT_EQ(lcmd_createpair(ctx, 0), -53);  // the record speaks for the array
    recs[0].mc_version = 0x1800;
    EXPECT_EQ(lcmd_createpair(ctx, 0), 0);
    dev().l_unit = 300;  // outside the records: the version word answers
    EXPECT_EQ(lcmd_createpair(ctx, 0), 0);
    dev().l_spver = 0x1000;
    EXPECT_EQ(lcmd_createpair(ctx, 0), -53);
    // The remote form reads the remote version word.
    dev().l_vid[0] = 1;
    // l_spver is still 0x1000 from the step before, so success here can only come from the remote
    // word. The VID that triggers the check is likewise the partner's: r_vid for the local form,
    // l_vid for the remote one.
    dev().r_spver = 0x1800;
    EXPECT_EQ(rcmd_createpair(ctx, 0), 0);
    dev().r_spver = 0x0100;
    EXPECT_EQ(rcmd_createpair(ctx, 0), -53);
    EXPECT_TRUE(s().requests().empty());
}

// ---- Collect mode ----

TEST_F(PairFixture, CollectSendsNothingAndMarksOnce) {
    grp_free(ctx);
    make(3);
    ctx->collect = 1;
    rq.op_type = 6;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lcmd_susppair(ctx, i), 0);
        EXPECT_EQ(rcmd_erasepair(ctx, i), 0);
        EXPECT_EQ(lcmd_createpair(ctx, i), 0);
    }
    EXPECT_TRUE(s().requests().empty());
    // Nine calls on three devices leave the mark at 1, so it is a flag and not a count.
    // first_noted keeps the index of the first device and is not moved by later ones.
    EXPECT_EQ(ctx->noted, 1);
    EXPECT_EQ(ctx->first_noted, 0);
}

TEST_F(PairFixture, CollectWithCtqmChoosesOneDevicePerNode) {
    grp_free(ctx);
    make(3);
    ctx->collect = 1;
    // The node carries serial 64015, the local array of the fixture's devices, so that devices 1
    // and 2 both find it in the ring.
    ctg_node *node = ctgnode_add(&ctx->lring, 64015, 0, 0, 0);
    ASSERT_NE(node, nullptr);
    for (int i = 1; i < 3; ++i) dev(i).l_ctqm = 1;
    rq.op_type = 6;
    EXPECT_EQ(lcmd_susppair(ctx, 1), 0);
    EXPECT_EQ(lcmd_susppair(ctx, 2), 0);
    EXPECT_EQ(node->chosen, 1);
    // Device 2 belongs to the same node but comes later, so it must not replace device 1. Device 0
    // is never passed in, which is why first_noted is 1.
    EXPECT_EQ(node->dev, 1);
    EXPECT_EQ(ctx->first_noted, 1);
    // A create type only marks the half.
    rq.op_type = 1;
    EXPECT_EQ(lcmd_createpair(ctx, 2), 0);
    EXPECT_EQ(dev(2).l_noted, 1);
    EXPECT_EQ(dev(2).r_noted, 0);
    EXPECT_TRUE(s().requests().empty());
}

// ---- CTG-request mark and the send failure ----

struct ctgreq_case {
    const char *name;
    build_fn fn;
    uint8_t ctgflags;
    int32_t spflags;
    uint8_t copy_mode;
    uint8_t want;
};
void PrintTo(const ctgreq_case &c, std::ostream *os) { *os << c.name; }

// A journal or group flag asks for the mark, but 0x80 alone in spflags cancels it. With 0x40
// beside it, as in 0xC0, the mark is set even without a group flag. For an erase, copy_mode 1 also
// keeps it at 0.
const ctgreq_case kCtgReq[] = {
    {"susp_journal", lcmd_susppair, 0x80, 0, 0, 1},
    {"susp_journal_flag80_only", lcmd_susppair, 0x80, 0x80, 0, 0},
    {"susp_flags_80_40", lcmd_susppair, 0, 0xC0, 0, 1},
    {"susp_plain", lcmd_susppair, 0, 0, 0, 0},
    {"erase_ctgid", lcmd_erasepair, 0x01, 0, 0, 1},
    {"erase_inarray", lcmd_erasepair, 0x01, 0, 1, 0},
    {"r_susp_journal", rcmd_susppair, 0x80, 0, 0, 1},
    {"r_erase_journal", rcmd_erasepair, 0x80, 0, 0, 1},
};

struct CtgReq : PairFixture, ::testing::WithParamInterface<ctgreq_case> {};

TEST_P(CtgReq, MarkSetBeforeTheRequestAndKeptOnFailure) {
    const ctgreq_case &c = GetParam();
    rq.op_type = 6;
    // Both halves get the same values so that one table serves the local and the remote builders,
    // whichever half they read.
    dev().l_ctgflags = dev().r_ctgflags = c.ctgflags;
    dev().l_spflags = dev().r_spflags = c.spflags;
    dev().copy_mode = c.copy_mode;
    s().reply(-35);
    EXPECT_EQ(c.fn(ctx, 0), -35);
    // The request has just failed with -35, yet the mark stands: it is set before sending and not
    // taken back.
    EXPECT_EQ(ctx->ctg_req, c.want);
    bool remote = c.fn == rcmd_susppair || c.fn == rcmd_erasepair;
    bool erase = c.fn == lcmd_erasepair || c.fn == rcmd_erasepair;
    std::string line = std::string("[twinmake] ") + (remote ? "R_CMD(" : "L_CMD(") +
                       (erase ? "ERASEPAIR" : "SUSPPAIR") + ") ERROR :rc = -35\n";
    EXPECT_NE(log().find(line), std::string::npos) << log();
    EXPECT_EQ(linktest::count_of(log(), "[twinmake]"), 1) << log();
}

INSTANTIATE_TEST_SUITE_P(PairReq, CtgReq, ::testing::ValuesIn(kCtgReq),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(PairFixture, BuildOnlyAndLoopForms) {
    grp_free(ctx);
    make(3);
    rq.op_type = 6;
    rq.flags = POPF_NOSEND;
    EXPECT_EQ(lcmd_susppair_all(ctx), 0);
    EXPECT_EQ(rcmd_erasepair_all(ctx), 0);
    EXPECT_TRUE(s().requests().empty());
    // The loop stops at the first failure.
    rq.flags = 0;
    // With three devices and the second answer a failure, the third must not be tried. Hence two
    // requests, and the loop returns the -20 unchanged.
    s().reply(0);
    s().reply(-20);
    EXPECT_EQ(lcmd_erasepair_all(ctx), -20);
    EXPECT_EQ(s().requests().size(), 2u);
    // An index outside the table is refused without a request.
    EXPECT_LT(lcmd_createpair(ctx, 3), 0);
    // The valid indexes are 0 to 2, so 3 and -1 are the nearest ones outside. POPF_NOSEND is off
    // by now, so the unchanged request count really shows the refusal.
    EXPECT_LT(rcmd_susppair(ctx, -1), 0);
    EXPECT_EQ(s().requests().size(), 2u);
}

}  // namespace
