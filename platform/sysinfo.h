// Process environment and identity: environment variables, process id,
// user name and host name.
#pragma once
#include <cstddef>
#include <string>

namespace plat {

// The value of an environment variable, nullptr when it is not set. The
// pointer stays valid until the variable is changed.
const char *env_get(const char *name);
// Sets (value non-null) or removes (value null) a variable; 0 or -1.
int env_set(const char *name, const char *value);
// The process environment table, NAME=value entries in the runtime's
// order, null-terminated; valid until the environment changes.
char **env_table();

int proc_id();
// The current user's name; false when the system cannot tell.
bool user_name(std::string &out);
// This host's name as the network knows it (the DNS host name, in the
// case the system gives it; it may carry the domain after a '.'); false
// when the system cannot tell.
bool host_name(std::string &out);
// This host's name as the sockets library reports it (gethostname, after
// the library's start-up where it needs one); false when it cannot tell.
bool sock_host_name(std::string &out);

}  // namespace plat
