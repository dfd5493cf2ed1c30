#include "commands/daxopprc.h"
#include "commands/exitcodes.h"
int pairop_create_resync(const char *, pairop_req *) { return EX_UNWCMD; }
