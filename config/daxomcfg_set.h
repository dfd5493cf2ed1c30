// The settings read from daxom.conf: the DAXOM_MON block and the
// encryption of remote messages.
#pragma once

#include "config/daxomcfg_rec.h"

// The DAXOM_MON values as read (or defaulted): address and service text,
// poll and time-out.
const char *cfg_mon_ipaddr();
const char *cfg_mon_service();
int cfg_mon_poll();
int cfg_mon_timeout();
// The encryption modes (0 PLAIN, 1 CIPHER) of the three DAXOM_ENCMODE
// fields, the cipher list and 1 when server authentication is off. Safe
// from any thread and before a read: nothing read means plain, "" and 0.
int cfg_enc_mode();
int cfg_enc_mode2();
int cfg_enc_mode3();
const char *cfg_enc_cipher();
int cfg_enc_noserverauth();
// The encryption settings themselves, for the reader and tests to fill.
cfg_enc *cfg_enc_block();
// DAXOM_CMD lines read, one unit each: the count of units in use.
int cfg_cmd_linecount();
