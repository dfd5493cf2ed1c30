// The out-of-band command device (IPCMD, over UDP) as the command-device
// primitives see it: pseudo descriptors -1024..-2 that open, seek, read and
// write like a local disk, and the identity of such a device. Each SCSI
// command is one R_SC_COMMAND request answered by one R_SC_COMMAND_ACK over
// the process's one client endpoint.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

struct sdev_inqinfo;
struct sc_req;
struct scmc_rep;
struct cfg_sockaddr;
struct conmsg;

constexpr int IPSC_FD_MIN = -1024;    // pseudo descriptors run from here
constexpr int IPSC_SLOTS = 1023;      // ... to -2
constexpr uint32_t IPSC_KEEPMAX = 2048;  // largest kept WT(RD) block
constexpr uint32_t IPSC_CDBAREA = 16;    // CDB area at the start of the body
constexpr int IPSC_DEFPORT = 34000;   // client endpoint without instance or setting

// Statuses of the reply besides the SCSI ones.
enum : uint32_t {
    IPSC_ST_TIMEOUT = 1024,    // no answer, or the server's device timed out
    IPSC_ST_WAITING = 1025,    // while an exchange waits
    IPSC_ST_NOTSERVED = 0x30000,
};

// One open out-of-band device.
struct rscsi_ctx {
    int32_t mode;
    int32_t pos;
    uint8_t unit;
    uint8_t server[32];
    uint32_t keptlen;
    uint8_t kept[IPSC_KEEPMAX];
};

// 1 when the name begins "\\.\IPCMD-" or "IPCMD-".
int cmddev_isipcmd(const char *name);
// 1 when the unit's command device is out-of-band (its current path, else
// the first path the path walk offers); 0 outside the units.
int unit_isipcmd(int unitid);
int punit_isipcmd(int unit);
// The socket address of the next allowed instance (the first for null), null
// at the end.
cfg_sockaddr *cfg_allowinst_next(const cfg_sockaddr *prev);
// The unit's system-data block after a re-read through its paths, each
// tried once; null when none reads (logged) or the unit ID is unknown.
uint8_t *daxoreaddata(int unitid);

// A pseudo descriptor for the named device (its server found, the client
// endpoint made); -1 when the name resolves to no server or no slot is
// free (errno EINVAL) or memory is short.
int ip_sctl_open(const char *name, int mode);
// 0, or -1 with errno EBADF for a descriptor not open.
int ip_sctl_close(int fd);
// Moves the position from the start (how 0) or from where it is (1); the
// new position, or -1 with errno EBADF (not open) or EINVAL (another how).
int ip_sctl_seek(int fd, int64_t offset, int how);
// SC_INQUIRY (request: a 256-byte buffer) or SC_REQUEST (an sc_req, its
// unit filled in) through the server; 0, or -1 with errno EBADF, EINVAL
// (another kind), ENXIO (not served) or EIO.
int ipsc_ioctl(int fd, int kind, void *request);
// READ(10) or WRITE(10) of length bytes at the position, both whole
// 512-byte blocks (else EINVAL); retry 1 marks a retried write. length, or
// -1 with errno set.
int ip_sctl_wtrd(int write, int fd, void *buf, int length, int retry);
// The identity of the named device from its inquiry (a buffer of this
// module); null (logged) when it does not open or answer or is no disk.
sdev_inqinfo *ip_sdevinq83(const char *name);

// The server address of the name (static until the next call) with its unit,
// the client endpoint made when there is none; null with errno ENOENT.
uint8_t *ip_scsi_open(const char *name, int *unit);
// The 32-byte socket address (static until the next call) of an address
// or host name (NONE, NONE6: any) and a service or port; null when either
// does not resolve.
uint8_t *ipcmd_sockaddr(const char *addr, const char *service);
// One exchange: 0 with the outcome in the request's status, or -1 with errno
// EBADF (no client endpoint), EIO (send failed) or EINVAL (the request does
// not fit one datagram).
int ip_scsi_io(const uint8_t *server, sc_req *req, uint32_t keptlen, const uint8_t *kept);

// The exchange's two halves over the client endpoint, shared with the
// server's relay. ipsc_send sets the sender, the peer and the next sequence
// number (into *inc); 0 or -1. ipsc_wait receives into r until the answer
// of that number comes from the server, or wait ticks (at least 1) pass;
// the answer's status, or IPSC_ST_TIMEOUT with r->msglen 0. Every datagram
// set aside is told to report (kind, a, b).
enum : int { IPSC_W_TIMEOUT, IPSC_W_BADMSG, IPSC_W_BADINC, IPSC_W_BADSRC };
int ipsc_send(const uint8_t *server, conmsg *m, uint32_t *inc);
int ipsc_wait(const uint8_t *server, uint32_t inc, int wait, conmsg *r,
              const std::function<void(int kind, int a, int b)> &report);
// The open device of a descriptor, or null; the slot's state: -1 no table
// or out of range, 0 empty, 1 open.
rscsi_ctx *ipsc_ctx(int fd);
int ipsc_fdstate(int fd);

// The client endpoint, null when none is made.
scmc_rep *ip_scsi_rep();
// Closes the client endpoint (the remote message layer's close calls it).
void ip_scsi_close();
// 0 equal, 1 different: two socket address records as hosts, an
// IPv4-mapped IPv6 address taken as its IPv4 address, ports included.
int ipsc_samepeer(const uint8_t *a, const uint8_t *b);
// The WT(RD) flag of a command code.
int ipsc_wtrd_flag(int code);
// Forgets the descriptors, the endpoint and the settings (tests).
void ipsctl_reset();
