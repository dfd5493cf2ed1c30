/*
 * Maps mode 1 to echo off and other values to on.
 */
#include "foundation/sdaxowin.h"
#include "platform/console.h"

int setconecho(int mode) { return plat::console_echo(mode != 1); }
