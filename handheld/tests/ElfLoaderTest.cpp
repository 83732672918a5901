// rimsim's check of an ELF application library, before the system's dynamic
// loader maps it, on the built twin Marigold40.so and damaged copies of it:
// each damage is refused by rimsim with status 1 and one line naming it, and
// truncation and stray bytes anywhere in the tables are read safely.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ElfCheck.h"
#include "ProcessRunner.h"
#include "StrayBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using marigold::test::ProcessResult;
using marigold::test::ReadWholeFile;
using marigold::test::RunProgramIn;
using marigold::test::ScratchDir;
using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);
using Sym = ElfW(Sym);
#if defined(__x86_64__)
using Rel = Elf64_Rela;
// On x86-64 the relocations are RELA, with each entry carrying its own addend. Otherwise they are
// REL, with the addend stored in the relocated place. The three tags name that table, its size in
// bytes and its count of relative entries.
constexpr int64_t RelTag = DT_RELA, RelSizeTag = DT_RELASZ, RelCountTag = DT_RELACOUNT;
#else
using Rel = Elf32_Rel;
constexpr int64_t RelTag = DT_REL, RelSizeTag = DT_RELSZ, RelCountTag = DT_RELCOUNT;
#endif

// A sanitized build's twin has initialisation code (its runtime registers the
// library's globals from it), which that build's rimsim lets through.
rimsim::elf::CheckOptions Options() {
    rimsim::elf::CheckOptions options;
    // MARIGOLD_SANITIZED is a build macro, and any nonzero value turns the allowance on.
    options.AllowInitialisation = MARIGOLD_SANITIZED != 0;
    return options;
}

// Copies sizeof(T) bytes starting at `at` with memcpy, so unaligned offsets work. The caller keeps
// that range inside b.
template <typename T>
T Get(const Bytes& b, std::size_t at) {
    T value;
    std::memcpy(&value, b.data() + at, sizeof value);
    return value;
}

// The writing counterpart of Get, with the same rule that the range stays inside b.
template <typename T>
void Set(Bytes& b, std::size_t at, const T& value) {
    std::memcpy(b.data() + at, &value, sizeof value);
}

// Where things are in the well-formed library, for the damage below.
struct Layout {
    Ehdr Header{};
    std::vector<Phdr> Segments;

