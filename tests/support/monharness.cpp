/*
 * Replaces the monitor's surroundings with parts a test controls. Orders to command devices go to
 * array_seam, which applies scripted failures first, then turns the order into a block, writes it
 * to the model and reads the reply back from the same address. config_from_text fills the
 * configuration tables from text and leaves that seam installed, so later orders reach the same
 * model. The remaining classes swap process-wide state for their lifetime: the clock, the root
 * directory variable and the SIGTERM handler; command_end owns a mailslot that plays a command.
 */
#include "support/monharness.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <csignal>

#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_dkc.h"
#include "config/daxomcfg_file.h"
#include "config/daxomcfg_grp.h"
#include "config/daxomcfg_read.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "daemonlink/daxomdc.h"
#include "foundation/timer.h"
#include "platform/clock.h"
#include "platform/mailslot.h"
#include "platform/signals.h"
#include "platform/sysinfo.h"

namespace montest {

namespace {

constexpr int kBlk = 512;
constexpr uint32_t kCmdLba = 0x8000;

// Address and block count are stored high byte first, as SCSI wants them: address 0x8000 gives
// bytes 2 to 5 as 00 00 80 00, and 2 blocks give bytes 7 and 8 as 00 02.
void cdb10(uint8_t *c, uint8_t op, uint32_t lba, int blocks) {
    memset(c, 0, 10);
    c[0] = op;
    c[2] = static_cast<uint8_t>(lba >> 24), c[3] = static_cast<uint8_t>(lba >> 16);
    c[4] = static_cast<uint8_t>(lba >> 8), c[5] = static_cast<uint8_t>(lba);
    c[7] = static_cast<uint8_t>(blocks >> 8), c[8] = static_cast<uint8_t>(blocks);
}

int seam_order(void *ctx, cmddev_req *req, int length, int write_only) {
    return static_cast<array_seam *>(ctx)->answer(req, length, write_only);
}

// The model's device that answers a physical unit: the one named by the
// unit's first path.
std::string unit_device(int unit) {
    // A null previous path asks for the unit's first one. The device name is what follows the last
    // backslash, or the whole path when it has none; a unit without paths gives an empty name.
    char *p = cmddev_altpath(nullptr, unit);
    if (!p) return "";
    std::string n = p;
    size_t at = n.find_last_of('\\');
    return at == std::string::npos ? n : n.substr(at + 1);
}

}  // namespace

array_seam::array_seam() : resp_{seam_order, this} {}
array_seam::~array_seam() { remove(); }

bool array_seam::load(const std::string &text, std::string &why) { return model.load(text, why); }

void array_seam::install() {
    // The responder is passed by address and carries this object as its context, so the object
    // must outlive the installation; the destructor sees to that.
    cmddev_set_responder(&resp_);
    installed_ = true;
}
void array_seam::remove() {
    // A seam that was never installed must not clear a responder that belongs to another one.
    if (installed_) cmddev_set_responder(nullptr);
    installed_ = false;
}

void array_seam::showpair_bytes(int serial, int ldev, int mu, int offset, std::vector<uint8_t> bytes) {
    // A second call for the same pair and offset replaces the bytes. Ranges at different offsets
    // are laid down in ascending order, so where they overlap the higher offset wins.
    overlay_[{serial, ldev, mu}][offset] = std::move(bytes);
}

// Entries add up and are tried in the order they were made; a used-up entry stays in the list with
// n at 0.
void array_seam::fail(int code, int rc, int n, int skip) { failures_.push_back({code, rc, n, skip}); }

int array_seam::answer(cmddev_req *req, int length, int write_only) {
    // Copied before the rewriting below, so tests see the code and unit the caller gave.
    seen.push_back(*req);
    // As the block transfer does: the alternative code goes out as SHOWPAIR,
    // whose reply starts from a clean data area.
    if (req->code == CMD_SHOWPAIR_ALT) req->code = CMD_SHOWPAIR;
    if (req->code == CMD_SHOWPAIR) memset(req->data, 0, sizeof req->data);
    // As the selection does: GETCTQM/LK goes out as GETCTQM with byte 4 set.
    if (req->code == CMD_GETCTQM_LK) {
        req->code = CMD_GETCTQM;
        req->data[4] = 1;
    } else if (req->code == CMD_GETCTQM) {
        req->data[4] = 0;
    }
    for (failure &f : failures_) {
        // Codes are compared after the rewriting above, so an alternative SHOWPAIR order matches
        // an entry made for CMD_SHOWPAIR. With n 2 and skip 1, the first matching order passes,
        // the second and third fail, and the fourth passes again.
        if (f.n == 0 || (f.code != -1 && f.code != req->code)) continue;
        if (f.skip > 0) {
            --f.skip;
            // A skipped order still goes on to the later entries, which may fail it.
            continue;
        }
        --f.n;
        if (f.rc == -35) {
            // A rejection leaves its details where the block protocol puts them.
            memset(req->data + REQ_REJ_SERIAL, 0, sizeof req->data - REQ_REJ_SERIAL);
            uint32_t s = static_cast<uint32_t>(req->serial);
            // High byte first: serial 64015 (0xFA0F) is stored as 00 00 FA 0F.
            for (int i = 0; i < 4; ++i) req->data[REQ_REJ_SERIAL + i] = static_cast<uint8_t>(s >> (24 - 8 * i));
            req->data[REQ_REJ_VALUE + 2] = static_cast<uint8_t>(req->value >> 8);
            req->data[REQ_REJ_VALUE + 3] = static_cast<uint8_t>(req->value);
            // Fixed-format sense (0x70) with sense key 5, illegal request.
            req->data[REQ_REJ_SENSE] = 0x70, req->data[REQ_REJ_SENSE + 2] = 5;
        }
        return f.rc;
    }
    int unit = vunit_to_unit(req->unit);
    // The check comes before the path lookup, so an ID that maps to no configured unit ends here
    // with -37.
    if (unit < 0 || unit >= punit_count()) return -37;
    req->unit = unit;  // as the selection leaves it: the physical unit
    std::string dev = unit_device(unit);
    // The block is built from a copy, which keeps the builder's work apart from the caller's
    // order.
    cmddev_req q = *req;
    q.unit = unit;
    uint8_t blk[2 * kBlk] = {};
    cmdblk_info info{};
    int rc = cmdblk_build(write_only ? CMDOP_WRT : CMDOP_WRRD, &q, req->serial, blk, &info);
    if (rc < 0) return rc;
    uint8_t cdb[10];
    // At least one block is written even when the builder reports less than 512 bytes; a size of
    // 1024 gives 2.
    int wblocks = std::max(1, info.wsize / kBlk);
    // 0x2A is WRITE(10): the order travels to the array as data written to the command address.
    cdb10(cdb, 0x2A, kCmdLba, wblocks);
    fakearray::reply w = model.passthrough(dev, cdb, 10, 0, static_cast<uint32_t>(wblocks * kBlk), blk, sizeof blk);
    auto rejected = [&](const fakearray::reply &r) {
        // A CHECK CONDITION: the sense where the block protocol keeps it.
        size_t n = std::min<size_t>(r.sense.size(), sizeof req->data - REQ_REJ_SENSE);
        memcpy(req->data + REQ_REJ_SENSE, r.sense.data(), n);
        return -35;
    };
    // A missing answer is tested first, since the status means something only when the device
    // replied. Status 2 (CHECK CONDITION) becomes -35 with sense, any other non-zero status a
    // plain -1.
    if (!w.send) return -1;
    if (w.status == 2) return rejected(w);
    if (w.status != 0) return -1;
    // A write-only order has no reply to fetch, so the request's data area gets nothing from the
    // model.
    if (write_only) return 0;
    // 0x28 is READ(10): one block from the address just written brings the reply.
    cdb10(cdb, 0x28, kCmdLba, 1);
    fakearray::reply r = model.passthrough(dev, cdb, 10, 1, kBlk, nullptr, 0);
    if (!r.send || r.data.size() < kBlk) return -1;
    if (r.status == 2) return rejected(r);
    if (r.status != 0) return -1;
    // The payload is cut to the request's data area.
    int n = std::min<int>(info.paylen, static_cast<int>(sizeof req->data));
    memcpy(req->data, r.data.data() + info.payoff, static_cast<size_t>(n));
    if (req->code == CMD_SHOWPAIR || req->code == CMD_SHOWPAIR_ALT) {
        // Applied after the model's payload, so the test's bytes win; those that would run past
        // the data area are dropped.
        auto it = overlay_.find({punit_serial(unit), req->value, req->mun});
        if (it != overlay_.end())
            for (auto &[off, bytes] : it->second)
                for (size_t i = 0; i < bytes.size() && off + i < sizeof req->data; ++i) req->data[off + i] = bytes[i];
    }
    (void)length;
    return 0;
}

int config_from_text(array_seam &arrays, const std::string &root, const std::string &conf) {
    std::string path = root + "/daxom.conf";
    // Binary mode keeps the line ends as given on Windows; the file is then reopened as text for
    // the parser.
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return -1;
    fwrite(conf.data(), 1, conf.size(), fp);
    fclose(fp);
    fp = fopen(path.c_str(), "r");
    if (!fp) return -1;
    // The tables are process-wide, so whatever an earlier configuration left is cleared before
    // parsing.
    cfg_tab_reset();
    unit_table_reset();
    int err = 0;
    daxomcfgetent(fp, &err);
    fclose(fp);
    if (err != 0) return -1;
    int ncmd = cfg_cmd_linecount();
    cfg_set_punit_count(ncmd);
    cfg_setreadflag(1);
    // Identity from the model's system-data blocks, in place of the reads.
    for (auto [a, d] : arrays.model.devices()) {
        // Builds the path form used in the configuration, so a model device named X matches the
        // path \\.\X. A model device that no unit lists is passed over.
        std::string want = "\\\\.\\" + d->name;
        for (int u = 0; u < ncmd; ++u)
            for (char *p = cmddev_altpath(nullptr, u); p; p = cmddev_altpath(p, u)) {
                if (want != p) continue;
                std::vector<uint8_t> blk = arrays.model.sysdata(const_cast<fakearray::array_rec &>(*a), -1, false, d);
                if (sysdata_copy(u, p, blk.data()) != 0) return -1;
                cmddev_rec(p)->ready = 1;
                *cmddev_opened_ref(p) = 1;
                // The first match becomes the unit's current device. Matches come in the order of
                // the model's devices, which need not be the order of the unit's paths.
                if (!*punit_curcmddev_ref(u)) *punit_curcmddev_ref(u) = p;
            }
    }
    cfg_setreadflag(0);
    // Installed before the steps below, because they complete the configuration from the arrays
    // and their orders must find the model.
    arrays.install();
    // From here on a failure returns with the tables partly filled and the seam still installed.
    if (setldevgrpdata() != 0) return -1;
    cfg_grp *head = cfg_grp_chainhead();
    for (int c = 0; c <= 1; ++c) {
        if (setldevdata(c) != 0) return -1;
        cfg_grp_markmixed(head, unit_count(), c);
    }
    for (int c = 0; c <= 1; ++c)
        if (setuidchain(head, c) != 0) return -1;
    return 0;
}

clock_driver::clock_driver() {
    // The manual clock comes first, so the timer queue is set up on the test's time. The fixed
    // start value makes runs repeatable.
    plat::clock_use_manual(1700000000000LL);
    tm_init();
}
clock_driver::~clock_driver() {
    tm_init();  // drops the entries the test left queued
    plat::clock_use_real();
}
void clock_driver::run_ticks(int ticks) {
    // Single steps let entries due on different ticks run at their own time; 100 ticks make one
    // second.
    for (int i = 0; i < ticks; ++i) {
        plat::clock_advance_ms(10);
        tm_service();
    }
}

temp_root::temp_root() {
    static std::atomic<int> seq{0};
    auto base = std::filesystem::temp_directory_path() /
                ("montest." + std::to_string(plat::proc_id()) + "." + std::to_string(seq++));
    std::filesystem::create_directories(base / "DAXOM" / "log");
    path_ = base.string();
    // The old value is copied into a string, since the pointer from the environment need not
    // survive the change on the next line.
    if (const char *o = plat::env_get("DAXO_ROOT")) had_old_ = true, old_ = o;
    plat::env_set("DAXO_ROOT", path_.c_str());
}
temp_root::~temp_root() {
    // Null unsets the variable when there was none before, which differs from setting it to an
    // empty string.
    plat::env_set("DAXO_ROOT", had_old_ ? old_.c_str() : nullptr);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// ---- Command end ----

namespace {
constexpr int kEndSliceMs = 20;  // read time-out of the test's mailslots
std::atomic<int> g_sigterms{0};
void record_sigterm(int sig) {
    g_sigterms.fetch_add(1);
    // The Windows runtime puts the default back before a handler runs.
    plat::sig_install(sig, record_sigterm);
}
}  // namespace

command_end::command_end(int domain, int instance, int pid) {
    // The time field holds this process's id above a count of 10 bits, so
    // that ends claiming the same process id stay apart within one test
    // process (1024 at a time) and between test processes running side by
    // side, however many ends either has made: process ids stay below 2^22.
    static std::atomic<uint32_t> seq{0};
    // Process 5000 gives 5000 * 1024 = 5120000, and its third end gets 5120002. The real process
    // id is used here even when the end claims another one.
    const uint32_t secs = static_cast<uint32_t>(os_getpid()) << 10 | (seq++ & 0x3FFu);
    pid_ = pid < 0 ? os_getpid() : pid;
    addr_.kind = SCMC_LOCAL;
    scmc_mkname(SCMC_EP_COMMAND, domain, instance, true, secs, pid_, addr_.name, sizeof addr_.name);
    // A failed creation leaves own_ null, which ok() reports and which makes recv and drain return
    // nothing.
    own_ = plat::mailslot_create(addr_.name, SCMC_MSGMAX, kEndSliceMs, true);
}

command_end::~command_end() { close(); }

void command_end::close() {
    if (own_) plat::mailslot_close(own_);
    // Cleared so that a second close, such as the destructor's after a test closed the end itself,
    // does nothing.
    own_ = nullptr;
}

void command_end::stamp(void *msg, int kind, int value, int total) const {
    // Copying the header out and back puts no alignment demand on msg and keeps the header fields
    // not set here.
    cm_msghdr h;
    memcpy(&h, msg, sizeof h);
    h.from = addr_;
    h.kind = kind;
    h.value = value;
    h.rc = -1;
    // The total includes the header: a message of CM_HDRLEN + 40 bytes carries the length 40.
    h.len = total - CM_HDRLEN;
    memcpy(msg, &h, sizeof h);
}

std::vector<uint8_t> command_end::recv(int timeout_ms) {
    if (!own_) return {};
    std::vector<uint8_t> buf(SCMC_MSGMAX);
    // Waits in slices of 20 ms, so the limit is rounded up: 50 ms means reads at 0, 20, 40 and 60,
    // about 80 ms in all. A timeout of 0 still makes one read.
    for (int waited = 0;; waited += kEndSliceMs) {
        int n = 0;
        int r = plat::mailslot_read(own_, buf.data(), static_cast<int>(buf.size()), &n);
        if (r == plat::ms_ok) {
            buf.resize(static_cast<size_t>(std::min(n, SCMC_MSGMAX)));
            return buf;
        }
        if (r != plat::ms_empty || waited >= timeout_ms) return {};
    }
}

std::vector<std::vector<uint8_t>> command_end::drain() {
    std::vector<std::vector<uint8_t>> all;
    // Asking first spares the read time-out on an empty mailslot; an empty result ends the loop,
    // so a failing read cannot keep it going.
    while (own_ && plat::mailslot_pending(own_)) {
        std::vector<uint8_t> m = recv(0);
        if (m.empty()) break;
        all.push_back(std::move(m));
    }
    return all;
}

sigterm_recorder::sigterm_recorder() {
    // Zeroed before the handler goes in, so a signal arriving right after is counted. The counter
    // is shared by the whole process.
    g_sigterms = 0;
    plat::sig_install(SIGTERM, record_sigterm);
}
sigterm_recorder::~sigterm_recorder() { plat::sig_default(SIGTERM); }
int sigterm_recorder::count() const { return g_sigterms.load(); }
void sigterm_recorder::reset() { g_sigterms = 0; }

}  // namespace montest
