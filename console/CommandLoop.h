// The console program: banner, "Ready", and the command table.
#pragma once

#include <cstdint>
#include <cstdio>

#include "CoreState.h"

namespace marigold::console {

// What a session may be given besides its streams: tests and fuzzing use a
// heap that fails on request and a bound on the lines a run executes.
struct SessionOptions {
    CoreRules Rules = ConsoleRules();
    uint64_t StepBudget = 0;  // lines one run may execute; 0 = no limit
};

// Runs one console session over the given streams until quit or the end of
// `in`; returns the exit status. Diagnostics go to `err`, never to `out`.
// Sessions keep no state between them, so several may run one after another.
int RunConsole(std::FILE* in, std::FILE* out, std::FILE* err, const SessionOptions& options = {});

}  // namespace marigold::console
