/*
 * Builds the requests that change journals and pools, and the queries that read them. A setting
 * goes through setting(), which writes the journal or pool number at p[16..17] and then calls a
 * function that fills the remaining bytes from the context; p[4] tells the variants of one row
 * apart. The pool setting picks its variant from kPoolCases, where the first match wins. The
 * queries use f.exchange and copy the reply to res->reply or, for the journal group query, into
 * the caller's record.
 */
#include "configreq/jnlpool.h"

#include <cstring>

#include "foundation/exitcodes.h"

namespace {

constexpr int kExtPool = 7;
constexpr int kExtJnl = 8;
constexpr uint8_t kOpJnlg = 0x80;
constexpr uint8_t kOpPool = 0x81;

// Positive results from the send count as success and become 0.
int result_of(int rc) { return rc < 0 ? rc : 0; }

// Caps the loops over the LDEV list at CFGREQ_LDEVS.
int ldev_count(const cfgreq_ctx &c) { return c.ldevcnt < CFGREQ_LDEVS ? c.ldevcnt : CFGREQ_LDEVS; }

// The LDEV list, first ones first, four bytes apart from p[at].
void put_ldevs(cfg_frame &f, const cfgreq_ctx &c, int at, int n) {
    // Two bytes are written for an LDEV and the next two are left alone: from p[118], the second
    // LDEV goes to p[122] and the third to p[126].
    for (int i = 0; i < n; ++i) f.be16(at + 4 * i, cfgreq_ldev_at(&c, i));
}

// The removal of pool volumes and the registration of a pool.
void put_pool_ldevs(cfg_frame &f, const cfgreq_ctx &c) {
    f.u8(113, static_cast<uint32_t>(c.ldevcnt) & 0xFF);
    put_ldevs(f, c, 118, ldev_count(c));
}

void put_800(cfg_frame &f, const cfgreq_ctx &c) {
    f.u8(36, 0);
    f.u8(37, c.v2_800a);
    // 0xFF means no second value, and p[38..39] then stay as they were.
    if (c.v2_800b != 0xFF) {
        f.u8(38, 0);
        f.u8(39, c.v2_800b);
    }
}

// Selector of options2 0x4000000: which of p[44..47] it sets.
struct sel_bytes {
    int at;
    uint8_t a, b;  // p[at], p[at + 1]; b 0: only p[at]
};
// Indexed by v2_4000000: 3 sets p[45] to 2 and p[46] to 1, while 6 sets only p[47] to 1.
// pool_case3 ignores an index beyond the table.
const sel_bytes kSel4000000[] = {
    {44, 1, 0}, {44, 2, 0}, {45, 1, 2}, {45, 2, 1}, {45, 1, 1}, {45, 2, 2}, {47, 1, 0}, {47, 2, 0},
};

void pool_case3(cfg_frame &f, const cfgreq_ctx &c) {
    f.u8(4, 2);
    // The three groups are independent and can share one request. A group that is not given keeps
    // what the caller put there, such as the 0xFF in p[36..37] and p[40..43].
    if (c.options2 & 0x800) put_800(f, c);
    if (c.options2 & 0x80000) f.be32(40, c.v2_80000);
    if ((c.options2 & 0x4000000) && c.v2_4000000 < sizeof kSel4000000 / sizeof kSel4000000[0]) {
        const sel_bytes &s = kSel4000000[c.v2_4000000];
        f.u8(s.at, s.a);
        if (s.b) f.u8(s.at + 1, s.b);
    }
}

void pool_case4(cfg_frame &f, const cfgreq_ctx &c) {
    f.u8(4, 4);
    // The cases build on each other: 4 writes p[72..79] and goes on to p[80], p[71] and p[32..33],
    // 3 starts at p[80], and 2 writes only p[32..33]. Other values write none of these, so the
    // prefilled 0xFF in p[72..80] remains.
    switch (c.v2_100000) {
    case 4:
        f.be32(72, c.v2_100000c);
        f.be32(76, c.v2_100000d);
        [[fallthrough]];
    case 3:
        f.u8(80, c.v2_100000b);
        f.u8(71, c.v2_100000a);
        [[fallthrough]];
    case 2: f.be16(32, c.v2_100000); break;
    default: break;
    }
    if (c.options2 & 0x1000000) f.u8(81, c.v2_1000000);
}

void pool_case6(cfg_frame &f, const cfgreq_ctx &c) {
    // This form carries nothing beyond p[4]; the volume slots are for the other one.
    if (c.v3_4[0] == 1) {
        f.u8(4, 13);
        return;
    }
    f.u8(4, 12);
    int n = c.ldevcnt < 4 ? c.ldevcnt : 4;
    f.be16(112, static_cast<uint32_t>(n));
    // Visits all four slots whatever the count. With two LDEVs and no options3 bits, p[118] and
    // p[122] get the LDEVs and p[412..415] become 0xFF. With bit 0x1, SSID slots past ssid_cnt are
    // sent as 0.
    for (int i = 0; i < 4; ++i) {
        if (i < c.ldevcnt) f.be16(118 + 4 * i, cfgreq_ldev_at(&c, i));
        if (c.options3 & 0x1) f.be16(404 + 2 * i, i < c.ssid_cnt ? c.ssids[i] : 0);
        f.u8(412 + i, (c.options3 & 0x2) && i < c.v3_2n ? c.v3_2[i] : 0xFF);
    }
}

// The cases of the pool setting, the first that applies deciding.
struct pool_case {
    bool (*when)(const cfgreq_ctx &);
    void (*fill)(cfg_frame &, const cfgreq_ctx &);
};
// clang-format off
const pool_case kPoolCases[] = {
    {[](const cfgreq_ctx &c) { return c.operation == POOL_OP_RENAME; },
     [](cfg_frame &f, const cfgreq_ctx &c) { f.u8(4, 10); f.text(372, 32, c.name_text, sizeof c.name_text); }},
    {[](const cfgreq_ctx &c) { return (c.options2 & 0x20) != 0; },
     [](cfg_frame &f, const cfgreq_ctx &) { f.u8(4, 1); }},
    {[](const cfgreq_ctx &c) {
         // Bit 0x4000000 alone selects this case, but together with 0x100000 it leaves the choice
         // to pool_case4. Bits 0x800 and 0x80000 select this case even when 0x100000 is set,
         // because this entry is tested first.
         return (c.options2 & (0x800 | 0x80000)) != 0 ||
                ((c.options2 & 0x4000000) != 0 && (c.options2 & 0x100000) == 0);
     },
     pool_case3},
    {[](const cfgreq_ctx &c) { return (c.options2 & 0x100000) != 0; }, pool_case4},
    {[](const cfgreq_ctx &c) { return (c.options2 & 0x400) != 0; },
     [](cfg_frame &f, const cfgreq_ctx &c) { f.u8(4, 11); f.u8(48, c.onoff == 1 ? 1 : 0); }},
    {[](const cfgreq_ctx &c) { return (c.options3 & 0x4) != 0; }, pool_case6},
    {[](const cfgreq_ctx &c) { return (c.options2 & 0x40) != 0 && c.v2_40 == 1; },
     [](cfg_frame &f, const cfgreq_ctx &) { f.u8(4, 14); }},
};

// Rows that change something, told apart by extension code and p2; reqflags is true for the
// journal rows and false for the pool rows.
#define POOL_SET(name, code, p2, reqflags) \
    {name, 0xF5, cfg_addr::ext, code, -1, 0x20, reqflags, cfg_b227::mode, -1, cfg_auth::words, true, p2, -1, 0, \
     false, false, false, nullptr}
// Rows that read, told apart by the operation code itself, with no extension code.
#define INFO_GET(name, op) \
    {name, op, cfg_addr::zero, 0, -1, 0x00, false, cfg_b227::zero, -1, cfg_auth::none, false, -1, -1, -1, \
     false, false, false, nullptr}
// clang-format on

int setting(int row, cfgreq_res *res, const char *cmd, int at_obj, void (*own)(cfg_frame &, const cfgreq_ctx &)) {
    cfg_frame f(jnlpool_rows[row], res);
    // Without a context the frame is sent unfilled and the send decides the result. The callback
    // runs after the number is set and takes no user data, so the lambdas passed in cannot capture
    // anything.
    if (res && res->ctx) {
        const cfgreq_ctx &c = *res->ctx;
        f.be16(16, at_obj == 0 ? c.objid : c.poolid);
        own(f, c);
    }
    return result_of(f.send(cmd));
}
// setting() compares with 0, so kJournal has to stay 0.
constexpr int kJournal = 0, kPool = 1;

int pool_query(int row, cfgreq_res *res, uint16_t number, const char *cmd, bool keep) {
    cfg_frame f(jnlpool_rows[row], res);
    f.word(CFGW_HDL, number);
    if (keep) {
        // Read before the exchange has judged res, hence the null test.
        f.word(CFGW_INC, res ? static_cast<int32_t>(res->pool_arg) : 0);
        f.u8(1, 1);
    }
    int rc = f.exchange(cmd);
    if (rc < 0) return rc;
    f.copy_out(res->reply, 0, CFGREQ_REPLY_SIZE);
    // Done only after a successful exchange, and only for the VBTPM form.
    if (keep) f.keep();
    return 0;
}

}  // namespace

