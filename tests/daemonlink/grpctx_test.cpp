// The group context: the two-pass configuration read through the
// in-process responder, the node rings, the accessors and the cascade copy.
#include <cstring>
#include <string>
#include <vector>

#include "daemonlink/grpctx.h"
#include "daemonlink/pairop.h"
#include "linktest.h"
#include "support/link_script.h"
#include "support/msgfield.h"

namespace {

// One L_RDCFG reply of a scripted listing.
struct cfg_reply {
    const char *device;
    // Position in the listing: 0 means more replies follow, 256 marks the last one, and 258 starts
    // the listing over, with the reply that carries it as the new first entry.
    int32_t marker = 0;
    int32_t array_id = 64015;
    // The STREAMS rows fill these fields by position, so changing the order of the members would
    // silently shift their values.
    uint8_t jnl = 0, jnlid = 0, flags = 0;
    const char *group = "oradb";
    int rc = 0;
    // When set, queue ignores the other fields, as no message is built.
    bool fail = false;  // the receive fails instead
};

// A text into a 32-byte field, unterminated when it fills the field.
void put_name(char *field, const char *text) {
    // Clearing the whole field first leaves zeros after a short name; strnlen keeps a longer text
    // from running past 32 bytes.
    std::memset(field, 0, 32);
    std::memcpy(field, text, strnlen(text, 32));
}

// Puts one scripted receive in line for each entry, in list order. It must run before the read
// that consumes them.
void queue(twintest::link_script &s, const std::vector<cfg_reply> &list) {
    for (const cfg_reply &r : list) {
        if (r.fail) {
            s.reply_fail();
            continue;
        }
        // The entry is captured by value, so filling the message does not depend on the caller's
        // list still existing.
        s.reply(r.rc, [r](unsigned char *m) {
            auto *c = reinterpret_cast<rdcfg_msg *>(m);
            put_name(c->group, r.group);
            c->marker = r.marker;
            put_name(c->device, r.device);
            // Apart from the array id the address is fixed: port 17, LUN 5 and MU number 0.
            // RequestsAndTheFilledRecord expects these same numbers, so change both together.
            c->addr = {r.array_id, 0, 17, 2, 5, 0};
            c->cfgword = 0x1234;
            c->slotdiv = 8;
            c->flags = r.flags;
            c->fctbl = 3;
            c->unit = 1;
            c->jnl = r.jnl;
            c->jnlid = r.jnlid;
            // Exactly 32 characters, so no terminator reaches the field; readers have to use the
            // length.
            std::memcpy(c->ldevgrp, "LDEVGROUP_NAME_OF_32_CHARACTERS!", 32);
        });
    }
}

// Owns the context that a read produces, together with its requests. Tests that read several times
// must free ctx and set it to null before each new read.
struct GrpCtx : linktest::LinkFixture {
    // Record 0 serves the plain read; the cascade read takes group and volume from record 1. The
    // context keeps a pointer to this array, so the array must outlive it.
    pairop_req req[2]{};
    grp_context *ctx = nullptr;
    void SetUp() override {
        LinkFixture::SetUp();
        req[0].selection = POP_SEL_GROUP;
        req[0].mu_no = POP_MU_NONE;
        std::strcpy(req[0].group, "oradb");
    }
    void TearDown() override {
        // Also runs when a read failed or none took place, which works because grp_free accepts
        // null.
        grp_free(ctx);
        LinkFixture::TearDown();
    }
    // Queues both passes before the one call to grp_lrdcfg, so replies the call did not consume
    // remain visible in s.pending(). The command name given here is the prefix of the expected log
    // lines.
    int read(const std::vector<cfg_reply> &pass1, const std::vector<cfg_reply> &pass2,
             twintest::link_script &s) {
        queue(s, pass1);
        queue(s, pass2);
        return grp_lrdcfg(&ctx, req, "daxotakeover");
    }
};

struct stream_case {
    const char *name;
    std::vector<cfg_reply> pass1, pass2;
    int want_rc;
    // Compared only when want_rc is 0, as a failed read leaves no context to count in.
    int want_count;
    // One request goes out per pass, so 1 means the read gave up after the first pass and 2 that
    // it reached the second.
    size_t want_requests;
    const char *want_line;  // "" = no line
};

void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

// Pass one counts the devices and may restart; pass two must then deliver the same number without
// a restart, or the read returns -58. A, B with 258, C with 256 counts as two devices. A wrong
// group gives -9 without a log line, even if the name merely begins with the requested one and
// fills its field.
const stream_case STREAMS[] = {
    {"one device", {{"A", 256}}, {{"A", 256}}, 0, 1, 2, ""},
    {"restart in the count", {{"A"}, {"B", 258}, {"C", 256}}, {{"B"}, {"C", 256}}, 0, 2, 2, ""},
    {"restart as the first reply", {{"A", 258}, {"B", 256}}, {{"A"}, {"B", 256}}, 0, 2, 2, ""},
    {"wrong group", {{"A"}, {"B", 256, 64015, 0, 0, 0, "other"}}, {}, -9, 0, 1, ""},
    {"group as long as the field", {{"A", 256, 64015, 0, 0, 0, "oradb_but_32_characters_long_xxx"}}, {}, -9,
     0, 1, ""},
    {"shrank in pass two", {{"A"}, {"B", 256}}, {{"A", 256}}, -58, 0, 2,
     "[daxotakeover] L_RDCFG ERROR :rc = -58\n"},
    {"grew in pass two", {{"A"}, {"B", 256}}, {{"A"}, {"B"}, {"C", 256}}, -58, 0, 2,
     "[daxotakeover] L_RDCFG ERROR :rc = -58\n"},
    {"restart in pass two", {{"A"}, {"B", 256}}, {{"A", 258}, {"B", 256}}, -58, 0, 2,
     "[daxotakeover] L_RDCFG ERROR :rc = -58\n"},
    {"restart late in pass two", {{"A"}, {"B"}, {"C", 256}}, {{"A"}, {"B", 258}, {"C", 256}}, -58, 0, 2,
     "[daxotakeover] L_RDCFG ERROR :rc = -58\n"},
    {"refused", {{"A", 256, 64015, 0, 0, 0, "oradb", -17}}, {}, -17, 0, 1,
     "[daxotakeover] L_RDCFG ERROR :rc = -17\n"},
    {"receive fails in pass one", {{"A"}, {"", 0, 0, 0, 0, 0, "", 0, true}}, {}, -1, 0, 1,
     "[daxotakeover] L_RDCFG ERROR :rc = -1\n"},
    {"refused in pass two", {{"A", 256}}, {{"A", 256, 64015, 0, 0, 0, "oradb", -14}}, -14, 0, 2,
     "[daxotakeover] L_RDCFG ERROR :rc = -14\n"},
    {"receive fails in pass two", {{"A"}, {"B", 256}}, {{"A"}, {"", 0, 0, 0, 0, 0, "", 0, true}}, -1, 0, 2,
     "[daxotakeover] L_RDCFG ERROR :rc = -1\n"},
};

struct Streams : GrpCtx, ::testing::WithParamInterface<stream_case> {};

TEST_P(Streams, TwoPassRead) {
    const stream_case &c = GetParam();
    twintest::link_script s;
    EXPECT_EQ(read(c.pass1, c.pass2, s), c.want_rc);
    // A reply left in line would be taken as the answer to the next request, so a failing read
    // must still drain its listing. In "grew in pass two" the third reply already exceeds the
    // count of 2, yet it has to be received.
    EXPECT_EQ(s.pending(), 0u) << "replies left for the next request";
    EXPECT_EQ(s.requests().size(), c.want_requests);
    if (c.want_rc == 0) {
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->count, c.want_count);
        // Names are compared with pass two, which fills the records. After a restart pass one
        // still lists the dropped entries, so its indexes would not fit.
        for (int i = 0; i < ctx->count; ++i)
            EXPECT_STREQ(ctx->devs[i].name, c.pass2[static_cast<size_t>(i)].device);
    } else {
        // A failed read must not hand out a half-filled context; the caller gets null and has
        // nothing to free.
        EXPECT_EQ(ctx, nullptr);
    }
    if (*c.want_line)
        EXPECT_EQ(linktest::count_of(log(), c.want_line), 1) << log();
    else
        EXPECT_EQ(linktest::count_of(log(), "L_RDCFG"), 0) << log();
}

