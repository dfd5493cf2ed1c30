/*
 * Logs a user in to the arrays that ask for it and keeps the outcome in a cache file per user and
 * array. For each such unit cmddev_auth first tries the cache file and has the array confirm it;
 * otherwise it takes user and password from the caller or the console, logs in and writes the
 * file. The masks of these units are ANDed into record 0, which ends up with the rights they have
 * in common. cmddev_logout uses the same files to find the sessions to end.
 */
#include "commands/userauth.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "commands/ctlmain.h"
#include "daemonlink/authreq.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/rdevt.h"
#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/runstate.h"
#include "foundation/sdaxofl.h"
#include "foundation/sdaxowin.h"
#include "foundation/shellutil.h"
#include "foundation/timer.h"
#include "platform/file.h"
#include "platform/sysinfo.h"

namespace {

constexpr int LOGIN_MIN_TICKS = 18000;  // a login may take the array up to 180 s
constexpr int POLL_TICKS = 30;          // 300 ms between status polls
constexpr int CACHE_READ_MAX = 4097;    // one byte more than any valid file
constexpr const char *AUTH_DIR = "\\DAXOM\\usr\\var";

// The first answers stay until they are wiped, and later ones do not replace them. Only requests
// for serial 0 read them back.
struct state {
    char user[USR_AUTH_TEXT_MAX + 1] = {};      // remembered answers
    char password[USR_AUTH_TEXT_MAX + 1] = {};
};
state g;

// dst needs max + 1 bytes; a longer source is cut, and the result is terminated either way.
void copy_cut(char *dst, const char *src, size_t max) {
    size_t n = std::strlen(src);
    if (n > max) n = max;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The remembered answers are cleared when the process ends.
void forget_answers() {
    auth_wipe(g.user, sizeof g.user);
    auth_wipe(g.password, sizeof g.password);
}
void remember_password(const char *password) {
    static bool hooked = false;
    if (!hooked) hooked = std::atexit(forget_answers) == 0;
    copy_cut(g.password, password, USR_AUTH_TEXT_MAX);
}

// A part of the cache file name may not lead out of the cache directory.
bool name_part_ok(const char *s) {
    return std::strpbrk(s, "\\/:") == nullptr && std::strstr(s, "..") == nullptr;
}

bool inhibit_prompt() { return plat::env_get("DAXOC_INH_INMD") != nullptr; }

// Reads one console line into rec; the first word or null.
const char *read_word(argv_rec *rec) {
    fgets_argv(stdin, "qry_usr_password", rec);  // a last line without a newline counts too
    return rec->word_count >= 2 ? rec->words[1] : nullptr;
}

// Echo stays off only while the password line is read; a signal in that
// window switches it on again before the process goes its way.
void (*g_prev_int)(int) = nullptr;
void (*g_prev_term)(int) = nullptr;
void echo_restore_on_signal(int sig) {
    // setconecho takes 0 for echo on and 1 for off. The old handlers go back before the signal is
    // passed on, so the raise at the end does not land in this handler again.
    setconecho(0);
    os_signal(SIGINT, g_prev_int, nullptr);
    os_signal(SIGTERM, g_prev_term, nullptr);
    // The handler that was there takes the signal over in this same
    // context, rather than a second delivery raised from inside a handler.
    void (*prev)(int) = sig == SIGINT ? g_prev_int : g_prev_term;
    if (prev == SIG_IGN) return;
    if (prev != SIG_DFL && prev != SIG_ERR && prev)
        prev(sig);
    else
        std::raise(sig);
}
struct echo_off_guard {
    // Handlers go in before echo goes off, and the destructor turns echo on before it takes them
    // out, so echo is not off without a handler in place.
    echo_off_guard() {
        os_signal(SIGINT, echo_restore_on_signal, &g_prev_int);
        os_signal(SIGTERM, echo_restore_on_signal, &g_prev_term);
        setconecho(1);
    }
    ~echo_off_guard() {
        setconecho(0);
        os_signal(SIGINT, g_prev_int, nullptr);
        os_signal(SIGTERM, g_prev_term, nullptr);
    }
};

// Reads little-endian words on any host: bytes 01 02 03 04 give 0x04030201. One to three bytes
// left at the end are not counted, so auth_cache_read first demands a multiple of 4.
uint32_t xor_words(const uint8_t *p, int n) {
    uint32_t x = 0;
    for (int i = 0; i + 4 <= n; i += 4)
        x ^= static_cast<uint32_t>(p[i]) | (static_cast<uint32_t>(p[i + 1]) << 8) |
             (static_cast<uint32_t>(p[i + 2]) << 16) | (static_cast<uint32_t>(p[i + 3]) << 24);
    return x;
}

// The four values of the unit kept in its record; the unit's flags out.
int query_unit(int unit, usr_auth_rec *rec, uint32_t *flags, int *serial) {
    evt_unitstat st{};
    int rc = cm_evtstatdv(ctl_runstate().copymode, unit, -1, &st);
    if (rc < 0) return rc;
    rec->array_type = st.arrtype;
    rec->mc_version = st.mcver;
    rec->unit_kind = st.ukind;
    rec->unit_word = static_cast<int16_t>(st.uword);
    *flags = st.uflags;
    *serial = st.serial;
    return 0;
}

void and_masks(usr_auth_rec *into, const usr_auth_rec *from) {
    for (size_t i = 0; i < sizeof into->masks; i++) into->masks[i] &= from->masks[i];
}

// Fresh records for a request on `unit` (every one of `units` when negative)
// and the range of units it covers.
int prepare_units(int units, int unit, usr_auth_rec **recs, int *first, int *last) {
    *recs = usr_auth_records(units);
    if (!*recs) {
        ctl_errmsg("cmddev_auth() : malloc for Units failed.\n");
        return EX_ENOMEM;
    }
    *first = unit < 0 ? 0 : unit;
    *last = unit < 0 ? units - 1 : unit;
    // With 4 records and unit 4, first is 4 and last is -1, so the loops in the callers run no
    // rounds.
    if (unit >= usr_auth_count()) *last = -1;  // a unit outside the table has no record to fill
    return 0;
}

// The unit's values into its record and its serial out: 1 when the unit asks
// for a login, 0 when not, negative on failure.
int login_unit(int u, usr_auth_rec *r, int *serial) {
    uint32_t uflags = 0;
    int rc = query_unit(u, r, &uflags, serial);
    if (rc < 0) return rc;
    return (uflags & EVT_UF_LOGIN) ? 1 : 0;
}

}  // namespace

void usr_auth_reset() {
    usr_auth_records_reset();
    forget_answers();
}

// The stored check word, bytes 12 to 15, is XORed in twice and so drops out. Once the result is
// stored there, the whole file XORs to 0, which is what the reader tests: if the other words give
// 0x5A, the check is 0x5A too.
uint32_t auth_cache_checkword(const uint8_t *file) {
    uint32_t stored = xor_words(file + 12, 4);
    return xor_words(file, USR_AUTH_FILE_LEN) ^ stored;
}

// Host h, user u and serial 12 give the name h_u_12, or h_u_7_12 with DAXOC_AUTH_UID set to 7. The
// result is -1 if name_part_ok refuses a part or the path does not fit, so a shortened path is not
// used.
int auth_cache_path(int serial, char *buf, size_t size) {
    std::string host = id_host();
    const char *user = os_getuser(nullptr)->name;
    const char *uid = plat::env_get("DAXOC_AUTH_UID");
    if (!name_part_ok(host.c_str()) || !name_part_ok(user) || (uid && !name_part_ok(uid)))
        return -1;
    const char *dir = osd_rootpath(AUTH_DIR);
    int n = uid ? std::snprintf(buf, size, "%s\\%s_%s_%s_%d", dir, host.c_str(), user, uid, serial)
                : std::snprintf(buf, size, "%s\\%s_%s_%d", dir, host.c_str(), user, serial);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

// Returns the number of bytes copied into rec, or 0 for any failure. rec is written only after the
// tests have passed, and callers compare the count with USR_AUTH_FILE_LEN.
int auth_cache_read(int serial, usr_auth_rec *rec, int length) {
    char path[sizeof rec->path];
    if (auth_cache_path(serial, path, sizeof path) < 0) return 0;
    // Only a plain file of this user that no one else may write holds
    // rights worth taking; anything else (a link, a pipe, a file another
    // user made or could change) counts as no cache.
    osd_file f{-1};
    f.fd = plat::fs_open_private(path, plat::FS_RDONLY);
    if (f.fd < 0) return 0;
    uint8_t buf[CACHE_READ_MAX];
    int n = 0;
    // A read may bring fewer bytes than asked for, so it is repeated. A file of 4097 bytes or more
    // fills the buffer and is refused below; 4096 is still within the limit.
    while (n < CACHE_READ_MAX) {
        int r = osd_read(&f, buf + n, CACHE_READ_MAX - n, 0);
        if (r <= 0) break;
        n += r;
    }
    osd_close(&f);
    if (n >= CACHE_READ_MAX || n < USR_AUTH_FILE_LEN || n % 4 != 0) {
        ctl_errmsg("[WARNING] : couldn't certify '%s' due to be unmatched size(%d bytes).\n", path, n);
        return 0;
    }
    if (xor_words(buf, n) != 0) {
        ctl_errmsg("[WARNING] : couldn't certify '%s' due to be modified a few bytes.\n", path);
        return 0;
    }
    char want[sizeof rec->path] = {};
    // The stored path must equal the one just opened over the full zero-padded field, so a file
    // copied to another name counts as no cache.
    std::memcpy(want, path, strnlen(path, sizeof want - 1));
    if (std::memcmp(buf + offsetof(usr_auth_rec, path), want, sizeof want) != 0) {
        char stored[sizeof rec->path + 1] = {};
        std::memcpy(stored, buf + offsetof(usr_auth_rec, path), sizeof rec->path);
        ctl_errmsg("[WARNING] : couldn't certify '%s' due to be modified '%s'.\n", path, stored);
        return 0;
    }
    int take = length < USR_AUTH_FILE_LEN ? length : USR_AUTH_FILE_LEN;
    std::memcpy(rec, buf, take);
    return take;
}

int auth_cache_write(int serial, usr_auth_rec *rec, int length) {
    char path[sizeof rec->path];
    if (auth_cache_path(serial, path, sizeof path) < 0) return 0;
    // A fresh owner-only file: whatever stood at the name (a link, a file
    // someone else made) is removed first, and the exclusive create refuses
    // anything that reappears there.
    if (osd_unlink(path) < 0) return 0;
    osd_file f{-1};
    f.fd = plat::fs_create_private(path, plat::FS_WRONLY);
    if (f.fd < 0) {
        dg_seterr(0, "userauth", __LINE__, "open", "Attempting to open '%s' .", path);
        return 0;
    }
    // Zeroing first gives the padding the reader compares. The check word has to come last,
    // because it covers the path; a change to the record after it would make the file fail the XOR
    // test.
    std::memset(rec->path, 0, sizeof rec->path);
    std::memcpy(rec->path, path, strnlen(path, sizeof rec->path - 1));
    rec->check = 0;
    rec->check = auth_cache_checkword(reinterpret_cast<const uint8_t *>(rec));
    int n = length < USR_AUTH_FILE_LEN ? length : USR_AUTH_FILE_LEN;
    int w = osd_write(&f, rec, n);
    osd_close(&f);
    return w == n ? n : 0;
}

int auth_cache_delete(int serial) {
    char path[256];
    if (auth_cache_path(serial, path, sizeof path) == 0) osd_unlink(path);
    return 1;
}

// Serial 0 stands for all arrays and may be answered from memory. Both buffers need
// USR_AUTH_TEXT_MAX + 1 bytes. The result is 1 only when both are filled; on 0 the user text may
// already have been written.
int qry_usr_password(int serial, char *user, char *password) {
    if (ctl_runstate().windowless) {
        if (serial == 0 && g.user[0] && g.password[0]) {
            copy_cut(user, g.user, USR_AUTH_TEXT_MAX);
            copy_cut(password, g.password, USR_AUTH_TEXT_MAX);
            return 1;
        }
        return 0;
    }
    auto line = std::make_unique<argv_rec>();
    if (serial != 0 || !g.user[0]) {
        if (inhibit_prompt()) {
            dg_log("User was required on disabling interactive mode on Serial#(%d).\n", serial);
            ctl_errmsg("User was required on disabling interactive mode on Serial#(%d).\n", serial);
            return 0;
        }
        if (serial != 0)
            std::printf("User for Serial#[%d] : ", serial);
        else
            std::printf("User for ALL array : ");
        std::fflush(stdout);
        const char *w = read_word(line.get());
        if (!w) return 0;
        copy_cut(user, w, USR_AUTH_TEXT_MAX);
        if (!g.user[0]) copy_cut(g.user, user, USR_AUTH_TEXT_MAX);
    } else {
        copy_cut(user, g.user, USR_AUTH_TEXT_MAX);
    }
    if (serial == 0 && g.password[0]) {
        copy_cut(password, g.password, USR_AUTH_TEXT_MAX);
        return 1;
    }
    if (inhibit_prompt()) {
        dg_log("Password was required on disabling interactive mode on Serial#(%d).\n", serial);
        ctl_errmsg("Password was required on disabling interactive mode on Serial#(%d).\n", serial);
        return 0;
    }
    std::printf("Password : ");
    std::fflush(stdout);
    const char *w;
    {
        // The inner block ends the guard right after this read, so echo is off for the password
        // line alone. The newline printed next replaces the Enter that was not echoed.
        echo_off_guard guard;
        w = read_word(line.get());
    }
    std::printf("\n");
    std::fflush(stdout);
    int ok = 0;
    if (w) {
        copy_cut(password, w, USR_AUTH_TEXT_MAX);
        if (!g.password[0]) remember_password(password);
        ok = 1;
    }
    auth_wipe(line->line, sizeof line->line);
    return ok;
}

// A result of 1 means the login is still pending. A return of 0 says only that the waiting is
// over, so the caller must still look at rec->result. With 18000 ticks and 30 between polls there
// are about 600 polls at most.
int auth_login_wait(const char *cmd, int unit, usr_auth_rec *rec, int timeout) {
    tm_stamp start{};
    tm_mark(&start);
    int rc = 0;
    while (rec->result == 1 && tm_elapsed(&start) < timeout) {
        rc = lcmd_getauthstat_poll(cmd, unit, rec);
        if (rc != 0) return rc;
        if (rec->result == 1) os_sleep(POLL_TICKS);
    }
    if (rec->result == 1) {
        dg_log("authentication is timeout.\n");
        return EX_EWSTOT;
    }
    return 0;
}

// A record with a handle, such as one read from the cache, has only its state asked for; handle 0
// sends the login. With a timeout of 0 there is no wait, even if the result is still 1.
int auth_login_once(const char *cmd, int unit, usr_auth_rec *rec, int timeout) {
    int rc;
    if (rec->hdl != 0) {
        rc = lcmd_getauthstat(cmd, unit, rec);
    } else {
        rc = lcmd_loginauth(cmd, unit, rec);
        auth_wipe(rec->password, sizeof rec->password);  // no later request needs it
    }
    if (rc == 0 && timeout != 0 && rec->result == 1) rc = auth_login_wait(cmd, unit, rec, timeout);
    return rc;
}

int auth_login(const char *cmd, int unit, usr_auth_rec *rec, int timeout) {
    // A caller's 3000 becomes 18000, while 20000 stays.
    if (timeout < LOGIN_MIN_TICKS) timeout = LOGIN_MIN_TICKS;
    return auth_login_once(cmd, unit, rec, timeout);
}

// The timeout is not used: the 0 passed on asks once without waiting.
int auth_check(const char *cmd, int unit, usr_auth_rec *rec, int timeout) {
    return auth_login_once(cmd, unit, rec, 0);
}

int auth_logout(const char *cmd, int unit, usr_auth_rec *rec) { return lcmd_logoutauth(cmd, unit, rec); }

int cmddev_auth(const char *cmd, usr_auth_rec **out, int flags, int units, const char *user,
                const char *password, int unit, int timeout) {
    int first, last;
    usr_auth_rec *recs = nullptr;
    int rc = prepare_units(units, unit, &recs, &first, &last);
    if (rc < 0) return rc;
    // All ones is the neutral start for the ANDs below. For unit 0, r is this same record, so that
    // unit has to come first, or its own values could replace what was gathered.
    std::memset(recs[0].masks, 0xFF, sizeof recs[0].masks);
    bool failed = false;
    std::string host = id_host();
    for (int u = first; u <= last; u++) {
        usr_auth_rec *r = &recs[u];
        int serial = 0;
        rc = login_unit(u, r, &serial);
        if (rc < 0) return rc;
        if (rc == 0) continue;

        bool cached = !(flags & AUTH_F_NOCACHE) &&
                      auth_cache_read(serial, r, USR_AUTH_FILE_LEN) == USR_AUTH_FILE_LEN;
        if (!cached) {
            if (!user && (flags & AUTH_F_ASKONLY)) {
                ctl_outmsg("%s : Authentication is needed for serial#(%d).\n", cmd, serial);
                return 1;
            }
            bool have = true;
            if (!user) {
                // With AUTH_F_ALLARRAY the serial passed is 0, so one remembered pair of answers
                // can serve the arrays in turn.
                have = qry_usr_password((flags & AUTH_F_ALLARRAY) ? 0 : serial, r->user,
                                        r->password) == 1;
            } else {
                copy_cut(r->user, user, USR_AUTH_TEXT_MAX);
                copy_cut(r->password, password ? password : "", USR_AUTH_TEXT_MAX);
            }
            if (have) {
                copy_cut(r->host, host.c_str(), sizeof r->host - 1);
                r->serial = serial;
                rc = auth_login(cmd, u, r, timeout);
                // Has to stay ahead of auth_cache_write, which puts the record's leading bytes on
                // disk as they stand.
                auth_wipe(r->password, sizeof r->password);
                if (rc != 0) return rc;
                if (r->result != 0) {
                    dg_log("User authentication has failed(stat = %d) on Serial#(%d).\n", r->result,
                           serial);
                    ctl_errmsg("%s : User authentication has failed(stat = %d) on Serial#(%d).\n", cmd,
                            r->result, serial);
                    failed = true;
                } else if (auth_cache_write(serial, r, USR_AUTH_FILE_LEN) != USR_AUTH_FILE_LEN) {
                    dg_prterr();
                    dg_clrerr();
                    dg_log("[WARNING] Couldn't create User file for Serial#(%d).\n", serial);
                    ctl_errmsg("%s : [WARNING] Couldn't create User file for Serial#(%d).\n", cmd,
                            serial);
                }
            } else {
                auth_wipe(r->password, sizeof r->password);
                failed = true;
            }
        } else {
            int crc = auth_check(cmd, u, r, timeout);
            if (crc != 0) {
                dg_log("User verification for Serial#(%d) was skipped with (RC = %d).\n", serial, crc);
                ctl_errmsg("%s : User verification for Serial#(%d) was skipped.\n", cmd, serial);
                // The array has not confirmed the session: the cached rights
                // are not taken on trust.
                std::memset(r->masks, 0, sizeof r->masks);
                std::memset(r->rsg_bitmap, 0, sizeof r->rsg_bitmap);
            } else if (r->result != 0) {
                dg_log("Authenticated user has failed(stat = %d) on Serial#(%d).\n", r->result, serial);
                ctl_errmsg("%s : Authenticated user has failed(stat = %d) on Serial#(%d).\n", cmd,
                        r->result, serial);
                auth_cache_delete(serial);
                failed = true;
            }
        }
        // Failed units count here too. After a skipped verification the zeroed masks leave record
        // 0 without rights, although that alone does not change the return code.
        and_masks(&recs[0], r);
    }
    *out = recs;
    return failed ? EX_ENAUTH : 0;
}

// A unit without a complete cache file is passed over, as there is no session to name. out is set
// before the loop, so the caller has the records even when a unit's error ends it early.
int cmddev_logout(const char *cmd, usr_auth_rec **out, int units, int unit) {
    int first, last;
    usr_auth_rec *recs = nullptr;
    int rc = prepare_units(units, unit, &recs, &first, &last);
    if (rc < 0) return rc;
    *out = recs;
    for (int u = first; u <= last; u++) {
        usr_auth_rec *r = &recs[u];
        int serial = 0;
        rc = login_unit(u, r, &serial);
        if (rc < 0) return rc;
        if (rc == 0) continue;
        if (auth_cache_read(serial, r, USR_AUTH_FILE_LEN) != USR_AUTH_FILE_LEN) continue;
        rc = auth_logout(cmd, u, r);
        if (rc != 0) return rc;
        // Comes after the logout has succeeded: on an error above, the file is still there and the
        // command can be repeated.
        auth_cache_delete(serial);
        ctl_outmsg("%s : User on Serial#(%d) was removed.\n", cmd, serial);
        std::memset(r, 0, sizeof *r);
    }
    return 0;
}
