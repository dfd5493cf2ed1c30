#include "platform/dynlib.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <string.h>
#include <strings.h>

namespace plat {

void *dl_open(const char *name) {
    if (!name || !*name) {
        errno = ENOENT;
        return nullptr;
    }
    // The name calls that Windows keeps in its sockets library live in the
    // C library here.
    if (strcasecmp(name, "ws2_32.dll") == 0) name = "libc.so.6";
    void *h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) errno = ENOENT;
    return h;
}

void *dl_open_path(const char *path) {
    // dlopen searches for a name without a '/', which is not what was asked.
    if (!path || !strchr(path, '/')) {
        errno = ENOENT;
        return nullptr;
    }
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) errno = ENOENT;
    return h;
}

void *dl_sym(void *lib, const char *name) {
    if (!lib || !name) return nullptr;
    void *p = dlsym(lib, name);
    // As on Windows, only the library's own symbols count, not those of the
    // libraries it depends on.
    struct link_map *lm = nullptr;
    Dl_info info;
    if (p && (dlinfo(lib, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !dladdr(p, &info) || !info.dli_fname ||
              strcmp(info.dli_fname, lm->l_name) != 0))
        p = nullptr;
    if (!p) errno = ENOENT;
    return p;
}

void dl_close(void *lib) {
    if (lib) dlclose(lib);
}

char dl_dirsep() { return '/'; }

const dl_sslpair *dl_ssl_libs() {
    static const dl_sslpair kLibs[] = {{"libcrypto.so.3", "libssl.so.3"}, {nullptr, nullptr}};
    return kLibs;
}

}  // namespace plat
