#include "Loader.h"

#include <dlfcn.h>

#include <cstring>

namespace rimsim {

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

std::string CheckDependency(const RimDependencyRecord* dependency) {
    static constexpr uint8_t Tag[4] = {0x19, 0x01, 0x02, 0x00};
    static constexpr char Module[7] = {'R', 'i', 'b', 'b', 'o', 'n', '\0'};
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

bool LoadApplication(const std::string& path, LoadedApplication* loaded, std::string* error) {
    // A bare name would make the dynamic loader search its own paths.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        *error = std::string("cannot load the library: ") + (why != nullptr ? why : "unknown reason");
        return false;
    }
    const auto* header = static_cast<const RimApplicationHeader*>(dlsym(library, "RimHeader"));
    if (header == nullptr) {
        *error = "the library exports no RimHeader";
        return false;
    }
    if (std::string why = CheckHeader(header); !why.empty()) {
        *error = why;
        return false;
    }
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

}  // namespace rimsim
