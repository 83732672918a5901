// A small reader of ELF shared libraries for tests.
#include "ElfFile.h"

#include <fstream>
#include <iterator>

namespace elf {
namespace {

constexpr uint32_t SectionRel = 9;
constexpr uint32_t SectionRela = 4;
constexpr uint32_t SectionDynamic = 6;
constexpr uint64_t TagNeeded = 1;
constexpr uint32_t RelocationRelative386 = 8;    // R_386_RELATIVE
constexpr uint32_t RelocationRelativeX8664 = 8;  // R_X86_64_RELATIVE
constexpr uint32_t RelocationAbsolute386 = 1;    // R_386_32
constexpr uint32_t RelocationAbsoluteX8664 = 1;  // R_X86_64_64

}  // namespace

// The constructor stops at the first problem it finds and sets error_. Each of those returns comes
// before any section is stored, so a file that fails leaves sections_ empty and every query on it
// finds nothing.
File::File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error_ = "cannot open " + path;
        return;
    }
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Every header field read below lies within the first 64 bytes, for both classes.
    if (data_.size() < 64 || data_[0] != 0x7f || data_[1] != 'E' || data_[2] != 'L' || data_[3] != 'F') {
        error_ = path + " is not an ELF file";
        return;
    }
    // Byte 5 is EI_DATA, where 1 means little-endian. Read assembles every value in that byte
    // order.
    if (data_[5] != 1) {
        error_ = path + " is not little-endian";
        return;
    }
    // Byte 4 is EI_CLASS. The value 1 selects 32-bit layouts, and any other value is read as
    // 64-bit.
    is32_ = data_[4] == 1;
    // These four reads take e_shoff, e_shentsize, e_shnum and e_shstrndx from their offsets for
    // each class.
    const uint64_t sectionTable = is32_ ? Read(0x20, 4) : Read(0x28, 8);
    const uint64_t entrySize = is32_ ? Read(0x2e, 2) : Read(0x3a, 2);
    const uint64_t count = is32_ ? Read(0x30, 2) : Read(0x3c, 2);
    const uint64_t namesIndex = is32_ ? Read(0x32, 2) : Read(0x3e, 2);
    // The whole section header table must fit in the file. For example, a table at 0x1000 with 30
    // entries of 40 bytes needs at least 0x1000 + 1200 bytes.
    if (sectionTable + entrySize * count > data_.size()) {
        error_ = path + ": section table outside the file";
        return;
    }
    // Names are filled in after the loop because the section holding the names may come after the
    // sections that use it.
    std::vector<uint64_t> nameOffsets;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = sectionTable + i * entrySize;
        Section s;
        nameOffsets.push_back(Read(at, 4));
        s.Type = static_cast<uint32_t>(Read(at + 4, 4));
        // These are the field offsets of Elf32_Shdr and Elf64_Shdr. The info and alignment fields
        // are skipped.
        if (is32_) {
            s.Flags = Read(at + 8, 4);
            s.Address = Read(at + 12, 4);
            s.Offset = Read(at + 16, 4);
            s.Size = Read(at + 20, 4);
            s.Link = static_cast<uint32_t>(Read(at + 24, 4));
            s.EntrySize = Read(at + 36, 4);
        } else {
            s.Flags = Read(at + 8, 8);
            s.Address = Read(at + 16, 8);
            s.Offset = Read(at + 24, 8);
            s.Size = Read(at + 32, 8);
            s.Link = static_cast<uint32_t>(Read(at + 40, 4));
            s.EntrySize = Read(at + 56, 8);
        }
        sections_.push_back(s);
    }
    // A name table index past the table leaves every name empty, so SectionNamed and Symbols then
    // find nothing.
    if (namesIndex < sections_.size()) {
        for (std::size_t i = 0; i < sections_.size(); ++i) {
            sections_[i].Name = String(sections_[static_cast<std::size_t>(namesIndex)].Offset, nameOffsets[i]);
        }
    }
}