// The case names contain blanks, which googletest does not allow in test names, so the tests are
// numbered and PrintTo supplies the readable name.
INSTANTIATE_TEST_SUITE_P(Listings, Streams, ::testing::ValuesIn(STREAMS));

TEST_F(GrpCtx, RequestsAndTheFilledRecord) {
    req[0].selection = POP_SEL_VOLUME;
    std::strcpy(req[0].volume, "oradb_dev1");
    req[0].copy_mode = 1;
    twintest::link_script s;
    // The passes differ on purpose: only the second carries journal id 9 and flags 0x87. Finding
    // these in the record shows that it was filled from pass two.
    ASSERT_EQ(read({{"oradb_dev1", 256}}, {{"oradb_dev1", 256, 64015, 0, 9, 0x87}}, s), 0);
    ASSERT_EQ(s.requests().size(), 2u);
    EXPECT_EQ(s.requests()[0], s.requests()[1]);
    const std::vector<uint8_t> &q = s.requests()[0];
    // The value 144 at offset 124 is the length that follows the first 128 bytes: 128 + 144 = 272.
    ASSERT_EQ(q.size(), 272u);
    EXPECT_EQ(get_at<int32_t>(q, 112), 7);
    EXPECT_EQ(get_at<int32_t>(q, 124), 144);
    EXPECT_STREQ(reinterpret_cast<const char *>(&q[128]), "oradb");
    EXPECT_STREQ(reinterpret_cast<const char *>(&q[164]), "oradb_dev1");
    // The group field covers 128 to 159 and the volume field 164 to 195. The rest of the request,
    // including the four bytes between them, must be zero.
    for (size_t k = 196; k < 272; ++k) ASSERT_EQ(q[k], 0) << k;
    for (size_t k = 160; k < 164; ++k) ASSERT_EQ(q[k], 0) << k;

    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ctx->group, "oradb");
    EXPECT_EQ(std::string(ctx->ldevgrp, 32), "LDEVGROUP_NAME_OF_32_CHARACTERS!");
    // The context refers to the caller's request instead of copying it.
    EXPECT_EQ(ctx->req, req);
    EXPECT_STREQ(ctx->cmdname, "daxotakeover");
    EXPECT_EQ(ctx->l_ctgid, -1);
    EXPECT_EQ(ctx->l_maxctgid, -1);
    EXPECT_EQ(ctx->r_maxctgid, -1);
    EXPECT_EQ(ctx->ref_ctgflags, -1);
    EXPECT_EQ(ctx->tested_ctgid, -1);
    EXPECT_EQ(ctx->cur_r_ctgid, -1);
    EXPECT_EQ(ctx->first_noted, 255);
    const dev_rec &d = ctx->devs[0];
    EXPECT_STREQ(d.name, "oradb_dev1");
    EXPECT_EQ(d.l_addr.array_id, 64015);
    EXPECT_EQ(d.l_addr.port, 17);
    EXPECT_EQ(d.l_addr.lun, 5);
    EXPECT_EQ(d.l_waitw, -1);
    EXPECT_EQ(d.l_slotdiv, 8);
    EXPECT_EQ(d.l_cfgword, 0x1234);
    EXPECT_EQ(d.l_fctbl, 3);
    EXPECT_EQ(d.l_unit, 1);
    EXPECT_EQ(d.copy_mode, 1);
    // The flags byte is split: 0x87 yields 0x80 for l_multi and 0x07 for l_ctqm. The latter is
    // kept only because the request has no MU number.
    EXPECT_EQ(d.l_multi, 0x80);
    EXPECT_EQ(d.l_ctqm, 0x07);
    EXPECT_EQ(d.l_jnl, 0);
    EXPECT_EQ(d.l_jnlid, 9);
    // Journal id 9 alone does not make the journal known; that takes a nonzero journal byte or
    // both journal options.
    EXPECT_EQ(d.l_jnl_known, 0);
    // The reply did not carry 0x40. The mark was added because this device is the first of its
    // array and so created a ring node.
    EXPECT_EQ(d.l_firstmark, 0x40);
}

