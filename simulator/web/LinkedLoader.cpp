// The loader's way for a library not in the device's format, in the
// WebAssembly build: there is no dynamic loader and no ELF file, only the
// application linked into the program, reached through its name file
// (LinkedLibrary.cpp). Its records are found by name and checked by the
// native loader's own FindApplicationRecords.
#include <dlfcn.h>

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
    return FindApplicationRecords(library, nullptr, nullptr, loaded, error);
}

}  // namespace rimsim
