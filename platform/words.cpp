/*
 * Walks the line once, taking each word as a quoted run, where a backslash makes the next
 * character literal, or as a run up to the next separator.
 */
#include "platform/words.h"

namespace plat {

bool split_words(const std::string &line, std::vector<std::string> &words) {
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= n) break;
        std::string w;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < n) c = line[i++];
                w += c;
            }
            if (!closed) return false;
        } else {
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w += line[i++];
        }
        // Empty quotes still give a word, and text right after a closing quote starts another:
        // "a"b gives a and b.
        words.push_back(std::move(w));
    }
    return true;
}

}  // namespace plat
