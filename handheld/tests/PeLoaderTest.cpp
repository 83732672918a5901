// rimsim's PE loader on the built Marigold40.dll and on damaged copies of it:
// each damage gets one message naming what is wrong, truncation and stray
// bytes anywhere in the tables never read outside the file or the image, and
// the simulator program ends with status 1 and that message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Loader.h"
#include "PeImage.h"
#include "ProcessRunner.h"
#include "StrayBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using marigold::test::ProcessResult;
using marigold::test::ReadWholeFile;
using marigold::test::RunProgramIn;
using marigold::test::ScratchDir;

// The file's bytes are taken as unsigned bytes, so the damage helpers can index and rewrite them.
Bytes ReadAll(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

// The value is read lowest byte first. at() checks each index, so an offset past the copy throws
// instead of reading beyond it.
uint32_t U32(const Bytes& b, std::size_t at) {
    return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16) |
           static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// Writes the value lowest byte first. An offset past the end throws from at() and leaves the bytes
// before it already written.
void Put32(Bytes& b, std::size_t at, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

void Put16(Bytes& b, std::size_t at, uint16_t value) {
    b.at(at) = static_cast<uint8_t>(value);
    b.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

// Where things are in the well-formed library, for the damage below.
struct Layout {
    std::size_t Coff = 0;      // COFF header
    std::size_t Optional = 0;  // optional header
    std::size_t Sections = 0;  // section table
    rimsim::pe::Headers Headers;
    rimsim::pe::Directories Directories;

    // Finds the section that holds the RVA and adds the RVA's distance from the section's start to
    // the section's file offset. For example, RVA 0x1010 in a section at 0x1000 stored from 0x400
    // gives 0x410. An RVA in no section fails the test and gives 0.
    std::size_t FileOffset(uint32_t rva) const {
        const rimsim::pe::Section* s = rimsim::pe::SectionAt(Headers, rva);
        EXPECT_NE(s, nullptr) << rva;
        return s == nullptr ? 0 : s->RawOffset + (rva - s->VirtualAddress);
    }
    std::size_t SectionHeader(const std::string& name) const {
        for (std::size_t i = 0; i < Headers.Sections.size(); ++i) {
            // Section headers are 40 bytes each and laid out in order, so header i starts 40 * i
            // bytes into the table.
            if (Headers.Sections[i].Name == name) return Sections + 40 * i;
        }
        ADD_FAILURE() << name;
        return 0;
    }
    uint32_t Rva(const std::string& section) const {
        for (const auto& s : Headers.Sections) {
            if (s.Name == section) return s.VirtualAddress;
        }
        ADD_FAILURE() << section;
        return 0;
    }
    uint32_t Export(const std::string& name) const {
        const rimsim::pe::Export* e = rimsim::pe::FindExport(Directories, name);
        EXPECT_NE(e, nullptr) << name;
        return e == nullptr ? 0 : e->Rva;
    }
};

// Replaces every occurrence of `from` by `to` (same length); expects at least one.
void ReplaceAll(Bytes& b, const std::string& fromText, const std::string& toText) {
    // Keeping the same length leaves every later offset in the file where it was.
    ASSERT_EQ(fromText.size(), toText.size());
    const Bytes from(fromText.begin(), fromText.end()), to(toText.begin(), toText.end());
    bool found = false;
    for (auto at = std::search(b.begin(), b.end(), from.begin(), from.end()); at != b.end();
         at = std::search(at + 1, b.end(), from.begin(), from.end())) {
        std::copy(to.begin(), to.end(), at);
        found = true;
    }
    EXPECT_TRUE(found) << fromText;
}

class PeLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be over 1024 bytes, because the truncation test cuts byte by byte up to 1024.
        ASSERT_GT(good.size(), 1024U);
        // Offset 60 holds the PE header's offset. Adding 4 skips the signature to the COFF header,
        // whose 20 bytes end where the optional header begins. COFF bytes 16 and 17 give the
        // optional header's size, and the section table follows it.
        layout.Coff = U32(good, 60) + 4;
        layout.Optional = layout.Coff + 20;
        layout.Sections =
            layout.Optional + static_cast<std::size_t>(good[layout.Coff + 16] | good[layout.Coff + 17] << 8);
        std::string error;
        // The good file's headers and directories give the damage cases the offsets they need.
        ASSERT_TRUE(rimsim::pe::ReadHeaders(good.data(), good.size(), &layout.Headers, &error)) << error;
        Bytes image(layout.Headers.SizeOfImage);
        ASSERT_TRUE(
            rimsim::pe::LayOut(good.data(), good.size(), layout.Headers, image.data(), &layout.Directories, &error))
            << error;
    }

    // Parses, lays out and relocates without running anything; any import binds.
    static bool Prepare(const Bytes& file, std::string* error) {
        rimsim::pe::Headers headers;
        if (!rimsim::pe::ReadHeaders(file.data(), file.size(), &headers, error)) return false;
        Bytes image(headers.SizeOfImage);
        rimsim::pe::Directories directories;
        if (!rimsim::pe::LayOut(file.data(), file.size(), headers, image.data(), &directories, error)) return false;
        // Every import binds to 0x1234, so only the file's own structure can make Prepare fail.
        const auto any = [](const rimsim::pe::Import&, uint32_t* address, std::string*) {
            *address = 0x1234;
            return true;
        };
        // Relocation is done at base 0x50000000 into the image buffer. No code from the file runs.
        return rimsim::pe::Relocate(headers, directories, 0x50000000, any, image.data(), error);
    }

    // good is declared before layout, so it is already read when SetUp computes offsets from it.
    Bytes good = ReadAll(MARIGOLD40_PE_PATH);
    Layout layout;
};

TEST_F(PeLoaderTest, TheBuiltLibraryLoadsWithItsRecordsRelocated) {
    rimsim::LoadedApplication loaded;
    std::string error;
    ASSERT_TRUE(rimsim::LoadPeApplication(good, &loaded, &error)) << error;
    EXPECT_TRUE(loaded.PortableExecutable);
    // The loaded header is at the library's base plus RimHeader's export RVA.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(loaded.Header),
              static_cast<const uint8_t*>(loaded.Library) + layout.Export("RimHeader"));
    EXPECT_EQ(loaded.Dependency->Self, loaded.Dependency);
    EXPECT_STREQ(loaded.Header->Name, "Marigold 40");
    EXPECT_EQ(*loaded.Header->AfterName, 3000U);
    rimsim::UnloadApplication(&loaded);
}

