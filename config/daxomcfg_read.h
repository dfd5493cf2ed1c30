// The daemon's configuration read: daxom.conf located and read, the
// configuration completed from the arrays and the groups' chains built.
#pragma once

#include "config/daxomcfg_rec.h"

int cfg_readconf();
int daxomcfgrdf(const char *path);
void cfg_grp_markmixed(cfg_grp *head, int units, int chain);
int setuidchain(cfg_grp *head, int chain);
