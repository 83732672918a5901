// Loading and saving program text files on the console.
#pragma once

#include <cstdio>
#include <string>

#include "CoreState.h"

namespace marigold::console {

// Reads the whole file first, then stores its lines in file order (merging
// into the program in memory). A file that cannot be opened or read changes
// nothing. Lines over the limit are left out with a message naming the file
// and line. Messages go to `err`.
void LoadProgramFile(CoreState& core, const std::string& name, std::FILE* err);

// Writes every stored line as "%d %s\n" to a temporary file beside `name`
// and renames it over `name` only when everything was written and flushed,
// so a failed save never loses the previous file. Targets that are not
// regular files (a device, a pipe) are written directly.
void SaveProgramFile(const CoreState& core, const std::string& name, std::FILE* err);

}  // namespace marigold::console
