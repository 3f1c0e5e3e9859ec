// Places in a shared object's bytes, found from its own headers, for tests
// that damage a copy of a module where no check of the file can see it.
//
//   std::string bytes = fileBytes(module);
//   std::memset(bytes.data() + dynamicValueOffset(bytes, DT_STRTAB), 0xff, 8);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where the program headers start.
std::size_t programHeadersOffset(const std::string& module);
// Where the value of the dynamic entry `tag` lies; throws when there is none.
std::size_t dynamicValueOffset(const std::string& module, int64_t tag);
