// Local transport over mailslots.
#include "daemonlink/sdaxomc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/daxodg.h"
#include "foundation/pairstat.h"
#include "foundation/timer.h"
#include "platform/event.h"
#include "platform/mailslot.h"
#include "platform/oserror.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"
#include "platform/winsock.h"

namespace {

// Carries whole messages between a daemon and its commands, each side reading its own mailslot and
// writing to the other's. A process first sets up its scmc_ctl with scmclcon (command) or
// scmclepcr (daemon); both also store the daemon's address in g_daemon, which waiting receives
// probe to notice that the daemon has gone. Messages then pass through scmclio, which hands
// receives to scmcrdpipe and sends to scmcwrpipe. A send goes to whatever ctl->peer names, over a
// write handle cached in ctl->peers and reopened once if it turns out stale.
const char SRC[] = "sdaxomc";

// NAMES fills these members by position, and as they share one type the compiler would not notice
// two swapped strings. The _fmt variants take domain and instance first; the _bare ones serve when
// no instance is set.
struct texts {
    const char *daemon_fmt, *daemon_bare, *cmd_fmt, *cmd_bare, *prefix_fmt, *prefix_bare;
};
constexpr texts NAMES = {
    "\\\\.\\mailslot\\lcmep%d%d", "\\\\.\\mailslot\\lcmep",   "\\\\.\\mailslot\\lcmcl%d%d_%x_%d",
    "\\\\.\\mailslot\\lcmcl_%x_%d", "\\\\.\\mailslot\\lcmcl%d%d_", "\\\\.\\mailslot\\lcmcl_",
};

// Process-wide copies.
scmc_addr g_daemon{};
// Filled only by scmclepcr once its mailslot exists, so it stays empty in a process that has just
// called scmclcon or scmc_set_daemon.
char g_prefix[SCMC_NAMELEN] = "";
bool g_mkslot_reported = false;  // the command's CreateMailslot failure, once per process
int g_dead_reported = 0;         // the command's death report, once per process

void set_addr(scmc_addr *a, const char *name) {
    a->kind = SCMC_LOCAL;
    snprintf(a->name, sizeof a->name, "%s", name);
}

// The text after the last '_' of a command's mailslot name.
int client_pid(const char *name) {
    // Relies on scmc_mkname putting the process id last: a name ending in lcmcl12_5f5e100_4321
    // gives 4321. A name without an underscore, such as the daemon's, gives 0. The result is used
    // only in log texts.
    const char *u = strrchr(name, '_');
    return u ? atoi(u + 1) : 0;
}

void report_and_clear() {
    dg_prterr();
    dg_clrerr();
}

// The last four bytes of the 128-byte header hold the length of the body alone, without the
// header. They are copied out with memcpy, so msg needs no particular alignment. The value is
// unchecked here; callers must test its range.
int32_t body_length(const void *msg) {
    int32_t n;
    memcpy(&n, static_cast<const char *>(msg) + 124, sizeof n);
    return n;
}

}  // namespace

// With domain 1, instance 2, secs 0x5f5e100 and pid 4321 the names end in lcmep12 for the daemon,
// lcmcl12_5f5e100_4321 for the command and lcmcl12_ for the prefix. The prefix is thus the common
// start of all command names of that instance. Note that secs is printed in hex and pid in
// decimal. Any other value of which also yields the prefix, and a null out or zero n is returned
// untouched.
char *scmc_mkname(int which, int domain, int instance, bool instset, uint32_t secs, int pid, char *out, size_t n) {
    if (!out || n == 0) return out;
    switch (which) {
        case SCMC_EP_DAEMON:
            if (instset)
                snprintf(out, n, NAMES.daemon_fmt, domain, instance);
            else
                snprintf(out, n, "%s", NAMES.daemon_bare);
            break;
        case SCMC_EP_COMMAND:
            if (instset)
                snprintf(out, n, NAMES.cmd_fmt, domain, instance, secs, pid);
            else
                snprintf(out, n, NAMES.cmd_bare, secs, pid);
            break;
        default:
            if (instset)
                snprintf(out, n, NAMES.prefix_fmt, domain, instance);
            else
                snprintf(out, n, "%s", NAMES.prefix_bare);
            break;
    }
    return out;
}

const scmc_addr *scmc_daemon_addr() { return &g_daemon; }
const char *scmc_client_prefix() { return g_prefix; }

