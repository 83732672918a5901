// The PE loader: reading and checking the image, mapping it, relocating,
// binding its imports and protecting its pages.
#include "PeImage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace rimsim::pe {
namespace {

// Machine field value for i386 code; ReadHeaders refuses every other machine.
constexpr uint16_t MachineI386 = 0x14c;
constexpr uint16_t CharacteristicExecutable = 0x0002;
// Both this flag and CharacteristicExecutable must be set in the COFF characteristics, or
// ReadHeaders reports the file as not a DLL.
constexpr uint16_t CharacteristicDll = 0x2000;
constexpr uint16_t OptionalMagicPe32 = 0x10b;
// Section flag bits, turned into the Readable, Writable and Executable fields of each Section.
constexpr uint32_t SectionExecute = 0x20000000;
constexpr uint32_t SectionRead = 0x40000000;
constexpr uint32_t SectionWrite = 0x80000000;
constexpr uint32_t MaxSections = 96;
// One shared cap, applied separately to the export address count, to the total imports over all
// modules, and to the total relocations.
constexpr uint32_t MaxEntries = 65536;  // exports, imports, relocations
// NameAt searches MaxName + 1 bytes, so a name of 256 characters plus its zero terminator is
// accepted and one of 257 is not.
constexpr std::size_t MaxName = 256;

// Where ReadHeaders finds each field: offsets from the start of the
// structure that holds it.
namespace dos {
// Checking that the file has at least these 64 bytes also makes the 4-byte read at PeOffset (bytes
// 60 to 63) safe.
constexpr uint32_t HeaderSize = 64;
constexpr uint32_t PeOffset = 60;  // where the PE signature is in the file
}  // namespace dos
constexpr uint32_t SignatureSize = 4;  // "PE\0\0", followed by the COFF header
namespace coff {
constexpr uint32_t Machine = 0;
constexpr uint32_t SectionCount = 2;
constexpr uint32_t OptionalSize = 16;
constexpr uint32_t Characteristics = 18;
// Length of the COFF header; the optional header starts this far past the signature.
constexpr uint32_t Size = 20;  // the optional header follows
}  // namespace coff
namespace optional {
constexpr uint32_t Magic = 0;
constexpr uint32_t EntryRva = 16;
constexpr uint32_t ImageBase = 28;
constexpr uint32_t SectionAlignment = 32;
constexpr uint32_t FileAlignment = 36;
constexpr uint32_t SizeOfImage = 56;
constexpr uint32_t SizeOfHeaders = 60;
// The optional header must hold at least up to Directories (96 bytes), so every field read before
// the directories lies within it.
constexpr uint32_t DirectoryCount = 92;
constexpr uint32_t Directories = 96;  // each an rva and a size
constexpr uint32_t DirectorySize = 8;
// At most this many directory entries are read; the count is checked against it and against the
// optional header's size.
constexpr uint32_t MostDirectories = 16;
}  // namespace optional
// The data directories read, by their index.
namespace directory {
constexpr uint32_t Export = 0;
constexpr uint32_t Import = 1;
constexpr uint32_t Relocation = 5;
constexpr uint32_t ThreadLocalStorage = 9;
}  // namespace directory
namespace sectionHeader {
// Field offsets within one 40-byte section header; the first 8 bytes are the name, padded with
// zeros when it is shorter.
constexpr uint32_t NameSize = 8;
constexpr uint32_t VirtualSize = 8;
constexpr uint32_t VirtualAddress = 12;
constexpr uint32_t RawSize = 16;
constexpr uint32_t RawOffset = 20;
constexpr uint32_t Flags = 36;
constexpr uint32_t HeaderSize = 40;
}  // namespace sectionHeader

// Little-endian reads; the caller has checked the bounds.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Assembles four bytes, lowest address first, so the bytes 78 56 34 12 give 0x12345678 on any
// host.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Writes value in the same little-endian order U32 reads it, one byte at a time, so the pointer
// need not be aligned.
void Put32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// True when [offset, offset + length) lies within `size` bytes.
bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Prints without leading zeros, keeping at least one digit: 0x1000 gives "0x1000" and 0 gives
// "0x0".
std::string Hex(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const uint32_t digit = (value >> shift) & 0xf;
        if (digit != 0 || started || shift == 0) {
            text += digits[digit];
            started = true;
        }
    }
    return text;
}

