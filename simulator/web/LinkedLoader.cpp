// The loader's way for a library not in the device's format, in the
// WebAssembly build: there is no dynamic loader and no ELF file, only the
// application linked into the program, reached through its name file
// (LinkedLibrary.cpp). Its records are found by name and checked as the
// native loader checks those of a library it maps.
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Loader.h"

namespace rimsim {

bool LoadElfApplication(const std::string& path, int, const std::vector<uint8_t>&, LoadedApplication* loaded,
                        std::string* error) {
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
