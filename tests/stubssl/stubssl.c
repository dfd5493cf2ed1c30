/* Stand-ins for the OpenSSL crypto and SSL libraries: the same exported
   names, with the set of names and the reported version chosen per build.
   Built with STUB_CRYPTO or STUB_SSL, STUB_VERSION and OMIT_<name> for each
   name left out. Nothing here is ever called except the version, the
   library set-up and the clean-ups. */
#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define STUB(name) \
    EXPORT void *name(void); \
    void *name(void) { return 0; }

#ifdef STUB_SSL
#ifndef OMIT_SSL_write
STUB(SSL_write)
#endif
#ifndef OMIT_SSL_get_error
STUB(SSL_get_error)
#endif
#ifndef OMIT_SSL_read
STUB(SSL_read)
#endif
#ifndef OMIT_SSL_library_init
STUB(SSL_library_init)
#endif
#ifndef OMIT_SSL_CTX_new
STUB(SSL_CTX_new)
#endif
#ifndef OMIT_SSL_CTX_set_cipher_list
STUB(SSL_CTX_set_cipher_list)
#endif
#ifndef OMIT_SSL_CTX_set_verify_depth
STUB(SSL_CTX_set_verify_depth)
#endif
#ifndef OMIT_SSL_CTX_load_verify_locations
STUB(SSL_CTX_load_verify_locations)
#endif
#ifndef OMIT_SSL_new
STUB(SSL_new)
#endif
#ifndef OMIT_SSL_set_bio
STUB(SSL_set_bio)
#endif
#ifndef OMIT_SSL_get_peer_certificate
STUB(SSL_get_peer_certificate)
#endif
#ifndef OMIT_SSL_connect
STUB(SSL_connect)
#endif
#ifndef OMIT_SSL_get_rbio
STUB(SSL_get_rbio)
#endif
#ifndef OMIT_SSL_get_verify_result
STUB(SSL_get_verify_result)
#endif
#ifndef OMIT_SSL_shutdown
STUB(SSL_shutdown)
#endif
#ifndef OMIT_SSL_CTX_free
STUB(SSL_CTX_free)
#endif
#ifndef OMIT_SSL_get_version
STUB(SSL_get_version)
#endif
#ifndef OMIT_DTLSv1_client_method
STUB(DTLSv1_client_method)
#endif
#ifndef OMIT_DTLSv1_2_client_method
STUB(DTLSv1_2_client_method)
#endif
#ifndef OMIT_DTLS_client_method
STUB(DTLS_client_method)
#endif
#ifndef OMIT_SSL_free
STUB(SSL_free)
#endif
#ifndef OMIT_SSL_CIPHER_get_version
STUB(SSL_CIPHER_get_version)
#endif
#ifndef OMIT_SSL_get_current_cipher
STUB(SSL_get_current_cipher)
#endif
#ifndef OMIT_SSL_CIPHER_get_name
STUB(SSL_CIPHER_get_name)
#endif
#ifndef OMIT_SSL_CTX_ctrl
STUB(SSL_CTX_ctrl)
#endif
#ifdef STUB_RELEASE3
STUB(SSL_get1_peer_certificate)
/* The set-up of a 3.x release; the test reads back what it was given. */
EXPORT unsigned long long stub_init_opts = 99;
EXPORT const void *stub_init_settings = (const void *)1;
EXPORT int OPENSSL_init_ssl(unsigned long long opts, const void *settings);
int OPENSSL_init_ssl(unsigned long long opts, const void *settings) {
    stub_init_opts = opts;
    stub_init_settings = settings;
    return 1;
}
#endif
#endif /* STUB_SSL */

#ifdef STUB_CRYPTO
STUB(BIO_new_dgram)
STUB(BIO_ctrl)
STUB(BIO_new)
STUB(BIO_free)
STUB(ASN1_TIME_print)
STUB(RAND_poll)
STUB(RAND_status)
STUB(RAND_seed)
#ifndef OMIT_ERR_free_strings
STUB(ERR_free_strings)
#endif
STUB(X509_NAME_oneline)
STUB(X509_get_subject_name)
STUB(X509_get_issuer_name)
STUB(BIO_s_mem)
STUB(X509_cmp_current_time)
STUB(CONF_modules_unload)
#ifndef OMIT_EVP_cleanup
STUB(EVP_cleanup)
#endif
#ifndef OMIT_ENGINE_cleanup
STUB(ENGINE_cleanup)
#endif
#ifndef OMIT_CRYPTO_cleanup_all_ex_data
STUB(CRYPTO_cleanup_all_ex_data)
#endif
STUB(ERR_remove_state)
STUB(ERR_remove_thread_state)
STUB(CONF_modules_finish)
#ifndef OMIT_CONF_modules_free
STUB(CONF_modules_free)
#endif
STUB(X509_free)
#ifndef OMIT_SSLeay
EXPORT unsigned long SSLeay(void);
unsigned long SSLeay(void) { return STUB_VERSION; }
#endif
#ifdef STUB_RELEASE3
EXPORT unsigned long OpenSSL_version_num(void);
unsigned long OpenSSL_version_num(void) { return STUB_VERSION; }
#endif
#endif /* STUB_CRYPTO */
