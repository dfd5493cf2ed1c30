// The configuration completed from the arrays: LDEV groups expanded into
// devices, groups built from the arrays' copy groups, devices given by
// serial and LDEV resolved to port, TargetID and LUN, and every device's
// LDEV information read. Each array is asked through its command device.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfgwire.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_dkc.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_unit.h"
#include "config/daxopprc.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "foundation/sdaxodl.h"
#include "platform/netname.h"

namespace {

// Command codes placed in the request's code field. The two LDEV_MAP_ALL forms answer the same
// question with a different reply layout, and long_form picks between them.
enum : uint8_t {
    CMD_GETLDEV = 0xA0,
    CMD_LDEV_MAP = 0xD4,
    CMD_LDEV_MAP_ALL = 0xD5,
    CMD_LDEV_MAP_ALL_LONG = 0xDB,
    CMD_CLI_PARAM = 0xF2,
};
// Kinds of GET_CLI_PARAM query. They travel in the request's port field, see cli_param.
enum : int { CLI_CPYGRP = 1, CLI_LDEVGRP = 2 };
// Default for the request's fctbl field. setldevdata overwrites it with the configured table for
// its GET_LDEV calls.
constexpr int kHostType = 100;
constexpr int kReqLen = 512;
// Length for the port query in daxomcfgaddphysffromdkc; the other requests here go out with
// kReqLen.
constexpr int kPortQryLen = 596;
// Lowest value of hver at which an array is asked for copy groups and LDEV groups.
constexpr int kHverLdevg = 18;

// Messages.
constexpr const char *MSG_G_NODKC = "setldevgrpdata: DKC(Ser#:%d) is not found from command device(s).\n";
constexpr const char *MSG_G_NOSUP = "ERROR : setldevgrpdata: DKC(Ser#:%d) does not support DAXOM_LDEVG.\n";
constexpr const char *MSG_G_VDKC = "ERROR : setldevgrpdata: CMDDEV of VDKC(Ser#:%d) does not support COPYGRP/LDEVGRP.\n";
constexpr const char *MSG_G_CPYFAIL = "setldevgrpdata: ERROR: DKC(Ser#:%d) cannot execute GET_CLI_PARAM(GETCPYGRP).\n";
constexpr const char *MSG_G_CPYFOUND = "setldevgrpdata: COPYGRP(%s) is found in DKC(Ser#:%d).\n";
constexpr const char *MSG_G_LDEVGFOUND =
    "setldevgrpdata: LDEVGRP(%s) is found in COPYGRP(%s) of DKC(Ser#:%d). Set MU# and JID# if defined on COPYGRP.\n";
constexpr const char *MSG_G_LDEVGNOT =
    "setldevgrpdata: LDEVGRP(%s) is NOT found in COPYGRP(%s) of DKC(Ser#:%d). Cannot Set MU# and JID# from the "
    "COPYGRP of DKC.\n";
// Goes through member_pages as a format that is given the serial alone, so its one conversion must
// stay a %d. The same holds for MSG_A_LDEVFAIL.
constexpr const char *MSG_G_LDEVFAIL = "setldevgrpdata: ERROR: DKC(Ser#:%d) cannot execute GET_CLI_PARAM(GETLDEVGRP).\n";
// Also a format for member_pages, which supplies the LDEV group name first and the serial second.
constexpr const char *MSG_G_NOLDEVG = "setldevgrpdata: ERROR: ldevgrpname(%s) is not found in DKC(Ser#:%d)\n";
constexpr const char *MSG_G_UNMAPPED =
    "setldevgrpdata: SKIP : DKC(Ser#:%d)-COPYGRPNAME(%s)-LDEVGRPNAME(%s)-DEVNAME(%s)-LDEV#(%d) is not mapped with "
    "any LUNs.\n";
constexpr const char *MSG_G_NODEVS = "setldevgrpdata: ERROR : GRPNAME(%s) has no valid devices.\n";
constexpr const char *MSG_P_NOMEM = "daxomcfgaddphysf : ERROR: Not enough memory to read config data from DKC\n";
constexpr const char *MSG_P_RESERVED =
    "daxomcfgaddphysf : ERROR: A reserved string is used as groupname, or extra character(s) exist(s) behind a "
    "reserved string.: %s\n";
constexpr const char *MSG_P_DUP =
    "daxomcfgaddphysf : SKIP : the devicename(%s) is duplicated with a device in the DAXOM instance "
    "(cpygrp:%s,ldevgrp:%s,found cpygrp[name:%s,ser#%d])\n";
constexpr const char *MSG_P_NOLINK = "daxomcfgaddphysf: SKIP : the devicename(%s) cannot be connected (cpygrp:%s,ldevgrp:%s)\n";
constexpr const char *MSG_A_VDKC =
    "setallldevgrpdata: SKIP , because CMDDEV of VDKC(Ser#:%d::unitid:%d) does not support COPYGRP/LDEVGRP\n";
constexpr const char *MSG_A_CPYFAIL = "setldevallgrpdata: DKC(Ser#:%d) cannot execute GET_CLI_PARM(GETCPYGRP/ALL).\n";
constexpr const char *MSG_A_DEFINED = "setldevallgrpdata: SKIP : copygroup(%s) has already been defined.\n";
constexpr const char *MSG_A_THREE = "setldevallgrpdata: There are three ldevgroup in a copygroup(%s).\n";
constexpr const char *MSG_A_NOMEM = "setldevallgrpdata: Not enough memory for LDEVGROUP.\n";
constexpr const char *MSG_A_LDEVFAIL = "setldevallgrpdata: DKC(Ser#:%d) cannot execute GET_CLI_PARAM(GETLDEVGRP).\n";
constexpr const char *MSG_A_UNMAPPED =
    "setldevallgrpdata: DKC(Ser#:%d)-LDEVNAME(%s)-DEVNAME(%s) is not mapped with any LUNs. Not registered to DAXOM.\n";
constexpr const char *MSG_A_NOLUNS =
    "setldevallgrpdata: DKC(Ser#:%d)-LDEVNAME(%s) has no valid LUNs. It doesn't register to DAXOM.\n";
constexpr const char *MSG_H_NOMEM = "ERROR: Not enough memory to read config data.\n";
constexpr const char *MSG_H_DEFAULT = "grpname:[%s] has set default ipaddr:[%s] and port:[%s].\n";
constexpr const char *MSG_F_NOMEM = "daxomcfgaddphysffromdkc : ERROR: Not enough memory to read config data from DKC\n";
constexpr const char *MSG_F_DUP1 =
    "SKIP THIS DEVICE : daxomcfgaddphysffromdkc: the devicename(%s) is repeated on one side of the DAXOM instance "
    "(ser# %d,cpygrp:%s,ldevgrp:%s,found cpygrp[name:%s,ser#%d])\n";
constexpr const char *MSG_F_DUP2 =
    "SKIP THIS DEVICE : daxomcfgaddphysffromdkc : the devicename(%s) is repeated on the other side of the DAXOM "
    "instance (ser# %d,cpygrp:%s,ldevgrp:%s,found cpygrp[name:%s,ser#%d])\n";
constexpr const char *MSG_F_DUP3 =
    "SKIP : daxomcfgaddphysffromdkc : the devicename(%s) is duplicated in the same copygroup "
    "(cpygrp:%s,ldevgrp:%s,ser#%d])\n";
constexpr const char *MSG_D_NOSERIAL =
    "setldevdata: Serial#(%d) is not found from command device(s).:[GRPNAME(%s),DEVNAME(%s)]\n";
constexpr const char *MSG_D_MAXLDEV =
    "setldevdata: LDEV#(%d) of [devname:%s] is not supported by the RAID(Serial#%d).[MAXLDEVNUM:%d]\n";
constexpr const char *MSG_D_MAPALLFAIL =
    "setldevdata: This command device(%d) is not ready or doesn't support LDEV_MAP_ALL command.\n";
constexpr const char *MSG_D_UNMAPPED =
    "setldevdata: The device [Serial#(%d),LDEV#(%d)] is not mapped to any logical units.:[GRPNAME(%s),DEVNAME(%s)]\n";
constexpr const char *MSG_D_MAPFAIL = "setldevdata: This command device(%d) is not ready or doesn't support LDEV_MAP command.\n";
constexpr const char *MSG_D_BADPORT = "setldevdata: '%s' has an invalid port no(%s):uid=%d,raidtype=%d.\n";
constexpr const char *MSG_D_BADUNIT = "setldevdata: '%s' has invalid DKCID(%d).\n";
constexpr const char *MSG_D_NOTREADY = "setldevdata: command control device is not ready.\n";
constexpr const char *TRC_D_CACHED =
    "setldevdata:[devname:%s] as (Seq#:%d,LDEV#:%d,MU#:%d) is already cached in (Port#:%s,TARGID:%d,LUN:%d) .\n";
constexpr const char *TRC_D_MAPPED =
    "setldevdata:[devname:%s] as (Seq#:%d,LDEV#:%d,MU#:%d) is mapped to (Port#:%s,TARGID:%d,LUN:%d) .\n";
constexpr const char *TRC_D_VLDEV = "setldevdata:[devname:%s] has VLDEV information which is (V-Seqnum:%d,V-Ldevno:%d).\n";

using cfgwire::trc;

void trace_dump(const char *title, const uint8_t *data, int len) {
    if (dg_trace_on()) dg_trclvl(105, DG_CAT_GENERAL, DG_CAT_END, title, data, len);
}

// Starts a request from zero, so no field or reply byte of an earlier exchange survives in a
// reused buffer. The serial is derived from the unit and must not be set before this call.
void req_init(cmddev_req *r, uint8_t code, int unitid) {
    memset(r, 0, sizeof *r);
    r->code = code;
    r->unit = unitid;
    r->serial = unit_serial(unitid);
    r->fctbl = kHostType;
}

// The name sits 16 bytes into the data area. strncpy adds no terminator to a name that fills
// CFG_NAMESZ, and shorter ones are padded with zeros.
void put_name(cmddev_req *r, const char *name) { strncpy(reinterpret_cast<char *>(r->data + 16), name, CFG_NAMESZ); }

// GET_CLI_PARAM: 0, or the selection's failure.
int cli_param(cmddev_req *r, int kind, int page, const char *name, int unitid) {
    // The request is rebuilt on each call, and data holds both the outgoing name and the reply. A
    // caller must therefore have finished with one page before it asks for the next.
    req_init(r, CMD_CLI_PARAM, unitid);
    // This command reuses two address fields: port carries the kind of query and mun the page
    // number, counted from 0.
    r->port = kind;
    r->mun = page;
    // Without a name the data area stays zero; setallldevgrpdata asks for the whole list of copy
    // groups that way.
    if (name) put_name(r, name);
    return daxowrrd_cmd(r, kReqLen);
}

// First byte of the unit's microcode version, read as signed. An unknown unit gives 0 and a byte
// of 0x80 or more is negative, so both fall below kHverLdevg and count as unsupported.
int hver(int unitid) {
    const uint8_t *v = unit_microver_ref(unitid);
    return v ? static_cast<int8_t>(v[0]) : 0;
}

// When several units share a serial the lowest index wins; -1 when none has it.
int unit_byserial(int serial) {
    for (int u = 0; u < unit_count(); ++u)
        if (unit_serial(u) == serial) return u;
    return -1;
}

// A device already tied to a unit reports that unit's serial, because its own serial field may be
// -1 (member_dev sets it so). Used for the duplicate messages.
int found_serial(const cfg_dev *f) { return f->unit != -1 ? unit_serial(f->unit) : f->serial; }

const char *nz(const char *s) { return s ? s : ""; }

// Packs host group and port into one number. The group is stored plus one, so group 0 on port 5
// becomes PORT_HG_UNIT + 5 and stays distinct from a bare port 5. setldevdata relies on this when
// it divides by PORT_HG_UNIT to see whether a host group is present.
int port_word(const dkc_member *m) { return (m->hgroup + 1) * PORT_HG_UNIT + m->port; }

// A device of the configuration for a member of an array's LDEV group, or
// null (nomem logged) when there is no memory for it.
cfg_dev *member_dev(const dkc_member *m, int unitid, const char *nomem) {
    // Zeroed memory leaves the virtual serial and LDEV at 0, which setldevdata reads as no virtual
    // identity. The caller owns the device until it is on a group's ring.
    auto *d = static_cast<cfg_dev *>(calloc(1, sizeof(cfg_dev)));
    if (!d) {
        dg_log("%s", nomem);
        return nullptr;
    }
    memcpy(d->name, m->name, CFG_NAMESZ);
    // The copied name may fill the whole field, so the last byte is forced to zero to keep it a
    // valid string for the lookups and messages.
    d->name[CFG_NAMESZ - 1] = '\0';
    d->unit = unitid;
    // -1 marks a device whose unit and port are already known. setldevdata then skips the search
    // by serial and LDEV and goes straight to GET_LDEV.
    d->serial = -1;
    d->ldev = m->ldev;
    d->port = port_word(m);
    return d;
}

// GET_LDEV of a device's port, any TargetID.
cmddev_req getldev_query(const cfg_dev *d) {
    cmddev_req q{};
    q.code = CMD_GETLDEV;
    q.port = d->port;
    q.tid = 0xFFFF;
    q.lun = 0;
    return q;
}

// TargetID and LUN of a member behind its port on unit ID u.
void member_addr(const dkc_member *m, int unitid, cfg_dev *d) {
    // Both callers make their port query before coming here, and the port's flag word is read from
    // the unit's context. With no context the address part is 0 and the conversion still runs. The
    // mask keeps the index within 0 to 255.
    unit_ctx *c = punit_ctx(vunit_to_unit(unitid));
    int a = c ? static_cast<int16_t>(c->portflag[m->port & 0xFF]) : 0;
    cfg_fcaddr_conv(m->lunv, a, cfg_fctbl(), &d->tid, &d->lun);
}

// An empty ring is a head that points at itself, so a head must be initialised that way before
// this or ring_put is used; zeroed memory alone is not enough.
bool ring_empty(const cfg_dev *h) { return h->next == h; }

// Inserts before the head, which is the tail of the ring, so records keep the order in which they
// were added.
template <class T>
void ring_put(T *h, T *r) {
    r->prev = h->prev;
    r->next = h;
    h->prev->next = r;
    h->prev = r;
}

// Frees a group that was never linked, with the devices on its ring.
void drop_group(cfg_grp *g) {
    for (cfg_dev *d = g->devs.next; d != &g->devs;) {
        // The next pointer is taken before the device is freed. The ring head lies inside the
        // group, so the group itself has to go last.
        cfg_dev *n = d->next;
        free(d);
        d = n;
    }
    free(g);
}

// Decides the command code and, with it, where the reply keeps the LUN value. RAID types 0 and 2
// use the long form from model 3, types 1 and 3 from model 7; type 1 with model 5, for example,
// uses the short one.
bool long_form(int unitid) {
    int rt = unit_raidtype(unitid), model = unit_dkcmodel(unitid);
    return ((rt == 0 || rt == 2) && model >= 3) || ((rt == 1 || rt == 3) && model >= 7);
}

// The member pages of an LDEV group; each member taken by add (0 or -1).
template <class F>
int member_pages(cmddev_req *r, const char *ldevg, int unitid, bool need_members, const char *failmsg,
                 const char *notfound, F add) {
    int serial = unit_serial(unitid);
    // One page is assumed until the first reply states the real number. Each reply sets it again,
    // so the loop bound follows the array's latest answer.
    int pages = 1;
    for (int i = 0; i < pages; ++i) {
        if (cli_param(r, CLI_LDEVGRP, i, ldevg, unitid) != 0) {
            dg_log(failmsg, serial);
            return -1;
        }
        int count = dkc_count(r->data);
        // With need_members an empty group is an error and notfound must be a real format. Without
        // it notfound may be null, and an empty group simply ends with 0 and no call of add.
        if (need_members && count == 0) {
            dg_log(notfound, ldevg, serial);
            return -1;
        }
        pages = dkc_pages(r->data);
        int n = dkc_page_entries(count, i, pages, LDEVGRP_PER_PAGE);
        for (int k = 0; k < n; ++k) {
            dkc_member m;
            dkc_member_read(r->data, k, &m);
            // A failing add stops the paging at once. Members taken earlier stay where add put
            // them, and clearing them up is the caller's task.
            if (add(m) != 0) return -1;
        }
    }
    return 0;
}

}  // namespace

