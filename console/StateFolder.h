// Where the console keeps its own files: the line history and the recovered program.
#pragma once

#include <string>

namespace marigold::console {

// $XDG_STATE_HOME/marigold, or ~/.local/state/marigold when XDG_STATE_HOME is
// unset, empty or not an absolute path (%LOCALAPPDATA%\marigold on Windows:
// platform::StateHome). Created (readable by its owner only)
// when missing. Empty, with the reason in `problem`, when there is no home
// folder to put it in or it cannot be created.
std::string StateFolder(std::string& problem);

}  // namespace marigold::console