TEST_F(GrpCtx, WholeGroupSendsNoVolumeName) {
    std::strcpy(req[0].volume, "oradb_dev1");  // ignored for the whole group
    twintest::link_script s;
    ASSERT_EQ(read({{"A", 256}}, {{"A", 256}}, s), 0);
    // The volume field begins at 164, so a zero here means an empty name although the request
    // holds one.
    EXPECT_EQ(s.requests()[0][164], 0);
}

// A device gets mark 0x40 when it creates a node or when its reply carries the bit. D0 and D1 are
// on array 100 with ids 3 and 5: without a journal D1 joins D0's node and stays unmarked, with a
// journal its id gets a separate node. D2 on array 200 needs its own node either way.
TEST_F(GrpCtx, RingsAndFirstMarks) {
    struct {
        const char *name;
        uint8_t jnl;
        uint8_t flags1;  // flags of the second device
        int want_nodes;
        uint8_t want_marks[3];
    } rows[] = {
        {"CTG ids share the array's node", 0, 0, 2, {0x40, 0, 0x40}},
        {"journal ids get a node each", 1, 0, 3, {0x40, 0x40, 0x40}},
        {"the reply's own first mark", 0, 0x40, 2, {0x40, 0x40, 0x40}},
    };
    for (auto &r : rows) {
        grp_free(ctx);
        // Without this, a failed assertion in the next read would let TearDown free the same
        // context twice.
        ctx = nullptr;
        twintest::link_script s;
        std::vector<cfg_reply> list = {{"D0", 0, 100, r.jnl, 3},
                                       {"D1", 0, 100, r.jnl, 5, r.flags1},
                                       {"D2", 256, 200, r.jnl, 3}};
        ASSERT_EQ(read(list, list, s), 0) << r.name;
        int nodes = 0;
        // The ring is circular and its head is not a node, so the walk ends on returning to the
        // head, and an empty ring counts 0.
        for (ctg_node *n = ctx->lring.next; n != &ctx->lring; n = n->next) ++nodes;
        EXPECT_EQ(nodes, r.want_nodes) << r.name;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ctx->devs[i].l_firstmark, r.want_marks[i]) << r.name << " " << i;
        // The array's node keeps the id and device of the one that made it.
        ctg_node *n = ctgnode_find_local(ctx, 100, r.jnl, 3);
        ASSERT_NE(n, nullptr) << r.name;
        EXPECT_EQ(n->dev, 0);
        EXPECT_EQ(n->id, 3);
        EXPECT_EQ(n->kind, r.jnl);
        // Without a journal the id is ignored and the search for 5 finds the node that stores 3;
        // with a journal it must find D1's own node.
        ctg_node *n5 = ctgnode_find_local(ctx, 100, r.jnl, 5);
        ASSERT_NE(n5, nullptr);
        EXPECT_EQ(n5 == n, r.jnl == 0) << r.name;
        EXPECT_EQ(ctgnode_find_local(ctx, 300, r.jnl, 3), nullptr);
        EXPECT_EQ(ctgnode_find_local(ctx, 100, r.jnl ^ 1, 3), nullptr);
        // The local read fills only the local ring, so the same key finds nothing on the remote
        // side.
        EXPECT_EQ(ctgnode_find_remote(ctx, 100, r.jnl, 3), nullptr);
    }
}

