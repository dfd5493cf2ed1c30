// The operating system's error codes and their texts, as kept in error
// records: the C runtime's errno, the system's last error and the sockets
// library's last error.
#pragma once
#include <string>

namespace plat {

int err_crt();       // errno
int err_system();    // GetLastError on Windows, errno elsewhere
int err_socket();    // WSAGetLastError on Windows, errno elsewhere
void err_set_system(int code);

std::string err_crt_text(int code);
// The system's own message for a code, its line end included; empty when
// the system has no text.
std::string err_system_text(int code);

}  // namespace plat
