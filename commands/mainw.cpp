// The windowless program: no interactive mode and no console prompts; it
// returns the exit code from its entry.
#include "commands/ctlmain.h"
#include "foundation/exitcodes.h"
#include "platform/guientry.h"

namespace {
int windowless_main(int argc, char **argv) { return ex_lowbyte(ctl_entry(argc, argv, true)); }
}  // namespace

TWIN_GUI_ENTRY(windowless_main)
