// Loading an application library, PE or ELF, each once checked, and checking
// its records and where its header points.
#include "Loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "CheckedCall.h"
#include "GuestFault.h"
#include "KernelExports.h"
#include "PeImage.h"

namespace rimsim {

// Every byte outside 0x20 to 0x7e, tab and newline included, becomes four characters, high nibble
// first: byte 0x1b becomes \x1b and 0xe9 becomes \xe9.
std::string EscapeText(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The unsigned byte makes values above 0x7f compare as large rather than negative.
        if (byte >= 0x20 && byte < 0x7f) {
            shown += c;
        } else {
            static const char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xf];
        }
    }
    return shown;
}

// Reports only the first failing check. The header is read in place, so the caller must already
// know it is readable; the PE loader checks that its section is readable first.
std::string CheckHeader(const RimApplicationHeader* header) {
    static constexpr uint8_t Marker[4] = {0xff, 0xff, 0xff, 0xff};
    static constexpr char Signature[4] = {'R', 'I', 'M', '\0'};
    if (std::memcmp(header->Marker, Marker, sizeof Marker) != 0) {
        return "RimHeader: bytes 0 to 3 are not four 0xFF bytes";
    }
    if (std::memcmp(header->Signature, Signature, sizeof Signature) != 0) {
        return "RimHeader: bytes 4 to 7 are not \"RIM\" and a zero byte";
    }
    if (header->Version != 0x200) {
        return "RimHeader: bytes 12 to 15 are not the value 0x200";
    }
    if (header->Entry == nullptr) {
        return "RimHeader: the entry routine's address is zero";
    }
    if (header->Name == nullptr) {
        return "RimHeader: the application name's address is zero";
    }
    return {};
}

// Reports only the first failing check.
std::string CheckDependency(const RimDependencyRecord* dependency) {
    static constexpr uint8_t Tag[4] = {0x19, 0x01, 0x02, 0x00};
    static constexpr char Module[7] = {'R', 'i', 'b', 'b', 'o', 'n', '\0'};
    // The record must contain its own address, which holds only at the place where the record was
    // found.
    if (dependency->Self != dependency) {
        return "_Ribbon: bytes 0 to 3 are not the record's own address";
    }
    if (std::memcmp(dependency->Tag, Tag, sizeof Tag) != 0) {
        return "_Ribbon: bytes 4 to 7 are not 19 01 02 00";
    }
    if (dependency->Zero != 0) {
        return "_Ribbon: bytes 8 and 9 are not zero";
    }
    if (std::memcmp(dependency->Module, Module, sizeof Module) != 0) {
        return "_Ribbon: bytes 10 to 16 are not \"Ribbon\" and a zero byte";
    }
    return {};
}

// The header's fixed bytes are checked before `placed`, so the callback sees only a header that
// passed. *loaded is written only after every check passes.
bool FindApplicationRecords(void* library, std::string (*placed)(const RimApplicationHeader*, const void*),
                            const void* context, LoadedApplication* loaded, std::string* error) {
    const auto* header = static_cast<const RimApplicationHeader*>(dlsym(library, "RimHeader"));
    if (header == nullptr) {
        *error = "the library exports no RimHeader";
        return false;
    }
    if (std::string why = CheckHeader(header); !why.empty()) {
        *error = why;
        return false;
    }
    if (placed != nullptr) {
        if (std::string why = placed(header, context); !why.empty()) {
            *error = why;
            return false;
        }
    }
    // A missing _RimHeader is accepted; only one at a different address fails.
    if (const void* alias = dlsym(library, "_RimHeader"); alias != nullptr && alias != header) {
        *error = "_RimHeader is not the same record as RimHeader";
        return false;
    }
    const auto* dependency = static_cast<const RimDependencyRecord*>(dlsym(library, "_Ribbon"));
    if (dependency == nullptr) {
        *error = "the library exports no _Ribbon dependency record";
        return false;
    }
    if (std::string why = CheckDependency(dependency); !why.empty()) {
        *error = why;
        return false;
    }
    loaded->Library = library;
    loaded->Header = header;
    loaded->Dependency = dependency;
    return true;
}