// Always returns false, so that callers can report and leave in one statement as "return
// Fail(...)". error must point to a string.
bool Fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

// A zero-terminated name at an image offset, at most MaxName bytes.
bool NameAt(const uint8_t* image, uint32_t imageSize, uint32_t rva, const std::string& what, std::string* name,
            std::string* error) {
    // Checking rva against the image size first keeps imageSize - rva below from wrapping.
    if (rva >= imageSize) return Fail(error, what + " lies outside the image (" + Hex(rva) + ")");
    // Searches no further than the image's end or 257 bytes, whichever comes first; a name at the
    // image's last bytes with no zero there fails.
    const std::size_t room = std::min<std::size_t>(imageSize - rva, MaxName + 1);
    const void* end = std::memchr(image + rva, 0, room);
    if (end == nullptr) return Fail(error, what + " is not a zero-terminated name of at most 256 bytes");
    name->assign(reinterpret_cast<const char*>(image + rva), static_cast<const char*>(end));
    return true;
}

// Reads the 40-byte export directory: library name at 12, ordinal base at 16, address and name
// counts at 20 and 24, and the three table RVAs at 28, 32 and 36.
bool ReadExports(const uint8_t* image, const Headers& h, Directories* out, std::string* error) {
    // Both the RVA and the size zero means no exports; this succeeds and leaves Exports empty.
    if (h.ExportRva == 0 && h.ExportSize == 0) return true;
    if (!Within(h.ExportRva, 40, h.SizeOfImage) || h.ExportSize < 40 ||
        !Within(h.ExportRva, h.ExportSize, h.SizeOfImage)) {
        return Fail(error, "the export directory lies outside the image");
    }
    const uint8_t* d = image + h.ExportRva;
    if (!NameAt(image, h.SizeOfImage, U32(d + 12), "the export directory's library name", &out->LibraryName, error)) {
        return false;
    }
    // names may be smaller than functions, since entries exported by ordinal only have no name.
    const uint32_t base = U32(d + 16), functions = U32(d + 20), names = U32(d + 24);
    const uint32_t functionsRva = U32(d + 28), namesRva = U32(d + 32), ordinalsRva = U32(d + 36);
    if (functions > MaxEntries || names > functions) {
        return Fail(error, "the export directory counts " + std::to_string(functions) + " addresses and " +
                               std::to_string(names) + " names");
    }
    // With base at most 0xffff and functions at most 65536, the sum cannot overflow; base 1 with
    // 65535 addresses gives 65536, which is accepted.
    if (base > 0xffff || base + functions > 0x10000) return Fail(error, "the exports' ordinals pass 65535");
    // The byte length is computed in 64 bits, so the product with the count cannot wrap before the
    // bounds check.
    if (!Within(functionsRva, uint64_t{functions} * 4, h.SizeOfImage)) {
        return Fail(error, "the export address table lies outside the image");
    }
    if (!Within(namesRva, uint64_t{names} * 4, h.SizeOfImage) ||
        !Within(ordinalsRva, uint64_t{names} * 2, h.SizeOfImage)) {
        return Fail(error, "the export name tables lie outside the image");
    }
    std::vector<Export> exports(functions);
    for (uint32_t i = 0; i < functions; ++i) {
        exports[i].Ordinal = base + i;
        exports[i].Rva = U32(image + functionsRva + 4 * i);
        // A zero address marks an unused ordinal; it is kept until the final filter so name
        // indexes still line up with positions in this vector.
        if (exports[i].Rva == 0) continue;
        if (exports[i].Rva >= h.SizeOfImage) {
            return Fail(error, "export ordinal " + std::to_string(base + i) + " points outside the image");
        }
        // An address inside the export directory's own range is a forwarder string, not code, and
        // is refused.
        if (exports[i].Rva >= h.ExportRva && exports[i].Rva - h.ExportRva < h.ExportSize) {
            return Fail(error, "export ordinal " + std::to_string(base + i) + " is forwarded to another module");
        }
    }
    for (uint32_t i = 0; i < names; ++i) {
        // The ordinal table holds indexes into the address table, not ordinals: with base 5, index
        // 0 is ordinal 5.
        const uint16_t index = U16(image + ordinalsRva + 2 * i);
        if (index >= functions) return Fail(error, "export name " + std::to_string(i) + " has no address");
        std::string name;
        if (!NameAt(image, h.SizeOfImage, U32(image + namesRva + 4 * i), "export name " + std::to_string(i), &name,
                    error)) {
            return false;
        }
        // Aliases are appended past the first functions entries, so later indexes, which are all
        // below functions, never land on one.
        if (!exports[index].Name.empty()) {
            // A second name for the same address: an entry of its own.
            Export alias = exports[index];
            alias.Name = name;
            exports.push_back(alias);
        } else {
            exports[index].Name = name;
        }
    }
    // Drops the unused zero-address slots, including any that were given a name.
    for (const Export& e : exports) {
        if (e.Rva != 0) out->Exports.push_back(e);
    }
    return true;
}