void scmc_set_daemon(int domain, int instance, bool instset) {
    char name[SCMC_NAMELEN];
    set_addr(&g_daemon, scmc_mkname(SCMC_EP_DAEMON, domain, instance, instset, 0, 0, name, sizeof name));
}

void scmc_reset() {
    g_daemon = scmc_addr{};
    g_prefix[0] = '\0';
    g_mkslot_reported = false;
    g_dead_reported = 0;
}

// Probes by opening the mailslot for writing and closing it at once; nothing is sent. Returns 0
// when the owner is there, otherwise gone_rc, or -1 if gone_rc is 0 so that a failure can't look
// like success. The once flag is only read here: a caller that wants a single report must set it
// afterwards, as scmclcon does.
int scmclepchk(const scmc_addr *addr, int gone_rc, int *once) {
    char name[SCMC_NAMELEN];
    snprintf(name, sizeof name, "%s", addr ? addr->name : "");
    plat::mailslot *h = plat::mailslot_open(name);
    if (h) {
        plat::mailslot_close(h);
        return 0;
    }
    // A failed open without a system error code is no proof that the owner is gone, so it counts
    // as alive.
    if (plat::err_system() == 0) return 0;
    if (once && !*once) {
        dg_seterr(4, SRC, __LINE__, "#CreateFile");
        report_and_clear();
    }
    return gone_rc ? gone_rc : -1;
}

namespace {
// The slot of the write-handle table that holds a handle to name.
scmc_peer *peer_held(scmc_ctl *ctl, const char *name) {
    // A slot is in use exactly when hdl is set; the name stays behind after a close, so it must
    // not be compared on its own.
    for (scmc_peer &p : ctl->peers)
        if (p.hdl && strncmp(p.addr.name, name, SCMC_NAMELEN) == 0) return &p;
    return nullptr;
}

// A slot for a peer that holds none: the first free one or, with all in
// use, the oldest by eviction order, closed to make room.
scmc_peer *peer_free(scmc_ctl *ctl) {
    for (scmc_peer &p : ctl->peers)
        if (!p.hdl) return &p;
    // Slots are evicted in turn: with all 20 in use and evict at 19, slot 19 is closed and evict
    // wraps to 0. The range check keeps a stray index from reaching outside the table.
    if (ctl->evict < 0 || ctl->evict >= SCMC_NPEERS) ctl->evict = 0;
    scmc_peer *victim = &ctl->peers[ctl->evict];
    // Closing through scmcpeerclose also lowers npeers, which balances the increment in peer_take
    // when the slot is filled again.
    scmcpeerclose(ctl, victim);
    ctl->evict = (ctl->evict + 1) % SCMC_NPEERS;
    return victim;
}

// A free slot of the write-handle table takes the open handle of name.
void peer_take(scmc_ctl *ctl, scmc_peer *peer, plat::mailslot *h, const char *name) {
    peer->hdl = h;
    peer->addr.kind = SCMC_LOCAL;
    snprintf(peer->addr.name, sizeof peer->addr.name, "%s", name);
    peer->open = 1;
    ctl->npeers++;
}
}  // namespace

// The liveness check of a peer that is about to be written to: the handle
// the check opens is kept in the write-handle table instead of being closed
// and opened again by the send. A peer that holds a slot already is checked
// as scmclepchk does.
int scmclepkeep(scmc_ctl *ctl, const scmc_addr *addr, int gone_rc) {
    char name[SCMC_NAMELEN];
    snprintf(name, sizeof name, "%s", addr ? addr->name : "");
    // The check opens a second, short-lived handle, because the cached one may have outlived the
    // mailslot it was opened for.
    if (peer_held(ctl, name)) return scmclepchk(addr, gone_rc, nullptr);
    plat::mailslot *h = plat::mailslot_open(name);
    // The result follows scmclepchk, so 0 can also mean that the open failed without an error
    // code. No handle is kept then, and the next send opens one itself.
    if (!h) return plat::err_system() == 0 ? 0 : gone_rc ? gone_rc : -1;
    peer_take(ctl, peer_free(ctl), h, name);
    return 0;
}

