/*
 * Runs a child program with its standard output on an anonymous pipe and gives the caller its
 * output and exit code. child_start stores two handles as integers, the process and the pipe's
 * read end; child_close_out and child_wait each give one up and mark it -1. Read to the end of
 * output before waiting: a child that has filled the pipe blocks until someone reads. The
 * remaining functions locate the system directory and the running program's own directory and
 * switch standard output to binary.
 */
#include "platform/childproc.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <ctype.h>
#include <stdio.h>

#include <vector>

namespace plat {

namespace {

// Quotes one argument so that the C runtime's parser gives it back as is:
// backslashes are literal except before a double quote.
void append_arg(std::string &s, const char *a) {
    std::string arg = a;
    // An empty argument goes on to the quoted form, since without quotes it would vanish from the
    // line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        s += arg;
        return;
    }
    s += '"';
    size_t bs = 0;
    for (char ch : arg) {
        // Backslashes are held back and counted, because how many to write depends on the
        // character after them.
        if (ch == '\\') {
            ++bs;
            continue;
        }
        if (ch == '"') {
            // The run is doubled and one more escapes the quote: two backslashes before a quote
            // come out as five.
            s.append(bs * 2 + 1, '\\');
        } else {
            s.append(bs, '\\');
        }
        bs = 0;
        s += ch;
    }
    // The closing quote comes next, so a trailing run is doubled too, or it would escape that
    // quote.
    s.append(bs * 2, '\\');
    s += '"';
}

}  // namespace

std::string child_cmdline(const char *const argv[]) {
    std::string s;
    for (int i = 0; argv && argv[i]; ++i) {
        if (i) s += ' ';
        append_arg(s, argv[i]);
    }
    return s;
}

int child_start(const char *const argv[], child_proc &c) {
    c = child_proc{};
    // Only full paths are started (X:\... or \\server\...).
    const char *p = argv ? argv[0] : nullptr;
    // Each test runs only if the one before it matched, so a short string is not read past its
    // end.
    bool full = p && ((isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
                       (p[2] == '\\' || p[2] == '/')) ||
                      (p[0] == '\\' && p[1] == '\\'));
    if (!full) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -2;
    }
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) return -1;
    // Only the write end goes to the child.
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = wr;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    std::string line = child_cmdline(argv);
    // CreateProcessA takes a non-const pointer, hence the writable copy with its own terminator.
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');
    // The application name is the full path, so no search takes place.
    BOOL ok = CreateProcessA(argv[0], cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi);
    // Kept now, because the CloseHandle calls below may change the last error.
    DWORD err = GetLastError();
    // While the parent holds a write end, the pipe does not break when the child exits and
    // child_read would wait forever.
    CloseHandle(wr);
    if (!ok) {
        CloseHandle(rd);
        SetLastError(err);
        return -2;
    }
    CloseHandle(pi.hThread);
    c.proc = reinterpret_cast<intptr_t>(pi.hProcess);
    c.out = reinterpret_cast<intptr_t>(rd);
    return 0;
}

int child_read(child_proc &c, void *buf, int n) {
    if (c.out == -1) return -1;
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(c.out), buf, static_cast<DWORD>(n), &got, nullptr)) {
        // The child closing its end is the end of output.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<int>(got);
}

void child_close_out(child_proc &c) {
    if (c.out != -1) CloseHandle(reinterpret_cast<HANDLE>(c.out));
    c.out = -1;
}

int child_wait(child_proc &c, int &exit_code) {
    if (c.proc == -1) return -1;
    HANDLE h = reinterpret_cast<HANDLE>(c.proc);
    // Cleared before the wait, so a second call returns -1 instead of using a closed handle.
    c.proc = -1;
    DWORD code = 0;
    bool ok = WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(h, &code);
    CloseHandle(h);
    if (!ok) return -1;
    exit_code = static_cast<int>(code);
    return 0;
}

bool child_not_found(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool system_program(const char *name, std::string &path) {
    char dir[MAX_PATH + 1];
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    // When the buffer is too small the call returns the size it needs, so a large n means no
    // usable path.
    if (n == 0 || n >= sizeof dir) return false;
    path.assign(dir, n);
    if (path.back() != '\\') path += '\\';
    path += name;
    return true;
}

bool self_dir(std::string &dir) {
    char buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A cut path is reported as n equal to the buffer size, and is refused.
    if (n == 0 || n >= sizeof buf) return false;
    dir.assign(buf, n);
    size_t sl = dir.find_last_of("\\/");
    if (sl == std::string::npos) return false;
    dir.erase(sl);
    return true;
}

void stdout_binary() {
    // Text already buffered must go out under the old mode.
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace plat