// Walks the 20-byte import descriptors, taking the lookup table at 0, the module name at 12 and
// the address table at 16, and produces one Import per non-zero list entry.
bool ReadImports(const uint8_t* image, const Headers& h, Directories* out, std::string* error) {
    if (h.ImportRva == 0 && h.ImportSize == 0) return true;
    if (!Within(h.ImportRva, h.ImportSize, h.SizeOfImage)) {
        return Fail(error, "the import directory lies outside the image");
    }
    // Each descriptor is checked against the image before it is read; the walk ends at the first
    // descriptor whose lookup, name and slot fields are all zero.
    for (uint32_t at = h.ImportRva;; at += 20) {
        if (!Within(at, 20, h.SizeOfImage)) return Fail(error, "the import directory has no closing entry");
        const uint8_t* d = image + at;
        const uint32_t lookupRva = U32(d), nameRva = U32(d + 12), slotsRva = U32(d + 16);
        if (lookupRva == 0 && nameRva == 0 && slotsRva == 0) break;
        std::string module;
        if (!NameAt(image, h.SizeOfImage, nameRva, "an imported module's name", &module, error)) return false;
        // With no lookup table the entries are read from the address table itself, which still
        // holds them because binding happens later in Relocate.
        const uint32_t listRva = lookupRva != 0 ? lookupRva : slotsRva;
        for (uint32_t k = 0;; ++k) {
            // Counted over every module so far and checked before each entry is read, so the list
            // may reach exactly MaxEntries imports.
            if (out->Imports.size() >= MaxEntries) return Fail(error, "more than 65536 imports");
            // Entry and slot advance together, four bytes an entry, in 64 bits so that an RVA near
            // 2^32 cannot wrap.
            const uint64_t entry = uint64_t{listRva} + 4ull * k, slot = uint64_t{slotsRva} + 4ull * k;
            if (!Within(entry, 4, h.SizeOfImage) || !Within(slot, 4, h.SizeOfImage)) {
                return Fail(error, "the import list of " + module + " runs outside the image");
            }
            const uint32_t value = U32(image + entry);
            if (value == 0) break;
            // The bound addresses are written there: never into code.
            const Section* holder = SectionAt(h, static_cast<uint32_t>(slot));
            if (holder == nullptr || holder->Executable) {
                return Fail(error, "the import address table of " + module + " lies " +
                                       (holder == nullptr ? "outside every section" : "in code"));
            }
            Import import;
            import.Module = module;
            import.SlotRva = static_cast<uint32_t>(slot);
            // With the top bit set, the low 16 bits are an ordinal and bits 16 to 30 must be zero:
            // 0x80000010 imports ordinal 16.
            if ((value & 0x80000000u) != 0) {
                if ((value & 0x7fff0000u) != 0) {
                    return Fail(error, "an import from " + module + " has a malformed ordinal " + Hex(value));
                }
                import.Ordinal = static_cast<uint16_t>(value);
            } else {
                // Otherwise value is the RVA of a 2-byte hint followed by the name; the hint is
                // skipped and the name starts at value + 2.
                if (!Within(value, 3, h.SizeOfImage)) {
                    return Fail(error, "an import name of " + module + " lies outside the image");
                }
                if (!NameAt(image, h.SizeOfImage, value + 2, "an import name of " + module, &import.Name, error)) {
                    return false;
                }
                if (import.Name.empty()) return Fail(error, "an import from " + module + " has an empty name");
            }
            out->Imports.push_back(import);
        }
    }
    return true;
}

