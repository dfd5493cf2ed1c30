// Windows host layer: a child program with its standard output on a pipe,
// read by characters or by lines.
#pragma once
#include <cstdint>

struct argv_rec;

// The process handle pipe_spawn gives; -1 when the program did not start.
typedef intptr_t proc_handle;

constexpr int PIPE_BUF_SIZE = 4096;

struct pipe_rec {
    intptr_t rd;   // read end of the pipe
    int32_t pos;   // read position in buf
    int32_t fill;  // bytes in buf
    char buf[PIPE_BUF_SIZE + 1];  // one spare byte for a carried carriage return
};

// Starts argv[0] (a full path; never looked up through the search path)
// with each of argv[] as one argument, its standard output on a pipe. A new
// reader, or null; *h is the process handle, -1 when the program did not
// start. A missing program is not reported.
pipe_rec *pipe_spawn(proc_handle *h, const char *const argv[]);
// The next character (0 to 255; CR LF read as LF), -1 at end of output.
int pipe_getc(pipe_rec *r);
// One line split into words (word 0 = label); null at end of output. A
// last line without a line feed is still given; the call after it is null.
argv_rec *pipe_getargv(pipe_rec *r, const char *label, argv_rec *a);
// One whole line without its line feed into line (cut to size - 1); the
// length, -1 at end of output. As pipe_getargv for a last line.
int pipe_getline(pipe_rec *r, char *line, int size);
// Waits for the child, frees the reader; the exit code, -1 when the wait
// failed.
int pipe_close(proc_handle h, pipe_rec *r);
// Runs argv, reads its output to the end and discards it; the exit code,
// -1 when it did not start.
int pipe_system(const char *const argv[]);
