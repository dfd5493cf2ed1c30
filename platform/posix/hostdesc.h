// The host description: a text file that stands in for the Windows host's
// devices on Linux test machines. It is named by the environment variable
// DAXO_HOSTDESC; when that is unset, each concern reads the running system.
//
// Format: one record a line; '#' starts a comment line; blank lines are
// skipped. The first word is the record kind, the rest are its fields,
// separated by blanks or tabs. A field that holds blanks is written in
// double quotes, with \" and \\ inside. Each platform concern reads only the
// kinds it knows and ignores the others; the kinds are documented beside
// the loader of each concern.
#pragma once
#include <string>
#include <vector>

namespace plat::hostdesc {

struct record {
    std::string kind;
    std::vector<std::string> fields;
    int line;  // 1-based line number, for error messages
};

// Loads the description named by DAXO_HOSTDESC. Returns 1 when loaded, 0
// when the variable is unset, -1 when the file cannot be read or a line is
// malformed (err says which).
int load(std::vector<record> &out, std::string *err = nullptr);
// Parses description text (for tests and for the loader).
int parse(const std::string &text, std::vector<record> &out, std::string *err = nullptr);

}  // namespace plat::hostdesc
