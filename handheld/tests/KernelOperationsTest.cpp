// The kernel's operations are one list (RIM_KERNEL_OPERATIONS in RimOs.h):
// the stand-in exports that list, and the application's import definition,
// from which the PE check takes its names too, must name the same.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "KernelExports.h"

namespace {

// The names after EXPORTS in a module definition file, in their order.
std::vector<std::string> DefinedNames(const char* path) {
    std::ifstream file(path);
    std::vector<std::string> names;
    bool exports = false;
    for (std::string line; std::getline(file, line);) {
        const auto start = line.find_first_not_of(" \t\r");
        const auto end = line.find_last_not_of(" \t\r");
        if (start == std::string::npos || line[start] == ';') continue;
        line = line.substr(start, end - start + 1);
        if (line == "EXPORTS") {
            exports = true;
        } else if (exports) {
            names.push_back(line);
        }
    }
    return names;
}

TEST(KernelOperations, TheImportDefinitionNamesExactlyWhatTheKernelExports) {
    std::vector<std::string> exported;
    for (std::size_t i = 0; i < rimsim::KernelExportCount; ++i) {
        EXPECT_NE(rimsim::KernelExports[i].Address, nullptr) << rimsim::KernelExports[i].Name;
        exported.emplace_back(rimsim::KernelExports[i].Name);
    }
    EXPECT_EQ(std::set<std::string>(exported.begin(), exported.end()).size(), exported.size()) << "a name twice";
    const std::vector<std::string> defined = DefinedNames(RIMOS_DEF_PATH);
    ASSERT_FALSE(defined.empty()) << "no names read from " << RIMOS_DEF_PATH;
    EXPECT_EQ(defined, exported);
}

}  // namespace
