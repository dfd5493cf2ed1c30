// The daemon's configuration read: daxom.conf located and read, the
// encryption settings checked, every unit's command devices opened and
// checked against each other, the configuration completed from the arrays,
// the groups checked, their mixed-array flags set and their per-unit chains
// built.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_dkc.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_read.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "config/daxomcfg_vunit.h"
#include "config/daxopprc.h"
#include "config/openssl_dll.h"
#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "platform/file.h"
#include "platform/sysinfo.h"

namespace {

// The path buffer in cfg_readconf has one byte more than this for the terminator, so a name of 255
// characters still fits and one of 256 is refused.
constexpr int kPathMax = 255;
// Bytes copied from, and compared with, the map that punit_slprmap_ref returns, so that map must
// be at least this long.
constexpr int kSlprMapSize = 32;

constexpr const char *MSG_CONF_LONG = "ERROR: %s is too long (%d characters, at most %d).\n";
constexpr const char *MSG_NOFILE = "There is not a configuration file: %s.\n";
constexpr const char *MSG_NOACCESS = "access %s for read failed with errno %d\n";
constexpr const char *MSG_ENVHINT = "Make sure your env. variable %s points to this file\n";
constexpr const char *MSG_NOOPEN = "opening %s for read is failed.\n";
constexpr const char *MSG_BADCIPHER = "daxomcfgencmodef(): ERROR: Invalid cipher suite\n";
constexpr const char *MSG_BADAUTH = "daxomcfgencserverauthf(): ERROR: Invalid server authentication mode\n";
constexpr const char *MSG_BADMODE = "[daxomcfg][daxomcfgrdf] ERROR : Invalid encryption mode. (%d) (%d) (%d)\n";
constexpr const char *MSG_NOCMDDEV = "ERROR: can't find any command ctrl device in %s\n";
constexpr const char *MSG_MISSING = "ERROR: Conf_file %s was missing 1 or more entries.\n";
constexpr const char *MSG_NOIPADDR = "ERROR: exists a group with no ipaddr entry in %s\n";
constexpr const char *MSG_NODEVGRP = "ERROR: exists a group without device and devgrp entry in %s\n";
constexpr const char *MSG_NOTREADY = "[WARNING] This device(%s) is not ready for receiving a command.\n";
constexpr const char *MSG_SEQ = "Seqnum(%d) of the command device(%s) differs from others(%d).\n";
constexpr const char *MSG_SEQ_VDKC_DKC =
    "Physical Seqnum(%d) of the command device(%s) of VDKC(vseqnum:%d) differs from the Physical Seqnum(%d) of the "
    "DKC(%s).\n";
constexpr const char *MSG_SEQ_VDKC_VDKC =
    "Physical Seqnum(%d) of the command device(%s) of VDKC(vseqnum:%d) differs from the Physical Seqnum(%d) of the "
    "VDKC(%s)(vseqnum:%d).\n";
constexpr const char *MSG_SEQ_VDKC =
    "Physical Seqnum(%d) of the command device(%s) of VDKC(vseqnum:%d) differs from others(%d).\n";
constexpr const char *MSG_VS_DIFF =
    " This command device(%s) defines vseqnum(%d:uid[%d]), but other command device(uid[%d]) defines different "
    "vseqnum(%d).\n";
// The _A and _B texts are halves of one message: unit_identity picks one of each, formats them
// apart and logs them joined by a space.
constexpr const char *MSG_VS_NONE_A = " This command device(%s) defines no vseqnum(uid[%d]), but";
constexpr const char *MSG_VS_SOME_A = " This command device(%s) defines vseqnum(%d:uid[%d]), but";
constexpr const char *MSG_VS_NONE_B = "command device(uid[%d]) which defines no vseqnum exists.\n";
constexpr const char *MSG_VS_SOME_B = "other command device(uid[%d]) defines vseqnum(%d).\n";
constexpr const char *MSG_VS_VCMD =
    " vseqnum(%d) definition by command device(%s) conflicts with vseqnum definition on DAXOM_VCMD.";
constexpr const char *MSG_VX_NONE_A = " This command device(%s) defines no vseqnum, but";
constexpr const char *MSG_VX_NONE_B = "other command device(uid[0]) defines no vseqnum.\n";
constexpr const char *MSG_VX_SOME_B = "other command device defines vseqnum(%d).\n";
constexpr const char *MSG_SLPR = "[DAXOMCFGRDF] SLPR is supported.\n";
constexpr const char *MSG_SLPR_DIFF = "[Warning] SLPR BITMAP of command device(%s) differs from others in the Ser#%d.\n";
constexpr const char *MSG_SLPR_OK = "[DAXOMCFGRDF] SLPR bitmap is checked.\n";
constexpr const char *MSG_SLPR_BLEND = "[Warning] Blend SLPR supported RAID and SLPR non-supported RAID.\n";
constexpr const char *MSG_NOREADY = "No device is ready for receiving a command in %d line from DAXO_CMD.\n";
constexpr const char *MSG_UNIT0 = "CMDDEV for UnitID:0 has not been ready.\n";
constexpr const char *EVT_NOCONNECT =
    "[DAXOM_009] Could not connect to DAXO through raw-IO. Lookup DAXOM startup log %s for details\n";
constexpr const char *MSG_JNLMIX =
    "ERROR: Both SEQ# with JNLG# and SEQ# without JNLG# are mixed in the group(%s) : devname(%s)\n";

// Arguments are evaluated by the caller even when tracing is off; just the formatting and output
// are skipped.
template <class... A>
void trace(int level, const char *fmt, A... a) {
    if (dg_trace_on()) dg_trclvl(level, DG_CAT_GENERAL, DG_CAT_END, fmt, a...);
}

// Leaves no pending error behind: it is set, printed and cleared in one go. Callers that still
// need errno must save it first.
void syserr(const char *call, int line) {
    dg_seterr(0, "daxomcfg", line, call, "%s", "daxomcfgrdf");
    dg_prterr();
    dg_clrerr();
}

// Two values are reserved: -1 means the path defines no vseqnum, -2 that no path has answered yet.
bool real_vs(int v) { return v != -1 && v != -2; }

// The paths of unit u checked against each other; 0, 1 when the unit has
// no answering path (not unit 0), -1 when the read fails.
int unit_identity(int u, int *common_vs) {
    // These expectations are taken from the first path that answers, and every later path of the
    // unit is held against them.
    int exp_serial = -1, exp_vs = -2;
    char *first = nullptr;
    bool slpr_seen = false;
    uint8_t ref[kSlprMapSize] = {};
    char *p = cmddev_altpath(nullptr, u);
    trace(4, "[daxomcfgrdf] daxocmddev(%d) OK.\n", u);
    for (; p; p = cmddev_altpath(p, u)) {
        int r = daxoread(p);
        // Running out of memory ends the whole read, while any other failure only drops this path,
        // so one answering path is enough for the unit.
        if (r == EX_ENOMEM) return -1;
        if (r != 0) {
            dg_log(MSG_NOTREADY, p);
            continue;
        }
        if (!first) first = p;
        int ser = punit_serial(u), vs = punit_vserial(u);
        if (exp_serial == -1) {
            // exp_vs is filled further down in this same pass, so from the second answering path
            // on both expectations are known.
            exp_serial = ser;
        } else if (ser != exp_serial) {
            // The serials already differ, and the branches only choose the wording by which side
            // has a vseqnum: neither, just the first path, both, or just this path. With the first
            // path at serial 64015 and vseqnum 300001 and this one at 64016 and -1, the second
            // message is logged; it names the first path first because that one is the VDKC.
            if ((exp_vs == -2 || exp_vs == -1) && vs == -1)
                dg_log(MSG_SEQ, ser, p, exp_serial);
            else if (vs == -1)
                dg_log(MSG_SEQ_VDKC_DKC, exp_serial, first, exp_vs, ser, p);
            else if (real_vs(exp_vs))
                dg_log(MSG_SEQ_VDKC_VDKC, ser, p, vs, exp_serial, first, exp_vs);
            else
                dg_log(MSG_SEQ_VDKC, ser, p, vs, exp_serial);
            return -1;
        }
        if (exp_vs == -2) {
            exp_vs = vs;
        } else if (vs != exp_vs) {
            // Two real but different numbers fit one message. Otherwise exactly one side is -1,
            // and the text is put together from halves.
            if (vs != -1 && exp_vs != -1) {
                dg_log(MSG_VS_DIFF, p, vs, u, u, exp_vs);
            } else {
                char a[256], b[128];
                if (vs == -1)
                    snprintf(a, sizeof a, MSG_VS_NONE_A, p, u);
                else
                    snprintf(a, sizeof a, MSG_VS_SOME_A, p, vs, u);
                if (exp_vs == -1)
                    snprintf(b, sizeof b, MSG_VS_NONE_B, u);
                else
                    snprintf(b, sizeof b, MSG_VS_SOME_B, u, exp_vs);
                dg_log("%s %s", a, b);
            }
            return -1;
        }
        // common_vs outlives this call: the first answering path of any unit sets it, and all
        // later units are compared with it.
        if (*common_vs == -2) *common_vs = vs;
        // Nothing to check while neither this path nor the common value has a vseqnum. Otherwise a
        // vseqnum from a command device may not be combined with DAXOM_VCMD lines.
        if (!(*common_vs == -1 && vs == -1)) {
            if (vcmd_count() > 0 && vs != -1) {
                dg_log(MSG_VS_VCMD, vs, p);
                return -1;
            }
            // Units must all have a vseqnum or all have none, but the numbers themselves may
            // differ. 300001 on unit 0 and 300002 on unit 1 pass; 300001 and -1 do not.
            if (*common_vs != vs && (*common_vs == -1 || vs == -1)) {
                char a[256], b[128];
                if (vs == -1)
                    snprintf(a, sizeof a, MSG_VX_NONE_A, p);
                else
                    snprintf(a, sizeof a, MSG_VS_SOME_A, p, vs, u);
                if (*common_vs == -1)
                    snprintf(b, sizeof b, "%s", MSG_VX_NONE_B);
                else
                    snprintf(b, sizeof b, MSG_VX_SOME_B, *common_vs);
                dg_log("%s %s", a, b);
                return -1;
            }
        }
        // SLPR differences are only logged and never fail the unit. The reference map belongs to
        // this call, so units are not compared with each other.
        if (punit_slprflag(u)) {
            const uint8_t *map = punit_slprmap_ref(u);
            if (!slpr_seen) {
                dg_log("%s", MSG_SLPR);
                // A copy is kept because the map is fetched again for the same unit after each
                // further path is read.
                memcpy(ref, map, kSlprMapSize);
                dg_hexdump(1, "SLPR bitmap", ref, kSlprMapSize);
                slpr_seen = true;
            } else if (memcmp(ref, map, kSlprMapSize) != 0) {
                dg_log(MSG_SLPR_DIFF, p, exp_serial);
                dg_hexdump(1, "This CMDDDV bitmap", map, kSlprMapSize);
            } else {
                dg_log("%s", MSG_SLPR_OK);
            }
        } else if (slpr_seen) {
            dg_log("%s", MSG_SLPR_BLEND);
        }
    }
    if (first) {
        // The first path that answered is the one marked ready, even when later paths answered
        // too.
        cmddev_setready(first, 1);
        return 0;
    }
    dg_log(MSG_NOREADY, u + 1);
    // Unit 0 must have an answering path or the read fails. Any other unit is marked unknown and
    // returns 1, which the caller lets pass.
    if (u == 0) {
        dg_log("%s", MSG_UNIT0);
        dg_evlog(2, EVT_NOCONNECT, startlog_path());
        return -1;
    }
    punit_setunknown(u);
    return 1;
}

// Walks one chain until it is back at the head, which is not a group itself. The callback returns
// true to go on and false to stop; it must not unlink the group it is given, as the link to the
// next one is read afterwards.
template <class F>
void each_group(cfg_grp *head, int chain, F f) {
    for (cfg_grp *g = chain == 1 ? head->next1 : head->next; g != head; g = chain == 1 ? g->next1 : g->next)
        if (!f(g)) return;
}

}  // namespace