// ------------------------------------------------------ DAXOM_LDEVG

int cfg_nodevs() {
    cfg_grp *head = cfg_grp_chainhead();
    for (cfg_grp *g = head->next; g != head; g = g->next)
        if (!ring_empty(&g->devs) || g->ldevgs.next != &g->ldevgs) return 0;
    return 1;
}

int setldevgrpdata() {
    trc(4, "[setldevgrpdata] check if no devs exist OK.\n");
    // A configuration that names neither devices nor LDEV groups is filled from every copy group
    // the arrays hold. Otherwise just the LDEV groups it names are expanded.
    if (cfg_nodevs() == 1) return setallldevgrpdata();
    trc(4, "[setldevgrpdata] read ldevgrp from DKC\n");
    cfg_grp *head = cfg_grp_chainhead();
    for (cfg_grp *g = head->next; g != head; g = g->next) {
        for (cfg_ldevg *e = g->ldevgs.next; e != &g->ldevgs; e = e->next) {
            int u = unit_byserial(e->serial);
            if (u < 0) {
                dg_log(MSG_G_NODKC, e->serial);
                return -1;
            }
            if (hver(u) < kHverLdevg || unit_cmddev_flag4(u) == 0) {
                dg_log(MSG_G_NOSUP, e->serial);
                return -1;
            }
            // A unit with a virtual serial is refused here, which fails the whole read;
            // setallldevgrpdata merely passes over such a unit.
            if (unit_vserial(u) != -1) {
                dg_log(MSG_G_VDKC, e->serial);
                return -1;
            }
            trc(4, "[setldevgrpdata] get ldevgroup(%s) from DKC(Ser#:%d).\n", e->localgrp, e->serial);
            cmddev_req r;
            // The configuration's group name doubles as the copy group name on the array. The
            // query is made for the MU number and journal, not for the members.
            if (cli_param(&r, CLI_CPYGRP, 0, g->name, u) != 0) {
                dg_log(MSG_G_CPYFAIL, e->serial);
                return -1;
            }
            dkc_cpygrp cg;
            dkc_cpygrp_read(r.data, 0, &cg);
            // An empty first LDEV group name means the array has no such copy group. That is no
            // error: the entry keeps the MU and journal values it already had.
            if (cg.l[0].name[0]) {
                dg_log(MSG_G_CPYFOUND, cg.name, e->serial);
                const dkc_ldevg *l = nullptr;
                for (const dkc_ldevg &x : cg.l)
                    if (!l && strncmp(x.name, e->localgrp, CFG_NAMESZ) == 0) l = &x;
                if (l) {
                    dg_log(MSG_G_LDEVGFOUND, e->localgrp, cg.name, e->serial);
                    // Values from the copy group replace the configured ones only where the array
                    // says they are given. This must come before the members are read, because
                    // daxomcfgaddphysf copies them from e into each device.
                    if (l->mu_given) e->mun = l->mun, e->mukind = l->mukind;
                    if (l->jnlflag) e->jnlflag = 1, e->jnl = l->jnl;
                } else {
                    dg_log(MSG_G_LDEVGNOT, e->localgrp, cg.name, e->serial);
                }
            }
            // The same request buffer is used again, so the copy group reply is gone from here on;
            // what was needed from it is already in e.
            int rc = member_pages(&r, e->localgrp, u, true, MSG_G_LDEVFAIL, MSG_G_NOLDEVG, [&](const dkc_member &m) {
                if (m.unmapped) {
                    dg_log(MSG_G_UNMAPPED, e->serial, g->name, e->localgrp, m.name, m.ldev);
                    return 0;
                }
                // Such members are passed over without a message and do not count as an error.
                if (m.lunv == LDEVGRP_LUN_SKIP) return 0;
                return daxomcfgaddphysf(g->name, e, &m, u);
            });
            if (rc != 0) return -1;
        }
        // Checked for every group, including one with no LDEV group of its own. If one group lists
        // devices and another has only hosts, the second one fails the read here.
        if (ring_empty(&g->devs)) {
            dg_log(MSG_G_NODEVS, g->name);
            return -1;
        }
    }
    trc(4, "[setldevgrpdata] read sequence is end.\n");
    return 0;
}

