// Local transport over mailslots: every process that takes part reads its
// own mailslot and sends by opening the other side's mailslot for writing.
// One datagram carries one whole message of at most 1024 bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {
struct mailslot;
struct event;
struct thread;
}  // namespace plat

constexpr int SCMC_MSGMAX = 1024;       // largest message
constexpr int SCMC_RDTMO_MS = 2000;     // read time-out of every mailslot: one receive slice
constexpr int SCMC_SLICE_TICKS = 200;   // the same in ticks of 10 ms
constexpr int SCMC_NAMELEN = 108;       // mailslot name field, NUL included
constexpr int SCMC_NPEERS = 20;         // write handles a process keeps open
constexpr int SCMC_MAGIC = 704478;      // the daemon's dispatcher is ready
constexpr uint16_t SCMC_LOCAL = 1;      // address kind: local mailslot

// scmclio operations.
enum : int {
    SCMC_RCV = 1,        // receive; every empty slice probes the daemon
    SCMC_SND = 2,        // send, retrying a passing shortage
    SCMC_RCVPOLL = 5,    // receive one slice; empty gives -1
    SCMC_SNDONCE = 6,    // send without that retry
    SCMC_RCVBUDGET = 8,  // receive within the caller's budget
    SCMC_RCVCHK = 16,    // as SCMC_RCV, but a broken handle gives -3 at once
};

// Address of an endpoint; the first field of every message header.
struct scmc_addr {
    uint16_t kind;  // SCMC_LOCAL
    char name[SCMC_NAMELEN];
};
static_assert(sizeof(scmc_addr) == 110);

struct scmc_peer {
    plat::mailslot *hdl;  // write handle; null when the slot is free
    scmc_addr addr;       // only the name is filled
    int open;
};

// Transport control block, one per process.
struct scmc_ctl {
    plat::mailslot *own;  // read end of the own mailslot
    scmc_addr peer;       // where the next send goes
    int open;
    scmc_addr self;
    int daemon;  // 1 in the daemon, 0 in a command
    int npeers;
    scmc_peer peers[SCMC_NPEERS];
    int evict;
    int scan;
    int magic;
    plat::event *reqevt;  // daemon side: a message waits in the receive buffer
    plat::event *rspevt;  // daemon side: the message has been dispatched
};

// Endpoint names. instset: whether an instance number is set.
enum scmc_which { SCMC_EP_DAEMON, SCMC_EP_COMMAND, SCMC_EP_PREFIX };
// Builds a name into out (cut to n); the command's name carries the time
// in seconds and the process id. Returns out.
char *scmc_mkname(int which, int domain, int instance, bool instset, uint32_t secs, int pid, char *out,
                  size_t n);

int scmclcon(int domain, int instance, scmc_ctl *ctl);
int scmclepcr(scmc_ctl *ctl);
int scmcdaemonchk(int domain, int instance);
int scmclepchk(const scmc_addr *addr, int gone_rc, int *once);
int scmclepkeep(scmc_ctl *ctl, const scmc_addr *addr, int gone_rc);
int scmclio(int op, scmc_ctl *ctl, void *msg, int *budget);
int scmcrdpipe(int op, scmc_ctl *ctl, void *buf, int *budget);
int scmcwrpipe(int op, scmc_peer *peer, const void *buf, int len);
int scmcoppipe(scmc_ctl *ctl, scmc_peer *peer);
scmc_peer *scmcpeerget(scmc_ctl *ctl);
scmc_peer *scmcpeernext(scmc_ctl *ctl);
int scmcpeerclose(scmc_ctl *ctl, scmc_peer *peer);
int scmcownclose(scmc_ctl *ctl);
int scmcclclose(scmc_ctl *ctl, int flag);
int scmclepclose(scmc_ctl *ctl);
int scmcfdwt(int op, scmc_ctl *ctl, plat::thread *th, int *budget);
int scmcnetinit();

// Process-wide copies set when an endpoint is created.
const scmc_addr *scmc_daemon_addr();
const char *scmc_client_prefix();
// Sets the process-wide daemon address for a domain and instance without
// creating anything (used where no endpoint exists yet).
void scmc_set_daemon(int domain, int instance, bool instset);
// Forgets the process-wide state: once-flags and copies (tests).
void scmc_reset();