struct DamageCase {
    const char* What;
    std::function<void(Bytes&)> Damage;
    const char* Message;
    bool Noticed = false;  // a device rule's notice: the library loads, with a warning
};

// The file name the damaged copies are loaded under: the library's own, so
// that only the damage breaks a rule.
const std::string LibraryFileName = "Marigold40.dll";

// Each damage and the message that names it.
std::vector<DamageCase> DamageCases(const Layout& l) {
    const auto entry = [&l](const char* code) {
        return [&l, code](Bytes& b) {
            // The entry code is overwritten in place: eight bytes from the entry's file offset.
            const std::size_t at = l.FileOffset(l.Headers.EntryRva);
            for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(code[i]);
        };
    };
    // Offsets follow PE32. From the COFF header, 0 is the machine, 2 the section count and 19 the
    // high byte of the flags, where clearing 0x20 drops the DLL flag. From the optional header, 0
    // is the magic, 16 the entry RVA, 32 the section alignment, 56 the image size, and 96, 104 and
    // 136 the export, import and relocation directory RVAs. In a section header, 8 is the virtual
    // size, 12 the RVA, 20 the file offset and 39 the top flag byte, where 0x80 marks it writable.
    return {
        {"two bytes", [](Bytes& b) { b.resize(2); }, "no DOS header"},
        {"PE header offset", [](Bytes& b) { Put32(b, 60, 0xfffffff0); }, "no PE signature"},
        {"machine", [&](Bytes& b) { Put16(b, l.Coff, 0x8664); }, "not i386 code (machine 0x8664)"},
        {"DLL flag", [&](Bytes& b) { b[l.Coff + 19] &= 0xdf; }, "not a DLL"},
        {"optional magic", [&](Bytes& b) { Put16(b, l.Optional, 0x20b); }, "not a 32-bit PE file"},
        {"section alignment", [&](Bytes& b) { Put32(b, l.Optional + 32, 0x200); }, "the section alignment is not 4096"},
        {"image size", [&](Bytes& b) { Put32(b, l.Optional + 56, 0x7ffff000); }, "the image size 0x7ffff000"},
        {"no sections", [&](Bytes& b) { Put16(b, l.Coff + 2, 0); }, "the section count 0 is not 1 to 96"},
        {"many sections", [&](Bytes& b) { Put16(b, l.Coff + 2, 200); }, "the section count 200 is not 1 to 96"},
        {"section data offset", [&](Bytes& b) { Put32(b, l.SectionHeader(".text") + 20, 0x7fffff00); },
         "section 1 (.text) runs past the end of the file"},
        {"section address", [&](Bytes& b) { Put32(b, l.SectionHeader(".rdata") + 12, l.Rva(".rdata") + 8); },
         "section 2 (.rdata) does not start on a page of its own"},
        {"writable code", [&](Bytes& b) { b[l.SectionHeader(".text") + 39] |= 0x80; },
         "section 1 (.text) is both writable and executable"},
        {"entry point in data", [&](Bytes& b) { Put32(b, l.Optional + 16, l.Rva(".rdata")); },
         "is not in an executable section"},
        {"export directory", [&](Bytes& b) { Put32(b, l.Optional + 96, 0x7fff0000); },
         "the export directory lies outside the image"},
        {"import directory", [&](Bytes& b) { Put32(b, l.Optional + 104, 0x7fff0000); },
         "the import directory lies outside the image"},
        {"relocation directory", [&](Bytes& b) { Put32(b, l.Optional + 136, 0x7fff0000); },
         "the relocation directory lies outside the image"},
        {"relocation type",
         [&](Bytes& b) {
             // The first relocation block has an 8-byte header holding its page RVA and its size.
             // Its first 16-bit entry comes right after.
             const std::size_t first = l.FileOffset(l.Headers.RelocationRva) + 8;
             // An entry's top four bits are its type. Putting 0xa in the high nibble of the high
             // byte makes the type 10 and keeps the offset bits.
             b[first + 1] = static_cast<uint8_t>((b[first + 1] & 0x0f) | 0xa0);
         },
         "a relocation of type 10 (only 32-bit ones)"},
        {"relocation block size", [&](Bytes& b) { Put32(b, l.FileOffset(l.Headers.RelocationRva) + 4, 0x10001); },
         "a relocation block has the size 65537"},
        {"unknown kernel operation",
         [](Bytes& b) { ReplaceAll(b, std::string("RimSleep\0", 9), std::string("RimSleeq\0", 9)); },
         "imports RIMOS.EXE RimSleeq, which the kernel module does not have"},
        {"unknown ordinal",
         [](Bytes& b) { ReplaceAll(b, std::string("\x1e\0\0\x80", 4), std::string("\x1f\0\0\x80", 4)); },
         "imports ribbon.dll ordinal 31, which the home-screen module does not export"},
        {"unknown module",
         [](Bytes& b) { ReplaceAll(b, std::string("ribbon.dll\0", 11), std::string("ribbon.dlx\0", 11)); },
         "imports ribbon.dlx ordinal 26 from a module the device does not have"},
        {"export name",
         [](Bytes& b) { ReplaceAll(b, std::string("\0RimHeader\0", 11), std::string("\0RimHeadex\0", 11)); },
         "the library exports no RimHeader"},
        {"alias address",
         [&](Bytes& b) {
             const std::size_t directory = l.FileOffset(l.Headers.ExportRva);
             // Offset 28 of the export directory holds the RVA of the export address table.
             const std::size_t addresses = l.FileOffset(U32(b, directory + 28));
             // The third address, ordinal 3, is the alias. Pointing it at the 17-byte _Ribbon
             // record leaves too few bytes behind it for a 24-byte header.
             Put32(b, addresses + 8, l.Export("_Ribbon"));
         },
         "_RimHeader does not lie whole in a readable section"},
        {"header marker", [&](Bytes& b) { b[l.FileOffset(l.Export("RimHeader"))] = 0; },
         "RimHeader: bytes 0 to 3 are not four 0xFF bytes"},
        {"header entry",
         [&](Bytes& b) { Put32(b, l.FileOffset(l.Export("RimHeader")) + 8, l.Headers.ImageBase + l.Rva(".rdata")); },
         "RimHeader: the entry routine's address is not in the library's code"},
        {"dependency self address",
         [&](Bytes& b) {
             const std::size_t at = l.FileOffset(l.Export("_Ribbon"));
             // Adding one to the stored address breaks the record's pointer to itself.
             Put32(b, at, U32(b, at) + 1);
         },
         "_Ribbon: bytes 0 to 3 are not the record's own address"},
        {"dependency tag", [&](Bytes& b) { b[l.FileOffset(l.Export("_Ribbon")) + 4] = 0x18; },
         "_Ribbon: bytes 4 to 7 are not 19 01 02 00"},
        {"entry refuses", [&](Bytes& b) { Put32(b, l.FileOffset(l.Headers.EntryRva) + 1, 0); },  // mov eax, 0
         "the library's entry refused to be loaded"},
        // xor ebx, ebx; mov al, 1; ret 12
        {"entry changes ebx", entry("\x31\xdb\xb0\x01\xc2\x0c\x00\x90"), "the library's entry did not keep ebx"},
        // xor ebp, ebp; xor esi, esi; mov al, 1; ret (not popping its arguments)
        {"entry changes ebp, esi and the stack", entry("\x31\xed\x31\xf6\xb0\x01\xc3\x90"),
         "the library's entry did not keep esi, ebp, the stack pointer (12 bytes below)"},
        {"import address table in code",
         [&](Bytes& b) { Put32(b, l.FileOffset(l.Headers.ImportRva) + 16, l.Rva(".text") + 16); }, "lies in code"},
        // The device's rules (simulator/app/DeviceRules.inc).
        {"export ordinals swapped",
         [&](Bytes& b) {
             // Ordinals 1 and 2 trade places; each name still reaches its own record.
             const std::size_t directory = l.FileOffset(l.Headers.ExportRva);
             // In the export directory, offset 28 is the address table, 36 the name-ordinal table
             // and 24 the number of names.
             const std::size_t addresses = l.FileOffset(U32(b, directory + 28));
             const std::size_t ordinals = l.FileOffset(U32(b, directory + 36));
             // The first two address entries trade places, so ordinal 1 now reaches _Ribbon's
             // record.
             const uint32_t first = U32(b, addresses);
             Put32(b, addresses, U32(b, addresses + 4));
             Put32(b, addresses + 4, first);
             for (std::size_t i = 0; i < U32(b, directory + 24); ++i) {
                 const std::size_t at = ordinals + 2 * i;
                 // Name ordinals are 16-bit indexes. Those that read 0 or 1 swap, so each name
                 // still follows its record to the record's new slot.
                 if (b[at + 1] == 0 && b[at] < 2) b[at] ^= 1;
             }
         },
         "export ordinal 1 is _Ribbon, not RimHeader"},
        {"export ordinals start at 2", [&](Bytes& b) { Put32(b, l.FileOffset(l.Headers.ExportRva) + 16, 2); },
         "the library exports no ordinal 1 (RimHeader)"},
        {"alias renamed",
         [](Bytes& b) { ReplaceAll(b, std::string("_RimHeader\0", 11), std::string("_RimHeadex\0", 11)); },
         "export ordinal 3 is _RimHeadex, not _RimHeader"},
        {"export directory renamed",
         [](Bytes& b) { ReplaceAll(b, std::string("Marigold40.dll\0", 15), std::string("Marigold41.dll\0", 15)); },
         "the export directory names the library \"Marigold41.dll\", not its file's name \"Marigold40.dll\"", true},
        {"export directory without a name",
         [](Bytes& b) { ReplaceAll(b, std::string("Marigold40.dll\0", 15), std::string("\0arigold40.dll\0", 15)); },
         "the export directory names no library"},
        {"kernel module in lower case",
         [](Bytes& b) { ReplaceAll(b, std::string("RIMOS.EXE\0", 10), std::string("rimos.exe\0", 10)); },
         "imports from rimos.exe: the device's module is spelled RIMOS.EXE"},
        {"home-screen module in capitals",
         [](Bytes& b) { ReplaceAll(b, std::string("ribbon.dll\0", 11), std::string("RIBBON.DLL\0", 11)); },
         "imports from RIBBON.DLL: the device's module is spelled ribbon.dll"},
        {".version grown to 28 bytes", [&](Bytes& b) { Put32(b, l.SectionHeader(".version") + 8, 28); },
         "section .version is 28 bytes, not 24"},
        {".rimdep grown to 20 bytes", [&](Bytes& b) { Put32(b, l.SectionHeader(".rimdep") + 8, 20); },
         "section .rimdep is 20 bytes, not 17"},
    };
}

