// Device descriptors and -x words come from the command line and from
// programs built on the shell. The input is lines: the first is tried as a
// descriptor and as a number range, the rest are the words of one -x call.
// Sub-commands that would sleep, change the environment or run the mount
// tool are left out; scans run only over small ranges, on an empty host.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "commands/ctlmain.h"
#include "commands/shellx.h"
#include "commands/xutil.h"
#include "foundation/daxodg.h"
#include "platform/sysinfo.h"

namespace {

bool setup() {
    // A description that cannot be read is an empty host: nothing of the
    // real machine is touched.
    plat::env_set("DAXO_HOSTDESC", "/nonexistent/xutil_fuzz_host.txt");
    ctl_setmsgon(0);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setup();
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n' || text[i] == '\0') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    descr_identity(lines[0].c_str(), "fuzz");
    int low = 0, high = 0;
    x_range(lines[0].c_str(), &low, &high);

    std::vector<std::string> words = {"twinexpect", "x"};
    words.insert(words.end(), lines.begin() + 1, lines.end());
    if (words.size() > 2) {
        static const char *const skip[] = {"sleep", "setenv", "usetenv", "umount", "umountd"};
        for (const char *s : skip)
            if (words[2] == s) return 0;
        if ((words[2] == "findcmddev" || words[2] == "drivescan" || words[2] == "portscan") && words.size() > 3 &&
            x_range(words[3].c_str(), &low, &high) == 0 && static_cast<int64_t>(high) - low > 64)
            return 0;
    }
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    x_dispatch(static_cast<int>(words.size()), argv.data());
    dg_clrerr();
    return 0;
}
