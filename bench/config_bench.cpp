// Reading daxom.conf files of 1,000 and 10,000 DAXOM_DEV devices (groups of
// 100, each with a DAXOM_INST line) against a floor that reads the same
// file twice line by line and splits every line into its tokens. Prints
// the medians of several runs, the ratio to the floor per size and the
// growth of the cost per device from 1,000 to 10,000 devices.
//   config_bench [runs]
// Targets: at most 5 times the floor; per-device cost at 10,000 at most
// 1.25 times that at 1,000.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/daxomcfg.h"
#include "foundation/daxodg.h"

namespace {

int sink(const char *) { return 1; }
in6_hostent *no_host(const char *) { return nullptr; }

std::string make_conf(int devices) {
    std::string s = "DAXOM_MON\nNONE 34001 1000 3000\nDAXOM_CMD\n\\\\.\\PhysicalDrive1\n";
    char line[160];
    for (int g = 0; g * 100 < devices; g++) {
        snprintf(line, sizeof line, "DAXOM_INST\ngrp%05d 127.0.0.%d 34002\nDAXOM_DEV\n", g, g % 250 + 1);
        s += line;
        for (int i = g * 100; i < devices && i < (g + 1) * 100; i++) {
            snprintf(line, sizeof line, "grp%05d dev%06d CL1-A %d %d %d\n", g, i, i % 16, i % 4096, i % 64);
            s += line;
        }
    }
    return s;
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

volatile int g_tokens;  // keeps the floor's splitting from being dropped

double floor_once(FILE *fp) {
    double t = now_ms();
    static char buf[4096];
    char tok[8][128];
    int n = 0;
    for (int pass = 0; pass < 2; pass++) {
        rewind(fp);
        while (fgets(buf, sizeof buf, fp)) n += sscanf(buf, "%127s %127s %127s %127s %127s %127s", tok[0], tok[1], tok[2], tok[3], tok[4], tok[5]);
    }
    g_tokens = n;
    return now_ms() - t;
}

double read_once(FILE *fp) {
    daxomcfg_reset();
    dg_setsink(sink, sink);
    cfg_set_resolver(no_host);
    rewind(fp);
    double t = now_ms();
    int err = 0;
    daxomcfgetent(fp, &err);
    double d = now_ms() - t;
    if (err != 0) fprintf(stderr, "read failed: %d\n", err);
    return d;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 7;
    if (runs < 1) runs = 1;
    double per_dev[2] = {0, 0};
    const int sizes[2] = {1000, 10000};
    for (int k = 0; k < 2; k++) {
        std::string text = make_conf(sizes[k]);
        FILE *fp = tmpfile();
        if (!fp) return 1;
        fwrite(text.data(), 1, text.size(), fp);
        std::vector<double> r, f;
        for (int i = 0; i < runs; i++) {
            f.push_back(floor_once(fp));
            r.push_back(read_once(fp));
        }
        fclose(fp);
        double mr = median(r), mf = median(f);
        per_dev[k] = mr / sizes[k];
        printf("%6d devices: read %.3f ms, floor %.3f ms, ratio %.2f (target <= 5)\n", sizes[k], mr, mf, mr / mf);
    }
    printf("cost per device 10000/1000: %.2f (target <= 1.25)\n", per_dev[1] / per_dev[0]);
    daxomcfg_reset();
    dg_setsink(nullptr, nullptr);
    return 0;
}
