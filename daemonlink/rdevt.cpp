// Event queries L_RDEVT.
#include "daemonlink/rdevt.h"

#include <cstdio>
#include <cstring>

#include "daemonlink/dgcmd.h"

namespace {

// cm_evttarget turns this code into success.
constexpr int EX_ENLDEV = -29;
constexpr int EX_EGPERM = -55;
constexpr int RSG_GROUPS = 1024;

// The message of device file registration lives on between calls: the
// caller gets pointers into it.
rdevt_msg g_sgmsg;

// Copies a name field of a reply: at most 31 characters and the NUL.
void copy_name(char *out, const char *field, size_t fieldlen) {
    // The field may fill its array without a NUL, so the read is bounded first. The caller's
    // buffer must hold 32 bytes.
    size_t n = strnlen(field, fieldlen);
    if (n > 31) n = 31;
    memcpy(out, field, n);
    out[n] = '\0';
}

void put_text(char *field, size_t fieldlen, const char *text) {
    // Long text is cut to fit and the field always ends in a NUL; a null text becomes an empty
    // one.
    snprintf(field, fieldlen, "%s", text ? text : "");
}

// The same message is request and reply, so the fields a caller filled in may have changed
// afterwards.
int send(rdevt_msg *m) { return cm_sndrcv(m, 0, L_RDEVT, sizeof *m, m); }

void fill_common(const rdevt_msg &m, evt_unitstat *out) {
    out->arrtype = m.arrtype;
    // Big-endian: bytes 1 and 2 give 1 * 256 + 2 = 258.
    out->mcver = m.mcver[0] * 256 + m.mcver[1];
    out->mulim_rc = m.mulim_rc;
    out->mulim_ia = m.mulim_ia;
}

void fill_unit(const rdevt_msg &m, evt_unitstat *out) {
    fill_common(m, out);
    out->maxlun = m.maxlun;
    out->nldev = m.nldev;
    out->sysval = m.sysval;
    out->uflags = m.uflags;
    out->sysbyte = m.sysbyte;
}

}  // namespace

// The table is described by a base, a stride and field offsets, so records of different layouts
// can be checked. A missing table permits everything.
int cm_rsgperm(const cm_authtab *auth, int unit, int g) {
    if (!auth || !auth->base) return 0;
    const unsigned char *rec = nullptr;
    bool valid = false;
    if (unit >= 0 && unit < auth->count) {
        rec = static_cast<const unsigned char *>(auth->base) + static_cast<size_t>(unit) * auth->stride;
        int32_t serial;
        // Copied because the offset need not be aligned for an int32_t.
        memcpy(&serial, rec + auth->serial_off, sizeof serial);
        valid = serial != 0;
    }
    // Without a logged-in record, group 0 and numbers outside the map pass, while groups 1 to 1023
    // are refused on the next line. With a record, numbers outside 0 to 1023 are refused.
    if (!(g >= 1 && g < RSG_GROUPS) && !valid) return 0;
    if (!valid || g < 0 || g >= RSG_GROUPS) return EX_EGPERM;
    const unsigned char *bits = rec + auth->rsg_off;
    // The highest bit comes first: group 10 is byte 1, mask 0x80 >> 2 = 0x20.
    return (bits[g / 8] & (0x80 >> (g % 8))) ? 0 : EX_EGPERM;
}

int cm_evtgetgrp(const uint8_t mubits[9], int unit, int serial, int ldev, char *group_out, char *device_out) {
    // Cleared before the query, so a failure leaves empty names.
    if (group_out) group_out[0] = '\0';
    if (device_out) device_out[0] = '\0';
    rdevt_msg m{};
    m.subop = EVT_GETGRP;
    if (mubits) memcpy(m.mubits, mubits, sizeof m.mubits);
    m.unit = unit;
    m.serial = serial;
    m.ldev = static_cast<uint16_t>(ldev);
    int rc = send(&m);
    if (rc == 0) {
        if (group_out) copy_name(group_out, m.group, sizeof m.group);
        if (device_out) copy_name(device_out, m.device, sizeof m.device);
    }
    return rc;
}

