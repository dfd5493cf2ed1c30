// The array simulator: serves the command devices of the arrays in a
// description file (over their local paths, or with -O 1 over the
// out-of-band front end), records every command it runs, takes state changes
// and faults on its control channel and ends by itself after its longest
// life. Formats in README.md.
//
//   fakearray -f DESCRIPTION -H FRAGMENT [-r RECORD] [-R READY] [-t SECONDS] [-O 0|1]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "ipfront.h"
#include "model.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"
#include "server.h"

namespace {

int usage(const char *why) {
    fprintf(stderr,
            "fakearray: %s\nusage: fakearray -f DESCRIPTION -H FRAGMENT [-r RECORD] [-R READY] [-t SECONDS] "
            "[-O 0|1]\n",
            why);
    return 2;
}

bool write_file(const std::string &path, const std::string &text) {
    // Written beside and renamed, so that a reader never sees half of it.
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!(f << text)) return false;
    }
    std::remove(path.c_str());
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string desc, frag, rec, ready;
    int life = 300;
    bool oob = false;
    for (int i = 1; i < argc; ++i) {
        std::string o = argv[i];
        if (i + 1 >= argc) return usage(("missing value of " + o).c_str());
        const char *v = argv[++i];
        if (o == "-f") desc = v;
        else if (o == "-H") frag = v;
        else if (o == "-r") rec = v;
        else if (o == "-R") ready = v;
        else if (o == "-t") life = atoi(v);
        else if (o == "-O") oob = atoi(v) != 0;
        else return usage(("unknown option " + o).c_str());
    }
    if (desc.empty() || frag.empty()) return usage("-f and -H are required");
    std::ifstream in(desc, std::ios::binary);
    if (!in) return usage(("cannot read " + desc).c_str());
    std::ostringstream ss;
    ss << in.rdbuf();

    fakearray::model m;
    std::string why;
    if (!m.load(ss.str(), why)) return usage(why.c_str());
    FILE *recf = rec.empty() ? nullptr : fopen(rec.c_str(), "ab");
    std::mutex recmu;
    m.on_record = [&](const std::string &line) {
        if (!recf) return;
        std::lock_guard<std::mutex> l(recmu);
        fprintf(recf, "%s\n", line.c_str());
        fflush(recf);
    };
    int code = 0;
    {
        fakearray::server srv(m);
        fakearray::ip_front ip(m);
        // The out-of-band front end serves alone, as it must where the
        // system has no local paths.
        int port = srv.control_open();
        int ipport = oob ? ip.start(plat::UDP_AF_INET) : 0;
        if (port < 0) {
            fprintf(stderr, "fakearray: cannot open the control channel\n");
            code = 3;
        } else if (ipport < 0) {
            fprintf(stderr, "fakearray: cannot open the out-of-band front end\n");
            code = 3;
        } else if (!oob && !srv.start(why)) {
            fprintf(stderr, "fakearray: %s\n", why.c_str());
            code = 3;
        } else if (!write_file(frag, !oob ? srv.fragment() : "# no local command devices\n") ||
                   (!ready.empty() &&
                    !write_file(ready, std::to_string(plat::proc_id()) + " " + std::to_string(port) +
                                           (oob ? " " + std::to_string(ipport) : "") + "\n"))) {
            fprintf(stderr, "fakearray: cannot write %s\n", frag.c_str());
            code = 3;
        } else {
            srv.control_serve(life * 1000);
        }
        ip.stop();
        srv.stop();
    }
    if (recf) fclose(recf);
    return code;
}
