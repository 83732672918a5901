// The console program: banner, "Ready", and the command table.
#pragma once

#include <cstdio>

namespace marigold::console {

// Runs one console session over the given streams until quit or the end of
// `in`; returns the exit status. Diagnostics go to `err`, never to `out`.
int RunConsole(std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace marigold::console