// Adds one array member to a group of the configuration. Returns 0 when the device was added or
// skipped as a duplicate, so paging goes on, and -1 to end the whole read. On each path that does
// not add the device it is freed here.
int daxomcfgaddphysf(const char *grp, cfg_ldevg *e, const dkc_member *m, int unitid) {
    cfg_dev *d = member_dev(m, unitid, MSG_P_NOMEM);
    if (!d) return -1;
    if (cfg_section_kind(grp)) {
        dg_log(MSG_P_RESERVED, grp);
        free(d);
        return -1;
    }
    d->mun = e->mun;
    d->mukind = e->mukind;
    d->jnlflag = e->jnlflag;
    d->jnl = e->jnl;
    cmddev_req q = getldev_query(d);
    // This query takes the real unit behind a virtual one, while member_dev has stored the unit as
    // given.
    q.unit = vunit_to_unit(unitid);
    if (daxogetportflag(&q, kReqLen) != 0) {
        free(d);
        return -1;
    }
    member_addr(m, unitid, d);
    // Looked up by name before adding, so the device found is a different one and can be named in
    // the message.
    if (cfg_dev *f = cfg_dev_find(d->name)) {
        dg_log(MSG_P_DUP, d->name, grp, e->localgrp, nz(cfg_devrec_grpname(f)), found_serial(f));
        free(d);
        return 0;
    }
    int err = 0;
    // On success the group holds the device and it must not be freed here.
    if (cfg_grp_adddev(grp, d, &err) != 0) {
        dg_log(MSG_P_NOLINK, d->name, grp, e->localgrp);
        free(d);
        return -1;
    }
    return 0;
}

