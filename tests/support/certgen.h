// Certificates made at test time with OpenSSL, written into a directory of
// the test: a CA, a server certificate for 127.0.0.1, ::1 and localhost, and
// the variants that must be refused or reported. Keys never leave that
// directory.
#pragma once
#include <string>

struct certgen_set {
    std::string ca;         // the CA's certificate
    std::string other_ca;   // a second CA's certificate
    std::string key;        // the server's private key (every server certificate below uses it)
    std::string server;     // 127.0.0.1, ::1 and localhost, signed by ca
    std::string expired;    // as server, its validity ended yesterday
    std::string notyet;     // as server, valid from tomorrow
    std::string foreign;    // as server, signed by other_ca
    std::string otheraddr;  // signed by ca, names only 127.0.0.2 and other.invalid
};

// Makes every file of the set in dir (which must exist); true on success.
bool certgen_make(const std::string &dir, certgen_set &out);
