/*
 * Loads libraries, looks up their symbols and lists the OpenSSL library pairs to try in order.
 */
#include "platform/dynlib.h"

#include <windows.h>

#include <string.h>

namespace plat {

void *dl_open(const char *name) {
    if (!name || !*name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<void *>(LoadLibraryA(name));
}

void *dl_open_path(const char *path) {
    // A bare name would be looked for along the search path, so one without a separator or colon
    // is refused.
    if (!path || (!strchr(path, '\\') && !strchr(path, '/') && !strchr(path, ':'))) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // With this flag the library's own dependencies are looked for in its directory instead of the
    // program's.
    return reinterpret_cast<void *>(LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void *dl_sym(void *lib, const char *name) {
    if (!lib || !name) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void dl_close(void *lib) {
    if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

char dl_dirsep() { return '\\'; }

const dl_sslpair *dl_ssl_libs() {
    // The 1.0 names first; a supported release installs the 3.x names.
    static const dl_sslpair kLibs[] = {{"libeay32.dll", "ssleay32.dll"},
                                       {"libcrypto-3-x64.dll", "libssl-3-x64.dll"},
                                       {nullptr, nullptr}};
    return kLibs;
}

}  // namespace plat
