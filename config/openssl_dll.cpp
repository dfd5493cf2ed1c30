// The OpenSSL binding: loads the crypto and SSL libraries at run time and
// resolves g_fp.
#include "config/openssl_dll.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "foundation/daxodg.h"
#include "platform/dynlib.h"
#include "platform/sysinfo.h"

openssl_fp g_fp;
openssl_fpx g_fpx;
void *g_libeay32;
void *g_ssleay32;

namespace {

// Tests the trace switch before the arguments are evaluated, so an untraced run pays one check.
// The do/while makes it a single statement, which the unbraced if/else in load_libs depends on.
#define OSSL_TRC(level, ...) \
    do { \
        if (dg_trace_on()) dg_trclvl(level, DG_CAT_GENERAL, DG_CAT_END, __VA_ARGS__); \
    } while (0)

// The directory with one separator and the longest file name must fit.
constexpr int kPathBuf = 4160;
// With the longest directory the sum is 4096 + 1 + 32 = 4129, which leaves 31 of the 4160 bytes
// for the terminator and some slack. A longer limit or file name has to be matched by a larger
// kPathBuf.
static_assert(MAX_DLL_DIR_LENG + 1 + 32 < kPathBuf, "room for a file name of 32 characters");
constexpr int kLongText = 1024;  // paths from this length on are not printed
// From 1.1.0 on the library cleans up after itself and these clean-ups are
// gone or empty.
constexpr uint32_t kSelfCleaning = 0x10100000u;

// Written by load_libs and read by build_path. The extra byte holds the terminator of a directory
// of exactly MAX_DLL_DIR_LENG characters.
char dll_dir_path[MAX_DLL_DIR_LENG + 1];

using fn_ptr = void (*)();
// Symbols arrive as void * and are copied bytewise into function pointer members, which needs both
// to have the same size.
static_assert(sizeof(fn_ptr) == sizeof(void *));

// Tells resolve which of the two library handles to search for the name.
enum lib_role : uint8_t { LIB_CRYPTO, LIB_SSL };
// What stands in when a release no longer exports the table's name.
enum fallback : uint8_t {
    FB_NONE,
    FB_NAME,  // the release's own function of that purpose, under its name
    FB_INIT,  // OPENSSL_init_ssl through an adapter
    FB_NOOP,  // a clean-up that became unnecessary in 1.1.0
};

// Describes one table member by its offset, so that store can fill it without knowing its function
// type.
struct member_row {
    size_t off;  // the member in openssl_fp
    const char *name;
    lib_role lib;
    // A nonzero code becomes the result of openssl_dll when the function cannot be found. Zero
    // also takes the row out of the main loop in load_and_resolve, which then handles it
    // separately after the loop.
    int code;  // result when missing; 0 for the optional members
    fallback fb;
    // The replacement symbol for FB_NAME and FB_INIT, looked up in the same library as name; null
    // for the other kinds.
    const char *alt;
};

// One identifier yields both the member's offset and the symbol to look up, so the two cannot
// drift apart.
#define ROW(fn, lib, code, fb, alt) {offsetof(openssl_fp, f_##fn), #fn, lib, code, fb, alt}
// The rows follow the member order of openssl_fp, and the row constants below index into them. The
// order also decides which missing function is reported first, since resolving stops at the first
// failure. A new member needs its row at the same place and a higher OPENSSL_FP_COUNT.
constexpr member_row kRows[OPENSSL_FP_COUNT] = {
    ROW(SSL_write, LIB_SSL, -101, FB_NONE, nullptr),
    ROW(SSL_get_error, LIB_SSL, -102, FB_NONE, nullptr),
    ROW(SSL_read, LIB_SSL, -103, FB_NONE, nullptr),
    ROW(SSL_library_init, LIB_SSL, -105, FB_INIT, "OPENSSL_init_ssl"),
    ROW(SSL_CTX_new, LIB_SSL, -106, FB_NONE, nullptr),
    ROW(SSL_CTX_set_cipher_list, LIB_SSL, -107, FB_NONE, nullptr),
    ROW(SSL_CTX_set_verify_depth, LIB_SSL, -108, FB_NONE, nullptr),
    ROW(SSL_CTX_load_verify_locations, LIB_SSL, -109, FB_NONE, nullptr),
    ROW(SSL_new, LIB_SSL, -110, FB_NONE, nullptr),
    ROW(SSL_set_bio, LIB_SSL, -111, FB_NONE, nullptr),
    ROW(SSL_get_peer_certificate, LIB_SSL, -112, FB_NAME, "SSL_get1_peer_certificate"),
    ROW(SSL_connect, LIB_SSL, -113, FB_NONE, nullptr),
    ROW(SSL_get_rbio, LIB_SSL, -114, FB_NONE, nullptr),
    ROW(SSL_get_verify_result, LIB_SSL, -115, FB_NONE, nullptr),
    ROW(SSL_shutdown, LIB_SSL, -116, FB_NONE, nullptr),
    ROW(SSL_CTX_free, LIB_SSL, -119, FB_NONE, nullptr),
    ROW(SSL_get_version, LIB_SSL, -120, FB_NONE, nullptr),
    ROW(DTLSv1_client_method, LIB_SSL, -121, FB_NONE, nullptr),
    ROW(DTLSv1_2_client_method, LIB_SSL, 0, FB_NONE, nullptr),
    ROW(DTLS_client_method, LIB_SSL, 0, FB_NONE, nullptr),
    ROW(SSL_free, LIB_SSL, -122, FB_NONE, nullptr),
    ROW(BIO_new_dgram, LIB_CRYPTO, -201, FB_NONE, nullptr),
    ROW(BIO_ctrl, LIB_CRYPTO, -202, FB_NONE, nullptr),
    ROW(BIO_new, LIB_CRYPTO, -203, FB_NONE, nullptr),
    ROW(BIO_free, LIB_CRYPTO, -204, FB_NONE, nullptr),
    ROW(ASN1_TIME_print, LIB_CRYPTO, -205, FB_NONE, nullptr),
    ROW(RAND_poll, LIB_CRYPTO, -206, FB_NONE, nullptr),
    ROW(RAND_status, LIB_CRYPTO, -207, FB_NONE, nullptr),
    ROW(RAND_seed, LIB_CRYPTO, -208, FB_NONE, nullptr),
    ROW(ERR_free_strings, LIB_CRYPTO, -210, FB_NOOP, nullptr),
    ROW(X509_NAME_oneline, LIB_CRYPTO, -212, FB_NONE, nullptr),
    ROW(X509_get_subject_name, LIB_CRYPTO, -213, FB_NONE, nullptr),
    ROW(X509_get_issuer_name, LIB_CRYPTO, -214, FB_NONE, nullptr),
    ROW(BIO_s_mem, LIB_CRYPTO, -215, FB_NONE, nullptr),
    ROW(SSLeay, LIB_CRYPTO, -216, FB_NAME, "OpenSSL_version_num"),
    ROW(X509_cmp_current_time, LIB_CRYPTO, -217, FB_NONE, nullptr),
    ROW(CONF_modules_unload, LIB_CRYPTO, -218, FB_NONE, nullptr),
    ROW(EVP_cleanup, LIB_CRYPTO, -219, FB_NOOP, nullptr),
    ROW(ENGINE_cleanup, LIB_CRYPTO, -220, FB_NOOP, nullptr),
    ROW(CRYPTO_cleanup_all_ex_data, LIB_CRYPTO, -221, FB_NOOP, nullptr),
    ROW(ERR_remove_state, LIB_CRYPTO, -222, FB_NONE, nullptr),
    ROW(ERR_remove_thread_state, LIB_CRYPTO, -223, FB_NONE, nullptr),
    ROW(CONF_modules_finish, LIB_CRYPTO, -229, FB_NONE, nullptr),
    ROW(CONF_modules_free, LIB_CRYPTO, -230, FB_NOOP, nullptr),
    ROW(X509_free, LIB_CRYPTO, -231, FB_NONE, nullptr),
    ROW(SSL_CIPHER_get_version, LIB_SSL, -301, FB_NONE, nullptr),
    ROW(SSL_get_current_cipher, LIB_SSL, -302, FB_NONE, nullptr),
    ROW(SSL_CIPHER_get_name, LIB_SSL, -303, FB_NONE, nullptr),
    ROW(SSL_CTX_ctrl, LIB_SSL, -304, FB_NONE, nullptr),
};
#undef ROW

// Members with a rule of their own (1-based numbers less one).
constexpr int kVersionRow = 34;    // SSLeay: resolved and called first
constexpr int kDtls1Row = 17;      // DTLSv1_client_method
constexpr int kDtls12Row = 18;     // DTLSv1_2_client_method: optional
constexpr int kDtlsAnyRow = 19;    // DTLS_client_method: else member 18
// These checks tie the row constants to their members: inserting or moving a row without adjusting
// the constants stops the build. The last one also catches a table with too few rows, whose tail
// would be zero-filled.
static_assert(offsetof(openssl_fp, f_SSL_write) == 0);
static_assert(kRows[kVersionRow].off == offsetof(openssl_fp, f_SSLeay));
static_assert(kRows[kDtls1Row].off == offsetof(openssl_fp, f_DTLSv1_client_method));
static_assert(kRows[kDtls12Row].off == offsetof(openssl_fp, f_DTLSv1_2_client_method));
static_assert(kRows[kDtlsAnyRow].off == offsetof(openssl_fp, f_DTLS_client_method));
static_assert(kRows[OPENSSL_FP_COUNT - 1].off == offsetof(openssl_fp, f_SSL_CTX_ctrl));

const char kFailed[] = "[openssl_dll][openssl_dll] ERROR : Failed to initiate DTLS environment.\n";
const char kPathLength[] = "[openssl_dll][openssl_dll] ERROR : Path Length failed. (%d)\n";
const char kLoadStd[] = "[openssl_dll][openssl_dll] ERROR : LoadLibrary / dlopen (%s) failed.\n";
const char kLoadDir[] = "[openssl_dll][openssl_dll] ERROR : LoadLibraryEx / dlopen (%d) (%s) failed.\n";
const char kLoadDirLong[] = "[openssl_dll][openssl_dll] ERROR : LoadLibraryEx / dlopen failed. (%d)\n";
const char kNoSym[] = "[openssl_dll][openssl_dll] ERROR : GetProcAddress(%s) failed.\n";
const char kVersion[] = "[openssl_dll][openssl_dll] ERROR : OpenSSL Version failed.\n";

// OPENSSL_init_ssl of a release without SSL_library_init.
int (*g_init_ssl)(uint64_t opts, const void *settings);
uint32_t g_version;

// The table's member takes no arguments while OPENSSL_init_ssl takes two, so this supplies no
// options and no settings. Both functions return 1 for success; 0 stands for failure when the
// pointer was never resolved.
int library_init_adapter() { return g_init_ssl ? g_init_ssl(0, nullptr) : 0; }
void cleanup_noop() {}

// Takes the address of a variable holding the pointer, not the pointer itself. Copying bytes
// avoids a cast between object and function pointers.
void store(const member_row &r, const void *fn) {
    std::memcpy(reinterpret_cast<char *>(&g_fp) + r.off, fn, sizeof(fn_ptr));
}
// Stores one of this module's own functions, where the others come from dl_sym as void *.
template <typename F>
void store_fn(const member_row &r, F fn) {
    static_assert(sizeof fn == sizeof(fn_ptr));
    store(r, &fn);
}

// Resolves one member, the table's name first; false when nothing fits.
bool resolve(const member_row &r) {
    // Both handles must be set before a row is resolved, so load_libs has to succeed first.
    void *lib = r.lib == LIB_SSL ? g_ssleay32 : g_libeay32;
    void *p = plat::dl_sym(lib, r.name);
    // OpenSSL 3.0, for example, exports SSL_get1_peer_certificate in place of
    // SSL_get_peer_certificate. Both hand the caller a reference of its own, so the caller frees
    // the certificate the same way in either case.
    if (!p && r.fb == FB_NAME) p = plat::dl_sym(lib, r.alt);
    if (p) {
        store(r, &p);
        return true;
    }
    if (r.fb == FB_INIT) {
        if (void *q = plat::dl_sym(lib, r.alt)) {
            // The adapter calls through g_init_ssl, so the real function is kept here while the
            // table receives the adapter.
            std::memcpy(&g_init_ssl, &q, sizeof q);
            store_fn(r, &library_init_adapter);
            return true;
        }
    } else if (r.fb == FB_NOOP && g_version >= kSelfCleaning) {
        // Callers can thus run the same clean-up sequence with any accepted release. Below 1.1.0
        // the clean-up is really needed, so its absence there counts as a failure: version
        // 0x10002000 does not reach this branch.
        store_fn(r, &cleanup_noop);
        return true;
    }
    return false;
}

// Logs the name in capitals and hands back the row's code, so the caller can fail in one
// statement. Names beyond 63 characters would be cut in the log line.
int missing(const member_row &r) {
    char upper[64];
    size_t i = 0;
    for (; r.name[i] && i < sizeof upper - 1; i++)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(r.name[i])));
    upper[i] = '\0';
    dg_log(kNoSym, upper);
    return r.code;
}