// Indexed by the JNLPOOL_ROW_ constants, so the order is fixed. The pool SET, MON and REALLOC rows
// differ only in name; p[4] carries the actual operation.
const cfg_row jnlpool_rows[] = {
    POOL_SET("SET_CLI_PARAM/SET_JNLINFO/DEL", kExtJnl, 2, true),
    POOL_SET("SET_CLI_PARAM/SET_JNLINFO/SET", kExtJnl, 3, true),
    POOL_SET("SET_CLI_PARAM/SET_POOLINFO/REG", kExtPool, 1, false),
    POOL_SET("SET_CLI_PARAM/SET_POOLINFO/DEL", kExtPool, 2, false),
    POOL_SET("SET_CLI_PARAM/SET_POOLINFO/SET", kExtPool, 3, false),
    POOL_SET("SET_CLI_PARAM/SET_POOLINFO/MON", kExtPool, 3, false),
    POOL_SET("SET_CLI_PARAM/SET_POOLINFO/REALLOC", kExtPool, 3, false),
    INFO_GET("GETPOOLINFO/VBTPM", kOpPool),
    INFO_GET("GETPOOLINFO", kOpPool),
    INFO_GET("GETJNLGINFO, opecode:0x01", kOpJnlg),
};
#undef POOL_SET
#undef INFO_GET

