/*
 * Reads the file that DAXO_HOSTDESC names whole into memory, then splits it line by line into
 * records appended to the caller's vector.
 */
#include "platform/posix/hostdesc.h"

#include <fstream>
#include <sstream>

#include "platform/sysinfo.h"
#include "platform/words.h"

namespace plat::hostdesc {

// Does not clear out first, and records from before a malformed line stay there when -1 is
// returned.
int parse(const std::string &text, std::vector<record> &out, std::string *err) {
    std::istringstream in(text);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        // Counting \r as blank lets an empty line ending in CRLF be skipped.
        size_t s = line.find_first_not_of(" \t\r");
        if (s == std::string::npos || line[s] == '#') continue;
        std::vector<std::string> words;
        if (!split_words(line, words)) {
            if (err) *err = "line " + std::to_string(no) + ": unterminated quote";
            return -1;
        }
        if (words.empty()) continue;
        record r;
        r.kind = words[0];
        r.fields.assign(words.begin() + 1, words.end());
        r.line = no;
        out.push_back(std::move(r));
    }
    return 1;
}

int load(std::vector<record> &out, std::string *err) {
    const char *path = env_get("DAXO_HOSTDESC");
    // A variable set to an empty string counts as unset.
    if (!path || !*path) return 0;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (err) *err = std::string("cannot read host description ") + path;
        return -1;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    return parse(ss.str(), out, err);
}

}  // namespace plat::hostdesc