// dir + separator + name in buf; the length the path has (or would have).
int build_path(char (&buf)[kPathBuf], const char *name) {
    // snprintf returns the length the full path would need even when the buffer is too small, or a
    // negative value on error; open_lib relies on both to reject the path.
    int n = std::snprintf(buf, sizeof buf, "%s%c%s", dll_dir_path, plat::dl_dirsep(), name);
    return n;
}

// Without a directory the bare file name goes to the system's library search; otherwise the full
// path is opened. Null covers both a failed load and a path that cannot be built.
void *open_lib(bool from_dir, const char *name) {
    if (!from_dir) return plat::dl_open(name);
    char path[kPathBuf];
    int n = build_path(path, name);
    // A path that does not fit is never cut short: it would name another file.
    if (n < 0 || n >= kPathBuf) return nullptr;
    return plat::dl_open_path(path);
}

// Only reports: the code passes through unchanged. The path is built again because open_lib keeps
// its own copy local.
int load_failed(bool from_dir, const char *name, int code) {
    if (!from_dir) {
        dg_log(kLoadStd, name);
        return code;
    }
    char path[kPathBuf];
    int n = build_path(path, name);
    // A path of 1023 characters is still printed after its length; from 1024 on the line carries
    // the length alone.
    if (n < kLongText)
        dg_log(kLoadDir, n, path);
    else
        dg_log(kLoadDirLong, n);
    return code;
}

