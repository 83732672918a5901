// The ELF library check: every header, table and name read against the file
// before the system's dynamic loader sees it.
#include "ElfCheck.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace rimsim::elf {
namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);
using Sym = ElfW(Sym);
using Addr = ElfW(Addr);
using Verneed = ElfW(Verneed);
using Vernaux = ElfW(Vernaux);
using Verdef = ElfW(Verdef);
using Verdaux = ElfW(Verdaux);

#if defined(__x86_64__)
// The host's ELF class, machine and relocation format. x86-64 uses RELA entries with addends and
// i386 uses REL entries, so only libraries built for this same host pass.
constexpr unsigned char HostClass = ELFCLASS64;
constexpr uint16_t HostMachine = EM_X86_64;
constexpr const char* HostWords = "a 64-bit";
using Rel = Elf64_Rela;
constexpr int64_t RelTag = DT_RELA, RelSizeTag = DT_RELASZ, RelEntryTag = DT_RELAENT, RelCountTag = DT_RELACOUNT;
constexpr uint32_t RelativeType = R_X86_64_RELATIVE;
// The type and symbol index are packed in r_info, split with the macros of the host's class.
uint32_t RelType(const Rel& r) { return static_cast<uint32_t>(ELF64_R_TYPE(r.r_info)); }
uint64_t RelSymbol(const Rel& r) { return ELF64_R_SYM(r.r_info); }
// None, 64, PC32, GLOB_DAT, JUMP_SLOT, RELATIVE, DTPMOD64, DTPOFF64, TPOFF64.
constexpr uint32_t AllowedRelocations[] = {0, 1, 2, 6, 7, 8, 16, 17, 18};
#else
constexpr unsigned char HostClass = ELFCLASS32;
constexpr uint16_t HostMachine = EM_386;
constexpr const char* HostWords = "a 32-bit";
using Rel = Elf32_Rel;
constexpr int64_t RelTag = DT_REL, RelSizeTag = DT_RELSZ, RelEntryTag = DT_RELENT, RelCountTag = DT_RELCOUNT;
constexpr uint32_t RelativeType = R_386_RELATIVE;
uint32_t RelType(const Rel& r) { return ELF32_R_TYPE(r.r_info); }
uint64_t RelSymbol(const Rel& r) { return ELF32_R_SYM(r.r_info); }
// None, 32, PC32, GLOB_DAT, JMP_SLOT, RELATIVE, TLS_TPOFF, TLS_DTPMOD32,
// TLS_DTPOFF32, TLS_TPOFF32. Not IRELATIVE: it runs the library's code.
constexpr uint32_t AllowedRelocations[] = {0, 1, 2, 6, 7, 8, 14, 35, 36, 37};
#endif

// Caps on counts read from the file, so each loop over them stays bounded: 64 program headers, a
// 64 MiB span, 1048576 symbols and 4096 version entries.
constexpr std::size_t MaxSegments = 64;
constexpr uint64_t MaxSpan = 64u << 20;
constexpr std::size_t MaxSymbols = 1u << 20;
constexpr std::size_t MaxVersionEntries = 4096;

// The libraries an application may need: the platform modules, the C and C++
// runtimes, and a sanitized build's runtimes.
constexpr std::string_view AllowedNeeded[] = {"RIMOS.EXE",     "ribbon.dll",          "libc.so.6",       "libm.so.6",
                                              "libgcc_s.so.1", "libstdc++.so.6",      "libpthread.so.0", "libdl.so.2",
                                              "ld-linux.so.2", "ld-linux-x86-64.so.2"};
// Prefixes accept any version suffix of a sanitizer runtime, such as "libasan.so.8".
constexpr std::string_view AllowedNeededPrefixes[] = {"libasan.so.", "libubsan.so.", "libtsan.so.", "liblsan.so."};

// Checks offset against size before subtracting, so nothing wraps. offset + length <= size could
// wrap: 0xfffffffffffffff0 plus 0x20 gives 0x10.
bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

template <typename T>
T Read(const uint8_t* file, uint64_t at) {
    T value;
    std::memcpy(&value, file + at, sizeof value);
    return value;
}