// Turns the result round: 1 means the daemon answers the probe, 0 that it doesn't. The address is
// local, so g_daemon keeps its value.
int scmcdaemonchk(int domain, int instance) {
    scmc_addr a;
    char name[SCMC_NAMELEN];
    set_addr(&a, scmc_mkname(SCMC_EP_DAEMON, domain, instance, isinstset() != 0, 0, 0, name, sizeof name));
    return scmclepchk(&a, -1, nullptr) == 0 ? 1 : 0;
}

// Builds a command's endpoint and returns 0 only when both its own mailslot exists and the daemon
// can be reached. The peer table is zeroed, not closed, so any handles from an earlier connection
// must be closed before the call.
int scmclcon(int domain, int instance, scmc_ctl *ctl) {
    bool instset = isinstset() != 0;
    const char *failed = nullptr;
    // Any process may write to a command's mailslot; without the
    // descriptor the mailslot gets default security.
    bool open_to_all = plat::mailslot_opensd(&failed) == 0;

    dg_clrerr();
    dg_clrbanner();
    memset(ctl->peers, 0, sizeof ctl->peers);
    ctl->npeers = 0;
    ctl->scan = ctl->evict = 0;
    ctl->daemon = 0;
    ctl->open = 0;
    ctl->own = nullptr;

    char name[SCMC_NAMELEN];
    set_addr(&ctl->peer, scmc_mkname(SCMC_EP_DAEMON, domain, instance, instset, 0, 0, name, sizeof name));
    // Stored before the daemon is probed, so the address is set even if this call fails. Receive
    // loops and thread waits test g_daemon, not ctl->peer.
    g_daemon = ctl->peer;
    tm_stamp now;
    tm_mark(&now);
    // Start time and process id together keep the name distinct from that of other running
    // commands and from an earlier process that had the same id.
    set_addr(&ctl->self, scmc_mkname(SCMC_EP_COMMAND, domain, instance, instset, static_cast<uint32_t>(now.sec),
                                     os_getpid(), name, sizeof name));

    ctl->own = plat::mailslot_create(ctl->self.name, SCMC_MSGMAX, SCMC_RDTMO_MS, open_to_all);
    if (!ctl->own) {
        if (!g_mkslot_reported) {
            g_mkslot_reported = true;
            dg_seterr(4, SRC, __LINE__, "#CreateMailslot");
            report_and_clear();
        }
        return -1;
    }
    // The flag is still 0 during the first failure, so scmclepchk prints its diagnostic; the block
    // below then logs the death and sets the flag, which silences both for later attempts.
    if (scmclepchk(&ctl->peer, -1, &g_dead_reported) != 0) {
        if (!g_dead_reported) {
            dg_log("%d:DAXOM death detected or access is denied.\n", os_getpid());
            g_dead_reported = 1;
        }
        // The own mailslot was created before the probe and must not outlive a failed connect.
        scmcownclose(ctl);
        return -1;
    }
    ctl->open = 1;
    return 0;
}

// Builds the daemon's endpoint. The mailslot gets default security unless DAXOM_EVERYCLI is set,
// and also when the descriptor can't be built, which is reported but not fatal. As in scmclcon,
// the peer table is zeroed without closing handles.
int scmclepcr(scmc_ctl *ctl) {
    bool open_to_all = false;
    if (plat::env_get("DAXOM_EVERYCLI")) {
        const char *failed = nullptr;
        if (plat::mailslot_opensd(&failed) == 0) {
            open_to_all = true;
        } else {
            dg_seterr(4, SRC, __LINE__, failed ? failed : "#InitializeSecurityDescriptor");
            report_and_clear();
        }
    }
    memset(ctl->peers, 0, sizeof ctl->peers);
    ctl->npeers = 0;
    ctl->daemon = 1;
    ctl->open = 0;
    ctl->evict = 0;
    ctl->own = nullptr;

    // The events live as long as the process: a receive thread of an
    // earlier endpoint may still hold them. A new endpoint takes them over
    // cleared.
    if (ctl->reqevt) {
        plat::event_wait(ctl->reqevt, 0);
        if (ctl->rspevt) plat::event_wait(ctl->rspevt, 0);
    } else {
        ctl->reqevt = plat::event_create("Local req event");
    }
    if (!ctl->reqevt) {
        dg_seterr(0, SRC, __LINE__, "#CreateEvent", "%s", "Local req event");
        report_and_clear();
        return -1;
    }
    if (!ctl->rspevt) ctl->rspevt = plat::event_create("Local resp event");
    if (!ctl->rspevt) {
        dg_seterr(0, SRC, __LINE__, "#CreateEvent", "%s", "Local resp event");
        report_and_clear();
        // Both events exist or neither does: with reqevt back at null, the next call starts over
        // and creates the pair.
        plat::event_close(ctl->reqevt);
        ctl->reqevt = nullptr;
        return -1;
    }

    int dom = getinstdom(), inst = getinstnum();
    bool instset = isinstset() != 0;
    char name[SCMC_NAMELEN];
    set_addr(&ctl->self, scmc_mkname(SCMC_EP_DAEMON, dom, inst, instset, 0, 0, name, sizeof name));
    g_daemon = ctl->self;

    ctl->own = plat::mailslot_create(ctl->self.name, SCMC_MSGMAX, SCMC_RDTMO_MS, open_to_all);
    // The events are kept on this failure; a later call finds them in ctl and reuses them.
    if (!ctl->own) {
        dg_seterr(4, SRC, __LINE__, "#CreateMailslot");
        report_and_clear();
        return -1;
    }
    scmc_mkname(SCMC_EP_PREFIX, dom, inst, instset, 0, 0, g_prefix, sizeof g_prefix);
    return 0;
}

