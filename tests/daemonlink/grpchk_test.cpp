// The consistency checks of a group context: one table of cases, each with
// the device fields it sets, the check it runs, the result and the exact
// log line; then the status tables themselves.
#include <functional>
#include <string>

#include "daemonlink/grpchk.h"
#include "daemonlink/lcmdrec.h"
#include "grpfixture.h"
#include "linktest.h"

namespace {

using setup_fn = std::function<void(grptest::group &)>;
using check_fn = std::function<int(grp_context *)>;

// One row of the table: setup fills a fresh group, check runs on its context, and both the return
// value and the log text must match. The refusals in the table come back as -27 for fence, status
// and volume type, -44 for sizes and -36 for MU numbers.
struct chk_case {
    const char *name;
    // Number of device records the group is built with; it has to cover each index that setup
    // writes, so a row that calls lhalf(g, 2, ...) needs 3.
    int devices;
    setup_fn setup;
    check_fn check;
    int want;
    const char *line;  // the whole log, "" for none
};

// googletest finds this by argument-dependent lookup and prints the case name when it describes a
// parameter, instead of dumping the bytes of the struct.
void PrintTo(const chk_case &c, std::ostream *os) { *os << c.name; }

struct GrpChk : linktest::LinkFixture, ::testing::WithParamInterface<chk_case> {};

// The log is compared whole, not searched. A row with "" therefore also proves that a passing
// check stays silent, and a failing row proves that exactly one message came out.
TEST_P(GrpChk, ResultAndLine) {
    const chk_case &c = GetParam();
    grptest::group g(c.devices);
    c.setup(g);
    EXPECT_EQ(c.check(g.ctx), c.want);
    EXPECT_EQ(grptest::plain(log()), c.line);
}

// Fits a per-device check into check_fn by fixing the index at 0, so rows that use it can only
// show a fault placed in the first device. The pointer is captured by value, as the returned
// closure outlives this call.
check_fn dev0(int (*fn)(const grp_context *, int)) {
    return [=](grp_context *ctx) { return fn(ctx, 0); };
}
// Fits a check of the whole group into check_fn. The check walks the devices itself, so rows with
// several devices can show which one gets reported.
check_fn grp(int (*fn)(const grp_context *)) {
    return [=](grp_context *ctx) { return fn(ctx); };
}

// Local status, volume type and fence of device i.
void lhalf(grptest::group &g, int i, int code, int voltype, int fence = 0) {
    dev_rec &d = g.dev(i);
    d.l_stat2 = code;
    d.l_voltype = voltype;
    // The class is derived from the same code and volume type rather than passed in, so the two
    // fields cannot contradict each other. Code 13 gives class 3 with volume type 0 but 7 with
    // volume type 1, and code 15 gives -1.
    d.l_stat = pstat_class(voltype, code);
    // Written on each call, so leaving out the argument resets the fence to 0 instead of keeping
    // an earlier value.
    d.l_fence = fence;
}
// Counterpart of lhalf for the remote half. It takes no fence and leaves r_fence as it was.
void rhalf(grptest::group &g, int i, int code, int voltype) {
    dev_rec &d = g.dev(i);
    d.r_stat2 = code;
    d.r_voltype = voltype;
    d.r_stat = pstat_class(voltype, code);
}
// Stores a size as a 16-bit high part at offset 274 followed directly by a 32-bit low part at 276.
// The log prints the two parts in hex as (hi:lo), so 1 and 0x2000 appear as (1:2000).
void size48(uint8_t *blk, uint16_t hi, uint32_t lo) {
    be16_put(blk + 274, hi);
    be32_put(blk + 276, lo);
}

// The expected lines must match to the byte, padding included: fence names fill six characters,
// which is why DATA is followed by two blanks and ASYNC by one, while UNDEF for an out-of-range
// request has none. The prefix is the command name held by the fixture's context.
const chk_case CASES[] = {
    // ---- fence ----
    {"fence_equal", 1, [](grptest::group &g) { lhalf(g, 0, 2, 0, 2), g.req.fence = 2; }, dev0(grpchk_fence), 0, ""},
    {"fence_differs", 1, [](grptest::group &g) { lhalf(g, 0, 2, 0, 1), g.req.fence = 2; }, dev0(grpchk_fence), -27,
     "[twinmake] Inconsist of disk fencelevel and described fencelevel: devname:oradb_0, fencelevel: STATUS, "
     "other fencelevel:DATA  \n"},
    {"fence_simplex_skipped", 1, [](grptest::group &g) { lhalf(g, 0, 0, 0, 1), g.req.fence = 4; },
     dev0(grpchk_fence), 0, ""},
    {"fence_request_out_of_range", 1, [](grptest::group &g) { lhalf(g, 0, 2, 0, 4), g.req.fence = 9; },
     dev0(grpchk_fence), -27,
     "[twinmake] Inconsist of disk fencelevel and described fencelevel: devname:oradb_0, fencelevel: ASYNC , "
     "other fencelevel:UNDEF\n"},
    {"fence_all_second", 3,
     [](grptest::group &g) {
         // The fences are 3, 0 and 1 against a request of 3. Device 0 agrees, device 1 is the
         // first to differ, and device 2 differs too but must not add a second line: the group
         // check stops at the first mismatch.
         lhalf(g, 0, 2, 0, 3), lhalf(g, 1, 2, 0, 0), lhalf(g, 2, 2, 0, 1);
         g.req.fence = 3;
     },
     grp(grpchk_fence_all), -27,
     "[twinmake] Inconsist of disk fencelevel and described fencelevel: devname:oradb_1, fencelevel: NEVER , "
     "other fencelevel:ERROR \n"},
    {"cas_fence_by_reported_name", 1,
     [](grptest::group &g) {
         // Fence 0 against a request of 2 has to fail, giving NEVER and DATA in the message.
         lhalf(g, 0, 2, 0, 0), g.req.fence = 2;
         // The cascade checks name the device by l_sp_device, not by the configured name, so the
         // line must say casdev where the plain check would say oradb_0.
         std::strcpy(g.dev(0).l_sp_device, "casdev");
     },
     dev0(caschk_fence), -27,
     "[twinmake] Inconsist of disk fencelevel and described fencelevel: devname:casdev, fencelevel: NEVER , "
     "other fencelevel:DATA  \n"},

    // ---- classes and status codes ----
    {"lclass_agree", 2, [](grptest::group &g) { lhalf(g, 0, 3, 0), lhalf(g, 1, 7, 0); }, grp(grpchk_lclass), 3, ""},
    {"lclass_differ", 2, [](grptest::group &g) { lhalf(g, 0, 3, 1), lhalf(g, 1, 13, 1); }, grp(grpchk_lclass), -27,
     "[twinmake] Inconsist local pair status\n"},
    {"rclass_differ", 2, [](grptest::group &g) { rhalf(g, 0, 2, 0), rhalf(g, 1, 1, 0); }, grp(grpchk_rclass), -27,
     "[twinmake] Inconsist remote pair status\n"},
    {"lstatus_psus_pfus_pvol", 2, [](grptest::group &g) { lhalf(g, 0, 3, 0), lhalf(g, 1, 13, 0); },
     grp(grpchk_lstatus), 3, ""},
    {"lstatus_psus_pfus_svol", 2, [](grptest::group &g) { lhalf(g, 0, 3, 1), lhalf(g, 1, 13, 1); },
     grp(grpchk_lstatus), -27,
     "[twinmake] Inconsist local pair status: devname:oradb_1, status:PSUS, other status PSUS\n"},
    {"lstatus_alternate_name", 2,
     [](grptest::group &g) { lhalf(g, 0, 3, 1), lhalf(g, 1, 13, 1), g.dev(1).l_altname = 1; },
     grp(grpchk_lstatus), -27,
     "[twinmake] Inconsist local pair status: devname:oradb_1, status:PFUS, other status PSUS\n"},
    {"lstatus_rcpy_copy", 3, [](grptest::group &g) { lhalf(g, 0, 1, 0), lhalf(g, 1, 11, 0), lhalf(g, 2, 11, 1); },
     grp(grpchk_lstatus), 1, ""},
    {"lstatus_pful_pair", 2, [](grptest::group &g) { lhalf(g, 0, 12, 1), lhalf(g, 1, 2, 1); }, grp(grpchk_lstatus),
     12, ""},
    {"lstatus_code_past_table", 2, [](grptest::group &g) { lhalf(g, 0, 2, 0), lhalf(g, 1, 15, 0); },
     grp(grpchk_lstatus), -27,
     "[twinmake] Inconsist local pair status: devname:oradb_1, status:UNDEF, other status PAIR\n"},
    {"rstatus_rcpy_named", 2, [](grptest::group &g) { rhalf(g, 0, 2, 0), rhalf(g, 1, 11, 0); },
     grp(grpchk_rstatus), -27,
     "[twinmake] Inconsist remote pair status: devname:oradb_1, status:RCPY, other status PAIR\n"},
    {"rstatus_one_device", 1, [](grptest::group &g) { rhalf(g, 0, 6, 1); }, grp(grpchk_rstatus), 6, ""},

    // ---- volume types ----
    {"voltype_local_primary_ok", 1,
     [](grptest::group &g) { lhalf(g, 0, 2, 0), rhalf(g, 0, 2, 1), g.req.primary_side = 1; },
     dev0(grpchk_voltype), 0, ""},
    {"voltype_local_primary_swapped", 1,
     [](grptest::group &g) { lhalf(g, 0, 2, 1), rhalf(g, 0, 2, 0), g.req.primary_side = 1; },
     dev0(grpchk_voltype), -27,
     "[twinmake] Inconsist of volume type and descibed option: devname:oradb_0, local:S-VOL, remote:P-VOL\n"},
    {"voltype_remote_simplex_skipped", 1,
     [](grptest::group &g) { lhalf(g, 0, 0, 0), rhalf(g, 0, 2, 1), g.req.primary_side = 2; },
     dev0(grpchk_voltype), 0, ""},
    {"voltype_remote_primary_wrong", 1,
     [](grptest::group &g) { lhalf(g, 0, 2, 0), rhalf(g, 0, 2, 1), g.req.primary_side = 2; },
     dev0(grpchk_voltype), -27,
     "[twinmake] Inconsist of volume type and descibed option: devname:oradb_0, local:P-VOL, remote:S-VOL\n"},
    {"voltype_all_second", 2,
     [](grptest::group &g) {
         // Device 0 is P-VOL locally and S-VOL remotely, which is what primary_side 1 asks for.
         // Device 1 has the two swapped, so the group check must get past device 0 and report
         // oradb_1.
         lhalf(g, 0, 2, 0), rhalf(g, 0, 2, 1), lhalf(g, 1, 2, 1), rhalf(g, 1, 2, 0);
         g.req.primary_side = 1;
     },
     grp(grpchk_voltype_all), -27,
     "[twinmake] Inconsist of volume type and descibed option: devname:oradb_1, local:S-VOL, remote:P-VOL\n"},
    {"cas_voltype_ok", 1, [](grptest::group &g) { lhalf(g, 0, 2, 1), rhalf(g, 0, 2, 1); }, dev0(caschk_voltype), 0,
     ""},
    {"cas_voltype_wrong", 1,
     [](grptest::group &g) {
         // The row above passes with volume type 1 on both halves. Here only the local half
         // changes to 0, so that alone causes the refusal, and no primary_side is needed for it.
         lhalf(g, 0, 2, 0), rhalf(g, 0, 2, 1);
         std::strcpy(g.dev(0).l_sp_device, "casdev");
     },
     dev0(caschk_voltype), -27,
     "[twinmake] Inconsist of volume type and descibed option: devname:casdev, local(remote2) voltype :P-VOL, "
     "remote voltype :S-VOL\n"},
    {"cas_voltype_simplex", 1, [](grptest::group &g) { lhalf(g, 0, 0, 0), rhalf(g, 0, 2, 1); },
     dev0(caschk_voltype), 0, ""},

    // ---- volume sizes ----
    {"volsize_equal", 1, [](grptest::group &g) { size48(g.dev(0).l_ldevblk, 1, 2), size48(g.dev(0).r_ldevblk, 1, 2); },
     dev0(grpchk_volsize), 0, ""},
    {"volsize_differ", 1,
     [](grptest::group &g) { size48(g.dev(0).l_ldevblk, 1, 0x2000), size48(g.dev(0).r_ldevblk, 0, 0x2000); },
     dev0(grpchk_volsize), -44,
     "[twinmake] Inconsist of volume size between local and remote: devname:oradb_0, localsize(1:2000), "
     "remotesize(0:2000)\n"},
    {"volsize_zero_same_emulation", 1,
     [](grptest::group &g) {
         dev_rec &d = g.dev(0);
         // Only the remote size is set and the local one stays zero. With a zero on one side the
         // sizes 0 and 5 are not compared; the emulation names and LDEV counts decide instead.
         size48(d.r_ldevblk, 0, 5);
         std::strcpy(d.l_emul, "OPEN-V"), std::strcpy(d.r_emul, "OPEN-V");
         // The count takes bytes 0 and 1 with the high byte first, so setting byte 1 alone makes a
         // count of 1 on each half.
         d.l_ldevblk[1] = d.r_ldevblk[1] = 1;
     },
     dev0(grpchk_volsize), 0, ""},
    {"volsize_zero_other_emulation", 1,
     [](grptest::group &g) {
         dev_rec &d = g.dev(0);
         size48(d.r_ldevblk, 0, 5);
         // Everything but the emulation name equals the row above, so the name alone turns the
         // result into -44. The message then shows name*count in place of the two sizes.
         std::strcpy(d.l_emul, "OPEN-V"), std::strcpy(d.r_emul, "OPEN-3");
         d.l_ldevblk[1] = d.r_ldevblk[1] = 1;
     },
     dev0(grpchk_volsize), -44,
     "[twinmake] Inconsist of volume size between local and remote: devname:oradb_0, local:OPEN-V*1, "
     "remote:OPEN-3*1\n"},
    {"cas_volsize_other_count", 1,
     [](grptest::group &g) {
         dev_rec &d = g.dev(0);
         std::strcpy(d.l_sp_device, "casdev");
         // Bytes {1, 0} read as 256 and {0, 2} as 2. Sizes and emulation names are left unset on
         // both halves, so the counts decide, and the message has nothing in front of each
         // asterisk.
         d.l_ldevblk[0] = 1, d.r_ldevblk[1] = 2;
     },
     dev0(caschk_volsize), -44,
     "[twinmake] Inconsist of volume size between local and remote: devname:casdev, local:*256, remote:*2\n"},

    // ---- MU numbers ----
    {"lmuno_remote_copy_no_capacity", 1, [](grptest::group &g) { g.dev(0).l_mu_rc = 0; }, dev0(grpchk_lmuno), -36,
     "[twinmake] Invalid muno(0) is used in devname(oradb_0).\n"},
    {"lmuno_remote_copy_fits", 1, [](grptest::group &g) { g.dev(0).l_addr.mu_no = 3, g.dev(0).l_mu_rc = 4; },
     dev0(grpchk_lmuno), 0, ""},
    {"lmuno_inarray_fits", 1,
     [](grptest::group &g) { g.dev(0).copy_mode = 1, g.dev(0).l_addr.mu_no = 2, g.dev(0).l_mu_ic = 3; },
     dev0(grpchk_lmuno), 0, ""},
    {"lmuno_inarray_full", 1,
     [](grptest::group &g) { g.dev(0).copy_mode = 1, g.dev(0).l_addr.mu_no = 2, g.dev(0).l_mu_ic = 2; },
     dev0(grpchk_lmuno), -36, "[twinmake] Invalid muno(2) is used in devname(oradb_0).\n"},
    {"lmuno_inarray_journal_range", 1,
     [](grptest::group &g) { g.dev(0).copy_mode = 1, g.dev(0).l_addr.mu_no = 65, g.dev(0).l_mu_rc = 2; },
     dev0(grpchk_lmuno), 0, ""},
    {"lmuno_negative_left_to_the_array", 1,
     [](grptest::group &g) { g.dev(0).copy_mode = 1, g.dev(0).l_addr.mu_no = -1, g.dev(0).l_mu_ic = 3; },
     dev0(grpchk_lmuno), 0, ""},
    {"lmuno_count_as_unsigned", 1, [](grptest::group &g) { g.dev(0).l_addr.mu_no = 200, g.dev(0).l_mu_rc = 0xFF; },
     dev0(grpchk_lmuno), 0, ""},
    {"rmuno_no_capacity", 1, [](grptest::group &g) { g.dev(0).r_addr.mu_no = 1, g.dev(0).r_mu_rc = 1; },
     dev0(grpchk_rmuno), -36, "[twinmake] Invalid muno(1) is used in remote devname(oradb_0).\n"},
    {"jnlmuno_async_known_goes_on", 1,
     [](grptest::group &g) {
         // With fence 4 and the journal known on both halves, MU number 1 passes the option rule.
         // The check then goes on to the capacity, where 1 is below l_mu_rc 4.
         g.req.fence = 4, g.req.op_type = 1;
         dev_rec &d = g.dev(0);
         d.l_jnl_known = d.r_jnl_known = 1, d.l_addr.mu_no = 1, d.l_mu_rc = 4;
     },
     dev0(grpchk_jnlmuno), 0, ""},
    {"jnlmuno_async_known_capacity", 1,
     [](grptest::group &g) {
         g.req.fence = 4, g.req.op_type = 1;
         dev_rec &d = g.dev(0);
         // Same as the row above except for a capacity of 1, which admits only MU number 0. The
         // option rule is met, so the capacity message must appear and not the one about options.
         d.l_jnl_known = d.r_jnl_known = 1, d.l_addr.mu_no = 1, d.l_mu_rc = 1;
     },
     dev0(grpchk_jnlmuno), -36, "[twinmake] Invalid muno(1) is used in devname(oradb_0).\n"},
    {"jnlmuno_async_unknown", 1,
     [](grptest::group &g) {
         g.req.fence = 4, g.req.op_type = 2;
         dev_rec &d = g.dev(0);
         // Only the local half knows its journal, and that is not enough. MU number 1 would fit
         // into a capacity of 4, so the refusal comes from the option rule.
         d.l_jnl_known = 1, d.l_addr.mu_no = 1, d.l_mu_rc = 4;
     },
     dev0(grpchk_jnlmuno), -36,
     "[twinmake] Muno(1) is used without -jp/-js/-f ASYNC or -jp/-f[g] NEVER options in devname(oradb_0).\n"},
    {"jnlmuno_data_nocopy2", 1,
     [](grptest::group &g) { g.req.fence = 2, g.req.op_type = 24, g.dev(0).l_addr.mu_no = 2, g.dev(0).l_mu_rc = 4; },
     dev0(grpchk_jnlmuno), -36,
     "[twinmake] Muno(2) is used without -jp/-js/-f ASYNC or -jp/-f[g] NEVER options in devname(oradb_0).\n"},
    {"jnlmuno_never_with_jp", 1,
     [](grptest::group &g) {
         // Fence 0 needs POPF_JNLP to permit a nonzero MU number, here 2 within a capacity of 4.
         g.req.fence = 0, g.req.op_type = 1, g.req.flags = POPF_JNLP;
         g.dev(0).l_addr.mu_no = 2, g.dev(0).l_mu_rc = 4;
     },
     dev0(grpchk_jnlmuno), 0, ""},
    {"jnlmuno_never_with_jp_js", 1,
     [](grptest::group &g) {
         // Adding POPF_JNLS to the accepted row above makes it fail: with fence 0 the exception
         // holds for POPF_JNLP without POPF_JNLS.
         g.req.fence = 0, g.req.op_type = 1, g.req.flags = POPF_JNLP | POPF_JNLS;
         g.dev(0).l_addr.mu_no = 2, g.dev(0).l_mu_rc = 4;
     },
     dev0(grpchk_jnlmuno), -36,
     "[twinmake] Muno(2) is used without -jp/-js/-f ASYNC or -jp/-f[g] NEVER options in devname(oradb_0).\n"},
    {"jnlmuno_resync_not_checked", 1,
     [](grptest::group &g) { g.req.fence = 2, g.req.op_type = 3, g.dev(0).l_addr.mu_no = 2, g.dev(0).l_mu_rc = 4; },
     dev0(grpchk_jnlmuno), 0, ""},
    {"jnlmuno_inarray_not_checked", 1,
     [](grptest::group &g) {
         g.req.fence = 2, g.req.op_type = 1;
         // In-array copy takes its capacity from l_mu_ic and skips the option rule. Fence 2 with
         // MU number 2 passes here, although jnlmuno_data_nocopy2 refuses the same pair for a
         // remote copy.
         g.dev(0).copy_mode = 1, g.dev(0).l_addr.mu_no = 2, g.dev(0).l_mu_ic = 4;
     },
     dev0(grpchk_jnlmuno), 0, ""},
    {"rjnlmuno_status", 1,
     [](grptest::group &g) { g.req.fence = 1, g.req.op_type = 1, g.dev(0).r_addr.mu_no = 3, g.dev(0).r_mu_rc = 4; },
     dev0(grpchk_rjnlmuno), -36, "[twinmake] Muno(3) is used without -jp/-js options in devname(oradb_0).\n"},
    {"rjnlmuno_capacity", 1,
     [](grptest::group &g) { g.req.fence = 1, g.req.op_type = 1, g.dev(0).r_mu_rc = 0; }, dev0(grpchk_rjnlmuno),
     -36, "[twinmake] Invalid muno(0) is used in remote devname(oradb_0).\n"},
    {"cas_muno_unknown_journal", 1,
     [](grptest::group &g) {
         // The cascade MU check looks at the remote half and names it by r_sp_device. As
         // r_jnl_known is not set, MU number 1 is refused over the options even though it fits
         // into 4.
         std::strcpy(g.dev(0).r_sp_device, "rdev");
         g.dev(0).r_addr.mu_no = 1, g.dev(0).r_mu_rc = 4;
     },
     dev0(caschk_muno), -36, "[twinmake] Muno(1) is used without -jp/-js options in devname(rdev).\n"},
    {"cas_muno_capacity", 1,
     [](grptest::group &g) {
         std::strcpy(g.dev(0).r_sp_device, "rdev");
         // With the journal known, only the capacity is left to fail. MU numbers start at 0, so
         // number 1 needs r_mu_rc of at least 2, which the next row supplies.
         g.dev(0).r_jnl_known = 1, g.dev(0).r_addr.mu_no = 1, g.dev(0).r_mu_rc = 1;
     },
     dev0(caschk_muno), -36, "[twinmake] Invalid muno(1) is used in remote devname(rdev).\n"},
    {"cas_muno_fits", 1,
     [](grptest::group &g) { g.dev(0).r_jnl_known = 1, g.dev(0).r_addr.mu_no = 1, g.dev(0).r_mu_rc = 2; },
     dev0(caschk_muno), 0, ""},
};

// The case name becomes part of the test name, so names in CASES must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Checks, GrpChk, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<chk_case> &i) { return std::string(i.param.name); });

// ---- caschk_ctgid: the reference fields persist across devices ----

struct CasCtgid : linktest::LinkFixture {};

// Runs caschk_ctgid over three devices of one context, in index order, because each result depends
// on what the earlier calls left there. The first device that is not simplex supplies the
// reference kind, and also the reference id unless the context already has one.
TEST_F(CasCtgid, ReferenceFromTheFirstNonSimplexDevice) {
    struct dev_setup {
        int code;
        uint8_t ctgflags, ctgid;
        uint8_t copy_mode;
    };
    struct {
        const char *name;
        // -1 means that the context has no id yet. With 7 the reference is fixed beforehand:
        // device 0 with id 5 gets -42, device 1 with 7 passes, and device 2 is simplex and skipped
        // in spite of its 5.
        int32_t ctx_ctgid;
        dev_setup devs[3];
        // One result per device. A mismatch must not replace the reference, which is why device 2
        // passes again after device 1 was refused.
        int want[3];
        // State left in the context after the third call. The kept flags are reduced to the kind
        // bit, so 0x81 is stored as 0x80.
        int32_t ref_ctgid, ref_flags;
        const char *line;
    } rows[] = {
        {"agree", -1, {{2, 0x81, 5, 0}, {2, 0x81, 5, 0}, {3, 0x81, 5, 0}}, {0, 0, 0}, 5, 0x80, ""},
        {"simplex_first_leaves_reference", -1, {{0, 0x00, 9, 0}, {2, 0x80, 4, 0}, {2, 0x80, 4, 0}}, {0, 0, 0}, 4, 0x80,
         ""},
        {"kind_differs", -1, {{2, 0x81, 5, 0}, {2, 0x01, 5, 0}, {2, 0x81, 5, 0}}, {0, -20, 0}, 5, 0x80,
         "local:[twinmake] Inconsist of volume type (ASYNC/KJ/SYNC-CTG/SYNC(no CTGID))in devname[dev1]\n"},
        {"kind_differs_inarray", -1, {{2, 0x00, 5, 1}, {2, 0x80, 5, 1}, {2, 0x00, 5, 1}}, {0, -20, 0}, 5, 0,
         "local:[twinmake] Inconsist of volume type (with CTGID / with no CTGID)in devname[dev1]\n"},
        {"ctgid_differs", -1, {{2, 0x81, 5, 0}, {2, 0x81, 6, 0}, {2, 0x81, 5, 0}}, {0, -42, 0}, 5, 0x80,
         "local:[twinmake] Inconsist of CTGID[6] in devname[dev1] with 5\n"},
        {"context_ctgid_first", 7, {{2, 0x81, 5, 0}, {2, 0x81, 7, 0}, {0, 0x81, 5, 0}}, {-42, 0, 0}, 7, 0x80,
         "local:[twinmake] Inconsist of CTGID[5] in devname[dev0] with 7\n"},
    };
    for (auto &r : rows) {
        // A new group for each row, since the reference fields would otherwise carry over from the
        // row before.
        grptest::group g(3);
        g.ctx->l_ctgid = r.ctx_ctgid;
        for (int i = 0; i < 3; ++i) {
            dev_rec &d = g.dev(i);
            lhalf(g, i, r.devs[i].code, 0);
            d.l_ctgflags = r.devs[i].ctgflags;
            d.l_ctgid = r.devs[i].ctgid;
            d.copy_mode = r.devs[i].copy_mode;
            // Gives each device its own reported name, so the expected line also pins down which
            // device was refused.
            std::snprintf(d.l_sp_device, sizeof d.l_sp_device, "dev%d", i);
        }
        // The rows share one test and so one captured log; without clearing it, a row would be
        // compared with the messages of earlier rows as well.
        linktest::captured().clear();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(caschk_ctgid(g.ctx, i), r.want[i]) << r.name << " dev " << i;
        EXPECT_EQ(g.ctx->ref_ctgid, r.ref_ctgid) << r.name;
        EXPECT_EQ(g.ctx->ref_ctgflags, r.ref_flags) << r.name;
        EXPECT_EQ(grptest::plain(log()), r.line) << r.name;
    }
}

// ---- Tables ----

TEST(PstatEquiv, RowsDifferOnlyAtCode13) {
    // Expected class by status code, the index being the code. Several codes share a class: 1 and
    // 11 both give 1, and 2 and 12 both give 2, which lets such devices agree in grpchk_lstatus.
    const int pvol[PSTAT_CODES] = {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 3, 15};
    for (int c = 0; c < PSTAT_CODES; ++c) {
        EXPECT_EQ(pstat_class(0, c), pvol[c]) << c;
        // At code 13 volume type 1 gives 7 where volume type 0 gives 3. That is why codes 3 and 13
        // agree in lstatus_psus_pfus_pvol but clash in the svol row.
        EXPECT_EQ(pstat_class(1, c), c == 13 ? 7 : pvol[c]) << c;
    }
    // Codes just below and just past the table, then far outside it; each must give -1 and never
    // be used as an index.
    for (int c : {-1, 15, 16, 255, 1 << 20}) {
        EXPECT_EQ(pstat_class(0, c), -1) << c;
        EXPECT_EQ(pstat_class(1, c), -1) << c;
    }
    // Volume types other than 0 and 1 have no row, so even the valid code 0 gives -1.
    EXPECT_EQ(pstat_class(2, 0), -1);
    EXPECT_EQ(pstat_class(-1, 0), -1);
}

// Codes 12, 13 and 14 have a second name chosen by a nonzero alt. Code 5 gives SSUS with alt 2,
// and a code outside the table gives UNDEF whatever alt is.
TEST(StatName, DisplayAndAlternateNames) {
    struct {
        int code, alt;
        const char *name;
    } rows[] = {
        {0, 0, "SMPL"}, {1, 0, "COPY"}, {11, 0, "RCPY"}, {12, 0, "PAIR"}, {12, 1, "PFUL"}, {13, 0, "PSUS"},
        {13, 1, "PFUS"}, {14, 0, "SSUS"}, {14, 1, "SSWS"}, {10, 0, "PDUB"}, {5, 2, "SSUS"}, {15, 0, "UNDEF"},
        {-3, 1, "UNDEF"},
    };
    for (auto &r : rows) EXPECT_STREQ(grp_statname(r.code, r.alt), r.name) << r.code << "/" << r.alt;
}

// Each device is rated by class and fence, and the group takes the highest rating. Class 2 with
// fence 2 alone rates 0, so the 2 for psus_status_and_pair_data comes from its other device.
// Values outside the table rate 5.
TEST(Severity, WorstOverTheGroup) {
    struct {
        const char *name;
        std::vector<std::pair<int, int>> devs;  // class, fence
        int want;
    } rows[] = {
        {"pair_never", {{2, 0}}, 1},
        {"pair_data", {{2, 2}}, 0},
        {"psus_status_and_pair_data", {{3, 1}, {2, 2}}, 2},
        {"copy_any", {{2, 2}, {1, 2}}, 4},
        {"error_fence", {{2, 3}}, 5},
        {"async_fence", {{2, 4}}, 5},
        {"negative_fence", {{2, -1}}, 5},
        {"class_past_table", {{6, 0}}, 5},
        {"class_unknown", {{-1, 0}}, 5},
        {"ssws_class", {{15, 2}}, 5},
        {"simplex", {{0, 0}, {0, 1}}, 3},
        {"class5", {{5, 2}, {5, 1}}, 2},
    };
    for (auto &r : rows) {
        grptest::group g(static_cast<int>(r.devs.size()));
        for (size_t i = 0; i < r.devs.size(); ++i) {
            // The class is stored directly instead of through pstat_class, so the rows can also
            // use values that no status code yields, such as 5.
            g.dev(static_cast<int>(i)).l_stat = r.devs[i].first;
            g.dev(static_cast<int>(i)).l_fence = r.devs[i].second;
        }
        EXPECT_EQ(grp_severity(g.ctx), r.want) << r.name;
    }
    // Fence 3 must rate 5 in every class, so the column is read straight from the table.
    for (int c = 0; c < SEV_CLASSES; ++c) EXPECT_EQ(grp_severity_table[c][3], 5) << c;
}

}  // namespace
