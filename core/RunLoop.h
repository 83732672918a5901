// The run loop.
#pragma once

#include "CoreState.h"
#include "Host.h"

namespace marigold {

// Runs the program from line 1 until it ends; returns why it ended (also kept
// in core.Run.Stop). The program, Variables and the for tables stay as the
// run left them. With a run cache (core.Cache) lines are decoded once instead
// of on every execution; nothing else differs.
RunEnd RunProgram(CoreState& core, Host& host);

}  // namespace marigold