// Returns false, so a stage can set the message and fail in one return.
bool Fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

// The do-while gives 0 one digit: 0 yields "0x0" and 255 yields "0xff".
std::string Hex(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

// One PT_LOAD segment's memory range, file bytes and flags, kept by Segments for FileRange,
// Holding and the symbol and relocation checks.
struct Load {
    uint64_t Address, MemorySize, Offset, FileSize;
    uint32_t Flags;
};

// The stages share the state they gather: the segments, the dynamic entries, the string table's
// place and the symbol count.
class Checker {
public:
    Checker(const uint8_t* file, std::size_t size, const CheckOptions& options, std::string* error)
        : file_(file), size_(size), options_(options), error_(error) {}

    bool Run() {
        // The order is required. Segments fills loads_ and dynamic_ for all later stages, Strings
        // sets the string table before any Name call, and Symbols sets symbols_ for Versions and
        // Relocations. && stops at the first stage to fail, and that stage's message stays in
        // *error.
        return Header() && Segments() && Dynamic() && Strings() && Needed() && Symbols() && Versions() && Relocations();
    }

private:
    // The file offset of [address, address + length) when a loaded segment
    // holds it whole from the file.
    bool FileRange(uint64_t address, uint64_t length, uint64_t* offset) const {
        // Bounded by FileSize, so the zero-filled tail of a segment does not count. Example: a
        // segment at 0x1000 read from offset 0x800 with 0x400 file bytes maps address 0x1100,
        // length 0x10, to offset 0x900.
        for (const Load& load : loads_) {
            if (address >= load.Address && Within(address - load.Address, length, load.FileSize)) {
                *offset = load.Offset + (address - load.Address);
                return Within(*offset, length, size_);
            }
        }
        return false;
    }
    // The loaded segment whose memory holds [address, address + length) whole.
    const Load* Holding(uint64_t address, uint64_t length) const {
        // Bounded by MemorySize, so the zero-filled tail counts here, unlike in FileRange.
        for (const Load& load : loads_) {
            if (address >= load.Address && Within(address - load.Address, length, load.MemorySize)) return &load;
        }
        return nullptr;
    }
    // A table inside the file, through the loaded segments.
    bool Table(const char* what, uint64_t address, uint64_t length, uint64_t* offset) {
        if (!FileRange(address, length, offset)) {
            return Fail(error_, std::string(what) + " at " + Hex(address) + " does not lie in the loaded file");
        }
        return true;
    }
    // A name in the string table.
    bool Name(uint64_t index, const char* what, std::string_view* name) {
        // The index must be inside the table and a zero byte must follow it before the table's
        // end. The string_view built from the pointer then stops inside the table; with strSize_
        // 10, index 10 fails.
        if (index >= strSize_ ||
            std::memchr(file_ + strOffset_ + index, 0, static_cast<std::size_t>(strSize_ - index)) == nullptr) {
            return Fail(error_, std::string(what) + " is not a name in the string table");
        }
        *name = reinterpret_cast<const char*>(file_ + strOffset_ + index);
        return true;
    }
    bool Has(int64_t tag) const { return Value(tag, nullptr); }
    bool Value(int64_t tag, uint64_t* value) const {
        // The first entry with the tag wins; later duplicates are ignored.
        for (const Dyn& entry : dynamic_) {
            if (entry.d_tag == tag) {
                if (value != nullptr) *value = entry.d_un.d_val;
                return true;
            }
        }
        return false;
    }

    bool Header() {
        // The size check comes before the header is read.
        if (size_ < sizeof(Ehdr)) return Fail(error_, "the file is shorter than an ELF header");
        const auto h = Read<Ehdr>(file_, 0);
        if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return Fail(error_, "not an ELF file");
        if (h.e_ident[EI_CLASS] != HostClass) return Fail(error_, std::string("not ") + HostWords + " ELF file");
        if (h.e_ident[EI_DATA] != ELFDATA2LSB) return Fail(error_, "not a little-endian ELF file");
        if (h.e_ident[EI_VERSION] != EV_CURRENT || h.e_version != EV_CURRENT) {
            return Fail(error_, "an unknown ELF version");
        }
        if (h.e_type != ET_DYN) return Fail(error_, "not a shared object (type " + std::to_string(h.e_type) + ")");
        if (h.e_machine != HostMachine) {
            return Fail(error_, "not code for this processor (machine " + std::to_string(h.e_machine) + ")");
        }
        // The header size must be this build's Ehdr size, or the fields read would not be where
        // they are.
        if (h.e_ehsize != sizeof(Ehdr)) return Fail(error_, "the ELF header's size is " + std::to_string(h.e_ehsize));
        // Zero entries or more than 64 are refused; the cap also keeps the multiplication below
        // from overflowing.
        if (h.e_phentsize != sizeof(Phdr) || h.e_phnum == 0 || h.e_phnum > MaxSegments) {
            return Fail(error_, "the program header table has " + std::to_string(h.e_phnum) + " entries of " +
                                    std::to_string(h.e_phentsize) + " bytes");
        }
        if (!Within(h.e_phoff, uint64_t{h.e_phnum} * sizeof(Phdr), size_)) {
            return Fail(error_, "the program header table lies outside the file");
        }
        for (uint16_t i = 0; i < h.e_phnum; ++i) {
            segments_.push_back(Read<Phdr>(file_, h.e_phoff + uint64_t{i} * sizeof(Phdr)));
        }
        return true;
    }

    // The first pass takes the PT_LOAD segments, which must rise in memory without overlap. The
    // second checks every other segment against them and finds the single PT_DYNAMIC, whose
    // entries are then copied up to DT_NULL.
    bool Segments() {
        uint64_t next = 0;
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            const Phdr& p = segments_[i];
            if (p.p_type != PT_LOAD) continue;
            const std::string what = "loadable segment " + std::to_string(i);
            // The file part may not exceed the memory part, and it must lie in the file.
            if (p.p_filesz > p.p_memsz || !Within(p.p_offset, p.p_filesz, size_)) {
                return Fail(error_, what + " runs past the end of the file");
            }
            // A segment must be non-empty, must not wrap around the address space, and must start
            // at or after the previous end. If the previous one ends at 0x3000, one starting at
            // 0x2800 fails.
            if (p.p_memsz == 0 || p.p_vaddr + p.p_memsz < p.p_vaddr || p.p_vaddr < next) {
                return Fail(error_, what + " does not follow the previous one in memory");
            }
            // The alignment must be a power of two, and the address and offset must agree modulo
            // it. With 0x1000, address 0x3e10 and offset 0x2e10 pass.
            if (p.p_align > 1 && ((p.p_align & (p.p_align - 1)) != 0 || (p.p_vaddr - p.p_offset) % p.p_align != 0)) {
                return Fail(error_, what + " is not aligned as it says (" + Hex(p.p_align) + ")");
            }
            if ((p.p_flags & PF_R) == 0) return Fail(error_, what + " is not readable");
            if ((p.p_flags & PF_W) != 0 && (p.p_flags & PF_X) != 0) {
                return Fail(error_, what + " is both writable and executable");
            }
            next = p.p_vaddr + p.p_memsz;
            loads_.push_back({p.p_vaddr, p.p_memsz, p.p_offset, p.p_filesz, p.p_flags});
        }
        if (loads_.empty()) return Fail(error_, "no loadable segment");
        // The span runs from the first segment's start to the last one's end, gaps included.
        if (next - loads_.front().Address > MaxSpan) return Fail(error_, "the segments span more than 64 MiB");
        const Phdr* dynamic = nullptr;
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            const Phdr& p = segments_[i];
            const std::string what = "segment " + std::to_string(i) + " (type " + Hex(p.p_type) + ")";
            // Checked before the zero-size skip below, so the stack request is seen whatever its
            // size.
            if (p.p_type == PT_GNU_STACK) {
                if ((p.p_flags & PF_X) != 0) return Fail(error_, "the library asks for an executable stack");
                continue;
            }
            if (p.p_type == PT_LOAD || p.p_type == PT_NULL || p.p_memsz == 0) continue;
            if (p.p_filesz > p.p_memsz || !Within(p.p_offset, p.p_filesz, size_)) {
                return Fail(error_, what + " runs past the end of the file");
            }
            // What the dynamic loader reads of it, it reads from the mapped image.
            if (p.p_type != PT_TLS && Holding(p.p_vaddr, p.p_memsz) == nullptr) {
                return Fail(error_, what + " lies outside the loaded segments");
            }
            // A library with an interpreter entry is refused.
            if (p.p_type == PT_INTERP) return Fail(error_, "the library names a program interpreter");
            if (p.p_type == PT_DYNAMIC) {
                if (dynamic != nullptr) return Fail(error_, "two dynamic sections");
                dynamic = &p;
            }
        }
        if (dynamic == nullptr) return Fail(error_, "no dynamic section");
        uint64_t offset = 0;
        // The size must be whole entries and lie in the file through a segment. This message
        // replaces the one Table set.
        if (dynamic->p_filesz % sizeof(Dyn) != 0 ||
            !Table("the dynamic section", dynamic->p_vaddr, dynamic->p_filesz, &offset)) {
            return Fail(error_, "the dynamic section does not lie whole in the loaded file");
        }
        // Entries after DT_NULL are ignored; with no DT_NULL within the section's file bytes, the
        // file is refused.
        for (uint64_t at = 0; at < dynamic->p_filesz; at += sizeof(Dyn)) {
            const auto entry = Read<Dyn>(file_, offset + at);
            if (entry.d_tag == DT_NULL) return true;
            dynamic_.push_back(entry);
        }
        return Fail(error_, "the dynamic section has no closing entry");
    }

    // Refuses tags that would run or load code before or outside the checks, and those naming
    // tables this checker does not read. Initialisation and finalisation are allowed only with
    // AllowInitialisation.
    bool Dynamic() {
        for (const Dyn& entry : dynamic_) {
            switch (entry.d_tag) {
            case DT_PREINIT_ARRAY:
            case DT_PREINIT_ARRAYSZ: return Fail(error_, "the library has a pre-initialisation array");
            case DT_INIT:
            case DT_INIT_ARRAY:
                if (!options_.AllowInitialisation) {
                    return Fail(error_, std::string("the library has initialisation code (") +
                                            (entry.d_tag == DT_INIT ? "DT_INIT" : "DT_INIT_ARRAY") +
                                            "), which would run before any check");
                }
                break;
            case DT_FINI:
            case DT_FINI_ARRAY:
                if (!options_.AllowInitialisation) {
                    return Fail(error_, std::string("the library has finalisation code (") +
                                            (entry.d_tag == DT_FINI ? "DT_FINI" : "DT_FINI_ARRAY") +
                                            "), which would run at exit");
                }
                break;
            case DT_TEXTREL: return Fail(error_, "the library needs its code written to (text relocations)");
            case DT_FLAGS:
                if ((entry.d_un.d_val & DF_TEXTREL) != 0) {
                    return Fail(error_, "the library needs its code written to (text relocations)");
                }
                break;
            case DT_AUDIT:
            case DT_DEPAUDIT:
            case DT_FILTER:
            case DT_AUXILIARY: return Fail(error_, "the library asks the dynamic loader to load other code for it");
            case 35:  // DT_RELRSZ
            case 36:  // DT_RELR
                return Fail(error_, "the library has packed relative relocations, which are not read");
            default: break;
            }
        }
        // The initialisation arrays a sanitized build allows lie in the image.
        for (const auto& [array, length] :
             {std::pair{DT_INIT_ARRAY, DT_INIT_ARRAYSZ}, {DT_FINI_ARRAY, DT_FINI_ARRAYSZ}}) {
            uint64_t address = 0, bytes = 0;
            if (Value(array, &address) && (!Value(length, &bytes) || Holding(address, bytes) == nullptr)) {
                return Fail(error_, "an initialisation array lies outside the loaded segments");
            }
        }
        return true;
    }

    bool Strings() {
        uint64_t address = 0;
        // Both the address and the size are required; Table records the table's file offset in
        // strOffset_.
        if (!Value(DT_STRTAB, &address) || !Value(DT_STRSZ, &strSize_)) return Fail(error_, "no string table");
        return Table("the string table", address, strSize_, &strOffset_);
    }

    bool Needed() {
        for (const Dyn& entry : dynamic_) {
            std::string_view name;
            // The library's own name and its search paths are checked only for being names in the
            // table; only needed libraries are compared with the lists.
            if (entry.d_tag == DT_SONAME || entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH) {
                if (!Name(entry.d_un.d_val, "the library's own name or search path", &name)) return false;
            }
            if (entry.d_tag != DT_NEEDED) continue;
            if (!Name(entry.d_un.d_val, "a needed library's name", &name)) return false;
            // An exact match in AllowedNeeded or a sanitizer prefix allows a needed library.
            const bool allowed =
                std::find(std::begin(AllowedNeeded), std::end(AllowedNeeded), name) != std::end(AllowedNeeded) ||
                std::any_of(std::begin(AllowedNeededPrefixes), std::end(AllowedNeededPrefixes),
                            [&](std::string_view prefix) { return name.starts_with(prefix); });
            if (!allowed) {
                return Fail(error_, "needs the library \"" + std::string(name) +
                                        "\", which is neither a platform module nor a runtime of the host");
            }
        }
        return true;
    }

    // The symbol count from the hash tables the dynamic loader reads.
    bool CountSymbols() {
        uint64_t address = 0, offset = 0;
        if (Value(DT_HASH, &address)) {
            if (!Table("the symbol hash table", address, 8, &offset)) return false;
            const auto buckets = Read<uint32_t>(file_, offset), chains = Read<uint32_t>(file_, offset + 4);
            if (buckets == 0 || chains > MaxSymbols) return Fail(error_, "the symbol hash table has no buckets");
            // With 3 buckets and 10 chains, the whole table is 8 + 4 * 13 = 60 bytes. It is
            // bounded before any entry is read, and every bucket and chain entry must be below the
            // chain count.
            if (!Table("the symbol hash table", address, 8 + 4 * (uint64_t{buckets} + chains), &offset)) return false;
            for (uint64_t i = 0; i < uint64_t{buckets} + chains; ++i) {
                if (Read<uint32_t>(file_, offset + 8 + 4 * i) >= chains) {
                    return Fail(error_, "the symbol hash table names a symbol past its end");
                }
            }
            symbols_ = chains;
        }
        if (Value(DT_GNU_HASH, &address)) {
            if (!Table("the GNU symbol hash table", address, 16, &offset)) return false;
            const auto buckets = Read<uint32_t>(file_, offset), first = Read<uint32_t>(file_, offset + 4);
            const auto words = Read<uint32_t>(file_, offset + 8);
            if (buckets == 0 || words == 0 || first > MaxSymbols || buckets > MaxSymbols || words > MaxSymbols) {
                return Fail(error_, "the GNU symbol hash table's sizes are wrong");
            }
            // After the 16-byte header come the bloom words, each of address size, then the
            // buckets, then one chain word per symbol from index first.
            const uint64_t bucketsAt = 16 + uint64_t{words} * sizeof(Addr);
            if (!Table("the GNU symbol hash table", address, bucketsAt + 4ull * buckets, &offset)) return false;
            uint32_t last = 0;
            for (uint32_t i = 0; i < buckets; ++i) {
                const auto start = Read<uint32_t>(file_, offset + bucketsAt + 4ull * i);
                // A bucket value of 0 is an empty bucket. Any other value must be at least first,
                // because the chain array starts at symbol first.
                if (start != 0 && start < first) return Fail(error_, "the GNU symbol hash table's buckets are wrong");
                last = std::max(last, start);
            }
            uint64_t count = first;
            if (last != 0) {
                // The chains from the last bucket's first symbol to the end mark.
                for (uint64_t index = last;; ++index) {
                    // The walk stops after about MaxSymbols steps, so a chain without an end mark
                    // cannot run on.
                    if (index - first > MaxSymbols) return Fail(error_, "the GNU symbol hash table has no end");
                    uint64_t chain = 0;
                    // Each chain word is bounded on its own, because the chain's length is only
                    // known once its end mark is found. Example: with first 5 and the last bucket
                    // at 12, if word 13 has its low bit set, the count is 14.
                    if (!Table("the GNU symbol hash chains", address + bucketsAt + 4ull * buckets + 4 * (index - first),
                               4, &chain)) {
                        return false;
                    }
                    if ((Read<uint32_t>(file_, chain) & 1) != 0) {
                        count = index + 1;
                        break;
                    }
                }
            }
            symbols_ = std::max<uint64_t>(symbols_, count);
        }
        // At least one hash table is required, since the symbol count comes from them.
        if (!Has(DT_HASH) && !Has(DT_GNU_HASH)) return Fail(error_, "no symbol hash table");
        return true;
    }

    // The whole table is bounded once from the counted size. Then each symbol's name is checked,
    // IFUNC symbols are refused, and each defined symbol must lie in a segment's memory.
    bool Symbols() {
        if (!CountSymbols()) return false;
        uint64_t address = 0, entry = sizeof(Sym);
        if (!Value(DT_SYMTAB, &address)) return Fail(error_, "no symbol table");
        if (Value(DT_SYMENT, &entry) && entry != sizeof(Sym))
            return Fail(error_, "the symbol table's entries are wrong");
        if (!Table("the symbol table", address, symbols_ * sizeof(Sym), &symOffset_)) return false;
        for (uint64_t i = 0; i < symbols_; ++i) {
            const auto symbol = Read<Sym>(file_, symOffset_ + i * sizeof(Sym));
            std::string_view name;
            if (!Name(symbol.st_name, ("symbol " + std::to_string(i) + "'s name").c_str(), &name)) return false;
            // ELF64_ST_TYPE takes the low four bits of st_info, the same as ELF32_ST_TYPE, so it
            // serves both classes.
            const unsigned type = ELF64_ST_TYPE(symbol.st_info);
            if (type == STT_GNU_IFUNC) {
                return Fail(error_, "symbol " + std::to_string(i) + " is resolved by running the library's code");
            }
            // Undefined, absolute and TLS symbols have values that are not image addresses, so
            // they are skipped.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS || type == STT_TLS) continue;
            // Defined here: inside the image (its end included, as linker-made
            // end markers are).
            const bool inside = std::any_of(loads_.begin(), loads_.end(), [&](const Load& load) {
                // A value equal to the segment's end passes only with size 0. For a segment at
                // 0x1000 of 0x200 bytes, 0x1200 with size 0 passes and size 1 fails.
                return symbol.st_value >= load.Address && symbol.st_value - load.Address <= load.MemorySize &&
                       symbol.st_size <= load.MemorySize - (symbol.st_value - load.Address);
            });
            if (!inside) return Fail(error_, "symbol " + std::to_string(i) + " lies outside the loaded segments");
        }
        return true;
    }

    // Walks the needed and defined version lists to find the highest version index. Every symbol's
    // entry in the version table must then stay at or below that index.
    bool Versions() {
        uint64_t address = 0, offset = 0, count = 0;
        uint64_t versions = 0, versionsAt = 0;
        // There are two bytes per symbol. An address of 0 counts as no version table in the checks
        // below.
        if (Value(DT_VERSYM, &versions) && !Table("the symbol versions", versions, 2 * symbols_, &versionsAt)) {
            return false;
        }
        unsigned highest = 1;  // 0 and 1 are the local and the global version
        std::string_view name;
        if (Value(DT_VERNEED, &address)) {
            if (!Value(DT_VERNEEDNUM, &count) || count > MaxVersionEntries) {
                return Fail(error_, "the needed versions are not counted");
            }
            for (uint64_t i = 0; i < count; ++i) {
                if (!Table("a needed version", address, sizeof(Verneed), &offset)) return false;
                const auto need = Read<Verneed>(file_, offset);
                if (need.vn_version != 1 || need.vn_cnt > MaxVersionEntries) {
                    return Fail(error_, "a needed version entry is wrong");
                }
                if (!Name(need.vn_file, "a needed version's library", &name)) return false;
                // Auxiliary entries and next links are byte offsets from the current entry. Each
                // step is bounded again through Table, so a link leading out of the file fails
                // there.
                uint64_t aux = address + need.vn_aux;
                for (unsigned k = 0; k < need.vn_cnt; ++k) {
                    if (!Table("a needed version", aux, sizeof(Vernaux), &offset)) return false;
                    const auto entry = Read<Vernaux>(file_, offset);
                    if (!Name(entry.vna_name, "a needed version's name", &name)) return false;
                    // The mask drops the hidden bit, so an entry of 0x8003 counts as version 3.
                    highest = std::max<unsigned>(highest, entry.vna_other & 0x7fff);
                    // A zero link before the counted entries are done means the list ends early.
                    if (entry.vna_next == 0 && k + 1 < need.vn_cnt)
                        return Fail(error_, "a needed version list ends early");
                    aux += entry.vna_next;
                }
                if (need.vn_next == 0 && i + 1 < count) return Fail(error_, "the needed versions end early");
                address += need.vn_next;
            }
        }
        if (Value(DT_VERDEF, &address)) {
            if (!Value(DT_VERDEFNUM, &count) || count > MaxVersionEntries) {
                return Fail(error_, "the defined versions are not counted");
            }
            for (uint64_t i = 0; i < count; ++i) {
                if (!Table("a defined version", address, sizeof(Verdef), &offset)) return false;
                const auto definition = Read<Verdef>(file_, offset);
                if (definition.vd_version != 1 || definition.vd_cnt > MaxVersionEntries) {
                    return Fail(error_, "a defined version entry is wrong");
                }
                highest = std::max<unsigned>(highest, definition.vd_ndx & 0x7fff);
                uint64_t aux = address + definition.vd_aux;
                for (unsigned k = 0; k < definition.vd_cnt; ++k) {
                    if (!Table("a defined version", aux, sizeof(Verdaux), &offset)) return false;
                    const auto entry = Read<Verdaux>(file_, offset);
                    if (!Name(entry.vda_name, "a defined version's name", &name)) return false;
                    if (entry.vda_next == 0 && k + 1 < definition.vd_cnt) {
                        return Fail(error_, "a defined version list ends early");
                    }
                    aux += entry.vda_next;
                }
                if (definition.vd_next == 0 && i + 1 < count) return Fail(error_, "the defined versions end early");
                address += definition.vd_next;
            }
        }
        // Each symbol's version is one of those the tables define.
        if ((Has(DT_VERNEED) || Has(DT_VERDEF)) && versions == 0) {
            return Fail(error_, "version tables without the symbols' versions");
        }
        if (versions != 0) {
            if (!Has(DT_VERNEED) && !Has(DT_VERDEF)) return Fail(error_, "symbol versions without version tables");
            for (uint64_t i = 0; i < symbols_; ++i) {
                if ((Read<uint16_t>(file_, versionsAt + 2 * i) & 0x7fff) > highest) {
                    return Fail(error_, "symbol " + std::to_string(i) + " has a version no table defines");
                }
            }
        }
        return true;
    }

    // The size must be whole entries and lie in the file. Each entry must have an allowed type, a
    // symbol below symbols_ (type 0 excepted), and a target word inside a writable segment's
    // memory.
    bool RelocationTable(const char* what, uint64_t address, uint64_t bytes) {
        uint64_t offset = 0;
        if (bytes % sizeof(Rel) != 0 || !Table(what, address, bytes, &offset)) {
            return Fail(error_, std::string(what) + " does not lie whole in the loaded file");
        }
        for (uint64_t at = 0; at < bytes; at += sizeof(Rel)) {
            const auto r = Read<Rel>(file_, offset + at);
            const uint32_t type = RelType(r);
            if (std::find(std::begin(AllowedRelocations), std::end(AllowedRelocations), type) ==
                std::end(AllowedRelocations)) {
                return Fail(error_, std::string(what) + " has a relocation of type " + std::to_string(type));
            }
            if (type == 0) continue;
            if (RelSymbol(r) >= symbols_) {
                return Fail(error_, std::string(what) + " names symbol " + std::to_string(RelSymbol(r)) +
                                        ", past the symbol table");
            }
            // The word written is sizeof(Addr) bytes: 8 on x86-64 and 4 on i386.
            const Load* load = Holding(r.r_offset, sizeof(Addr));
            if (load == nullptr || (load->Flags & PF_W) == 0) {
                return Fail(error_, std::string(what) + " writes at " + Hex(r.r_offset) +
                                        ", outside the library's writable data");
            }
        }
        return true;
    }

    bool Relocations() {
        uint64_t address = 0, bytes = 0, entry = sizeof(Rel), kind = 0;
        // The dynamic loader reads each of these tables' entries only with the
        // others: one without the rest would have it read through nothing.
        const bool plt = Has(DT_JMPREL);
        // DT_JMPREL, DT_PLTREL and DT_PLTRELSZ must come all together or not at all.
        if (Has(DT_PLTREL) != plt || Has(DT_PLTRELSZ) != plt) {
            return Fail(error_, "the call relocations are not described");
        }
        // The table, its size and its entry size come all together or not at all.
        if (Has(RelSizeTag) != Has(RelTag) || Has(RelEntryTag) != Has(RelTag)) {
            return Fail(error_, "the relocations are not counted");
        }
        if (Value(RelEntryTag, &entry) && entry != sizeof(Rel))
            return Fail(error_, "the relocations' entries are wrong");
        if (Value(RelTag, &address)) {
            if (!Value(RelSizeTag, &bytes)) return Fail(error_, "the relocations are not counted");
            if (!RelocationTable("the relocation table", address, bytes)) return false;
            // The dynamic loader applies the first RELCOUNT entries as relative
            // ones without looking at them.
            uint64_t relative = 0, offset = 0;
            if (Value(RelCountTag, &relative)) {
                // Example: 96 bytes of 24-byte RELA entries hold 4 relocations, so a count of 5 is
                // refused. Each counted entry must have the relative type.
                if (relative > bytes / sizeof(Rel) || !Table("the relocation table", address, bytes, &offset)) {
                    return Fail(error_, "the relative relocations' count passes the table");
                }
                for (uint64_t i = 0; i < relative; ++i) {
                    if (RelType(Read<Rel>(file_, offset + i * sizeof(Rel))) != RelativeType) {
                        return Fail(error_, "relocation " + std::to_string(i) + " is counted as relative and is not");
                    }
                }
            }
        } else if (Has(RelCountTag)) {
            return Fail(error_, "the relative relocations' count passes the table");
        }
        if (Value(DT_JMPREL, &address)) {
            // DT_PLTREL must name this host's format: DT_RELA on x86-64 and DT_REL on i386.
            if (!Value(DT_PLTRELSZ, &bytes) || !Value(DT_PLTREL, &kind) || static_cast<int64_t>(kind) != RelTag) {
                return Fail(error_, "the call relocations are not described");
            }
            if (!RelocationTable("the call relocation table", address, bytes)) return false;
        }
        return true;
    }

    // The checker reads through this pointer and never frees it.
    const uint8_t* file_;
    std::size_t size_;
    CheckOptions options_;
    std::string* error_;
    std::vector<Phdr> segments_;
    std::vector<Load> loads_;
    std::vector<Dyn> dynamic_;
    // Strings sets strOffset_ and strSize_. CountSymbols sets symbols_, and Symbols sets
    // symOffset_.
    uint64_t strOffset_ = 0, strSize_ = 0;
    uint64_t symOffset_ = 0, symbols_ = 0;
};

}  // namespace

// A fresh Checker for each call. It returns false with the first failure's message in *error, so
// error must not be null.
bool CheckLibrary(const uint8_t* file, std::size_t size, const CheckOptions& options, std::string* error) {
    return Checker(file, size, options, error).Run();
}

}  // namespace rimsim::elf
