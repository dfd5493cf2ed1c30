// Files the test helpers' child programs write: read whole, or as their
// non-empty lines.
#pragma once
#include <string>
#include <vector>

namespace twintest {

// The whole file; empty when it cannot be read.
std::string read_all(const std::string &path);
// The file's lines, empty ones left out.
std::vector<std::string> nonempty_lines(const std::string &path);

}  // namespace twintest
