// Every seed and every kept reproducer, replayed through its harness under
// the ordinary build (and under the sanitizers in the sanitize preset).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "HandheldHarness.h"

namespace marigold::fuzz {
namespace {

namespace fs = std::filesystem;

struct Surface {
    const char* name;
    void (*harness)(const uint8_t*, std::size_t);
};

const Surface Surfaces[] = {
#if defined(MARIGOLD_FUZZ_CONSOLE)
    {"console", ConsoleSession},
    {"evaluator", Evaluate},
    {"run", PrepareAndRun},
    {"script", Script},
    {"check", Check},
#endif
#if defined(MARIGOLD_FUZZ_HANDHELD)
    {"handheld_loader", HandheldLoad},
    {"handheld_app", HandheldSession},
    {"pe_loader", PeLoad},
    {"elf_check", ElfCheck},
#endif
};

std::vector<fs::path> InputsOf(const char* surface) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(MARIGOLD_FUZZ_DIR) / kind / surface;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    return files;
}

TEST(FuzzReplay, EverySeedAndReproducer) {
    for (const Surface& surface : Surfaces) {
        const auto files = InputsOf(surface.name);
        EXPECT_FALSE(files.empty()) << "no seeds for " << surface.name;
        for (const fs::path& file : files) {
            SCOPED_TRACE(file.string());
            std::ifstream in(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A broken invariant aborts the test binary; reaching the end is the check.
            surface.harness(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        }
    }
}

}  // namespace
}  // namespace marigold::fuzz
