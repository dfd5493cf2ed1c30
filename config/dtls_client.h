// The DTLS client of the out-of-band link: tells whether a peer is a
// configured out-of-band command device, finds or makes its session, keeps
// the shared socket associated with the right peer, and reads and writes
// through the session.
#pragma once
#include <cstdint>

struct dtls_session;
struct scmc_rep;

// 1 when the peer (a 32-byte socket address record) is one of the
// configured out-of-band command devices, 0 when not, -1 on an error.
int is_ipcmd_indaxomcmd(const uint8_t *addr);
// 0 when the device name names the peer, 1 when not, -1 on an error.
int ipcmdcmp(const char *path, const uint8_t *addr);
// Address field and port field against the peer: 0 equal, 1 different, -1
// error.
int ipaddrcmp(const char *text, const uint8_t *addr);
int portcmp(const char *text, const uint8_t *addr);
// The address field of the first configured device that names the peer,
// cut to size; 0, or -1 when none does. The certificate must name it.
int ipcmd_peername(const uint8_t *addr, char *buf, int size);

// The usable session of the peer, made or renewed as needed; null.
dtls_session *prepare_session(int64_t sock, const uint8_t *addr, int addrlen);
// Bytes sent or received (above 0), or 0 or a negative value on failure.
int dtls_send(int64_t sock, const void *data, int len, const uint8_t *addr, int addrlen);
int dtls_recv(int64_t sock, void *buf, int size, const uint8_t *addr, int addrlen);
// Tears the DTLS state down when the socket is the out-of-band client
// endpoint's and cipher mode is on; always 0.
int dtls_close(int64_t sock);

// The out-of-band client endpoint: its owner registers it when it makes it
// and clears it (null) when it closes it. Only its socket ever carries DTLS.
void dtls_client_endpoint_set(const scmc_rep *rep);
const scmc_rep *dtls_client_endpoint();
// 1 when the socket is the registered client endpoint's socket.
int dtls_client_sock(int64_t sock);
