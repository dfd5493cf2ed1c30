// Command log, settings file, version and identity, file naming.
#pragma once

// Builds the command-log header from a copy-mode text (or null) and the
// argument words.
int dg_cmdhdr(const char *mode, int argc, char **argv);