// DAXOM_CONF names the file, else daxom.conf in the windir directory is taken. windir must be set
// in both cases. Every failure comes back as -1.
int cfg_readconf() {
    const char *conf = plat::env_get("DAXOM_CONF");
    if (conf) {
        conf = pathcvt(conf);
        // A cut path would name another file: refuse it whole.
        int n = static_cast<int>(strlen(conf));
        if (n > kPathMax) {
            dg_lograw(MSG_CONF_LONG, "DAXOM_CONF", n, kPathMax);
            return -1;
        }
    }
    const char *windir = plat::env_get("windir");
    if (!windir) return -1;
    char path[kPathMax + 1];
    snprintf(path, sizeof path, "%s\\daxom.conf", windir);
    // Replaces the default path; the length check above ensures that this copy is not cut.
    if (conf) snprintf(path, sizeof path, "%s", conf);
    int rc = daxomcfgrdf(path);
    // daxomcfgrdf raises this flag partway through, so it is lowered here whether the read
    // succeeded or failed.
    cfg_setreadflag(0);
    return rc == 0 ? 0 : -1;
}

// Runs the stages in a fixed order and returns -1 at the first that fails. What was loaded by then
// stays in the tables until the next read empties them.
int daxomcfgrdf(const char *path) {
    // Emptied before the file is even looked for, so after a missing file no entries of an earlier
    // read remain.
    cfg_tab_reset();
    unit_table_reset();
    if (plat::fs_access(path, plat::FS_R_OK) != 0) {
        // Saved at once, because the logging calls in syserr may change errno before it is tested.
        int e = errno;
        syserr("access", __LINE__);
        if (e == ENOENT)
            dg_lograw(MSG_NOFILE, path);
        else
            dg_lograw(MSG_NOACCESS, path, e);
        dg_lograw(MSG_ENVHINT, "DAXOM_CONF");
        return -1;
    }
    trace(4, "[daxomcfgrdf] access(conf_file) OK.\n");
    // Opened by the same name mapping that the check above went through;
    // only a plain file is read (a pipe would block, a device never end).
    FILE *fp = plat::fs_fopen_regular(path);
    if (!fp) {
        syserr("fopen", __LINE__);
        dg_lograw(MSG_NOOPEN, path);
        return -1;
    }
    trace(4, "[daxomcfgrdf] open(conf_file) OK.\n");
    int err = 0;
    daxomcfgetent(fp, &err);
    // The cipher and authentication readers raise their own flags instead of err, so they are
    // turned into a bad line here. Reading a flag clears it.
    if (err == 0) {
        if (cfg_enc_ciphererr()) {
            dg_log("%s", MSG_BADCIPHER);
            err = CFGERR_BADLINE;
        } else if (cfg_enc_authterr()) {
            dg_log("%s", MSG_BADAUTH);
            err = CFGERR_BADLINE;
        }
    }
    // Tested before err, so a bad mode is reported even when a line has failed as well. The file
    // is still open here, and each early return has to close it.
    if (cfg_enc_mode2() != 0 || cfg_enc_mode3() != 0) {
        dg_log(MSG_BADMODE, cfg_enc_mode(), cfg_enc_mode2(), cfg_enc_mode3());
        fclose(fp);
        return -1;
    }
    // Only mode 1 depends on openssl_dll; with mode 0 it is not called and cannot fail the read.
    if (cfg_enc_mode() == 1 && openssl_dll() != 0) {
        fclose(fp);
        return -1;
    }
    fclose(fp);
    trace(4, "[daxomcfgrdf] close(conf_file) OK.\n");
    // Returns without a message of its own since the bad line is already logged. Other errors wait
    // until after the command-device check, so a file with no command device gets that message
    // instead.
    if (err == CFGERR_BADLINE) return -1;
    if (cmddev_pathcount() == 0) {
        dg_lograw(MSG_NOCMDDEV, path);
        return -1;
    }
    if (err != 0) {
        dg_lograw(MSG_MISSING, path);
        return -1;
    }
    // Each DAXOM_CMD line is one unit, so the line count bounds both unit loops below.
    int ncmd = cfg_cmd_linecount();
    cfg_set_punit_count(ncmd);
    trace(6, "DAXOM_ENC_MODE:%d,%d,%d\n", cfg_enc_mode(), cfg_enc_mode2(), cfg_enc_mode3());
    trace(6, "DAXOM_ENC_CIPHER:[%s]\n", cfg_enc_cipher());
    trace(6, "DAXOM_ENC_SERVER_AUTH:%d\n", cfg_enc_noserverauth());
    cfg_setreadflag(1);

    // Starts at -2, no path seen yet, and is shared by all the calls in the loop.
    int common_vs = -2;
    for (int u = 0; u < ncmd; ++u)
        if (unit_identity(u, &common_vs) < 0) return -1;
    // The checks above left each unit on the last path of its walk. Now that all units have
    // passed, the first path is read once more. Units whose handle is -1 are skipped, and the
    // result of this read does not affect the outcome.
    for (int u = 0; u < ncmd; ++u) {
        if (punit_handle(u) == -1) continue;
        char *p = cmddev_altpath(nullptr, u);
        trace(4, "[daxomcfgrdf] daxocmddev(%d) OK.\n", u);
        if (p) daxoread(p);
    }
    trace(4, "[daxomcfgrdf] finish read all cmddev\n");

    if (cfg_vseqnum_check() != 0) return -1;
    // The array is asked for this data only when the file has DAXOM_VCMD lines.
    if (vcmd_count() > 0 && getvlundata() != 0) return -1;
    if (cfg_vcmd_map() != 0) return -1;
    if (setldevgrpdata() != 0) return -1;

    cfg_grp *head = cfg_grp_chainhead();
    // Only chain 0 is checked. A ring is empty when its head points to itself. Each group needs a
    // host and at least one device or LDEV group, so a group with a host and just an LDEV group
    // passes.
    for (cfg_grp *g = head->next; g != head; g = g->next) {
        if (g->hosts.next == &g->hosts) {
            dg_lograw(MSG_NOIPADDR, path);
            return -1;
        }
        if (g->devs.next == &g->devs && g->ldevgs.next == &g->ldevgs) {
            dg_lograw(MSG_NODEVGRP, path);
            return -1;
        }
    }
    trace(4, "[daxomcfgrdf] check(definition of grp) OK.\n");
    // Both chains go through setldevdata before setuidchain, which compares the devices' units and
    // journal numbers, walks either of them.
    for (int c = 0; c <= 1; ++c) {
        if (setldevdata(c) != 0) return -1;
        cfg_grp_markmixed(head, unit_count(), c);
    }
    trace(4, "[daxomcfgrdf] seldevdata() OK.\n");
    for (int c = 0; c <= 1; ++c)
        if (setuidchain(head, c) != 0) return -1;
    trace(4, "[daxomcfgrdf] setuidchain() OK.\n");
    return 0;
}

