// Result codes: the 64-row table of code names, messages and cause/action
// texts, shared by every layer.
#pragma once
#include <cstddef>

// A negative result -n names row n of the table. Row 0 (and rows 59 to 63)
// is the unknown-code row; it has no result code of its own.
enum : int {
    EX_COMERR = -1,
    EX_REQARG = -2,
    EX_INVARG = -3,
    EX_UNWOPT = -4,
    EX_ATTDAX = -5,
    EX_ATTDBG = -6,
    EX_INVNAM = -7,
    EX_OPTINV = -8,
    EX_ENOENT = -9,
    EX_ENODEV = -10,
    EX_ENOMEM = -11,
    EX_ERANGE = -12,
    EX_ENAMLG = -13,
    EX_ENORMT = -14,
    EX_INVMOD = -15,
    EX_INVCMD = -16,
    EX_ENOGRP = -17,
    EX_UNWCOD = -18,
    EX_CMDIOE = -19,
    EX_ENQVOL = -20,
    EX_EVOLCE = -21,
    EX_EWSUSE = -22,
    EX_EWSTOT = -23,
    EX_EWSLTO = -24,
    EX_ESTMON = -25,
    EX_UNWCMD = -26,
    EX_INCSTG = -27,
    EX_INVSTP = -28,
    EX_ENLDEV = -29,
    EX_INVRCD = -30,
    EX_VOLCUR = -31,
    EX_VOLCUE = -32,
    EX_VOLCRE = -33,
    EX_INVVOL = -34,
    EX_CMDRJE = -35,
    EX_INVMUN = -36,
    EX_ENOUNT = -37,
    EX_ENQSER = -38,
    EX_ENOCTG = -39,
    EX_EXTCTG = -40,
    EX_ENXCTG = -41,
    EX_ENQCTG = -42,
    EX_ENPERM = -43,
    EX_ENQSIZ = -44,
    EX_ERPERM = -45,
    EX_ENOSUP = -46,
    EX_ESVOLD = -47,
    EX_EPRORT = -48,
    EX_ESPERM = -49,
    EX_ENOPOL = -50,
    EX_ENOOBJ = -51,
    EX_ENQCLP = -52,
    EX_EPPERM = -53,
    EX_ENAUTH = -54,
    EX_EGPERM = -55,
    EX_EACCES = -56,
    EX_CTXCHK = -57,
    EX_CHGOBJ = -58,
};

constexpr int EX_ROWS = 64;

// Row of the table for a negative result: n for -n in 1..63, else 0.
int ex_row(int result);
// "[EX_...] text" of a result's row.
const char *ex_message(int result);
// The cause/action text of a result's row as stored (with any "%s"
// placeholder unfilled).
const char *ex_causetext(int result);
// The cause/action text with its placeholder replaced by logroot (the text
// itself is never used as a format). Returns the length it needed, as
// snprintf does; the output is always terminated when size > 0.
size_t ex_causefill(int result, const char *logroot, char *out, size_t size);
// The process exit code of a result: its low byte, 0..255; a negative
// result whose low byte is 0 gives 255, so that a failure never exits 0.
int ex_lowbyte(int result);

