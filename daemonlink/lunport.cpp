/*
 * Reads an array's port table through the local daemon and fills the caller's record from the
 * replies. Page 0 comes first because its header tells how many pages there are; after that either
 * the page of one port or the remaining pages are fetched, while the detail form needs a single
 * request. The reply arrives in the request's own body, so whatever is wanted from it must be
 * copied out before the next send.
 */
#include "daemonlink/lunport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/exitcodes.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/daxodg.h"
#include "daemonlink/cfgreq.h"
#include "foundation/pairstat.h"

static_assert(LUNPORT_ENTRIES + LUNPORT_PAGE_BYTES <= CMD_PARAM_LEN);
// The copies into rec->reply have no length test of their own; these two checks keep them inside
// it.
static_assert(LUNPORT_DETAIL_LEN <= CFGREQ_REPLY_SIZE);
static_assert(CMD_PARAM_LEN <= CFGREQ_REPLY_SIZE);

namespace {

const char kName[] = "GET_LUN_PORT";
const char kDetail[] = "GET_LUN_PORT/DETAIL";

// The port's name for the messages; a port that has none is named by its
// number so that the line still says which one was asked for.
struct port_text {
    char s[24];
    explicit port_text(const cfgreq_ctx *c) {
        const char *n = fmtportname(c->port, c->unit);
        if (n)
            snprintf(s, sizeof s, "%s", n);
        else
            snprintf(s, sizeof s, "%d", static_cast<int>(c->port));
    }
};

// The page number travels in mu_no; the detail form sets port to 1 and carries the port number in
// ldev instead. The body is prepared afresh on each call because it still holds the previous
// reply.
int send(lcmd_req *req, const cfgreq_ctx *c, const char *cmd, const char *name, int page,
         bool detail) {
    lcmd_prepare(req);
    cmd_body &b = req->body;
    b.opcode = CMDOP_GET_LUN_PORT;
    b.array_id = -1;
    b.port = detail ? 1 : 0;
    b.mu_no = detail ? 0 : page;
    b.ldev = detail ? static_cast<uint16_t>(c->port) : 0;
    b.fctbl = -1;
    b.unit = c->unit;
    b.flags = CMDF_DEVREC;
    if (c->serial != -1) {
        b.flags |= CMDF_SERIAL;
        be32_put(b.serial_be, static_cast<uint32_t>(c->serial));
    }
    b.mu_limit = 0xFF;
    return lcmd_send(req, cmd ? cmd : "", name);
}

// Reads what the reply left in the body, so it belongs after the last successful send.
void keep_origin(cfgreq_res *rec, const lcmd_req &req) {
    rec->retval = req.body.array_id;
    rec->ret_unit = req.body.unit;
}

}  // namespace

int lcmd_get_lun_port(cfgreq_res *rec, const char *cmd) {
    const cfgreq_ctx *c = rec->ctx;
    lcmd_req req;
    int rc = send(&req, c, cmd, kName, 0, false);
    if (rc < 0) return rc;
    // A page count of 0 makes last -1, which refuses every port.
    int last = req.body.param[LUNPORT_PAGES] - 1;
    int port = c->port;
    // A negative port would pass the page test and index before the page.
    if (port < 0 || port / LUNPORT_PER_PAGE > last) {
        dg_log("[%s] L_CMD(GET_LUN_PORT) %s is not supported in this RAID.[maxpage = %d]\n",
               cmd ? cmd : "", port_text(c).s, last);
        return EX_ENOOBJ;
    }
    rc = send(&req, c, cmd, kName, port / LUNPORT_PER_PAGE, false);
    if (rc < 0) return rc;
    std::memcpy(rec->reply, req.body.param, CMD_PARAM_LEN);
    // Port 65 is entry 5 of page 2, at offset 24 + 16 * 5 = 104.
    const uint8_t *e = req.body.param + LUNPORT_ENTRIES + 16 * (port % LUNPORT_PER_PAGE);
    rec->mode = be16_get(e + LUNPORT_E_VALUE);
    rec->port_rsgid = be16_get(e + LUNPORT_E_VALUE2);
    rec->port_type = e[LUNPORT_E_TYPE];
    rec->port_attr = e[LUNPORT_E_ATTR];
    if (rec->port_type == 0) {
        dg_log("[%s] L_CMD(GET_LUN_PORT) ERROR : %s has an invalid type.\n", cmd ? cmd : "",
               port_text(c).s);
        return EX_ENOOBJ;
    }
    keep_origin(rec, req);
    return 0;
}

int lcmd_get_lun_port_detail(cfgreq_res *rec, const char *cmd) {
    const cfgreq_ctx *c = rec->ctx;
    lcmd_req req;
    int rc = send(&req, c, cmd, kDetail, 0, true);
    if (rc < 0) return rc;
    const uint8_t *p = req.body.param;
    std::memcpy(rec->reply, p, LUNPORT_DETAIL_LEN);
    rec->mode = 0;
    rec->port_rsgid = be16_get(p + LUNPORT_ENTRIES + LUNPORT_E_VALUE2);
    if (p[LUNPORT_ENTRIES + LUNPORT_E_TYPE] == 0) {
        dg_log("[%s] L_CMD(GET_LUN_PORT/DETAIL) ERROR : %s has an invalid type.\n", cmd ? cmd : "",
               port_text(c).s);
        return EX_ENOOBJ;
    }
    keep_origin(rec, req);
    return 0;
}

int lcmd_get_lun_port_all(cfgreq_res *rec, const char *cmd) {
    const cfgreq_ctx *c = rec->ctx;
    lcmd_req req;
    int rc = send(&req, c, cmd, kName, 0, false);
    if (rc < 0) return rc;
    int pages = req.body.param[LUNPORT_PAGES];
    rec->count = static_cast<int32_t>(be32_get(req.body.param + LUNPORT_TOTAL));
    // Page 0 has already been read, so a count of 0 still yields a table of one page.
    size_t n = static_cast<size_t>(pages > 0 ? pages : 1);
    auto *table = static_cast<uint8_t *>(std::calloc(n, LUNPORT_PAGE_BYTES));
    if (!table) return EX_ENOMEM;
    // Attached before the loop so that lunport_free can release the table when a later page fails.
    rec->list = table;
    rec->list_len = n * LUNPORT_PAGE_BYTES;
    std::memcpy(table, req.body.param + LUNPORT_ENTRIES, LUNPORT_PAGE_BYTES);
    for (int j = 1; j < pages; ++j) {
        rc = send(&req, c, cmd, kName, j, false);
        if (rc < 0) {
            lunport_free(rec);
            return rc;
        }
        std::memcpy(table + static_cast<size_t>(j) * LUNPORT_PAGE_BYTES,
                    req.body.param + LUNPORT_ENTRIES, LUNPORT_PAGE_BYTES);
    }
    keep_origin(rec, req);
    return 0;
}

void lunport_free(cfgreq_res *rec) {
    std::free(rec->list);
    // With the pointer cleared a second call does nothing, since free accepts null.
    rec->list = nullptr;
    rec->list_len = 0;
}
