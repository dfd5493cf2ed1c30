// A small model of one pair group as the two arrays behind a daemon see it:
// per device both halves' status, volume type, fence, CTG flags and CTGID,
// journal byte and the device facts of daemonlink/devfacts.h; and of the
// cascaded pairs below the remote volumes (a remote volume's second pair,
// under a cascade MU number, with a volume of the cascaded group). It answers
// L_RDCFG, R_RDCFG and the GETLDEV, SHOWPAIR(P), GETPOOLINFO and LDEV_MAP
// commands from that state, and CREATEPAIR, SUSPPAIR and ERASEPAIR change it:
// the pair shows COPY for a set number of status queries, then the new
// status. The test daemon answers from it (scenario lines of README.md) and
// in-process tests install it under the link (pair_link).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace twintest {

// One half of a device.
struct pm_half {
    int code = 0;        // raw pair-status code 0..14 (0 SMPL)
    int vol = 0;         // 0 P-VOL, 1 S-VOL
    int fence = 0;       // 0 NEVER, 1 STATUS, 2 DATA (ASYNC comes from ctgflags bit 7)
    int ctgflags = 0;    // bit 7 journal (async) CTG, bit 0 has a CTGID
    int ctgid = 0;
    int arrtype = 0;     // array-type byte
    int opbits = 0;      // operation bits: one request per device for these
    int sp221 = 0;       // 0x10 journal volume, 0x20 volume migration
    int sp239 = 0;       // 0x08 S-VOL disable
    int noperm = 0;
    int altname = 0;
    int serial = 0;      // array serial (the address's array id)
    int port = 0, target = 0, lun = 0, mu = 0;
    int unit = 0;
    int ldev = 0;
    bool defined = true;  // false: GETLDEV reports no LDEV
    uint64_t size = 0x200000;
    int zp = 0;           // ZP-volume mark
    std::string inq;      // ZP INQUIRY image, at most 36 bytes; empty = all zero
    int rsg = 0;
    int ctqm = 0;         // CTQM mode bits of the configuration reply
    int jnl = 0, jnlid = 0;
    int multi = 0;        // 0x80: the group's devices lie on more than one array
    int mu_rc = 4, mu_ic = 3;
    // Group and device name the remote daemon's configuration gives the
    // volume (SHOWPAIR). Plain pairs report the model's group and the device
    // name while these are empty; cascaded pairs report them as they stand.
    std::string ndgroup, nddev;
    // What a volume check (L_WTEVT) reports besides status and fence.
    int pace = 3;   // copy pace
    int minap = 0;  // MINAP + 1, 0 none
    int vflag = 0;  // flag byte
};

enum class pm_fault { none, psue, pdub, stuck };

struct pm_dev {
    std::string name;
    pm_half h[2];  // [0] remote, [1] local (the values of dev_side)
    int lag = -1;  // status queries in COPY after a change; -1: the model's
    pm_fault fault = pm_fault::none;
    std::map<std::string, int> fail;  // request name -> rc to answer
    // A change on its way: COPY until `left` more status queries have run.
    bool pending = false;
    int left = 0;
    pm_half goal[2];
    int queries = 0;  // status queries answered for the device
    // A cascaded pair: the primary group's device whose remote volume is
    // h[DEV_REMOTE]; h[DEV_LOCAL] is the cascaded group's remote volume.
    std::string of;
};

struct pm_pool {
    int id = 0;
    int ldev = 0xFFFF;
    int tpv = 0, used = 0, hwm = 0;
};

struct pm_reply {
    int rc = 0;
    std::vector<unsigned char> msg;  // the whole message, the request's length
};

class pair_model {
public:
    std::string group = "G1";
    std::string ldevgrp;   // local LDEV group name of the configuration
    std::string rgroup;    // the remote daemon's group name (R_RDCFG); empty: group
    int lag = 0;
    int maxctgid = 127;
    int fctbl = 100;
    std::vector<pm_dev> devs;
    std::vector<pm_pool> pools;
    std::map<int, int> ldev_rsg;  // LDEV_MAP answers by LDEV number
    long requests = 0;            // requests answered
    // Cascaded pairs. An R_CMD of `group` for device D whose MU number is
    // that of the remote half of an entry of D reaches the entry (so a
    // configuration that gives D's remote volume that MU number addresses
    // the cascade); the cascaded group `cgroup` lists the entries by name,
    // and its R_CMDs reach their local half.
    std::string cgroup = "G2";
    std::vector<pm_dev> cas;

    // Adds count devices named PREFIX000.. with the defaults of add().
    void add_many(const std::string &prefix, int count);
    // A device with defaults: both halves SMPL, local P-VOL on array 64001,
    // remote S-VOL on array 64002, LDEV numbers from the index.
    pm_dev &add(const std::string &name);
    pm_dev *find(const std::string &name);
    // A cascaded pair NAME below the remote volume of device `of`, under
    // cascade MU mu: the remote volume (on of's remote array, its LDEV) a
    // P-VOL, the cascaded group's volume an S-VOL on array 64003, both
    // SMPL; configuration names cgroup and NAME.
    pm_dev &add_cas(const std::string &name, const std::string &of, int mu);
    pm_dev *find_cas(const std::string &name);

    // One scenario line (README.md of the test daemon): "pairs ...",
    // "pdev ...", "cdev ...", "pool ...", "ldevrsg ...". False with a reason.
    bool directive(const std::vector<std::string> &words, std::string &err);

    // Answers one request of the link. False when the model does not take
    // requests of its kind or opcode (the caller answers as it would).
    bool answer(const unsigned char *req, int len, std::vector<pm_reply> &out);

    // Shows pending changes at once (as if enough queries had run).
    void settle();

private:
    std::map<std::string, size_t> index_;  // device name -> place in devs
    void apply(pm_dev &d);
    void change(pm_dev &d, int side, int opcode, const unsigned char *param);
    // The cascaded pair of device `of` that an MU number reaches, or null.
    pm_dev *cas_at(const pm_dev &of, int mu);
    bool cmd(const unsigned char *req, int len, bool remote, std::vector<pm_reply> &out);
    pm_reply wtevt(const unsigned char *req, int len);
};

}  // namespace twintest