// Assembles `width` bytes in little-endian order, so the bytes 0x34 0x12 read at width 2 give
// 0x1234. Bytes past the end of the file count as zero, so a read that crosses the end keeps only
// its leading bytes.
uint64_t File::Read(uint64_t offset, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width && offset + i < data_.size(); ++i) {
        value |= static_cast<uint64_t>(data_[static_cast<std::size_t>(offset + i)]) << (8 * i);
    }
    return value;
}

// Reads a NUL-terminated string that starts at tableOffset + index. It also stops at the end of
// the file, and it gives "" when the start lies past the end.
std::string File::String(uint64_t tableOffset, uint64_t index) const {
    std::string text;
    for (uint64_t at = tableOffset + index; at < data_.size() && data_[static_cast<std::size_t>(at)] != 0; ++at) {
        text.push_back(static_cast<char>(data_[static_cast<std::size_t>(at)]));
    }
    return text;
}

std::optional<Section> File::SectionNamed(const std::string& name) const {
    for (const Section& s : sections_) {
        if (s.Name == name) return s;
    }
    return std::nullopt;
}

// A section with address 0 is not loaded and is skipped. The first section whose range from
// Address up to Address + Size holds the address is returned.
std::optional<Section> File::SectionAt(uint64_t address) const {
    for (const Section& s : sections_) {
        if (s.Address != 0 && address >= s.Address && address < s.Address + s.Size) return s;
    }
    return std::nullopt;
}

// Reads every whole entry of the named table and ignores a partial entry at its end. Link gives
// the index of the section that holds the symbol names. A zero entry size or a Link past the
// section list gives an empty result.
std::vector<Symbol> File::Symbols(const std::string& table) const {
    std::vector<Symbol> symbols;
    const auto section = SectionNamed(table);
    if (!section || section->EntrySize == 0 || section->Link >= sections_.size()) return symbols;
    const uint64_t strings = sections_[section->Link].Offset;
    for (uint64_t at = section->Offset; at + section->EntrySize <= section->Offset + section->Size;
         at += section->EntrySize) {
        Symbol s;
        uint64_t info = 0;
        uint64_t other = 0;
        // The two classes order the fields differently: Elf32_Sym puts value and size before info,
        // and Elf64_Sym puts them after the section index.
        if (is32_) {
            s.Name = String(strings, Read(at, 4));
            s.Value = Read(at + 4, 4);
            s.Size = Read(at + 8, 4);
            info = Read(at + 12, 1);
            other = Read(at + 13, 1);
            s.SectionIndex = static_cast<uint16_t>(Read(at + 14, 2));
        } else {
            s.Name = String(strings, Read(at, 4));
            info = Read(at + 4, 1);
            other = Read(at + 5, 1);
            s.SectionIndex = static_cast<uint16_t>(Read(at + 6, 2));
            s.Value = Read(at + 8, 8);
            s.Size = Read(at + 16, 8);
        }
        // The binding sits in the high nibble of info and the type in the low one. For example,
        // info 0x12 gives binding 1 (global) and type 2 (function). Visibility is the low two bits
        // of other.
        s.Binding = static_cast<uint8_t>(info >> 4);
        s.Type = static_cast<uint8_t>(info & 0xf);
        s.Visibility = static_cast<uint8_t>(other & 0x3);
        symbols.push_back(s);
    }
    return symbols;
}

// Section index 0 marks an undefined symbol, such as an import, so only symbols defined in this
// file match. A name found in both tables comes from .symtab.
std::optional<Symbol> File::FindSymbol(const std::string& name) const {
    for (const std::string table : {".symtab", ".dynsym"}) {
        for (const Symbol& s : Symbols(table)) {
            if (s.Name == name && s.SectionIndex != 0) return s;
        }
    }
    return std::nullopt;
}

// Each dynamic entry is a tag and a value, each one pointer wide, so an entry is 8 or 16 bytes.
// Tag 0 ends the list. A DT_NEEDED value is an offset into the string section that Link names.
std::vector<std::string> File::Needed() const {
    std::vector<std::string> needed;
    for (const Section& s : sections_) {
        if (s.Type != SectionDynamic || s.Link >= sections_.size()) continue;
        const uint64_t strings = sections_[s.Link].Offset;
        const uint64_t entry = is32_ ? 8 : 16;
        for (uint64_t at = s.Offset; at + entry <= s.Offset + s.Size; at += entry) {
            const uint64_t tag = Read(at, PointerSize());
            if (tag == 0) break;
            if (tag == TagNeeded) needed.push_back(String(strings, Read(at + PointerSize(), PointerSize())));
        }
    }
    return needed;
}