TEST_F(PeLoaderTest, EachDamageIsNamed) {
    for (const DamageCase& c : DamageCases(layout)) {
        // Every damage starts from a fresh copy of the good file, so each case breaks exactly one
        // thing.
        Bytes damaged = good;
        c.Damage(damaged);
        rimsim::LoadedApplication loaded;
        std::string error;
        if (c.Noticed) {
            // A noticed damage must still load, with this message as its only notice, and the
            // library is unloaded again.
            EXPECT_TRUE(rimsim::LoadPeApplication(damaged, &loaded, &error, LibraryFileName)) << c.What << error;
            EXPECT_EQ(loaded.Notices, std::vector<std::string>{c.Message}) << c.What;
            rimsim::UnloadApplication(&loaded);
            continue;
        }
        // A refused load must name the damage and leave no library behind.
        EXPECT_FALSE(rimsim::LoadPeApplication(damaged, &loaded, &error, LibraryFileName)) << c.What;
        EXPECT_NE(error.find(c.Message), std::string::npos) << c.What << ": " << error;
        EXPECT_EQ(loaded.Library, nullptr) << c.What;
    }
}

// The built library keeps every rule of the device; under another file name
// the device would notice its export directory's name, and load it.
TEST_F(PeLoaderTest, TheBuiltLibraryKeepsTheDevicesRules) {
    // The file's own name, another name and an empty name. Only Copy.dll draws a notice, so an
    // empty name is not compared with the export directory's.
    for (const std::string& name : {LibraryFileName, std::string("Copy.dll"), std::string()}) {
        rimsim::LoadedApplication loaded;
        std::string error;
        ASSERT_TRUE(rimsim::LoadPeApplication(good, &loaded, &error, name)) << error;
        const std::vector<std::string> expected =
            name == "Copy.dll" ? std::vector<std::string>{"the export directory names the library "
                                                          "\"Marigold40.dll\", not its file's name \"Copy.dll\""}
                               : std::vector<std::string>{};
        EXPECT_EQ(loaded.Notices, expected) << name;
        rimsim::UnloadApplication(&loaded);
    }
}

