// A stand-in for the system's mountvol.exe, for tests and the Linux build.
//
// Without arguments it lists the volumes and their mount points in the
// system tool's layout (CRLF line ends): from the volume records of the
// host description named by DAXO_HOSTDESC (see platform/posix/dosdev.cpp),
// else from the host's own volumes. DAXO_MOUNTVOL_LISTING names a file
// whose bytes are written instead, unchanged.
// With arguments (mount or unmount) it changes nothing and exits with
// DAXO_MOUNTVOL_RC (0 when unset).
// DAXO_MOUNTVOL_ARGS names a file to which every run appends its arguments,
// one a line, followed by a line "--".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/childproc.h"
#include "platform/dosdev.h"
#include "platform/posix/hostdesc.h"
#include "platform/sysinfo.h"

namespace {

bool described_volumes(std::vector<plat::dosdev_volume> &out) {
    std::vector<plat::hostdesc::record> recs;
    std::string err;
    int rc = plat::hostdesc::load(recs, &err);
    if (rc < 0) {
        fprintf(stderr, "mountvol: %s\n", err.c_str());
        return true;
    }
    if (rc == 0) return false;
    for (auto &r : recs) {
        if (r.kind != "volume" || r.fields.size() < 2) continue;
        plat::dosdev_volume v{r.fields[0], r.fields[1], {}};
        v.mounts.assign(r.fields.begin() + 2, r.fields.end());
        out.push_back(std::move(v));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    plat::stdout_binary();
    if (const char *log = plat::env_get("DAXO_MOUNTVOL_ARGS")) {
        if (FILE *f = fopen(log, "ab")) {
            for (int i = 1; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
            fputs("--\n", f);
            fclose(f);
        }
    }
    if (argc > 1) {
        const char *rc = plat::env_get("DAXO_MOUNTVOL_RC");
        return rc ? atoi(rc) : 0;
    }
    if (const char *listing = plat::env_get("DAXO_MOUNTVOL_LISTING")) {
        FILE *f = fopen(listing, "rb");
        if (!f) return 1;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
        fclose(f);
        return 0;
    }
    std::vector<plat::dosdev_volume> vols;
    if (!described_volumes(vols)) plat::dosdev_volumes(vols);
    fputs("Lists, mounts and unmounts volume mount points (test stand-in).\r\n\r\n", stdout);
    fputs("MOUNTVOL [directory volume | directory /D | directory /P]\r\n\r\n", stdout);
    fputs("Volumes and their current mount points:\r\n\r\n", stdout);
    for (auto &v : vols) {
        printf("    %s\r\n", v.name.c_str());
        if (v.mounts.empty()) fputs("        *** NO MOUNT POINTS ***\r\n", stdout);
        for (auto &m : v.mounts) printf("        %s\r\n", m.c_str());
        fputs("\r\n", stdout);
    }
    return 0;
}
