// Scenario files of the test daemon: which requests it answers how. The
// format is described in README.md beside this file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/pairmodel.h"

namespace fakedaemon {

enum class ftype { i8, u8, i16, u16, i32, u32, i64, u64, be16, be32, str, hex };

// A field of a message: where it is and how it is read and written.
struct field {
    std::string name;
    int off = 0;
    ftype type = ftype::i32;
    int width = 4;
};

struct value {
    bool is_num = false;
    long long num = 0;
    std::string text;  // strings; the bytes of hex values
};

struct assign {
    field f;
    value v;
};

enum class act { delay, stall, reply, silence, vanish, wrongkind, wrongsender, badlength, oversize };

// Header settings of a reply beyond rc and value; -1 / empty = as usual.
struct hdr_override {
    int kind = -1;        // the header's kind
    std::string sender;   // the header's sender name
    int hdrtotal = -1;    // what the header announces (body length + 128)
    int size = -1;        // the datagram's length
};

struct action {
    act type = act::reply;
    int ms = 0;
    bool has_rc = false;
    int rc = 0;
    bool has_value = false;
    int val = 0;
    std::vector<assign> sets;
    hdr_override hdr;
};

struct rule {
    int kind = -1;  // -1: any kind
    std::vector<assign> match;
    int times = -1;  // how often it applies; -1 without limit
    int used = 0;
    std::vector<action> actions;
    int line = 0;
};

struct daemon_info {
    std::string logdir = "C:\\DAXOM\\log\\fakedaemon";
    int units = 1;
    int flags = 0;
    int fctbl = 2;
    int minver = 0;
    int trclevel = 4;
    int trcsize_kb = 1024;
};

struct scenario {
    std::vector<rule> rules;
    int default_rc = 0;
    daemon_info daemon;
    // The pair model answers what no rule answers, once a pair line is read.
    bool has_model = false;
    twintest::pair_model model;
};

// Parses a scenario text; false with a message naming the line on error.
bool parse(const std::string &text, scenario &out, std::string &err);

// The named fields of a kind (and those of every kind); null when unknown.
const field *find_field(int kind, const std::string &name);
const std::vector<field> &kind_fields(int kind);
int kind_by_name(const std::string &name);  // -1 unknown
const char *kind_name(int kind);            // "KIND<n>" for kinds without a name

// Reading and writing fields of a message buffer (CM_MSGMAX bytes).
bool field_matches(const unsigned char *msg, const assign &a);
void field_store(unsigned char *msg, const assign &a);
std::string field_show(const unsigned char *msg, const field &f);

}  // namespace fakedaemon