TEST_F(PeLoaderTest, EveryTruncationIsRefused) {
    // Tries every length below 1024, then every 61st length up to the file's size. The whole file
    // is never tried, so every prefix must fail, each with a message.
    for (std::size_t length = 0; length < good.size(); length += length < 1024 ? 1 : 61) {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        std::string error;
        EXPECT_FALSE(Prepare(cut, &error)) << length;
        EXPECT_FALSE(error.empty()) << length;
    }
}

// Every byte of the headers and of the export, import and relocation
// directories set to values that mean most as counts, offsets and flags; the
// loader reads only what it checked (the sanitizers watch) and fails with a
// message or succeeds.
TEST_F(PeLoaderTest, StrayBytesInTheTablesAreReadSafely) {
    // The first range is the headers, from the start of the file to SizeOfHeaders.
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, layout.Headers.SizeOfHeaders}};
    for (const char* name : {".edata", ".idata", ".reloc"}) {
        const std::size_t at = layout.SectionHeader(name);
        // Each directory's section is given by its file offset, at header byte 20, and its virtual
        // size, at header byte 8.
        ranges.emplace_back(U32(good, at + 20), U32(good, at + 8));
    }
    marigold::test::ExpectStrayBytesReadSafely(
        good, ranges, [](const Bytes& damaged, std::string* error) { return Prepare(damaged, error); });
}

