// Loads an application library the way the device does: finds the exported
// RimHeader and _Ribbon records and checks their fixed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RimOs.h"

namespace rimsim {

struct LoadedApplication {
    void* Library = nullptr;          // stays loaded for the rest of the process
    bool PortableExecutable = false;  // a PE library mapped by our own loader
    std::size_t ImageSize = 0;        // of the PE library's mapping
    const RimApplicationHeader* Header = nullptr;
    const RimDependencyRecord* Dependency = nullptr;
    // Where the library lies in memory, and the base its offsets count from.
    uintptr_t Start = 0, End = 0, Base = 0;
    // What the device would notice of the library and load it all the same
    // (its rules' notices), one line each, escaped.
    std::vector<std::string> Notices;
};

// Text from a file, fit for a message: printable ASCII as it is, every other
// byte as \xNN, so that nothing from the file can act on the terminal.
std::string EscapeText(const std::string& text);

// Checks the records of a library already in memory. Empty: they pass;
// otherwise what is wrong, for the user.
std::string CheckHeader(const RimApplicationHeader* header);
std::string CheckDependency(const RimDependencyRecord* dependency);

// A library opened by the dynamic loader (or the WebAssembly build's linked
// application): finds RimHeader, its alias _RimHeader and _Ribbon by name and
// checks them; `placed`, when given, checks where the header's addresses lie
// (empty: they pass). Fills *loaded's records on success.
bool FindApplicationRecords(void* library, std::string (*placed)(const RimApplicationHeader*, const void*),
                            const void* context, LoadedApplication* loaded, std::string* error);

// Loads and checks; on failure returns false with a message in *error. A file
// that starts with "MZ" is a library in the device's own format (a 32-bit PE
// DLL) and goes to our own loader; any other file to the dynamic loader.
bool LoadApplication(const std::string& path, LoadedApplication* loaded, std::string* error);

// The PE loader alone, on the file's bytes; `fileName` is the file's own name
// for the device's rules (empty: not known).
bool LoadPeApplication(const std::vector<uint8_t>& file, LoadedApplication* loaded, std::string* error,
                       const std::string& fileName = {});

// Any other library, its bytes `file` already read from the open `fd`: checked
// as ELF, then mapped by the system's dynamic loader (ElfLoader.cpp; the
// WebAssembly build's stand-in takes only the application linked into it).
bool LoadElfApplication(const std::string& path, int fd, const std::vector<uint8_t>& file, LoadedApplication* loaded,
                        std::string* error);

namespace pe {
struct Import;
}
// Binds a PE library's import: RIMOS.EXE's operations by name, ribbon.dll's
// entries by ordinal; anything else is refused with a message.
bool BindImport(const pe::Import& import, uint32_t* address, std::string* error);

struct CheckedCall;
// How the PE loader calls the library's load entry (see CheckedCall.h): by
// default on the calling thread; rimsim runs it as a task of the device, under
// the fault handlers and the watchdog. The runner returns false, with why,
// when the call did not come back.
using LoadEntryRunner = std::function<bool(CheckedCall& call, std::string* why)>;
void SetLoadEntryRunner(LoadEntryRunner runner);

// Unmaps a PE library (for tests that load many; nothing of it may run after).
void UnloadApplication(LoadedApplication* loaded);

}  // namespace rimsim
