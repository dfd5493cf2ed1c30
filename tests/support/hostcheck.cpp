#include "hostcheck.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/devio.h"
#include "platform/sysinfo.h"
#include "textfile.h"
#ifndef _WIN32
#include "platform/posix/hostdev.h"
#endif

namespace twintest {

bool host_described() {
#ifdef _WIN32
    return plat::dev_described();  // always false: the devices are the system's own
#else
    const char *path = plat::env_get("DAXO_HOSTDESC");
    if (!path || !*path || !plat::dev_described()) {
        ADD_FAILURE() << "no host description: DAXO_HOSTDESC names none";
        return false;
    }
    // The loader takes a malformed file for an empty host, which would
    // show only as devices not found: parse it again here to name the line.
    std::string text = read_all(path);
    if (text.empty()) {
        ADD_FAILURE() << "cannot read the host description " << path << " (or it is empty)";
        return false;
    }
    plat::hostdev::desc d;
    std::string err;
    if (plat::hostdev::parse(text, d, &err) < 0) {
        ADD_FAILURE() << "the host description " << path << " does not load: " << err;
        return false;
    }
    return true;
#endif
}

}  // namespace twintest
