/*
 * Moves bytes between callers and OS files, through a buffer in the file object when one was asked
 * for. fl_open marks the object in use as its last step, and reads, writes and flushes refuse an
 * object without that mark or without a descriptor. Buffered output goes from fl_write or fl_flush
 * to fl_rawwrite, which picks the callback or the descriptor. fl_close flushes first and frees the
 * object only after both steps succeed.
 */
#include "foundation/daxofl.h"

#include <cstring>
#include <new>

namespace {

constexpr const char *kSrc = "daxofl";

int refuse(int line, const char *text) {
    dg_seterr(2, kSrc, line, "%s", text);
    return -1;
}

// A deferred object starts with descriptor -1, so it is refused until one is set.
bool usable(const osd_file *f) { return (f->flags & OSD_FINUSE) && f->fd >= 0; }

}  // namespace

int fl_open(const char *path, int mode, int perm, uint32_t flags, osd_file **out, int latch,
            const osd_wcbrec *wcb) {
    if (out) *out = nullptr;
    if (!out || (!path && !(flags & OSD_FDEFER)) || ((flags & OSD_FLATCHVAL) && !latch) ||
        ((flags & OSD_FWCB) && (!wcb || !wcb->fn)))
        return refuse(__LINE__, "NULL parameter.");
    osd_file *f = new (std::nothrow) osd_file{-1, 0, nullptr, 0, nullptr, nullptr};
    if (!f) return refuse(__LINE__, "Memory failure.");
    if (!(flags & OSD_FDEFER) && osd_open(path, mode, perm, f) < 0) {
        delete f;
        return -1;
    }
    // The in-use mark is not set yet, so fl_close would refuse this object; the descriptor is
    // closed directly before the object is freed.
    auto fail = [&](int line, const char *text) {
        if (f->fd >= 0) osd_close(f);
        fl_free(f);
        return refuse(line, text);
    };
    // Access and in-use bits passed by the caller are dropped. Mode alone sets one access bit, and
    // anything but read-only or write-only is refused.
    f->flags = flags & ~static_cast<uint32_t>(OSD_FREAD | OSD_FWRITE | 0x4 | OSD_FINUSE);
    switch (mode & plat::FS_ACCMODE) {
    case OSD_RDONLY: f->flags |= OSD_FREAD; break;
    case OSD_WRONLY: f->flags |= OSD_FWRITE; break;
    default: return fail(__LINE__, "Argument error.");
    }
    if (flags & OSD_FBUFFER) {
        f->buf = new (std::nothrow) fl_buffer{};
        if (!f->buf) return fail(__LINE__, "Memory failure.");
    }
    if (flags & OSD_FLATCHVAL) f->latch = latch;
    // Only the two pointers are kept: the record may be a caller's local, but the state must live
    // as long as the file.
    if (flags & OSD_FWCB) {
        f->wcb = wcb->fn;
        f->wcbstate = wcb->state;
    }
    f->flags |= OSD_FINUSE;
    *out = f;
    return 0;
}

void fl_free(osd_file *f) {
    if (!f) return;
    delete f->buf;
    delete f;
}

int fl_rawwrite(osd_file *f, const void *data, int length) {
    if (!f) return refuse(__LINE__, "NULL parameter.");
    if (f->flags & OSD_FWCB) return f->wcb(f->wcbstate, f, data, length);
    return osd_write(f, data, length);
}

int fl_write(osd_file *f, const void *data, int length) {
    if (!f || (!data && length > 0)) return refuse(__LINE__, "NULL parameter.");
    if (!usable(f) || length < 0) return refuse(__LINE__, "Argument error, invalid file pointer.");
    if (f->flags & OSD_FREAD) return refuse(__LINE__, "Mode error, write to file opened for read.");
    if (length == 0) return 0;
    if (!(f->flags & OSD_FBUFFER) || !f->buf) return fl_rawwrite(f, data, length);

    const char *p = static_cast<const char *>(data);
    fl_buffer *b = f->buf;
    // After a successful write count is below FL_BUFFILL. It can be above when a latched record
    // was copied in and writing it failed; room is then 0 and the held bytes are tried again
    // first.
    int room = FL_BUFFILL - b->count;
    if (room < 0) room = 0;
    int take = length < room ? length : room;
    int left_room = room;
    if (take > 0) {
        bool latched = false;
        int rest = length - take;
        // With 10 bytes of room and a record of 30, rest is 20. If FL_LATCHMAX allows that, all 30
        // go out with the buffer in one call; otherwise only 10 fill it. The data array must
        // therefore hold FL_BUFFILL + FL_LATCHMAX bytes.
        if ((f->flags & OSD_FLATCH) && rest >= 1 && rest <= FL_LATCHMAX) {
            take = length;  // the record goes whole into the slack
            latched = true;
        }
        memcpy(b->data + b->count, p, static_cast<size_t>(take));
        b->count += take;
        left_room = latched ? 0 : room - take;
    }
    if (left_room == 0) {
        if (fl_rawwrite(f, b->data, b->count) < 0) return -1;
        b->count = 0;
    }
    int left = length - take;
    if (left > 0) {
        // Whole multiples of FL_BUFFILL bypass the buffer. The remainder is shorter than one chunk
        // and fits the buffer, which was emptied above.
        int direct = left / FL_BUFFILL * FL_BUFFILL;
        if (direct > 0 && fl_rawwrite(f, p + take, direct) < 0) return -1;
        memcpy(b->data, p + take + direct, static_cast<size_t>(left - direct));
        b->count = left - direct;
    }
    b->cursor = b->count;
    return length;
}

