// A shared library opened by its name while the program runs, for functions
// reached through a table of pointers instead of by linking: a process that
// never needs the library never pays for loading it.
//
//   RuntimeLibrary library("libexample.so.1");
//   if (library.find("example_open", &table.open) && library.find(...))
//       ...
//   else
//       report(library.problem());
//
// The library is never closed: the functions found in it stay valid for the
// life of the process.
#pragma once

#include <string>

class RuntimeLibrary {
  public:
    // Opens the library `soname` as the system loader finds it (RTLD_NOW |
    // RTLD_LOCAL).
    explicit RuntimeLibrary(const char* soname);

    // Sets `function` to the library's function `name`; false (and null)
    // when the library did not open or has no such function.
    template <class Function> bool find(const char* name, Function* function) {
        *function = reinterpret_cast<Function>(symbol(name));
        return *function != nullptr;
    }

    // The system loader's message for the first failure (the library's name
    // when it gave none); empty while nothing failed.
    const std::string& problem() const { return problem_; }

  private:
    void* symbol(const char* name);
    void failed();

    const char* soname_;
    void* handle_;
    std::string problem_;
};