// Returns a slot for ctl->peer, never null. If its hdl is null the caller still has to open it
// with scmcoppipe. With a full table the call closes another peer's handle, so pointers from
// earlier calls may then refer to a different peer.
scmc_peer *scmcpeerget(scmc_ctl *ctl) {
    scmc_peer *p = peer_held(ctl, ctl->peer.name);
    return p ? p : peer_free(ctl);
}

scmc_peer *scmcpeernext(scmc_ctl *ctl) {
    // Starts behind the last slot returned and ends on that slot itself. With scan at 18 the order
    // is 19, 0, 1 and so on up to 18, so a sole open peer is found again each time. Null means
    // that no handle is open.
    for (int i = 1; i <= SCMC_NPEERS; ++i) {
        int idx = (ctl->scan + i) % SCMC_NPEERS;
        if (ctl->peers[idx].hdl) {
            ctl->scan = idx;
            return &ctl->peers[idx];
        }
    }
    return nullptr;
}

// A null peer stands for the own mailslot. Returns 1 if a handle was closed and 0 if there was
// none; since the handle is nulled, a second call does no harm.
int scmcpeerclose(scmc_ctl *ctl, scmc_peer *peer) {
    if (!peer) {
        if (!ctl->own) return 0;
        plat::mailslot_close(ctl->own);
        ctl->own = nullptr;
        return 1;
    }
    if (!peer->hdl) return 0;
    plat::mailslot_close(peer->hdl);
    peer->hdl = nullptr;
    peer->open = 0;
    if (ctl->npeers > 0) ctl->npeers--;
    return 1;
}

int scmcownclose(scmc_ctl *ctl) { return scmcpeerclose(ctl, nullptr); }

// With flag 0 nothing is touched. Slot 0 is where the first handle opened after scmclcon lands, as
// peer_free takes the lowest free slot.
int scmcclclose(scmc_ctl *ctl, int flag) {
    if (flag) {
        scmcpeerclose(ctl, nullptr);
        scmcpeerclose(ctl, &ctl->peers[0]);
        ctl->npeers = 0;
        ctl->open = 0;
    }
    return 0;
}

// Closes the own mailslot and the whole write-handle table, but leaves reqevt and rspevt in place
// for the next scmclepcr.
int scmclepclose(scmc_ctl *ctl) {
    scmcpeerclose(ctl, nullptr);
    for (scmc_peer &p : ctl->peers) scmcpeerclose(ctl, &p);
    ctl->npeers = 0;
    return 0;
}

// Opens the mailslot of ctl->peer into a slot that must be free, normally the one scmcpeerget has
// just returned.
int scmcoppipe(scmc_ctl *ctl, scmc_peer *peer) {
    char name[SCMC_NAMELEN];
    snprintf(name, sizeof name, "%s", ctl->peer.name);
    plat::mailslot *h = plat::mailslot_open(name);
    if (!h) {
        dg_seterr(0, SRC, __LINE__, "#CreateFile", "local pipe open to process '%s'\n", name);
        report_and_clear();
        return -1;
    }
    peer_take(ctl, peer, h, name);
    return 0;
}

