/*
 * Loads files whole and splits that text at LF; an unreadable file yields no lines.
 */
#include "textfile.h"

#include <fstream>
#include <sstream>

namespace twintest {

std::string read_all(const std::string &path) {
    // Binary mode keeps CR bytes, so a CR-only line counts as non-empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> nonempty_lines(const std::string &path) {
    std::vector<std::string> out;
    std::istringstream in(read_all(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace twintest