// Sets mixed to 1 when a device has another serial than the group's first device, or is a journal
// device with another journal number. Comparing with the first is enough: for serials 64015,
// 64015, 64016 the third sets the flag.
void cfg_grp_markmixed(cfg_grp *head, int, int chain) {
    each_group(head, chain, [](cfg_grp *g) {
        g->mixed = 0;
        cfg_dev *first = g->devs.next;
        // An empty group stays at 0. Here the ring's next is its own head, which holds no real
        // device to compare with.
        if (first == &g->devs) return true;
        int serial = unit_serial(first->unit);
        for (cfg_dev *d = first; d != &g->devs; d = d->next) {
            if (unit_serial(d->unit) != serial || (d->jnlflag && d->jnl != first->jnl)) {
                g->mixed = 1;
                break;
            }
        }
        return true;
    });
}

// Gives each group with a nonzero ctqmmode a chain holding one device per distinct serial, or per
// serial and journal number when its devices use journals. Returns -1 at the first group that
// mixes the two kinds, leaving the groups after it untouched.
int setuidchain(cfg_grp *head, int chain) {
    int rc = 0;
    each_group(head, chain, [&](cfg_grp *g) {
        if (g->ctqmmode == 0 || g->devs.next == &g->devs) return true;
        // The first device decides for the whole group whether journal numbers count; any device
        // that disagrees fails the check below.
        int j = g->devs.next->jnlflag;
        cfg_dev *h = &g->devs;  // its unext/uprev head the per-unit chain
        // Starts from an empty chain, so running this again does not add devices twice.
        h->unext = h->uprev = h;
        for (cfg_dev *d = g->devs.next; d != &g->devs; d = d->next) {
            if (d->jnlflag != j) {
                dg_log(MSG_JNLMIX, g->name, d->name);
                rc = -1;
                return false;
            }
            // A device that is not chosen keeps null links, which also drops those of an earlier
            // chain.
            d->unext = d->uprev = nullptr;
            bool found = false;
            // Looks for a chained device that already stands for this one. With journals, (64015,
            // 1), (64015, 1), (64015, 2), (64016, 1) chain the first, third and fourth; without
            // journals, only the first and fourth.
            for (cfg_dev *x = h->unext; x != h; x = x->unext)
                if (unit_serial(x->unit) == unit_serial(d->unit) && (!j || x->jnl == d->jnl)) found = true;
            if (!found) {
                // Appends at the tail, keeping the order of the device ring. The old tail must be
                // linked to d before h->uprev moves on, or it could no longer be reached. On an
                // empty chain the old tail is h itself, so its unext becomes d.
                d->uprev = h->uprev;
                d->unext = h;
                h->uprev->unext = d;
                h->uprev = d;
            }
        }
        return true;
    });
    return rc;
}
