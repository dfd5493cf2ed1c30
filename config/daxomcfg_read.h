// The daemon's configuration read: daxom.conf located and read, the
// configuration completed from the arrays and the groups' chains built.
#pragma once

#include "config/daxomcfg_rec.h"

// Reads the configuration from the file DAXOM_CONF names, else from
// daxom.conf in the Windows directory; 0, or -1 (logged) when the name is
// too long, the directory unknown or the read fails.
int cfg_readconf();
// Reads the configuration from path afresh (tables and units emptied
// first): the file, the encryption settings, every unit's command devices,
// the virtual units and the completion from the arrays, the groups'
// mixed-array flags and per-unit chains. 0, or -1 at the first failing
// step (logged).
int daxomcfgrdf(const char *path);
// Sets each group's mixed flag on the chain: 1 when its devices span
// arrays or, with journals, journal numbers; else 0.
void cfg_grp_markmixed(cfg_grp *head, int units, int chain);
// Builds the per-unit chain of each group on the chain with a CTQM mode:
// one device per array (per journal, with journals). -1 (logged) when a
// group mixes devices with and without a journal, else 0.
int setuidchain(cfg_grp *head, int chain);