    // Parsed once from the well-formed bytes. The damages reuse these offsets on copies, which
    // holds because no damage moves any data; the one truncating case only shortens the copy.
    explicit Layout(const Bytes& b) {
        Header = Get<Ehdr>(b, 0);
        for (std::size_t i = 0; i < Header.e_phnum; ++i) {
            Segments.push_back(Get<Phdr>(b, Header.e_phoff + i * sizeof(Phdr)));
        }
    }
    // The file offset of program header `type` (the first of it, and of the
    // executable load segment when `executable`).
    std::size_t Segment(uint32_t type, bool executable = false) const {
        for (std::size_t i = 0; i < Segments.size(); ++i) {
            if (Segments[i].p_type == type && (!executable || (Segments[i].p_flags & PF_X) != 0)) {
                // Returns the offset of the program header entry itself, not of its segment's
                // data. Callers patch a field at this offset plus offsetof(Phdr, field).
                return Header.e_phoff + i * sizeof(Phdr);
            }
        }
        // On a miss the test records a failure but carries on with offset 0.
        ADD_FAILURE() << "no segment of type " << type;
        return 0;
    }
    // Maps a link-time address to a file offset through the PT_LOAD segment whose file part holds
    // it. For example, with p_vaddr 0x2000 and p_offset 0x1000, address 0x2010 maps to 0x1010. An
    // address past p_filesz has no file offset.
    std::size_t FileOffset(uint64_t address) const {
        for (const Phdr& p : Segments) {
            if (p.p_type == PT_LOAD && address >= p.p_vaddr && address < p.p_vaddr + p.p_filesz) {
                return static_cast<std::size_t>(p.p_offset + (address - p.p_vaddr));
            }
        }
        ADD_FAILURE() << "no file offset for " << address;
        return 0;
    }
    bool Has(const Bytes& b, int64_t tag) const {
        const Phdr& dynamic = Segments[(Segment(PT_DYNAMIC) - Header.e_phoff) / sizeof(Phdr)];
        // Walks the whole file size of the dynamic segment, including any entries after the first
        // DT_NULL.
        for (std::size_t at = dynamic.p_offset; at < dynamic.p_offset + dynamic.p_filesz; at += sizeof(Dyn)) {
            if (Get<Dyn>(b, at).d_tag == tag) return true;
        }
        return false;
    }
    // The file offset of the dynamic entry with that tag.
    std::size_t Entry(const Bytes& b, int64_t tag) const {
        // Reads the tags from b, which may be a damaged copy, at positions taken from the good
        // file. The first entry with the tag wins.
        const Phdr& dynamic = Segments[(Segment(PT_DYNAMIC) - Header.e_phoff) / sizeof(Phdr)];
        for (std::size_t at = dynamic.p_offset; at < dynamic.p_offset + dynamic.p_filesz; at += sizeof(Dyn)) {
            if (Get<Dyn>(b, at).d_tag == tag) return at;
        }
        ADD_FAILURE() << "no dynamic entry " << tag;
        return 0;
    }
    uint64_t Value(const Bytes& b, int64_t tag) const { return Get<Dyn>(b, Entry(b, tag)).d_un.d_val; }
    // The file offset of the dynamic symbol of that name.
    std::size_t Symbol(const Bytes& b, const std::string& name) const {
        // Takes the symbols to be the entries that run from DT_SYMTAB up to DT_STRTAB, and stops
        // early at the end of b.
        const std::size_t table = FileOffset(Value(b, DT_SYMTAB)), strings = FileOffset(Value(b, DT_STRTAB));
        for (std::size_t at = table; at < strings && at + sizeof(Sym) <= b.size(); at += sizeof(Sym)) {
            const auto symbol = Get<Sym>(b, at);
            // Compares against the NUL-terminated name found at st_name within the string table.
            if (name == reinterpret_cast<const char*>(b.data() + strings + symbol.st_name)) return at;
        }
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
};

// Overwrites each match in place, so the file keeps its size; callers pass strings of equal
// length. The search resumes one byte after each match.
void ReplaceAll(Bytes& b, const std::string& from, const std::string& to) {
    for (auto at = std::search(b.begin(), b.end(), from.begin(), from.end()); at != b.end();
         at = std::search(at + 1, b.end(), from.begin(), from.end())) {
        std::copy(to.begin(), to.end(), at);
    }
}

class ElfLoaderTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so every test starts from the built
    // library's bytes read afresh.
    ElfLoaderTest() {
        const std::string bytes = ReadWholeFile(MARIGOLD40_PATH);
        good.assign(bytes.begin(), bytes.end());
    }

    // Writes the library into the scratch folder under `name` and runs rimsim on it headless, with
    // an empty key script and a store inside the same folder. The default name fixes the path that
    // the refusal lines must begin with.
    ProcessResult Simulate(const Bytes& library, const std::string& name = "damaged.so") {
        const std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(library.data()), static_cast<std::streamsize>(library.size()));
        return RunProgramIn({RIMSIM_PATH, "--frontend", "headless", "--store", (folder / "store").string(), "--keys",
                             "", path.string()},
                            folder.Path(), "");
    }

    Bytes good;
    const ScratchDir folder{"marigold-elf-loader"};
};