// ------------------------------------------- groups from every copy group

cfg_grp *cfg_grp_fromdkc(const char *name, int *err) {
    if (cfg_grp *g0 = cfg_grp_find_chain(name, 0)) {
        if (cfg_grp_find_chain(name, 1)) {
            *err = 2;
            return nullptr;
        }
        if (g0->hosts.next != &g0->hosts && ring_empty(&g0->devs) && g0->ldevgs.next == &g0->ldevgs) return g0;
    }
    auto *g = static_cast<cfg_grp *>(calloc(1, sizeof(cfg_grp)));
    if (!g) {
        *err = 3;
        return nullptr;
    }
    // All three ring heads must point at themselves, since the emptiness tests and ring_put depend
    // on it.
    g->devs.next = g->devs.prev = &g->devs;
    g->hosts.next = g->hosts.prev = &g->hosts;
    g->ldevgs.next = g->ldevgs.prev = &g->ldevgs;
    // At most CFG_NAMESZ - 1 bytes are copied into zeroed memory, so the name is always
    // terminated.
    size_t l = strnlen(name, CFG_NAMESZ - 1);
    memcpy(g->name, name, l);
    return g;
}

// Gives a group without hosts one built from the DAXOM_MON settings: the monitor's address, or the
// loopback address when it was given as NONE or NONE6, and the monitor's service. Null when memory
// runs out.
cfg_host *cfg_grp_defhost(cfg_grp *g) {
    auto *h = static_cast<cfg_host *>(calloc(1, sizeof(cfg_host)));
    if (!h) {
        dg_log("%s", MSG_H_NOMEM);
        return nullptr;
    }
    const cfg_mon *m = cfg_mon_block();
    const char *text;
    if (m->addr.family == 2) {
        text = strcmp(m->addrtext, "NONE") == 0 ? "127.0.0.1" : m->addrtext;
        h->addr.family = 2;
        // A host name was resolved when DAXOM_MON was read: its address stands.
        if (!plat::net_inet_addr(text, h->addr.v4)) memcpy(h->addr.v4, m->addr.v4, 4);
    } else {
        text = strcmp(m->addrtext, "NONE6") == 0 ? "::1" : m->addrtext;
        // 23 is the Windows value of AF_INET6, as 2 above is AF_INET.
        h->addr.family = 23;
        // Text that is not a literal IPv6 address is taken as a host name, and the address already
        // held for the monitor is used.
        if (in6_pton(23, text, h->addr.v6) != 1) memcpy(h->addr.v6, m->addr.v6, 16);
    }
    // A numeric service is used as it is; atol gives 0 for a name, which is then looked up as a
    // service.
    long v = atol(m->svctext);
    int port = v != 0 ? static_cast<int>(v) : plat::net_servport(m->svctext);
    // The port is written byte by byte in network order whatever the host's own order: 31000 is
    // 0x7918 and is stored as 0x79, 0x18.
    auto *pb = reinterpret_cast<uint8_t *>(&h->addr.port);
    pb[0] = static_cast<uint8_t>(port >> 8);
    pb[1] = static_cast<uint8_t>(port);
    snprintf(h->addrtext, sizeof h->addrtext, "%s", text);
    snprintf(h->svctext, sizeof h->svctext, "%s", m->svctext);
    dg_log(MSG_H_DEFAULT, g->name, text, m->svctext);
    h->state = HST_REGISTERED;
    ring_put(&g->hosts, h);
    cfg_tab_adopt(h);
    return h;
}

