// Command-device selection: a request addressed to a unit ID becomes sends
// to a physical unit, chosen by the request's GETSV field or by the virtual
// LDEV it addresses among the physical arrays that carry the unit's virtual
// storage machine; a candidate that fails is marked and tried after the
// others from then on.
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/cfgwire.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "config/daxomcfg_vdkc.h"
#include "config/daxopprc.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"

namespace {

using namespace cfgwire;

// map_unit takes this serial to mean that the unit gave no answer, and refuses the request with
// EX_ENOUNT.
constexpr int kUnknownSerial = 999999;
constexpr const char *MSG_NOSEQ = "not found CMDDEV for seqnum(%d)\n";
constexpr const char *MSG_NODEV = "not found CMDDEV for seqnum(%d), vldev#(%d), vport#(%d)\n";
constexpr const char *MSG_TRC_WRRD = "[DAXOWRRD] GETSV:%d vldevno:%d vportno:%d vunitid:%d\n";
constexpr const char *MSG_TRC_WRT = "[DAXOWRT] GETSV:%d vldevno:%d vportno:%d vunitid:%d\n";

// While set, both _cmd entry points pass the request to its order callback before any mapping.
// Only the pointer is kept, so the object must outlive its registration.
const cmddev_responder *g_responder = nullptr;

using send_fn = int (*)(cmddev_req *, int, int);

// Steps 1 and 2 of both entry points: the unit ID must name a unit that
// answered, and map below the unit-table count.
int map_unit(cmddev_req *req) {
    if (unit_serial(req->unit) == kUnknownSerial) return EX_ENOUNT;
    int u = vunit_to_unit(req->unit);
    if (u < 0 || u >= cfg_cmd_linecount()) return EX_ENOUNT;
    // Replaced only once both checks pass, so a refused request keeps the caller's unit ID.
    // Mapping the same request twice would take the mapped number for an ID.
    req->unit = u;
    return 0;
}

// The entries of u's vunit ring that serve vldev, in the order the
// selection tries them: untried first, then the marked ones, each in ring
// order; every entry at most once per call.
std::vector<vdkc_info *> candidates(int u, int vldev) {
    std::vector<vdkc_info *> untried, marked;
    vdkc_info *cur = nullptr;
    auto collect = [&](int l) {
        for (vdkc_info *start = nullptr;;) {
            if (vdkc_find_unit(u, l, -1, &cur, start) < 0 || !cur) break;
            std::vector<vdkc_info *> &to = cur->tried ? marked : untried;
            bool seen = false;
            for (vdkc_info *x : untried) seen |= x == cur;
            for (vdkc_info *x : marked) seen |= x == cur;
            // Meeting an entry already collected means the ring has come round; without this check
            // the walk would not end.
            if (seen) break;
            to.push_back(cur);
            start = cur;
        }
    };
    collect(vldev);
    // The search without a particular LDEV is a fallback, made only when no entry serves vldev
    // itself.
    if (vldev != -1 && untried.empty() && marked.empty()) collect(-1);
    untried.insert(untried.end(), marked.begin(), marked.end());
    return untried;
}

int getsv(cmddev_req *req, int length, bool wrrd) {
    send_fn send = wrrd ? daxowrrd : daxowrt;
    uint8_t *d = req->data;
    int u = req->unit;
    // Without a valid field the four bytes are zeroed in the caller's buffer, so g becomes 0 and
    // leftover data cannot pick a unit. The buffer must reach past REQ_GETSV even when length is
    // short.
    if (length < 512 || !(req->flags & REQ_GETSV_VALID)) memset(d + REQ_GETSV, 0, 4);
    int g = be32s(d + REQ_GETSV);
    int vldev = cmddev_req_vldev(req);
    trc(5, wrrd ? MSG_TRC_WRRD : MSG_TRC_WRT, g, vldev, -1, u);

    std::vector<vdkc_info *> cand;
    int result = EX_ENOUNT;
    bool phys = u >= 0 && u < punit_count();
    if (vcmd_count() != 0) {
        if (wrrd && g == -3) {
            vldev = -1;
            if (!phys) cand = candidates(u, -1);
        } else if (g == -2) {
            // Here the caller's req->serial names the unit. cand stays empty, so the request goes
            // straight to the direct send below.
            u = punit_byserial(req->serial);
            phys = u >= 0;
        } else if (g != 0 && g != -1) {
            // Any other value is a serial number. On a physical unit it must be a known virtual
            // serial and travels as the third send argument; otherwise it must be a physical
            // serial, and the request is readdressed to that unit. There is one send, with no
            // marking and no second choice.
            if (phys) {
                req->unit = u;
                req->serial = punit_serial(u);
                if (punit_byvserial(g) < 0) {
                    dg_log(MSG_NOSEQ, g);
                    return EX_ENOUNT;
                }
                result = send(req, length, g);
            } else {
                int pu = punit_byserial(g);
                if (pu < 0) {
                    dg_log(MSG_NOSEQ, g);
                    return EX_ENOUNT;
                }
                req->unit = pu;
                req->serial = punit_serial(pu);
                result = send(req, length, req->serial);
            }
            if (wrrd && req->code == 219) req->flags = REQ_GETSV_VALID;
            return result;
        } else {
            cand = candidates(u, vldev);
        }
    }
    if (!cand.empty()) {
        // Read before the loop readdresses the request: each send carries the serial of the unit
        // first addressed, while req->serial is the candidate's.
        int tserial = punit_serial(u);
        for (vdkc_info *e : cand) {
            req->unit = e->punit;
            req->serial = punit_serial(e->punit);
            result = send(req, length, tserial);
            // A reject is final and leaves the marks alone; other errors mark the entry and move
            // on. If A fails and B succeeds, A is marked and B cleared, so the next call tries B
            // before A.
            if (result == EX_CMDRJE) return EX_CMDRJE;
            if (result == 0) {
                vdkc_info_clrmark(e);
                if (wrrd && req->code == 219) req->flags = REQ_GETSV_VALID;
                return 0;
            }
            vdkc_info_setmark(e);
        }
    }
    // Last resort for a physical unit, also after all its candidates failed: a send with 0 instead
    // of a virtual serial. Its result replaces theirs.
    if (phys) {
        req->unit = u;
        req->serial = punit_serial(u);
        result = send(req, length, 0);
        if (wrrd && req->code == 219) req->flags = 0;
    }
    if (result != 0 && result != EX_CMDRJE) dg_log(MSG_NODEV, punit_serial(u), vldev, -1);
    return result;
}

}  // namespace

