// Reads an application library in ELF format (the development twin) before
// the system's dynamic loader maps it, with the same care as the PE loader:
// every header, segment, table, count, offset and address is checked against
// the file and the loaded image before it is read, and the first thing found
// wrong is named in one message. The dynamic loader trusts what it maps; a
// damaged file must not reach it, and nothing of a refused file may run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rimsim::elf {

struct CheckOptions {
    // Initialisation and finalisation code (DT_INIT, DT_INIT_ARRAY, DT_FINI,
    // DT_FINI_ARRAY) is refused: the dynamic loader would run it before any
    // check of the records, or at exit after a refusal. A sanitized build's
    // libraries need it (the runtime registers their globals from it).
    bool AllowInitialisation = false;
};

// Checks a shared object of the host's class and machine. True when the
// dynamic loader may map it; else false with a message.
bool CheckLibrary(const uint8_t* file, std::size_t size, const CheckOptions& options, std::string* error);

}  // namespace rimsim::elf
