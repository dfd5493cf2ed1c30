#include "platform/dynlib.h"

#include <windows.h>

namespace plat {

void *dl_open(const char *name) {
    if (!name || !*name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<void *>(LoadLibraryA(name));
}

void *dl_sym(void *lib, const char *name) {
    if (!lib || !name) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void dl_close(void *lib) {
    if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

}  // namespace plat