// Counterpart of daxomcfgaddphysf for groups made from copy groups. The MU and journal values come
// from the copy group's entry l and are written to both the device and e. Duplicates are logged
// and give 0; -1 means no memory, a failed port query or a failed add.
int daxomcfgaddphysffromdkc(cfg_grp *g, cfg_ldevg *e, const dkc_ldevg *l, const dkc_member *m, int unitid) {
    cfg_dev *d = member_dev(m, unitid, MSG_F_NOMEM);
    if (!d) return -1;
    e->serial = -1;
    d->mun = e->mun = l->mun;
    d->mukind = e->mukind = l->mukind;
    d->jnlflag = e->jnlflag = l->jnlflag;
    d->jnl = e->jnl = l->jnl;
    cmddev_req q = getldev_query(d);
    q.unit = unitid;
    q.serial = unit_serial(unitid);
    if (daxowrrd_cmd(&q, kPortQryLen) != 0) {
        free(d);
        return -1;
    }
    member_addr(m, unitid, d);
    int serial = unit_serial(unitid);
    cfg_dev *f;
    // The search depends on where the group stands. One on chain 0 or chain 1 is first checked
    // against the devices of its own side. A group still being built is on neither chain, so both
    // tests fail and only its own ring is searched.
    if ((f = cfg_dev_find_conf(d->name)) && g == cfg_grp_find_chain(g->name, 0)) {
        dg_log(MSG_F_DUP1, d->name, serial, g->name, l->name, nz(cfg_devrec_grpname(f)), found_serial(f));
    } else if ((f = cfg_dev_find_fromdkc(d->name)) && g == cfg_grp_find_chain(g->name, 1)) {
        dg_log(MSG_F_DUP2, d->name, serial, g->name, l->name, nz(cfg_devrec_grpname(f)), found_serial(f));
    } else if ((f = cfg_grp_finddev(g, d->name))) {
        dg_log(MSG_F_DUP3, d->name, g->name, l->name, found_serial(f));
    } else {
        // A group of the configuration chain is indexed as it grows; one
        // still being built is indexed when it is linked.
        int err = 0;
        if (g == cfg_grp_find_chain(g->name, 0)) return cfg_grp_adddev(g->name, d, &err) == 0 ? 0 : (free(d), -1);
        ring_put(&g->devs, d);
        return 0;
    }
    // Reached by the three duplicate cases only; the device was not added and is still owned here.
    free(d);
    return 0;
}

