// The array simulator's model: arrays with their identity and system data,
// command devices, floatable command LBAs, port attributes, LDEVs and pairs;
// the block semantics of one SCSI pass-through on a command device; faults
// on demand. Thread-safe: every entry point takes the model's lock.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ctqm.h"
#include "platform/words.h"
#include "seqdata.h"

namespace fakearray {

struct fault {
    std::string kind;  // silence delay serial short busy qfull check status header
    int times = -1;    // applications left; -1 for ever
    int op = 0;        // 0 any, 0x28 reads only, 0x2A writes only
    int a = 0, b = 0;  // delay ms; check key and ASC; status value; patch offset
    std::vector<uint8_t> bytes;  // patch: laid over the reply block
};

// A virtual storage machine the array carries (a resource-group entry).
struct vdkc_rec {
    int64_t vserial = 0;
    int type = 1;      // entry type; 1 a virtual storage machine
    int rsg = 0;       // resource-group number
    int maxldev = 0;
    int vluns = 0;     // virtual LUN items
    int ldevbase = 0;  // virtual LDEV of the first item
    int notready = 0;  // GETVDKCINFO asks answered "not ready" first
    int total = -1;    // item count GETVDKCINFO reports; -1 the real one
};

struct cmddev {
    std::string name;  // as the host names it, without "\\.\" (PhysicalDrive7)
    std::string sock;  // the socket's name as written in the description
    int port = 0, target = 0, lun = 0, fcaddr = 0, attr = 0, ldev = 0;
    bool inq = true;   // answers INQUIRY with its identity
    bool down = false; // connections refused and dropped
    std::vector<fault> faults;
};

struct ldev_rec {
    int port = -1, target = 0, lun = 0, ssid = 0, slpr = 0;
    // Its mapping as the LDEV_MAP orders report it, its virtual identity
    // (0: none) and the LDEV-information word of GETLDEV.
    int fcaddr = 0, hg = -1, vserial = 0, vldev = 0, info = 0;
};

// A member of an LDEV group; lunv -1: mapped to no LUN.
struct member_rec {
    std::string name;
    int ldev = 0, port = 0, hg = 0, lunv = 0;
};
struct ldevgrp_rec {
    int mu = -1, mukind = 1;  // MU none, or its number and kind (2: journal mirror)
    int jnl = -1;
    std::vector<member_rec> members;
};
struct cpygrp_rec {
    std::string name;
    std::string ldevg[2];  // "" none
};

struct pair_rec {
    char side = 'P';  // P-VOL or S-VOL
    int status = 0;   // internal pair status code
    int pserial = 0, pldev = 0;  // partner
    int fence = 0;    // 0 none, 1 DATA, 2 STATUS, 4 ASYNC (+10 journal form)
    int ctgid = 0;
    int errors = 0;
};

struct array_rec {
    std::string id;
    int serial = 0;
    int type = 0;  // 0 TYPE 01, 1 TYPE PW
    std::string vendor = "QUENLOR", product = "OPEN-V";
    int model = 0, hver = 0, mver = 0;
    int unitnum = 0, maxldev = 0, maxlun = 0, maxdaxo = 0, maxvirn = 0, maxctg = 0, maxjnlg = 0;
    int mixport = 0, slprflag = 0;
    std::array<uint8_t, 32> slprmap{};
    int used = 0, attached = 0, same = 0;  // instance counts as the block carries them (+1)
    uint32_t clock = 0;
    int64_t vserial = 0;
    int lbabase = 0;  // first floatable LBA handed out; 0: none (the default LBA applies)
    std::vector<uint16_t> ssids;
    std::map<int, std::vector<uint8_t>> sdbytes;  // raw bytes over the block, by offset
    std::map<int, int> portattr;                 // port -> attribute byte
    std::map<int, int> porttotal;                // port -> LDEV total of the query
    std::map<int, ldev_rec> ldevs;
    std::vector<cpygrp_rec> cpygrps;
    std::map<std::string, ldevgrp_rec> ldevgrps;
    std::map<std::pair<int, int>, pair_rec> pairs;  // (LDEV, MU)
    std::vector<cmddev> cmddevs;
    std::vector<vdkc_rec> vdkcs;  // in resource-group order
    seqdata_rec seq;              // GETSEQDATA: CTGs and volumes
    int rsgtotal = -1;            // entry count GETRSRCGRP reports; -1 the real one
    // Run-time state.
    std::map<int, int> inst_lba;                       // instance id (-1 none) -> LBA
    std::map<int, std::vector<uint8_t>> pending;       // command LBA -> reply block
    // Consistency-marker state by (LDEV, MU).
    std::map<std::pair<int, int>, ctqm_rec> ctqm;
};

// What one pass-through answers.
struct reply {
    bool send = true;  // false: silence
    int delay_ms = 0;
    uint32_t status = 0;
    uint32_t xferred = 0;
    std::vector<uint8_t> sense;  // at most 96
    std::vector<uint8_t> data;   // data coming in
};

// A command handler: the array, the command block, the reply block to fill
// (header mirrored, byte 5 0xFF, payload zero) and the payload offset.
// 0, or a sense key for a CHECK CONDITION with asc.
using cmd_handler = std::function<int(array_rec &, const uint8_t *cmd, uint8_t *rep, int payoff, int &asc)>;

class model {
public:
    model();
    // Reads a description; false with why.
    bool load(const std::string &text, std::string &why);
    // One line of the description language or of the control channel
    // (fault, clear, down, up); "" done, else why not.
    std::string apply(const std::string &line);

    // One pass-through on the command device dev.
    reply passthrough(const std::string &dev, const uint8_t *cdb, int cdblen, int dir, uint32_t len,
                      const uint8_t *out, size_t outlen);

    // The system-data block an instance (-1 none) reads; hands out its LBA.
    // With the device: its address, loop address and attribute bits too.
    std::vector<uint8_t> sysdata(array_rec &a, int inst, bool wrong_serial = false, const cmddev *dev = nullptr);
    // The standard INQUIRY data of a command device (empty: none).
    std::vector<uint8_t> inquiry(const array_rec &a, const cmddev &d) const;
    // Its INQUIRY page 0x83 (empty: none, as for the standard data).
    std::vector<uint8_t> inquiry83(const array_rec &a, const cmddev &d) const;

    // Adds or replaces the handler of a command code.
    void handle(int code, cmd_handler h);

    // Every command-device name with its array, in description order.
    std::vector<std::pair<const array_rec *, const cmddev *>> devices() const;
    bool is_down(const std::string &dev);
    // A copy of the consistency-marker state of a volume; false when it has none.
    bool ctqm_state(const std::string &array_id, int ldev, int mun, ctqm_rec &out);
    // The record: one line per pass-through (written by the caller).
    std::function<void(const std::string &)> on_record;

    std::mutex mu;

private:
    std::vector<array_rec> arrays_;
    std::map<int, cmd_handler> handlers_;
    int seq_ = 0;
    array_rec *find_array(const std::string &id);
    bool find_dev(const std::string &name, array_rec *&a, cmddev *&d);
    std::string apply_locked(const std::vector<std::string> &w);
    // cpygrp, ldevgrp and member lines; nullptr when the line is none of them.
    const char *apply_groups(const std::vector<std::string> &w, std::string &why);
};

// Splits a line into words (blanks; double quotes hold blanks, \" and \\).
using plat::split_words;
// A whole word as a number (decimal, 0x hex or 0 octal).
bool num(const std::string &s, int64_t &v);

}  // namespace fakearray
