// The console: input echo, and whether the standard streams are consoles.
#pragma once

namespace plat {

// Switches echo of console input off (on = false) or on. 1 on success, 0
// when standard input is not a console or its mode cannot be read or set.
int console_echo(bool on);
bool stdin_is_console();

}  // namespace plat
