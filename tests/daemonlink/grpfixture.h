// A group context built in memory, for the tests of the queries and checks
// that work on one: named devices with configured addresses, empty rings.
#pragma once
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "daemonlink/grpctx.h"
#include "daemonlink/pairop.h"

namespace grptest {

struct group {
    pairop_req req{};
    grp_context *ctx = nullptr;

    explicit group(int n, const char *cmd = "twinmake") {
        req.mu_no = POP_MU_NONE;
        req.selection = POP_SEL_GROUP;
        std::strcpy(req.group, "oradb");
        ctx = new grp_context{};
        ctx->req = &req;
        ctx->cmdname = cmd;
        std::strcpy(ctx->group, "oradb");
        ctx->l_ctgid = ctx->r_ctgid = ctx->ref_ctgid = ctx->ref_ctgflags = -1;
        ctgnode_init(&ctx->lring);
        ctgnode_init(&ctx->rring);
        ctx->devs = new dev_rec[n]{};
        ctx->count = n;
        for (int i = 0; i < n; ++i) {
            dev_rec &d = ctx->devs[i];
            std::snprintf(d.name, sizeof d.name, "oradb_%d", i);
            d.l_addr = {64015, 0, 16, 3, i, 0};
            d.r_addr = {64016, 0, 17, 4, i, 0};
            d.l_waitw = d.r_waitw = -1;
            d.l_unit = 0;
            d.r_unit = 1;
        }
    }
    ~group() { grp_free(ctx); }
    group(const group &) = delete;
    group &operator=(const group &) = delete;

    dev_rec &dev(int i) { return ctx->devs[i]; }
};

// The log lines without the time and process prefix the writer adds.
inline std::string plain(const std::string &log) {
    static const std::regex prefix("(^|\n)[0-9:]+-[0-9a-f]+-[0-9]+- ");
    return std::regex_replace(log, prefix, "$1");
}

}  // namespace grptest