int lcmd_set_cli_param_set_jnlinfo_del(cfgreq_res *res, const char *cmd) {
    return setting(JNLPOOL_ROW_JNL_DEL, res, cmd, kJournal, [](cfg_frame &f, const cfgreq_ctx &c) {
        if (c.operation != JNL_OP_DEL_VOLS) {
            f.u8(4, 1);  // the whole journal
            return;
        }
        f.u8(4, 0);
        // Three volumes give 00 03 in p[70..71] and LDEVs at p[74], p[78] and p[82].
        f.be16(70, static_cast<uint32_t>(c.ldevcnt));
        put_ldevs(f, c, 74, ldev_count(c));
    });
}

int lcmd_set_cli_param_set_jnlinfo_set(cfgreq_res *res, const char *cmd) {
    return setting(JNLPOOL_ROW_JNL_SET, res, cmd, kJournal, [](cfg_frame &f, const cfgreq_ctx &c) {
        // This bit excludes the other options2 settings: with it only p[34] is written, apart from
        // the p[49] option below that both forms share.
        if (c.options2 & 0x10) {
            f.u8(4, 3);
            f.u8(34, c.v2_10);
        } else {
            f.u8(4, 2);
            // These 0xFF bytes are the defaults for options not given, so the fills must come
            // before the option writes below.
            f.fill(37, 0xFF, 5);
            f.fill(48, 0xFF, 3);
            f.fill(52, 0xFF, 4);
            f.be16(18, static_cast<uint32_t>(c.v1_10000));
            if (c.options2 & 0x40000) f.u8(37, c.v2_40000);
            if (c.options2 & 0x200) f.u8(38, c.v2_200);
            // A value of 0 is sent as 0 in p[39] and 00 00 in p[40..41], not left at 0xFF.
            if (c.options2 & 0x10000) {
                f.u8(39, c.v2_10000 != 0 ? 1 : 0);
                f.be16(40, c.v2_10000);
            }
            // Here 0 sets only p[50], and p[54..55] keep 0xFF. A value of 300 gives 1 in p[50] and
            // 01 2C in p[54..55].
            if (c.options2 & 0x20000) {
                if (c.v2_20000 == 0) {
                    f.u8(50, 0);
                } else {
                    f.u8(50, 1);
                    f.be16(54, c.v2_20000);
                }
            }
        }
        // p[49] lies inside the range filled with 0xFF above, so this must stay after it.
        if (c.options & 0x8000000) f.u8(49, c.v1_8000000);
    });
}

int lcmd_set_cli_param_set_poolinfo_reg(cfgreq_res *res, const char *cmd) {
    if (res && res->ctx) {
        int32_t op = res->ctx->operation;
        // Other operations are refused before a frame is built, so nothing is sent for them.
        if (op != POOL_OP_REG_A && op != POOL_OP_REG_B && op != POOL_OP_REG_C) return EX_ENOOBJ;
    }
    return setting(JNLPOOL_ROW_POOL_REG, res, cmd, kPool, [](cfg_frame &f, const cfgreq_ctx &c) {
        f.u8(4, 0);
        if (c.operation == POOL_OP_REG_B) {
            f.u8(33, 2);
        } else {
            f.u8(33, 1);
            // Only the forms other than POOL_OP_REG_B carry this byte; without its option bit it
            // is sent as 0.
            f.u8(34, (c.options2 & 0x400) ? c.onoff : 0);
        }
        if (c.options2 & 0x800) {
            put_800(f, c);
        } else {
            // 0xFF in both bytes says that put_800 had no value to send.
            f.u8(36, 0xFF);
            f.u8(37, 0xFF);
        }
        put_pool_ldevs(f, c);
        if (c.options & 0x40) f.text(372, 32, c.name_text, sizeof c.name_text);
    });
}

