// The ELF check harness: library bytes through the check rimsim makes before
// the system's dynamic loader sees a file. Nothing is mapped or run.
#include <cstdlib>
#include <string>

#include "ElfCheck.h"
#include "HandheldHarness.h"

namespace marigold::fuzz {

void ElfCheck(const uint8_t* data, std::size_t size) {
    std::string error;
    const bool strict = rimsim::elf::CheckLibrary(data, size, {}, &error);
    if (!strict && error.empty()) std::abort();
    // Allowing initialisation code only allows more.
    std::string lenientError;
    rimsim::elf::CheckOptions lenient;
    lenient.AllowInitialisation = true;
    if (strict && !rimsim::elf::CheckLibrary(data, size, lenient, &lenientError)) std::abort();
}

}  // namespace marigold::fuzz
