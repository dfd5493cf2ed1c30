// Starting programs without a command interpreter: a program named by a
// path, or found once on the search path, run with an argument vector
// whose words reach it unchanged; waiting for its exit code.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// The program's path in the system's own form: a name with a directory
// part is taken as written (through the drive mapping of file.h); a bare
// name is looked up once in the directories of PATH (on Windows also with
// ".exe" appended). false when nothing is found (errno ENOENT).
bool proc_resolve(const char *name, std::string &path);
// Starts the program at a resolved path with argv (argv[0] is its name);
// the child shares the parent's standard streams and is not waited for.
// The process handle (Windows) or id, or -1 with the system error kept.
intptr_t proc_spawn(const char *path, const char *const argv[]);
// Waits for the child to end: 0 with its exit code (128 + the signal for a
// child killed by one), -1 when the wait failed. Releases the handle.
int proc_waitexit(intptr_t proc, int &code);

}  // namespace plat
