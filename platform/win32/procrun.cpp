/*
 * Runs a child process with its standard streams on pipes and collects its output and exit code.
 * proc_start launches the child and gives each pipe a thread, so that a child filling one pipe
 * cannot stall while another is being served. The reader threads append to strings inside
 * proc_run, so the output is complete only after proc_finish has joined them. proc_finish also
 * frees the run, which must not be used afterwards.
 */
#include "platform/procrun.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <thread>

namespace plat {

struct proc_run {
    HANDLE proc = nullptr;
    DWORD pid = 0;
    HANDLE in = nullptr;  // held input, closed by proc_finish
    std::string out, err;
    std::thread writer, rdout, rderr;
};

namespace {

// The loop ends once every copy of the pipe's write end is closed, including copies held by
// processes the child started.
void drain(HANDLE h, std::string *into) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
    CloseHandle(h);
}

// Takes data by value, so the thread does not depend on the caller's string. A write may accept
// part of the data, and off then marks where the next one starts.
void feed(HANDLE h, std::string data, bool hold) {
    size_t off = 0;
    while (off < data.size()) {
        DWORD n = 0;
        if (!WriteFile(h, data.data() + off, static_cast<DWORD>(data.size() - off), &n, nullptr) ||
            n == 0)
            break;  // the child closed its input
        off += n;
    }
    // Closing gives the child its end of input; a held pipe stays open until proc_finish.
    if (!hold) CloseHandle(h);
}

// One argument as the C run time's parser gives it back: quoted when it
// holds blanks or quotes, with the backslashes before a quote doubled.
void append_arg(std::string &cmd, const std::string &a) {
    if (!cmd.empty()) cmd += ' ';
    // An empty argument has to be quoted, or it would vanish from the command line.
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
        cmd += a;
        return;
    }
    cmd += '"';
    size_t slashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3: two stand for the backslash and the
        // third escapes the quote. Backslashes before other characters stay as they are.
        if (c == '"') cmd.append(slashes * 2 + 1, '\\');
        else cmd.append(slashes, '\\');
        slashes = 0;
        cmd += c;
    }
    cmd.append(slashes * 2, '\\');
    cmd += '"';
}

// The environment block for the child: this process's variables with the
// changes applied, sorted as Windows expects, each "NAME=VALUE\0", then a
// closing "\0".
std::string child_env(const std::vector<std::string> &changes) {
    std::map<std::string, std::string> vars;
    char *block = GetEnvironmentStringsA();
    for (const char *e = block; e && *e; e += strlen(e) + 1) {
        // Searching from the second character splits "=C:=C:\dir" into the name "=C:" and the
        // value "C:\dir".
        const char *eq = strchr(e + 1, '=');  // names of drive variables begin with '='
        if (eq) vars[std::string(e, eq)] = eq + 1;
    }
    if (block) FreeEnvironmentStringsA(block);
    for (const std::string &c : changes) {
        // "A=1" sets A, "A=" sets it to an empty value, and "A" alone removes it.
        size_t eq = c.find('=');
        if (eq == std::string::npos)
            vars.erase(c);
        else
            vars[c.substr(0, eq)] = c.substr(eq + 1);
    }
    std::string out;
    for (const auto &kv : vars) {
        out += kv.first + "=" + kv.second;
        out += '\0';
    }
    out += '\0';
    return out;
}

bool make_pipe(HANDLE &parent, HANDLE &child, bool child_reads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r, w;
    if (!CreatePipe(&r, &w, &sa, 0)) return false;
    parent = child_reads ? w : r;
    child = child_reads ? r : w;
    // Both ends are created inheritable, so the parent's end is taken back here. A child that
    // inherited the write end of its own input would never see that input end.
    SetHandleInformation(parent, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

proc_run *proc_start(const proc_spec &what) {
    if (what.argv.empty()) return nullptr;
    HANDLE in_p, in_c, out_p, out_c, err_p, err_c;
    if (!make_pipe(in_p, in_c, true)) return nullptr;
    if (!make_pipe(out_p, out_c, false)) {
        CloseHandle(in_p), CloseHandle(in_c);
        return nullptr;
    }
    if (!make_pipe(err_p, err_c, false)) {
        CloseHandle(in_p), CloseHandle(in_c), CloseHandle(out_p), CloseHandle(out_c);
        return nullptr;
    }
    std::string cmd;
    for (const std::string &a : what.argv) append_arg(cmd, a);
    std::string env = child_env(what.env);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_c;
    si.hStdOutput = out_c;
    si.hStdError = err_c;
    PROCESS_INFORMATION pi{};
    // argv[0] also serves as the application name, so it must be a usable path: no PATH search is
    // made for it.
    BOOL ok = CreateProcessA(what.argv[0].c_str(), cmd.data(), nullptr, nullptr, TRUE,
                             what.own_console ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW, env.data(), nullptr, &si, &pi);
    // These copies must go whether or not the start worked: an open write end here would keep
    // drain waiting after the child has gone.
    CloseHandle(in_c), CloseHandle(out_c), CloseHandle(err_c);
    if (!ok) {
        CloseHandle(in_p), CloseHandle(out_p), CloseHandle(err_p);
        return nullptr;
    }
    CloseHandle(pi.hThread);
    auto *p = new proc_run;
    p->proc = pi.hProcess;
    p->pid = pi.dwProcessId;
    // The feed thread uses the same handle; hold_input decides whether proc_finish or that thread
    // closes it.
    if (what.hold_input) p->in = in_p;
    p->writer = std::thread(feed, in_p, what.input, what.hold_input);
    p->rdout = std::thread(drain, out_p, &p->out);
    p->rderr = std::thread(drain, err_p, &p->err);
    return p;
}

// A wait of zero milliseconds is a poll: WAIT_TIMEOUT means the process has not ended.
bool proc_running(proc_run *p) {
    return p && WaitForSingleObject(p->proc, 0) == WAIT_TIMEOUT;
}

int proc_signal(proc_run *, int) { return -1; }

unsigned long proc_pid(proc_run *p) { return p ? p->pid : 0; }

void proc_kill(proc_run *p) {
    if (p) TerminateProcess(p->proc, 137);
}

int proc_finish(proc_run *p, int timeout_ms, int &exit_code, std::string &out,
                std::string &err) {
    if (!p) return -1;
    // A negative timeout waits without limit.
    DWORD w = WaitForSingleObject(p->proc, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    bool killed = false;
    if (w != WAIT_OBJECT_0) {
        TerminateProcess(p->proc, 137);
        // TerminateProcess returns before the process is gone, so its end is awaited here.
        WaitForSingleObject(p->proc, INFINITE);
        killed = true;
    }
    // The writer is joined before its handle is closed, as it may still be using it.
    p->writer.join();
    if (p->in) CloseHandle(p->in);
    p->rdout.join();
    p->rderr.join();
    out = std::move(p->out);
    err = std::move(p->err);
    DWORD code = 0;
    bool got = GetExitCodeProcess(p->proc, &code) != 0;
    CloseHandle(p->proc);
    delete p;
    // After a forced end the output has still been handed over, but exit_code is left untouched.
    if (killed || !got) return -1;
    exit_code = static_cast<int>(code);
    return 0;
}

std::string proc_self_dir() {
    char buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A path that does not fit fills the buffer and returns its size, so it falls back to "." like
    // a failure.
    if (n == 0 || n >= sizeof buf) return ".";
    std::string s(buf, n);
    size_t cut = s.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : s.substr(0, cut);
}

const char *proc_exe_suffix() { return ".exe"; }

}  // namespace plat
