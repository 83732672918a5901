// The console's state folder, under the place the platform gives for it.
#include "StateFolder.h"

#include <filesystem>
#include <system_error>

#include "Platform.h"

namespace marigold::console {

std::string StateFolder(std::string& problem) {
    namespace fs = std::filesystem;
    const fs::path base = platform::StateHome(problem);
    if (base.empty()) return {};
    const fs::path folder = base / "marigold";
    // The folder itself is made, and checked, when it is opened (OwnFolder).
    std::error_code error;
    if (!fs::is_directory(base, error)) {
        fs::create_directories(base, error);
        if (error) {
            problem = folder.string() + ": " + error.message();
            return {};
        }
    }
    return folder.string();
}

}  // namespace marigold::console
