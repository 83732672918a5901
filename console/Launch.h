// The console program's entry: its command line, and the terminal's comforts.
#pragma once

namespace marigold::console {

// Runs marigold with the given arguments on the process's standard streams
// and returns its exit status.
int RunMarigold(int argc, char** argv);

}  // namespace marigold::console
