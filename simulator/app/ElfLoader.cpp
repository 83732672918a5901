// The loader's way for a library that is not in the device's format: an ELF
// shared object (the development twin), checked before the system's dynamic
// loader maps it. (The WebAssembly build has a stand-in of its own,
// simulator/web/LinkedLoader.cpp, for the application linked into it.)
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ElfCheck.h"
#include "GuestFault.h"
#include "Loader.h"
#include "PeImage.h"

#ifndef RIMSIM_SANITIZED
#define RIMSIM_SANITIZED 0
#endif

namespace rimsim {

namespace {

// The span of the library's loaded segments, and each executable one.
void FindElfRange(void* library, LoadedApplication* loaded, std::vector<std::pair<uintptr_t, uintptr_t>>* code) {
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return;
    }
    struct Search {
        ElfW(Addr) Bias;
        LoadedApplication* Loaded;
        std::vector<std::pair<uintptr_t, uintptr_t>>* Code;
    } search{map->l_addr, loaded, code};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* const s = static_cast<Search*>(data);
            if (info->dlpi_addr != s->Bias) {
                return 0;
            }
            uintptr_t low = UINTPTR_MAX, high = 0;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD) {
                    low = std::min<uintptr_t>(low, info->dlpi_addr + segment.p_vaddr);
                    high = std::max<uintptr_t>(high, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
                    if ((segment.p_flags & PF_X) != 0) {
                        s->Code->emplace_back(info->dlpi_addr + segment.p_vaddr,
                                              info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
                    }
                }
            }
            if (high > low) {
                s->Loaded->Start = low;
                s->Loaded->End = high;
                s->Loaded->Base = info->dlpi_addr;
                SetGuestRange(low, high, info->dlpi_addr);
            }
            return 1;
        },
        &search);
}

bool MapElfApplication(const std::string& path, int fd, LoadedApplication* loaded, std::string* error) {
    // The file already read and checked, through its open descriptor, so that
    // what is mapped is what was checked; a bare name would make the dynamic
    // loader search its own paths.
    std::string where = "/proc/self/fd/" + std::to_string(fd);
    if (::access(where.c_str(), R_OK) != 0) {
        where = path.find('/') == std::string::npos ? "./" + path : path;
    }
    void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        *error = std::string("cannot load the library: ") + (why != nullptr ? why : "unknown reason");
        return false;
    }
    struct Layout {
        std::vector<std::pair<uintptr_t, uintptr_t>> Code;
        const LoadedApplication* Loaded;
    } layout{{}, loaded};
    FindElfRange(library, loaded, &layout.Code);
    // The header's entry must lie in the library's code and its name in the library.
    const auto placed = [](const RimApplicationHeader* header, const void* context) -> std::string {
        const auto& lies = *static_cast<const Layout*>(context);
        const auto entry = reinterpret_cast<uintptr_t>(header->Entry);
        if (std::none_of(lies.Code.begin(), lies.Code.end(),
                         [&](const auto& range) { return entry >= range.first && entry < range.second; })) {
            return "RimHeader: the entry routine's address is not in the library's code";
        }
        const auto inside = [&](const void* address) {
            const auto at = reinterpret_cast<uintptr_t>(address);
            return at >= lies.Loaded->Start && at < lies.Loaded->End;
        };
        if (!inside(header->Name) || !inside(header->AfterName)) {
            return "RimHeader: the name's addresses are not in the library";
        }
        return {};
    };
    return FindApplicationRecords(library, placed, &layout, loaded, error);
}

}  // namespace

bool LoadElfApplication(const std::string& path, int fd, const std::vector<uint8_t>& file, LoadedApplication* loaded,
                        std::string* error) {
    // Checked before the system's dynamic loader sees it: a damaged file
    // could crash it, and it runs a library's code as it maps it.
    elf::CheckOptions check;
    check.AllowInitialisation = RIMSIM_SANITIZED != 0;
    if (file.size() > pe::MaxImageSize) {
        *error = "not a loadable ELF library: the file is larger than 16 MiB";
        return false;
    }
    if (!elf::CheckLibrary(file.data(), file.size(), check, error)) {
        *error = "not a loadable ELF library: " + *error;
        return false;
    }
    return MapElfApplication(path, fd, loaded, error);
}

}  // namespace rimsim