int load_libs() {
    const char *env = plat::env_get("DAXOM_ENC_OPENSSL");
    bool from_dir = env != nullptr;
    if (!from_dir) {
        OSSL_TRC(4, "[openssl_dll][openssl_dll] DAXOM_ENC_OPENSSL (NULL)\n");
        dll_dir_path[0] = '\0';
    } else {
        size_t len = std::strlen(env);
        if (len < static_cast<size_t>(kLongText))
            OSSL_TRC(5, "[openssl_dll][openssl_dll] DAXOM_ENC_OPENSSL (%d) (%s)\n", static_cast<int>(len), env);
        else
            OSSL_TRC(5, "[openssl_dll][openssl_dll] DAXOM_ENC_OPENSSL (%d)\n", static_cast<int>(len));
        // Checked before the copy: 4096 characters pass and, with the terminator, exactly fill
        // dll_dir_path, while 4097 are refused with -1.
        if (len > static_cast<size_t>(MAX_DLL_DIR_LENG)) {
            // The message takes an int, so a larger length is capped at the largest one.
            dg_log(kPathLength, len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len));
            return -1;
        }
        std::memcpy(dll_dir_path, env, len + 1);
    }
    // The crypto library first; the SSL library of the same release line.
    const plat::dl_sslpair *pairs = plat::dl_ssl_libs();
    const plat::dl_sslpair *got = nullptr;
    // The list ends at an entry with a null crypto name. Setting got ends the loop, so the
    // earliest pair that opens wins and later ones are not tried.
    for (const plat::dl_sslpair *p = pairs; p->crypto && !got; p++) {
        if (void *h = open_lib(from_dir, p->crypto)) {
            g_libeay32 = h;
            got = p;
        }
    }
    // Although each pair was tried, the log names the first one.
    if (!got) return load_failed(from_dir, pairs[0].crypto, from_dir ? OSSL_ERR_CRYPTO_DIR : OSSL_ERR_CRYPTO_SYS);
    OSSL_TRC(4, "[openssl_dll][openssl_dll] (%s) Open OK.\n", got->crypto);
    void *h = open_lib(from_dir, got->ssl);
    // The SSL library comes from the pair that supplied the crypto library, with no move to
    // another pair, because the two must belong together. The crypto library stays loaded on this
    // failure until openssl_dll_free.
    if (!h) return load_failed(from_dir, got->ssl, from_dir ? OSSL_ERR_SSL_DIR : OSSL_ERR_SSL_SYS);
    g_ssleay32 = h;
    OSSL_TRC(4, "[openssl_dll][openssl_dll] (%s) Open OK.\n", got->ssl);
    return 0;
}

