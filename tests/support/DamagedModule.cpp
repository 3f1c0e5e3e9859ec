/*
 * Finds byte offsets inside an in-memory ELF image by reading its own headers with the host's
 * native ElfW types, so tests can overwrite fields at known positions.
 */
#include "support/DamagedModule.hpp"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <stdexcept>

std::size_t programHeadersOffset(const std::string& module) {
    ElfW(Ehdr) e;
    // memcpy copies the header out instead of casting, because the string's buffer need not be
    // aligned for ElfW(Ehdr).
    std::memcpy(&e, module.data(), sizeof e);
    return static_cast<std::size_t>(e.e_phoff);
}

std::size_t dynamicValueOffset(const std::string& module, int64_t tag) {
    ElfW(Ehdr) e;
    std::memcpy(&e, module.data(), sizeof e);
    for (std::size_t i = 0; i < e.e_phnum; ++i) {
        ElfW(Phdr) p;
        std::memcpy(&p, module.data() + e.e_phoff + i * sizeof p, sizeof p);
        if (p.p_type != PT_DYNAMIC)
            continue;
        // Walks each PT_DYNAMIC segment's entries in file order and stops at DT_NULL. The result
        // is the offset of d_un, the value that follows the tag.
        for (std::size_t at = p.p_offset; at + sizeof(ElfW(Dyn)) <= p.p_offset + p.p_filesz;
             at += sizeof(ElfW(Dyn))) {
            ElfW(Dyn) d;
            std::memcpy(&d, module.data() + at, sizeof d);
            if (d.d_tag == tag)
                return at + offsetof(ElfW(Dyn), d_un);
            if (d.d_tag == DT_NULL)
                break;
        }
    }
    throw std::runtime_error("the module has no dynamic entry " + std::to_string(tag));
}