// Only SCMC_SND waits and reports. Under any other operation the first failed write returns -1
// silently, which lets scmclio try a fresh handle before anything is printed. A write that
// succeeds with 0 bytes counts as failed.
int scmcwrpipe(int op, scmc_peer *peer, const void *buf, int len) {
    for (;;) {
        int n = 0;
        int r = plat::mailslot_write(peer->hdl, buf, len, &n);
        if (r == plat::ms_ok && n > 0) return 0;
        if (op != SCMC_SND) return -1;
        // A shortage passes once the reader reads again, however long it
        // is busy: the send waits a tick and tries again while the reader's
        // mailslot exists, and gives up only when the reader has gone.
        if (r == plat::ms_shortage && scmclepchk(&peer->addr, -1, nullptr) == 0) {
            os_sleep(1);
            continue;
        }
        dg_seterr(0, SRC, __LINE__, "#WriteFile", "local pipe write to process '%s'\n", peer->addr.name);
        report_and_clear();
        return -1;
    }
}

// Reads one message into buf, which must hold SCMC_MSGMAX bytes. Returns 0 for a whole message, -1
// when nothing came or the daemon has gone, -2 for a malformed datagram or a read error, and -3
// for a broken handle. SCMC_RCV has no time limit of its own: it goes on for as long as the daemon
// answers the probe.
int scmcrdpipe(int op, scmc_ctl *ctl, void *buf, int *budget) {
    tm_stamp start;
    tm_mark(&start);
    int rc;
    for (;;) {
        int n = 0;
        int r = plat::mailslot_read(ctl->own, buf, SCMC_MSGMAX, &n);
        if (r == plat::ms_ok) {
            // A message is whole when the datagram's length is what its
            // header announces; anything else is refused, never used. The
            // announced length is the sender's word: summed in 64 bits.
            if (n >= 128 && n <= SCMC_MSGMAX && n == int64_t{body_length(buf)} + 128) {
                rc = 0;
            } else {
                dg_log("ERROR:scmcrdpipe[invalid rbyte(%d)]\n", n);
                rc = -2;
            }
            break;
        }
        // Under SCMC_RCVBUDGET every failed read counts as an empty slice, so the branches for a
        // broken handle and for read errors are not reached.
        bool empty = r == plat::ms_empty || op == SCMC_RCVBUDGET;
        if (empty) {
            if (op == SCMC_RCVBUDGET) {
                // The budget is tested after the read, so even a spent one allows one attempt.
                // Each failed read costs a full slice: 400 ticks become 200, then 0, and the third
                // failed read ends the call.
                if (!budget || *budget <= 0) {
                    rc = -1;
                    break;
                }
                *budget -= SCMC_SLICE_TICKS;
                continue;
            }
            if (op == SCMC_RCVPOLL) {
                rc = -1;
                break;
            }
            if (scmclepchk(&g_daemon, -1, nullptr) != 0) {
                dg_log("ERROR:scmcrdpipe[DAXOM is dead]\n");
                rc = -1;
                break;
            }
            continue;
        }
        if (r == plat::ms_broken) {
            if (op == SCMC_RCV) {
                os_sleep(SCMC_SLICE_TICKS);
                // The pause does not make the wait endless: a daemon that
                // is gone ends it as an empty slice would.
                if (scmclepchk(&g_daemon, -1, nullptr) != 0) {
                    dg_log("ERROR:scmcrdpipe[DAXOM is dead]\n");
                    rc = -1;
                    break;
                }
                continue;
            }
            // SCMC_RCVPOLL and SCMC_RCVCHK come here, so their callers can tell a broken handle
            // from an empty mailslot.
            rc = -3;
            break;
        }
        dg_seterr(0, SRC, __LINE__, "#ReadFile", "local pipe read to process '%s'\n", ctl->peer.name);
        report_and_clear();
        rc = -2;
        break;
    }
    if (op == SCMC_RCVBUDGET) {
        if (budget) *budget = 0;
    } else if (budget) {
        *budget -= tm_elapsed(&start);
    }
    return rc;
}

