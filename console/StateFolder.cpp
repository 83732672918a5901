// The console's state folder, after the XDG base-directory convention.
#include "StateFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace marigold::console {

std::string StateFolder(std::string& problem) {
    namespace fs = std::filesystem;
    fs::path base;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state != nullptr && fs::path(state).is_absolute()) {
        base = state;
    } else if (home != nullptr && *home != '\0') {
        base = fs::path(home) / ".local" / "state";
    } else {
        problem = "neither XDG_STATE_HOME nor HOME is set";
        return {};
    }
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
