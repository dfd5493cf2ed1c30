// Shared by the pair request tests: a group context built by hand around
// one standard device, the responder, and readers of the sent records.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/ctlmain.h"
#include "commands/userauth.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/lcmdrec.h"
#include "daemonlink/pairop.h"
#include "grpfixture.h"
#include "linktest.h"
#include "support/link_script.h"

namespace pairfix {

// Serial digits as the arrays take them: 12 EBCDIC digits.
inline std::vector<uint8_t> eb(int serial) {
    std::vector<uint8_t> v(12);
    for (int k = 11; k >= 0; --k, serial /= 10) v[static_cast<size_t>(k)] = static_cast<uint8_t>(0xF0 + serial % 10);
    return v;
}
inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Expected bytes of a parameter area: (offset, bytes); all others 0.
using bytes_at = std::vector<std::pair<int, std::vector<uint8_t>>>;
inline std::vector<uint8_t> area(const bytes_at &want) {
    std::vector<uint8_t> a(CMD_PARAM_LEN, 0);
    for (const auto &w : want)
        for (size_t k = 0; k < w.second.size(); ++k) a.at(static_cast<size_t>(w.first) + k) = w.second[k];
    return a;
}
// The offsets at which two areas differ, for a readable failure.
inline std::string diff(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
    std::string s;
    char buf[48];
    for (size_t k = 0; k < want.size() && k < got.size(); ++k)
        if (got[k] != want[k]) {
            snprintf(buf, sizeof buf, " P%zu got %02X want %02X;", k, got[k], want[k]);
            s += buf;
        }
    return s;
}

// The command body of a recorded L_CMD or R_CMD.
inline const cmd_body &body_of(const std::vector<uint8_t> &msg) {
    return *reinterpret_cast<const cmd_body *>(msg.data() + (msg.size() == R_CMD_LEN ? 220 : 128));
}
inline std::vector<uint8_t> param_of(const std::vector<uint8_t> &msg) {
    const cmd_body &b = body_of(msg);
    return std::vector<uint8_t>(b.param, b.param + CMD_PARAM_LEN);
}

// Addresses of the standard device as the requests carry them.
const std::vector<uint8_t> L_OWN{0x11, 0x03, 0x05, 0x01}, L_PEER{0x21, 0x04, 0x06, 0x01},
    L_CONV{0x11, 0x03, 0x05, 0x00}, R_OWN{0x21, 0x04, 0x06, 0x01}, R_PEER{0x11, 0x03, 0x05, 0x01},
    R_CONV{0x21, 0x04, 0x06, 0x00};

// The standard device: local array 64015 unit 0, remote array 64016 unit 1,
// no fibre conversion, every LDEV source distinct.
inline void standard_dev(dev_rec &d) {
    std::memset(&d, 0, sizeof d);
    strcpy(d.name, "dev0");
    d.l_addr = {64015, 0, 0x11, 3, 5, 0};
    d.r_addr = {64016, 0, 0x21, 4, 6, 0};
    d.l_fctbl = d.r_fctbl = FCTBL_NONE;
    d.l_unit = 0;
    d.r_unit = 1;
    d.l_ldevblk[1] = 1;
    d.l_ldevblk[2] = 0x01;
    d.l_ldevblk[3] = 0x23;
    d.l_ldevblk[312] = 0x5A;
    d.r_ldevblk[1] = 1;
    d.r_ldevblk[2] = 0x04;
    d.r_ldevblk[3] = 0x56;
    d.r_ldevblk[312] = 0xA5;
    const int32_t lown[3] = {0x11, 3, 0x105}, rown[3] = {0x21, 4, 0x106};
    memcpy(d.l_own_addr, lown, sizeof lown);
    memcpy(d.r_peer_addr, lown, sizeof lown);
    memcpy(d.r_own_addr, rown, sizeof rown);
    memcpy(d.l_peer_addr, rown, sizeof rown);
    d.l_own_ldev = 0x0111;
    d.l_peer_ldev = 0x0222;
    d.r_own_ldev = 0x0333;
    d.r_peer_ldev = 0x0444;
    d.l_pvol_ldev = 0x0789;
    d.l_svol_ldev = 0x0ABC;
    d.r_pvol_ldev = 0x0DEF;
    d.r_svol_ldev = 0x0F12;
    d.l_own_serial = 64019;
    d.l_peer_serial = 64017;
    d.r_own_serial = 64016;
    d.r_peer_serial = 64018;
    d.l_fence = FENCE_STATUS;
    d.r_fence = FENCE_DATA;
    d.l_pace = 9;
    d.r_pace = 10;
    d.l_mulimit = d.r_mulimit = 0xFF;
    d.l_waitw = -1;
}

struct PairFixture : linktest::LinkFixture {
    std::unique_ptr<twintest::link_script> link_;
    // The responder, installed after the link state is reset.
    twintest::link_script &s() { return *link_; }
    const twintest::link_script &s() const { return *link_; }
    grp_context *ctx = nullptr;
    pairop_req rq{};

    void make(int count) {
        ctx = new grp_context{};
        ctgnode_init(&ctx->lring);
        ctgnode_init(&ctx->rring);
        ctx->count = count;
        ctx->devs = new dev_rec[static_cast<size_t>(count)]{};
        for (int k = 0; k < count; ++k) standard_dev(ctx->devs[k]);
        strcpy(ctx->group, "grpA");
        ctx->req = &rq;
        ctx->cmdname = "twinmake";
        ctx->l_ctgid = ctx->r_ctgid = -1;
        ctx->first_noted = 255;
        rq.selection = POP_SEL_GROUP;
        rq.mu_no = POP_MU_NONE;
        rq.copy_pace = 15;
        rq.mode_code = POP_MODE_VX;
        rq.aux_id = 0x33;
        rq.erase_opt = 5;
        strcpy(rq.group, "grpA");
    }
    void SetUp() override {
        LinkFixture::SetUp();
        link_ = std::make_unique<twintest::link_script>();
        usr_auth_reset();
        ctl_reset();
        make(1);
    }
    void TearDown() override {
        grp_free(ctx);
        usr_auth_reset();
        link_.reset();
        LinkFixture::TearDown();
    }
    dev_rec &dev(int i = 0) { return ctx->devs[i]; }

    // Latches the daemon's words as its first L_DEBUG reply gives them.
    void daemon_words(int32_t dflags, int32_t fctbl) {
        s().reply(0, [=](unsigned char *m) {
            reinterpret_cast<ldebug_msg *>(m)->dflags = dflags;
            reinterpret_cast<ldebug_msg *>(m)->fctbl = fctbl;
        });
        ASSERT_EQ(cmc_debugf(DBG_GETCMDTRC, nullptr, nullptr, nullptr), 0);
    }
    // Requests sent after the L_DEBUG exchange, if any.
    std::vector<std::vector<uint8_t>> sent() const {
        std::vector<std::vector<uint8_t>> v;
        for (const auto &m : s().requests()) {
            cm_msghdr h;
            memcpy(&h, m.data(), sizeof h);
            if (h.kind == L_CMD || h.kind == R_CMD) v.push_back(m);
        }
        return v;
    }
};

}  // namespace pairfix
