// The per-process scratch folder that file-touching harnesses work in.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace marigold::fuzz {

// Made once per process below MARIGOLD_FUZZ_SCRATCH (else /dev/shm, else the
// temporary folder), named after `prefix`.
inline std::filesystem::path MakeScratchFolder(const char* prefix) {
    namespace fs = std::filesystem;
    const char* base = std::getenv("MARIGOLD_FUZZ_SCRATCH");
    const fs::path parent = base != nullptr                ? fs::path(base)
                            : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                           : fs::temp_directory_path();
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
}

// Removes everything inside `folder`, also entries left without permissions.
inline void EmptyFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(entry.path(), ignored);
    }
}

}  // namespace marigold::fuzz