// rimsim with no library named runs Marigold40.dll beside it, through the PE
// loader: a copy of rimsim beside a good and beside a damaged copy of it.
TEST_F(PeLoaderTest, RimsimRunsThePeLibraryBesideItByDefault) {
    const ScratchDir folder("marigold-pe-default");
    std::filesystem::create_directories(folder / "store");
    const std::filesystem::path rimsim = folder / "rimsim", library = folder / "Marigold40.dll",
                                screen = folder / "screen.txt";
    // rimsim finds the platform modules beside itself, as when installed.
    std::filesystem::copy_file(RIMSIM_PATH, rimsim);
    // rimsim looks for RIMOS.EXE and ribbon.dll beside itself, so they are copied next to the copy
    // of rimsim.
    for (const char* module : {"RIMOS.EXE", "ribbon.dll"}) {
        std::filesystem::copy_file(std::filesystem::path(RIMSIM_PATH).parent_path() / module, folder / module);
    }
    // The library is written whole first, then cut to half its size.
    for (const std::size_t length : {good.size(), good.size() / 2}) {
        std::ofstream(library, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(length));
        // No library argument is given, so rimsim has to pick up Marigold40.dll from the folder.
        const ProcessResult run = RunProgramIn({rimsim.string(), "--frontend", "headless", "--store",
                                                (folder / "store").string(), "--dump-text", screen.string()},
                                               folder.Path(), "");
        if (length == good.size()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(ReadWholeFile(screen).find("Marigold v1.0b\n40 column version\n"), std::string::npos)
                << ReadWholeFile(screen);
        } else {
            EXPECT_EQ(run.status, 1);
            // Cutting the file in half cuts into .text's data, which is the damage reported.
            EXPECT_EQ(run.err, "rimsim: " + library.string() +
                                   ": not a loadable PE library: section 1 (.text) runs past the end of the file\n");
        }
    }
}

