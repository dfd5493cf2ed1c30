/*
 * Builds a small set of RSA keys and X.509 certificates in memory with OpenSSL and writes them as
 * PEM files. certgen_make creates two self-signed CAs first, then uses them to sign five server
 * certificates that share one key and differ in dates, signer or names. make_cert does the
 * building for both kinds, and write_pem carries both kinds of output. Files are written only
 * after every certificate has been made.
 */
#include "support/certgen.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace {

// In seconds, the unit of make_cert's from and to; 30 * kDay is 2592000, which fits a 32-bit long.
constexpr long kDay = 24 * 3600;

struct pkey_free {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct x509_free {
    void operator()(X509 *x) const { X509_free(x); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using x509_ptr = std::unique_ptr<X509, x509_free>;

// A null issuer means self-signed, so the certificate stands as its own issuer in the context.
// X509_add_ext stores a copy, which is why ext is freed whether or not it succeeded.
bool add_ext(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for key named cn, valid from now + from to now + to
// seconds; self-signed when issuer is null. san: subjectAltName or null.
x509_ptr make_cert(EVP_PKEY *key, const char *cn, EVP_PKEY *issuer_key, X509 *issuer, long from, long to,
                   const char *san) {
    x509_ptr x(X509_new());
    if (!x) return nullptr;
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit, so the serial is encoded as a positive number without an extra leading
    // zero byte; 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), to);
    X509_set_pubkey(x.get(), key);
    // The name belongs to the certificate and is edited in place, so it is not freed here.
    X509_NAME *name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    // A self-signed certificate takes its own subject as issuer, so the CN has to be in place
    // before this.
    X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : name);
    // san also decides the role: with it the certificate is a server's, without it a CA's. Both CA
    // extensions belong to the last arm, as && binds tighter than the conditional.
    bool ok = san ? add_ext(x.get(), issuer, NID_subject_alt_name, san)
                  : add_ext(x.get(), issuer, NID_basic_constraints, "critical,CA:TRUE") &&
                        add_ext(x.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Signing comes last because the signature covers all the fields set above.
    if (!ok || X509_sign(x.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) return nullptr;
    return x;
}

// Through a file BIO of the library's own: a FILE of this program handed to
// a Windows OpenSSL DLL would belong to another C runtime.
bool write_pem(const std::string &path, int (*put)(BIO *, void *), void *what) {
    BIO *b = BIO_new_file(path.c_str(), "w");
    if (!b) return false;
    bool ok = put(b, what) == 1;
    // BIO_free stands first so that the file is closed even when put failed; its result counts
    // too, since buffered data may reach the file only now.
    return BIO_free(b) == 1 && ok;
}

bool write_cert(const std::string &path, X509 *x) {
    return write_pem(path, [](BIO *b, void *p) { return PEM_write_bio_X509(b, static_cast<X509 *>(p)); }, x);
}

bool write_key(const std::string &path, EVP_PKEY *k) {
    return write_pem(
        path,
        [](BIO *b, void *p) {
            // The null cipher writes the key unencrypted, so it loads without a passphrase.
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY *>(p), nullptr, nullptr, 0, nullptr, nullptr);
        },
        k);
}

}  // namespace

bool certgen_make(const std::string &dir, certgen_set &out) {
    // One key for all server certificates lets a test swap the certificate file and keep the key
    // file.
    pkey_ptr ca_key(EVP_RSA_gen(2048)), other_key(EVP_RSA_gen(2048)), key(EVP_RSA_gen(2048));
    if (!ca_key || !other_key || !key) return false;
    const char *san = "IP:127.0.0.1,IP:::1,DNS:localhost";
    x509_ptr ca = make_cert(ca_key.get(), "Test CA", nullptr, nullptr, -kDay, 30 * kDay, nullptr);
    x509_ptr other = make_cert(other_key.get(), "Other CA", nullptr, nullptr, -kDay, 30 * kDay, nullptr);
    if (!ca || !other) return false;
    x509_ptr server = make_cert(key.get(), "server", ca_key.get(), ca.get(), -kDay, 30 * kDay, san);
    // Valid from 172800 to 86400 seconds ago, so it has already run out; notyet mirrors this into
    // the future.
    x509_ptr expired = make_cert(key.get(), "server", ca_key.get(), ca.get(), -2 * kDay, -kDay, san);
    x509_ptr notyet = make_cert(key.get(), "server", ca_key.get(), ca.get(), kDay, 2 * kDay, san);
    // Names and dates equal those of server, so only the signer can make a check fail.
    x509_ptr foreign = make_cert(key.get(), "server", other_key.get(), other.get(), -kDay, 30 * kDay, san);
    x509_ptr otheraddr = make_cert(key.get(), "other", ca_key.get(), ca.get(), -kDay, 30 * kDay,
                                   "IP:127.0.0.2,DNS:other.invalid");
    if (!server || !expired || !notyet || !foreign || !otheraddr) return false;
    std::string d = dir + "/";
    out.ca = d + "ca.pem";
    out.other_ca = d + "otherca.pem";
    out.key = d + "server.key";
    out.server = d + "server.pem";
    out.expired = d + "expired.pem";
    out.notyet = d + "notyet.pem";
    out.foreign = d + "foreign.pem";
    out.otheraddr = d + "otheraddr.pem";
    // Stops at the first failed write; files written before it stay in dir, and out already holds
    // all the paths.
    return write_cert(out.ca, ca.get()) && write_cert(out.other_ca, other.get()) && write_key(out.key, key.get()) &&
           write_cert(out.server, server.get()) && write_cert(out.expired, expired.get()) &&
           write_cert(out.notyet, notyet.get()) && write_cert(out.foreign, foreign.get()) &&
           write_cert(out.otheraddr, otheraddr.get());
}
