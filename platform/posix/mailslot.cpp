// Mailslots as AF_UNIX datagram sockets in the abstract namespace: the
// address is a NUL byte followed by the whole mailslot name, without a
// trailing NUL. The owner binds it; a writer connects to it, and a refused
// connect means the mailslot does not exist. The socket, and so the name,
// goes away with its owner.
#include "platform/mailslot.h"

#include <errno.h>
#include <atomic>
#include <new>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

struct mailslot {
    int fd;
    std::atomic<bool> down{false};  // shut down: reads answer ms_broken
};

namespace {

socklen_t make_addr(const char *name, sockaddr_un *sa) {
    size_t n = name ? strlen(name) : 0;
    if (n == 0 || n > static_cast<size_t>(ms_name_max) || n + 1 > sizeof sa->sun_path) return 0;
    memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    sa->sun_path[0] = '\0';
    memcpy(sa->sun_path + 1, name, n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// A datagram socket for the named mailslot, its address in sa/len; -1 with
// errno set when the name is too long or no socket can be had.
int addressed_socket(const char *name, sockaddr_un *sa, socklen_t *len) {
    *len = make_addr(name, sa);
    if (!*len) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// Closes a socket whose set-up failed, leaving the failure's errno for the
// caller (or fallback where the failing call left none).
void close_failed(int fd, int fallback) {
    int e = errno;
    close(fd);
    errno = e ? e : fallback;
}

mailslot *wrap(int fd) {
    mailslot *ms = new (std::nothrow) mailslot;
    if (ms) ms->fd = fd;
    if (!ms) {
        close(fd);
        errno = ENOMEM;
    }
    return ms;
}

}  // namespace

int mailslot_opensd(const char **failed_call) {
    // Abstract sockets carry no access control of their own: anyone may
    // write, as with a descriptor without a DACL.
    if (failed_call) *failed_call = nullptr;
    return 0;
}

mailslot *mailslot_create(const char *name, int max_msg, int read_timeout_ms, bool) {
    sockaddr_un sa;
    socklen_t len;
    int fd = addressed_socket(name, &sa, &len);
    if (fd < 0) return nullptr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0) {
        close_failed(fd, errno);
        return nullptr;
    }
    if (read_timeout_ms > 0) {
        timeval tv{read_timeout_ms / 1000, (read_timeout_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    // Room for a good number of whole messages, so that a burst of
    // replies does not make the writer wait.
    int rcvbuf = max_msg > 0 ? max_msg * 64 : 65536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    return wrap(fd);
}

mailslot *mailslot_open(const char *name) {
    sockaddr_un sa;
    socklen_t len;
    int fd = addressed_socket(name, &sa, &len);
    if (fd < 0) return nullptr;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr *>(&sa), len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close_failed(fd, ECONNREFUSED);
        return nullptr;
    }
    return wrap(fd);
}

int mailslot_read(mailslot *ms, void *buf, int size, int *count) {
    if (count) *count = 0;
    if (!ms || ms->fd < 0) {
        errno = EBADF;
        return ms_broken;
    }
    // MSG_TRUNC answers the datagram's true length, so an over-long one is
    // seen as such instead of passing for a message that fits.
    ssize_t n = recv(ms->fd, buf, size > 0 ? static_cast<size_t>(size) : 0, MSG_TRUNC);
    if (ms->down.load()) {
        errno = EBADF;
        return ms_broken;
    }
    if (n < 0) {
        switch (errno) {
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
            case EINTR:
                return ms_empty;
            case EBADF:
            case ENOTSOCK:
                return ms_broken;
            default:
                return ms_failed;
        }
    }
    if (n == 0) return ms_empty;
    if (count) *count = static_cast<int>(n);
    return ms_ok;
}

bool mailslot_pending(mailslot *ms) {
    if (!ms || ms->fd < 0) return false;
    char c;
    return recv(ms->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

int mailslot_write(mailslot *ms, const void *data, int len, int *written) {
    if (written) *written = 0;
    if (!ms || ms->fd < 0) {
        errno = EBADF;
        return ms_failed;
    }
    ssize_t n = send(ms->fd, data, len > 0 ? static_cast<size_t>(len) : 0, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        switch (errno) {
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
            case ENOBUFS:
            case ENOMEM:
            case EINTR:
                return ms_shortage;
            default:
                return ms_failed;
        }
    }
    if (n == 0 && len > 0) return ms_shortage;
    if (written) *written = static_cast<int>(n);
    return ms_ok;
}

void mailslot_shutdown(mailslot *ms) {
    if (!ms || ms->fd < 0) return;
    ms->down = true;
    // Wakes a reader waiting in recv; the descriptor stays ours until the
    // close, so its number cannot pass to another file under the reader.
    shutdown(ms->fd, SHUT_RDWR);
}

void mailslot_close(mailslot *ms) {
    if (!ms) return;
    if (ms->fd >= 0) close(ms->fd);
    delete ms;
}

}  // namespace plat
