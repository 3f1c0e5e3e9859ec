// The null-terminated array of C strings that posix_spawn and exec take, for
// tests that start programs.
//
//   std::vector<std::string> args = {"/bin/sh", "-c", command};
//   auto argv = argumentVector(args);
//   posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
#pragma once

#include <string>
#include <vector>

// Points into `strings`, which must outlive it; the null-terminated array
// `more` (an environment, say), when given, follows them.
inline std::vector<char*> argumentVector(std::vector<std::string>& strings,
                                         char** more = nullptr) {
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    for (char** p = more; p != nullptr && *p != nullptr; ++p)
        pointers.push_back(*p);
    pointers.push_back(nullptr);
    return pointers;
}
