// Shared by the configuration-request tests: a context and a result record
// as an unauthenticated caller makes them, a scripted array on the
// in-process responder that answers from a table keyed by opcode and page,
// and golden checks of the parameter area and the frame words.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands/userauth.h"
#include "configreq/cfgpage.h"
#include "configreq/cfgperm.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/dgcmd.h"
#include "support/link_script.h"
#include "support/msgfield.h"

namespace cfgtest {

using bytes = std::vector<uint8_t>;
// Places of the parameter area and the bytes they hold.
using params = std::map<int, bytes>;
using builder = int (*)(cfgreq_res *, const char *);

inline bytes ff(int n) { return bytes(static_cast<size_t>(n), 0xFF); }
inline params merge(params base, const params &more) {
    for (const auto &[at, b] : more) base[at] = b;
    return base;
}

// One answer of the scripted array: for requests with this opcode and page
// (page -1: any), the rc and what the reply's parameter area holds.
struct answer {
    int opcode;
    int page;
    int rc;
    std::function<void(uint8_t *p)> fill;
};

class array_script {
public:
    void on(int opcode, int page, int rc, std::function<void(uint8_t *p)> fill = nullptr) {
        rows_.push_back(answer{opcode, page, rc, std::move(fill)});
    }
    // Queues n replies, each made from the request it answers by the first
    // matching row (rc -1 when none matches).
    void arm(int n = 64) {
        for (int i = 0; i < n; ++i)
            link_.reply(0, [this](unsigned char *m) {
                int32_t page;
                std::memcpy(&page, m + CFGW_PAGE, 4);
                int32_t rc = -1;
                for (const answer &a : rows_) {
                    if (a.opcode != m[160] || (a.page >= 0 && a.page != page)) continue;
                    rc = a.rc;
                    if (a.fill) a.fill(m + CFGW_PARAM);
                    break;
                }
                std::memcpy(m + 120, &rc, 4);
            });
    }
    twintest::link_script &link() { return link_; }
    const std::vector<bytes> &requests() const { return link_.requests(); }

private:
    std::vector<answer> rows_;
    twintest::link_script link_;
};

struct CfgFixture : ::testing::Test {
    cfgreq_ctx ctx{};
    cfgreq_res res{};
    void SetUp() override {
        cm_reset();
        dg_cmdreset();
        usr_auth_reset();
        cfgperm_reset();
        cfgpage_set_alloc(nullptr);
        ctx.serial = -1;
        ctx.unit = 0;
        ctx.auth = nullptr;
        res.ctx = &ctx;
    }
    void TearDown() override {
        for (auto t : {cfg_target::hst_list, cfg_target::map_list, cfg_target::list, cfg_target::sslist,
                       cfg_target::cache_list, cfg_target::rsg_list})
            cfg_list_free(&res, t);
        cfgpage_set_alloc(nullptr);
        cfgperm_reset();
        usr_auth_reset();
        cm_reset();
    }
    // The context back to base and an empty result record on it.
    void restart(const cfgreq_ctx &base) {
        ctx = base;
        res = cfgreq_res{};
        res.ctx = &ctx;
    }
    // Records for three units; unit 1 logged in with these session words.
    usr_auth_rec *login() {
        usr_auth_rec *r = usr_auth_records(3);
        r[1].serial = 64015;
        r[1].inc = 0x12345678;
        r[1].hdl = 0xABCD;
        return r;
    }
};
// The serial word of a request to serial 64015.
inline const bytes kSerial64015 = {0x00, 0x00, 0xFA, 0x0F};

inline int32_t word(const bytes &m, int off) { return get_at<int32_t>(m, static_cast<size_t>(off)); }

// The whole parameter area p[0..507]: the named places hold these bytes,
// every other byte is 0.
inline void expect_params(const bytes &m, const std::map<int, bytes> &named) {
    bytes want(CFG_PARAM_WRITABLE, 0);
    for (const auto &[at, b] : named)
        for (size_t i = 0; i < b.size(); ++i) want[static_cast<size_t>(at) + i] = b[i];
    for (int i = 0; i < CFG_PARAM_WRITABLE; ++i)
        EXPECT_EQ(m[static_cast<size_t>(CFGW_PARAM + i)], want[static_cast<size_t>(i)]) << "p[" << i << "]";
}

// The frame words of a request, and every other byte from 128 to 243 zero.
struct words {
    int32_t w196, w204, w212, w216, w220;
    uint8_t flags, b227;
    int32_t w228, w232;
    bytes serial;  // bytes 752 to 755
};
inline void expect_words(const bytes &m, const words &w) {
    EXPECT_EQ(word(m, 196), w.w196);
    EXPECT_EQ(word(m, 204), w.w204);
    EXPECT_EQ(word(m, 208), 0);
    EXPECT_EQ(word(m, 212), w.w212);
    EXPECT_EQ(word(m, 216), w.w216);
    EXPECT_EQ(word(m, 220), w.w220);
    EXPECT_EQ(m[224], w.flags);
    EXPECT_EQ(m[225], 0);
    EXPECT_EQ(m[226], 0);
    EXPECT_EQ(m[227], w.b227);
    EXPECT_EQ(word(m, 228), w.w228);
    EXPECT_EQ(word(m, 232), w.w232);
    EXPECT_EQ(m[242], 0xFF);
    EXPECT_EQ(bytes(m.begin() + 752, m.begin() + 756), w.serial);
    static const int zero_ranges[][2] = {{128, 160}, {161, 196}, {200, 204}, {236, 242}, {243, 244}};
    for (auto &r : zero_ranges)
        for (int i = r[0]; i < r[1]; ++i) EXPECT_EQ(m[static_cast<size_t>(i)], 0) << "byte " << i;
}

inline int count_of(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// The log line of a request that ended with rc.
inline std::string error_line(const std::string &name, int rc) {
    return "[cfgcmd] L_CMD(" + name + ") ERROR :rc = " + std::to_string(rc) + "\n";
}

// A setting built by fn and sent to an array answering rc: fn returns rc
// and one request went out; for rc 0 it has opcode op, words w and the
// parameter area want, for any other the log has name's error line once.
inline void expect_sent(cfgreq_res *res, builder fn, int rc, const std::string &name, uint8_t op, const words &w,
                        const params &want) {
    twintest::link_script link;
    link.reply(rc);
    log_capture log;
    EXPECT_EQ(fn(res, "cfgcmd"), rc);
    ASSERT_EQ(link.requests().size(), 1u);
    const bytes &m = link.requests()[0];
    if (rc != 0) {
        EXPECT_EQ(count_of(log.text(), error_line(name, rc)), 1) << log.text();
        return;
    }
    EXPECT_EQ(m[160], op);
    expect_words(m, w);
    expect_params(m, want);
}

// A request fn refuses before anything goes out: rc, nothing sent to an
// array that would answer, and name's error line once.
inline void expect_unsent(cfgreq_res *res, builder fn, int rc, const std::string &name) {
    twintest::link_script link;
    link.reply(0);
    log_capture log;
    EXPECT_EQ(fn(res, "cfgcmd"), rc);
    EXPECT_EQ(link.requests().size(), 0u);
    EXPECT_EQ(count_of(log.text(), error_line(name, rc)), 1);
}

// One setting request built by fn, the context changed by set for it alone,
// against an array that answers op with answer_rc: fn returns rc; for rc 0
// the only request has opcode op, words w and the parameter area want, for
// any other rc nothing was sent.
inline void expect_setting(CfgFixture &t, builder fn, const std::function<void(cfgreq_ctx &)> &set, int rc,
                           uint8_t op, int answer_rc, int replies, const words &w, const params &want) {
    cfgreq_ctx saved = t.ctx;
    if (set) set(t.ctx);
    array_script a;
    a.on(op, -1, answer_rc);
    a.arm(replies);
    EXPECT_EQ(fn(&t.res, "cfgcmd"), rc);
    t.ctx = saved;
    if (rc != 0) {
        EXPECT_TRUE(a.requests().empty());
        return;
    }
    ASSERT_EQ(a.requests().size(), 1u);
    const bytes &m = a.requests()[0];
    EXPECT_EQ(m[160], op);
    expect_words(m, w);
    expect_params(m, want);
}

// A setting the array refuses with rc: what the builder returned, how many
// requests went out and what the log took.
struct refusal {
    int rc;
    size_t sent;
    std::string log;
};
inline refusal refuse(cfgreq_res *res, builder fn, uint8_t op, int rc) {
    array_script a;
    a.on(op, -1, rc);
    a.arm(1);
    log_capture log;
    refusal r{fn(res, "cfgcmd"), 0, {}};
    r.sent = a.requests().size();
    r.log = log.text();
    return r;
}

// A setting only built (CFGREQ_NOSEND, for this call alone): 0, and nothing
// goes out to an array that would answer.
inline void expect_built_only(cfgreq_res *res, builder fn, uint8_t op) {
    uint32_t flags = res->ctx->flags;
    res->ctx->flags = CFGREQ_NOSEND;
    array_script a;
    a.on(op, -1, 5);
    a.arm(1);
    EXPECT_EQ(fn(res, "cfgcmd"), 0);
    EXPECT_TRUE(a.requests().empty());
    res->ctx->flags = flags;
}

}  // namespace cfgtest
