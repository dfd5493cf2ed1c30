#include "foundation/sdaxowin_pipe.h"

#include <cerrno>
#include <new>

#include "foundation/daxodg.h"
#include "foundation/shellutil.h"
#include "platform/childproc.h"
#include "platform/oserror.h"

namespace {

// A failed system call, reported at once.
void report(const char *call, const char *fn, int line) {
    dg_seterr(0, "sdaxowin", line, call, "%s", fn);
    dg_prterr();
    dg_clrerr();
}

}  // namespace

pipe_rec *pipe_spawn(proc_handle *h, const char *const argv[]) {
    proc_handle dummy;
    if (!h) h = &dummy;
    *h = -1;
    plat::child_proc c;
    int rc = plat::child_start(argv, c);
    if (rc == -1) {
        report("#CreatePipe", "pipe_spawn", __LINE__);
        return nullptr;
    }
    if (rc != 0) {
        if (!plat::child_not_found(plat::err_system())) report("#CreateProcess", "pipe_spawn", __LINE__);
        return nullptr;
    }
    pipe_rec *r = new (std::nothrow) pipe_rec;
    if (!r) {
        // Nobody can read or wait for this child: let it end on the closed
        // pipe and reap it.
        plat::child_close_out(c);
        int code;
        plat::child_wait(c, code);
        return nullptr;
    }
    *h = c.proc;
    r->rd = c.out;
    r->pos = 0;
    r->fill = 0;
    r->buf[0] = '\0';
    return r;
}

int pipe_getc(pipe_rec *r) {
    if (!r) return -1;
    plat::child_proc c;
    c.out = r->rd;
    if (r->pos >= r->fill) {
        int n = plat::child_read(c, r->buf, PIPE_BUF_SIZE);
        if (n <= 0) {
            r->pos = r->fill = 0;
            return -1;
        }
        r->pos = 0;
        r->fill = n;
    }
    if (r->buf[r->pos] == '\r') {
        if (r->pos + 1 >= r->fill) {
            // The carriage return ends the buffer: read on behind it to see
            // whether a line feed follows.
            r->buf[0] = '\r';
            int n = plat::child_read(c, r->buf + 1, PIPE_BUF_SIZE);
            if (n <= 0) {
                r->pos = r->fill = 0;
                return '\r';
            }
            r->pos = 0;
            r->fill = n + 1;
        }
        if (r->buf[r->pos + 1] == '\n') ++r->pos;
    }
    return static_cast<unsigned char>(r->buf[r->pos++]);
}

argv_rec *pipe_getargv(pipe_rec *r, const char *label, argv_rec *a) {
    if (!a) return nullptr;
    a->line[0] = '\0';
    a->words[0] = const_cast<char *>(label);
    a->word_count = 1;
    int i = 1, got = 0, c = -1;
    bool in_word = false;
    while (i <= ARGV_LASTIDX) {
        c = pipe_getc(r);
        if (c == -1 || c == '\n') break;
        ++got;
        if (c == ' ' || c == '\t') {
            a->line[i++] = '\0';
            in_word = false;
            continue;
        }
        if (!in_word) {
            if (a->word_count >= ARGV_WORDS) break;
            a->words[a->word_count++] = &a->line[i];
            in_word = true;
        }
        a->line[i++] = static_cast<char>(c);
    }
    a->line[i] = '\0';
    // A last line without a line feed is still a line; the end comes after.
    return (c == -1 && got == 0) ? nullptr : a;
}

int pipe_getline(pipe_rec *r, char *line, int size) {
    int n = 0, got = 0, c;
    while ((c = pipe_getc(r)) != -1 && c != '\n') {
        if (line && n < size - 1) line[n++] = static_cast<char>(c);
        ++got;
    }
    if (line && size > 0) line[n] = '\0';
    if (c == -1 && got == 0) return -1;
    return got;
}

int pipe_close(proc_handle h, pipe_rec *r) {
    plat::child_proc c;
    c.proc = h;
    if (r) {
        // Closing the read end first means a child that still writes ends
        // instead of blocking the wait.
        c.out = r->rd;
        plat::child_close_out(c);
        delete r;
    }
    int code = 0;
    if (plat::child_wait(c, code) != 0) return -1;
    return code;
}

int pipe_system(const char *const argv[]) {
    proc_handle h;
    pipe_rec *r = pipe_spawn(&h, argv);
    if (!r) {
        errno = 0;
        return -1;
    }
    while (pipe_getc(r) != -1) {
    }
    int rc = pipe_close(h, r);
    errno = 0;
    return rc;
}