// A missing symbol is stored as null and is not an error, so users of g_fpx must test a member
// before calling it.
template <typename F>
void extra(F &member, const char *name) {
    void *p = plat::dl_sym(g_libeay32, name);
    static_assert(sizeof member == sizeof p);
    std::memcpy(&member, &p, sizeof p);
}

void resolve_extras() {
    extra(g_fpx.f_X509_get0_notBefore, "X509_get0_notBefore");
    extra(g_fpx.f_X509_get0_notAfter, "X509_get0_notAfter");
    extra(g_fpx.f_X509_check_host, "X509_check_host");
    extra(g_fpx.f_X509_check_ip_asc, "X509_check_ip_asc");
}

// The order matters: the libraries first, then the version, since resolve needs it to judge
// clean-ups, then the required rows, the optional ones and the extras. A failure returns at once
// and undoes nothing.
int load_and_resolve() {
    int rc = load_libs();
    if (rc != 0) return rc;

    const member_row &ver = kRows[kVersionRow];
    // Cleared so that a value from an earlier load cannot influence resolve before this library
    // has been asked.
    g_version = 0;
    if (!resolve(ver)) return missing(ver);
    g_version = static_cast<uint32_t>(g_fp.f_SSLeay());
    OSSL_TRC(4, "[openssl_dll][openssl_dll] Load DLL Version (%X)\n", g_version);
    // Release 1.0.0 reports a number beginning 0x100000 and is refused; 1.0.1 begins 0x100010 and
    // passes.
    if (g_version < OPENSSL_MIN_VERSION) {
        dg_log("%s", kVersion);
        return OSSL_ERR_VERSION;
    }

    for (int i = 0; i < OPENSSL_FP_COUNT; i++) {
        const member_row &r = kRows[i];
        // The version row is already resolved, and the rows with code 0 may be absent without
        // failing the load.
        if (i == kVersionRow || r.code == 0) continue;
        if (!resolve(r)) return missing(r);
    }
    // The result is ignored on purpose, because a release may lack this function.
    resolve(kRows[kDtls12Row]);
    if (!resolve(kRows[kDtlsAnyRow])) {
        // DTLS_client_method came with 1.0.2. The DTLS 1.0 method is a required row, so it is
        // known to be present here, and callers can use the one member with any accepted release.
        g_fp.f_DTLS_client_method = g_fp.f_DTLSv1_client_method;
        OSSL_TRC(4, "[openssl_dll][openssl_dll] Probably OpenSSL1.0.1 was linked.\n");
    }
    resolve_extras();
    OSSL_TRC(4, "[openssl_dll][openssl_dll] OpenSSL DLL Loading OK.\n");
    return 0;
}

}  // namespace

