/*
 * Turns a negative result code into operator text and a process exit value. ex_row maps the result
 * to an index of ex_table, and both ex_message and ex_causetext read the table through it, so an
 * unlisted number ends at row 0 instead of outside the array. ex_causefill takes the stored text
 * from ex_causetext and splices the log directory into it within the caller's buffer. ex_lowbyte
 * works on the number alone and does not consult the table. The table is constant and nothing here
 * keeps state between calls, so the functions can be called in any order.
 */
#include "foundation/exitcodes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// One table row. Both pointers refer to string literals, so rows own nothing and the pointers
// handed out by the lookups stay valid for the whole run. The row holds no code number: its
// position in ex_table is the only link to a result.
struct ex_row_text {
    const char *message;
    // A second placeholder would reach the operator unfilled, because ex_causefill replaces the
    // first one and copies everything after it as it stands. A plain percent sign needs no
    // doubling, since the text is copied as bytes and not formatted.
    const char *cause;  // "[Cause ]:...\n[Action]:...\n"; at most one "%s"
};

// Fills row 0 and the spare rows 59 to 63, so each index that has no code of its own still yields
// readable text. Its action names DAXOM_LOG without a placeholder, which means ex_causefill
// returns this text unchanged whatever log directory it is given.
#define EX_UNKNOWN_ROW                                                                          \
    {"[EX_UNWERR] Unknown Error code",                                                          \
     "[Cause ]:This error is a wrongness error code.\n"                                         \
     "[Action]:Please collect the DAXOM error logs(DAXOM_LOG) and trace data,and send them to " \
     "the service personnel.\n"}

// Closing words of the actions that send the operator to the service staff.
#define EX_COLLECT                                                                           \
    "If this trouble doesn't resolve,then collect DAXOM error logs(DAXOM_LOG=%s) and trace " \
    "data,and send them to service personnel.\n"

