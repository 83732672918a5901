// Where the console keeps its own files: the line history and the recovered program.
#pragma once

#include <string>

namespace marigold::console {

// $XDG_STATE_HOME/marigold, or ~/.local/state/marigold when XDG_STATE_HOME is
// unset, empty or not an absolute path; %LOCALAPPDATA%\marigold on Windows
// (platform::StateHome). The folders it lies in are created when missing;
// the folder itself is created and checked when it is opened
// (platform::OwnFolder). Empty, with the reason in `problem`, when there is
// no home folder to put it in or the folders above it cannot be created.
std::string StateFolder(std::string& problem);

}  // namespace marigold::console
