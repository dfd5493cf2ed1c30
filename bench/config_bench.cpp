// Reading daxom.conf files of 1,000, 10,000 and 50,000 DAXOM_DEV devices
// (groups of 100, each with a DAXOM_INST line) against a floor that reads
// the same file as many times as the reader passes over it (twice) and
// splits every line into its whitespace tokens with a hand loop. Costs are
// per device.
//
// Then the look-up of a device by a name in the caller's own buffer (as a
// request names it), in the tables of the same files: cfg_dev_find of names
// found and of names not there, against the name index alone
// (cfg_dev_find_conf) with the same names in the same buffers. Costs are
// per look-up.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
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

// The names one pass of look-ups asks for: kLookups of them, spread evenly
// over the file's devices (found) or not in it at all (missing), in a fixed
// shuffled order. So few that their slots, records and pages stay in the
// caches and the TLB at every size: what grows with the size is the
// look-up's own work.
constexpr int kLookups = 128;

std::vector<std::string> lookup_names(int64_t devices, bool found) {
    std::vector<std::string> v;
    char name[CFG_NAMESZ];
    for (int i = 0; i < kLookups; i++) {
        int64_t k = static_cast<int64_t>(i) * devices / kLookups;
        snprintf(name, sizeof name, found ? "dev%06d" : "nodev%06d", static_cast<int>(k));
        v.emplace_back(name);
    }
    std::shuffle(v.begin(), v.end(), std::mt19937(7));
    return v;
}

// The callers' buffers: one per name, some 512 KiB apart in one reserved
// span, as requests' buffers lie anywhere relative to the records; a single
// buffer would measure only the luck of its one address. The odd part of
// the stride spreads them over the cache's sets. Only the pages written are
// ever resident.
constexpr size_t kBufStride = 512 * 1024 + 67 * 64;

struct caller_bufs {
    char *span = static_cast<char *>(malloc(kBufStride * kLookups));
    ~caller_bufs() { free(span); }
    char *at(int i) const { return span + kBufStride * static_cast<size_t>(i); }
};

using finder = cfg_dev *(*)(const char *);

// Reads the file of that size, then looks each name up through fn from its
// caller's buffer.
void lookups(benchmark::State &st, int64_t devices, bool found, finder fn) {
    FILE *fp = conf_file(devices);
    if (!fp) return st.SkipWithError("no temporary file");
    dg_setsink(sink, sink);
    cfg_set_resolver(no_host);
    daxomcfg_reset();
    int err = 0;
    daxomcfgetent(fp, &err);
    fclose(fp);
    if (err != 0) return st.SkipWithError("the reader failed");
    caller_bufs bufs;
    if (!bufs.span) return st.SkipWithError("no memory for the callers' buffers");
    std::vector<std::string> names = lookup_names(devices, found);
    for (int i = 0; i < kLookups; i++) {
        memcpy(bufs.at(i), names[i].c_str(), names[i].size() + 1);
        if ((fn(bufs.at(i)) != nullptr) != found) return st.SkipWithError("a look-up gave the wrong answer");
    }
    for (auto _ : st) {
        for (int i = 0; i < kLookups; i++) benchmark::DoNotOptimize(fn(bufs.at(i)));
    }
    st.SetItemsProcessed(st.iterations() * kLookups);
    daxomcfg_reset();
}

void devfind(benchmark::State &st, int64_t n) { lookups(st, n, true, cfg_dev_find); }
void devfind_floor(benchmark::State &st, int64_t n) { lookups(st, n, true, cfg_dev_find_conf); }
void devmiss(benchmark::State &st, int64_t n) { lookups(st, n, false, cfg_dev_find); }
void devmiss_floor(benchmark::State &st, int64_t n) { lookups(st, n, false, cfg_dev_find_conf); }

}  // namespace

int main(int argc, char **argv) {
    bench::pair("config", {1000, 10000, 50000}, reader, floor_split);
    bench::pair("devfind", {1000, 10000, 50000}, devfind, devfind_floor);
    bench::pair("devfind_missing", {1000, 10000, 50000}, devmiss, devmiss_floor);
    int rc = bench::run(argc, argv);
    dg_setsink(nullptr, nullptr);
    return rc;
}
