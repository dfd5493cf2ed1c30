// Child processes with their standard output on a pipe: start a program by
// its full path with an argument vector, read what it writes, wait for its
// exit code.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

struct child_proc {
    intptr_t proc = -1;  // process handle (Windows) or process id
    intptr_t out = -1;   // read end of the pipe on the child's standard output
};

// Starts argv[0], which must be a full path (the program is never looked up
// through the search path), with argv[0..] as its arguments, each passed as
// one argument. The child's standard input and standard error are the
// parent's, its standard output is the pipe.
// 0 started; -1 the pipe could not be made; -2 the program did not start.
// err_system() holds the cause; child_not_found() tells a missing program.
int child_start(const char *const argv[], child_proc &c);
// Reads up to n bytes; the count, 0 at end of output, -1 on error.
int child_read(child_proc &c, void *buf, int n);
// Closes the read end (may be called more than once).
void child_close_out(child_proc &c);
// Waits for the child to end; 0 with its exit code, -1 when the wait failed.
// The process handle is released either way.
int child_wait(child_proc &c, int &exit_code);

// True when the code that a failed start left says the program is missing.
bool child_not_found(int code);

// The Windows command line for an argument vector: each argument quoted
// where needed so that the child's argument parser gives it back unchanged.
std::string child_cmdline(const char *const argv[]);

// The full path of a program in the system directory (on Windows the
// directory GetSystemDirectory names; elsewhere $DAXO_ROOT/Windows/System32,
// which is C:\Windows\System32 under the drive mapping). false when the
// directory cannot be told.
bool system_program(const char *name, std::string &path);

// The directory of the running program, without a trailing separator.
bool self_dir(std::string &dir);
// Standard output writes bytes as given (no line-end translation).
void stdout_binary();

}  // namespace plat
