// Whether a test's host description is in use. The Linux stand-in takes its
// devices from the description DAXO_HOSTDESC names; Windows takes them from
// the system and reads no description.
#pragma once

namespace twintest {

// True when the description DAXO_HOSTDESC names is in use and loads whole.
// False on Windows, where the devices are the system's own. On Linux a
// description that is not named, cannot be read or does not parse is a
// failure of the running test, which names the fault (and false).
bool host_described();

}  // namespace twintest