// Of flags 0xD5 the bits 0x80 and 0x40 have other uses, which leaves 0x15. A requested MU number
// clears the mode, and 0 counts as a number; only -1 means none.
TEST_F(GrpCtx, CtqmModeOnlyWithoutAnMuNumber) {
    struct {
        int32_t mu_no;
        uint8_t want;
    } rows[] = {{-1, 0x15}, {0, 0}, {2, 0}, {64 + 1, 0}};
    for (auto &r : rows) {
        grp_free(ctx);
        ctx = nullptr;
        req[0].mu_no = r.mu_no;
        twintest::link_script s;
        std::vector<cfg_reply> list = {{"A", 256, 1, 0, 0, 0xD5}};
        ASSERT_EQ(read(list, list, s), 0);
        EXPECT_EQ(ctx->devs[0].l_ctqm, r.want) << r.mu_no;
    }
}

// Either option alone leaves the journal unknown; both together set it even when the reply's
// journal byte is 0.
TEST_F(GrpCtx, JournalKnownByteOrBothJournalOptions) {
    struct {
        uint32_t flags;
        uint8_t jnl, want;
    } rows[] = {{0, 0, 0}, {0, 1, 1}, {POPF_JNLP, 0, 0}, {POPF_JNLS, 0, 0}, {POPF_JNLP | POPF_JNLS, 0, 1}};
    for (auto &r : rows) {
        grp_free(ctx);
        ctx = nullptr;
        req[0].flags = r.flags;
        twintest::link_script s;
        std::vector<cfg_reply> list = {{"A", 256, 1, r.jnl, 0}};
        ASSERT_EQ(read(list, list, s), 0);
        EXPECT_EQ(ctx->devs[0].l_jnl_known, r.want) << r.flags << "/" << int(r.jnl);
    }
}