// Row n must describe result -n, and nothing checks that the name in the text agrees with the
// enum; a row inserted or removed in the middle shifts the meaning of the rows after it. The
// numbers in the comments mark every fifth row to help with counting. To add code -59, replace the
// unknown row at index 59 rather than inserting before it: a 65th initializer does not compile,
// while a missing one leaves null pointers in the last row, which ex_causefill would pass to
// strstr.
const ex_row_text ex_table[EX_ROWS] = {
    EX_UNKNOWN_ROW,
    /* 1 */
    {"[EX_COMERR] Can't be communicated with DAXO manager",
     "[Cause ]:This command failed for communication with DAXO manager.\n"
     "[Action]:Please check if DAXO manager is running by using Unix commands [ps -ef | grep "
     "daxom].\n"},
    {"[EX_REQARG] Required Arg list",
     "[Cause ]:A required argument or option was not specified for this command.\n"
     "[Action]:Please confirm the usage of this command by using the -h option.\n"},
    {"[EX_INVARG] Invalid argument",
     "[Cause ]:An invalid argument was specified for this command.\n"
     "[Action]:Please confirm the usage of this command by using the -h option, and specify "
     "the argument correctly.\n"},
    {"[EX_UNWOPT] Unknown option",
     "[Cause ]:An unknown option was specified for this command.\n"
     "[Action]:Please confirm the options of this command by using the -h option.\n"},
    /* 5 */
    {"[EX_ATTDAX] Can't be attached to DAXO manager",
     "[Cause ]:Couldn't connect with the DAXO manager.\n"
     "[Action]:Please check if DAXO manager is running or if DAXOMINST is set correctly.\n"},
    {"[EX_ATTDBG] Can't be attached to a Debug layer",
     "[Cause ]:Couldn't initialize the debug layer through the DAXO manager.\n"
     "[Action]:Please check if DAXO manager is running, and if the log directory(DAXOC_LOG) "
     "can be made and written.\n"},
    {"[EX_INVNAM] Invalid name of option",
     "[Cause ]:The name of a specified option or its value is invalid.\n"
     "[Action]:Please confirm the option name and its value by using the -h option.\n"},
    {"[EX_OPTINV] A specified option is invalid",
     "[Cause ]:Detected contradiction in information which RAID reported.\n"
     "[Action]:Please collect DAXOM error logs(DAXOM_LOG=%s) and trace data,and send them to "
     "service personnel.\n"},
    {"[EX_ENOENT] No such device or group",
     "[Cause ]:The specified device or group is not defined in the configuration file.\n"
     "[Action]:Please confirm the group and the device in DAXOM_DEV of the configuration "
     "file(DAXOM_CONF) by using the twinshow command.\n"},
    /* 10 */
    {"[EX_ENODEV] No such device",
     "[Cause ]:The specified device is not defined in the configuration file.\n"
     "[Action]:Please confirm the device name in DAXOM_DEV of the configuration "
     "file(DAXOM_CONF) by using the twinshow command.\n"},
    {"[EX_ENOMEM] Not enough core",
     "[Cause ]:Couldn't allocate enough memory for this command.\n"
     "[Action]:Please increase the virtual memory of the system, or stop unnecessary "
     "programs.\n"},
    {"[EX_ERANGE] Result too large",
     "[Cause ]:The value of a specified argument is out of range.\n"
     "[Action]:Please confirm the range of the value by using the -h option.\n"},
    {"[EX_ENAMLG] File name too long",
     "[Cause ]:A file or directory name is too long for this command.\n"
     "[Action]:Please confirm the name and the log directory(DAXOC_LOG)." EX_COLLECT},
    {"[EX_ENORMT] No remote host alive for remote commands or Remote Nolvex Dramo might be "
     "blocked (sleeping) on an existing I/O.",
     "[Cause ]:The remote host didn't answer, or the remote DAXO manager is blocked on an "
     "existing I/O.\n"
     "[Action]:Please check if the remote DAXO manager is running, and confirm the remote host "
     "in the configuration file(DAXOM_CONF) and the network.\n"},
    /* 15 */
    {"[EX_INVMOD] Invalid RAID command mode",
     "[Cause ]:The RAID refused the mode of this command.\n"
     "[Action]:Please confirm the copy mode(DAXO or TOLVAN) of the command and the micro code "
     "of the RAID by using the bayask command." EX_COLLECT},
    {"[EX_INVCMD] Invalid RAID command",
     "[Cause ]:The RAID refused this command as invalid.\n"
     "[Action]:Please confirm the micro code of the RAID by using the bayask command." EX_COLLECT},
    {"[EX_ENOGRP] No such group",
     "[Cause ]:The specified group is not defined in the configuration file.\n"
     "[Action]:Please confirm the group name in DAXOM_DEV of the configuration "
     "file(DAXOM_CONF) by using the twinshow command.\n"},
    {"[EX_UNWCOD] Unknown function code",
     "[Cause ]:The micro code of the RAID doesn't support the function of this command.\n"
     "[Action]:Please confirm the micro code of the RAID by using the bayask command." EX_COLLECT},
    {"[EX_CMDIOE] Control command I/O error",
     "[Cause ]:An I/O to the control/command device failed.\n"
     "[Action]:Please confirm the command device in DAXOM_CMD of the configuration "
     "file(DAXOM_CONF) by using the bayident command." EX_COLLECT},
    /* 20 */
    {"[EX_ENQVOL] Unmatched volume status within the group",
     "[Cause ]:The volumes of the group are not in the same status.\n"
     "[Action]:Please confirm the status of every pair volume of the group by using the "
     "twinshow command.\n"},
    {"[EX_EVOLCE] Pair Volume combination error",
     "[Cause ]:The combination of the volumes of the pair is wrong between the local and the "
     "remote side.\n"
     "[Action]:Please confirm the pair volumes of both sides by using the twinshow command, "
     "and DAXOM_DEV of the configuration file(DAXOM_CONF).\n"},
    {"[EX_EWSUSE] Pair suspended at WAIT state",
     "[Cause ]: Detected a suspended status (PSUE) for the paired volume, before it made it to "
     "the designated status.\n"
     "[Action]:Please Issue the twinrejoin command manually to the identified failed paired "
     "volume to try to recover it.If this trouble doesn't resolve,and then collect the DAXOM "
     "error logs(DAXOM_LOG=%s) and trace data,and send them to the service personnel.\n"},
    {"[EX_EWSTOT] Timeout waiting for specified status",
     "[Cause ]:Detected a time out, before it made it to the designated status.\n"
     "[Action]: Please increase the value of the timeout using the -t option.\n"},
    {"[EX_EWSLTO] Timeout waiting for specified status on the local host",
     "[Cause ]:Detected a time out on the local host, before it made it to the designated "
     "status.\n"
     "[Action]: Please increase the value of the timeout using the -t option.\n"},
    /* 25 */
    {"[EX_ESTMON] DAXOM Monitor stopped",
     "[Cause ]:The monitor of the DAXO manager has stopped.\n"
     "[Action]:Please check if DAXO manager is running, and restart it.\n"},
    {"[EX_UNWCMD] Unknown command",
     "[Cause ]:An unknown command was attempted.\n"
     "[Action]:Please confirm the command name.\n"},
    {"[EX_INCSTG] Inconsistent status in group",
     "[Cause ]:The pair status is inconsistent within the group.\n"
     "[Action]:Please confirm the status of every pair volume of the group by using the "
     "twinshow command.\n"},
    {"[EX_INVSTP] Invalid pair status",
     "[Cause ]:The pair status of the target volume is not valid for this operation.\n"
     "[Action]:Please confirm the pair status by using the twinshow or twinprobe command.\n"},
    {"[EX_ENLDEV] No such LDEV within the RAID",
     "[Cause ]:The specified LDEV doesn't exist within the RAID.\n"
     "[Action]:Please confirm the LDEV by using the baysurvey command, and DAXOM_DEV of the "
     "configuration file(DAXOM_CONF).\n"},
    /* 30 */
    {"[EX_INVRCD] Invalid return code",
     "[Cause ]:The RAID reported a return code that is not valid.\n"
     "[Action]:Please collect DAXOM error logs(DAXOM_LOG=%s) and trace data,and send them to "
     "service personnel.\n"},
    {"[EX_VOLCUR] S-Vol currency error",
     "[Cause ]:The data currency of the S-VOL couldn't be confirmed.\n"
     "[Action]:Please confirm the pair status by using the twinshow command, and resynchronize "
     "the pair by using the twinrejoin command.\n"},
    {"[EX_VOLCUE] Local Volume currency error",
     "[Cause ]:The data currency of the local volume couldn't be confirmed.\n"
     "[Action]:Please confirm the pair status of the local volume by using the twinshow "
     "command.\n"},
    {"[EX_VOLCRE] Local and Remote Volumecurrency error",
     "[Cause ]:The data currency of the local and the remote volume couldn't be confirmed.\n"
     "[Action]:Please confirm the pair status of both volumes by using the twinshow "
     "command.\n"},
    {"[EX_INVVOL] Invalid Volume status",
     "[Cause ]:The status of the volume is not valid for this operation.\n"
     "[Action]:Please confirm the volume status by using the twinshow or twinprobe command.\n"},
    /* 35 */
    {"[EX_CMDRJE] An order to the control/command device was rejected",
     "[Cause ]: An order to the command(control) device failed,or was rejected.\n"
     "[Action]:Please confirm the following items.If this trouble doesn't resolve,then collect "
     "DAXOM error logs(DAXOM_LOG=%s) and Remote DAXOM logs,and send them to service "
     "personnel.\n"
     "(1) Check if the 'DAXO or TOLVAN function' is installed in the RAID.\n"
     "(2) Check if the RCP and LCP are installed in the RAID.\n"
     "(3) Check if the path between the RAID CUs is established by using the maintenance "
     "console.\n"
     "(4) Check if the pair target volume is an appropriate status.\n"},
    {"[EX_INVMUN] Invalid mu# with DAXO/KJ or TOLVAN",
     "[Cause ]:The specified MU# is not valid for DAXO/KJ or TOLVAN.\n"
     "[Action]:Please confirm the MU# in DAXOM_DEV of the configuration file(DAXOM_CONF).\n"},
    {"[EX_ENOUNT] No such RAID unit",
     "[Cause ]:The specified RAID unit is not defined.\n"
     "[Action]:Please confirm the unit ID in DAXOM_CMD of the configuration "
     "file(DAXOM_CONF).\n"},
    {"[EX_ENQSER] Unmatched Serial# vs RAID unitID",
     "[Cause ]:The Serial# of the RAID doesn't match the RAID unit ID.\n"
     "[Action]:Please confirm the order of DAXOM_CMD of the configuration file(DAXOM_CONF) by "
     "using the bayident command.\n"},
    {"[EX_ENOCTG] Not enough CTgroups in RAID",
     "[Cause ]:The RAID has not enough CT groups for this operation.\n"
     "[Action]:Please confirm the CT groups in use by using the twinshow command, and release "
     "the unnecessary ones.\n"},
    /* 40 */
    {"[EX_EXTCTG] Extended CT group across RAIDs ",
     "[Cause ]:The CT group of the group extends across RAIDs.\n"
     "[Action]:Please confirm the RAIDs of the group in DAXOM_DEV of the configuration "
     "file(DAXOM_CONF) by using the twinshow command.\n"},
    {"[EX_ENXCTG] No CTgroups left for OPEN Vol use",
     "[Cause ]:No CT group is left for the OPEN volume use.\n"
     "[Action]:Please confirm the CT groups in use by using the twinshow command, and release "
     "the unnecessary ones.\n"},
    {"[EX_ENQCTG] Unmatched CTGID within the group",
     "[Cause ]:The CTGID of the volumes of the group doesn't match.\n"
     "[Action]:Please confirm the CTGID of every pair volume of the group by using the "
     "twinshow command.\n"},
    {"[EX_ENPERM] Permission denied with the LDEV",
     "[Cause ]:The LDEV is not permitted for this operation.\n"
     "[Action]:Please confirm the protection of the LDEV by using the bayguardshow or "
     "bayguardsurvey command.\n"},
    {"[EX_ENQSIZ] Unmatched volume size for pairing",
     "[Cause ]:The sizes of the volumes for pairing don't match.\n"
     "[Action]:Please confirm the size of both volumes by using the baysurvey command.\n"},
    /* 45 */
    {"[EX_ERPERM] Permission denied with the RAID",
     "[Cause ]:The RAID is not permitted for this operation.\n"
     "[Action]:Please confirm the Serial# and the type of the RAID by using the bayident "
     "command.\n"},
    {"[EX_ENOSUP] Micro code not supported",
     "[Cause ]:The micro code of the RAID doesn't support this function.\n"
     "[Action]:Please confirm the micro code of the RAID by using the bayask command.\n"},
    {"[EX_ESVOLD] SVOL denied due to be disabling",
     "[Cause ]:The S-VOL is disabled for this operation.\n"
     "[Action]:Please confirm the attribute of the S-VOL by using the bayguardshow command.\n"},
    {"[EX_EPRORT] Mode changes denied due to retention time",
     "[Cause ]:The mode change was denied because the retention time has not expired.\n"
     "[Action]:Please confirm the retention time by using the bayguardshow command.\n"},
    {"[EX_ESPERM] Permission denied with the SLPR",
     "[Cause ]:The volume is not permitted within the SLPR of the command device.\n"
     "[Action]:Please confirm the SLPR of the command device and the volume by using the "
     "baysurvey command.\n"},
    /* 50 */
    {"[EX_ENOPOL] Not enough Pool in RAID",
     "[Cause ]:The RAID has not enough pool for this operation.\n"
     "[Action]:Please confirm the pool by using the baysurvey command, and add pool volumes by "
     "using the baysetup command.\n"},
    {"[EX_ENOOBJ] No such Object in the RAID",
     "[Cause ]:The specified object doesn't exist in the RAID.\n"
     "[Action]:Please confirm the object by using the baysurvey command.\n"},
    {"[EX_ENQCLP] Unmatched CLPR with JNL and Volume",
     "[Cause ]:The CLPR of the journal and the volume doesn't match.\n"
     "[Action]:Please confirm the CLPR of the journal and the volume by using the baysurvey "
     "command.\n"},
    {"[EX_EPPERM] Permission denied with the privilege",
     "[Cause ]:The user has not the privilege for this operation.\n"
     "[Action]:Please confirm the role of the user who logged in to the RAID.\n"},
    {"[EX_ENAUTH] Authentication failed with User",
     "[Cause ]:The authentication of the user failed with the RAID.\n"
     "[Action]:Please confirm the user name and the password, and log in again.\n"},
    /* 55 */
    {"[EX_EGPERM] Permission denied with the Resource Group",
     "[Cause ]:The user is not permitted to use the resource group of the volume.\n"
     "[Action]:Please confirm the resource groups of the user by using the baysurvey "
     "command.\n"},
    {"[EX_EACCES] Access denied with Lock/Unlock",
     "[Cause ]:The access was denied by the lock of the resource group.\n"
     "[Action]:Please confirm the lock of the resource group by using the baysetup command, "
     "and retry after it is unlocked.\n"},
    {"[EX_CTXCHK] Context Check error",
     "[Cause ]:The RAID detected a context check error.\n"
     "[Action]:Please retry this command.\n"},
    {"[EX_CHGOBJ] Objects was changed while referring",
     "[Cause ]:The objects were changed by another operation while this command referred to "
     "them.\n"
     "[Action]:Please retry this command after the other operation completes.\n"},
    EX_UNKNOWN_ROW,
    /* 60 */
    EX_UNKNOWN_ROW,
    EX_UNKNOWN_ROW,
    EX_UNKNOWN_ROW,
    EX_UNKNOWN_ROW,
};