// The simulator program on every damaged copy: status 1 and one line naming
// the damage, the text from the file escaped; for what the device would only
// notice, one warning line and the application runs.
TEST_F(PeLoaderTest, RimsimRefusesEachDamageInOneLine) {
    const ScratchDir folder("marigold-pe-damage");
    const std::filesystem::path library = folder / LibraryFileName, screen = folder / "screen.txt";
    for (const DamageCase& c : DamageCases(layout)) {
        Bytes damaged = good;
        c.Damage(damaged);
        std::ofstream(library, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
        // This time the library path is passed explicitly, and the folder doubles as the store.
        const ProcessResult run =
            RunProgramIn({RIMSIM_PATH, "--frontend", "headless", "--store", folder.Path().string(), "--dump-text",
                          screen.string(), library.string()},
                         folder.Path(), "");
        if (c.Noticed) {
            EXPECT_EQ(run.status, 0) << c.What << ": " << run.err;
            // A noticed damage gives exactly one warning line, status 0, and the application's
            // screen text.
            EXPECT_EQ(run.err, "rimsim: " + library.string() + ": warning: " + c.Message + "\n") << c.What;
            EXPECT_NE(ReadWholeFile(screen).find("Marigold v1.0b\n"), std::string::npos) << c.What;
            continue;
        }
        EXPECT_EQ(run.status, 1) << c.What << ": " << run.err;
        // Exactly one newline, so the refusal takes one line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.What << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("rimsim: " + library.string() + ": not a loadable PE library: "))
            << c.What << ": " << run.err;
        EXPECT_NE(run.err.find(c.Message), std::string::npos) << c.What << ": " << run.err;
    }
}

// Names from the file reach the terminal escaped: an import's name with an
// escape sequence and a line feed in it cannot forge a line.
TEST_F(PeLoaderTest, NamesFromTheFileAreShownEscaped) {
    Bytes damaged = good;
    // Both names are 9 bytes including the zero. The new one carries an escape sequence and a line
    // feed.
    ReplaceAll(damaged, std::string("RimSleep\0", 9), std::string("\x1b[2J\nrim\0", 9));
    const ScratchDir folder("marigold-pe-escape");
    const std::filesystem::path library = folder / "damaged.dll";
    std::ofstream(library, std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    const ProcessResult run =
        RunProgramIn({RIMSIM_PATH, "--frontend", "headless", "--store", folder.Path().string(), library.string()},
                     folder.Path(), "");
    EXPECT_EQ(run.status, 1);
    // The escape character and the line feed come out as \x1b and \x0a, so neither reaches the
    // terminal raw.
    EXPECT_EQ(run.err, "rimsim: " + library.string() +
                           ": not a loadable PE library: imports RIMOS.EXE \\x1b[2J\\x0arim, which the kernel "
                           "module does not have\n");
}

// A refused library runs none of its code: its entry made a breakpoint, the
// library runs it when whole (the simulator reports the trap) and not once
// it is refused for a damage found before the entry would run.
TEST_F(PeLoaderTest, ARefusedLibraryRunsNoCode) {
    const ScratchDir folder("marigold-pe-no-code");
    const std::filesystem::path library = folder / "trap.dll";
    const auto run = [&](const Bytes& bytes) {
        std::ofstream(library, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return RunProgramIn(
            {RIMSIM_PATH, "--frontend", "headless", "--store", folder.Path().string(), library.string()}, folder.Path(),
            "");
    };
    Bytes trap = good;
    // Putting 0xcc at the entry makes the entry's first instruction a breakpoint.
    trap[layout.FileOffset(layout.Headers.EntryRva)] = 0xcc;  // int3
    const ProcessResult whole = run(trap);
    // Status 3 and the trap message show that a whole library does reach its entry.
    EXPECT_EQ(whole.status, 3) << whole.err;
    EXPECT_NE(whole.err.find("breakpoint trap at trap.dll+0x"), std::string::npos) << whole.err;
    for (const DamageCase& c : DamageCases(layout)) {
        // The "entry" prefix skips the cases that rewrite the entry's bytes, and also "entry point
        // in data". Noticed damages are skipped because they load and reach the trap.
        if (std::string(c.What).starts_with("entry") || c.Noticed) continue;  // the entry damaged, or it runs
        Bytes damaged = trap;
        c.Damage(damaged);
        const ProcessResult refused = run(damaged);
        EXPECT_EQ(refused.status, 1) << c.What << ": " << refused.err;
        // Status 1 with no breakpoint report means the refusal came before the entry ran.
        EXPECT_EQ(refused.err.find("breakpoint"), std::string::npos) << c.What << ": " << refused.err;
    }
}

// The simulator program itself: status 1 and one line naming the damage.
TEST_F(PeLoaderTest, RimsimRefusesADamagedLibraryWithStatusOneAndAMessage) {
    const ScratchDir folder("marigold-pe-loader");
    const struct {
        const char* Name;
        std::size_t Length;
        const char* Message;
    } cases[] = {
        {"cut.dll", good.size() / 2, "not a loadable PE library: section 1 (.text) runs past the end of the file"},
        {"empty-ish.dll", 100, "not a loadable PE library: no PE signature"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path library = folder / c.Name;
        // Only the first Length bytes of the good file are written, so each file is a prefix of
        // the library.
        std::ofstream(library, std::ios::binary)
            .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(c.Length));
        const ProcessResult run =
            RunProgramIn({RIMSIM_PATH, "--frontend", "headless", "--store", folder.Path().string(), library.string()},
                         folder.Path(), "");
        EXPECT_EQ(run.status, 1) << c.Name;
        // The message is the whole of stderr: the program's name, the path and the reason, on one
        // line.
        EXPECT_EQ(run.err, "rimsim: " + library.string() + ": " + c.Message + "\n") << c.Name;
    }
}

}  // namespace