int cm_evttarget(const cm_authtab *auth, int whole, const char *group, const char *device) {
    if (dg_rsgchk() >= 0) return 0;
    rdevt_msg m{};
    int result = 0;
    bool first = true;
    uint64_t marker = 1;
    // marker starts at 1 only to enter the loop. The walk ends when the daemon returns marker 0, a
    // query fails or a group is refused.
    while (result == 0 && marker != 0) {
        // The reply overwrote the request: what the request needs is set
        // again on every pass; the marker goes back as the daemon gave it.
        if (first) m.marker = 0;
        first = false;
        m.subop = EVT_TARGET;
        m.copymode = 0;
        put_text(m.group, sizeof m.group, group);
        put_text(m.device, sizeof m.device, whole == 1 ? "" : device);
        result = send(&m);
        marker = m.marker;
        // Without a table the walk still runs, but no group is checked.
        if (result == 0 && marker != 0 && auth) result = cm_rsgperm(auth, m.unit, m.w274);
    }
    // Running into EX_ENLDEV is not an error for the caller.
    return result == EX_ENLDEV ? 0 : result;
}

int cm_evtstatdv(int copymode, int unit, int target, evt_unitstat *out) {
    rdevt_msg m{};
    m.subop = EVT_STATDV;
    m.unit = unit;
    // -1 is replaced by table 1.
    m.fctbl = dg_fctbl() == -1 ? 1 : dg_fctbl();
    m.port = target;
    m.target = 65535;
    m.lun = 0;
    m.mu_no = 0;
    m.ldev = 65535;
    m.copymode = static_cast<uint8_t>(copymode);
    int rc = send(&m);
    if (rc < 0) return rc;
    if (out) {
        fill_unit(m, out);
        out->serial = m.serial;
        out->ukind = m.ukind;
        out->uword = m.w274;
    }
    // On success the result is this reply byte, not the send status, so only negative values mean
    // failure.
    return m.b261;
}

int cm_evtgetuid(int serial, int ldev, evt_unitstat *out) {
    rdevt_msg m{};
    m.subop = EVT_GETUID;
    m.serial = serial;
    m.ldev = static_cast<uint16_t>(ldev);
    int rc = send(&m);
    if (rc < 0) return rc;
    if (out) fill_unit(m, out);
    // The unit number is the result; failures are negative.
    return m.unit;
}

int cm_evtgetgrpver(const char *group, evt_unitstat *out) {
    rdevt_msg m{};
    m.subop = EVT_GETGRPVER;
    put_text(m.group, sizeof m.group, group);
    int rc = send(&m);
    if (rc == 0 && out) fill_common(m, out);
    return rc;
}

int cm_evtgetgrpverall(uint64_t *cursor, char *group_out, evt_unitstat *out) {
    rdevt_msg m{};
    m.subop = EVT_GETGRPVERALL;
    // Start with a cursor of 0 and pass the returned one back until it is 0 again. That last call
    // leaves the name and status outputs untouched.
    m.cursor = cursor ? *cursor : 0;
    int rc = send(&m);
    if (rc == 0) {
        if (m.cursor != 0) {
            if (group_out) copy_name(group_out, m.group, sizeof m.group);
            if (out) fill_common(m, out);
        }
        if (cursor) *cursor = m.cursor;
    }
    return rc;
}

int cm_evtsetgetgrp(int mode, char *path, size_t size, int serial, int unit, int ldev, char *group_out,
                    int32_t **subop_out, uint8_t **mubits_out) {
    // The returned pointers stay valid after the call, but the next call overwrites what they
    // show.
    rdevt_msg &m = g_sgmsg;
    m.unit = unit;
    m.serial = serial;
    m.ldev = static_cast<uint16_t>(ldev);
    m.subop = EVT_SETGETGRP;
    m.b261 = static_cast<uint8_t>(mode);
    memset(m.mubits, 0, sizeof m.mubits);
    const char *base = path ? path : "";
    // Only the part after the last slash is sent: "/dev/x/c0" becomes "c0".
    if (const char *slash = strrchr(base, '/')) base = slash + 1;
    put_text(m.devfile, sizeof m.devfile, base);
    int rc = send(&m);
    if (rc == 0 || rc == 1) {
        if (group_out) copy_name(group_out, m.group, sizeof m.group);
        // An empty path on entry asks for the device file name back, cut to size - 1 characters.
        if (path && size > 0 && path[0] == '\0') {
            size_t n = strnlen(m.devfile, sizeof m.devfile);
            if (n >= size) n = size - 1;
            memcpy(path, m.devfile, n);
            path[n] = '\0';
        }
        if (subop_out) *subop_out = &m.subop;
    } else {
        if (subop_out) *subop_out = nullptr;
        // Failures other than -1 come back as 0; the null *subop_out is what tells them from
        // success.
        if (rc != -1) rc = 0;
    }
    if (mubits_out) *mubits_out = m.mubits;
    return rc;
}