#undef EX_UNKNOWN_ROW
#undef EX_COLLECT

}  // namespace

// Every lookup goes through this function, so it is the one place that keeps the table index in
// range. For example -9 gives row 9, the EX_ENOENT row, while 3, 0 and -64 each give row 0.
int ex_row(int result) {
    // The value is widened before it is negated because -INT_MIN does not fit an int and would
    // overflow. In 64 bits it becomes 2147483648, which the range test below then rejects like any
    // other number that is too large.
    int64_t n = -static_cast<int64_t>(result);
    // The lower bound turns away zero and positive results, whose negation is below 1. The upper
    // bound follows EX_ROWS, so it moves with the table size. The cast back to int loses nothing
    // because n is at most 63 there.
    return (n >= 1 && n < EX_ROWS) ? static_cast<int>(n) : 0;
}

// The result is not null for any int, and the caller must not free it. A result of 0 or above also
// gets the unknown-code message, so callers have to tell success from failure before asking for
// text.
const char *ex_message(int result) { return ex_table[ex_row(result)].message; }

// Use this for the raw text only. It may still hold a placeholder, so it must not be passed to
// printf as a format without an argument; ex_causefill produces the finished wording.
const char *ex_causetext(int result) { return ex_table[ex_row(result)].cause; }

// Works in two steps: it first measures the three pieces, head, log directory and tail, then
// copies as much of them as fits. A call with size 0 does not touch out, so it can be used to
// learn the length before allocating; the buffer then needs one byte more for the terminator. With
// result -8 and logroot "/log" the length is that of the stored text plus 2, since four characters
// replace two. The logroot string must not overlap out, because the pieces are moved with memcpy.
size_t ex_causefill(int result, const char *logroot, char *out, size_t size) {
    const char *text = ex_causetext(result);
    // Null here means the row has no placeholder, as with -1. The lines below then treat the whole
    // text as the head and leave the other two pieces empty, so one copy sequence serves both
    // cases.
    const char *mark = strstr(text, "%s");
    // A null directory becomes an empty string, so the placeholder simply disappears from the
    // text. This has to come before strlen and also before the copy, as memcpy must not be given a
    // null source even for zero bytes.
    if (!logroot) logroot = "";
    size_t head = mark ? static_cast<size_t>(mark - text) : strlen(text);
    // Skips the two characters of the placeholder. Without one, text + head is the terminator of
    // the text, which makes the tail an empty string.
    const char *tail = mark ? mark + 2 : text + head;
    // The directory counts only when there is a place for it; otherwise both the returned length
    // and the copy would include a path that the text does not mention.
    size_t rootlen = mark ? strlen(logroot) : 0;
    size_t need = head + rootlen + strlen(tail);
    // Must come before the copying: size is unsigned, so size - 1 would wrap to a huge number for
    // 0 and the limit in put would no longer hold.
    if (size == 0) return need;
    size_t pos = 0;
    // Appends up to n bytes at pos and cuts off what does not fit. Since pos grows by the clamped
    // count, it stays at or below size - 1, so the subtraction for room cannot wrap. Once the
    // buffer is full, later calls copy zero bytes.
    auto put = [&](const char *s, size_t n) {
        // One byte is held back for the terminator. With size 10 the first call has room for 9
        // bytes, which is exactly "[Cause ]:", and the terminator goes to index 9.
        size_t room = size - 1 - pos;
        if (n > room) n = room;
        memcpy(out + pos, s, n);
        pos += n;
    };
    put(text, head);
    put(logroot, rootlen);
    put(tail, strlen(tail));
    // The pieces are copied without their terminators, so this is the only one written. It is
    // within the buffer even after truncation because of the byte kept back in put.
    out[pos] = '\0';
    // Reports the full length and not pos, so a caller detects truncation by a return value equal
    // to or above size.
    return need;
}

// The table codes -1 to -58 leave as 255 down to 198, each with its own value; -9 for example
// becomes 247. Numbers outside that range can coincide, since only eight bits survive: -257 also
// gives 255. A positive multiple of 256 gives 0, because the correction below applies to negative
// results only.
int ex_lowbyte(int result) {
    // The conversion to unsigned is defined modulo 2 to the power 32, so masking a negative number
    // gives the same byte on every platform: -1 becomes 0xFFFFFFFF and then 255.
    int code = static_cast<int>(static_cast<uint32_t>(result) & 0xFFu);
    // A failure must never leave as success: a negative result whose low
    // byte is 0 (a broken daemon's -256, INT_MIN) leaves as 255, the
    // general failure's value.
    return result < 0 && code == 0 ? 255 : code;
}
