/*
 * Answers three CTQM commands from state that a test sets up, and records what was asked. answer
 * checks the frame, copies the request as the reply and then either logs an order or fills the
 * parameter area from the device's half. Tests read the outcome from orders, reads and count.
 */
#include "ctqmmodel.h"

#include <cstring>

#include "daemonlink/ctqmreq.h"
#include "daemonlink/daxomdc.h"
#include "daemonlink/devfacts.h"
#include "daemonlink/lcmdrec.h"

namespace twintest {

namespace {
constexpr int LBODY = 128;  // command body in an L_CMD
constexpr int RBODY = 220;  // in an R_CMD
constexpr int AREA = 116;   // parameter/reply area in the body
}  // namespace

bool ctqm_model::answer(const unsigned char *req, int len, std::vector<pm_reply> &out) {
    cm_msghdr hd;
    if (len < CM_HDRLEN) return false;
    std::memcpy(&hd, req, sizeof hd);
    bool remote = hd.kind == R_CMD;
    if (!((hd.kind == L_CMD && len >= L_CMD_LEN) || (remote && len >= R_CMD_LEN))) return false;
    pm_reply rep;
    // Starting from a copy returns every field that is not overwritten just as it was sent.
    rep.msg.assign(req, req + len);
    unsigned char *b = rep.msg.data() + (remote ? RBODY : LBODY);
    // The area begins at 128 + 116 = 244 in an L_CMD and at 220 + 116 = 336 in an R_CMD.
    unsigned char *p = b + AREA;
    int op = b[32];
    if (op != CMDOP_GETCTQMDATA && op != CMDOP_GETCTQMDATA_LK && op != CMDOP_SETCTQMORDER) return false;
    // The name field is 32 bytes and need not end in a zero, hence strnlen.
    std::string dev(reinterpret_cast<const char *>(b + 36), strnlen(reinterpret_cast<const char *>(b + 36), 32));
    int side = remote ? DEV_REMOTE : DEV_LOCAL;
    if (op == CMDOP_SETCTQMORDER) {
        orders.push_back({remote, dev, p[CTQM_ORD_CODE], be32_get(p + CTQM_ORD_MARK)});
    } else {
        // A device not seen before gets a half with the default values.
        ctqm_half &h = at(dev, side);
        std::memset(p, 0, CMD_PARAM_LEN);
        if (op == CMDOP_GETCTQMDATA_LK) {
            p[CTQM_LK_UNUSABLE] = static_cast<uint8_t>(h.lk);
        } else {
            reads.emplace_back(dev, side);
            // k picks the scripted value, held at the last one: with rcv {5, 9} the reads yield 5,
            // 9, 9 and so on. LK requests do not advance it.
            size_t k = static_cast<size_t>(h.reads++);
            uint32_t rcv = h.rcv.empty() ? 0 : h.rcv[k < h.rcv.size() ? k : h.rcv.size() - 1];
            int st = h.stats1.empty() ? h.stat1 : h.stats1[k < h.stats1.size() ? k : h.stats1.size() - 1];
            p[CTQM_BITMAPSTAT] = static_cast<uint8_t>(st);
            p[CTQM_PROMOSTAT] = static_cast<uint8_t>(h.promo1);
            p[CTQM_BITMAPSTAT2] = static_cast<uint8_t>(h.stat2);
            p[CTQM_PROMOSTAT2] = static_cast<uint8_t>(h.promo2);
            be32_put(p + CTQM_LATEST, h.latest);
            be32_put(p + CTQM_COMMITTED, h.committed);
            be32_put(p + CTQM_SVOLRCV, rcv);
            be32_put(p + CTQM_SVOLDFW, h.dfw);
        }
    }
    out.push_back(std::move(rep));
    return true;
}

// A negative code counts every order, for both sides and all devices.
int ctqm_model::count(int code) const {
    int n = 0;
    for (const ctqm_order &o : orders)
        if (code < 0 || o.code == code) ++n;
    return n;
}

}  // namespace twintest
