// The console program: started under one of the command names.
#include <cstdlib>

#include "commands/ctlmain.h"
#include "foundation/exitcodes.h"

int main(int argc, char **argv) { exit(ex_lowbyte(ctl_entry(argc, argv, false))); }