namespace {

// Empty until SetLoadEntryRunner is called. An empty std::function tests false, so RunLoadEntry
// then calls the entry on this thread.
LoadEntryRunner LoadEntryRun;

#if defined(__i386__)
// Without a runner the call always counts as having come back; the caller checks the registers
// afterwards.
bool RunLoadEntry(CheckedCall& call, std::string* why) {
    if (LoadEntryRun) return LoadEntryRun(call, why);
    rimsim_checked_call(&call);
    return true;
}
#endif

// Lets each failure store its message and return false in a single statement.
bool Fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

// Reads the whole open file, at most one byte more than the PE loader takes.
// Only a regular file: a FIFO or a device (opened without waiting) is refused.
bool ReadLibraryFile(int fd, std::vector<uint8_t>* bytes, std::string* error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Fail(error, std::string("cannot load the library: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return Fail(error, "cannot load the library: not a regular file");
    // One byte past pe::MaxImageSize is requested, so a longer file yields MaxImageSize + 1 bytes
    // and can be told apart from one that fits exactly.
    bytes->resize(pe::MaxImageSize + 1);
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t got = ::read(fd, bytes->data() + done, bytes->size() - done);
        // A read interrupted by a signal is retried rather than reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(error, std::string("cannot load the library: ") + std::strerror(errno));
        // End of file: a shorter file stops here with what it has.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // Shrinks the buffer to the bytes actually read.
    bytes->resize(done);
    return true;
}

}  // namespace

bool BindImport(const pe::Import& import, uint32_t* address, std::string* error) {
    // Names the import for messages, such as "ribbon.dll ordinal 5" or "RIMOS.EXE NAME".
    const std::string what = import.Name.empty() ? import.Module + " ordinal " + std::to_string(import.Ordinal)
                                                 : import.Module + " " + import.Name;
    // Module names match without regard to case.
    if (strcasecmp(import.Module.c_str(), "RIMOS.EXE") == 0) {
        if (import.Name.empty()) return Fail(error, "imports " + what + ": the kernel module is linked by name");
        for (std::size_t i = 0; i < KernelExportCount; ++i) {
            if (import.Name == KernelExports[i].Name) {
                *address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(KernelExports[i].Address));
                return true;
            }
        }
        return Fail(error, "imports " + what + ", which the kernel module does not have");
    }
    if (strcasecmp(import.Module.c_str(), "ribbon.dll") == 0) {
        if (!import.Name.empty())
            return Fail(error, "imports " + what + ": the home-screen module is linked by ordinal");
        // The ordinal is bounded before it indexes the table; a null entry is an ordinal that is
        // not exported.
        if (import.Ordinal >= RIBBON_ORDINAL_COUNT || RibbonOrdinalTable[import.Ordinal] == nullptr) {
            return Fail(error, "imports " + what + ", which the home-screen module does not export");
        }
        *address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(RibbonOrdinalTable[import.Ordinal]));
        return true;
    }
    return Fail(error, "imports " + what + " from a module the device does not have");
}

namespace {

#if defined(__i386__)
// Maps a section's flags onto mprotect bits; a section with no flags gets PROT_NONE.
int Protection(const pe::Section& section) {
    return (section.Readable ? PROT_READ : 0) | (section.Writable ? PROT_WRITE : 0) |
           (section.Executable ? PROT_EXEC : 0);
}

// The image offset of an address inside the mapped image, or false.
bool OffsetOf(const void* address, const uint8_t* image, uint32_t size, uint32_t* offset) {
    const auto at = reinterpret_cast<uintptr_t>(address), start = reinterpret_cast<uintptr_t>(image);
    // The test uses at - start >= size, which cannot overflow the way start + size could. With
    // size 0x3000, start + 0x2fff gives offset 0x2fff and start + 0x3000 fails.
    if (at < start || at - start >= size) return false;
    *offset = static_cast<uint32_t>(at - start);
    return true;
}
#endif

}  // namespace

