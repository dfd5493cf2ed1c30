// A program run on a pseudo-terminal, for the tests of what a user types at
// a console prompt (echo off for a password). Not every system has one.
#pragma once
#include <string>
#include <vector>

namespace plat {

struct pty_proc;

// Starts argv[0] (a full path) with a new pseudo-terminal as its standard
// input, output and error. env: "NAME=VALUE" sets a variable for the
// child, "NAME" removes it. Null when this system offers no
// pseudo-terminal or the program did not start.
pty_proc *pty_start(const std::vector<std::string> &argv, const std::vector<std::string> &env);
// Reads what the program writes until the text read so far holds `until`
// or timeout_ms passes (or the program's side closes); true when found.
// Everything read is appended to seen.
bool pty_expect(pty_proc *p, const std::string &until, int timeout_ms, std::string &seen);
// Types text at the terminal; 0, or -1.
int pty_write(pty_proc *p, const std::string &text);
// The terminal's echo: 1 on, 0 off, -1 unknown.
int pty_echo(pty_proc *p);
// Sends the program a signal; 0, or -1.
int pty_signal(pty_proc *p, int sig);
// Waits for the program's end, at most timeout_ms (then it is killed),
// appends the rest of its output to seen, and releases p. The exit code,
// 128 + the signal when a signal ended it, or -1 when it had to be killed.
int pty_finish(pty_proc *p, int timeout_ms, std::string &seen);

}  // namespace plat