// Each block is an 8-byte header, a page RVA and the block's byte size, followed by 16-bit
// entries: type in the top 4 bits, offset in the low 12.
bool ReadRelocations(const uint8_t* image, const Headers& h, Directories* out, std::string* error) {
    if (h.RelocationRva == 0 && h.RelocationSize == 0) return true;
    if (!Within(h.RelocationRva, h.RelocationSize, h.SizeOfImage)) {
        return Fail(error, "the relocation directory lies outside the image");
    }
    uint32_t at = 0;
    while (at < h.RelocationSize) {
        // Reads stay within RelocationSize, which was checked against the image above, so the
        // block header can be read safely.
        if (h.RelocationSize - at < 8) return Fail(error, "a relocation block is cut short");
        const uint8_t* block = image + h.RelocationRva + at;
        const uint32_t page = U32(block), blockSize = U32(block + 4);
        // The size counts the header itself, so it must be at least 8 and even (whole entries),
        // and must fit what is left of the directory.
        if (blockSize < 8 || blockSize % 2 != 0 || blockSize > h.RelocationSize - at) {
            return Fail(error, "a relocation block has the size " + std::to_string(blockSize));
        }
        for (uint32_t k = 8; k < blockSize; k += 2) {
            const uint16_t entry = U16(block + k);
            // For example, entry 0x3123 in the block for page 0x2000 is type 3 and patches the
            // four bytes at 0x2123.
            const uint32_t type = entry >> 12, offset = entry & 0xfffu;
            if (type == 0) continue;  // padding
            if (type != 3) return Fail(error, "a relocation of type " + std::to_string(type) + " (only 32-bit ones)");
            const uint64_t place = uint64_t{page} + offset;
            if (!Within(place, 4, h.SizeOfImage)) {
                return Fail(error, "a relocation at " + Hex(static_cast<uint32_t>(place)) + " lies outside the image");
            }
            if (out->Relocations.size() >= MaxEntries) return Fail(error, "more than 65536 relocations");
            out->Relocations.push_back(static_cast<uint32_t>(place));
        }
        // blockSize is at least 8, so the walk always moves forward and ends.
        at += blockSize;
    }
    return true;
}

}  // namespace

