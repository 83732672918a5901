// The WebAssembly build has no dynamic loader: the application is linked into
// the simulator itself. These are the loader's calls over the one
// library the program holds, so that Loader finds the application's records
// by name and checks them exactly as it does for a library file. The library
// is reached through a name file, "Marigold40.so", which the build puts
// beside the program (the loader reads the file before it opens it): its
// first line says which application it names. Any other file is refused, so
// a real library of that name is never taken for the linked one.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "RimOs.h"

extern "C" {

extern const RimApplicationHeader RimHeader;
extern const RimApplicationHeader _RimHeader;
extern const RimDependencyRecord _Ribbon;
// The C library's own: what its dlerror() gives next.
void __dl_seterr(const char* format, ...);

namespace {

constexpr std::string_view LinkedName = "Marigold40.so";
constexpr std::string_view NameFileLine = "Marigold 40, linked into this program\n";

bool IsNameFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char line[64] = {};
    const std::size_t got = std::fread(line, 1, NameFileLine.size(), file);
    std::fclose(file);
    return std::string_view(line, got) == NameFileLine;
}
int linkedHandle = 0;  // its address is the handle

struct Symbol {
    const char* Name;
    const void* Address;
};
// Only what the library exports (Marigold40.map).
const Symbol Exported[] = {
    {"RimHeader", &RimHeader},
    {"_RimHeader", &_RimHeader},
    {"_Ribbon", &_Ribbon},
};

}  // namespace

void* dlopen(const char* path, int) {
    const std::string_view whole = path != nullptr ? path : "";
    const std::size_t slash = whole.rfind('/');
    if (whole.substr(slash == std::string_view::npos ? 0 : slash + 1) != LinkedName || !IsNameFile(path)) {
        __dl_seterr("%s", "this build runs only the application linked into it (the file Marigold40.so beside it)");
        return nullptr;
    }
    return &linkedHandle;
}

void* dlsym(void* handle, const char* name) {
    if (handle != &linkedHandle || name == nullptr) {
        __dl_seterr("%s", "not a library of this program");
        return nullptr;
    }
    for (const Symbol& symbol : Exported) {
        if (std::strcmp(symbol.Name, name) == 0) return const_cast<void*>(symbol.Address);
    }
    __dl_seterr("%s", "no such symbol");
    return nullptr;
}

int dlclose(void*) { return 0; }

}  // extern "C"
