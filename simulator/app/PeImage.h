// Reads an application library in the device's own executable format, a
// 32-bit PE DLL for i386, and lays it out as the device would load it.
//
// Nothing here trusts the file: every header, table, offset, count and
// relative address is checked against the file's size or the image's before
// it is read, and the first thing found wrong is named in one message. The
// code is the same on every host, so that a 64-bit fuzz target can run it;
// only the simulator's loader (Loader.cpp) runs what it lays out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rimsim::pe {

struct Section {
    std::string Name;
    uint32_t VirtualAddress = 0;
    uint32_t VirtualSize = 0;
    uint32_t RawOffset = 0;
    uint32_t RawSize = 0;
    bool Readable = false;
    bool Writable = false;
    bool Executable = false;
};

struct Headers {
    uint32_t ImageBase = 0;
    uint32_t SizeOfImage = 0;
    uint32_t SizeOfHeaders = 0;
    uint32_t EntryRva = 0;  // 0: none
    uint32_t ExportRva = 0, ExportSize = 0;
    uint32_t ImportRva = 0, ImportSize = 0;
    uint32_t RelocationRva = 0, RelocationSize = 0;
    std::vector<Section> Sections;
};

// One imported entry: by name, or by ordinal when Name is empty.
struct Import {
    std::string Module;
    std::string Name;
    uint16_t Ordinal = 0;
    uint32_t SlotRva = 0;  // where the bound address goes
};

struct Export {
    std::string Name;  // empty for an entry exported by ordinal only
    uint32_t Ordinal = 0;
    uint32_t Rva = 0;
};

// What the laid-out image imports and exports, read from its directories.
struct Directories {
    std::string LibraryName;  // the export directory's name of the library
    std::vector<Export> Exports;
    std::vector<Import> Imports;
    std::vector<uint32_t> Relocations;  // places of 32-bit addresses
};

// The page size the device maps sections with; sections must be aligned to it
// so that each page has one section's protection.
constexpr uint32_t PageSize = 4096;
// The largest image and the largest file taken.
constexpr uint32_t MaxImageSize = 16u << 20;

// Checks the DOS and PE headers and the section table. False with a message.
bool ReadHeaders(const uint8_t* file, std::size_t size, Headers* headers, std::string* error);

// Copies the headers and sections into `image` (SizeOfImage bytes, zeroed by
// the caller), reads the export, import and relocation directories from it.
bool LayOut(const uint8_t* file, std::size_t size, const Headers& headers, uint8_t* image, Directories* directories,
            std::string* error);

// Gives the 32-bit address an import binds to, or false with a message.
using Resolver = std::function<bool(const Import& import, uint32_t* address, std::string* error)>;

// Adds (base - ImageBase) to every relocated address and writes each import's
// bound address into its slot.
bool Relocate(const Headers& headers, const Directories& directories, uint32_t base, const Resolver& resolve,
              uint8_t* image, std::string* error);

// What the device requires of an application library (DeviceRules.inc), on
// its directories: empty when the device could load it, else the first rule
// it breaks. What the device would load and merely notice goes to *notices,
// one line each. `fileName` is the library file's own name (empty: not
// known, and the rule about it is left out).
std::string CheckDeviceRules(const Headers& headers, const Directories& directories, const std::string& fileName,
                             std::vector<std::string>* notices);

// The export of that name, or null.
const Export* FindExport(const Directories& directories, const std::string& name);

// The section that holds an image offset, or null.
const Section* SectionAt(const Headers& headers, uint32_t rva);

}  // namespace rimsim::pe
