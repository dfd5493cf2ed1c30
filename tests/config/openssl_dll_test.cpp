// The OpenSSL binding: loading order, version floor, mandatory and optional
// members, the path limit and every failure's lines, against stand-in
// libraries built with chosen exports and versions, and natively against the
// system's own OpenSSL 3.
#include "config/openssl_dll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/daxodg.h"
#include "platform/childproc.h"
#include "platform/dynlib.h"
#include "platform/sysinfo.h"
#include "support/lacks.h"

namespace {

std::vector<std::string> g_log, g_trc;

// The line without its time and process prefix.
std::string body(const char *text) {
    std::string s = text;
    size_t b = s.find('[');
    return b == std::string::npos ? s : s.substr(b);
}
int log_sink(const char *t) {
    g_log.push_back(body(t));
    return 1;
}
int trc_sink(const char *t) {
    g_trc.push_back(body(t));
    return 1;
}

const std::string kP = "[openssl_dll][openssl_dll] ";
const std::string kFailed = kP + "ERROR : Failed to initiate DTLS environment.\n";

// The members as plain addresses, member n at index n - 1.
std::vector<void *> members() {
    std::vector<void *> v(OPENSSL_FP_COUNT);
    std::memcpy(v.data(), &g_fp, sizeof g_fp);
    return v;
}

// "1-18,21" -> {1..18, 21}
std::set<int> numbers(const std::string &ranges) {
    std::set<int> s;
    std::stringstream in(ranges);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (part.empty()) continue;
        size_t d = part.find('-');
        int a = std::stoi(part.substr(0, d));
        int b = d == std::string::npos ? a : std::stoi(part.substr(d + 1));
        for (int i = a; i <= b; i++) s.insert(i);
    }
    return s;
}

std::string sep() { return std::string(1, plat::dl_dirsep()); }

std::string stub_dir(const std::string &flavour) {
    std::string d;
    EXPECT_TRUE(plat::self_dir(d));
    d += sep() + "stubssl";
    if (!flavour.empty()) d += sep() + flavour;
    return d;
}

// The library names of the given release line (the last one this system has
// when it has fewer).
plat::dl_sslpair names(int pair) {
    const plat::dl_sslpair *p = plat::dl_ssl_libs();
    int n = 0;
    while (p[n + 1].crypto && n < pair) n++;
    return p[n];
}