void cmddev_set_responder(const cmddev_responder *r) { g_responder = r; }

int cmddev_req_vldev(const cmddev_req *req) {
    const uint8_t *d = req->data;
    switch (req->code) {
    case 229: return d[6] == 1 || d[6] == 2 || d[6] == 4 || d[6] == 5 ? be16(d + 30) : -1;
    case 245:
        if (req->port != 5) return -1;
        // 0xFFFF in the first field hands over to the second: 0xFFFF at 116 and 258 at 120 give
        // 258.
        return be16(d + 116) == 0xFFFF ? be16(d + 120) : be16(d + 116);
    case 242: return req->port == 5 ? be16(d + 4) : -1;
    case 16:
    case 18:
    case 19:
    case 32:
    case 38:
    case 39:
    case 203:
    case 204:
    case 212:
    case 213:
    case 219: return req->value;
    default: return -1;
    }
}

int daxowrrd_cmd(cmddev_req *req, int length) {
    if (g_responder) return g_responder->order(g_responder->ctx, req, length, 0);
    int r = map_unit(req);
    if (r) return r;
    // The request is rewritten in place, so sending it again unchanged would arrive as CMD_GETCTQM
    // and clear data[4]. A caller that repeats it must fill it in anew.
    if (req->code == CMD_GETCTQM_LK) {
        req->code = CMD_GETCTQM;
        req->data[4] = 1;
    } else if (req->code == CMD_GETCTQM) {
        req->data[4] = 0;
    }
    return daxowrrd_getsv(req, length);
}

int daxowrt_cmd(cmddev_req *req, int length) {
    if (g_responder) return g_responder->order(g_responder->ctx, req, length, 1);
    int r = map_unit(req);
    if (r) return r;
    uint8_t *d = req->data;
    if (req->code == 245 && req->port == 5 && (d[2] == 1 || d[2] == 3) && be16(d + 120) != 0xFFFF &&
        vcmd_count() != 0) {
        vdkc_info *cur = nullptr;
        int pu = vdkc_find_unit(req->unit, be16(d + 120), -1, &cur, nullptr);
        if (pu < 0) pu = vdkc_find_unit(req->unit, -1, -1, &cur, nullptr);
        // If neither search finds a unit, bytes 372 to 376 stay as the caller set them.
        if (pu >= 0) {
            put_be32(d + 372, static_cast<uint32_t>(punit_serial(pu)));
            int m = punit_dkcmodel(pu);
            // Models below 32 are stored one higher, the others counted down from 51: 5 gives 6,
            // 40 gives 11.
            d[376] = static_cast<uint8_t>(m < 32 ? m + 1 : 51 - m);
        }
    }
    return daxowrt_getsv(req, length);
}

// These two skip the responder and the mapping, so req->unit must already be a mapped unit number.
int daxowrrd_getsv(cmddev_req *req, int length) { return getsv(req, length, true); }
int daxowrt_getsv(cmddev_req *req, int length) { return getsv(req, length, false); }