TEST_F(GrpCtx, CascadedGroup) {
    std::strcpy(req[1].group, "casgrp");
    std::strcpy(req[1].volume, "cas_dev");
    req[0].selection = POP_SEL_VOLUME;  // the first record decides
    twintest::link_script s;
    std::vector<cfg_reply> list = {{"cas_dev", 0, 100, 0, 3, 0}, {"cas_dev2", 256, 100, 0, 3, 0}};
    // The replies have to report the group of the second request record, since that is the one
    // this read asks for.
    for (auto &r : list) r.group = "casgrp";
    queue(s, list);
    queue(s, list);
    ASSERT_EQ(grp_lrdcfg_cas(&ctx, req, "daxotakeoff"), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(&s.requests()[0][128]), "casgrp");
    EXPECT_STREQ(reinterpret_cast<const char *>(&s.requests()[0][164]), "cas_dev");
    EXPECT_STREQ(ctx->group, "casgrp");
    // Unlike the plain read, which leaves the highest ids at -1, the cascade read starts them at
    // 0; l_ctgid is -1 in both.
    EXPECT_EQ(ctx->l_maxctgid, 0);
    EXPECT_EQ(ctx->r_maxctgid, 0);
    EXPECT_EQ(ctx->l_ctgid, -1);
    // The replies do carry an LDEV group name, but the cascade read does not take it over.
    EXPECT_EQ(ctx->ldevgrp[0], 0);
    EXPECT_EQ(ctx->devs[0].l_firstmark, 0x40);
    EXPECT_EQ(ctx->devs[1].l_firstmark, 0);
}

// ---- Accessors, rings, free and the cascade copy ----

struct made_ctx {
    // A context built over its own members, without a configuration read. It holds pointers into
    // itself, so it must not be copied, and it must not go to grp_free, which releases a heap
    // context.
    pairop_req req{};
    grp_context ctx{};
    dev_rec devs[2]{};
    made_ctx() {
        ctx.req = &req;
        ctx.count = 2;
        ctx.devs = devs;
        ctgnode_init(&ctx.lring);
        ctgnode_init(&ctx.rring);
    }
};

// Bit 0x80 of the flags turns the fence into ASYNC unless the device is an in-array copy; 0x01
// alone does not. The getters also write the result back, so the field itself reads ASYNC
// afterwards.
TEST(GrpAccess, FenceOfAJournalPairIsAsync) {
    struct {
        uint8_t ctgflags, copy_mode;
        int32_t fence, want;
    } rows[] = {
        {0x80, 0, FENCE_DATA, FENCE_ASYNC},
        {0x81, 0, FENCE_NEVER, FENCE_ASYNC},
        {0x80, 1, FENCE_DATA, FENCE_DATA},  // in-array copy keeps its fence
        {0x01, 0, FENCE_STATUS, FENCE_STATUS},
    };
    for (auto &r : rows) {
        made_ctx m;
        m.devs[1].l_ctgflags = m.devs[1].r_ctgflags = r.ctgflags;
        m.devs[1].copy_mode = r.copy_mode;
        m.devs[1].l_fence = m.devs[1].r_fence = r.fence;
        EXPECT_EQ(grp_lfence(&m.ctx, 1), r.want);
        EXPECT_EQ(grp_rfence(&m.ctx, 1), r.want);
        EXPECT_EQ(m.devs[1].l_fence, r.want);
        EXPECT_EQ(m.devs[1].r_fence, r.want);
    }
}