void replace_all(std::string &s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

class OpensslDll : public ::testing::Test {
protected:
    void SetUp() override {
        openssl_dll_reset();
        g_log.clear();
        g_trc.clear();
        saved_ = *dg_trcctl();
        trc_ctl *c = dg_trcctl();
        c->flags |= TRC_ON;
        c->level = DG_MAXLEVEL;
        c->mask[DG_CAT_GENERAL / 8] |= 1u << (DG_CAT_GENERAL % 8);
        dg_setsink(log_sink, trc_sink);
        const char *old = plat::env_get("DAXOM_ENC_OPENSSL");
        had_ = old != nullptr;
        if (old) old_ = old;
    }
    void TearDown() override {
        openssl_dll_reset();
        dg_setsink(nullptr, nullptr);
        *dg_trcctl() = saved_;
        plat::env_set("DAXOM_ENC_OPENSSL", had_ ? old_.c_str() : nullptr);
    }
    static void use_dir(const std::string &dir) { plat::env_set("DAXOM_ENC_OPENSSL", dir.c_str()); }
    static void use_search() { plat::env_set("DAXOM_ENC_OPENSSL", nullptr); }
    // True when every line of want appears in the trace, in this order.
    static bool traced(const std::vector<std::string> &want) {
        size_t i = 0;
        for (const std::string &line : g_trc)
            if (i < want.size() && line == want[i]) i++;
        return i == want.size();
    }

private:
    trc_ctl saved_{};
    std::string old_;
    bool had_ = false;
};

// Stand-in libraries: each flavour's exports and version against the result,
// the log lines, the handles and the members that got set.
TEST_F(OpensslDll, StandInLibraries) {
    struct Case {
        const char *flavour;  // directory under stubssl/; "" the directory itself
        int pair;             // release line of the file names (Windows)
        int rc;
        std::vector<std::string> log;  // {crypto} and {ssl}: the paths, {crypto_len} and {ssl_len} their lengths
        bool crypto_loaded, ssl_loaded;
        const char *set;                 // members set afterwards
        std::vector<std::string> trace;  // lines that must appear, in order; {crypto_name}, {ssl_name}
    } cases[] = {
        {"v101", 0, 0, {}, true, true, "1-18,20-49",
         {kP + "(" + "{crypto_name}) Open OK.\n", kP + "({ssl_name}) Open OK.\n", kP + "Load DLL Version (10001000)\n",
          kP + "Probably OpenSSL1.0.1 was linked.\n", kP + "OpenSSL DLL Loading OK.\n", kP + "End. (0)\n"}},
        {"old", 0, -31, {kP + "ERROR : OpenSSL Version failed.\n", kFailed}, true, true, "35",
         {kP + "Load DLL Version (10000FFF)\n", kP + "End. (-31)\n"}},
        {"noctrl", 0, -304, {kP + "ERROR : GetProcAddress(SSL_CTX_CTRL) failed.\n", kFailed}, true, true,
         "1-18,21-48", {}},
        {"nofree", 0, -210, {kP + "ERROR : GetProcAddress(ERR_FREE_STRINGS) failed.\n", kFailed}, true, true,
         "1-18,21-29,35", {}},
        {"nover", 0, -216, {kP + "ERROR : GetProcAddress(SSLEAY) failed.\n", kFailed}, true, true, "", {}},
        {"cryptoonly", 0, -21, {kP + "ERROR : LoadLibraryEx / dlopen ({ssl_len}) ({ssl}) failed.\n", kFailed}, true,
         false, "", {kP + "({crypto_name}) Open OK.\n"}},
        {"", 0, -22, {kP + "ERROR : LoadLibraryEx / dlopen ({crypto_len}) ({crypto}) failed.\n", kFailed}, false,
         false, "", {}},
        {"v3", 1, 0, {}, true, true, "1-49",
         {kP + "({crypto_name}) Open OK.\n", kP + "Load DLL Version (30000020)\n", kP + "OpenSSL DLL Loading OK.\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flavour);
        openssl_dll_reset();
        g_log.clear();
        g_trc.clear();
        std::string dir = stub_dir(c.flavour);
        plat::dl_sslpair nm = names(c.pair);
        std::string crypto = dir + sep() + nm.crypto, ssl = dir + sep() + nm.ssl;
        auto fill = [&](std::string s) {
            replace_all(s, "{crypto_len}", std::to_string(crypto.size()));
            replace_all(s, "{ssl_len}", std::to_string(ssl.size()));
            replace_all(s, "{crypto_name}", nm.crypto);
            replace_all(s, "{ssl_name}", nm.ssl);
            replace_all(s, "{crypto}", crypto);
            replace_all(s, "{ssl}", ssl);
            return s;
        };
        use_dir(dir);
        EXPECT_EQ(openssl_dll(), c.rc);
        std::vector<std::string> want;
        for (const std::string &l : c.log) want.push_back(fill(l));
        EXPECT_EQ(g_log, want);
        std::vector<std::string> trace;
        for (const std::string &l : c.trace) trace.push_back(fill(l));
        EXPECT_TRUE(traced(trace));
        EXPECT_EQ(g_libeay32 != nullptr, c.crypto_loaded);
        EXPECT_EQ(g_ssleay32 != nullptr, c.ssl_loaded);
        std::set<int> set = numbers(c.set);
        std::vector<void *> m = members();
        for (int i = 1; i <= OPENSSL_FP_COUNT; i++) EXPECT_EQ(m[i - 1] != nullptr, set.count(i) == 1) << "member " << i;
    }
}

// Without the DTLS 1.2 and any-version methods: member 19 stays null and
// member 20 is member 18.
TEST_F(OpensslDll, OldestReleaseUsesDtls1Method) {
    use_dir(stub_dir("v101"));
    ASSERT_EQ(openssl_dll(), 0);
    EXPECT_EQ(g_fp.f_DTLSv1_2_client_method, nullptr);
    ASSERT_NE(g_fp.f_DTLSv1_client_method, nullptr);
    EXPECT_EQ(g_fp.f_DTLS_client_method, g_fp.f_DTLSv1_client_method);
    EXPECT_EQ(g_fp.f_SSLeay(), 0x10001000u);
}

// A 3.x release: the members whose names are gone are bound to the
// release's successors, and the clean-ups to calls that do nothing.
TEST_F(OpensslDll, ReleaseThreeSuccessors) {
    use_dir(stub_dir("v3"));
    ASSERT_EQ(openssl_dll(), 0);
    EXPECT_EQ(g_fp.f_SSLeay(), 0x30000020u);
    EXPECT_EQ(reinterpret_cast<void *>(g_fp.f_SSL_get_peer_certificate),
              plat::dl_sym(g_ssleay32, "SSL_get1_peer_certificate"));
    auto *opts = static_cast<unsigned long long *>(plat::dl_sym(g_ssleay32, "stub_init_opts"));
    auto *settings = static_cast<const void **>(plat::dl_sym(g_ssleay32, "stub_init_settings"));
    ASSERT_TRUE(opts && settings);
    EXPECT_EQ(g_fp.f_SSL_library_init(), 1);
    EXPECT_EQ(*opts, 0u);
    EXPECT_EQ(*settings, nullptr);
    for (void (*f)() : {g_fp.f_ERR_free_strings, g_fp.f_EVP_cleanup, g_fp.f_ENGINE_cleanup,
                        g_fp.f_CRYPTO_cleanup_all_ex_data, g_fp.f_CONF_modules_free}) {
        ASSERT_NE(f, nullptr);
        f();
    }
    EXPECT_NE(g_fp.f_DTLS_client_method, g_fp.f_DTLSv1_client_method);
}

// The directory's length: the trace shows the text only below 1024
// characters, the failure line the path only below 1024; 4096 is still
// tried, 4097 is refused before anything loads.
TEST_F(OpensslDll, DirectoryLength) {
    const std::string crypto = names(0).crypto;
    struct Case {
        size_t len;
        int rc;
        bool text_traced;
        bool path_logged;
    } cases[] = {
        {1000, -22, true, true},
        {1023, -22, true, false},
        {1024, -22, false, false},
        {4096, -22, false, false},
        {4097, -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        openssl_dll_reset();
        g_log.clear();
        g_trc.clear();
        std::string dir(c.len, 'd');
        use_dir(dir);
        EXPECT_EQ(openssl_dll(), c.rc);
        std::string n = std::to_string(c.len);
        std::string path = dir + sep() + crypto;
        std::string plen = std::to_string(path.size());
        std::vector<std::string> want;
        if (c.rc == -1)
            want = {kP + "ERROR : Path Length failed. (" + n + ")\n", kFailed};
        else if (c.path_logged)
            want = {kP + "ERROR : LoadLibraryEx / dlopen (" + plen + ") (" + path + ") failed.\n", kFailed};
        else
            want = {kP + "ERROR : LoadLibraryEx / dlopen failed. (" + plen + ")\n", kFailed};
        EXPECT_EQ(g_log, want);
        EXPECT_TRUE(traced({c.text_traced ? kP + "DAXOM_ENC_OPENSSL (" + n + ") (" + dir + ")\n"
                                          : kP + "DAXOM_ENC_OPENSSL (" + n + ")\n"}));
        EXPECT_EQ(g_libeay32, nullptr);
        EXPECT_EQ(g_ssleay32, nullptr);
    }
}

// A directory that ends in a separator is joined as it is.
TEST_F(OpensslDll, TrailingSeparatorKept) {
    std::string dir = "nosuchdir" + sep();
    use_dir(dir);
    EXPECT_EQ(openssl_dll(), -22);
    std::string path = dir + sep() + names(0).crypto;
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log[0], kP + "ERROR : LoadLibraryEx / dlopen (" + std::to_string(path.size()) + ") (" + path +
                            ") failed.\n");
}

TEST_F(OpensslDll, FreeWithNothingLoadedChangesNothing) {
    int (*marker)() = [] { return 7; };
    g_fp.f_SSL_library_init = marker;
    EXPECT_EQ(openssl_dll_free(), 0);
    EXPECT_EQ(g_libeay32, nullptr);
    EXPECT_EQ(g_ssleay32, nullptr);
    EXPECT_EQ(g_fp.f_SSL_library_init, marker);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(OpensslDll, FreeUnloadsAndKeepsMembers) {
    use_dir(stub_dir("v101"));
    ASSERT_EQ(openssl_dll(), 0);
    std::vector<void *> before = members();
    EXPECT_EQ(openssl_dll_free(), 0);
    EXPECT_EQ(g_libeay32, nullptr);
    EXPECT_EQ(g_ssleay32, nullptr);
    EXPECT_EQ(members(), before);
    EXPECT_TRUE(traced({"[openssl_dll][openssl_dll_free] Start.\n", "[openssl_dll][openssl_dll_free] End.\n"}));
}

// Nothing is traced while tracing is off; the failure lines still go to the
// log.
TEST_F(OpensslDll, QuietWhileTracingIsOff) {
    dg_trcctl()->flags &= ~TRC_ON;
    use_dir(stub_dir("old"));
    EXPECT_EQ(openssl_dll(), -31);
    EXPECT_TRUE(g_trc.empty());
    EXPECT_EQ(g_log, (std::vector<std::string>{kP + "ERROR : OpenSSL Version failed.\n", kFailed}));
}

#if defined(_WIN32) && !defined(TWIN_TEST_OPENSSL)
// The system's search finds no OpenSSL library here.
TEST_F(OpensslDll, StandardSearchFails) {
    use_search();
    EXPECT_EQ(openssl_dll(), -12);
    EXPECT_EQ(g_log, (std::vector<std::string>{kP + "ERROR : LoadLibrary / dlopen (libeay32.dll) failed.\n", kFailed}));
    EXPECT_TRUE(traced({kP + "DAXOM_ENC_OPENSSL (NULL)\n"}));
    EXPECT_EQ(g_libeay32, nullptr);
}
#else
// The directory of a real OpenSSL 3: the system's, or on Windows the DLLs
// put beside the test programs on purpose.
std::string real_dir() {
#ifdef _WIN32
    std::string d;
    return plat::self_dir(d) ? d : "";
#else
    for (const char *d : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        std::error_code ec;
        if (std::filesystem::exists(std::string(d) + "/libcrypto.so.3", ec) &&
            std::filesystem::exists(std::string(d) + "/libssl.so.3", ec))
            return d;
    }
    return "";
#endif
}

// A real OpenSSL 3 through the search and from its directory. On Windows
// the old names come first and are not there: the 3.x names are the ones
// loaded.
TEST_F(OpensslDll, SystemOpenssl3) {
    std::string dir = real_dir();
    TWIN_NEED(!dir.empty(), "no OpenSSL 3 on this system");
    const plat::dl_sslpair three = names(1);
    for (bool search : {true, false}) {
        SCOPED_TRACE(search);
        openssl_dll_reset();
        g_log.clear();
        g_trc.clear();
        if (search)
            use_search();
        else
            use_dir(dir);
        ASSERT_EQ(openssl_dll(), 0);
        EXPECT_TRUE(g_log.empty());
        for (void *m : members()) EXPECT_NE(m, nullptr);
        EXPECT_NE(g_fp.f_DTLS_client_method, g_fp.f_DTLSv1_client_method);
        EXPECT_EQ(reinterpret_cast<void *>(g_fp.f_DTLS_client_method), plat::dl_sym(g_ssleay32, "DTLS_client_method"));
        EXPECT_GE(static_cast<uint32_t>(g_fp.f_SSLeay()), 0x30000000u);
        EXPECT_EQ(g_fp.f_SSL_library_init(), 1);
        EXPECT_NE(g_fp.f_DTLS_client_method(), nullptr);
        EXPECT_TRUE(traced({search ? kP + "DAXOM_ENC_OPENSSL (NULL)\n"
                                   : kP + "DAXOM_ENC_OPENSSL (" + std::to_string(dir.size()) + ") (" + dir + ")\n",
                            kP + "(" + three.crypto + ") Open OK.\n", kP + "(" + three.ssl + ") Open OK.\n",
                            kP + "OpenSSL DLL Loading OK.\n"}));
    }
}
#endif

}  // namespace
