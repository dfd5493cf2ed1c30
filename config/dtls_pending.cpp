// Stand-ins until the DTLS link exists: no configured out-of-band device,
// and a DTLS transfer that always fails, so that nothing meant for DTLS ever
// goes out in the clear.
#include "config/sdaxomc_udp.h"

int is_ipcmd_indaxomcmd(const uint8_t *) { return 0; }
int dtls_send(scmc_rep *, const void *, int) { return -1; }
int dtls_recv(scmc_rep *, void *, int) { return -1; }
void dtls_close(int64_t) {}
