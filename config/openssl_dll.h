// The OpenSSL binding: the crypto and SSL libraries are loaded at run time
// and the functions the DTLS link calls are resolved into one table, g_fp.
// Nothing else in the system calls OpenSSL.
#pragma once
#include <cstddef>
#include <cstdint>

// OpenSSL's objects, only ever handled through pointers.
struct ossl_ssl;
struct ossl_ctx;
struct ossl_method;
struct ossl_bio;
struct ossl_bio_method;
struct ossl_x509;
struct ossl_x509_name;
struct ossl_asn1_time;
struct ossl_cipher;

// One member per OpenSSL function, in this order; each named after the
// function. unsigned long and long are the C library's own widths.
struct openssl_fp {
    int (*f_SSL_write)(ossl_ssl *ssl, const void *buf, int num);                       // 1
    int (*f_SSL_get_error)(const ossl_ssl *ssl, int ret);                             // 2
    int (*f_SSL_read)(ossl_ssl *ssl, void *buf, int num);                             // 3
    int (*f_SSL_library_init)();                                                      // 4
    ossl_ctx *(*f_SSL_CTX_new)(const ossl_method *method);                            // 5
    int (*f_SSL_CTX_set_cipher_list)(ossl_ctx *ctx, const char *list);                // 6
    void (*f_SSL_CTX_set_verify_depth)(ossl_ctx *ctx, int depth);                     // 7
    int (*f_SSL_CTX_load_verify_locations)(ossl_ctx *ctx, const char *file, const char *dir);  // 8
    ossl_ssl *(*f_SSL_new)(ossl_ctx *ctx);                                            // 9
    void (*f_SSL_set_bio)(ossl_ssl *ssl, ossl_bio *rbio, ossl_bio *wbio);             // 10
    ossl_x509 *(*f_SSL_get_peer_certificate)(const ossl_ssl *ssl);                    // 11
    int (*f_SSL_connect)(ossl_ssl *ssl);                                              // 12
    ossl_bio *(*f_SSL_get_rbio)(const ossl_ssl *ssl);                                 // 13
    long (*f_SSL_get_verify_result)(const ossl_ssl *ssl);                             // 14
    int (*f_SSL_shutdown)(ossl_ssl *ssl);                                             // 15
    void (*f_SSL_CTX_free)(ossl_ctx *ctx);                                            // 16
    const char *(*f_SSL_get_version)(const ossl_ssl *ssl);                            // 17
    const ossl_method *(*f_DTLSv1_client_method)();                                   // 18
    const ossl_method *(*f_DTLSv1_2_client_method)();                                 // 19
    const ossl_method *(*f_DTLS_client_method)();                                     // 20
    void (*f_SSL_free)(ossl_ssl *ssl);                                                // 21
    ossl_bio *(*f_BIO_new_dgram)(int fd, int close_flag);                             // 22
    long (*f_BIO_ctrl)(ossl_bio *bio, int cmd, long larg, void *parg);                // 23
    ossl_bio *(*f_BIO_new)(const ossl_bio_method *type);                              // 24
    int (*f_BIO_free)(ossl_bio *bio);                                                 // 25
    int (*f_ASN1_TIME_print)(ossl_bio *bio, const ossl_asn1_time *t);                 // 26
    int (*f_RAND_poll)();                                                             // 27
    int (*f_RAND_status)();                                                           // 28
    void (*f_RAND_seed)(const void *buf, int num);                                    // 29
    void (*f_ERR_free_strings)();                                                     // 30
    char *(*f_X509_NAME_oneline)(const ossl_x509_name *name, char *buf, int size);    // 31
    ossl_x509_name *(*f_X509_get_subject_name)(const ossl_x509 *x);                   // 32
    ossl_x509_name *(*f_X509_get_issuer_name)(const ossl_x509 *x);                    // 33
    const ossl_bio_method *(*f_BIO_s_mem)();                                          // 34
    unsigned long (*f_SSLeay)();                                                      // 35
    int (*f_X509_cmp_current_time)(const ossl_asn1_time *t);                          // 36
    void (*f_CONF_modules_unload)(int all);                                           // 37
    void (*f_EVP_cleanup)();                                                          // 38
    void (*f_ENGINE_cleanup)();                                                       // 39
    void (*f_CRYPTO_cleanup_all_ex_data)();                                           // 40
    void (*f_ERR_remove_state)(unsigned long pid);                                    // 41
    void (*f_ERR_remove_thread_state)(const void *tid);                               // 42
    void (*f_CONF_modules_finish)();                                                  // 43
    void (*f_CONF_modules_free)();                                                    // 44
    void (*f_X509_free)(ossl_x509 *x);                                                // 45
    const char *(*f_SSL_CIPHER_get_version)(const ossl_cipher *c);                    // 46
    const ossl_cipher *(*f_SSL_get_current_cipher)(const ossl_ssl *ssl);              // 47
    const char *(*f_SSL_CIPHER_get_name)(const ossl_cipher *c);                       // 48
    long (*f_SSL_CTX_ctrl)(ossl_ctx *ctx, int cmd, long larg, void *parg);            // 49
};
constexpr int OPENSSL_FP_COUNT = 49;
static_assert(sizeof(openssl_fp) == OPENSSL_FP_COUNT * sizeof(void (*)()));

// Functions of later releases that the table lacks, resolved from the crypto
// library after the table; null when the release has none. The DTLS link
// reads a certificate's dates and checks its names through them.
struct openssl_fpx {
    const ossl_asn1_time *(*f_X509_get0_notBefore)(const ossl_x509 *x);
    const ossl_asn1_time *(*f_X509_get0_notAfter)(const ossl_x509 *x);
    int (*f_X509_check_host)(ossl_x509 *x, const char *name, size_t namelen, unsigned int flags,
                             char **peername);
    int (*f_X509_check_ip_asc)(ossl_x509 *x, const char *address, unsigned int flags);
};
extern openssl_fpx g_fpx;

// The table. Filled by openssl_dll and never cleared by it: nothing may call
// through it after openssl_dll_free until openssl_dll has succeeded again.
extern openssl_fp g_fp;
// Handles of the crypto and the SSL library; null while not loaded.
extern void *g_libeay32;
extern void *g_ssleay32;

// Longest directory DAXOM_ENC_OPENSSL may name, in characters.
constexpr int MAX_DLL_DIR_LENG = 4096;
// Oldest release accepted (1.0.1).
constexpr uint32_t OPENSSL_MIN_VERSION = 0x10001000u;

// The loader's own failures (a missing function gives its table row's
// code, -201 and below).
enum : int {
    OSSL_ERR_SSL_SYS = -11,     // the SSL library not found by the system's search
    OSSL_ERR_CRYPTO_SYS = -12,  // the crypto library not found by the system's search
    OSSL_ERR_SSL_DIR = -21,     // the SSL library not loaded from the directory given
    OSSL_ERR_CRYPTO_DIR = -22,  // the crypto library not loaded from the directory given
    OSSL_ERR_VERSION = -31,     // a release older than OPENSSL_MIN_VERSION
};

// Loads the crypto library, then the SSL library, from the directory named by
// DAXOM_ENC_OPENSSL (the system's library search when unset) and resolves
// g_fp. 0, or the first failure's code with its log lines; what was loaded
// and resolved so far stays.
int openssl_dll();
// Unloads the SSL library, then the crypto library; always 0.
int openssl_dll_free();
// True while both libraries are loaded: the only time g_fp may be called.
inline bool openssl_loaded() { return g_libeay32 && g_ssleay32; }
// Unloads both and clears g_fp and g_fpx (tests).
void openssl_dll_reset();