// Walks the dynamic sections the same way as Needed. It reads no strings, so it lists the tags
// even when Link is out of range.
std::vector<uint64_t> File::DynamicTags() const {
    std::vector<uint64_t> tags;
    for (const Section& s : sections_) {
        if (s.Type != SectionDynamic) continue;
        const uint64_t entry = is32_ ? 8 : 16;
        for (uint64_t at = s.Offset; at + entry <= s.Offset + s.Size; at += entry) {
            const uint64_t tag = Read(at, PointerSize());
            if (tag == 0) break;
            tags.push_back(tag);
        }
    }
    return tags;
}

// The whole range must lie inside the one section that holds its first address, and inside the
// file; otherwise the result is empty. The file offset is the section's Offset plus the distance
// from the section's Address.
std::vector<uint8_t> File::Bytes(uint64_t address, uint64_t count) const {
    const auto section = SectionAt(address);
    if (!section || address + count > section->Address + section->Size) return {};
    const uint64_t offset = section->Offset + (address - section->Address);
    if (offset + count > data_.size()) return {};
    return {data_.begin() + static_cast<std::ptrdiff_t>(offset),
            data_.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

// Scans every REL and RELA section for the first entry whose place equals `address`. That entry
// alone decides the result.
std::optional<uint64_t> File::Pointer(uint64_t address) const {
    for (const Section& s : sections_) {
        if (s.Type != SectionRel && s.Type != SectionRela) continue;
        const bool rela = s.Type == SectionRela;
        // When the section gives no entry size, the fallback is 8 bytes for REL or 12 for RELA on
        // 32-bit, and 24 on 64-bit.
        const uint64_t entry = s.EntrySize != 0 ? s.EntrySize : (is32_ ? (rela ? 12 : 8) : 24);
        for (uint64_t at = s.Offset; at + entry <= s.Offset + s.Size; at += entry) {
            const uint64_t where = Read(at, PointerSize());
            if (where != address) continue;
            const uint64_t info = Read(at + PointerSize(), PointerSize());
            // On 32-bit, r_info keeps the type in its low 8 bits and the symbol index above them,
            // so 0x508 is type 8 with symbol 5. On 64-bit the low and high 32 bits split the same
            // way.
            const uint32_t type = static_cast<uint32_t>(is32_ ? (info & 0xff) : (info & 0xffffffff));
            const uint64_t symbolIndex = is32_ ? info >> 8 : info >> 32;
            uint64_t addend = 0;
            // A RELA entry holds the addend as its third word. A REL addend is read from the file
            // at the place, and a place whose bytes cannot be read gives nullopt.
            if (rela) {
                addend = Read(at + 2 * PointerSize(), PointerSize());
            } else {
                const auto bytes = Bytes(address, PointerSize());  // REL: the addend is stored in place
                if (bytes.size() != PointerSize()) return std::nullopt;
                for (unsigned i = 0; i < PointerSize(); ++i) addend |= static_cast<uint64_t>(bytes[i]) << (8 * i);
            }
            // A relative relocation yields the addend alone, because the load address is taken as
            // 0.
            if (type == (is32_ ? RelocationRelative386 : RelocationRelativeX8664)) return addend;
            if (type == (is32_ ? RelocationAbsolute386 : RelocationAbsoluteX8664)) {
                // Against a symbol: an exported record's address, for example.
                const std::vector<Symbol> symbols = DynamicSymbols();
                // The symbol index counts into .dynsym. An index past that table, or an undefined
                // symbol, gives nullopt; otherwise the result is the symbol's value plus the
                // addend.
                if (symbolIndex >= symbols.size() || symbols[static_cast<std::size_t>(symbolIndex)].SectionIndex == 0) {
                    return std::nullopt;
                }
                return symbols[static_cast<std::size_t>(symbolIndex)].Value + addend;
            }
            // Any other relocation type at this place gives nullopt without looking at later
            // entries.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace elf
