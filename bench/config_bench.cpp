// Reading daxom.conf files of 1,000, 10,000 and 50,000 DAXOM_DEV devices
// (groups of 100, each with a DAXOM_INST line) against a floor that reads
// the same file as many times as the reader passes over it (twice) and
// splits every line into its whitespace tokens with a hand loop. Costs are
// per device.
#include <cstdio>
#include <string>

#include "config/daxomcfg_file.h"
#include "foundation/daxodg.h"
#include "pairbench.h"

namespace {

int sink(const char *) { return 1; }
in6_hostent *no_host(const char *) { return nullptr; }

std::string make_conf(int64_t devices) {
    std::string s = "DAXOM_MON\nNONE 34001 1000 3000\nDAXOM_CMD\n\\\\.\\PhysicalDrive1\n";
    char line[160];
    for (int64_t g = 0; g * 100 < devices; g++) {
        snprintf(line, sizeof line, "DAXOM_INST\ngrp%05d 127.0.0.%d 34002\nDAXOM_DEV\n", static_cast<int>(g),
                 static_cast<int>(g % 250 + 1));
        s += line;
        for (int64_t i = g * 100; i < devices && i < (g + 1) * 100; i++) {
            int k = static_cast<int>(i);
            snprintf(line, sizeof line, "grp%05d dev%06d CL1-A %d %d %d\n", static_cast<int>(g), k, k % 16, k % 4096,
                     k % 64);
            s += line;
        }
    }
    return s;
}

// The file of one size, written once.
FILE *conf_file(int64_t devices) {
    FILE *fp = tmpfile();
    if (!fp) return nullptr;
    std::string text = make_conf(devices);
    fwrite(text.data(), 1, text.size(), fp);
    fflush(fp);
    return fp;
}

void reader(benchmark::State &st, int64_t devices) {
    FILE *fp = conf_file(devices);
    if (!fp) return st.SkipWithError("no temporary file");
    dg_setsink(sink, sink);
    cfg_set_resolver(no_host);
    for (auto _ : st) {
        st.PauseTiming();
        daxomcfg_reset();
        rewind(fp);
        st.ResumeTiming();
        int err = 0;
        daxomcfgetent(fp, &err);
        if (err != 0) {
            st.SkipWithError("the reader failed");
            break;
        }
    }
    st.SetItemsProcessed(st.iterations() * devices);
    daxomcfg_reset();
    fclose(fp);
}

// Two passes over the file, every line split into tokens by hand.
void floor_split(benchmark::State &st, int64_t devices) {
    FILE *fp = conf_file(devices);
    if (!fp) return st.SkipWithError("no temporary file");
    char buf[4096];
    for (auto _ : st) {
        long tokens = 0;
        for (int pass = 0; pass < 2; pass++) {
            rewind(fp);
            while (fgets(buf, sizeof buf, fp)) {
                const char *tok[8];
                int n = 0;
                for (char *p = buf; *p;) {
                    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') *p++ = '\0';
                    if (!*p) break;
                    if (n < 8) tok[n++] = p;
                    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
                }
                benchmark::DoNotOptimize(tok);
                tokens += n;
            }
        }
        benchmark::DoNotOptimize(tokens);
    }
    st.SetItemsProcessed(st.iterations() * devices);
    fclose(fp);
}

}  // namespace

int main(int argc, char **argv) {
    bench::pair("config", {1000, 10000, 50000}, reader, floor_split);
    int rc = bench::run(argc, argv);
    dg_setsink(nullptr, nullptr);
    return rc;
}