bool LoadPeApplication(const std::vector<uint8_t>& file, LoadedApplication* loaded, std::string* error,
                       const std::string& fileName) {
#if !defined(__i386__)
    (void)file;
    (void)loaded;
    (void)fileName;
    return Fail(error, "a library in the device's format (PE) runs only in the i386 build of rimsim");
#else
    pe::Headers headers;
    if (!pe::ReadHeaders(file.data(), file.size(), &headers, error)) return false;
    // Read-write and anonymous, so LayOut and Relocate can write the image; protections are
    // narrowed only after every check.
    void* memory = mmap(nullptr, headers.SizeOfImage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return Fail(error, std::string("cannot map the library: ") + std::strerror(errno));
    auto* const image = static_cast<uint8_t*>(memory);
    const uint32_t size = headers.SizeOfImage;
    // Every failure after the mapping goes through fail, which unmaps first, so nothing stays
    // mapped unless loading succeeds.
    const auto fail = [&](const std::string& message) {
        munmap(memory, size);
        return Fail(error, message);
    };
    pe::Directories directories;
    // Relocation uses the mapping's actual address as the base, and imports are bound through
    // BindImport.
    if (!pe::LayOut(file.data(), file.size(), headers, image, &directories, error) ||
        !pe::Relocate(headers, directories, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image)), BindImport,
                      image, error)) {
        return fail(*error);
    }
    // Each record must lie whole in a readable section.
    const auto record = [&](const char* name, uint32_t length, uint32_t* rva) -> std::string {
        const pe::Export* found = pe::FindExport(directories, name);
        if (found == nullptr) return std::string("the library exports no ") + name;
        const pe::Section* section = pe::SectionAt(headers, found->Rva);
        // First the record's offset must lie within the section, then the length must fit in what
        // remains; this order keeps the subtraction from wrapping. With VirtualSize 0x100 and
        // offset 0xf0, a 0x20-byte record fails because 0x10 < 0x20.
        if (section == nullptr || !section->Readable || found->Rva - section->VirtualAddress > section->VirtualSize ||
            section->VirtualSize - (found->Rva - section->VirtualAddress) < length) {
            return std::string(name) + " does not lie whole in a readable section";
        }
        *rva = found->Rva;
        return {};
    };
    uint32_t headerRva = 0, dependencyRva = 0, aliasRva = 0;
    if (std::string why = record("RimHeader", sizeof(RimApplicationHeader), &headerRva); !why.empty()) return fail(why);
    // _RimHeader is optional, but if present it must be whole, readable and at RimHeader's own
    // RVA.
    if (pe::FindExport(directories, "_RimHeader") != nullptr) {
        if (std::string why = record("_RimHeader", sizeof(RimApplicationHeader), &aliasRva); !why.empty()) {
            return fail(why);
        }
        if (aliasRva != headerRva) return fail("_RimHeader is not the same record as RimHeader");
    }
    if (pe::FindExport(directories, "_Ribbon") == nullptr)
        return fail("the library exports no _Ribbon dependency record");
    if (std::string why = record("_Ribbon", sizeof(RimDependencyRecord), &dependencyRva); !why.empty()) {
        return fail(why);
    }
    // What the device requires of a library, before any of it runs.
    std::vector<std::string> notices;
    // Rule violations fail the load; the notices are kept and returned in *loaded.
    if (std::string why = pe::CheckDeviceRules(headers, directories, fileName, &notices); !why.empty())
        return fail(why);

    // Written: now each page gets its section's protection, never writable
    // and executable at once; pages of no section are not accessible.
    if (mprotect(image, size, PROT_NONE) != 0 || mprotect(image, pe::PageSize, PROT_READ) != 0) {
        return fail(std::string("cannot protect the library's pages: ") + std::strerror(errno));
    }
    // Section sizes round up to whole pages: with 0x1000-byte pages, a VirtualSize of 0x1801
    // protects 0x2000 bytes.
    for (const pe::Section& section : headers.Sections) {
        const uint32_t length = (section.VirtualSize + pe::PageSize - 1) / pe::PageSize * pe::PageSize;
        if (mprotect(image + section.VirtualAddress, length, Protection(section)) != 0) {
            return fail(std::string("cannot protect the library's pages: ") + std::strerror(errno));
        }
    }

    // These point into the protected image. Each was required to lie whole in a readable section,
    // so CheckHeader can read it now.
    const auto* header = reinterpret_cast<const RimApplicationHeader*>(image + headerRva);
    const auto* dependency = reinterpret_cast<const RimDependencyRecord*>(image + dependencyRva);
    if (std::string why = CheckHeader(header); !why.empty()) return fail(why);
    uint32_t at = 0;
    // The entry address must fall inside the image and in a section marked executable.
    const pe::Section* code =
        OffsetOf(reinterpret_cast<const void*>(header->Entry), image, size, &at) ? pe::SectionAt(headers, at) : nullptr;
    if (code == nullptr || !code->Executable) {
        return fail("RimHeader: the entry routine's address is not in the library's code");
    }
    // Both name addresses must fall inside the image; `at` is reused only as scratch.
    if (!OffsetOf(header->Name, image, size, &at) || !OffsetOf(header->AfterName, image, size, &at)) {
        return fail("RimHeader: the name's addresses are not in the library");
    }
    if (std::string why = CheckDependency(dependency); !why.empty()) return fail(why);

    // Set before the entry runs, so a fault inside it is reported as NAME+OFFSET; the base equals
    // the start because offsets count from the image.
    SetGuestRange(reinterpret_cast<uintptr_t>(image), reinterpret_cast<uintptr_t>(image) + size,
                  reinterpret_cast<uintptr_t>(image));
    // The library's own entry, told that it is being loaded; it must agree.
    // (stdcall: module, reason, reserved). The entry may break the calling
    // convention; the wrapper restores the registers and tells.
    if (headers.EntryRva != 0) {
        // Passed as the entry's reason argument.
        constexpr uint32_t ProcessAttach = 1;
        CheckedCall call;
        call.Function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image + headers.EntryRva));
        call.Count = 3;
        call.Args[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image));
        call.Args[1] = ProcessAttach;
        call.Args[2] = 0;
        // The runner failing means the call did not come back; its message passes through fail so
        // the image is unmapped.
        if (!RunLoadEntry(call, error)) return fail(*error);
        // The callee pops its three arguments, as stdcall requires, and the register comparison
        // accounts for that.
        if (const std::string changed = ChangedRegisters(call, /*calleePopsArguments=*/true); !changed.empty()) {
            return fail("the library's entry did not keep " + changed);
        }
        // A zero result means the library's entry declined to load.
        if (call.Result == 0) return fail("the library's entry refused to be loaded");
    }
    // The mapping is kept; UnloadApplication later unmaps it using ImageSize.
    loaded->Library = memory;
    loaded->PortableExecutable = true;
    loaded->ImageSize = size;
    loaded->Start = loaded->Base = reinterpret_cast<uintptr_t>(image);
    loaded->End = loaded->Start + size;
    loaded->Header = header;
    loaded->Dependency = dependency;
    loaded->Notices = std::move(notices);
    return true;