// Fills h from the headers alone; nothing here reads section contents, which LayOut copies later.
bool ReadHeaders(const uint8_t* file, std::size_t size, Headers* h, std::string* error) {
    if (size > MaxImageSize) return Fail(error, "the file is larger than 16 MiB");
    if (size < dos::HeaderSize || file[0] != 'M' || file[1] != 'Z') return Fail(error, "no DOS header");
    const uint32_t pe = U32(file + dos::PeOffset);
    // Within keeps pe + 24 from running past the file, and the memcmp needs the signature's two
    // zero bytes as well as "PE".
    if (!Within(pe, SignatureSize + coff::Size, size) || std::memcmp(file + pe, "PE\0\0", SignatureSize) != 0) {
        return Fail(error, "no PE signature");
    }
    const uint8_t* c = file + pe + SignatureSize;
    const uint32_t machine = U16(c + coff::Machine);
    if (machine != MachineI386) return Fail(error, "not i386 code (machine " + Hex(machine) + ")");
    const uint32_t sectionCount = U16(c + coff::SectionCount), optionalSize = U16(c + coff::OptionalSize),
                   characteristics = U16(c + coff::Characteristics);
    if ((characteristics & CharacteristicDll) == 0 || (characteristics & CharacteristicExecutable) == 0) {
        return Fail(error, "not a DLL");
    }
    const uint32_t optionalAt = pe + SignatureSize + coff::Size;
    // optionalSize must reach the directories, and the whole optional header must lie in the file.
    if (optionalSize < optional::Directories || !Within(optionalAt, optionalSize, size)) {
        return Fail(error, "the optional header is cut short");
    }
    const uint8_t* o = file + optionalAt;
    if (U16(o + optional::Magic) != OptionalMagicPe32) {
        return Fail(error, "not a 32-bit PE file (optional header magic)");
    }
    h->EntryRva = U32(o + optional::EntryRva);
    h->ImageBase = U32(o + optional::ImageBase);
    const uint32_t sectionAlignment = U32(o + optional::SectionAlignment);
    const uint32_t fileAlignment = U32(o + optional::FileAlignment);
    h->SizeOfImage = U32(o + optional::SizeOfImage);
    h->SizeOfHeaders = U32(o + optional::SizeOfHeaders);
    const uint32_t directoryCount = U32(o + optional::DirectoryCount);
    // Sections aligned exactly to the page size let each page take a single section's protection.
    if (sectionAlignment != PageSize) return Fail(error, "the section alignment is not 4096");
    // A power of two has one bit set, so x & (x - 1) is zero: 512 passes, 0x300 does not.
    if (fileAlignment == 0 || (fileAlignment & (fileAlignment - 1)) != 0) {
        return Fail(error, "the file alignment is not a power of two");
    }
    if (h->ImageBase % 65536 != 0) return Fail(error, "the preferred base is not a multiple of 64 KiB");
    // Whole pages of at most 16 MiB: 0x5000 passes, 0x5001 does not.
    if (h->SizeOfImage == 0 || h->SizeOfImage > MaxImageSize || h->SizeOfImage % PageSize != 0) {
        return Fail(error, "the image size " + Hex(h->SizeOfImage) + " is not whole pages of at most 16 MiB");
    }
    // The headers fit the file, so LayOut can copy them from it, and fit the first page, which the
    // section rules below leave to them.
    if (h->SizeOfHeaders == 0 || h->SizeOfHeaders > size || h->SizeOfHeaders > PageSize) {
        return Fail(error, "the headers' size " + Hex(h->SizeOfHeaders) + " does not fit the file and one page");
    }
    if (directoryCount > optional::MostDirectories ||
        optional::Directories + uint64_t{directoryCount} * optional::DirectorySize > optionalSize) {
        return Fail(error, "the data directories do not fit the optional header");
    }
    // Entries at or past directoryCount are not read and leave their outputs as they were, zero
    // for a fresh Headers and for the local TLS pair.
    auto readDirectory = [&](uint32_t index, uint32_t* rva, uint32_t* length) {
        if (index < directoryCount) {
            const uint8_t* d = o + optional::Directories + optional::DirectorySize * index;
            *rva = U32(d);
            *length = U32(d + 4);
        }
    };
    readDirectory(directory::Export, &h->ExportRva, &h->ExportSize);
    readDirectory(directory::Import, &h->ImportRva, &h->ImportSize);
    readDirectory(directory::Relocation, &h->RelocationRva, &h->RelocationSize);
    uint32_t tlsRva = 0, tlsSize = 0;
    readDirectory(directory::ThreadLocalStorage, &tlsRva, &tlsSize);
    // Any TLS directory is refused, even one with an RVA or size of zero alone.
    if (tlsRva != 0 || tlsSize != 0)
        return Fail(error, "the library has thread-local storage (its callbacks would run)");

    if (sectionCount == 0 || sectionCount > MaxSections) {
        return Fail(error, "the section count " + std::to_string(sectionCount) + " is not 1 to 96");
    }
    // The section table follows the optional header at its declared size, not at a fixed offset.
    const uint32_t table = optionalAt + optionalSize;
    if (!Within(table, uint64_t{sectionCount} * sectionHeader::HeaderSize, size) ||
        table + sectionCount * sectionHeader::HeaderSize > h->SizeOfHeaders) {
        return Fail(error, "the section table does not fit the headers");
    }
    // Holds the lowest RVA the next section may start at; starting at one page keeps every section
    // off the headers' page.
    uint32_t next = PageSize;  // the headers' page comes first
    h->Sections.clear();
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint8_t* s = file + table + sectionHeader::HeaderSize * i;
        Section section;
        // A name filling all 8 bytes has no terminator and is taken whole.
        const void* zero = std::memchr(s, 0, sectionHeader::NameSize);
        section.Name.assign(reinterpret_cast<const char*>(s),
                            zero != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - s)
                                            : sectionHeader::NameSize);
        section.VirtualSize = U32(s + sectionHeader::VirtualSize);
        section.VirtualAddress = U32(s + sectionHeader::VirtualAddress);
        section.RawSize = U32(s + sectionHeader::RawSize);
        section.RawOffset = U32(s + sectionHeader::RawOffset);
        const uint32_t flags = U32(s + sectionHeader::Flags);
        section.Readable = (flags & SectionRead) != 0;
        section.Writable = (flags & SectionWrite) != 0;
        section.Executable = (flags & SectionExecute) != 0;
        const std::string what = "section " + std::to_string(i + 1) + " (" + section.Name + ")";
        // Sections must be page-aligned and in rising order without sharing a page, which also
        // keeps them from overlapping.
        if (section.VirtualAddress % PageSize != 0 || section.VirtualAddress < next) {
            return Fail(error, what + " does not start on a page of its own after the previous one");
        }
        if (section.VirtualSize == 0 || !Within(section.VirtualAddress, section.VirtualSize, h->SizeOfImage)) {
            return Fail(error, what + " does not fit the image");
        }
        // RawSize 0 means the section has no bytes in the file and stays zero-filled in the image.
        if (section.RawSize != 0 && !Within(section.RawOffset, section.RawSize, size)) {
            return Fail(error, what + " runs past the end of the file");
        }
        // Refused so that no page is mapped both writable and executable.
        if (section.Writable && section.Executable) return Fail(error, what + " is both writable and executable");
        const uint64_t end = uint64_t{section.VirtualAddress} + section.VirtualSize;
        // Rounds the section's end up to a page: VirtualAddress 0x1000 with VirtualSize 0x1234
        // ends at 0x2234, so the next section may start at 0x3000.
        next = static_cast<uint32_t>((end + PageSize - 1) / PageSize * PageSize);
        h->Sections.push_back(section);
    }
    // Zero means no entry point; any other entry must fall inside a section marked executable.
    if (h->EntryRva != 0) {
        const Section* holder = SectionAt(*h, h->EntryRva);
        if (holder == nullptr || !holder->Executable) {
            return Fail(error, "the entry point " + Hex(h->EntryRva) + " is not in an executable section");
        }
    }
    return true;
}

