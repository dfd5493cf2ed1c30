// Libraries loaded at run time and the symbols in them.
#pragma once

namespace plat {

// Loads a library by name; null on failure (err_system() holds the cause).
// On POSIX the Windows Sockets library name "Ws2_32.dll" (any case) stands
// for the C library, which holds the same name calls.
void *dl_open(const char *name);
// A symbol's address; null when the library lacks it.
void *dl_sym(void *lib, const char *name);
void dl_close(void *lib);

}  // namespace plat
