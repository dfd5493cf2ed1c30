// Where the test tree has no OpenSSL (the Windows build): the certificate
// maker and the DTLS peer exist but always fail, and the tests that need
// them skip.
#include "support/certgen.h"
#include "support/dtlspeer.h"

bool certgen_make(const std::string &, certgen_set &) { return false; }

std::vector<std::vector<uint8_t>> dtls_peer_echo(const uint8_t *, const uint8_t *data, size_t len) {
    return {std::vector<uint8_t>(data, data + len)};
}

struct dtls_peer::impl {};
dtls_peer::dtls_peer() = default;
dtls_peer::~dtls_peer() = default;
int dtls_peer::start(const dtls_peer_conf &, dtls_peer_fn) { return -1; }
void dtls_peer::stop() {}
int dtls_peer::port() const { return 0; }
const uint8_t *dtls_peer::addr() const { return nullptr; }