int setallldevgrpdata() {
    trc(4, "[setldevallgrpdata] check cmddev\n");
    for (int i = 0; i < unit_count(); ++i) {
        // A unit takes part only if its version is high enough, flag4 is set, flag5 is clear, and
        // at least one of protect and flag6 is set. Others are passed over without a message.
        if (hver(i) < kHverLdevg || unit_cmddev_flag4(i) == 0 || unit_cmddev_flag5(i) != 0 ||
            (unit_cmddev_protect(i) == 0 && unit_cmddev_flag6(i) == 0))
            continue;
        if (unit_vserial(i) != -1) {
            dg_log(MSG_A_VDKC, unit_vserial(i), i);
            continue;
        }
        int serial = unit_serial(i);
        trc(4, "[setldevallgrpdata] get all copygroups from DKC(Ser#:%d).\n", serial);
        int pages = 1;
        for (int j = 0; j < pages; ++j) {
            cmddev_req cr;
            // No name is given, so the array lists its copy groups page by page. A failure here
            // ends the whole run, not just this unit.
            if (cli_param(&cr, CLI_CPYGRP, j, nullptr, i) != 0) {
                dg_log(MSG_A_CPYFAIL, serial);
                return -1;
            }
            pages = dkc_pages(cr.data);
            int n = dkc_page_entries(dkc_count(cr.data), j, pages, CPYGRP_PER_PAGE);
            for (int k = 0; k < n; ++k) {
                dkc_cpygrp cg;
                dkc_cpygrp_read(cr.data, k, &cg);
                // Tested once per copy group, before its LDEV groups are handled. Inside the loop
                // below, the first LDEV group would define the name and the second would then be
                // skipped.
                if (cfg_grp_find(cg.name)) {
                    dg_log(MSG_A_DEFINED, cg.name);
                    continue;
                }
                for (const dkc_ldevg &l : cg.l) {
                    if (!l.name[0]) continue;
                    int err = 0;
                    cfg_grp *g = cfg_grp_fromdkc(cg.name, &err);
                    if (!g) {
                        dg_log(MSG_A_THREE, cg.name);
                        return -1;
                    }
                    // True for a new group that no table holds yet, even if its name is on chain 0
                    // already. It has to be worked out before linking and decides who frees the
                    // group on failure.
                    bool made = g != cfg_grp_find_chain(cg.name, 0);
                    auto *e = static_cast<cfg_ldevg *>(calloc(1, sizeof(cfg_ldevg)));
                    if (!e) {
                        dg_log("%s", MSG_A_NOMEM);
                        if (made) free(g);
                        return -1;
                    }
                    memcpy(e->localgrp, l.name, CFG_NAMESZ);
                    memcpy(g->localgrp, l.name, CFG_NAMESZ);
                    cmddev_req r;
                    // Empty groups are allowed here, hence the null format; they are caught by the
                    // ring test below. The lambda works on g and e by reference, and e is not
                    // linked until all pages are in.
                    int rc = member_pages(&r, l.name, i, false, MSG_A_LDEVFAIL, nullptr, [&](const dkc_member &m) {
                        if (m.unmapped) {
                            dg_log(MSG_A_UNMAPPED, serial, l.name, m.name);
                            return 0;
                        }
                        if (m.lunv == LDEVGRP_LUN_SKIP) return 0;
                        return daxomcfgaddphysffromdkc(g, e, &l, &m, i);
                    });
                    if (rc != 0) {
                        // What was linked stays; a group still being built is in no table.
                        free(e);
                        if (made) drop_group(g);
                        return -1;
                    }
                    // No usable member was found, so the LDEV group is dropped and the next one is
                    // tried. A group that was already on the chain stays as it was.
                    if (ring_empty(&g->devs)) {
                        dg_log(MSG_A_NOLUNS, serial, l.name);
                        free(e);
                        if (made) drop_group(g);
                        continue;
                    }
                    // A new group is linked only once its device ring is complete, because linking
                    // is when its devices are indexed.
                    if (made) {
                        ring_put(&g->ldevgs, e);
                        cfg_grp_link(g->name, g);
                    } else {
                        int aerr = 0;
                        cfg_grp_addldevg(g->name, e, &aerr);
                    }
                    // A group reused from the chain always has hosts, as cfg_grp_fromdkc requires
                    // it, so the default host goes to new groups.
                    if (g->hosts.next == &g->hosts && !cfg_grp_defhost(g)) return -1;
                }
            }
        }
    }
    trc(4, "[setldevallgrpdata] finish getting all ldevgrps\n");
    return 0;
}

