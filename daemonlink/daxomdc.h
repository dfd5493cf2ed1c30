// The daemon link: fixed-size messages with a 128-byte header, sent to the
// daemon's mailslot and answered, in the same buffer, on the command's own
// mailslot. The command half opens, sends and waits; the daemon half
// receives, dispatches to a table of handlers by kind and replies.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "daemonlink/sdaxomc.h"

static_assert(std::endian::native == std::endian::little, "the message header is little-endian");

namespace plat {
struct event;
}

// Header of every local message.
struct cm_msghdr {
    scmc_addr from;  // sender: kind and mailslot name
    uint8_t rsv[2];
    int32_t kind;
    int32_t value;  // request argument
    int32_t rc;     // -1 in a request; the daemon's result in a reply
    int32_t len;    // body length: total - 128
};
static_assert(sizeof(cm_msghdr) == 128);
static_assert(offsetof(cm_msghdr, from) == 0);
static_assert(offsetof(cm_msghdr, kind) == 112);
static_assert(offsetof(cm_msghdr, value) == 116);
static_assert(offsetof(cm_msghdr, rc) == 120);
static_assert(offsetof(cm_msghdr, len) == 124);

constexpr int CM_HDRLEN = 128;
constexpr int CM_MSGMAX = SCMC_MSGMAX;
constexpr int CM_NKINDS = 16;

// Message kinds and their total lengths.
enum : int {
    L_CMD = 5,
    R_CMD = 6,
    L_RDCFG = 7,
    R_RDCFG = 8,
    L_RDEVT = 9,
    L_DEBUG = 10,
    L_WTEVT = 11,
    L_WTSYN = 12,
    CM_NOREPLY = 15,  // the dispatcher sends nothing back
};
enum : int {
    L_CMD_LEN = 756,
    R_CMD_LEN = 848,
    L_RDCFG_LEN = 272,
    R_RDCFG_LEN = 368,
    L_RDEVT_LEN = 376,
    L_DEBUG_LEN = 696,
    L_WTEVT_LEN = 248,
    L_WTSYN_LEN = 228,
};

struct cm_kindinfo {
    int kind;
    const char *name;
    int len;
};
// The kinds the commands send, 5 to 12; null for any other kind.
const cm_kindinfo *cm_kind(int kind);

// ---- Command half ----

int cm_open();
int cm_opennosig();
int cm_close();
// Stamps the header, sends, waits for the reply and checks it. The reply
// is copied into reply up to total bytes. Returns the reply's rc, or -1.
int cm_sndrcv(void *msg, int value, int kind, int total, void *reply);
// Waits for one further reply of the kind into buf (at most the kind's
// length is copied). Returns its rc, or -1.
int cm_rcv(int kind, void *buf);
void cm_sighandler(int sig);

// Console line of the interactive prompt: cm_fdwait reads one line on a
// second thread while watching the daemon; cm_fdgetc hands out characters.
// The record's first int is the mode: 0 standard input, 1 the line read by
// cm_fdwait, 3 the reader thread's body.
int cm_fdwait(int fd);
int cm_fdgetc(const int *rec);

// The seam under cm_sndrcv and cm_rcv: a test installs a responder that
// sees every request as sent and supplies the replies, in place of the
// transport. The link's own checks (length, kind, sender) still apply.
struct cm_responder {
    // A request as sent (header stamped), len bytes; 0 = taken, negative =
    // the send fails.
    int (*request)(void *ctx, const void *msg, int len);
    // The next reply into buf (CM_MSGMAX bytes): its length, or negative =
    // the receive fails (as when the daemon is gone).
    int (*reply)(void *ctx, void *buf, int size);
    void *ctx;
};
// nullptr restores the transport. Installing one also fixes the daemon's
// address for the given domain and instance (instance < 0: none), which
// every reply must carry as its sender; cm_open then succeeds at once,
// without a mailslot and without installing the signal handler.
void cm_set_responder(const cm_responder *r, int domain = 0, int instance = -1);
// Stamps a reply the way the daemon does: sender = the daemon's address,
// the kind, rc and body length from total. For responders.
void cm_stamp_reply(void *msg, int kind, int rc, int total);

// The command's own transport block (tests, diagnostics).
scmc_ctl *cm_ctl();
// Closes everything and forgets the command half's state (tests).
void cm_reset();

// ---- Daemon half ----

// A handler gets the received message, its value and the handler table;
// it answers a reply buffer to send (value, rc and body length set), or
// null for no reply now.
typedef cm_msghdr *(*cm_handler)(cm_msghdr *msg, int value, void *table);

int cm_lepcre();
int cm_lepdel();
int cm_entf(int kind, cm_handler fn);
// *mode 1: the receive thread (returns when told to stop); any other mode:
// dispatch the message waiting in the receive buffer.
int cm_recv(const int *mode);
int cm_rspsnd(void *reply, int value, int rc, int total, const cm_msghdr *req);
cm_msghdr *cm_noentry(cm_msghdr *msg, int value, void *table);

// The request event the daemon's main loop waits on; null before cm_lepcre.
plat::event *cm_reqevent();
// The daemon's receive buffer and its transport block.
cm_msghdr *cm_msgbuf();
scmc_ctl *cm_dctl();
// Tells the receive thread to stop after its current slice.
void cm_lepstop();
