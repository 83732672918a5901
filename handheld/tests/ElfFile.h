// A small reader of ELF shared libraries (32- and 64-bit, little-endian) for
// tests that check the built application library itself: its symbols, its
// needed libraries, its sections and the bytes of its records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace elf {

struct Section {
    std::string Name;
    uint32_t Type = 0;
    uint64_t Flags = 0;
    uint64_t Address = 0;
    uint64_t Offset = 0;
    uint64_t Size = 0;
    uint32_t Link = 0;
    uint64_t EntrySize = 0;
};

struct Symbol {
    std::string Name;
    uint64_t Value = 0;
    uint64_t Size = 0;
    uint8_t Binding = 0;     // 0 local, 1 global, 2 weak
    uint8_t Type = 0;        // 1 object, 2 function
    uint8_t Visibility = 0;  // 0 default
    uint16_t SectionIndex = 0;
};

class File {
public:
    // Reads the whole file; Error() tells what went wrong, if anything.
    explicit File(const std::string& path);

    const std::string& Error() const { return error_; }
    bool Is32Bit() const { return is32_; }
    unsigned PointerSize() const { return is32_ ? 4U : 8U; }

    const std::vector<Section>& Sections() const { return sections_; }
    std::optional<Section> SectionNamed(const std::string& name) const;
    std::optional<Section> SectionAt(uint64_t address) const;

    std::vector<Symbol> DynamicSymbols() const { return Symbols(".dynsym"); }
    std::vector<Symbol> StaticSymbols() const { return Symbols(".symtab"); }
    std::optional<Symbol> FindSymbol(const std::string& name) const;  // .symtab, then .dynsym

    std::vector<std::string> Needed() const;    // DT_NEEDED entries, in order
    std::vector<uint64_t> DynamicTags() const;  // the tag of every dynamic entry, in order

    // Bytes at a link-time address, as the file holds them (empty when outside).
    std::vector<uint8_t> Bytes(uint64_t address, uint64_t count) const;
    // The address that the pointer stored at `address` holds once relocated
    // against a load address of 0; nullopt when no relative relocation covers it.
    std::optional<uint64_t> Pointer(uint64_t address) const;

private:
    std::vector<Symbol> Symbols(const std::string& table) const;
    uint64_t Read(uint64_t offset, unsigned width) const;
    std::string String(uint64_t tableOffset, uint64_t index) const;

    std::vector<uint8_t> data_;
    std::vector<Section> sections_;
    bool is32_ = true;
    std::string error_;
};

}  // namespace elf
