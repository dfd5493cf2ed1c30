// Libraries loaded at run time and the symbols in them.
#pragma once

namespace plat {

// Loads a library by name; null on failure (err_system() holds the cause).
// On POSIX the Windows Sockets library name "Ws2_32.dll" (any case) stands
// for the C library, which holds the same name calls.
void *dl_open(const char *name);
// Loads a library by its path, never searching for it. The libraries it
// depends on are looked for in its own directory first (Windows: the
// altered search order of LoadLibraryEx); on POSIX the file is opened as
// named and its dependencies are found by the loader's usual rules. A path
// without a directory part is refused. Null on failure (err_system() holds
// the cause).
void *dl_open_path(const char *path);
// A symbol's address; null when the library lacks it.
void *dl_sym(void *lib, const char *name);
void dl_close(void *lib);

// The separator that joins a directory and a library's file name.
char dl_dirsep();

// File names of the OpenSSL crypto and SSL libraries on this system, one
// pair per release line, the preferred pair first; a pair of nulls ends the
// list. The two libraries of one pair belong together.
struct dl_sslpair {
    const char *crypto;
    const char *ssl;
};
const dl_sslpair *dl_ssl_libs();

}  // namespace plat