// Returns the first section whose range holds rva; the rules in ReadHeaders keep sections from
// overlapping, so at most one can match.
const Section* SectionAt(const Headers& headers, uint32_t rva) {
    for (const Section& s : headers.Sections) {
        if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.VirtualSize) return &s;
    }
    return nullptr;
}

bool LayOut(const uint8_t* file, std::size_t size, const Headers& headers, uint8_t* image, Directories* directories,
            std::string* error) {
    // SizeOfHeaders was checked against both the file and one page, so this copy fits both
    // buffers.
    std::memcpy(image, file, headers.SizeOfHeaders);
    for (const Section& s : headers.Sections) {
        // Copies no more than the section's virtual size; bytes past the raw data stay as the
        // caller zeroed them.
        const uint32_t copied = std::min(s.RawSize, s.VirtualSize);
        if (copied != 0 && Within(s.RawOffset, copied, size))
            std::memcpy(image + s.VirtualAddress, file + s.RawOffset, copied);
    }
    *directories = Directories{};
    // Runs in this order and stops at the first failure, whose message is left in *error.
    return ReadExports(image, headers, directories, error) && ReadImports(image, headers, directories, error) &&
           ReadRelocations(image, headers, directories, error);
}

bool Relocate(const Headers& headers, const Directories& directories, uint32_t base, const Resolver& resolve,
              uint8_t* image, std::string* error) {
    // For example, ImageBase 0x10000000 and base 0x00400000 give delta 0xf0400000, and a stored
    // 0x10001234 becomes 0x00401234 after the wraparound.
    const uint32_t delta = base - headers.ImageBase;  // modulo 2^32, as the device adds it
    // Every place was checked in ReadRelocations to have four bytes inside SizeOfImage, so image
    // must be at least that large.
    for (const uint32_t place : directories.Relocations) {
        Put32(image + place, U32(image + place) + delta);
    }
    for (const Import& import : directories.Imports) {
        uint32_t address = 0;
        // Stops at the first import the resolver refuses; relocations and earlier slots are
        // already written by then.
        if (!resolve(import, &address, error)) return false;
        Put32(image + import.SlotRva, address);
    }
    return true;
}

