// Splits a line of a text description into words: blanks and tabs separate
// them; double quotes hold blanks, with \" and \\ inside. Shared by the host
// description and the array simulator's scripts.
#pragma once
#include <string>
#include <vector>

namespace plat {

// Appends the words of line to words; false on an unterminated quote.
bool split_words(const std::string &line, std::vector<std::string> &words);

}  // namespace plat