// For a send, ctl->peer must already name the receiver: scmclcon points it at the daemon, while
// the daemon has to set it for each client. On receives -2 becomes -1, but -3 is passed on.
int scmclio(int op, scmc_ctl *ctl, void *msg, int *budget) {
    switch (op) {
        case SCMC_RCV:
        case SCMC_RCVPOLL:
        case SCMC_RCVBUDGET:
        case SCMC_RCVCHK: {
            int rc = scmcrdpipe(op, ctl, msg, budget);
            if (rc == -2) {
                dg_log("ERROR:scmclio[RCV_ERROR:my_addr = %s]\n", ctl->self.name);
                return -1;
            }
            return rc;
        }
        case SCMC_SND:
        case SCMC_SNDONCE:
            break;
        default:
            return -1;
    }
    int32_t blen = body_length(msg);
    // The body may take at most 896 bytes, which with the 128-byte header fills the largest
    // datagram. The check comes before the sum, so total can't overflow.
    if (blen < 0 || blen > SCMC_MSGMAX - 128) {
        dg_log("ERROR:scmclio[Invalid length=%d]\n", blen);
        return -1;
    }
    int total = blen + 128;
    // The first attempt never waits, as a cached handle may belong to a mailslot that is gone. If
    // it fails, the slot is closed, so the second attempt has to open the name afresh and uses the
    // caller's own operation, with its waiting if that is SCMC_SND.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        scmc_peer *p = scmcpeerget(ctl);
        if (!p->hdl && scmcoppipe(ctl, p) != 0) {
            if (ctl->daemon)
                dg_log("ERROR:scmclio[Connect to failed for Client(PID=%d) on openpipe]\n", client_pid(ctl->peer.name));
            else
                dg_log("ERROR:scmclio[DAXOM is dead on openpipe]\n");
            return -1;
        }
        if (scmcwrpipe(attempt == 1 ? SCMC_SNDONCE : op, p, msg, total) == 0) return 0;
        scmcpeerclose(ctl, p);
    }
    if (ctl->daemon)
        dg_log("ERROR:scmclio[Client(PID=%d) is dead]\n", client_pid(ctl->peer.name));
    else
        dg_log("ERROR:scmclio[DAXOM is dead on wrpipe]\n");
    return -1;
}

// Waits for a thread to end and returns 0 once it has. With SCMC_RCVBUDGET there is one wait for
// the whole budget; otherwise the wait runs in slices of 2000 ms and lasts until the thread ends,
// the wait fails or the daemon is gone.
int scmcfdwt(int op, scmc_ctl *ctl, plat::thread *th, int *budget) {
    tm_stamp start;
    tm_mark(&start);
    plat::wait_result w;
    bool gone = false;
    for (;;) {
        int ms = SCMC_RDTMO_MS;
        // The budget counts ticks of 10 ms, so 150 becomes 1500 ms. A null or spent budget gives
        // 0, which only looks whether the thread has already ended.
        if (op == SCMC_RCVBUDGET) ms = budget && *budget > 0 ? *budget * 10 : 0;
        w = plat::thread_wait(th, ms);
        if (w != plat::wait_result::timed_out) break;
        if (op == SCMC_RCVBUDGET) {
            if (budget) *budget = 0;
            return -1;
        }
        if (scmclepchk(&g_daemon, -1, nullptr) != 0) {
            gone = true;
            break;
        }
    }
    // The time used is charged before the result is looked at, so failures reduce the budget too.
    if (budget) *budget -= tm_elapsed(&start);
    if (gone) {
        dg_log("ERROR:scmcfdwt[DAXOM is dead]\n");
        return -1;
    }
    switch (w) {
        case plat::wait_result::signalled:
            return 0;
        case plat::wait_result::abandoned:
            dg_log("ERROR:scmcfdwt[wrc = ABANDONED]\n");
            return -1;
        default:
            dg_seterr(4, SRC, __LINE__, "#WaitForSingle");
            report_and_clear();
            return -1;
    }
}

// Unlike the mailslot functions, this leaves its error set and does not print it, so reporting
// falls to the caller.
int scmcnetinit() {
    int code = 0;
    switch (plat::winsock_start(&code)) {
        case plat::ws_ok:
            return 0;
        case plat::ws_start_failed:
            dg_seterr(0, SRC, __LINE__, "@WSAStartup", "[WSAStartup failed (err = %d).]", code);
            return -1;
        default:
            // The version word carries the major number in its low byte and the minor in its high
            // byte: 0x0101 prints as L=1.H=1.
            dg_seterr(2, SRC, __LINE__, "[Couldn't find a usable WinSock DLL(2.0).Install version is L=%d.H=%d]",
                      code & 0xff, (code >> 8) & 0xff);
            return -1;
    }
}