TEST(GrpAccess, FieldsAndIndexes) {
    made_ctx m;
    dev_rec &d = m.devs[1];
    d.l_stat = 3, d.r_stat = 4, d.l_stat2 = 9, d.r_stat2 = 14, d.l_voltype = 0, d.r_voltype = 1;
    d.l_ldevblk[0] = 1, d.l_ldevblk[1] = 2;
    d.r_ldevblk[1] = 0;
    EXPECT_EQ(grp_lstatus(&m.ctx, 1), 3);
    EXPECT_EQ(grp_rstatus(&m.ctx, 1), 4);
    EXPECT_EQ(grp_lstat2(&m.ctx, 1), 9);
    EXPECT_EQ(grp_rstat2(&m.ctx, 1), 14);
    EXPECT_EQ(grp_lvoltype(&m.ctx, 1), 0);
    EXPECT_EQ(grp_rvoltype(&m.ctx, 1), 1);
    // The count is read high byte first: 1 * 256 + 2 = 258.
    EXPECT_EQ(grp_lldevs(&m.ctx, 1), 258);
    EXPECT_EQ(grp_rldevs(&m.ctx, 1), 0);
    // The context has two devices, so 2 is the first index past the end. Getters of numbers answer
    // -1 and grp_dev answers null.
    for (int bad : {-1, 2, 1000}) {
        EXPECT_EQ(grp_lstatus(&m.ctx, bad), -1);
        EXPECT_EQ(grp_rldevs(&m.ctx, bad), -1);
        EXPECT_EQ(grp_lfence(&m.ctx, bad), -1);
        EXPECT_EQ(grp_dev(&m.ctx, bad), nullptr);
    }
    EXPECT_STREQ(voltype_names[VOLTYPE_SMPL], "SMPL");
    EXPECT_STREQ(fence_names[FENCE_DATA], "DATA  ");
    EXPECT_STREQ(fence_names[FENCE_ASYNC], "ASYNC ");
}

TEST(GrpAccess, PortNamesOfBothHalves) {
    made_ctx m;
    m.devs[0].l_addr.port = 0x11, m.devs[0].l_unit = 0;
    // The port number is 20002 and must reach fmtportname whole, with the unit of the remote half
    // and not the local one.
    m.devs[0].r_addr.port = 0x02 + 2 * 10000, m.devs[0].r_unit = 1;
    std::string l = grp_lportname(&m.devs[0]);
    EXPECT_EQ(l, fmtportname(0x11, 0));
    std::string r = grp_rportname(&m.devs[0]);
    EXPECT_EQ(r, fmtportname(0x02 + 2 * 10000, 1));
}

TEST(GrpRing, OldestMatchFirst) {
    // Allocated with new because grp_free at the end releases the context as well as its nodes.
    grp_context *ctx = new grp_context{};
    ctgnode_init(&ctx->lring);
    ctgnode_init(&ctx->rring);
    ctg_node *head = &ctx->lring;
    ctg_node *a = ctgnode_add(head, 7, 0, 3, 0);
    ctgnode_add(head, 7, 0, 4, 1);
    ctg_node *j = ctgnode_add(head, 7, 1, 0x105, 2);
    ctgnode_add(&ctx->rring, 7, 0, 3, 0);
    EXPECT_EQ(head->next, j);  // newest at the head
    // Kind 0 ignores the id, so both kind 0 nodes match 99. The older one must win, although new
    // nodes go in at the head.
    EXPECT_EQ(ctgnode_find(head, 7, 0, 99), a);
    EXPECT_EQ(ctgnode_find(head, 7, 2, 99), a);  // only bit 0 of the kind counts
    EXPECT_EQ(ctgnode_find(head, 7, 1, 0x05), nullptr);
    // The search value is cut to its low byte 5 while the stored id stays 0x105, so even the
    // identical number does not match. Once the node holds 5, a search for 0x105 finds it.
    EXPECT_EQ(ctgnode_find(head, 7, 1, 0x105), nullptr);
    j->id = 5;
    EXPECT_EQ(ctgnode_find(head, 7, 1, 0x105), j);  // ids compare with the low byte
    EXPECT_EQ(ctgnode_find(head, 8, 0, 3), nullptr);
    EXPECT_EQ(ctgnode_find_remote(ctx, 7, 0, 3), ctx->rring.next);
    grp_free(ctx);  // both rings and no table
    grp_free(nullptr);
}