TEST_F(ElfLoaderTest, TheBuiltTwinPassesTheCheckAndRuns) {
    std::string error;
    // The built library must pass both the in-process check and a real run, which must exit with 0
    // and write nothing to standard error.
    EXPECT_TRUE(rimsim::elf::CheckLibrary(good.data(), good.size(), Options(), &error)) << error;
    const ProcessResult run = Simulate(good, "Marigold40.so");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST_F(ElfLoaderTest, EachDamageIsRefusedInOneLineWithStatusOne) {
    const Layout l(good);
    // setTag(from, to, value) returns a damage that overwrites the whole dynamic entry tagged
    // `from` with tag `to` and `value`, so the dynamic section keeps its size. Several cases turn
    // the DT_SONAME entry into a forbidden tag this way.
    const auto setTag = [&](int64_t from, int64_t to, uint64_t value) {
        // Captures l by reference, which holds because every case runs inside this test while l is
        // alive.
        return [&l, from, to, value](Bytes& b) {
            Dyn entry{};
            entry.d_tag = static_cast<decltype(entry.d_tag)>(to);
            entry.d_un.d_val = static_cast<decltype(entry.d_un.d_val)>(value);
            Set(b, l.Entry(b, from), entry);
        };
    };
    // The start address of the executable load segment. It is a value that points into code, so
    // the DT_INIT-style cases differ from the good file only in their tag.
    const auto code = l.Segments[(l.Segment(PT_LOAD, true) - l.Header.e_phoff) / sizeof(Phdr)].p_vaddr;
    // What labels a failing case, Damage edits a copy in place, and Message is a piece of text
    // that the refusal line must contain.
    const struct Case {
        const char* What;
        std::function<void(Bytes&)> Damage;
        const char* Message;
    } cases[] = {
        {"twenty bytes", [](Bytes& b) { b.resize(20); }, "the file is shorter than an ELF header"},
        {"magic", [](Bytes& b) { b[1] = 'X'; }, "not an ELF file"},
        {"class", [](Bytes& b) { b[EI_CLASS] = b[EI_CLASS] == ELFCLASS32 ? ELFCLASS64 : ELFCLASS32; }, "-bit ELF file"},
        {"type", [](Bytes& b) { Set<uint16_t>(b, offsetof(Ehdr, e_type), ET_EXEC); }, "not a shared object (type 2)"},
        {"machine", [](Bytes& b) { Set<uint16_t>(b, offsetof(Ehdr, e_machine), 40); },
         "not code for this processor (machine 40)"},
        {"program header size", [](Bytes& b) { Set<uint16_t>(b, offsetof(Ehdr, e_phentsize), 12); },
         "the program header table has"},
        {"program header offset",
         [](Bytes& b) { Set<ElfW(Off)>(b, offsetof(Ehdr, e_phoff), static_cast<ElfW(Off)>(b.size() - 8)); },
         "the program header table lies outside the file"},
        {"segment past the end",
         [&](Bytes& b) { Set<ElfW(Off)>(b, l.Segment(PT_LOAD, true) + offsetof(Phdr, p_offset), 0x7fff0000); },
         "runs past the end of the file"},
        {"writable code",
         [&](Bytes& b) {
             // OR-ing in PF_W keeps the read and execute bits, so the code segment ends up both
             // writable and executable.
             const std::size_t at = l.Segment(PT_LOAD, true) + offsetof(Phdr, p_flags);
             Set<ElfW(Word)>(b, at, Get<ElfW(Word)>(b, at) | PF_W);
         },
         "is both writable and executable"},
        {"alignment", [&](Bytes& b) { Set<ElfW(Xword)>(b, l.Segment(PT_LOAD, true) + offsetof(Phdr, p_align), 3); },
         "is not aligned as it says (0x3)"},
        {"executable stack",
         [&](Bytes& b) { Set<ElfW(Word)>(b, l.Segment(PT_GNU_STACK) + offsetof(Phdr, p_flags), PF_R | PF_W | PF_X); },
         "the library asks for an executable stack"},
        {"dynamic section outside",
         [&](Bytes& b) { Set<ElfW(Addr)>(b, l.Segment(PT_DYNAMIC) + offsetof(Phdr, p_vaddr), 0x7fff0000); },
         "lies outside the loaded segments"},
        {"no closing entry",
         [&](Bytes& b) {
             // The section may hold several closing entries (room the linker left).
             const Phdr& dynamic = l.Segments[(l.Segment(PT_DYNAMIC) - l.Header.e_phoff) / sizeof(Phdr)];
             // Every DT_NULL in the section becomes DT_DEBUG, including any extra ones left at the
             // end, so none remains to close the list.
             for (std::size_t at = dynamic.p_offset; at < dynamic.p_offset + dynamic.p_filesz; at += sizeof(Dyn)) {
                 // Changing only the low byte is enough, because DT_NULL's tag is all zero bytes
                 // and DT_DEBUG fits in one byte of the little-endian field.
                 if (Get<Dyn>(b, at).d_tag == DT_NULL) b[at] = DT_DEBUG;
             }
         },
         "the dynamic section has no closing entry"},
        {"initialisation code", setTag(DT_SONAME, DT_INIT, code), "the library has initialisation code (DT_INIT)"},
        {"initialisation array", setTag(DT_SONAME, DT_INIT_ARRAY, code),
         "the library has initialisation code (DT_INIT_ARRAY)"},
        {"finalisation code", setTag(DT_SONAME, DT_FINI, code), "the library has finalisation code (DT_FINI)"},
        {"pre-initialisation array", setTag(DT_SONAME, DT_PREINIT_ARRAY, code),
         "the library has a pre-initialisation array"},
        {"text relocations", setTag(DT_SONAME, DT_TEXTREL, 0), "the library needs its code written to"},
        {"audit library", setTag(DT_SONAME, DT_AUDIT, 1), "asks the dynamic loader to load other code"},
        {"string table size", setTag(DT_STRSZ, DT_STRSZ, 0x7fffffff), "the string table at"},
        {"needed library name", setTag(DT_NEEDED, DT_NEEDED, 0x7fffffff), "a needed library's name"},
        {"unknown needed library",
         [](Bytes& b) { ReplaceAll(b, std::string("ribbon.dll\0", 11), std::string("rubbon.dll\0", 11)); },
         "needs the library \"rubbon.dll\", which is neither a platform module nor a runtime of the host"},
        {"hash table buckets", [&](Bytes& b) { Set<uint32_t>(b, l.FileOffset(l.Value(b, DT_GNU_HASH)), 0); },
         "the GNU symbol hash table's sizes are wrong"},
        {"symbol table entry size", setTag(DT_SYMENT, DT_SYMENT, 3), "the symbol table's entries are wrong"},
        {"symbol outside",
         [&](Bytes& b) { Set<ElfW(Addr)>(b, l.Symbol(b, "RimHeader") + offsetof(Sym, st_value), 0x7fff0000); },
         "lies outside the loaded segments"},
        {"resolver symbol",
         [&](Bytes& b) {
             // Keeps the binding nibble and sets the type nibble to STT_GNU_IFUNC.
             const std::size_t at = l.Symbol(b, "RimHeader") + offsetof(Sym, st_info);
             b[at] = static_cast<uint8_t>((b[at] & 0xf0) | STT_GNU_IFUNC);
         },
         "is resolved by running the library's code"},
        {"needed versions", setTag(DT_VERNEEDNUM, DT_VERNEEDNUM, 100000), "the needed versions are not counted"},
        {"relocation type",
         [&](Bytes& b) {
             // Patches the first entry of the main relocation table.
             const std::size_t at = l.FileOffset(l.Value(b, RelTag)) + offsetof(Rel, r_info);
             // The value 42 means type 42 with symbol 0 under both layouts, since 42 >> 8 and 42
             // >> 32 are both 0.
             Set<decltype(Rel::r_info)>(b, at, 42);  // i386 IRELATIVE: the library's code would run
         },
         "has a relocation of type 42"},
        {"relocation place",
         [&](Bytes& b) { Set<ElfW(Addr)>(b, l.FileOffset(l.Value(b, RelTag)) + offsetof(Rel, r_offset), code); },
         "outside the library's writable data"},
        {"relocation symbol",
         [&](Bytes& b) {
             // Patches the first entry of the call relocations, the table that DT_JMPREL names.
             const std::size_t at = l.FileOffset(l.Value(b, DT_JMPREL)) + offsetof(Rel, r_info);
             const auto info = Get<decltype(Rel::r_info)>(b, at);
#if defined(__x86_64__)
             // Puts symbol index 0xffffff in the high 32 bits and keeps the type from the low 32
             // bits.
             Set<decltype(Rel::r_info)>(b, at, (uint64_t{0xffffff} << 32) | (info & 0xffffffffu));
#else
             // On 32-bit the symbol index fills the bits from 8 up: 0xffffff << 8 is 0xffffff00,
             // and the low type byte is kept.
             Set<decltype(Rel::r_info)>(b, at, (0xffffffu << 8) | (info & 0xffu));
#endif
         },
         "past the symbol table"},
        {"call relocations", setTag(DT_PLTRELSZ, DT_PLTRELSZ, 0x7ffffff0), "does not lie whole in the loaded file"},
        {"relative relocations' count", setTag(RelCountTag, RelCountTag, 0x7fffffff),
         "the relative relocations' count passes the table"},
        {"call relocations without their table", setTag(DT_JMPREL, DT_DEBUG, 0),
         "the call relocations are not described"},
        {"symbol versions without their tables", setTag(DT_VERNEED, DT_DEBUG, 0),
         "symbol versions without version tables"},
        {"header entry in data",
         [&](Bytes& b) {
             // The entry's address made the record's own: in the place itself
             // (REL), or in the relocation's addend (RELA).
             const auto record = Get<Sym>(b, l.Symbol(b, "RimHeader")).st_value;
             // Puts the record's own address into the pointer 8 bytes into the record. That is an
             // address in data where the check wants one in code.
             Set<ElfW(Addr)>(b, l.FileOffset(record) + 8, record);
#if defined(__x86_64__)
             // With RELA, the relocation's addend replaces whatever the place holds. The entry
             // that relocates record + 8 therefore gets the same address as its addend.
             const std::size_t table = l.FileOffset(l.Value(b, RelTag));
             for (std::size_t at = table; at < table + l.Value(b, RelSizeTag); at += sizeof(Rel)) {
                 auto r = Get<Rel>(b, at);
                 if (r.r_offset == record + 8) {
                     r.r_addend = static_cast<ElfW(Sxword)>(record);
                     Set(b, at, r);
                 }
             }
#endif
         },
         "RimHeader: the entry routine's address is not in the library's code"},
        {"header marker", [&](Bytes& b) { b[l.FileOffset(Get<Sym>(b, l.Symbol(b, "RimHeader")).st_value)] = 0; },
         "RimHeader: bytes 0 to 3 are not four 0xFF bytes"},
    };
    for (const Case& c : cases) {
        const std::string message = c.Message;
        // Under sanitizers this skips the DT_INIT, DT_INIT_ARRAY and DT_FINI cases. The
        // pre-initialisation array's message contains neither phrase, so that case still runs.
        if (MARIGOLD_SANITIZED && (message.find("initialisation code") != std::string::npos ||
                                   message.find("finalisation code") != std::string::npos)) {
            std::printf("%s: skipped: a sanitized build lets initialisation code through\n", c.What);
            continue;
        }
        // Matches the two version cases. They can only damage version tables when the good file
        // has DT_VERNEED.
        if (message.find("versions") != std::string::npos && !l.Has(good, DT_VERNEED)) {
            std::printf("%s: skipped: this build of the library has no version tables\n", c.What);
            continue;
        }
        // Each case gets a fresh copy, so damages never add up.
        Bytes damaged = good;
        c.Damage(damaged);
        const ProcessResult run = Simulate(damaged);
        EXPECT_EQ(run.status, 1) << c.What << ": " << run.err;
        // Exactly one newline is allowed in standard error: one line, ending in a newline.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.What << ": " << run.err;
        // The line must begin with "rimsim: ", the path that Simulate wrote (damaged.so by
        // default) and ": ".
        EXPECT_TRUE(run.err.starts_with("rimsim: " + (folder / "damaged.so").string() + ": "))
            << c.What << ": " << run.err;
        EXPECT_NE(run.err.find(c.Message), std::string::npos) << c.What << ": " << run.err;
    }
}

// Every cut inside the loaded part of the file (what lies after it, the
// section headers, the dynamic loader never reads).
TEST_F(ElfLoaderTest, EveryTruncationIsRefused) {
    // `loaded` is the highest end of any PT_LOAD segment's file part. Cuts at that length or
    // beyond are not tried.
    std::size_t loaded = 0;
    for (const Phdr& p : Layout(good).Segments) {
        if (p.p_type == PT_LOAD)
            loaded = std::max<std::size_t>(loaded, static_cast<std::size_t>(p.p_offset + p.p_filesz));
    }
    // Tries every length below 1024, then every 61st: 0, 1, …, 1023, 1024, 1085, 1146 and so on.
    // Length 0 is included.
    for (std::size_t length = 0; length < loaded; length += length < 1024 ? 1 : 61) {
        std::string error;
        // Only the length passed is cut, not the buffer. Every such length must be refused, with
        // an error message.
        EXPECT_FALSE(rimsim::elf::CheckLibrary(good.data(), length, Options(), &error)) << length;
        EXPECT_FALSE(error.empty()) << length;
    }
}

// Every byte of the headers, the program headers, the dynamic section and the
// tables it names set to values that mean most as counts, offsets and flags:
// the check reads only what it has bounded (the sanitizers watch), and fails
// with a message or passes.
TEST_F(ElfLoaderTest, StrayBytesInTheTablesAreReadSafely) {
    const Layout l(good);
    // Each range is an offset and a byte count. The first two cover the ELF header and the e_phnum
    // program header entries.
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, sizeof(Ehdr)},
                                                            {l.Header.e_phoff, l.Header.e_phnum * sizeof(Phdr)}};
    const Phdr& dynamic = l.Segments[(l.Segment(PT_DYNAMIC) - l.Header.e_phoff) / sizeof(Phdr)];
    ranges.emplace_back(dynamic.p_offset, dynamic.p_filesz);
    // The hash table's header and buckets, the version needs, the first symbols and relocations.
    for (const int64_t tag :
         {int64_t{DT_GNU_HASH}, int64_t{DT_VERNEED}, int64_t{DT_SYMTAB}, RelTag, int64_t{DT_JMPREL}}) {
        // Only tables that the good file has are added, as 64 bytes from each table's start.
        if (l.Has(good, tag)) ranges.emplace_back(l.FileOffset(l.Value(good, tag)), 64);
    }
    // Each damaged copy is checked at its own size with the same options. The callback returns the
    // check's verdict and fills in its message.
    marigold::test::ExpectStrayBytesReadSafely(good, ranges, [](const Bytes& damaged, std::string* error) {
        return rimsim::elf::CheckLibrary(damaged.data(), damaged.size(), Options(), error);
    });
}

}  // namespace
