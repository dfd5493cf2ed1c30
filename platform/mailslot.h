// Mailslots: one-way message endpoints named \\.\mailslot\NAME. The owner
// creates one and reads whole messages from it; any process may open it for
// writing. A mailslot vanishes with its owner, so being able to open one is
// the sign that its owner lives.
#pragma once

namespace plat {

struct mailslot;  // an owner's read end or a writer's handle

// Outcomes of mailslot_read and mailslot_write.
enum ms_result : int {
    ms_ok = 0,        // one whole message read or written
    ms_empty = 1,     // read: nothing arrived within the read time-out
    ms_broken = 2,    // read: the handle is invalid or at its end
    ms_shortage = 3,  // write: a passing shortage of system resources; worth another try
    ms_failed = -1,   // anything else; err_system() holds the code
};

// Longest name: the stand-in's socket address holds a NUL and the name.
constexpr int ms_name_max = 107;

// Prepares the security descriptor without a DACL, so that any process may
// write to a mailslot created with open_to_all. 0, or -1 with the failing
// call's name ("#InitializeSecurityDescriptor", ...) in *failed_call and
// the system error kept.
int mailslot_opensd(const char **failed_call);

// Creates the mailslot and answers its read end, or null (system error
// kept). Messages up to max_msg bytes; a read waits at most
// read_timeout_ms. open_to_all uses the descriptor of mailslot_opensd.
mailslot *mailslot_create(const char *name, int max_msg, int read_timeout_ms, bool open_to_all);

// Opens an existing mailslot for writing; null when it does not exist or
// cannot be opened (system error kept, nonzero).
mailslot *mailslot_open(const char *name);

// Reads one message into buf. On ms_ok *count is the message's true
// length, which is larger than size when the message did not fit (only
// size bytes are stored then).
int mailslot_read(mailslot *ms, void *buf, int size, int *count);

// True when a message waits to be read, so that a read now would not wait.
bool mailslot_pending(mailslot *ms);

// Writes one message; on ms_ok *written is the count written.
int mailslot_write(mailslot *ms, const void *data, int len, int *written);

// Ends a read end's use without releasing it, safe while another thread
// reads from it: a read waiting now or started later answers ms_broken (on
// Windows a read under way first runs to its time-out). The handle is
// still released by mailslot_close, by its one owner.
void mailslot_shutdown(mailslot *ms);

void mailslot_close(mailslot *ms);

}  // namespace plat