namespace {

// The rules of DeviceRules.inc, one table.
enum class RuleKind { Export, Import, Section, LibraryName };
enum class RuleStatus { Refuse, Notice };
enum class RuleOption { None, ByName, ByOrdinal, Named, FileName };

// One row of the rules table; Number and Other mean different things by Kind, as their comments
// say.
struct DeviceRule {
    RuleKind Kind;
    RuleStatus Status;
    const char* Name;  // the export's, module's or section's
    uint32_t Number;   // the export's ordinal, the section's size
    uint32_t Other;    // the ordinal the export shares its address with, the section holds
    RuleOption Option;
};

// Each DEVICE_* macro in DeviceRules.inc expands to one row, in the file's order, which is also
// the order the rules are checked in.
constexpr DeviceRule DeviceRules[] = {
#define DEVICE_EXPORT(status, ordinal, name, sameAs) \
    {RuleKind::Export, RuleStatus::status, name, ordinal, sameAs, RuleOption::None},
#define DEVICE_IMPORT(status, module, linkage) \
    {RuleKind::Import, RuleStatus::status, module, 0, 0, RuleOption::linkage},
#define DEVICE_SECTION(status, name, size, holds) \
    {RuleKind::Section, RuleStatus::status, name, size, holds, RuleOption::None},
#define DEVICE_LIBRARY_NAME(status, kind) {RuleKind::LibraryName, RuleStatus::status, "", 0, 0, RuleOption::kind},
#include "DeviceRules.inc"
#undef DEVICE_EXPORT
#undef DEVICE_IMPORT
#undef DEVICE_SECTION
#undef DEVICE_LIBRARY_NAME
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Compares byte by byte; the cast to unsigned char keeps tolower defined for bytes above 127.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The exports of an ordinal (more than one when it has several names).
std::vector<const Export*> AtOrdinal(const Directories& d, uint32_t ordinal) {
    // Aliases are separate entries, so one ordinal can give several pointers, in Exports order.
    std::vector<const Export*> found;
    for (const Export& e : d.Exports) {
        if (e.Ordinal == ordinal) found.push_back(&e);
    }
    return found;
}

// Empty when the library keeps the rule; else how it breaks it.
std::string BrokenRule(const DeviceRule& rule, const Headers& h, const Directories& d, const std::string& fileName) {
    // Export rules need the ordinal to exist, one of its names to match, and when Other is
    // non-zero, ordinal Other to share the first entry's address.
    const std::string name = rule.Name;
    switch (rule.Kind) {
    case RuleKind::Export: {
        const std::string ordinal = "export ordinal " + std::to_string(rule.Number);
        const std::vector<const Export*> at = AtOrdinal(d, rule.Number);
        if (at.empty()) return "the library exports no ordinal " + std::to_string(rule.Number) + " (" + name + ")";
        if (std::none_of(at.begin(), at.end(), [&](const Export* e) { return e->Name == name; })) {
            return ordinal + " is " + (at[0]->Name.empty() ? "unnamed" : at[0]->Name) + ", not " + name;
        }
        if (rule.Other != 0) {
            const std::vector<const Export*> shared = AtOrdinal(d, rule.Other);
            if (shared.empty() || shared[0]->Rva != at[0]->Rva) {
                return ordinal + " (" + name + ") is not the record of ordinal " + std::to_string(rule.Other);
            }
        }
        return {};
    }
    // Returns on the first import from this module that breaks the rule; a module name that
    // differs only in case is refused as misspelt.
    case RuleKind::Import:
        for (const Import& import : d.Imports) {
            if (import.Module != name) {
                if (SameIgnoringCase(import.Module, name)) {
                    return "imports from " + import.Module + ": the device's module is spelled " + name;
                }
            } else if (rule.Option == RuleOption::ByName && import.Name.empty()) {
                return "imports " + name + " ordinal " + std::to_string(import.Ordinal) + ": the device links " + name +
                       " by name";
            } else if (rule.Option == RuleOption::ByOrdinal && !import.Name.empty()) {
                return "imports " + name + " " + import.Name + ": the device links " + name + " by ordinal";
            }
        }
        return {};
    // Matches the section by exact name; its virtual size must equal Number and ordinal Other's
    // address must be its start.
    case RuleKind::Section: {
        const auto section =
            std::find_if(h.Sections.begin(), h.Sections.end(), [&](const Section& s) { return s.Name == name; });
        if (section == h.Sections.end()) return "the library has no section " + name;
        if (section->VirtualSize != rule.Number) {
            return "section " + name + " is " + std::to_string(section->VirtualSize) + " bytes, not " +
                   std::to_string(rule.Number);
        }
        const std::vector<const Export*> held = AtOrdinal(d, rule.Other);
        if (held.empty() || held[0]->Rva != section->VirtualAddress) {
            return "section " + name + " does not begin with export ordinal " + std::to_string(rule.Other);
        }
        return {};
    }
    // Named needs any library name; FileName needs the exact file name, and is skipped when
    // fileName is empty.
    case RuleKind::LibraryName:
        if (rule.Option == RuleOption::Named && d.LibraryName.empty()) return "the export directory names no library";
        if (rule.Option == RuleOption::FileName && !fileName.empty() && d.LibraryName != fileName) {
            return "the export directory names the library " + Quoted(d.LibraryName) + ", not its file's name " +
                   Quoted(fileName);
        }
        return {};
    }
    // Reached only for a kind outside the switch.
    return {};
}

}  // namespace

std::string CheckDeviceRules(const Headers& headers, const Directories& directories, const std::string& fileName,
                             std::vector<std::string>* notices) {
    // The device has no module but those its rules name.
    for (const Import& import : directories.Imports) {
        // The module check ignores case here; BrokenRule then reports a module that differs from a
        // rule's spelling only in case.
        if (std::none_of(std::begin(DeviceRules), std::end(DeviceRules), [&](const DeviceRule& rule) {
                return rule.Kind == RuleKind::Import && SameIgnoringCase(import.Module, rule.Name);
            })) {
            return "imports from " + import.Module + ", a module the device does not have";
        }
    }
    // Notice rules only collect messages; the first broken Refuse rule in table order ends the
    // check, with the notices found before it left in *notices.
    for (const DeviceRule& rule : DeviceRules) {
        std::string broken = BrokenRule(rule, headers, directories, fileName);
        if (broken.empty()) continue;
        if (rule.Status == RuleStatus::Refuse) return broken;
        notices->push_back(std::move(broken));
    }
    return {};
}

// Returns the first exact, case-sensitive match; each alias is an entry of its own, so any name of
// an address can be found.
const Export* FindExport(const Directories& directories, const std::string& name) {
    for (const Export& e : directories.Exports) {
        if (e.Name == name) return &e;
    }
    return nullptr;
}

}  // namespace rimsim::pe