// ------------------------------------------------------- device resolution

int setldevdata(int chain) {
    trc(4, "[setldevdata] start getting ldevdatas(%d)\n", chain);
    cfg_grp *head = cfg_grp_chainhead();
    for (cfg_grp *g = chain == 1 ? head->next1 : head->next; g != head; g = chain == 1 ? g->next1 : g->next) {
        for (cfg_dev *d = g->devs.next; d != &g->devs; d = d->next) {
            cmddev_req r;
            if (d->serial != -1) {
                // If a device with the same serial and LDEV can be found, its address and virtual
                // identity are copied and the mapping queries are saved.
                if (cfg_dev *f = cfg_dev_find_ldev(d->serial, d->ldev)) {
                    d->unit = f->unit;
                    d->port = f->port;
                    d->tid = f->tid;
                    d->lun = f->lun;
                    d->vserial = f->vserial;
                    d->vldev = f->vldev;
                    trc(5, TRC_D_CACHED, d->name, d->serial, d->ldev, d->mun, fmtportname(d->port, d->unit), d->tid,
                          d->lun);
                } else {
                    int u = unit_byserial(d->serial);
                    if (u < 0) {
                        dg_log(MSG_D_NOSERIAL, d->serial, g->name, d->name);
                        return -1;
                    }
                    // LDEV numbers run from 0, so the maximum itself is already out of range.
                    if (d->ldev >= unit_maxldev(u)) {
                        dg_log(MSG_D_MAXLDEV, d->ldev, d->name, d->serial, unit_maxldev(u));
                        return -1;
                    }
                    bool lf = long_form(u);
                    req_init(&r, lf ? CMD_LDEV_MAP_ALL_LONG : CMD_LDEV_MAP_ALL, u);
                    r.value = static_cast<uint16_t>(d->ldev);
                    if (daxowrrd_cmd(&r, kReqLen) != 0) {
                        dg_log(MSG_D_MAPALLFAIL, d->serial);
                        return -1;
                    }
                    trace_dump("LDEV_MAP_ALL", r.data, 48);
                    // Bytes 6 and 7 both zero mean that the LDEV is not mapped. The address bytes
                    // further on are used only after this test.
                    if (r.data[6] == 0 && r.data[7] == 0) {
                        dg_log(MSG_D_UNMAPPED, d->serial, d->ldev, g->name, d->name);
                        return -1;
                    }
                    d->unit = u;
                    // Same packing as port_word when the unit has host groups: group byte 0 and
                    // port 3 give PORT_HG_UNIT + 3. Without them the port byte stands alone.
                    d->port = unit_mixport(u) ? (r.data[10] + 1) * PORT_HG_UNIT + r.data[8] : r.data[8];
                    // The long reply holds the LUN value as two big-endian bytes at 28, the short
                    // one as a single byte at 11.
                    int v = lf ? be16_get(r.data + 28) : r.data[11];
                    cfg_fcaddr_conv(v, r.data[9], cfg_fctbl(), &d->tid, &d->lun);
                    // The virtual identity needs a second command, which reuses r, so the address
                    // has to be taken from the first reply before this. When vcmd_count is not 0
                    // the query is left out and the device's virtual fields stay untouched.
                    if (vcmd_count() == 0) {
                        req_init(&r, CMD_LDEV_MAP, u);
                        r.value = static_cast<uint16_t>(d->ldev);
                        if (daxowrrd_cmd(&r, kReqLen) != 0) {
                            dg_log(MSG_D_MAPFAIL, d->serial);
                            return -1;
                        }
                        trace_dump("LDEV_MAP", r.data, 48);
                        if (r.data[492] != 0) {
                            d->vserial = static_cast<int32_t>(be32_get(r.data + 500));
                            d->vldev = be16_get(r.data + 496);
                            // Tells getphysldev that at least one device has a virtual identity,
                            // so a search is worthwhile.
                            cfg_set_vident_flag(1);
                        } else {
                            d->vserial = d->vldev = 0;
                        }
                    }
                    trc(5, TRC_D_MAPPED, d->name, d->serial, d->ldev, d->mun, fmtportname(d->port, d->unit), d->tid,
                          d->lun);
                    if (d->vserial != 0) trc(5, TRC_D_VLDEV, d->name, d->vserial, d->vldev);
                }
            }
            int u = d->unit;
            if (unit_dkcmodel(u) < 2 && d->port > 31) {
                dg_log(MSG_D_BADPORT, d->name, fmtportname(d->port, u), u, unit_dkcmodel(u));
                return -1;
            }
            if (u < 0 || u >= unit_count()) {
                dg_log(MSG_D_BADUNIT, d->name, u);
                return -1;
            }
            req_init(&r, CMD_GETLDEV, u);
            r.port = d->port;
            r.tid = d->tid;
            r.lun = d->lun;
            r.mun = d->mun;
            int t = cfg_fctbl();
            // Replaces the default set by req_init. A configured table of -1 is sent as 1.
            r.fctbl = t == -1 ? 1 : t;
            // Bit 0 is the low bit of the RAID type and 0x10 says that the port carries a host
            // group: type 3 with a host group gives 0x11.
            r.flags = static_cast<uint8_t>((unit_raidtype(u) & 1) | (d->port / PORT_HG_UNIT != 0 ? 0x10 : 0));
            // Kept because the reply overwrites r; a repeat of the query has to start from the
            // original request.
            const cmddev_req saved = r;
            if (daxowrrd_cmd(&r, kReqLen) != 0) {
                dg_log("%s", MSG_D_NOTREADY);
                return -1;
            }
            int rt = unit_raidtype(u);
            // Concerns only the older models of RAID types 0 and 2, and only devices given by
            // serial, whose expected LDEV number can be compared with the one in the reply.
            if ((rt == 0 || rt == 2) && unit_dkcmodel(u) < 3 && d->serial != -1) {
                while (be16_get(r.data + 2) != d->ldev && d->port % PORT_HG_UNIT > 31) {
                    d->port -= 31;
                    r = saved;
                    r.port = d->port;
                    if (daxowrrd_cmd(&r, kReqLen) != 0) {
                        dg_log("%s", MSG_D_NOTREADY);
                        return -1;
                    }
                }
            }
            // Keeps the start of the last reply as the device's LDEV information.
            memcpy(d->ldevblk, r.data, CFG_LDEVBLKSZ);
        }
    }
    return 0;
}

// Translates a virtual serial and LDEV in the request to the physical ones, in place. Returns 1
// when it did; on 0 the request is unchanged.
int getphysldev(cmddev_req *req) {
    // Without a virtual identity on record there is nothing to match, and with vcmd_count above 0
    // setldevdata does not query any.
    if (vcmd_count() > 0 || !cfg_vident_flag()) return 0;
    cfg_grp *head = cfg_grp_chainhead();
    // Chain 1 is searched before chain 0, and the first match wins.
    for (int chain = 1; chain >= 0; --chain) {
        for (cfg_grp *g = chain == 1 ? head->next1 : head->next; g != head; g = chain == 1 ? g->next1 : g->next) {
            for (cfg_dev *d = g->devs.next; d != &g->devs; d = d->next) {
                // Both parts must match. If a device has virtual serial 9001 and LDEV 12 but real
                // serial 5000 and LDEV 77, a request for 9001 and 12 leaves with 5000 and 77.
                if (d->vserial == req->serial && d->vldev == req->value) {
                    req->serial = d->serial;
                    req->value = static_cast<uint16_t>(d->ldev);
                    return 1;
                }
            }
        }
    }
    return 0;
}
