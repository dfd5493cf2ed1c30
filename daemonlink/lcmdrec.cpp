#include "daemonlink/lcmdrec.h"

#include <cstring>

#include "foundation/daxodg.h"

void lcmd_prepare(lcmd_req *req) {
    std::memset(req, 0, sizeof *req);
    req->body.name[0] = '\0';
}

int lcmd_send(lcmd_req *req, const char *cmd, const char *reqname) {
    int rc = cm_sndrcv(req, 0, L_CMD, L_CMD_LEN, req);
    if (rc < 0) dg_log("[%s] L_CMD(%s) ERROR :rc = %d\n", cmd, reqname, rc);
    return rc;
}