int lcmd_set_cli_param_set_poolinfo_del(cfgreq_res *res, const char *cmd) {
    return setting(JNLPOOL_ROW_POOL_DEL, res, cmd, kPool, [](cfg_frame &f, const cfgreq_ctx &c) {
        if (c.operation != POOL_OP_DEL_VOLS) {
            f.u8(4, 0);
            return;
        }
        // Removing volumes sends 3 and the LDEV list; any other operation sends 0 and no list.
        f.u8(4, 3);
        put_pool_ldevs(f, c);
    });
}

int lcmd_set_cli_param_set_poolinfo_set(cfgreq_res *res, const char *cmd) {
    return setting(JNLPOOL_ROW_POOL_SET, res, cmd, kPool, [](cfg_frame &f, const cfgreq_ctx &c) {
        // Defaults for p[36..37], p[40..43] and p[72..80], written first so that the chosen case
        // can replace them. p[4] stays 0 when no case applies.
        f.fill(36, 0xFF, 2);
        f.fill(40, 0xFF, 4);
        f.fill(72, 0xFF, 9);
        f.u8(4, 0);
        for (const pool_case &pc : kPoolCases)
            if (pc.when(c)) {
                pc.fill(f, c);
                // Only one case may fill the frame: a rename, listed first, ignores the option
                // bits, and a second case would overwrite p[4].
                break;
            }
    });
}

int lcmd_set_cli_param_set_poolinfo_mon(cfgreq_res *res, const char *cmd) {
    bool mon = res && res->ctx && res->ctx->kind == POOL_KIND_MON;
    // The row is needed before the frame exists, so the kind is tested here as well as in the
    // lambda. Without a context the REALLOC row is used.
    return setting(mon ? JNLPOOL_ROW_POOL_MON : JNLPOOL_ROW_POOL_REALLOC, res, cmd, kPool,
                   [](cfg_frame &f, const cfgreq_ctx &c) {
                       f.u8(4, 0);
                       if (!(c.options2 & 0x40) || (c.v2_40 != 6 && c.v2_40 != 7)) return;
                       // For v2_40 of 6 and 7, monitoring sends 6 and 5, and reallocation sends 8
                       // and 7. Any other value returns above with p[4] at 0.
                       if (c.kind == POOL_KIND_MON) f.u8(4, c.v2_40 == 6 ? 6 : 5);
                       if (c.kind == POOL_KIND_REALLOC) f.u8(4, c.v2_40 == 6 ? 8 : 7);
                   });
}

int lcmd_getpoolinfo_vbtpm(cfgreq_res *res, uint16_t number, const char *cmd) {
    return pool_query(JNLPOOL_ROW_VBTPM, res, number, cmd, true);
}

int lcmd_getpoolinfo_cfg(cfgreq_res *res, uint16_t number, const char *cmd) {
    return pool_query(JNLPOOL_ROW_POOLCFG, res, number, cmd, false);
}

int lcmd_getjnlginfo_op1(cfgreq_res *res, const char *cmd) {
    // The caller's record is read and written through list.
    if (!res || !res->ctx || !res->list || res->list_len < sizeof(jnlg_query)) return EX_INVARG;
    // A local copy is used because list is a plain buffer. It supplies the number and value to
    // send, and reaches the caller's record again only after a successful exchange.
    jnlg_query q;
    std::memcpy(&q, res->list, sizeof q);
    cfg_frame f(jnlpool_rows[JNLPOOL_ROW_JNLG], res);
    f.word(CFGW_HDL, q.number);
    f.word(CFGW_PAGE, q.value);
    f.u8(1, 1);
    int rc = f.exchange(cmd);
    if (rc < 0) return rc;
    q.retval = f.word_at(CFGW_VALUE);
    // Taken by its offset in the whole message, not in the parameter bytes that copy_out counts
    // from.
    q.byte240 = reinterpret_cast<const uint8_t *>(&f.msg())[240];
    f.copy_out(q.param, 0, sizeof q.param);
    std::memcpy(res->list, &q, sizeof q);
    f.keep();
    return 0;
}