TEST(GrpCasCopy, RemoteHalfIntoLocalHalf) {
    made_ctx src, dst;
    dev_rec &s = src.devs[1];
    // Fills the source with a nonzero pattern, so a copied field can be told from the zeros in the
    // destination. It has to come before the single fields are set.
    std::memset(&s, 0x5A, sizeof s);
    s.r_addr = {1, 2, 3, 4, 5, 6};
    s.r_unit = 3;
    s.r_stat = 7;
    std::memset(s.r_sp_group, 'g', sizeof s.r_sp_group);  // no NUL in 32 bytes
    std::memset(s.r_sp_name3, 'n', sizeof s.r_sp_name3);
    std::memset(s.r_emul, 'e', sizeof s.r_emul);
    std::memset(s.r_sp284, 'x', sizeof s.r_sp284);
    s.r_vid[0] = 0;  // none: the local identity stays
    s.r_peer_vid[0] = 9;
    // The destination starts with values of its own in fields the copy must leave alone, so an
    // overwrite would show.
    dev_rec &d = dst.devs[1];
    std::strcpy(d.name, "keep");
    d.copy_mode = 1;
    d.r_stat = 11;
    d.l_noted = 1;
    d.l_vid[0] = 0x33;
    d.l_jnlginfo[0] = 0x44;
    grp_casdevcopy(&dst.ctx, &src.ctx, 1);
    EXPECT_EQ(d.l_addr.mu_no, 6);
    EXPECT_EQ(d.l_unit, 3);
    EXPECT_EQ(d.l_stat, 7);
    EXPECT_EQ(std::memcmp(d.l_ldevblk, s.r_ldevblk, sizeof d.l_ldevblk), 0);
    // The source fields are full and unterminated, so the copy gives up the last byte for a
    // terminator: 31 of 32 characters here, 63 for l_sp_name3. l_sp284 is copied as raw bytes and
    // keeps all 32.
    EXPECT_EQ(std::string(d.l_sp_group), std::string(31, 'g'));
    EXPECT_EQ(std::string(d.l_sp_name3), std::string(63, 'n'));
    EXPECT_EQ(std::string(d.l_emul), std::string(12, 'e'));
    EXPECT_EQ(std::string(d.l_sp284, 32), std::string(32, 'x'));
    EXPECT_EQ(d.l_vid[0], 0x33);
    // The peer identity is judged by its own first byte: 9 is nonzero, so it is copied even though
    // l_vid was kept.
    EXPECT_EQ(d.l_peer_vid[0], 9);
    EXPECT_EQ(d.l_spflags, s.r_spflags);
    EXPECT_EQ(d.l_sp367, s.r_sp367);
    // Untouched: name, copy mode, the remote half, marks and data areas.
    EXPECT_STREQ(d.name, "keep");
    EXPECT_EQ(d.copy_mode, 1);
    EXPECT_EQ(d.r_stat, 11);
    EXPECT_EQ(d.l_noted, 1);
    EXPECT_EQ(d.l_jnlginfo[0], 0x44);
    // Device 0 of the destination and indexes outside the tables stay.
    EXPECT_EQ(dst.devs[0].l_unit, 0);
    // Index 2 lies just past both tables of two, so the call has to return without touching a
    // record.
    grp_casdevcopy(&dst.ctx, &src.ctx, 2);
}

}  // namespace