int fl_flush(osd_file *f) {
    if (!f) return refuse(__LINE__, "NULL parameter.");
    if (!usable(f)) return refuse(__LINE__, "Argument error, invalid file pointer.");
    if (!f->buf) return refuse(__LINE__, "File mode error, flush on non-buffered file.");
    fl_buffer *b = f->buf;
    if (b->count == 0 || (f->flags & OSD_FREAD)) return 0;
    int n = b->count;
    if (fl_rawwrite(f, b->data, n) < 0) return refuse(__LINE__, "Error writing file during flush.");
    b->count = 0;
    b->cursor = 0;
    return n;
}

int fl_setmode(osd_file *f, int mode, int on) {
    if (!f) return refuse(__LINE__, "NULL parameter.");
    uint32_t flag;
    if (mode == FL_MODE_BUFFER) {
        if (on && !f->buf) return refuse(__LINE__, "File mode error, trying to enable buffering non-buffered file.");
        flag = OSD_FBUFFER;
    } else if (mode == FL_MODE_LATCH) {
        if (on && !(f->flags & OSD_FLATCHVAL))
            return refuse(__LINE__, "File mode error, trying to enable latching non-latched file.");
        flag = OSD_FLATCH;
    } else {
        return refuse(__LINE__, "File mode error, trying to change unsupported file mode.");
    }
    // Switching buffering off does not write out held bytes; without a flush first, later direct
    // writes reach the file ahead of them.
    if (on)
        f->flags |= flag;
    else
        f->flags &= ~flag;
    return 0;
}

int fl_close(osd_file *f) {
    if (!f) return refuse(__LINE__, "NULL parameter.");
    if (!usable(f)) return refuse(__LINE__, "Argument error, invalid file pointer.");
    // A successful flush returns a byte count, so only a negative result is a failure. The return
    // then comes before the descriptor is closed, and the object stays with the caller.
    if ((f->flags & OSD_FWRITE) && f->buf && fl_flush(f) < 0) {
        dg_prterr();
        dg_clrerr();
        return refuse(__LINE__, "Error flushing file during close.");
    }
    if (osd_close(f) < 0) {
        dg_prterr();
        dg_clrerr();
        return refuse(__LINE__, "Error closing OSD file structure.");
    }
    f->flags &= ~static_cast<uint32_t>(OSD_FINUSE);
    fl_free(f);
    return 0;
}

int fl_read(osd_file *f, void *buf, int size, int min) {
    if (!f || !buf) return refuse(__LINE__, "NULL parameter.");
    if (!usable(f) || size < 0) return refuse(__LINE__, "Argument error, invalid file pointer.");
    if (f->flags & OSD_FWRITE) return refuse(__LINE__, "Mode error, read from file opened for write.");
    if (size == 0) return 0;
    if (!(f->flags & OSD_FBUFFER) || !f->buf) return osd_read(f, buf, size, min);
    char *out = static_cast<char *>(buf);
    fl_buffer *b = f->buf;
    if (b->count >= size) {
        memcpy(out, b->data + b->cursor, static_cast<size_t>(size));
        b->cursor += size;
        b->count -= size;
        return size;
    }
    // With 10 bytes held, size 50 and min 20, got is 10, need 10 and rest 40. If the refill brings
    // 100 bytes, 40 go to the caller, cursor becomes 40, count 60, and 50 is returned.
    int got = b->count;
    memcpy(out, b->data + b->cursor, static_cast<size_t>(got));
    b->cursor = 0;
    b->count = 0;
    int need = min - got < 0 ? 0 : min - got;
    int rest = size - got;
    if (rest > FL_BUFFILL) {
        int r = osd_read(f, out + got, rest, need);
        return r < 0 ? -1 : got + r;
    }
    // osd_read stops at the end of the file; fewer bytes than asked for
    // come back as a failure there.
    int r = osd_read(f, b->data, FL_BUFFILL, need);
    if (r < 0) return -1;
    int n = r < rest ? r : rest;
    memcpy(out + got, b->data, static_cast<size_t>(n));
    b->cursor = n;
    b->count = r - n;
    return got + n;
}

// The hooks never follow their pointers, but arguments are still evaluated at each call.
int dbg_printf(const char *, ...) { return 0; }
int dbg_printn(const void *, long) { return 0; }
int dbg_printp(const void *) { return 0; }
int dbg_prints(const char *) { return 0; }
