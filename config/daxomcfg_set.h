// The settings read from daxom.conf: the DAXOM_MON block and the
// encryption of remote messages.
#pragma once

#include "config/daxomcfg_rec.h"

const char *cfg_mon_ipaddr();
const char *cfg_mon_service();
int cfg_mon_poll();
int cfg_mon_timeout();
int cfg_enc_mode();
int cfg_enc_mode2();
int cfg_enc_mode3();
const char *cfg_enc_cipher();
int cfg_enc_noserverauth();
cfg_enc *cfg_enc_block();
int cfg_cmd_linecount();