// Adds a general failure line after the specific one already logged. The code identifies the step:
// -106, for instance, means SSL_CTX_new was not found.
int openssl_dll() {
    OSSL_TRC(5, "[openssl_dll][openssl_dll] Start.\n");
    int rc = load_and_resolve();
    if (rc != 0) dg_log("%s", kFailed);
    OSSL_TRC(5, "[openssl_dll][openssl_dll] End. (%d)\n", rc);
    return rc;
}

// The SSL library uses the crypto library and therefore goes first. Nulling the handles makes
// openssl_loaded false and a second call harmless.
int openssl_dll_free() {
    OSSL_TRC(5, "[openssl_dll][openssl_dll_free] Start.\n");
    if (g_ssleay32) {
        plat::dl_close(g_ssleay32);
        g_ssleay32 = nullptr;
    }
    if (g_libeay32) {
        plat::dl_close(g_libeay32);
        g_libeay32 = nullptr;
    }
    OSSL_TRC(5, "[openssl_dll][openssl_dll_free] End.\n");
    return 0;
}

// Unlike openssl_dll_free alone, this also drops the pointers into the unloaded libraries, so the
// next load starts from an empty table.
void openssl_dll_reset() {
    openssl_dll_free();
    g_fp = openssl_fp{};
    g_fpx = openssl_fpx{};
    g_init_ssl = nullptr;
    g_version = 0;
    dll_dir_path[0] = '\0';
}
