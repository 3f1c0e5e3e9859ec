// Running commands through the shell in tests: a word quoted so the shell
// takes it as it is, and what a command said and how it ended.
#pragma once

#include <string>

namespace testsupport {

// `s` as one shell word, whatever it holds.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A finished command: its exit status (-1 when a signal ended it) and what
// it wrote on its standard output and error.
struct CommandResult {
    int status;
    std::string out, err;
};

} // namespace testsupport
