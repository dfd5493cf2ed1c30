// Virtual units: the vcmd table from the command devices' virtual serials,
// the discovery of virtual storage machines through the simulator's
// GET_CLI_PARAM pages, the units added for them and the map of unit IDs;
// then the device selection over them (GETSV field, virtual LDEV, tried
// marks) and the test seam at its entry points.
#include <cstring>

#include "cmddev_fixture.h"
#include "config/daxomcfg_cmddev.h"
#include "config/daxomcfg_rec.h"
#include "config/daxomcfg_set.h"
#include "config/daxomcfg_unit.h"
#include "config/daxomcfg_vunit.h"
#include "foundation/shellutil.h"
#include "support/fakearray_run.h"
#include "support/lacks.h"

using namespace cmddevtest;

namespace {

// The context keeps the serial as EBCDIC text in a 12-byte field, so a number has to be converted
// before it is stored.
void set_serial(int u, int serial) { memcpy(punit_ctx(u)->serial, ebcdic_ltoa(serial), 12); }

// ------------------------------------------------------- without devices

struct VTable : CmdDevBase {
    // Gives unit i one path, drive i + 1, then fills in its serials by hand, as an identified
    // device would have them. Both lists must have the same length, and a virtual serial of -1
    // means that none is defined. The units have to exist before their contexts can be filled.
    void make(const std::vector<int> &serials, const std::vector<int> &vserials) {
        std::vector<std::vector<std::string>> p(serials.size());
        for (size_t i = 0; i < p.size(); ++i) p[i] = {"\\\\.\\PhysicalDrive" + std::to_string(i + 1)};
        units(p);
        for (size_t i = 0; i < serials.size(); ++i) {
            set_serial(static_cast<int>(i), serials[i]);
            punit_ctx(static_cast<int>(i))->vserial = vserials[i];
        }
    }
};

TEST_F(VTable, VseqnumCheck) {
    struct row {
        const char *name;
        std::vector<int> vserials;
        int vcmd_rows;
        int want, rows_after;
        const char *line;
    } rows[] = {
        {"none defines one", {-1, -1}, 0, 0, 0, nullptr},
        {"first defines, second not", {500001, -1}, 0, -1, 0,
         "ERROR : Cmddev defined no vdkc seqnum conflicts with cmddev defined a vdkc seqnum.\n"},
        {"second defines, first not", {-1, 500001}, 0, -1, 0, "conflicts with cmddev defined a vdkc seqnum"},
        {"with DAXOM_VCMD", {500001, 500002}, 2, -1, 2,
         "ERROR: cannot define DAXOM_VCMD, if VDKC seqnum is defined in CMDDEV.\n"},
        {"same serial twice", {500001, 500001}, 0, -1, 2,
         "vseqnum of the cmddev(uid:1) is matched with one of other unit cmddev(uid:0).\n"},
        {"both define", {500001, 500002}, 0, 0, 2, "vseqnum(vid:1) of the cmddev(uid:1) is 500002.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Units, paths and captured log are all cleared per row. A line left over from the row
        // before would otherwise satisfy the log check of this one.
        unit_table_reset();
        cfg_paths_clear();
        captured().clear();
        make({64015, 64016}, r.vserials);
        if (r.vcmd_rows) {
            // Stands for a table that the configuration defined itself, which may not be combined
            // with virtual serials on the command devices.
            ASSERT_EQ(vcmd_alloc(r.vcmd_rows), 0);
        }
        EXPECT_EQ(cfg_vseqnum_check(), r.want);
        // The table size is checked on failure as well: a unit without a virtual serial next to
        // one that has it leaves no rows, but a serial used twice is found after both rows have
        // been made.
        EXPECT_EQ(vcmd_count(), r.rows_after);
        if (r.line) {
            EXPECT_TRUE(logged(r.line)) << log();
        }
    }
    // The log was cleared at the start of each row, so this and the table row below belong to the
    // last case, where both units define a serial.
    EXPECT_TRUE(logged("Num of VDKC seqnum from CMDDEV : 2\n"));
    EXPECT_EQ(vcmd_row(0)->vserial, 500001);
}

TEST_F(VTable, VcmdMapLastMatchWins) {
    make({64015, 64016, 64015}, {-1, -1, -1});
    // This replaces serial 64016 with the unknown value, so row 1 finds no unit although one was
    // created with that serial.
    punit_setunknown(1);
    ASSERT_EQ(vcmd_alloc(2), 0);
    vcmd_row(0)->vserial = 64015;
    vcmd_row(1)->vserial = 64016;  // only on the unknown unit
    // One row without a match makes the whole call fail, yet the other row is still mapped. Units
    // 0 and 2 both have serial 64015; each match is logged and the later one stays, so row 0 ends
    // at unit 2.
    EXPECT_EQ(cfg_vcmd_map(), -1);
    EXPECT_EQ(vcmd_row(0)->unit, 2);
    EXPECT_TRUE(logged("Found serial#(64015) of unitid(0) in vunitid(0).\n"));
    EXPECT_TRUE(logged("Found serial#(64015) of unitid(0) in vunitid(2).\n"));
    EXPECT_TRUE(logged("Not Found Seqnum(#64016) from all defined CMDDEV(s).\n")) << log();
    // Two rows may ask for the same serial. Both then lead to unit 2, and with no row left over
    // the call succeeds.
    vcmd_row(1)->vserial = 64015;
    EXPECT_EQ(cfg_vcmd_map(), 0);
    EXPECT_EQ(vunit_to_unit(1), 2);
    EXPECT_EQ(vunit_kind(1), 2);
}

TEST_F(VTable, AddVserialSkipsKnownSerials) {
    make({64015, 64016}, {-1, -1});
    int list[4], n = 0;
    // 64016 is the physical serial of unit 1 and the second 500001 is already in the list. Both
    // are skipped without an error, so the return value does not tell whether a serial was added;
    // the count does.
    for (int s : {500001, 64016, 500001, 500002}) EXPECT_EQ(cfg_add_vserial(list, s, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[0], 500001);
    EXPECT_EQ(list[1], 500002);
}

TEST_F(VTable, UnknownOrUnmappedUnitFailsWithoutIo) {
    make({64015, 64016}, {-1, -1});
    punit_setunknown(1);
    struct row {
        int unitid;
    } rows[] = {{1}, {2}, {7}, {-1}};
    // Unit 1 is in the table but unknown, 2 is the first index past the units, 7 and -1 are far
    // outside. All must be refused with -37 before a device is opened, by the read and the
    // write-only entry alike.
    for (const row &r : rows) {
        cmddev_req q{};
        q.code = CMD_SHOWPAIR, q.unit = r.unitid, q.serial = -1;
        EXPECT_EQ(daxowrrd_cmd(&q, 512), -37) << r.unitid;
        EXPECT_EQ(daxowrt_cmd(&q, 512), -37) << r.unitid;
    }
    EXPECT_EQ(punit_handle(0), -1) << "nothing opened";
}

// The seam: the responder takes the order as the caller filled it.
struct seen_t {
    // The fields start at -1, a value none of the orders below puts there, so a responder that was
    // not called cannot pass for one that was.
    int calls = 0, write_only = -1, unit = -1, code = -1;
};
// Succeeds on the first call and gives -35 on later ones, so the test can see that its result is
// handed back unchanged. The byte it writes shows that it works on the caller's own request.
int respond(void *ctx, cmddev_req *req, int, int write_only) {
    auto *s = static_cast<seen_t *>(ctx);
    ++s->calls;
    s->write_only = write_only, s->unit = req->unit, s->code = req->code;
    req->data[0] = 0x5A;
    return s->calls == 1 ? 0 : -35;
}

TEST_F(VTable, ResponderTakesTheOrders) {
    make({64015}, {-1});
    seen_t seen;
    cmddev_responder r{respond, &seen};
    cmddev_set_responder(&r);
    cmddev_req q{};
    // Unit 9 does not exist, and still the order arrives: the responder is asked before the unit
    // is looked up. The code arrives unchanged as well, whereas the way to a device replaces it.
    q.code = CMD_GETCTQM_LK, q.unit = 9;
    EXPECT_EQ(daxowrrd_cmd(&q, 512), 0);
    EXPECT_EQ(seen.unit, 9);
    EXPECT_EQ(seen.code, CMD_GETCTQM_LK);
    EXPECT_EQ(seen.write_only, 0);
    EXPECT_EQ(q.data[0], 0x5A);
    EXPECT_EQ(daxowrt_cmd(&q, 512), -35);
    EXPECT_EQ(seen.write_only, 1);
    // The responder and its context are locals of this test, so it has to be taken out before they
    // go. The same order then meets the ordinary unit check and fails with -37, and the call count
    // stays at 2.
    cmddev_set_responder(nullptr);
    EXPECT_EQ(daxowrrd_cmd(&q, 512), -37);
    EXPECT_EQ(seen.calls, 2);
}

// --------------------------------------------------- against the simulator

// Two arrays carrying one virtual storage machine 500001; array A also
// carries one with B's serial, and a plain resource group first.
constexpr const char *kTwoArrays =
    "array A serial=64015 hver=24 model=3\n"
    "cmddev A PhysicalDrive7 pd7 attr=0x10\n"
    "vdkc A 0 type=0 rsg=1\n"
    "vdkc A 500001 rsg=2 maxldev=300 vluns=41 notready=2\n"
    "vdkc A 64016 rsg=3 maxldev=50 vluns=3 ldevbase=100\n"
    "array B serial=64016 hver=24 model=3\n"
    "cmddev B PhysicalDrive8 pd8 attr=0x10\n"
    "vdkc B 500001 rsg=2 maxldev=400 vluns=41\n"
    "pair A 5 0 status=3\n"
    "pair B 5 0 status=4\n";

struct VArray : CmdDevBase {
    twintest::fake_array fa;
    void SetUp() override {
        CmdDevBase::SetUp();
        TWIN_NEED(twintest::fake_array::supported(), "no command devices by name: Wine opens no \\\\.\\ disk and refuses SCSI pass-through");
    }
    // Opens both units and runs the discovery with DAXOM_VCMD rows for the
    // given serials.
    bool start(const std::string &desc, const std::vector<int> &vcmd) {
        // Failures are reported and turned into a false return, because ASSERT cannot be used in a
        // function that returns a bool. Callers have to wrap the call in ASSERT_TRUE to stop
        // there.
        if (!fa.start(desc)) {
            ADD_FAILURE() << fa.why();
            return false;
        }
        // The order fixes the unit numbers used throughout: array A is unit 0 and array B is unit
        // 1.
        units({{"\\\\.\\PhysicalDrive7"}, {"\\\\.\\PhysicalDrive8"}});
        // Both devices are read before discovery so that their units have the serials against
        // which virtual ones are compared.
        if (daxoread(path("\\\\.\\PhysicalDrive7")) != 0 || daxoread(path("\\\\.\\PhysicalDrive8")) != 0) {
            ADD_FAILURE() << log();
            return false;
        }
        if (vcmd_alloc(static_cast<int>(vcmd.size())) != 0) return false;
        // Just the serials are filled in. The rows get their units from cfg_vcmd_map, which the
        // tests call after getvlundata, because 500001 has no unit until discovery has added one.
        for (size_t i = 0; i < vcmd.size(); ++i) vcmd_row(static_cast<int>(i))->vserial = vcmd[i];
        return true;
    }
    size_t count(const std::vector<std::string> &words) const { return fa.record_with(words).size(); }
    // Follows the ring of a virtual unit from its head back to the head and packs carrier and
    // serial into one number: 1500001 is serial 500001 carried by unit 1. This works for serials
    // of up to six digits.
    std::vector<int> vring(int u) {
        std::vector<int> v;
        vdkc_info *h = punit_vdkc_head(u);
        for (vdkc_info *e = h->vnext; e != h; e = e->vnext) v.push_back(e->punit * 1000000 + e->vserial % 1000000);
        return v;
    }
    // A request without a GETSV serial: the flags stay 0, serial and fctbl are -1, and the virtual
    // LDEV goes into value. Tests build a new one per order since the answer is written into the
    // same request.
    static cmddev_req showpair(int unitid, int vldev) {
        cmddev_req r{};
        r.code = CMD_SHOWPAIR, r.port = 1, r.tid = 0, r.lun = 0, r.value = static_cast<uint16_t>(vldev);
        r.serial = -1, r.fctbl = -1, r.unit = unitid;
        return r;
    }
    std::string last_cmd_dev() const {
        // The device name follows the first blank of the record, and its 14 characters are exactly
        // a drive name with a one-digit number. Without any record the result is empty and matches
        // no device.
        auto v = fa.record_with({"cmd code="});
        return v.empty() ? "" : v.back().substr(v.back().find(' ') + 1, 14);
    }
};

TEST_F(VArray, DiscoveryAddsOneUnitPerNewVirtualSerial) {
    ASSERT_TRUE(start(kTwoArrays, {64015, 64016, 500001}));
    ASSERT_EQ(getvlundata(), 0) << log();
    ASSERT_EQ(cfg_cmd_linecount(), 3) << "64016 is a physical serial: no unit of its own";
    EXPECT_EQ(punit_serial(2), 500001);
    // The virtual unit has no device of its own; its orders travel over the units in its ring.
    EXPECT_EQ(punit_handle(2), -1);
    EXPECT_EQ(punit_serial(3), 999999) << "the spare stays unknown";
    // Array A lists three groups, but the plain one of type 0 is not a virtual machine and is not
    // counted.
    EXPECT_EQ(punit_vdkc_count(0), 2);
    EXPECT_EQ(punit_vdkc_count(1), 1);
    // Rings: the virtual unit is carried by A then B; B's own serial by A.
    EXPECT_EQ(vring(2), (std::vector<int>{500001, 1500001}));
    EXPECT_EQ(vring(1), (std::vector<int>{64016}));
    EXPECT_TRUE(vring(0).empty());
    // The two carriers report 300 and 400 for the same machine, and the larger value is kept.
    EXPECT_EQ(punit_ctx(2)->vmaxldev, 400);
    EXPECT_EQ(punit_ctx(1)->vmaxldev, 50);
    // 41 items over two pages; the not-ready answers asked page 0 again.
    vdkc_info *a = punit_vdkc_head(0)->next;
    ASSERT_EQ(a->vserial, 500001);
    EXPECT_EQ(a->vlun_count, 41);
    // Item 40 is the first on the second page, as one page carries 40 items, so its LDEV shows
    // that the pages are joined in order.
    EXPECT_EQ(a->vluns[40].b[1], 40);
    EXPECT_EQ(count({"PhysicalDrive7", "cmd code=242 hdr=0300000000f20000"}), 4u) << "2 not ready + 500001 + 64016";
    EXPECT_EQ(count({"PhysicalDrive7", "cmd code=242 hdr=0300000001f20000"}), 1u);
    EXPECT_EQ(count({"PhysicalDrive7", "cmd code=242 hdr=0400000000f20000"}), 1u);
    // Mapping works just now that 500001 has a unit. The row of 64016 leads to the physical unit 1
    // and has kind 2, the row of 500001 leads to the added unit and has kind 1.
    ASSERT_EQ(cfg_vcmd_map(), 0);
    EXPECT_EQ(vunit_to_unit(2), 2);
    EXPECT_EQ(vunit_kind(2), 1);
    EXPECT_EQ(vunit_kind(1), 2);
}

TEST_F(VArray, DiscoveryLimitsAndFailures) {
    struct row {
        const char *name;
        const char *extra;
        int want, units;
        const char *line;
    } rows[] = {
        // The array reports one entry: the second on its page is not read.
        {"N entries, not N + 1", "array A rsgtotal=2\n", 0, 2, nullptr},
        {"never ready", "vdkc A 500002 vluns=1 notready=1000\n", -1, 2,
         "getvluninfo: DKC(Ser#:64015/vSer#:500002) cannot execute GET_CLI_PARAM(GETVDKCINFO).\n"},
        {"old function version", "array A hver=23\narray B hver=23\n", 0, 2, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        twintest::fake_array f;
        // The extra lines come last and change arrays that the common text has already set up.
        std::string desc = std::string(kTwoArrays) + r.extra;
        ASSERT_TRUE(f.start(desc)) << f.why();
        unit_table_reset();
        cfg_paths_clear();
        captured().clear();
        units({{"\\\\.\\PhysicalDrive7"}, {"\\\\.\\PhysicalDrive8"}});
        ASSERT_EQ(daxoread(path("\\\\.\\PhysicalDrive7")), 0);
        ASSERT_EQ(daxoread(path("\\\\.\\PhysicalDrive8")), 0);
        // With this function version discovery succeeds without doing anything: no unit is added
        // and the one past the end stays unknown.
        if (strstr(r.extra, "hver=23")) {
            EXPECT_EQ(getvlundata(), 0);
            EXPECT_EQ(cfg_cmd_linecount(), 2);
            EXPECT_EQ(punit_serial(2), 999999);
        } else {
            // B alone carries 500001 when A's report stops after its plain
            // entry and 500001.
            EXPECT_EQ(getvlundata(), r.want) << log();
            if (r.line) {
                EXPECT_TRUE(logged(r.line)) << log();
            }
            if (r.want == 0) {
                // Two entries reported are the plain group and 500001, so one virtual machine
                // remains for array A.
                EXPECT_EQ(punit_vdkc_count(0), 1) << "64016 is entry 3 of an array reporting 2";
            }
        }
        // The devices are closed while the simulator of this row still runs and before the next
        // row clears the table that holds their handles.
        for (int u = 0; u < 2; ++u) unit_cmddev_close(u);
    }
}

TEST_F(VArray, ItemCountsComeFromWhatArrived) {
    struct row {
        // Each row gives the description, the number of items kept and the pages asked for. A page
        // carries 40 items, so 41 need two pages, and 65535 need 1639: 1638 full pages make 65520
        // and the last one supplies the remaining 15.
        const char *vdkc;
        int count;
        size_t pages;
    } rows[] = {
        // More items reported than one page carries: what arrived.
        {"vdkc A 500001 vluns=3 total=50", 40, 1},
        // Fewer reported than arrived: the report.
        {"vdkc A 500001 vluns=45 total=41", 41, 2},
        // More than the collection holds: it stops full.
        {"vdkc A 500001 vluns=70000", 65535, 1639},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.vdkc);
        twintest::fake_array f;
        ASSERT_TRUE(f.start(std::string("array A serial=64015 hver=24\ncmddev A PhysicalDrive7 pd7 attr=0x10\n") +
                            r.vdkc + "\n"))
            << f.why();
        unit_table_reset();
        cfg_paths_clear();
        units({{"\\\\.\\PhysicalDrive7"}});
        ASSERT_EQ(daxoread(path("\\\\.\\PhysicalDrive7")), 0);
        ASSERT_EQ(getvlundata(), 0) << log();
        vdkc_info *e = punit_vdkc_head(0)->next;
        EXPECT_EQ(e->vlun_count, r.count);
        // Counts the page requests on the simulator's side, which shows that asking stops once the
        // collection is full or the reported number is reached.
        EXPECT_EQ(f.record_with({"cmd code=242 hdr=03"}).size(), r.pages);
        unit_cmddev_close(0);
    }
}

TEST_F(VArray, WriteOnlyRewritesAndFlagsOf219) {
    ASSERT_TRUE(start(kTwoArrays, {64015, 64016, 500001}));
    ASSERT_EQ(getvlundata(), 0);
    ASSERT_EQ(cfg_vcmd_map(), 0);
    // Code 245 (extension 5) for virtual LDEV 5 of the virtual unit: the
    // serial and model of the array that serves it go into the data area.
    cmddev_req w{};
    // Unit 2 is the virtual one, so a carrier has to be chosen from the virtual LDEV. For this
    // code it is taken from data bytes 120 and 121, high byte first, here 0 and 5.
    w.code = 245, w.port = 5, w.unit = 2, w.serial = -1, w.fctbl = -1;
    w.data[2] = 1, w.data[120] = 0, w.data[121] = 5;
    daxowrt_cmd(&w, 512);  // the simulator does not run it
    // The serial is written high byte first into bytes 372 to 375. It is that of array A, the real
    // carrier, and not the virtual 500001 the order was meant for.
    EXPECT_EQ(w.data[372] << 24 | w.data[373] << 16 | w.data[374] << 8 | w.data[375], 64015);
    EXPECT_EQ(w.data[376], 4) << "model 3 + 1";
    EXPECT_EQ(count({"PhysicalDrive7", "cmd code=245"}), 1u);
    // Code 219: the flags byte becomes 0x40 after a GETSV serial, 0 after a
    // direct send, whatever the result.
    struct row {
        int32_t getsv;
        int flags;
    } rows[] = {{500001, 0x40}, {0, 0}};
    for (const row &r : rows) {
        cmddev_req q{};
        q.code = 219, q.port = 1, q.unit = 0, q.serial = -1, q.fctbl = -1, q.flags = REQ_GETSV_VALID;
        // The GETSV serial fills the last four bytes of the 512-byte data area, high byte first:
        // 500001 is 0x0007A121, so the bytes are 00, 07, A1, 21.
        q.data[508] = static_cast<uint8_t>(r.getsv >> 24), q.data[509] = static_cast<uint8_t>(r.getsv >> 16);
        q.data[510] = static_cast<uint8_t>(r.getsv >> 8), q.data[511] = static_cast<uint8_t>(r.getsv);
        EXPECT_EQ(daxowrrd_cmd(&q, 512), -35) << "the simulator rejects 219";
        // The request is changed even though the order fails, so a caller that sends it again must
        // set the valid flag anew.
        EXPECT_EQ(q.flags, r.flags) << r.getsv;
    }
}

TEST_F(VArray, SelectionByGetsv) {
    ASSERT_TRUE(start(kTwoArrays, {64015, 64016, 500001}));
    ASSERT_EQ(getvlundata(), 0);
    ASSERT_EQ(cfg_vcmd_map(), 0);
    // Sets the flag together with the field, because the field is ignored while the flag is clear.
    // Negative values go in as two's complement, so -2 ends in 0xFE after three bytes of 0xFF.
    auto getsv = [](cmddev_req &q, int32_t v) {
        q.flags = REQ_GETSV_VALID;
        q.data[508] = static_cast<uint8_t>(v >> 24), q.data[509] = static_cast<uint8_t>(v >> 16);
        q.data[510] = static_cast<uint8_t>(v >> 8), q.data[511] = static_cast<uint8_t>(v);
    };
    // Special values of the field: -2 searches by the serial in the request, -3 accepts any entry
    // and 0 means no serial given. Another value must match a serial, and on a miss the order is
    // refused with -37 instead of going to some other array.
    struct row {
        const char *name;
        int unitid;
        int32_t getsv;
        int serial;
        int want;
        const char *dev;   // device that carried it; null none
        const char *line;  // logged
    } rows[] = {
        {"-2: the request's serial", 2, -2, 64016, 0, "PhysicalDrive8", nullptr},
        {"-2: no such serial", 2, -2, 99, -37, nullptr, "not found CMDDEV for seqnum(-1), vldev#(5), vport#(-1)\n"},
        {"serial on a physical unit", 0, 500001, -1, 0, "PhysicalDrive7", nullptr},
        {"unknown serial on a physical unit", 0, 777, -1, -37, nullptr, "not found CMDDEV for seqnum(777)\n"},
        {"serial on a virtual unit", 2, 64016, -1, 0, "PhysicalDrive8", nullptr},
        {"unknown serial on a virtual unit", 2, 778, -1, -37, nullptr, "not found CMDDEV for seqnum(778)\n"},
        {"-3: any entry", 2, -3, -1, 0, "PhysicalDrive7", nullptr},
        {"none, physical: direct", 0, 0, -1, 0, "PhysicalDrive7", nullptr},
        // B's serial is also a virtual serial on A: A's entry serves it.
        {"none, physical carried by another", 1, 0, -1, 0, "PhysicalDrive7", nullptr},
        {"flag clear: field ignored", 2, 778, -1, 0, "PhysicalDrive7", nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        cmddev_req q = showpair(r.unitid, 5);
        q.serial = r.serial;
        getsv(q, r.getsv);
        // Has to come after the helper above, which sets the flag. Serial 778 is unknown, so the
        // order could not succeed if the field were still read.
        if (strstr(r.name, "flag clear")) q.flags = 0;
        size_t before = fa.record_with({"cmd code=32"}).size();
        captured().clear();
        EXPECT_EQ(daxowrrd_cmd(&q, 512), r.want) << log();
        if (r.dev) {
            EXPECT_EQ(last_cmd_dev(), std::string(r.dev));
            // Exactly one order reached an array, so no other candidate was tried on the way. In
            // the failing rows the number must not change at all.
            EXPECT_EQ(fa.record_with({"cmd code=32"}).size(), before + 1);
        } else {
            EXPECT_EQ(fa.record_with({"cmd code=32"}).size(), before);
        }
        if (r.line) {
            EXPECT_TRUE(logged(r.line)) << log();
        }
    }
}

TEST_F(VArray, FailingCandidateIsTriedLastNextTime) {
    ASSERT_TRUE(start(kTwoArrays, {64015, 64016, 500001}));
    ASSERT_EQ(getvlundata(), 0);
    ASSERT_EQ(cfg_vcmd_map(), 0);
    cmddev_req q = showpair(2, 5);
    ASSERT_EQ(daxowrrd_cmd(&q, 512), 0);
    EXPECT_EQ(last_cmd_dev(), "PhysicalDrive7");
    // The pair status tells which array answered, 3 for A and 4 for B, independently of the device
    // name in the record.
    EXPECT_EQ(q.data[0], 3);
    // A's path breaks: B carries the order and A is marked.
    ASSERT_TRUE(fa.control("down PhysicalDrive7"));
    // The request is built again because the first answer has been written into its data.
    q = showpair(2, 5);
    ASSERT_EQ(daxowrrd_cmd(&q, 512), 0) << log();
    EXPECT_EQ(last_cmd_dev(), "PhysicalDrive8");
    EXPECT_EQ(q.data[0], 4);
    vdkc_info *a = punit_vdkc_head(0)->next;
    // The mark is set on the carrier's entry when its device fails. It changes the order of the
    // next search but does not take the entry out of the ring.
    EXPECT_EQ(a->tried, 1);
    // A is back, but B (untried) goes first now.
    ASSERT_TRUE(fa.control("up PhysicalDrive7"));
    q = showpair(2, 5);
    ASSERT_EQ(daxowrrd_cmd(&q, 512), 0);
    EXPECT_EQ(last_cmd_dev(), "PhysicalDrive8");
    // A virtual LDEV only A serves (64016's items 100-102 live on A).
    cmddev_req b = showpair(1, 101);
    ASSERT_EQ(daxowrrd_cmd(&b, 512), 0);
    EXPECT_EQ(last_cmd_dev(), "PhysicalDrive7");
    // Both paths down: every candidate fails, then no direct unit.
    ASSERT_TRUE(fa.control("down PhysicalDrive7"));
    ASSERT_TRUE(fa.control("down PhysicalDrive8"));
    captured().clear();
    q = showpair(2, 5);
    // -19 means that candidates were found and failed; a search that finds none at all ends with
    // -37, as in the selection test.
    EXPECT_EQ(daxowrrd_cmd(&q, 512), -19);
    EXPECT_TRUE(logged("not found CMDDEV for seqnum(500001), vldev#(5), vport#(-1)\n")) << log();
}

TEST_F(VArray, Code17ReachesTheArrayAs38) {
    // No serials are given, so the table has no rows and unit ID 0 is physical unit 0 directly.
    ASSERT_TRUE(start(kTwoArrays, {}));
    struct row {
        int code, d4_in, d4_out;
    } rows[] = {{CMD_GETCTQM_LK, 0, 1}, {CMD_GETCTQM, 1, 0}};
    for (const row &r : rows) {
        cmddev_req q{};
        q.code = static_cast<uint8_t>(r.code), q.port = 1, q.tid = 0, q.serial = -1, q.fctbl = -1, q.unit = 0;
        // Set to the opposite of what is expected, which shows that byte 4 is derived from the
        // code and that the caller's value is overwritten.
        q.data[4] = static_cast<uint8_t>(r.d4_in);
        ASSERT_EQ(daxowrrd_cmd(&q, 512), 0) << log();
        // The code is replaced in the caller's request, so a request sent a second time would go
        // out as the plain variant.
        EXPECT_EQ(q.code, CMD_GETCTQM);
        EXPECT_EQ(q.data[4], r.d4_out) << "the array echoes what it got";
    }
    // Both variants arrive under the one code, told apart by byte 4 alone, and 17 itself does not
    // reach the array.
    EXPECT_EQ(count({"cmd code=38"}), 2u);
    EXPECT_EQ(count({"cmd code=17"}), 0u);
}

}  // namespace