#endif
}

void SetLoadEntryRunner(LoadEntryRunner runner) { LoadEntryRun = std::move(runner); }

void UnloadApplication(LoadedApplication* loaded) {
    // Only a PE mapping is released here; otherwise the record is only reset to empty.
    if (loaded->PortableExecutable && loaded->Library != nullptr) munmap(loaded->Library, loaded->ImageSize);
    *loaded = LoadedApplication{};
}

bool LoadApplication(const std::string& path, LoadedApplication* loaded, std::string* error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which ReadLibraryFile then refuses as not
    // a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = EscapeText(std::string("cannot load the library: ") + std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> file;
    bool ok = ReadLibraryFile(fd, &file, error);
    // Only the first two bytes decide the format; a file of fewer than 2 bytes goes to the ELF
    // path.
    if (ok && file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') {
        // With no '/', rfind gives npos, and npos + 1 wraps to 0, so "app.dll" stays whole while
        // "dir/app.dll" gives "app.dll".
        ok = LoadPeApplication(file, loaded, error, path.substr(path.rfind('/') + 1));
        if (!ok) *error = "not a loadable PE library: " + *error;
    } else if (ok) {
        // The ELF path receives both the bytes already read and the still-open fd.
        ok = LoadElfApplication(path, fd, file, loaded, error);
    }
    ::close(fd);
    // Names and messages from the file reach the terminal only escaped.
    if (!ok) *error = EscapeText(*error);
    // Notices are escaped whether or not loading succeeded.
    for (std::string& notice : loaded->Notices) notice = EscapeText(notice);
    return ok;
}

}  // namespace rimsim
